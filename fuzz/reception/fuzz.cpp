// Arbitrary byte streams, split at arbitrary points, into the container
// reception, with a real FIFO and real table parsing behind it.
//
// Input: byte 0 picks the mode (bit 0 table already loaded, bit 1 production
// mode, bit 2 a small receive buffer, bit 3 a small FIFO, bit 4 the
// connection's full receive buffer, bit 5 repeated pieces, bit 6 logging
// off, as it mostly is, bit 7 timed pieces); then pieces of
// [u16 length][bytes], each piece one received block. With bit 5, a u16
// count comes first, and the pieces are fed that many times over, up to
// kMaxFedBytes in all: a few bytes make megabytes of false frame starts
// that claim megabytes each, the input that shows work growing faster than
// the bytes (the corpus's "falsestarts-" seeds take well over the run's time
// limit per input when each start is checked over its claimed length).
// With bit 7 each piece is [u8 pause][u16 length][bytes]: the link is quiet
// for pause x 50 ms first (LinkIdle whenever a transport's poll with
// IdleDueInMs as its time-out would wake), and idle again after the block;
// without it the clock moves 400 ms a piece. After the last piece the link
// stays quiet for 20 s, so every frame still waiting is decided.
//
// The receptions (one per buffer size) and FIFOs are made once per process
// and reset between inputs as a link up resets them: allocating and freeing
// the 8,405,000-byte buffer for each input cost most of the run's time.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr uint32_t kPauseStepMs = 50;
constexpr uint32_t kQuietAtEndMs = 20000;
// Wakes in a row that are due at once and leave the buffered bytes as they
// were: a transport that polls with IdleDueInMs as its time-out would spin.
constexpr int kMaxIdleWakes = 64;

struct FuzzSink : ContainerReceptionSink
{
    DllFiFo *fifo = nullptr;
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
        const bool stored = fifo->Write(c, size) == DllFiFo::WriteResult::Stored;
        // Read every other entry back so the ring also wraps and fills.
        if (fifo->EntryCount() > 1) {
            DllFiFo::Reader reader(*fifo, size & 1);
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
        FormatStatisticsLine(line, sizeof line, s, fifo->FillPercent(), fifo->WriteIndex(), fifo->ReadIndex(),
                             fifo->DroppedCount());
    }
};

// Everything an input needs, made once.
struct Shared
{
    FuzzSink sink;
    ContainerReception small{sink};
    ContainerReception medium{sink};
    ContainerReception full{sink};
    DllFiFo smallFifo;
    DllFiFo largeFifo;
    bool ready = small.Allocate(300) && medium.Allocate(20000) && full.Allocate(8405000) &&
                 smallFifo.Allocate(4000) && largeFifo.Allocate(60000);
    uint32_t clockMs = 0;  // monotonic across inputs, as on a connection that comes up again
};

// The link is quiet until \a untilMs: LinkIdle at each time a transport's
// poll would wake.
void IdleUntil(ContainerReception &reception, uint32_t &now, uint32_t untilMs)
{
    int idleWakes = 0;
    uint32_t buffered = reception.BufferedBytes();
    for (;;) {
        const uint32_t due = reception.IdleDueInMs(now);
        if (due == UINT32_MAX || uint64_t(now) + due > untilMs)
            break;
        idleWakes = due == 0 && reception.BufferedBytes() == buffered ? idleWakes + 1 : 0;
        buffered = reception.BufferedBytes();
        if (idleWakes > kMaxIdleWakes) {
            std::fprintf(stderr, "IdleDueInMs asks for a wake at once, again and again, and LinkIdle changes nothing\n");
            std::abort();
        }
        now += due;
        reception.LinkIdle(now);
    }
    now = untilMs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static Shared *shared = new Shared();  // lives as long as the process
    if (!shared->ready)
        return 0;
    const uint8_t mode = data[0];
    FuzzSink &sink = shared->sink;
    ContainerReception &reception = (mode & 4) ? shared->small : (mode & 16) ? shared->full : shared->medium;
    // A link up: the reception forgets what it held, the connection its table.
    reception.ResetOnLinkUp();
    FreeLinDat(&sink.table);
    sink.linCopy.clear();
    sink.fifo = (mode & 8) ? &shared->smallFifo : &shared->largeFifo;
    sink.fifo->Reset();
    sink.tableLoaded = mode & 1;
    sink.productionMode = mode & 2;
    sink.logging = !(mode & 64);
    const bool timed = mode & 128;

    size_t begin = 1;
    size_t passes = 1;
    if ((mode & 32) && size >= 3) {
        passes = size_t(data[1] | (data[2] << 8)) + 1;
        begin = 3;
    }
    uint32_t now = shared->clockMs + 100000;
    size_t fed = 0;
    for (size_t pass = 0; pass < passes && fed < kMaxFedBytes && begin < size; ++pass) {
        size_t at = begin;
        while (at < size && fed < kMaxFedBytes) {
            if (timed)
                IdleUntil(reception, now, now + kPauseStepMs * data[at++]);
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
            if (timed)
                reception.LinkIdle(now);  // the socket has nothing more
            else
                now += 400;
            at += length;
            fed += length + kPieceCostBytes;
        }
    }
    IdleUntil(reception, now, now + kQuietAtEndMs);
    shared->clockMs = now;
    return 0;
}
