#pragma once

#include "core/cancellation.h"

#include <QString>

#include <functional>

// One job at a time in a save folder: a job holds the folder locked (flock on the folder itself, so nothing is
// added to it) from before it reads what the folder holds until it has written its last file, so that two
// jobs (two windows, a window and a command) never write one file or rewrite one ledger each from its own
// copy. The lock goes with its holder, however the process ends.
class FolderLock final {
public:
    // Locks `folder`, waiting while another job holds it: `waiting` is told once that the wait begins, and
    // `cancelled` is asked every little while (Cancelled is thrown once it answers true). Throws FileError when
    // the folder cannot be opened.
    FolderLock(const QString& folder, const CancelCheck& cancelled, const std::function<void()>& waiting);

    // Locks `folder` only if nobody holds it; busy() then says whether someone did.
    explicit FolderLock(const QString& folder);

    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool busy() const { return fd_ < 0; }

private:
    bool try_lock(const QString& folder);

    int fd_ = -1;
};
