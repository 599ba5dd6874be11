/*
 * Makes downloads fail for reasons on the user's own machine: a folder that cannot be created, one
 * that cannot be written to, and a file that cannot grow. Each test prepares the fault, then calls
 * press_download_and_wait_for_the_warning(), which starts the job, waits for its one message box
 * and checks that the window is usable again. The test itself then checks the wording of the
 * message and, where the folder exists, what is left in it.
 */
#include "file_size_limit.h"
#include "read_only_folder.h"
#include "window_access.h"
#include "test_files.h"
#include "window_helpers.h"

#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// Faults of the machine rather than of the service: the window must say what went wrong, be usable
// again and keep what was written.
class TstDownloadFaults final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void folder_that_cannot_be_created();
    void folder_that_is_not_writable();
    void disk_that_fills_up();

private:
    // Declared outside the slots section, so Qt Test does not run it as a test.
    void press_download_and_wait_for_the_warning();

    TemporaryHome home;
    std::unique_ptr<QTemporaryDir> target;
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageBoxAnswerer> boxes;
};

void TstDownloadFaults::initTestCase() {
    QVERIFY(home.isValid());
}

void TstDownloadFaults::init() {
    fixture = std::make_unique<ServiceFixture>();
    target = std::make_unique<QTemporaryDir>();
    window = signed_in_window();
    click_title(*window, 0);
    // Made after the sign-in and the choice of a title, so the boxes recorded are those of the
    // download.
    boxes = std::make_unique<MessageBoxAnswerer>();
}

void TstDownloadFaults::cleanup() {
    boxes.reset();
    window.reset();
    fixture.reset();
    target.reset();
}

void TstDownloadFaults::press_download_and_wait_for_the_warning() {
    click_button(ui_of(*window)->pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(boxes->seen.size(), 1, 20000);
    QCOMPARE(boxes->seen[0].title, u"Falha no download"_s);
    // The warning may come before the dialog is gone, so the dialog is waited for before the
    // widgets are checked.
    QTRY_VERIFY_WITH_TIMEOUT(progress_dialog_of(*window).isNull(), 5000);
    for (QWidget* widget :
         {static_cast<QWidget*>(ui_of(*window)->pushButton_2), static_cast<QWidget*>(ui_of(*window)->listWidget),
          static_cast<QWidget*>(ui_of(*window)->tableWidget)})
        QVERIFY(widget->isEnabled());
}

void TstDownloadFaults::folder_that_cannot_be_created() {
    // A file stands where a parent folder should be: no user, root included, can create it.
    QFile blocker(target->filePath(u"arquivo"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window->set_save_dir(blocker.fileName() + u"/dados"_s);

    press_download_and_wait_for_the_warning();

    QVERIFY(boxes->seen[0].text.contains(u"Não foi possível criar a pasta"_s));
    // The one request is the sign-in made by init().
    QCOMPARE(fixture->service->received().size(), std::size_t(1)); // nothing was asked of the service
}

void TstDownloadFaults::folder_that_is_not_writable() {
    // The folder already exists here, so the job gets past creating it and fails at creating the
    // file.
    window->set_save_dir(target->path());
    {
        // The inner scope ends the read-only state once the warning has come, before the folder is
        // listed and later removed.
        const ReadOnlyFolder read_only(target->path());
        press_download_and_wait_for_the_warning();
    }

    QVERIFY(boxes->seen[0].text.contains(u"Não foi possível criar o arquivo"_s));
    QVERIFY(boxes->seen[0].text.contains(target->path()));
    QCOMPARE(files_in(target->path()), QStringList());
}

void TstDownloadFaults::disk_that_fills_up() {
    constexpr rlim_t limit = 64 * 1024;
    const FileSizeLimit full(limit);
    // Unless the limit took hold, the download would succeed and the wait for a warning would fail
    // for another reason.
    QVERIFY(full.set);
    fixture->service->set_handler("/download", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=x.gz");
        // 1 << 20 is 1048576 bytes, 16 times the limit of 65536, so the write has to fail partway
        // through.
        response.set_content(std::string(1 << 20, 'd'), "application/gzip");
    });
    window->set_save_dir(target->path());

    press_download_and_wait_for_the_warning();

    QVERIFY(boxes->seen[0].text.contains(u"Não foi possível gravar"_s));
    // What reached the disk is kept as incomplete; the extract's own name is never given to it.
    const QFileInfo partial(target->filePath(u"acidentes_de_transito.gz.part"_s));
    QVERIFY(partial.exists());
    // Part of the body was written before the failure, so the file is neither empty nor larger
    // than the limit.
    QVERIFY(partial.size() > 0 && partial.size() <= qint64(limit));
    QVERIFY2(boxes->seen[0].text.contains(partial.filePath()), qPrintable(boxes->seen[0].text));
    QCOMPARE(files_in(target->path()), QStringList{u"acidentes_de_transito.gz.part"_s});
}

QTEST_MAIN(TstDownloadFaults)
#include "tst_download_faults.moc"
