/*
 * Checks the functions that compose IDs, names and URLs, split probe IDs and paths, and format
 * text. The composed names depend on the installed branding, which is process-wide state: a test
 * calls Brand before it composes anything, and may go on changing the returned object. The probe
 * separator is the exception, read once and then kept, so a global environment installs a '#'
 * branding before the first test. Many tests walk a table of inputs and expected strings.
 */
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/GenTL.h"
#include "core/Identifiers.h"
#include "tests/core/TestBranding.h"

using namespace GenTLCore;
using GenTLCore::Testing::TestBranding;

namespace {

// The probe separator is kept from its first use for the whole process, so
// every test of this binary runs with '#' installed from the start.
class ProductBrandingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Testing::InstallBranding(MakeShared<TestBranding>()); }
};

// Registered during static initialisation, so it is in place before the tests start. The test
// framework takes ownership of the object, hence no delete.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProductBrandingEnvironment);

// Installs a branding with the given prefix (and custom IDs), keeping '#' as separator.
SharedPtr<TestBranding> Brand(const std::string &prefix)
{
    // Each call installs a fresh object, so custom IDs set by an earlier test are gone. The
    // returned pointer refers to the installed branding, and fields set through it later still
    // take effect.
    SharedPtr<TestBranding> b = MakeShared<TestBranding>();
    b->idPrefix = prefix;
    Testing::InstallBranding(b);
    return b;
}

} // namespace

TEST(Identifiers, ComposedNamesStartWithThePrefix)
{
    struct Case { const char *prefix; std::string got; std::string expected; };
    // With an empty prefix the underscore stays: the system ID becomes "_SYSTEM".
    for (const char *prefix : {"PVX", ""}) {
        Brand(prefix);
        const std::string p = prefix;
        // The names are composed while this array is initialised, so it has to come after Brand
        // and be rebuilt for each prefix.
        const Case cases[] = {
            {prefix, MakeSystemId(false), p + "_SYSTEM"},
            {prefix, MakeInterfaceId("eth0"), p + "_eth0"},
            {prefix, MakeDeviceId("1234_567", "Povix", "L1"), p + "_DEV_1234_567"},
            {prefix, MakeStreamId("tag", "0"), p + "_STM0_tag"},
            {prefix, MakeRemoteDeviceLogName("1234_567"), p + "_RMT_1234_567"},
            {prefix, MakeBufferName("tag", "0", 12), p + "_STM0_tag_BUF12"},
            {prefix, MakeBufferName("tag", "1", UINT64_MAX), p + "_STM1_tag_BUF18446744073709551615"},
        };
        for (const Case &c : cases)
            EXPECT_EQ(c.got, c.expected) << "prefix '" << c.prefix << "'";
    }
}

TEST(Identifiers, BrandingCustomIdsReplaceTheComposedOnes)
{
    SharedPtr<TestBranding> b = Brand("PVX");
    // Set after the branding was installed, which works because the ID functions ask the branding
    // at the time of the call.
    b->customDeviceId = "custom-dev";
    b->customStreamId = "custom-stm";
    EXPECT_EQ(MakeDeviceId("1", "v", "m"), "custom-dev");
    EXPECT_EQ(MakeStreamId("tag", "0"), "custom-stm");
    // The buffer name builds on whatever ID the stream has.
    EXPECT_EQ(MakeBufferName("tag", "0", 3), "custom-stm_BUF3");
    // The remote device's log name is not an ID and stays composed.
    EXPECT_EQ(MakeRemoteDeviceLogName("1"), "PVX_RMT_1");
}

TEST(Identifiers, EventNamesByType)
{
    Brand("PVX");
    // Numbers without a name of their own, up to UINT32_MAX, must give the fallback text.
    const std::pair<uint32_t, const char *> cases[] = {
        {EVENT_ERROR, "PVX_EVTerr"},          {EVENT_NEW_BUFFER, "PVX_EVTnewbuf"},
        {EVENT_FEATURE_INVALIDATE, "PVX_EVTftrinv"}, {EVENT_FEATURE_CHANGE, "PVX_EVTftrchn"},
        {EVENT_REMOTE_DEVICE, "PVX_EVTrmtdev"}, {EVENT_MODULE, "PVX_EVTmod"},
        {6, "PVX_EVTunknown"},                {EVENT_CUSTOM_ID, "PVX_EVTunknown"},
        {UINT32_MAX, "PVX_EVTunknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MakeEventName(c.first), c.second) << c.first;
}

TEST(Identifiers, SystemIdIsTheProducerPathWhenAsked)
{
    Brand("PVX");
    // In a test the code lives in the executable itself.
    char self[PATH_MAX + 1];
    // An assertion rather than an expectation: if realpath fails, the buffer has no defined
    // content to compare with.
    ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
    EXPECT_EQ(GetProducerPath(), self);
    EXPECT_EQ(MakeSystemId(true), self);
    EXPECT_EQ(MakeSystemId(false), "PVX_SYSTEM");
}

TEST(Identifiers, LocalPortUrl)
{
    // Address and length are both written in hexadecimal without a 0x prefix: 4096 characters
    // become 1000.
    EXPECT_EQ(MakeLocalPortUrl("a.xml", std::string(4096, 'x'), 0xF0000000u), "local:a.xml;f0000000;1000");
    EXPECT_EQ(MakeLocalPortUrl("b.xml", "", 0), "local:b.xml;0;0");
    EXPECT_EQ(MakeLocalPortUrl("c.xml", std::string(0xABC, 'x'), 0xFFFFFFFFFFFFFFFFull),
              "local:c.xml;ffffffffffffffff;abc");
}

TEST(Identifiers, PathPieces)
{
    struct Case { const char *path; const char *file; const char *dir; };
    // The cut is at the last separator of either kind, so "a/b\\c" splits at the backslash.
    // Without a separator the whole text is the file name, and for "/" both parts are empty.
    const Case cases[] = {
        {"/usr/lib/PovixTL.cti", "PovixTL.cti", "/usr/lib"},
        {"C:\\x\\y.cti", "y.cti", "C:\\x"},
        {"a/b\\c", "c", "a/b"},
        {"dir/", "", "dir"},
        {"plain.cti", "plain.cti", ""},
        {"", "", ""},
        {"/", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileNameOfPath(c.path), c.file) << c.path;
        EXPECT_EQ(DirectoryOfPath(c.path), c.dir) << c.path;
    }
}

TEST(Identifiers, HostIsLittleEndianAsReported)
{
    const uint16_t one = 1;
    // Looks at the first byte in memory of a 16-bit 1, an answer independent of the function under
    // test. It is 1 only on a little-endian host.
    EXPECT_EQ(*reinterpret_cast<const uint8_t *>(&one), 1);
    EXPECT_TRUE(IsHostLittleEndian());
}

TEST(ProbeId, SplitsKeyAndValue)
{
    struct Case { const char *id; bool isProbe; const char *key; const char *value; };
    // The leading separator marks a probe, the second one ends the key, and later ones belong to
    // the value: "#a#b#c" gives "a" and "b#c". Without a second separator both parts stay empty,
    // though the ID still counts as a probe.
    const Case cases[] = {
        {"#port#12", true, "port", "12"},
        {"#port", true, "", ""},
        {"##x", true, "", "x"},
        {"#a#b#c", true, "a", "b#c"},
        {"#a#", true, "a", ""},
        {"#", true, "", ""},
        {"port#12", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(IsProbeId(c.id), c.isProbe);
        // Filled beforehand to show that both outputs are overwritten even when the ID is no
        // probe.
        std::string key = "stale", value = "stale";
        SplitProbeId(c.id, key, value);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
}

TEST(ProbeId, SeparatorIsKeptFromFirstUse)
{
    std::string key, value;
    // Makes sure the separator has been read before the branding changes below.
    EXPECT_TRUE(IsProbeId("#k#v"));
    SplitProbeId("#k#v", key, value);
    SharedPtr<TestBranding> b = Brand("PVX");
    b->probeSeparator = '@';
    EXPECT_TRUE(IsProbeId("#k#v"));
    EXPECT_FALSE(IsProbeId("@k@v"));
    SplitProbeId("#k#v", key, value);
    EXPECT_EQ(key, "k");
    // Replaces the branding that carries '@', so that later tests don't inherit it.
    Brand("PVX");
}

TEST(TextHelpers, StringFromCharBuffer)
{
    // No terminator inside the length: exactly `length` characters are read,
    // and ASan sees any byte beyond.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(StringFromCharBuffer(unterminated, 3), "abc");
    EXPECT_EQ(StringFromCharBuffer(unterminated, 2), "ab");
    // A NUL inside the given length ends the text early.
    EXPECT_EQ(StringFromCharBuffer("ab\0cd", 5), "ab");
    EXPECT_EQ(StringFromCharBuffer(nullptr, 5), "");
    EXPECT_EQ(StringFromCharBuffer(unterminated, 0), "");
    EXPECT_EQ(StringFromCharBuffer(unterminated, -1), "");
    // A negative length must count as empty; converted to an unsigned size it would become
    // enormous.
    EXPECT_EQ(StringFromCharBuffer(unterminated, INT64_MIN), "");
}

TEST(TextHelpers, SplitNonEmptyDropsEmptyPieces)
{
    struct Case { const char *text; std::vector<std::string> pieces; };
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {",,a,,b,", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {"single", {"single"}},
    };
    for (const Case &c : cases) {
        // The old content must be replaced, not appended to.
        std::vector<std::string> pieces = {"stale"};
        SplitNonEmpty(c.text, ',', pieces);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

TEST(TextHelpers, FormatBytePreview)
{
    const unsigned char nine[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // At most eight bytes are shown. The ninth only adds the dots, and exactly eight bytes get
    // none.
    EXPECT_EQ(FormatBytePreview(nine, 9), "{ 00 01 02 03 04 05 06 07 ... }");
    EXPECT_EQ(FormatBytePreview(nine, 8), "{ 00 01 02 03 04 05 06 07 }");
    const unsigned char high[2] = {0xAB, 0xF0};
    EXPECT_EQ(FormatBytePreview(high, 2), "{ ab f0 }");
    EXPECT_EQ(FormatBytePreview(nine, 0), "{ }");
    // A null pointer has its own text, whatever the length says.
    EXPECT_EQ(FormatBytePreview(nullptr, 4), "{ null }");
}

TEST(TextHelpers, ToLowerCopyLeavesHighBytes)
{
    EXPECT_EQ(ToLowerCopy("PoRt_ID-9"), "port_id-9");
    // Bytes above 0x7f go through the C library as unsigned values.
    EXPECT_EQ(ToLowerCopy("\xC4\xFF" "A"), "\xC4\xFF" "a");
}

TEST(TextHelpers, RemoteDeviceXmlFileNameHasNoLeadingZeros)
{
    SharedPtr<TestBranding> b = Brand("PVX");
    b->remoteXmlPrefix = "Povix_RD_";
    // Zeros are dropped per byte, not just at the front: 0A, FF, 00 and 10 become "a", "ff", "0"
    // and "10".
    EXPECT_EQ(MakeRemoteDeviceXmlFileName({0x0A, 0xFF, 0x00, 0x10}), "Povix_RD_aff010");
    EXPECT_EQ(MakeRemoteDeviceXmlFileName({}), "Povix_RD_");
}

// IDs are composed on consumer threads at once; the one-time separator read
// must be safe when the first uses race.
TEST(ProbeId, ConcurrentUseAgrees)
{
    std::vector<std::thread> threads;
    // Each thread writes its own int, which needs no lock. A vector of bool packs its elements
    // into shared words, where such writes would race.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &results] {
            std::string key, value;
            SplitProbeId("#serial#42", key, value);
            results[i] = IsProbeId("#x") && key == "serial" && value == "42";
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 1);
}
