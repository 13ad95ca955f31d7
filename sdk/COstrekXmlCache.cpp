#include <time.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <tinyxml2.h>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"

namespace {

using CashMember = std::string _XMLDATACASH::*;

struct CashPath
{
    CashMember member;
    const char *path;
};

// The directly read members and their descriptor paths. The derived ones
// (IO and TTL state, the two ROI command texts) are computed separately.
const CashPath kGeneralPaths[] = {
    {&_XMLDATACASH::m_strOrderNumber, "device:general:ordernumber"},
    {&_XMLDATACASH::m_strProductVersion, "device:general:productversion"},
    {&_XMLDATACASH::m_strProducer, "device:general:producer"},
    {&_XMLDATACASH::m_strHardwareVersion, "device:general:hardwareversion:general"},
    {&_XMLDATACASH::m_strFirmwareVersion, "device:general:firmwareversion:general"},
    {&_XMLDATACASH::m_strSerialNumber, "device:general:serialnumber"},
    {&_XMLDATACASH::m_strMAC, "device:general:mac"},
    {&_XMLDATACASH::m_strWorkingRangeZStart, "device:general:workingrange_z_start"},
    {&_XMLDATACASH::m_strMeasuringRangeZ, "device:general:measuringrange_z"},
    {&_XMLDATACASH::m_strFieldWidthXStart, "device:general:fieldwidth_x_start"},
    {&_XMLDATACASH::m_strFieldWidthXEnd, "device:general:fieldwidth_x_end"},
    {&_XMLDATACASH::m_strPixelXMax, "device:general:pixel_x_max"},
    {&_XMLDATACASH::m_strPixelZMax, "device:general:pixel_z_max"},
    {&_XMLDATACASH::m_strLinInfo, "device:general:lininfo"},
    {&_XMLDATACASH::m_strMaxFps, "device:general:maxfps"},
    {&_XMLDATACASH::m_strEncoderHTL, "device:general:encoder_htl"},
    {&_XMLDATACASH::m_strEncoderTTL, "device:general:encoder_ttl_rs422"},
    {&_XMLDATACASH::m_strOnOffCounter, "device:general:onoffcounter"},
    {&_XMLDATACASH::m_strOnTimeCounter, "device:general:ontimecounter"},
    {&_XMLDATACASH::m_strTemperature, "device:general:temperatur"},
    {&_XMLDATACASH::m_strScannerState, "device:general:scannerstatus"},
    {&_XMLDATACASH::m_strTimestamp, "device:general:timestamp"},
};

const CashPath kSettingsPaths[] = {
    {&_XMLDATACASH::m_strUserString, "device:settings:userstring:current"},
    {&_XMLDATACASH::m_strSignalEnable, "device:settings:protocol:profile:signal:enable:current"},
    {&_XMLDATACASH::m_strSignalContentZ, "device:settings:protocol:profile:signal:content:z:current"},
    {&_XMLDATACASH::m_strSignalContentStrength, "device:settings:protocol:profile:signal:content:strength:current"},
    {&_XMLDATACASH::m_strSignalContentWidth, "device:settings:protocol:profile:signal:content:width:current"},
    {&_XMLDATACASH::m_strSignalContentReserved, "device:settings:protocol:profile:signal:content:reserved:current"},
    {&_XMLDATACASH::m_strAcquisitionLineTime, "device:settings:acquisitionlinetime:current"},
    {&_XMLDATACASH::m_strCameraRunning, "device:settings:camerarunning:current"},
    {&_XMLDATACASH::m_strOperatingMode, "device:settings:operatingmode:current"},
    {&_XMLDATACASH::m_strCameraMode, "device:settings:cameramode:current"},
    {&_XMLDATACASH::m_strHeartBeat, "device:settings:heartbeat:current"},
    {&_XMLDATACASH::m_strSocketConnectionTimeout, "device:settings:socketconnectiontimeout:current"},
    {&_XMLDATACASH::m_strTriggerSource, "device:settings:triggersource:current"},
    {&_XMLDATACASH::m_strTriggerAmountProfilesY, "device:settings:triggeramountprofilesy:current"},
    {&_XMLDATACASH::m_strAmountProfilesY, "device:settings:amountprofilesy:current"},
    {&_XMLDATACASH::m_strTriggerEncoderStep, "device:settings:triggerencoderstep:current"},
    {&_XMLDATACASH::m_strTriggerDelay, "device:settings:triggerdelay:current"},
    {&_XMLDATACASH::m_strExposureTime, "device:settings:exposuretime:current"},
    {&_XMLDATACASH::m_strLaserActive, "device:settings:laseractive:current"},
    {&_XMLDATACASH::m_strLaserPWM, "device:settings:laserpwm:current"},
    {&_XMLDATACASH::m_strLaserPWMDisableMode, "device:settings:laserpwmdisablemode:current"},
    {&_XMLDATACASH::m_strROI1WidthX, "device:settings:roi:x1:width:current"},
    {&_XMLDATACASH::m_strROI1OffsetX, "device:settings:roi:x1:offset:current"},
    {&_XMLDATACASH::m_strROI1StepX, "device:settings:roi:x1:step:current"},
    {&_XMLDATACASH::m_strROI1StepZ, "device:settings:roi:z1:step:current"},
    {&_XMLDATACASH::m_strROI1HeightZ, "device:settings:roi:z1:height:current"},
    {&_XMLDATACASH::m_strROI1OffsetZ, "device:settings:roi:z1:offset:current"},
    {&_XMLDATACASH::m_strSyncOut, "device:settings:syncout:current"},
    {&_XMLDATACASH::m_strSyncOutDelay, "device:settings:syncoutdelay:current"},
    {&_XMLDATACASH::m_strSignalWidthMin, "device:settings:signalwidthmin:current"},
    {&_XMLDATACASH::m_strSignalWidthMax, "device:settings:signalwidthmax:current"},
    {&_XMLDATACASH::m_strSignalStrengthMin, "device:settings:signalstrengthmin:current"},
    {&_XMLDATACASH::m_strSignalSelection, "device:settings:signalselection:current"},
    {&_XMLDATACASH::m_strEncoderTriggerFunction, "device:settings:encoder:triggerfunction:current"},
    {&_XMLDATACASH::m_strEncoderCountDirection, "device:settings:encoder:countdirection:current"},
};

#define POVIX_EA_PATHS(n)                                                                                          \
    {&_XMLDATACASH::m_strEA##n##Function, "device:settings:usrio:ea" #n ":function:current"},                     \
        {&_XMLDATACASH::m_strEA##n##FunctionLaserOff, "device:settings:usrio:ea" #n ":functionlaseroff:current"}, \
        {&_XMLDATACASH::m_strEA##n##FunctionProfileEnable,                                                        \
         "device:settings:usrio:ea" #n ":functionprofileenable:current"},                                          \
        {&_XMLDATACASH::m_strEA##n##FunctionResetCounter,                                                         \
         "device:settings:usrio:ea" #n ":functionresetcounter:current"},                                           \
        {&_XMLDATACASH::m_strEA##n##InputFunction, "device:settings:usrio:ea" #n ":inputfunction:current"},       \
        {&_XMLDATACASH::m_strEA##n##InputLoad, "device:settings:usrio:ea" #n ":inputfunctionload:current"},       \
        {&_XMLDATACASH::m_strEA##n##Output, "device:settings:usrio:ea" #n ":output:current"},                     \
        {&_XMLDATACASH::m_strEA##n##OutputFunction, "device:settings:usrio:ea" #n ":outputfunction:current"},     \
        {&_XMLDATACASH::m_strEA##n##ResetCounterRepeat,                                                           \
         "device:settings:usrio:ea" #n ":resetcounter:repeat:current"},                                            \
        {&_XMLDATACASH::m_strEA##n##ResetCounterSignaledge,                                                       \
         "device:settings:usrio:ea" #n ":resetcounter:signaledge:current"},                                        \
        {&_XMLDATACASH::m_strEA##n##ResetCounterBaseTimeCounter,                                                  \
         "device:settings:usrio:ea" #n ":resetcounter:basetimecounter:current"},                                   \
        {&_XMLDATACASH::m_strEA##n##ResetCounterPictureCounter,                                                   \
         "device:settings:usrio:ea" #n ":resetcounter:picturecounter:current"},                                    \
        {&_XMLDATACASH::m_strEA##n##ResetCounterEncoderHTL,                                                       \
         "device:settings:usrio:ea" #n ":resetcounter:encoder_htl:current"},                                       \
    {                                                                                                              \
        &_XMLDATACASH::m_strEA##n##ResetCounterEncoderTTLRS422,                                                    \
            "device:settings:usrio:ea" #n ":resetcounter:encoder_ttl_rs422:current"                                \
    }

const CashPath kUserIoPaths[] = {POVIX_EA_PATHS(1), POVIX_EA_PATHS(2), POVIX_EA_PATHS(3), POVIX_EA_PATHS(4)};

#undef POVIX_EA_PATHS

const char *const kIoStatePaths[] = {
    "device:general:usrio:ea1:state",
    "device:general:usrio:ea2:state",
    "device:general:usrio:ea3:state",
    "device:general:usrio:ea4:state",
};

const char *const kTtlStatePaths[] = {
    "device:general:ttl_rs422:en_a:state",
    "device:general:ttl_rs422:en_b:state",
    "device:general:ttl_rs422:en_0:state",
};

uint64_t MonotonicMs64()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

int32_t ToInt32(const std::string &text)
{
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

template <size_t N>
void ReadPaths(tinyxml2::XMLDocument *doc, const CashPath (&paths)[N], _XMLDATACASH &cash,
               bool (*get)(tinyxml2::XMLDocument *, std::string, std::string &))
{
    for (const CashPath &p : paths)
        get(doc, p.path, cash.*p.member);
}

/**
 * Reads the state elements into the refresh's one scratch text the way the
 * sensor's own tools do: a missing element repeats the previous element's
 * value (also across from the IO to the TTL group; 0 before the first) and
 * the values are OR-ed in shifted by their position, unmasked.
 * A reply without any of the group's elements (a settings reply) says nothing
 * about these states: a text an earlier reply set stays, while a cache that
 * has none yet takes the value the repeated scratch gives ("0" when no state
 * element came before), so the state reads answer from the first reply on.
 */
template <size_t N>
void BuildStateText(tinyxml2::XMLDocument *doc, const char *const (&paths)[N], std::string &scratch,
                    std::string &out, bool (*get)(tinyxml2::XMLDocument *, std::string, std::string &))
{
    bool anyFound = false;
    int32_t bits = 0;
    for (size_t i = 0; i < N; ++i) {
        if (get(doc, paths[i], scratch))
            anyFound = true;
        bits |= static_cast<int32_t>(static_cast<uint32_t>(ToInt32(scratch)) << i);
    }
    if (anyFound || out.empty())
        out = std::to_string(bits);
}

/**
 * The text between the first "=" and the next double quote of a ROI command,
 * or "NotSet". A reply without the command element leaves a member an earlier
 * reply set (settings replies carry no ROI command, and must not wipe the one
 * the descriptor gave); a member still empty becomes "NotSet".
 */
void ParseRoiCommand(tinyxml2::XMLDocument &doc, const char *path, std::string &member,
                     bool (*get)(tinyxml2::XMLDocument *, std::string, std::string &))
{
    std::string command;
    if (!get(&doc, path, command) && !member.empty())
        return;
    const size_t equals = command.find('=');
    const size_t quote = equals == std::string::npos ? std::string::npos : command.find('"', equals);
    if (quote == std::string::npos)
        member = "NotSet";
    else
        member = command.substr(equals + 1, quote - equals - 1);
}

} // namespace

bool COstrek::CarriesRangeDescription(tinyxml2::XMLDocument &doc)
{
    static const char *const kRangePaths[] = {
        "device:general:fieldwidth_x_end",
        "device:general:pixel_x_max",
        "device:general:workingrange_z_start",
        "device:general:measuringrange_z",
    };
    std::string ignored;
    for (const char *path : kRangePaths)
        if (GetFeatureValue(&doc, path, ignored))
            return true;
    return false;
}

bool COstrek::GetFeatureValue(tinyxml2::XMLDocument *doc, std::string path, std::string &value)
{
    if (!doc)
        return false;
    const tinyxml2::XMLElement *element = nullptr;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        element = element ? element->FirstChildElement(name.c_str()) : doc->FirstChildElement(name.c_str());
        if (!element)
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const char *text = element->GetText();
    value = text ? text : "";
    return true;
}

void COstrek::parseROImm(tinyxml2::XMLDocument &doc, _XMLDATACASH &cash)
{
    ParseRoiCommand(doc, "device:settings:roi:roimm:command", cash.m_strROI1_mm, &COstrek::GetFeatureValue);
}

void COstrek::parseROIZmm(tinyxml2::XMLDocument &doc, _XMLDATACASH &cash)
{
    ParseRoiCommand(doc, "device:settings:roi:roizmm:command", cash.m_strROI1Z_mm, &COstrek::GetFeatureValue);
}

void COstrek::initSensorVariables(const _XMLDATACASH &cash)
{
    const float w = std::strtof(cash.m_strFieldWidthXEnd.c_str(), nullptr);
    const float p = std::strtof(cash.m_strPixelXMax.c_str(), nullptr);
    const float z0 = std::strtof(cash.m_strWorkingRangeZStart.c_str(), nullptr);
    const float r = std::strtof(cash.m_strMeasuringRangeZ.c_str(), nullptr);

    m_fRangeImageXOffset = -w * 0.5f;
    m_fRangeImageXOffsetMin = -w * 0.5f;
    m_fRangeImageXOffsetMax = w * 0.5f;
    if (p != 0.0f) {
        m_fRangeImageXScale = w / p;
        m_fRangeImageXScaleMax = w / p;
    }
    m_fRangeImageXScaleMin = 0.0f;
    m_fRangeImageZOffset = z0;
    m_fRangeImageZOffsetMin = 0.0f;
    m_fRangeImageZOffsetMax = z0 + r;
    // 65535, not 65536: the sensor's full-scale code maps to the range end.
    m_fRangeImageZScale = r / 65535.0f;
    m_fRangeImageZScaleMin = 0.0f;
    m_fRangeImageZScaleMax = (z0 + r) / 65535.0f;
    m_bSensorVariablesInitialized = true;
}

bool COstrek::RefreshCashFromXML(const unsigned char *xml, size_t length)
{
    if (!xml)
        return false;
    // The reply comes from the network: the text ends at its first NUL or at
    // the end of the part, whichever comes first. Parse with a length, so
    // tinyxml2 works on its own terminated copy and never reads past it.
    const size_t textLength = strnlen(reinterpret_cast<const char *>(xml), length);
    tinyxml2::XMLDocument doc;
    if (doc.Parse(reinterpret_cast<const char *>(xml), textLength) != tinyxml2::XML_SUCCESS)
        return false;

    // Build the new record beside the old one and swap it in whole, so a
    // reader copying a text under m_mtxXmlCache never sees one half-written.
    // The transport thread is the only writer, so the copy cannot go stale.
    _XMLDATACASH next = XmlDataCash();
    ReadPaths(&doc, kGeneralPaths, next, &COstrek::GetFeatureValue);

    std::string firmware = next.m_strFirmwareVersion;
    firmware = firmware.substr(0, firmware.find_first_of("-rc"));
    std::string digits;
    for (char c : firmware)
        if (c != '.')
            digits += c;
    const int32_t firmwareNumber = ToInt32(digits);
    m_bZeph2LegacyLayout = firmwareNumber <= 112 && next.m_strOrderNumber.find("Zeph2") != std::string::npos;

    // The range-image defaults are taken once, from the first reply that
    // describes the sensor's range. A settings reply carries none of it and
    // would otherwise fix them at zero for the connection's life.
    if (!m_bSensorVariablesInitialized && CarriesRangeDescription(doc))
        initSensorVariables(next);

    std::string stateScratch;
    BuildStateText(&doc, kIoStatePaths, stateScratch, next.m_strIOState, &COstrek::GetFeatureValue);
    BuildStateText(&doc, kTtlStatePaths, stateScratch, next.m_strTTLState, &COstrek::GetFeatureValue);
    ReadPaths(&doc, kSettingsPaths, next, &COstrek::GetFeatureValue);
    parseROImm(doc, next);
    parseROIZmm(doc, next);
    ReadPaths(&doc, kUserIoPaths, next, &COstrek::GetFeatureValue);

    {
        std::lock_guard<std::mutex> lock(m_mtxXmlCache);
        m_XmlDataCash = std::move(next);
    }
    m_uiXmlCacheTimeMs = MonotonicMs64();
    m_bXmlCacheFilled = true;
    return true;
}

_XMLDATACASH COstrek::XmlDataCash() const
{
    std::lock_guard<std::mutex> lock(m_mtxXmlCache);
    return m_XmlDataCash;
}

int COstrek::CallXML(uint64_t &reply)
{
    QueryOutcome outcome;
    {
        const Exchange exchange(*this);
        outcome = Ask(exchange, AnswerKind::Reply,
                      [&] {
                          Log("calling XML ");
                          char request[sizeof kDescriptorExpertRequest];
                          std::memcpy(request, kDescriptorExpertRequest, sizeof request);
                          SentRequests sent;
                          WriteCommand(request, sizeof request - 1, &sent);
                          return sent[AnswerKind::Reply];
                      },
                      &reply);
    }
    NoteQuery("ReadData refreshing the descriptor cache", AnswerKind::Reply, outcome);
    return outcome == QueryOutcome::Answered ? 0 : OSTREK_READDATAFAILED;
}

bool COstrek::IsCacheYoungerThan(int ageMs) const
{
    if (ageMs <= 0 || !m_bXmlCacheFilled)
        return false;
    // The stamp before the clock: a refresh between the two reads makes the
    // cache younger, never older than it is. 64 bits never wrap.
    const uint64_t stamp = m_uiXmlCacheTimeMs.load();
    return MonotonicMs64() <= stamp + static_cast<uint64_t>(ageMs);
}

int COstrek::CheckCashTimeout(int cacheMode)
{
    if (cacheMode == -1)
        return m_DllFiFo.HasTakenSinceReset() ? 0 : OSTREK_READDATANOSCAN;
    if (cacheMode < -1)
        return 0;
    if (IsCacheYoungerThan(cacheMode))
        return 0;
    // Only the reply to this request refreshes the cache for it: one that
    // answered an earlier request (also when parsed only now) does not.
    uint64_t reply = 0;
    if (CallXML(reply) != 0)
        return OSTREK_READDATAFAILED;
    return m_uiXmlCacheReply.load() >= reply ? 0 : OSTREK_READDATAFAILED;
}
