#include "app/main_window.h"

#include "app/dataset_panels.h"
#include "widgets/interface.h"
#include "app/styles.h"

// The window's side of the panels: which dataset they show follows the list; what they hold and the query
// they build are DatasetPanels' business.

void MainWindow::clear_filters() {
    panels->clear();
    ui->scrollArea_2->update();
}

void MainWindow::load_filters(const QModelIndex& index) {
    clear_filters();
    ui->scrollArea->setStyleSheet(styles::panel());
    ui->scrollArea_2->setStyleSheet(styles::panel());
    const Dataset* dataset = datasets.first_with_title(index.data().toString().toStdString());
    if (dataset)
        panels->show(*dataset);
    enable_output_choice(dataset && is_ftp_sourced(dataset->index_bq));
}

Payload MainWindow::get_payload() const {
    const QList<QListWidgetItem*> selected = ui->listWidget->selectedItems();
    if (selected.isEmpty())
        throw SelectionError("Nenhum dataset selecionado");
    return panels->query(selected.first()->text().toStdString());
}
