#include "main_window.h"

#include "interface.h"
#include "preview_answer.h"
#include "styles.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidgetItem>

void MainWindow::preview_data() {
    try {
        const Payload query = get_payload();
        const std::optional<Json> answer = conn_vorn->preview(query);
        if (!answer || !is_table(*answer)) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Visualização indisponível no momento"),
                            QStringLiteral("A fonte deste dado não permite pré-visualização."), QMessageBox::Ok, this);
            box.exec();
            return;
        }
        load_preview(*answer);
    } catch (const std::exception&) {
        // No dataset selected, or the service failed: nothing to show.
    }
}

void MainWindow::load_preview(const Json& answer) {
    QTableWidget* table = ui->tableWidget;
    table->setColumnCount(static_cast<int>(answer.size()));
    table->verticalHeader()->hide();
    table->setRowCount(preview_rows);
    table->horizontalHeader()->setStyleSheet(styles::preview_header());
    table->setStyleSheet(styles::preview_table());
    table->clearContents();

    int column = 0;
    for (const auto& [name, rows] : answer.items()) {
        table->setHorizontalHeaderItem(column, new QTableWidgetItem(without_blanks(name)));
        int row = 0;
        for (const Json& value : rows) {
            if (row == preview_rows)
                break;
            table->setItem(row++, column, new QTableWidgetItem(without_blanks(text_form(value))));
        }
        ++column;
    }
}
