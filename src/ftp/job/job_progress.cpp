/*
 * Turns reports from several threads into a percentage, a label and counts for the targets it was
 * given. A report takes the mutex, changes the counts or a file's share of done_, and calls
 * send(), which sends nothing while the interval since the last update still runs. What is held
 * back is not queued: a later report or flush() sends the state as it stands then. The targets run
 * with the mutex held, so they must not report back into the same object.
 */
#include "ftp/job/job_progress.h"

#include "core/shown_name.h"

#include <algorithm>

namespace {

// What a file of unknown size weighs: it still moves the bar when it arrives and converts.
constexpr std::uint64_t unknown_weight = 1024 * 1024;

} // namespace

JobProgress::JobProgress(Percent pbar, Message msg, const std::vector<std::uint64_t>& weights, std::size_t files,
                         std::chrono::milliseconds interval)
    : pbar_(std::move(pbar)), msg_(std::move(msg)), interval_(interval), selected_(files) {
    for (const std::uint64_t weight : weights) {
        files_.push_back({weight == 0 ? unknown_weight : weight, 0, 0, {}, false});
        total_ += files_.back().weight;
    }
}

void JobProgress::transfer_started(std::size_t file, std::size_t ordinal, const QString& name) {
    const std::scoped_lock lock(mutex_);
    files_.at(file).name = name;
    activity_ = QStringLiteral("Baixando: %1").arg(shown_name(name));
    place_ = ordinal;
    send(false);
}

void JobProgress::received(std::size_t file, std::uint64_t bytes) {
    const std::scoped_lock lock(mutex_);
    File& f = files_.at(file);
    // The byte count takes everything received, while the file's share stops at its weight: 5 MiB
    // of a file of unknown size move the bar by 1 MiB.
    bytes_ += bytes;
    set(f, std::min(f.weight, f.received + bytes), f.converted);
    send(false);
}

void JobProgress::conversion_started(std::size_t file, std::size_t ordinal, const QString& from, const QString& to) {
    const std::scoped_lock lock(mutex_);
    File& f = files_.at(file);
    set(f, f.weight, f.converted);
    activity_ = QStringLiteral("Convertendo %1 -> %2").arg(shown_name(from), shown_name(to));
    place_ = ordinal;
    send(false);
}

void JobProgress::converted(std::size_t file, int percent) {
    const std::scoped_lock lock(mutex_);
    // The percentage already reached is the lower bound, so a late, smaller report changes
    // nothing: 40 after 60 stays 60.
    File& f = files_.at(file);
    set(f, f.received, std::clamp(percent, f.converted, 100));
    send(false);
}

void JobProgress::combining(const QString& table, int percent) {
    const std::scoped_lock lock(mutex_);
    for (File& f : files_)
        set(f, f.received, std::clamp(percent, f.converted, 100));
    activity_ = QStringLiteral("Juntando os arquivos em %1").arg(shown_name(table));
    combining_ = true;
    send(false);
}

void JobProgress::file_fetched(std::size_t file) {
    fetched(file, true);
}

void JobProgress::file_arrived(std::size_t file) {
    fetched(file, false);
}

void JobProgress::fetched(std::size_t file, bool rows_written) {
    const std::scoped_lock lock(mutex_);
    File& f = files_.at(file);
    set(f, f.weight, rows_written ? 100 : f.converted);
    if (!f.fetched)
        ++fetched_;
    f.fetched = true;
    send(false);
    // Separate from send(), which may hold its update back and names no file: the tally target
    // hears of this end either way.
    tell_tally(f.name);
}

void JobProgress::file_failed(std::size_t file) {
    const std::scoped_lock lock(mutex_);
    File& f = files_.at(file);
    set(f, f.weight, 100); // its share of the work is over, though nothing came of it
    // A file that had arrived moves from one count to the other: 5 fetched and 0 failed become 4
    // and 1.
    if (f.fetched)
        --fetched_;
    f.fetched = false;
    ++failed_;
    send(false);
    tell_tally(f.name);
}

void JobProgress::files_up_to_date(std::size_t count) {
    const std::scoped_lock lock(mutex_);
    up_to_date_ += count;
    send(false);
}

void JobProgress::note(const QString& text) {
    // Under the lock, as the label and the tally are told: a reader of all three hears them one at a time.
    const std::scoped_lock lock(mutex_);
    activity_ = text;
    send(false);
    if (notice_)
        notice_(text);
}

void JobProgress::flush() {
    const std::scoped_lock lock(mutex_);
    send(true);
}

// Under the lock, so that the values leave in the order they were reached.
void JobProgress::send(bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - last_sent_ < interval_)
        return;
    const int value = std::max(shown_percent_, percent());
    const QString text = label();
    if (value == shown_percent_ && text == shown_label_)
        return;
    // The interval restarts here, past the check for changes, so a report that altered nothing
    // visible does not delay the next.
    last_sent_ = at;
    if (text != shown_label_ && msg_)
        msg_(text);
    if (value != shown_percent_ && pbar_)
        pbar_(value);
    tell_tally({});
    shown_percent_ = value;
    shown_label_ = text;
}

void JobProgress::tell_tally(const QString& finished) {
    if (!tally_)
        return;
    tally_({selected_, fetched_, up_to_date_, failed_, bytes_, finished});
}

// Swaps the file's old worth in done_ for its new one, which keeps the sum current without a walk
// over the files. The old worth must be taken off before the fields change: it is then rounded
// just as it was when added.
void JobProgress::set(File& f, std::uint64_t received, int converted) {
    const auto worth = [](const File& g) {
        return g.received + g.weight * std::uint64_t(g.converted) / 100;
    };
    done_ -= worth(f);
    f.received = received;
    f.converted = converted;
    done_ += worth(f);
}

int JobProgress::percent() const {
    if (total_ == 0)
        return 0;
    // A finished file is worth twice its weight, hence the doubled total: with 3 MiB arrived out
    // of 4 MiB and nothing converted, 300 / 8 gives 37.
    return int(std::min<std::uint64_t>(done_ * 100 / (2 * total_), 100));
}

QString JobProgress::label() const {
    // A line for each thing told: a narrow dialog then wraps no file's name and no "3 de 8" across two lines.
    QString counts = QStringLiteral("Baixados: %1").arg(fetched_);
    if (up_to_date_ > 0)
        counts += QStringLiteral(" · já atualizados: %1").arg(up_to_date_);
    if (failed_ > 0)
        counts += QStringLiteral(" · com falha: %1").arg(failed_);
    if (activity_.isEmpty())
        return counts;
    if (combining_)
        return activity_ + u'\n' + counts;
    return activity_ + QStringLiteral("\nArquivo %1 de %2\n").arg(place_).arg(selected_) + counts;
}
