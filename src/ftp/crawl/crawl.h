// The crawl: where the data files of a database are on the server. It walks the server's directories breadth
// first from the database directory, reads each listing line by line (listing.h, listing_line.h) and keeps what
// it finds in a CrawlIndex, which outlives the job so that a later job lists the known directories again rather
// than start over. It speaks to the server only through a FtpLink of the client (ftp/client) and knows nothing of
// diseases, years or local files: what a request selects is the server layout's (ftp/layout).
#pragma once

#include "core/cancellation.h"
#include "ftp/client/ftp_link.h"
#include "ftp/client/ftp_options.h"
#include "ftp/crawl/crawl_index.h"

#include <QString>

#include <string>
#include <vector>

// Lists every directory of `index` through `link`, or, while the index holds none, the link's working
// directory, appending what each listing holds to the index. A directory listed already under another path (a
// link back) adds nothing. A directory the server refuses for good (5xx) is skipped and returned, the working
// directory as `start`; a passing failure is tried again by the link and throws FtpError after its last attempt.
// Throws Cancelled once `cancelled` answers true.
std::vector<std::string> crawl_directories(FtpLink& link, CrawlIndex& index, const FtpTimeLimits& limits,
                                           const CancelCheck& cancelled, const std::string& start);

// What the user is told of the directories a crawl could not read: how many, the first few by name.
QString unreadable_report(const std::vector<std::string>& directories);
