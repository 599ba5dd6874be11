/*
 * Serialises a table description into dBase bytes: a 32-byte header, a 32-byte descriptor per
 * field, then fixed-width records, with both header lengths computed from the fields.
 */
#include "dbf_builder.h"

namespace {

void put16(QByteArray& out, qsizetype at, unsigned v) {
    out[at] = char(v & 0xFF);
    out[at + 1] = char(v >> 8);
}

} // namespace

QByteArray DbfTable::bytes() const {
    // Starts at 1 for the deletion mark that opens each record.
    int record_length = 1;
    for (const DbfField& f : fields)
        record_length += f.length;
    // Two fields with the default terminator and pad give 32 + 64 + 1 + 1 = 98.
    const int header_length = 32 + 32 * int(fields.size()) + (terminator ? 1 : 0) + pad;

    QByteArray out(32, '\0');
    out[0] = 0x03;
    const std::uint32_t count = declared.value_or(std::uint32_t(records.size()));
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char(count >> (8 * i));
    put16(out, 8, unsigned(header_length));
    put16(out, 10, unsigned(record_length));

    for (const DbfField& f : fields) {
        QByteArray descriptor(32, '\0');
        descriptor.replace(0, f.name.size(), f.name);
        descriptor[11] = f.type;
        descriptor[16] = char(f.length);
        descriptor[17] = char(f.decimals);
        out.append(descriptor);
    }
    if (terminator)
        out.append(*terminator);
    // Filler that would show up in the values if records were read from right after the terminator.
    out.append(QByteArray(pad, 'P'));

    for (const DbfRecord& r : records) {
        out.append(r.deleted ? '*' : ' ');
        // A missing value reads as empty and becomes all blanks; a longer one is cut, so records
        // keep their declared length.
        for (qsizetype i = 0; i < fields.size(); ++i)
            out.append(r.values.value(i).leftJustified(fields[i].length, ' ', true));
    }
    if (end_marker)
        out.append(char(0x1A));
    return out;
}
