// vorn-dados against the local FTP server laid out as the public one: a tree for each system (deaths, births,
// admissions, outpatient production split into parts, facilities), each command fetching the right files byte for
// byte, the states and periods asked, one table of a split month in its parts' order, the partitioned layout read
// back by DuckDB, a run again fetching nothing, and the arguments refused before the server is asked.
#include "conversion_helpers.h"
#include "ftp_command_run.h"
#include "ftp_fixture.h"
#include "parquet_readers.h"
#include "test_files.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

CommandRun run(const FtpFixture& server, const QStringList& args) {
    return run_command(u"vorn-dados"_s, server, args);
}

QString fixture(const QString& name) {
    return fixtures_dir() + u'/' + name;
}

// Where the server keeps a system's folder, from the tests' database folder (SIM).
QString system_dir(const QString& path) {
    return u"../"_s + path;
}

// Every system's tree. The files are real DBC files under the names of the systems' files; which stands for which
// is what the tests compare.
bool add_systems(FtpFixture& server) {
    const QString sia = system_dir(u"SIASUS/200801_/Dados"_s);
    bool ok =
        server.add_file(u"CID10/DORES"_s, u"DOSP2019.dbc"_s, fixture(u"DIFTBR20.dbc"_s)) &&
        server.add_file(u"CID10/DORES"_s, u"DORJ2019.dbc"_s, fixture(u"COLEBR15.dbc"_s)) &&
        server.add_file(u"CID10/DORES"_s, u"DOSP2020.dbc"_s, fixture(u"CHAGMG18.DBC"_s)) &&
        server.add_file(u"PRELIM/DORES"_s, u"DOSP2020.dbc"_s, fixture(u"COLEBR15.dbc"_s)) &&
        server.add_file(u"PRELIM/DORES"_s, u"DOSP2021.dbc"_s, fixture(u"COLEBR15.dbc"_s)) &&
        server.add_file(u"CID10/DOFET"_s, u"DOFET19.dbc"_s, fixture(u"COLEBR15.dbc"_s)) &&
        server.add_file(system_dir(u"SINASC/1996_/Dados/DNRES"_s), u"DNRJ2020.DBC"_s, fixture(u"DIFTBR20.dbc"_s)) &&
        server.add_file(system_dir(u"SINASC/NOV/DNRES"_s), u"DNRJ2020.dbc"_s, fixture(u"DIFTBR20.dbc"_s)) &&
        server.add_file(system_dir(u"SIHSUS/200801_/Dados"_s), u"RDSP2301.dbc"_s, fixture(u"DIFTBR20.dbc"_s)) &&
        server.add_file(system_dir(u"SIHSUS/200801_/Dados"_s), u"RDSP2302.dbc"_s, fixture(u"CHAGMG18.DBC"_s)) &&
        server.add_file(system_dir(u"SIHSUS/199201_200712/Dados"_s), u"RDSP0712.dbc"_s, fixture(u"CHAGMG18.DBC"_s)) &&
        server.add_file(sia, u"PASP2301b.dbc"_s, fixture(u"STPI2206.dbc"_s)) &&
        server.add_file(sia, u"PASP2301a.dbc"_s, fixture(u"DIFTBR20.dbc"_s)) &&
        server.add_file(sia, u"PASP2301c.dbc"_s, fixture(u"CHAGMG18.DBC"_s)) &&
        server.add_file(sia, u"PARJ2301.dbc"_s, fixture(u"CHAGMG18.DBC"_s)) &&
        server.add_file(system_dir(u"CNES/200508_/Dados/ST"_s), u"STPI2206.dbc"_s, fixture(u"STPI2206.dbc"_s)) &&
        server.add_file(system_dir(u"CNES/200508_/Dados/LT"_s), u"LTPI2206.dbc"_s, fixture(u"COLEBR15.dbc"_s)) &&
        server.add_file(system_dir(u"sinan/DADOS/FINAIS"_s), u"ZIKABR21.dbc"_s, fixture(u"ZIKABR21.dbc"_s));
    // A folder of thousands of files, as SIA's are: every other state's months of years past, never asked for.
    for (int year = 8; ok && year < 23; ++year)
        for (int month = 1; ok && month <= 12; ++month)
            for (const char* state : {"AC", "AL", "AM", "BA", "CE", "GO", "MG", "PR", "RS", "SC", "TO", "PE", "PB",
                                      "RN", "MT", "MS", "ES", "DF"})
                ok = server.add_bytes(sia,
                                      u"PA%1%2%3.dbc"_s.arg(QLatin1StringView(state))
                                          .arg(year, 2, 10, QLatin1Char('0'))
                                          .arg(month, 2, 10, QLatin1Char('0')),
                                      "x");
    return ok;
}

// The CSV of a fixture converted alone, for the file of the folder named `csv`.
bool same_as(const QTemporaryDir& folder, const QString& csv, const QString& source) {
    return read_file(folder.filePath(csv)) == converted_alone(fixture(source));
}

} // namespace

class TstVornDados final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        server_ = std::make_unique<FtpFixture>(u"SIM"_s);
        QVERIFY2(server_->error().isEmpty(), qPrintable(server_->error()));
        QVERIFY(add_systems(*server_));
    }
    void cleanup() { server_.reset(); }

    // Each system: the files of the states and periods asked, byte for byte as the conversion makes them alone, what
    // the server lacks named, a preliminary file named so, and a run again that fetches nothing.
    void each_system_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("files"); // in the folder, the ledger aside
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("deaths of two states over two years, final over preliminary")
            << QStringList{u"sim"_s, u"DO"_s, u"--uf"_s, u"SP,RJ"_s, u"2019-2020"_s}
            << QStringList{u"DORJ2019.csv"_s, u"DOSP2019.csv"_s, u"DOSP2020.csv"_s}
            << QStringList{u"COLEBR15.dbc"_s, u"DIFTBR20.dbc"_s, u"CHAGMG18.DBC"_s}
            << QStringList{u"Nenhum arquivo de Declarações de óbito de SP, RJ para o ano 2020 (RJ) foi encontrado"_s,
                           u"sim DO SP,RJ 2019 2020: 3 baixados, 0 já atualizados, 0 com falha."_s};
        QTest::newRow("a preliminary year, named so")
            << QStringList{u"sim"_s, u"do"_s, u"--uf"_s, u"sp"_s, u"2021"_s} << QStringList{u"DOSP2021.csv"_s}
            << QStringList{u"COLEBR15.dbc"_s}
            << QStringList{u"Preliminares, que o servidor ainda pode revisar: DOSP2021.dbc."_s};
        QTest::newRow("the country's fetal deaths, no state named")
            << QStringList{u"sim"_s, u"Óbitos fetais"_s, u"2019"_s} << QStringList{u"DOFET19.csv"_s}
            << QStringList{u"COLEBR15.dbc"_s} << QStringList{u"sim DOFET 2019: 1 baixados"_s};
        QTest::newRow("births, one group, one of two mirrors")
            << QStringList{u"sinasc"_s, u"--uf"_s, u"RJ"_s, u"2020"_s} << QStringList{u"DNRJ2020.csv"_s}
            << QStringList{u"DIFTBR20.dbc"_s} << QStringList{u"1 baixados"_s};
        QTest::newRow("admissions, months of two folders' spans")
            << QStringList{u"SIH"_s, u"RD"_s, u"--uf"_s, u"SP"_s, u"2007-12"_s, u"2023-01..2023-02"_s}
            << QStringList{u"RDSP0712.csv"_s, u"RDSP2301.csv"_s, u"RDSP2302.csv"_s}
            << QStringList{u"CHAGMG18.DBC"_s, u"DIFTBR20.dbc"_s, u"CHAGMG18.DBC"_s} << QStringList{u"3 baixados"_s};
        QTest::newRow("outpatient production, every part of a month, in a folder of thousands")
            << QStringList{u"sia"_s, u"PA"_s, u"--uf"_s, u"SP"_s, u"2023-01"_s}
            << QStringList{u"PASP2301a.csv"_s, u"PASP2301b.csv"_s, u"PASP2301c.csv"_s}
            << QStringList{u"DIFTBR20.dbc"_s, u"STPI2206.dbc"_s, u"CHAGMG18.DBC"_s} << QStringList{u"3 baixados"_s};
        QTest::newRow("facilities, a year of months")
            << QStringList{u"cnes"_s, u"ST"_s, u"--uf"_s, u"PI"_s, u"2022"_s} << QStringList{u"STPI2206.csv"_s}
            << QStringList{u"STPI2206.dbc"_s} << QStringList{u"2022-01, 2022-02, 2022-03, 2022-04, 2022-05, 2022-07"_s};
        QTest::newRow("notifiable diseases as vorn-sinan fetches them")
            << QStringList{u"sinan"_s, u"Zika"_s, u"2021"_s} << QStringList{u"ZIKABR21.csv"_s}
            << QStringList{u"ZIKABR21.dbc"_s} << QStringList{u"sinan ZIKA 2021: 1 baixados"_s};
    }

    void each_system() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, files);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, said);
        const QTemporaryDir folder;
        const CommandRun first = run(*server_, args + QStringList{u"-o"_s, folder.path()});
        QVERIFY2(first.status == 0, qPrintable(first.err));
        QCOMPARE(files_in(folder.path()), files + QStringList{u"vorn_arquivos.csv"_s});
        for (qsizetype i = 0; i < files.size(); ++i)
            QVERIFY2(same_as(folder, files[i], sources[i]), qPrintable(files[i]));
        for (const QString& line : said)
            QVERIFY2(first.err.contains(line), qPrintable(first.err));
        QCOMPARE(retrieved(*server_).size(), files.size());

        server_->forget_commands();
        const CommandRun again = run(*server_, args + QStringList{u"-o"_s, folder.path()});
        QCOMPARE(again.status, 0);
        QCOMPARE(retrieved(*server_), QStringList());
        QVERIFY2(again.err.contains(u"0 baixados, %1 já atualizados"_s.arg(files.size())), qPrintable(again.err));
    }

    // One table of a split month and another state: the states in order, each month's parts in theirs, every row
    // named by its file.
    void one_table_of_split_parts() {
        const QTemporaryDir folder;
        const CommandRun result = run(*server_, {u"sia"_s, u"PA"_s, u"--uf"_s, u"SP,RJ"_s, u"2023-01"_s,
                                                 u"--uma-tabela"_s, u"pa"_s, u"-o"_s, folder.path()});
        QVERIFY2(result.status == 0, qPrintable(result.err));
        QCOMPARE(files_in(folder.path()), (QStringList{u"pa.csv"_s, u"vorn_arquivos.csv"_s}));
        const QList<QByteArray> lines = read_file(folder.filePath(u"pa.csv"_s)).split('\n');
        QStringList origins;
        for (const QByteArray& line : lines.mid(1)) {
            const QString origin = QString::fromUtf8(line.trimmed()).section(u',', -1);
            if (!origin.isEmpty() && (origins.isEmpty() || origins.last() != origin))
                origins.append(origin);
        }
        QCOMPARE(origins, (QStringList{u"PARJ2301.dbc"_s, u"PASP2301a.dbc"_s, u"PASP2301b.dbc"_s, u"PASP2301c.dbc"_s}));
    }

    // The partitioned dataset: Parquet files in folders of state, year and month, which DuckDB reads as one table
    // with those columns; run again, nothing is fetched.
    void partitioned_layout_read_by_duckdb() {
        const QTemporaryDir folder;
        const QStringList args{u"sih"_s,           u"RD"_s, u"--uf"_s,    u"SP"_s, u"2023-01..2023-02"_s,
                               u"--particionar"_s, u"-o"_s, folder.path()};
        const CommandRun result = run(*server_, args);
        QVERIFY2(result.status == 0, qPrintable(result.err));
        QVERIFY(QFileInfo::exists(folder.filePath(u"uf=SP/ano=2023/mes=01/RDSP2301.parquet"_s)));
        QVERIFY(QFileInfo::exists(folder.filePath(u"uf=SP/ano=2023/mes=02/RDSP2302.parquet"_s)));
        const QueryResult counts = duckdb_query(
            u"SELECT uf, ano, mes, count(*) FROM read_parquet('%1/**/*.parquet', hive_partitioning = true) "
            "GROUP BY ALL ORDER BY ALL"_s.arg(folder.path()));
        QVERIFY2(counts.failure.isEmpty(), qPrintable(counts.failure));
        const QByteArray difteria = converted_alone(fixture(u"DIFTBR20.dbc"_s));
        const QByteArray chagas = converted_alone(fixture(u"CHAGMG18.DBC"_s));
        const auto records = [](const QByteArray& csv) {
            return QString::number(csv.count("\r\n") - 1);
        };
        const auto as_text = [](const QJsonArray& rows) {
            QStringList lines;
            for (const auto& row : rows) {
                QStringList cells;
                for (const auto& cell : row.toArray())
                    cells.append(cell.isString() ? cell.toString() : QString::number(cell.toDouble()));
                lines.append(cells.join(u' '));
            }
            return lines;
        };
        QCOMPARE(as_text(counts.rows),
                 (QStringList{u"SP 2023 01 "_s + records(difteria), u"SP 2023 02 "_s + records(chagas)}));

        server_->forget_commands();
        QCOMPARE(run(*server_, args).status, 0);
        QCOMPARE(retrieved(*server_), QStringList());
    }

    // Rows and columns kept while converting: each file's line and the end line say what was read and kept, the
    // tables hold exactly the rows the whole files have of it, the ledger fetches nothing for the same selection and
    // makes the tables again for another, and a column none of the files has is an argument error naming the closest.
    void selection_kept_and_remembered() {
        const QTemporaryDir folder;
        const QStringList job{u"sih"_s, u"RD"_s, u"--uf"_s, u"SP"_s, u"2023-01..2023-02"_s, u"-o"_s, folder.path()};
        const QStringList women{u"--colunas"_s, u"ID_MUNICIP,CS_SEXO"_s, u"--onde"_s, u"CS_SEXO=F"_s};
        const CommandRun first = run(*server_, job + women);
        QVERIFY2(first.status == 0, qPrintable(first.err));
        const auto expected = [](const QString& fixture_name, const QByteArray& sex) {
            return rows_picked(converted_alone(fixture(fixture_name)),
                               [&](const QMap<QByteArray, QByteArray>& row) { return row["CS_SEXO"] == sex; },
                               {"ID_MUNICIP", "CS_SEXO"});
        };
        QCOMPARE(read_file(folder.filePath(u"RDSP2301.csv"_s)), expected(u"DIFTBR20.dbc"_s, "F"));
        QCOMPARE(read_file(folder.filePath(u"RDSP2302.csv"_s)), expected(u"CHAGMG18.DBC"_s, "F"));
        const qsizetype kept =
            expected(u"DIFTBR20.dbc"_s, "F").count("\r\n") - 1 + expected(u"CHAGMG18.DBC"_s, "F").count("\r\n") - 1;
        QVERIFY2(first.err.contains(u"RDSP2302.csv: 273 registros lidos, "_s), qPrintable(first.err));
        QVERIFY2(first.err.contains(
                     u"2 baixados, 0 já atualizados, 0 com falha; %1 registros lidos, %2 mantidos."_s.arg(273 + 23).arg(
                         kept)),
                 qPrintable(first.err));

        server_->forget_commands();
        const CommandRun same = run(*server_, job + women);
        QCOMPARE(same.status, 0);
        QCOMPARE(retrieved(*server_), QStringList());

        server_->forget_commands();
        const CommandRun men =
            run(*server_, job + QStringList{u"--colunas"_s, u"ID_MUNICIP,CS_SEXO"_s, u"--onde"_s, u"CS_SEXO=M"_s});
        QCOMPARE(men.status, 0);
        QCOMPARE(retrieved(*server_).size(), 3); // the first file's header, read for its columns, and both files
        QCOMPARE(read_file(folder.filePath(u"RDSP2302.csv"_s)), expected(u"CHAGMG18.DBC"_s, "M"));

        // Told from the files' headers alone, before a table of the folder is made again.
        server_->forget_commands();
        const QByteArray ledger = read_file(folder.filePath(u"vorn_arquivos.csv"_s));
        const CommandRun typo = run(*server_, job + QStringList{u"--onde"_s, u"CS_SEXOO=F"_s});
        QCOMPARE(typo.status, 2);
        QVERIFY2(typo.err.contains(u"nenhum arquivo tem a coluna CS_SEXOO; as mais próximas: CS_SEXO"_s),
                 qPrintable(typo.err));
        QVERIFY2(!typo.err.contains(u"baixados"_s), qPrintable(typo.err));
        QCOMPARE(read_file(folder.filePath(u"RDSP2302.csv"_s)), expected(u"CHAGMG18.DBC"_s, "M"));
        QCOMPARE(read_file(folder.filePath(u"vorn_arquivos.csv"_s)), ledger);
        QCOMPARE(retrieved(*server_).size(), 2); // the first bytes of each
    }

    void listing() {
        const CommandRun systems = run(*server_, {u"--listar"_s});
        QCOMPARE(systems.status, 0);
        QVERIFY2(systems.out.contains(u"sia  Produção ambulatorial (SIA)\n"_s), qPrintable(systems.out));
        QVERIFY2(systems.out.contains(u"  ABO    APAC de acompanhamento pós-bariátrica\n"_s), qPrintable(systems.out));
        const CommandRun periods = run(*server_, {u"--listar"_s, u"sim"_s, u"DO"_s, u"--uf"_s, u"SP"_s});
        QCOMPARE(periods.status, 0);
        QCOMPARE(periods.out, u"DO SP finais: 2019..2020\nDO SP preliminares: 2020..2021\n"_s);
        const CommandRun months = run(*server_, {u"--listar"_s, u"sih"_s, u"RD"_s});
        QCOMPARE(months.out, u"RD SP finais: 2007-12 2023-01..2023-02\n"_s);
    }

    void wrong_arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("unknown system") << QStringList{u"sum"_s, u"DO"_s, u"2020"_s}
                                        << u"sistema desconhecido: \"sum\". Os sistemas: sinan, sim, sinasc, sih, "
                                           "sia, cnes."_s;
        QTest::newRow("unknown group") << QStringList{u"sia"_s, u"XX"_s, u"2023-01"_s}
                                       << u"grupo desconhecido: \"XX\"; os grupos de sia: PA, BI, AM, AQ, AR, AD, AN, "
                                          "AB, ABO, ACF, ATD, PS, SAD."_s;
        QTest::newRow("no group of many")
            << QStringList{u"sih"_s, u"2023-01"_s} << u"falta o grupo; os grupos de sih"_s;
        QTest::newRow("unknown disease") << QStringList{u"sinan"_s, u"zikka"_s, u"2021"_s}
                                         << u"grupo desconhecido: \"zikka\"; os mais próximos: Zika"_s;
        QTest::newRow("unknown state") << QStringList{u"sim"_s, u"DO"_s, u"--uf"_s, u"SP,XY"_s, u"2020"_s}
                                       << u"estado desconhecido: \"XY\"."_s;
        QTest::newRow("months of a yearly system")
            << QStringList{u"sim"_s, u"DO"_s, u"2020-01"_s} << u"sim tem um arquivo por ano"_s;
        QTest::newRow("month thirteen") << QStringList{u"sih"_s, u"RD"_s, u"2023-13"_s}
                                        << u"período inválido: 2023-13"_s;
        QTest::newRow("a range backwards")
            << QStringList{u"sih"_s, u"RD"_s, u"2023-06..2023-01"_s} << u"período inválido: 2023-06..2023-01"_s;
        QTest::newRow("no periods") << QStringList{u"sih"_s, u"RD"_s} << u"faltam os períodos"_s;
        QTest::newRow("no system") << QStringList{} << u"falta o sistema"_s;
        QTest::newRow("partitioned CSV") << QStringList{u"sih"_s,           u"RD"_s,        u"2023"_s,
                                                        u"--particionar"_s, u"--formato"_s, u"csv"_s}
                                         << u"--particionar grava Parquet"_s;
        QTest::newRow("partitioned one table")
            << QStringList{u"sih"_s, u"RD"_s, u"2023"_s, u"--particionar"_s, u"--uma-tabela"_s, u"x"_s}
            << u"--particionar e --uma-tabela não vão juntos"_s;
        QTest::newRow("the ledger's name")
            << QStringList{u"sih"_s, u"RD"_s, u"2023"_s, u"--uma-tabela"_s, u"vorn_arquivos"_s}
            << u"é o do registro da pasta"_s;
    }

    // Told on standard error, exit 2, and the server never asked.
    void wrong_arguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        server_->forget_commands();
        const CommandRun result = run(*server_, args);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(said), qPrintable(result.err));
        QCOMPARE(server_->commands(), QStringList());
    }

private:
    std::unique_ptr<FtpFixture> server_;
};

QTEST_GUILESS_MAIN(TstVornDados)
#include "tst_vorn_dados.moc"
