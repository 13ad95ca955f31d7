// Acceptance through the real PovixTL.cti: a sensor lost mid-stream and back, and a sensor
// moved to another address.

#include <algorithm>

#include "tests/e2e/AcceptanceFixture.h"

namespace PovixE2e {
namespace {

class AcceptanceLoss : public E2eTest
{
protected:
    void SetUp() override { POVIX_SKIP_WITHOUT_NETNS(); }
};

// 10. Loss and network: the sensor's TCP side dies mid-stream: one device-lost event, a
// prompt stop with every buffer in one place, the device closes; it opens and streams again
// once the sensor is back. DeviceForceIP, through the interface's features, moves a sensor
// to the address the consumer gives. (GCCloseLib with handles still open and streaming runs
// in ProducerTreeTest.CloseLibWithOpenHandles.)
TEST_F(AcceptanceLoss, Scenario10_LossReturnAndNetworkSetting)
{
    ASSERT_NO_FATAL_FAILURE(StartLab({MakeSensor(0), MakeSensor(1)}));
    ASSERT_NO_FATAL_FAILURE(OpenTree());

    ASSERT_NO_FATAL_FAILURE(LossRound(0, 20000));
    {
        DEV_HANDLE device = OpenSensor(0);
        ASSERT_NE(device, nullptr);
        std::unique_ptr<Features> remote = RemoteFeatures(device);
        ASSERT_NE(remote, nullptr);
        std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 2);
        ASSERT_NE(stream, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        EXPECT_EQ(d.frameId, 1u);
        StopAcquisition(*remote, *stream);
        E2E_EXPECT_OK(stream->Close());
        E2E_EXPECT_OK(gentl->G().DevClose(device));
    }

    // DeviceForceIP: select sensor 1, give it 10.77.0.99/24 via 10.77.0.1.
    const Description d = gentl->ReadDescription(gentl->Interface());
    ASSERT_EQ(d.code, GC_ERR_SUCCESS);
    Features itf(*gentl, gentl->Interface(), d.text);
    ASSERT_TRUE(itf.Loaded()) << itf.LoadError();
    GenTLCore::Testing::GenApiEngine &e = itf.Engine();
    const std::vector<std::string> ids = gentl->DeviceIds();
    const auto at = std::find(ids.begin(), ids.end(), DeviceId(1));
    ASSERT_NE(at, ids.end());
    E2E_ASSERT_FEATURE(e.SetInteger("DeviceSelector", at - ids.begin()));
    EXPECT_EQ(e.String("DeviceID"), DeviceId(1));
    EXPECT_EQ(e.Integer("DeviceIPAddress"), 0x0A4D000C);
    E2E_ASSERT_FEATURE(e.SetInteger("DeviceForceIPAddress", 0x0A4D0063));
    E2E_ASSERT_FEATURE(e.SetInteger("DeviceForceSubnetMask", 0xFFFFFF00));
    E2E_ASSERT_FEATURE(e.SetInteger("DeviceForceGateway", 0x0A4D0001));
    E2E_ASSERT_FEATURE(e.Execute("DeviceForceIP"));
    const PovixSim::KovaIdentity moved = lab.Kova(1).Identity();
    EXPECT_EQ(moved.ipAddress, "10.77.0.99");
    EXPECT_EQ(moved.netmask, "255.255.255.0");
    EXPECT_EQ(moved.gateway, "10.77.0.1");
    EXPECT_EQ(e.Integer("DeviceIPAddress"), 0x0A4D0063);
    EXPECT_EQ(e.Integer("DeviceGateway"), 0x0A4D0001);
    // Sensor 0 kept its address.
    EXPECT_EQ(lab.Kova(0).Identity().ipAddress, Address(0));
}

} // namespace
} // namespace PovixE2e
