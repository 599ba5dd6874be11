#include "table/conversion.h"
#include "file_size_limit.h"
#include "window_access.h"
#include "ftp_fixture.h"
#include "service/ftp_route.h"
#include "read_only_folder.h"
#include "conversion_helpers.h"
#include "core/vorn_error.h"
#include "service/settings.h"
#include "parquet_readers.h"
#include "test_files.h"
#include "window_helpers.h"
#include "ftp_window.h"

#include "widgets/custom_widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QStandardItemModel>
#include <QRegularExpression>
#include <QSet>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

class TstFtpRoute final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void route_reads_title_and_years_data();
    void route_reads_title_and_years();
    void route_keeps_the_columns_checked();
    void no_title_fails_before_any_connection();
    void unknown_system_fails_before_any_connection();
    void window_leaves_csv_files();
    void window_against_a_misbehaving_server_data();
    void window_against_a_misbehaving_server();
    void nothing_matching_warns_in_the_window();
    void dropped_transfer_warns_in_the_window();
    void read_only_folder_warns_in_the_window();
    void disk_that_fills_up_warns_in_the_window_data();
    void disk_that_fills_up_warns_in_the_window();
    void cancel_while_the_server_says_nothing();
    void system_entry_fetches_what_is_checked_data();
    void system_entry_fetches_what_is_checked();
    void columns_read_from_the_first_file_data();
    void columns_read_from_the_first_file();
    void columns_of_the_file_kept_in_the_download();

private:
    TemporaryHome home;
};

namespace {

QStringList retrieved(const FtpFixture& server) {
    return server.commands().filter(QStringLiteral("RETR"));
}

// What a job that made `csv` leaves in the folder: those, and the ledger of what it fetched.
QStringList with_ledger(QStringList csv) {
    if (!csv.isEmpty())
        csv.append(u"vorn_arquivos.csv"_s);
    csv.sort();
    return csv;
}

QByteArray reference_csv(const QString& fixture) {
    return converted_alone(fixtures_dir() + u'/' + fixture);
}

// The FTP source's time limits for the jobs that the window starts from now on.
void set_time_limits(const FtpTimeLimits& limits) {
    Settings s = settings();
    s.ftp_time_limits = limits;
    set_settings(s);
}

// A few files of each system besides the notifiable diseases, by path under "publicos/", and the real DBC file each
// is a copy of: the states, groups and periods around the ones the cases check, and a year of deaths both final and
// preliminary.
const QMap<QString, QString> systems_tree{
    {u"SIM/CID10/DORES/DOSP2019.dbc"_s, u"DIFTBR20.dbc"_s},
    {u"SIM/CID10/DORES/DORJ2019.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIM/CID10/DORES/DOSP2020.dbc"_s, u"CHAGMG18.DBC"_s},
    {u"SIM/CID10/DORES/DOMG2019.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIM/CID10/DORES/DOSP2021.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIM/CID10/DOFET/DOFET19.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIM/PRELIM/DORES/DOSP2020.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIM/PRELIM/DORES/DORJ2020.dbc"_s, u"DIFTBR20.dbc"_s},
    {u"SINASC/1996_/Dados/DNRES/DNRJ2020.dbc"_s, u"DIFTBR20.dbc"_s},
    {u"SINASC/1996_/Dados/DNRES/DNSP2020.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIHSUS/200801_/Dados/RDSP2301.dbc"_s, u"DIFTBR20.dbc"_s},
    {u"SIHSUS/200801_/Dados/RDSP2302.dbc"_s, u"CHAGMG18.DBC"_s},
    {u"SIHSUS/200801_/Dados/SPSP2301.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIASUS/200801_/Dados/PASP2301a.dbc"_s, u"DIFTBR20.dbc"_s},
    {u"SIASUS/200801_/Dados/PASP2301b.dbc"_s, u"STPI2206.dbc"_s},
    {u"SIASUS/200801_/Dados/PASP2302.dbc"_s, u"COLEBR15.dbc"_s},
    {u"SIASUS/200801_/Dados/PARJ2301.dbc"_s, u"CHAGMG18.DBC"_s},
    {u"CNES/200508_/Dados/ST/STPI2206.dbc"_s, u"STPI2206.dbc"_s},
    {u"CNES/200508_/Dados/LT/LTPI2206.dbc"_s, u"COLEBR15.dbc"_s},
};

// The server's folder is SIM's; the other systems lie beside it.
bool add_systems_tree(FtpFixture& server) {
    for (auto it = systems_tree.begin(); it != systems_tree.end(); ++it)
        if (!server.add_file(u"../"_s + it.key().section(u'/', 0, -2), it.key().section(u'/', -1),
                             fixtures_dir() + u'/' + it.value()))
            return false;
    return true;
}

// The local FTP server as `name`, serving SIM's folder with systems_tree beside it; the test fails at once when it does
// not come up. `name` declares a variable, so it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define START_SYSTEMS_SERVER(name)                                                                                     \
    FtpFixture name(u"SIM"_s);                                                                                         \
    QVERIFY2(name.error().isEmpty(), qPrintable(name.error()));                                                        \
    QVERIFY(add_systems_tree(name))
// NOLINTEND(bugprone-macro-parentheses)

// The filter group under `label` in the filter panel: its "Marcar/Desmarcar todas" box and its drop-down.
std::pair<QCheckBox*, CheckComboBox*> filter_group(const MainWindow& window, const QString& label) {
    QLayout* panel = ui_of(window)->scrollAreaWidgetContents->layout();
    for (int i = 0; i + 1 < panel->count(); ++i) {
        const auto* shown = qobject_cast<QLabel*>(panel->itemAt(i)->widget());
        QWidget* group = panel->itemAt(i + 1)->widget();
        if (shown && shown->text() == label && group)
            return {group->findChild<QCheckBox*>(), group->findChild<CheckComboBox*>()};
    }
    return {nullptr, nullptr};
}

// Leaves in the filter group `label` only `values` checked, as a user does: its box unchecks every value, and a click
// on a value's row in the open drop-down checks it. False when the panel has no such group or value.
bool check_only(const MainWindow& window, const QString& label, const QStringList& values) {
    const auto [all, combo] = filter_group(window, label);
    if (!all || !combo)
        return false;
    if (all->isChecked())
        all->click();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    if (!QTest::qWaitForWindowExposed(view->window()))
        return false;
    for (const QString& value : values) {
        const QModelIndex row = view->model()->index(combo->findText(value), 0);
        if (!row.isValid())
            return false;
        view->scrollTo(row);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
    }
    combo->hidePopup();
    const auto* model = qobject_cast<const QStandardItemModel*>(combo->model());
    QStringList checked;
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->item(i)->checkState() == Qt::Checked)
            checked.append(model->item(i)->text());
    return QSet<QString>(checked.begin(), checked.end()) == QSet<QString>(values.begin(), values.end());
}

// SIA's entry narrowed to SP's production of January 2023, a month split in two parts: PASP2301a (a copy of
// DIFTBR20) and PASP2301b (of STPI2206, whose columns are others).
bool choose_split_month(const WindowAndFolder& w, const QString& month = u"01"_s) {
    return check_only(*w.window, u"UF"_s, {u"SP"_s}) &&
           check_only(*w.window, u"Grupo"_s, {u"Produção ambulatorial"_s}) &&
           check_only(*w.window, u"Ano"_s, {u"2023"_s}) && check_only(*w.window, u"Mês"_s, {month});
}

const QString first_part = u"/dissemin/publicos/SIASUS/200801_/Dados/PASP2301a.dbc"_s;

// The column panel's boxes, by their texts, and its first note.
QStringList column_texts(const MainWindow& window) {
    QStringList texts;
    for (const QCheckBox* box : panels_of(window)->column_boxes())
        texts.append(box->text());
    return texts;
}

QString column_note(const MainWindow& window) {
    const auto labels = ui_of(window)->scrollAreaWidgetContents_2->findChildren<QLabel*>();
    // A panel's widgets go hidden, and new ones show once control is back in the event loop: a label is the panel's
    // own from its start unless it was hidden on purpose.
    for (const QLabel* label : labels)
        if (!label->isHidden() || !label->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return label->text();
    return {};
}

} // namespace

void TstFtpRoute::initTestCase() {
    QVERIFY(home.isValid());
}

void TstFtpRoute::init() {
    forget_ftp_crawls(); // every case starts as a fresh process would
}

void TstFtpRoute::route_reads_title_and_years_data() {
    QTest::addColumn<QString>("index_bq");
    QTest::addColumn<QStringList>("csv");
    QTest::newRow("one year") << "`ftp://127.0.0.1.[Zika]/sinan?anos=2021" << QStringList{u"ZIKABR21.csv"_s};
    QTest::newRow("two years in their order")
        << "`ftp://127.0.0.1.[Difteria]/sinan?anos=2020,2021" << QStringList{u"DIFTBR20.csv"_s};
}

void TstFtpRoute::route_reads_title_and_years() {
    QFETCH(QString, index_bq);
    QFETCH(QStringList, csv);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QTemporaryDir folder;
    VornRequest request(QStringLiteral("a"), QStringLiteral("b"));
    QSignalSpy finish(&request, &VornRequest::finish), pbar(&request, &VornRequest::pbar_sin);

    request.download(folder.path(), Payload{index_bq.toStdString(), {}, {}, 0}, QStringLiteral("ignorado"));

    QCOMPARE(files_in(folder.path()), with_ledger(csv));
    QCOMPARE(finish, (QList<QVariantList>{{false}, {true}}));
    QCOMPARE(pbar.last().at(0).toInt(), 0);
    QCOMPARE(retrieved(server).size(), csv.size());
}

// The columns a user checks for an entry of the server are the columns of every table the job makes, in their
// order; the ledger keeps them, so the same query again fetches nothing.
void TstFtpRoute::route_keeps_the_columns_checked() {
    START_SYSTEMS_SERVER(server);
    QTemporaryDir folder;
    VornRequest request(QStringLiteral("a"), QStringLiteral("b"));
    const Payload query{"`ftp://127.0.0.1.[Internações hospitalares (SIH)]/dissemin/publicos/SIHSUS",
                        {"DT_NOTIFIC", "ID_MUNICIP"},
                        {{"uf", {"SP"}}, {"grupo", {"AIH reduzida"}}, {"ano", {"2023"}}, {"mes", {"01"}}},
                        0};
    request.download(folder.path(), query, QStringLiteral("ignorado"));
    QCOMPARE(files_in(folder.path()), with_ledger({u"RDSP2301.csv"_s}));
    QCOMPARE(read_file(folder.filePath(u"RDSP2301.csv"_s)),
             rows_picked(reference_csv(u"DIFTBR20.dbc"_s), [](const QMap<QByteArray, QByteArray>&) { return true; },
                         {"DT_NOTIFIC", "ID_MUNICIP"}));
    server.forget_commands();
    request.download(folder.path(), query, QStringLiteral("ignorado"));
    QCOMPARE(retrieved(server), QStringList());
}

void TstFtpRoute::no_title_fails_before_any_connection() {
    START_FTP_SERVER(server);
    QTemporaryDir folder;
    VornRequest request(QStringLiteral("a"), QStringLiteral("b"));
    QSignalSpy finish(&request, &VornRequest::finish);

    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error,
        request.download(folder.path(), Payload{"`ftp://127.0.0.1/sinan?anos=2021", {}, {}, 0}, QStringLiteral("x")));

    QCOMPARE(finish, (QList<QVariantList>{{false}})); // locked, and left for the window to recover
    QTest::qWait(100);
    QCOMPARE(server.commands(), QStringList());
}

// An entry that names a system the program does not know is told so, and the server is never asked.
void TstFtpRoute::unknown_system_fails_before_any_connection() {
    START_FTP_SERVER(server);
    QTemporaryDir folder;
    VornRequest request(QStringLiteral("a"), QStringLiteral("b"));
    try {
        request.download(folder.path(), Payload{"`ftp://127.0.0.1.[Óbitos]/dissemin/publicos/xyz?anos=2021", {}, {}, 0},
                         QStringLiteral("x"));
        QFAIL("an unknown system was fetched");
    } catch (const VornError& failure) {
        QCOMPARE(failure.message(), u"O dataset pede o sistema \"xyz\" do servidor FTP, que o programa não conhece."_s);
    }
    QTest::qWait(100);
    QCOMPARE(server.commands(), QStringList());
}

void TstFtpRoute::window_leaves_csv_files() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    WindowAndFolder w;
    QVERIFY(w.choose(u"Zika"_s));
    click_button(ui_of(*w.window)->pushButton_2);
    QPointer<QProgressDialog> dialog = progress_dialog_of(*w.window);
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 30000);

    QCOMPARE(files_in(w.folder.path()), with_ledger({u"ZIKABR21.csv"_s}));
    QFile csv(w.folder.filePath(u"ZIKABR21.csv"_s));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readLine().startsWith("TP_NOT,ID_AGRAVO,"));
    QVERIFY(ui_of(*w.window)->pushButton_2->isEnabled());
    QVERIFY(ui_of(*w.window)->listWidget->isEnabled());
}

void TstFtpRoute::window_against_a_misbehaving_server_data() {
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<bool>("self_link");      // DADOS/AQUI leads back to DADOS
    QTest::addColumn<QString>("prelim_zika"); // fixture served as DADOS/PRELIM/ZIKABR21.dbc
    QTest::addColumn<QStringList>("csv");     // files left in the folder
    QTest::addColumn<QStringList>("sources"); // the fixture each one comes from
    QTest::addColumn<QString>("warning");     // in the "Falha no download" box; empty: no box
    QTest::addColumn<int>("rests");
    QTest::addColumn<int>("retrs");
    const QStringList zika{u"ZIKABR21.csv"_s};
    const QStringList zika_source{u"ZIKABR21.dbc"_s};

    QTest::newRow("transfer dropped once, resumed") << QByteArray(R"({"drop_first_retr_after": 150000})") << false
                                                    << QString() << zika << zika_source << QString() << 1 << 2;
    QTest::newRow("transfer stalled once, resumed")
        << QByteArray(R"({"stall_first_retr_after": 150000, "stall_seconds": 5})") << false << QString() << zika
        << zika_source << QString() << 1 << 2;
    QTest::newRow("PASV naming another host")
        << QByteArray(R"({"pasv_host": "127.0.0.2", "replies": {"EPSV": "502 Not implemented."}})") << false
        << QString() << zika << zika_source << QString() << 0 << 1;
    QTest::newRow("directory that lists itself")
        << QByteArray(R"({"real_pwd": true})") << true << QString() << zika << zika_source << QString() << 0 << 1;
    QTest::newRow("refused directory before others")
        << QByteArray(R"({"refuse_dirs": ["/dissemin/publicos/sinan/DADOS/FINAIS"]})") << false << u"DIFTBR20.dbc"_s
        << zika << QStringList{u"DIFTBR20.dbc"_s}
        << u"O servidor FTP não deixou ler um diretório (/dissemin/publicos/sinan/DADOS/FINAIS)"_s << 0 << 1;
    QTest::newRow("same year in FINAIS and PRELIM, taken final")
        << QByteArray("{}") << false << u"DIFTBR20.dbc"_s << zika << zika_source << QString() << 0 << 1;
}

// What a user sees of a job against a server that misbehaves: every file arrives whole (byte for byte
// the table the conversion makes of its fixture), once, and what could not be done is said.
void TstFtpRoute::window_against_a_misbehaving_server() {
    QFETCH(QByteArray, switches);
    QFETCH(bool, self_link);
    QFETCH(QString, prelim_zika);
    QFETCH(QStringList, csv);
    QFETCH(QStringList, sources);
    QFETCH(QString, warning);
    QFETCH(int, rests);
    QFETCH(int, retrs);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    if (self_link)
        QVERIFY(server.add_link(u"DADOS"_s, u"AQUI"_s, u"."_s));
    if (!prelim_zika.isEmpty())
        QVERIFY(server.add_file(u"DADOS/PRELIM"_s, u"ZIKABR21.dbc"_s, fixtures_dir() + u'/' + prelim_zika));
    QVERIFY(server.set_switches(switches));
    if (switches.contains("stall"))
        set_time_limits({std::chrono::seconds(5), std::chrono::seconds(1)});
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));

    click_button(ui_of(*w.window)->pushButton_2);

    if (warning.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(
            files_in(w.folder.path()) == with_ledger(csv) && ui_of(*w.window)->pushButton_2->isEnabled(), 30000);
        QTest::qWait(50);
        QCOMPARE(boxes.seen.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
        QCOMPARE(boxes.seen[0].title, u"Download incompleto"_s);
        QVERIFY2(boxes.seen[0].text.contains(warning), qPrintable(boxes.seen[0].text));
        QTRY_VERIFY_WITH_TIMEOUT(ui_of(*w.window)->pushButton_2->isEnabled(), 5000);
        QCOMPARE(files_in(w.folder.path()), with_ledger(csv));
    }
    for (qsizetype i = 0; i < csv.size(); ++i)
        QVERIFY2(read_file(w.folder.filePath(csv[i])) == reference_csv(sources[i]), qPrintable(csv[i]));
    QCOMPARE(server.commands().filter(QRegularExpression(u"^REST "_s)).size(), rests);
    const QStringList fetched = retrieved(server);
    QCOMPARE(fetched.size(), retrs);
    QCOMPARE(QSet<QString>(fetched.begin(), fetched.end()).size(), csv.size()); // each file once, or resumed
}

void TstFtpRoute::nothing_matching_warns_in_the_window() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_file(u"DADOS/FINAIS"_s, u"DIFTBR20.dbc"_s, fixtures_dir() + u"/DIFTBR20.dbc"_s));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));

    click_button(ui_of(*w.window)->pushButton_2);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
    QVERIFY2(boxes.seen[0].text.contains(u"Nenhum arquivo de Zika para o ano 2021 foi encontrado no servidor FTP."_s),
             qPrintable(boxes.seen[0].text));
    QTRY_VERIFY_WITH_TIMEOUT(ui_of(*w.window)->pushButton_2->isEnabled(), 5000);
    QCOMPARE(files_in(w.folder.path()), QStringList());
}

// Dropped at every attempt, by a server that still answers: after the last one the file is given up, keeping
// what arrived as ".part", and the job ends incomplete rather than failed.
void TstFtpRoute::dropped_transfer_warns_in_the_window() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"drop_retr_after": 100000})"));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));

    click_button(ui_of(*w.window)->pushButton_2);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    QCOMPARE(boxes.seen[0].title, u"Download incompleto"_s);
    QVERIFY2(boxes.seen[0].text.contains(u"ZIKABR21.dbc.part"_s), qPrintable(boxes.seen[0].text));
    QTRY_VERIFY_WITH_TIMEOUT(ui_of(*w.window)->pushButton_2->isEnabled(), 5000);
    QCOMPARE(files_in(w.folder.path()), QStringList{u"ZIKABR21.dbc.part"_s});
    const QByteArray kept = read_file(w.folder.filePath(u"ZIKABR21.dbc.part"_s));
    QCOMPARE(kept.size(), 400000); // four attempts, each going on from where the last stopped
    QVERIFY(read_file(fixtures_dir() + u"/ZIKABR21.dbc"_s).startsWith(kept));
}

void TstFtpRoute::read_only_folder_warns_in_the_window() {
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));
    {
        const ReadOnlyFolder read_only(w.folder.path());
        click_button(ui_of(*w.window)->pushButton_2);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    }

    QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
    QVERIFY2(boxes.seen[0].text.contains(u"Não foi possível criar o arquivo"_s), qPrintable(boxes.seen[0].text));
    QTRY_VERIFY_WITH_TIMEOUT(progress_dialog_of(*w.window).isNull(), 5000);
    QVERIFY(ui_of(*w.window)->pushButton_2->isEnabled());
    QCOMPARE(files_in(w.folder.path()), QStringList());
}

void TstFtpRoute::disk_that_fills_up_warns_in_the_window_data() {
    QTest::addColumn<int>("limit"); // ZIKABR21: 0.55 MB as a DBC, 3.7 MB as CSV
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("left");
    const QString too_large = u": o arquivo excede o tamanho permitido"_s;
    QTest::newRow("during the transfer") << 100 * 1024
                                         << u"Não foi possível gravar o arquivo "_s + u"%1/ZIKABR21.dbc"_s + too_large
                                         << QStringList{u"ZIKABR21.dbc.part"_s};
    // The table goes from the decompressor straight into the conversion: only the CSV can fill the disk. The
    // whole DBC stays for another try, under its own name.
    QTest::newRow("while converting")
        << 1024 * 1024
        << u"Não foi possível gravar o arquivo %1/ZIKABR21.csv"_s + too_large +
               u".\n\nArquivos com falha:\n• ZIKABR21.dbc: pelo motivo acima. Guardado na "_s
               u"pasta: ZIKABR21.csv.part, ZIKABR21.dbc."_s
        << QStringList{u"ZIKABR21.csv.part"_s, u"ZIKABR21.dbc"_s};
}

// A disk that fills at each step of the route: the warning names the file and the cause in the window's
// words, and what stays in the folder is whole or marked as incomplete.
void TstFtpRoute::disk_that_fills_up_warns_in_the_window() {
    QFETCH(int, limit);
    QFETCH(QString, said);
    QFETCH(QStringList, left);
    START_FTP_SERVER(server);
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));
    {
        // For the window and the decompressor; the server, started before, is spared.
        const FileSizeLimit full{rlim_t(limit)};
        QVERIFY(full.set);
        click_button(ui_of(*w.window)->pushButton_2);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
    }
    QCOMPARE(boxes.seen[0].title, u"Falha no download"_s);
    QVERIFY2(boxes.seen[0].text.contains(said.arg(w.folder.path())), qPrintable(boxes.seen[0].text));
    QTRY_VERIFY_WITH_TIMEOUT(progress_dialog_of(*w.window).isNull(), 5000);
    QVERIFY(ui_of(*w.window)->pushButton_2->isEnabled());
    QCOMPARE(files_in(w.folder.path()), left);
}

// The server stops answering in the middle of the crawl: "Cancelar" ends the job at once, as it does a
// transfer, though the program would otherwise wait a minute for the reply.
void TstFtpRoute::cancel_while_the_server_says_nothing() {
    START_FTP_SERVER(server);
    set_time_limits({std::chrono::seconds(5), std::chrono::seconds(60)});
    QVERIFY(server.add_sinan_tree(fixtures_dir()));
    QVERIFY(server.set_switches(R"({"silent": ["CWD /dissemin/publicos/sinan/DADOS/FINAIS"]})"));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Zika"_s));
    click_button(ui_of(*w.window)->pushButton_2);
    QPointer<QProgressDialog> dialog = progress_dialog_of(*w.window);
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains(u"CWD /dissemin/publicos/sinan/DADOS/FINAIS"_s), 10000);
    QTest::qWait(300); // the job now waits for the reply

    click_button(dialog->findChild<QPushButton*>());

    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull() && ui_of(*w.window)->pushButton_2->isEnabled(), 5000);
    QVERIFY(ui_of(*w.window)->listWidget->isEnabled());
    QTest::qWait(50);
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(files_in(w.folder.path()), QStringList());
}

void TstFtpRoute::system_entry_fetches_what_is_checked_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("checks");  // "Label:value,value"; none after the colon unchecks them all
    QTest::addColumn<QStringList>("fetched"); // paths of systems_tree
    QTest::addColumn<QString>("box");         // the end box's title; empty: none
    QTest::addColumn<QString>("said");        // in it
    const QString done = u"Download concluído"_s;
    QTest::newRow("deaths of two states over two years, final over preliminary")
        << u"Óbitos (SIM)"_s << QStringList{u"UF:SP,RJ"_s, u"Grupo:Declarações de óbito"_s, u"Ano:2019,2020"_s}
        << QStringList{u"SIM/CID10/DORES/DORJ2019.dbc"_s, u"SIM/PRELIM/DORES/DORJ2020.dbc"_s,
                       u"SIM/CID10/DORES/DOSP2019.dbc"_s, u"SIM/CID10/DORES/DOSP2020.dbc"_s}
        << done << u"Preliminares, que o servidor ainda pode revisar: DORJ2020.dbc."_s;
    QTest::newRow("births, a system of one group")
        << u"Nascidos vivos (SINASC)"_s << QStringList{u"UF:RJ"_s, u"Ano:2020"_s}
        << QStringList{u"SINASC/1996_/Dados/DNRES/DNRJ2020.dbc"_s} << QString() << QString();
    QTest::newRow("admissions of months, one the server lacks")
        << u"Internações hospitalares (SIH)"_s
        << QStringList{u"UF:SP"_s, u"Grupo:AIH reduzida"_s, u"Ano:2023"_s, u"Mês:01,02,03"_s}
        << QStringList{u"SIHSUS/200801_/Dados/RDSP2301.dbc"_s, u"SIHSUS/200801_/Dados/RDSP2302.dbc"_s} << done
        << u"Nenhum arquivo de AIH reduzida de SP para o período 2023-03 foi encontrado no servidor FTP."_s;
    QTest::newRow("outpatient production, a month split in parts, fetched whole")
        << u"Produção ambulatorial (SIA)"_s
        << QStringList{u"UF:SP"_s, u"Grupo:Produção ambulatorial"_s, u"Ano:2023"_s, u"Mês:01"_s}
        << QStringList{u"SIASUS/200801_/Dados/PASP2301a.dbc"_s, u"SIASUS/200801_/Dados/PASP2301b.dbc"_s} << QString()
        << QString();
    QTest::newRow("facilities, a month of a group in a folder of its own")
        << u"Estabelecimentos de saúde (CNES)"_s
        << QStringList{u"UF:PI"_s, u"Grupo:Estabelecimentos"_s, u"Ano:2022"_s, u"Mês:06"_s}
        << QStringList{u"CNES/200508_/Dados/ST/STPI2206.dbc"_s} << QString() << QString();
    QTest::newRow("several groups, none checked")
        << u"Óbitos (SIM)"_s << QStringList{u"Grupo:"_s} << QStringList() << u"Falha no download"_s
        << u"Marque no filtro \"grupo\" ao menos um dos grupos de Óbitos (SIM)."_s;
}

// The catalogue's entry of a whole system, as a user narrows it in the filter panel: exactly the files of the states,
// group and periods checked arrive, each byte for byte the table the conversion makes of it alone, and the end box
// names what the user should know. Asked nothing it can fetch, the window says what to check and asks the server
// nothing.
void TstFtpRoute::system_entry_fetches_what_is_checked() {
    QFETCH(QString, entry);
    QFETCH(QStringList, checks);
    QFETCH(QStringList, fetched);
    QFETCH(QString, box);
    QFETCH(QString, said);
    START_SYSTEMS_SERVER(server);
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(entry));
    for (const QString& check : checks)
        QVERIFY2(
            check_only(*w.window, check.section(u':', 0, 0), check.section(u':', 1).split(u',', Qt::SkipEmptyParts)),
            qPrintable(check));

    QVERIFY(w.download());

    if (box.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(boxes.seen.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
        QCOMPARE(boxes.seen[0].title, box);
        QVERIFY2(boxes.seen[0].text.contains(said), qPrintable(boxes.seen[0].text));
    }
    QStringList csv, retrs;
    for (const QString& path : fetched) {
        csv.append(path.section(u'/', -1).chopped(4) + u".csv"_s);
        retrs.append(u"RETR /dissemin/publicos/"_s + path);
    }
    QCOMPARE(files_in(w.folder.path()), with_ledger(csv));
    for (qsizetype i = 0; i < csv.size(); ++i)
        QVERIFY2(read_file(w.folder.filePath(csv[i])) == reference_csv(systems_tree.value(fetched[i])),
                 qPrintable(csv[i]));
    QStringList got = retrieved(server);
    got.sort();
    retrs.sort();
    QCOMPARE(got, retrs);
    if (fetched.isEmpty())
        QCOMPARE(server.commands(), QStringList());
}

void TstFtpRoute::columns_read_from_the_first_file_data() {
    QTest::addColumn<QByteArray>("switches");
    QTest::addColumn<QString>("month"); // checked in the filter "Mês"
    QTest::addColumn<QString>("box");   // in the "Falha ao ler as colunas" box; empty: none, the columns shown
    QTest::addColumn<int>("retrs");     // of the first part
    QTest::newRow("the first part's header") << QByteArray("{}") << u"01"_s << QString() << 1;
    // Its header has 2945 bytes.
    QTest::newRow("transfer dropped in the header, tried again")
        << QByteArray(R"({"drop_first_retr_after": 200})") << u"01"_s << QString() << 2;
    QTest::newRow("file refused") << (R"({"replies": {"RETR )" + first_part.toUtf8() +
                                      R"(": "550 Permission denied."}})")
                                  << u"01"_s << u"550 Permission denied."_s << 1;
    QTest::newRow("nothing selected")
        << QByteArray("{}") << u"03"_s
        << u"Nenhum arquivo de Produção ambulatorial de SP para o período 2023-03 foi encontrado no servidor FTP."_s
        << 0;
}

// "Ler colunas do servidor FTP" shows the columns of the first file the filters select, read from its first bytes
// alone: nothing is saved, and what goes wrong is told in a box, the panel left as it was.
void TstFtpRoute::columns_read_from_the_first_file() {
    QFETCH(QByteArray, switches);
    QFETCH(QString, month);
    QFETCH(QString, box);
    QFETCH(int, retrs);
    START_SYSTEMS_SERVER(server);
    QVERIFY(server.set_switches(switches));
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Produção ambulatorial (SIA)"_s));
    QVERIFY(choose_split_month(w, month));
    QTRY_COMPARE(column_note(*w.window), u"Não há colunas disponíveis"_s);
    QPushButton* read = panels_of(*w.window)->file_columns_button();
    QVERIFY(read && read->isVisible());

    read->click();

    if (box.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(!panels_of(*w.window)->column_boxes().isEmpty(), 30000);
        const QByteArray names = reference_csv(u"DIFTBR20.dbc"_s).split('\n').first().trimmed();
        QCOMPARE(column_texts(*w.window).join(u','), QString::fromLatin1(names));
        QTRY_COMPARE(column_note(*w.window), u"Colunas de PASP2301a.dbc"_s);
        QVERIFY(panels_of(*w.window)->master_check()->isChecked());
        QCOMPARE(boxes.seen.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
        QCOMPARE(boxes.seen[0].title, u"Falha ao ler as colunas"_s);
        QVERIFY2(boxes.seen[0].text.contains(box), qPrintable(boxes.seen[0].text));
        QCOMPARE(column_texts(*w.window), QStringList());
    }
    QTRY_VERIFY_WITH_TIMEOUT(ui_of(*w.window)->pushButton_2->isEnabled() && read->isEnabled(), 5000);
    QCOMPARE(files_in(w.folder.path()), QStringList());
    QCOMPARE(retrieved(server), QStringList(retrs, u"RETR "_s + first_part));
}

// The columns checked of those read from the first file are what every file keeps; a file without them keeps no rows,
// and the end box says so, file by file, with what each kept.
void TstFtpRoute::columns_of_the_file_kept_in_the_download() {
    START_SYSTEMS_SERVER(server);
    WindowAndFolder w;
    MessageBoxAnswerer boxes;
    QVERIFY(w.choose(u"Produção ambulatorial (SIA)"_s));
    QVERIFY(choose_split_month(w));
    panels_of(*w.window)->file_columns_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!panels_of(*w.window)->column_boxes().isEmpty(), 30000);
    const QList<QCheckBox*> columns = panels_of(*w.window)->column_boxes();
    QVERIFY(columns.size() > 3);
    panels_of(*w.window)->master_check()->click();
    columns[2]->click();
    columns[0]->click();
    const QList<QByteArray> kept{columns[0]->text().toLatin1(), columns[2]->text().toLatin1()};

    QVERIFY(w.download());

    QCOMPARE(files_in(w.folder.path()), with_ledger({u"PASP2301a.csv"_s, u"PASP2301b.csv"_s}));
    const QByteArray expected = rows_picked(
        reference_csv(u"DIFTBR20.dbc"_s), [](const QMap<QByteArray, QByteArray>&) { return true; }, kept);
    QCOMPARE(read_file(w.folder.filePath(u"PASP2301a.csv"_s)), expected);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 5000);
    QCOMPARE(boxes.seen[0].title, u"Download concluído"_s);
    const qsizetype rows = csv_records(expected).size();
    for (const QString& line :
         {u"PASP2301a.csv: %1 registros lidos, %1 mantidos."_s.arg(rows),
          u"PASP2301b.csv: sem as colunas %1: nenhum registro mantido."_s.arg(QString::fromLatin1(kept.join(", "))),
          u"Ao todo, %1 registros lidos, %2 mantidos."_s
              .arg(rows + csv_records(reference_csv(u"STPI2206.dbc"_s)).size())
              .arg(rows)})
        QVERIFY2(boxes.seen[0].text.contains(line), qPrintable(boxes.seen[0].text));

    // With every column checked again, each file keeps all of its own.
    panels_of(*w.window)->master_check()->click();
    QVERIFY(w.download());
    QCOMPARE(read_file(w.folder.filePath(u"PASP2301a.csv"_s)), reference_csv(u"DIFTBR20.dbc"_s));
    QCOMPARE(read_file(w.folder.filePath(u"PASP2301b.csv"_s)), reference_csv(u"STPI2206.dbc"_s));
}

QTEST_MAIN(TstFtpRoute)
#include "tst_ftp_route.moc"
