// vorn-dbc2csv FILE... [-o DIR] [--formato csv|parquet] [--uma-tabela NAME]: converts DBC and DBF files that the
// user already holds into CSV files written exactly as the FTP route writes them, or into Parquet files, several at
// once, or all of them into one table.
#include "core/cancellation.h"
#include "table/column_names.h"
#include "table/combined_layout.h"
#include "table/combined_table.h"
#include "table/conversion.h"
#include "core/output_file.h"
#include "core/stop_signals.h"
#include "core/vorn_error.h"
#include "command_line/command.h"
#include "core/worker_pool.h"
#include "dbc2csv/one_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr auto help = R"(Uso: vorn-dbc2csv ARQUIVO... [-o PASTA] [--formato csv|parquet]
                    [--colunas A,B,...] [--onde COLUNA=CONDIÇÃO]...
     vorn-dbc2csv --uma-tabela NOME ARQUIVO... [-o PASTA] [--formato csv|parquet]

Converte arquivos DBC ou DBF (tabelas dBase) em arquivos CSV em UTF-8, exatamente
como o VORN Desktop converte os arquivos que baixa do FTP. O formato (o da RFC 4180:
vírgulas, aspas só quando preciso, linhas terminadas por CR LF, a primeira com os
nomes dos campos) está descrito em /usr/share/doc/vorn-desktop/csv_form.md.

Com --formato parquet, grava arquivos Parquet em vez de CSV: cada coluna com o tipo
que o campo declara na tabela (datas como datas, números como números, códigos
como texto, com os zeros à esquerda), que R, pandas, polars e DuckDB leem
diretamente. As regras e os metadados do arquivo estão descritos em
/usr/share/doc/vorn-desktop/parquet_form.md. Valores que não puderam ser lidos
no tipo do campo ficam nulos e são contados na saída de erros.

Cada arquivo .dbc é descompactado pelo blast-dbf instalado junto com o programa.
A saída recebe o nome do arquivo com a extensão .csv (ou .parquet) e fica na pasta
do arquivo, ou na PASTA dada com -o. Uma saída de mesmo nome que já exista é
substituída; os arquivos de entrada nunca são apagados nem alterados.

Cada saída é gravada com um nome temporário e só recebe o nome final quando está
completa: um arquivo que falha não deixa nada para trás.

Os arquivos são convertidos em paralelo, até um por núcleo do processador. Em um
terminal, uma linha mostra o andamento.

Ctrl-C (ou um sinal de término) interrompe a conversão, mesmo enquanto um arquivo
que é um pipe nomeado espera quem escreva nele: as saídas já concluídas ficam, as
incompletas são apagadas e cada arquivo não convertido é informado. Um segundo
Ctrl-C encerra na hora, sem essa limpeza.

Com --uma-tabela NOME, todos os arquivos vão para uma tabela só, NOME.csv (ou
NOME.parquet), por exemplo os anos de um agravo: as colunas na ordem em que
aparecem pela primeira vez nos arquivos, na ordem dada, casadas pelo nome, e
mais uma, ARQUIVO_ORIGEM, com o nome do arquivo de onde veio cada linha (o
caminho dado, quando dois arquivos têm o mesmo nome). Uma coluna que um arquivo
não tem fica vazia (nula no Parquet) nas linhas dele. No Parquet, uma coluna
cujo tipo muda entre os arquivos (data num ano, texto no outro) vira texto em
todos, cada valor como o CSV do próprio arquivo o mostra, sem os brancos em
volta; essas colunas e os arquivos com seus tipos são informados na saída de
erros. Sem -o, a tabela fica na pasta dos arquivos quando todos estão na mesma,
senão na pasta atual. NOME é um nome de arquivo, sem pasta. Cada arquivo é lido
duas vezes (primeiro só o cabeçalho), por isso um pipe nomeado não é aceito. Se
algum arquivo falha, nenhuma tabela é gravada e o código de saída é 1, com o
arquivo e o motivo na saída de erros; interrompida, a conversão também não grava
nada. Uma tabela de mesmo nome que já exista só é substituída pela nova completa.

Opções:
  -o PASTA            grava as saídas na PASTA (criada se não existir)
  --formato FORMATO   csv (o padrão) ou parquet
  --uma-tabela NOME   junta todos os arquivos na tabela NOME.csv (ou .parquet)
  -h, --help          mostra esta ajuda

Código de saída: 0 quando todos os arquivos foram convertidos; 1 quando algum não
foi (cada um é informado em uma linha na saída de erros, com o motivo); 2 quando
os argumentos estão errados. Interrompido, o programa termina pelo próprio sinal
(o shell mostra 130 depois de um Ctrl-C).
)";

// The conversions see a stop signal between rows and leave through their usual cleanup.
bool stopping() {
    return stop_requested();
}

struct Job {
    QString input;
    // The input as the command line gave it, byte for byte: what its lines name it by.
    QByteArray given;
    QString output;
    qint64 size = 1;
    QString error;
    // Columns whose values did not all parse, for a typed output.
    std::vector<UnparsableValues> unparsable;
    std::vector<RenamedColumn> renamed;
    // What a selection did, for the file's line; empty without one.
    QString selected;
    std::atomic<int> percent{0};
    std::atomic<bool> done{false};
};

// Device and inode: one file has them whatever path reaches it, through a link to a folder above it or a hard
// link, where the paths themselves differ.
using FileId = std::pair<dev_t, ino_t>;

// The failure known before anything runs, or an empty text. `taken` holds the inputs accepted so far.
QString check_job(const Job& job, const QSet<QString>& inputs, std::map<FileId, QString>& taken,
                  QSet<QString>& outputs) {
    if (!name_is_text(job.given))
        return name_not_text();
    if (job.output.isEmpty())
        return QStringLiteral("não é um arquivo .dbc nem .dbf.");
    const QFileInfo info(job.input);
    if (!info.exists())
        return QStringLiteral("o arquivo não existe.");
    if (info.isDir())
        return QStringLiteral("é uma pasta.");
    // Converted twice, it would be read twice for nothing, and both CSVs may be one file written twice at once.
    struct stat status {};
    const bool known = ::stat(QFile::encodeName(job.input).constData(), &status) == 0;
    const FileId id{status.st_dev, status.st_ino};
    if (const auto earlier = taken.find(id); known && earlier != taken.end())
        return QStringLiteral("é o mesmo arquivo que %1, outro da lista.")
            .arg(QDir::toNativeSeparators(earlier->second));
    const QString output = QFileInfo(job.output).absoluteFilePath();
    if (outputs.contains(output))
        return QStringLiteral("outro arquivo da lista já gera %1.").arg(QDir::toNativeSeparators(job.output));
    outputs.insert(output);
    const QString target = QFileInfo(job.output).canonicalFilePath();
    if (!target.isEmpty() && inputs.contains(target))
        return QStringLiteral("a saída %1 é um dos arquivos de entrada.").arg(QDir::toNativeSeparators(job.output));
    if (known)
        taken.emplace(id, job.input);
    return {};
}

void convert(Job& job, const QString& decompressor, OutputFormat format,
             const std::shared_ptr<const RowSelection>& selection) {
    try {
        if (stopping())
            throw Cancelled();
        ConvertOptions options;
        options.partial = PartialRows::discard;
        // Asked while an input that is a named pipe waits for its writer: a signal comes to whichever thread the
        // system picks, and a blocked open() would outlast it.
        options.cancelled = stopping;
        options.format = format;
        options.selection = selection;
        TableSummary summary = convert_copy(
            job.input, job.output, decompressor,
            [&job](int percent) {
                // Thrown between rows, so the unfinished CSV is dropped on the way out like any failed one.
                if (stopping())
                    throw Cancelled();
                job.percent.store(percent, std::memory_order_relaxed);
            },
            options);
        job.unparsable = std::move(summary.unparsable);
        job.renamed = std::move(summary.renamed);
        if (selection)
            job.selected = selection_text(summary.looked_at, summary.records, summary.unreadable, summary.missing);
    } catch (const Cancelled&) {
        job.error = QStringLiteral("conversão interrompida.");
    } catch (const std::exception& e) {
        // Whatever breaks once a stop is asked is the stop's doing: a Ctrl-C also ends the decompressor, and
        // the table then seems cut short.
        job.error = stopping() ? QStringLiteral("conversão interrompida.") : user_reason(e);
    }
}

// Why the selection asks what none of `files` has (a column named that no table holds), read from their headers
// before anything is written; an empty text when it does not, or when a header cannot be read, which that file's
// conversion then tells.
QString selection_problem(const RowSelection& selection, const QStringList& files) {
    std::vector<TableSource> sources;
    for (const QString& file : files)
        sources.push_back({file, {}, file});
    try {
        std::vector<QStringList> tables;
        for (const combined_layout::SourceHeader& header :
             combined_layout::headers_of(sources, decompressor_path(), stopping))
            tables.push_back(header.names);
        return unknown_column_problem(selection, tables);
    } catch (const std::exception&) {
        return {};
    }
}

// What the progress line shows: the files done, and how far the whole run is, each file weighed by its size.
QString progress_text(const std::vector<std::unique_ptr<Job>>& jobs) {
    double total = 0;
    double reached = 0;
    int finished = 0;
    for (const auto& job : jobs) {
        total += double(job->size);
        if (job->done.load()) {
            ++finished;
            reached += double(job->size);
        } else {
            reached += double(job->size) * job->percent.load(std::memory_order_relaxed) / 100.0;
        }
    }
    return QStringLiteral("Convertendo: %1 de %2 arquivos prontos, %3%")
        .arg(finished)
        .arg(jobs.size())
        .arg(int(100.0 * reached / std::max(total, 1.0)));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Command command("vorn-dbc2csv");
    Words words(argc, argv);
    QStringList files;
    std::vector<QByteArray> given_files;
    QString folder;
    OutputFormat format = OutputFormat::csv;
    std::optional<QString> one_table;
    RowSelection selection;
    bool only_files = false;
    while (words.next()) {
        const QString& a = words.word();
        if (only_files || !a.startsWith(u'-') || a == QStringLiteral("-")) {
            files.append(a);
            given_files.push_back(words.given());
        } else if (a == QStringLiteral("--")) {
            only_files = true;
        } else if (words.is({"-h", "--help"})) {
            std::fputs(help, stdout);
            std::fputs(selection_help(), stdout);
            return 0;
        } else if (words.is({"-o"})) {
            const std::optional<QString> named = words.next_word();
            if (!named)
                return command.usage_error(QStringLiteral("falta a pasta depois de -o."));
            // An empty folder would quietly mean "beside each input", which the user did not ask for.
            if (named->isEmpty())
                return command.usage_error(QStringLiteral("a pasta depois de -o está vazia."));
            folder = *named;
        } else if (words.is({"--formato"})) {
            const std::optional<QString> name = words.value();
            if (!name)
                return command.usage_error(QStringLiteral("falta o formato depois de --formato (csv ou parquet)."));
            const std::optional<OutputFormat> named = format_named(*name);
            if (!named)
                return command.usage_error(QStringLiteral("formato desconhecido: %1 (use csv ou parquet).").arg(*name));
            format = *named;
        } else if (words.is({"--uma-tabela"})) {
            const std::optional<QString> name = words.value();
            if (!name)
                return command.usage_error(QStringLiteral("falta o nome da tabela depois de --uma-tabela."));
            if (const QString problem = table_name_problem(*name); !problem.isEmpty())
                return command.usage_error(problem);
            one_table = *name;
        } else if (words.is({"--colunas", "--onde"})) {
            const bool columns = words.is({"--colunas"});
            if (const QString problem = add_to_selection(selection, columns, words.value()); !problem.isEmpty())
                return command.usage_error(problem);
        } else {
            return command.usage_error(QStringLiteral("opção desconhecida: %1").arg(a));
        }
    }
    if (files.isEmpty())
        return command.usage_error(QStringLiteral("nenhum arquivo para converter."));
    const std::shared_ptr<const RowSelection> selected =
        selection.empty() ? nullptr : std::make_shared<const RowSelection>(std::move(selection));
    if (selected)
        if (const QString problem = selection_problem(*selected, files); !problem.isEmpty())
            return command.usage_error(problem);
    if (!folder.isEmpty() && !command.make_folder(folder))
        return 1;
    if (one_table) {
        bool named = true;
        for (const QByteArray& name : given_files)
            if (!name_is_text(name)) {
                command.say_about(name, name_not_text());
                named = false;
            }
        if (!named) {
            command.say(QStringLiteral("nenhuma tabela foi gravada."));
            return 1;
        }
        return write_one_table(command, *one_table, files, folder, format, selected);
    }

    QSet<QString> inputs;
    for (const QString& file : files)
        inputs.insert(QFileInfo(file).canonicalFilePath());
    std::map<FileId, QString> taken;
    QSet<QString> outputs;
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<Job*> pending;
    for (qsizetype f = 0; f < files.size(); ++f) {
        const QString& file = files[f];
        auto job = std::make_unique<Job>();
        job->input = file;
        job->given = given_files[std::size_t(f)];
        job->output = output_name_in(file, folder.isEmpty() ? QFileInfo(file).path() : folder, format);
        job->error = check_job(*job, inputs, taken, outputs);
        if (job->error.isEmpty()) {
            job->size = std::max<qint64>(QFileInfo(file).size(), 1);
            pending.push_back(job.get());
        } else {
            job->done = true;
        }
        jobs.push_back(std::move(job));
    }

    // What a run of ours killed outright left in the folders this run writes into.
    QSet<QString> folders;
    for (const Job* job : pending)
        folders.insert(QFileInfo(job->output).path());
    for (const QString& written : folders)
        remove_abandoned_files(written);

    stop_on_signals();
    const QString decompressor = decompressor_path();
    std::atomic<std::size_t> next{0};
    ProgressLine line(command);
    run_showing(
        [&] {
            // Files side by side, one per core: each is a decompressor and a conversion of its own.
            run_on_threads(workers_for(pending.size()), [&] {
                for (std::size_t i; (i = next.fetch_add(1)) < pending.size();) {
                    convert(*pending[i], decompressor, format, selected);
                    pending[i]->done = true;
                }
            });
        },
        [&] { return progress_text(jobs); }, line, std::chrono::milliseconds(200));

    int status = 0;
    for (const auto& job : jobs) {
        if (job->error.isEmpty()) {
            if (!job->renamed.empty())
                command.say_about(job->given, renamed_text(job->renamed) + u'.');
            if (!job->unparsable.empty())
                command.say_about(job->given, unparsable_text(job->unparsable));
            if (!job->selected.isEmpty())
                command.say_about(job->given, job->selected);
            continue;
        }
        command.say_about(job->given, job->error);
        status = 1;
    }
    if (stopping()) {
        switch (format) {
        case OutputFormat::csv:
            command.say(QStringLiteral("interrompido; os CSV incompletos foram apagados."));
            break;
        case OutputFormat::parquet:
            command.say(QStringLiteral("interrompido; os arquivos incompletos foram apagados."));
            break;
        }
        // Ended by the same signal, so that a shell or a script sees an interruption and not a failure.
        end_by_stop_signal();
    }
    return status;
}
