#pragma once

#include <QString>
#include <QStringList>

// A file's name as a dialog or a box shows it. A name of a few hundred letters (a server's, made to fit the folder)
// cannot wrap, since a window breaks lines only between words: it would stretch a dialog past the screen's edge,
// or run past a box's edge and hide its end, which is what tells it from its neighbours. Such a name loses its
// middle to "…"; any other stays as it is.
QString shown_name(const QString& name);
QStringList shown_names(const QStringList& names);
