#include "table/parquet_writer.h"

#include "core/file_error.h"
#include "core/output_file.h"
#include "table/parquet_columns.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

namespace format = parquet_format;
using parquet_columns::Column;
using parquet_columns::Page;

// Every Parquet file starts and ends with these four bytes.
constexpr std::string_view magic = "PAR1";

// The key of the key-value metadata that describes the table's fields (docs/parquet_form.md).
constexpr auto fields_key = "vorn.dbf_fields";

// The records gathered before they are typed, a column at a time: a batch that stays in the processor's cache.
constexpr std::size_t batch_bytes = 256 * 1024;

// Full pages waiting for the compressing thread: enough that neither thread waits for the other's every page,
// few enough that they add little to the memory of a row group.
constexpr std::size_t pages_in_flight = 4;

std::string created_by() {
    return std::string("vorn-desktop version ") + VORN_VERSION;
}

std::string fields_metadata(const std::vector<Column>& columns, const std::vector<DbfFieldType>& described,
                            const std::vector<std::uint64_t>& unparsable) {
    QJsonArray fields;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& column = columns[c];
        const DbfFieldType& field = described[c];
        fields.append(QJsonObject{
            {QStringLiteral("name"), QString::fromStdString(column.name())},
            {QStringLiteral("type"), QString(QChar(char16_t(static_cast<unsigned char>(field.type))))},
            {QStringLiteral("width"), qint64(field.width)},
            {QStringLiteral("decimals"), qint64(field.decimals)},
            {QStringLiteral("unparsable"), qint64(unparsable[c])},
        });
    }
    return QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// The records are typed by the thread that writes them, and the full pages encoded and compressed by a thread of
// the writer's own, so that compression, the larger half of the work, runs beside the typing on a second core.
// The typing thread compresses too whenever it would otherwise wait: while the pages in flight are too many, and
// for the last pages of a row group. A column's pages go into its chunk in their order, one at a time: a thread
// takes the first page in flight whose column no other is writing. The columns' chunks are touched by those
// threads only while pages are in flight; a row group is written out once none is.
struct ParquetWriter::Impl {
    Impl(const QString& path, ParquetLimits limits)
        : file(QFileInfo(path).path(), QFileInfo(path).fileName()), limits(limits) {}

    ~Impl() { stop_compressing(); }

    void stop_compressing() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (compressing.joinable())
            compressing.join();
    }

    void write(std::string_view bytes) {
        file.write(bytes.data(), bytes.size());
        offset += std::int64_t(bytes.size());
    }

    // Throws what a compressing thread failed with; with `mutex` held.
    void rethrow_failure() const {
        if (failure)
            std::rethrow_exception(failure);
    }

    // The first page in flight whose column no thread is writing, or the queue's end; with `mutex` held.
    std::deque<std::pair<std::size_t, Page>>::iterator ready_page() {
        return std::find_if(queue.begin(), queue.end(), [this](const auto& entry) { return !writing[entry.first]; });
    }

    // Writes the page at `ready` (ready_page()) into its column's chunk, `mutex` released meanwhile, and keeps its
    // room for the column to fill again. With `lock` held on entry and on return.
    void write_ready(std::unique_lock<std::mutex>& lock,
                     const std::deque<std::pair<std::size_t, Page>>::iterator& ready,
                     parquet_columns::PageCompressor& compressor, std::string& scratch) {
        auto [c, page] = std::move(*ready);
        queue.erase(ready);
        writing[c] = 1;
        ++busy;
        lock.unlock();
        std::exception_ptr failed;
        try {
            columns[c].write_page(page, compressor, scratch, file.final_path());
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        writing[c] = 0;
        --busy;
        if (failed && !failure)
            failure = failed;
        spares[c].push_back(std::move(page));
        changed.notify_all();
    }

    // Waits until `done`, writing pages meanwhile rather than idling; throws what a compressing thread failed with.
    template <typename Done> void wait_writing(std::unique_lock<std::mutex>& lock, Done done) {
        while (!done() && !failure) {
            const auto ready = ready_page();
            if (ready != queue.end())
                write_ready(lock, ready, own_compressor(), scratch);
            else
                changed.wait(lock);
        }
        rethrow_failure();
    }

    parquet_columns::PageCompressor& own_compressor() {
        if (!typing_compressor)
            typing_compressor.emplace();
        return *typing_compressor;
    }

    // Hands the full page of column `c` to the compressing thread, while too many are in flight compressing one.
    void hand_over(std::size_t c) {
        Page next;
        {
            std::unique_lock lock(mutex);
            wait_writing(lock, [this] { return queue.size() < pages_in_flight; });
            if (!spares[c].empty()) {
                next = std::move(spares[c].back());
                spares[c].pop_back();
            }
        }
        Page full = columns[c].take_page(std::move(next));
        {
            const std::lock_guard lock(mutex);
            queue.emplace_back(c, std::move(full));
        }
        changed.notify_all();
        if (!compressing.joinable())
            compressing = std::thread([this] { compress_pages(); });
    }

    // Until every page handed over is in its column's chunk, compresses them too.
    void wait_for_pages() {
        std::unique_lock lock(mutex);
        wait_writing(lock, [this] { return queue.empty() && busy == 0; });
    }

    // Compression runs at the lowest priority, in the time that the decompressor and the typing leave: those two are
    // what the rows wait on, and with compression beside them at equal weight they took turns with it on two cores,
    // the decompressor waiting on a full pipe a third of the time. Nothing starves: while the pages in flight are
    // too many, the typing thread compresses them itself, at its own priority.
    void compress_pages() {
#ifdef __linux__
        (void)::setpriority(PRIO_PROCESS, ::gettid(), 19);
#endif
        parquet_columns::PageCompressor compressor;
        std::string scratch;
        std::unique_lock lock(mutex);
        while (true) {
            auto ready = queue.end();
            changed.wait(lock, [&] { return stopping || failure || (ready = ready_page()) != queue.end(); });
            if (stopping || failure)
                return;
            write_ready(lock, ready, compressor, scratch);
        }
    }

    // Types the records gathered, a column at a time.
    void type_batch() {
        type_rows(batch.get(), row_size, batch_rows);
        batch_rows = 0;
    }

    // Types `count` rows laid out as the batch's, the first at `first` and each `stride` bytes after the one before.
    void type_rows(const char* first, std::size_t stride, std::size_t count) {
        if (count == 0)
            return;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!always_null[c])
                group_bytes +=
                    columns[c].add_values(first + field_offsets[c], stride, count, [this, c] { hand_over(c); });
    }

    // For each column, the values that became null because they did not parse: those of the parts appended and
    // this writer's own.
    std::vector<std::uint64_t> unparsable_counts() {
        type_batch();
        std::vector<std::uint64_t> counts = carried;
        for (std::size_t c = 0; c < columns.size(); ++c)
            counts[c] += columns[c].unparsable();
        return counts;
    }

    // Keeps a row group's description, numbered by its place in the file as far as the field can count; a part's
    // groups come here numbered by their place in the part.
    void add_row_group(format::RowGroup& group) {
        if (row_groups.size() <= std::size_t(INT16_MAX))
            group.__set_ordinal(std::int16_t(row_groups.size()));
        else
            group.__isset.ordinal = false;
        row_groups.push_back(std::move(group));
    }

    // Writes the row group under way, each column's chunk after the other, and keeps its description.
    void flush_row_group() {
        type_batch();
        if (group_rows == 0)
            return;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!columns[c].page_empty())
                hand_over(c);
        wait_for_pages();
        // A column that no record has is one page of nulls, made here: none of it was ever in memory.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (always_null[c])
                columns[c].write_nulls(std::int32_t(group_rows), own_compressor(), scratch, file.final_path());
        }
        format::RowGroup group;
        group.__set_file_offset(offset);
        std::int64_t uncompressed = 0;
        std::vector<format::ColumnChunk> chunks;
        chunks.reserve(columns.size());
        for (Column& column : columns) {
            const std::int64_t at = offset;
            write(column.chunk());
            uncompressed += column.chunk_uncompressed();
            chunks.push_back(column.finish_chunk(at));
        }
        group.__set_columns(chunks);
        group.__set_total_byte_size(uncompressed);
        group.__set_num_rows(std::int64_t(group_rows));
        group.__set_total_compressed_size(offset - group.file_offset);
        add_row_group(group);
        group_rows = 0;
        group_bytes = 0;
    }

    void finish() {
        flush_row_group();
        format::FileMetaData footer;
        footer.__set_version(1);
        std::vector<format::SchemaElement> schema;
        format::SchemaElement root;
        root.__set_name("schema");
        root.__set_num_children(std::int32_t(columns.size()));
        schema.push_back(root);
        std::vector<format::ColumnOrder> orders;
        for (const Column& column : columns) {
            schema.push_back(column.schema());
            // Statistics are ordered by each type's own order: signed numbers, text as unsigned bytes.
            format::ColumnOrder order;
            order.__set_TYPE_ORDER({});
            orders.push_back(order);
        }
        footer.__set_schema(schema);
        footer.__set_num_rows(rows);
        footer.__set_row_groups(row_groups);
        format::KeyValue fields;
        fields.__set_key(fields_key);
        fields.__set_value(fields_metadata(columns, described, unparsable_counts()));
        std::vector<format::KeyValue> metadata{fields};
        metadata.insert(metadata.end(), more_metadata.begin(), more_metadata.end());
        footer.__set_key_value_metadata(metadata);
        footer.__set_created_by(created_by());
        footer.__set_column_orders(orders);

        std::string tail;
        parquet_columns::append_compact(tail, footer);
        const auto length = std::uint32_t(tail.size());
        for (int i = 0; i < 4; ++i)
            tail.push_back(char(length >> (8 * i)));
        tail.append(magic);
        write(tail);
    }

    OutputFile file;
    ParquetLimits limits;
    std::vector<Column> columns;
    std::vector<DbfFieldType> described;
    std::vector<format::KeyValue> more_metadata;
    // Per column: whether no record has it (ParquetColumn::always_null); the unparsable values of the parts
    // appended, or of this part's own rows once it is held.
    std::vector<char> always_null;
    std::vector<std::uint64_t> carried;
    // What the typing thread compresses with, when it does (wait_writing(), write_nulls()).
    std::optional<parquet_columns::PageCompressor> typing_compressor;
    std::string scratch;
    // The batch: records one after the other, each field at its place in `field_offsets`, `row_size` bytes each.
    std::vector<std::size_t> field_offsets;
    std::vector<std::size_t> field_widths;
    // The columns whose fields have bytes to copy: a column always null has none (nor a field of no bytes).
    std::vector<std::size_t> copied;
    std::size_t row_size = 0;
    std::unique_ptr<char[]> batch;
    std::size_t batch_capacity = 0;
    std::size_t batch_rows = 0;
    std::vector<format::RowGroup> row_groups;
    std::uint64_t group_rows = 0;
    std::size_t group_bytes = 0;
    std::int64_t rows = 0;
    std::int64_t offset = 0;

    // Shared with the compressing thread, under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, Page>> queue;
    // Each column's pages that the compressing threads are done with, for the column to fill again; whether a
    // thread is writing one of its pages; and how many are.
    std::vector<std::vector<Page>> spares;
    std::vector<char> writing;
    std::size_t busy = 0;
    bool stopping = false;
    std::exception_ptr failure;
    // Started with the first full page: a table of one page a column never needs it.
    std::thread compressing;
};

ParquetWriter::ParquetWriter(const QString& path, ParquetLimits limits) : impl_(std::make_unique<Impl>(path, limits)) {
    impl_->write(magic);
}

ParquetWriter::~ParquetWriter() = default;

void ParquetWriter::begin(const QStringList& names, const std::vector<DbfFieldType>& types,
                          std::uint64_t expected_rows) {
    std::vector<ParquetColumn> columns;
    columns.reserve(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        columns.push_back({names.value(qsizetype(i)), column_type(types[i]), types[i].width, types[i]});
    begin(columns, expected_rows);
}

void ParquetWriter::begin(const std::vector<ParquetColumn>& columns, std::uint64_t expected_rows) {
    // The pages of all columns together stay within a row group's bytes, however many columns there are; a page
    // smaller than this gains a large table nothing, and costs a header and a compressor's start.
    constexpr std::size_t smallest_page = 64 * 1024;
    const ParquetLimits& limits = impl_->limits;
    const std::size_t page_limit = std::min(
        limits.page_bytes, std::max(smallest_page, limits.row_group_bytes / std::max<std::size_t>(columns.size(), 1)));
    // A column of a small table holds little: pages of an eighth of it, down to half the smallest, are compressed
    // while the records are still typed, and their memory is filled again, rather than the whole column waiting in
    // memory touched for it alone until the end. A page's first touch is most of what typing a small table costs.
    const auto column_page_limit = [&](const ParquetColumn& column) {
        if (expected_rows == 0)
            return page_limit;
        const std::uint64_t bytes = expected_rows * (std::max<std::uint64_t>(column.width, 8) + 5);
        return std::min<std::size_t>(page_limit, std::max<std::uint64_t>(smallest_page / 2, bytes / 8));
    };
    impl_->columns.clear();
    impl_->columns.reserve(columns.size());
    impl_->described.clear();
    impl_->always_null.clear();
    for (const ParquetColumn& column : columns) {
        impl_->columns.emplace_back(column.name.toStdString(), column.type, column.width, column_page_limit(column));
        impl_->described.push_back(column.described);
        impl_->always_null.push_back(column.always_null ? 1 : 0);
    }
    impl_->carried.assign(columns.size(), 0);
    impl_->spares.clear();
    impl_->spares.resize(columns.size());
    impl_->writing.assign(columns.size(), 0);
    impl_->field_offsets.clear();
    impl_->field_widths.clear();
    impl_->copied.clear();
    impl_->row_size = 0;
    for (const ParquetColumn& column : columns) {
        // A column always null takes no room in the batch: write_record() copies nothing of it.
        const std::size_t width = column.always_null ? 0 : column.width;
        if (width > 0)
            impl_->copied.push_back(impl_->field_widths.size());
        impl_->field_offsets.push_back(impl_->row_size);
        impl_->field_widths.push_back(width);
        impl_->row_size += width;
    }
    impl_->batch_capacity = std::max<std::size_t>(1, batch_bytes / std::max<std::size_t>(impl_->row_size, 1));
    // Room past the records: a column reads more than a value's own bytes from its start (parquet_columns.h).
    impl_->batch = std::make_unique_for_overwrite<char[]>(impl_->batch_capacity * impl_->row_size +
                                                          parquet_columns::Column::readable_bytes);
}

void ParquetWriter::add_metadata(const std::string& key, const std::string& value) {
    format::KeyValue entry;
    entry.__set_key(key);
    entry.__set_value(value);
    impl_->more_metadata.push_back(std::move(entry));
}

void ParquetWriter::write_record(std::span<const QByteArrayView> fields) {
    Impl& w = *impl_;
    char* const row = w.batch.get() + w.batch_rows * w.row_size;
    // A reader's record has its fields one after the other, as a batch row does, and so do most of a combined
    // table's row: fields that follow each other whole, in the record and in the row alike, go in one copy.
    const char* run = nullptr; // the source of the copy under way, to `run_at` in the row, `run_size` bytes
    std::size_t run_at = 0;
    std::size_t run_size = 0;
    for (const std::size_t i : w.copied) {
        const std::size_t width = w.field_widths[i];
        const QByteArrayView field = i < fields.size() ? fields[i] : QByteArrayView();
        if (std::size_t(field.size()) == width) {
            if (run != nullptr && field.data() == run + run_size && w.field_offsets[i] == run_at + run_size) {
                run_size += width;
                continue;
            }
            if (run != nullptr)
                std::memcpy(row + run_at, run, run_size);
            run = field.data();
            run_at = w.field_offsets[i];
            run_size = width;
            continue;
        }
        const std::size_t size = std::min(std::size_t(field.size()), width);
        if (size > 0)
            std::memcpy(row + w.field_offsets[i], field.data(), size);
        std::memset(row + w.field_offsets[i] + size, ' ', width - size);
    }
    if (run != nullptr)
        std::memcpy(row + run_at, run, run_size);
    ++w.batch_rows;
    ++w.rows;
    ++w.group_rows;
    if (w.batch_rows < w.batch_capacity && w.group_rows < w.limits.row_group_rows)
        return;
    w.type_batch();
    if (w.group_rows >= w.limits.row_group_rows || w.group_bytes >= w.limits.row_group_bytes)
        w.flush_row_group();
}

void ParquetWriter::write_records(const char* first, std::size_t count, std::size_t stride) {
    static_assert(read_past >= Column::readable_bytes);
    Impl& w = *impl_;
    w.type_batch(); // the records written one at a time come first
    while (count > 0) {
        // Up to the row group's end, a row at least, whatever the limit says.
        const std::uint64_t room = w.limits.row_group_rows > w.group_rows ? w.limits.row_group_rows - w.group_rows : 1;
        const auto rows = std::size_t(std::min<std::uint64_t>(count, room));
        w.type_rows(first, stride, rows);
        w.rows += std::int64_t(rows);
        w.group_rows += rows;
        if (w.group_rows >= w.limits.row_group_rows || w.group_bytes >= w.limits.row_group_bytes)
            w.flush_row_group();
        first += rows * stride;
        count -= rows;
    }
}

std::vector<std::uint64_t> ParquetWriter::unparsable() {
    return impl_->unparsable_counts();
}

void ParquetWriter::hold() {
    Impl& w = *impl_;
    w.flush_row_group();
    w.stop_compressing();
    w.carried = w.unparsable_counts();
    // What remains of the part is its file and its row groups' descriptions, until it is appended.
    w.columns.clear();
    w.spares.clear();
    w.batch.reset();
    w.batch_capacity = 0;
    w.typing_compressor.reset();
    w.file.hold();
}

void ParquetWriter::append(const ParquetWriter& part) {
    Impl& w = *impl_;
    const Impl& p = *part.impl_;
    w.flush_row_group();
    // The part's row groups lie after its leading magic; here they go where the file ends now.
    const std::int64_t shift = w.offset - std::int64_t(magic.size());
    w.file.append(p.file, magic.size(), std::uint64_t(p.offset) - magic.size());
    w.offset += p.offset - std::int64_t(magic.size());
    for (format::RowGroup group : p.row_groups) {
        if (group.__isset.file_offset)
            group.__set_file_offset(group.file_offset + shift);
        for (format::ColumnChunk& chunk : group.columns) {
            if (chunk.file_offset != 0)
                chunk.file_offset += shift;
            format::ColumnMetaData& meta = chunk.meta_data;
            meta.data_page_offset += shift;
            if (meta.__isset.dictionary_page_offset)
                meta.dictionary_page_offset += shift;
            if (meta.__isset.index_page_offset)
                meta.index_page_offset += shift;
        }
        w.add_row_group(group);
    }
    w.rows += p.rows;
    for (std::size_t c = 0; c < w.carried.size() && c < p.carried.size(); ++c)
        w.carried[c] += p.carried[c];
}

void ParquetWriter::close() {
    impl_->finish();
    impl_->file.commit();
}

QString ParquetWriter::keep_partial() noexcept {
    try {
        impl_->finish();
    } catch (...) {
        // A file without its footer is no Parquet file: nothing is worth keeping.
        impl_->file.discard();
        return {};
    }
    return impl_->file.keep_partial();
}
