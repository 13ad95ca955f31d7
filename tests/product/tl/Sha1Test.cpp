// The project's SHA-1: the digests the branding hands out must equal what any consumer
// computes over the bytes it read from a port.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "product/tl/Sha1.h"

using namespace GenTLCore::PovixTL;

namespace {

std::string Hex(const std::vector<uint8_t> &digest)
{
    std::string text;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

struct Vector {
    const char *why;
    std::string message;
    const char *digest;
};

// The first five are the FIPS 180 examples; the lengths around 56 and 64 bytes put the
// length field into the same block, exactly fill one, or push it into a second block.
const Vector kVectors[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc, one block", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448 bits, padding needs a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"896 bits, two whole blocks",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
     "nopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {"one million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"55 bytes, length fits behind the 0x80", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"56 bytes", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"63 bytes", std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {"64 bytes, exactly one block", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"65 bytes", std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    {"119 bytes", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {"120 bytes", std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
};

} // namespace

TEST(Sha1, KnownDigests)
{
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.why);
        const std::vector<uint8_t> digest = Sha1Of(v.message);
        ASSERT_EQ(digest.size(), 20u);
        EXPECT_EQ(Hex(digest), v.digest);
    }
}

// Catches a fault in the carry of bytes between Update calls: every split of a message
// into two pieces, and a byte-by-byte feed, give the digest of the whole.
TEST(Sha1, PiecewiseFeedEqualsOneShot)
{
    const std::string message = kVectors[3].message;  // 112 bytes: two blocks
    for (size_t split = 0; split <= message.size(); ++split) {
        SCOPED_TRACE(split);
        Sha1 hash;
        hash.Update(message.data(), split);
        hash.Update(message.data() + split, message.size() - split);
        const Sha1::Digest digest = hash.Finish();
        EXPECT_EQ(Hex({digest.begin(), digest.end()}), kVectors[3].digest);
    }

    Sha1 hash;
    for (char c : kVectors[4].message)
        hash.Update(&c, 1);
    hash.Update(nullptr, 0);
    const Sha1::Digest digest = hash.Finish();
    EXPECT_EQ(Hex({digest.begin(), digest.end()}), kVectors[4].digest);
}

// A reused object starts from the initial state, not from the previous message's.
TEST(Sha1, ResetStartsANewMessage)
{
    Sha1 hash;
    hash.Update("garbage", 7);
    (void)hash.Finish();
    hash.Reset();
    hash.Update("abc", 3);
    const Sha1::Digest digest = hash.Finish();
    EXPECT_EQ(Hex({digest.begin(), digest.end()}), kVectors[1].digest);
}
