/*
 * Turns the text of the column and condition options into a RowSelection, then tests table records
 * against it straight from their stored bytes. The parsing functions return either a result or a
 * message for the user, and add_to_selection gathers the results into one selection.
 * SelectionOnFields then binds the column names to field offsets once, so that testing a record
 * needs no name lookup. Range ends and stored values go through the same date and number readers,
 * which makes them comparable as plain doubles. Values a range cannot read are counted during the
 * test and put into words by selection_text at the end.
 */
#include "table/row_selection.h"

#include "core/closest_names.h"

#include <QRegularExpression>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace {

bool blank(char c) {
    return c == ' ' || c == '\0';
}

// Returns a view into the record, not a copy, so it lasts no longer than the record's bytes. A
// field of nothing but blanks gives an empty view, which the callers take as a blank value.
QByteArrayView trimmed(const char* at, std::size_t width) {
    std::size_t begin = 0;
    std::size_t end = width;
    while (begin < end && blank(at[begin]))
        ++begin;
    while (end > begin && blank(at[end - 1]))
        --end;
    return {at + begin, qsizetype(end - begin)};
}

// True for an empty text too, so date_of checks the length first.
bool digits(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits alone, and few of them: there is no check for other characters or for overflow.
// date_of passes at most four.
int number_of(QByteArrayView text) {
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

// Month lengths and leap years are checked by ok(): 2021-02-29 is refused, 2020-02-29 is not. The
// lower bound on the year keeps it at four digits, so that AAAAMMDD numbers sort as the dates do.
bool real_date(int year, int month, int day) {
    return year >= 1000 && std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(unsigned(month)),
                                                       std::chrono::day(unsigned(day)))
                               .ok();
}

// A stored date as AAAAMMDD: eight digits written AAAAMMDD, or DDMMAAAA where that is how the value reads (the
// deaths tables write their dates so); nothing for anything else.
std::optional<double> date_of(QByteArrayView value) {
    if (value.size() != 8 || !digits(value))
        return std::nullopt;
    const int a = number_of(value.first(4));
    const int b = number_of(value.sliced(4, 2));
    const int c = number_of(value.sliced(6, 2));
    // AAAAMMDD is tried first. A DDMMAAAA value with a year from 1900 to 2099 cannot pass here, as
    // its fifth and sixth digits are 19 or 20, which is no month: 31121999 gives a = 3112, b = 19
    // and goes on to the second reading.
    if (a >= 1800 && real_date(a, b, c))
        return double(a) * 10000 + b * 100 + c;
    // Read as DDMMAAAA, 15032021 gives day 15, month 3, year 2021, and so 20210315, the same
    // number that a stored 20210315 gives.
    const int day = number_of(value.first(2));
    const int month = number_of(value.sliced(2, 2));
    const int year = number_of(value.sliced(4, 4));
    if (real_date(year, month, day))
        return double(year) * 10000 + month * 100 + day;
    return std::nullopt;
}

// Reads the whole value or nothing: "12,5" stops at the comma and is refused, as are an empty text
// and a number too large for a double.
std::optional<double> number_in(QByteArrayView value) {
    double number = 0;
    const char* end = value.data() + value.size();
    const char* begin = value.data();
    // std::from_chars takes a leading minus but not a plus, so the plus is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [rest, error] = std::from_chars(begin, end, number);
    // from_chars also accepts "inf" and "nan"; the finite check keeps them out, as a NaN would
    // pass both comparisons of a range.
    if (error != std::errc() || rest != end || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// The form of the text decides the kind: 2021-01-01 is a date, while 20210101 without hyphens is a
// number, and stored values are then read as numbers too.
std::optional<RangeEnd> range_end(const QString& text) {
    static const QRegularExpression date(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
    if (const QRegularExpressionMatch match = date.match(text); match.hasMatch()) {
        const int year = match.captured(1).toInt();
        const int month = match.captured(2).toInt();
        const int day = match.captured(3).toInt();
        // A text in the form of a date that is no real one, such as 2021-02-30, ends here.
        if (!real_date(year, month, day))
            return std::nullopt;
        return RangeEnd{RangeEnd::Kind::date, double(year) * 10000 + month * 100 + day};
    }
    // Characters outside Latin-1 become "?", which number_in refuses.
    const QByteArray bytes = text.toLatin1();
    if (const std::optional<double> number = number_in(bytes); number && !text.isEmpty())
        return RangeEnd{RangeEnd::Kind::number, *number};
    return std::nullopt;
}

QString condition_problem(const QString& text, const QString& why) {
    // Both texts go in with one arg() call, so a "%2" that the user typed is not taken for a place
    // to fill.
    return QStringLiteral("--onde %1: %2").arg(text, why);
}

} // namespace

// Column names are put in upper case because they match in any case; the values stay as typed
// because they match byte for byte. "cs_sexo=F" gives "onde=CS_SEXO=F".
QString RowSelection::text() const {
    QStringList parts;
    if (!columns.isEmpty())
        parts.append(QStringLiteral("colunas=") + columns.join(u',').toUpper());
    for (const Condition& condition : conditions)
        parts.append(QStringLiteral("onde=") + condition.column.toUpper() +
                     condition.text.mid(condition.text.indexOf(u'=')));
    return parts.join(u';');
}

QStringList RowSelection::named_columns() const {
    QStringList names;
    const auto add = [&](const QString& name) {
        // The first spelling met stays, and those of the column list come before those of the
        // conditions.
        if (!names.contains(name, Qt::CaseInsensitive))
            names.append(name);
    };
    for (const QString& column : columns)
        add(column);
    for (const Condition& condition : conditions)
        add(condition.column);
    return names;
}

std::variant<Condition, QString> parse_condition(const QString& text) {
    const qsizetype equals = text.indexOf(u'=');
    // Covers both a missing "=" (-1) and one with no name before it (0). The split is at the first
    // "=", so a value may hold more of them.
    if (equals <= 0)
        return condition_problem(text, QStringLiteral("use COLUNA=VALOR, como CS_SEXO=F ou SG_UF=33,35"));
    Condition condition;
    condition.column = text.left(equals).trimmed();
    condition.text = text;
    const QString wanted = text.mid(equals + 1);
    // Two dots anywhere in the value make it a range, so a list or prefix item cannot contain
    // them. "1000.." gives a low end of 1000 and leaves the high end unset, which is how an open
    // end is kept.
    if (const qsizetype dots = wanted.indexOf(QStringLiteral("..")); dots >= 0) {
        condition.range = true;
        const QString low = wanted.left(dots).trimmed();
        const QString high = wanted.mid(dots + 2).trimmed();
        if (low.isEmpty() && high.isEmpty())
            return condition_problem(text, QStringLiteral("um intervalo precisa de ao menos uma ponta"));
        for (const auto& [end, written] : {std::pair{&condition.low, low}, std::pair{&condition.high, high}}) {
            if (written.isEmpty())
                continue;
            *end = range_end(written);
            if (!*end)
                return condition_problem(
                    text, QStringLiteral("\"%1\" não é uma data (AAAA-MM-DD) nem um número").arg(written));
        }
        // keeps() reads a stored value once, by one kind, so both ends must share it.
        if (condition.low && condition.high && condition.low->kind != condition.high->kind)
            return condition_problem(text, QStringLiteral("as pontas do intervalo são uma data e um número"));
        // Equal ends are allowed and match that one day or number.
        if (condition.low && condition.high && condition.low->value > condition.high->value)
            return condition_problem(text, QStringLiteral("o intervalo começa depois de terminar"));
        return condition;
    }
    QStringEncoder latin1(QStringEncoder::Latin1);
    // Splitting an empty text gives one empty item, so "CS_GESTANT=" becomes a single empty value,
    // which equals a trimmed blank field.
    for (QString value : wanted.split(u',')) {
        value = value.trimmed();
        const bool prefix = value.endsWith(u'*');
        // The star is cut after the trimming, so a blank before it stays in the prefix. A lone "*"
        // leaves an empty prefix, which every value starts with.
        if (prefix)
            value.chop(1);
        // A value the table's Latin-1 cannot hold matches nothing in it, as no stored value can be it.
        const QByteArray bytes = latin1.encode(value);
        // The encoder does its work when its result becomes a QByteArray, so the error can be
        // asked for only after that line.
        if (latin1.hasError())
            return condition_problem(text, QStringLiteral("\"%1\" tem letras que a tabela não guarda").arg(value));
        condition.values.push_back(bytes);
        // Both vectors grow together, as keeps() reads them by the same index.
        condition.prefix.push_back(prefix);
    }
    return condition;
}

std::variant<QStringList, QString> parse_columns(const QString& text) {
    QStringList columns;
    for (const QString& column : text.split(u',')) {
        const QString name = column.trimmed();
        // An empty text, or a stray comma as in "A,,B", gives an empty item and is refused, so a
        // list that is returned has at least one name.
        if (name.isEmpty())
            return QStringLiteral("--colunas pede nomes de colunas separados por vírgula: \"%1\".").arg(text);
        if (columns.contains(name, Qt::CaseInsensitive))
            return QStringLiteral("--colunas nomeia %1 duas vezes.").arg(name);
        columns.append(name);
    }
    return columns;
}

// Keeps a reference to the selection, which must outlive this object and keep its conditions in
// place, since the tests point to them by index. The fields are copied from and may go afterwards.
SelectionOnFields::SelectionOnFields(const RowSelection& selection, const std::vector<Field>& fields)
    : selection_(selection) {
    for (const Field& field : fields)
        columns_.append(field.name.trimmed());
    const auto index_of = [&](const QString& name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name.trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return std::nullopt;
    };
    for (const QString& column : selection.columns) {
        if (const std::optional<std::size_t> index = index_of(column))
            given_.push_back(*index);
        else if (!missing_.contains(column, Qt::CaseInsensitive))
            missing_.append(column);
    }
    if (selection.columns.isEmpty())
        for (std::size_t i = 0; i < fields.size(); ++i)
            given_.push_back(i);
    for (std::size_t c = 0; c < selection.conditions.size(); ++c) {
        const QString& column = selection.conditions[c].column;
        if (const std::optional<std::size_t> index = index_of(column))
            tests_.push_back({c, fields[*index].offset, fields[*index].width});
        else if (!missing_.contains(column, Qt::CaseInsensitive))
            missing_.append(column);
    }
}

// Stops at the first condition that fails, so a value is counted as unreadable only in records
// that passed the conditions before it.
bool SelectionOnFields::keeps(const char* record) {
    if (!missing_.isEmpty())
        return false;
    for (Test& test : tests_) {
        const Condition& condition = selection_.conditions[test.condition];
        const QByteArrayView value = trimmed(record + test.offset, test.width);
        if (!condition.range) {
            bool any = false;
            // Compares bytes, so case matters: F does not match a stored f.
            for (std::size_t i = 0; i < condition.values.size() && !any; ++i)
                any = condition.prefix[i] ? value.startsWith(condition.values[i]) : value == condition.values[i];
            if (!any)
                return false;
            continue;
        }
        // A blank value is no value: it is outside every range, and not unreadable.
        if (value.isEmpty())
            return false;
        // parse_condition ensures that at least one end is set, so the high end exists when the
        // low one does not.
        const RangeEnd::Kind kind = condition.low ? condition.low->kind : condition.high->kind;
        const std::optional<double> read = kind == RangeEnd::Kind::date ? date_of(value) : number_in(value);
        if (!read) {
            ++test.unreadable;
            return false;
        }
        // For 2021-01-01..2021-06-30, a stored 15032021 is read as 20210315 and lies between
        // 20210101 and 20210630. A value equal to an end is kept.
        if ((condition.low && *read < condition.low->value) || (condition.high && *read > condition.high->value))
            return false;
    }
    return true;
}

// Counts are kept by condition, so two ranges on one column can give two entries.
std::vector<UnreadableValues> SelectionOnFields::unreadable() const {
    std::vector<UnreadableValues> counts;
    for (const Test& test : tests_)
        if (test.unreadable > 0)
            counts.push_back({selection_.conditions[test.condition].column, test.unreadable});
    return counts;
}

// The selection changes only once the value has parsed; on a problem it stays as it was.
QString add_to_selection(RowSelection& selection, bool columns, const std::optional<QString>& given) {
    if (!given)
        return columns ? QStringLiteral("falta a lista de colunas depois de --colunas.")
                       : QStringLiteral("falta a condição depois de --onde.");
    const QString& value = *given;
    if (columns) {
        // A non-empty list means the option was already given, as parse_columns returns no empty
        // one. Conditions may be repeated and add up.
        if (!selection.columns.isEmpty())
            return QStringLiteral("--colunas vale uma vez: junte as colunas em uma lista, como A,B,C.");
        const auto parsed = parse_columns(value);
        if (const QString* problem = std::get_if<QString>(&parsed))
            return *problem;
        selection.columns = std::get<QStringList>(parsed);
        return {};
    }
    const auto parsed = parse_condition(value);
    if (const QString* problem = std::get_if<QString>(&parsed))
        return *problem;
    selection.conditions.push_back(std::get<Condition>(parsed));
    return {};
}

// A column is accepted if at least one table has it; tables without it are left to keeps(), which
// refuses their records.
QString unknown_column_problem(const RowSelection& selection, const std::vector<QStringList>& tables) {
    QStringList all;
    for (const QStringList& names : tables)
        for (const QString& name : names)
            if (!all.contains(name.trimmed(), Qt::CaseInsensitive))
                all.append(name.trimmed());
    for (const QString& column : selection.named_columns())
        if (!all.contains(column, Qt::CaseInsensitive))
            return QStringLiteral("nenhum arquivo tem a coluna %1; as mais próximas: %2.")
                .arg(column, closest_names(column, all).join(QStringLiteral(", ")));
    return {};
}

QString selection_text(std::uint64_t looked_at, std::uint64_t kept, const std::vector<UnreadableValues>& unreadable,
                       const QStringList& missing) {
    // Missing columns replace the counts, since keeps() then refuses every record without reading
    // a value.
    if (!missing.isEmpty())
        return QStringLiteral("sem %1 %2: nenhum registro mantido.")
            .arg(missing.size() == 1 ? QStringLiteral("a coluna") : QStringLiteral("as colunas"),
                 missing.join(QStringLiteral(", ")));
    QString text = QStringLiteral("%1 registros lidos, %2 mantidos").arg(looked_at).arg(kept);
    if (!unreadable.empty()) {
        QStringList counts;
        for (const UnreadableValues& column : unreadable)
            counts.append(QStringLiteral("%1 %2").arg(column.column).arg(column.count));
        text += QStringLiteral("; valores que o filtro não pôde ler, e deixou de fora: ") +
                counts.join(QStringLiteral(", "));
    }
    return text + u'.';
}

// The forms and rules told here are those of parse_condition, date_of and keeps(), so a change to
// one of them needs a change in this text.
const char* selection_help() {
    return R"(
Só as linhas e colunas pedidas, filtradas enquanto a tabela é convertida:
  --colunas A,B,C mantém essas colunas, nessa ordem
  --onde COLUNA=CONDIÇÃO
                  mantém as linhas em que a condição vale; com vários --onde,
                  todas devem valer:
                    CS_SEXO=F            o valor, sem os brancos das pontas
                    SG_UF=33,35          qualquer um dos valores da lista
                    ID_MUNICIP=3550*     valores que começam assim
                    DT_NOTIFIC=2021-01-01..2021-06-30
                                         um intervalo de datas, pontas incluídas
                                         (campos de data, ou texto AAAAMMDD ou
                                         DDMMAAAA)
                    VAL_TOT=1000..       números a partir de 1000; IDADE=..17,
                                         até 17
                    CS_GESTANT=          valores em branco
                  um valor que o intervalo não consegue ler fica de fora e é
                  contado. Uma coluna que nenhum arquivo tem é um erro; um
                  arquivo sem ela não mantém nenhuma linha, e isso é informado.
)";
}
