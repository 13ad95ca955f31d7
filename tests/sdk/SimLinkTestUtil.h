#pragma once

// A simulated sensor on an ephemeral loopback port and one connection to it
// through the flat functions, for the SDK tests against the sensor simulator.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/Singelton.h"
#include "tests/sim/SensorSimulator.h"

namespace simlinktest {

constexpr int kWaitMs = 10000;
constexpr int kColumns = 2048;

// Looks every 2 ms until done() holds; false once the time-out has run out.
inline bool WaitUntil(const std::function<bool()> &done, int timeoutMs = kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Link
{
public:
    // ready: the connection was made and, with waitReady, its status reached 3 (up).
    explicit Link(PovixSim::SimulatorConfig config = PovixSim::SimulatorConfig(), bool waitReady = true)
    {
        config.address = "127.0.0.1";
        config.port = 0;
        sim = std::make_unique<PovixSim::SensorSimulator>(config);
        std::string error;
        if (!sim->Start(&error)) {
            ADD_FAILURE() << error;
            return;
        }
        std::string port = std::to_string(sim->Port());
        const char ip[] = "127.0.0.1";
        handle = Ostrek_Connect(ip, port.data(), 0);
        if (!handle) {
            ADD_FAILURE() << "connect";
            return;
        }
        ready = !waitReady || WaitUntil([this] {
            int status = 0;
            return Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3;
        });
    }
    ~Link() { Disconnect(); }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    void Disconnect()
    {
        if (handle)
            Ostrek_Disconnect(handle);
        handle = nullptr;
    }

    COstrek &Connection() { return *Singelton::getInstance().ConnectionOf(handle); }
    int Command(const char *text) { return Ostrek_WriteData(handle, text, int(strlen(text))); }

    // Queues n containers and waits until all of them are in the FIFO.
    bool Queue(uint32_t n)
    {
        const uint32_t before = Connection().Fifo().EntryCount();
        sim->QueueDataContainers(n);
        return WaitUntil([&] { return Connection().Fifo().EntryCount() >= before + n; });
    }

    std::unique_ptr<PovixSim::SensorSimulator> sim;
    void *handle = nullptr;
    bool ready = false;
};

} // namespace simlinktest
