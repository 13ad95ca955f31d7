#pragma once

// Who the simulated sensor is. One record answers every place a host asks: discovery (KOVA),
// the descriptor and settings texts, and the linearisation table. A host that compares what
// discovery told with what the opened sensor says therefore finds one sensor.

#include <cstdint>
#include <string>

namespace PovixSim {

/// The serial number of a simulated sensor nobody gave another.
constexpr uint64_t kDefaultSerialNumber = 100001;

struct SensorIdentity
{
    /// KOVA ARTICLENUMBER and the descriptor's OrderNumber: the model.
    std::string articleNumber = "7730";
    /// KOVA SERIAL, the descriptor's SerialNumber and, when it is a decimal number, the
    /// table's serial number record.
    std::string serialNumber = std::to_string(kDefaultSerialNumber);
    /// The descriptor's Producer. Discovery carries no vendor; a host shows its own for the
    /// sensors it finds, the maker's name.
    std::string producer = "Tarvik Dru GmbH";
    /// KOVA ETHADDR and the descriptor's MAC.
    std::string macAddress = "02:50:4F:56:00:01";
    /// KOVA USERSTRING and the descriptor's UserString at power-up.
    std::string userString = "PovixSim";
};

/// The serial number as the table's serial record carries it: the decimal number, or 0 when
/// the text is no decimal number that fits 64 bits.
inline uint64_t TableSerialNumber(const SensorIdentity &identity)
{
    const std::string &text = identity.serialNumber;
    if (text.empty() || text.size() > 19)
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

}  // namespace PovixSim
