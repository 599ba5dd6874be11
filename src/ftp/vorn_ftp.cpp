#include "vorn_ftp.h"

#include "conversion.h"
#include "file_error.h"
#include "ftp_session.h"
#include "settings.h"

#include <QFile>
#include <QStringView>

#include <Poco/Net/FTPClientSession.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

std::vector<std::string> KeshFTP::paths;
std::vector<std::string> KeshFTP::files;

namespace {

struct Disease {
    QStringView name;
    const char* code;
};

// Names exactly as the catalogue writes them, accents and capitals included.
constexpr std::array<Disease, 33> diseases{{
    {u"Animais Peçonhentos", "ANIM"},
    {u"Botulismo", "BOTU"},
    {u"Cancer", "CANC"},
    {u"Chagas", "CHAG"},
    {u"Chikungunya", "CHIK"},
    {u"Colera", "COLE"},
    {u"Coqueluche", "COQU"},
    {u"Acidentes de Trabalho", "ACGR"},
    {u"Dengue", "DENG"},
    {u"Difteria", "DIFT"},
    {u"Esquistossomose", "ESQU"},
    {u"Febre Amarela", "FAMA"},
    {u"Febre Maculosa", "FMAC"},
    {u"Febre Tifoide", "FTIF"},
    {u"Hanseniase", "HANS"},
    {u"Hantavirose", "HANT"},
    {u"Hepatites Virais", "HEPA"},
    {u"Intoxicação Exógena", "IEXO"},
    {u"Leishmaniose Visceral", "LEIV"},
    {u"Leptospirose", "LEPT"},
    {u"Leishmaniose Tegumentar", "LTAN"},
    {u"Malaria", "MALA"},
    {u"Meningite", "MENI"},
    {u"Peste", "PEST"},
    {u"Raiva Humana", "RAIV"},
    {u"Sífilis Adquirida", "SIFA"},
    {u"Sífilis Congênita", "SIFC"},
    {u"Sífilis em Gestante", "SIFG"},
    {u"Tétano Acidental", "TETA"},
    {u"Tétano Neonatal", "TETN"},
    {u"Tuberculose", "TUBE"},
    {u"Violência Domestica", "VIOL"},
    {u"Zika", "ZIKA"},
}};

// libstdc++'s regex engine recurses once per character and overflows the stack on texts of some tens of
// thousands of bytes. No file system allows a file name or a path anywhere near these lengths, so a
// server that sends longer ones gets them ignored instead of crashing the program.
constexpr std::size_t longest_name = 255;
constexpr std::size_t longest_path = 4096;

// Large enough to keep the per-block notifications few, small enough to stay out of the way.
constexpr std::size_t block_size = 64 * 1024;

std::string disease_code(const QString& agravo) {
    const auto found =
        std::find_if(diseases.begin(), diseases.end(), [&](const Disease& disease) { return disease.name == agravo; });
    if (found == diseases.end())
        throw FtpError(QStringLiteral("Agravo desconhecido: \"%1\".").arg(agravo));
    return found->code;
}

std::string two_digit_form(int year) {
    if (year < 1000 || year > 9999)
        throw FtpError(QStringLiteral("Ano inválido: %1. O ano deve ter quatro dígitos.").arg(year));
    const int last_two = year % 100;
    return {char('0' + last_two / 10), char('0' + last_two % 10)};
}

std::regex disease_pattern(const std::string& code, const std::string& year_part) {
    return std::regex(".*" + code + R"(\w{2})" + year_part + R"(\.db[cf])", std::regex::ECMAScript | std::regex::icase);
}

std::string last_component(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void append_new(std::vector<std::string>& list, std::string path) {
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(std::move(path));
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

KeshFTP::KeshFTP(const QString& database, Percent pbar, Message msg, CancelCheck cancelled)
    : database(database), _conn(open_connection()), pbar(std::move(pbar)), msg(std::move(msg)),
      cancelled(std::move(cancelled)) {}

KeshFTP::~KeshFTP() = default;

void KeshFTP::_connect() {
    if (_conn) {
        try {
            _conn->close();
        } catch (const Poco::Exception&) {
            // The old connection is being replaced; how it ends changes nothing.
        }
        _conn.reset();
    }
    _conn = open_connection();
    _rcv = 0;
}

std::unique_ptr<Poco::Net::FTPClientSession> KeshFTP::open_connection() const {
    return open_ftp_session(settings().ftp_host.toStdString(), settings().ftp_port,
                            "dissemin/publicos/" + database.toStdString());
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
    try {
        if (paths.empty()) {
            root = where_am_i();
            list_working_directory();
        }
        // By index: the listings append to `paths` while it is being walked.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            throw_if_cancelled(cancelled);
            const std::string dir = paths[i];
            enter(dir);
            root = where_am_i();
            list_working_directory();
        }
    } catch (const FtpError& failure) {
        // A directory that cannot be entered or listed ends the crawl with what it has found; the open
        // connection is replaced by the transfer's.
        if (failure.permanent_negative())
            return;
        throw;
    }
    try {
        _conn->close();
    } catch (const Poco::Exception&) {
        // Everything has been listed; a goodbye that goes wrong loses nothing.
    }
    _conn.reset();
}

void KeshFTP::list_working_directory() {
    ftp_step(QStringLiteral("Não foi possível listar o diretório %1 do servidor FTP").arg(QString::fromStdString(root)),
             [&] {
                 std::istream& listing = _conn->beginList("", true);
                 // A stalled or broken data connection must fail, not pass for the end of the listing.
                 listing.exceptions(std::ios::badbit);
                 std::string line;
                 while (std::getline(listing, line)) {
                     if (!line.empty() && line.back() == '\r')
                         line.pop_back();
                     _check_dir(line, root);
                 }
                 _conn->endList();
             });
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
        append_new(paths, root + "/" + name);
        return;
    }
    const std::string name_field = cont.substr(fields[3].begin, fields[3].end - fields[3].begin);
    std::smatch found;
    if (name_field.size() <= longest_name && std::regex_search(name_field, found, pattern()))
        append_new(files, root + "/" + found.str());
}

std::regex KeshFTP::_create_pattern(const QString& agravo, int year) {
    return disease_pattern(disease_code(agravo), two_digit_form(year));
}

std::regex KeshFTP::_create_pattern(const QString& agravo, const std::vector<int>& years) {
    const std::string code = disease_code(agravo);
    std::string any_year = "(";
    for (std::size_t i = 0; i < years.size(); ++i) {
        if (i > 0)
            any_year += '|';
        any_year += two_digit_form(years[i]);
    }
    any_year += ')';
    return disease_pattern(code, any_year);
}

std::vector<std::string> KeshFTP::download(const QString& agravo, int year, const QString& save_dir) {
    return fetch_selected(_create_pattern(agravo, year), save_dir);
}

std::vector<std::string> KeshFTP::download(const QString& agravo, const std::vector<int>& years,
                                           const QString& save_dir) {
    return fetch_selected(_create_pattern(agravo, years), save_dir);
}

std::vector<std::string> KeshFTP::fetch_selected(const std::regex& disease, const QString& save_dir) {
    _connect();
    std::vector<std::string> selected;
    std::copy_if(files.begin(), files.end(), std::back_inserter(selected),
                 [&](const std::string& path) { return selects(disease, path); });
    for (const std::string& path : selected) {
        _write_file(path, save_dir);
        dbc2csv(save_dir + u'/' + QString::fromUtf8(last_component(path)));
    }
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

void KeshFTP::_write_file(const std::string& file_dbc, const QString& save_dir) {
    if (!_conn)
        throw FtpError(QStringLiteral("Não há conexão aberta com o servidor FTP."));
    const QString name = QString::fromUtf8(last_component(file_dbc));
    const QString local_path = save_dir + u'/' + name;
    QFile local(local_path);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw FileError(
            QStringLiteral("Não foi possível criar o arquivo %1: %2.").arg(local_path, local.errorString()));

    const QString fetching = QStringLiteral("Falha ao baixar %1 do servidor FTP").arg(QString::fromStdString(file_dbc));
    // SIZE is asked in image type, where it counts the bytes that RETR will send.
    ftp_step(fetching, [&] { _conn->setFileType(Poco::Net::FTPClientSession::TYPE_BINARY); });
    const std::optional<std::uint64_t> size = remote_size(file_dbc);
    const QString downloading = QStringLiteral("Baixando: ") + name;

    ftp_step(fetching, [&] {
        std::istream& data = _conn->beginDownload(file_dbc);
        std::vector<char> block(block_size);
        while (const std::size_t got = read_block(data, block.data(), block.size())) {
            throw_if_cancelled(cancelled);
            if (local.write(block.data(), static_cast<qint64>(got)) != static_cast<qint64>(got))
                throw FileError(
                    QStringLiteral("Não foi possível gravar o arquivo %1: %2.").arg(local_path, local.errorString()));
            _rcv += got;
            if (msg)
                msg(downloading);
            if (pbar && size)
                pbar(transfer_percent(_rcv, *size));
        }
        _conn->endDownload();
    });
    const std::uint64_t received = _rcv;
    _rcv = 0;
    local.close();
    // A short file that the server reports as sent would otherwise be converted as if it were whole.
    if (size && received != *size)
        throw FtpError(QStringLiteral("A transferência de %1 terminou com %2 bytes, mas o servidor anunciou %3.")
                           .arg(name)
                           .arg(received)
                           .arg(*size));
}

void KeshFTP::dbc2csv(const QString& fdbc) {
    ::dbc2csv(fdbc, msg, pbar);
}
