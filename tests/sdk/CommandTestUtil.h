#pragma once

// A simulated sensor on an ephemeral loopback port and the waits the command,
// UDP and object-interface tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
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
