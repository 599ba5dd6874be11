#include "ftp/crawl/crawl.h"

#include "ftp/client/ftp_session.h"
#include "ftp/client/server_text.h"
#include "ftp/crawl/listing.h"
#include "ftp/crawl/listing_line.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <istream>
#include <string_view>
#include <unordered_set>

namespace {

// Large enough to keep the per-block work small, small enough to stay out of the way.
constexpr std::size_t block_size = 64 * 1024;

class Walk {
public:
    Walk(FtpLink& link, CrawlIndex& index, const FtpTimeLimits& limits, const CancelCheck& cancelled)
        : link_(link), index_(index), limits_(limits), cancelled_(cancelled) {}

    std::vector<std::string> run(const std::string& start) {
        if (index_.paths.empty())
            skip_refused(start, [&] { list_here(); });
        // By index: the listings append to the paths while they are being walked.
        for (std::size_t i = 0; i < index_.paths.size(); ++i) {
            throw_if_cancelled(cancelled_);
            // A copy: the listing below appends to the paths, which may move what a reference would point at.
            const std::string dir = index_.paths[i]; // NOLINT(performance-unnecessary-copy-initialization)
            skip_refused(dir, [&] {
                ftp_step(
                    QStringLiteral("Não foi possível entrar no diretório %1 do servidor FTP").arg(server_text(dir)),
                    limits_, [&] { link_.session().setWorkingDirectory(dir); });
                list_here();
            });
        }
        return std::move(unreadable_);
    }

private:
    template <typename Step> void skip_refused(const std::string& dir, Step&& step) {
        try {
            link_.persist(step);
        } catch (const FtpError& failure) {
            if (!failure.permanent_negative())
                throw;
            unreadable_.push_back(dir);
        }
    }

    // The directories listed, as the server names them after entering: a link back to a directory already
    // listed leads to a PWD answer already seen, where the server resolves links. Where it does not, the
    // listing itself gives the link away.
    void list_here() {
        const std::string here = ftp_step(QStringLiteral("O servidor FTP não informou o diretório atual"), limits_,
                                          [&] { return link_.session().getWorkingDirectory(); });
        if (listed_.count(here) > 0)
            return;
        list_working_directory(here);
        listed_.insert(here);
    }

    void list_working_directory(const std::string& here) {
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
        ftp_step(listing_here.arg(server_text(here)), limits_, [&] {
            std::istream& listing = link_.session().beginList("", true);
            std::vector<char> block(block_size);
            while (const std::size_t got =
                       read_block(listing, block.data(), block.size(), limits_.silence, cancelled_)) {
                cut.feed(block.data(), got);
                // An endless listing is not read to its end: the connection goes with it.
                if (too_many)
                    return;
            }
            cut.finish();
            link_.session().endList();
        });
        if (too_many) {
            link_.drop();
            throw FtpError::lasting(QStringLiteral("O diretório %1 do servidor FTP tem mais de %2 entradas.")
                                        .arg(server_text(here))
                                        .arg(max_listing_entries));
        }
        // Names, sizes and dates all equal to a directory read before: the same directory, reached again
        // through a link. Its files are those files, and its directories lead back into what is being read. A
        // listing of directories alone is told apart by its own name too: folders of two periods that each hold
        // just "Dados", made the same day, are two folders ("SIHSUS/199201_200712", "SIHSUS/200801_"); a link back
        // among such folders is then known one step later, by a name met again.
        if (std::all_of(lines.begin(), lines.end(), names_directory))
            listing_hash.addData(QByteArrayView(here.c_str() + here.rfind('/') + 1));
        if (!lines.empty() && !listings_seen_.insert(listing_hash.result().toStdString()).second)
            return;
        for (const std::string& line : lines)
            read_listing_line(line, here, index_);
    }

    FtpLink& link_;
    CrawlIndex& index_;
    const FtpTimeLimits& limits_;
    const CancelCheck& cancelled_;
    std::vector<std::string> unreadable_;
    std::unordered_set<std::string> listed_;
    std::unordered_set<std::string> listings_seen_;
};

} // namespace

std::vector<std::string> crawl_directories(FtpLink& link, CrawlIndex& index, const FtpTimeLimits& limits,
                                           const CancelCheck& cancelled, const std::string& start) {
    return Walk(link, index, limits, cancelled).run(start);
}

QString unreadable_report(const std::vector<std::string>& directories) {
    // Names the first few; a server that refuses thousands of directories needs no list of thousands.
    constexpr std::size_t named = 5;
    QStringList names;
    for (std::size_t i = 0; i < directories.size() && i < named; ++i)
        names.append(server_text(directories[i]));
    QString list = names.join(QStringLiteral(", "));
    if (directories.size() > named)
        list += QStringLiteral(" e mais %1").arg(directories.size() - named);
    return QStringLiteral("O servidor FTP não deixou ler %1 (%2); os arquivos que houver ali não foram baixados.")
        .arg(directories.size() == 1 ? QStringLiteral("um diretório")
                                     : QStringLiteral("%1 diretórios").arg(directories.size()),
             list);
}
