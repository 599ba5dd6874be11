#pragma once

#include "core/cancellation.h"
#include "core/file_error.h"

#include <QString>

#include <sys/types.h>

// Waits for the first bytes of a table arriving through `fd` (or for its end), asking `cancelled` every little
// while; throws Cancelled once it says so. A named pipe nobody writes into keeps a reader waiting for ever, and a
// blocked open() or read() cannot be cut short by a stop: its caller would never get the chance to ask.
void wait_for_table(int fd, const CancelCheck& cancelled);

// How a run of the decompressor ended.
struct DecompressorEnd {
    bool started = true;
    bool crashed = false;
    // Ended by writing into a pipe that its reader had closed: the reader gave up first, for its own reason.
    bool broken_pipe = false;
    int code = 0;
    // The first line it wrote on its standard error.
    QString said;
};

// The error that tells the user that expanding `dbc` failed, and why; `name` is the file's name in the message
// (by default the last component of `dbc`).
FileError decompressor_failure(const QString& dbc, const QString& decompressor, const DecompressorEnd& end,
                               const QString& name = {});

// The decompressor run with its table sent into a pipe, so that the table is converted while it expands:
// no copy of the table is written to disk and read back, and the two halves run on two cores.
class ExpandingPipe final {
public:
    // Starts `decompressor` on `dbc`, named `name` in messages (by default its own name); throws FileError when it
    // cannot be started.
    ExpandingPipe(const QString& decompressor, const QString& dbc, const QString& name = {});
    // A decompressor still running when the reader gives up is stopped and waited for.
    ~ExpandingPipe();

    ExpandingPipe(const ExpandingPipe&) = delete;
    ExpandingPipe& operator=(const ExpandingPipe&) = delete;

    // The read end of the table's pipe.
    int table() const { return table_; }

    // To call once the table has been read: reads what follows it, waits for the decompressor and throws
    // FileError unless it ended well. Only then was what was read the whole table, its checksum checked.
    void finish();

    // To call when reading the table failed: waits for the decompressor and, if it failed on its own,
    // throws its reason, which says more than a table that ended too soon.
    void explain_failure();

private:
    DecompressorEnd wait();

    QString decompressor_;
    QString dbc_;
    QString name_;
    pid_t child_ = -1;
    int table_ = -1;
    int errors_ = -1;
};
