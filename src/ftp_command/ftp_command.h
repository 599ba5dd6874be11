// What the commands that fetch from the public FTP server share (vorn-sinan, vorn-dados): the periods they are given,
// the options of their job, the source on the server the settings name, the job with its progress on standard error,
// the report at its end and the exit status. A command is its own arguments, help and listing, and little else.
#pragma once

#include "command_line/command.h"
#include "ftp/crawl/crawl_index.h"
#include "ftp/job_output.h"
#include "ftp/layout/data_system.h"
#include "ftp/layout/selection.h"
#include "table/row_selection.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class KeshFTP;

// What periods a word of the command line asks for.
struct Periods {
    std::vector<int> years;  // "2019", "2016-2023", "2016..2023"
    std::vector<int> months; // year * 100 + month: "2023-01", "2023-01..2023-06"
};

// The periods of a word, a comma-separated list of them; nothing when the word is none, or names a year before 1000
// or a range that runs backwards.
std::optional<Periods> periods_in(const QString& word);

// Adds `more` to `periods`, each once and in order.
void add_periods(Periods& periods, const Periods& more);

// What a command's job makes, as the options every command of the server shares give it: -o, --formato, --uma-tabela,
// --colunas and --onde.
struct JobOptions {
    QString folder = QStringLiteral(".");
    JobOutput output;
    // Whether --formato was given, so that an option that implies a format can refuse the other one.
    bool format_given = false;
    RowSelection selection;

    // The output with its selection, when rows or columns were asked for.
    JobOutput selected_output() const;
};

// Takes the word at hand, with its value, into `options` when it is one of those options. Nothing when it is none of
// them; 0 when it was taken; the status of the usage error told when its value is wrong.
std::optional<int> take_job_option(const Command& command, Words& words, JobOptions& options);

// Runs `work` with a source on the server the settings name, its crawl not yet made; returns the work's status, or
// that of the failure told (a wrong setting: 2; the server, the folder or a stop: 1, or the stop's own signal).
int with_ftp_source(const Command& command, const DataSystem& system,
                    const std::function<int(KeshFTP& source, const CrawlIndex& crawl)>& work);

// The job of a command: the crawl of `system`, the files `request` selects fetched into `folder` (made when missing)
// as `output` says, with a progress line, the report at the end headed by `asked`, and the exit status: 0 when every
// file asked was made or up to date, 1 when one failed or the job stopped, 2 for a wrong setting.
int run_ftp_job(const Command& command, const DataSystem& system, const FileRequest& request, const QString& folder,
                const JobOutput& output, const QString& asked);
