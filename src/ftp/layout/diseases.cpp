#include "ftp/layout/diseases.h"

#include "ftp/crawl/listing.h"
#include "ftp/layout/file_names.h"

#include <QStringView>

#include <array>
#include <regex>
#include <string>

namespace {

struct Disease {
    QStringView name;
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

// The whole path: any text, a disease's code, two word characters, the year's two digits when the name has them, the
// extension at the very end. A name that goes on after its extension ("ZIKABR20.dbc.old") is a copy someone left on
// the server, not a data file.
const std::regex& file_name_pattern() {
    static const std::regex pattern = [] {
        std::string codes;
        for (const Disease& disease : diseases)
            codes += (codes.empty() ? "" : "|") + std::string(disease.code);
        return std::regex(".*(" + codes + R"()(\w{2})(\d{2})?\.db[cf])", std::regex::ECMAScript | std::regex::icase);
    }();
    return pattern;
}

std::optional<DataFile> read_name(std::string_view path) {
    std::match_results<std::string_view::const_iterator> found;
    if (path.size() > longest_path || !std::regex_match(path.begin(), path.end(), found, file_name_pattern()))
        return std::nullopt;
    DataFile file;
    file.group = QString::fromStdString(found[1].str()).toUpper();
    file.state = QString::fromStdString(found[2].str()).toUpper();
    if (found[3].matched)
        file.year = year_of_two_digits(std::stoi(found[3].str()), path);
    return file;
}

} // namespace

DataSystem notifiable_diseases() {
    DataSystem system;
    system.code = QStringLiteral("sinan");
    system.title = QStringLiteral("Agravos de notificação (SINAN)");
    system.folder = "sinan";
    system.group_kind = QStringLiteral("agravo");
    for (const Disease& disease : diseases)
        system.groups.push_back({disease.name.toString(), QString::fromLatin1(disease.code)});
    system.read_name = read_name;
    return system;
}
