/*
 * Builds a fresh map from literal lists on each PropertyTable call, one block of code per reader
 * family, with the numbered EA names expanded from a table of tails. Tests walk that map and use
 * the family to decide which cache modes to try and which codes to expect. FourKeys then turns a
 * bare table name into the spellings a read is tried with.
 */
#pragma once

// The property vocabulary for the property tests: every name the connection
// answers, its reader family and, for the cached ones, the text the cache
// test's descriptor gives it.

#include <map>
#include <string>
#include <utility>
#include <vector>

// The first column completes a property name after "EA" and a number. The second cannot be derived
// by lowercasing the first: InputLoad pairs with inputfunctionload, and several entries contain a
// colon.
const char *const kUserIoTails[][2] = {
    {"Function", "function"},
    {"FunctionLaserOff", "functionlaseroff"},
    {"FunctionProfileEnable", "functionprofileenable"},
    {"FunctionResetCounter", "functionresetcounter"},
    {"InputFunction", "inputfunction"},
    {"InputLoad", "inputfunctionload"},
    {"Output", "output"},
    {"OutputFunction", "outputfunction"},
    {"ResetCounterRepeat", "resetcounter:repeat"},
    {"ResetCounterSignaledge", "resetcounter:signaledge"},
    {"ResetCounterBaseTimeCounter", "resetcounter:basetimecounter"},
    {"ResetCounterPictureCounter", "resetcounter:picturecounter"},
    {"ResetCounterEncoderHTL", "resetcounter:encoder_htl"},
    {"ResetCounterEncoderTTLRS422", "resetcounter:encoder_ttl_rs422"},
};

// The family says where a value comes from. Request sends its own command to the sensor, so tests
// that count descriptor requests skip it. LiveOnly and RawPart need a container taken by an
// earlier profile or image read; CachedText needs a filled descriptor cache; CachedOrLive answers
// from either, depending on the cache mode.
enum class Family { Request, Local, LiveOnly, CachedText, CachedOrLive, RawPart };

// Every property name with its family and, for the cached ones, the text the
// full descriptor gives it.
inline std::map<std::string, std::pair<Family, std::string>> PropertyTable()
{
    // Keys are bare names, without "Get" or a trailing carriage return. Assignment through
    // operator[] means a name put in two lists would silently keep the later family.
    std::map<std::string, std::pair<Family, std::string>> t;
    for (const char *n : {"Settings=0", "Settings=1", "Settings=2", "Settings=3", "XmlDescriptor",
                          "XmlDescriptorExpert"})
        t[n] = {Family::Request, ""};
    t["RawData"] = {Family::Local, "-4"};
    t["LinearizationData"] = {Family::Local, "-3"};
    t["LinearizationDataSize"] = {Family::Local, "0"};
    t["CheckLinearizationMode"] = {Family::Local, "0"};
    t["RangeImageNrProfiles"] = {Family::Local, "1"};
    // The range image numbers agree with the descriptor texts below: 0.05 is 100 / 2000
    // (FieldWidthXEnd over PixelXMax), and the offsets -50 and 80 equal FieldWidthXStart and
    // WorkingRangeZStart.
    t["RangeImageXScale"] = {Family::Local, "0.050000"};
    t["RangeImageXOffset"] = {Family::Local, "-50.000000"};
    t["RangeImageZScale"] = {Family::Local, "0.000610"};
    t["RangeImageZOffset"] = {Family::Local, "80.000000"};
    for (const char *n : {"PictureCounter", "SystemTime", "UserIOCounter", "EAFunctionInputCounter", "CPUFiFo",
                          "FPGAFiFo", "BandwidthEth", "BandwidthDMA", "StatisticDataUserData", "GetPllLockStatus",
                          "GetFPGAErrorCode", "LinearizationMode", "Encoder"})
        t[n] = {Family::LiveOnly, ""};
    const std::pair<const char *, const char *> cachedText[] = {
        {"OrderNumber", "ON-Zeph2-100"}, {"ProductVersion", "PV7"}, {"Producer", "Maker"},
        {"HardwareVersion", "HW3"}, {"FirmwareVersion", "1.1.2"}, {"SerialNumber", "SN4711"},
        {"MAC", "00:11:22:33:44:55"}, {"WorkingRangeZStart", "80"}, {"WorkingRangeZEnd", "40"},
        {"MeasuringRangeZ", "40"}, {"FieldWidthXStart", "-50"}, {"FieldWidthXEnd", "100"},
        {"PixelXMax", "2000"}, {"PixelZMax", "1024"}, {"linInfo", "LI"}, {"MaxFps", "1000"},
        {"OnOffCounter", "OOC"}, {"OnTimeCounter", "OTC"}, {"CameraMode", "CM"}, {"OperatingMode", "OM"},
        {"UserString", "US"}, {"HeartBeat", "HB"}, {"SocketConnectionTimeout", "SCT"}, {"LaserPWM", "LP"},
        {"LaserPWMDisableMode", "LPD"}, {"TTLState", "3"}, {"ROI1_mm", "1;2;3;4"}, {"ROI1Z_mm", "5;6"},
    };
    for (const auto &p : cachedText)
        t[p.first] = {Family::CachedText, p.second};
    const std::pair<const char *, const char *> cachedOrLive[] = {
        {"Timestamp", "TS"}, {"EncoderHTL", "EH"}, {"EncoderTTL", "ET"}, {"Temperature", "TMP"},
        {"ScannerState", "SST"}, {"IOState", "3"}, {"SignalEnable", "SE"}, {"SignalContentZ", "SCZ"},
        {"SignalContentStrength", "SCS"}, {"SignalContentWidth", "SCW"}, {"SignalContentReserved", "SCR"},
        {"SignalWidthMin", "SWMIN"}, {"SignalWidthMax", "SWMAX"}, {"SignalStrengthMin", "SSMIN"},
        {"SignalSelection", "SSEL"}, {"AcquisitionLineTime", "ALT"}, {"CameraRunning", "CR"},
        {"TriggerSource", "TSRC"}, {"TriggerAmountProfilesY", "TAPY"}, {"AmountProfilesY", "APY"},
        {"TriggerEncoderStep", "TES"}, {"TriggerDelay", "TD"}, {"ExposureTime", "EXP"}, {"LaserActive", "LA"},
        {"ROI1OffsetX", "RXO"}, {"ROI1WidthX", "RXW"}, {"ROI1StepX", "RXS"}, {"ROI1OffsetZ", "RZO"},
        {"ROI1HeightZ", "RZH"}, {"ROI1StepZ", "RZS"}, {"SyncOutDelay", "SOD"}, {"SyncOut", "SO"},
        {"EncoderCountDirection", "ECD"}, {"EncoderTriggerFunction", "ETF"},
    };
    for (const auto &p : cachedOrLive)
        t[p.first] = {Family::CachedOrLive, p.second};
    // Four numbers times fourteen tails give 56 entries. With n = 3 and the tail "Output" the key
    // is EA3Output. Its text is the name itself, so each entry differs and a mixed-up lookup
    // shows.
    for (int n = 1; n <= 4; ++n)
        for (const auto &tail : kUserIoTails) {
            const std::string name = "EA" + std::to_string(n) + tail[0];
            t[name] = {Family::CachedOrLive, name};
        }
    // These give binary parts, not text. A container need not carry each of them, so a test must
    // know which ones its container holds.
    for (const char *n : {"IDGeneral", "IDStatic", "IDDescriptor", "IDROIX", "IDROIZ", "IDRegisterCameraZeph1",
                          "IDRegisterCameraZeph2", "IDRegisterFPGAZeph1", "IDRegisterFPGAZeph2", "IDScan",
                          "IDScanLinear", "IDScaleParams", "IDCRC"})
        t[n] = {Family::RawPart, ""};
    return t;
}

// Expects a bare name: "MAC" gives "MAC", "MAC\r", "GetMAC" and "GetMAC\r". A name already
// starting with "Get" would get the prefix twice.
inline std::vector<std::string> FourKeys(const std::string &name)
{
    return {name, name + "\r", "Get" + name, "Get" + name + "\r"};
}

