#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief SHA-1 of a byte stream that arrives in pieces of any size.
 *
 * The digests of the served GenApi texts are made with it: a consumer compares them with
 * the SHA-1 of the bytes it read from the port, so every byte counts and nothing is added.
 */
class Sha1
{
public:
    static constexpr size_t DigestBytes = 20;
    using Digest = std::array<uint8_t, DigestBytes>;

    Sha1() { Reset(); }

    /// Starts a new message.
    void Reset();
    /// Appends \a size bytes of the message (none when \a size is 0; \a data may then be null).
    void Update(const void *data, size_t size);
    /// The digest of everything appended since the last Reset; the object needs a Reset
    /// before it takes the next message.
    Digest Finish();

private:
    void ProcessBlock(const uint8_t *block);

    uint32_t state[5];
    uint8_t pending[64];    // the message's bytes not yet in a whole block
    size_t pendingBytes;
    uint64_t messageBytes;  // the length goes into the padding modulo 2^64 bits
};

/// The 20-byte SHA-1 of every byte of \a text (no terminator).
std::vector<uint8_t> Sha1Of(const std::string &text);

} // namespace PovixTL
} // namespace GenTLCore
