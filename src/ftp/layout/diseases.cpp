#include "ftp/layout/diseases.h"

#include "ftp/client/ftp_error.h"
#include "ftp/crawl/listing.h"

#include <QDate>
#include <QStringView>

#include <algorithm>
#include <array>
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

std::string disease_code(const QString& agravo) {
    const auto found =
        std::find_if(diseases.begin(), diseases.end(), [&](const Disease& disease) { return disease.name == agravo; });
    if (found == diseases.end())
        throw FtpError(QStringLiteral("Agravo desconhecido: \"%1\".").arg(agravo));
    return found->code;
}

// What is compared of a name: letters without their accents, in lower case, words apart by one space.
QString folded(const QString& text) {
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out += c.toLower();
    return out.simplified();
}

// Edits (insertions, deletions, substitutions) that make one text the other.
qsizetype edit_distance(const QString& a, const QString& b) {
    std::vector<qsizetype> row(std::size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[std::size_t(j)];
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[std::size_t(b.size())];
}

std::string two_digit_form(int year) {
    if (year < 1000 || year > 9999)
        throw FtpError(QStringLiteral("Ano inválido: %1. O ano deve ter quatro dígitos.").arg(year));
    const int last_two = year % 100;
    return {char('0' + last_two / 10), char('0' + last_two % 10)};
}

// Up to the path's end: "ZIKABR20.dbc.old" is a copy someone left on the server, not a data file.
std::regex disease_pattern(const std::string& code, const std::string& year_part) {
    return std::regex(".*" + code + R"(\w{2})" + year_part + R"(\.db[cf])", std::regex::ECMAScript | std::regex::icase);
}

} // namespace

std::vector<KnownDisease> known_diseases() {
    std::vector<KnownDisease> all;
    all.reserve(diseases.size());
    for (const Disease& disease : diseases)
        all.push_back({disease.name.toString(), QString::fromLatin1(disease.code)});
    return all;
}

QString disease_named(const QString& typed) {
    const QString wanted = folded(typed);
    for (const Disease& disease : diseases)
        if (folded(disease.name.toString()) == wanted || wanted == QString::fromLatin1(disease.code).toLower())
            return disease.name.toString();
    return {};
}

QStringList closest_diseases(const QString& typed, int count) {
    const QString wanted = folded(typed);
    std::vector<std::pair<qsizetype, QString>> ranked;
    ranked.reserve(diseases.size());
    for (const Disease& disease : diseases)
        ranked.emplace_back(edit_distance(wanted, folded(disease.name.toString())), disease.name.toString());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    for (std::size_t i = 0; i < ranked.size() && names.size() < count; ++i)
        names.append(ranked[i].second);
    return names;
}

std::regex disease_files(const QString& agravo, const std::vector<int>& years, bool as_list) {
    const std::string code = disease_code(agravo);
    if (!as_list)
        return disease_pattern(code, two_digit_form(years.at(0)));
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
    return path.size() <= longest_path && std::regex_match(path, disease_pattern);
}

std::optional<int> file_year(const QString& agravo, const std::string& path) {
    const std::regex any = disease_pattern(disease_code(agravo), R"((\d{2}))");
    std::smatch found;
    if (path.size() > longest_path || !std::regex_match(path, found, any))
        return std::nullopt;
    const int two = std::stoi(found[1].str());
    const int now = QDate::currentDate().year();
    const int year = now / 100 * 100 + two;
    return year <= now ? year : year - 100;
}
