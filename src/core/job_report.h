#pragma once

#include "core/failure_cause.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What a download job did, as a value: whoever started it (the window, a command) turns it into what its
// user sees. A cancel is not reported here: it ends the job with Cancelled.
struct JobReport {
    // A file the job could not make, why, and what of it stays in the folder.
    struct Failed {
        QString file;     // the server's file, by the name the job gives it locally
        QString reason;   // in the user's language
        QStringList kept; // names in the save folder: a ".part" of the transfer, the transferred file, rows
        // A file whose failure is not its own (local, server) is the one that stopped the job.
        FailureCause cause = FailureCause::own;
    };

    // How the job ended; each kind is told in its own way, and a new kind must be given its own.
    enum class Outcome {
        complete, // every file asked for was made or was up to date
        partial,  // the job went to its end, but some files or directories could not be had
        stopped,  // a cause every file shares (the folder, the disk, the server) stopped it before its end
    };

    QStringList made;       // files this job wrote, by name in the save folder
    QStringList up_to_date; // files that a former job made and that were left as they were
    std::vector<Failed> failed;
    QStringList not_reached; // files not tried because the job stopped first
    QString stopped;         // why the job stopped before its end; empty when it went to its end
    QStringList unfinished;  // what else keeps the result from being whole (directories the server refused)
    QStringList missing;     // what was asked for and the server does not have (years), for a command's summary
    QStringList notes;       // what the user should know though nothing failed (years without a file, the ledger)

    // With a selection of rows and columns: a line for each table made of what it kept of each file ("ZIKABR21.csv:
    // 19090 registros lidos, 404 mantidos."), the records looked at and kept in all, and every column the files had,
    // for naming the closest to one that none had.
    QStringList selected;
    std::uint64_t rows_read = 0;
    std::uint64_t rows_kept = 0;
    QStringList columns_seen;

    Outcome outcome() const {
        if (!stopped.isEmpty())
            return Outcome::stopped;
        if (!failed.empty() || !unfinished.isEmpty())
            return Outcome::partial;
        return Outcome::complete;
    }
};
