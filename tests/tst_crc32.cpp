/*
 * Checks the CRC-32 routines: the table method against known values, then the faster ones against
 * the table method. That order of trust matters, since the comparison means nothing if the
 * reference is wrong.
 */
#include "blast_dbf/crc32.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

class TestCrc32 final : public QObject {
    Q_OBJECT

private slots:
    void table_method_gives_known_values();
    void clmul_agrees_with_table_method_data();
    void clmul_agrees_with_table_method();
};

// The check value of the polynomial and an empty piece; continuing over pieces equals one pass.
void TestCrc32::table_method_gives_known_values() {
    QCOMPARE(dcl::crc32_table(0, "123456789", 9), 0xCBF43926u);
    QCOMPARE(dcl::crc32_table(0, "", 0), 0u);
    QCOMPARE(dcl::crc32_table(dcl::crc32_table(0, "12345", 5), "6789", 4), 0xCBF43926u);
}

using Crc32 = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);
Q_DECLARE_METATYPE(Crc32)

void TestCrc32::clmul_agrees_with_table_method_data() {
    QTest::addColumn<Crc32>("crc32");
    QTest::addColumn<bool>("supported");
    // The routine travels as a function pointer, beside whether this processor can run it;
    // unsupported ones are skipped before being called.
    QTest::newRow("128-bit") << Crc32(dcl::crc32_clmul) << dcl::clmul_supported();
    QTest::newRow("512-bit") << Crc32(dcl::crc32_wide_clmul) << dcl::wide_clmul_supported();
    QTest::newRow("the best there is") << Crc32(dcl::crc32) << true;
}

// Random lengths around and across the 16-, 64- and 256-byte steps, at every alignment, continued from random
// starting values.
void TestCrc32::clmul_agrees_with_table_method() {
    QFETCH(Crc32, crc32);
    QFETCH(bool, supported);
    if (!supported)
        QSKIP("this processor lacks the instructions");
    QRandomGenerator random(17);
    // The 64 spare bytes cover the shifted start: offset 63 plus the largest size, 69999, ends at
    // 70062.
    std::vector<unsigned char> bytes(70000 + 64);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random.bounded(256));
    for (int round = 0; round < 3000; ++round) {
        const std::size_t offset = std::size_t(round % 64);
        // The first 600 rounds take every length from 0 to 599 once, and later ones are random.
        const std::size_t size = round < 600 ? std::size_t(round) : std::size_t(random.bounded(70000));
        const std::uint32_t start = round % 3 == 0 ? 0 : random.generate();
        const unsigned char* data = bytes.data() + offset;
        QCOMPARE(crc32(start, data, size), dcl::crc32_table(start, data, size));
    }
}

QTEST_GUILESS_MAIN(TestCrc32)
#include "tst_crc32.moc"
