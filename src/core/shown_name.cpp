#include "core/shown_name.h"

namespace {

// The longest name shown whole, and how much of its start a longer one keeps.
constexpr qsizetype longest_shown = 64;
constexpr qsizetype kept_start = 24;

} // namespace

QString shown_name(const QString& name) {
    if (name.size() <= longest_shown)
        return name;
    return name.left(kept_start) + u'…' + name.right(longest_shown - kept_start - 1);
}

QStringList shown_names(const QStringList& names) {
    QStringList shown;
    shown.reserve(names.size());
    for (const QString& name : names)
        shown.append(shown_name(name));
    return shown;
}
