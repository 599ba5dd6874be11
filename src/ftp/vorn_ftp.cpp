#include "ftp/vorn_ftp.h"

#include "core/file_error.h"
#include "core/folder_lock.h"
#include "core/output_file.h"
#include "core/worker_pool.h"
#include "ftp/client/ftp_session.h"
#include "ftp/crawl/crawl.h"
#include "ftp/job/ftp_job.h"
#include "ftp/layout/local_names.h"
#include "ftp/layout/selection.h"
#include "ftp/ledger/ledger.h"
#include "table/combined_table.h"
#include "table/conversion.h"
#include "table/dbf_reader.h"
#include "table/row_selection.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

KeshFTP::KeshFTP(const DataSystem& system, FtpOptions options, CrawlIndex& crawl, Percent pbar, Message msg,
                 CancelCheck cancelled, Message notice)
    : system_(system), options_(std::move(options)), crawl_(crawl), pbar(std::move(pbar)), msg(std::move(msg)),
      cancelled(std::move(cancelled)), notice_(std::move(notice)) {
    conn_ = new_link();
    conn_->persist([] {});
}

KeshFTP::~KeshFTP() = default;

FtpLink::Opener KeshFTP::opener() const {
    return [host = options_.host, port = options_.port, directory = options_.root + system_.folder,
            limits = options_.limits](const CancelCheck& check) {
        return open_ftp_session(host, port, directory, limits, check);
    };
}

bool KeshFTP::stopping() const {
    return job_stop_->load(std::memory_order_relaxed) || (cancelled && cancelled());
}

std::unique_ptr<FtpLink> KeshFTP::new_link() const {
    return std::make_unique<FtpLink>(
        opener(), [this] { return stopping(); }, [this](const QString& text) { tell(text); }, options_.retry_pauses);
}

void KeshFTP::tell(const QString& text) const {
    // While a job runs, the crawl's connection serves one of its threads: its notes go the way the job's own go, one
    // at a time with the job's labels and counts.
    if (job_progress_)
        job_progress_->note(text);
    else if (notice_)
        notice_(text);
    else if (msg)
        msg(text);
}

void KeshFTP::get_data(AfterCrawl after) {
    if (!conn_ || !conn_->is_open())
        throw FtpError(QStringLiteral("Não há conexão aberta com o servidor FTP."));
    unreadable_ = crawl_directories(*conn_, crawl_, options_.limits, cancelled, options_.root + system_.folder);
    if (after == AfterCrawl::close)
        conn_->close();
}

namespace {

// The folders of a file's partition, as the readers of such datasets name them: "uf=SP/ano=2023/mes=01/".
QString partition_of(const DataFile& file) {
    QString folders = QStringLiteral("uf=%1/").arg(file.state);
    if (file.year)
        folders += QStringLiteral("ano=%1/").arg(*file.year);
    if (file.month)
        folders += QStringLiteral("mes=%1/").arg(*file.month, 2, 10, QLatin1Char('0'));
    return folders;
}

} // namespace

Selection KeshFTP::selected_files(const FileRequest& request) const {
    Selection selection = select_files(crawl_.files, system_, request);
    if (selection.files.empty()) {
        QString none =
            QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.").arg(request_text(system_, request));
        if (!unreadable_.empty())
            none += u' ' + unreadable_report(unreadable_);
        throw FtpError::lasting(none);
    }
    return selection;
}

KeshFTP::FileColumns KeshFTP::header_columns(const std::string& path) {
    if (!conn_)
        conn_ = new_link();
    const QByteArray header = conn_->first_bytes(path, [](QByteArrayView arrived) {
        if (std::size_t(arrived.size()) < DbfReader::header_start)
            return DbfReader::header_start;
        // Bytes that are no table's header are read no further.
        const std::size_t length = DbfReader::header_length_in(arrived);
        return length == 0 ? std::size_t(arrived.size()) : length;
    });
    const QString name = QString::fromStdString(path).section(u'/', -1);
    return {name, DbfReader::field_names_in(header, name)};
}

KeshFTP::FileColumns KeshFTP::columns(const FileRequest& request) {
    FileColumns first = header_columns(selected_files(request).files.front());
    conn_->close();
    return first;
}

void KeshFTP::check_named_columns(const std::vector<std::string>& files, const RowSelection& selection) {
    std::vector<QStringList> seen;
    for (const std::string& path : files) {
        throw_if_cancelled(cancelled);
        try {
            seen.push_back(header_columns(path).columns);
        } catch (const FileError&) {
            continue; // no table: its conversion tells why
        } catch (const FtpError& failure) {
            if (!failure.permanent_negative())
                throw;
            continue; // refused: its transfer tells why
        }
        if (unknown_column_problem(selection, seen).isEmpty())
            return;
    }
    if (!seen.empty())
        throw UnknownColumn(unknown_column_problem(selection, seen));
}

JobReport KeshFTP::download(const FileRequest& request, const QString& save_dir, const JobOutput& output) {
    const Selection selection = selected_files(request);
    const std::vector<std::string>& selected = selection.files;
    // The job's first transfer takes over this connection: the crawl's, when it was left open.
    if (!conn_ || !conn_->is_open())
        conn_ = new_link();
    conn_->persist([] {});

    // Held until the last file is written: another job into the folder would rewrite the ledger from its own copy.
    const FolderLock folder_lock(save_dir, cancelled, [this] {
        tell(QStringLiteral("Aguardando o fim de outro download para a mesma pasta..."));
    });
    remove_abandoned_files(save_dir);
    Ledger ledger(save_dir);
    // Every file's identity is fixed before any transfer, in the order the crawl found them.
    if (!output.one_table.isEmpty()) {
        if (const QString problem = table_name_problem(output.one_table); !problem.isEmpty())
            throw FileError(problem);
        if (is_ledger_name(output.one_table))
            throw FileError(ledger_name_problem(output.one_table));
    }
    const QString one_table = output.one_table.isEmpty() ? QString() : table_file_name(output.one_table, output.format);
    // A table made with other rows or columns is not the one asked for now.
    const QString kept_rows = output.selection ? output.selection->text() : QString();
    LocalNames names;
    std::vector<JobFile> wanted_files;
    std::vector<Ledger::Source> sources;
    QStringList up_to_date;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        throw_if_cancelled(cancelled);
        JobFile file;
        file.server_path = selected[i];
        file.local_name = names.assign(selected[i]);
        file.output_name =
            one_table.isEmpty()
                ? QFileInfo(output_name_in(file.local_name, QStringLiteral("."), output.format)).fileName()
                : one_table;
        if (output.partitioned && one_table.isEmpty()) {
            // The names are the system's own reading of the file's name: two letters and digits, no path of the
            // server's making.
            const QString folders = partition_of(*system_.read_name(file.server_path));
            if (!QDir(save_dir).mkpath(folders))
                throw FileError(QStringLiteral("Não foi possível criar a pasta %1.").arg(save_dir + u'/' + folders));
            remove_abandoned_files(save_dir + u'/' + folders);
            file.output_name.prepend(folders);
        }
        file.ordinal = i + 1;
        file.size = conn_->size_of(file.server_path);
        file.modified = conn_->modified(file.server_path);
        const Ledger::Source source{QString::fromStdString(file.server_path), file.size, file.modified};
        if (one_table.isEmpty() && ledger.up_to_date(file.output_name, {source}, kept_rows)) {
            up_to_date.append(file.output_name);
            continue;
        }
        sources.push_back(source);
        wanted_files.push_back(std::move(file));
    }
    // One table is made again whole, of every file, as soon as one of them changed, or the years asked for did.
    if (!one_table.isEmpty() && ledger.up_to_date(one_table, sources, kept_rows)) {
        up_to_date.append(one_table);
        wanted_files.clear();
    }
    // A column that no file has is a word mistyped: told before anything is fetched or a table of the folder made
    // again, rather than after every table made keeps no rows. The headers are read from the files' first bytes until
    // each column is found, in the first file for most jobs. A table up to date was made with these very columns, and
    // a job that has one goes on as asked.
    if (output.selection && up_to_date.isEmpty() && !output.selection->named_columns().isEmpty()) {
        std::vector<std::string> paths;
        paths.reserve(wanted_files.size());
        for (const JobFile& file : wanted_files)
            paths.push_back(file.server_path);
        check_named_columns(paths, *output.selection);
    }
    std::vector<std::uint64_t> weights;
    weights.reserve(wanted_files.size());
    for (const JobFile& file : wanted_files)
        weights.push_back(file.size.value_or(0));

    JobProgress progress(pbar, msg, weights, selected.size());
    progress.set_tally_target(tally_);
    progress.set_notice_target(notice_);
    // Counted in server files, also when they make one table.
    progress.files_up_to_date(selected.size() - wanted_files.size());
    FtpJob::Options options;
    options.connections = std::max(1u, options_.connections);
    options.conversions = unsigned(workers_for(wanted_files.size()));
    options.decompressor = decompressor_path();
    options.format = output.format;
    options.one_table = one_table;
    options.selection = output.selection;
    options.retry_pauses = options_.retry_pauses;
    options.stop = job_stop_;
    JobReport done;
    job_progress_ = &progress;
    const auto job_over = qScopeGuard([this] { job_progress_ = nullptr; });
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
    // Found for some periods, not for others: the user asked for those too.
    done.missing = selection.missing;
    if (!selection.missing.isEmpty())
        done.notes.append(QStringLiteral("Nenhum arquivo de %1 foi encontrado no servidor FTP.")
                              .arg(request_text(system_, request, selection.missing)));
    if (!selection.preliminary.empty()) {
        QStringList names;
        for (const std::string& path : selection.preliminary)
            names.append(QString::fromStdString(path).section(u'/', -1));
        done.notes.append(QStringLiteral("Preliminares, que o servidor ainda pode revisar: %1.")
                              .arg(names.join(QStringLiteral(", "))));
    }
    if (!ledger.notice().isEmpty())
        done.notes.append(ledger.notice());
    return done;
}
