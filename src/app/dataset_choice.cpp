/*
 * Clears and refills the filter panels when a dataset is picked, builds queries from what they
 * hold, and fetches the columns of an FTP file. The list selection drives it: both query builders
 * throw SelectionError when nothing is selected. The FTP query is the ordinary one with the
 * dataset's title put into index_bq. The column request hands that query to a worker job, whose
 * completion handler fills the panels.
 */
#include "app/main_window.h"

#include "app/dataset_panels.h"
#include "widgets/interface.h"
#include "app/styles.h"
#include "app/worker.h"
#include "service/settings.h"

#include <memory>
#include <optional>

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
    // A title that matches no dataset leaves the panels empty and the output choice off; testing
    // the pointer first keeps index_bq from being read through null.
    enable_output_choice(dataset && is_ftp_sourced(dataset->index_bq));
}

Payload MainWindow::get_payload() const {
    const QList<QListWidgetItem*> selected = ui->listWidget->selectedItems();
    if (selected.isEmpty())
        throw SelectionError("Nenhum dataset selecionado");
    return panels->query(selected.first()->text().toStdString());
}

Payload MainWindow::ftp_payload() const {
    Payload query = get_payload();
    const std::string title = ui->listWidget->selectedItems().first()->text().toStdString();
    // An index_bq that does not contain the configured host comes back unchanged, without a title.
    query.index_bq = insert_ftp_title(query.index_bq, settings().ftp_host.toStdString(), title);
    return query;
}

void MainWindow::read_file_columns() {
    const QString failed = QStringLiteral("Falha ao ler as colunas");
    Payload query;
    try {
        query = ftp_payload();
    } catch (const SelectionError&) {
        return; // the button goes with the selection
    } catch (const std::exception& error) {
        warn(failed, QStringLiteral("Não foi possível montar a consulta.\n\n") + user_reason(error));
        return;
    }
    // Kept from before the request, so the columns go to the dataset they were asked for, whatever
    // is selected when the answer arrives.
    const std::string title = ui->listWidget->selectedItems().first()->text().toStdString();
    // Shared by the job, which fills it, and the handler, which reads it, so it outlives this
    // call.
    auto answer = std::make_shared<std::optional<KeshFTP::FileColumns>>();
    // Borrowed, not owned: conn_vorn must keep this request alive until the job ends.
    VornRequest* request = conn_vorn.get();
    const auto job = [request, query, answer] {
        *answer = request->ftp_columns(query);
    };
    // The download and the preview would share the request's connection; the panel would change under the answer.
    start_request({ui->pushButton_3, ui->pushButton_2, ui->scrollArea, ui->scrollArea_2}, job,
                  [this, answer, title, failed](const Worker& worker) {
                      if (worker.end().how == JobEnd::How::cancelled)
                          return;
                      // An empty answer counts as a failure too, so the dereference below always
                      // has a value.
                      if (worker.end().how == JobEnd::How::failed || !*answer) {
                          warn(failed, QStringLiteral("Não foi possível ler as colunas do primeiro arquivo.\n\n") +
                                           worker.end().reason);
                          return;
                      }
                      panels->show_file_columns(title, (*answer)->file, (*answer)->columns);
                  });
}
