#pragma once

#include "ftp/crawl_index.h"
#include "ftp/ftp_options.h"

struct Settings;

// What the FTP crawls of this process have found. Kept for the whole run, so that a later job lists the
// known directories again rather than the database directory; touched only by the worker, one job at a time.
CrawlIndex& ftp_crawl_index();

// The FTP source's options from the program's settings.
FtpOptions ftp_options(const Settings& settings);
