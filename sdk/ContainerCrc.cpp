#include "sdk/ContainerCrc.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 broadcast and extract intrinsics start from a deliberately
// undefined vector, which -Wuninitialized reports in every caller.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

// tables[0] is the classic MSB-first table; tables[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes can be folded in one step.
struct SliceTables
{
    uint32_t t[8][256];
};

constexpr SliceTables MakeSliceTables()
{
    SliceTables s{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ kPolynomial : (c << 1);
        s.t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            s.t[k][b] = (s.t[k - 1][b] << 8) ^ s.t[0][s.t[k - 1][b] >> 24];
    return s;
}

// Computed by the compiler: the tables are read-only data of the library, whole from
// before its load, so no thread ever sets them up (nor waits for another to).
constexpr SliceTables kTables = MakeSliceTables();

inline uint32_t LoadBigEndian32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t Bytewise(const uint32_t *table, uint32_t crc, const uint8_t *data, size_t length)
{
    for (size_t n = 0; n < length; ++n)
        crc = (crc << 8) ^ table[(crc >> 24) ^ data[n]];
    return crc;
}

uint32_t Sliced(uint32_t crc, const uint8_t *data, size_t length)
{
    const SliceTables &s = kTables;
    while (length >= 8) {
        uint32_t a = crc ^ LoadBigEndian32(data);
        crc = s.t[7][a >> 24] ^ s.t[6][(a >> 16) & 0xFF] ^ s.t[5][(a >> 8) & 0xFF] ^ s.t[4][a & 0xFF] ^
              s.t[3][data[4]] ^ s.t[2][data[5]] ^ s.t[1][data[6]] ^ s.t[0][data[7]];
        data += 8;
        length -= 8;
    }
    return Bytewise(s.t[0], crc, data, length);
}

#if defined(__x86_64__)

// x^n mod P, with P the 33-bit polynomial: the folding constants.
constexpr uint64_t XPowModP(unsigned n)
{
    uint32_t r = 1;  // x^0
    for (unsigned k = 0; k < n; ++k)
        r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : (r << 1);
    return r;
}

// Folding by k bits takes the pair {x^k mod P, x^(k+64) mod P}. Computed by the compiler;
// each use builds its vector from the two numbers, a load of read-only data.
struct FoldPair
{
    uint64_t low, high;
};

constexpr FoldPair FoldBy(unsigned bits)
{
    return FoldPair{XPowModP(bits), XPowModP(bits + 64)};
}

constexpr FoldPair kBy128 = FoldBy(128);
constexpr FoldPair kBy256 = FoldBy(256);
constexpr FoldPair kBy384 = FoldBy(384);
constexpr FoldPair kBy512 = FoldBy(512);
constexpr FoldPair kBy2048 = FoldBy(2048);

inline __m128i Vector(FoldPair pair)
{
    return _mm_set_epi64x(static_cast<long long>(pair.high), static_cast<long long>(pair.low));
}

// The message is read as one big polynomial, first bit highest. A 16-byte
// block byte-reversed is a 128-bit value with that order, so carry-less
// products need no bit reflection: A * x^k folds into
// hi64(A) * (x^(k+64) mod P) + lo64(A) * (x^k mod P), both under 96 bits.
__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i Fold(__m128i acc, __m128i k, __m128i next)
{
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Sixteen message bytes as one 128-bit value, the first byte highest.
__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i LoadReversed(const uint8_t *p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

// Fold the last whole 16-byte blocks into the accumulator; then the CRC of
// the message is the zero-start CRC of the accumulator's 16 bytes followed by
// the tail.
__attribute__((target("pclmul,ssse3,sse4.1"))) uint32_t Finish(__m128i a, const uint8_t *data, size_t length)
{
    const __m128i by128 = Vector(kBy128);
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    while (length >= 16) {
        a = Fold(a, by128, LoadReversed(data, reverse));
        data += 16;
        length -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(a, reverse));
    return Sliced(Sliced(0, rest, 16), data, length);
}

__attribute__((target("pclmul,ssse3,sse4.1"))) uint32_t Folded(uint32_t crc, const uint8_t *data, size_t length)
{
    const __m128i by512 = Vector(kBy512);
    const __m128i by128 = Vector(kBy128);
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#define load(p) LoadReversed((p), reverse)

    // The register enters as the top 32 bits of the first block; from then on
    // the CRC is the zero-start CRC of the folded remainder.
    __m128i a0 = _mm_xor_si128(load(data), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i a1 = load(data + 16);
    __m128i a2 = load(data + 32);
    __m128i a3 = load(data + 48);
    data += 64;
    length -= 64;
    while (length >= 64) {
        a0 = Fold(a0, by512, load(data));
        a1 = Fold(a1, by512, load(data + 16));
        a2 = Fold(a2, by512, load(data + 32));
        a3 = Fold(a3, by512, load(data + 48));
        data += 64;
        length -= 64;
    }
    __m128i a = Fold(a0, by128, a1);
    a = Fold(a, by128, a2);
    a = Fold(a, by128, a3);
#undef load
    return Finish(a, data, length);
}

// The same folding, four 16-byte blocks per instruction: four 64-byte
// accumulators fold 256 bytes ahead, then into one, then its four lanes into
// one 16-byte value.
__attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,ssse3,sse4.1"))) inline __m512i
Fold512(__m512i acc, __m512i k, __m512i next)
{
    const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
    const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
    return _mm512_ternarylogic_epi64(hi, lo, next, 0x96);  // three-way XOR
}

__attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,ssse3,sse4.1"))) uint32_t
Folded512(uint32_t crc, const uint8_t *data, size_t length)
{
    const __m128i by128 = Vector(kBy128);
    const __m128i by256 = Vector(kBy256);
    const __m128i by384 = Vector(kBy384);
    const __m512i reverse = _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i k2048 = _mm512_broadcast_i32x4(Vector(kBy2048));
    const __m512i k512 = _mm512_broadcast_i32x4(Vector(kBy512));
#define load(p) _mm512_shuffle_epi8(_mm512_loadu_si512(reinterpret_cast<const void *>(p)), reverse)

    __m512i x0 = _mm512_xor_si512(load(data), _mm512_maskz_set1_epi32(1 << 3, static_cast<int>(crc)));
    __m512i x1 = load(data + 64);
    __m512i x2 = load(data + 128);
    __m512i x3 = load(data + 192);
    data += 256;
    length -= 256;
    while (length >= 256) {
        x0 = Fold512(x0, k2048, load(data));
        x1 = Fold512(x1, k2048, load(data + 64));
        x2 = Fold512(x2, k2048, load(data + 128));
        x3 = Fold512(x3, k2048, load(data + 192));
        data += 256;
        length -= 256;
    }
    __m512i x = Fold512(x0, k512, x1);
    x = Fold512(x, k512, x2);
    x = Fold512(x, k512, x3);
    while (length >= 64) {
        x = Fold512(x, k512, load(data));
        data += 64;
        length -= 64;
    }
#undef load
    const __m128i zero = _mm_setzero_si128();
    __m128i a = Fold(_mm512_extracti32x4_epi32(x, 0), by384, zero);
    a = _mm_xor_si128(a, Fold(_mm512_extracti32x4_epi32(x, 1), by256, zero));
    a = _mm_xor_si128(a, Fold(_mm512_extracti32x4_epi32(x, 2), by128, _mm512_extracti32x4_epi32(x, 3)));
    return Finish(a, data, length);
}

bool DetectWideCarrylessMultiply()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

bool DetectCarrylessMultiply()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// Looked up while the library loads, before any of its threads exists: the checks of every
// frame read two plain constants. (__builtin_cpu_init first: the C runtime's own look-up may
// come after this initialiser.) A static initialiser of another file that computed a CRC
// before this one ran would find both false and take the sliced form, with the same result.
const bool g_hasWideCarrylessMultiply = DetectWideCarrylessMultiply();
const bool g_hasCarrylessMultiply = DetectCarrylessMultiply();

#endif

} // namespace

uint32_t CalculateCRCBytewise(uint32_t crc, const uint8_t *data, size_t length)
{
    return Bytewise(kTables.t[0], crc, data, length);
}

uint32_t CalculateCRCSliced(uint32_t crc, const uint8_t *data, size_t length)
{
    return Sliced(crc, data, length);
}

uint32_t CalculateCRC(uint32_t crc, const uint8_t *data, size_t length)
{
#if defined(__x86_64__)
    if (length >= 512 && g_hasWideCarrylessMultiply)
        return Folded512(crc, data, length);
    if (length >= 128 && g_hasCarrylessMultiply)
        return Folded(crc, data, length);
#endif
    return Sliced(crc, data, length);
}

bool FrameCheck(const uint8_t *frame, size_t size)
{
    if (size <= 4)
        return false;
    return CalculateCRC(kContainerCrcInit, frame, size - 4) == LoadBigEndian32(frame + size - 4);
}
