/*
 * Drives a signed-in main window through downloads from an in-process test service, and checks
 * what the user sees and what ends up on disk. init() gives each test a new service, target folder
 * and window; a test then scripts the service's answer, picks a title and presses the download
 * button. The job advances while the event loop runs, so its outcome is polled with the QTRY
 * macros. The checks look at the progress dialog, the message boxes, the locked widgets and the
 * files in the save folder.
 */
#include "test_files.h"
#include "window_access.h"
#include "app/transliteration.h"
#include "window_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScopeGuard>
#include <QProgressDialog>
#include <QTemporaryDir>

#include <atomic>

class TstDownload final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void stem_of_a_title_data();
    void stem_of_a_title();
    void no_selection_warns_and_starts_nothing();
    void chosen_folder_shows_on_the_button_data();
    void chosen_folder_shows_on_the_button();
    void download_runs_under_the_progress_dialog();
    void failed_download_warns_and_unlocks();
    void refused_download_warns_data();
    void refused_download_warns();
    void cancel_stops_the_download_data();
    void cancel_stops_the_download();
    void closing_the_main_window_stops_the_download();
    void dangling_link_at_the_target_is_not_followed();

private:
    // Members are destroyed in reverse order, so the window goes before the service and the folder
    // it uses, as in cleanup().
    TemporaryHome home;
    std::unique_ptr<QTemporaryDir> target;
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<MainWindow> window;
};

namespace {

// With enabled false this asks that every locked widget be disabled, which is stricter than asking
// that not all be enabled. A window caught with half its widgets locked fails both ways.
bool all_enabled(const MainWindow& w, bool enabled) {
    const auto widgets = MainWindowAccess::locked_widgets(w);
    return std::all_of(widgets.begin(), widgets.end(), [&](QWidget* x) { return x->isEnabled() == enabled; });
}

} // namespace

void TstDownload::initTestCase() {
    QVERIFY(home.isValid());
}

// Qt Test calls this before each test function and again for each data row. The service has to
// exist before the window, whose sign-in is the first request it receives.
void TstDownload::init() {
    fixture = std::make_unique<ServiceFixture>();
    target = std::make_unique<QTemporaryDir>();
    window = signed_in_window();
    // The folder is named here but not created, so a download has to create it. Its accent takes
    // the path beyond ASCII.
    window->set_save_dir(target->path() + QStringLiteral("/saída"));
}

// The window goes first, while the service and the folder that its job may be using still exist.
void TstDownload::cleanup() {
    window.reset();
    fixture.reset();
    target.reset();
}

void TstDownload::stem_of_a_title_data() {
    // Plain literals streamed into a QString column are read as UTF-8, so the accents and the
    // Cyrillic below arrive intact.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("stem");
    QTest::newRow("accents") << "Sífilis em Gestante"
                             << "sifilis_em_gestante";
    QTest::newRow("plain") << "Acidentes de Trabalho"
                           << "acidentes_de_trabalho";
    QTest::newRow("cedilla and tilde") << "Intoxicação Exógena"
                                       << "intoxicacao_exogena";
    // Each sign or blank gives an underscore of its own and they are not merged: the comma and the
    // blank after B make the two in "b__c".
    QTest::newRow("comma, full stop and hyphen") << "A-B, C.D"
                                                 << "a_b__c_d";
    QTest::newRow("other scripts take their Latin form") << "Москва"
                                                         << "moskva";
    // The check mark is dropped and leaves no underscore behind, unlike the punctuation above.
    QTest::newRow("signs without ASCII form are dropped") << "Dados✓"
                                                          << "dados";
}

void TstDownload::stem_of_a_title() {
    QFETCH(QString, title);
    QFETCH(QString, stem);
    QCOMPARE(file_stem(title), stem);
}

void TstDownload::no_selection_warns_and_starts_nothing() {
    // Boxes are answered from here on, so this stands before the click. The count is checked right
    // after the click, without waiting, because the warning must have come and gone within it.
    MessageBoxAnswerer boxes;
    QTest::mouseClick(ui_of(*window)->pushButton_2, Qt::LeftButton);

    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Ops"));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Parece que você esbarrou no botão de download"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QVERIFY(boxes.seen[0].modal);
    QVERIFY(progress_dialog_of(*window).isNull());
    // A running download has a session object among the window's children; finding none means that
    // no job was started.
    QVERIFY(window->findChild<DownloadSession*>() == nullptr);
    // The one request is the sign-in from init(); a download would have been the second.
    QCOMPARE(fixture->service->received().size(), std::size_t(1));
}

void TstDownload::chosen_folder_shows_on_the_button_data() {
    QTest::addColumn<bool>("choose");
    QTest::newRow("a folder chosen") << true;
    QTest::newRow("chooser cancelled") << false;
}

void TstDownload::chosen_folder_shows_on_the_button() {
    QFETCH(bool, choose);
    const QString chosen = target->path() + QStringLiteral("/Meus Dados");
    QVERIFY(QDir().mkpath(chosen));
    const QString before_dir = window->save_dir();
    const QString before_text = ui_of(*window)->pushButton->text();
    QString title;
    // The click below does not return while the chooser is open, so the timer is set beforehand
    // and fires inside the chooser's own event loop. There the chooser is the active modal widget.
    QTimer::singleShot(50, this, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(chooser);
        title = chooser->windowTitle();
        if (choose) {
            chooser->setDirectory(chosen);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object; reject() is public.
            QMetaObject::invokeMethod(chooser, "accept");
        } else {
            chooser->reject();
        }
    });

    click_button(ui_of(*window)->pushButton);

    // The click returns after the chooser has closed, so the title noted by the lambda is set by
    // now.
    QCOMPARE(title, QStringLiteral("Onde salvar os datasets?"));
    if (choose) {
        QCOMPARE(window->save_dir(), chosen);
        // The button shows the last part of the path, and the tooltip holds the whole of it.
        QCOMPARE(ui_of(*window)->pushButton->text(), QStringLiteral("SALVAR EM: Meus Dados"));
        QCOMPARE(ui_of(*window)->pushButton->toolTip(), chosen);
    } else {
        // A cancelled chooser must leave both the folder and the button's text as they were.
        QCOMPARE(window->save_dir(), before_dir);
        QCOMPARE(ui_of(*window)->pushButton->text(), before_text);
    }
}

void TstDownload::download_runs_under_the_progress_dialog() {
    // The service holds the body back until the test has looked at the window mid-job.
    std::atomic<bool> release = false;
    fixture->service->set_handler("/download", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", R"(attachment; filename="x.csv.gz")");
        // The provider runs on a thread of the service, so waiting here does not freeze the
        // window, and the flag is atomic because two threads use it.
        response.set_content_provider(4096, "application/gzip", [&](size_t offset, size_t, httplib::DataSink& sink) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The body of 4096 bytes goes out in two calls: offset 0 sends 2048 times 'a', offset
            // 2048 sends 2048 times 'b'. A half that was lost or swapped would show in the file.
            const std::string half(2048, offset ? 'b' : 'a');
            sink.write(half.data(), half.size());
            return true;
        });
    });
    const auto unblock = qScopeGuard([&] { release = true; }); // also when a check fails below
    click_title(*window, 0);                                   // "Acidentes de Trânsito"

    QTest::mouseClick(ui_of(*window)->pushButton_2, Qt::LeftButton);

    // A QPointer turns null when the dialog is deleted, which is how the test later sees that the
    // job is over.
    QPointer<QProgressDialog> dialog = progress_dialog_of(*window);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Fazendo sua consulta"));
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->minimum(), 0);
    QCOMPARE(dialog->maximum(), 100);
    QCOMPARE(dialog->minimumWidth(), 300);
    QCOMPARE(dialog->font().family(), QStringLiteral("Noto sans"));
    const auto buttons = dialog->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("Cancelar"));
    // The suffix comes from the answer's headers, so this label shows that they have arrived while
    // the body is still held back. Of "x.csv.gz" the last extension alone is used, after the stem
    // of the title.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->labelText(), QStringLiteral("Baixando: acidentes_de_transito.gz"), 5000);
    QVERIFY(all_enabled(*window, false));
    // A long line, such as a retry's with the server's path and reply, wraps instead of stretching the dialog
    // past the screen's edge.
    dialog->setLabelText(QStringLiteral("Tentando novamente em 30 s (tentativa 4 de 4). Motivo: Falha ao baixar "
                                        "/dissemin/publicos/sinan/DADOS/FINAIS/ZIKABR21.dbc do servidor FTP: o "
                                        "servidor respondeu \"426 None; transfer aborted.\"."));
    // The minimum of 300 checked above leaves room to grow, but the text on a single line would
    // need far more than 600.
    QVERIFY2(dialog->width() < 600, qPrintable(QString::number(dialog->width())));

    release = true;
    // The wait lets the event loop run, which the window needs to take in the end of the job and
    // remove the dialog.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    QVERIFY(all_enabled(*window, true));
    QFile file(window->save_dir() + QStringLiteral("/acidentes_de_transito.gz"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(2048, 'a') + QByteArray(2048, 'b'));
    const auto received = fixture->service->received();
    // The last request is the download. Its body must name the table that belongs to the title
    // picked with index 0.
    QVERIFY(QByteArray::fromStdString(received.back().body).startsWith(R"({"index_bq":"vorn.demo.transito")"));
}

void TstDownload::failed_download_warns_and_unlocks() {
    fixture->service->set_fault("/download", Fault::cut_short);
    MessageBoxAnswerer boxes;
    click_title(*window, 0);

    QTest::mouseClick(ui_of(*window)->pushButton_2, Qt::LeftButton);

    // The failure reaches the window through the event loop, so the box is waited for here instead
    // of being expected within the click.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
    const QString partial = window->save_dir() + QStringLiteral("/acidentes_de_transito.gz.part");
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Falha no download"));
    QVERIFY(boxes.seen[0].text.contains(QStringLiteral("serviço")));
    // The message has to say where the incomplete file is, so that the user can find it.
    QVERIFY2(boxes.seen[0].text.contains(partial), qPrintable(boxes.seen[0].text));
    // The text may be shown or copied anywhere, so the access token must not be part of it.
    QVERIFY(!boxes.seen[0].text.contains(QString::fromLatin1(ServiceFixture::token)));
    QVERIFY(progress_dialog_of(*window).isNull());
    QVERIFY(all_enabled(*window, true));
    // What arrived is kept under a name that says it is incomplete, never under the extract's name.
    QCOMPARE(read_file(partial), QByteArray(3000, 'q'));
    QCOMPARE(files_in(window->save_dir()), QStringList{QStringLiteral("acidentes_de_transito.gz.part")});
}

void TstDownload::refused_download_warns_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("said");
    // The fault travels through the table as an int, and the test casts it back to the enum.
    QTest::newRow("server error") << int(Fault::status_500) << "código 500";
    QTest::newRow("credentials refused") << int(Fault::status_401) << "recusou o acesso";
    QTest::newRow("access forbidden") << int(Fault::status_403) << "recusou o acesso";
}

void TstDownload::refused_download_warns() {
    QFETCH(int, fault);
    QFETCH(QString, said);
    fixture->service->set_fault("/download", Fault(fault));
    MessageBoxAnswerer boxes;
    click_title(*window, 0);

    click_button(ui_of(*window)->pushButton_2);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 10000);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Falha no download"));
    QVERIFY2(boxes.seen[0].text.contains(said), qPrintable(boxes.seen[0].text));
    QVERIFY(progress_dialog_of(*window).isNull());
    QVERIFY(all_enabled(*window, true));
    // A refusal brings no extract, so not even a .part file may remain, unlike after a transfer
    // that was cut short.
    QCOMPARE(files_in(window->save_dir()), QStringList());
}

void TstDownload::cancel_stops_the_download_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the Cancelar button") << "button";
    QTest::newRow("the dialog's window closed") << "close";
    QTest::newRow("Escape on the dialog") << "escape";
}

void TstDownload::cancel_stops_the_download() {
    QFETCH(QString, how);
    fixture->service->set_fault("/download", Fault::one_byte_per_second);
    MessageBoxAnswerer boxes;
    click_title(*window, 0);
    click_button(ui_of(*window)->pushButton_2);
    QPointer<QProgressDialog> dialog = progress_dialog_of(*window);
    QVERIFY(dialog);
    // Waiting for this label makes the cancel fall in the middle of a transfer and not before the
    // service has answered.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->labelText(), QStringLiteral("Baixando: acidentes_de_transito.gz"), 5000);
    QVERIFY(all_enabled(*window, false));

    // Three ways out of the dialog must have the same effect, so the checks after this point do
    // not depend on the row.
    if (how == QStringLiteral("button"))
        click_button(dialog->findChild<QPushButton*>());
    else if (how == QStringLiteral("close"))
        dialog->close();
    else
        QTest::keyClick(dialog, Qt::Key_Escape);

    // The service would go on for an hour: only the cancel ends the job.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<DownloadSession*>() == nullptr, 5000);
    QVERIFY(dialog.isNull());
    QVERIFY(all_enabled(*window, true));
    // Stopping is the user's own choice, so no failure box may follow it.
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(files_in(window->save_dir()), QStringList()); // no extract, no temporary file, no .part
}

void TstDownload::closing_the_main_window_stops_the_download() {
    fixture->service->set_fault("/download", Fault::one_byte_per_second);
    MessageBoxAnswerer boxes;
    click_title(*window, 0);
    click_button(ui_of(*window)->pushButton_2);
    // The window is to be closed during the transfer, so the test first waits until the service
    // has answered.
    QTRY_COMPARE_WITH_TIMEOUT(progress_dialog_of(*window)->labelText(),
                              QStringLiteral("Baixando: acidentes_de_transito.gz"), 5000);

    // The program's own loop, as main() runs it: closing the window must end it.
    bool ended_by_itself = true;
    // A zero timer fires once exec() is running, so the close happens inside the loop that it has
    // to end.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer::singleShot(10000, qApp, [&] {
        ended_by_itself = false;
        QApplication::quit();
    });
    QApplication::exec();

    // This stays true unless the limit of 10 s had to end the loop.
    QVERIFY(ended_by_itself);
    // The loop can end before the job does, so the session is waited for while the window still
    // exists to be searched.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<DownloadSession*>() == nullptr, 5000);
    window.reset(); // with no thread left to wait for
    QVERIFY(boxes.seen.isEmpty());
    // The path is built from the target folder because the window, which knew the save folder, is
    // gone.
    QCOMPARE(files_in(target->path() + QStringLiteral("/saída")), QStringList());
}

void TstDownload::dangling_link_at_the_target_is_not_followed() {
    // A link at the extract's name to a file outside the folder that does not exist yet.
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("alvo"));
    // The link needs its folder, which otherwise would not exist before the download created it.
    QVERIFY(QDir().mkpath(window->save_dir()));
    const QString extract = window->save_dir() + QStringLiteral("/acidentes_de_transito.gz");
    // QFile::link takes the file pointed to first and the link's own name second.
    QVERIFY(QFile::link(outside, extract));
    // The handler holds the body by reference, so it must outlive the download, which ends before
    // this function does.
    const std::string body(5000, 'e');
    fixture->service->set_handler("/download", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Disposition", R"(attachment; filename="x.gz")");
        response.set_content(body, "application/gzip");
    });
    click_title(*window, 0);

    click_button(ui_of(*window)->pushButton_2);

    QTRY_VERIFY_WITH_TIMEOUT(progress_dialog_of(*window).isNull(), 10000);
    QVERIFY(!QFileInfo::exists(outside));
    // isFile() follows links and would also be true for a link to a file, so the link itself is
    // ruled out first.
    QVERIFY(!QFileInfo(extract).isSymLink());
    QVERIFY(QFileInfo(extract).isFile());
    QCOMPARE(read_file(extract), QByteArray::fromStdString(body));
    // The extract stands alone in the folder: no temporary file is left beside it.
    QCOMPARE(files_in(window->save_dir()), QStringList{QStringLiteral("acidentes_de_transito.gz")});
}

// The tests open real widgets, so they need the QApplication that this macro creates.
QTEST_MAIN(TstDownload)
#include "tst_download.moc"
