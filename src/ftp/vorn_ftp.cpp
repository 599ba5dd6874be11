#include "vorn_ftp.h"

#include "conversion.h"
#include "diseases.h"
#include "file_error.h"
#include "ftp_retry.h"
#include "ftp_session.h"
#include "listing.h"
#include "local_names.h"
#include "output_file.h"
#include "settings.h"

#include <QStringList>

#include <Poco/Net/FTPClientSession.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>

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

// Large enough to keep the per-block notifications few, small enough to stay out of the way.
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
        names.append(QString::fromStdString(dirs[i]));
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

// The size in the reply "213 <bytes>", or nothing when there is no plain number in it.
std::optional<std::uint64_t> size_in_reply(const std::string& reply) {
    std::string text = reply;
    if (text.rfind("213", 0) == 0)
        text.erase(0, 4);
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    std::uint64_t size = 0;
    const char* end = text.data() + last + 1;
    const auto [stop, error] = std::from_chars(text.data() + first, end, size);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return size;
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

template <typename Step> decltype(auto) KeshFTP::persist(Step&& step) {
    const std::vector<std::chrono::milliseconds> pauses = retry_pauses();
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            if (!_conn)
                _conn = open_connection();
            return step();
        } catch (const FtpError& failure) {
            // A cancel shuts the sockets, and so shows first as a broken connection.
            if (cancelled && cancelled()) {
                drop_connection();
                throw Cancelled();
            }
            if (!worth_retrying(failure) || attempt >= pauses.size())
                throw;
            drop_connection();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pauses[attempt]).count();
            if (msg)
                msg(QStringLiteral("Tentando novamente em %1 s (tentativa %2 de %3). Motivo: %4")
                        .arg(seconds)
                        .arg(attempt + 2)
                        .arg(pauses.size() + 1)
                        .arg(QString::fromStdString(failure.what())));
            pause_cancellably(pauses[attempt], cancelled);
        } catch (...) {
            // A cancel, or a local file that cannot be written: whatever the server was saying is of no
            // more use, and waiting for its end could take the full time limit.
            drop_connection();
            throw;
        }
    }
}

void KeshFTP::drop_connection() noexcept {
    if (_conn)
        _conn->drop();
    _conn.reset();
}

KeshFTP::KeshFTP(const QString& database, Percent pbar, Message msg, CancelCheck cancelled)
    : database(database), pbar(std::move(pbar)), msg(std::move(msg)), cancelled(std::move(cancelled)) {
    persist([] {});
}

KeshFTP::~KeshFTP() = default;

void KeshFTP::_connect() {
    if (_conn) {
        _conn->close();
        _conn.reset();
    }
    persist([] {});
    _rcv = 0;
}

std::unique_ptr<TimedSession> KeshFTP::open_connection() const {
    return open_ftp_session(settings().ftp_host.toStdString(), settings().ftp_port,
                            "dissemin/publicos/" + database.toStdString(), cancelled);
}

void KeshFTP::get_data() {
    _get_dirs();
}

void KeshFTP::_get_dirs() {
    if (!_conn)
        throw FtpError(QStringLiteral("Não há conexão aberta com o servidor FTP."));
    const auto enter = [this](const std::string& dir) {
        ftp_step(
            QStringLiteral("Não foi possível entrar no diretório %1 do servidor FTP").arg(QString::fromStdString(dir)),
            [&] { _conn->setWorkingDirectory(dir); });
    };
    const auto where_am_i = [this] {
        return ftp_step(QStringLiteral("O servidor FTP não informou o diretório atual"),
                        [&] { return _conn->getWorkingDirectory(); });
    };
    unreadable_.clear();
    // The directories listed by this crawl, as the server names them after entering: a link back to a
    // directory already listed leads to a PWD answer already seen.
    std::unordered_set<std::string> listed;
    const auto list_here = [&] {
        root = where_am_i();
        if (listed.count(root) > 0)
            return;
        list_working_directory();
        listed.insert(root);
    };
    const auto skip_refused = [&](const std::string& dir, auto&& step) {
        try {
            persist(step);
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
    if (!_conn)
        return;
    _conn->close();
    _conn.reset();
}

void KeshFTP::list_working_directory() {
    std::size_t entries = 0;
    bool too_many = false;
    ListingLines lines(max_listing_line, [&](std::string_view line) {
        if (++entries > max_listing_entries) {
            too_many = true;
            return;
        }
        _check_dir(std::string(line), root);
    });
    ftp_step(QStringLiteral("Não foi possível listar o diretório %1 do servidor FTP").arg(QString::fromStdString(root)),
             [&] {
                 std::istream& listing = _conn->beginList("", true);
                 std::vector<char> block(block_size);
                 while (const std::size_t got = read_block(listing, block.data(), block.size(), cancelled)) {
                     lines.feed(block.data(), got);
                     // An endless listing is not read to its end: the connection goes with it.
                     if (too_many)
                         return;
                 }
                 lines.finish();
                 _conn->endList();
             });
    if (too_many) {
        drop_connection();
        throw FtpError::lasting(QStringLiteral("O diretório %1 do servidor FTP tem mais de %2 entradas.")
                                    .arg(QString::fromStdString(root))
                                    .arg(max_listing_entries));
    }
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
    return fetch_selected(_create_pattern(agravo, year), agravo + u' ' + years_text({year}), save_dir);
}

std::vector<std::string> KeshFTP::download(const QString& agravo, const std::vector<int>& years,
                                           const QString& save_dir) {
    return fetch_selected(_create_pattern(agravo, years), agravo + u' ' + years_text(years), save_dir);
}

std::vector<std::string> KeshFTP::fetch_selected(const std::regex& disease, const QString& wanted,
                                                 const QString& save_dir) {
    _connect();
    std::vector<std::string> selected;
    std::copy_if(files.begin(), files.end(), std::back_inserter(selected),
                 [&](const std::string& path) { return selects(disease, path); });
    LocalNames names;
    for (const std::string& path : selected)
        dbc2csv(_write_file(path, save_dir, names.assign(path)));

    QStringList problems;
    if (!unreadable_.empty())
        problems.append(unreadable_report(unreadable_));
    if (selected.empty())
        problems.append(QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.").arg(wanted));
    if (!problems.isEmpty())
        throw FtpError::lasting(problems.join(u' '));
    return selected;
}

std::optional<std::uint64_t> KeshFTP::remote_size(const std::string& path) {
    const QString asking =
        QStringLiteral("O servidor FTP não informou o tamanho de %1").arg(QString::fromStdString(path));
    std::string reply;
    const int code = ftp_step(asking, [&] { return _conn->sendCommand("SIZE", path, reply); });
    // A server without SIZE, or unable to give it, still serves the file: it is fetched without
    // percentages and without the check of its length.
    if (code >= 500 && code < 600)
        return std::nullopt;
    if (code != 213)
        throw FtpError(QStringLiteral("%1: o servidor respondeu \"%2\".").arg(asking, QString::fromStdString(reply)),
                       code);
    return size_in_reply(reply);
}

QString KeshFTP::_write_file(const std::string& file_dbc, const QString& save_dir, const QString& local_name) {
    const QString name = local_name.isEmpty() ? QString::fromUtf8(last_component(file_dbc)) : local_name;
    OutputFile out(save_dir, name);
    _rcv = 0;
    try {
        // SIZE is asked in image type, where it counts the bytes that RETR will send.
        const std::optional<std::uint64_t> size = persist([&] {
            ftp_step(QStringLiteral("Falha ao baixar %1 do servidor FTP").arg(QString::fromStdString(file_dbc)),
                     [&] { _conn->setFileType(Poco::Net::FTPClientSession::TYPE_BINARY); });
            return remote_size(file_dbc);
        });
        persist([&] { receive(file_dbc, out, size, name); });
        // More bytes than announced: the file changed under us, or the server miscounts.
        if (size && out.size() != *size)
            throw FtpError::lasting(
                QStringLiteral("A transferência de %1 terminou com %2 bytes, mas o servidor anunciou %3.")
                    .arg(name)
                    .arg(out.size())
                    .arg(*size));
        _rcv = 0;
        return out.commit();
    } catch (const FtpError& failure) {
        _rcv = 0;
        const QString kept = out.keep_partial();
        if (kept.isEmpty())
            throw;
        throw failure.with_note(QStringLiteral(" O que chegou foi guardado em %1.").arg(kept));
    } catch (...) {
        _rcv = 0;
        throw;
    }
}

void KeshFTP::receive(const std::string& path, OutputFile& out, std::optional<std::uint64_t> size,
                      const QString& name) {
    const QString fetching = QStringLiteral("Falha ao baixar %1 do servidor FTP").arg(QString::fromStdString(path));
    ftp_step(fetching, [&] { _conn->setFileType(Poco::Net::FTPClientSession::TYPE_BINARY); });
    if (out.size() > 0) {
        // What arrived before stays; the server sends only the rest.
        std::string reply;
        const int code =
            ftp_step(fetching, [&] { return _conn->sendCommand("REST", std::to_string(out.size()), reply); });
        if (code != 350)
            throw FtpError(QStringLiteral("%1: o servidor não retomou a transferência (\"%2\").")
                               .arg(fetching, QString::fromStdString(reply)),
                           code);
    }
    const QString downloading = QStringLiteral("Baixando: ") + name;
    ftp_step(fetching, [&] {
        std::istream& data = _conn->beginDownload(path);
        std::vector<char> block(block_size);
        while (const std::size_t got = read_block(data, block.data(), block.size(), cancelled)) {
            out.write(block.data(), got);
            _rcv = out.size();
            if (msg)
                msg(downloading);
            if (pbar && size)
                pbar(transfer_percent(_rcv, *size));
        }
        _conn->endDownload();
    });
    // A server that reports a short file as sent is resumed like a dropped one.
    if (size && out.size() < *size)
        throw FtpError(QStringLiteral("%1: a transferência terminou com %2 de %3 bytes.")
                           .arg(fetching)
                           .arg(out.size())
                           .arg(*size));
}

void KeshFTP::dbc2csv(const QString& fdbc) {
    ::dbc2csv(fdbc, msg, pbar);
}
