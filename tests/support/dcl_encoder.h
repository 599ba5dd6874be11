#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

// Writes DCL "implode" streams token by token, so that tests can make streams of every literal mode and
// dictionary size, and damaged ones. Nothing is checked: a copy may reach before the start on purpose.
class DclWriter final {
public:
    DclWriter(int literal_mode, int dict_bits);

    void literal(unsigned char byte);
    void copy(unsigned length, unsigned distance);
    // Appends the end code and pads the last byte with zero bits; returns the stream, less what take() returned.
    QByteArray finish();
    // The bytes completed since the last take(), for a stream too long to keep whole.
    QByteArray take();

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

// Compresses with greedy matching: literals, copies of length 2 within 256 bytes and longer copies across the
// whole dictionary, overlapping ones included. The input comes in pieces and the stream goes out as it is made,
// keeping only a window and a longest copy of input, so that a table of gigabytes can be compressed; the pieces'
// sizes do not change the stream.
class DclImploder final {
public:
    DclImploder(int literal_mode, int dict_bits);

    // Returns the stream bytes made so far.
    QByteArray add(QByteArrayView data);
    // The rest of the stream, up to its end code.
    QByteArray finish();

private:
    void compress(std::int64_t until);

    DclWriter writer_;
    std::vector<unsigned char> input_;
    std::int64_t base_ = 0; // position in the whole input of input_[0]
    std::int64_t next_ = 0; // the first position not compressed yet
    std::int64_t reach_;
    std::vector<std::int64_t> head_, previous_, last_pair_;
};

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
