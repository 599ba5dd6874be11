/*
 * Builds the filter and column panels for one dataset and turns what is checked in them into a
 * Payload. show() clears both panels, stores a copy of the dataset and fills them again, keeping
 * the combos in groups_ and the column boxes in columns_; query() later reads those same handles.
 * A dataset sourced from FTP also gets a button whose click goes out as file_columns_wanted, and
 * show_file_columns() then swaps the column list for the one read from a file. The master box and
 * the column boxes update one another with signals blocked, so neither handler sets off the other.
 */
#include "app/dataset_panels.h"

#include "widgets/custom_widgets.h"
#include "app/styles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString select_all = QStringLiteral("Marcar/Desmarcar todas");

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
        // The whole text must match: "99" is left out, while "990" and "099" are still offered.
        if (text != QStringLiteral("99")) // the service's code for "not informed"
            values << text;
    }
    return values;
}

std::vector<std::string> checked_texts(const CheckComboBox& combo) {
    const auto* model = qobject_cast<const QStandardItemModel*>(combo.model());
    std::vector<std::string> texts;
    // If the combo's model is not a QStandardItemModel the cast gives null, the loop does not run
    // and the result is empty.
    for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->item(row)->checkState() == Qt::Checked)
            texts.push_back(model->item(row)->text().toStdString());
    return texts;
}

} // namespace

DatasetPanels::DatasetPanels(QWidget* filter_contents, QWidget* column_contents, QObject* parent)
    : QObject(parent), filter_contents_(filter_contents), column_contents_(column_contents) {}

void DatasetPanels::empty_layout(QLayout* layout, int keep) {
    // takeAt() closes the gap it leaves, so the same index is taken until it returns null. With
    // keep = 1 and four items, index 1 is taken three times and item 0 stays.
    while (QLayoutItem* item = layout->takeAt(keep)) {
        if (QWidget* widget = item->widget()) {
            widget->hide(); // gone from sight now, destroyed once control is back in the event loop
            widget->deleteLater();
        }
        // A nested layout is itself the item: its contents are emptied here, from index 0, before
        // the delete below destroys it. For a widget that delete removes only the layout's
        // wrapper, which is why the widget needs its own deleteLater().
        if (QLayout* nested = item->layout())
            empty_layout(nested);
        delete item;
    }
}

void DatasetPanels::clear() {
    // The handles are dropped together with the widgets they point to, so no later call reaches a
    // box that is waiting to be destroyed. Without shown_, query() throws and show_file_columns()
    // does nothing.
    shown_.reset();
    groups_.clear();
    master_ = nullptr;
    columns_.clear();
    column_names_.clear();
    columns_of_file_ = false;
    file_columns_button_ = nullptr;
    empty_layout(filter_contents_->layout());
    filter_contents_->update();
    empty_layout(column_contents_->layout());
    column_contents_->update();
}

void DatasetPanels::show(const Dataset& dataset) {
    // This has to come before shown_ is set, because clear() resets it.
    clear();
    shown_ = dataset;
    add_filter_groups(dataset);
    add_column_boxes(dataset);
}

void DatasetPanels::add_filter_groups(const Dataset& dataset) {
    QLayout* panel = filter_contents_->layout();
    if (dataset.filters.empty())
        panel->addWidget(panel_label(QStringLiteral("Não possui filtros"), styles::panel_note()));
    for (const FilterLabel& filter : dataset.filters) {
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
            panel->addWidget(label);
            panel->addWidget(group);
            // Ticked only once the combo has its items: a new box is unchecked, so this changes
            // its state and sends stateChanged to check_all with the rows already there.
            all->setChecked(true);
            // A label with fields A and B yields two groups, each with its own combo, and both are
            // stored under the name of A.
            groups_.push_back({filter.fields.front().name, combo});
        }
    }
}

void DatasetPanels::add_column_boxes(const Dataset& dataset) {
    // The button's row goes in before anything else and counts as a single layout item, at index
    // 0. show_file_columns() relies on that when it empties the panel from index 1 on.
    if (is_ftp_sourced(dataset.index_bq)) {
        file_columns_button_ = new QPushButton(QStringLiteral("Ler colunas do servidor FTP"));
        file_columns_button_->setFont(styles::small_font());
        file_columns_button_->setStyleSheet(styles::panel_button());
        file_columns_button_->setToolTip(
            QStringLiteral("Lê as colunas do primeiro arquivo que os filtros selecionam, sem baixá-lo."));
        connect(file_columns_button_, &QPushButton::clicked, this, &DatasetPanels::file_columns_wanted);
        auto* row = new QHBoxLayout();
        row->addWidget(file_columns_button_);
        row->addStretch();
        qobject_cast<QBoxLayout*>(column_contents_->layout())->addLayout(row);
    }
    add_columns(QStringLiteral("Colunas disponíveis"), dataset.columns);
}

void DatasetPanels::add_columns(const QString& note, const std::vector<std::string>& names) {
    // The column panel's layout must be a QBoxLayout, as addLayout() is not part of QLayout; with
    // another kind the cast would give null.
    auto* panel = qobject_cast<QBoxLayout*>(column_contents_->layout());
    if (names.empty()) {
        // empty_layout() only schedules its widgets for deletion, so boxes taken out a moment ago
        // can still be children of the panel. They are destroyed here at once, which also drops
        // their pending deletion.
        qDeleteAll(column_contents_->findChildren<QCheckBox*>());
        panel->addWidget(panel_label(QStringLiteral("Não há colunas disponíveis"), styles::panel_note()));
        return;
    }
    panel->addWidget(panel_label(note, styles::panel_note()));
    master_ = panel_check_box(select_all, true);
    auto* master_row = new QHBoxLayout();
    master_row->addWidget(master_);
    panel->addLayout(master_row);
    connect(master_, &QCheckBox::stateChanged, this, &DatasetPanels::mark_all_cols);
    for (const std::string& column : names) {
        QCheckBox* box = panel_check_box(QString::fromStdString(column), false);
        panel->addWidget(box);
        connect(box, &QCheckBox::stateChanged, this, &DatasetPanels::update_master);
        columns_.append(box);
    }
    // query() looks names up by position, so column_names_[i] must belong to columns_[i]: both
    // follow the order of `names`.
    column_names_ = names;
    // Comes last because the change of state runs mark_all_cols(), which checks the boxes that are
    // in columns_ by then; a box appended later would stay unchecked.
    master_->setChecked(true);
}

void DatasetPanels::show_file_columns(const std::string& title, const QString& file, const QStringList& columns) {
    // The columns may arrive after the user has moved on, so they are dropped unless the same
    // title is still shown and its panel has the button.
    if (!shown_ || shown_->title != title || !file_columns_button_)
        return;
    // Everything under the button's row goes: the catalogue's columns, or those of the file read before.
    empty_layout(column_contents_->layout(), 1);
    // Reset here because add_columns() returns early when there are no names, and would leave
    // master_ pointing at a box about to be destroyed.
    master_ = nullptr;
    columns_.clear();
    std::vector<std::string> names;
    for (const QString& column : columns)
        names.push_back(column.toStdString());
    add_columns(QStringLiteral("Colunas de %1").arg(file), names);
    columns_of_file_ = true;
    column_contents_->update();
}

void DatasetPanels::mark_all_cols(int state) {
    // Blocked, so that neither the columns' nor the master's handler runs in between.
    QList<QCheckBox*> boxes = columns_;
    // The master joins a copy of the list, so columns_ keeps its match with column_names_. When
    // the master's own signal led here it already has this state, and setting it again changes
    // nothing.
    if (master_)
        boxes.prepend(master_);
    for (QCheckBox* box : boxes) {
        const bool was_blocked = box->blockSignals(true);
        box->setChecked(state == Qt::Checked);
        box->blockSignals(was_blocked);
    }
}

void DatasetPanels::update_master() {
    if (!master_)
        return;
    const bool all_checked =
        std::all_of(columns_.begin(), columns_.end(), [](const QCheckBox* box) { return box->isChecked(); });
    // Unblocked, unchecking one column of three would uncheck the master, and mark_all_cols()
    // would then uncheck the other two.
    const bool was_blocked = master_->blockSignals(true);
    master_->setChecked(all_checked);
    master_->blockSignals(was_blocked);
}

Payload DatasetPanels::query(const std::string& title) const {
    if (!shown_ || shown_->title != title)
        throw PanelError("Os filtros exibidos não pertencem ao dataset selecionado");
    Payload query{shown_->index_bq, {}, {}, 0};
    for (qsizetype i = 0; i < columns_.size(); ++i)
        if (columns_[i]->isChecked())
            query.columns.push_back(column_names_[std::size_t(i)]);
    // If a file has 5 columns and all 5 are checked, the list is sent empty; with 4 checked, those
    // 4 names are sent. Columns from the catalogue are listed by name even when all are checked.
    if (columns_of_file_ && query.columns.size() == column_names_.size())
        query.columns.clear();
    for (const FilterGroup& group : groups_)
        query.filters.emplace_back(group.field, checked_texts(*group.combo));
    return query;
}
