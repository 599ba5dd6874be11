/*
 * Fills the main window's filter and column panels for the chosen dataset and reads them back as a
 * Payload. load_filters() empties both panels, looks the dataset up by title and adds a label and
 * a group for every filter field, then a box per column under a master box. get_payload() keeps no
 * handles on the filters: it walks the layouts and pairs labels with combos by position, so it
 * depends on the order in which load_filters() added them. The column handlers share master_check
 * and checks_buttons, which clear_filters() resets.
 */
#include "main_window.h"

#include "custom_widgets.h"
#include "interface.h"
#include "styles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

const QString select_all = QStringLiteral("Marcar/Desmarcar todas");
// Shown as a label in the filter panel and also compared by get_payload(), which must not take
// this note for the label of a filter.
const QString no_filters = QStringLiteral("Não possui filtros");

// Catalogue texts are data, never markup.
QLabel* panel_label(const QString& text, const QString& sheet) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(styles::small_font());
    label->setStyleSheet(sheet);
    return label;
}

QCheckBox* panel_check_box(const QString& text, bool small_font) {
    auto* box = new QCheckBox(text);
    if (small_font)
        box->setFont(styles::small_font());
    box->setStyleSheet(styles::panel_item());
    return box;
}

QStringList offered_values(const FilterField& field) {
    QStringList values;
    for (const Json& value : field.values) {
        const QString text = QString::fromStdString(text_form(value));
        // Only the exact text "99" is skipped; a value such as "1999" is still offered.
        if (text != QStringLiteral("99")) // the service's code for "not informed"
            values << text;
    }
    return values;
}

QStringList checked_texts(const CheckComboBox& combo) {
    const auto* model = qobject_cast<const QStandardItemModel*>(combo.model());
    QStringList texts;
    // A model of another type makes the cast null, and the result is then an empty list.
    for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->item(row)->checkState() == Qt::Checked)
            texts << model->item(row)->text();
    return texts;
}

std::vector<std::string> to_std(const QStringList& texts) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(texts.size()));
    // toStdString() encodes as UTF-8, so accented values keep their letters.
    for (const QString& text : texts)
        out.push_back(text.toStdString());
    return out;
}

} // namespace

void MainWindow::empty_layout(QLayout* layout) {
    // Taking index 0 moves the remaining items down, so the loop ends when takeAt() finds nothing
    // and returns null.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide(); // gone from sight now, destroyed once control is back in the event loop
            widget->deleteLater();
        }
        // The contents of a nested layout, such as the master box's row, are emptied first, as
        // deleting the layout item does not delete the widgets placed in it.
        if (QLayout* nested = item->layout())
            empty_layout(nested);
        delete item;
    }
}

void MainWindow::clear_filters() {
    // Both are reset along with the boxes they point to, so the handlers cannot touch one that is
    // waiting to be destroyed.
    master_check = nullptr;
    checks_buttons.clear();
    empty_layout(ui->scrollAreaWidgetContents->layout());
    ui->scrollAreaWidgetContents->update();
    empty_layout(ui->scrollAreaWidgetContents_2->layout());
    ui->scrollAreaWidgetContents_2->update();
    ui->scrollArea_2->update();
}

void MainWindow::load_filters(const QModelIndex& index) {
    clear_filters();
    ui->scrollArea->setStyleSheet(styles::panel());
    ui->scrollArea_2->setStyleSheet(styles::panel());
    // The panels are already empty at this point, so a title that the catalogue does not have
    // leaves them blank.
    const Dataset* dataset = datasets.first_with_title(index.data().toString().toStdString());
    if (!dataset)
        return;

    QLayout* filter_panel = ui->scrollAreaWidgetContents->layout();
    if (dataset->filters.empty())
        filter_panel->addWidget(panel_label(no_filters, styles::panel_note()));
    for (const FilterLabel& filter : dataset->filters) {
        for (const FilterField& field : filter.fields) {
            QLabel* label = panel_label(QString::fromStdString(filter.label), styles::panel_item());
            QCheckBox* all = panel_check_box(select_all, true);
            auto* combo = new CheckComboBox();
            combo->setStyleSheet(styles::filter_selector());
            connect(all, &QCheckBox::stateChanged, combo, &CheckComboBox::check_all);
            combo->addItems(offered_values(field));

            auto* group = new QWidget();
            auto* group_layout = new QVBoxLayout(group);
            group_layout->addWidget(all);
            group_layout->addWidget(combo);
            // The label goes in directly before its group, and get_payload() counts on this: the
            // first label belongs to the first combo, the second to the second.
            filter_panel->addWidget(label);
            filter_panel->addWidget(group);
            // Done after addItems() so that check_all, run by the change of state, finds the combo
            // filled.
            all->setChecked(true);
        }
    }

    auto* column_panel = qobject_cast<QBoxLayout*>(ui->scrollAreaWidgetContents_2->layout());
    if (dataset->columns.empty()) {
        // Boxes removed by clear_filters() are only scheduled for deletion and can still be
        // children of the panel; this destroys them at once. master_check stays null on this path,
        // which both handlers allow for.
        qDeleteAll(ui->scrollAreaWidgetContents_2->findChildren<QCheckBox*>());
        column_panel->addWidget(panel_label(QStringLiteral("Não há colunas disponíveis"), styles::panel_note()));
        return;
    }
    column_panel->addWidget(panel_label(QStringLiteral("Colunas disponíveis"), styles::panel_note()));
    master_check = panel_check_box(select_all, true);
    auto* master_row = new QHBoxLayout();
    master_row->addWidget(master_check);
    column_panel->addLayout(master_row);
    connect(master_check, &QCheckBox::stateChanged, this, &MainWindow::mark_all_cols);
    for (const std::string& column : dataset->columns) {
        QCheckBox* box = panel_check_box(QString::fromStdString(column), false);
        column_panel->addWidget(box);
        connect(box, &QCheckBox::stateChanged, this, &MainWindow::update_master);
        checks_buttons.append(box);
    }
    // The boxes start unchecked. Checking the master once they are all in checks_buttons makes
    // mark_all_cols() check every one of them.
    master_check->setChecked(true);
}

void MainWindow::mark_all_cols(int state) {
    // Blocked, so that neither the columns' nor the master's handler runs in between.
    QList<QCheckBox*> boxes = checks_buttons;
    // Added to a copy, so checks_buttons goes on holding column boxes only.
    if (master_check)
        boxes.prepend(master_check);
    for (QCheckBox* box : boxes) {
        const bool was_blocked = box->blockSignals(true);
        // Any state other than Qt::Checked unchecks the boxes.
        box->setChecked(state == Qt::Checked);
        box->blockSignals(was_blocked);
    }
}

void MainWindow::update_master() {
    if (!master_check)
        return;
    const bool all_checked = std::all_of(checks_buttons.begin(), checks_buttons.end(),
                                         [](const QCheckBox* box) { return box->isChecked(); });
    // If this signal went out, unchecking a single column would lead through the master to
    // mark_all_cols() and uncheck all the others.
    const bool was_blocked = master_check->blockSignals(true);
    master_check->setChecked(all_checked);
    master_check->blockSignals(was_blocked);
}

Payload MainWindow::get_payload() const {
    QList<QLabel*> labels;
    QList<CheckComboBox*> combos;
    QLayout* filter_panel = ui->scrollAreaWidgetContents->layout();
    for (int i = 0; i < filter_panel->count(); ++i) {
        QWidget* widget = filter_panel->itemAt(i)->widget();
        // The note for no filters fails this test and falls to the branch below, where it adds
        // nothing because a label has no combo inside. A group widget adds the one combo it holds.
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text() != no_filters)
            labels << label;
        else if (widget)
            combos << widget->findChildren<CheckComboBox*>();
    }

    const QList<QListWidgetItem*> selected = ui->listWidget->selectedItems();
    // An empty selection has an error type of its own, while the mismatches further down throw
    // std::runtime_error.
    if (selected.isEmpty())
        throw SelectionError("Nenhum dataset selecionado");
    const Dataset* dataset = datasets.first_with_title(selected.first()->text().toStdString());
    if (!dataset)
        throw std::runtime_error("O dataset selecionado não está no catálogo");

    Payload query{dataset->index_bq, {}, {}, 0};
    QLayout* column_panel = ui->scrollAreaWidgetContents_2->layout();
    for (int i = 0; i < column_panel->count(); ++i) {
        // The master box sits in a nested row, so its layout item has no widget and the cast gives
        // null; the comparison with select_all would also keep it out.
        const auto* box = qobject_cast<QCheckBox*>(column_panel->itemAt(i)->widget());
        if (box && box->isChecked() && box->text() != select_all)
            query.columns.push_back(box->text().toStdString());
    }

    // The shorter list sets the bound, so neither index can run past its end.
    for (qsizetype i = 0; i < std::min(labels.size(), combos.size()); ++i) {
        const std::string label = labels[i]->text().toStdString();
        const auto filter = std::find_if(dataset->filters.begin(), dataset->filters.end(),
                                         [&](const FilterLabel& f) { return f.label == label; });
        // The selection moved by keyboard does not rebuild the panels; they may show another dataset.
        if (filter == dataset->filters.end() || filter->fields.empty())
            throw std::runtime_error("Os filtros exibidos não pertencem ao dataset selecionado");
        // The name sent is that of the label's first field. A label with two fields has two
        // combos, and so adds two entries under that same name, in panel order.
        query.filters.emplace_back(filter->fields.front().name, to_std(checked_texts(*combos[i])));
    }
    return query;
}
