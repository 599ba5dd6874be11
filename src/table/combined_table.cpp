#include "table/combined_table.h"

#include "core/file_error.h"
#include "table/column_types.h"
#include "table/csv_writer.h"
#include "table/expanding_pipe.h"
#include "table/parquet_writer.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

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
};

SourceHeader header_of(const TableSource& source, const QString& decompressor, const CancelCheck& cancelled) {
    // A DBC's decompressor is stopped and waited for as the table goes, with only its header read.
    SourceTable table(source, decompressor, cancelled);
    return {table.reader().field_names(), table.reader().field_types(), table.reader().record_count()};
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
};

Layout layout_of(const std::vector<TableSource>& sources, const std::vector<SourceHeader>& headers) {
    Layout layout;
    // A column's key: its name and, for the second field of one name in a file, its place among them.
    QHash<QString, std::size_t> column_of;
    std::vector<std::vector<std::pair<std::size_t, int>>> present; // per column: (source, field)
    std::vector<QString> names;
    for (std::size_t s = 0; s < headers.size(); ++s) {
        QHash<QString, int> seen;
        for (qsizetype f = 0; f < headers[s].names.size(); ++f) {
            const QString& name = headers[s].names[f];
            const QString key = name + u'\n' + QString::number(seen[name]++);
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

// Writes the rows of each source into a CsvWriter or a ParquetWriter, begun with the combined columns.
class Combiner final {
public:
    Combiner(const std::vector<TableSource>& sources, const std::vector<SourceHeader>& headers, const Layout& layout,
             const QString& decompressor, const std::function<void(int)>& pbar, const ConvertOptions& options)
        : sources_(sources), headers_(headers), layout_(layout), decompressor_(decompressor), pbar_(pbar),
          options_(options) {
        for (const SourceHeader& header : headers)
            declared_ += header.declared;
    }

    // Calls `write(values, origin)` for each record of each source, `values` one view per combined column;
    // `after(s, rows)` once source `s` is done. Returns the rows.
    template <typename Write, typename After> std::uint64_t run(bool trim, Write&& write, After&& after) {
        std::vector<QByteArrayView> values;
        std::vector<QByteArrayView> row(layout_.columns.size());
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            throw_if_cancelled(options_.cancelled);
            SourceTable table(sources_[s], decompressor_, options_.cancelled);
            DbfReader& reader = table.reader();
            if (reader.field_names() != headers_[s].names ||
                !std::ranges::equal(reader.field_types(), headers_[s].types, same_field))
                throw FileError(QStringLiteral("A tabela %1 mudou durante a conversão.").arg(shown_name(sources_[s])));
            const QByteArray origin = sources_[s].origin.toUtf8();
            const std::vector<int>& fields = layout_.fields[s];
            std::uint64_t rows = 0;
            try {
                while (reader.read_record(values)) {
                    // A missing cell is empty where the record's bytes are, after the cell before it: while a
                    // file's columns keep the table's order, the row lies as one record, which the CSV encoder
                    // takes whole.
                    const char* at = values.empty() ? nullptr : values.front().data();
                    for (std::size_t c = 0; c < row.size(); ++c) {
                        const int f = fields[c];
                        row[c] = f < 0 ? QByteArrayView(at, 0) : values[std::size_t(f)];
                        at = row[c].data() + row[c].size();
                        if (trim && layout_.columns[c].trimmed)
                            row[c] = without_leading_blanks(row[c]);
                    }
                    write(std::span<const QByteArrayView>(row), QByteArrayView(origin));
                    ++rows;
                    if (pbar_)
                        pbar_(int((done_ + rows) * 100 / declared_));
                }
            } catch (const FileError&) {
                table.explain_failure();
                throw;
            }
            table.finish();
            done_ += rows;
            after(s, rows);
        }
        return done_;
    }

private:
    const std::vector<TableSource>& sources_;
    const std::vector<SourceHeader>& headers_;
    const Layout& layout_;
    const QString& decompressor_;
    const std::function<void(int)>& pbar_;
    const ConvertOptions& options_;
    std::uint64_t declared_ = 0;
    std::uint64_t done_ = 0;
};

CombinedSummary write_csv(Combiner& combiner, const Layout& layout, const QString& output) {
    CsvWriter csv(output);
    QStringList names;
    for (const CombinedColumn& column : layout.columns)
        names.append(column.parquet.name);
    names.append(origin_column());
    csv.write_row(names);
    CombinedSummary summary;
    summary.records = combiner.run(
        false, [&csv](std::span<const QByteArrayView> values, QByteArrayView origin) { csv.write_row(values, origin); },
        [](std::size_t, std::uint64_t) {});
    csv.close();
    summary.columns = std::uint32_t(names.size());
    return summary;
}

CombinedSummary write_parquet(Combiner& combiner, const std::vector<TableSource>& sources,
                              const std::vector<SourceHeader>& headers, const Layout& layout, const QString& output,
                              const ConvertOptions& options) {
    ParquetWriter parquet(output, options.parquet_limits);
    std::vector<ParquetColumn> columns;
    for (const CombinedColumn& column : layout.columns)
        columns.push_back(column.parquet);
    std::size_t origin_width = 1;
    for (const TableSource& source : sources)
        origin_width = std::max<std::size_t>(origin_width, std::size_t(source.origin.toUtf8().size()));
    columns.push_back({origin_column(), ColumnType::utf8_text, origin_width, {'C', origin_width, 0}});
    parquet.begin(columns);

    CombinedSummary summary;
    std::vector<QByteArrayView> row(columns.size());
    std::vector<std::uint64_t> before(columns.size(), 0);
    QJsonArray files;
    summary.records = combiner.run(
        true,
        [&](std::span<const QByteArrayView> values, QByteArrayView origin) {
            std::ranges::copy(values, row.begin());
            row.back() = origin;
            parquet.write_record(row);
        },
        [&](std::size_t s, std::uint64_t rows) {
            const std::vector<std::uint64_t> counts = parquet.unparsable();
            SourceUnparsable nulled{sources[s].origin, {}};
            for (std::size_t c = 0; c < counts.size(); ++c)
                if (counts[c] > before[c])
                    nulled.columns.push_back({columns[c].name, counts[c] - before[c]});
            before = counts;
            if (!nulled.columns.empty())
                summary.unparsable.push_back(std::move(nulled));
            QJsonArray fields;
            for (qsizetype f = 0; f < headers[s].names.size(); ++f)
                fields.append(field_json(headers[s].names[f], headers[s].types[std::size_t(f)]));
            files.append(QJsonObject{{QStringLiteral("origin"), sources[s].origin},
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
    std::vector<SourceHeader> headers;
    headers.reserve(sources.size());
    for (const TableSource& source : sources) {
        throw_if_cancelled(options.cancelled);
        headers.push_back(header_of(source, decompressor, options.cancelled));
    }
    const Layout layout = layout_of(sources, headers);
    Combiner combiner(sources, headers, layout, decompressor, pbar, options);
    CombinedSummary summary = options.format == OutputFormat::parquet
                                  ? write_parquet(combiner, sources, headers, layout, output, options)
                                  : write_csv(combiner, layout, output);
    summary.type_changes = layout.changes;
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
