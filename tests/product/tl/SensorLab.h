#pragma once

// Simulated sensors on an Ethernet segment of network namespaces (tests/netns/NetnsLab.h):
// each sensor has a namespace of its own with its address, answers KOVA (SimKova) and,
// when asked, serves the sensor connection on port 32001 (SensorSimulator). The host side
// is a namespace too; a test moves its thread there (ScopedNetns) for the calls that
// discover or connect, so every datagram and connection stays on the segment. Everything
// goes away with the lab object, whatever way the test ends.

#include <memory>
#include <string>
#include <vector>

#include "tests/netns/NetnsLab.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimKova.h"

namespace GenTLCore {
namespace Testing {

/// One simulated sensor of a lab: its namespace address and its KOVA identity.
struct LabSensor
{
    std::string cidr;                 // "10.77.0.11/24": the namespace's address
    PovixSim::KovaConfig kova;        // what it answers to a discovery
    bool tcp = true;                  // also serve the sensor connection on port 32001
    PovixSim::SimulatorConfig sim;    // its address is set from cidr, its identity from kova
};

/// A sensor at \a address on the lab's default segment 10.77.0.0/24, with a MAC and serial
/// made from \a tag (two hexadecimal digits).
inline LabSensor MakeLabSensor(const std::string &address, const std::string &tag)
{
    LabSensor s;
    s.cidr = address + "/24";
    s.kova.identity.ipAddress = address;
    s.kova.identity.gateway = "10.77.0.254";
    s.kova.identity.macAddress = "02:50:4F:56:00:" + tag;
    s.kova.identity.serialNumber = "1000" + tag;
    s.kova.identity.userString = "sensor " + tag;
    return s;
}

class SensorLab
{
public:
    ~SensorLab()
    {
        // The servers end before their namespaces do; a KOVA server asks its sensor's
        // connection side whether a host holds it, so it ends first.
        kovas.clear();
        sims.clear();
    }

    bool Create(const std::vector<LabSensor> &sensors, std::string &error,
                const PovixNetns::LabOptions &options = PovixNetns::LabOptions())
    {
        if (!lab.Create(options, error))
            return false;
        for (const LabSensor &s : sensors) {
            const int index = lab.AddSensor(s.cidr, error);
            if (index < 0)
                return false;
            std::unique_ptr<PovixSim::SensorSimulator> sim;
            std::unique_ptr<PovixSim::SimKova> kova;   // ends before the sensor it asks
            bool started = false;
            const bool ran = lab.Sensor(size_t(index)).Run([&] {
                PovixSim::KovaConfig kovaConfig = s.kova;
                started = true;
                if (s.tcp) {
                    PovixSim::SimulatorConfig config = s.sim;
                    config.address = s.cidr.substr(0, s.cidr.find('/'));
                    // One sensor: the connection says who it is as its discovery reply does.
                    config.identity = static_cast<const PovixSim::SensorIdentity &>(s.kova.identity);
                    config.port = 32001;
                    sim.reset(new PovixSim::SensorSimulator(config));
                    started = sim->Start(&error);
                    // As a sensor does: CONNECTED while a host is connected to it.
                    PovixSim::SensorSimulator *connections = sim.get();
                    if (!kovaConfig.hostConnected)
                        kovaConfig.hostConnected = [connections] { return connections->HostConnected(); };
                }
                if (started) {
                    kova.reset(new PovixSim::SimKova(kovaConfig));
                    started = kova->Start(&error);
                }
            });
            if (!ran || !started) {
                if (error.empty())
                    error = "a sensor could not start in its namespace";
                return false;
            }
            kovas.push_back(std::move(kova));
            sims.push_back(std::move(sim));
        }
        return true;
    }

    const PovixNetns::Netns &Host() const { return lab.Host(); }
    PovixSim::SimKova &Kova(size_t i) { return *kovas.at(i); }
    /// Null for a sensor made without its connection side.
    PovixSim::SensorSimulator *Sim(size_t i) { return sims.at(i).get(); }
    size_t Size() const { return kovas.size(); }

private:
    PovixNetns::NetnsLab lab;
    std::vector<std::unique_ptr<PovixSim::SimKova>> kovas;
    std::vector<std::unique_ptr<PovixSim::SensorSimulator>> sims;
};

} // namespace Testing
} // namespace GenTLCore
