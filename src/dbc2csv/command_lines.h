// What vorn-dbc2csv says on standard error, the same for every way it runs.
#pragma once

#include "table/conversion.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

inline void say(const QString& line) {
    std::fprintf(stderr, "vorn-dbc2csv: %s\n", line.toLocal8Bit().constData());
}

// Which values became null because they did not parse: "valores ilegíveis que ficaram nulos: DT_X 3, NU_Y 1."
inline QString nulled(const std::vector<UnparsableValues>& columns) {
    QStringList counts;
    for (const UnparsableValues& column : columns)
        counts.append(QStringLiteral("%1 %2").arg(column.column).arg(column.count));
    return QStringLiteral("valores ilegíveis que ficaram nulos: %1.").arg(counts.join(QStringLiteral(", ")));
}
