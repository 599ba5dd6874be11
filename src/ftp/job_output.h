#pragma once

#include "table/output_format.h"
#include "table/row_selection.h"

#include <QString>
#include <QStringView>

#include <memory>

// What an FTP job makes of the files it fetches: the window's and vorn-sinan's choices.
struct JobOutput {
    OutputFormat format = OutputFormat::csv;
    // The name, without extension, of one table for all the files of the job ("zika" makes "zika.csv"); empty for
    // a table per server file.
    QString one_table;
    // A table per file laid out as a dataset partitioned by state, year and month, the folders' names giving the
    // columns ("uf=SP/ano=2023/mes=01/PASP2301a.parquet"; no "mes=" for a year's file), which DuckDB, Spark and Trino
    // read as one table and prune by. Not with one_table.
    bool partitioned = false;
    // Only these rows and columns of every file (row_selection.h); all of them when none.
    std::shared_ptr<const RowSelection> selection;
};

// Whether the one table `name` (with or without its extension) would take the name of the folder's ledger,
// "vorn_arquivos.csv" (Ledger::file_name): the table and the ledger would overwrite each other. Refused as a name
// with a folder in it is, in any case of letters, for any format, so that one name never means two files.
inline bool is_ledger_name(const QString& name) {
    constexpr QStringView ledger_stem = u"vorn_arquivos";
    QStringView stem = name;
    for (const QStringView extension : {QStringView(u".csv"), QStringView(u".parquet")})
        if (stem.endsWith(extension, Qt::CaseInsensitive))
            stem.chop(extension.size());
    return stem.compare(ledger_stem, Qt::CaseInsensitive) == 0;
}

// Why such a name is refused, for the user.
inline QString ledger_name_problem(const QString& name) {
    return QStringLiteral("o nome da tabela \"%1\" é o do registro da pasta, vorn_arquivos.csv: escolha outro.")
        .arg(name);
}
