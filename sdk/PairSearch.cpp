/*
 * Finds where the byte pairs 01 1A and 07 19 start in a buffer, 64 positions at a time. One family
 * of functions turns a window into a bit mask, the other steps over windows whose mask is zero,
 * and each has a scalar form and, on x86-64, three vector forms that give the same result. The
 * widest form the processor runs is chosen during static initialisation and kept in g_width, which
 * the entry points without a width argument use.
 */
#include "sdk/PairSearch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Bit i stands for a pair starting at q + i: 01 at q + 3 and 1A at q + 4 give mask 8. The last
// position also looks at b[q + count], so that byte must be readable, and count may be at most 64,
// the width of the mask.
uint64_t PairMaskScalar(const uint8_t *b, uint32_t q, uint32_t count)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
        if ((b[q + i] == 0x01 && b[q + i + 1] == 0x1A) || (b[q + i] == 0x07 && b[q + i + 1] == 0x19))
            mask |= uint64_t(1) << i;
    return mask;
}

uint32_t SkipToPairsScalar(const uint8_t *b, uint32_t q, uint32_t to)
{
    // The sum is made in 64 bits because q + 64 could wrap in 32 bits and keep the loop running.
    // When a window ends exactly at to, its last compare reads b[to].
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMaskScalar(b, q, 64) != 0)
            break;
    return q;
}

#if defined(__x86_64__)

__attribute__((target("avx512f,avx512bw"))) uint64_t PairMask512(const uint8_t *b, uint32_t q)
{
    const __m512i now = _mm512_loadu_si512(b + q);
    // Loading the same window one byte later lines each byte up with its successor, so a pair
    // split between two windows is still found in the first.
    const __m512i next = _mm512_loadu_si512(b + q + 1);
    return (_mm512_cmpeq_epi8_mask(now, _mm512_set1_epi8(0x01)) & _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(0x1A))) |
           (_mm512_cmpeq_epi8_mask(now, _mm512_set1_epi8(0x07)) & _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(0x19)));
}

__attribute__((target("avx2"))) uint64_t PairMask256(const uint8_t *b, uint32_t q)
{
    uint64_t mask = 0;
    for (uint32_t half = 0; half < 64; half += 32) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + q + half));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + q + half + 1));
        const __m256i ids = _mm256_and_si256(_mm256_cmpeq_epi8(now, _mm256_set1_epi8(0x01)),
                                             _mm256_cmpeq_epi8(next, _mm256_set1_epi8(0x1A)));
        const __m256i tables = _mm256_and_si256(_mm256_cmpeq_epi8(now, _mm256_set1_epi8(0x07)),
                                                _mm256_cmpeq_epi8(next, _mm256_set1_epi8(0x19)));
        // movemask returns a signed int. Without the uint32_t cast, a match at position 31 would
        // sign-extend and set all the upper 32 bits.
        mask |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_or_si256(ids, tables)))) << half;
    }
    return mask;
}

// Needs no target attribute, since SSE2 belongs to every x86-64 processor.
uint64_t PairMask128(const uint8_t *b, uint32_t q)
{
    uint64_t mask = 0;
    for (uint32_t quarter = 0; quarter < 64; quarter += 16) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q + quarter));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q + quarter + 1));
        const __m128i ids = _mm_and_si128(_mm_cmpeq_epi8(now, _mm_set1_epi8(0x01)), _mm_cmpeq_epi8(next, _mm_set1_epi8(0x1A)));
        const __m128i tables =
            _mm_and_si128(_mm_cmpeq_epi8(now, _mm_set1_epi8(0x07)), _mm_cmpeq_epi8(next, _mm_set1_epi8(0x19)));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(ids, tables)))) << quarter;
    }
    return mask;
}

__attribute__((target("avx512f,avx512bw"))) uint32_t SkipToPairs512(const uint8_t *b, uint32_t q, uint32_t to)
{
    // Two windows a step: the compares of one overlap the loads of the other.
    for (; uint64_t(q) + 128 <= to; q += 128) {
        const uint64_t first = PairMask512(b, q);
        const uint64_t second = PairMask512(b, q + 64);
        if ((first | second) != 0)
            return first != 0 ? q : q + 64;
    }
    // At most one whole window is left here. With q = 0, to = 200 and no pairs, the loop above
    // stops at 128 and this one returns 192, leaving the last 8 positions to the caller.
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMask512(b, q) != 0)
            break;
    return q;
}

__attribute__((target("avx2"))) uint32_t SkipToPairs256(const uint8_t *b, uint32_t q, uint32_t to)
{
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMask256(b, q) != 0)
            break;
    return q;
}

uint32_t SkipToPairs128(const uint8_t *b, uint32_t q, uint32_t to)
{
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMask128(b, q) != 0)
            break;
    return q;
}

PairSearchWidth DetectWidth()
{
    __builtin_cpu_init();
    // The byte compares need avx512bw; avx512f alone does not provide them.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return PairSearchWidth::Bits512;
    return __builtin_cpu_supports("avx2") ? PairSearchWidth::Bits256 : PairSearchWidth::Bits128;
}

#else

PairSearchWidth DetectWidth()
{
    return PairSearchWidth::Scalar;
}

#endif

// Looked up while the library loads, as the CRC's forms are.
const PairSearchWidth g_widest = DetectWidth();
// Must stay below g_widest, as initialisation follows the order of definition.
PairSearchWidth g_width = g_widest;

} // namespace

bool PairSearchRuns(PairSearchWidth width)
{
    // Relies on the enumerators rising with the width.
    return int(width) <= int(g_widest);
}

// A refused width leaves the one in use unchanged.
bool UsePairSearchWidth(PairSearchWidth width)
{
    if (!PairSearchRuns(width))
        return false;
    g_width = width;
    return true;
}

PairSearchWidth PairSearchWidthInUse()
{
    return g_width;
}

// The width is not checked against the processor, so ask PairSearchRuns first: an unsupported form
// would stop on an illegal instruction.
uint64_t PairMask64At(PairSearchWidth width, const uint8_t *b, uint32_t q)
{
    switch (width) {
#if defined(__x86_64__)
    case PairSearchWidth::Bits512:
        return PairMask512(b, q);
    case PairSearchWidth::Bits256:
        return PairMask256(b, q);
    case PairSearchWidth::Bits128:
        return PairMask128(b, q);
#endif
    default:
        return PairMaskScalar(b, q, 64);
    }
}

// Returns the start of the first window holding a pair, not the pair's own position, or the first
// q with fewer than 64 positions left before to.
uint32_t SkipToPairsAt(PairSearchWidth width, const uint8_t *b, uint32_t q, uint32_t to)
{
    switch (width) {
#if defined(__x86_64__)
    case PairSearchWidth::Bits512:
        return SkipToPairs512(b, q, to);
    case PairSearchWidth::Bits256:
        return SkipToPairs256(b, q, to);
    case PairSearchWidth::Bits128:
        return SkipToPairs128(b, q, to);
#endif
    default:
        return SkipToPairsScalar(b, q, to);
    }
}

uint64_t PairMask(const uint8_t *b, uint32_t q, uint32_t count)
{
    // The vector forms always read 65 bytes, so a shorter count takes the scalar form, which stays
    // within count + 1.
    return count == 64 ? PairMask64At(g_width, b, q) : PairMaskScalar(b, q, count);
}

uint32_t SkipToPairs(const uint8_t *b, uint32_t q, uint32_t to)
{
    return SkipToPairsAt(g_width, b, q, to);
}
