#pragma once

#include "ftp/crawl/known_paths.h"

#include <QString>

#include <string>
#include <vector>

// Which of the files a crawl found a request for a disease and some years selects, in the crawl's order
// (diseases.h holds the patterns). An unknown disease or a year that is not four digits long throws FtpError.
std::vector<std::string> selected_files(const KnownPaths& files, const QString& agravo, const std::vector<int>& years);

// The years of `years` that none of the selected files is of: the user asked for them, and must hear that the
// server has nothing for them.
std::vector<int> years_without_files(const QString& agravo, const std::vector<int>& years,
                                     const std::vector<std::string>& selected);

// The request in words, for messages: "Zika para os anos 2019, 2021".
QString request_text(const QString& agravo, const std::vector<int>& years);
