// The product interface's discovery and DeviceForceIP against simulated sensors, each in a
// network namespace of its own on one segment with the host (tests/product/tl/SensorLab.h):
// the device list with each sensor's record and access status, rediscovery keeping the
// device objects, and a network setting through the interface's registers that sends the
// exact request and moves the sensor.

// First (see there).
#include "tests/product/tl/PovixBrandedTest.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BrandingControl.h"
#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"
#include "product/tl/AddressText.h"
#include "product/tl/GenTLBrandingPovix.h"
#include "product/tl/GenTLInterfacePovix.h"
#include "product/tl/GenTLLocalDevicePovix.h"
#include "product/tl/InterfaceTagPovix.h"
#include "product/tl/KovaDiscovery.h"
#include "product/tl/ProductModuleRegisters.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/tl/SensorLab.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::Testing;

namespace {

uint64_t AddressOf(uint32_t id)
{
    for (const ProductRegister &r : kInterfaceProductRegisters)
        if (r.descriptor.id == id)
            return r.descriptor.address;
    return 0;
}

class InterfaceOnSegment : public PovixBrandedTest
{
protected:
    void TearDown() override
    {
        itf.Reset();
        PovixBrandedTest::TearDown();
    }

    /// The interface, made on the test's thread while it stands in the host namespace.
    void MakeInterface()
    {
        itf = MakeShared<GenTLInterfacePovix>(MakeShared<InterfaceTagPovix>(), sdk, sdk.Clock());
        itf->EnsureInitialized();
    }
    GC_ERROR Update()
    {
        bool8_t changed = 0;
        return itf->UpdateDeviceList(&changed, 0);
    }
    /// Discoveries until one lists \a count devices: a request or reply is a datagram, and a
    /// reply after the collection's window is not taken. False when none did within a deadline.
    /// \a rounds, when given, counts the discoveries: more than one means one missed a reply,
    /// and a device that misses a discovery is dropped and made anew by the next.
    bool UpdateUntilListed(size_t count, int *rounds = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int made = 0;
        do {
            ++made;
            if (rounds)
                *rounds = made;
            if (Update() != GC_ERR_SUCCESS)
                return false;
            if (Devices().size() == count)
                return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::vector<GenTLLocalDevicePovix *> Devices()
    {
        uint32_t count = 0;
        EXPECT_EQ(itf->GetNumDevices(&count), GC_ERR_SUCCESS);
        std::vector<GenTLLocalDevicePovix *> devices;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t index = i;
            size_t size = sizeof index;
            EXPECT_EQ(itf->WritePort(0x10000008, &index, &size), GC_ERR_SUCCESS);
            devices.push_back(dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice()));
        }
        return devices;
    }
    /// Selects the device with \a id; false when it is not listed.
    bool Select(const std::string &id)
    {
        const std::vector<GenTLLocalDevicePovix *> devices = Devices();
        for (uint32_t i = 0; i < devices.size(); ++i) {
            if (devices[i] != nullptr && devices[i]->GetID() == id) {
                size_t size = sizeof i;
                return itf->WritePort(0x10000008, &i, &size) == GC_ERR_SUCCESS;
            }
        }
        return false;
    }
    GC_ERROR Write32(uint32_t id, uint32_t value)
    {
        size_t size = sizeof value;
        return itf->WritePort(AddressOf(id), &value, &size);
    }
    /// A write of DeviceForceIP with \a value, written again until the sensor's confirmation
    /// comes within the collection's window (it may come after it on a busy machine; the
    /// sensor takes the same setting again) or a deadline passes.
    GC_ERROR ForceIp(uint32_t value)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        GC_ERROR err = GC_ERR_SUCCESS;
        do {
            err = Write32(RegDeviceForceIP, value);
        } while (err != GC_ERR_SUCCESS && std::chrono::steady_clock::now() < deadline);
        return err;
    }
    uint32_t Read32(uint32_t id)
    {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(itf->ReadPort(AddressOf(id), &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    Scripted::ScriptedSdk sdk;
    SharedPtr<GenTLInterfacePovix> itf;
};

} // namespace

// Each accepted reply becomes a device with its record; the access status follows the
// record (free, busy, outside every host subnet); skipped replies make no device.
TEST_F(InterfaceOnSegment, DiscoveryListsTheSensorsWithTheirAccessStatus)
{
    POVIX_SKIP_WITHOUT_NETNS();
    LabSensor free = MakeLabSensor("10.77.0.11", "0B");
    LabSensor busy = MakeLabSensor("10.77.0.12", "0C");
    busy.kova.identity.connectState = "CONNECTED";
    LabSensor outside = MakeLabSensor("192.168.55.13", "0D");
    outside.kova.identity.gateway = "192.168.55.1";
    outside.cidr = "192.168.55.13/24";
    LabSensor camera = MakeLabSensor("10.77.0.14", "0E");
    camera.kova.identity.type = "camera";
    LabSensor noMac = MakeLabSensor("10.77.0.15", "0F");
    noMac.kova.omitAttributes = {"ETHADDR"};
    LabSensor malformed = MakeLabSensor("10.77.0.16", "10");
    malformed.kova.malformedAttributes = true;
    for (LabSensor *s : {&free, &busy, &outside, &camera, &noMac, &malformed})
        s->tcp = false;

    SensorLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create({free, busy, outside, camera, noMac, malformed}, error)) << error;
    PovixNetns::ScopedNetns host(lab.Host());
    ASSERT_TRUE(host.Entered());
    MakeInterface();
    ASSERT_TRUE(UpdateUntilListed(3));

    struct Expected {
        const char *id, *ip, *user;
        int32_t access;
        uint64_t mac;
    };
    const Expected expected[] = {
        {"7730_10000B", "10.77.0.11", "sensor 0B", DEVICE_ACCESS_STATUS_READWRITE, 0x02504F56000Bull},
        {"7730_10000C", "10.77.0.12", "sensor 0C", DEVICE_ACCESS_STATUS_BUSY, 0x02504F56000Cull},
        {"7730_10000D", "192.168.55.13", "sensor 0D", DEVICE_ACCESS_STATUS_NOACCESS, 0x02504F56000Dull},
    };
    std::vector<GenTLLocalDevicePovix *> devices = Devices();
    ASSERT_EQ(devices.size(), 3u);
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(Select(e.id));
        GenTLLocalDevicePovix *device = dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice());
        ASSERT_NE(device, nullptr);
        const DeviceRecord r = device->GetTagPovix()->GetRecord();
        EXPECT_EQ(r.ipAddressText, e.ip);
        EXPECT_EQ(r.userString, e.user);
        EXPECT_EQ(r.macAddress, e.mac);
        EXPECT_EQ(device->GetAccessStatus(), e.access);
        EXPECT_EQ(device->GetModel(), "7730");
        uint32_t accessRegister = 0;
        size_t size = sizeof accessRegister;
        ASSERT_EQ(itf->ReadPort(0x1000000C, &accessRegister, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(int32_t(accessRegister), e.access);
    }

    // A second discovery finds the same sensors: the same device objects stay. A discovery
    // that missed a reply drops its device: the next complete list is then the one compared.
    std::vector<GenTLLocalDevicePovix *> again;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        ASSERT_EQ(Update(), GC_ERR_SUCCESS);
        again = Devices();
        if (again.size() == devices.size() || std::chrono::steady_clock::now() > deadline)
            break;
        ASSERT_TRUE(UpdateUntilListed(3));
        devices = Devices();
    }
    std::sort(devices.begin(), devices.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, devices);
}

// DeviceForceIP: the three force registers, then a write of DeviceForceIP sends exactly the
// network setting for the sensor's MAC; once confirmed the registers and the next open use
// the new address, and the next discovery finds the sensor there. Without force values
// written first, the device's own values go out. A setting nobody confirms fails and
// changes nothing.
TEST_F(InterfaceOnSegment, ForceIpSendsTheNetworkSettingAndMovesTheSensor)
{
    POVIX_SKIP_WITHOUT_NETNS();
    LabSensor a = MakeLabSensor("10.77.0.11", "0B");
    LabSensor b = MakeLabSensor("10.77.0.12", "0C");
    a.tcp = b.tcp = false;
    SensorLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create({a, b}, error)) << error;
    PovixNetns::ScopedNetns host(lab.Host());
    ASSERT_TRUE(host.Entered());
    MakeInterface();
    ASSERT_TRUE(UpdateUntilListed(2));

    ASSERT_TRUE(Select("7730_10000B"));
    ASSERT_EQ(Write32(RegDeviceForceIPAddress, 0x0A4D0033), GC_ERR_SUCCESS);    // 10.77.0.51
    ASSERT_EQ(Write32(RegDeviceForceSubnetMask, 0xFFFF0000), GC_ERR_SUCCESS);
    ASSERT_EQ(Write32(RegDeviceForceGateway, 0x0A4D0001), GC_ERR_SUCCESS);
    const size_t before = lab.Kova(0).Requests().size();
    ASSERT_EQ(ForceIp(0), GC_ERR_SUCCESS);

    std::vector<std::string> settings;
    const std::vector<PovixSim::KovaRequest> requests = lab.Kova(0).Requests();
    for (size_t i = before; i < requests.size(); ++i)
        settings.push_back(requests[i].text);
    ASSERT_FALSE(settings.empty());
    for (const std::string &text : settings)
        EXPECT_EQ(text, "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:0b\" "
                        "IPADDR=\"10.77.0.51\" GATEWAYIP=\"10.77.0.1\" NETMASK=\"255.255.0.0\" />");
    EXPECT_EQ(lab.Kova(0).Identity().ipAddress, "10.77.0.51");
    EXPECT_EQ(lab.Kova(1).Identity().ipAddress, "10.77.0.12");
    // The registers and the record show the new values before any discovery.
    EXPECT_EQ(Read32(RegDeviceIPAddress), 0x0A4D0033u);
    EXPECT_EQ(Read32(RegDeviceSubnetMask), 0xFFFF0000u);
    EXPECT_EQ(Read32(RegDeviceGateway), 0x0A4D0001u);
    GenTLLocalDevicePovix *moved = dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetTagPovix()->GetIpAddressText(), "10.77.0.51");

    // The next list shows the sensor at its new address, as the same device.
    int rounds = 0;
    ASSERT_TRUE(UpdateUntilListed(2, &rounds));
    ASSERT_TRUE(Select("7730_10000B"));
    // Through the listed device, not the kept pointer: should a reply have come late, the
    // device that missed a discovery was removed and the kept pointer names freed memory.
    GenTLLocalDevicePovix *listed = dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice());
    ASSERT_NE(listed, nullptr);
    if (rounds == 1) {
        EXPECT_EQ(listed, moved) << "a discovery that heard every sensor made the moved one anew";
    }
    EXPECT_TRUE(listed->MatchesProbe("ip", "10.77.0.51"));

    // Without force values written, the device's own address goes out.
    ASSERT_TRUE(Select("7730_10000C"));
    const size_t beforeB = lab.Kova(1).Requests().size();
    ASSERT_EQ(ForceIp(1), GC_ERR_SUCCESS);
    const std::vector<PovixSim::KovaRequest> requestsB = lab.Kova(1).Requests();
    ASSERT_GT(requestsB.size(), beforeB);
    EXPECT_EQ(requestsB.back().text,
              KovaDiscovery::SetNetworkRequest("02:50:4f:56:00:0c", "10.77.0.12", "255.255.255.0", "10.77.0.254"));

    // Nobody confirms a setting for a sensor that has gone: -1001, nothing changes.
    lab.Kova(1).Stop();
    ASSERT_EQ(Write32(RegDeviceForceIPAddress, 0x0A4D0063), GC_ERR_SUCCESS);
    EXPECT_EQ(Write32(RegDeviceForceIP, 1), GC_ERR_ERROR);
    ThreadErrorRecord last;
    GetLastError(last);
    EXPECT_EQ(last.text, "Setting Network Config failed");
    EXPECT_EQ(Read32(RegDeviceIPAddress), 0x0A4D000Cu);
}

// Misconfigured sensors stay listed so that DeviceForceIP can repair them: a netmask of zero
// or with holes, address fields with leading zeros (decimal: read as octal, 010.077.000.023
// would be 8.63.0.19). Each is reachable when its address lies on a host network and NOACCESS
// otherwise (a zero mask never matches every network). Forcing a good setting moves the
// sensor; the next discovery shows it repaired, as the same device.
TEST_F(InterfaceOnSegment, MisconfiguredSensorsAreListedAndForceIpRepairsThem)
{
    POVIX_SKIP_WITHOUT_NETNS();
    LabSensor zeroMask = MakeLabSensor("10.77.0.21", "15");
    zeroMask.kova.identity.netmask = "0.0.0.0";
    LabSensor holeMask = MakeLabSensor("10.77.0.22", "16");
    holeMask.kova.identity.netmask = "255.0.255.0";
    LabSensor zeros = MakeLabSensor("10.77.0.23", "17");
    zeros.kova.identity.ipAddress = "010.077.000.023";
    zeros.kova.identity.netmask = "255.255.255.000";
    zeros.kova.identity.gateway = "010.077.000.254";
    LabSensor away = MakeLabSensor("192.168.55.24", "18");
    away.cidr = "192.168.55.24/24";
    away.kova.identity.netmask = "0.0.0.0";
    away.kova.identity.gateway = "192.168.55.1";
    for (LabSensor *s : {&zeroMask, &holeMask, &zeros, &away})
        s->tcp = false;

    SensorLab lab;
    std::string error;
    ASSERT_TRUE(lab.Create({zeroMask, holeMask, zeros, away}, error)) << error;
    PovixNetns::ScopedNetns host(lab.Host());
    ASSERT_TRUE(host.Entered());
    MakeInterface();
    ASSERT_TRUE(UpdateUntilListed(4));

    struct Expected {
        const char *id, *ip;
        uint32_t address, netmask, gateway;
        int32_t access;
    };
    const Expected expected[] = {
        {"7730_100015", "10.77.0.21", 0x0A4D0015, 0x00000000, 0x0A4D00FE, DEVICE_ACCESS_STATUS_READWRITE},
        {"7730_100016", "10.77.0.22", 0x0A4D0016, 0xFF00FF00, 0x0A4D00FE, DEVICE_ACCESS_STATUS_READWRITE},
        {"7730_100017", "10.77.0.23", 0x0A4D0017, 0xFFFFFF00, 0x0A4D00FE, DEVICE_ACCESS_STATUS_READWRITE},
        {"7730_100018", "192.168.55.24", 0xC0A83718, 0x00000000, 0xC0A83701, DEVICE_ACCESS_STATUS_NOACCESS},
    };
    ASSERT_EQ(Devices().size(), 4u);
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(Select(e.id));
        GenTLLocalDevicePovix *device = dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice());
        ASSERT_NE(device, nullptr);
        // The text the open connects to and a probe of the address finds.
        EXPECT_EQ(device->GetTagPovix()->GetIpAddressText(), e.ip);
        EXPECT_TRUE(device->MatchesProbe("ip", e.ip));
        EXPECT_EQ(Read32(RegDeviceIPAddress), e.address);
        EXPECT_EQ(Read32(RegDeviceSubnetMask), e.netmask);
        EXPECT_EQ(Read32(RegDeviceGateway), e.gateway);
        EXPECT_EQ(device->GetAccessStatus(), e.access);
    }

    // Repair the sensor with the zero mask in place, and move the one off the host networks
    // onto them; each setting names the sensor's MAC and the good values.
    struct Repair {
        size_t sensor;
        const char *id;
        uint32_t address, netmask, gateway;
        const char *request;
    };
    const Repair repairs[] = {
        {0, "7730_100015", 0x0A4D0015, 0xFFFFFF00, 0x0A4D00FE,
         "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:15\" IPADDR=\"10.77.0.21\" "
         "GATEWAYIP=\"10.77.0.254\" NETMASK=\"255.255.255.0\" />"},
        {3, "7730_100018", 0x0A4D0038, 0xFFFFFF00, 0x0A4D00FE,
         "<KOVA DIR=\"Request\" CMD=\"Device_SetNetwork\" ETHADDR=\"02:50:4f:56:00:18\" IPADDR=\"10.77.0.56\" "
         "GATEWAYIP=\"10.77.0.254\" NETMASK=\"255.255.255.0\" />"},
    };
    std::vector<GenTLLocalDevicePovix *> repaired;
    for (const Repair &r : repairs) {
        SCOPED_TRACE(r.id);
        ASSERT_TRUE(Select(r.id));
        repaired.push_back(dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice()));
        ASSERT_EQ(Write32(RegDeviceForceIPAddress, r.address), GC_ERR_SUCCESS);
        ASSERT_EQ(Write32(RegDeviceForceSubnetMask, r.netmask), GC_ERR_SUCCESS);
        ASSERT_EQ(Write32(RegDeviceForceGateway, r.gateway), GC_ERR_SUCCESS);
        const size_t before = lab.Kova(r.sensor).Requests().size();
        ASSERT_EQ(ForceIp(1), GC_ERR_SUCCESS);
        const std::vector<PovixSim::KovaRequest> requests = lab.Kova(r.sensor).Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests.back().text, r.request);
        EXPECT_EQ(lab.Kova(r.sensor).Identity().netmask, "255.255.255.0");
        EXPECT_EQ(Read32(RegDeviceSubnetMask), r.netmask);
    }

    int rounds = 0;
    ASSERT_TRUE(UpdateUntilListed(4, &rounds));
    for (size_t i = 0; i < 2; ++i) {
        const Repair &r = repairs[i];
        SCOPED_TRACE(r.id);
        ASSERT_TRUE(Select(r.id));
        // Through the listed device: one that missed a discovery was made anew, and the kept
        // pointer then names freed memory.
        GenTLLocalDevicePovix *listed = dynamic_cast<GenTLLocalDevicePovix *>(itf->GetSelectedDevice());
        ASSERT_NE(listed, nullptr);
        if (rounds == 1) {
            EXPECT_EQ(listed, repaired[i]) << "a discovery that heard every sensor made the repaired one anew";
        }
        EXPECT_EQ(listed->GetAccessStatus(), DEVICE_ACCESS_STATUS_READWRITE);
        EXPECT_EQ(listed->GetTagPovix()->GetIpAddressText(), FormatIpAddress(r.address));
    }
}
