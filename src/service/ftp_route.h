#pragma once

#include "ftp/crawl/crawl_index.h"

// What the FTP crawls of this process have found. Kept for the whole run, so that a later job lists the
// known directories again rather than the database directory; touched only by the worker, one job at a time.
CrawlIndex& ftp_crawl_index();
