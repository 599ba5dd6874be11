#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

struct DbfField {
    QByteArray name; // raw bytes, at most 11
    int length;
    char type = 'C';
    int decimals = 0;
};

struct DbfRecord {
    QList<QByteArray> values; // each padded with blanks to its field's length
    bool deleted = false;
};

// A dBase table built byte by byte, with the header quirks of real files on request.
struct DbfTable {
    QList<DbfField> fields;
    QList<DbfRecord> records;
    std::optional<char> terminator = '\x0D'; // none: the descriptors fill the header
    int pad = 1;                             // filler bytes between the terminator and the first record
    std::optional<std::uint32_t> declared;   // the header's record count, if not the number of records
    bool end_marker = true;                  // the 0x1A after the last record

    QByteArray bytes() const;
};
