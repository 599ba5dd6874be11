#pragma once

#include "core/job_report.h"

#include <QString>

// How a job run in a Worker ended, decided once, in the worker thread, from what the job returned or
// threw; whoever started the job reads it and only decides how to show it.
struct JobEnd {
    enum class How { running, done, failed, cancelled };

    How how = How::running;
    // done: what the job did, the files that failed on their own included; or why it stopped before its end.
    JobReport report;
    // failed: why nothing could be made, in the user's language.
    QString reason;
    // failed: the ".part" file that keeps what arrived before the failure; empty when nothing was kept
    // or the reason names it already.
    QString kept;
};
