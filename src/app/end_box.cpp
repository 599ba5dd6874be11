/*
 * Words the box shown when a download job has ended. end_box() chooses by how the job ended and
 * hands a finished job to done_box(), which chooses again by the report's outcome. The text is put
 * together from small helpers, several of which return an empty string when they have nothing to
 * say, and joined() leaves those out. An EndBox with no fields set has kind none, which means that
 * no box is shown. Nothing here keeps state: the result depends on the JobEnd alone.
 */
#include "app/end_box.h"

#include "core/shown_name.h"

#include <QStringList>

namespace {

// A job of hundreds of files needs no list of hundreds in a box.
constexpr qsizetype listed = 10;

QString some_of(const QStringList& names) {
    // first() must not be asked for more names than there are, hence the min. Thirteen names give
    // the first ten followed by " e mais 3".
    QString text = shown_names(names.first(std::min(listed, names.size()))).join(QStringLiteral(", "));
    if (names.size() > listed)
        text += QStringLiteral(" e mais %1").arg(names.size() - listed);
    return text;
}

// Why a file failed, as its line says it.
QString reason_of(const JobReport::Failed& f) {
    // A file that failed for a cause of its own, or was interrupted, shows its own reason. For a
    // local or server failure the line points up to the job's reason, so that paragraph has to
    // stand before the list of files.
    switch (f.cause) {
    case FailureCause::own:
    case FailureCause::interrupted:
        return f.reason;
    case FailureCause::local:
    case FailureCause::server:
        // Only a failure of what every file shares stops a job: its reason is the job's, told once, above.
        return QStringLiteral("pelo motivo acima.");
    }
    return f.reason;
}

QString failed_files(const JobReport& report) {
    if (report.failed.empty())
        return {};
    QStringList lines{QStringLiteral("Arquivos com falha:")};
    for (std::size_t i = 0; i < report.failed.size() && qsizetype(i) < listed; ++i) {
        const JobReport::Failed& f = report.failed[i];
        // Both values go into one arg() call, which fills the places in a single pass: a file name
        // that contains "%2" is not taken for a place to fill.
        QString line = QStringLiteral("• %1: %2").arg(shown_name(f.file), reason_of(f));
        if (!f.kept.isEmpty())
            line += QStringLiteral(" Guardado na pasta: %1.").arg(shown_names(f.kept).join(QStringLiteral(", ")));
        lines.append(line);
    }
    // The heading is not counted: 12 failures give the heading, ten lines and a last one for the
    // other 2.
    if (qsizetype(report.failed.size()) > listed)
        lines.append(QStringLiteral("• e mais %1 arquivos.").arg(qsizetype(report.failed.size()) - listed));
    return lines.join(u'\n');
}

QString what_stays(const JobReport& report) {
    QStringList parts;
    // One of the two branches always adds a line, so this paragraph is never empty.
    if (!report.made.isEmpty())
        parts.append(QStringLiteral("Salvos na pasta de destino: %1.").arg(some_of(report.made)));
    else
        parts.append(QStringLiteral("Nenhum arquivo novo foi salvo."));
    // Files already up to date are given as a number only, unlike the saved and the missing ones,
    // which are named.
    if (!report.up_to_date.isEmpty())
        parts.append(QStringLiteral("Já atualizados: %1.").arg(report.up_to_date.size()));
    if (!report.not_reached.isEmpty())
        parts.append(QStringLiteral("Não baixados: %1.").arg(some_of(report.not_reached)));
    return parts.join(u'\n');
}

// What a selection of rows and columns kept of each file, and of all of them when they are several.
QString kept_rows(const JobReport& report) {
    if (report.selected.isEmpty())
        return {};
    QStringList lines = report.selected.first(std::min(listed, report.selected.size()));
    if (report.selected.size() > listed)
        lines.append(QStringLiteral("e mais %1 arquivos.").arg(report.selected.size() - listed));
    // The totals cover all the files, including those beyond the first ten. With 12 files there
    // are ten lines, one for the other 2, and then the totals.
    if (report.selected.size() > 1)
        lines.append(
            QStringLiteral("Ao todo, %1 registros lidos, %2 mantidos.").arg(report.rows_read).arg(report.rows_kept));
    return lines.join(u'\n');
}

QString joined(const QStringList& parts) {
    QStringList present = parts;
    // A null QString equals an empty one, so this drops the empty parts too and no double gap
    // appears between paragraphs.
    present.removeAll(QString());
    return present.join(QStringLiteral("\n\n"));
}

EndBox done_box(const JobReport& report) {
    switch (report.outcome()) {
    case JobReport::Outcome::complete:
        // A complete job with no notes and no selection of rows or columns ends without a box.
        if (report.notes.isEmpty() && report.selected.isEmpty())
            return {};
        return {EndBox::Kind::tell, QStringLiteral("Download concluído"),
                joined({report.notes.join(QStringLiteral("\n\n")), kept_rows(report)})};
    case JobReport::Outcome::partial:
        return {
            EndBox::Kind::warn, QStringLiteral("Download incompleto"),
            joined({QStringLiteral("Nem tudo o que foi pedido pôde ser baixado."), failed_files(report),
                    report.unfinished.join(u'\n'), what_stays(report), report.notes.join(u'\n'), kept_rows(report)})};
    case JobReport::Outcome::stopped:
        // The job's reason comes first because reason_of() refers to it as the reason above.
        return {
            EndBox::Kind::warn, QStringLiteral("Falha no download"),
            joined({QStringLiteral("O download parou antes do fim.\n\n") + report.stopped, failed_files(report),
                    report.unfinished.join(u'\n'), what_stays(report), report.notes.join(u'\n'), kept_rows(report)})};
    }
    return {};
}

} // namespace

EndBox end_box(const JobEnd& end) {
    switch (end.how) {
    case JobEnd::How::running:
    case JobEnd::How::cancelled:
        return {};
    case JobEnd::How::done:
        return done_box(end.report);
    case JobEnd::How::failed: {
        QString text = QStringLiteral("O download não foi concluído.\n\n") + end.reason;
        // The place of the incomplete file is mentioned only when something was kept; the closing
        // sentence about finished files is added in both cases.
        if (!end.kept.isEmpty())
            text += QStringLiteral("\n\nO que chegou foi guardado em ") + end.kept +
                    QStringLiteral(", um arquivo incompleto.");
        return {EndBox::Kind::warn, QStringLiteral("Falha no download"),
                text + QStringLiteral("\n\nOs arquivos já concluídos continuam na pasta de destino.")};
    }
    }
    return {};
}
