#pragma once

// A simulated sensor on an ephemeral loopback port and the waits the command,
// UDP and object-interface tests share.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/LinkCloser.h"
#include "sdk/Ostrek.h"
#include "sdk/Singelton.h"
#include "tests/sim/SensorSimulator.h"

namespace CommandTest {

constexpr int kWaitMs = 10000;

class Sensor
{
public:
    explicit Sensor(PovixSim::SimulatorConfig config = PovixSim::SimulatorConfig())
    {
        config.address = "127.0.0.1";
        config.port = 0;
        sim = std::make_unique<PovixSim::SensorSimulator>(config);
        std::string error;
        started = sim->Start(&error);
        EXPECT_TRUE(started) << error;
        port = std::to_string(sim->Port());
    }

    void *Connect() { return Ostrek_Connect("127.0.0.1", port.c_str(), 0); }

    std::unique_ptr<PovixSim::SensorSimulator> sim;
    std::string port;
    bool started = false;
};

// Ostrek_Connect to 127.0.0.1 at a port of the test's own.
inline void *ConnectLoopback(uint16_t port)
{
    return Ostrek_Connect("127.0.0.1", std::to_string(port).c_str(), 0);
}

/**
 * The smallest FIFO and reception buffer the library takes, for the
 * connections made while it lives; the library's defaults again once it
 * goes (a connection keeps the sizes it was made with).
 *
 * A disconnect frees its connection's buffers. Under ThreadSanitizer on a
 * busy machine the default ones (50 MB) take up to a second of that, so a
 * test that looks at what a disconnect waits for uses these.
 *
 * \a writeData is the library's Ostrek_WriteData; a test that loads the
 * library itself passes the one it found there.
 */
class SmallestBuffers
{
public:
    using WriteDataFn = int (*)(void *, const char *, int);
    static constexpr uint32_t kFifoBytes = 4198400;
    static constexpr uint32_t kScannerBufferBytes = 1320000;

    explicit SmallestBuffers(WriteDataFn writeData = &Ostrek_WriteData)
        : applied(Apply(writeData, kFifoBytes, kScannerBufferBytes)), write(writeData)
    {
    }
    ~SmallestBuffers()
    {
        EXPECT_TRUE(Apply(write, Singelton::kDefaultFifoSize, Singelton::kDefaultScannerBufferSize));
    }
    SmallestBuffers(const SmallestBuffers &) = delete;
    SmallestBuffers &operator=(const SmallestBuffers &) = delete;

    /// Success once the library has taken both sizes; assert it before connecting.
    const ::testing::AssertionResult applied;

private:
    // Each setting answers its text's length when taken.
    static ::testing::AssertionResult Apply(WriteDataFn writeData, uint32_t fifoBytes, uint32_t bufferBytes)
    {
        const std::string texts[] = {"SetLibraryScannerFiFoSize=" + std::to_string(fifoBytes),
                                     "SetScannerBufferSize=" + std::to_string(bufferBytes)};
        for (const std::string &text : texts) {
            std::vector<char> copy(text.begin(), text.end());
            copy.push_back('\0');
            const int answer = writeData(nullptr, copy.data(), static_cast<int>(text.size()));
            if (answer != static_cast<int>(text.size()))
                return ::testing::AssertionFailure() << text << " answered " << answer;
        }
        return ::testing::AssertionSuccess();
    }

    WriteDataFn write;
};

// The status has no event of its own: look until it holds or time runs out.
inline bool WaitForStatus(void *handle, int wanted, int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = -1;
        if (Ostrek_GetConnectStatus(handle, &status) == 0 && status == wanted)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Ostrek_WriteData with the text's own length.
inline int Write(void *handle, const std::string &text)
{
    return Ostrek_WriteData(handle, text.c_str(), static_cast<int>(text.size()));
}

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the transport has linked: a command goes out whole.
inline bool WaitForLink(void *handle)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Write(handle, "SetMarker=1\r") != 12) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The last of the commands a connection sends at each link up (its own sync
// request, behind "SetHostLibraryVersion" and "SetInitializeAcquisition"). A
// write made as soon as the link is up can reach the sensor before them, so a
// test that looks at what its sensor got last waits for this one first.
constexpr char kLinkUpLastCommand[] = "SetRequestSyncContainer\r";

// Until \a received (what a sensor of the test's own has got so far) holds
// \a text.
inline bool WaitUntilReceived(const std::function<std::string()> &received, const std::string &text)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (received().find(text) == std::string::npos) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Until the library's closer holds \a wanted links; false when it does not
// within \a timeoutMs.
inline bool WaitForPendingLinks(size_t wanted, int timeoutMs = kWaitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (LinkCloser::Instance()->PendingCount() != wanted) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The read-data callback of a test: counts the blocks and, once armed, holds
// the transport thread in the callback until released, so what the test sees
// meanwhile cannot come from that thread.
struct TransportHold
{
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false;
    bool holding = false;
    bool released = false;
    std::atomic<uint64_t> calls{0};

    static void OnBlock(void *user, char *, int)
    {
        TransportHold &hold = *static_cast<TransportHold *>(user);
        hold.calls++;
        std::unique_lock<std::mutex> lock(hold.mutex);
        if (!hold.armed)
            return;
        hold.holding = true;
        hold.cv.notify_all();
        hold.cv.wait(lock, [&] { return hold.released; });
    }
    /// A connection to \a sensor whose blocks come to this hold.
    void *Connect(Sensor &sensor)
    {
        Ostrek_SetReadDataCallback(this, reinterpret_cast<void *>(&TransportHold::OnBlock));
        void *handle = sensor.Connect();
        Ostrek_SetReadDataCallback(nullptr, nullptr);
        return handle;
    }
    void Arm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
    }
    bool WaitHolding()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return holding; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
};

// The commands of one session, in order.
inline std::vector<std::string> SessionCommands(const PovixSim::SensorSimulator &sim, uint64_t session)
{
    std::vector<std::string> texts;
    for (const PovixSim::ReceivedCommand &c : sim.Commands())
        if (c.session == session)
            texts.push_back(c.text);
    return texts;
}

} // namespace CommandTest
