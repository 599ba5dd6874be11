#pragma once

#include "core/vorn_error.h"
#include "service/schemas.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class CheckComboBox;
class QCheckBox;
class QLayout;
class QPushButton;
class QWidget;

// Raised when the query is asked of panels that show no dataset, or another dataset than the one asked for.
class PanelError final : public VornError {
public:
    using VornError::VornError;
};

// The work page's two panels for one dataset: in the filter panel a group per filter field (its label, a
// "Marcar/Desmarcar todas" box and a CheckComboBox of the field's values), in the column panel the master box
// and a check box per column; and the query built from what is checked in them.
//
// The panels keep the dataset they were built for and a handle on each widget they made, so the query reads
// exactly those widgets: no pairing by position, no comparison of texts, and never one dataset's filters
// under another's index_bq.
class DatasetPanels final : public QObject {
    Q_OBJECT

public:
    // `filter_contents` and `column_contents` are the panels' widgets; each already has its layout.
    DatasetPanels(QWidget* filter_contents, QWidget* column_contents, QObject* parent = nullptr);

    // Empties both panels; their widgets go once control is back in the event loop.
    void clear();

    // Rebuilds both panels for `dataset`, with every value and every column checked.
    void show(const Dataset& dataset);

    // The query of the dataset shown: its index_bq; per filter group, the group's first field named by the
    // label and the texts of the checked values in row order (a later group of the same field replaces an
    // earlier one when sent); the checked columns in panel order; limit 0. Throws PanelError when no dataset
    // is shown or `title` is not the title of the one shown.
    Payload query(const std::string& title) const;

    // The column boxes' handlers: the master box drives every column, the columns drive the master box.
    void mark_all_cols(int state);
    void update_master();

    QCheckBox* master_check() const { return master_; }
    const QList<QCheckBox*>& column_boxes() const { return columns_; }

    // A dataset of the FTP server lists its columns in the catalogue, if at all, for no file in particular; its files
    // know their own. Its column panel starts with a button that asks for those of the first file the filters select
    // (file_columns_wanted), which show_file_columns() then shows in place of the catalogue's, every one checked.
    // While they are all checked the query asks for no column: each file keeps all of its own, as a file of another
    // year may have more. Nothing when the panels show another dataset by now.
    void show_file_columns(const std::string& title, const QString& file, const QStringList& columns);
    QPushButton* file_columns_button() const { return file_columns_button_; }

Q_SIGNALS:
    void file_columns_wanted();

private:
    struct FilterGroup {
        std::string field; // the first field under the group's label: the name the query sends it under
        CheckComboBox* combo;
    };

    // Takes out of `layout` its items from the one at `keep` on, and their widgets.
    static void empty_layout(QLayout* layout, int keep = 0);
    void add_filter_groups(const Dataset& dataset);
    void add_column_boxes(const Dataset& dataset);
    // The master box and a box per column under `note`, every one checked; the note for no columns when there are
    // none.
    void add_columns(const QString& note, const std::vector<std::string>& names);

    QWidget* filter_contents_;
    QWidget* column_contents_;
    std::optional<Dataset> shown_;
    std::vector<FilterGroup> groups_;
    QCheckBox* master_ = nullptr;
    QList<QCheckBox*> columns_;
    std::vector<std::string> column_names_; // what each of columns_ stands for
    bool columns_of_file_ = false;          // read from a file rather than listed in the catalogue
    QPushButton* file_columns_button_ = nullptr;
};
