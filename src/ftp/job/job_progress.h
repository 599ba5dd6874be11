#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The progress of a whole FTP job, told at a human rate: the transfers and conversions running at once
// report here from their threads, and the dialog hears at most one percentage and one label per interval,
// the percentage never going back. Each file weighs its size twice, once for its bytes arriving and once
// for its rows converted, so the bar moves with the work whatever the order in which files end.
class JobProgress final {
public:
    using Percent = std::function<void(int)>;
    using Message = std::function<void(const QString&)>;

    // The job's counts, for a reader that shows them its own way (a command's progress line or log).
    struct Tally {
        std::size_t selected = 0;
        std::size_t fetched = 0;
        std::size_t up_to_date = 0;
        std::size_t failed = 0;
        std::uint64_t bytes = 0; // received so far, over every transfer
        QString finished;        // the file whose end this tally tells; empty when none ended
    };
    using TallyTarget = std::function<void(const Tally&)>;

    // `weights`: the size of each file to fetch (0 when the server did not say); `files`: how many the job
    // selected, up-to-date ones included, for "3 de 12".
    JobProgress(Percent pbar, Message msg, const std::vector<std::uint64_t>& weights, std::size_t files,
                std::chrono::milliseconds interval = std::chrono::milliseconds(50));

    // `file` is the index into the weights; `ordinal` the file's place among all selected, from 1.
    void transfer_started(std::size_t file, std::size_t ordinal, const QString& name);
    void received(std::size_t file, std::uint64_t bytes);
    void conversion_started(std::size_t file, std::size_t ordinal, const QString& from, const QString& to);
    // Percent of the file's rows written.
    void converted(std::size_t file, int percent);
    // The job's one table, made of every file that arrived once all have: `percent` of all their rows written.
    void combining(const QString& table, int percent);
    void file_fetched(std::size_t file);
    // A file of the job's one table that has arrived whole: it counts as fetched, though its rows wait for the
    // table (combining()).
    void file_arrived(std::size_t file);
    // A file that the job gave up: its share of the bar is done.
    void file_failed(std::size_t file);
    void files_up_to_date(std::size_t count);
    // A passing message (a transfer tried again), shown in the label until the next file starts, and told at once
    // to the notice target.
    void note(const QString& text);

    // Sends what the interval held back.
    void flush();

    // Hears the counts at the label's pace, and at once whenever a file ends.
    void set_tally_target(TallyTarget target) { tally_ = std::move(target); }
    // Hears each note as it comes, for a log that keeps them rather than a label that shows the last.
    void set_notice_target(Message target) { notice_ = std::move(target); }

private:
    struct File {
        std::uint64_t weight = 0;
        std::uint64_t received = 0;
        int converted = 0;
        QString name;
        // Counted among the fetched: a file of one table that arrived and is then lost leaves them again.
        bool fetched = false;
    };

    void set(File& f, std::uint64_t received, int converted);
    void fetched(std::size_t file, bool rows_written);
    void tell_tally(const QString& finished);
    void send(bool now);
    QString label() const;
    int percent() const;

    Percent pbar_;
    Message msg_;
    Message notice_;
    TallyTarget tally_;
    std::uint64_t bytes_ = 0;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::vector<File> files_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::size_t selected_ = 0;
    std::size_t fetched_ = 0;
    std::size_t up_to_date_ = 0;
    std::size_t failed_ = 0;
    std::size_t place_ = 0; // of the file last started, among all selected
    QString activity_;
    bool combining_ = false; // the activity is the one table's, of no one file
    int shown_percent_ = -1;
    QString shown_label_;
    std::chrono::steady_clock::time_point last_sent_{};
};
