#include "app/main_window.h"

#include "app/dataset_panels.h"
#include "app/download_session.h"
#include "widgets/images_rc.h"
#include "widgets/interface.h"
#include "service/settings.h"
#include "app/worker.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>

namespace {

// How long the window waits, when it goes, for a download to stop; the route sees a cancel within
// about a second, so this is only reached by a job stuck where no check runs.
constexpr std::chrono::milliseconds download_stop_bound{3000};

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>()) {
    register_images();
    ui->setupUi(this);
    ui->widget_interface->hide();
    connect(ui->btn_login, &QPushButton::clicked, this, &MainWindow::auth);
    connect(ui->email_input, &QLineEdit::returnPressed, this, &MainWindow::auth);
    connect(ui->token_input, &QLineEdit::returnPressed, this, &MainWindow::auth);
    panels = new DatasetPanels(ui->scrollAreaWidgetContents, ui->scrollAreaWidgetContents_2, this);
    // The panels follow the selected item however it changes, keys included, since the query pairs them with the
    // selected dataset. A click on the title already selected changes no selection, yet it starts the panels
    // afresh, everything checked: that click alone rebuilds them, so each click rebuilds them once.
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this, [this] {
        const QModelIndexList selected = ui->listWidget->selectionModel()->selectedIndexes();
        if (!selected.isEmpty())
            load_filters(selected.first());
    });
    connect(panels, &DatasetPanels::file_columns_wanted, this, &MainWindow::read_file_columns);
    ui->listWidget->viewport()->installEventFilter(this);
    connect(ui->listWidget, &QListWidget::clicked, this, [this](const QModelIndex& index) {
        if (pressed_on_selected)
            load_filters(index);
    });
    clear_filters();

    tavrik_dir = QDir::homePath() + QStringLiteral("/Downloads");
    ui->pushButton->setToolTip(QDir::toNativeSeparators(tavrik_dir));
    ui->pushButton->setText(QStringLiteral("SALVAR EM: ") + QDir::fromNativeSeparators(tavrik_dir));

    connect(ui->pushButton_8, &QPushButton::clicked, this, &MainWindow::open_register);
    connect(ui->pushButton_9, &QPushButton::clicked, this, &MainWindow::open_recov);
    read_remember();
    read_output_choice();

    connect(ui->pushButton, &QPushButton::clicked, this, &MainWindow::change_save_dir);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &MainWindow::download);
    connect(ui->pushButton_3, &QPushButton::clicked, this, &MainWindow::preview_data);
}

MainWindow::~MainWindow() {
    // Every thread must end before the request it uses and the widgets it reports to go away.
    stop_requests();
    if (session) {
        if (!session->wait_for_end(download_stop_bound)) {
            // Stuck where no cancel check runs: the thread is left behind with its request, so that the
            // program can still end; the operating system takes both with the process.
            session->abandon();
            (void)conn_vorn.release();
        }
        delete session.data();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the list acts on the press, so before the press changes the selection.
    if (watched == ui->listWidget->viewport() && event->type() == QEvent::MouseButtonPress) {
        const QListWidgetItem* item = ui->listWidget->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        pressed_on_selected = item && item->isSelected();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (session)
        session->cancel();
    if (conn_vorn)
        conn_vorn->request_cancel();
    QMainWindow::closeEvent(event);
}

void MainWindow::stop_requests() {
    if (!request_worker)
        return;
    if (conn_vorn)
        conn_vorn->request_cancel();
    request_worker->wait();
    request_worker.reset();
}

bool MainWindow::start_request(const QList<QWidget*>& busy, std::function<void()> job,
                               std::function<void(const Worker&)> answered) {
    if (request_worker)
        return false;
    conn_vorn->clear_cancel();
    for (QWidget* widget : busy)
        widget->setEnabled(false);
    setCursor(Qt::BusyCursor);
    request_worker = std::make_unique<Worker>(std::move(job));
    connect(request_worker.get(), &QThread::finished, this, [this, busy, answered = std::move(answered)] {
        // Queued from the thread's last moments: wait for it to be gone before the object is.
        std::unique_ptr<Worker> ended = std::move(request_worker);
        ended->wait();
        unsetCursor();
        for (QWidget* widget : busy)
            widget->setEnabled(true);
        answered(*ended);
        ended.release()->deleteLater(); // this very call belongs to one of its connections
    });
    request_worker->start();
    return true;
}

void MainWindow::warn(const QString& title, const QString& text) {
    show_box(QMessageBox::Warning, title, text);
}

void MainWindow::tell(const QString& title, const QString& text) {
    show_box(QMessageBox::Information, title, text);
}

void MainWindow::show_box(int icon, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this);
    // The text may carry names from a server or a folder: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::open_register() {
    QDesktopServices::openUrl(QUrl(settings().site_url + QStringLiteral("/users/sign_up")));
}

void MainWindow::open_recov() {
    QDesktopServices::openUrl(QUrl(settings().site_url + QStringLiteral("/app_desktop")));
}
