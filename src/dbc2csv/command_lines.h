// How vorn-dbc2csv speaks on standard error, the same for every way it runs.
#pragma once

#include <QString>

#include <cstdio>

inline void say(const QString& line) {
    std::fprintf(stderr, "vorn-dbc2csv: %s\n", line.toLocal8Bit().constData());
}
