/*
 * Turns a disease name and a set of years into one regular expression, and tests server paths
 * against it. The name becomes a code through a fixed table, each year becomes its last two
 * digits, and the two are joined into a pattern that ignores case. An unknown name or a year
 * outside 1000 to 9999 ends in FtpError before a pattern is built.
 */
#include "ftp/diseases.h"

#include "ftp/ftp_error.h"
#include "ftp/listing.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <string>

namespace {

struct Disease {
    QStringView name;
    // Goes into the pattern without escaping, so a code may hold only characters that have no
    // special meaning in a regular expression.
    const char* code;
};

// Names exactly as the catalogue writes them, accents and capitals included.
constexpr std::array<Disease, 33> diseases{{
    {u"Animais Peçonhentos", "ANIM"},
    {u"Botulismo", "BOTU"},
    {u"Cancer", "CANC"},
    {u"Chagas", "CHAG"},
    {u"Chikungunya", "CHIK"},
    {u"Colera", "COLE"},
    {u"Coqueluche", "COQU"},
    {u"Acidentes de Trabalho", "ACGR"},
    {u"Dengue", "DENG"},
    {u"Difteria", "DIFT"},
    {u"Esquistossomose", "ESQU"},
    {u"Febre Amarela", "FAMA"},
    {u"Febre Maculosa", "FMAC"},
    {u"Febre Tifoide", "FTIF"},
    {u"Hanseniase", "HANS"},
    {u"Hantavirose", "HANT"},
    {u"Hepatites Virais", "HEPA"},
    {u"Intoxicação Exógena", "IEXO"},
    {u"Leishmaniose Visceral", "LEIV"},
    {u"Leptospirose", "LEPT"},
    {u"Leishmaniose Tegumentar", "LTAN"},
    {u"Malaria", "MALA"},
    {u"Meningite", "MENI"},
    {u"Peste", "PEST"},
    {u"Raiva Humana", "RAIV"},
    {u"Sífilis Adquirida", "SIFA"},
    {u"Sífilis Congênita", "SIFC"},
    {u"Sífilis em Gestante", "SIFG"},
    {u"Tétano Acidental", "TETA"},
    {u"Tétano Neonatal", "TETN"},
    {u"Tuberculose", "TUBE"},
    {u"Violência Domestica", "VIOL"},
    {u"Zika", "ZIKA"},
}};

// Compares the whole name, case and accents included: "Dengue" gives "DENG", while "dengue"
// throws.
std::string disease_code(const QString& agravo) {
    const auto found =
        std::find_if(diseases.begin(), diseases.end(), [&](const Disease& disease) { return disease.name == agravo; });
    if (found == diseases.end())
        throw FtpError(QStringLiteral("Agravo desconhecido: \"%1\".").arg(agravo));
    return found->code;
}

std::string two_digit_form(int year) {
    if (year < 1000 || year > 9999)
        throw FtpError(QStringLiteral("Ano inválido: %1. O ano deve ter quatro dígitos.").arg(year));
    const int last_two = year % 100;
    // Both digits are written even when the first is zero: 2007 leaves 7, which gives "07".
    return {char('0' + last_two / 10), char('0' + last_two % 10)};
}

std::regex disease_pattern(const std::string& code, const std::string& year_part) {
    return std::regex(".*" + code + R"(\w{2})" + year_part + R"(\.db[cf])", std::regex::ECMAScript | std::regex::icase);
}

} // namespace

std::regex disease_files(const QString& agravo, const std::vector<int>& years, bool as_list) {
    const std::string code = disease_code(agravo);
    // Only the first year is used here; at() throws std::out_of_range when the list is empty.
    if (!as_list)
        return disease_pattern(code, two_digit_form(years.at(0)));
    // For Dengue with 2019 and 2020 the group is "(19|20)" and the whole pattern
    // ".*DENG\w{2}(19|20)\.db[cf]".
    std::string any_year = "(";
    for (std::size_t i = 0; i < years.size(); ++i) {
        if (i > 0)
            any_year += '|';
        any_year += two_digit_form(years[i]);
    }
    any_year += ')';
    return disease_pattern(code, any_year);
}

bool selects(const std::regex& disease_pattern, const std::string& path) {
    // The length is tested first, so the regular expression never runs on a path above the limit.
    return path.size() <= longest_path &&
           std::regex_search(path, disease_pattern, std::regex_constants::match_continuous);
}
