// Valid streams cut at every place a transport may cut them: two blocks split
// at every position, and three blocks split at every pair of field boundaries
// (a frame's id, its size, each part header, the CRC), at every width the
// frame start search runs. Random block plans rarely end a block exactly
// where a start's last pair lies, so these plans are walked in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/ByteOrder.h"
#include "sdk/ContainerReception.h"
#include "sdk/PairSearch.h"
#include "tests/sdk/ReceptionStreams.h"
#include "tests/sdk/ReceptionTestUtil.h"

using namespace receptiontest;

namespace {

/// A table frame of a one-cell table: a real "LIN1DD" image, small enough
/// to be fed again for every split.
StreamFrame SmallTableFrame()
{
    PovixSim::TableLayout layout;
    layout.columnKnots = {0, 2048};
    layout.rowKnots = {0, 1024};
    return {FrameKind::Table, "table frame of a one-cell table",
            MakeLinFrame(PovixSim::BuildLin1ddTable(PovixSim::AffineMap(), layout))};
}

/// Small frames of every kind, each behind each kind at least once, sync
/// containers of 8 to 65 bytes among them; flat profiles at the row whose z
/// reads "07 19" and dark images are dense in frame-start bytes.
std::vector<StreamFrame> SplitStream(int which)
{
    Rng rng(900 + uint64_t(which));
    switch (which) {
    case 0:
        return {SmallTableFrame(),         SyncFrame(64, 1),
                RawProfileFrame(1, 16, true, rng), SyncFrame(16, 2),
                LinearisedProfileFrame(2, 24, true, rng), ReplyFrame(60, rng),
                SyncFrame(8, 3),           DarkImageFrame(3, 32, 16, 31, rng),
                EmptyTableFrame(),         SyncFrame(20, 4),
                RawProfileFrame(4, 40, true, rng)};
    case 1:
        return {SyncFrame(64, 1),          DarkImageFrame(1, 32, 16, 63, rng),
                SyncFrame(64, 2),          ReplyFrame(90, rng),
                SyncFrame(12, 3),          SyncFrame(64, 4),
                SmallTableFrame(),         LinearisedProfileFrame(2, 40, true, rng),
                SyncFrame(33, 5),          EmptyTableFrame(),
                RawProfileFrame(3, 16, true, rng)};
    default:
        return {EmptyTableFrame(),         ReplyFrame(40, rng),
                RawProfileFrame(1, 24, true, rng), SmallTableFrame(),
                SyncFrame(65, 1),          LinearisedProfileFrame(2, 16, true, rng),
                DarkImageFrame(3, 32, 16, 47, rng), SyncFrame(9, 2),
                SyncFrame(64, 3),          ReplyFrame(70, rng),
                SyncFrame(64, 4)};
    }
}
constexpr int kSplitStreams = 3;

/// Offsets in \a f's bytes where one of its fields begins: the id, the size,
/// each part header's id, length and payload (the end part's payload is the
/// CRC); a table's length, mark and CRC.
std::vector<size_t> FieldBoundaries(const StreamFrame &f)
{
    const Bytes &w = f.wire;
    std::vector<size_t> at;
    switch (f.kind) {
    case FrameKind::Table:
        at = {0, 2, 6};
        if (w.size() > 13)
            at.push_back(13);
        at.push_back(w.size() - 4);
        break;
    case FrameKind::Sync:
        at = {0, 4, 8};
        break;
    default:
        at = {0, 4};
        for (size_t part = 8; part + 8 <= w.size();) {
            at.insert(at.end(), {part, part + 4, part + 8});
            const uint32_t length = ReadU32LE(w.data() + part + 4);
            if (length < 8)
                break;
            part += length;
        }
        break;
    }
    return at;
}

/// Every field boundary of the stream inside the wire (0 and its end left out).
std::vector<size_t> StreamBoundaries(const std::vector<StreamFrame> &frames)
{
    std::vector<size_t> all;
    size_t offset = 0;
    for (const StreamFrame &f : frames) {
        for (size_t at : FieldBoundaries(f))
            all.push_back(offset + at);
        offset += f.wire.size();
    }
    all.erase(std::remove_if(all.begin(), all.end(), [&](size_t at) { return at == 0 || at >= offset; }),
              all.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

/// The widths this processor runs the search at, the one in use restored
/// when the test ends.
class EveryPairSearchWidth : public testing::Test
{
protected:
    void TearDown() override { UsePairSearchWidth(inUse); }

    std::vector<PairSearchWidth> Widths() const
    {
        std::vector<PairSearchWidth> widths;
        for (PairSearchWidth width : kPairSearchWidths)
            if (PairSearchRuns(width))
                widths.push_back(width);
        return widths;
    }

    const PairSearchWidth inUse = PairSearchWidthInUse();
};

std::string WidthName(PairSearchWidth width)
{
    return width == PairSearchWidth::Scalar ? "plain search" : std::to_string(int(width)) + "-bit search";
}

/// Feeds \a stream in \a lengths and returns what went wrong ("" when
/// every frame arrived whole, once and in order, and nothing was counted).
std::string Faults(StreamFeeder &feeder, const DamagedStream &stream, const Bytes &wire,
                   const std::vector<size_t> &lengths)
{
    const FeedResult result = feeder.Feed(wire, lengths);
    std::string faults = CheckTaken(stream, ExpectedOf(stream), result.taken) + result.idleFaults;
    if (result.statistics.CRCErr || result.statistics.FrmErr || result.refusedTables)
        faults += "\n  counted " + std::to_string(result.statistics.CRCErr) + " CRC errors, " +
                  std::to_string(result.statistics.FrmErr) + " frame errors, " +
                  std::to_string(result.refusedTables) + " tables refused";
    return faults;
}

std::string Blocks(const std::vector<size_t> &lengths)
{
    std::string text;
    for (size_t length : lengths)
        text += (text.empty() ? "" : " + ") + std::to_string(length);
    return text + " bytes";
}

} // namespace

// The fault this found: a block that ended exactly four bytes into a frame
// (behind a 64-byte sync container) left the frame's start unsearched, and
// the frame was lost.
TEST_F(EveryPairSearchWidth, TwoBlocksSplitAtEveryPositionLoseNoFrame)
{
    StreamFeeder feeder;
    for (PairSearchWidth width : Widths()) {
        ASSERT_TRUE(UsePairSearchWidth(width));
        for (int s = 0; s < kSplitStreams; ++s) {
            const DamagedStream stream(SplitStream(s));
            const Bytes wire = stream.Wire();
            int failed = 0;
            for (size_t cut = 1; cut < wire.size(); ++cut) {
                const std::vector<size_t> lengths{cut, wire.size() - cut};
                const std::string faults = Faults(feeder, stream, wire, lengths);
                if (!faults.empty() && ++failed <= 3)
                    ADD_FAILURE() << WidthName(width) << ", stream " << s << " (" << wire.size()
                                  << " bytes) cut at " << cut << ": " << faults;
            }
            EXPECT_EQ(failed, 0) << WidthName(width) << ", stream " << s << ": splits that lost or added a frame";
        }
    }
}

TEST_F(EveryPairSearchWidth, ThreeBlocksSplitAtEveryPairOfFieldBoundariesLoseNoFrame)
{
    StreamFeeder feeder;
    for (PairSearchWidth width : Widths()) {
        ASSERT_TRUE(UsePairSearchWidth(width));
        for (int s = 0; s < kSplitStreams; ++s) {
            const std::vector<StreamFrame> frames = SplitStream(s);
            const DamagedStream stream(frames);
            const Bytes wire = stream.Wire();
            const std::vector<size_t> cuts = StreamBoundaries(frames);
            int failed = 0;
            for (size_t a = 0; a < cuts.size(); ++a) {
                for (size_t b = a + 1; b < cuts.size(); ++b) {
                    const std::vector<size_t> lengths{cuts[a], cuts[b] - cuts[a], wire.size() - cuts[b]};
                    const std::string faults = Faults(feeder, stream, wire, lengths);
                    if (!faults.empty() && ++failed <= 3)
                        ADD_FAILURE() << WidthName(width) << ", stream " << s << ", blocks of " << Blocks(lengths)
                                      << ": " << faults;
                }
            }
            EXPECT_EQ(failed, 0) << WidthName(width) << ", stream " << s << " (" << cuts.size()
                                 << " field boundaries): splits that lost or added a frame";
        }
    }
}
