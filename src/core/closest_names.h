// The names closest to what a user typed, for a message that names what he may have meant.
#pragma once

#include <QString>
#include <QStringList>

// What is compared of a name: letters without their accents, in lower case, words apart by one space.
QString folded(const QString& text);

// The `count` names of `names` closest to `typed` by their folded forms' edit distance, the closest first (in their
// order among equals).
QStringList closest_names(const QString& typed, const QStringList& names, int count = 3);
