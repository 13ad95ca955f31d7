#pragma once

#include <cstdint>

/**
 * The search for frame starts in received bytes. A frame start holds one of
 * two byte pairs: 0x01 0x1A, the middle of both container ids (FF 01 1A 02 and
 * 00 01 1A 02), or 0x07 0x19, the first two bytes of a linearisation frame.
 * The search finds the positions of those pairs, 64 positions at a time, as
 * wide as the processor goes: the bytes of a frame that waits for the rest of
 * its bytes are searched as they arrive, which must cost little beside the
 * copy and the CRC they get anyway.
 *
 * \context Any thread; no state but the width chosen while the library loads.
 */

/// The widths the search runs at: plain C++, or SSE2, AVX2, AVX-512BW vectors.
enum class PairSearchWidth : int { Scalar = 0, Bits128 = 128, Bits256 = 256, Bits512 = 512 };

/// Every width, narrowest first (for tests and benchmarks).
constexpr PairSearchWidth kPairSearchWidths[] = {PairSearchWidth::Scalar, PairSearchWidth::Bits128,
                                                 PairSearchWidth::Bits256, PairSearchWidth::Bits512};

/// Whether this processor runs \a width.
bool PairSearchRuns(PairSearchWidth width);
/// The form PairMask and SkipToPairs use: the widest this processor runs,
/// unless UsePairSearchWidth chose another.
PairSearchWidth PairSearchWidthInUse();

/**
 * \brief Make PairMask and SkipToPairs run at \a width (tests run the
 * reception at every width the processor runs).
 * \return false, changing nothing, when the processor does not run it.
 * \context Only while no reception runs on any thread.
 */
bool UsePairSearchWidth(PairSearchWidth width);

/**
 * \brief The pairs among the \a count (at most 64) positions from \a q: bit i
 * set when bytes q + i and q + i + 1 form a pair. Bytes q to q + count are
 * read (one behind the last position).
 */
uint64_t PairMask(const uint8_t *bytes, uint32_t q, uint32_t count);

/**
 * \brief The first q' from \a q on, in steps of 64, whose 64 positions hold a
 * pair, or the first one with fewer than 64 positions left before \a to.
 * Bytes \a q to \a to are read (\a to itself, the second byte of the last
 * pair looked at, included), none behind them.
 */
uint32_t SkipToPairs(const uint8_t *bytes, uint32_t q, uint32_t to);

/// PairMask of 64 positions at a given width, which the processor must run.
uint64_t PairMask64At(PairSearchWidth width, const uint8_t *bytes, uint32_t q);
/// SkipToPairs at a given width, which the processor must run.
uint32_t SkipToPairsAt(PairSearchWidth width, const uint8_t *bytes, uint32_t q, uint32_t to);
