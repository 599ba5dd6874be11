#include "main_window.h"

#include "images_rc.h"
#include "interface.h"
#include "settings.h"
#include "worker.h"

#include <QDesktopServices>
#include <QDir>
#include <QSet>
#include <QUrl>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>()) {
    register_images();
    ui->setupUi(this);
    ui->widget_interface->hide();
    connect(ui->btn_login, &QPushButton::clicked, this, &MainWindow::auth);
    connect(ui->listWidget, &QListWidget::clicked, this, &MainWindow::load_filters);
    // The panels follow the selected item however it changes, keys included, since the query pairs them with the
    // selected dataset. A click that selects also rebuilds them once more, as every click does.
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this, [this] {
        const QModelIndexList selected = ui->listWidget->selectionModel()->selectedIndexes();
        if (!selected.isEmpty())
            load_filters(selected.first());
    });
    clear_filters();

    tavrik_dir = QDir::homePath() + QStringLiteral("/Downloads");
    ui->pushButton->setToolTip(QDir::toNativeSeparators(tavrik_dir));
    ui->pushButton->setText(QStringLiteral("SALVAR EM: ") + QDir::fromNativeSeparators(tavrik_dir));

    connect(ui->pushButton_8, &QPushButton::clicked, this, &MainWindow::open_register);
    connect(ui->pushButton_9, &QPushButton::clicked, this, &MainWindow::open_recov);
    read_remember();

    connect(ui->pushButton, &QPushButton::clicked, this, &MainWindow::change_save_dir);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &MainWindow::download);
    connect(ui->pushButton_3, &QPushButton::clicked, this, &MainWindow::preview_data);
}

MainWindow::~MainWindow() {
    // A running download must end before the objects it reports through go away.
    if (worker)
        worker->wait();
}

void MainWindow::auth() {
    try {
        // Sent exactly as typed: the service decides what a valid e-mail or token is.
        conn_vorn = std::make_unique<VornRequest>(ui->email_input->text(), ui->token_input->text());
        data = conn_vorn->get_content();
        if (data.status != 200)
            return;
        ui->btn_login->setEnabled(false);
        write_remember();
        show_interface();
    } catch (const std::exception&) {
        // An unreachable service leaves the sign-in page as it was, ready for another try.
    }
}

void MainWindow::show_interface() {
    ui->widget_login->hide();
    ui->widget_interface->show();
    try {
        datasets = ListDatasets::from_json(parse_answer(data.body));
    } catch (const std::exception&) {
        datasets = {}; // a catalogue that does not validate lists nothing
        return;
    }
    QSet<QString> listed;
    for (const Dataset& dataset : datasets.datasets) {
        const QString title = QString::fromStdString(dataset.title);
        if (listed.contains(title))
            continue;
        listed.insert(title);
        ui->listWidget->addItem(title);
    }
}

void MainWindow::open_register() {
    QDesktopServices::openUrl(QUrl(settings().site_url + QStringLiteral("/users/sign_up")));
}

void MainWindow::open_recov() {
    QDesktopServices::openUrl(QUrl(settings().site_url + QStringLiteral("/app_desktop")));
}
