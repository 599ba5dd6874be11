// How late the window's event loop runs while work goes on elsewhere:
//
//   bench_event_loop [records]         a conversion in the worker sends one percentage per row
//                                      (default 1000000 rows)
//   bench_event_loop sign-in [seconds] the real window waits on a sign-in that the service never
//                                      answers (default 5 s)
//
// A timer that should fire every 10 ms measures how late the loop gets to it meanwhile.

#include "table/conversion.h"
#include "widgets/interface.h"
#include "local_service.h"
#include "app/main_window.h"
#include "service/settings.h"
#include "service/vorn_requests.h"

#include <curl/curl.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <string>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A table of `records` rows of four fields, written straight in the dBase layout.
void write_table(const QString& path, int records) {
    const std::vector<std::pair<const char*, int>> fields = {{"UF", 2}, {"MUNICIPIO", 30}, {"ANO", 4}, {"CASOS", 6}};
    // One deletion flag byte, then the field lengths: 43 bytes. It is written out by hand, so a
    // change to `fields` needs the same change here and in `row`.
    const int record_length = 1 + 2 + 30 + 4 + 6;
    // A 32-byte prefix, 32 bytes per field and the terminator: 32 + 32 * 4 + 1 = 161.
    const int header_length = 32 + 32 * int(fields.size()) + 1;
    QByteArray header(32, '\0');
    header[0] = 0x03;
    // Little-endian whatever the host: 1000000 is 0x000F4240, stored as 40 42 0F 00.
    for (int i = 0; i < 4; ++i)
        header[4 + i] = char((records >> (8 * i)) & 0xFF);
    header[8] = char(header_length & 0xFF);
    header[9] = char(header_length >> 8);
    header[10] = char(record_length & 0xFF);
    header[11] = char(record_length >> 8);
    for (const auto& [name, length] : fields) {
        // Zero-filled, so a name shorter than its slot ends in NULs; replacing as many bytes as
        // the name has keeps the size at 32.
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
    // Has to be exactly `record_length` bytes, with values padded to their field widths, or every
    // later row would be read out of step. The leading space marks the row as not deleted.
    const QByteArray row = QByteArray(" SPCampinas                      2021000042");
    for (int i = 0; i < records; ++i)
        file.write(row);
    file.write("\x1A");
}

// Lateness of a 10 ms timer, sorted, while `busy` answers true.
template <typename Busy> std::vector<double> lateness_while(QApplication& app, Busy&& busy) {
    std::vector<double> lateness;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Measured from the previous tick, not from an ideal schedule: ticks at 10 ms and 35 ms
        // give 0 and 15. A tick that comes early after a late one gives a negative value.
        lateness.push_back((now - last) / 1e6 - 10.0);
        last = now;
    });
    clock.start();
    ticker.start(10);
    // Without WaitForMoreEvents the call returns once nothing is pending, so this loop spins and
    // asks `busy` again at once; 50 ms bounds the time spent on a steady stream of events.
    while (busy())
        app.processEvents(QEventLoop::AllEvents, 50);
    std::sort(lateness.begin(), lateness.end());
    return lateness;
}

// Expects ascending values, as `lateness_while` returns them. The index is rounded down: of 500
// ticks, p99 is element 494 (0.99 * 499 = 494.01).
void print_lateness(const std::vector<double>& lateness) {
    const auto at = [&](double q) {
        return lateness.empty() ? 0.0 : lateness[std::size_t(q * (lateness.size() - 1))];
    };
    std::printf("event loop lateness: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu ticks)\n", at(0.5), at(0.99),
                at(1.0), lateness.size());
}

int stalled_sign_in(QApplication& app, int seconds) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LocalService service("bench@vorn.local", "bench", DemoData{});
    service.set_fault("/get_dataset_by_user", Fault::never_answer);
    service.start();
    Settings s = settings();
    s.service_url = QString::fromStdString(service.base_url());
    // Set before the window exists, so that what reads the settings from here on gets the local
    // address.
    set_settings(s);
    {
        // The inner block destroys the window before the service stops.
        MainWindow window;
        window.show();
        // Object names and widget types must match the window's own: findChild gives null
        // otherwise, and the result is used at once.
        window.findChild<QLineEdit*>(QStringLiteral("email_input"))->setText(QStringLiteral("bench@vorn.local"));
        window.findChild<QLineEdit*>(QStringLiteral("token_input"))->setText(QStringLiteral("bench"));
        window.findChild<QPushButton*>(QStringLiteral("btn_login"))->click();
        QElapsedTimer waited;
        waited.start();
        const auto lateness = lateness_while(app, [&] { return waited.elapsed() < seconds * 1000; });
        std::printf("sign-in waiting on a silent service for %d s\n", seconds);
        print_lateness(lateness);
        QElapsedTimer closing;
        closing.start();
        window.close();
        // The busy cursor stands for a sign-in still under way. The window object outlives
        // close(), so its cursor can still be read while events are handled.
        while (window.cursor().shape() == Qt::BusyCursor)
            app.processEvents(QEventLoop::AllEvents, 50);
        std::printf("window closed: the sign-in ended %.0f ms later\n", closing.nsecsElapsed() / 1e6);
    }
    service.stop();
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Must precede QApplication, which picks its platform plugin when constructed; no display is
    // needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "sign-in")
        return stalled_sign_in(app, argc > 2 ? std::atoi(argv[2]) : 5);
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir folder;
    const QString table = folder.filePath(QStringLiteral("TABELA.dbf"));
    write_table(table, records);

    // Carries only signals here. The worker emits them while the dialog lives in the main thread,
    // so the automatic connections queue each one as an event for the loop being measured.
    VornRequest notifications{QString(), QString()};
    QProgressDialog dialog(QStringLiteral("Iniciando download"), QString(), 0, 100);
    // On a modal dialog setValue() itself processes events, so ticks can also fire from inside it.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    QObject::connect(&notifications, &VornRequest::pbar_sin, &dialog, &QProgressDialog::setValue);
    QObject::connect(&notifications, &VornRequest::msg, &dialog, &QProgressDialog::setLabelText);
    dialog.show();

    QElapsedTimer run;
    run.start();
    std::atomic<bool> done = false;
    std::thread worker([&] {
        dbc2csv(
            table, [&](const QString& text) { Q_EMIT notifications.msg(text); },
            [&](int percent) { Q_EMIT notifications.pbar_sin(percent); });
        done = true;
    });
    const auto lateness = lateness_while(app, [&] { return !done; });
    const double worker_seconds = run.nsecsElapsed() / 1e9;
    // Joined before the last processEvents(), so nothing more can be queued and the drained time
    // covers the notifications still waiting.
    worker.join();
    app.processEvents();
    const double drained_seconds = run.nsecsElapsed() / 1e9;

    std::printf("%d rows converted in %.2f s (queue drained at %.2f s)\n", records, worker_seconds, drained_seconds);
    print_lateness(lateness);
    return 0;
}
