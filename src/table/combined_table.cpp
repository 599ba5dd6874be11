/*
 * Runs a combined conversion from start to end and words its messages and file names. The sources'
 * headers are read first, the column layout is made from them, and the writer for the output then
 * reads the records by that layout. The text helpers keep no state.
 */
#include "table/combined_table.h"

#include "core/file_error.h"
#include "table/combined_layout.h"
#include "table/combined_writer.h"
#include "table/output_format.h"

#include <QStringList>

QString origin_column() {
    return QStringLiteral("ARQUIVO_ORIGEM");
}

CombinedSummary convert_combined(const std::vector<TableSource>& sources, const QString& output,
                                 const QString& decompressor, const std::function<void(int)>& pbar,
                                 const ConvertOptions& options) {
    if (sources.empty())
        throw FileError(QStringLiteral("Nenhuma tabela para juntar em %1.").arg(output));
    // Header failures surface here, before a writer is given the output to write.
    const std::vector<combined_layout::SourceHeader> headers =
        combined_layout::headers_of(sources, decompressor, options.cancelled, options.selection.get());
    const combined_layout::Layout layout = combined_layout::layout_of(sources, headers);
    const Combining job{sources, headers, layout, output, decompressor, pbar, options};
    CombinedSummary summary = combined_writer(output, options)->write(job);
    // The writers fill in only what they learn from the records; these two come from the headers
    // alone.
    summary.type_changes = layout.changes;
    summary.renamed = layout.renamed;
    return summary;
}

QString type_change_text(const TypeChange& change) {
    QStringList fields;
    // Through unsigned char, so that a type byte above 127 does not become a sign-extended
    // character.
    for (const SourceField& field : change.fields)
        fields.append(
            QStringLiteral("%1 %2").arg(field.origin, QChar(char16_t(static_cast<unsigned char>(field.field.type)))));
    // Both arguments go in one arg() call, so a "%2" within the column's name is not replaced.
    return QStringLiteral("a coluna %1 tem tipos diferentes nos arquivos (%2) e ficou como texto em todos.")
        .arg(change.column, fields.join(QStringLiteral(", ")));
}

// An empty result means the name will do.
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
