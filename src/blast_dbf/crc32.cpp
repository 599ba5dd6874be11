#include "blast_dbf/crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORN_CRC_CLMUL 1
#define VORN_CRC_WIDE 1
#define VORN_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
#endif

namespace dcl {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

// Table k gives the effect of a byte followed by k zero bytes, so sixteen bytes fold in with sixteen
// independent lookups instead of a chain of sixteen dependent ones.
constexpr Tables make_tables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables tables = make_tables();

inline std::uint32_t load32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

#ifdef VORN_CRC_CLMUL

// The pairs of constants that carry a lane 512 and 2048 bits forward: x^(d+32) and x^(d-32) mod P, bit-reflected,
// for the distance d.
constexpr long long fold512_low = 0x0154442bd4;
constexpr long long fold512_high = 0x01c6e41596;
constexpr long long fold2048_low = 0x011542778a;
constexpr long long fold2048_high = 0x01322d1430;

inline __m128i load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Carries x forward over 128 bits (k holds the two constants for that distance) and adds the next block.
__attribute__((target("pclmul"))) inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Four lanes of 128 bits, each holding the running remainder of every fourth 16-byte block.
struct Lanes {
    __m128i x1, x2, x3, x4;
};

// Folds the lanes on 64 bytes at a time, each carried 512 bits forward by carry-less multiplication with powers
// of x mod P, then the lanes into one with the constants for 128 bits, and reduces to 32 bits with Barrett's
// method; all in the bit-reflected domain of the polynomial, where the table method works too, so the two agree
// bit for bit. `size` (what follows the lanes' blocks at `p`) is a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t finish(Lanes lanes, const unsigned char* p, std::size_t size) {
    const __m128i k1k2 = _mm_set_epi64x(fold512_high, fold512_low);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);

    auto [x1, x2, x3, x4] = lanes;
    for (; size >= 64; size -= 64, p += 64) {
        x1 = fold16(x1, k1k2, load(p));
        x2 = fold16(x2, k1k2, load(p + 16));
        x3 = fold16(x3, k1k2, load(p + 32));
        x4 = fold16(x4, k1k2, load(p + 48));
    }
    x1 = fold16(x1, k3k4, x2);
    x1 = fold16(x1, k3k4, x3);
    x1 = fold16(x1, k3k4, x4);
    for (; size >= 16; size -= 16, p += 16)
        x1 = fold16(x1, k3k4, load(p));

    // 128 bits to 64, then to 32 with Barrett's reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return std::uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// `size` is a multiple of 16, at least 64; `crc` is the running register, not the inverted result.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold(std::uint32_t crc, const unsigned char* p,
                                                            std::size_t size) {
    const Lanes lanes{_mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc))), load(p + 16), load(p + 32), load(p + 48)};
    return finish(lanes, p + 64, size - 64);
}

VORN_WIDE_TARGET inline __m512i load512(const unsigned char* at) {
    return _mm512_loadu_si512(at);
}

// Carries the four lanes of x forward (k holds the constants, repeated per lane) and adds the next blocks, in one
// three-way exclusive or.
VORN_WIDE_TARGET inline __m512i fold64(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);
}

// The same sixteen lanes at a time, four to a 512-bit register, each carried 2048 bits forward per step: a
// quarter of the instructions for the same bytes. The sixteen fold into four, which finish() takes on.
// `size` is a multiple of 16, at least 256.
VORN_WIDE_TARGET std::uint32_t fold_wide(std::uint32_t crc, const unsigned char* p, std::size_t size) {
    const __m512i k2048 = _mm512_set4_epi64(fold2048_high, fold2048_low, fold2048_high, fold2048_low);
    const __m512i k512 = _mm512_set4_epi64(fold512_high, fold512_low, fold512_high, fold512_low);
    __m512i z1 = _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(crc))));
    __m512i z2 = load512(p + 64);
    __m512i z3 = load512(p + 128);
    __m512i z4 = load512(p + 192);
    p += 256;
    size -= 256;
    for (; size >= 256; size -= 256, p += 256) {
        z1 = fold64(z1, k2048, load512(p));
        z2 = fold64(z2, k2048, load512(p + 64));
        z3 = fold64(z3, k2048, load512(p + 128));
        z4 = fold64(z4, k2048, load512(p + 192));
    }
    z1 = fold64(z1, k512, z2);
    z1 = fold64(z1, k512, z3);
    z1 = fold64(z1, k512, z4);
    // Through memory, once per call: GCC 12 warns of its own extract intrinsics.
    __m128i parts[4];
    _mm512_storeu_si512(parts, z1);
    const Lanes lanes{parts[0], parts[1], parts[2], parts[3]};
    return finish(lanes, p, size);
}

// The whole 16-byte blocks by `fold`, the bytes after them by the table method.
std::uint32_t with_fold(std::uint32_t (*fold)(std::uint32_t, const unsigned char*, std::size_t), std::uint32_t crc,
                        const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = size & ~std::size_t(15);
    return crc32_table(~fold(~crc, p, whole), p + whole, size - whole);
}

#endif

} // namespace

bool clmul_supported() {
#ifdef VORN_CRC_CLMUL
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
#else
    return false;
#endif
}

bool wide_clmul_supported() {
#ifdef VORN_CRC_WIDE
    static const bool supported =
        clmul_supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return supported;
#else
    return false;
#endif
}

std::uint32_t crc32_clmul(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef VORN_CRC_CLMUL
    if (size >= 64 && clmul_supported())
        return with_fold(fold, crc, data, size);
#endif
    return crc32_table(crc, data, size);
}

std::uint32_t crc32_wide_clmul(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef VORN_CRC_WIDE
    if (size >= 256 && wide_clmul_supported())
        return with_fold(fold_wide, crc, data, size);
#endif
    return crc32_clmul(crc, data, size);
}

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    return crc32_wide_clmul(crc, data, size);
}

std::uint32_t crc32_table(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (; size >= 16; size -= 16, p += 16) {
        const std::uint32_t a = crc ^ load32(p);
        const std::uint32_t b = load32(p + 4);
        const std::uint32_t c = load32(p + 8);
        const std::uint32_t d = load32(p + 12);
        crc = tables[15][a & 0xFF] ^ tables[14][(a >> 8) & 0xFF] ^ tables[13][(a >> 16) & 0xFF] ^ tables[12][a >> 24] ^
              tables[11][b & 0xFF] ^ tables[10][(b >> 8) & 0xFF] ^ tables[9][(b >> 16) & 0xFF] ^ tables[8][b >> 24] ^
              tables[7][c & 0xFF] ^ tables[6][(c >> 8) & 0xFF] ^ tables[5][(c >> 16) & 0xFF] ^ tables[4][c >> 24] ^
              tables[3][d & 0xFF] ^ tables[2][(d >> 8) & 0xFF] ^ tables[1][(d >> 16) & 0xFF] ^ tables[0][d >> 24];
    }
    for (; size > 0; --size, ++p)
        crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace dcl
