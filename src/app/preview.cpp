#include "main_window.h"

#include "interface.h"
#include "styles.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidgetItem>

namespace {

constexpr int preview_rows = 30;

// Only the space character is trimmed; tabs and line breaks around a value are part of it.
QString without_blanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return QString::fromStdString(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// A usable answer is an object of columns, each an object of rows (an array of rows is taken too).
bool is_table(const Json& answer) {
    if (!answer.is_object())
        return false;
    return std::all_of(answer.begin(), answer.end(),
                       [](const Json& rows) { return rows.is_object() || rows.is_array(); });
}

} // namespace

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
