/*
 * Ranks names by how few edits separate their folded form from that of the typed text;
 * closest_names() folds both sides, scores with edit_distance() and returns the names in their
 * original spelling.
 */
#include "core/closest_names.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Edits (insertions, deletions, substitutions) that make one text the other.
qsizetype edit_distance(const QString& a, const QString& b) {
    // One row is enough: after pass i, row[j] is the distance between the first i characters of a
    // and the first j of b.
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
            // Saves the former row's value, which row[j] no longer holds, for the next column's
            // substitution.
            diagonal = above;
        }
    }
    return row[std::size_t(b.size())];
}

} // namespace

QString folded(const QString& text) {
    QString out;
    // Form D splits "ã" into "a" and a combining mark, dropped below: "São" becomes "sao".
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out += c.toLower();
    return out.simplified();
}

QStringList closest_names(const QString& typed, const QStringList& names, int count) {
    const QString wanted = folded(typed);
    std::vector<std::pair<qsizetype, QString>> ranked;
    ranked.reserve(std::size_t(names.size()));
    for (const QString& name : names)
        ranked.emplace_back(edit_distance(wanted, folded(name)), name);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList closest;
    for (std::size_t i = 0; i < ranked.size() && closest.size() < count; ++i)
        closest.append(ranked[i].second);
    return closest;
}
