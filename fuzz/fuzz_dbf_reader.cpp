// Reads arbitrary bytes as a dBase table: the reader must either give records that fit its fields or throw
// FileError, never read outside its buffer.
#include "table/dbf_reader.h"
#include "core/file_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/fuzz_dbf_reader_%1.dbf").arg(QCoreApplication::applicationPid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        DbfReader reader(path);
        std::vector<QByteArrayView> values;
        std::uint64_t rows = 0;
        while (reader.read_record(values)) {
            if (values.size() != std::size_t(reader.field_names().size()) || ++rows > reader.record_count())
                std::abort();
            volatile char sink = 0;
            for (QByteArrayView v : values)
                for (char c : v)
                    sink = char(sink ^ c);
        }
    } catch (const FileError&) {
    }
    return 0;
}
