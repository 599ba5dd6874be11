// How late the window's event loop runs while a conversion in the worker sends one percentage per row:
//
//   bench_event_loop [records]    (default 1000000)
//
// The rows' notifications reach a progress dialog as queued events, as in a real download; a timer
// that should fire every 10 ms measures how late the loop gets to it meanwhile.

#include "conversion.h"
#include "vorn_requests.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A table of `records` rows of four fields, written straight in the dBase layout.
void write_table(const QString& path, int records) {
    const std::vector<std::pair<const char*, int>> fields = {{"UF", 2}, {"MUNICIPIO", 30}, {"ANO", 4}, {"CASOS", 6}};
    const int record_length = 1 + 2 + 30 + 4 + 6;
    const int header_length = 32 + 32 * int(fields.size()) + 1;
    QByteArray header(32, '\0');
    header[0] = 0x03;
    for (int i = 0; i < 4; ++i)
        header[4 + i] = char((records >> (8 * i)) & 0xFF);
    header[8] = char(header_length & 0xFF);
    header[9] = char(header_length >> 8);
    header[10] = char(record_length & 0xFF);
    header[11] = char(record_length >> 8);
    for (const auto& [name, length] : fields) {
        QByteArray descriptor(32, '\0');
        descriptor.replace(0, int(qstrlen(name)), name);
        descriptor[11] = 'C';
        descriptor[16] = char(length);
        header += descriptor;
    }
    header += '\x0D';
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(header);
    const QByteArray row = QByteArray(" SPCampinas                      2021000042");
    for (int i = 0; i < records; ++i)
        file.write(row);
    file.write("\x1A");
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir folder;
    const QString table = folder.filePath(QStringLiteral("TABELA.dbf"));
    write_table(table, records);

    VornRequest notifications{QString(), QString()};
    QProgressDialog dialog(QStringLiteral("Iniciando download"), QString(), 0, 100);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    QObject::connect(&notifications, &VornRequest::pbar_sin, &dialog, &QProgressDialog::setValue);
    QObject::connect(&notifications, &VornRequest::msg, &dialog, &QProgressDialog::setLabelText);
    dialog.show();

    std::vector<double> lateness;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back((now - last) / 1e6 - 10.0);
        last = now;
    });

    QElapsedTimer run;
    run.start();
    std::atomic<bool> done = false;
    std::thread worker([&] {
        dbc2csv(
            table, [&](const QString& text) { Q_EMIT notifications.msg(text); },
            [&](int percent) { Q_EMIT notifications.pbar_sin(percent); });
        done = true;
    });
    clock.start();
    ticker.start(10);
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 50);
    const double worker_seconds = run.nsecsElapsed() / 1e9;
    worker.join();
    app.processEvents();
    const double drained_seconds = run.nsecsElapsed() / 1e9;

    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) {
        return lateness.empty() ? 0.0 : lateness[std::size_t(q * (lateness.size() - 1))];
    };
    std::printf("%d rows converted in %.2f s (queue drained at %.2f s), %zu timer ticks\n", records, worker_seconds,
                drained_seconds, lateness.size());
    std::printf("event loop lateness: median %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), at(0.99), at(1.0));
    return 0;
}
