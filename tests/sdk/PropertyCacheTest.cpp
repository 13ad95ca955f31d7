// The descriptor cache and the property dispatch of one connection object,
// fed with descriptor texts directly (no sensor): what a refresh stores and
// derives, what it must leave alone, and how every property name answers.

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "tests/sdk/PropertyNames.h"

namespace {

// Every entry the cache reads, each with its own text, so a reader that
// answers from the wrong entry shows up.
const char kFullDescriptor[] = R"(<?xml version="1.0"?>
<device>
 <general>
  <ordernumber>ON-Zeph2-100</ordernumber><productversion>PV7</productversion><producer>Maker</producer>
  <hardwareversion><general>HW3</general></hardwareversion>
  <firmwareversion><general>1.1.2</general></firmwareversion>
  <serialnumber>SN4711</serialnumber><mac>00:11:22:33:44:55</mac>
  <workingrange_z_start>80</workingrange_z_start><measuringrange_z>40</measuringrange_z>
  <fieldwidth_x_start>-50</fieldwidth_x_start><fieldwidth_x_end>100</fieldwidth_x_end>
  <pixel_x_max>2000</pixel_x_max><pixel_z_max>1024</pixel_z_max><lininfo>LI</lininfo>
  <maxfps>1000</maxfps><encoder_htl>EH</encoder_htl><encoder_ttl_rs422>ET</encoder_ttl_rs422>
  <onoffcounter>OOC</onoffcounter><ontimecounter>OTC</ontimecounter><temperatur>TMP</temperatur>
  <scannerstatus>SST</scannerstatus><timestamp>TS</timestamp>
  <usrio><ea1><state>1</state></ea1><ea3><state>0</state></ea3></usrio>
  <ttl_rs422><en_a><state>1</state></en_a><en_b><state>1</state></en_b><en_0><state>0</state></en_0></ttl_rs422>
 </general>
 <settings>
  <userstring><current>US</current></userstring>
  <protocol><profile><signal><enable><current>SE</current></enable>
   <content><z><current>SCZ</current></z><strength><current>SCS</current></strength>
   <width><current>SCW</current></width><reserved><current>SCR</current></reserved></content>
  </signal></profile></protocol>
  <acquisitionlinetime><current>ALT</current></acquisitionlinetime>
  <camerarunning><current>CR</current></camerarunning><heartbeat><current>HB</current></heartbeat>
  <socketconnectiontimeout><current>SCT</current></socketconnectiontimeout>
  <triggersource><current>TSRC</current></triggersource>
  <triggeramountprofilesy><current>TAPY</current></triggeramountprofilesy>
  <amountprofilesy><current>APY</current></amountprofilesy>
  <triggerencoderstep><current>TES</current></triggerencoderstep>
  <triggerdelay><current>TD</current></triggerdelay><exposuretime><current>EXP</current></exposuretime>
  <laseractive><current>LA</current></laseractive><laserpwm><current>LP</current></laserpwm>
  <laserpwmdisablemode><current>LPD</current></laserpwmdisablemode>
  <operatingmode><current>OM</current></operatingmode><cameramode><current>CM</current></cameramode>
  <roi>
   <x1><width><current>RXW</current></width><offset><current>RXO</current></offset><step><current>RXS</current></step></x1>
   <z1><step><current>RZS</current></step><height><current>RZH</current></height><offset><current>RZO</current></offset></z1>
   <roimm><command>SetROImm=1;2;3;4" mm</command></roimm>
   <roizmm><command>SetROIZmm=5;6"</command></roizmm>
  </roi>
  <syncout><current>SO</current></syncout><syncoutdelay><current>SOD</current></syncoutdelay>
  <signalwidthmin><current>SWMIN</current></signalwidthmin><signalwidthmax><current>SWMAX</current></signalwidthmax>
  <signalstrengthmin><current>SSMIN</current></signalstrengthmin>
  <signalselection><current>SSEL</current></signalselection>
  <encoder><triggerfunction><current>ETF</current></triggerfunction>
   <countdirection><current>ECD</current></countdirection></encoder>
  <usrio>@EA1@@EA2@@EA3@@EA4@</usrio>
 </settings>
</device>)";


// One EA group's settings, each text "EA<n><tail>" (the property's own name);
// the reset-counter entries share one <resetcounter> element.
std::string UserIoGroup(int n)
{
    const std::string group = "EA" + std::to_string(n);
    std::string xml = "<ea" + std::to_string(n) + ">";
    std::string resetCounter;
    for (const auto &tail : kUserIoTails) {
        std::string path = tail[1];
        const std::string prefix = "resetcounter:";
        const bool nested = path.compare(0, prefix.size(), prefix) == 0;
        if (nested)
            path = path.substr(prefix.size());
        const std::string element =
            "<" + path + "><current>" + group + tail[0] + "</current></" + path + ">";
        (nested ? resetCounter : xml) += element;
    }
    return xml + "<resetcounter>" + resetCounter + "</resetcounter></ea" + std::to_string(n) + ">";
}

std::string FullDescriptor()
{
    std::string xml = kFullDescriptor;
    for (int n = 1; n <= 4; ++n) {
        const std::string marker = "@EA" + std::to_string(n) + "@";
        xml.replace(xml.find(marker), marker.size(), UserIoGroup(n));
    }
    return xml;
}

/// Whether the reply refreshed the cache (parsed).
bool Refresh(COstrek &c, const std::string &xml)
{
    return c.RefreshCashFromXML(reinterpret_cast<const unsigned char *>(xml.data()), xml.size());
}

struct Reply
{
    int code;
    std::string text;
};

Reply Read(COstrek &c, const std::string &name, int cacheMode, int size = 256)
{
    std::vector<char> buffer(size > 0 ? size : 1, '\x7f');
    const int code = c.ReadData(const_cast<char *>(name.c_str()), buffer.data(), size, cacheMode);
    Reply r{code, {}};
    if (code == 0 && size > 0)
        r.text.assign(buffer.data(), strnlen(buffer.data(), size));
    return r;
}

class PropertyCache : public ::testing::Test
{
protected:
    void SetUp() override { c.InitMaps(); }
    COstrek c;
};

// Catches a reader wired to the wrong entry, a missing derived text and a
// refresh that reads a path wrongly.
TEST_F(PropertyCache, RefreshStoresEveryEntryAndTheDerivedTexts)
{
    Refresh(c, FullDescriptor());
    const _XMLDATACASH cash = c.XmlDataCash();
    EXPECT_EQ(cash.m_strOrderNumber, "ON-Zeph2-100");
    EXPECT_EQ(cash.m_strFirmwareVersion, "1.1.2");
    EXPECT_EQ(cash.m_strHardwareVersion, "HW3");
    EXPECT_EQ(cash.m_strEA3ResetCounterEncoderHTL, "EA3ResetCounterEncoderHTL");
    EXPECT_EQ(cash.m_strSignalContentReserved, "SCR");
    // ea1 1, ea2 missing (repeats 1), ea3 0, ea4 missing (repeats 0): 1 | 2 = 3.
    EXPECT_EQ(cash.m_strIOState, "3");
    EXPECT_EQ(cash.m_strTTLState, "3");
    EXPECT_EQ(cash.m_strROI1_mm, "1;2;3;4");
    EXPECT_EQ(cash.m_strROI1Z_mm, "5;6");
    EXPECT_TRUE(c.IsZeph2LegacyLayout());

    // Range-image defaults from the first reply: W 100, P 2000, Z0 80, R 40.
    EXPECT_FLOAT_EQ(c.m_fRangeImageXOffset.load(), -50.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageXOffsetMax.load(), 50.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageXScale.load(), 0.05f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageZOffset.load(), 80.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageZOffsetMax.load(), 120.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageZScale.load(), 40.0f / 65535.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageZScaleMax.load(), 120.0f / 65535.0f);

    // Only the first parsed reply sets them.
    std::string wider = FullDescriptor();
    wider.replace(wider.find("<fieldwidth_x_end>100"), 21, "<fieldwidth_x_end>300");
    Refresh(c, wider);
    EXPECT_EQ(c.XmlDataCash().m_strFieldWidthXEnd, "300");
    EXPECT_FLOAT_EQ(c.m_fRangeImageXOffset.load(), -50.0f);
}

struct DerivedCase
{
    const char *why;
    const char *general;   // inside <general>
    const char *settings;  // inside <settings>
    const char *ioState;
    const char *ttlState;
    const char *roi;
    bool zeph2;
};

const DerivedCase kDerivedCases[] = {
    {"ea1 state 3 alone", "<usrio><ea1><state>3</state></ea1><ea2><state>0</state></ea2></usrio>", "", "3", "0", "NotSet",
     false},
    {"missing first state counts 0, a missing one repeats the one before",
     "<usrio><ea2><state>1</state></ea2></usrio><ttl_rs422><en_0><state>1</state></en_0></ttl_rs422>", "", "14",
     "7", "NotSet", false},
    {"no TTL element: each TTL state repeats the last IO state", "<usrio><ea4><state>1</state></ea4></usrio>", "",
     "8", "7", "NotSet", false},
    {"firmware 1.1.2 Zeph2", "<ordernumber>Zeph2-X</ordernumber><firmwareversion><general>1.1.2</general></firmwareversion>",
     "", "0", "0", "NotSet", true},
    {"firmware 1.1.3 Zeph2", "<ordernumber>Zeph2-X</ordernumber><firmwareversion><general>1.1.3</general></firmwareversion>",
     "", "0", "0", "NotSet", false},
    {"firmware 1.2rc5 cut at r", "<ordernumber>Zeph2</ordernumber><firmwareversion><general>1.2rc5</general></firmwareversion>",
     "", "0", "0", "NotSet", true},
    {"empty firmware follows the order number", "<ordernumber>Zeph2</ordernumber><firmwareversion><general/></firmwareversion>",
     "", "0", "0", "NotSet", true},
    {"no Zeph2 in the order number", "<ordernumber>Zeph1</ordernumber><firmwareversion><general>1.0</general></firmwareversion>",
     "", "0", "0", "NotSet", false},
    {"roi text between = and quote", "", "<roi><roimm><command>x=ab\"cd</command></roimm></roi>", "0", "0", "ab", false},
    {"roi without quote after =", "", "<roi><roimm><command>x\"=ab</command></roimm></roi>", "0", "0", "NotSet", false},
    {"roi without =", "", "<roi><roimm><command>abc</command></roimm></roi>", "0", "0", "NotSet", false},
};

// Catches derivations that mask, reorder or mis-cut.
TEST(PropertyCacheDerived, StateTextsFirmwareFlagAndRoiCommands)
{
    for (const DerivedCase &d : kDerivedCases) {
        SCOPED_TRACE(d.why);
        COstrek c;
        Refresh(c, std::string("<device><general>") + d.general + "</general><settings>" + d.settings +
                       "</settings></device>");
        const _XMLDATACASH cash = c.XmlDataCash();
        EXPECT_EQ(cash.m_strIOState, d.ioState);
        EXPECT_EQ(cash.m_strTTLState, d.ttlState);
        EXPECT_EQ(cash.m_strROI1_mm, d.roi);
        EXPECT_EQ(c.IsZeph2LegacyLayout(), d.zeph2);
    }
}

// Fault mended: a reply that carries none of the descriptor's state and ROI
// elements (a settings reply) used to reset those texts to "0" and "NotSet".
// Also: an element missing from a reply keeps its older text, and one that is
// present but empty empties its member.
TEST_F(PropertyCache, ReplyWithoutTheElementsKeepsTheirTexts)
{
    Refresh(c, FullDescriptor());
    EXPECT_TRUE(Refresh(c, "<device><settings><exposuretime><current>222</current></exposuretime>"
                           "<userstring><current/></userstring></settings></device>"))
        << "a parsed reply renews the cache";
    const _XMLDATACASH cash = c.XmlDataCash();
    EXPECT_EQ(cash.m_strExposureTime, "222");
    EXPECT_EQ(cash.m_strUserString, "");
    EXPECT_EQ(cash.m_strIOState, "3");
    EXPECT_EQ(cash.m_strTTLState, "3");
    EXPECT_EQ(cash.m_strROI1_mm, "1;2;3;4");
    EXPECT_EQ(cash.m_strROI1Z_mm, "5;6");
    EXPECT_EQ(cash.m_strSerialNumber, "SN4711");
    EXPECT_EQ(Read(c, "GetUserString\r", -2).code, OSTREK_READDATAFEATURENOTDEFINED);
}

// Fault mended: the first reply of a connection without any state or ROI
// command element (a settings reply, or a sensor that has none) left those
// texts empty, so their reads answered -3 where the sensor's defaults belong.
TEST_F(PropertyCache, FirstReplyWithoutTheElementsGivesTheDefaultTexts)
{
    for (const char *name : {"GetIOState", "GetTTLState", "GetROI1_mm", "GetROI1Z_mm"})
        EXPECT_EQ(Read(c, name, -2).code, OSTREK_READDATAFEATURENOTDEFINED) << name << " before any reply";
    Refresh(c, "<device><settings><exposuretime><current>222</current></exposuretime></settings></device>");
    const std::pair<const char *, const char *> expected[] = {
        {"GetIOState", "0"}, {"GetTTLState", "0"}, {"GetROI1_mm", "NotSet"}, {"GetROI1Z_mm", "NotSet"}};
    for (const auto &e : expected) {
        const Reply r = Read(c, e.first, -2);
        EXPECT_EQ(r.code, 0) << e.first;
        EXPECT_EQ(r.text, e.second) << e.first;
    }
    // The descriptor that follows sets them; a later reply without them keeps them.
    Refresh(c, FullDescriptor());
    Refresh(c, "<device><settings><exposuretime><current>223</current></exposuretime></settings></device>");
    EXPECT_EQ(Read(c, "GetIOState", -2).text, "3");
    EXPECT_EQ(Read(c, "GetROI1Z_mm", -2).text, "5;6");
}

// A reply from the network that does not parse, or is not terminated, must
// change nothing and must not be read beyond its length (ASan watches the
// exact-size copy).
TEST_F(PropertyCache, BadRepliesChangeNothingAndAreReadWithinTheirLength)
{
    Refresh(c, FullDescriptor());
    const std::string good = c.XmlDataCash().m_strExposureTime;
    const uint64_t stamp = c.XmlCacheTimeMs();

    for (const char *bad : {"", "<device><settings>", "not xml at all"})
        EXPECT_FALSE(Refresh(c, bad)) << bad;
    // An unterminated reply whose last element closes only beyond its length.
    const std::string cut = "<device><settings><exposuretime><current>999</current></exposuretime></settings></devic";
    std::unique_ptr<unsigned char[]> exact(new unsigned char[cut.size()]);
    std::memcpy(exact.get(), cut.data(), cut.size());
    EXPECT_FALSE(c.RefreshCashFromXML(exact.get(), cut.size()));
    // A NUL inside the length ends the text there.
    const std::string withNul = std::string("<device><settings><exposuretime><current>555</current>") + '\0' +
                                "</exposuretime></settings></device>";
    EXPECT_FALSE(Refresh(c, withNul));

    EXPECT_EQ(c.XmlDataCash().m_strExposureTime, good);
    EXPECT_EQ(c.XmlCacheTimeMs(), stamp);
}

// Fault mended: a settings reply parsed first used to fix the range-image
// defaults at zero (scale 0, offset bounds 0 to 0) for the connection's life.
TEST(PropertyCacheDerived, RangeDefaultsWaitForAReplyThatDescribesTheRange)
{
    COstrek c;
    Refresh(c, "<device><settings><exposuretime><current>1</current></exposuretime></settings></device>");
    EXPECT_FLOAT_EQ(c.m_fRangeImageZScale.load(), 1.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageXOffsetMax.load(), 0.0f);
    Refresh(c, FullDescriptor());
    EXPECT_FLOAT_EQ(c.m_fRangeImageXOffset.load(), -50.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageZScaleMax.load(), 120.0f / 65535.0f);
}

TEST(PropertyCacheDerived, ZeroPixelCountKeepsTheXScale)
{
    COstrek c;
    Refresh(c, "<device><general><pixel_x_max>0</pixel_x_max><fieldwidth_x_end>abc</fieldwidth_x_end>"
               "</general></device>");
    EXPECT_FLOAT_EQ(c.m_fRangeImageXScale.load(), 1.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageXScaleMax.load(), 0.0f);
    EXPECT_FLOAT_EQ(c.m_fRangeImageXOffset.load(), 0.0f);
}

// The table: all 159 names under all four keys answer from their family's
// source without traffic (cacheMode -2; request/reply reads need a sensor and
// are covered against the simulator). Catches a missing or misspelt name, a
// key form left out and a reader bound to the wrong source.
TEST_F(PropertyCache, EveryNameAnswersFromItsFamilyUnderAllFourKeys)
{
    Refresh(c, FullDescriptor());
    const auto table = PropertyTable();
    ASSERT_EQ(table.size(), 159u);
    for (const auto &entry : table) {
        const Family family = entry.second.first;
        const std::string &expected = entry.second.second;
        if (family == Family::Request)
            continue;
        for (const std::string &key : FourKeys(entry.first)) {
            SCOPED_TRACE(key);
            const Reply r = Read(c, key, -2);
            switch (family) {
            case Family::CachedText:
            case Family::CachedOrLive:
                EXPECT_EQ(r.code, 0);
                EXPECT_EQ(r.text, expected);
                break;
            case Family::LiveOnly:
            case Family::RawPart:
                EXPECT_EQ(r.code, OSTREK_READDATANOTSUPPORTEDMODE);
                break;
            case Family::Local:
                if (expected[0] == '-' && expected.size() == 2)
                    EXPECT_EQ(r.code, std::stoi(expected));
                else {
                    EXPECT_EQ(r.code, 0);
                    EXPECT_EQ(r.text, expected);
                }
                break;
            case Family::Request:
                break;
            }
        }
    }
}

// Live reads before any container was taken from the FIFO: -4 for every
// family that consults the container; the cached-text family answers -4 too
// (its gate runs first).
TEST_F(PropertyCache, LiveReadsBeforeAnyContainerGiveNoScan)
{
    Refresh(c, FullDescriptor());
    for (const auto &entry : PropertyTable()) {
        const Family family = entry.second.first;
        if (family == Family::Request || family == Family::Local)
            continue;
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(Read(c, "Get" + entry.first + "\r", -1).code, OSTREK_READDATANOSCAN);
    }
}

struct KeyCase
{
    const char *why;
    const char *name;
    int size;
    int code;
    bool firstByteCleared;
};

const KeyCase kUnregistered[] = {
    {"lower case", "timestamp", 16, OSTREK_READDATAFEATURENOTDEFINED, true},
    {"carriage return and line feed", "GetTimestamp\r\n", 16, OSTREK_READDATAFEATURENOTDEFINED, true},
    {"no Get doubling for a plain name", "PllLockStatus", 16, OSTREK_READDATAFEATURENOTDEFINED, true},
    {"unknown with size 0", "Nope", 0, OSTREK_READDATASMALLBUFFER, false},
    {"unknown with a negative size", "Nope", -5, OSTREK_READDATASMALLBUFFER, false},
    {"doubled Get of a Get name", "GetGetPllLockStatus", 16, OSTREK_READDATANOTSUPPORTEDMODE, true},
};

TEST_F(PropertyCache, NamesOutsideTheMapAndTheCopyRule)
{
    Refresh(c, FullDescriptor());
    for (const KeyCase &k : kUnregistered) {
        SCOPED_TRACE(k.why);
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.ReadData(const_cast<char *>(k.name), buffer, k.size, -2), k.code);
        EXPECT_EQ(buffer[0], k.firstByteCleared ? '\0' : 'x');
    }
    EXPECT_EQ(c.ReadData(nullptr, nullptr, 0, -2), OSTREK_READDATASMALLBUFFER);

    // "00:11:22:33:44:55" is 17 characters: 18 bytes fit, 17 do not and stay untouched.
    char mac[18];
    std::memset(mac, 'x', sizeof mac);
    EXPECT_EQ(c.ReadData(const_cast<char *>("GetMAC"), mac, 17, -2), OSTREK_READDATASMALLBUFFER);
    EXPECT_EQ(std::string(mac, 17), std::string(17, 'x'));
    EXPECT_EQ(c.ReadData(const_cast<char *>("GetMAC"), mac, 18, -2), 0);
    EXPECT_STREQ(mac, "00:11:22:33:44:55");
    // A negative size writes nothing, whatever the property.
    std::memset(mac, 'x', sizeof mac);
    EXPECT_EQ(c.ReadData(const_cast<char *>("GetMAC"), mac, -1, -2), OSTREK_READDATASMALLBUFFER);
    EXPECT_EQ(mac[0], 'x');
}

TEST(PropertyCacheModes, EmptyCacheAndCameraModeFallback)
{
    COstrek c;
    c.InitMaps();
    // cacheMode below -1 answers at once, also with nothing cached.
    EXPECT_EQ(Read(c, "GetExposureTime\r", -2).code, OSTREK_READDATAFEATURENOTDEFINED);
    Refresh(c, "<device><settings><operatingmode><current>7</current></operatingmode></settings></device>");
    const Reply r = Read(c, "GetCameraMode\r", -2);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "7");
}

// Without a sensor a refresh cannot complete: modes 0 and stale positive
// give -5 after the one-second wait, also for live-only properties.
TEST(PropertyCacheModes, RefreshWithoutASensorFails)
{
    COstrek c;
    c.InitMaps();
    EXPECT_EQ(c.CheckCashTimeout(0), OSTREK_READDATAFAILED);
    EXPECT_EQ(Read(c, "GetPictureCounter", 0).code, OSTREK_READDATAFAILED);
    EXPECT_EQ(c.CheckCashTimeout(-7), 0);
    // Fault mended: a cache that was never filled counts as stale for any
    // age. Its stamp 0 used to look younger than the allowed age whenever the
    // 32-bit millisecond clock read less than it (a machine up for less than
    // 24 days here), and the read answered -3 without asking the sensor.
    EXPECT_EQ(c.CheckCashTimeout(0x7FFFFFFF), OSTREK_READDATAFAILED);
    // A cache renewed just now is fresh for a generous age.
    Refresh(c, "<device/>");
    EXPECT_EQ(c.CheckCashTimeout(600000), 0);
}

// Fault mended: the transport thread rewrote cached strings while a reader
// copied them. Readers must only ever see one whole text or the other.
TEST(PropertyCacheThreads, ReadersNeverSeeAHalfWrittenText)
{
    COstrek c;
    c.InitMaps();
    const std::string a(300, 'a');
    const std::string b(40, 'b');
    const std::string xmlA = "<device><settings><userstring><current>" + a + "</current></userstring></settings></device>";
    const std::string xmlB = "<device><settings><userstring><current>" + b + "</current></userstring></settings></device>";
    Refresh(c, xmlA);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            Refresh(c, i % 2 ? xmlA : xmlB);
    });
    int bad = 0;
    for (int i = 0; i < 20000; ++i) {
        const Reply r = Read(c, "GetUserString\r", -2, 512);
        if (r.code != 0 || (r.text != a && r.text != b))
            ++bad;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
