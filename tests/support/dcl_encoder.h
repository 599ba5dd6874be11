#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// Writes DCL "implode" streams token by token, so that tests can make streams of every literal mode and
// dictionary size, and damaged ones. Nothing is checked: a copy may reach before the start on purpose.
class DclWriter final {
public:
    DclWriter(int literal_mode, int dict_bits);

    void literal(unsigned char byte);
    void copy(unsigned length, unsigned distance);
    // Appends the end code and pads the last byte with zero bits.
    QByteArray finish();

private:
    void put_bits(std::uint32_t value, int count);
    void put_code(std::uint32_t bits, int length);
    void put_length(unsigned length);

    QByteArray out_;
    std::uint32_t pending_ = 0;
    int pending_count_ = 0;
    int literal_mode_;
    int dict_bits_;
};

// Compresses `data` with greedy matching: literals, copies of length 2 within 256 bytes and longer copies
// across the whole dictionary, overlapping ones included.
QByteArray dcl_implode(QByteArrayView data, int literal_mode, int dict_bits);

// A DBC file of an expanded dBase table: its header, the CRC-32 of the whole table (or `crc` when given) and
// the records compressed.
QByteArray make_dbc(QByteArrayView table, int literal_mode = 0, int dict_bits = 6);
QByteArray make_dbc(QByteArrayView table, int literal_mode, int dict_bits, std::uint32_t crc);

// The way back, through the decoder under test: expands `stream`, handing it at most `chunk` input bytes at a
// time. Throws what the decoder throws.
QByteArray dcl_explode(QByteArrayView stream, qsizetype chunk = 1 << 16);

// The dBase table inside a DBC file: its header and the expanded records (the checksum is not looked at).
QByteArray expand_dbc(QByteArrayView dbc);
