// The ledger of a save folder: which CSV it trusts as the one a job made, which ledger file it reads at all,
// and two ledgers of one folder writing in turn.
#include "test_files.h"

#include "ftp/ledger/ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString server_path = u"/dissemin/publicos/sinan/DADOS/FINAIS/ZIKABR21.dbc"_s;
const QString mdtm = u"20240101120000"_s;

Ledger::Row row_for(const QString& csv) {
    return {csv, server_path, 100, mdtm, u"ab"_s, 2, 3, 0, u"2024-01-01T00:00:00Z"_s, {}, {}};
}

// A CSV the job made, recorded in the folder's ledger; a while later, so that a change shows in the file's times.
void make_and_record(const QString& folder, const QString& csv) {
    QVERIFY(write_file(folder + u'/' + csv, "A,B\r\n1,2\r\n"));
    Ledger(folder).record(row_for(csv));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

class TstLedger final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void csv_trusted_only_as_made_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("untouched") << QString() << true;
        QTest::newRow("edited, same size") << u"edit"_s << false;
        QTest::newRow("replaced by a copy") << u"copy"_s << false;
        QTest::newRow("turned into a link to the same bytes") << u"link"_s << false;
        QTest::newRow("deleted") << u"delete"_s << false;
    }

    void csv_trusted_only_as_made() {
        QFETCH(QString, change);
        QFETCH(bool, trusted);
        QTemporaryDir folder;
        make_and_record(folder.path(), u"Z.csv"_s);
        const QString csv = folder.filePath(u"Z.csv"_s);
        const QByteArray bytes = read_file(csv);
        if (change == u"edit"_s) {
            QVERIFY(write_file(csv, QByteArray(bytes).replace('1', '7')));
        } else if (change == u"copy"_s) {
            QVERIFY(QFile::copy(csv, csv + u".copy"_s) && QFile::remove(csv) && QFile::rename(csv + u".copy"_s, csv));
        } else if (change == u"link"_s) {
            QVERIFY(write_file(folder.filePath(u"elsewhere"_s), bytes) && QFile::remove(csv));
            QVERIFY(QFile::link(folder.filePath(u"elsewhere"_s), csv));
        } else if (change == u"delete"_s) {
            QVERIFY(QFile::remove(csv));
        }
        QCOMPARE(Ledger(folder.path()).up_to_date(u"Z.csv"_s, server_path, 100, mdtm), trusted);
    }

    // A table of selected rows and columns, and one in a partition's folders: trusted for the same selection alone,
    // read back from the file; a ledger of the version before selections reads as tables of every row.
    void selection_and_partition_kept() {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkpath(u"uf=SP/ano=2023"_s));
        make_and_record(folder.path(), u"Z.csv"_s);
        Ledger::Row row = row_for(u"uf=SP/ano=2023/S.csv"_s);
        row.selection = u"onde=CS_SEXO=F"_s;
        QVERIFY(write_file(folder.filePath(u"uf=SP/ano=2023/S.csv"_s), "A\r\n"));
        Ledger(folder.path()).record(row);
        const Ledger again(folder.path());
        QVERIFY(again.notice().isEmpty());
        const Ledger::Source source{server_path, 100, mdtm};
        QVERIFY(again.up_to_date(u"uf=SP/ano=2023/S.csv"_s, {source}, u"onde=CS_SEXO=F"_s));
        QVERIFY(!again.up_to_date(u"uf=SP/ano=2023/S.csv"_s, {source}, u"onde=CS_SEXO=M"_s));
        QVERIFY(!again.up_to_date(u"uf=SP/ano=2023/S.csv"_s, {source}));
        QVERIFY(again.up_to_date(u"Z.csv"_s, {source}));

        // The same rows without the last column, as the version before wrote them.
        const QString path = folder.filePath(QString::fromLatin1(Ledger::file_name));
        QByteArray older;
        for (const QByteArray& line : read_file(path).split('\n'))
            if (!line.isEmpty())
                older += line.left(line.lastIndexOf(',')) + "\r\n";
        QVERIFY(write_file(path, older));
        QVERIFY(Ledger(folder.path()).notice().isEmpty());
        QVERIFY(Ledger(folder.path()).up_to_date(u"Z.csv"_s, {source}));
    }

    // A name that leads out of the folder is no table of the job's: the ledger that holds one is not trusted.
    void name_out_of_the_folder_sets_the_ledger_aside() {
        QTemporaryDir folder;
        make_and_record(folder.path(), u"Z.csv"_s);
        const QString path = folder.filePath(QString::fromLatin1(Ledger::file_name));
        QVERIFY(write_file(path, read_file(path).replace("Z.csv", "uf=SP/../../Z.csv")));
        QVERIFY(!Ledger(folder.path()).notice().isEmpty());
    }

    void ledger_that_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link to a ledger outside the folder") << u"link"_s;
        QTest::newRow("a directory") << u"directory"_s;
    }

    // Neither read, nor written, nor moved: the job keeps no ledger, and says so.
    void ledger_that_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir outside;
        make_and_record(outside.path(), u"Z.csv"_s);
        const QString outside_ledger = outside.filePath(u"vorn_arquivos.csv"_s);
        const QByteArray outside_bytes = read_file(outside_ledger);
        QTemporaryDir folder;
        QVERIFY(QFile::copy(outside.filePath(u"Z.csv"_s), folder.filePath(u"Z.csv"_s)));
        const QString path = folder.filePath(u"vorn_arquivos.csv"_s);
        if (kind == u"link"_s)
            QVERIFY(QFile::link(outside_ledger, path));
        else
            QVERIFY(QDir(folder.path()).mkdir(u"vorn_arquivos.csv"_s));

        Ledger ledger(folder.path());
        QVERIFY(!ledger.up_to_date(u"Z.csv"_s, server_path, 100, mdtm));
        QVERIFY2(ledger.notice().contains(u"não foi lido nem alterado"_s), qPrintable(ledger.notice()));
        QVERIFY(!ledger.kept());
        ledger.record(row_for(u"Z.csv"_s));

        QCOMPARE(read_file(outside_ledger), outside_bytes);
        QCOMPARE(QFileInfo(path).isSymLink(), kind == u"link"_s);
        QCOMPARE(QFileInfo(path).isDir(), kind == u"directory"_s);
        QCOMPARE(files_in(folder.path()), (QStringList{u"Z.csv"_s, u"vorn_arquivos.csv"_s}));
    }

    // Two jobs' ledgers of one folder, each read before the other wrote: no row of either is lost.
    void two_ledgers_in_turn() {
        QTemporaryDir folder;
        for (const QString& csv : {u"A.csv"_s, u"B.csv"_s, u"C.csv"_s})
            QVERIFY(write_file(folder.filePath(csv), "x\r\n"));
        Ledger first(folder.path());
        Ledger second(folder.path());
        first.record(row_for(u"A.csv"_s));
        second.record(row_for(u"B.csv"_s));
        first.record(row_for(u"C.csv"_s));

        const Ledger read(folder.path());
        for (const QString& csv : {u"A.csv"_s, u"B.csv"_s, u"C.csv"_s})
            QVERIFY2(read.up_to_date(csv, server_path, 100, mdtm), qPrintable(csv));
    }

    // A ledger written before the CSV's identity was kept is read, and trusts nothing until the job remakes.
    void ledger_of_an_older_version() {
        QTemporaryDir folder;
        QVERIFY(write_file(folder.filePath(u"Z.csv"_s), "x\r\n"));
        QVERIFY(write_file(folder.filePath(u"vorn_arquivos.csv"_s),
                           "csv,caminho_no_servidor,tamanho_no_servidor,data_no_servidor,sha256,registros,colunas,"
                           "tamanho_do_csv,convertido_em\r\nZ.csv," +
                               server_path.toUtf8() + ",100," + mdtm.toUtf8() + ",ab,2,3,3,2024-01-01T00:00:00Z\r\n"));
        const Ledger ledger(folder.path());
        QCOMPARE(ledger.notice(), QString());
        QVERIFY(!ledger.up_to_date(u"Z.csv"_s, server_path, 100, mdtm));
    }
};

QTEST_GUILESS_MAIN(TstLedger)
#include "tst_ledger.moc"
