#include "ftp/layout/local_names.h"

#include "ftp/crawl/listing.h"

#include <QCryptographicHash>

namespace {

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

// A name the folder can hold with everything a job makes of it: the hidden intermediate, the ".csv" and their
// ".N.part"; a longer one keeps its start and its extension around a digest of the server's path, which keeps
// it distinct and the same from job to job.
QString fitting(const QString& name, const std::string& server_path) {
    if (name.toUtf8().size() <= LocalNames::longest)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 && name.size() - dot <= 8 ? name.mid(dot) : QString();
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(server_path), QCryptographicHash::Sha256).toHex().left(16));
    const qsizetype room = LocalNames::longest - extension.size() - digest.size() - 1;
    return name.left(room) + u'~' + digest + extension;
}

} // namespace

QString LocalNames::assign(const std::string& server_path) {
    const std::size_t slash = server_path.rfind('/');
    QString name =
        fitting(QString::fromUtf8(server_path.substr(slash == std::string::npos ? 0 : slash + 1)), server_path);
    if (take(name))
        return name;

    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string() : component(server_path, slash);
    const QString base = safe_local_name(folder) && stem.size() + qsizetype(folder.size()) + 12 <= longest
                             ? stem + u'_' + QString::fromStdString(folder)
                             : stem;
    if (base != stem && take(base + extension))
        return base + extension;
    for (int n = 2;; ++n) {
        QString numbered = base + u'_' + QString::number(n) + extension;
        if (take(numbered))
            return numbered;
    }
}

bool LocalNames::take(const QString& name) {
    return taken_.insert(key_of(name)).second;
}
