// Why a file of a job failed, or why the job stopped, as the program acts on it: whether to go on with the other files,
// how to tell the failure, with what exit status to end. The message beside it is for the user alone, and nothing
// decides on its words.
#pragma once

enum class FailureCause {
    own,         // the file alone: the server refused it, its table is damaged, the folder cannot hold its name
    local,       // what every file shares here: the save folder, its disk, the decompressor, the program's threads
    server,      // the server, which cannot be reached again after every retry
    interrupted, // nothing of its own: the job stopped for another cause while this file was under way
};
