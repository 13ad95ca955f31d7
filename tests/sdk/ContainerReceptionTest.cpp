#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/ContainerCrc.h"
#include "sdk/ContainerReception.h"
#include "tests/sdk/ReceptionTestUtil.h"

using namespace receptiontest;

namespace {

// Stands in for the connection: records what the reception hands out and
// behaves as COstrek does for the table flag.
struct RecordingSink : ContainerReceptionSink
{
    bool tableLoaded = false;
    bool productionMode = false;
    std::vector<Bytes> profiles;
    std::vector<Bytes> images;
    std::vector<Bytes> replies;
    std::vector<Bytes> tables;
    int syncCount = 0;
    int refusedTables = 0;
    std::vector<std::string> logs;
    std::vector<ReceptionStatistics> periods;

    bool IsLogging() const override { return true; }
    void Log(const char *message) override { logs.emplace_back(message); }
    bool IsTableLoaded() const override { return tableLoaded; }
    bool IsProductionMode() const override { return productionMode; }
    bool ScannerViewScanZeph(const uint8_t *c, uint32_t size) override
    {
        profiles.emplace_back(c, c + size);
        return true;
    }
    bool ScannerViewCamera(const uint8_t *c, uint32_t size) override
    {
        images.emplace_back(c, c + size);
        return true;
    }
    void ReplyPartReceived(const uint8_t *part, uint32_t length) override { replies.emplace_back(part, part + length); }
    void SyncContainerReceived() override { ++syncCount; }
    void LinearisationFrameReceived(const uint8_t *table, uint32_t size) override
    {
        tables.emplace_back(table, table + size);
        tableLoaded = true;
    }
    void LinearisationFrameRefused() override { ++refusedTables; }
    void StatisticsPeriodEnded(const ReceptionStatistics &s) override { periods.push_back(s); }

    bool Logged(const std::string &text) const
    {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }
};

struct Receiver
{
    RecordingSink sink;
    ContainerReception reception{sink};
    explicit Receiver(uint32_t bufferBytes = 8405000) { EXPECT_TRUE(reception.Allocate(bufferBytes)); }

    void Feed(const Bytes &bytes) { FeedRange(bytes, 0, bytes.size()); }
    void FeedRange(const Bytes &bytes, size_t from, size_t to)
    {
        if (to > from)
            reception.ReceivedDataAt(reinterpret_cast<const char *>(bytes.data() + from), unsigned(to - from), 0);
    }
    /// Feed \a bytes in blocks cut at the given offsets.
    void FeedCut(const Bytes &bytes, std::vector<size_t> cuts)
    {
        cuts.push_back(bytes.size());
        size_t from = 0;
        for (size_t cut : cuts) {
            FeedRange(bytes, from, cut);
            from = cut;
        }
    }
    const ReceptionStatistics &Stats() const { return reception.Statistics(); }
};

const Bytes kTable = {'L', 'I', 'N', '1', 'D', 'D', 0, 0, 9, 9, 9, 9};

} // namespace

TEST(ContainerCrc, CheckValueOfAllForms)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(BitwiseCrc(text, 9), 0x0376E6E7u);
    EXPECT_EQ(CalculateCRCBytewise(kContainerCrcInit, text, 9), 0x0376E6E7u);
    EXPECT_EQ(CalculateCRCSliced(kContainerCrcInit, text, 9), 0x0376E6E7u);
    EXPECT_EQ(CalculateCRC(kContainerCrcInit, text, 9), 0x0376E6E7u);
}

// The folding and slicing paths have their own block sizes, tails and start
// alignments; every length around them must agree with the byte-wise form,
// also when continuing from a register other than the start value.
TEST(ContainerCrc, FastFormsEqualBytewiseForEveryLengthAndOffset)
{
    const Bytes data = Pattern(5000, 3);
    std::mt19937 rng(11);
    for (size_t length = 0; length <= 700; ++length) {
        for (size_t offset : {size_t(0), size_t(1), size_t(7), size_t(13)}) {
            const uint32_t start = length % 3 == 0 ? kContainerCrcInit : uint32_t(rng());
            const uint8_t *p = data.data() + offset;
            const uint32_t expected = CalculateCRCBytewise(start, p, length);
            ASSERT_EQ(CalculateCRC(start, p, length), expected) << "length " << length << " offset " << offset;
            ASSERT_EQ(CalculateCRCSliced(start, p, length), expected) << "length " << length;
        }
    }
    const Bytes large = Pattern(4 * 1024 * 1024 + 37, 5);
    EXPECT_EQ(CalculateCRC(kContainerCrcInit, large.data(), large.size()),
              BitwiseCrc(large.data(), large.size()));
}

TEST(ContainerCrc, MatchesChecksTheBigEndianTrailer)
{
    Bytes frame = ProfileContainer(1);
    EXPECT_TRUE(FrameCheck(frame.data(), frame.size()));
    frame[frame.size() - 1] ^= 1;
    EXPECT_FALSE(FrameCheck(frame.data(), frame.size()));
    EXPECT_FALSE(FrameCheck(frame.data(), 4));
}

// The stream a sensor sends after link up: its table, then data.
Bytes StartOfStream()
{
    return Concat({MakeLinFrame(kTable), ProfileContainer(1), ImageContainer(2), ProfileContainer(3, 300)});
}

void ExpectWholeStream(const Receiver &r, const Bytes &stream)
{
    ASSERT_EQ(r.sink.tables.size(), 1u);
    EXPECT_EQ(r.sink.tables[0], kTable);
    ASSERT_EQ(r.sink.profiles.size(), 2u);
    EXPECT_EQ(r.sink.profiles[0], ProfileContainer(1));
    EXPECT_EQ(r.sink.profiles[1], ProfileContainer(3, 300));
    ASSERT_EQ(r.sink.images.size(), 1u);
    EXPECT_EQ(r.sink.images[0], ImageContainer(2));
    EXPECT_EQ(r.Stats().CRCErr, 0u);
    EXPECT_EQ(r.Stats().FrmErr, 0u);
    EXPECT_EQ(r.Stats().FrmCnt, 3u);
    EXPECT_EQ(r.Stats().PicCntErr, 0u);
    EXPECT_EQ(r.reception.BufferedBytes(), 0u) << "stream of " << stream.size();
}

// Catches a start lost because its first piece was short (a sensor that splits
// its first send would never make the connection ready), and any container
// cut, doubled or delayed by a split.
TEST(ContainerReception, DeliversTheStreamSplitAtEveryByte)
{
    const Bytes stream = StartOfStream();
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Receiver r;
        r.FeedCut(stream, {cut});
        ExpectWholeStream(r, stream);
    }
}

TEST(ContainerReception, DeliversTheStreamByteByByteAndCoalesced)
{
    const Bytes stream = StartOfStream();
    Receiver bytewise;
    std::vector<size_t> cuts;
    for (size_t n = 1; n < stream.size(); ++n)
        cuts.push_back(n);
    bytewise.FeedCut(stream, cuts);
    ExpectWholeStream(bytewise, stream);

    Receiver coalesced;
    coalesced.Feed(stream);
    ExpectWholeStream(coalesced, stream);
}

TEST(ContainerReception, DeliversRandomSplitsOfALongStream)
{
    Bytes stream = MakeLinFrame(kTable);
    for (uint16_t pc = 1; pc <= 60; ++pc) {
        Bytes c = pc % 5 == 0 ? ImageContainer(pc, 2000) : ProfileContainer(pc, 100 + pc * 37);
        stream.insert(stream.end(), c.begin(), c.end());
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> cuts;
        for (size_t at = 0; at < stream.size(); at += 1 + rng() % 900)
            cuts.push_back(at);
        Receiver r;
        r.FeedCut(stream, cuts);
        EXPECT_EQ(r.sink.profiles.size() + r.sink.images.size(), 60u);
        EXPECT_EQ(r.Stats().PicCntErr, 0u);
        EXPECT_EQ(r.sink.images.at(0), ImageContainer(5, 2000));
        EXPECT_EQ(r.sink.profiles.back(), ProfileContainer(59, 100 + 59 * 37));
    }
}

TEST(ContainerReception, SkipsGarbageBetweenContainers)
{
    // Garbage with near misses: a container id with an impossible size, a
    // table-frame marker with an impossible length, cut ids.
    const Bytes garbage1 = {0x11, 0x22, 0xFF, 0x01, 0x1A, 0x02, 0xFF, 0xFF, 0xFF, 0x7F, 0x33};
    const Bytes garbage2 = {0x07, 0x19, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x1A, 0x44, 0x55};
    const Bytes stream = Concat({Bytes{0x99, 0x98}, MakeLinFrame(kTable), garbage1, ProfileContainer(1), garbage2,
                                 ProfileContainer(2), Pattern(333, 77), ProfileContainer(3)});
    for (size_t cut : {size_t(0), size_t(5), size_t(40), size_t(200)}) {
        Receiver r;
        r.FeedCut(stream, {cut});
        ASSERT_EQ(r.sink.profiles.size(), 3u);
        EXPECT_EQ(r.sink.profiles[2], ProfileContainer(3));
        EXPECT_EQ(r.Stats().CRCErr, 0u);
        EXPECT_GE(r.Stats().SyncCnt, 4u);
        EXPECT_TRUE(r.sink.Logged("CONTAINERID found at index "));
    }
}

struct BadContainer
{
    const char *why;
    Bytes bytes;
    bool crcError;  // else a frame error
};

std::vector<BadContainer> BadContainers()
{
    std::vector<BadContainer> cases;
    Bytes crc = ProfileContainer(2);
    crc[20] ^= 0x40;
    cases.push_back({"payload byte flipped", crc, true});
    Bytes trailer = ProfileContainer(2);
    trailer.back() ^= 0x01;
    cases.push_back({"CRC byte flipped", trailer, true});
    Bytes overrun = ProfileContainer(2);
    const uint32_t huge = 0xFFFFFFF0u;  // second part's length: wraps a 32-bit end
    std::memcpy(&overrun[8 + 52 + 4], &huge, 4);
    cases.push_back({"part length near 4 GiB", overrun, false});
    Bytes pastTotal = ProfileContainer(2);
    const uint32_t longer = 200;
    std::memcpy(&pastTotal[8 + 52 + 4], &longer, 4);
    cases.push_back({"part runs past the total size", pastTotal, false});
    Bytes shortTotal = ProfileContainer(2);  // end part ends after the declared size
    uint32_t total;
    std::memcpy(&total, &shortTotal[4], 4);
    total -= 4;
    std::memcpy(&shortTotal[4], &total, 4);
    cases.push_back({"end part ends behind the total size", shortTotal, false});
    Bytes longTotal = ProfileContainer(2);  // end part ends before the declared size
    std::memcpy(&total, &longTotal[4], 4);
    total += 8;
    std::memcpy(&longTotal[4], &total, 4);
    longTotal.insert(longTotal.end(), 8, 0);
    cases.push_back({"end part ends before the total size", longTotal, false});
    Bytes zeroPart = ProfileContainer(2);
    std::memset(&zeroPart[8 + 52 + 4], 0, 4);
    cases.push_back({"part of length 0", zeroPart, false});
    return cases;
}

// Each bad container is dropped and counted; neither it nor its reply-free
// profile reaches the FIFO, and the next container arrives intact.
TEST(ContainerReception, DropsAndCountsBadContainers)
{
    for (const BadContainer &c : BadContainers()) {
        SCOPED_TRACE(c.why);
        const Bytes stream = Concat({MakeLinFrame(kTable), ProfileContainer(1), c.bytes, ProfileContainer(3)});
        for (size_t cut : {size_t(0), size_t(130), stream.size() - 30}) {
            Receiver r;
            r.FeedCut(stream, {cut});
            ASSERT_EQ(r.sink.profiles.size(), 2u);
            EXPECT_EQ(r.sink.profiles[0], ProfileContainer(1));
            EXPECT_EQ(r.sink.profiles[1], ProfileContainer(3));
            EXPECT_EQ(r.Stats().CRCErr, c.crcError ? 1u : 0u);
            EXPECT_GE(r.Stats().FrmErr, c.crcError ? 0u : 1u);
            if (!c.crcError) {
                EXPECT_TRUE(r.sink.Logged("no valid size deleting the memory until the containerid index"));
            }
        }
    }
}

// A length byte of 0x80 in the table frame used to mean a 2 GiB frame: no
// move may take more than is buffered, and the good frame behind is found.
TEST(ContainerReception, RefusesTableFramesWithImpossibleLengths)
{
    for (uint32_t length : {0x80000010u, 0x00800010u, 4202501u, 9u, 0u}) {
        SCOPED_TRACE(length);
        Bytes bad = {0x07, 0x19};
        PutU32(bad, length);
        bad.resize(40, 0x5A);
        const Bytes stream = Concat({bad, MakeLinFrame(kTable), ProfileContainer(1)});
        Receiver r;
        r.Feed(stream);
        ASSERT_EQ(r.sink.tables.size(), 1u);
        EXPECT_EQ(r.sink.tables[0], kTable);
        EXPECT_EQ(r.sink.profiles.size(), 1u);
        EXPECT_EQ(r.reception.BufferedBytes(), 0u);
    }
}

TEST(ContainerReception, TableFrameWithWrongCrcLeavesTheConnectionWaiting)
{
    Bytes frame = MakeLinFrame(kTable);
    frame[8] ^= 1;
    Receiver r;
    r.Feed(Concat({frame, ProfileContainer(1)}));
    EXPECT_TRUE(r.sink.tables.empty());
    EXPECT_TRUE(r.sink.profiles.empty());
    EXPECT_EQ(r.Stats().CRCErr, 1u);
    EXPECT_TRUE(r.sink.Logged("LinearizationData: NOT OK"));
    EXPECT_EQ(r.sink.refusedTables, 1);
    r.Feed(Concat({MakeLinFrame(kTable), ProfileContainer(2)}));
    EXPECT_EQ(r.sink.tables.size(), 1u);
    EXPECT_EQ(r.sink.profiles.size(), 1u);
    EXPECT_EQ(r.sink.refusedTables, 1);
}

// A table frame that lost bytes on the way (a datagram) is completed by what
// comes next, often the frame sent again: the frame behind must be found and
// taken whole, never a mix of the two.
TEST(ContainerReception, ATableThatLostBytesLeavesTheNextOneWhole)
{
    Bytes table = kTable;
    const Bytes body = Pattern(3000, 7);
    table.insert(table.end(), body.begin(), body.end());
    const Bytes frame = MakeLinFrame(table);
    const struct
    {
        const char *name;
        size_t from, to;  // the bytes lost
    } rows[] = {
        {"the end lost", frame.size() - 700, frame.size()},
        {"a hole", 1000, 1700},
        {"all but the start lost", 20, frame.size()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes cut(frame.begin(), frame.begin() + long(row.from));
        cut.insert(cut.end(), frame.begin() + long(row.to), frame.end());
        Receiver r;
        r.Feed(cut);
        r.Feed(frame);
        r.Feed(ProfileContainer(1));
        ASSERT_EQ(r.sink.tables.size(), 1u);
        EXPECT_EQ(r.sink.tables[0], table);
        EXPECT_EQ(r.sink.profiles.size(), 1u);
        EXPECT_EQ(r.reception.BufferedBytes(), 0u);
    }
}

TEST(ContainerReception, ContainersBeforeTheTableAreDroppedUnlessInProductionMode)
{
    const Bytes early = Concat({ProfileContainer(1), ProfileContainer(2)});
    Receiver r;
    r.Feed(early);
    EXPECT_TRUE(r.sink.profiles.empty());
    r.Feed(Concat({MakeLinFrame(kTable), ProfileContainer(3)}));
    ASSERT_EQ(r.sink.profiles.size(), 1u);
    EXPECT_EQ(r.sink.profiles[0], ProfileContainer(3));

    Receiver production;
    production.sink.productionMode = true;
    production.Feed(early);
    EXPECT_EQ(production.sink.profiles.size(), 2u);
}

TEST(ContainerReception, TableFrameWhileATableIsLoadedIsNotParsed)
{
    Receiver r;
    r.sink.tableLoaded = true;
    r.Feed(Concat({MakeLinFrame(kTable), ProfileContainer(1)}));
    EXPECT_TRUE(r.sink.tables.empty());
    EXPECT_EQ(r.sink.profiles.size(), 1u);
}

// A sync container is only as long as it says: a short one must not cut or
// swallow the data container behind it.
TEST(ContainerReception, SyncContainersRemoveOnlyThemselves)
{
    for (uint32_t syncSize : {8u, 12u, 16u, 40u}) {
        SCOPED_TRACE(syncSize);
        Bytes sync;
        PutU32(sync, 0x021A0100);
        PutU32(sync, syncSize);
        sync.resize(syncSize, 0);
        const Bytes stream = Concat({MakeLinFrame(kTable), ProfileContainer(1), sync, ProfileContainer(2)});
        for (size_t cut : {size_t(0), stream.size() - ProfileContainer(2).size() - 3}) {
            Receiver r;
            r.FeedCut(stream, {cut});
            EXPECT_EQ(r.sink.syncCount, 1);
            ASSERT_EQ(r.sink.profiles.size(), 2u);
            EXPECT_EQ(r.sink.profiles[1], ProfileContainer(2));
        }
    }
}

// Replies are acted on once, with the part's own length, and only from a
// container whose CRC matched, however many blocks it came in.
TEST(ContainerReception, ReplyPartsActedOnOnceAfterTheCrc)
{
    const std::string text = "<xml>descriptor</xml>";
    const Bytes reply = ReplyContainer(text);
    Receiver r;
    r.sink.tableLoaded = true;
    std::vector<size_t> cuts;
    for (size_t n = 1; n < reply.size(); n += 3)
        cuts.push_back(n);
    r.FeedCut(Concat({ProfileContainer(1), reply}), cuts);
    ASSERT_EQ(r.sink.replies.size(), 1u);
    EXPECT_EQ(r.sink.replies[0].size(), 8 + text.size());
    EXPECT_EQ(std::string(r.sink.replies[0].begin() + 8, r.sink.replies[0].end()), text);
    EXPECT_TRUE(r.sink.profiles.size() == 1);

    Bytes corrupt = ReplyContainer(text);
    corrupt[20] ^= 1;
    r.Feed(corrupt);
    EXPECT_EQ(r.sink.replies.size(), 1u);
    EXPECT_EQ(r.Stats().CRCErr, 1u);
}

TEST(ContainerReception, CopyReplyPartEndsTheTextAtThePart)
{
    uint8_t area[32];
    const std::string longer = "12345678abcdefghijklmnop";
    const std::string shorter = "12345678xy";
    CopyReplyPart(area, sizeof area, reinterpret_cast<const uint8_t *>(longer.data()), uint32_t(longer.size()));
    CopyReplyPart(area, sizeof area, reinterpret_cast<const uint8_t *>(shorter.data()), uint32_t(shorter.size()));
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 8), "xy");
    const std::string tooLong(64, 'q');
    EXPECT_EQ(CopyReplyPart(area, sizeof area, reinterpret_cast<const uint8_t *>(tooLong.data()), 64), 31u);
    EXPECT_EQ(area[31], 0);
}

// Catches a reply area one byte short: the largest reply part the walk
// passes on (header and a full text region) lost its last text byte.
TEST(ContainerReception, LargestReplyPartFitsTheConnectionsReplyArea)
{
    std::vector<uint8_t> area(COstrek::kXmlReplyBytes, 0xEE);
    std::vector<uint8_t> part(kReplyPartMaxBytes, 'x');
    ASSERT_EQ(kReplyPartMaxBytes, 8 + COstrek::kXmlReplyTextBytes);
    EXPECT_EQ(CopyReplyPart(area.data(), area.size(), part.data(), kReplyPartMaxBytes), kReplyPartMaxBytes);
    EXPECT_EQ(area[kReplyPartMaxBytes - 1], 'x');
    EXPECT_EQ(area.back(), 0);
    EXPECT_EQ(strnlen(reinterpret_cast<const char *>(area.data() + 8), COstrek::kXmlReplyTextBytes + 1),
              size_t(COstrek::kXmlReplyTextBytes));
}

TEST(ContainerReception, CountsPictureCounterGaps)
{
    struct Case { const char *why; std::vector<uint16_t> counters; uint32_t gaps; };
    const Case cases[] = {
        {"wrap 65535 to 0", {65534, 65535, 0, 1}, 1},  // the first is a gap from 0
        {"5 then 7", {1, 2, 3, 4, 5, 7}, 1},
        {"in order", {1, 2, 3}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Receiver r;
        r.sink.tableLoaded = true;
        for (uint16_t pc : c.counters)
            r.Feed(ProfileContainer(pc));
        EXPECT_EQ(r.Stats().PicCntErr, c.gaps);
        EXPECT_EQ(r.sink.profiles.size(), c.counters.size());
    }
}

TEST(ContainerReception, OversizedBlockChangesNothing)
{
    Receiver r;
    r.sink.tableLoaded = true;
    const Bytes big(4202501, 0);
    r.Feed(big);
    r.Feed(ProfileContainer(1));
    EXPECT_EQ(r.sink.profiles.size(), 1u);
    EXPECT_EQ(r.Stats().bytesInPeriod, ProfileContainer(1).size());
}

// With a receive buffer smaller than a container, that container is dropped
// and counted; nothing is written past the buffer (ASan) and smaller
// containers behind it still arrive.
TEST(ContainerReception, SmallReceiveBufferDropsLargeContainers)
{
    Receiver r(1024);
    r.sink.tableLoaded = true;
    const Bytes large = ProfileContainer(1, 3000);
    const Bytes stream = Concat({large, ProfileContainer(2), ProfileContainer(3)});
    for (size_t at = 0; at < stream.size(); at += 500)
        r.FeedRange(stream, at, std::min(stream.size(), at + 500));
    EXPECT_GE(r.Stats().FrmErr, 1u);
    ASSERT_EQ(r.sink.profiles.size(), 2u);
    EXPECT_EQ(r.sink.profiles[1], ProfileContainer(3));
}

TEST(ContainerReception, ReportsStatisticsOncePerSecond)
{
    Receiver r;
    r.sink.tableLoaded = true;
    const Bytes c = ProfileContainer(1);
    r.reception.ReceivedDataAt(reinterpret_cast<const char *>(c.data()), unsigned(c.size()), 5000);
    r.reception.ReceivedDataAt(reinterpret_cast<const char *>(c.data()), unsigned(c.size()), 5500);
    EXPECT_TRUE(r.sink.periods.empty());
    r.reception.ReceivedDataAt(reinterpret_cast<const char *>(c.data()), unsigned(c.size()), 6001);
    ASSERT_EQ(r.sink.periods.size(), 1u);
    EXPECT_EQ(r.sink.periods[0].bytesInPeriod, 3 * c.size());
    EXPECT_EQ(r.sink.periods[0].framesInPeriod, 3u);
    EXPECT_EQ(r.sink.periods[0].FrmCnt, 3u);
    EXPECT_EQ(r.Stats().bytesInPeriod, 0u);

    char line[512];
    FormatStatisticsLine(line, sizeof line, r.sink.periods[0], 12.5, 300, 100, 7);
    EXPECT_NE(std::string(line).find("FiFo:  12.5  SyncCnt: 1 PicCntErr : 2 CRCErr : 0 FrmErr: 0 FrmCnt: 3 "
                                     "WriteIn : 300 ReadOut : 100 Overrun : 7 "),
              std::string::npos)
        << line;
}

TEST(ContainerReception, LinkUpForgetsAPartialContainer)
{
    Receiver r;
    r.sink.tableLoaded = true;
    const Bytes c = ProfileContainer(1);
    r.FeedRange(c, 0, 50);
    EXPECT_TRUE(r.reception.IsHeaderOK());
    r.reception.ResetOnLinkUp();
    EXPECT_FALSE(r.reception.IsHeaderOK());
    r.Feed(ProfileContainer(2));
    ASSERT_EQ(r.sink.profiles.size(), 1u);
    EXPECT_EQ(r.sink.profiles[0], ProfileContainer(2));
}

// Feeds \a bytes in blocks of at most 65535 bytes, as the transports receive them.
void FeedAsTransport(Receiver &r, const Bytes &bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 65535)
        r.FeedRange(bytes, at, std::min(bytes.size(), at + 65535));
}

Bytes SyncContainer(uint32_t size = 16)
{
    Bytes sync;
    PutU32(sync, 0x021A0100);
    PutU32(sync, size);
    sync.resize(size, 0);
    return sync;
}

// After the table the reception looks for the next frame start: a sync
// container is one, or a sync query on an idle ready link never finds its
// answer (nothing else comes to resynchronise on). In step it is taken when
// the received bytes end with it; behind bytes that are no frame, once the
// link has stayed quiet behind it.
TEST(ContainerReception, SyncContainerAfterTheTableIsTaken)
{
    const struct
    {
        const char *name;
        std::vector<Bytes> blocks;
        bool inStep;
    } rows[] = {
        {"in its own block", {MakeLinFrame(kTable), SyncContainer()}, true},
        {"in the table's block", {Concat({MakeLinFrame(kTable), SyncContainer()})}, true},
        {"after bytes between frames", {MakeLinFrame(kTable), Concat({Bytes{0x55, 0x66, 0x77}, SyncContainer()})}, false},
        {"cut after its id", {Concat({MakeLinFrame(kTable), Bytes{0x00, 0x01, 0x1A, 0x02}}), Bytes{16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Receiver r;
        for (const Bytes &block : row.blocks)
            r.Feed(block);
        EXPECT_EQ(r.sink.tables.size(), 1u);
        EXPECT_EQ(r.sink.syncCount, row.inStep ? 1 : 0);
        EXPECT_EQ(r.reception.IdleDueInMs(0), row.inStep ? UINT32_MAX : ContainerReception::kQuietMs);
        r.reception.LinkIdle(ContainerReception::kQuietMs - 1);
        EXPECT_EQ(r.sink.syncCount, row.inStep ? 1 : 0) << "taken before the link was quiet";
        r.reception.LinkIdle(ContainerReception::kQuietMs);
        EXPECT_EQ(r.sink.syncCount, 1);
        // A sync container owns no bytes: its last three may begin the id
        // of a frame that started inside it (it lost bytes on the way).
        EXPECT_LE(r.reception.BufferedBytes(), 3u);
        EXPECT_TRUE(r.reception.IsHeaderOK());
    }
}

// The ways a frame start can be false: "07 19" and a length, the same with
// the table's mark behind it, a container id with a size and a first part
// that fits, a sync container's id with a size. Each claims \a length bytes.
struct FalseStart
{
    const char *name;
    Bytes (*make)(uint32_t length);
};

Bytes FalseTableStart(uint32_t length)
{
    Bytes b = {0x07, 0x19};
    PutU32(b, length);
    return b;
}

Bytes FalseMarkedTableStart(uint32_t length)
{
    Bytes b = FalseTableStart(length);
    for (char c : std::string("LIN1DD"))
        b.push_back(uint8_t(c));
    return b;
}

Bytes FalseContainerStart(uint32_t length)
{
    Bytes b;
    PutU32(b, 0x021A01FF);
    PutU32(b, length);
    PutU32(b, 0x021A0102);  // a static part as the first, 16 bytes long
    PutU32(b, 16);
    b.resize(24, 0x33);
    return b;
}

Bytes FalseSyncStart(uint32_t length)
{
    Bytes b;
    PutU32(b, 0x021A0100);
    PutU32(b, length);
    return b;
}

const FalseStart kFalseStarts[] = {
    {"07 19 and a length", FalseTableStart},
    {"07 19, a length and the table's mark", FalseMarkedTableStart},
    {"a container id, a size and a first part", FalseContainerStart},
    {"a sync container id and a size", FalseSyncStart},
};

// A table large enough to hold a false start, and one whose CRC fails with
// \a falseStart planted in it.
Bytes LargeTable()
{
    Bytes table = kTable;
    const Bytes body = Pattern(20000, 9);
    table.insert(table.end(), body.begin(), body.end());
    return table;
}

Bytes RefusedTableFrame(const Bytes &falseStart, size_t keep)
{
    Bytes frame = MakeLinFrame(LargeTable());
    std::copy(falseStart.begin(), falseStart.end(), frame.begin() + 5000);
    frame.resize(keep);
    return frame;
}

// A table frame that fails its CRC holds a false start; the good table
// follows, right behind it or inside the bytes the refused one claimed (its
// end was lost). The false start, whatever it claims, must not hold up the
// good table: it is taken as soon as its bytes are in.
TEST(ContainerReception, AFalseStartInARefusedTableHoldsUpNoTableBehindIt)
{
    const Bytes good = MakeLinFrame(LargeTable());
    for (const FalseStart &f : kFalseStarts) {
        for (uint32_t claim : {200000u, 4000000u, uint32_t(kMaxFrameBytes)}) {
            for (size_t keep : {good.size(), good.size() - 3000}) {
                SCOPED_TRACE(std::string(f.name) + ", claiming " + std::to_string(claim) +
                             (keep < good.size() ? ", the refused table's end lost" : ""));
                Receiver r;
                FeedAsTransport(r, Concat({RefusedTableFrame(f.make(claim), keep), good}));
                EXPECT_EQ(r.sink.refusedTables, 1);
                ASSERT_EQ(r.sink.tables.size(), 1u) << "the good table is held up";
                EXPECT_EQ(r.sink.tables[0], LargeTable());
                r.Feed(ProfileContainer(1));
                EXPECT_EQ(r.sink.profiles.size(), 1u);
            }
        }
    }
}

// Once ready, a false start between two containers costs no profile and no
// wait beyond its own bytes: every container behind it arrives, in order, as
// soon as its bytes do. Also a false container whose parts run over the
// containers behind it, and more false starts in a row than the reception
// follows at once.
TEST(ContainerReception, AFalseStartBetweenContainersCostsNoProfile)
{
    std::vector<std::pair<std::string, Bytes>> planted;
    for (const FalseStart &f : kFalseStarts)
        planted.emplace_back(f.name, f.make(4000000));
    Bytes chain = FalseContainerStart(4000000);
    uint32_t partLength = 5000;  // its second part covers the containers behind it
    PutU32(chain, 0x021A0501);
    PutU32(chain, partLength);
    planted.emplace_back("a container whose parts run over the ones behind", chain);
    Bytes many;
    for (int k = 0; k < 3 * int(ContainerReception::kOpenFrames); ++k) {
        const Bytes one = kFalseStarts[k % 4].make(4000000 - 1000 * k);
        many.insert(many.end(), one.begin(), one.end());
    }
    planted.emplace_back("many in a row", many);

    for (const auto &p : planted) {
        SCOPED_TRACE(p.first);
        Bytes stream;
        for (uint16_t pc = 2; pc <= 11; ++pc) {
            if (pc == 7)
                stream.insert(stream.end(), p.second.begin(), p.second.end());
            const Bytes c = ProfileContainer(pc, 400);
            stream.insert(stream.end(), c.begin(), c.end());
        }
        for (size_t block : {stream.size(), size_t(1000), size_t(7)}) {
            SCOPED_TRACE("blocks of " + std::to_string(block));
            Receiver r;
            r.sink.tableLoaded = true;
            r.Feed(ProfileContainer(1, 400));
            for (size_t at = 0; at < stream.size(); at += block)
                r.FeedRange(stream, at, std::min(stream.size(), at + block));
            ASSERT_EQ(r.sink.profiles.size(), 11u) << "profiles held up or lost";
            for (uint16_t pc = 1; pc <= 11; ++pc)
                EXPECT_EQ(r.sink.profiles[pc - 1], ProfileContainer(pc, 400));
            EXPECT_EQ(r.Stats().PicCntErr, 0u);
            EXPECT_EQ(r.Stats().CRCErr, 0u);
        }
    }
}

// Before the table, containers are dropped; one that claims more bytes than
// come must not hold up the table behind it either.
TEST(ContainerReception, AFalseStartBeforeTheTableHoldsUpNoTable)
{
    for (const FalseStart &f : kFalseStarts) {
        SCOPED_TRACE(f.name);
        Receiver r;
        FeedAsTransport(r, Concat({ProfileContainer(1), f.make(4000000), MakeLinFrame(kTable)}));
        ASSERT_EQ(r.sink.tables.size(), 1u);
        r.Feed(ProfileContainer(2));
        ASSERT_EQ(r.sink.profiles.size(), 1u);
        EXPECT_EQ(r.sink.profiles[0], ProfileContainer(2));
    }
}

// A container whose bytes all came but were changed on the way (its CRC
// fails), with a sync container's header at the end of its payload: no sync
// container is taken from it, whatever size the header claims (20 ends it
// exactly where the next container starts, which would prove it), and the
// container behind it arrives. A sync container behind a container that
// lost bytes is still taken.
TEST(ContainerReception, NoSyncContainerComesFromTheBytesOfAContainerThatFailedItsCrc)
{
    for (uint32_t size : {16u, 20u, 32u, 64u}) {
        SCOPED_TRACE("a sync header claiming " + std::to_string(size));
        Bytes payload = Pattern(200, 4);
        Bytes header;
        PutU32(header, 0x021A0100);
        PutU32(header, size);
        std::copy(header.begin(), header.end(), payload.end() - 8);
        Bytes bad = MakeContainer({GeneralPart(2, 200), {0x021A0602, payload}});
        bad[30] ^= 0x10;  // in the general part: its CRC fails
        const Bytes stream = Concat({ProfileContainer(1), bad, ProfileContainer(3)});
        for (size_t block : {stream.size(), size_t(64), size_t(1)}) {
            Receiver r;
            r.sink.tableLoaded = true;
            for (size_t at = 0; at < stream.size(); at += block)
                r.FeedRange(stream, at, std::min(stream.size(), at + block));
            r.reception.LinkIdle(10000);
            EXPECT_EQ(r.sink.syncCount, 0) << "blocks of " << block;
            ASSERT_EQ(r.sink.profiles.size(), 2u) << "blocks of " << block;
            EXPECT_EQ(r.sink.profiles[1], ProfileContainer(3));
            EXPECT_EQ(r.Stats().CRCErr, 1u);
        }
    }
    // The same header as a real sync container right behind a container that
    // lost its last 30 bytes: taken, and the container behind it too.
    Bytes cut = ProfileContainer(2, 400);
    cut.resize(cut.size() - 30);
    const Bytes stream = Concat({ProfileContainer(1), cut, SyncContainer(16), ProfileContainer(3)});
    Receiver r;
    r.sink.tableLoaded = true;
    r.Feed(stream);
    EXPECT_EQ(r.sink.syncCount, 1);
    ASSERT_EQ(r.sink.profiles.size(), 2u);
    EXPECT_EQ(r.sink.profiles[1], ProfileContainer(3));
}
