#include "vorn_ftp.h"

#include "conversion.h"
#include "diseases.h"
#include "file_error.h"
#include "ftp_job.h"
#include "ftp_link.h"
#include "ftp_session.h"
#include "job_progress.h"
#include "ledger.h"
#include "listing.h"
#include "local_names.h"
#include "output_file.h"
#include "server_text.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <thread>

KnownPaths KeshFTP::paths(KeshFTP::max_directories);
KnownPaths KeshFTP::files(KeshFTP::max_files);

void KeshFTP::forget_crawl() {
    paths.clear();
    files.clear();
}

namespace {

// libstdc++'s regex engine recurses once per character and overflows the stack on texts of some tens of
// thousands of bytes. No file system allows a file name or a path anywhere near these lengths, so a
// server that sends longer ones gets them ignored instead of crashing the program.
constexpr std::size_t longest_name = 255;
constexpr std::size_t longest_path = 4096;

// Large enough to keep the per-block work small, small enough to stay out of the way.
constexpr std::size_t block_size = 64 * 1024;

std::string last_component(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::size_t depth_of(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

QString years_text(const std::vector<int>& years) {
    if (years.empty())
        return QStringLiteral("sem ano no nome");
    QStringList list;
    for (int year : years)
        list.append(QString::number(year));
    return (years.size() == 1 ? QStringLiteral("para o ano ") : QStringLiteral("para os anos ")) +
           list.join(QStringLiteral(", "));
}

// Names the first few; a server that refuses thousands of directories needs no list of thousands.
QString unreadable_report(const std::vector<std::string>& dirs) {
    constexpr std::size_t named = 5;
    QStringList names;
    for (std::size_t i = 0; i < dirs.size() && i < named; ++i)
        names.append(server_text(dirs[i]));
    QString list = names.join(QStringLiteral(", "));
    if (dirs.size() > named)
        list += QStringLiteral(" e mais %1").arg(dirs.size() - named);
    return QStringLiteral("O servidor FTP não deixou ler %1 (%2); os arquivos que houver ali não foram baixados.")
        .arg(dirs.size() == 1 ? QStringLiteral("um diretório") : QStringLiteral("%1 diretórios").arg(dirs.size()),
             list);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Field {
    std::size_t begin;
    std::size_t end;
};

std::vector<Field> fields_of(const std::string& line) {
    std::vector<Field> fields;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        if (at == line.size())
            return fields;
        const std::size_t begin = at;
        while (at < line.size() && !is_blank(line[at]))
            ++at;
        fields.push_back({begin, at});
    }
}

} // namespace

int transfer_percent(std::uint64_t received, std::uint64_t size) {
    if (size == 0 || received >= size)
        return 100;
    // Tenths of a percent rounded half up in integers: binary floating point cannot promise that 99.95
    // rounds up. Exact for sizes up to several petabytes.
    const std::uint64_t tenths = (received * 2000 + size) / (2 * size);
    return static_cast<int>(std::min<std::uint64_t>(tenths / 10, 100));
}

// ECMAScript's ".+" is greedy and its search leftmost, so the match is the leftmost-longest one: from the
// first word character that can start a name to the last extension that has its digits before it.
const std::regex& KeshFTP::pattern() {
    static const std::regex general(R"(\w.+\d{2,6}\.db[cf])", std::regex::ECMAScript | std::regex::icase);
    return general;
}

bool selects(const std::regex& disease_pattern, const std::string& path) {
    return path.size() <= longest_path &&
           std::regex_search(path, disease_pattern, std::regex_constants::match_continuous);
}

KeshFTP::KeshFTP(const QString& database, Percent pbar, Message msg, CancelCheck cancelled)
    : database(database), pbar(std::move(pbar)), msg(std::move(msg)), cancelled(std::move(cancelled)) {
    _conn = new_link();
    _conn->persist([] {});
}

KeshFTP::~KeshFTP() = default;

void KeshFTP::_connect() {
    if (_conn)
        _conn->close();
    _conn = new_link();
    _conn->persist([] {});
}

FtpLink::Opener KeshFTP::opener() const {
    const std::string host = settings().ftp_host.toStdString();
    const std::uint16_t port = settings().ftp_port;
    const std::string directory = "dissemin/publicos/" + database.toStdString();
    return [host, port, directory](const CancelCheck& check) {
        return open_ftp_session(host, port, directory, check);
    };
}

std::unique_ptr<FtpLink> KeshFTP::new_link() const {
    return std::make_unique<FtpLink>(opener(), cancelled, msg);
}

void KeshFTP::get_data() {
    _get_dirs();
}

void KeshFTP::_get_dirs() {
    if (!_conn || !_conn->is_open())
        throw FtpError(QStringLiteral("Não há conexão aberta com o servidor FTP."));
    const auto enter = [this](const std::string& dir) {
        ftp_step(QStringLiteral("Não foi possível entrar no diretório %1 do servidor FTP").arg(server_text(dir)),
                 [&] { _conn->session().setWorkingDirectory(dir); });
    };
    const auto where_am_i = [this] {
        return ftp_step(QStringLiteral("O servidor FTP não informou o diretório atual"),
                        [&] { return _conn->session().getWorkingDirectory(); });
    };
    unreadable_.clear();
    // The directories listed by this crawl, as the server names them after entering: a link back to a
    // directory already listed leads to a PWD answer already seen, where the server resolves links. Where
    // it does not, the listing itself gives the link away.
    std::unordered_set<std::string> listed;
    std::unordered_set<std::string> listings_seen;
    const auto list_here = [&] {
        root = where_am_i();
        if (listed.count(root) > 0)
            return;
        (void)list_working_directory(listings_seen);
        listed.insert(root);
    };
    const auto skip_refused = [&](const std::string& dir, auto&& step) {
        try {
            _conn->persist(step);
        } catch (const FtpError& failure) {
            if (!failure.permanent_negative())
                throw;
            unreadable_.push_back(dir);
        }
    };
    if (paths.empty())
        skip_refused(std::string(), [&] { list_here(); });
    // By index: the listings append to `paths` while it is being walked.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        throw_if_cancelled(cancelled);
        // A copy: the listing below appends to `paths`, which may move what a reference would point at.
        const std::string dir = paths[i]; // NOLINT(performance-unnecessary-copy-initialization)
        skip_refused(dir, [&] {
            enter(dir);
            list_here();
        });
    }
    if (!unreadable_.empty() && unreadable_.front().empty())
        unreadable_.front() = "dissemin/publicos/" + database.toStdString();
    _conn->close();
}

bool KeshFTP::list_working_directory(std::unordered_set<std::string>& listings_seen) {
    std::size_t entries = 0;
    bool too_many = false;
    std::vector<std::string> lines;
    QCryptographicHash listing_hash(QCryptographicHash::Sha256);
    ListingLines cut(max_listing_line, [&](std::string_view line) {
        if (++entries > max_listing_entries) {
            too_many = true;
            return;
        }
        listing_hash.addData(QByteArrayView(line.data(), qsizetype(line.size())));
        listing_hash.addData(QByteArrayView("\n", 1));
        lines.emplace_back(line);
    });
    ftp_step(QStringLiteral("Não foi possível listar o diretório %1 do servidor FTP").arg(server_text(root)), [&] {
        std::istream& listing = _conn->session().beginList("", true);
        std::vector<char> block(block_size);
        while (const std::size_t got = read_block(listing, block.data(), block.size(), cancelled)) {
            cut.feed(block.data(), got);
            // An endless listing is not read to its end: the connection goes with it.
            if (too_many)
                return;
        }
        cut.finish();
        _conn->session().endList();
    });
    if (too_many) {
        _conn->drop();
        throw FtpError::lasting(QStringLiteral("O diretório %1 do servidor FTP tem mais de %2 entradas.")
                                    .arg(server_text(root))
                                    .arg(max_listing_entries));
    }
    // Names, sizes and dates all equal to a directory read before: the same directory, reached again
    // through a link. Its files are those files, and its directories lead back into what is being read.
    if (!lines.empty() && !listings_seen.insert(listing_hash.result().toStdString()).second)
        return false;
    for (const std::string& line : lines)
        _check_dir(line, root);
    return true;
}

void KeshFTP::_check_dir(const std::string& cont, const std::string& root) {
    const std::vector<Field> fields = fields_of(cont);
    if (fields.size() < 4)
        return;
    const auto dir_mark = std::find_if(fields.begin(), fields.end(), [&](const Field& field) {
        return cont.compare(field.begin, field.end - field.begin, "<DIR>") == 0;
    });
    if (dir_mark != fields.end()) {
        // A directory's name is all that follows the mark, blanks included: cut at its first blank it
        // would be refused by the server and end the crawl before the directories behind it.
        const auto next = std::next(dir_mark);
        if (next == fields.end())
            return;
        const std::string name = cont.substr(next->begin, fields.back().end - next->begin);
        const std::string path = root + "/" + name;
        if (crawlable_name(name) && path.size() <= longest_path && depth_of(path) <= max_depth)
            paths.add(path);
        return;
    }
    const std::string name_field = cont.substr(fields[3].begin, fields[3].end - fields[3].begin);
    std::smatch found;
    if (name_field.size() <= longest_name && crawlable_name(name_field) &&
        std::regex_search(name_field, found, pattern()) && safe_local_name(found.str()))
        files.add(root + "/" + found.str());
}

std::regex KeshFTP::_create_pattern(const QString& agravo, int year) {
    return disease_files(agravo, std::vector<int>{year}, false);
}

std::regex KeshFTP::_create_pattern(const QString& agravo, const std::vector<int>& years) {
    return disease_files(agravo, years, true);
}

std::vector<std::string> KeshFTP::download(const QString& agravo, int year, const QString& save_dir) {
    return fetch_selected(_create_pattern(agravo, year), agravo, {}, agravo + u' ' + years_text({year}), save_dir);
}

std::vector<std::string> KeshFTP::download(const QString& agravo, const std::vector<int>& years,
                                           const QString& save_dir) {
    return fetch_selected(_create_pattern(agravo, years), agravo, years, agravo + u' ' + years_text(years), save_dir);
}

std::vector<std::string> KeshFTP::fetch_selected(const std::regex& disease, const QString& agravo,
                                                 const std::vector<int>& years, const QString& wanted,
                                                 const QString& save_dir) {
    _connect();
    notices_.clear();
    std::vector<std::string> selected;
    std::copy_if(files.begin(), files.end(), std::back_inserter(selected),
                 [&](const std::string& path) { return selects(disease, path); });

    // Every file's identity is fixed before any transfer, in the order the crawl found them.
    remove_abandoned_files(save_dir);
    Ledger ledger(save_dir);
    LocalNames names;
    std::vector<JobFile> wanted_files;
    std::vector<std::uint64_t> weights;
    std::size_t up_to_date = 0;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        throw_if_cancelled(cancelled);
        JobFile file;
        file.server_path = selected[i];
        file.local_name = names.assign(selected[i]);
        file.csv_name = QFileInfo(csv_name_in(file.local_name, QStringLiteral("."))).fileName();
        file.ordinal = i + 1;
        file.size = _conn->size_of(file.server_path);
        file.modified = _conn->modified(file.server_path);
        if (ledger.up_to_date(file.csv_name, QString::fromStdString(file.server_path), file.size, file.modified)) {
            ++up_to_date;
            continue;
        }
        weights.push_back(file.size.value_or(0));
        wanted_files.push_back(std::move(file));
    }

    JobProgress progress(pbar, msg, weights, selected.size());
    progress.files_up_to_date(up_to_date);
    FtpJob::Options options;
    options.connections = std::max(1u, settings().ftp_connections);
    options.conversions = std::max(1u, std::thread::hardware_concurrency());
    options.decompressor = decompressor_path();
    try {
        FtpJob(opener(), cancelled, progress, ledger, save_dir, options).run(std::move(wanted_files), std::move(_conn));
    } catch (...) {
        progress.flush();
        throw;
    }
    progress.flush();

    QStringList problems;
    if (!unreadable_.empty())
        problems.append(unreadable_report(unreadable_));
    if (selected.empty())
        problems.append(QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.").arg(wanted));
    if (!problems.isEmpty())
        throw FtpError::lasting(problems.join(u' '));
    // Found for some years, not for others: the user asked for those too.
    std::vector<int> missing;
    for (const int year : years) {
        const std::regex one = disease_files(agravo, {year}, false);
        if (std::none_of(selected.begin(), selected.end(), [&](const std::string& path) { return selects(one, path); }))
            missing.push_back(year);
    }
    if (!missing.empty())
        notices_.append(QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.")
                            .arg(agravo + u' ' + years_text(missing)));
    if (!ledger.notice().isEmpty())
        notices_.append(ledger.notice());
    return selected;
}

QString KeshFTP::_write_file(const std::string& file_dbc, const QString& save_dir, const QString& local_name) {
    const QString name = local_name.isEmpty() ? QString::fromUtf8(last_component(file_dbc)) : local_name;
    if (!_conn)
        _conn = new_link();
    OutputFile out(save_dir, name);
    try {
        const std::optional<std::uint64_t> size = _conn->size_of(file_dbc);
        const QString downloading = QStringLiteral("Baixando: ") + name;
        _conn->fetch(file_dbc, out, size, name, [&](const char*, std::size_t) {
            if (msg)
                msg(downloading);
            if (pbar && size)
                pbar(transfer_percent(out.size(), *size));
        });
        return out.commit();
    } catch (const FtpError& failure) {
        const QString kept = out.keep_partial();
        if (kept.isEmpty())
            throw;
        throw failure.with_note(QStringLiteral(" O que chegou foi guardado em %1.").arg(kept));
    }
}

void KeshFTP::dbc2csv(const QString& fdbc) {
    ::dbc2csv(fdbc, msg, pbar);
}
