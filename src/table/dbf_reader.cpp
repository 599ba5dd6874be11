/*
 * Reads the records of a DBF table in order, from a path or an open descriptor, through one buffer
 * it fills itself. The constructors parse the header, which fixes where each field lies in a
 * record and leaves the file at the first record; select() may then narrow the fields and rows.
 * read_record(), read_records() and copy_records() share the unread window from begin_ to end_ and
 * the count consumed_, so each goes on where the last one stopped, and pointers handed out hold
 * only until the next read. check_no_more_records() comes after them. Failures are thrown as
 * FileError.
 */
#include "table/dbf_reader.h"

#include "core/file_error.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t prefix_size = DbfReader::header_start;
constexpr std::size_t descriptor_size = 32;
constexpr std::size_t name_size = 11;
constexpr std::size_t buffer_size = 256 * 1024;
constexpr char end_mark = 0x1a;    // after the last record
constexpr char deleted_mark = '*'; // a record's first byte, when it is deleted

// Low byte first: 0x41 0x01 gives 0x41 + 0x100 = 321.
unsigned le16(const unsigned char* p) {
    return p[0] | p[1] << 8;
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not fit
// once shifted by 24.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Looks at the path again after the open has failed, from the most basic cause to the least; the
// system's own text serves only when none of them fits.
QString open_failure(const QString& path, const QFile& file) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("o arquivo não existe");
    if (info.isDir())
        return QStringLiteral("é uma pasta");
    if (!info.isReadable())
        return QStringLiteral("sem permissão de leitura");
    return file.errorString();
}

} // namespace

// The deletion flag is not counted: widths 10 and 8 give 18, though such a record takes 19 bytes.
std::uint64_t stored_bytes(const std::vector<DbfFieldType>& fields) {
    std::uint64_t bytes = 0;
    for (const DbfFieldType& field : fields)
        bytes += field.width;
    return bytes;
}

DbfReader::DbfReader(const QString& path, const QString& name)
    : name_(name.isEmpty() ? QFileInfo(path).fileName() : name), file_(path) {
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileError(
            QStringLiteral("Não foi possível abrir a tabela %1: %2.").arg(name_, open_failure(path, file_)));
    read_header();
    // The buffer must hold one whole record, or fill() could never succeed. The extra bytes
    // allocated past capacity_ are never filled with records.
    capacity_ = std::max(buffer_size, record_length_);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_ + readable_past_records);
}

// The descriptor stays the caller's to close. Reading starts wherever it stands, which must be the
// table's first byte.
DbfReader::DbfReader(int descriptor, const QString& name) : name_(name) {
    if (!file_.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        throw FileError(QStringLiteral("Não foi possível abrir a tabela %1: %2.").arg(name_, file_.errorString()));
    read_header();
    capacity_ = std::max(buffer_size, record_length_);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_ + readable_past_records);
}

// Reads in two steps, since the header's length is known only from its prefix. Exactly that many
// bytes are taken, so the next read starts at the first record.
void DbfReader::read_header() {
    unsigned char prefix[prefix_size];
    if (file_.read(reinterpret_cast<char*>(prefix), prefix_size) != qint64(prefix_size))
        throw read_failure(QStringLiteral("cabeçalho incompleto"));
    const std::size_t length = header_length_in({reinterpret_cast<const char*>(prefix), prefix_size});
    if (length == 0)
        throw read_failure(QStringLiteral("cabeçalho inválido"));
    std::vector<unsigned char> header(length);
    std::memcpy(header.data(), prefix, prefix_size);
    const qint64 rest = qint64(length - prefix_size);
    if (file_.read(reinterpret_cast<char*>(header.data() + prefix_size), rest) != rest)
        throw read_failure(QStringLiteral("cabeçalho incompleto"));
    take_header(header.data(), length);
}

// Returns 0 for a header that cannot be used. A record length of zero is refused here because the
// readers divide by it later.
std::size_t DbfReader::header_length_in(QByteArrayView start) {
    if (std::size_t(start.size()) < prefix_size)
        return 0;
    const auto* prefix = reinterpret_cast<const unsigned char*>(start.data());
    const std::size_t length = le16(prefix + 8);
    return length <= prefix_size || le16(prefix + 10) == 0 ? 0 : length;
}

// Parses a header already in memory, with no file opened: the temporary table only lends
// take_header() its members and its name for the messages. Bytes past the header are ignored.
QStringList DbfReader::field_names_in(QByteArrayView header, const QString& name) {
    DbfReader table(HeaderOnly{}, name);
    const std::size_t length = header_length_in(header);
    if (length == 0)
        throw table.read_failure(QStringLiteral("cabeçalho inválido"));
    if (std::size_t(header.size()) < length)
        throw table.read_failure(QStringLiteral("cabeçalho incompleto"));
    table.take_header(reinterpret_cast<const unsigned char*>(header.data()), length);
    return table.names_;
}

void DbfReader::take_header(const unsigned char* header, std::size_t length) {
    count_ = le32(header + 4);
    header_length_ = length;
    record_length_ = le16(header + 10);
    // Real files end the descriptors with 0x00 as well as 0x0D, and may pad after the terminator: records
    // start at the header length, never right after the terminator.
    std::size_t offset = 1; // the deletion flag comes first in every record
    // A descriptor is read only when all its 32 bytes lie inside the header.
    for (std::size_t at = prefix_size; at + descriptor_size <= header_length_; at += descriptor_size) {
        const unsigned char* d = header + at;
        // A descriptor that declares a type and a width is a field even when its name's first byte is 0x00: taken for
        // the terminator, it would vanish and shift every value after it.
        const bool declares_field = d[11] > ' ' && d[16] > 0;
        if (d[0] == 0x0D || (d[0] == 0x00 && !declares_field))
            break;
        const auto* name = reinterpret_cast<const char*>(d);
        // A name that fills all 11 bytes has no 0x00 after it, so the search stops at the field's
        // size. One that starts with 0x00 comes out empty and is refused below.
        names_.append(QString::fromLatin1(name, std::find(name, name + name_size, '\0') - name));
        fields_.push_back({offset, d[16]});
        types_.push_back({char(d[11]), d[16], d[17]});
        offset += d[16];
    }
    // A field cut off by the header's end, or a record longer than its fields, would shift every value after it into
    // the wrong column: the table is refused rather than converted wrong.
    if (names_.isEmpty())
        throw read_failure(QStringLiteral("a tabela não declara nenhum campo"));
    // With widths 10 and 8 the fields start at 1 and 11 and offset ends at 19, which must be the
    // record length. The message leaves the flag's byte out of both numbers.
    if (offset != record_length_)
        throw read_failure(QStringLiteral("os %1 campos declarados ocupam %2 bytes, mas cada registro tem %3 além da "
                                          "marca de exclusão")
                               .arg(names_.size())
                               .arg(offset - 1)
                               .arg(record_length_ - 1));
    for (qsizetype f = 0; f < names_.size(); ++f)
        if (names_[f].trimmed().isEmpty())
            throw read_failure(QStringLiteral("o campo %1 não tem nome").arg(f + 1));
    // Until select() is called, records are given just as they are stored.
    given_fields_ = fields_;
    given_length_ = record_length_;
}

// To be called once at most: names_ and types_ shrink to the given fields here, while fields_
// keeps the stored ones, so their indexes no longer match afterwards.
void DbfReader::select(const RowSelection& selection) {
    std::vector<SelectionOnFields::Field> fields;
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields.push_back({names_[qsizetype(i)], fields_[i].offset, fields_[i].length});
    selection_ = std::make_unique<SelectionOnFields>(selection, fields);
    QStringList names;
    std::vector<DbfFieldType> types;
    given_fields_.clear();
    stored_fields_.clear();
    std::size_t offset = 1; // past the deletion flag
    // Packs the given fields in the order of given(). If stored fields of widths 10, 8 and 5 are
    // given as third, then first, they land at 1 and 6, and a given record takes 16 bytes.
    for (const std::size_t index : selection_->given()) {
        names.append(names_[qsizetype(index)]);
        types.push_back(types_[index]);
        stored_fields_.push_back(fields_[index]);
        given_fields_.push_back({offset, fields_[index].length});
        offset += fields_[index].length;
    }
    names_ = std::move(names);
    types_ = std::move(types);
    given_length_ = offset;
    // A selection's records are never longer than the stored ones, so a buffer's worth of these fits as many.
    selected_ = std::make_unique_for_overwrite<char[]>(capacity_ + readable_past_records);
}

void DbfReader::give(const char* record, char* into) const {
    // Callers have already passed over deleted records, so the flag is always that of a live one.
    into[0] = ' ';
    for (std::size_t i = 0; i < stored_fields_.size(); ++i)
        std::memcpy(into + given_fields_[i].offset, record + stored_fields_[i].offset, stored_fields_[i].length);
}

// Lays the kept records end to end in `into`, in the given layout, and returns how many.
// `looked_at_` counts the live records tested, kept or not.
std::size_t DbfReader::keep_selected(const char* records, std::size_t count, char* into) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* const record = records + i * record_length_;
        // Needed for copy_records(), which passes records on without looking at their flag; the
        // runs from read_stored_records() hold live ones only.
        if (record[0] == deleted_mark)
            continue;
        ++looked_at_;
        if (selection_->keeps(record))
            give(record, into + kept++ * given_length_);
    }
    return kept;
}

bool DbfReader::read_record(std::vector<QByteArrayView>& values) {
    while (consumed_ < count_) {
        if (end_ - begin_ < record_length_ && !fill(record_length_))
            throw ends_before(consumed_ + 1);
        const char* record = buffer_.get() + begin_;
        // Moved on before the record is judged, so that deleted and rejected ones count towards
        // count_ too.
        begin_ += record_length_;
        ++consumed_;
        if (!selection_) {
            if (values_of(record, values))
                return true;
            continue;
        }
        if (record[0] == deleted_mark)
            continue;
        ++looked_at_;
        if (!selection_->keeps(record))
            continue;
        // The views lie in the stored record, which the buffer holds until the next call.
        values.resize(stored_fields_.size());
        for (std::size_t i = 0; i < stored_fields_.size(); ++i)
            values[i] = QByteArrayView(record + stored_fields_[i].offset, qsizetype(stored_fields_[i].length));
        return true;
    }
    return false;
}

// `first` points into buffer_, or into selected_ under a selection. Batches of which nothing is
// kept are passed over, so true always comes with at least one record.
bool DbfReader::read_records(const char*& first, std::size_t& count) {
    if (!selection_)
        return read_stored_records(first, count);
    const char* stored = nullptr;
    std::size_t stored_count = 0;
    while (read_stored_records(stored, stored_count))
        if (const std::size_t kept = keep_selected(stored, stored_count, selected_.get()); kept > 0) {
            first = selected_.get();
            count = kept;
            return true;
        }
    return false;
}

// Hands out the longest run of live records at the front of the buffer, without copying. Of five
// records with the third deleted, one call gives two, and the next steps over the deleted one and
// gives the last two.
bool DbfReader::read_stored_records(const char*& first, std::size_t& count) {
    while (consumed_ < count_) {
        // Runs as long as the buffer holds: once it is used up, it is filled whole.
        if (end_ - begin_ < record_length_ && !fill(capacity_))
            throw ends_before(consumed_ + 1);
        const char* const at = buffer_.get() + begin_;
        // Bounded by the declared count too, so that an end mark or padding after the last record
        // is not taken for one.
        const std::size_t whole = std::min<std::size_t>((end_ - begin_) / record_length_, count_ - consumed_);
        std::size_t live = 0;
        while (live < whole && at[live * record_length_] != deleted_mark)
            ++live;
        const std::size_t taken = std::max<std::size_t>(live, 1); // a deleted record is passed over
        begin_ += taken * record_length_;
        consumed_ += std::uint32_t(taken);
        if (live > 0) {
            first = at;
            count = live;
            return true;
        }
    }
    return false;
}

// `into` needs room for `most` records of given_length_ bytes. Without a selection, deleted
// records are copied and counted as well, and values_of() tells them apart by their flag. A return
// of 0 for a `most` above zero means the table is used up.
std::size_t DbfReader::copy_records(char* into, std::size_t most) {
    if (selection_) {
        // Record after record through the buffer: what is kept is laid out anew anyway.
        std::size_t kept = 0;
        while (kept < most && consumed_ < count_) {
            if (end_ - begin_ < record_length_ && !fill(capacity_)) {
                if (kept > 0)
                    break; // the next call fails on it
                throw ends_before(consumed_ + 1);
            }
            const char* const record = buffer_.get() + begin_;
            begin_ += record_length_;
            ++consumed_;
            kept += keep_selected(record, 1, into + kept * given_length_);
        }
        return kept;
    }
    most = std::min<std::size_t>(most, count_ - consumed_);
    if (most == 0)
        return 0;
    const std::size_t wanted = most * record_length_;
    // What the buffer still holds goes first; the rest is read straight into `into`, bypassing the
    // buffer, which is empty by then.
    std::size_t got = std::min(end_ - begin_, wanted);
    std::memcpy(into, buffer_.get() + begin_, got);
    begin_ += got;
    while (got < wanted) {
        const qint64 n = file_.read(into + got, qint64(wanted - got));
        if (n < 0)
            throw read_failure(file_.errorString());
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    const std::size_t whole = got / record_length_;
    if (whole == 0)
        throw ends_before(consumed_ + 1);
    // A record cut short by the file's end goes back to the buffer, for the next call to fail on.
    const std::size_t cut = got - whole * record_length_;
    // With records of 100 bytes and 250 got, two are returned and 50 bytes go back. The buffer was
    // drained before the file was read, so nothing unread is overwritten.
    if (cut > 0) {
        std::memmove(buffer_.get(), into + whole * record_length_, cut);
        begin_ = 0;
        end_ = cut;
    }
    consumed_ += std::uint32_t(whole);
    return whole;
}

// An upper bound: deleted records and those a selection would reject are counted. A 1098-byte file
// with a 97-byte header and 100-byte records holds 10, even if 12 are declared. A sequential
// source has no size to check against.
std::uint64_t DbfReader::records_at_most() const {
    if (file_.isSequential())
        return count_;
    const auto size = std::uint64_t(std::max<qint64>(file_.size(), 0));
    const std::uint64_t held = size > header_length_ ? (size - header_length_) / record_length_ : 0;
    return std::min<std::uint64_t>(count_, held);
}

// Gives -1 under a selection, since reading the file directly would yield the stored records,
// unselected.
int DbfReader::descriptor() const {
    return file_.isSequential() || selection_ ? -1 : file_.handle();
}

// Expects a record in the given layout, as read_records() and copy_records() deliver it. The views
// point into `record`, which must outlive them.
bool DbfReader::values_of(const char* record, std::vector<QByteArrayView>& values) const {
    if (record[0] == deleted_mark)
        return false;
    values.resize(given_fields_.size());
    for (std::size_t i = 0; i < given_fields_.size(); ++i)
        values[i] = QByteArrayView(record + given_fields_[i].offset, qsizetype(given_fields_[i].length));
    return true;
}

// Fails when at least one whole record follows the declared ones; a shorter remainder passes. Call
// it after the last read: on a sequential source whatever is unread counts as surplus, and on a
// file the position moves to the end.
void DbfReader::check_no_more_records() {
    std::uint64_t after = 0; // bytes after the declared records
    bool terminated = false; // and the last of them is the end-of-file mark
    if (!file_.isSequential()) {
        const std::uint64_t size = std::uint64_t(std::max<qint64>(file_.size(), 0));
        const std::uint64_t declared_end = header_length_ + std::uint64_t(count_) * record_length_;
        after = size > declared_end ? size - declared_end : 0;
        char last = 0;
        terminated = after > 0 && file_.seek(qint64(size - 1)) && file_.read(&last, 1) == 1 && last == end_mark;
    } else {
        char last = 0;
        after = end_ - begin_;
        // Taken before the loop below overwrites the buffer; it stands if the source has nothing
        // more.
        if (after > 0)
            last = buffer_[end_ - 1];
        for (;;) {
            const qint64 got = file_.read(buffer_.get(), qint64(capacity_));
            if (got < 0)
                throw read_failure(file_.errorString());
            if (got == 0)
                break;
            after += std::uint64_t(got);
            last = buffer_[std::size_t(got) - 1];
        }
        begin_ = end_ = 0;
        terminated = after > 0 && last == end_mark;
    }
    // The end mark is no part of a record: 100 bytes ending in it, with records of 100, leave 99
    // and so no surplus record.
    const std::uint64_t more = (after - (terminated ? 1 : 0)) / record_length_;
    if (more > 0)
        throw read_failure(QStringLiteral("o cabeçalho declara %1 registros, mas a tabela tem %2")
                               .arg(count_)
                               .arg(std::uint64_t(count_) + more));
}

FileError DbfReader::ends_before(std::uint32_t record) const {
    return read_failure(QStringLiteral("o arquivo termina antes do registro %1 dos %2 declarados no cabeçalho")
                            .arg(record)
                            .arg(count_));
}

// Moves the unread tail to the front and reads on until a whole record is there; false if the file ends first.
bool DbfReader::fill(std::size_t wanted) {
    // The two ranges may overlap, hence memmove.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    // `wanted` only says when to stop waiting; each read still asks for all the free room.
    // read_record() thus goes on as soon as one record is in, while the batch readers wait for a
    // full buffer.
    wanted = std::min(std::max(wanted, record_length_), capacity_);
    while (end_ < wanted) {
        const qint64 got = file_.read(buffer_.get() + end_, qint64(capacity_ - end_));
        if (got < 0)
            throw read_failure(file_.errorString());
        if (got == 0)
            break;
        end_ += std::size_t(got);
    }
    // Judged by one record, not by `wanted`: near the file's end the last records still come
    // through from a buffer partly filled.
    return end_ >= record_length_;
}

// Returns the error for the caller to throw. Both texts go in with one arg() call, so a %1 or %2
// inside a table's name is left as it is.
FileError DbfReader::read_failure(const QString& why) const {
    return FileError(QStringLiteral("Falha ao ler a tabela %1: %2.").arg(name_, why));
}
