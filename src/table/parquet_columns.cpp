#include "table/parquet_columns.h"

#include "core/file_error.h"
#include "table/parquet_levels.h"

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <zstd.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

namespace parquet_columns {

namespace {

namespace format = parquet_format;

// Level 1 is ZSTD's fastest: the conversion must keep pace with the decompressor, and the higher levels make the
// files of the public registers only a little smaller.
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

template <typename Number> void append_le(std::string& out, Number value) {
    static_assert(std::endian::native == std::endian::little, "PLAIN values are little-endian, as this machine's");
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
        break;
    }
    return format::Type::BYTE_ARRAY;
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

void PageCompressor::compress(const std::string& body, const QString& file) {
    compressed_.resize(ZSTD_compressBound(body.size()));
    const std::size_t size =
        ZSTD_compressCCtx(context_, compressed_.data(), compressed_.size(), body.data(), body.size(), zstd_level);
    if (ZSTD_isError(size))
        throw FileError(QStringLiteral("Não foi possível comprimir o arquivo %1: %2.")
                            .arg(file, QString::fromLatin1(ZSTD_getErrorName(size))));
    compressed_.resize(size);
}

Column::Column(std::string name, const DbfFieldType& field)
    : name_(std::move(name)), field_(field), type_(column_type(field)),
      // Any other type is its bytes as text, which are never null: no definition levels needed.
      optional_(type_ != ColumnType::raw_text) {}

std::size_t Column::add(QByteArrayView raw) {
    const std::size_t before = page_bytes();
    ++page_values_;
    Reading reading = Reading::value;
    switch (type_) {
    case ColumnType::text:
    case ColumnType::raw_text: {
        const std::size_t at = values_.size();
        values_.append(4, '\0');
        if (type_ == ColumnType::text)
            reading = read_text(raw, values_);
        else
            read_raw_text(raw, values_);
        if (reading == Reading::value) {
            const auto length = std::uint32_t(values_.size() - at - 4);
            std::memcpy(values_.data() + at, &length, 4);
            see_text(at + 4);
        } else {
            values_.resize(at);
        }
        break;
    }
    case ColumnType::date: {
        std::int32_t days = 0;
        reading = read_date(raw, days);
        if (reading == Reading::value) {
            append_le(values_, days);
            see(std::int64_t(days));
        }
        break;
    }
    case ColumnType::int32:
    case ColumnType::int64: {
        std::int64_t value = 0;
        reading = read_integer(raw, value);
        if (reading != Reading::value)
            break;
        if (type_ == ColumnType::int64) {
            append_le(values_, value);
        } else if (value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max()) {
            append_le(values_, std::int32_t(value));
        } else {
            // Nine digits always fit: only a field wider than its descriptor says could get here.
            reading = Reading::unparsable;
            break;
        }
        see(value);
        break;
    }
    case ColumnType::real: {
        double value = 0;
        reading = read_real(raw, value);
        if (reading == Reading::value) {
            append_le(values_, value);
            see(value);
        }
        break;
    }
    case ColumnType::boolean: {
        bool value = false;
        reading = read_logical(raw, value);
        if (reading == Reading::value) {
            values_.push_back(char(value));
            see(std::int64_t(value));
        }
        break;
    }
    }
    if (reading == Reading::unparsable)
        ++unparsable_;
    if (optional_)
        levels_.push_back(reading == Reading::value ? 1 : 0);
    if (reading != Reading::value)
        ++chunk_nulls_;
    return page_bytes() - before;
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

// Text is ordered as unsigned bytes, which is how readers compare UTF-8 (std::string_view compares so).
void Column::see_text(std::size_t from) {
    const std::string_view value(values_.data() + from, values_.size() - from);
    if (!seen_ || value < min_text_)
        min_text_.assign(value);
    if (!seen_ || value > max_text_)
        max_text_.assign(value);
    seen_ = true;
}

void Column::close_page(PageCompressor& compressor, std::string& body, const QString& file) {
    if (page_values_ == 0)
        return;
    body.clear();
    if (optional_) {
        body.append(4, '\0');
        parquet_levels::append_hybrid(body, levels_);
        const auto length = std::uint32_t(body.size() - 4);
        std::memcpy(body.data(), &length, 4);
    }
    if (type_ == ColumnType::boolean)
        parquet_levels::append_bits(body, values_);
    else
        body.append(values_);
    compressor.compress(body, file);

    format::DataPageHeader data;
    data.__set_num_values(page_values_);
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
    chunk_values_ += page_values_;

    values_.clear();
    levels_.clear();
    page_values_ = 0;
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
