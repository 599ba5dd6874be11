#pragma once

#include "ftp/crawl/known_paths.h"
#include "ftp/layout/data_system.h"

#include <QString>

#include <string>
#include <vector>

// Which of the files a crawl found a request selects, in the crawl's order: the data files of `system` (data_system.h)
// in the group named `group` (its name exactly, accents and capitals included) whose year is one of `years`, or, with
// no years, those without a year in their name. An unknown group or a year that is not four digits long throws
// FtpError.
std::vector<std::string> selected_files(const KnownPaths& files, const DataSystem& system, const QString& group,
                                        const std::vector<int>& years);

// The years of `years` that none of the selected files is of: the user asked for them, and must hear that the
// server has nothing for them.
std::vector<int> years_without_files(const DataSystem& system, const std::vector<int>& years,
                                     const std::vector<std::string>& selected);

// The request in words, for messages: "Zika para os anos 2019, 2021".
QString request_text(const QString& group, const std::vector<int>& years);
