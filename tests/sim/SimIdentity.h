#pragma once

// Who the simulated sensor is. One record answers every place a host asks: discovery (KOVA),
// the descriptor and settings texts, and the linearisation table. A host that compares what
// discovery told with what the opened sensor says therefore finds one sensor.

#include <cstddef>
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

/// The longest article number: the device's model registers hold 64 bytes.
constexpr size_t kMaxArticleNumber = 64;

/// What an article number is: a model such as 7730 or Zeph2-100, as the device's model registers
/// show it and as its device ID ("<article>_<serial>") begins.
inline std::string ArticleNumberTakes()
{
    return "up to " + std::to_string(kMaxArticleNumber) + " letters, digits and hyphens with a digit, no hyphen first";
}

/// Whether \p text is an article number a sensor could say (ArticleNumberTakes).
inline bool IsArticleNumber(const std::string &text)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > kMaxArticleNumber || !(letter(text[0]) || digit(text[0])))
        return false;
    bool anyDigit = false;
    for (char c : text) {
        if (!letter(c) && !digit(c) && c != '-')
            return false;
        anyDigit = anyDigit || digit(c);
    }
    return anyDigit;
}

/// The longest user string or type: the remote device's user ID register holds 128 bytes.
constexpr size_t kMaxIdentityText = 128;

/// What a free text of the identity (the user string, the type) is: what a discovery reply
/// carries as it is. A reply quotes each value, and a host reads a value that begins with a
/// blank, "/" or ">" as empty.
inline std::string IdentityTextTakes()
{
    return "up to " + std::to_string(kMaxIdentityText) + " printable ASCII characters but \", not a blank, / or > first";
}

/// Whether \p text is a free text a sensor could say (IdentityTextTakes); empty is one.
inline bool IsIdentityText(const std::string &text)
{
    if (text.size() > kMaxIdentityText)
        return false;
    if (!text.empty() && (text[0] == ' ' || text[0] == '/' || text[0] == '>'))
        return false;
    for (char c : text) {
        if (c < ' ' || c > '~' || c == '"')
            return false;
    }
    return true;
}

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
