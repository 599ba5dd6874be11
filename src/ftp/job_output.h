#pragma once

#include "table/output_format.h"

#include <QString>

// What an FTP job makes of the files it fetches: the window's and vorn-sinan's choices.
struct JobOutput {
    OutputFormat format = OutputFormat::csv;
    // The name, without extension, of one table for all the files of the job ("zika" makes "zika.csv"); empty for
    // a table per server file.
    QString one_table;
};
