#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/PairSearch.h"

namespace {

// The pairs of \a bytes from q on, one position at a time: the reference.
uint64_t ReferenceMask(const std::vector<uint8_t> &bytes, uint32_t q, uint32_t count)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t a = bytes[q + i], b = bytes[q + i + 1];
        if ((a == 0x01 && b == 0x1A) || (a == 0x07 && b == 0x19))
            mask |= uint64_t(1) << i;
    }
    return mask;
}

uint32_t ReferenceSkip(const std::vector<uint8_t> &bytes, uint32_t q, uint32_t to)
{
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (ReferenceMask(bytes, q, 64) != 0)
            break;
    return q;
}

std::string Name(PairSearchWidth width)
{
    return width == PairSearchWidth::Scalar ? "scalar" : std::to_string(int(width)) + " bits";
}

// Bytes drawn from the pairs' own values and their neighbours, so that pairs,
// half pairs and pairs the wrong way round lie at every lane position.
std::vector<uint8_t> DenseBytes(size_t size, uint32_t seed)
{
    const uint8_t values[] = {0x01, 0x1A, 0x07, 0x19, 0x00, 0x02, 0xFF, 0x1B, 0x06, 0x18};
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t &b : bytes)
        b = rng() % 3 == 0 ? uint8_t(rng()) : values[rng() % sizeof values];
    return bytes;
}

} // namespace

// Each width the processor runs, on any machine: the widest form in use must
// not be the only one tested (an AVX-512 machine never ran the 256- and
// 128-bit forms otherwise).
TEST(PairSearch, EveryWidthFindsEveryPairAtEveryOffset)
{
    const std::vector<uint8_t> bytes = DenseBytes(4096 + 65, 5);
    int ran = 0;
    for (PairSearchWidth width : kPairSearchWidths) {
        if (!PairSearchRuns(width)) {
            std::printf("pair search at %s: not on this processor\n", Name(width).c_str());
            continue;
        }
        ++ran;
        SCOPED_TRACE(Name(width));
        for (uint32_t q = 0; q + 65 <= bytes.size(); ++q)
            ASSERT_EQ(PairMask64At(width, bytes.data(), q), ReferenceMask(bytes, q, 64)) << "at " << q;
    }
    EXPECT_GE(ran, 1);
    EXPECT_TRUE(PairSearchRuns(PairSearchWidth::Scalar));
    EXPECT_TRUE(PairSearchRuns(PairSearchWidthInUse()));
}

// A pair straddling two windows (its first byte the last position of one):
// found in the first, and the byte behind the last position is read.
TEST(PairSearch, APairAcrossTheWindowEdgeBelongsToTheFirstWindow)
{
    for (PairSearchWidth width : kPairSearchWidths) {
        if (!PairSearchRuns(width))
            continue;
        SCOPED_TRACE(Name(width));
        for (const uint8_t *pair : {(const uint8_t *)"\x01\x1A", (const uint8_t *)"\x07\x19"}) {
            std::vector<uint8_t> bytes(200, 0x55);
            std::memcpy(&bytes[63], pair, 2);
            EXPECT_EQ(PairMask64At(width, bytes.data(), 0), uint64_t(1) << 63);
            EXPECT_EQ(PairMask64At(width, bytes.data(), 64), 0u);
            EXPECT_EQ(SkipToPairsAt(width, bytes.data(), 0, 200), 0u);
        }
    }
}

// The skip stops at the first window that holds a pair, or where fewer than
// 64 positions are left, and reads nothing behind its end (the byte at the
// end is the second byte of the last pair it may look at).
TEST(PairSearch, SkipStopsAtTheFirstWindowWithAPairAndNeverReadsPastItsEnd)
{
    std::mt19937 rng(9);
    for (PairSearchWidth width : kPairSearchWidths) {
        if (!PairSearchRuns(width))
            continue;
        SCOPED_TRACE(Name(width));
        for (int round = 0; round < 300; ++round) {
            const uint32_t to = 65 + rng() % 3000;
            // Exactly to + 1 bytes, so that ASan sees any read behind them.
            std::vector<uint8_t> bytes(to + 1, 0x33);
            if (round % 3 != 0)
                std::memcpy(&bytes[rng() % to], round % 2 ? "\x01\x1A" : "\x07\x19", 2);
            const uint32_t q = rng() % 200;
            ASSERT_EQ(SkipToPairsAt(width, bytes.data(), q, to), ReferenceSkip(bytes, q, to))
                << "from " << q << " to " << to;
        }
    }
}

TEST(PairSearch, ShortMasksCoverOnlyTheirPositions)
{
    const std::vector<uint8_t> bytes = DenseBytes(300, 3);
    for (uint32_t count = 0; count <= 64; ++count)
        for (uint32_t q = 0; q < 100; q += 7)
            ASSERT_EQ(PairMask(bytes.data(), q, count), ReferenceMask(bytes, q, count)) << count << " from " << q;
}
