#include "ftp/vorn_ftp.h"

#include "table/conversion.h"
#include "ftp/diseases.h"
#include "core/file_error.h"
#include "core/folder_lock.h"
#include "ftp/ftp_job.h"
#include "ftp/ftp_link.h"
#include "ftp/ftp_session.h"
#include "ftp/job_progress.h"
#include "ftp/ledger.h"
#include "ftp/listing.h"
#include "ftp/listing_line.h"
#include "ftp/local_names.h"
#include "core/output_file.h"
#include "ftp/server_text.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <thread>

namespace {

// Large enough to keep the per-block work small, small enough to stay out of the way.
constexpr std::size_t block_size = 64 * 1024;

std::string last_component(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

} // namespace

int transfer_percent(std::uint64_t received, std::uint64_t size) {
    if (size == 0 || received >= size)
        return 100;
    // Tenths of a percent rounded half up in integers: binary floating point cannot promise that 99.95
    // rounds up. Exact for sizes up to several petabytes.
    const std::uint64_t tenths = (received * 2000 + size) / (2 * size);
    return static_cast<int>(std::min<std::uint64_t>(tenths / 10, 100));
}

KeshFTP::KeshFTP(const QString& database, FtpOptions options, CrawlIndex& crawl, Percent pbar, Message msg,
                 CancelCheck cancelled)
    : database(database), options_(std::move(options)), crawl_(crawl), pbar(std::move(pbar)), msg(std::move(msg)),
      cancelled(std::move(cancelled)) {
    conn_ = new_link();
    conn_->persist([] {});
}

KeshFTP::~KeshFTP() = default;

void KeshFTP::reconnect() {
    if (conn_)
        conn_->close();
    conn_ = new_link();
    conn_->persist([] {});
}

FtpLink::Opener KeshFTP::opener() const {
    return [host = options_.host, port = options_.port, directory = options_.root + database.toStdString(),
            limits = options_.limits](const CancelCheck& check) {
        return open_ftp_session(host, port, directory, limits, check);
    };
}

bool KeshFTP::stopping() const {
    return job_stop_->load(std::memory_order_relaxed) || (cancelled && cancelled());
}

std::unique_ptr<FtpLink> KeshFTP::new_link() const {
    return std::make_unique<FtpLink>(
        opener(), [this] { return stopping(); }, msg, options_.retry_pauses);
}

void KeshFTP::get_data() {
    if (!conn_ || !conn_->is_open())
        throw FtpError(QStringLiteral("Não há conexão aberta com o servidor FTP."));
    const auto enter = [this](const std::string& dir) {
        ftp_step(QStringLiteral("Não foi possível entrar no diretório %1 do servidor FTP").arg(server_text(dir)),
                 options_.limits, [&] { conn_->session().setWorkingDirectory(dir); });
    };
    const auto where_am_i = [this] {
        return ftp_step(QStringLiteral("O servidor FTP não informou o diretório atual"), options_.limits,
                        [&] { return conn_->session().getWorkingDirectory(); });
    };
    unreadable_.clear();
    // The directories listed by this crawl, as the server names them after entering: a link back to a
    // directory already listed leads to a PWD answer already seen, where the server resolves links. Where
    // it does not, the listing itself gives the link away.
    std::unordered_set<std::string> listed;
    std::unordered_set<std::string> listings_seen;
    const auto list_here = [&] {
        const std::string here = where_am_i();
        if (listed.count(here) > 0)
            return;
        (void)list_working_directory(here, listings_seen);
        listed.insert(here);
    };
    const auto skip_refused = [&](const std::string& dir, auto&& step) {
        try {
            conn_->persist(step);
        } catch (const FtpError& failure) {
            if (!failure.permanent_negative())
                throw;
            unreadable_.push_back(dir);
        }
    };
    if (crawl_.paths.empty())
        skip_refused(std::string(), [&] { list_here(); });
    // By index: the listings append to the paths while they are being walked.
    for (std::size_t i = 0; i < crawl_.paths.size(); ++i) {
        throw_if_cancelled(cancelled);
        // A copy: the listing below appends to the paths, which may move what a reference would point at.
        const std::string dir = crawl_.paths[i]; // NOLINT(performance-unnecessary-copy-initialization)
        skip_refused(dir, [&] {
            enter(dir);
            list_here();
        });
    }
    if (!unreadable_.empty() && unreadable_.front().empty())
        unreadable_.front() = options_.root + database.toStdString();
    conn_->close();
}

bool KeshFTP::list_working_directory(const std::string& here, std::unordered_set<std::string>& listings_seen) {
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
    const QString listing_here = QStringLiteral("Não foi possível listar o diretório %1 do servidor FTP");
    ftp_step(listing_here.arg(server_text(here)), options_.limits, [&] {
        std::istream& listing = conn_->session().beginList("", true);
        std::vector<char> block(block_size);
        while (const std::size_t got =
                   read_block(listing, block.data(), block.size(), options_.limits.silence, cancelled)) {
            cut.feed(block.data(), got);
            // An endless listing is not read to its end: the connection goes with it.
            if (too_many)
                return;
        }
        cut.finish();
        conn_->session().endList();
    });
    if (too_many) {
        conn_->drop();
        throw FtpError::lasting(QStringLiteral("O diretório %1 do servidor FTP tem mais de %2 entradas.")
                                    .arg(server_text(here))
                                    .arg(max_listing_entries));
    }
    // Names, sizes and dates all equal to a directory read before: the same directory, reached again
    // through a link. Its files are those files, and its directories lead back into what is being read.
    if (!lines.empty() && !listings_seen.insert(listing_hash.result().toStdString()).second)
        return false;
    for (const std::string& line : lines)
        read_listing_line(line, here, crawl_);
    return true;
}

JobReport KeshFTP::download(const QString& agravo, const std::vector<int>& years, const QString& save_dir) {
    return fetch_selected(disease_files(agravo, years, true), agravo, years, agravo + u' ' + years_text(years),
                          save_dir);
}

JobReport KeshFTP::fetch_selected(const std::regex& disease, const QString& agravo, const std::vector<int>& years,
                                  const QString& wanted, const QString& save_dir) {
    std::vector<std::string> selected;
    std::copy_if(crawl_.files.begin(), crawl_.files.end(), std::back_inserter(selected),
                 [&](const std::string& path) { return selects(disease, path); });
    if (selected.empty()) {
        QString none = QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.").arg(wanted);
        if (!unreadable_.empty())
            none += u' ' + unreadable_report(unreadable_);
        throw FtpError::lasting(none);
    }
    reconnect();

    // Held until the last file is written: another job into the folder would rewrite the ledger from its own copy.
    const FolderLock folder_lock(save_dir, cancelled, [this] {
        if (msg)
            msg(QStringLiteral("Aguardando o fim de outro download para a mesma pasta..."));
    });
    remove_abandoned_files(save_dir);
    Ledger ledger(save_dir);
    // Every file's identity is fixed before any transfer, in the order the crawl found them.
    LocalNames names;
    std::vector<JobFile> wanted_files;
    std::vector<std::uint64_t> weights;
    QStringList up_to_date;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        throw_if_cancelled(cancelled);
        JobFile file;
        file.server_path = selected[i];
        file.local_name = names.assign(selected[i]);
        file.csv_name = QFileInfo(csv_name_in(file.local_name, QStringLiteral("."))).fileName();
        file.ordinal = i + 1;
        file.size = conn_->size_of(file.server_path);
        file.modified = conn_->modified(file.server_path);
        if (ledger.up_to_date(file.csv_name, QString::fromStdString(file.server_path), file.size, file.modified)) {
            up_to_date.append(file.csv_name);
            continue;
        }
        weights.push_back(file.size.value_or(0));
        wanted_files.push_back(std::move(file));
    }

    JobProgress progress(pbar, msg, weights, selected.size());
    progress.set_tally_target(tally_);
    progress.files_up_to_date(std::size_t(up_to_date.size()));
    FtpJob::Options options;
    options.connections = std::max(1u, options_.connections);
    options.conversions = std::max(1u, std::thread::hardware_concurrency());
    options.decompressor = decompressor_path();
    options.retry_pauses = options_.retry_pauses;
    options.stop = job_stop_;
    JobReport done;
    try {
        done = FtpJob(opener(), cancelled, progress, ledger, save_dir, options)
                   .run(std::move(wanted_files), std::move(conn_));
    } catch (...) {
        progress.flush();
        throw;
    }
    progress.flush();
    done.up_to_date = up_to_date;

    if (!unreadable_.empty())
        done.unfinished.append(unreadable_report(unreadable_));
    // Found for some years, not for others: the user asked for those too.
    std::vector<int> missing;
    for (const int year : years) {
        const std::regex one = disease_files(agravo, {year}, false);
        if (std::none_of(selected.begin(), selected.end(), [&](const std::string& path) { return selects(one, path); }))
            missing.push_back(year);
    }
    for (const int year : missing)
        done.missing.append(QString::number(year));
    if (!missing.empty())
        done.notes.append(QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.")
                              .arg(agravo + u' ' + years_text(missing)));
    if (!ledger.notice().isEmpty())
        done.notes.append(ledger.notice());
    return done;
}

QString KeshFTP::fetch_file(const std::string& server_path, const QString& save_dir, const QString& local_name) {
    const QString name = local_name.isEmpty() ? QString::fromUtf8(last_component(server_path)) : local_name;
    if (!conn_)
        conn_ = new_link();
    OutputFile out(save_dir, name);
    try {
        const std::optional<std::uint64_t> size = conn_->size_of(server_path);
        const QString downloading = QStringLiteral("Baixando: ") + name;
        conn_->fetch(server_path, out, size, name, [&](const char*, std::size_t) {
            if (msg)
                msg(downloading);
            if (pbar && size)
                pbar(transfer_percent(out.size(), *size));
        });
        return out.commit();
    } catch (const FtpError& failure) {
        throw keeping_what_arrived(failure, out);
    }
}

void KeshFTP::dbc2csv(const QString& fdbc) {
    ::dbc2csv(fdbc, msg, pbar);
}
