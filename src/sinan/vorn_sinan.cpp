// vorn-sinan DOENÇA ANOS... [-o PASTA] [--formato csv|parquet] [--uma-tabela NOME]: the window's FTP job without the
// window, for scripts and scheduled runs.
#include "command_line/command.h"
#include "core/stop_signals.h"
#include "ftp/crawl/crawl_index.h"
#include "ftp/job_output.h"
#include "ftp/layout/data_system.h"
#include "ftp/vorn_ftp.h"
#include "ftp_command/ftp_command.h"
#include "table/row_selection.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace {

// run() prints selection_help() straight after this text. It goes out through fputs, not as a
// printf format, so a percent sign in it would need no escaping.
constexpr auto help = R"(Uso: vorn-sinan DOENÇA ANOS... [-o PASTA] [--formato csv|parquet] [--uma-tabela NOME]
                  [--colunas A,B,...] [--onde COLUNA=CONDIÇÃO]...
     vorn-sinan --listar [DOENÇA]

Baixa do servidor FTP público de agravos de notificação os arquivos de uma doença
para os anos pedidos e converte cada um em um arquivo CSV na PASTA (a pasta atual
se -o não for dado), exatamente como o VORN Desktop faz: vários arquivos ao mesmo
tempo, o registro vorn_arquivos.csv que evita baixar de novo o que já está
atualizado, e nenhum arquivo do usuário alterado além de um CSV de mesmo nome.

Com --formato parquet, cada arquivo vira um arquivo Parquet em vez de CSV, com
colunas tipadas como o VORN Desktop e o vorn-dbc2csv as gravam (datas como datas,
números como números, códigos como texto com os zeros à esquerda); valores que não
puderam ser lidos no tipo do campo ficam nulos e são informados no fim. O registro
guarda uma linha por arquivo gravado: CSV e Parquet da mesma pasta são atualizados
cada um por si.

Com --uma-tabela NOME, todos os arquivos baixados viram uma tabela só, NOME.csv
(ou NOME.parquet), com as colunas de todos os anos casadas pelo nome e a coluna
ARQUIVO_ORIGEM dizendo de qual arquivo veio cada linha; o VORN Desktop dá à tabela
o nome do dataset ("zika", "sifilis_congenita"). Ela só é feita de novo, com todos
os arquivos, quando algum mudou no servidor ou os anos pedidos são outros.

  DOENÇA   o nome como o catálogo o escreve, com ou sem acentos e maiúsculas
           ("Zika", "sifilis congenita"), ou o código de quatro letras (ZIKA)
  ANOS     anos de quatro dígitos, intervalos ou ambos: 2016-2023, 2019 2021

Opções:
  -o PASTA        grava na PASTA (criada se não existir)
  --formato FORMATO
                  csv (o padrão) ou parquet
  --uma-tabela NOME
                  uma tabela só, NOME.csv ou NOME.parquet, para todos os anos
  --listar        lista as doenças conhecidas; com uma DOENÇA, os anos que o
                  servidor tem dela, FINAIS e PRELIM à parte
  -h, --help      mostra esta ajuda

O servidor e suas esperas são os do programa: VORN_FTP_HOST, VORN_FTP_PORT e
VORN_FTP_CONNECTIONS (transferências ao mesmo tempo). Não é preciso entrar no
serviço de dados.

Em um terminal, uma linha na saída de erros mostra o andamento (arquivos, bytes,
taxa); fora de um terminal, uma linha por arquivo concluído. No fim, uma linha diz
o que foi baixado, o que já estava atualizado e quais anos pedidos não têm arquivo
no servidor. Dois downloads para a mesma pasta nunca correm juntos: o segundo
espera o primeiro terminar.

Ctrl-C, SIGTERM ou SIGHUP interrompem: os arquivos concluídos ficam, nada
incompleto ou oculto fica para trás e o registro continua correto. Um segundo
Ctrl-C encerra na hora.

Código de saída: 0 quando todo arquivo pedido foi baixado ou já estava atualizado
(anos sem arquivo no servidor são informados, não são falhas); 1 quando algum
arquivo falhou (cada um é informado com o motivo; o que foi baixado fica) ou o
servidor não pôde ser usado; 2 quando os argumentos estão errados. Interrompido,
o programa termina pelo próprio sinal (o shell mostra 130 depois de um Ctrl-C).
)";

const Command command("vorn-sinan");
// The command's one system; vorn-sinan predates the others.
const DataSystem& system() {
    return sinan_system();
}

// What parse() makes of the command line. disease_words keeps the words of a name apart, as typed,
// until disease_of() joins them; years is sorted and without repeats once parse() has returned.
struct Arguments {
    bool help = false;
    bool list = false;
    QStringList disease_words;
    std::vector<int> years;
    JobOptions job;
};

// The arguments, or the exit status of a usage error already told.
std::variant<Arguments, int> parse(Words& words) {
    // The order of the tests below decides what a word is: the command's own options, then the
    // job's options, then any other word with a dash, then years, and only what is left belongs to
    // the disease's name.
    Arguments args;
    while (words.next()) {
        const QString& word = words.word();
        if (words.is({"-h", "--help"})) {
            args.help = true;
        } else if (words.is({"--listar"})) {
            args.list = true;
        } else if (const std::optional<int> taken = take_job_option(command, words, args.job)) {
            // No value means the word is not a job option and the tests go on; 0 means it was
            // taken; any other number is the exit status to end with.
            if (*taken != 0)
                return *taken;
        } else if (word.startsWith(u'-') && word.size() > 1) {
            // A lone "-" is not treated as an option and goes on to the tests below.
            return command.usage_error(QStringLiteral("opção desconhecida: %1").arg(word));
        } else if (const std::optional<Periods> periods = periods_in(word); periods && periods->months.empty()) {
            // Periods that name months are not accepted here, since this command takes whole
            // years; such a word falls through to the tests below.
            args.years.insert(args.years.end(), periods->years.begin(), periods->years.end());
        } else if (!args.years.empty() || word.contains(QRegularExpression(QStringLiteral(R"(^\d)")))) {
            // Once a year has been read, every further word that is not an option must be a year
            // too, so the disease comes first: in "zika 2019 abc", abc is told as a wrong year. A
            // word that starts with a digit is told so even before any year, rather than joining
            // the disease's name.
            return command.usage_error(
                QStringLiteral("ano inválido: %1 (use anos de quatro dígitos, como 2019 ou 2016-2023).").arg(word));
        } else {
            args.disease_words.append(word);
        }
    }
    // Each year once, in order: a range and a list that overlap ask for a file once.
    const std::set<int> unique(args.years.begin(), args.years.end());
    // For example, "2019 2016-2019" leaves 2016, 2017, 2018 and 2019.
    args.years.assign(unique.begin(), unique.end());
    return args;
}

// The catalogue's name of the disease typed, or the usage error (with the closest names) already told.
std::variant<QString, int> disease_of(const QStringList& words) {
    // The words are joined by single spaces, so a name of several words needs no quotes in the
    // shell: sifilis congenita arrives as two words and is looked up as one name.
    const QString typed = words.join(u' ');
    const FileGroup* group = system().group_named(typed);
    if (!group)
        return command.usage_error(QStringLiteral("doença desconhecida: \"%1\". As mais próximas: %2.")
                                       .arg(typed, system().closest_groups(typed).join(QStringLiteral(", "))));
    // The group's own name, not the text typed, goes on to the messages, the request and the later
    // lookup in run().
    return group->name;
}

// Prints the years found for one disease, a line per folder. get_data() must have returned before
// crawl.files is read. A path whose name read_name() cannot read, or that has another group or no
// year, is left out.
int list_years(KeshFTP& source, const CrawlIndex& crawl, const FileGroup& disease) {
    source.get_data();
    // The key is the path's last folder: a path ending in FINAIS/X.dbc goes under FINAIS. The map
    // and the sets keep folders and years sorted, and a year with several files in a folder is
    // listed once.
    std::map<QString, std::set<int>> by_folder;
    for (const std::string& path : crawl.files)
        if (const std::optional<DataFile> file = system().read_name(path);
            file && file->group == disease.code && file->year)
            by_folder[QString::fromStdString(path).section(u'/', -2, -2)].insert(*file->year);
    // Finding no file is an answer, not a failure, so the status is still 0.
    if (by_folder.empty()) {
        command.say(QStringLiteral("o servidor não tem arquivos de %1.").arg(disease.name));
        return 0;
    }
    for (const auto& [folder, years] : by_folder) {
        QStringList list;
        for (const int year : years)
            list.append(QString::number(year));
        std::printf("%s: %s\n", qPrintable(folder), qPrintable(list.join(u' ')));
    }
    return 0;
}

int run(int argc, char** argv) {
    const QCoreApplication app(argc, argv); // the decompressor is found beside the program
    stop_on_signals();
    Words words(argc, argv);
    const auto parsed = parse(words);
    // parse() gives a number only when it has already told the user what was wrong, so nothing
    // more is printed here.
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments& args = std::get<Arguments>(parsed);
    // Help comes before the checks for a disease and years, so it needs neither. The whole line
    // has been parsed by then, though: an unknown option beside --help still ends as a usage
    // error.
    if (args.help) {
        std::fputs(help, stdout);
        std::fputs(selection_help(), stdout);
        return 0;
    }
    // The list of all diseases comes from the program's own catalogue, so it is printed without
    // opening an FTP source.
    if (args.list && args.disease_words.isEmpty()) {
        for (const FileGroup& disease : system().groups)
            std::printf("%s  %s\n", qPrintable(disease.code), qPrintable(disease.name));
        return 0;
    }
    if (args.disease_words.isEmpty())
        return command.usage_error(QStringLiteral("falta a doença."));
    const auto named = disease_of(args.disease_words);
    if (const int* status = std::get_if<int>(&named))
        return *status;
    const QString& disease = std::get<QString>(named);
    // Only a download needs years; --listar with a disease goes on without them. The disease is
    // checked first, so a misspelt name is told even when the years are missing too.
    if (!args.list && args.years.empty())
        return command.usage_error(QStringLiteral("faltam os anos."));

    if (args.list)
        return with_ftp_source(command, system(), [&](KeshFTP& source, const CrawlIndex& crawl) {
            // The name was taken from a group of this same system by disease_of(), which is why
            // the result is used without a test for null.
            return list_years(source, crawl, *system().group_named(disease));
        });
    QStringList years;
    for (const int year : args.years)
        years.append(QString::number(year));
    // The last argument is the request in words, the catalogue's name and then each year, such as
    // "Zika 2016 2017", even when the years were typed as a range.
    return run_ftp_job(command, system(), FileRequest{{disease}, {}, args.years, {}}, args.job.folder,
                       args.job.selected_output(), disease + u' ' + years.join(u' '));
}

} // namespace

int main(int argc, char** argv) {
    try {
        // An exception that left main() would end the process through std::terminate; caught here,
        // it becomes a message and an ordinary exit status.
        return run(argc, argv);
    } catch (...) {
        // Whatever the job's own handlers did not name (a lack of memory, say) still ends the command as a failure.
        std::fputs("vorn-sinan: erro inesperado.\n", stderr);
        // The help promises 1 for failures and keeps 2 for wrong arguments, so scripts can tell
        // the two apart.
        return 1;
    }
}
