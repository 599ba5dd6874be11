#pragma once

#include "ftp/crawl/known_paths.h"
#include "ftp/layout/data_system.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// What a job asks of a system (data_system.h).
struct FileRequest {
    // Each by its name exactly, accents and capitals included ("Zika"), or by its code ("ZIKA").
    QStringList groups;
    // Two capital letters each ("SP", or "BR" for the country's files); none for every state and the country.
    QStringList states;
    // Whole years: every file of the year, the year's own or one of its months.
    std::vector<int> years;
    // Single months, as year * 100 + month (202301).
    std::vector<int> months;
};

// What a request selects of the files a crawl found.
struct Selection {
    // In the order a table of them reads best: by group as the request lists them, state, year, month and part. A
    // file found both in a final folder and in a folder of preliminary files (is_preliminary()) is taken final; one
    // found twice in final folders, as the server's mirrors of a folder hold it, is taken from the first.
    std::vector<std::string> files;
    // Those of `files` that are preliminary, which the user must hear of.
    std::vector<std::string> preliminary;
    // The periods asked that no selected file is of ("2019", "2023-03"), each followed by the states asked that lack
    // it when only some do ("2023-03 (RJ)"), in order.
    QStringList missing;
};

// The files of `files` that `request` selects: the data files of `system` of one of its groups, of a state asked and
// of a period asked, or, with no period asked, those without a year in their name. An unknown group or state, a year
// that is not four digits long or a month that is no month throws FtpError.
Selection select_files(const KnownPaths& files, const DataSystem& system, const FileRequest& request);

// The request's groups and periods in words, for messages: "Zika para os anos 2019, 2021", "AIH reduzida para o mês
// 2023-01"; `periods` in place of the request's own when given.
QString request_text(const DataSystem& system, const FileRequest& request, const QStringList& periods = {});

// A period as the user writes it: "2019", "2023-01".
QString period_text(int year, std::optional<int> month = std::nullopt);
