#include "table/combined_layout.h"

#include "core/file_error.h"
#include "core/worker_pool.h"
#include "table/column_names.h"
#include "table/column_types.h"

#include <QFile>
#include <QHash>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace combined_layout {

namespace {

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

SourceHeader header_of(const TableSource& source, const QString& decompressor, const CancelCheck& cancelled,
                       const RowSelection* selection) {
    // A DBC's decompressor is stopped and waited for as the table goes, with only its header read.
    SourceTable table(source, decompressor, cancelled, selection);
    const DbfReader& reader = table.reader();
    return {reader.field_names(), reader.field_types(), reader.record_count(), reader.records_at_most()};
}

} // namespace

QString shown_name(const TableSource& source) {
    const QString& kind = source.kind_of.isEmpty() ? source.input : source.kind_of;
    return kind.mid(kind.lastIndexOf(u'/') + 1);
}

SourceTable::SourceTable(const TableSource& source, const QString& decompressor, const CancelCheck& cancelled,
                         const RowSelection* selection) {
    const QString name = shown_name(source);
    struct stat info {};
    if (::stat(QFile::encodeName(source.input).constData(), &info) == 0 && S_ISFIFO(info.st_mode))
        throw FileError(QStringLiteral("Não foi possível ler a tabela %1: é um pipe nomeado, que só pode ser lido "
                                       "uma vez, e a tabela única lê cada arquivo duas vezes.")
                            .arg(name));
    if (!is_compressed(source)) {
        reader_.emplace(source.input, name);
        if (selection)
            reader_->select(*selection);
        return;
    }
    pipe_.emplace(decompressor, source.input, name);
    try {
        // The decompressor may itself be waiting on a named pipe.
        wait_for_table(pipe_->table(), cancelled);
        reader_.emplace(pipe_->table(), name.left(name.size() - 4) + QStringLiteral(".dbf"));
        if (selection)
            reader_->select(*selection);
    } catch (const FileError&) {
        pipe_->explain_failure();
        throw;
    }
}

void SourceTable::finish() {
    try {
        reader_->check_no_more_records();
    } catch (const FileError&) {
        explain_failure();
        throw;
    }
    if (pipe_)
        pipe_->finish();
}

void SourceTable::explain_failure() {
    if (pipe_)
        pipe_->explain_failure();
}

std::vector<SourceHeader> headers_of(const std::vector<TableSource>& sources, const QString& decompressor,
                                     const CancelCheck& cancelled, const RowSelection* selection) {
    std::vector<SourceHeader> headers(sources.size());
    std::vector<std::exception_ptr> failures(sources.size());
    std::atomic<std::size_t> next{0};
    // As many threads as a conversion of the files one by one runs, this one among them.
    run_on_threads(workers_for(sources.size()), [&] {
        for (std::size_t s = 0; (s = next.fetch_add(1)) < sources.size();) {
            try {
                throw_if_cancelled(cancelled);
                headers[s] = header_of(sources[s], decompressor, cancelled, selection);
            } catch (...) {
                failures[s] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return headers;
}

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

void check_unchanged(const TableSource& source, const SourceHeader& header, const DbfReader& reader) {
    if (reader.field_names() != header.names || !std::ranges::equal(reader.field_types(), header.types, same_field))
        throw FileError(QStringLiteral("A tabela %1 mudou durante a conversão.").arg(shown_name(source)));
}

} // namespace combined_layout
