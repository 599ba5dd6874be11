/*
 * Turns command-line words into periods and job options, then runs an FTP job under them and tells
 * its outcome as messages and an exit status. run_ftp_job goes through with_progress_source, which
 * checks the settings, builds the source and turns exceptions into statuses; the source's
 * callbacks feed one Progress, which prints while the job runs. The JobReport that comes back is
 * told by tell_report and reduced to a number by exit_status. Within a job the order is fixed:
 * tally target, folder, crawl, download, report.
 */
#include "ftp_command/ftp_command.h"

#include "core/cancellation.h"
#include "core/job_report.h"
#include "core/stop_signals.h"
#include "core/vorn_error.h"
#include "ftp/job/job_progress.h"
#include "ftp/vorn_ftp.h"
#include "service/settings.h"
#include "table/combined_table.h"
#include "table/output_format.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Decimal megabytes, a million bytes each, with one decimal: 2500000 gives "2.5 MB".
QString megabytes(std::uint64_t bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// What the job tells while it runs: a line kept up to date on a terminal, a line per file elsewhere.
class Progress final {
public:
    // The clock starts here, before the source exists, so the speed shown is an average over the
    // whole run, the crawl included, and not the speed of the moment.
    explicit Progress(const Command& command) : command_(command), line_(command) { clock_.start(); }

    void percent(int value) { percent_ = value; }

    // The percentage arrives by its own callback and is only stored; it is drawn with the next
    // tally. Off a terminal a tally that names no finished file prints nothing, so a log gets no
    // repeated counts.
    void tally(const JobProgress::Tally& t) {
        if (line_.on_terminal()) {
            // At least 1 ms, so a tally in the clock's first instant does not divide by zero.
            // 5000000 bytes after 2000 ms come out as 2.5 MB/s.
            const double seconds = std::max<qint64>(clock_.elapsed(), 1) / 1000.0;
            line_.show(QStringLiteral("[%1%] %2 de %3 arquivos · %4 · %5/s")
                           .arg(percent_, 3)
                           .arg(t.fetched + t.failed + t.up_to_date)
                           .arg(t.selected)
                           .arg(megabytes(t.bytes), megabytes(std::uint64_t(double(t.bytes) / seconds))));
        } else if (!t.finished.isEmpty()) {
            // The tally does not say how the named file ended; a failure count above the one
            // remembered does. With failed_ at 2, a tally of 3 failures prints "falhou:", and
            // another of 3 prints "baixado:".
            command_.say(
                QStringLiteral("%1 %2 (%3 de %4)")
                    .arg(t.failed > failed_ ? QStringLiteral("falhou:") : QStringLiteral("baixado:"), t.finished)
                    .arg(t.fetched + t.failed + t.up_to_date)
                    .arg(t.selected));
        }
        // Updated on each call, after the comparison above; moved before it, no file would be told
        // as failed.
        failed_ = t.failed;
    }

    void line(const QString& text) { line_.say(text); }
    void end_line() { line_.clear(); }

private:
    // Held by reference: the command must outlive this object.
    const Command& command_;
    ProgressLine line_;
    int percent_ = 0;
    std::size_t failed_ = 0;
    QElapsedTimer clock_;
};

void tell_report(const Command& command, Progress& progress, const QString& asked, const JobReport& report,
                 bool one_table) {
    // The progress line goes first, or the messages below would be written onto it.
    progress.end_line();
    for (const JobReport::Failed& f : report.failed) {
        QString text = QStringLiteral("falhou: %1: %2").arg(f.file, f.reason);
        if (!f.kept.isEmpty())
            text += QStringLiteral(" Guardado na pasta: %1.").arg(f.kept.join(QStringLiteral(", ")));
        command.say(text);
    }
    if (!report.stopped.isEmpty())
        command.say(QStringLiteral("parou antes do fim: %1").arg(report.stopped));
    if (!report.not_reached.isEmpty())
        command.say(QStringLiteral("não baixados: %1").arg(report.not_reached.join(QStringLiteral(", "))));
    for (const QString& text : report.unfinished + report.notes + report.selected)
        command.say(text);
    QString summary = asked + QStringLiteral(": ");
    const auto failed = qsizetype(report.failed.size());
    // The job's one table is told as a table: its files are counted in the failures alone.
    if (!one_table)
        summary += QStringLiteral("%1 baixados, %2 já atualizados, %3 com falha")
                       .arg(report.made.size())
                       .arg(report.up_to_date.size())
                       .arg(failed);
    else if (!report.made.isEmpty())
        summary += QStringLiteral("tabela %1 feita, %2 com falha").arg(report.made.first()).arg(failed);
    else if (!report.up_to_date.isEmpty())
        summary += QStringLiteral("tabela %1 já atualizada").arg(report.up_to_date.first());
    else
        summary += QStringLiteral("nenhuma tabela feita, %1 com falha").arg(failed);
    // The row counts are told only when the report describes a selection.
    if (!report.selected.isEmpty())
        summary += QStringLiteral("; %1 registros lidos, %2 mantidos").arg(report.rows_read).arg(report.rows_kept);
    // The periods the server has no file of are the job's own note, told above.
    command.say(summary + u'.');
}

int exit_status(const JobReport& report) {
    switch (report.outcome()) {
    case JobReport::Outcome::complete:
        return 0;
    case JobReport::Outcome::partial:
    case JobReport::Outcome::stopped:
        return 1;
    }
    // An outcome outside the cases above counts as a failure, never as success.
    return 1;
}

// The set both sorts and drops repeats: {2020, 2019} with {2019, 2021} gives {2019, 2020, 2021}.
std::vector<int> merged(const std::vector<int>& a, const std::vector<int>& b) {
    std::set<int> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    return {all.begin(), all.end()};
}

// The job under way, whose progress the source's targets reach.
int with_progress_source(const Command& command, const DataSystem& system,
                         const std::function<int(KeshFTP&, const CrawlIndex&, Progress&)>& work) {
    const Settings settings = Settings::from_environment();
    if (!settings.problem.isEmpty())
        return command.usage_error(settings.problem);
    const FtpOptions options = ftp_options(settings);
    if (options.host.empty())
        return command.usage_error(QStringLiteral("nenhum servidor FTP: defina VORN_FTP_HOST."));
    // Declared outside the try and ahead of the source: the source's callbacks hold references to
    // it, and the handlers below still print through it once the source has been destroyed.
    Progress progress(command);
    CrawlIndex crawl;
    try {
        // The labels the window shows are not repeated; the job's notices (a retry, a wait for the folder) are.
        KeshFTP source(
            system, options, crawl, [&](int percent) { progress.percent(percent); }, {},
            [] { return stop_requested(); }, [&](const QString& text) { progress.line(text); });
        return work(source, crawl, progress);
    } catch (const Cancelled&) {
        progress.line(QStringLiteral("interrompido: os arquivos concluídos ficam na pasta."));
        // Meant to end the process by the signal itself, so that the caller sees a stop; the
        // status 1 counts only if this call returns.
        end_by_stop_signal();
        return 1;
    } catch (const std::exception& failure) {
        progress.line(user_reason(failure));
        return 1;
    }
}

} // namespace

// Works on a copy, and the selection is copied too, so options taken later do not change an output
// already handed out. With an empty selection the pointer stays as it was in `output`, and
// run_ftp_job reads a null one as no selection.
JobOutput JobOptions::selected_output() const {
    JobOutput selected = output;
    if (!selection.empty())
        selected.selection = std::make_shared<const RowSelection>(selection);
    return selected;
}

// The empty optional leaves the word to the caller, which can then try its own options; a caller
// must tell it apart from 0, which means taken.
std::optional<int> take_job_option(const Command& command, Words& words, JobOptions& options) {
    if (words.is({"-o"})) {
        const std::optional<QString> folder = words.next_word();
        if (!folder || folder->isEmpty())
            return command.usage_error(QStringLiteral("-o pede uma pasta."));
        options.folder = *folder;
    } else if (words.is({"--formato"})) {
        // A missing value becomes an empty name, so both get the message that lists the formats.
        const QString name = words.value().value_or(QString());
        const std::optional<OutputFormat> format = format_named(name);
        if (!format)
            return command.usage_error(
                name.isEmpty() ? QStringLiteral("--formato pede csv ou parquet.")
                               : QStringLiteral("formato desconhecido: %1 (use csv ou parquet).").arg(name));
        options.output.format = *format;
        options.format_given = true;
    } else if (words.is({"--uma-tabela"})) {
        const QString name = words.value().value_or(QString());
        if (const QString problem = table_name_problem(name); !problem.isEmpty())
            return command.usage_error(problem);
        if (is_ledger_name(name))
            return command.usage_error(ledger_name_problem(name));
        options.output.one_table = name;
    } else if (words.is({"--colunas", "--onde"})) {
        // Both options feed the same selection; the flag says which of the two the value belongs
        // to.
        const bool columns = words.is({"--colunas"});
        if (const QString problem = add_to_selection(options.selection, columns, words.value()); !problem.isEmpty())
            return command.usage_error(problem);
    } else {
        return std::nullopt;
    }
    return 0;
}

// One bad part refuses the whole word. Repeats and order stay as typed here ("2020,2019,2019"
// gives three years); add_periods is what sorts them and drops repeats.
std::optional<Periods> periods_in(const QString& word) {
    // A year, a month, or a range of either: "2019", "2016-2023", "2016..2023", "2023-01", "2023-01..2023-06".
    static const QRegularExpression period(
        QStringLiteral(R"(^(\d{4})(?:-(\d{2}))?(?:(?:\.\.|-)(\d{4})(?:-(\d{2}))?)?$)"));
    Periods periods;
    // Empty parts are skipped, so "2019,,2020" is accepted; a word of commas alone is caught by
    // the check at the end.
    for (const QString& part : word.split(u',', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = period.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        // The month group takes exactly two digits, so "2016-2023" falls to the range of years,
        // while "2016-20" reads as month 20 and is refused below.
        const bool from_month = match.hasCaptured(2);
        const bool ranged = match.hasCaptured(3);
        // A range is of years or of months at both ends: "2023-01..2024" is neither.
        if (ranged && from_month != match.hasCaptured(4))
            return std::nullopt;
        // "2023-01-2023-06" reads as a month and a year: months run with "..".
        if (from_month && ranged && !part.contains(QStringLiteral("..")))
            return std::nullopt;
        const int first_year = match.captured(1).toInt();
        const int last_year = ranged ? match.captured(3).toInt() : first_year;
        // "0001" has four digits but is no year the server could hold a file of.
        if (first_year < 1000)
            return std::nullopt;
        if (!from_month) {
            if (last_year < first_year)
                return std::nullopt;
            for (int year = first_year; year <= last_year; ++year)
                periods.years.push_back(year);
            continue;
        }
        // Months are counted in one running number so that a range crosses the year's end:
        // "2023-11..2024-02" runs from 24286 to 24289 and comes back as 202311, 202312, 202401 and
        // 202402.
        const int first = first_year * 12 + match.captured(2).toInt() - 1;
        const int last_month = ranged ? match.captured(4).toInt() : match.captured(2).toInt();
        const int last = last_year * 12 + last_month - 1;
        // Checked on the typed months, since the running number would hide a bad one: 2023-13
        // would turn into 202401.
        if (match.captured(2).toInt() < 1 || match.captured(2).toInt() > 12 || last_month < 1 || last_month > 12 ||
            last < first)
            return std::nullopt;
        for (int month = first; month <= last; ++month)
            periods.months.push_back(month / 12 * 100 + month % 12 + 1);
    }
    if (periods.years.empty() && periods.months.empty())
        return std::nullopt;
    return periods;
}

void add_periods(Periods& periods, const Periods& more) {
    periods.years = merged(periods.years, more.years);
    periods.months = merged(periods.months, more.months);
}

// Progress is local to this file, so callers outside get a `work` without it.
int with_ftp_source(const Command& command, const DataSystem& system,
                    const std::function<int(KeshFTP& source, const CrawlIndex& crawl)>& work) {
    return with_progress_source(
        command, system, [&](KeshFTP& source, const CrawlIndex& crawl, Progress&) { return work(source, crawl); });
}

int run_ftp_job(const Command& command, const DataSystem& system, const FileRequest& request, const QString& folder,
                const JobOutput& output, const QString& asked) {
    return with_progress_source(command, system, [&](KeshFTP& source, const CrawlIndex&, Progress& progress) {
        source.set_tally_target([&](const JobProgress::Tally& t) { progress.tally(t); });
        // A folder that cannot be made (a file in the way, a full disk) is a failure, not a wrong argument.
        if (!command.make_folder(folder))
            return 1;
        // The source comes with no crawl made, so this must run before the download.
        source.get_data(KeshFTP::AfterCrawl::stay_open);
        JobReport report;
        // Caught here because the outer handlers would end it with status 1; a mistyped column is
        // a usage error.
        try {
            report = source.download(request, folder, output);
        } catch (const UnknownColumn& mistyped) {
            progress.end_line();
            return command.usage_error(mistyped.message());
        }
        // The report is told before the column check, so the user learns what was made even when
        // the status is that of a usage error. With no columns seen there is nothing to compare
        // with, and the check is skipped.
        tell_report(command, progress, asked, report, !output.one_table.isEmpty());
        // A column none of the files has is known only once they are read: the tables made keep no rows, and the
        // user named something that is not there.
        if (output.selection && !report.columns_seen.isEmpty())
            if (const QString problem = unknown_column_problem(*output.selection, {report.columns_seen});
                !problem.isEmpty())
                return command.usage_error(problem);
        return exit_status(report);
    });
}
