#include "table/combined_table.h"

#include "core/file_error.h"
#include "table/column_types.h"
#include "table/csv_writer.h"
#include "table/expanding_pipe.h"
#include "table/parallel_rows.h"
#include "table/parquet_writer.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

namespace {

// The key of the Parquet metadata that keeps each source's own fields (docs/parquet_form.md).
constexpr auto sources_key = "vorn.source_files";

QString shown_name(const TableSource& source) {
    const QString& kind = source.kind_of.isEmpty() ? source.input : source.kind_of;
    return kind.mid(kind.lastIndexOf(u'/') + 1);
}

bool is_compressed(const TableSource& source) {
    return shown_name(source).endsWith(QStringLiteral(".dbc"), Qt::CaseInsensitive);
}

// N and F hold the same numbers, and one year may declare F where another declares N.
char family(char type) {
    return type == 'F' ? 'N' : type;
}

bool same_field(const DbfFieldType& a, const DbfFieldType& b) {
    return a.type == b.type && a.width == b.width && a.decimals == b.decimals;
}

QByteArrayView without_leading_blanks(QByteArrayView value) {
    qsizetype begin = 0;
    while (begin < value.size() && (value[begin] == ' ' || value[begin] == '\0'))
        ++begin;
    return value.sliced(begin);
}

// One source's table open for reading: a DBF from its file, or a DBC's table as the decompressor expands it.
class SourceTable final {
public:
    SourceTable(const TableSource& source, const QString& decompressor, const CancelCheck& cancelled) {
        const QString name = shown_name(source);
        struct stat info {};
        if (::stat(QFile::encodeName(source.input).constData(), &info) == 0 && S_ISFIFO(info.st_mode))
            throw FileError(QStringLiteral("Não foi possível ler a tabela %1: é um pipe nomeado, que só pode ser lido "
                                           "uma vez, e a tabela única lê cada arquivo duas vezes.")
                                .arg(name));
        if (!is_compressed(source)) {
            reader_.emplace(source.input, name);
            return;
        }
        pipe_.emplace(decompressor, source.input, name);
        try {
            // The decompressor may itself be waiting on a named pipe.
            wait_for_table(pipe_->table(), cancelled);
            reader_.emplace(pipe_->table(), name.left(name.size() - 4) + QStringLiteral(".dbf"));
        } catch (const FileError&) {
            pipe_->explain_failure();
            throw;
        }
    }

    DbfReader& reader() { return *reader_; }

    // Once the records are read: nothing follows them, and a DBC's decompressor checked the whole table.
    void finish() {
        try {
            reader_->check_no_more_records();
        } catch (const FileError&) {
            explain_failure();
            throw;
        }
        if (pipe_)
            pipe_->finish();
    }

    // When reading failed: the decompressor's own reason, if it failed, says more than a table cut short.
    void explain_failure() {
        if (pipe_)
            pipe_->explain_failure();
    }

private:
    // Declared first, so that the reader goes before the decompressor it reads from is stopped.
    std::optional<ExpandingPipe> pipe_;
    std::optional<DbfReader> reader_;
};

struct SourceHeader {
    QStringList names;
    std::vector<DbfFieldType> types;
    std::uint32_t declared = 0;
    // The records there is room to set aside for (DbfReader::records_at_most()).
    std::uint64_t at_most = 0;
};

SourceHeader header_of(const TableSource& source, const QString& decompressor, const CancelCheck& cancelled) {
    // A DBC's decompressor is stopped and waited for as the table goes, with only its header read.
    SourceTable table(source, decompressor, cancelled);
    const DbfReader& reader = table.reader();
    return {reader.field_names(), reader.field_types(), reader.record_count(), reader.records_at_most()};
}

// As many threads as a conversion of the files one by one runs, and no more than the sources.
std::size_t threads_for(const std::vector<TableSource>& sources) {
    return std::min(sources.size(), std::size_t(std::max(QThread::idealThreadCount(), 1)));
}

// Every source's header, read on `threads` threads, this one among them: a DBC's costs its decompressor's start.
// Throws the first failure in the sources' order.
std::vector<SourceHeader> headers_of(const std::vector<TableSource>& sources, const QString& decompressor,
                                     const CancelCheck& cancelled, std::size_t threads) {
    std::vector<SourceHeader> headers(sources.size());
    std::vector<std::exception_ptr> failures(sources.size());
    std::atomic<std::size_t> next{0};
    const auto read = [&] {
        for (std::size_t s = 0; (s = next.fetch_add(1)) < sources.size();) {
            try {
                throw_if_cancelled(cancelled);
                headers[s] = header_of(sources[s], decompressor, cancelled);
            } catch (...) {
                failures[s] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(read);
        } catch (const std::system_error&) {
            break; // this thread reads them all, if need be
        }
    }
    read();
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return headers;
}

// A column of the combined table, and where each source has it.
struct CombinedColumn {
    ParquetColumn parquet;
    // The value is taken without the blanks around it: the column is text where a source's field is not.
    bool trimmed = false;
};

struct Layout {
    std::vector<CombinedColumn> columns;
    // For each source, for each column, the source's field index, or -1 where it has none.
    std::vector<std::vector<int>> fields;
    std::vector<TypeChange> changes;
    std::vector<SourceRenamed> renamed;
};

Layout layout_of(const std::vector<TableSource>& sources, const std::vector<SourceHeader>& headers) {
    Layout layout;
    // A column's key: its name without regard to case, so that "idade" of one year and "IDADE" of the next are one
    // column, as a reader of the table would take them. Within a file, names are made unique first: a repeated one is
    // the file's second column of that name, and matches the second of another file.
    QHash<QString, std::size_t> column_of;
    std::vector<std::vector<std::pair<std::size_t, int>>> present; // per column: (source, field)
    std::vector<QString> names;
    for (std::size_t s = 0; s < headers.size(); ++s) {
        std::vector<RenamedColumn> renamed;
        const QStringList own = unique_column_names(headers[s].names, renamed, {origin_column()});
        if (!renamed.empty())
            layout.renamed.push_back({sources[s].origin, std::move(renamed)});
        for (qsizetype f = 0; f < own.size(); ++f) {
            const QString& name = own[f];
            const QString key = name.toCaseFolded();
            auto found = column_of.find(key);
            if (found == column_of.end()) {
                found = column_of.insert(key, names.size());
                names.push_back(name);
                present.emplace_back();
            }
            present[*found].emplace_back(s, int(f));
        }
    }
    layout.fields.assign(headers.size(), std::vector<int>(names.size(), -1));
    for (std::size_t c = 0; c < names.size(); ++c) {
        const DbfFieldType& first = headers[present[c][0].first].types[std::size_t(present[c][0].second)];
        DbfFieldType widest{first.type, 0, 0};
        bool one_family = true;
        bool one_width = true;
        for (const auto& [s, f] : present[c]) {
            layout.fields[s][std::size_t(c)] = f;
            const DbfFieldType& field = headers[s].types[std::size_t(f)];
            one_family = one_family && family(field.type) == family(first.type);
            one_width = one_width && field.width == first.width;
            widest.width = std::max(widest.width, field.width);
            widest.decimals = std::max(widest.decimals, field.decimals);
        }
        CombinedColumn column{{names[c], column_type(widest), widest.width, widest}, false};
        // Bytes kept as they are cannot be padded to another width, nor be null where a source lacks them.
        const bool raw_differs =
            column.parquet.type == ColumnType::raw_text && (!one_width || present[c].size() != headers.size());
        if (!one_family || raw_differs) {
            column.parquet.type = ColumnType::text;
            column.trimmed = true;
        }
        if (!one_family) {
            column.parquet.described = {'C', widest.width, 0};
            TypeChange change{names[c], {}};
            for (const auto& [s, f] : present[c])
                change.fields.push_back({sources[s].origin, headers[s].types[std::size_t(f)]});
            layout.changes.push_back(std::move(change));
        }
        layout.columns.push_back(std::move(column));
    }
    return layout;
}

QJsonObject field_json(const QString& name, const DbfFieldType& field) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("type"), QString(QChar(char16_t(static_cast<unsigned char>(field.type))))},
            {QStringLiteral("width"), qint64(field.width)},
            {QStringLiteral("decimals"), qint64(field.decimals)}};
}

// Throws FileError when `reader`'s fields are no longer those of the source's `header`, read first.
void check_unchanged(const TableSource& source, const SourceHeader& header, const DbfReader& reader) {
    if (reader.field_names() != header.names || !std::ranges::equal(reader.field_types(), header.types, same_field))
        throw FileError(QStringLiteral("A tabela %1 mudou durante a conversão.").arg(shown_name(source)));
}

// Thrown within a source's conversion that is given up: the table is stopped, or an earlier source failed.
struct Halted {};

// Reads the records of `source`, whose header was `header`, calling `write(values)` for each with the field views of
// the record. Every row counts in `progress` (now and then, and all of them at the end); `halted` is asked after
// each. Returns the rows.
template <typename Write>
std::uint64_t read_source(const TableSource& source, const SourceHeader& header, const QString& decompressor,
                          const CancelCheck& cancelled, const std::function<bool()>& halted,
                          std::atomic<std::uint64_t>& progress, Write&& write) {
    SourceTable table(source, decompressor, cancelled);
    DbfReader& reader = table.reader();
    check_unchanged(source, header, reader);
    std::vector<QByteArrayView> values;
    std::uint64_t rows = 0;
    try {
        while (reader.read_record(values)) {
            if (halted())
                throw Halted();
            write(values);
            // Not after every row: the counters of sources side by side share the processor's cache lines.
            if (++rows % 1024 == 0)
                progress.store(rows, std::memory_order_relaxed);
        }
    } catch (const FileError&) {
        table.explain_failure();
        throw;
    }
    table.finish();
    progress.store(rows, std::memory_order_relaxed);
    return rows;
}

// A source's record laid out in the combined columns' order, its cells one after the other and a missing one empty
// between them: the CSV encoder takes such a row as one record, as it takes a file's own rows, instead of scanning
// it cell by cell.
class OrderedRow final {
public:
    // `fields`: for each combined column, the source's field index, or -1.
    explicit OrderedRow(const std::vector<int>& fields) : fields_(fields), views_(fields.size()) {}

    // `values` are followed by DbfReader::readable_past_records readable bytes, as a RowCoder's records are.
    std::span<const QByteArrayView> put(std::span<const QByteArrayView> values) {
        if (!learnt_)
            learn(values);
        // Sixteen bytes at a time, past a run's end too: the next run, or the spare bytes at the end, take them.
        // Runs are a few dozen bytes, and a call to memcpy for each cost more than the copying.
        for (const Run& run : runs_) {
            const char* const from = values[run.field].data();
            char* const to = bytes_.get() + run.to;
            for (std::size_t at = 0; at < run.size; at += block)
                std::memcpy(to + at, from + at, block);
        }
        return views_;
    }

private:
    static constexpr std::size_t block = 16;
    static_assert(block <= DbfReader::readable_past_records);

    struct Run {
        std::size_t field;
        std::size_t to;
        std::size_t size;
    };

    // Every record of a table has the same field widths and places: the first one shows them.
    void learn(std::span<const QByteArrayView> values) {
        std::size_t size = 0;
        std::vector<std::size_t> at(fields_.size());
        for (std::size_t c = 0; c < fields_.size(); ++c) {
            at[c] = size;
            if (fields_[c] >= 0)
                size += std::size_t(values[std::size_t(fields_[c])].size());
        }
        bytes_ = std::make_unique<char[]>(size + block);
        for (std::size_t c = 0; c < fields_.size(); ++c) {
            if (fields_[c] < 0) {
                views_[c] = QByteArrayView(bytes_.get() + at[c], 0);
                continue;
            }
            const auto f = std::size_t(fields_[c]);
            const QByteArrayView value = values[f];
            views_[c] = QByteArrayView(bytes_.get() + at[c], value.size());
            // Fields that follow each other in the record and in the row go in one copy.
            if (!runs_.empty()) {
                Run& last = runs_.back();
                const QByteArrayView before = values[last.field];
                if (last.to + last.size == at[c] && before.data() + last.size == value.data()) {
                    last.size += std::size_t(value.size());
                    continue;
                }
            }
            runs_.push_back({f, at[c], std::size_t(value.size())});
        }
        learnt_ = true;
    }

    std::vector<int> fields_;
    std::vector<QByteArrayView> views_;
    std::vector<Run> runs_;
    std::unique_ptr<char[]> bytes_;
    bool learnt_ = false;
};

// The sources converted side by side, each by a worker thread into a part: a hidden file in the table's folder,
// held by its writer (OutputFile::hold). The thread that called convert_combined appends the parts to the table in
// the sources' order as they are done, and lets each go at once; a worker starts a source only while it lies within
// a few of the one awaited, so that the disk holds the table and only a few parts besides, and memory those of the
// parts being written.
//
// A source that fails gives up the sources after it, but not those before: they go on, and the table fails with
// the first failure in the sources' order, the one that converting them one after the other would have met.
template <typename Writer> class SideBySide final {
public:
    struct Part {
        std::unique_ptr<Writer> writer;
        std::uint64_t rows = 0;
    };
    // What a source's conversion is handed: `halted`, to ask as it goes, and `progress`, to count its rows in.
    struct Turn {
        const std::function<bool()>& halted;
        std::atomic<std::uint64_t>& progress;
    };
    // Converts source `s` into a part, held.
    using Convert = std::function<Part(std::size_t s, const Turn& turn)>;
    // Appends source `s`'s part to the table.
    using Take = std::function<void(std::size_t s, Writer& part, std::uint64_t rows)>;

    SideBySide(std::size_t sources, std::uint64_t declared, const std::function<void(int)>& pbar,
               const CancelCheck& cancelled)
        : slots_(sources), declared_(declared), pbar_(pbar), cancelled_(cancelled) {}

    // A stop or a failure comes here too: every worker is told, and waited for, before the parts go.
    ~SideBySide() { halt(); }

    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Converts every source with `convert` on up to `threads` workers and appends the parts with `take`, in order;
    // returns the rows. Throws the first failing source's error in the sources' order, or what `pbar` or `take`
    // threw, or Cancelled; every part is gone by then.
    std::uint64_t run(std::size_t threads, const Convert& convert, const Take& take) {
        ahead_ = threads + 1;
        for (std::size_t w = 0; w < threads; ++w) {
            try {
                workers_.emplace_back([this, &convert] { work(convert); });
            } catch (const std::system_error& e) {
                // Fewer workers do as well, if slower; none cannot.
                if (workers_.empty())
                    throw FileError(QStringLiteral("Não foi possível iniciar a conversão: %1.")
                                        .arg(QString::fromLocal8Bit(e.what())));
                break;
            }
        }
        std::uint64_t rows = 0;
        try {
            for (std::size_t s = 0; s < slots_.size(); ++s) {
                Part part = await(s);
                take(s, *part.writer, part.rows);
                part.writer.reset();
                rows += part.rows;
                {
                    const std::lock_guard lock(mutex_);
                    taken_ = s + 1;
                    appended_ += part.rows;
                }
                changed_.notify_all();
            }
            report();
        } catch (...) {
            // The workers use `convert`, which goes with this call.
            halt();
            throw;
        }
        halt();
        return rows;
    }

private:
    enum class State { waiting, running, done, failed, given_up };

    struct Slot {
        State state = State::waiting;
        Part part;
        std::exception_ptr failure;
        // Its own cache line: workers count side by side.
        alignas(64) std::atomic<std::uint64_t> progress{0};
    };

    bool given_up(std::size_t s) const {
        return halted_.load(std::memory_order_relaxed) || s > first_failed_.load(std::memory_order_relaxed);
    }

    void work(const Convert& convert) {
        for (;;) {
            std::size_t s = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock,
                              [this] { return next_ >= slots_.size() || given_up(next_) || next_ < taken_ + ahead_; });
                if (next_ >= slots_.size() || given_up(next_))
                    return;
                s = next_++;
                slots_[s].state = State::running;
            }
            const std::function<bool()> halted = [this, s] {
                return given_up(s);
            };
            Part part;
            std::exception_ptr failure;
            try {
                part = convert(s, Turn{halted, slots_[s].progress});
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                Slot& slot = slots_[s];
                if (!failure) {
                    slot.part = std::move(part);
                    slot.state = State::done;
                } else if (given_up(s)) {
                    // Whatever it ended with, the table ended first.
                    slot.state = State::given_up;
                } else {
                    slot.failure = failure;
                    slot.state = State::failed;
                    if (s < first_failed_.load(std::memory_order_relaxed))
                        first_failed_.store(s, std::memory_order_relaxed);
                }
            }
            changed_.notify_all();
        }
    }

    // Waits for source `s`'s part, telling the progress and asking for a cancel meanwhile.
    Part await(std::size_t s) {
        for (;;) {
            report();
            throw_if_cancelled(cancelled_);
            std::unique_lock lock(mutex_);
            Slot& slot = slots_[s];
            if (slot.state == State::waiting || slot.state == State::running) {
                changed_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            if (slot.state == State::failed)
                std::rethrow_exception(slot.failure);
            return std::move(slot.part);
        }
    }

    // The percentage of the headers' records that the workers have read, at least the last one told.
    void report() {
        if (!pbar_)
            return;
        std::uint64_t read = 0;
        {
            const std::lock_guard lock(mutex_);
            read = appended_;
            for (std::size_t s = taken_; s < next_; ++s)
                read += slots_[s].progress.load(std::memory_order_relaxed);
        }
        const int percent = declared_ == 0 ? 100 : int(std::min<std::uint64_t>(100, read * 100 / declared_));
        shown_ = std::max(shown_, percent);
        pbar_(shown_);
    }

    void halt() noexcept {
        {
            const std::lock_guard lock(mutex_);
            halted_.store(true, std::memory_order_relaxed);
        }
        changed_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

    std::vector<Slot> slots_;
    const std::uint64_t declared_;
    const std::function<void(int)>& pbar_;
    const CancelCheck& cancelled_;
    std::vector<std::thread> workers_;
    std::size_t ahead_ = 1;
    int shown_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under `mutex_`: the next source a worker takes, the sources appended, and their rows.
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    std::uint64_t appended_ = 0;
    // Written under `mutex_`, read by the workers after every row.
    std::atomic<bool> halted_{false};
    std::atomic<std::size_t> first_failed_{std::numeric_limits<std::size_t>::max()};
};

// What every source's conversion shares.
struct Combining {
    const std::vector<TableSource>& sources;
    const std::vector<SourceHeader>& headers;
    const Layout& layout;
    const QString& output;
    const QString& decompressor;
    const std::function<void(int)>& pbar;
    const ConvertOptions& options;

    std::uint64_t declared() const {
        std::uint64_t declared = 0;
        for (const SourceHeader& header : headers)
            declared += header.declared;
        return declared;
    }

    // Parquet parts written side by side: each holds its pages, about 20 MiB for a table of 18 columns, so that on a
    // machine of many cores the table would take as much memory as a part per core. Three keep it under 100 MiB
    // whatever the cores (four 1-million-record files: 54, 68 and 89 MiB with two, three and four parts), and the
    // decompressors and compression run beside them on the others.
    static constexpr std::size_t most_parts_at_once = 3;
    std::size_t parts_at_once() const { return std::min(threads_for(sources), most_parts_at_once); }

    // A worker waiting for a source's table stops at a cancel as at the table's own stop.
    CancelCheck cancelled(const std::function<bool()>& halted) const {
        return [this, &halted] {
            return halted() || (options.cancelled && options.cancelled());
        };
    }
};

// The sources one after the other, each written straight into the table: a CSV needs no part, as its rows need no
// row group of their own, and the threads of one source's conversion keep the cores as busy as sources side by side
// would, without a byte written twice.
CombinedSummary write_csv(const Combining& job) {
    CsvWriter csv(job.output);
    QStringList names;
    for (const CombinedColumn& column : job.layout.columns)
        names.append(column.parquet.name);
    names.append(origin_column());
    csv.write_row(names);
    const std::uint64_t declared = job.declared();
    std::uint64_t least = 0;
    for (std::size_t s = 0; s < job.sources.size(); ++s) {
        const std::uint64_t field_bytes =
            stored_bytes(job.headers[s].types) + std::uint64_t(job.sources[s].origin.toUtf8().size());
        least += csv_row::least_bytes(job.headers[s].at_most, field_bytes, std::size_t(names.size()));
    }
    csv.reserve_room(least);
    CombinedSummary summary;
    std::uint64_t before = 0; // the records that the headers of the sources done declared
    // The next source is opened while this one is written: its decompressor starts and fills its pipe meanwhile, so
    // that its rows follow this one's without a wait. A failure to open it is its own, told in its turn.
    const auto open = [&job](std::size_t s) {
        return std::make_unique<SourceTable>(job.sources[s], job.decompressor, job.options.cancelled);
    };
    std::unique_ptr<SourceTable> next;
    std::exception_ptr next_failure;
    for (std::size_t s = 0; s < job.sources.size(); ++s) {
        throw_if_cancelled(job.options.cancelled);
        if (next_failure)
            std::rethrow_exception(next_failure);
        const std::unique_ptr<SourceTable> opened = next ? std::move(next) : open(s);
        SourceTable& table = *opened;
        if (s + 1 < job.sources.size()) {
            try {
                next = open(s + 1);
            } catch (const FileError&) {
                next_failure = std::current_exception();
            }
        }
        DbfReader& reader = table.reader();
        check_unchanged(job.sources[s], job.headers[s], reader);
        const std::uint64_t own = job.headers[s].declared;
        const auto pbar = [&](int percent) {
            // Called only once a row is written: `declared` counts it.
            if (job.pbar)
                job.pbar(int((before + own * std::uint64_t(percent) / 100) * 100 / declared));
        };
        // Each thread lays the source's records out in the table's columns in a row of its own.
        const QByteArray last = csv_row::last_field(job.sources[s].origin.toUtf8(), !job.layout.columns.empty());
        const auto coder = [&reader, &fields = job.layout.fields[s], &last]() -> RowCoder {
            auto row = std::make_shared<OrderedRow>(fields);
            auto encoder = std::make_shared<csv_row::Encoder>();
            auto values = std::make_shared<std::vector<QByteArrayView>>();
            return [&reader, &last, row, encoder, values, first = true](const char* records, std::size_t count,
                                                                        EncodedRows& out) mutable {
                return each_live_record(
                    reader, records, count, *values, [&](const std::vector<QByteArrayView>& fields) {
                        const std::span<const QByteArrayView> cells = row->put(fields);
                        // Every row lies where the first did: its layout needs no second look.
                        const std::size_t room = first ? encoder->prepare(cells, true) : encoder->prepare_again();
                        first = false;
                        char* const at = out.room(room + std::size_t(last.size()));
                        out.grow_to(csv_row::put_with_last(*encoder, at, last));
                    });
            };
        };
        try {
            summary.records +=
                write_rows_in_parallel(reader, csv, pbar, conversion_threads(reader), stretch_for(reader), coder);
        } catch (const FileError&) {
            table.explain_failure();
            throw;
        }
        table.finish();
        before += own;
    }
    csv.close();
    summary.columns = std::uint32_t(names.size());
    return summary;
}

CombinedSummary write_parquet(const Combining& job) {
    ParquetWriter parquet(job.output, job.options.parquet_limits);
    std::vector<ParquetColumn> columns;
    for (const CombinedColumn& column : job.layout.columns)
        columns.push_back(column.parquet);
    std::size_t origin_width = 1;
    for (const TableSource& source : job.sources)
        origin_width = std::max<std::size_t>(origin_width, std::size_t(source.origin.toUtf8().size()));
    columns.push_back({origin_column(), ColumnType::utf8_text, origin_width, {'C', origin_width, 0}});
    parquet.begin(columns);

    using Run = SideBySide<ParquetWriter>;
    Run run(job.sources.size(), job.declared(), job.pbar, job.options.cancelled);
    CombinedSummary summary;
    QJsonArray files;
    summary.records = run.run(
        job.parts_at_once(),
        [&](std::size_t s, const Run::Turn& turn) {
            const std::vector<int>& fields = job.layout.fields[s];
            std::vector<ParquetColumn> own = columns;
            // Where the source has a column: the field, and whether its value is taken without leading blanks.
            struct Cell {
                std::size_t column;
                std::size_t field;
                bool trimmed;
            };
            std::vector<Cell> cells;
            for (std::size_t c = 0; c < fields.size(); ++c) {
                own[c].always_null = fields[c] < 0;
                if (fields[c] >= 0)
                    cells.push_back({c, std::size_t(fields[c]), job.layout.columns[c].trimmed});
            }
            Run::Part part{std::make_unique<ParquetWriter>(job.output, job.options.parquet_limits), 0};
            part.writer->begin(own, job.headers[s].declared);
            const QByteArray origin = job.sources[s].origin.toUtf8();
            std::vector<QByteArrayView> row(own.size());
            row.back() = origin;
            part.rows = read_source(job.sources[s], job.headers[s], job.decompressor, job.cancelled(turn.halted),
                                    turn.halted, turn.progress, [&](const std::vector<QByteArrayView>& values) {
                                        for (const Cell& cell : cells)
                                            row[cell.column] = cell.trimmed ? without_leading_blanks(values[cell.field])
                                                                            : values[cell.field];
                                        part.writer->write_record(row);
                                    });
            part.writer->hold();
            return part;
        },
        [&](std::size_t s, ParquetWriter& part, std::uint64_t rows) {
            const std::vector<std::uint64_t> counts = part.unparsable();
            SourceUnparsable nulled{job.sources[s].origin, {}};
            for (std::size_t c = 0; c < counts.size(); ++c)
                if (counts[c] > 0)
                    nulled.columns.push_back({columns[c].name, counts[c]});
            if (!nulled.columns.empty())
                summary.unparsable.push_back(std::move(nulled));
            parquet.append(part);
            const SourceHeader& header = job.headers[s];
            QJsonArray fields;
            for (qsizetype f = 0; f < header.names.size(); ++f)
                fields.append(field_json(header.names[f], header.types[std::size_t(f)]));
            files.append(QJsonObject{{QStringLiteral("origin"), job.sources[s].origin},
                                     {QStringLiteral("records"), qint64(rows)},
                                     {QStringLiteral("fields"), fields}});
        });
    parquet.add_metadata(sources_key, QJsonDocument(files).toJson(QJsonDocument::Compact).toStdString());
    parquet.close();
    summary.columns = std::uint32_t(columns.size());
    return summary;
}

} // namespace

QString origin_column() {
    return QStringLiteral("ARQUIVO_ORIGEM");
}

CombinedSummary convert_combined(const std::vector<TableSource>& sources, const QString& output,
                                 const QString& decompressor, const std::function<void(int)>& pbar,
                                 const ConvertOptions& options) {
    if (sources.empty())
        throw FileError(QStringLiteral("Nenhuma tabela para juntar em %1.").arg(output));
    const std::vector<SourceHeader> headers =
        headers_of(sources, decompressor, options.cancelled, threads_for(sources));
    const Layout layout = layout_of(sources, headers);
    const Combining job{sources, headers, layout, output, decompressor, pbar, options};
    CombinedSummary summary = options.format == OutputFormat::parquet ? write_parquet(job) : write_csv(job);
    summary.type_changes = layout.changes;
    summary.renamed = layout.renamed;
    return summary;
}

QString type_change_text(const TypeChange& change) {
    QStringList fields;
    for (const SourceField& field : change.fields)
        fields.append(
            QStringLiteral("%1 %2").arg(field.origin, QChar(char16_t(static_cast<unsigned char>(field.field.type)))));
    return QStringLiteral("a coluna %1 tem tipos diferentes nos arquivos (%2) e ficou como texto em todos.")
        .arg(change.column, fields.join(QStringLiteral(", ")));
}

QString table_name_problem(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(u'/') ||
        name.contains(QChar(0)))
        return QStringLiteral("o nome da tabela deve ser um nome de arquivo, sem pasta: \"%1\".").arg(name);
    return {};
}

QString table_file_name(const QString& name, OutputFormat format) {
    const QString extension = format_extension(format);
    return name.endsWith(extension, Qt::CaseInsensitive) ? name : name + extension;
}
