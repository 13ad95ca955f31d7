// Arbitrary byte streams, split at arbitrary points, into the container
// reception, with a real FIFO and real table parsing behind it.
//
// Input: byte 0 picks the mode (bit 0 table already loaded, bit 1 production
// mode, bit 2 a small receive buffer, bit 3 a small FIFO, bit 4 the
// connection's full receive buffer, bit 5 repeated pieces, bit 6 logging
// off, as it mostly is); then pieces of
// [u16 length][bytes], each piece one received block. With bit 5, a u16
// count comes first, and the pieces are fed that many times over, up to
// kMaxFedBytes in all: a few bytes make megabytes of false frame starts
// that claim megabytes each, the input that shows work growing faster than
// the bytes (the corpus's "falsestarts-" seeds take well over the run's time
// limit per input when each start is checked over its claimed length).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/ContainerReception.h"
#include "sdk/DllFiFo.h"
#include "sdk/LinDat.h"

namespace {

// Bytes fed at most per input: enough for false starts claiming a MiB each
// to fill and pass, few enough for fast runs. A piece counts as at least
// kPieceCostBytes, so the count of calls is bounded too.
constexpr size_t kMaxFedBytes = 2500000;
constexpr size_t kPieceCostBytes = 64;

struct FuzzSink : ContainerReceptionSink
{
    DllFiFo fifo;
    LinDatType table{};
    bool tableLoaded = false;
    bool productionMode = false;
    uint8_t reply[kReplyPartMaxBytes + 1];
    std::vector<char> linCopy;

    ~FuzzSink() override { FreeLinDat(&table); }
    bool logging = true;
    bool IsLogging() const override { return logging; }
    void Log(const char *message) override { (void)std::strlen(message); }
    bool IsTableLoaded() const override { return tableLoaded; }
    bool IsProductionMode() const override { return productionMode; }
    bool Store(const uint8_t *c, uint32_t size)
    {
        const bool stored = fifo.Write(c, size) == DllFiFo::WriteResult::Stored;
        // Read every other entry back so the ring also wraps and fills.
        if (fifo.EntryCount() > 1) {
            DllFiFo::Reader reader(fifo, size & 1);
            if (reader.HasEntry()) {
                volatile uint8_t sink = reader.Data()[reader.Size() - 1];
                (void)sink;
                reader.Consume();
            }
        }
        return stored;
    }
    bool ScannerViewScanZeph(const uint8_t *c, uint32_t size) override { return Store(c, size); }
    bool ScannerViewCamera(const uint8_t *c, uint32_t size) override { return Store(c, size); }
    void ReplyPartReceived(const uint8_t *part, uint32_t length) override
    {
        CopyReplyPart(reply, sizeof reply, part, length);
    }
    void SyncContainerReceived() override {}
    void LinearisationFrameReceived(const uint8_t *bytes, uint32_t size) override
    {
        linCopy.assign(bytes, bytes + size);
        FreeLinDat(&table);
        bool type7 = false;
        tableLoaded = ReadLinDatBuffer(linCopy.data(), linCopy.size(), &table, type7) == 0;
        double x, z;
        Linearize(100.5, 200.25, &x, &z, &table);
    }
    void LinearisationFrameRefused() override { FreeLinDat(&table); }
    void StatisticsPeriodEnded(const ReceptionStatistics &s) override
    {
        char line[512];
        FormatStatisticsLine(line, sizeof line, s, fifo.FillPercent(), fifo.WriteIndex(), fifo.ReadIndex(),
                             fifo.DroppedCount());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    FuzzSink sink;
    sink.tableLoaded = mode & 1;
    sink.productionMode = mode & 2;
    sink.logging = !(mode & 64);
    ContainerReception reception(sink);
    const uint32_t bufferBytes = (mode & 4) ? 300 : (mode & 16) ? 8405000 : 20000;
    if (!reception.Allocate(bufferBytes) || !sink.fifo.Allocate((mode & 8) ? 4000 : 60000))
        return 0;
    size_t begin = 1;
    size_t passes = 1;
    if ((mode & 32) && size >= 3) {
        passes = size_t(data[1] | (data[2] << 8)) + 1;
        begin = 3;
    }
    uint32_t now = 0;
    size_t fed = 0;
    for (size_t pass = 0; pass < passes && fed < kMaxFedBytes && begin < size; ++pass) {
        size_t at = begin;
        while (at < size && fed < kMaxFedBytes) {
            size_t length = size - at;
            if (length >= 2) {
                const size_t wanted = data[at] | (size_t(data[at + 1]) << 8);
                at += 2;
                length = wanted < size - at ? wanted : size - at;
            } else {
                at += length;
                length = 0;
            }
            reception.ReceivedDataAt(reinterpret_cast<const char *>(data + at), unsigned(length), now);
            now += 400;
            at += length;
            fed += length + kPieceCostBytes;
        }
    }
    return 0;
}
