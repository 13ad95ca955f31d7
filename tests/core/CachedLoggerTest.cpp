/*
 * Checks the ring of probe records that CachedLogger keeps in memory and prints to standard error
 * on request. The tests leave records with Record, print them with Dump or singly with
 * PrintRecord, and compare the message texts that Capture cuts out of the output. Recording and
 * printing are separate steps: records are mostly made while the global log level is 0, and the
 * level is raised only around the printing. Covered are the order after wrapping, partly filled
 * rings, caches that stay silent, probe definitions and concurrent use.
 */
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CachedLogger.h"
#include "core/TLLogMessage.h"

using namespace GenTLCore;

namespace {

// Runs with logging on at the given level and collects what reached standard
// error, as message texts without the header (category, level, thread, time).
class ProbeLog : public ::testing::Test
{
protected:
    // The level is global. Capture resets it itself, but not if the callable throws, and a level
    // left on would leak into the next test.
    void TearDown() override { CurrentLogLevel = 0; }

    // Raises the level, runs f with standard error redirected, then splits the output into one
    // text per line. Threads started by f must be joined inside it, or their output escapes the
    // capture.
    template <typename F>
    static std::vector<std::string> Capture(uint64_t level, F &&f)
    {
        CurrentLogLevel = level;
        ::testing::internal::CaptureStderr();
        f();
        const std::string out = ::testing::internal::GetCapturedStderr();
        CurrentLogLevel = 0;
        std::vector<std::string> texts;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // A message containing a line break would show up here as a second line without the
            // category.
            EXPECT_EQ(line.compare(0, 5, "Probe"), 0) << line;
            // The search starts at column 20, so a run of blanks earlier in the header is not
            // taken for its end. A line without the four blanks is kept whole and then fails the
            // caller's comparison.
            const size_t text = line.find("    ", 20);  // the four blanks end the header
            texts.push_back(text == std::string::npos ? line : line.substr(text + 4));
        }
        return texts;
    }
};

} // namespace

TEST_F(ProbeLog, RecordPrintsItsNamedParameters)
{
    CachedLogger cache(true, 4);
    const std::vector<std::string> texts = Capture(1, [&] {
        CachedProbeRecord r;
        r.text = "frame";
        r.parameters[0] = 5;
        r.parameters[1] = UINT64_MAX;
        // For the built-in kinds used here the id equals the number of parameters printed: 2
        // prints two, 0 prints the bare text without a colon, 4 prints four.
        r.probeId = 2;
        cache.PrintRecord(r);
        r.probeId = 0;
        cache.PrintRecord(r);
        // Only the first two parameters were ever set, so par3 and par4 also show that a fresh
        // record starts at zero.
        r.probeId = 4;
        cache.PrintRecord(r);
    });
    const std::vector<std::string> expected = {
        "frame: par1=5, par2=18446744073709551615",
        "frame",
        "frame: par1=5, par2=18446744073709551615, par3=0, par4=0",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(ProbeLog, UnknownProbeOrEmptySlotPrintsNothing)
{
    CachedLogger cache(true, 4);
    const std::vector<std::string> texts = Capture(5, [&] {
        CachedProbeRecord r;
        r.probeId = 5;  // no definition
        r.text = "x";
        cache.PrintRecord(r);
        // Kind 1 is defined, so only the null text, the mark of a slot not yet written, can keep
        // this record from printing.
        r.probeId = 1;
        r.text = nullptr;
        cache.PrintRecord(r);
    });
    EXPECT_TRUE(texts.empty());
}

TEST_F(ProbeLog, DumpsOldestFirstAfterWrapping)
{
    // Five records into three slots: r4 and r5 overwrite r1 and r2, and the next write position is
    // 5 mod 3 = 2. The dump has to start there, giving r3 from slot 2, then r4 and r5 from slots 0
    // and 1.
    CachedLogger cache(true, 3);
    // The log level is 0 at this point, so recording must not depend on it; only printing does.
    cache.Record(1, "r1", 1);
    cache.Record(1, "r2", 2);
    cache.Record(1, "r3", 3);
    cache.Record(1, "r4", 4);
    cache.Record(1, "r5", 5);
    const std::vector<std::string> expected = {
        "Dumping cached logs: after wrap",
        "r3: par1=3",
        "r4: par1=4",
        "r5: par1=5",
        "Cached log dump end: after wrap",
    };
    EXPECT_EQ(Capture(1, [&] { cache.Dump("after wrap"); }), expected);
}

TEST_F(ProbeLog, DumpBeforeWrappingSkipsUnwrittenSlots)
{
    CachedLogger cache(true, 5);
    cache.Record(0, "a");
    cache.Record(0, "b");
    const std::vector<std::string> expected = {
        "Dumping cached logs: t", "a", "b", "Cached log dump end: t",
    };
    EXPECT_EQ(Capture(1, [&] { cache.Dump("t"); }), expected);

    // Exactly full: the write position is back at 0 and all slots are printed.
    cache.Record(0, "c");
    // The dump above did not empty the ring: a and b must appear again in the next one.
    cache.Record(0, "d");
    cache.Record(0, "e");
    const std::vector<std::string> full = {
        "Dumping cached logs: t", "a", "b", "c", "d", "e", "Cached log dump end: t",
    };
    EXPECT_EQ(Capture(1, [&] { cache.Dump("t"); }), full);
}

TEST_F(ProbeLog, NothingIsWrittenWhenOffDisabledOrEmpty)
{
    struct Case { const char *why; bool enabled; size_t capacity; uint64_t level; };
    const Case cases[] = {
        {"logging off", true, 4, 0},
        {"disabled", false, 4, 1},
        {"capacity 0", true, 0, 1},
        // The ring cannot be sized: the cache turns itself off instead of throwing.
        {"capacity beyond memory", true, SIZE_MAX, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        CachedLogger cache(c.enabled, c.capacity);
        // Being ready does not mean recording: a cache that is disabled or has no slots must still
        // report ready.
        EXPECT_TRUE(cache.IsReady());
        // With capacity 0 there is no slot to write to, so this call must return without touching
        // the ring.
        cache.Record(1, "kept", 7);
        // The framing lines must be missing too, not just the record.
        EXPECT_TRUE(Capture(c.level, [&] { cache.Dump("t"); }).empty());
    }
}

TEST_F(ProbeLog, DefinitionsAreClampedNamedAndNotReplaced)
{
    CachedLogger cache(true, 4);
    ProbeDefinition wide;
    // A record holds four parameters, so the count of 9 must be cut to 4. Only index 1 is named;
    // the others fall back to par1, par3 and par4.
    wide.parameterCount = 9;
    wide.parameterNames[1] = "width";
    cache.AddProbeDefinition(10, wide);

    ProbeDefinition replacement;
    replacement.parameterCount = 1;
    replacement.parameterNames[0] = "ignored";
    // The first definition wins. Had this one replaced it, the record below would print as "w:
    // ignored=1".
    cache.AddProbeDefinition(10, replacement);
    cache.AddProbeDefinition(2, replacement);  // the built-in kind 2 stays

    cache.Record(10, "w", 1, 2, 3, 4);
    cache.Record(2, "b", 8, 9);
    const std::vector<std::string> expected = {
        "Dumping cached logs: d",
        "w: par1=1, width=2, par3=3, par4=4",
        "b: par1=8, par2=9",
        "Cached log dump end: d",
    };
    EXPECT_EQ(Capture(1, [&] { cache.Dump("d"); }), expected);
}

// Probes are left from several threads while another dumps; the ring must
// stay consistent (TSan checks the locking).
TEST_F(ProbeLog, RecordsFromManyThreads)
{
    CachedLogger cache(true, 64);
    const std::vector<std::string> texts = Capture(1, [&] {
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&cache, t] {
                for (uint64_t i = 0; i < 1000; ++i)
                    cache.Record(2, "w", static_cast<uint64_t>(t), i);
            });
        }
        std::thread dumper([&cache] {
            for (int i = 0; i < 5; ++i)
                cache.Dump("live");
        });
        for (std::thread &w : writers)
            w.join();
        // The joins stand inside the captured callable, so no thread is still printing when the
        // capture ends and the level drops.
        dumper.join();
    });
    // Each dump prints its two framing lines and at most the ring's 64 records.
    EXPECT_GE(texts.size(), 10u);
    // Five dumps of at most 66 lines give 330. The lower bound of 10 is the framing lines alone,
    // for dumps that ran before anything was recorded.
    EXPECT_LE(texts.size(), 5u * (64 + 2));
    // rfind with position 0 is a prefix test. Lines mixed together from two messages would fail
    // it.
    for (const std::string &text : texts)
        EXPECT_TRUE(text.rfind("w: par1=", 0) == 0 || text.rfind("Dumping", 0) == 0 ||
                    text.rfind("Cached log dump end", 0) == 0)
            << text;
    // The writers left 4000 records, far more than 64, so the ring must now be full.
    const std::vector<std::string> last = Capture(1, [&] { cache.Dump("end"); });
    EXPECT_EQ(last.size(), 64u + 2);
}
