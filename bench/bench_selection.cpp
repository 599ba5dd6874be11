// What a job of a big system costs before its first transfer, with the server's answers already in hand: choosing a
// state's five years of outpatient production (PA, split months included) from a folder of 10,000 and more names, and
// asking the save folder's ledger of 10,000 rows whether each of 300 tables is up to date, as a run with nothing new
// does. Best of five runs each.
//
//   bench_selection [names]    the names of the folder (default 20000)

#include "ftp/crawl/known_paths.h"
#include "ftp/layout/data_system.h"
#include "ftp/layout/selection.h"
#include "ftp/ledger/ledger.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

template <typename Work> double best_ms(Work&& work) {
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const long names = argc > 1 ? std::atol(argv[1]) : 20000;
    const DataSystem& sia = *system_named(QStringLiteral("sia"));
    // The folder: every group's months of every state, SP's split in three parts, until there are `names`.
    KnownPaths folder(std::size_t(names) + 100);
    const char* groups[] = {"PA", "BI", "AM", "AQ", "AR", "AD", "AN", "AB", "ABO", "ACF", "ATD", "PS", "SAD"};
    for (int year = 8; long(folder.size()) < names && year < 100; ++year)
        for (int month = 1; month <= 12; ++month)
            for (const char* group : groups)
                for (const QString& state : state_codes())
                    for (const char* part : {"a", "b", "c"}) {
                        const bool split = state == QStringLiteral("SP") && std::string(group) == "PA";
                        folder.add(QStringLiteral("/dissemin/publicos/SIASUS/200801_/Dados/%1%2%3%4%5.dbc")
                                       .arg(QLatin1StringView(group), state)
                                       .arg(year, 2, 10, QLatin1Char('0'))
                                       .arg(month, 2, 10, QLatin1Char('0'))
                                       .arg(split ? QLatin1StringView(part) : QLatin1StringView())
                                       .toStdString());
                        if (!split)
                            break;
                    }
    const FileRequest request{{QStringLiteral("PA")}, {QStringLiteral("SP")}, {2008, 2009, 2010, 2011, 2012}, {}};
    std::size_t chosen = 0;
    const double selecting = best_ms([&] { chosen = select_files(folder, sia, request).files.size(); });
    std::printf("selection  %zu of %zu names in %.2f ms\n", chosen, folder.size(), selecting);

    // A ledger of 10,000 tables, each a file of the folder, written as a ledger writes it, and a run that asks about
    // 300 of them.
    const QTemporaryDir dir;
    QFile ledger_file(dir.filePath(QString::fromLatin1(Ledger::file_name)));
    if (!ledger_file.open(QIODevice::WriteOnly))
        return 1;
    ledger_file.write("csv,caminho_no_servidor,tamanho_no_servidor,data_no_servidor,sha256,registros,colunas,"
                      "tamanho_do_csv,convertido_em,identidade_do_csv,selecao\r\n");
    for (int i = 0; i < 10000; ++i) {
        const QString name = QStringLiteral("T%1.csv").arg(i);
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write("A\r\n") != 3)
            return 1;
        file.close();
        struct stat info {};
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &info) != 0)
            return 1;
        const qint64 changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
        ledger_file.write(QStringLiteral("%1,/s/%2.dbc,100,20240101120000,ab,1,1,3,2024-01-01T00:00:00Z,%3:%4,\r\n")
                              .arg(name)
                              .arg(i)
                              .arg(info.st_ino)
                              .arg(changed)
                              .toUtf8());
    }
    ledger_file.close();
    std::size_t fresh = 0;
    const double asking = best_ms([&] {
        const Ledger ledger(dir.path());
        fresh = 0;
        for (int i = 0; i < 300; ++i)
            fresh += ledger.up_to_date(QStringLiteral("T%1.csv").arg(i * 33), QStringLiteral("/s/%1.dbc").arg(i * 33),
                                       100, QStringLiteral("20240101120000"))
                         ? 1
                         : 0;
    });
    std::printf("ledger     10000 rows read and 300 tables asked (%zu up to date) in %.2f ms\n", fresh, asking);
    return 0;
}
