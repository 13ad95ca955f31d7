// The remote device whose port reaches device memory: its URLs are the device's manifest,
// every port access goes to the memory hooks with its arguments unchanged and their code
// comes back unchanged, and its port information follows the product's endianness and
// writability answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "modules/GenTLGenuineRemoteDevice.h"
#include "tests/fake/FakeTags.h"

using namespace GenTLCore;
using namespace GenTLCore::Fake;

namespace {

// Device memory of 64 bytes at address 0x1000; every hook call is recorded.
class MemoryDevice : public GenTLGenuineRemoteDevice
{
public:
    struct Call
    {
        bool write;
        uint64_t address;
        // Kept only to compare addresses; the buffer belongs to the caller and is not read through
        // this pointer later.
        const void *buffer;
        size_t size;
    };

    // Inside the parentheses of the initialiser the name means the parameter, so the argument is
    // moved into the member of the same name.
    MemoryDevice(SharedPtr<DeviceTag> tag, std::vector<PortURLInfo> manifest)
        : GenTLGenuineRemoteDevice(std::move(tag)), manifest(std::move(manifest))
    {
    }

    std::vector<PortURLInfo> GetManifestTable() override
    {
        ++manifestCalls;
        return manifest;
    }
    GC_ERROR ReadDeviceMemory(uint64_t address, void *buffer, size_t *size) override
    {
        // Recorded before the failure check, with the size as it was requested, so failed accesses
        // are counted as well.
        calls.push_back({false, address, buffer, *size});
        // A failing access leaves the buffer and *size alone, so a size of 0 seen by a test must
        // have been set by the port.
        if (failure != GC_ERR_SUCCESS)
            return failure;
        // The address becomes an offset into the array, 0x1002 giving 2. Tests must keep the whole
        // access within 0x1000 to 0x103F, since the hook does not check the range.
        std::memcpy(buffer, memory + (address - kBase), *size);
        return GC_ERR_SUCCESS;
    }
    GC_ERROR WriteDeviceMemory(uint64_t address, const void *buffer, size_t *size) override
    {
        calls.push_back({true, address, buffer, *size});
        if (failure != GC_ERR_SUCCESS)
            return failure;
        std::memcpy(memory + (address - kBase), buffer, *size);
        return GC_ERR_SUCCESS;
    }
    bool IsLittleEndian() override { return littleEndian; }
    bool IsWritable() override { return writable; }

    static constexpr uint64_t kBase = 0x1000;
    std::vector<PortURLInfo> manifest;
    int manifestCalls = 0;
    std::vector<Call> calls;
    GC_ERROR failure = GC_ERR_SUCCESS;
    uint8_t memory[64] = {};
    bool littleEndian = false;
    bool writable = false;
};

SharedPtr<DeviceTag> Tag()
{
    FakeDeviceInfo info;
    info.id = "cam7";
    info.vendor = "Maker";
    info.model = "M1";
    info.version = "2.3";
    return SharedPtr<DeviceTag>(new FakeDeviceTag(info));
}

PortURLInfo Entry(const std::string &url, uint64_t address, uint64_t size)
{
    PortURLInfo entry;
    entry.url = url;
    entry.registerAddress = address;
    entry.fileSize = size;
    // Everything after the last colon: "local:dev.xml;1000;40" gives "dev.xml;1000;40". Without a
    // colon, npos + 1 wraps to 0 and the whole URL is taken.
    entry.fileName = url.substr(url.rfind(':') + 1);
    return entry;
}

std::string UrlText(GenTLPort &port, uint32_t index)
{
    // Zeroed, so a failed query returns an empty string and the comparison in the test fails
    // cleanly.
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(port.GetPortURLInfo(index, URL_INFO_URL, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

// Restores the global log level when the scope ends, also when an ASSERT leaves the test early, so
// later tests are not affected.
struct LogLevelGuard
{
    uint64_t saved = CurrentLogLevel.load();
    ~LogLevelGuard() { CurrentLogLevel = saved; }
};

} // namespace

// Catches a manifest that is not installed whole and in order, or asked again per query.
TEST(GenuineRemoteDevice, ManifestEntriesBecomeThePortUrls)
{
    MemoryDevice device(Tag(), {Entry("local:dev.xml;1000;40", 0x1000, 0x40),
                                Entry("file:///opt/dev/dev2.xml", 0, 0x200)});
    device.EnsureInitialized();
    // The second call must find the device initialised already; asking for the manifest again
    // would raise the counter to 2.
    device.EnsureInitialized();
    EXPECT_EQ(device.manifestCalls, 1);
    uint32_t count = 0;
    ASSERT_EQ(device.GetNumPortURLs(&count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(UrlText(device, 0), "local:dev.xml;1000;40");
    EXPECT_EQ(UrlText(device, 1), "file:///opt/dev/dev2.xml");
    uint64_t address = 0;
    size_t size = sizeof address;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(device.GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(address, 0x1000u);
}

// An empty manifest leaves the port without URLs and says so in the log at Info.
TEST(GenuineRemoteDevice, EmptyManifestLeavesNoUrlAndIsLogged)
{
    // Has to come before the assignment below, because it saves the level it finds when it is
    // constructed.
    LogLevelGuard guard;
    CurrentLogLevel = LogLevelInfo;
    MemoryDevice device(Tag(), {});
    // Capturing starts just before initialisation and ends right after it, so the text comes from
    // that step alone.
    testing::internal::CaptureStderr();
    device.EnsureInitialized();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Remote device manifest table is reported empty \n"), std::string::npos) << log;
    // Starts at 7 so that the 0 expected below can only come from the call.
    uint32_t count = 7;
    ASSERT_EQ(device.GetNumPortURLs(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
}

// Catches a port that changes the address, buffer or size on the way to device memory,
// or that replaces the memory's own code.
TEST(GenuineRemoteDevice, PortAccessesReachDeviceMemoryUnchanged)
{
    MemoryDevice device(Tag(), {Entry("local:dev.xml;1000;40", 0x1000, 0x40)});
    device.EnsureInitialized();
    const uint8_t written[5] = {1, 2, 3, 4, 5};
    size_t size = sizeof written;
    ASSERT_EQ(device.WritePort(0x1003, written, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, sizeof written);
    uint8_t read[8] = {};
    size = sizeof read;
    ASSERT_EQ(device.ReadPort(0x1002, read, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, sizeof read);
    // The write at 0x1003 fills offsets 3 to 7 with 1 to 5. Reading 8 bytes from 0x1002 covers
    // offsets 2 to 9, so one zero comes before the data and two follow it.
    const uint8_t expected[8] = {0, 1, 2, 3, 4, 5, 0, 0};
    EXPECT_EQ(std::memcmp(read, expected, sizeof read), 0);
    // One hook call per port call: an access is neither split nor repeated.
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_TRUE(device.calls[0].write);
    EXPECT_EQ(device.calls[0].address, 0x1003u);
    // The same address means the port passes the caller's buffer straight through, without a copy
    // in between.
    EXPECT_EQ(device.calls[0].buffer, written);
    EXPECT_EQ(device.calls[0].size, 5u);
    EXPECT_FALSE(device.calls[1].write);
    EXPECT_EQ(device.calls[1].address, 0x1002u);
    EXPECT_EQ(device.calls[1].buffer, read);
    EXPECT_EQ(device.calls[1].size, 8u);

    // The memory's failure comes back as it is; the port reports nothing transferred.
    device.failure = GC_ERR_IO;
    // Set before the accesses, as a memory hook would do it; finding the same text at the end
    // shows that neither port call replaced it.
    SetLastError(GC_ERR_IO, "device memory unreachable");
    size = sizeof read;
    EXPECT_EQ(device.ReadPort(0x1000, read, &size), GC_ERR_IO);
    EXPECT_EQ(size, 0u);
    size = sizeof written;
    EXPECT_EQ(device.WritePort(0x1000, written, &size), GC_ERR_IO);
    EXPECT_EQ(size, 0u);
    ThreadErrorRecord error;
    ASSERT_TRUE(GetLastError(error));
    EXPECT_EQ(error.text, "device memory unreachable");
}

// The port information follows the product's endianness and writability answers; the
// identity texts are the tag's.
TEST(GenuineRemoteDevice, PortInfoFollowsTheProductsAnswers)
{
    auto text = [](GenTLPort &port, PORT_INFO_CMD command) {
        char buffer[256] = {};
        size_t size = sizeof buffer;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(port.GetPortInfo(command, &type, buffer, &size), GC_ERR_SUCCESS);
        return std::string(buffer);
    };
    auto flag = [](GenTLPort &port, PORT_INFO_CMD command) {
        // Starts nonzero, so a flag that was not written would read as true and fail the checks
        // that expect false.
        bool8_t value = 7;
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(port.GetPortInfo(command, &type, &value, &size), GC_ERR_SUCCESS);
        return value != 0;
    };
    struct Case
    {
        bool littleEndian;
        bool writable;
    };
    // The last case differs from the first only in endianness and from the second only in
    // writability, so each answer is seen to change its own flags.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.littleEndian) + std::to_string(c.writable));
        MemoryDevice device(Tag(), {});
        device.littleEndian = c.littleEndian;
        device.writable = c.writable;
        device.EnsureInitialized();
        EXPECT_EQ(flag(device, PORT_INFO_LITTLE_ENDIAN), c.littleEndian);
        // The two endianness flags are expected to be opposites, both taken from the single
        // IsLittleEndian answer.
        EXPECT_EQ(flag(device, PORT_INFO_BIG_ENDIAN), !c.littleEndian);
        EXPECT_EQ(flag(device, PORT_INFO_ACCESS_WRITE), c.writable);
        // Expected in every case: a port that is not writable still counts as readable and
        // available.
        EXPECT_TRUE(flag(device, PORT_INFO_ACCESS_READ));
        EXPECT_FALSE(flag(device, PORT_INFO_ACCESS_NA));
    }
    MemoryDevice device(Tag(), {});
    device.EnsureInitialized();
    EXPECT_EQ(text(device, PORT_INFO_MODULE), "Device");
    EXPECT_EQ(text(device, PORT_INFO_PORTNAME), "Device");
    EXPECT_EQ(text(device, PORT_INFO_VENDOR), "Maker");
    EXPECT_EQ(text(device, PORT_INFO_MODEL), "M1");
    EXPECT_EQ(text(device, PORT_INFO_VERSION), "2.3");
    EXPECT_EQ(text(device, PORT_INFO_ID), device.GetID());
    // The tag's id only has to appear somewhere in the device ID, which may hold more text around
    // it.
    EXPECT_NE(device.GetID().find("cam7"), std::string::npos);
}
