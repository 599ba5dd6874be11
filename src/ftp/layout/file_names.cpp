/*
 * Reads a data file's group, state, period and part out of its name, by the forms the caller
 * passes. read_file_name() checks lengths and extension, then hands the upper-case stem to
 * read_form() for one form after another until one fits. A name with a two-digit year takes its
 * century from the path: year_of_two_digits() looks for a folder that gives a span of years and
 * falls back on today's date.
 */
#include "ftp/layout/file_names.h"

#include "ftp/crawl/listing.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

// This year, by the clock's own date: asked for every name of a folder of thousands, it must cost nothing, and a
// day's difference from the local date changes no file's century.
int this_year() {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return int(std::chrono::year_month_day(today).year());
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text must have passed digits() first; callers pass at most four characters, so the value
// cannot overflow.
int number(std::string_view text) {
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

// Reads exactly two characters, so the caller checks the length first. "BR" is not in the list and
// is refused.
bool is_state(std::string_view letters) {
    const QStringList& states = state_codes();
    return std::any_of(states.begin(), states.end(),
                       [&](const QString& state) { return state == QLatin1StringView(letters.data(), 2); });
}

// The part's mark as the name writes it, lower case: a letter, or "_" and a number; nothing else is a part.
std::optional<QString> part_of(std::string_view rest, std::string_view as_written) {
    // An empty part means a whole file, while nullopt means that the name does not fit the form.
    // "_2" and "_123" are parts; "_" and "_1234" are not.
    if (rest.empty())
        return QString();
    if (rest.size() == 1 && std::isalpha(static_cast<unsigned char>(rest[0])) != 0)
        return QString(QChar(std::tolower(static_cast<unsigned char>(as_written[0]))));
    if (rest[0] == '_' && digits(rest.substr(1)) && rest.size() <= 4)
        return QString::fromLatin1(rest.data(), qsizetype(rest.size()));
    return std::nullopt;
}

std::optional<DataFile> read_form(const NameForm& form, std::string_view stem, std::string_view as_written,
                                  std::string_view path) {
    // A prefix that matches is only a candidate: when the rest does not fit, the next one is
    // tried. With a prefix "RD", a state and a year_month period, "RDSP2301" gives "SP" at 2, the
    // period "2301" at 4, so year 23 and month 1, and ends at 8 with an empty part.
    for (const auto& [prefix, group] : form.prefixes) {
        if (!stem.starts_with(prefix))
            continue;
        std::size_t at = prefix.size();
        DataFile file;
        file.group = QString::fromStdString(group);
        if (form.where == NameForm::Where::state) {
            if (stem.size() < at + 2 || !is_state(stem.substr(at, 2)))
                continue;
            file.state = QString::fromLatin1(stem.data() + at, 2);
            at += 2;
        } else {
            file.state = QStringLiteral("BR");
        }
        const std::size_t width = form.period == NameForm::Period::short_year ? 2 : 4;
        if (stem.size() < at + width || !digits(stem.substr(at, width)))
            continue;
        const std::string_view period = stem.substr(at, width);
        at += width;
        // The `continue` for a month outside 1 to 12 belongs to the loop over prefixes, not to the
        // switch: "2313" sends the search on to the next prefix.
        switch (form.period) {
        case NameForm::Period::year:
            file.year = number(period);
            break;
        case NameForm::Period::short_year:
            file.year = year_of_two_digits(number(period), path);
            break;
        case NameForm::Period::year_month:
            file.year = year_of_two_digits(number(period.substr(0, 2)), path);
            file.month = number(period.substr(2));
            if (*file.month < 1 || *file.month > 12)
                continue;
            break;
        }
        // Whatever follows the period has to be a part, or nothing at all when the form has no
        // parts; otherwise the name is refused.
        const std::optional<QString> part =
            form.parts ? part_of(stem.substr(at), as_written.substr(at))
                       : (at == stem.size() ? std::optional<QString>(QString()) : std::nullopt);
        if (!part)
            continue;
        file.part = *part;
        return file;
    }
    return std::nullopt;
}

// The span of years a folder's name gives, as "199201_200712", "200801_" or "1994_1995"; the last is this year when
// the span is open.
std::optional<std::pair<int, int>> span_of(std::string_view folder) {
    const std::size_t mark = folder.find('_');
    if (mark == std::string_view::npos)
        return std::nullopt;
    const std::string_view from = folder.substr(0, mark);
    const std::string_view to = folder.substr(mark + 1);
    const auto dated = [](std::string_view text) {
        return digits(text) && (text.size() == 4 || text.size() == 6);
    };
    // Lengths of 4 or 6 ensure that the first four digits are a year; the months are dropped, so
    // "199201_200712" gives 1992 and 2007.
    if (!dated(from) || (!to.empty() && !dated(to)))
        return std::nullopt;
    return std::pair{number(from.substr(0, 4)), to.empty() ? this_year() : number(to.substr(0, 4))};
}

} // namespace

std::optional<DataFile> read_file_name(std::string_view path, std::span<const NameForm> forms) {
    if (path.size() > longest_path)
        return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::size_t extension = 4;
    if (name.size() <= extension || name.size() > longest_name)
        return std::nullopt;
    std::string lower(name.substr(name.size() - extension));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
    if (lower != ".dbc" && lower != ".dbf")
        return std::nullopt;
    const std::string_view as_written = name.substr(0, name.size() - extension);
    // Same length as as_written, so that one offset serves both in read_form(). Prefixes are
    // compared with this upper-case text.
    std::string stem(as_written);
    std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) { return char(std::toupper(c)); });
    // The first form that fits wins, so the order of the forms matters when a name fits two.
    for (const NameForm& form : forms)
        if (std::optional<DataFile> file = read_form(form, stem, as_written, path))
            return file;
    return std::nullopt;
}

int year_of_two_digits(int two_digits, std::string_view path) {
    // The folders from the nearest up: the file's own folder says most.
    std::size_t end = path.rfind('/');
    while (end != std::string_view::npos && end > 0) {
        const std::size_t begin = path.rfind('/', end - 1);
        const std::size_t from = begin == std::string_view::npos ? 0 : begin + 1;
        if (const auto span = span_of(path.substr(from, end - from))) {
            // The first year with these digits that is not before the span's start. For 1992 to
            // 2007, 98 gives 1998, and 05 gives 1905, then 2005. 10 gives 2010, past the end, so
            // the search goes on in the folder above.
            int year = span->first / 100 * 100 + two_digits;
            if (year < span->first)
                year += 100;
            if (year <= span->second)
                return year;
        }
        if (begin == std::string_view::npos)
            break;
        end = begin;
    }
    const int now = this_year();
    // The latest year with these digits that has not yet begun to lie ahead: if this year is 2024,
    // 24 gives 2024 and 25 gives 1925.
    const int year = now / 100 * 100 + two_digits;
    return year <= now ? year : year - 100;
}
