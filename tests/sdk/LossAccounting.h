#pragma once

// Streams from simulated sensors read through the SDK's flat functions, and
// the accounting of every container a sensor sent: read, or counted by the
// SDK as dropped (full FIFO), discarded (FIFO reset, newest-first) or lost on
// the wire (CRC or frame error). The picture-counter gaps the readers see
// must add up to exactly those counts. Used by the CI test and by the
// eight-sensor check in tests/tools.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/Singelton.h"
#include "tests/sim/SensorSimulator.h"

namespace losscheck {

struct SensorCounts
{
    uint64_t sent = 0;        // data containers the simulator sent
    uint64_t read = 0;        // profiles read (a positive point count)
    uint64_t invalid = 0;     // entries read without a valid profile
    uint64_t gapProfiles = 0; // profiles missing between, before and after those read
    uint64_t dropped = 0;     // full FIFO
    uint64_t discarded = 0;   // FIFO reset or newest-first
    uint64_t wire = 0;        // CRC and frame errors
    uint64_t failedReads = 0; // reads that answered anything but a profile or a time-out

    uint64_t Counted() const { return dropped + discarded + wire; }
    /// Every container is read or counted, and the gaps are exactly the counted ones.
    bool Balanced() const { return read + invalid + Counted() == sent && gapProfiles == Counted(); }
};

/// One simulated sensor, its connection and the thread that reads it.
class SensorStream
{
public:
    /// \param columns ROI width; \param slowEvery a reader that pauses 1 ms
    /// after every that many profiles (0: never), to make the FIFO overflow.
    SensorStream(uint32_t lineTimeUs, uint32_t columns, int slowEvery = 0)
        : lineTime(lineTimeUs), width(columns), pauseEvery(slowEvery)
    {
        PovixSim::SimulatorConfig config;
        config.address = "127.0.0.1";
        config.port = 0;
        config.profileKind = PovixSim::ProfileKind::Linearised;
        sim = std::make_unique<PovixSim::SensorSimulator>(config);
    }
    ~SensorStream() { Stop(); }

    /// Start the simulator, connect and wait until ready; the reason on failure.
    bool Open(std::string &error)
    {
        if (!sim->Start(&error))
            return false;
        std::string port = std::to_string(sim->Port());
        const char ip[] = "127.0.0.1";
        handle = Ostrek_Connect(ip, port.c_str(), 0);
        if (!handle) {
            error = "connect refused";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (Ostrek_GetConnectStatus(handle, &status) == 0 && status != 3) {
            if (std::chrono::steady_clock::now() > deadline) {
                error = "sensor not ready within 20 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (width != 2048)
            Command("SetROI1WidthX=" + std::to_string(width) + "\r");
        Command("SetAcquisitionLineTime=" + std::to_string(lineTime) + "\r");
        return true;
    }

    /// Acquisition on and the reader running.
    void Start()
    {
        reader = std::thread([this] { Read(); });
        Command("SetAcquisitionStart\r");
    }

    /// Acquisition off; the reader goes on until everything sent is read or counted.
    void StopAcquisition() { Command("SetAcquisitionStop\r"); }

    /// Whether every container sent so far is read or counted by the SDK.
    bool Drained()
    {
        if (!sim->Sync(5000))
            return false;
        const uint64_t sent = sim->DataContainersSent();
        const DllFiFo &fifo = Connection().Fifo();
        // Wire losses are left out: the reception's counters may be read only
        // once the stream is quiet. A stream that lost some never drains, and
        // its caller's time-out ends the wait.
        return read.load() + invalid.load() + fifo.DroppedCount() + fifo.DiscardedCount() == sent;
    }

    /// Stop the reader and take the counts (call once drained, or on giving up).
    SensorCounts Finish()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        SensorCounts c;
        c.sent = sim->DataContainersSent();
        c.read = read.load();
        c.invalid = invalid.load();
        c.failedReads = failed.load();
        const DllFiFo &fifo = Connection().Fifo();
        c.dropped = fifo.DroppedCount();
        c.discarded = fifo.DiscardedCount();
        c.wire = WireLosses();
        // Before the first and after the last profile read (the sensor's
        // counter starts at 0 and goes up by one per container).
        uint64_t gaps = gapsBetween;
        if (c.read > 0) {
            gaps += uint64_t(firstCounter);
            const uint64_t lastSent = (c.sent - 1) & 0xFFFF;
            gaps += (lastSent - uint64_t(lastCounter)) & 0xFFFF;
        } else {
            gaps = c.sent;
        }
        c.gapProfiles = gaps;
        return c;
    }

    void Stop()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (handle)
            Ostrek_Disconnect(handle);
        handle = nullptr;
        sim->Stop();
    }

private:
    COstrek &Connection() { return *Singelton::getInstance().ConnectionOf(handle); }

    // The reception's counters are the transport thread's; they are read
    // here only once the stream is quiet (acquisition stopped).
    uint64_t WireLosses() { return Connection().Statistics().CRCErr + Connection().Statistics().FrmErr; }

    void Command(const std::string &text)
    {
        std::string t = text;
        Ostrek_WriteData(handle, t.c_str(), int(t.size()));
    }

    void Read()
    {
        std::vector<double> x(2048), z(2048);
        std::vector<int> intensity(2048);
        int last = -1;
        while (!stop.load()) {
            int counter = 0;
            const int n = Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), nullptr, 2048, nullptr,
                                                nullptr, 100, nullptr, 0, &counter);
            if (n == -1)
                continue;
            if (n == 0) {
                ++invalid;
                continue;
            }
            if (n < 0) {
                ++failed;
                continue;
            }
            if (last < 0)
                firstCounter = counter;
            else
                gapsBetween += uint64_t((counter - last - 1) & 0xFFFF);
            last = counter;
            lastCounter = counter;
            const uint64_t count = ++read;
            if (pauseEvery > 0 && count % uint64_t(pauseEvery) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    uint32_t lineTime;
    uint32_t width;
    int pauseEvery;
    std::unique_ptr<PovixSim::SensorSimulator> sim;
    void *handle = nullptr;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> read{0};
    std::atomic<uint64_t> invalid{0};
    std::atomic<uint64_t> failed{0};
    // Written by the reader thread, read after it was joined.
    uint64_t gapsBetween = 0;
    int firstCounter = 0;
    int lastCounter = 0;
};

} // namespace losscheck
