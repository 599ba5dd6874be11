/*
 * Gives each server path a local name whose stem, ignoring case, no earlier name of the same
 * object has: assign() proposes candidates and take() reserves the first free one.
 */
#include "ftp/local_names.h"

#include "ftp/listing.h"

namespace {

// `end` is the index of the slash that closes the wanted folder: "/a/b/x.dbc" with 4 gives "b".
std::string component(const std::string& path, std::size_t end) {
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

// What the CSV file will be called, in one case: the stem.
std::u16string key_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot > 0 ? name.left(dot) : name).toLower().toStdU16String();
}

} // namespace

QString LocalNames::assign(const std::string& server_path) {
    const std::size_t slash = server_path.rfind('/');
    QString name = QString::fromUtf8(server_path.substr(slash == std::string::npos ? 0 : slash + 1));
    if (take(name))
        return name;

    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string() : component(server_path, slash);
    // A folder name that fails safe_local_name() is left out, and the number alone then tells the
    // files apart.
    const QString base = safe_local_name(folder) ? stem + u'_' + QString::fromStdString(folder) : stem;
    if (base != stem && take(base + extension))
        return base + extension;
    // With the stems x and x_b taken, another x.dbc from a folder b becomes x_b_2.dbc.
    for (int n = 2;; ++n) {
        QString numbered = base + u'_' + QString::number(n) + extension;
        if (take(numbered))
            return numbered;
    }
}

bool LocalNames::take(const QString& name) {
    return taken_.insert(key_of(name)).second;
}
