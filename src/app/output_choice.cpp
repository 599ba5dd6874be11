#include "app/main_window.h"

#include "widgets/interface.h"

#include <QSettings>

// The work page's choices of what an FTP job makes. They are the user's, not the session's: kept with QSettings
// under the program's name, read at start and written as soon as they change.

namespace {

// The combo box's items are the formats in their order (all_formats); the settings keep each under its name.

const QString format_key = QStringLiteral("saida/formato");
const QString one_table_key = QStringLiteral("saida/uma_tabela");

QSettings user_choices() {
    return QSettings(QStringLiteral("vorn-desktop"), QStringLiteral("vorn-desktop"));
}

} // namespace

void MainWindow::read_output_choice() {
    const QSettings settings = user_choices();
    const QString stored = settings.value(format_key).toString();
    for (int i = 0; i < int(std::size(all_formats)); ++i)
        if (stored == format_name(all_formats[i]))
            ui->comboBox_formato->setCurrentIndex(i);
    ui->checkBox_uma_tabela->setChecked(settings.value(one_table_key, false).toBool());
    // Nothing is selected at start, so nothing to choose a format for.
    enable_output_choice(false);
    connect(ui->comboBox_formato, &QComboBox::currentIndexChanged, this, &MainWindow::follow_output_choice);
    connect(ui->checkBox_uma_tabela, &QCheckBox::toggled, this, &MainWindow::follow_output_choice);
}

void MainWindow::follow_output_choice() {
    QSettings settings = user_choices();
    const int index = ui->comboBox_formato->currentIndex();
    if (index >= 0 && index < int(std::size(all_formats)))
        settings.setValue(format_key, format_name(all_formats[index]));
    settings.setValue(one_table_key, ui->checkBox_uma_tabela->isChecked());
}

void MainWindow::enable_output_choice(bool ftp_sourced) {
    // A service extract is the service's own bytes, saved as they come: the choice would change nothing.
    ui->label_formato->setEnabled(ftp_sourced);
    ui->comboBox_formato->setEnabled(ftp_sourced);
    ui->checkBox_uma_tabela->setEnabled(ftp_sourced);
}

JobOutput MainWindow::job_output(const QString& stem) const {
    JobOutput output;
    // Named as a service extract of the dataset would be; a title of no letter that has a plain form still names a
    // file.
    // The folder's ledger has a name of its own that no table may take.
    if (ui->checkBox_uma_tabela->isChecked())
        output.one_table = stem.isEmpty() || is_ledger_name(stem) ? QStringLiteral("tabela") : stem;
    const int index = ui->comboBox_formato->currentIndex();
    if (index >= 0 && index < int(std::size(all_formats)))
        output.format = all_formats[index];
    return output;
}
