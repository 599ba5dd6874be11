// vorn-dados SISTEMA [GRUPO] [--uf UF,...] PERÍODOS... [-o PASTA] [--formato csv|parquet] [--uma-tabela NOME]
// [--particionar]: the window's FTP job for any system of the public server, for scripts and scheduled runs.
#include "command_line/command.h"
#include "core/stop_signals.h"
#include "ftp/crawl/crawl_index.h"
#include "ftp/job_output.h"
#include "ftp/layout/data_system.h"
#include "ftp/layout/selection.h"
#include "ftp/vorn_ftp.h"
#include "ftp_command/ftp_command.h"
#include "table/output_format.h"
#include "table/row_selection.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

namespace {

// A raw literal, printed as it stands: the line breaks and indentation here are the ones the
// terminal shows. run() prints selection_help() right after it, so the text must end with a line
// break.
constexpr auto help = R"(Uso: vorn-dados SISTEMA [GRUPO] [--uf UF,...] PERÍODOS... [-o PASTA]
                  [--formato csv|parquet] [--uma-tabela NOME] [--particionar]
                  [--colunas A,B,...] [--onde COLUNA=CONDIÇÃO]...
     vorn-dados --listar [SISTEMA [GRUPO] [--uf UF,...]]

Baixa do servidor FTP público os arquivos de um sistema para os estados e
períodos pedidos e converte cada um em CSV ou Parquet na PASTA (a pasta atual se
-o não for dado), como o VORN Desktop faz: vários arquivos ao mesmo tempo, o
registro vorn_arquivos.csv que evita baixar de novo o que já está atualizado, e
nenhum arquivo do usuário alterado além de uma tabela de mesmo nome.

Sistemas e exemplos:
  sinan   agravos de notificação, por ano
            vorn-dados sinan Zika 2016-2023
  sim     óbitos, por estado e ano
            vorn-dados sim DO --uf SP,RJ 2019-2022 -o obitos/
  sinasc  nascidos vivos, por estado e ano (um grupo só, que não é preciso dizer)
            vorn-dados sinasc --uf RJ 2020 -o nascidos/
  sih     internações hospitalares, por estado e mês
            vorn-dados sih RD --uf SP 2023-01..2023-06 -o aih/
  sia     produção ambulatorial, por estado e mês (um mês grande vem em partes,
          PASP2301a, PASP2301b, ...: todas são baixadas)
            vorn-dados sia PA --uf SP 2023-01 --formato parquet -o sia/
  cnes    estabelecimentos de saúde, por estado e mês
            vorn-dados cnes ST --uf AC 2024 -o cnes/

  GRUPO     o código do grupo (DO, RD, PA, ST, ...) ou seu nome, em qualquer
            caixa; --listar SISTEMA mostra os grupos de um sistema
  --uf      estados, separados por vírgula; sem --uf, todos os estados e os
            arquivos do país inteiro, onde o grupo os tem
  PERÍODOS  anos (2019, 2016-2023) ou meses (2023-01, 2023-01..2023-06), em
            listas ou intervalos; um ano sozinho quer dizer seus doze meses

Um arquivo que o servidor tem como final e como preliminar é baixado o final; um
preliminar é informado como tal. Períodos sem arquivo no servidor são informados,
não são falhas.

Opções:
  -o PASTA        grava na PASTA (criada se não existir)
  --formato FORMATO
                  csv (o padrão) ou parquet
  --uma-tabela NOME
                  uma tabela só, NOME.csv ou NOME.parquet, com as partes de cada
                  mês, os meses e os estados em ordem e a coluna ARQUIVO_ORIGEM
  --particionar   Parquet em pastas por estado, ano e mês
                  (uf=SP/ano=2023/mes=01/PASP2301a.parquet), que DuckDB, Spark e
                  Trino leem como uma tabela com as colunas uf, ano e mes
  --listar        lista os sistemas e seus grupos; com um SISTEMA, os períodos
                  que o servidor tem de cada grupo e estado, finais e
                  preliminares à parte
  -h, --help      mostra esta ajuda

O servidor e suas esperas são os do programa: VORN_FTP_HOST, VORN_FTP_PORT e
VORN_FTP_CONNECTIONS. Em um terminal, uma linha na saída de erros mostra o
andamento; fora de um terminal, uma linha por arquivo concluído. Dois downloads
para a mesma pasta nunca correm juntos: o segundo espera o primeiro terminar.
Ctrl-C, SIGTERM ou SIGHUP interrompem: os arquivos concluídos ficam e nada
incompleto fica para trás.

Código de saída: 0 quando todo arquivo pedido foi baixado ou já estava atualizado;
1 quando algum arquivo falhou ou o servidor não pôde ser usado; 2 quando os
argumentos estão errados. Interrompido, o programa termina pelo próprio sinal.
)";

// Tells the usage errors and notices of the functions below. usage_error() also returns the exit
// status, which they hand up as an int, so a caller that receives one only has to return it and
// must not tell the error again.
const Command command("vorn-dados");

// What parse() gathers from the words. The system and the group stay as typed; system_of() and
// group_of() look them up later, since neither is needed for --help or for --listar alone.
struct Arguments {
    bool help = false;
    bool list = false;
    QString system;
    // A list, as a group's name may be typed as several words without quotes; group_of() joins
    // them with single spaces before looking the name up.
    QStringList group_words;
    // Upper-case codes without duplicates, in the order typed. Empty means that no state was asked
    // for, which list_periods() takes as every state.
    QStringList states;
    // A month is held here as year * 100 + month, so 2023-01 is 202301; asked_text() takes it
    // apart again.
    Periods periods;
    JobOptions job;
};

// Serves the two messages that name the systems: the one for a missing system and the one for an
// unknown one.
QStringList system_codes() {
    QStringList codes;
    for (const DataSystem* system : known_systems())
        codes.append(system->code);
    return codes;
}

// The arguments, or the exit status of a usage error already told.
std::variant<Arguments, int> parse(Words& words) {
    // The order of the branches below decides what a word means: options first, then the system,
    // then periods, and only what is left counts as part of the group's name.
    Arguments args;
    while (words.next()) {
        const QString& word = words.word();
        if (words.is({"-h", "--help"})) {
            // Only noted, and the loop goes on: a wrong word elsewhere on the line still ends in
            // its own usage error instead of the help.
            args.help = true;
        } else if (words.is({"--listar"})) {
            args.list = true;
        } else if (const std::optional<int> taken = take_job_option(command, words, args.job)) {
            // No value sends the word on to the next branches; 0 means that it was taken into
            // args.job; anything else is the exit status to end with.
            if (*taken != 0)
                return *taken;
        } else if (words.is({"--uf"})) {
            // A missing value becomes an empty text, which splits into no parts, so the loop adds
            // nothing. Empty parts are skipped too: "SP,,RJ" gives two states.
            const QString value = words.value().value_or(QString());
            for (const QString& state : value.split(u',', Qt::SkipEmptyParts)) {
                // Made uniform before the check, so a quoted "sp, rj" gives SP and RJ. The error
                // message still shows the state as it was typed.
                const QString code = state.trimmed().toUpper();
                if (!state_codes().contains(code) && code != QStringLiteral("BR"))
                    return command.usage_error(QStringLiteral("estado desconhecido: \"%1\". Os estados: %2, e BR "
                                                              "para os arquivos do país.")
                                                   .arg(state, state_codes().join(QStringLiteral(", "))));
                // A second --uf adds to the first, and a state repeated in either is kept once:
                // "SP,RJ" followed by "RJ,AC" gives SP, RJ and AC.
                if (!args.states.contains(code))
                    args.states.append(code);
            }
            if (args.states.isEmpty())
                return command.usage_error(QStringLiteral("--uf pede estados, como SP ou SP,RJ."));
        } else if (words.is({"--particionar"})) {
            args.job.output.partitioned = true;
        } else if (word.startsWith(u'-') && word.size() > 1) {
            // A lone "-" does not come here: it is longer than no option name, so it goes on to
            // the branches for plain words.
            return command.usage_error(QStringLiteral("opção desconhecida: %1").arg(word));
        } else if (args.system.isEmpty()) {
            // The first plain word is the system whatever it looks like: a line that starts with
            // 2019 takes 2019 as the system, not as a period.
            args.system = word;
        } else if (const std::optional<Periods> periods = periods_in(word)) {
            // Periods add up over the words, so "2016-2018 2020" asks for four years.
            add_periods(args.periods, *periods);
        } else if (!args.periods.years.empty() || !args.periods.months.empty() ||
                   word.contains(QRegularExpression(QStringLiteral(R"(^\d)")))) {
            // Once a period has been read, a plain word that is not one counts as a mistyped
            // period, as does one that starts with a digit. The group must therefore come before
            // the periods: "Zika 2016" is read, "2016 Zika" ends here.
            return command.usage_error(QStringLiteral("período inválido: %1 (use anos de quatro dígitos ou meses, "
                                                      "como 2019, 2016-2023, 2023-01 ou 2023-01..2023-06).")
                                           .arg(word));
        } else {
            args.group_words.append(word);
        }
    }
    // Checked only after the loop, since the options may come in any order and --formato or
    // --uma-tabela may follow --particionar.
    if (args.job.output.partitioned) {
        if (!args.job.output.one_table.isEmpty())
            return command.usage_error(QStringLiteral("--particionar e --uma-tabela não vão juntos: uma tabela só "
                                                      "não se divide em pastas."));
        // Only a format that the user typed is refused. The default gives way to Parquet just
        // below, so --particionar needs no --formato beside it.
        if (args.job.format_given && args.job.output.format != OutputFormat::parquet)
            return command.usage_error(QStringLiteral("--particionar grava Parquet: use --formato parquet."));
        args.job.output.format = OutputFormat::parquet;
    }
    return args;
}

// The system named, or the usage error already told.
std::variant<const DataSystem*, int> system_of(const QString& typed) {
    if (const DataSystem* system = system_named(typed))
        return system;
    return command.usage_error(QStringLiteral("sistema desconhecido: \"%1\". Os sistemas: %2.")
                                   .arg(typed, system_codes().join(QStringLiteral(", "))));
}

// The group typed, the system's only one when none is, or the usage error (naming the known ones) already told.
std::variant<const FileGroup*, int> group_of(const DataSystem& system, const QStringList& words) {
    const QString typed = words.join(u' ');
    // Only an empty text picks the group by itself; a wrong name is an error even in a system of
    // one group.
    if (typed.isEmpty() && system.groups.size() == 1)
        return &system.groups.front();
    // An empty text is not looked up. It stays null and shares the code below with an unknown
    // name; the two differ only in the final message.
    const FileGroup* group = typed.isEmpty() ? nullptr : system.group_named(typed);
    if (group)
        return group;
    // A list of a dozen codes helps; one of thirty-odd diseases, the closest few.
    QStringList known;
    if (system.groups.size() <= 15)
        for (const FileGroup& g : system.groups)
            known.append(g.code);
    // An empty `known` means that the system was too long to list: with 15 groups all their codes
    // are named, with 16 the ones closest to what was typed.
    const QString names =
        known.isEmpty() ? QStringLiteral("os mais próximos: ") + system.closest_groups(typed).join(QStringLiteral(", "))
                        : QStringLiteral("os grupos de %1: ").arg(system.code) + known.join(QStringLiteral(", "));
    if (typed.isEmpty())
        return command.usage_error(QStringLiteral("falta o grupo; %1.").arg(names));
    return command.usage_error(QStringLiteral("grupo desconhecido: \"%1\"; %2.").arg(typed, names));
}

// Called outside with_ftp_source(), unlike list_periods(), so --listar alone opens no source. The
// codes are padded to six characters to line the names up.
void list_systems() {
    for (const DataSystem* system : known_systems()) {
        std::printf("%s  %s\n", qPrintable(system->code), qPrintable(system->title));
        for (const FileGroup& group : system->groups)
            std::printf("  %-6s %s\n", qPrintable(group.code), qPrintable(group.name));
    }
}

// Consecutive periods as one range: "2008-01..2023-12 2024-03".
QString ranges_of(const std::set<int>& periods, bool monthly) {
    // Undoes the month count made in list_periods(): 24276 gives 24276 / 12 = 2023 and 24276 % 12
    // + 1 = 1, shown as 2023-01. A yearly period is the year itself.
    const auto text = [&](int p) {
        return monthly ? period_text(p / 12, p % 12 + 1) : QString::number(p);
    };
    QStringList ranges;
    // The inner loop moves `at` past the whole run, so this one has no step of its own. It relies
    // on the set being ascending and free of duplicates: 2019, 2020, 2021 and 2023 become
    // "2019..2021 2023".
    for (auto at = periods.begin(); at != periods.end();) {
        const int first = *at;
        int last = first;
        while (++at != periods.end() && *at == last + 1)
            last = *at;
        ranges.append(last == first ? text(first) : text(first) + QStringLiteral("..") + text(last));
    }
    return ranges.join(u' ');
}

// What the server has of `group` (every group, when none) in `states` (every one, when none), a line for each group
// and state, final and preliminary apart.
int list_periods(KeshFTP& source, const CrawlIndex& crawl, const DataSystem& system, const FileGroup* group,
                 const QStringList& states) {
    source.get_data();
    // By group, state and whether preliminary: the periods, as months since year 0 for a monthly system.
    std::map<std::tuple<QString, QString, bool>, std::set<int>> found;
    for (const std::string& path : crawl.files) {
        // Paths that do not read as a file of this system, or that carry no year, are left out
        // without a word, as are groups and states that were not asked for.
        const std::optional<DataFile> file = system.read_name(path);
        if (!file || !file->year || (group && file->group != group->code) ||
            (!states.isEmpty() && !states.contains(file->state)))
            continue;
        // Counted from zero so that months stay consecutive across a year's end: 2023-12 is 24287
        // and 2024-01 is 24288, which ranges_of() joins. With year * 100 + month each December
        // would break the range.
        const int period = file->month ? *file->year * 12 + *file->month - 1 : *file->year;
        // The set keeps one entry for files of the same period, such as the parts of a large
        // month. The key sorts the lines by group, then state, with finals before preliminaries,
        // as false sorts before true.
        found[{file->group, file->state, is_preliminary(path)}].insert(period);
    }
    if (found.empty()) {
        // Nothing found is an answer and not a failure, so the status is 0.
        command.say(QStringLiteral("o servidor não tem arquivos de %1 para o que foi pedido.").arg(system.code));
        return 0;
    }
    for (const auto& [key, periods] : found) {
        const auto& [code, state, preliminary] = key;
        std::printf("%s %s %s: %s\n", qPrintable(code), qPrintable(state), preliminary ? "preliminares" : "finais",
                    qPrintable(ranges_of(periods, system.monthly)));
    }
    return 0;
}

// Rebuilds the request from what was understood, not from the words typed: the codes of the system
// and group, the states joined by commas, then each year and month by itself. Months 202301 and
// 202302 end as "2023-01 2023-02".
QString asked_text(const DataSystem& system, const FileGroup& group, const Arguments& args) {
    QStringList words{system.code, group.code};
    if (!args.states.isEmpty())
        words.append(args.states.join(u','));
    for (const int year : args.periods.years)
        words.append(QString::number(year));
    // Split by 100, not by 12: these months come from the arguments, not from the count that
    // list_periods() keeps.
    for (const int month : args.periods.months)
        words.append(period_text(month / 100, month % 100));
    return words.join(u' ');
}

// Settles everything that the arguments alone can decide before with_ftp_source() or run_ftp_job()
// is called, so a usage error never waits on the server. The returned value is the exit status.
int run(int argc, char** argv) {
    const QCoreApplication app(argc, argv); // the decompressor is found beside the program
    // Comes before the work starts, so that a stop signal during it sets the flag behind
    // stop_requested() instead of ending the process midway.
    stop_on_signals();
    Words words(argc, argv);
    const auto parsed = parse(words);
    // An int in the variant is the status of an error already told. The system and the group below
    // are unpacked the same way, and std::get would throw if this test were skipped.
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments& args = std::get<Arguments>(parsed);
    if (args.help) {
        std::fputs(help, stdout);
        std::fputs(selection_help(), stdout);
        return 0;
    }
    if (args.list && args.system.isEmpty()) {
        list_systems();
        return 0;
    }
    if (args.system.isEmpty())
        return command.usage_error(
            QStringLiteral("falta o sistema (%1).").arg(system_codes().join(QStringLiteral(", "))));
    const auto system_found = system_of(args.system);
    if (const int* status = std::get_if<int>(&system_found))
        return *status;
    const DataSystem& system = *std::get<const DataSystem*>(system_found);
    // Must come before group_of(), which would refuse a missing group or settle on the only one;
    // the null group makes list_periods() show them all.
    if (args.list && args.group_words.isEmpty())
        return with_ftp_source(command, system, [&](KeshFTP& source, const CrawlIndex& crawl) {
            return list_periods(source, crawl, system, nullptr, args.states);
        });
    const auto group_found = group_of(system, args.group_words);
    if (const int* status = std::get_if<int>(&group_found))
        return *status;
    const FileGroup& group = *std::get<const FileGroup*>(group_found);
    // Leaves before the checks on periods, as a listing needs none.
    if (args.list)
        return with_ftp_source(command, system, [&](KeshFTP& source, const CrawlIndex& crawl) {
            return list_periods(source, crawl, system, &group, args.states);
        });
    if (args.periods.years.empty() && args.periods.months.empty())
        return command.usage_error(QStringLiteral("faltam os períodos (anos ou meses, como 2019 ou 2023-01)."));
    // The reverse is let through: a year asked of a monthly system stands for its twelve months.
    if (!system.monthly && !args.periods.months.empty())
        return command.usage_error(QStringLiteral("%1 tem um arquivo por ano: peça anos (como 2019 ou 2016-2023), "
                                                  "não meses.")
                                       .arg(system.code));
    // The request carries the group's name, while asked_text() writes its code.
    const FileRequest request{{group.name}, args.states, args.periods.years, args.periods.months};
    return run_ftp_job(command, system, request, args.job.folder, args.job.selected_output(),
                       asked_text(system, group, args));
}

} // namespace

// Keeps exceptions from leaving main(), which would end the process through std::terminate()
// without an exit status. The message is a fixed C string, so that telling of a lack of memory
// does not itself need a QString.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        // Whatever the job's own handlers did not name (a lack of memory, say) still ends the command as a failure.
        std::fputs("vorn-dados: erro inesperado.\n", stderr);
        return 1;
    }
}
