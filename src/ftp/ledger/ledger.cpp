#include "ftp/ledger/ledger.h"

#include "table/csv_writer.h"
#include "core/file_error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>

namespace {

const QStringList header{QStringLiteral("csv"),
                         QStringLiteral("caminho_no_servidor"),
                         QStringLiteral("tamanho_no_servidor"),
                         QStringLiteral("data_no_servidor"),
                         QStringLiteral("sha256"),
                         QStringLiteral("registros"),
                         QStringLiteral("colunas"),
                         QStringLiteral("tamanho_do_csv"),
                         QStringLiteral("convertido_em"),
                         QStringLiteral("identidade_do_csv"),
                         QStringLiteral("selecao")};

// The columns of ledgers written before the CSV's identity was kept: their rows are read, and trusted for
// nothing until the job makes their CSV again.
const qsizetype columns_before_identity = 9;
// The columns of ledgers written before a table could be of selected rows and columns: theirs are of every row.
const qsizetype columns_before_selection = 10;

// A ledger of many thousand rows is still small; anything far larger is not ours.
constexpr qint64 largest_ledger = 64 * 1024 * 1024;

// The rows of a CSV in the form CsvWriter writes (csv_form: quotes only where needed, the line end after every
// row); nothing when the text is not in that form.
std::optional<std::vector<QStringList>> parse_csv(const QString& text) {
    const QChar separator = QLatin1Char(csv_form::separator);
    const QChar quote = QLatin1Char(csv_form::quote);
    const QString line_end = QString::fromLatin1(csv_form::line_end);
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool was_quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != quote) {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == quote) {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == quote) {
            if (!field.isEmpty() || was_quoted)
                return std::nullopt;
            quoted = was_quoted = true;
        } else if (c == separator) {
            row.append(field);
            field.clear();
            was_quoted = false;
        } else if (QStringView(text).sliced(i).startsWith(line_end)) {
            i += line_end.size() - 1;
            row.append(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            was_quoted = false;
        } else if (c == u'\r' || c == u'\n') {
            return std::nullopt; // a line break that is not the line end is always quoted
        } else {
            if (was_quoted)
                return std::nullopt;
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        return std::nullopt;
    return rows;
}

std::optional<std::uint64_t> number(const QString& text) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || text.isEmpty() || !text.front().isDigit())
        return std::nullopt;
    return value;
}

// What tells the CSV the job made from any other file of its name: a write, a replacement or a rename in changes
// the inode or the change time, which no user can set back. Empty for anything but a regular file.
QString identity_of(const QString& path, std::uint64_t* size = nullptr) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    if (size)
        *size = std::uint64_t(info.st_size);
    const qint64 changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return QStringLiteral("%1:%2").arg(info.st_ino).arg(changed);
}

// A table's name as a job writes it: a name in the folder, or in the folders of its partition
// ("uf=SP/ano=2023/PASP2301a.parquet"); nothing that leads out of the folder.
bool table_name_ok(const QString& name) {
    static const QRegularExpression partition(QStringLiteral(R"(^([a-z]+=[A-Za-z0-9]+/)*[^/]+$)"));
    const QString last = name.section(u'/', -1);
    return partition.match(name).hasMatch() && last != QStringLiteral(".") && last != QStringLiteral("..");
}

} // namespace

Ledger::Ledger(const QString& folder) : folder_(folder) {
    const QString path = folder + u'/' + QLatin1String(file_name);
    const QFileInfo found(path);
    if (!found.exists() && !found.isSymLink())
        return;
    if (found.isSymLink() || !found.isFile()) {
        kept_ = false;
        notice_ = QStringLiteral("Há na pasta um %1 que não é um arquivo comum (%2); ele não foi lido nem alterado, "
                                 "e este download não registrou o que baixou: um próximo baixará tudo de novo.")
                      .arg(QLatin1String(file_name),
                           found.isSymLink() ? QStringLiteral("um atalho") : QStringLiteral("uma pasta ou outro tipo"));
        return;
    }
    if (std::optional<Tables> rows = read(path))
        rows_ = std::move(*rows);
    else
        set_aside(path);
}

std::optional<Ledger::Tables> Ledger::read(const QString& path) {
    QFile file(path);
    std::optional<std::vector<QStringList>> rows;
    if (!QFileInfo(path).isSymLink() && QFileInfo(path).isFile() && file.size() <= largest_ledger &&
        file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const QString text = QString::fromUtf8(bytes);
        if (text.toUtf8() == bytes)
            rows = parse_csv(text);
    }
    if (!rows || rows->empty())
        return std::nullopt;
    const QStringList& names = rows->front();
    const qsizetype width = names.size();
    if (names != header && names != header.first(columns_before_selection) &&
        names != header.first(columns_before_identity))
        return std::nullopt;
    Tables read;
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const QStringList& r = (*rows)[i];
        const auto records = r.size() == width ? number(r[5]) : std::nullopt;
        const auto columns = r.size() == width ? number(r[6]) : std::nullopt;
        const auto csv_size = r.size() == width ? number(r[7]) : std::nullopt;
        if (!records || !columns || !csv_size || !table_name_ok(r[0]))
            return std::nullopt;
        read[r[0]].push_back(Row{r[0], r[1], number(r[2]), r[3], r[4], *records, std::uint32_t(*columns), *csv_size,
                                 r[8], width > columns_before_identity ? r[9] : QString(),
                                 width > columns_before_selection ? r[10] : QString()});
    }
    return read;
}

void Ledger::set_aside(const QString& path) {
    // Set aside rather than deleted: it may be a file of the user's that only shares the name.
    const QString aside = path + QStringLiteral(".ilegivel-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(path, aside))
        notice_ = QStringLiteral("O registro %1 não pôde ser lido e foi guardado como %2; todos os arquivos foram "
                                 "baixados de novo.")
                      .arg(QLatin1String(file_name), QFileInfo(aside).fileName());
    else
        notice_ = QStringLiteral("O registro %1 não pôde ser lido; todos os arquivos foram baixados de novo.")
                      .arg(QLatin1String(file_name));
}

bool Ledger::up_to_date(const QString& csv, const std::vector<Source>& sources, const QString& selection) const {
    const std::scoped_lock lock(mutex_);
    const auto found = rows_.find(csv);
    // A table of fewer or more files than asked for is not the one asked for, however fresh each file.
    if (found == rows_.end() || sources.empty() || found->second.size() != sources.size())
        return false;
    std::uint64_t made_size = 0;
    const QString identity = identity_of(folder_ + u'/' + csv, &made_size);
    for (const Source& source : sources) {
        if (!source.size || source.modified.isEmpty())
            return false;
        const auto row = std::find_if(found->second.begin(), found->second.end(),
                                      [&](const Row& r) { return r.server_path == source.server_path; });
        if (row == found->second.end() || row->server_size != source.size || row->server_modified != source.modified ||
            row->selection != selection || row->csv_identity.isEmpty() || identity != row->csv_identity ||
            made_size != row->csv_size)
            return false;
    }
    return true;
}

void Ledger::record(std::vector<Row> rows) {
    if (!kept_ || rows.empty())
        return;
    const QString table = rows.front().csv;
    std::uint64_t size = 0;
    const QString identity = identity_of(folder_ + u'/' + table, &size);
    for (Row& row : rows) {
        row.csv = table;
        row.csv_identity = identity;
        row.csv_size = size;
    }
    const std::scoped_lock lock(mutex_);
    // Another ledger of the folder (a job of another window that ran meanwhile) may have added rows since this
    // one was read: they stay, and ours replace theirs only for the tables this job made.
    const QString path = folder_ + u'/' + QLatin1String(file_name);
    if (std::optional<Tables> current = read(path))
        for (auto& [name, theirs] : *current)
            if (!written_.contains(name))
                rows_[name] = std::move(theirs);
    rows_[table] = std::move(rows);
    written_.insert(table);
    write();
}

void Ledger::write() const {
    CsvWriter out(folder_ + u'/' + QLatin1String(file_name));
    out.write_row(header);
    for (const auto& [name, table] : rows_)
        for (const Row& r : table)
            out.write_row(QStringList{r.csv, r.server_path, r.server_size ? QString::number(*r.server_size) : QString(),
                                      r.server_modified, r.sha256, QString::number(r.records),
                                      QString::number(r.columns), QString::number(r.csv_size), r.converted_at,
                                      r.csv_identity, r.selection});
    out.close();
}
