#pragma once

// A simulated sensor on an ephemeral loopback port and the real SDK's connection to it, for
// the product tests against the simulator.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "product/device/SensorSdk.h"
#include "tests/sim/SensorSimulator.h"

namespace GenTLCore {
namespace Testing {

class SimulatedSensorTest : public ::testing::Test
{
protected:
    static constexpr int kWaitMs = 10000;

    /// Disconnects and stops the simulator; a derived fixture lets go of what uses the
    /// connection first.
    void TearDown() override
    {
        if (handle != nullptr)
            PovixTL::SystemSensorSdk().Disconnect(handle);
        handle = nullptr;
        sim.reset();
    }

    /// Starts the simulator with these settings, connects the SDK and waits until the
    /// connection is up and the SDK's start-up command has reached the sensor.
    void Open(const std::map<std::string, std::string> &settings = {})
    {
        PovixSim::SimulatorConfig config;
        config.port = 0;
        sim = std::make_unique<PovixSim::SensorSimulator>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        for (const auto &kv : settings)
            sim->SetSetting(kv.first, kv.second);
        const std::string port = std::to_string(sim->Port());
        handle = PovixTL::SystemSensorSdk().Connect("127.0.0.1", port.c_str(), 0);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForReady());
        ASSERT_GE(sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
    }

    // The connect status has no event of its own: look until it holds or time runs out.
    bool WaitForReady()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            int status = -1;
            if (PovixTL::SystemSensorSdk().GetConnectStatus(handle, &status) == 0 && status == 3)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<PovixSim::SensorSimulator> sim;
    void *handle = nullptr;
};

} // namespace Testing
} // namespace GenTLCore
