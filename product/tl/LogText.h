#pragma once

#include <string>

namespace GenTLCore {
namespace PovixTL {

/// A copy of text from the network fit for a log line: control characters
/// become '?', so a reply cannot break the one-line-per-message form.
inline std::string PrintableText(std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

} // namespace PovixTL
} // namespace GenTLCore
