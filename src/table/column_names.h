// The names a written table gives its columns. Readers of Parquet (DuckDB, pandas, Spark) take column names without
// regard to case and rename a repeated one on their own, each its own way; so does a CSV reader with a repeated
// header. The program settles it once, by a rule docs/parquet_form.md states, and tells the user what it renamed.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A column whose field's name another field before it already took, up to case, and the name it was given.
struct RenamedColumn {
    QString from;
    QString to;
    bool operator==(const RenamedColumn&) const = default;
};

// `names` in their order, each made unique without regard to case: the first of a name keeps it; a later one that
// equals it or another name taken, up to case, gets "_2" appended, or "_3", and so on, the first such name not taken
// either. `taken` holds names that are already in use (a column the program adds). Each renaming goes into `renamed`.
QStringList unique_column_names(const QStringList& names, std::vector<RenamedColumn>& renamed,
                                const QStringList& taken = {});

// How the user hears of it: "colunas renomeadas por repetirem um nome: A -> A_2, a -> a_3".
QString renamed_text(const std::vector<RenamedColumn>& renamed);
