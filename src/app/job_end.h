#pragma once

#include <QString>
#include <QStringList>

// How a job run in a Worker ended, decided once, in the worker thread, from what the job returned or
// threw; whoever started the job reads it and only decides how to show it.
struct JobEnd {
    enum class How { running, done, failed, cancelled };

    How how = How::running;
    // done: what the user should still be told of a job that succeeded (years without a file, a ledger
    // set aside); mostly nothing.
    QStringList notices;
    // failed: why, in the user's language.
    QString reason;
    // failed: the ".part" file that keeps what arrived before the failure; empty when nothing was kept
    // or the reason names it already.
    QString kept;
};
