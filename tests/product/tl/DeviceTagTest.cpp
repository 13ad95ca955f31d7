// The product's discovery record: identity, the same-device test, what a rediscovery
// takes over and what it keeps, the "ip" probe, and what the framework makes of the answers
// (access status, device information).

// First (see there).
#include "tests/product/tl/PovixBrandedTest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/BrandingControl.h"
#include "core/SharedPtr.h"
#include "core/StaticInitializationHelper.h"
#include "product/tl/DeviceTagPovix.h"
#include "product/tl/GenTLBrandingPovix.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;

namespace {

DeviceRecord Record(const std::string &article, const std::string &serial, const std::string &ip = "10.0.0.5")
{
    return Testing::SensorRecord(article, serial, ip);
}

using BrandedTest = Testing::PovixBrandedTest;

} // namespace

using DeviceRecordTest = BrandedTest;

TEST_F(DeviceRecordTest, IdentityAndFixedAnswers)
{
    DeviceTagPovix tag(Record("1234", "5678"));
    EXPECT_EQ(tag.GetDeviceID(), "1234_5678");
    EXPECT_EQ(tag.GetModel(), "1234");
    EXPECT_EQ(tag.GetSerialNumber(), "5678");
    EXPECT_EQ(tag.GetVersion(), "1.0");
    EXPECT_EQ(tag.GetVendor(), GenTLBrandingPovix().GetVendorName());
    EXPECT_EQ(tag.GetManufacturerInfo(), GenTLBrandingPovix().GetVendorName());
    EXPECT_TRUE(tag.IsUserIDAvailable());
    EXPECT_EQ(tag.GetUserString(), "line 3");
    EXPECT_EQ(tag.GetTLVersionMajor(), 0u);
    EXPECT_EQ(tag.GetTLVersionMinor(), 0u);
}

// Article number and serial are two fields: joined without a separator 12/345 and 123/45
// would read alike, yet they are two sensors.
TEST_F(DeviceRecordTest, SameDeviceComparesArticleAndSerialApart)
{
    struct Case {
        const char *article, *serial;
        bool same;
    };
    const Case cases[] = {
        {"12", "345", true},
        {"123", "45", false},
        {"1234", "5", false},
        {"", "12345", false},
        {"12", "3456", false},
        {"12", "34", false},
    };
    DeviceTagPovix listed(Record("12", "345"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.article) + "/" + c.serial);
        DeviceTagPovix candidate(Record(c.article, c.serial, "10.0.0.9"));
        EXPECT_EQ(listed.IsSameDevice(&candidate), c.same);
        EXPECT_EQ(candidate.IsSameDevice(&listed), c.same);
    }
    EXPECT_FALSE(listed.IsSameDevice(nullptr));
}

TEST_F(DeviceRecordTest, RediscoveryTakesAddressTextStateAndNameButKeepsTheNumbers)
{
    DeviceTagPovix listed(Record("7730", "100001", "10.0.0.5"));
    DeviceRecord newer = Record("7730", "100001", "10.0.0.77");
    newer.userString = "renamed";
    newer.inUse = true;
    newer.inSubnet = false;
    newer.ipAddress = 0x0A00004D;
    newer.subnetMask = 0xFFFF0000;
    newer.gateway = 0x0A000001;
    newer.macAddress = 0x02504F5600FFull;
    DeviceTagPovix candidate(newer);

    listed.UpdateFromTag(&candidate);
    const DeviceRecord now = listed.GetRecord();
    EXPECT_EQ(now.ipAddressText, "10.0.0.77");
    EXPECT_EQ(now.userString, "renamed");
    EXPECT_TRUE(now.inUse);
    EXPECT_FALSE(now.inSubnet);
    EXPECT_EQ(now.ipAddress, 0x0A000005u);
    EXPECT_EQ(now.subnetMask, 0xFFFFFF00u);
    EXPECT_EQ(now.gateway, 0x0A0000FEu);
    EXPECT_EQ(now.macAddress, 0x02504F560001ull);
    EXPECT_EQ(listed.GetDeviceID(), "7730_100001");
    EXPECT_TRUE(listed.IsUnreachable());
    EXPECT_FALSE(listed.IsFree());
    EXPECT_FALSE(listed.IsIdle());

    listed.UpdateFromTag(nullptr);   // nothing happens
    EXPECT_EQ(listed.GetRecord().ipAddressText, "10.0.0.77");
}

// While this process holds the sensor, the sensor tells every discovery that a host holds it:
// this one. A discovery that began before the hold ended may have heard that, and its replies
// are filed only at its end, perhaps after the close: it leaves the record free, so the device
// opens again after its own close. One begun after the hold ended is taken: a sensor that says
// it is held then is held by another host.
TEST_F(DeviceRecordTest, OnlyADiscoveryBegunAfterTheOwnHoldEndedMakesTheRecordBusy)
{
    enum class Step {
        Hold,        // the local device connects
        End,         // it has closed (also when nothing is held: counts nothing then)
        Begin,       // a discovery begins; its reply "held by a host" is filed after the last step
        OtherEnds,   // another sensor's hold here ends
    };
    using S = Step;
    const struct
    {
        const char *what;
        std::vector<Step> steps;
        bool busy;
    } cases[] = {
        {"never held here", {S::Begin}, true},
        {"filed during the hold", {S::Hold, S::Begin}, false},
        {"begun before the hold, filed during it", {S::Begin, S::Hold}, false},
        {"begun during the hold, filed after its end", {S::Hold, S::Begin, S::End}, false},
        {"begun before the hold, filed after its end", {S::Begin, S::Hold, S::End}, false},
        {"begun after the hold ended", {S::Hold, S::End, S::Begin}, true},
        {"a second end without a hold counts nothing", {S::Hold, S::End, S::Begin, S::End}, true},
        {"begun between two holds, filed after the second", {S::Hold, S::End, S::Begin, S::Hold, S::End}, false},
        {"begun after the second of two holds", {S::Hold, S::End, S::Hold, S::End, S::Begin}, true},
        {"another sensor's hold ended meanwhile", {S::Begin, S::OtherEnds}, true},
    };
    for (const auto &c : cases) {
        DeviceTagPovix listed(Record("7730", "100001"));
        DeviceTagPovix other(Record("7730", "100002"));
        uint64_t begun = 0;
        for (Step step : c.steps) {
            switch (step) {
            case S::Hold: listed.SetHeldHere(true); break;
            case S::End: listed.SetHeldHere(false); break;
            case S::Begin: begun = DeviceTagPovix::HoldEndCount(); break;
            case S::OtherEnds:
                other.SetHeldHere(true);
                other.SetHeldHere(false);
                break;
            }
        }
        EXPECT_TRUE(listed.IsFree()) << c.what << ": the own hold made the record busy";
        DeviceRecord held = Record("7730", "100001");
        held.inUse = true;
        held.holdEndsAtStart = begun;
        DeviceTagPovix reply(held);
        listed.UpdateFromTag(&reply);
        EXPECT_EQ(!listed.IsFree(), c.busy) << c.what;
        EXPECT_EQ(listed.GetRecord().inUse, c.busy) << c.what;
    }
}

TEST_F(DeviceRecordTest, ForcedAddressReplacesNumbersAndText)
{
    DeviceTagPovix tag(Record("7730", "100001"));
    tag.ApplyForcedAddress(0xC0A86414, 0xFFFF0000, 0xC0A80001);
    const DeviceRecord r = tag.GetRecord();
    EXPECT_EQ(r.ipAddressText, "192.168.100.20");
    EXPECT_EQ(r.ipAddress, 0xC0A86414u);
    EXPECT_EQ(r.subnetMask, 0xFFFF0000u);
    EXPECT_EQ(r.gateway, 0xC0A80001u);
    EXPECT_TRUE(tag.MatchesProbe("ip", "192.168.100.20"));
    EXPECT_FALSE(tag.MatchesProbe("ip", "10.0.0.5"));
}

TEST_F(DeviceRecordTest, ProbeMatchesOnlyTheExactAddressUnderKeyIp)
{
    DeviceTagPovix tag(Record("7730", "100001", "10.0.0.5"));
    struct Case {
        const char *key, *value;
        bool match;
    };
    const Case cases[] = {
        {"ip", "10.0.0.5", true},  {"IP", "10.0.0.5", true},   {"Ip", "10.0.0.5", true},
        {"ip", "10.0.0.5 ", false}, {"ip", "10.0.0.50", false}, {"ip", "10.0.0.", false},
        {"ip", "", false},          {"mac", "10.0.0.5", false}, {"ipaddr", "10.0.0.5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(tag.MatchesProbe(c.key, c.value), c.match);
    }
}

TEST_F(DeviceRecordTest, DirectProbeRecord)
{
    SharedPtr<DeviceTagPovix> tag = DeviceTagPovix::FromProbe("192.168.100.1");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->IsProbed());
    EXPECT_EQ(tag->GetDeviceID(), "ip_192.168.100.1");
    EXPECT_EQ(tag->GetModel(), "");
    EXPECT_EQ(tag->GetSerialNumber(), "");
    const DeviceRecord r = tag->GetRecord();
    EXPECT_EQ(r.ipAddressText, "192.168.100.1");
    EXPECT_EQ(r.ipAddress, 0xC0A86401u);
    EXPECT_FALSE(r.inUse);
    // The consumer named the address: the record may be opened (the connection tells).
    EXPECT_FALSE(tag->IsUnreachable());
    EXPECT_TRUE(tag->IsFree());
    EXPECT_EQ(r.macAddress, 0u);
    EXPECT_EQ(r.subnetMask, 0u);
    EXPECT_EQ(r.gateway, 0u);

    // The probe's text is what the SDK connects to: leading zeros, which some readers take
    // as octal, are refused rather than rewritten (the probe must match its own record).
    for (const char *bad : {"", "192.168.100", "192.168.100.256", "192.168.100.1 ", "host.example", "1.2.3.4.5",
                            "192.168.100.010"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DeviceTagPovix::FromProbe(bad));
    }
}

// Two probes of different addresses are two devices (each with its own ID), two of one
// address are one; a probe record never stands for a discovered one, whatever its sensor
// told, so discovery IDs stay as discovery makes them.
TEST_F(DeviceRecordTest, ProbeRecordsAreTheSameDeviceOnlyForTheSameAddress)
{
    SharedPtr<DeviceTagPovix> a = DeviceTagPovix::FromProbe("10.0.0.5");
    SharedPtr<DeviceTagPovix> a2 = DeviceTagPovix::FromProbe("10.0.0.5");
    SharedPtr<DeviceTagPovix> b = DeviceTagPovix::FromProbe("10.0.0.6");
    ASSERT_TRUE(a && a2 && b);
    EXPECT_NE(a->GetDeviceID(), b->GetDeviceID());
    EXPECT_FALSE(a->IsSameDevice(b.Get()));
    EXPECT_FALSE(b->IsSameDevice(a.Get()));
    EXPECT_TRUE(a->IsSameDevice(a2.Get()));

    DeviceTagPovix discovered(Record("7730", "100001", "10.0.0.5"));
    ASSERT_TRUE(a->TakeSensorIdentity("7730", "100001", "line 3"));
    EXPECT_FALSE(a->IsSameDevice(&discovered));
    EXPECT_FALSE(discovered.IsSameDevice(a.Get()));
    EXPECT_TRUE(a->IsSameDevice(a2.Get())) << "the identity it learned does not part it from its address";
}

// Once connected, a probe record reports what the sensor says it is; its ID stays the one the
// device was made with, also after a forced address, and a later probe of the address (which
// knows no name) does not wipe the name. A discovered record keeps the discovery's identity.
TEST_F(DeviceRecordTest, ProbeRecordTakesTheSensorsIdentity)
{
    SharedPtr<DeviceTagPovix> probed = DeviceTagPovix::FromProbe("10.0.0.5");
    ASSERT_TRUE(probed);
    ASSERT_TRUE(probed->TakeSensorIdentity("POVIX-3D-200", "20261214", "left gauge"));
    EXPECT_EQ(probed->GetModel(), "POVIX-3D-200");
    EXPECT_EQ(probed->GetSerialNumber(), "20261214");
    EXPECT_EQ(probed->GetUserString(), "left gauge");
    EXPECT_EQ(probed->GetDeviceID(), "ip_10.0.0.5");

    SharedPtr<DeviceTagPovix> again = DeviceTagPovix::FromProbe("10.0.0.5");
    probed->UpdateFromTag(again.Get());
    EXPECT_EQ(probed->GetUserString(), "left gauge");
    EXPECT_EQ(probed->GetModel(), "POVIX-3D-200");

    probed->ApplyForcedAddress(0x0A000033, 0xFFFFFF00, 0x0A000001);
    EXPECT_EQ(probed->GetDeviceID(), "ip_10.0.0.5");
    EXPECT_TRUE(probed->MatchesProbe("ip", "10.0.0.51"));

    DeviceTagPovix discovered(Record("7730", "100001"));
    EXPECT_FALSE(discovered.TakeSensorIdentity("POVIX-3D-200", "20261214", "left gauge"));
    EXPECT_EQ(discovered.GetModel(), "7730");
    EXPECT_EQ(discovered.GetSerialNumber(), "100001");
    EXPECT_EQ(discovered.GetUserString(), "line 3");
    EXPECT_EQ(discovered.GetDeviceID(), "7730_100001");
}
