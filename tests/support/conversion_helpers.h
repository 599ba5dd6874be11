#pragma once

#include "table/conversion.h"
#include "test_files.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// The CSV name of a ".dbc" or ".dbf" input converted into `folder`; empty when the input's extension is neither.
inline QString csv_name_in(const QString& input, const QString& folder) {
    return output_name_in(input, folder, OutputFormat::csv);
}

// The CSV that the conversion makes of the DBC file at `dbc` on its own, in a folder of its own: the
// reference that files written by a longer job are compared with. Empty when the file cannot be copied.
inline QByteArray converted_alone(const QString& dbc) {
    const QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("T.dbc"));
    if (!QFile::copy(dbc, copy))
        return {};
    dbc2csv(copy, [](const QString&) {}, {});
    return read_file(dir.filePath(QStringLiteral("T.csv")));
}
