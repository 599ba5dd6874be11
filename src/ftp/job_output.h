#pragma once

#include "table/output_format.h"

// What an FTP job makes of the files it fetches: the window's and vorn-sinan's choices.
struct JobOutput {
    OutputFormat format = OutputFormat::csv;
};
