#pragma once

// A simulated sensor on an ephemeral loopback port and the waits the command,
// UDP and object-interface tests share.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"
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

    void *Connect()
    {
        char ip[] = "127.0.0.1";
        return Ostrek_Connect(ip, port.data(), 0);
    }

    std::unique_ptr<PovixSim::SensorSimulator> sim;
    std::string port;
    bool started = false;
};

// Ostrek_Connect to 127.0.0.1 at a port of the test's own.
inline void *ConnectLoopback(uint16_t port)
{
    char ip[] = "127.0.0.1";
    std::string text = std::to_string(port);
    return Ostrek_Connect(ip, &text[0], 0);
}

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
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return Ostrek_WriteData(handle, copy.data(), static_cast<int>(text.size()));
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
