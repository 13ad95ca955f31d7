/*
 * Computes SHA-1 over a message delivered in pieces. Update hashes whole 64-byte blocks straight
 * from the caller's memory and keeps a remainder of under 64 bytes in pending, which the next call
 * fills up first. Finish feeds the padding through Update too, so it alters the state, and Reset
 * has to come before another message.
 */
#include "product/tl/Sha1.h"

#include <cstring>

namespace GenTLCore {
namespace PovixTL {

namespace {

// Needs bits from 1 to 31; 0 would shift by 32, which is undefined for a 32-bit value.
inline uint32_t Rotl(uint32_t value, unsigned bits)
{
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

void Sha1::Reset()
{
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    state[4] = 0xC3D2E1F0;
    pendingBytes = 0;
    messageBytes = 0;
}

void Sha1::ProcessBlock(const uint8_t *block)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Words are assembled big-endian by shifts, so the host's byte order doesn't matter.
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i)
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1::Update(const void *data, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    messageBytes += size;
    if (pendingBytes > 0) {
        // With 10 bytes pending and 100 arriving, 54 complete the block and the other 46 end up
        // pending.
        const size_t take = size < 64 - pendingBytes ? size : 64 - pendingBytes;
        std::memcpy(pending + pendingBytes, bytes, take);
        pendingBytes += take;
        bytes += take;
        size -= take;
        if (pendingBytes < 64)
            return;
        ProcessBlock(pending);
        pendingBytes = 0;
    }
    for (; size >= 64; size -= 64, bytes += 64)
        ProcessBlock(bytes);
    if (size > 0) {
        std::memcpy(pending, bytes, size);
        pendingBytes = size;
    }
}

Sha1::Digest Sha1::Finish()
{
    // Taken before Update runs, because Update adds the padding to messageBytes.
    const uint64_t messageBits = messageBytes * 8;
    // One 0x80 byte, zeros up to 56 bytes into a block, then the bit length big-endian.
    uint8_t padding[72] = {0x80};
    // For 3 pending bytes this is 53, and 53 + 8 padding bytes complete one block. For 56 it is
    // 64, the largest case, which exactly fills the 72-byte buffer.
    const size_t zeroFill = pendingBytes < 56 ? 56 - pendingBytes : 120 - pendingBytes;
    for (int i = 0; i < 8; ++i)
        padding[zeroFill + i] = uint8_t(messageBits >> (56 - 8 * i));
    Update(padding, zeroFill + 8);

    Digest digest;
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(state[i] >> 24);
        digest[4 * i + 1] = uint8_t(state[i] >> 16);
        digest[4 * i + 2] = uint8_t(state[i] >> 8);
        digest[4 * i + 3] = uint8_t(state[i]);
    }
    return digest;
}

std::vector<uint8_t> Sha1Of(const std::string &text)
{
    Sha1 hash;
    hash.Update(text.data(), text.size());
    const Sha1::Digest digest = hash.Finish();
    return std::vector<uint8_t>(digest.begin(), digest.end());
}

} // namespace PovixTL
} // namespace GenTLCore
