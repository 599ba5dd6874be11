#include "table/parquet_columns.h"

#include "core/file_error.h"
#include "table/latin1.h"
#include "table/parquet_levels.h"

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <zstd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace parquet_columns {

namespace {

namespace format = parquet_format;

// The fastest of ZSTD's regular levels. Measured on ZIKABR21: the faster negative levels make its file a fifth
// larger (0.14 of its CSV instead of 0.12), and level 3 makes it only 4 % smaller, for more time.
constexpr int zstd_level = 1;

template <typename Thrift> void append_thrift(std::string& out, const Thrift& object) {
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TCompactProtocolT<apache::thrift::transport::TMemoryBuffer> protocol(buffer);
    object.write(&protocol);
    std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    buffer->getBuffer(&bytes, &size);
    out.append(reinterpret_cast<const char*>(bytes), size);
}

// The room before a page's values for its encoded levels and their length: a few bytes mostly, as a column is
// present or null in long runs; levels that need more are put together with the values in a copy.
constexpr std::size_t levels_room = 256;

// Puts into `out` the definition levels that `append` encodes, after their length, as a page's body starts.
template <typename Append> void levels_with_length(std::string& out, Append append) {
    out.assign(4, '\0');
    append(out);
    const auto length = std::uint32_t(out.size() - 4);
    std::memcpy(out.data(), &length, 4);
}

static_assert(std::endian::native == std::endian::little, "PLAIN values are little-endian, as this machine's");

template <typename Number> void append_le(std::string& out, Number value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

format::Type::type physical_type(ColumnType type) {
    switch (type) {
    case ColumnType::date:
    case ColumnType::int32:
        return format::Type::INT32;
    case ColumnType::int64:
        return format::Type::INT64;
    case ColumnType::real:
        return format::Type::DOUBLE;
    case ColumnType::boolean:
        return format::Type::BOOLEAN;
    case ColumnType::text:
    case ColumnType::raw_text:
    case ColumnType::utf8_text:
        break;
    }
    return format::Type::BYTE_ARRAY;
}

// Orders two texts as unsigned bytes, which is how readers compare UTF-8 text. Eight bytes at a time and without a
// call: most values are short codes, compared twice each for the statistics.
int compare_bytes(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        // Loaded little-endian, so the first byte is the lowest: reversed, the first byte weighs most.
        if (x != y)
            return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < common; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The lowest `count` bits set, of 64.
constexpr std::uint64_t first_bits(std::size_t count) {
    return count >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
}

// Whether `a` orders before `b`, two texts of one prefix. When the first eight bytes are all there is of one of
// them, the shorter is the start of the longer; only two longer texts need their bytes compared.
bool before(std::string_view a, std::string_view b) {
    if (a.size() <= 8 || b.size() <= 8)
        return a.size() < b.size();
    return compare_bytes(a.substr(8), b.substr(8)) < 0;
}

#ifdef __SSE2__
// What a field of up to 64 bytes holds, seen sixteen bytes at a time from its start (64 bytes readable there): its
// blanks, and its bytes of 0x80 and above, as bits, the first byte the lowest. The bytes past the field count as
// blanks.
struct FieldBits {
    std::uint64_t blanks;
    std::uint64_t high;
};

[[gnu::always_inline]] inline FieldBits field_bits(const char* raw, std::size_t width) {
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i nul = _mm_setzero_si128();
    FieldBits bits{0, 0};
    for (std::size_t at = 0; at < width; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + at));
        const auto blanks =
            std::uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(block, nul))));
        bits.blanks |= std::uint64_t(blanks) << at;
        bits.high |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(block))) << at;
    }
    bits.blanks |= ~first_bits(width);
    return bits;
}
#endif

// text_length() of the `width` bytes at `raw`, Column::readable_bytes of which are readable however small the
// width. The blanks of 64 bytes at a time are found in one go, from the field's end: most fields are codes or names
// whose padding ends in the last 64 bytes, and a loop that stops where the text does, unforeseeably, costs more
// than the few comparisons it would spare.
std::size_t kept_length(const char* raw, std::size_t width) {
#ifdef __SSE2__
    static_assert(Column::readable_bytes >= 64);
    std::size_t end = width;
    for (; end > 64; end -= 64) {
        const std::uint64_t kept = ~field_bits(raw + end - 64, 64).blanks;
        if (kept != 0)
            return end - std::size_t(std::countl_zero(kept)); // the last byte kept is the highest bit
    }
    const std::uint64_t kept = ~field_bits(raw, end).blanks;
    return kept == 0 ? 0 : std::size_t(64 - std::countl_zero(kept));
#else
    return text_length(QByteArrayView(raw, qsizetype(width)));
#endif
}

} // namespace

void append_compact(std::string& out, const format::PageHeader& header) {
    append_thrift(out, header);
}

void append_compact(std::string& out, const format::FileMetaData& footer) {
    append_thrift(out, footer);
}

PageCompressor::PageCompressor() : context_(ZSTD_createCCtx()) {
    if (context_ == nullptr)
        throw std::bad_alloc();
}

PageCompressor::~PageCompressor() {
    ZSTD_freeCCtx(context_);
}

void PageCompressor::compress(std::string_view body, const QString& file) {
    const std::size_t bound = ZSTD_compressBound(body.size());
    if (bound > capacity_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(bound);
        capacity_ = bound;
    }
    size_ = 0;
    const std::size_t size =
        ZSTD_compressCCtx(context_, buffer_.get(), capacity_, body.data(), body.size(), zstd_level);
    if (ZSTD_isError(size))
        throw FileError(QStringLiteral("Não foi possível comprimir o arquivo %1: %2.")
                            .arg(file, QString::fromLatin1(ZSTD_getErrorName(size))));
    size_ = size;
}

Column::Column(std::string name, ColumnType type, std::size_t width, std::size_t page_limit)
    : name_(std::move(name)), type_(type), width_(width),
      // Any other type is its bytes as text, which are never null: no definition levels needed.
      optional_(type_ != ColumnType::raw_text), page_limit_(page_limit),
      // A text of the field's width, every byte widened, after its length; numbers take 8; and the level.
      most_value_bytes_(std::max<std::size_t>(4 + 2 * width, 8) + 1), levels_room_(optional_ ? levels_room : 0),
      // The largest value after the limit, and the bytes a text's copy may write past its end.
      page_room_(page_limit + most_value_bytes_ + readable_bytes), page_(empty_page()), end_(values_of(page_)) {}

Page Column::empty_page() const {
    Page page;
    page.buffer = std::make_unique_for_overwrite<char[]>(levels_room_ + page_room_);
    return page;
}

std::size_t Column::add_values(const char* first, std::size_t stride, std::size_t count,
                               const std::function<void()>& full) {
    switch (type_) {
    case ColumnType::text:
        return add_all<ColumnType::text>(first, stride, count, full);
    case ColumnType::date:
        return add_all<ColumnType::date>(first, stride, count, full);
    case ColumnType::int32:
        return add_all<ColumnType::int32>(first, stride, count, full);
    case ColumnType::int64:
        return add_all<ColumnType::int64>(first, stride, count, full);
    case ColumnType::real:
        return add_all<ColumnType::real>(first, stride, count, full);
    case ColumnType::boolean:
        return add_all<ColumnType::boolean>(first, stride, count, full);
    case ColumnType::utf8_text:
        return add_all<ColumnType::utf8_text>(first, stride, count, full);
    case ColumnType::raw_text:
        break;
    }
    return add_all<ColumnType::raw_text>(first, stride, count, full);
}

// One column's values of a run of records in one tight loop, its type fixed: the branches of the typing rule are
// those of one type only, and the page and the statistics stay in the cache. The values that surely fit before the
// page reaches its limit go without a test each; near the limit, one at a time.
template <ColumnType type>
std::size_t Column::add_all(const char* first, std::size_t stride, std::size_t count,
                            const std::function<void()>& full) {
    constexpr bool optional = type != ColumnType::raw_text;
    std::size_t added = 0;
    for (std::size_t r = 0; r < count;) {
        const std::size_t used = page_bytes(); // below the limit: a page that reaches it is handed over at once
        const std::size_t run =
            std::clamp<std::size_t>(used < page_limit_ ? (page_limit_ - used) / most_value_bytes_ : 1, 1, count - r);
        std::uint8_t* levels = nullptr;
        if constexpr (optional) {
            page_.levels.resize(std::size_t(page_.count) + run);
            levels = page_.levels.data() + page_.count;
        }
        // The page's end and the text bounds' prefixes stay in registers through the run: the bytes written to the
        // page could otherwise be any of the column's own, for the compiler, which would read them back each time.
        Run here{end_, min_prefix_, max_prefix_};
        std::size_t nulls = 0;
        std::size_t unparsable = 0;
        for (std::size_t i = 0; i < run; ++i) {
            const Reading reading = add_value<type>(first + (r + i) * stride, here);
            if constexpr (optional)
                levels[i] = reading == Reading::value ? 1 : 0;
            nulls += reading != Reading::value ? 1 : 0;
            unparsable += reading == Reading::unparsable ? 1 : 0;
        }
        r += run;
        added += std::size_t(here.end - end_) + (optional ? run : 0);
        end_ = here.end;
        page_.count += std::int32_t(run);
        chunk_nulls_ += std::int64_t(nulls);
        unparsable_ += unparsable;
        if (page_bytes() >= page_limit_)
            full();
    }
    return added;
}

template <ColumnType type> [[gnu::always_inline]] inline Reading Column::add_value(const char* field, Run& here) {
    const QByteArrayView raw(field, qsizetype(width_));
    if constexpr (type == ColumnType::text || type == ColumnType::raw_text) {
        char* const text = here.end + 4;
        std::size_t size = 0;
        const char* first_bytes = text; // eight bytes equal to the value's first, for see_text()
#ifdef __SSE2__
        // Fields of up to 64 bytes, nearly all, are seen in one go: where their text ends, and whether it is ASCII,
        // as most is; if so it is copied sixteen bytes at a time, the page's room after a value taking the bytes
        // past its end, which the next value overwrites.
        if (type == ColumnType::text && width_ <= 64) {
            const FieldBits bits = field_bits(field, width_);
            if (bits.blanks == ~std::uint64_t(0))
                return Reading::null;
            const std::size_t length = std::size_t(64 - std::countl_zero(~bits.blanks));
            if ((bits.high & first_bits(length)) == 0) {
                for (std::size_t at = 0; at < length; at += 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + at),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at)));
                size = length;
                first_bytes = field; // read where it was, not where it was just written
            } else {
                size = std::size_t(latin1::put_utf8(text, field, length) - text);
            }
        } else
#endif
        {
            const std::size_t length = type == ColumnType::text ? kept_length(field, width_) : width_;
            if (type == ColumnType::text && length == 0)
                return Reading::null;
            size = std::size_t(latin1::put_utf8(text, field, length) - text);
        }
        const auto stored = std::uint32_t(size);
        std::memcpy(here.end, &stored, 4);
        here.end = text + size;
        see_text({text, size}, first_bytes, here);
        return Reading::value;
    } else if constexpr (type == ColumnType::utf8_text) {
        const std::size_t length = kept_length(field, width_);
        if (length == 0)
            return Reading::null;
        const auto size = std::uint32_t(length);
        std::memcpy(here.end, &size, 4);
        std::memcpy(here.end + 4, raw.data(), length);
        see_text({here.end + 4, length}, field, here);
        here.end += 4 + length;
        return Reading::value;
    } else if constexpr (type == ColumnType::date) {
        std::int32_t days = 0;
        const Reading reading = read_date(raw, days);
        if (reading == Reading::value) {
            put_le(here.end, days);
            see(std::int64_t(days));
        }
        return reading;
    } else if constexpr (type == ColumnType::int32 || type == ColumnType::int64) {
        std::int64_t value = 0;
        const Reading reading = read_integer(raw, value);
        if (reading != Reading::value)
            return reading;
        if constexpr (type == ColumnType::int64) {
            put_le(here.end, value);
        } else {
            // Nine digits always fit: only a field wider than its descriptor says could fail this.
            if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
                return Reading::unparsable;
            put_le(here.end, std::int32_t(value));
        }
        see(value);
        return reading;
    } else if constexpr (type == ColumnType::real) {
        double value = 0;
        const Reading reading = read_real(raw, value);
        if (reading == Reading::value) {
            put_le(here.end, value);
            see(value);
        }
        return reading;
    } else {
        bool value = false;
        const Reading reading = read_logical(raw, value);
        if (reading == Reading::value) {
            *here.end++ = char(value);
            see(std::int64_t(value));
        }
        return reading;
    }
}

void Column::see(std::int64_t value) {
    if (!seen_ || value < min_int_)
        min_int_ = value;
    if (!seen_ || value > max_int_)
        max_int_ = value;
    seen_ = true;
}

void Column::see(double value) {
    if (!seen_ || value < min_real_)
        min_real_ = value;
    if (!seen_ || value > max_real_)
        max_real_ = value;
    seen_ = true;
}

// `first_bytes` are eight readable bytes that start as `value` does: its first eight are loaded whole, those past its
// end dropped. Most values lie strictly between the bounds' prefixes, which two comparisons tell.
[[gnu::always_inline]] inline void Column::see_text(std::string_view value, const char* first_bytes, Run& here) {
    std::uint64_t word = 0;
    std::memcpy(&word, first_bytes, 8);
    if (value.size() < 8)
        word &= (std::uint64_t(1) << (8 * value.size())) - 1;
    const std::uint64_t prefix = __builtin_bswap64(word);
    if (prefix > here.min_prefix && prefix < here.max_prefix)
        return;
    // A text of eight bytes or less is its prefix and its length: one equal to a bound, as the values of a column of
    // few codes mostly are, changes nothing.
    if (value.size() <= 8 && ((prefix == here.min_prefix && value.size() == min_text_.size()) ||
                              (prefix == here.max_prefix && value.size() == max_text_.size())))
        return;
    see_text_bound(value, prefix);
    here.min_prefix = min_prefix_;
    here.max_prefix = max_prefix_;
}

void Column::see_text_bound(std::string_view value, std::uint64_t prefix) {
    if (!seen_) {
        min_text_.assign(value);
        max_text_.assign(value);
        min_prefix_ = max_prefix_ = prefix;
        seen_ = true;
    } else if (prefix < min_prefix_ || (prefix == min_prefix_ && before(value, min_text_))) {
        min_text_.assign(value);
        min_prefix_ = prefix;
    } else if (prefix > max_prefix_ || (prefix == max_prefix_ && before(max_text_, value))) {
        max_text_.assign(value);
        max_prefix_ = prefix;
    }
}

Page Column::take_page(Page next) {
    if (!next.buffer)
        next = empty_page();
    next.size = 0;
    next.count = 0;
    next.levels.clear();
    page_.size = std::size_t(end_ - values_of(page_));
    Page full = std::move(page_);
    page_ = std::move(next);
    end_ = values_of(page_);
    return full;
}

void Column::write_page(Page& page, PageCompressor& compressor, std::string& scratch, const QString& file) {
    char* const values = values_of(page);
    std::size_t size = page.size;
    if (type_ == ColumnType::boolean)
        size = parquet_levels::pack_bits(values, size);
    if (!optional_) {
        write_body({values, size}, page.count, compressor, file);
        return;
    }
    // The levels and their length go right before the values, in the room left for them, as they mostly fit: a
    // column is present or null in long runs. Else the body is put together in `scratch`.
    levels_with_length(scratch, [&page](std::string& out) {
        parquet_levels::append_hybrid(out, page.levels.data(), page.levels.size());
    });
    if (scratch.size() <= levels_room_) {
        char* const body = values - scratch.size();
        scratch.copy(body, scratch.size());
        write_body({body, std::size_t(values + size - body)}, page.count, compressor, file);
    } else {
        scratch.append(values, size);
        write_body(scratch, page.count, compressor, file);
    }
}

void Column::write_nulls(std::int32_t count, PageCompressor& compressor, std::string& scratch, const QString& file) {
    levels_with_length(scratch, [count](std::string& out) { parquet_levels::append_run(out, std::size_t(count), 0); });
    write_body(scratch, count, compressor, file);
    chunk_nulls_ += count;
}

void Column::write_body(std::string_view body, std::int32_t count, PageCompressor& compressor, const QString& file) {
    compressor.compress(body, file);

    format::DataPageHeader data;
    data.__set_num_values(count);
    data.__set_encoding(format::Encoding::PLAIN);
    data.__set_definition_level_encoding(format::Encoding::RLE);
    data.__set_repetition_level_encoding(format::Encoding::RLE);
    format::PageHeader header;
    header.__set_type(format::PageType::DATA_PAGE);
    header.__set_uncompressed_page_size(std::int32_t(body.size()));
    header.__set_compressed_page_size(std::int32_t(compressor.compressed().size()));
    header.__set_data_page_header(data);
    const std::size_t start = chunk_.size();
    append_compact(chunk_, header);
    const std::size_t header_size = chunk_.size() - start;
    chunk_.append(compressor.compressed());
    chunk_uncompressed_ += std::int64_t(header_size + body.size());
    chunk_values_ += count;
}

std::string Column::plain(std::int64_t value) const {
    std::string bytes;
    switch (type_) {
    case ColumnType::int64:
        append_le(bytes, value);
        break;
    case ColumnType::boolean:
        bytes.push_back(char(value));
        break;
    default:
        append_le(bytes, std::int32_t(value));
        break;
    }
    return bytes;
}

format::Statistics Column::statistics() const {
    format::Statistics statistics;
    statistics.__set_null_count(chunk_nulls_);
    if (!seen_)
        return statistics;
    switch (type_) {
    case ColumnType::text:
    case ColumnType::raw_text:
    case ColumnType::utf8_text:
        statistics.__set_min_value(min_text_);
        statistics.__set_max_value(max_text_);
        break;
    case ColumnType::real: {
        // A zero bound is written as -0.0 for the minimum and +0.0 for the maximum, so that a reader that orders
        // the two zeros either way still finds every zero inside the bounds.
        std::string min;
        std::string max;
        append_le(min, min_real_ == 0 ? -0.0 : min_real_);
        append_le(max, max_real_ == 0 ? 0.0 : max_real_);
        statistics.__set_min_value(min);
        statistics.__set_max_value(max);
        break;
    }
    default:
        statistics.__set_min_value(plain(min_int_));
        statistics.__set_max_value(plain(max_int_));
        break;
    }
    return statistics;
}

format::ColumnChunk Column::finish_chunk(std::int64_t offset) {
    format::ColumnMetaData meta;
    meta.__set_type(physical_type(type_));
    std::vector<format::Encoding::type> encodings{format::Encoding::PLAIN};
    if (optional_)
        encodings.push_back(format::Encoding::RLE);
    meta.__set_encodings(encodings);
    meta.__set_path_in_schema({name_});
    meta.__set_codec(format::CompressionCodec::ZSTD);
    meta.__set_num_values(chunk_values_);
    meta.__set_total_uncompressed_size(chunk_uncompressed_);
    meta.__set_total_compressed_size(std::int64_t(chunk_.size()));
    meta.__set_data_page_offset(offset);
    meta.__set_statistics(statistics());
    format::ColumnChunk chunk;
    chunk.__set_file_offset(0); // deprecated: the metadata lies only in the footer
    chunk.__set_meta_data(meta);

    chunk_.clear();
    chunk_values_ = 0;
    chunk_nulls_ = 0;
    chunk_uncompressed_ = 0;
    seen_ = false;
    min_prefix_ = ~std::uint64_t(0);
    max_prefix_ = 0;
    return chunk;
}

format::SchemaElement Column::schema() const {
    format::SchemaElement element;
    element.__set_name(name_);
    element.__set_type(physical_type(type_));
    element.__set_repetition_type(optional_ ? format::FieldRepetitionType::OPTIONAL
                                            : format::FieldRepetitionType::REQUIRED);
    format::LogicalType logical;
    switch (type_) {
    case ColumnType::text:
    case ColumnType::raw_text:
    case ColumnType::utf8_text:
        element.__set_converted_type(format::ConvertedType::UTF8);
        logical.__set_STRING({});
        element.__set_logicalType(logical);
        break;
    case ColumnType::date:
        element.__set_converted_type(format::ConvertedType::DATE);
        logical.__set_DATE({});
        element.__set_logicalType(logical);
        break;
    case ColumnType::int32:
    case ColumnType::int64: {
        const bool wide = type_ == ColumnType::int64;
        element.__set_converted_type(wide ? format::ConvertedType::INT_64 : format::ConvertedType::INT_32);
        format::IntType integer;
        integer.__set_bitWidth(wide ? 64 : 32);
        integer.__set_isSigned(true);
        logical.__set_INTEGER(integer);
        element.__set_logicalType(logical);
        break;
    }
    case ColumnType::real:
    case ColumnType::boolean:
        break; // the physical type says it all
    }
    return element;
}

} // namespace parquet_columns
