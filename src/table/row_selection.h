// The rows and columns a user asks of a table (--colunas, --onde), and their test on a record's raw bytes: a filter
// that keeps few rows costs little more than reading the table, as no value is typed before it is kept. The syntax,
// with examples from each system, is in docs/filtros.md.
#pragma once

#include "core/vorn_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// A selection that names a column none of a job's tables has: a word mistyped, told before anything is fetched.
class UnknownColumn final : public VornError {
public:
    using VornError::VornError;
};

// An end of a range: a date (AAAA-MM-DD, kept as AAAAMMDD) or a number.
struct RangeEnd {
    enum class Kind { date, number };
    Kind kind = Kind::number;
    double value = 0; // the number, or the date as AAAAMMDD
};

// One --onde: a column and what its value must be. Every condition must hold.
struct Condition {
    QString column; // as typed; matched to a field in any case
    // Any of these, blanks at the value's ends ignored; an item ending in "*" is a prefix, an empty one a blank value.
    std::vector<QByteArray> values; // in Latin-1, as the table stores text
    std::vector<bool> prefix;       // beside each value
    // Or an inclusive range, either end open.
    bool range = false;
    std::optional<RangeEnd> low;
    std::optional<RangeEnd> high;
    QString text; // as the user wrote it, for the ledger and messages
};

// What to keep of a table: its rows that pass every condition, and these columns in this order (all, when none).
struct RowSelection {
    QStringList columns;
    std::vector<Condition> conditions;

    bool empty() const { return columns.isEmpty() && conditions.empty(); }
    // One line that names the selection whole, the same for the same selection: what the ledger keeps of a table.
    QString text() const;
    // The columns the selection names, by --colunas and --onde, each once, as typed.
    QStringList named_columns() const;
};

// A --onde as typed ("CS_SEXO=F", "SG_UF=33,35", "ID_MUNICIP=3550*", "DT_NOTIFIC=2021-01-01..2021-06-30",
// "VAL_TOT=1000..", "IDADE=..17"), or why it is none.
std::variant<Condition, QString> parse_condition(const QString& text);
// A --colunas as typed ("A,B,C"), or why it is none.
std::variant<QStringList, QString> parse_columns(const QString& text);

// Adds to `selection` what an option gives: `columns` a --colunas value, else a --onde one (nothing when the option was
// the last word). Returns why the value is none, or an empty text.
QString add_to_selection(RowSelection& selection, bool columns, const std::optional<QString>& value);

// Why a selection cannot be served by tables of these columns (one list a table): the first column it names that none
// of them has, with the closest of their columns; an empty text when every column is some table's.
QString unknown_column_problem(const RowSelection& selection, const std::vector<QStringList>& tables);

// The options of a selection as every command's help tells them.
const char* selection_help();

// Values of one column that a range could not read as a date or a number: they do not match, and are counted.
struct UnreadableValues {
    QString column;
    std::uint64_t count = 0;
};

// A selection made to a table's fields: which fields to give, in which order, and the test of a record.
// What a selection did of a table, for the user: "1200 registros lidos, 35 mantidos", with the columns the table
// lacks and the values a range could not read.
QString selection_text(std::uint64_t looked_at, std::uint64_t kept, const std::vector<UnreadableValues>& unreadable,
                       const QStringList& missing);

class SelectionOnFields final {
public:
    struct Field {
        QString name;
        std::size_t offset; // in the record, its deletion flag first
        std::size_t width;
    };

    SelectionOnFields(const RowSelection& selection, const std::vector<Field>& fields);

    // The table's own columns, every one.
    const QStringList& columns() const { return columns_; }
    // The selection's columns that the table lacks, as typed: a table without them keeps no rows.
    const QStringList& missing() const { return missing_; }
    // The fields given, by their index in the table, in the selection's order.
    const std::vector<std::size_t>& given() const { return given_; }
    // Whether the record that starts at `record` (its deletion flag first) passes every condition.
    bool keeps(const char* record);
    std::vector<UnreadableValues> unreadable() const;

private:
    struct Test {
        std::size_t condition;
        std::size_t offset;
        std::size_t width;
        std::uint64_t unreadable = 0;
    };

    const RowSelection& selection_;
    std::vector<std::size_t> given_;
    std::vector<Test> tests_;
    QStringList columns_;
    QStringList missing_;
};
