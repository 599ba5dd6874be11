#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// A file that appears under its final name only once it is complete.
//
// The bytes go to a new file with a hidden temporary name in the destination folder. It is created
// exclusively, so no existing path is ever opened for writing and a link planted in the folder cannot
// redirect the bytes. commit() renames it onto the final name, replacing whatever stood there only then
// (a link is replaced itself, its target untouched). keep_partial() gives what arrived the final name
// followed by ".part", which says that the file is incomplete. An object dropped without either removes
// its temporary file: a cancelled or failed write leaves nothing behind unless its owner keeps it.
//
// While the object lives it holds an exclusive lock (flock) on its temporary file. The lock goes with the
// process, however it ends, so a temporary file that nobody holds locked was left by a run that was killed;
// remove_abandoned_files() clears those away.
//
// Every failure throws FileError with a Portuguese message that names the file.
class OutputFile final {
public:
    // Creates the temporary file in `folder` for the file `name` (a plain name, no separator).
    OutputFile(const QString& folder, const QString& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends; buffered, so a failure may show only on a later call or at commit().
    void write(const char* data, std::size_t size);

    // Bytes written so far, buffered ones included.
    std::uint64_t size() const { return written_; }

    // Reserves room on the disk for the `bytes` that the file will at least hold: writes into reserved room spare
    // the file system's reservation of each new block. Only a hint: the file's size is what is written, and room
    // left over is handed back when the file is committed or kept. A file system that cannot reserve ignores it.
    // The room is taken in steps as the bytes arrive, at most least_room_step or the size written so far ahead of
    // them, so that a promise the bytes do not keep never holds more of the disk than that.
    void reserve_room(std::uint64_t bytes) noexcept;
    static constexpr std::uint64_t least_room_step = 64ull << 20;

    // Writes out what is buffered, closes, and renames onto the final name; returns the final path.
    // On failure the temporary file is removed.
    QString commit();

    // Renames onto the final name only when nothing stands there: an intermediate kept for the user must not
    // replace a file of his. Returns the final path, or an empty text when the name was taken or the rename
    // failed (the temporary file then stays, to be discarded). Never throws.
    QString commit_if_free() noexcept;

    // Writes out what is buffered and keeps the file open, locked and hidden, for another reader of its path
    // (temporary_path()); it is removed with the object. For a job's own intermediates, which the user never
    // sees. Throws FileError.
    void hold();
    QString temporary_path() const { return temporary_; }

    // Appends the bytes [from, from + size) of `held`, a file held (hold()) in the same folder: copied by the kernel
    // (copy_file_range), never through this process, or read and written where the file system cannot. A table made
    // of parts written side by side is put together so. Throws FileError.
    void append(const OutputFile& held, std::uint64_t from, std::uint64_t size);

    // Closes and renames what was written to the final name + ".part" (a ".part" of that name already
    // there is kept: the next free "<name>.N.part" is taken instead); returns that path, or an empty text
    // when even that failed (the temporary file is then removed). Never throws.
    QString keep_partial() noexcept;

    // Closes and removes the temporary file. Never throws.
    void discard() noexcept;

    QString final_path() const { return final_; }

private:
    // The buffer, made again when a held file is written to.
    char* buffer();
    QString rename_without_replacing(const QString& target) noexcept;
    void release_room() noexcept;
    void grow_room() noexcept;
    void flush();
    void write_all(const char* data, std::size_t size);
    void close_file();
    [[noreturn]] void fail_write(int error);

    QString name_;
    QString final_;
    QString temporary_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    bool reserved_ = false;
    std::uint64_t room_goal_ = 0;
    std::uint64_t reserved_end_ = 0;
};

// Removes the temporary files of OutputFile in `folder` that no living process holds: what a run killed
// outright (SIGKILL, a power cut) left behind. A file still being written is locked by its writer and stays;
// so does one made in the last seconds, which its writer may not have locked yet. Never throws: a file that
// cannot be removed is left for the next time.
void remove_abandoned_files(const QString& folder) noexcept;
