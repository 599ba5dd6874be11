/*
 * Makes up the data for a demo: a catalogue of datasets in JSON and, for four of them, a table
 * stored under the same text that the catalogue entry carries as index_bq. Cell values are
 * computed from the row number, mostly through mix(), so each run builds the same tables. The
 * entries that point to the FTP server have no table, only a path built from the host passed in.
 * large_preview_answer() stands apart and writes a JSON answer of any size as text.
 */
#include "demo_data.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

using Json = nlohmann::ordered_json;

// Deterministic, so that a preview and an extract of the same query agree.
std::uint32_t mix(std::uint32_t x) {
    // Each step can be undone (a shift with xor, or a product with an odd number modulo 2^32), so
    // two different inputs never give the same result. Zero stays zero.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// The salt keeps columns apart: with the same salt, two lists of equal length would be picked at
// the same index in every row. The list must not be empty, as its size is the divisor, and it must
// outlive the returned reference.
template <typename T> const T& pick(const std::vector<T>& values, std::uint32_t row, std::uint32_t salt) {
    return values[mix(row * 2654435761U + salt) % values.size()];
}

// Calls row once for each number from 0 to count - 1, in order. The cells it returns must follow
// the order of columns, one for each.
DemoTable make_table(std::vector<std::string> columns, std::uint32_t count,
                     const std::function<std::vector<std::string>(std::uint32_t)>& row) {
    DemoTable table{std::move(columns), {}};
    table.rows.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        table.rows.push_back(row(i));
    return table;
}

Json entry(int id, const std::string& title, const std::vector<std::string>& columns, Json filters,
           const std::string& index_bq) {
    // The members keep this order, since ordered_json stores them as inserted. An empty list of
    // columns becomes an empty array, not null.
    return Json{
        {"id", id}, {"title", title}, {"columns", columns}, {"filters", std::move(filters)}, {"index_bq", index_bq}};
}

// "2010", "2011", ... as the catalogue writes a filter's numbers: texts, with a month's leading zero.
std::vector<std::string> numbers(int from, int to, int width) {
    std::vector<std::string> texts;
    // Both ends are included, so 2010 to 2024 gives 15 texts.
    for (int n = from; n <= to; ++n) {
        const std::string digits = std::to_string(n);
        // With a width of 2, 1 gets one zero and becomes "01", while 12 gets none. Without max(),
        // a number longer than the width would give a negative count, which turns into a huge one
        // as size_t.
        texts.push_back(std::string(std::size_t(std::max(0, width - int(digits.size()))), '0') + digits);
    }
    return texts;
}

// An entry of a whole system of the public FTP server: its states, its groups when it has several (named as the
// program names them), its years and, for a system of a file a month, its months.
Json system_filters(const std::vector<std::string>& states, const std::vector<std::string>& groups, bool monthly) {
    Json filters = {{"UF", {{"uf", states}}}};
    // A single group leaves nothing to choose: SINASC passes just one and so gets no "Grupo"
    // filter.
    if (groups.size() > 1)
        filters["Grupo"] = {{"grupo", groups}};
    filters["Ano"] = {{"ano", numbers(2010, 2024, 4)}};
    if (monthly)
        filters["Mês"] = {{"mes", numbers(1, 12, 2)}};
    return filters;
}

} // namespace

DemoData make_demo_data(const std::string& ftp_host) {
    const std::vector<std::string> ufs = {"SP", "RJ", "MG", "BA", "PR", "RS"};
    const std::vector<std::string> cities = {"Campinas",         "Niterói",  "Uberlândia",
                                             "Feira de Santana", "Londrina", "Caxias do Sul"};
    const std::vector<std::string> kinds = {"Colisão", "Atropelamento", "Capotamento"};
    DemoData demo;
    // A reference into the result, so the entries pushed below land in demo directly. Adding
    // another key to the catalogue while it is in use could move the array and leave the reference
    // dangling.
    Json& datasets = demo.catalogue["datasets"] = Json::array();

    const std::vector<std::string> traffic_columns = {"ano", "uf", "municipio", "tipo", "vitimas"};
    // The choices under "UF" do not match the rows exactly: "99" occurs in no row, while PR and RS
    // can occur in rows but are not offered.
    const Json traffic_filters = {
        {"Ano", {{"ano", {"2019", "2020", "2021", "2022"}}}},
        {"UF", {{"uf", {"SP", "RJ", "MG", "BA", "99"}}}},
        {"Tipo de acidente", {{"tipo", kinds}}},
    };
    datasets.push_back(entry(1, "Acidentes de Trânsito", traffic_columns, traffic_filters, "vorn.demo.transito"));
    demo.tables["vorn.demo.transito"] = make_table(traffic_columns, 5000, [&](std::uint32_t r) {
        // One draw serves both lists, which run in parallel: index 1 gives RJ with Niterói. They
        // must keep the same length and order, or cities end up in the wrong state.
        const auto city = mix(r) % cities.size();
        // Years run from 2019 to 2022, the same as the choices of the filter, and victims from 0
        // to 5.
        return std::vector<std::string>{std::to_string(2019 + mix(r + 7) % 4), ufs[city], cities[city],
                                        pick(kinds, r, 3), std::to_string(mix(r + 11) % 6)};
    });

    const std::vector<std::string> birth_columns = {"ano", "uf", "sexo", "peso_g", "idade_mae"};
    // These choices mix JSON texts and numbers, 99 and the years being numbers, whereas the
    // filters above hold only texts. The table's cells are texts in both cases.
    const Json birth_filters = {{"Sexo", {{"sexo", {"M", "F", 99}}}}, {"Ano", {{"ano", {2020, 2021, 2022}}}}};
    datasets.push_back(entry(2, "Nascidos Vivos", birth_columns, birth_filters, "vorn.demo.nascidos"));
    demo.tables["vorn.demo.nascidos"] = make_table(birth_columns, 8000, [&](std::uint32_t r) {
        // The remainders set the ranges: years 2020 to 2022, weights 2200 to 4499 and ages 16 to
        // 43.
        return std::vector<std::string>{std::to_string(2020 + mix(r) % 3), pick(ufs, r, 1), mix(r + 5) % 2 ? "M" : "F",
                                        std::to_string(2200 + mix(r + 9) % 2300),
                                        std::to_string(16 + mix(r + 13) % 28)};
    });

    const std::vector<std::string> facility_columns = {"cnes", "nome", "uf"};
    datasets.push_back(entry(3, "Estabelecimentos de Saúde", facility_columns, Json::object(), "vorn.demo.cnes"));
    demo.tables["vorn.demo.cnes"] = make_table(facility_columns, 1200, [&](std::uint32_t r) {
        // The blanks around the name are part of the cell. Row 0 gets the number 2000000 and the
        // name ending in 1, and both stay unique as r grows.
        return std::vector<std::string>{std::to_string(2000000 + r), "  Unidade Básica " + std::to_string(r + 1) + "  ",
                                        pick(ufs, r, 2)};
    });

    // The entry lists no columns although its table has two, so they can be learnt only from the
    // table.
    datasets.push_back(entry(4, "Indicadores Municipais", {}, Json{{"UF", {{"uf", ufs}}}}, "vorn.demo.indicadores"));
    demo.tables["vorn.demo.indicadores"] = make_table({"uf", "idh"}, 600, [&](std::uint32_t r) {
        // 600 plus 0 to 249 always has three digits, so the values run from "0.600" to "0.849"
        // without padding.
        return std::vector<std::string>{pick(ufs, r, 4), "0." + std::to_string(600 + mix(r) % 250)};
    });

    // The same title again: the window lists it once and always works with the first.
    datasets.push_back(entry(5, "Acidentes de Trânsito", {"ano", "uf"}, Json::object(), "vorn.demo.transito_antigo"));

    const std::string ftp_prefix = "`ftp://" + ftp_host + "/dissemin/publicos/sinan?anos=";
    datasets.push_back(entry(6, "Zika", {}, Json::object(), ftp_prefix + "2021"));
    datasets.push_back(entry(7, "Difteria", {}, Json::object(), ftp_prefix + "2020"));
    datasets.push_back(entry(8, "Chagas", {}, Json::object(), ftp_prefix + "2018"));
    datasets.push_back(entry(9, "Colera", {}, Json::object(), ftp_prefix + "2015"));

    const std::vector<std::string> states = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                             "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                             "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
    // The deaths of the country as a whole (fetal, external, infant, maternal) are in files of their own, "BR".
    std::vector<std::string> states_and_country = states;
    // Added to a copy, so that the other four systems keep the 27 entries of states; only SIM
    // offers "BR".
    states_and_country.emplace_back("BR");
    const std::string system_prefix = "`ftp://" + ftp_host + "/dissemin/publicos/";
    const auto add_system = [&](int id, const std::string& title, const std::string& folder, Json filters) {
        datasets.push_back(entry(id, title, {}, std::move(filters), system_prefix + folder));
    };
    add_system(10, "Óbitos (SIM)", "SIM",
               system_filters(states_and_country,
                              {"Declarações de óbito", "Óbitos fetais", "Óbitos por causas externas", "Óbitos infantis",
                               "Óbitos maternos"},
                              false));
    add_system(11, "Nascidos vivos (SINASC)", "SINASC", system_filters(states, {"Declarações de nascido vivo"}, false));
    // This system and the two after it pass true and so get the filter of twelve months, "01" to
    // "12"; SIM and SINASC go by year only.
    add_system(
        12, "Internações hospitalares (SIH)", "SIHSUS",
        system_filters(states,
                       {"AIH reduzida", "AIH rejeitada", "Serviços profissionais", "AIH rejeitada com código de erro"},
                       true));
    add_system(13, "Produção ambulatorial (SIA)", "SIASUS",
               system_filters(states,
                              {"Produção ambulatorial", "Boletim individualizado", "APAC de medicamentos",
                               "APAC de quimioterapia", "APAC de radioterapia", "APAC de laudos diversos",
                               "APAC de nefrologia", "APAC de cirurgia bariátrica",
                               "APAC de acompanhamento pós-bariátrica", "APAC de confecção de fístula",
                               "APAC de tratamento dialítico", "RAAS psicossocial", "RAAS de atenção domiciliar"},
                              true));
    add_system(
        14, "Estabelecimentos de saúde (CNES)", "CNES",
        system_filters(states,
                       {"Leitos", "Estabelecimentos", "Dados complementares", "Equipamentos", "Serviço especializado",
                        "Habilitação", "Profissionais", "Equipes", "Regra contratual", "Incentivos",
                        "Estabelecimento de ensino", "Estabelecimento filantrópico", "Gestão e metas"},
                       true));
    return demo;
}

// The answer is one object for each column, keyed by the row number as text: 1 column and 2 rows
// give {"coluna_0":{"0":"v0","1":"v1"}}. No columns give {}, and no rows give an empty object for
// each column.
std::string large_preview_answer(int columns, int rows) {
    // Written as text: building it as a document would cost the server what the test measures.
    std::string answer = "{";
    for (int c = 0; c < columns; ++c) {
        answer += (c ? ",\"coluna_" : "\"coluna_") + std::to_string(c) + "\":{";
        // Values repeat after 1000 rows, row 1000 being "v0" again, which keeps each at four
        // characters or fewer.
        for (int r = 0; r < rows; ++r)
            answer += (r ? ",\"" : "\"") + std::to_string(r) + "\":\"v" + std::to_string(r % 1000) + "\"";
        answer += '}';
    }
    return answer + '}';
}
