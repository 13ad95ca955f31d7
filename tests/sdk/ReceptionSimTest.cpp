// The reception and the table reader against frames written by the sensor
// simulator, which was written from the wire format independently: a
// misreading on either side shows here instead of agreeing with itself.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sdk/ContainerReception.h"
#include "sdk/LinDat.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

namespace {

// Checks the SDK against bytes built by the simulator. One test reads a table image and compares
// Linearize with the affine map behind it; the other cuts a whole stream into random blocks and
// compares what the reception hands this sink with what was sent. The sink parses the table frame
// as it arrives, so its answer to IsTableLoaded can change in mid-stream.
struct TableSink : ContainerReceptionSink
{
    LinDatType table{};
    bool tableLoaded = false;
    // Starts at a value other than 0, so a table frame that never arrives fails the test instead
    // of passing as parsed.
    int parseResult = 99;
    std::vector<std::vector<uint8_t>> stored;
    int syncCount = 0;
    int replyCount = 0;

    ~TableSink() override { FreeLinDat(&table); }
    bool IsLogging() const override { return false; }
    void Log(const char *) override {}
    bool IsTableLoaded() const override { return tableLoaded; }
    bool IsProductionMode() const override { return false; }
    bool ScannerViewScanZeph(const uint8_t *c, uint32_t size) override
    {
        stored.emplace_back(c, c + size);
        return true;
    }
    // Images and profiles share one list, which keeps their common order: stored[k] can be
    // compared with containers[k].
    bool ScannerViewCamera(const uint8_t *c, uint32_t size) override { return ScannerViewScanZeph(c, size); }
    void ReplyPartReceived(const uint8_t *, uint32_t) override { ++replyCount; }
    void SyncContainerReceived() override { ++syncCount; }
    void LinearisationFrameReceived(const uint8_t *bytes, uint32_t size) override
    {
        // The parser works on a writable copy, so it cannot change the const bytes handed in.
        std::vector<char> copy(bytes, bytes + size);
        // Releases what an earlier frame left in the table before the parser fills it again.
        FreeLinDat(&table);
        bool type7 = false;
        parseResult = ReadLinDatBuffer(copy.data(), copy.size(), &table, type7);
        tableLoaded = parseResult == 0;
    }
    void LinearisationFrameRefused() override {}
    void StatisticsPeriodEnded(const ReceptionStatistics &) override {}
};

} // namespace

TEST(ReceptionWithSimulator, SimulatorTableLinearisesToTheMicrometre)
{
    const PovixSim::AffineMap map;
    const PovixSim::TableLayout layout;
    PovixSim::Bytes image = PovixSim::BuildLin1ddTable(map, layout);
    LinDatType table{};
    // Starts true, so the check below proves that the reader cleared it.
    bool type7 = true;
    ASSERT_EQ(ReadLinDatBuffer(reinterpret_cast<char *>(image.data()), image.size(), &table, type7), 0);
    EXPECT_FALSE(type7);
    EXPECT_EQ(table.serialNumber, layout.serialNumber);
    EXPECT_EQ(table.rangeInfoValid, 1);
    EXPECT_EQ(table.rangeValues[1], layout.widthX);
    EXPECT_EQ(table.rangeValues[2], layout.widthZ);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> column(0, 2048), row(0, 1024);
    for (int n = 0; n < 2000; ++n) {
        const double u = column(rng), v = row(rng);
        double x = 0, z = 0;
        ASSERT_EQ(Linearize(u, v, &x, &z, &table), 0);
        ASSERT_NEAR(x, map.X(u, v), 1e-6) << u << "," << v;
        ASSERT_NEAR(z, map.Z(u, v), 1e-6) << u << "," << v;
    }
    FreeLinDat(&table);
}

TEST(ReceptionWithSimulator, SimulatorStreamArrivesWholeAtRandomSplits)
{
    const PovixSim::AffineMap map;
    std::vector<PovixSim::Bytes> containers;
    // The table frame leads, ahead of the first container.
    PovixSim::Bytes stream = PovixSim::BuildLinearisationFrame(PovixSim::BuildLin1ddTable(map, {}));
    for (uint16_t pc = 1; pc <= 12; ++pc) {
        PovixSim::ContainerSpec spec;
        spec.pictureCounter = pc;
        spec.timestampUs = pc * 5714u;
        spec.profileKind = pc % 2 ? PovixSim::ProfileKind::Raw : PovixSim::ProfileKind::Linearised;
        // True for 6 and 12 only, both even, so these two also carry the Linearised kind.
        spec.imageMode = pc % 6 == 0;
        containers.push_back(PovixSim::BuildDataContainer(spec));
        stream.insert(stream.end(), containers.back().begin(), containers.back().end());
        if (pc == 4) {
            const PovixSim::Bytes sync = PovixSim::BuildSyncContainer(16, 1);
            const PovixSim::Bytes reply = PovixSim::BuildReplyContainer("<x>1</x>");
            stream.insert(stream.end(), sync.begin(), sync.end());
            stream.insert(stream.end(), reply.begin(), reply.end());
        }
    }
    // Seeded once outside the loop: each round goes on with new cuts, yet a failing run repeats
    // exactly.
    std::mt19937 rng(5);
    for (int round = 0; round < 10; ++round) {
        TableSink sink;
        ContainerReception reception(sink);
        ASSERT_TRUE(reception.Allocate(8405000));
        for (size_t at = 0; at < stream.size();) {
            // Draws 1 to 70000 bytes; the 1 keeps the loop moving, and the minimum trims the last
            // block: with 500 left, a draw of 1200 gives 500.
            const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 70000);
            reception.ReceivedDataAt(reinterpret_cast<const char *>(stream.data() + at), unsigned(n), 0);
            at += n;
        }
        ASSERT_EQ(sink.parseResult, 0);
        // Must stop the test on a mismatch, as the loop below indexes stored by the containers'
        // count.
        ASSERT_EQ(sink.stored.size(), containers.size());
        for (size_t k = 0; k < containers.size(); ++k)
            EXPECT_EQ(sink.stored[k], containers[k]) << "container " << k;
        EXPECT_EQ(sink.syncCount, 1);
        EXPECT_EQ(sink.replyCount, 1);
        EXPECT_EQ(reception.Statistics().CRCErr, 0u);
        EXPECT_EQ(reception.Statistics().FrmErr, 0u);
        // The pictures count from 1 to 12 without a gap, so no jump may be reported.
        EXPECT_EQ(reception.Statistics().PicCntErr, 0u);
    }
}
