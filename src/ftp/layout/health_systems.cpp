/*
 * Describes five of the server's systems as DataSystem values, each pairing the groups a user can
 * ask for with a function that reads one file name. The readers differ only in a static table of
 * NameForm rules, which read_file_name() tries in order on the last component of the path. For the
 * monthly systems one group list feeds both the rules and the catalogue; for deaths and births the
 * two are written apart and have to agree on the codes. select_files() compares the group a reader
 * returns with those codes, so a code that differed would leave its files unselected.
 */
#include "ftp/layout/health_systems.h"

#include "ftp/layout/file_names.h"

#include <array>
#include <utility>

namespace {

// Deaths: a state's year, "DOSP2019" since 1996 and "DORSP95" before, and the country's files of fetal, external,
// infant and maternal deaths, "DOFET21".
std::optional<DataFile> read_deaths(std::string_view path) {
    // "DORSP95" reads as DOR, SP, 95. "DORS2019" starts with DOR too, but what is left, "S2019",
    // does not begin with a state's two letters, so it falls to the second rule as DO, RS, 2019.
    // The country's files are read with either length of year: a rule must read the whole name, so
    // "DOFET21" fits the third rule and "DOFET2021" the fourth.
    static const std::array forms{
        NameForm{{{"DOR", "DO"}}, NameForm::Where::state, NameForm::Period::short_year, false},
        NameForm{{{"DO", "DO"}}, NameForm::Where::state, NameForm::Period::year, false},
        NameForm{{{"DOFET", "DOFET"}, {"DOEXT", "DOEXT"}, {"DOINF", "DOINF"}, {"DOMAT", "DOMAT"}},
                 NameForm::Where::country,
                 NameForm::Period::short_year,
                 false},
        NameForm{{{"DOFET", "DOFET"}, {"DOEXT", "DOEXT"}, {"DOINF", "DOINF"}, {"DOMAT", "DOMAT"}},
                 NameForm::Where::country,
                 NameForm::Period::year,
                 false},
    };
    return read_file_name(path, forms);
}

// Live births: "DNSP2020" since 1996, "DNRSP95" before.
std::optional<DataFile> read_births(std::string_view path) {
    // The older prefix gives the group DN, so a request for DN finds the files of both periods.
    // "DNRS2020" is not lost to DNR: "S2020" does not begin with a state, and the second rule
    // reads it as DN, RS, 2020.
    static const std::array forms{
        NameForm{{{"DNR", "DN"}}, NameForm::Where::state, NameForm::Period::short_year, false},
        NameForm{{{"DN", "DN"}}, NameForm::Where::state, NameForm::Period::year, false},
    };
    return read_file_name(path, forms);
}

// Makes each code both the prefix and the group it stands for. That does not suit deaths and
// births, where an older prefix stands for another code ("DNR" for "DN").
std::vector<std::pair<std::string, std::string>> prefixes_of(const std::vector<FileGroup>& groups) {
    std::vector<std::pair<std::string, std::string>> prefixes;
    prefixes.reserve(groups.size());
    for (const FileGroup& group : groups)
        prefixes.emplace_back(group.code.toStdString(), group.code.toStdString());
    return prefixes;
}

// A group added here is both offered to the user and recognised in names, as read_admissions()
// takes its prefixes from this list.
std::vector<FileGroup> admission_groups() {
    return {{QStringLiteral("AIH reduzida"), QStringLiteral("RD")},
            {QStringLiteral("AIH rejeitada"), QStringLiteral("RJ")},
            {QStringLiteral("Serviços profissionais"), QStringLiteral("SP")},
            {QStringLiteral("AIH rejeitada com código de erro"), QStringLiteral("ER")}};
}

// A state's month of one group: "RDSP2301".
std::optional<DataFile> read_admissions(std::string_view path) {
    // Built at the first call and kept, since a reader runs for every path of a crawl. A code that
    // is also a state is told apart by its position: "SPSP2301" is group SP, state SP, January
    // 2023.
    static const std::array forms{
        NameForm{prefixes_of(admission_groups()), NameForm::Where::state, NameForm::Period::year_month, false}};
    return read_file_name(path, forms);
}

std::vector<FileGroup> outpatient_groups() {
    return {{QStringLiteral("Produção ambulatorial"), QStringLiteral("PA")},
            {QStringLiteral("Boletim individualizado"), QStringLiteral("BI")},
            {QStringLiteral("APAC de medicamentos"), QStringLiteral("AM")},
            {QStringLiteral("APAC de quimioterapia"), QStringLiteral("AQ")},
            {QStringLiteral("APAC de radioterapia"), QStringLiteral("AR")},
            {QStringLiteral("APAC de laudos diversos"), QStringLiteral("AD")},
            {QStringLiteral("APAC de nefrologia"), QStringLiteral("AN")},
            {QStringLiteral("APAC de cirurgia bariátrica"), QStringLiteral("AB")},
            {QStringLiteral("APAC de acompanhamento pós-bariátrica"), QStringLiteral("ABO")},
            {QStringLiteral("APAC de confecção de fístula"), QStringLiteral("ACF")},
            {QStringLiteral("APAC de tratamento dialítico"), QStringLiteral("ATD")},
            {QStringLiteral("RAAS psicossocial"), QStringLiteral("PS")},
            {QStringLiteral("RAAS de atenção domiciliar"), QStringLiteral("SAD")}};
}

// A state's month of one group, split when big: "PASP2301", "PASP2301a", "BISP2504_2".
std::optional<DataFile> read_outpatient(std::string_view path) {
    // Some codes begin with another. "ABOSP2301" starts with AB as well, but that would leave "OS"
    // for the state and "P2301" where the digits belong, so it is ABO that reads the whole name.
    // This table alone allows parts; without them "PASP2301a" would not be read and a split month
    // would come incomplete.
    static const std::array forms{
        NameForm{prefixes_of(outpatient_groups()), NameForm::Where::state, NameForm::Period::year_month, true}};
    return read_file_name(path, forms);
}

std::vector<FileGroup> facility_groups() {
    return {{QStringLiteral("Leitos"), QStringLiteral("LT")},
            {QStringLiteral("Estabelecimentos"), QStringLiteral("ST")},
            {QStringLiteral("Dados complementares"), QStringLiteral("DC")},
            {QStringLiteral("Equipamentos"), QStringLiteral("EQ")},
            {QStringLiteral("Serviço especializado"), QStringLiteral("SR")},
            {QStringLiteral("Habilitação"), QStringLiteral("HB")},
            {QStringLiteral("Profissionais"), QStringLiteral("PF")},
            {QStringLiteral("Equipes"), QStringLiteral("EP")},
            {QStringLiteral("Regra contratual"), QStringLiteral("RC")},
            {QStringLiteral("Incentivos"), QStringLiteral("IN")},
            {QStringLiteral("Estabelecimento de ensino"), QStringLiteral("EE")},
            {QStringLiteral("Estabelecimento filantrópico"), QStringLiteral("EF")},
            {QStringLiteral("Gestão e metas"), QStringLiteral("GM")}};
}

// A state's month of one group, in a folder of its group: "CNES/200508_/Dados/ST/STSP2301".
std::optional<DataFile> read_facilities(std::string_view path) {
    // The group comes from the start of the name, not from the folder the file lies in.
    static const std::array forms{
        NameForm{prefixes_of(facility_groups()), NameForm::Where::state, NameForm::Period::year_month, false}};
    return read_file_name(path, forms);
}

// `code` is converted as Latin-1 and `title` as UTF-8, so accents belong only in the title.
// `monthly` has to agree with the Period in the reader's rules: were it true for deaths, 2019
// would be looked up as twelve months, and missing_periods() would report them all, since a year's
// file carries no month.
DataSystem system_of(const char* code, const char* title, const char* folder, bool monthly,
                     std::vector<FileGroup> groups, std::optional<DataFile> (*read_name)(std::string_view)) {
    DataSystem system;
    system.code = QString::fromLatin1(code);
    system.title = QString::fromUtf8(title);
    system.folder = folder;
    // group_codes() capitalises the first letter of this for its error message, so it must not be
    // empty.
    system.group_kind = QStringLiteral("grupo");
    system.monthly = monthly;
    system.groups = std::move(groups);
    system.read_name = read_name;
    return system;
}

} // namespace

std::vector<DataSystem> health_systems() {
    return {
        system_of("sim", "Óbitos (SIM)", "SIM", false,
                  {{QStringLiteral("Declarações de óbito"), QStringLiteral("DO")},
                   {QStringLiteral("Óbitos fetais"), QStringLiteral("DOFET")},
                   {QStringLiteral("Óbitos por causas externas"), QStringLiteral("DOEXT")},
                   {QStringLiteral("Óbitos infantis"), QStringLiteral("DOINF")},
                   {QStringLiteral("Óbitos maternos"), QStringLiteral("DOMAT")}},
                  read_deaths),
        system_of("sinasc", "Nascidos vivos (SINASC)", "SINASC", false,
                  {{QStringLiteral("Declarações de nascido vivo"), QStringLiteral("DN")}}, read_births),
        system_of("sih", "Internações hospitalares (SIH)", "SIHSUS", true, admission_groups(), read_admissions),
        system_of("sia", "Produção ambulatorial (SIA)", "SIASUS", true, outpatient_groups(), read_outpatient),
        system_of("cnes", "Estabelecimentos de saúde (CNES)", "CNES", true, facility_groups(), read_facilities),
    };
}
