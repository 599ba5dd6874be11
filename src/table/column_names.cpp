#include "table/column_names.h"

#include <QSet>

namespace {

QString key_of(const QString& name) {
    return name.toCaseFolded();
}

} // namespace

QStringList unique_column_names(const QStringList& names, std::vector<RenamedColumn>& renamed,
                                const QStringList& taken) {
    QSet<QString> used;
    for (const QString& name : taken)
        used.insert(key_of(name));
    // The names as the table has them are theirs first: a later "A_2" of the table's own is not taken from it by an
    // earlier "A" renamed.
    QSet<QString> own;
    for (const QString& name : names)
        own.insert(key_of(name));
    QStringList unique;
    unique.reserve(names.size());
    for (const QString& name : names) {
        QString chosen = name;
        if (used.contains(key_of(name))) {
            for (int n = 2;; ++n) {
                chosen = name + u'_' + QString::number(n);
                if (!used.contains(key_of(chosen)) && !own.contains(key_of(chosen)))
                    break;
            }
            renamed.push_back({name, chosen});
        }
        used.insert(key_of(chosen));
        unique.append(chosen);
    }
    return unique;
}

QString renamed_text(const std::vector<RenamedColumn>& renamed) {
    QStringList pairs;
    for (const RenamedColumn& column : renamed)
        pairs.append(column.from + QStringLiteral(" -> ") + column.to);
    return QStringLiteral("colunas renomeadas por repetirem um nome: ") + pairs.join(QStringLiteral(", "));
}
