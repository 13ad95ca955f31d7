// Property tests of the reception: valid streams of every kind of frame, with
// payloads dense in frame-start bytes and cut into blocks of 1 byte to 64 KiB,
// arrive whole, once and in order; damaged streams lose only the frames that
// were damaged, and give no sync container that nobody sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/ContainerReception.h"
#include "tests/sdk/ReceptionStreams.h"
#include "tests/sdk/ReceptionTestUtil.h"

using namespace receptiontest;

namespace {

// Block sizes for streams small enough to be fed a byte at a time, and for
// the megabyte image streams.
const BlockPlan kSmallStreamPlans[] = {{1, 0}, {7, 0}, {64, 0}, {1460, 0}, {8192, 0}, {65536, 0}, {0, 1}, {0, 2}};
const BlockPlan kLargeStreamPlans[] = {{1460, 0}, {8192, 0}, {65536, 0}, {0, 3}};

std::string RunName(const std::string &stream, const DamagedStream &d, const BlockPlan &plan)
{
    return stream + ", " + std::to_string(d.frames.size()) + " frames (" + Thousands(d.Size()) + " bytes), " +
           plan.Name() + d.Describe();
}

// Feeds the stream as \a plan cuts it and checks what was taken; "" when
// every frame arrived as it must.
std::string FeedAndCheck(const DamagedStream &d, const BlockPlan &plan, FeedResult *out = nullptr)
{
    const Bytes wire = d.Wire();
    FeedResult result = FeedStream(wire, plan.Lengths(wire.size()));
    const std::string faults = CheckTaken(d, ExpectedOf(d), result.taken) + result.idleFaults;
    if (out)
        *out = std::move(result);
    return faults;
}

struct ValidStream
{
    const char *name;
    bool small;  // fed a byte at a time too
    uint64_t seed;
    std::vector<StreamFrame> (*make)(uint64_t seed);
};

std::vector<StreamFrame> SmallDarkImages(uint64_t seed)
{
    std::vector<StreamFrame> frames;
    Rng rng(seed);
    uint16_t pc = 100;
    for (uint32_t noise : {15u, 25u, 31u, 40u, 47u, 55u, 63u})
        for (auto size : {std::make_pair(32u, 16u), std::make_pair(64u, 64u), std::make_pair(320u, 96u)})
            frames.push_back(DarkImageFrame(pc++, size.first, size.second, noise, rng));
    return frames;
}

template <uint32_t Width, uint32_t Height, uint32_t Noise, uint32_t Count>
std::vector<StreamFrame> DarkImages(uint64_t seed)
{
    return DarkImageStream(seed, Width, Height, Noise, Count);
}

const ValidStream kValidStreams[] = {
    {"Mixed1", true, 1, [](uint64_t seed) { return MixedStream(seed, 40); }},
    {"Mixed2", true, 2, [](uint64_t seed) { return MixedStream(seed, 40); }},
    {"Mixed3", true, 3, [](uint64_t seed) { return MixedStream(seed, 40); }},
    {"SmallDarkImages", true, 4, SmallDarkImages},
    {"Dark2048x1024Noise15", false, 11, DarkImages<2048, 1024, 15, 3>},
    {"Dark2048x1024Noise25", false, 12, DarkImages<2048, 1024, 25, 3>},
    {"Dark2048x1024Noise31", false, 13, DarkImages<2048, 1024, 31, 4>},
    {"Dark2048x1024Noise40", false, 14, DarkImages<2048, 1024, 40, 3>},
    {"Dark2048x1024Noise47", false, 15, DarkImages<2048, 1024, 47, 6>},
    {"Dark2048x1024Noise63", false, 16, DarkImages<2048, 1024, 63, 3>},
    {"Dark1280x1024Noise31", false, 17, DarkImages<1280, 1024, 31, 4>},
    {"Dark2048x1088Noise39", false, 18, DarkImages<2048, 1088, 39, 4>},
};

std::string StreamName(const ValidStream &stream)
{
    return std::string(stream.name) + " (seed " + std::to_string(stream.seed) + ")";
}

void PrintTo(const ValidStream &stream, std::ostream *out)
{
    *out << stream.name;
}

class ValidStreams : public testing::TestWithParam<ValidStream>
{
};

} // namespace

TEST(ReceptionProperty, TableCrcIsTheBitwiseCrc)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(TableCrc(text, 9), 0x0376E6E7u);
    const Bytes data = Pattern(3000, 9);
    for (size_t length : {size_t(0), size_t(1), size_t(255), size_t(3000)})
        EXPECT_EQ(TableCrc(data.data(), length), BitwiseCrc(data.data(), length)) << length;
}

// Catches a frame lost, doubled, cut or reordered for what its payload holds
// or where the blocks cut it: dark images hold "07 19" and a table length
// every few hundred bytes, flat profiles one in front of every hole.
TEST_P(ValidStreams, EveryFrameArrivesOnceInOrderAndWhole)
{
    const ValidStream &param = GetParam();
    const DamagedStream stream(param.make(param.seed));
    const BlockPlan *plans = param.small ? kSmallStreamPlans : kLargeStreamPlans;
    const size_t count = param.small ? std::size(kSmallStreamPlans) : std::size(kLargeStreamPlans);
    for (size_t p = 0; p < count; ++p) {
        const std::string faults = FeedAndCheck(stream, plans[p]);
        if (!faults.empty())
            ADD_FAILURE() << RunName(StreamName(param), stream, plans[p]) << faults;
    }
}

// A valid stream gives no reason to count an error or to refuse a table: a
// false start inside a frame that checks out is no frame.
TEST_P(ValidStreams, CountsNoErrorAndRefusesNoTable)
{
    const ValidStream &param = GetParam();
    const DamagedStream stream(param.make(param.seed));
    const BlockPlan plan = param.small ? BlockPlan{7, 0} : BlockPlan{1460, 0};
    FeedResult result;
    FeedAndCheck(stream, plan, &result);
    EXPECT_EQ(result.statistics.CRCErr, 0u) << RunName(StreamName(param), stream, plan);
    EXPECT_EQ(result.statistics.FrmErr, 0u) << RunName(StreamName(param), stream, plan);
    EXPECT_EQ(result.refusedTables, 0u) << RunName(StreamName(param), stream, plan);
}

INSTANTIATE_TEST_SUITE_P(Streams, ValidStreams, testing::ValuesIn(kValidStreams),
                         [](const testing::TestParamInfo<ValidStream> &info) { return std::string(info.param.name); });

// The smallest case of a dark image lost: two valid 32 x 16 images, the first
// holding eight "07 19" + length 200 pairs back to back, each a false table
// start that ends inside the image. Fed in small blocks the places for
// starts filled and the first image was dropped as the frame "that would end
// last".
TEST(ReceptionProperty, TwoSmallImagesWithFalseTableStartsBothArrive)
{
    Bytes first(32 * 16, 3);
    for (size_t k = 0; k < 8; ++k) {
        const size_t at = 10 + 6 * k;
        const uint8_t start[] = {0x07, 0x19, 200, 0, 0, 0};
        std::copy(std::begin(start), std::end(start), first.begin() + long(at));
    }
    Bytes second(32 * 16, 5);
    std::vector<StreamFrame> frames = {
        {FrameKind::Image, "image 32x16 holding eight 07 19 + 200", SensorImageContainer(1, 32, 16, first)},
        {FrameKind::Image, "image 32x16", SensorImageContainer(2, 32, 16, second)},
    };
    const DamagedStream stream(frames);
    for (const BlockPlan &plan : {BlockPlan{64, 0}, BlockPlan{1, 0}, BlockPlan{100000, 0}}) {
        const std::string faults = FeedAndCheck(stream, plan);
        EXPECT_TRUE(faults.empty()) << RunName("two 32 x 16 images", stream, plan) << faults;
    }
}

namespace {

// ---------------------------------------------------------------------------
// Damaged streams

const Damage kDamages[] = {Damage::DropFew,     Damage::DropRun,  Damage::LostDatagram,
                           Damage::Junk,        Damage::FalseStart, Damage::InsertedSync,
                           Damage::BitFlip,     Damage::DamagedSync, Damage::BadCrcSyncTail};

const BlockPlan kDamagePlans[] = {{1, 0}, {7, 0}, {64, 0}, {1460, 0}, {8192, 0}, {65536, 0}, {0, 0}};

enum class Style : uint8_t {
    Plain,       // a mixed stream whose payloads hold no frame starts by design
    Dense,       // a mixed stream of flat profiles and dark images
    DarkImages,  // dark 2048 x 1024 images
};

struct DamageCase
{
    Damage kind;
    uint64_t seed;
    Style style;
};

// One damaged stream from its seed: the stream, the damage (one to three
// times for the kinds that add bytes or flip bits) and the block plan.
DamagedStream MakeDamaged(const DamageCase &c, BlockPlan &plan, std::string &name)
{
    Rng rng(c.seed * 0x100000001B3ull + uint64_t(c.kind));
    name = std::string(DamageName(c.kind)) + " seed " + std::to_string(c.seed);
    DamagedStream d(c.style == Style::DarkImages ? DarkImageStream(c.seed, 2048, 1024, rng.Pick({15u, 31u, 47u}), 3)
                                                 : MixedStream(c.seed, 12 + rng.Below(20), c.style == Style::Dense));
    const char *styles[] = {" (plain mixed stream)", " (dense mixed stream)", " (dark 2048 x 1024 images)"};
    name += styles[int(c.style)];
    const bool repeated = c.kind == Damage::Junk || c.kind == Damage::FalseStart || c.kind == Damage::InsertedSync ||
                          c.kind == Damage::BitFlip;
    const uint32_t times = repeated ? rng.Between(1, 3) : 1;
    plan = BlockPlan{};
    for (uint32_t n = 0; n < times; ++n) {
        const BlockPlan needed = ApplyDamage(d, c.kind, rng);
        if (needed.fixed)
            plan = needed;
    }
    if (!plan.fixed) {
        plan = kDamagePlans[rng.Below(uint32_t(std::size(kDamagePlans)))];
        if (plan.fixed == 1 && d.Size() > 200000)
            plan.fixed = 7;
        if (!plan.fixed)
            plan.seed = c.seed;
    }
    return d;
}

std::string RunDamageCase(const DamageCase &c)
{
    BlockPlan plan;
    std::string name;
    const DamagedStream d = MakeDamaged(c, plan, name);
    const std::string faults = FeedAndCheck(d, plan);
    return faults.empty() ? "" : RunName(name, d, plan) + faults;
}

// Seeds of the sweep: 1 to 24 for each kind on plain and dense mixed
// streams, and every eighth on dark image streams. POVIX_RECEPTION_SEEDS=first:count runs other seeds
// (to look for faults; keep those found in kFoundFaults).
void SeedRange(uint64_t &first, uint64_t &count)
{
    first = 1;
    count = 24;
    if (const char *env = std::getenv("POVIX_RECEPTION_SEEDS")) {
        char *end = nullptr;
        first = std::strtoull(env, &end, 10);
        if (end && *end == ':')
            count = std::strtoull(end + 1, nullptr, 10);
    }
}

class DamagedStreams : public testing::TestWithParam<Damage>
{
};

} // namespace

namespace receptiontest {

void PrintTo(Damage damage, std::ostream *out)
{
    *out << DamageName(damage);
}

} // namespace receptiontest

namespace {

} // namespace

// Every frame that was not damaged arrives, once, in order and whole; a
// damaged container or table does not arrive; no sync container arrives but
// the ones sent and the whole sync headers the damage put between frames.
TEST_P(DamagedStreams, OnlyTheDamagedFramesAreLost)
{
    uint64_t first, count;
    SeedRange(first, count);
    int failed = 0;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        for (Style style : {Style::Plain, Style::Dense, Style::DarkImages}) {
            if (style == Style::DarkImages && seed % 8 != 1)
                continue;  // the megabyte streams for every eighth seed
            const std::string report = RunDamageCase(DamageCase{GetParam(), seed, style});
            if (!report.empty() && (++failed <= 5 || std::getenv("POVIX_RECEPTION_ALL_FAULTS")))
                ADD_FAILURE() << report;
        }
    }
    EXPECT_EQ(failed, 0) << "damaged streams with a fault (the first 5 shown)";
}

namespace {

// Damaged streams that found faults (seeds beyond the sweep's, found with
// POVIX_RECEPTION_SEEDS=1000:60), with what the reception of 5c3c3a1 did.
struct FoundFault
{
    DamageCase c;
    const char *found;
};

const FoundFault kFoundFaults[] = {
    {{Damage::DropFew, 1000, Style::Dense}, "2 bytes lost in an image; four flat profiles after it lost"},
    {{Damage::DropFew, 1001, Style::DarkImages}, "3 bytes lost in the first image; the two images behind lost"},
    {{Damage::DropRun, 1001, Style::Dense}, "179 bytes lost in a profile; three profiles before and after lost"},
    {{Damage::DropRun, 1033, Style::DarkImages}, "2,088 bytes lost, 7-byte blocks; both images behind lost"},
    {{Damage::LostDatagram, 1000, Style::Dense}, "a 1,400-byte datagram of a table lost; profiles lost"},
    {{Damage::LostDatagram, 1001, Style::DarkImages}, "a 65,507-byte datagram lost in image 1; images 0 and 2 lost"},
    {{Damage::LostDatagram, 1057, Style::DarkImages}, "a 1,400-byte datagram lost in image 0; image 1 lost"},
    {{Damage::Junk, 1000, Style::Dense}, "junk in front of the table and an empty table frame; profiles lost"},
    {{Damage::FalseStart, 1000, Style::Dense}, "two false table starts claiming 0.8 and 1.8 MB, 7-byte blocks; profiles lost"},
    {{Damage::InsertedSync, 1000, Style::Plain}, "two sync headers (51 and 19) in front of an image: the image lost"},
    {{Damage::InsertedSync, 1001, Style::Plain}, "sync headers claiming 62 and 11 in front of profiles: both lost"},
    {{Damage::BitFlip, 1000, Style::Dense}, "a bit flipped in an image and in the table; profiles lost"},
    {{Damage::DamagedSync, 1002, Style::Plain}, "a sync's size 57 made 2,105 by a bit: the two profiles behind lost"},
    {{Damage::DamagedSync, 1006, Style::Plain}, "a sync lost 6 of its 46 bytes: the profile behind lost"},
    {{Damage::BadCrcSyncTail, 1001, Style::Plain}, "a sync container taken from a container that failed its CRC"},
    {{Damage::BadCrcSyncTail, 1002, Style::Plain}, "a sync of 64 taken from a container that failed its CRC; the profile behind lost"},
    // Found on later versions of the reception while it was rewritten.
    {{Damage::DamagedSync, 7, Style::Plain}, "a sync in step with a damaged sync behind it: lost for want of a proof"},
    {{Damage::FalseStart, 188, Style::Dense}, "two sync containers behind a false start, junk behind them: the second dropped before the first put it in step"},
    {{Damage::FalseStart, 263, Style::Dense}, "three sync containers between false starts: the third dropped"},
};

} // namespace

TEST(DamagedStreamsFound, SeedsThatFoundFaults)
{
    for (const FoundFault &f : kFoundFaults) {
        const std::string report = RunDamageCase(f.c);
        EXPECT_TRUE(report.empty()) << report << "\n  (found before: " << f.found << ")";
    }
}

// Sync containers behind a false start that claims their bytes, and behind
// them more false-start bytes at the very end of the stream (seeds 2624, 2884
// and 2916 of the sweep, run with POVIX_RECEPTION_SEEDS=2000:1000): a link
// that then stays silent gives no evidence that the false start's bytes are
// not coming, so the sync containers wait. They are held, not lost: the
// sensor's next answer (a sync container in a block of its own) is the
// evidence, and every one of them is taken then, with it.
TEST(DamagedStreamsFound, AnswersHeldBehindAFalseStartAtASilentEndAreTakenWithTheNextAnswer)
{
    for (uint64_t seed : {2624u, 2884u, 2916u}) {
        BlockPlan plan;
        std::string name;
        DamagedStream d = MakeDamaged(DamageCase{Damage::FalseStart, seed, Style::Dense}, plan, name);
        d.frames.push_back(SyncFrame(16, 1000));
        d.spans.push_back(DamagedStream::Span{int(d.frames.size() - 1), d.frames.back().wire, false, false, ""});
        const Bytes wire = d.Wire();
        std::vector<size_t> lengths = plan.Lengths(wire.size() - 16);
        lengths.push_back(16);
        const FeedResult result = FeedStream(wire, lengths);
        const std::string faults = CheckTaken(d, ExpectedOf(d), result.taken) + result.idleFaults;
        EXPECT_EQ(faults, "") << name << ", then the sensor's next answer" << d.Describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStreams, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage> &info) { return std::string(DamageName(info.param)); });

namespace {

// A short plain stream around one place where the damage goes: an empty
// table frame, a profile, a reply, a small image, a sync container, a
// profile.
std::vector<StreamFrame> ShortPlainStream(uint64_t seed)
{
    Rng rng(seed);
    return {EmptyTableFrame(),
            RawProfileFrame(1, 160, false, rng),
            ReplyFrame(300, rng),
            DarkImageFrame(2, 64, 32, 15, rng),
            SyncFrame(16, 1),
            LinearisedProfileFrame(3, 512, false, rng)};
}

const BlockPlan kExhaustivePlans[] = {{7, 0}, {100000, 0}};

} // namespace

// A container that fails its CRC and whose payload ends in a sync header
// claiming 16, 32 or 64 bytes gave a sync container nobody sent (which
// acknowledges an echo-mode write the sensor may not have taken) and, at 32
// and 64, lost the valid container behind it.
TEST(ReceptionProperty, AContainerFailingItsCrcGivesNoSyncContainer)
{
    for (uint32_t syncSize : {16u, 32u, 64u}) {
        for (size_t before = 1; before <= 5; ++before) {
            DamagedStream d(ShortPlainStream(syncSize));
            Rng rng(syncSize + before);
            d.Insert(before, BadCrcContainerWithSyncTail(77, syncSize, rng), false,
                     "a profile failing its CRC whose payload ends in a sync header claiming " +
                         std::to_string(syncSize) + " bytes");
            for (const BlockPlan &plan : kExhaustivePlans) {
                const std::string faults = FeedAndCheck(d, plan);
                EXPECT_TRUE(faults.empty()) << RunName("short plain stream", d, plan) << faults;
            }
        }
    }
}

// A sync container that lost 1 to 8 bytes anywhere, or a bit of its size,
// swallowed the frame behind it. Every such case: the frames around it
// arrive, the damaged one may count as a sync container or not.
TEST(ReceptionProperty, ADamagedSyncContainerCostsNoFrameButItself)
{
    int failed = 0, cases = 0;
    for (uint32_t syncSize : {8u, 16u, 64u}) {  // the least, the simulator's, the most
        std::vector<StreamFrame> frames = ShortPlainStream(syncSize);
        frames[4] = SyncFrame(syncSize, 1);
        std::vector<std::function<void(DamagedStream &)>> damages;
        const size_t at = DamagedStream(frames).SpanOffset(4);
        for (uint32_t lost = 1; lost <= std::min(8u, syncSize); ++lost)
            for (uint32_t from = 0; from + lost <= syncSize; ++from)
                damages.push_back([=](DamagedStream &d) { d.Drop(at + from, lost, "a sync container lost bytes"); });
        for (uint32_t bit = 0; bit < 32; ++bit)
            damages.push_back([=](DamagedStream &d) {
                d.Flip(at + 4 + bit / 8, int(bit % 8), "a bit of a sync container's size flipped");
            });
        for (const auto &damage : damages) {
            DamagedStream d(frames);
            damage(d);
            for (const BlockPlan &plan : kExhaustivePlans) {
                const std::string faults = FeedAndCheck(d, plan);
                ++cases;
                if (!faults.empty() && ++failed <= 5)
                    ADD_FAILURE() << RunName("short plain stream", d, plan) << faults;
            }
        }
    }
    EXPECT_EQ(failed, 0) << "of " << cases << " damaged sync containers cost another frame (the first 5 shown)";
}

// A sync header of 8 to 64 bytes put between frames swallowed the frame
// behind it. It may count as a sync container (nothing tells it from one);
// the frames around it must arrive.
TEST(ReceptionProperty, ASyncHeaderBetweenFramesCostsNoFrame)
{
    int failed = 0, cases = 0;
    for (uint32_t claim = 8; claim <= 64; ++claim) {
        for (size_t before = 1; before <= 6; ++before) {
            DamagedStream d(ShortPlainStream(claim));
            Bytes header;
            PutU32(header, 0x021A0100);
            PutU32(header, claim);
            d.Insert(before, header, true, "a sync header claiming " + std::to_string(claim) + " bytes");
            for (const BlockPlan &plan : kExhaustivePlans) {
                const std::string faults = FeedAndCheck(d, plan);
                ++cases;
                if (!faults.empty() && ++failed <= 5)
                    ADD_FAILURE() << RunName("short plain stream", d, plan) << faults;
            }
        }
    }
    EXPECT_EQ(failed, 0) << "of " << cases << " sync headers put between frames cost a frame (the first 5 shown)";
}

// Hostile bytes: false container starts of a known first part, each first
// part running into the next real container, so every one checks out until
// that container's bytes come. Nine or more made the reception refuse the
// real container.
TEST(ReceptionProperty, AClusterOfFalseContainerStartsCostsNoContainer)
{
    for (uint32_t count : {9u, 13u, 16u}) {
        Rng rng(count);
        std::vector<StreamFrame> frames = {TableFrame(), RawProfileFrame(1, 512, false, rng),
                                           RawProfileFrame(2, 2048, false, rng), RawProfileFrame(3, 160, false, rng)};
        DamagedStream d(frames);
        // The cluster goes in front of profile 2; its first parts end inside
        // it, past its head parts, and the claimed sizes end inside it too.
        const size_t clusterBytes = 16 * count;
        Bytes cluster;
        for (uint32_t k = 0; k < count; ++k) {
            const size_t start = 16 * k;
            const size_t partEnd = clusterBytes + 600 + rng.Below(2000);  // from the cluster's start
            const size_t claimEnd = partEnd + 12 + rng.Below(4000);
            PutU32(cluster, 0x021A01FF);
            PutU32(cluster, uint32_t(claimEnd - start));
            PutU32(cluster, 0x021A0101);
            PutU32(cluster, uint32_t(partEnd - (start + 8)));
        }
        d.Insert(2, cluster, true, std::to_string(count) + " false container starts whose first parts end in the next");
        for (const BlockPlan &plan : {BlockPlan{7, 0}, BlockPlan{1460, 0}, BlockPlan{100000, 0}}) {
            const std::string faults = FeedAndCheck(d, plan);
            EXPECT_TRUE(faults.empty()) << RunName("plain profiles", d, plan) << faults;
        }
    }
}

namespace {

std::vector<StreamFrame> SyncRun(uint32_t count)
{
    std::vector<StreamFrame> frames;
    for (uint32_t n = 1; n <= count; ++n)
        frames.push_back(SyncFrame(16, n));
    return frames;
}

/// Frames that follow a false start in the test below.
struct FrameRun
{
    const char *what;
    std::vector<StreamFrame> (*make)(Rng &rng);
};

const FrameRun kRunsBehindAFalseStart[] = {
    {"1 sync container", [](Rng &) { return SyncRun(1); }},
    {"2 sync containers", [](Rng &) { return SyncRun(2); }},
    {"7 sync containers", [](Rng &) { return SyncRun(7); }},
    {"8 sync containers", [](Rng &) { return SyncRun(8); }},
    {"9 sync containers", [](Rng &) { return SyncRun(9); }},
    {"20 sync containers", [](Rng &) { return SyncRun(20); }},
    {"100 sync containers", [](Rng &) { return SyncRun(100); }},
    {"5 profiles", [](Rng &rng) {
         std::vector<StreamFrame> frames;
         for (uint16_t pc = 10; pc < 15; ++pc)
             frames.push_back(RawProfileFrame(pc, 160, true, rng));
         return frames;
     }},
    {"3 replies", [](Rng &rng) { return std::vector<StreamFrame>{ReplyFrame(60, rng), ReplyFrame(300, rng), ReplyFrame(2000, rng)}; }},
    {"2 dark images", [](Rng &rng) {
         return std::vector<StreamFrame>{DarkImageFrame(20, 64, 32, 31, rng), DarkImageFrame(21, 32, 16, 63, rng)};
     }},
    {"a table frame and an empty one", [](Rng &) { return std::vector<StreamFrame>{TableFrame(), EmptyTableFrame()}; }},
    {"sync, profile, 9 syncs, reply, sync", [](Rng &rng) {
         std::vector<StreamFrame> frames{SyncFrame(16, 1), LinearisedProfileFrame(30, 160, true, rng)};
         for (const StreamFrame &f : SyncRun(9))
             frames.push_back(f);
         frames.push_back(ReplyFrame(80, rng));
         frames.push_back(SyncFrame(64, 10));
         return frames;
     }},
};

} // namespace

// One false start (a container start whose first part checks out, a sync
// header, 07 19 and a length, the same with the table's mark), in step right
// behind a profile or out of step behind stray bytes, claiming 100, 20,000 or
// 4,000,000 bytes, in front of a run of frames, with a profile behind the run
// or nothing more. Sync containers that an open false table start claimed
// filled the places for starts: of 8, 20 or 100 only 6 arrived.
TEST(ReceptionProperty, OneFalseStartCostsNoFrameBehindIt)
{
    StreamFeeder feeder;
    int failed = 0, cases = 0;
    for (uint32_t variant = 0; variant < 4; ++variant) {
        for (bool inStep : {true, false}) {
            for (uint32_t claim : {100u, 20000u, 4000000u}) {
                for (const FrameRun &run : kRunsBehindAFalseStart) {
                    for (bool profileBehind : {true, false}) {
                        Rng rng(variant * 1000 + claim);
                        std::vector<StreamFrame> frames{RawProfileFrame(1, 160, true, rng)};
                        for (StreamFrame &f : run.make(rng))
                            frames.push_back(std::move(f));
                        if (profileBehind)
                            frames.push_back(RawProfileFrame(2, 160, true, rng));
                        DamagedStream d(frames);
                        d.Insert(1, FalseStartBytes(variant, claim, rng), true,
                                 std::string(FalseStartName(variant)) + " claiming " + Thousands(claim) + " bytes");
                        if (!inStep)
                            d.Insert(1, Bytes{0x55, 0xAA, 0x55}, false, "three stray bytes");
                        const Bytes wire = d.Wire();
                        std::vector<size_t> perFrame;  // as answers come: a block each
                        for (const DamagedStream::Span &s : d.spans)
                            perFrame.push_back(s.bytes.size());
                        std::vector<std::pair<std::string, std::vector<size_t>>> plans{{"a block per frame", perFrame}};
                        for (uint32_t fixed : {1u, 7u, 64u, 1460u, 100000u})
                            plans.emplace_back(BlockPlan{fixed, 0}.Name(), BlockPlan{fixed, 0}.Lengths(wire.size()));
                        for (const auto &plan : plans) {
                            ++cases;
                            const FeedResult result = feeder.Feed(wire, plan.second);
                            const std::string faults = CheckTaken(d, ExpectedOf(d), result.taken) + result.idleFaults;
                            if (!faults.empty() && ++failed <= 5)
                                ADD_FAILURE() << run.what << (profileBehind ? ", then a profile" : "") << ", "
                                              << plan.first << d.Describe() << faults;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(failed, 0) << "of " << cases << " streams lost a frame behind one false start (the first 5 shown)";
}

// The fuzz target reuses one reception for every input, reset with
// ResetOnLinkUp: after a reset, whatever came before (a frame cut short,
// false starts claiming megabytes, a sync header), the reception takes
// exactly what a new one takes.
TEST(ReceptionProperty, ALinkUpForgetsEverythingBefore)
{
    Rng rng(5);
    const Bytes image = DarkImageFrame(9, 256, 128, 31, rng).wire;
    const Bytes table = MakeLinFrame(SensorTable());
    const std::vector<Bytes> before = {
        Bytes(image.begin(), image.begin() + 20000),
        Concat({FalseStartBytes(0, 4000000, rng), FalseStartBytes(1, 4000000, rng), FalseStartBytes(2, 4000000, rng)}),
        Bytes{0x00, 0x01, 0x1A, 0x02, 0x10},
        Bytes(table.begin(), table.begin() + 7000),
    };
    const DamagedStream stream(MixedStream(8, 20, false));
    const Bytes wire = stream.Wire();
    const std::vector<size_t> lengths = BlockPlan{1460, 0}.Lengths(wire.size());
    const FeedResult fresh = FeedStream(wire, lengths);
    ASSERT_EQ(CheckTaken(stream, ExpectedOf(stream), fresh.taken) + fresh.idleFaults, "") << "a new reception";
    for (size_t n = 0; n < before.size(); ++n) {
        SCOPED_TRACE("before the link up: case " + std::to_string(n));
        uint32_t now = 10;
        TakingSink sink;
        ContainerReception reception(sink);
        ASSERT_TRUE(reception.Allocate(BUFFERRXMAX));
        IdleDriver link = DriverOf(reception, sink, now);
        link.Deliver(before[n], 10);
        link.IdleUntil(100);
        reception.ResetOnLinkUp();
        sink.taken.clear();
        FeedBlocks(link, wire, lengths, 100);
        EXPECT_EQ(link.Faults(), "");
        ASSERT_EQ(sink.taken.size(), fresh.taken.size());
        for (size_t k = 0; k < fresh.taken.size(); ++k) {
            EXPECT_EQ(sink.taken[k].kind, fresh.taken[k].kind) << k;
            EXPECT_EQ(sink.taken[k].bytes, fresh.taken[k].bytes) << k;
            EXPECT_EQ(sink.taken[k].atMs - 100, fresh.taken[k].atMs - 1000) << k << ": taken at another time";
        }
    }
}

namespace {

// An input of the reception's fuzz target (fuzz/reception/fuzz.cpp): the
// mode byte, then each block as [u16 length][bytes], in timed mode after a
// pause byte (50 ms each).
Bytes FuzzInput(uint8_t mode, const Bytes &wire, const std::vector<size_t> &lengths, const std::vector<uint8_t> &pauses)
{
    Bytes input = {mode};
    size_t at = 0;
    for (size_t n = 0; n < lengths.size(); ++n) {
        for (size_t left = lengths[n]; left > 0;) {
            const size_t piece = std::min<size_t>(left, 65535);
            if (mode & 128)  // the pause goes before the block's first piece
                input.push_back(left == lengths[n] && n < pauses.size() ? pauses[n] : 0);
            PutU16(input, uint16_t(piece));
            input.insert(input.end(), wire.begin() + long(at), wire.begin() + long(at + piece));
            at += piece;
            left -= piece;
        }
    }
    return input;
}

} // namespace

// Writes the fuzz target's seeds from damaged streams when
// POVIX_RECEPTION_FUZZ_SEEDS names a folder (fuzz/reception/corpus):
// POVIX_RECEPTION_FUZZ_SEEDS=fuzz/reception/corpus sdk_reception_property_test
//   --gtest_filter='ReceptionFuzzSeeds.*'
TEST(ReceptionFuzzSeeds, WrittenWhenAsked)
{
    const char *folder = std::getenv("POVIX_RECEPTION_FUZZ_SEEDS");
    if (!folder)
        GTEST_SKIP() << "POVIX_RECEPTION_FUZZ_SEEDS not set";
    const uint8_t production = 2, fullBuffer = 16, quiet = 64, timed = 128;
    auto write = [&](const std::string &name, const Bytes &input) {
        std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(input.data()), std::streamsize(input.size()));
        ASSERT_TRUE(out.good()) << name;
    };
    for (Damage kind : kDamages) {
        for (Style style : {Style::Plain, Style::Dense}) {
            const uint64_t seed = 500 + uint64_t(kind);
            Rng rng(seed * 3 + uint64_t(style));
            std::vector<StreamFrame> frames = MixedStream(seed, 5 + rng.Below(8), style == Style::Dense);
            if (rng.OneIn(2))
                frames.erase(frames.begin());  // without the table in front, half of them
            DamagedStream d(frames);
            BlockPlan plan = ApplyDamage(d, kind, rng);
            if (!plan.fixed)
                plan = BlockPlan{0, seed};
            const Bytes wire = d.Wire();
            const std::vector<size_t> lengths = plan.Lengths(wire.size());
            // Timed: the link pauses now and then, for up to 4 s.
            std::vector<uint8_t> pauses(lengths.size(), 0);
            for (uint8_t &p : pauses)
                if (rng.OneIn(8))
                    p = uint8_t(rng.Below(80));
            const uint8_t mode = uint8_t(production | fullBuffer | quiet | (rng.OneIn(2) ? timed : 0));
            write(std::string("damaged-") + DamageName(kind) + (style == Style::Dense ? "-dense" : "-plain"),
                  FuzzInput(mode, wire, lengths, pauses));
        }
    }
    // The smallest case of a dark image lost, fed 64 bytes a block.
    {
        Bytes first(32 * 16, 3);
        for (size_t k = 0; k < 8; ++k) {
            const uint8_t start[] = {0x07, 0x19, 200, 0, 0, 0};
            std::copy(std::begin(start), std::end(start), first.begin() + long(10 + 6 * k));
        }
        const Bytes wire = Concat({SensorImageContainer(1, 32, 16, first), SensorImageContainer(2, 32, 16, Bytes(512, 5))});
        write("two-small-images-with-table-starts", FuzzInput(uint8_t(production | quiet), wire,
                                                              BlockPlan{64, 0}.Lengths(wire.size()), {}));
    }
    // A false start claiming 4,000,000 bytes on a quiet link, then a sync
    // container a second for 7 s.
    {
        Rng rng(9);
        Bytes wire = FalseStartBytes(2, 4000000, rng);
        std::vector<size_t> lengths = {wire.size()};
        std::vector<uint8_t> pauses = {0};
        for (uint32_t k = 1; k <= 7; ++k) {
            const Bytes sync = MakeSyncContainer(16, k);
            wire.insert(wire.end(), sync.begin(), sync.end());
            lengths.push_back(sync.size());
            pauses.push_back(20);
        }
        write("false-start-then-sync-containers", FuzzInput(uint8_t(1 | quiet | timed), wire, lengths, pauses));
    }
}
