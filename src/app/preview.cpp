/*
 * Fetches a sample of the selected dataset in a worker thread and fills the table with it in the
 * window's thread. preview_data builds the query before any thread starts, then gives
 * start_request a job and a callback that share one answer. The callback reads that answer only
 * after the job has ended, and calls load_preview only once is_table accepts its shape.
 */
#include "app/main_window.h"

#include "widgets/interface.h"
#include "app/preview_answer.h"
#include "app/styles.h"
#include "app/worker.h"

#include <QHeaderView>
#include <QTableWidgetItem>

namespace {

const QString preview_failed = QStringLiteral("Falha na prévia");

} // namespace

void MainWindow::preview_data() {
    Payload query;
    try {
        query = get_payload();
    } catch (const SelectionError&) {
        return; // no dataset selected: nothing to show
    } catch (const std::exception& error) {
        warn(preview_failed, QStringLiteral("Não foi possível montar a consulta da prévia.\n\n") + user_reason(error));
        return;
    }
    // Owned by both lambdas, so it outlives this method; it stays empty unless the request
    // returns.
    auto answer = std::make_shared<std::optional<Json>>();
    // The raw pointer holds while the job runs: auth replaces conn_vorn only when no request is
    // under way, and the destructor waits for the worker first.
    VornRequest* request = conn_vorn.get();
    const auto job = [request, query, answer] {
        *answer = request->preview(query);
    };
    // The download shares the request's connection, so it waits for the preview too.
    start_request({ui->pushButton_3, ui->pushButton_2}, job, [this, answer](const Worker& worker) {
        if (worker.end().how == JobEnd::How::cancelled)
            return;
        if (worker.end().how == JobEnd::How::failed) {
            warn(preview_failed,
                 QStringLiteral("Não foi possível obter a prévia dos dados.\n\n") + worker.end().reason);
            return;
        }
        if (!*answer || !is_table(**answer)) {
            warn(QStringLiteral("Visualização indisponível no momento"),
                 QStringLiteral("A fonte deste dado não permite pré-visualização."));
            return;
        }
        try {
            load_preview(**answer);
        } catch (const std::exception& error) {
            // A cell the table cannot take ends the filling; what was filled stays, and the user learns that
            // the table is short.
            warn(preview_failed, QStringLiteral("A prévia foi mostrada só em parte.\n\n") + user_reason(error));
        }
    });
}

void MainWindow::load_preview(const Json& answer) {
    QTableWidget* table = ui->tableWidget;
    table->setColumnCount(static_cast<int>(answer.size()));
    table->verticalHeader()->hide();
    table->setRowCount(preview_rows);
    table->horizontalHeader()->setStyleSheet(styles::preview_header());
    table->setStyleSheet(styles::preview_table());
    // Without this, a column shorter than in the preview before would keep the old cells below its
    // last row.
    table->clearContents();

    int column = 0;
    for (const auto& [name, rows] : answer.items()) {
        table->setHorizontalHeaderItem(column, new QTableWidgetItem(without_blanks(name)));
        int row = 0;
        for (const Json& value : rows) {
            // With 45 rows, cells 0 to 29 are filled and the rest dropped; a shorter column leaves
            // blank cells.
            if (row == preview_rows)
                break;
            table->setItem(row++, column, new QTableWidgetItem(without_blanks(text_form(value))));
        }
        ++column;
    }
}
