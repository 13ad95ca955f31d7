// Acceptance through the real PovixTL.cti: initialisation, discovery, open and close.

#include <cstdio>
#include <set>
#include <thread>

#include "tests/e2e/AcceptanceFixture.h"

namespace PovixE2e {
namespace {

std::string Hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

class Acceptance : public E2eTest
{
protected:
    void SetUp() override { POVIX_SKIP_WITHOUT_NETNS(); }
};

// 1. Initialisation: the system's ID, its one interface, and every module's description
// through the "local:" URL of its port, with the length the URL gives and the digest the
// URL information gives; each loads into a GenApi engine and reads its own module's ID.
TEST_F(Acceptance, Scenario01_InitialisationServesEveryModuleAndItsDescription)
{
    ASSERT_NO_FATAL_FAILURE(StartLab({MakeSensor(0)}));
    E2E_ASSERT_OK(gentl->OpenSystem());
    EXPECT_EQ(gentl->TLText(TL_INFO_ID), "Povix3D_GenTL_1_6");
    E2E_ASSERT_OK(gentl->OpenInterface());
    uint32_t interfaces = 0;
    E2E_ASSERT_OK(gentl->G().TLGetNumInterfaces(gentl->System(), &interfaces));
    EXPECT_EQ(interfaces, 1u);
    char id[64] = {};
    size_t size = sizeof id;
    E2E_ASSERT_OK(gentl->G().TLGetInterfaceID(gentl->System(), 0, id, &size));
    // The framework composes the interface's GenTL ID from the ID prefix and the product's
    // interface name "Interface".
    EXPECT_STREQ(id, "Povix3D_GenTL_Interface");

    ASSERT_TRUE(DiscoverUntilListed(DeviceIds()));
    DEV_HANDLE device = OpenSensor(0);
    ASSERT_NE(device, nullptr);
    PORT_HANDLE remote = nullptr;
    E2E_ASSERT_OK(gentl->G().DevGetPort(device, &remote));
    Stream stream(*gentl, device);
    E2E_ASSERT_OK(stream.Open());

    struct Module
    {
        const char *name;
        PORT_HANDLE port;
        const char *idFeature;   // a feature naming the module, read through the engine
        std::string id;
    };
    const Module modules[] = {
        {"System", gentl->System(), "TLID", "Povix3D_GenTL_1_6"},
        {"Interface", gentl->Interface(), "InterfaceID", "Povix3D_GenTL_Interface"},
        {"Localdevice", device, "DeviceID", DeviceId(0)},
        {"Datastream", stream.Handle(), "StreamID", ""},
        {"Remotedevice", remote, "DeviceSerialNumber", specs.at(0).kova.identity.serialNumber},
    };
    std::set<std::string> fileNames;
    for (const Module &m : modules) {
        SCOPED_TRACE(m.name);
        const Description d = gentl->ReadDescription(m.port);
        ASSERT_EQ(d.code, GC_ERR_SUCCESS) << gentl->LastError();
        EXPECT_NE(d.fileName.find(std::string("_") + m.name + "_"), std::string::npos) << d.fileName;
        EXPECT_EQ(d.url, "local:" + d.fileName + ";" + Hex(d.address) + ";" + Hex(d.text.size()));
        EXPECT_EQ(d.address, 0xF0000000u);
        EXPECT_EQ(d.length, d.text.size());
        EXPECT_EQ(d.text.rfind("<RegisterDescription", 0), 0u);
        EXPECT_EQ(d.text.find('\0'), std::string::npos) << "the URL's length runs past the text";
        EXPECT_EQ(d.text.substr(d.text.size() - 23), "</RegisterDescription>\n");
        EXPECT_EQ(d.sha1, Sha1(d.text.data(), d.text.size()));
        fileNames.insert(d.fileName);

        Features features(*gentl, m.port, d.text);
        ASSERT_TRUE(features.Loaded()) << features.LoadError();
        std::string value;
        EXPECT_EQ(features.Engine().GetString(m.idFeature, value), "") << gentl->LastError();
        if (!m.id.empty())
            EXPECT_EQ(value, m.id);
        else
            EXPECT_NE(value.find(DeviceId(0)), std::string::npos) << value;
    }
    EXPECT_EQ(fileNames.size(), 5u);
}

// 2. Discovery: sensors on the segment appear under "<article>_<serial>" with vendor, model,
// serial number and user name; a busy and an unreachable one are listed with their access
// status; a foreign type and a reply without a MAC are left out; a rediscovery keeps the
// open device's handle working; a sensor that stops answering leaves the list.
TEST_F(Acceptance, Scenario02_DiscoveryListsSensorsWithTheirRecordsAndAccess)
{
    std::vector<LabSensor> sensors;
    for (int i = 0; i < 6; ++i) {
        sensors.push_back(MakeSensor(i));
        sensors.back().tcp = i == 0;
    }
    sensors[2].kova.identity.connectState = "CONNECTED";
    sensors[3].kova.identity.ipAddress = "10.88.0.5";      // outside every host network
    sensors[4].kova.identity.type = "light-curtain";        // not a profile sensor
    sensors[5].kova.omitAttributes = {"ETHADDR"};
    ASSERT_NO_FATAL_FAILURE(StartLab(sensors));
    ASSERT_NO_FATAL_FAILURE(OpenTree({0, 1, 2, 3}));

    std::vector<std::string> ids = gentl->DeviceIds();
    const std::set<std::string> listed(ids.begin(), ids.end());
    EXPECT_EQ(listed, (std::set<std::string>{DeviceId(0), DeviceId(1), DeviceId(2), DeviceId(3)}));
    EXPECT_EQ(ids.size(), listed.size());

    const std::string vendor = gentl->TLText(TL_INFO_VENDOR);
    EXPECT_EQ(vendor.rfind("Tarvik Dru ", 0), 0u) << vendor;
    const struct
    {
        size_t sensor;
        int32_t access;
    } expected[] = {
        {0, DEVICE_ACCESS_STATUS_READWRITE},
        {1, DEVICE_ACCESS_STATUS_READWRITE},
        {2, DEVICE_ACCESS_STATUS_BUSY},
        {3, DEVICE_ACCESS_STATUS_NOACCESS},
    };
    for (const auto &e : expected) {
        const std::string id = DeviceId(e.sensor);
        const PovixSim::KovaIdentity &k = specs.at(e.sensor).kova.identity;
        SCOPED_TRACE(id);
        EXPECT_EQ(id, k.articleNumber + "_" + k.serialNumber);
        EXPECT_EQ(gentl->DeviceText(id, DEVICE_INFO_VENDOR), vendor);
        EXPECT_EQ(gentl->DeviceText(id, DEVICE_INFO_MODEL), k.articleNumber);
        EXPECT_EQ(gentl->DeviceText(id, DEVICE_INFO_SERIAL_NUMBER), k.serialNumber);
        EXPECT_EQ(gentl->DeviceText(id, DEVICE_INFO_USER_DEFINED_NAME), k.userString);
        EXPECT_EQ(gentl->DeviceAccessStatus(id), e.access);
    }

    // A rediscovery keeps the open device, its handle and its list entry.
    DEV_HANDLE device = OpenSensor(0);
    ASSERT_NE(device, nullptr);
    bool changed = true;
    ASSERT_TRUE(DiscoverUntilListed(DeviceIds({0, 1, 2, 3}), &changed, true));
    EXPECT_FALSE(changed);
    EXPECT_EQ(gentl->DeviceIds(), ids);
    EXPECT_EQ(gentl->OpenDeviceText(device, DEVICE_INFO_ID), DeviceId(0));
    IF_HANDLE parent = nullptr;
    E2E_EXPECT_OK(gentl->G().DevGetParentIF(device, &parent));
    EXPECT_EQ(parent, gentl->Interface());
    std::unique_ptr<Features> remote = RemoteFeatures(device);
    ASSERT_NE(remote, nullptr);
    // One sensor: the opened device says of itself what its discovery told.
    EXPECT_EQ(remote->Engine().String("DeviceSerialNumber"), gentl->DeviceText(DeviceId(0), DEVICE_INFO_SERIAL_NUMBER));
    EXPECT_EQ(remote->Engine().String("DeviceModelName"), gentl->DeviceText(DeviceId(0), DEVICE_INFO_MODEL));
    EXPECT_EQ(remote->Engine().String("DeviceVendorName"), gentl->DeviceText(DeviceId(0), DEVICE_INFO_VENDOR));
    EXPECT_EQ(remote->Engine().String("DeviceUserID"), gentl->DeviceText(DeviceId(0), DEVICE_INFO_USER_DEFINED_NAME));

    // Sensor 1 stops answering: it leaves the list; the open one stays.
    lab.Kova(1).Stop();
    ASSERT_TRUE(DiscoverUntilListed(DeviceIds({0, 2, 3}), &changed));
    EXPECT_TRUE(changed);
    ids = gentl->DeviceIds();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{DeviceId(0), DeviceId(2), DeviceId(3)}));
    EXPECT_EQ(gentl->OpenDeviceText(device, DEVICE_INFO_ID), DeviceId(0));
    EXPECT_EQ(remote->Engine().String("DeviceSerialNumber"), specs.at(0).kova.identity.serialNumber);
    E2E_EXPECT_OK(gentl->G().DevClose(device));
}

// 3. Open and close: control and exclusive opens connect to the sensor's port 32001 and stop
// its acquisition, show the device open and refuse a second open; an access of none is
// refused; the close ends the connection. (The refusals for read-only, busy, unreachable and
// never-ready sensors, the probe form of an ID, and twenty whole-tree cycles that leak no
// thread, descriptor or connection run in ProducerTreeTest, the module tree's own test of
// the same library.)
TEST_F(Acceptance, Scenario03_OpenAndCloseConnectAndStopTheSensor)
{
    ASSERT_NO_FATAL_FAILURE(StartLab({MakeSensor(0)}));
    ASSERT_NO_FATAL_FAILURE(OpenTree());
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    ASSERT_EQ(sim.Port(), 32001);

    for (DEVICE_ACCESS_FLAGS flags : {DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_EXCLUSIVE}) {
        SCOPED_TRACE(flags);
        sim.ClearCommands();
        const uint64_t accepted = sim.AcceptedCount();
        DEV_HANDLE device = OpenSensor(0, flags);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(sim.AcceptedCount(), accepted + 1);
        EXPECT_EQ(sim.SessionCount(), 1u);
        EXPECT_GE(sim.WaitForCommand("SetAcquisitionStop\r", 5000), 0) << "the open stops the sensor";
        EXPECT_EQ(gentl->DeviceAccessStatus(DeviceId(0)), DEVICE_ACCESS_STATUS_OPEN_READWRITE);
        DEV_HANDLE again = nullptr;
        EXPECT_EQ(gentl->OpenDevice(DeviceId(0), DEVICE_ACCESS_CONTROL, again), GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(sim.AcceptedCount(), accepted + 1);
        E2E_ASSERT_OK(gentl->G().DevClose(device));
        EXPECT_TRUE(sim.WaitForSessionCount(0, 5000)) << "the close ends the connection";
        EXPECT_EQ(gentl->DeviceAccessStatus(DeviceId(0)), DEVICE_ACCESS_STATUS_READWRITE);
    }

    DEV_HANDLE device = nullptr;
    EXPECT_EQ(gentl->OpenDevice(DeviceId(0), DEVICE_ACCESS_NONE, device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(gentl->LastError(), "-1009 Invalid device-open access flag requested");
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(sim.SessionCount(), 0u);
}

// Direct probes of two sensors in one process: each opens under an ID made from the address
// it was probed at (both used to be "_", and the second open answered -1004), and once
// connected each reports what its sensor says it is (model, serial, user-defined name), as its
// remote device does. Both work at once; a probe opened again finds its device; a discovery
// afterwards lists the sensors under their discovery IDs as before.
TEST_F(Acceptance, ProbeOpensOfTwoSensorsEachHaveTheirOwnIdAndTheSensorsIdentity)
{
    ASSERT_NO_FATAL_FAILURE(StartLab({MakeSensor(0), MakeSensor(1)}));
    struct Told {
        const char *model, *serial, *user;
    };
    const Told told[] = {{"POVIX-3D-100", "20260011", "gauge-left"}, {"POVIX-3D-200", "20260012", "gauge-right"}};
    for (size_t i = 0; i < 2; ++i) {
        lab.Sim(i)->SetSetting("OrderNumber", told[i].model);
        lab.Sim(i)->SetSetting("SerialNumber", told[i].serial);
        lab.Sim(i)->SetSetting("UserString", told[i].user);
    }
    E2E_ASSERT_OK(gentl->OpenSystem());
    E2E_ASSERT_OK(gentl->OpenInterface());

    DEV_HANDLE devices[2] = {};
    for (size_t i = 0; i < 2; ++i)
        E2E_ASSERT_OK(gentl->OpenDevice("#ip#" + Address(i), DEVICE_ACCESS_CONTROL, devices[i]));
    ASSERT_NE(devices[0], devices[1]);
    std::set<std::string> streamIds;
    std::vector<std::unique_ptr<Stream>> streams;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(Address(i));
        EXPECT_EQ(gentl->OpenDeviceText(devices[i], DEVICE_INFO_ID), "ip_" + Address(i));
        EXPECT_EQ(gentl->OpenDeviceText(devices[i], DEVICE_INFO_MODEL), told[i].model);
        EXPECT_EQ(gentl->OpenDeviceText(devices[i], DEVICE_INFO_SERIAL_NUMBER), told[i].serial);
        EXPECT_EQ(gentl->OpenDeviceText(devices[i], DEVICE_INFO_USER_DEFINED_NAME), told[i].user);
        EXPECT_EQ(lab.Sim(i)->SessionCount(), 1u);
        std::unique_ptr<Features> remote = RemoteFeatures(devices[i]);
        ASSERT_NE(remote, nullptr);
        EXPECT_EQ(remote->Engine().String("DeviceModelName"), told[i].model);
        EXPECT_EQ(remote->Engine().String("DeviceSerialNumber"), told[i].serial);
        streams.emplace_back(new Stream(*gentl, devices[i]));
        E2E_ASSERT_OK(streams.back()->Open());
        const DS_HANDLE ds = streams.back()->Handle();
        streamIds.insert(InfoText([&](INFO_DATATYPE *t, void *b, size_t *size) {
            return gentl->G().DSGetInfo(ds, STREAM_INFO_ID, t, b, size);
        }));
    }
    EXPECT_EQ(streamIds.size(), 2u) << "each device's stream has an ID of its own";
    for (std::unique_ptr<Stream> &s : streams)
        E2E_EXPECT_OK(s->Close());

    // The probe of the same address again finds the device it made.
    E2E_ASSERT_OK(gentl->G().DevClose(devices[0]));
    EXPECT_TRUE(lab.Sim(0)->WaitForSessionCount(0, 10000));
    DEV_HANDLE reopened = nullptr;
    E2E_ASSERT_OK(gentl->OpenDevice("#ip#" + Address(0), DEVICE_ACCESS_CONTROL, reopened));
    EXPECT_EQ(gentl->OpenDeviceText(reopened, DEVICE_INFO_ID), "ip_" + Address(0));
    EXPECT_EQ(gentl->OpenDeviceText(reopened, DEVICE_INFO_SERIAL_NUMBER), told[0].serial);

    ASSERT_TRUE(DiscoverUntilListed(DeviceIds()));
    const std::vector<std::string> ids = gentl->DeviceIds();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{DeviceId(0), DeviceId(1)}));
    EXPECT_EQ(gentl->OpenDeviceText(devices[1], DEVICE_INFO_ID), "ip_" + Address(1));
    E2E_EXPECT_OK(gentl->G().DevClose(reopened));
    E2E_EXPECT_OK(gentl->G().DevClose(devices[1]));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(lab.Sim(i)->WaitForSessionCount(0, 10000)) << "sensor " << i << " still connected";
}

} // namespace
} // namespace PovixE2e
