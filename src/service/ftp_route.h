#pragma once

#include "ftp/crawl/crawl_index.h"
#include "ftp/layout/data_system.h"

// What the FTP crawls of this process have found of `system`, each system apart: a crawl of one never lists the
// other's folders. Kept for the whole run, so that a later job lists the known directories again rather than the
// system's folder; touched only by the worker, one job at a time.
CrawlIndex& ftp_crawl_index(const DataSystem& system);

// Forgets what every crawl found, so that the next job starts as in a fresh process; for tests.
void forget_ftp_crawls();
