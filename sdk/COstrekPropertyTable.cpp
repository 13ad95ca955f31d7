/*
 * Builds the table of readable properties that ReadData searches by name. InitMaps turns constant
 * tables into closures in ReadCommandMap: texts copied from the descriptor cache, fixed requests
 * passed to GetSettings, and parts cut out of the last read container. Values the SDK holds
 * itself, such as the linearization data and the range image scales, get readers of their own. The
 * ReaderQuery stored with an entry tells ReadDataWithoutQuery when it has to decline. InitMaps
 * ends with InitLiveMaps, which adds the values of the decoded scan.
 */
#include <cstring>
#include <mutex>
#include <string>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/PropertyText.h"

namespace {

using CashMember = const std::string _XMLDATACASH::*;

// For cacheMode -1 the reader gives the NotInThisMode answer if the text exists and
// OSTREK_READDATAFEATURENOTDEFINED if it is empty, so a caller can tell a wrong mode from a
// missing property.
struct CachedTextProperty
{
    const char *name;
    CashMember member;
};

// Properties only the descriptor knows; a live read gives no value.
const CachedTextProperty kCachedTextProperties[] = {
    {"OrderNumber", &_XMLDATACASH::m_strOrderNumber},
    {"ProductVersion", &_XMLDATACASH::m_strProductVersion},
    {"Producer", &_XMLDATACASH::m_strProducer},
    {"HardwareVersion", &_XMLDATACASH::m_strHardwareVersion},
    {"FirmwareVersion", &_XMLDATACASH::m_strFirmwareVersion},
    {"SerialNumber", &_XMLDATACASH::m_strSerialNumber},
    {"MAC", &_XMLDATACASH::m_strMAC},
    {"WorkingRangeZStart", &_XMLDATACASH::m_strWorkingRangeZStart},
    // The sensor reports the end of the working range as its measuring range.
    {"WorkingRangeZEnd", &_XMLDATACASH::m_strMeasuringRangeZ},
    {"MeasuringRangeZ", &_XMLDATACASH::m_strMeasuringRangeZ},
    {"FieldWidthXStart", &_XMLDATACASH::m_strFieldWidthXStart},
    {"FieldWidthXEnd", &_XMLDATACASH::m_strFieldWidthXEnd},
    {"PixelXMax", &_XMLDATACASH::m_strPixelXMax},
    {"PixelZMax", &_XMLDATACASH::m_strPixelZMax},
    {"linInfo", &_XMLDATACASH::m_strLinInfo},
    {"MaxFps", &_XMLDATACASH::m_strMaxFps},
    {"OnOffCounter", &_XMLDATACASH::m_strOnOffCounter},
    {"OnTimeCounter", &_XMLDATACASH::m_strOnTimeCounter},
    {"OperatingMode", &_XMLDATACASH::m_strOperatingMode},
    {"UserString", &_XMLDATACASH::m_strUserString},
    {"HeartBeat", &_XMLDATACASH::m_strHeartBeat},
    {"SocketConnectionTimeout", &_XMLDATACASH::m_strSocketConnectionTimeout},
    {"LaserPWM", &_XMLDATACASH::m_strLaserPWM},
    {"LaserPWMDisableMode", &_XMLDATACASH::m_strLaserPWMDisableMode},
    {"TTLState", &_XMLDATACASH::m_strTTLState},
    {"ROI1_mm", &_XMLDATACASH::m_strROI1_mm},
    {"ROI1Z_mm", &_XMLDATACASH::m_strROI1Z_mm},
};

struct RequestProperty
{
    const char *name;
    // Passed on unchanged whichever of the four keys the caller used, so the closing carriage
    // return has to be part of it.
    const char *request;
};

// The digit belongs to the name: Settings=2 is looked up as a whole and no number is parsed from
// it, so another settings block needs its own row.
const RequestProperty kRequestProperties[] = {
    {"Settings=0", "GetSettings=0\r"},
    {"Settings=1", "GetSettings=1\r"},
    {"Settings=2", "GetSettings=2\r"},
    {"Settings=3", "GetSettings=3\r"},
    {"XmlDescriptor", "get_xmldescriptor\r"},
    {"XmlDescriptorExpert", "get_xmldescriptorexpert\r"},
};

struct RawPartProperty
{
    const char *name;
    // Compared with the first four bytes of each part in the container, low byte first: 0x021A0102
    // is stored as 02 01 1A 02.
    unsigned int partId;
};

const RawPartProperty kRawPartProperties[] = {
    {"IDGeneral", 0x021A0101},
    {"IDStatic", 0x021A0102},
    {"IDDescriptor", 0x021A0103},
    {"IDROIX", 0x021A0201},
    {"IDROIZ", 0x021A0202},
    {"IDRegisterCameraZeph1", 0x021A0301},
    {"IDRegisterCameraZeph2", 0x021A0302},
    {"IDRegisterFPGAZeph1", 0x021A0401},
    {"IDRegisterFPGAZeph2", 0x021A0402},
    {"IDScan", 0x021A0601},
    {"IDScanLinear", 0x021A0602},
    {"IDScaleParams", 0x021A0801},
    {"IDCRC", 0x021AFFFF},
};

} // namespace

// Has to finish before the first read: neither AddReadCommandToMap nor FindReadCommand locks the
// map, and reads may run on several threads.
void COstrek::InitMaps()
{
    for (const RequestProperty &p : kRequestProperties) {
        const std::string request = p.request;
        // The reader ignores cacheMode, and Always makes ReadDataWithoutQuery decline these
        // properties in every mode.
        AddReadCommandToMap(p.name, ReaderQuery::Always,
                            [this, request](unsigned char *buffer, unsigned int size, int) {
                                return GetSettings(request, buffer, size, nullptr);
                            });
    }

    for (const CachedTextProperty &p : kCachedTextProperties) {
        const CashMember member = p.member;
        AddReadCommandToMap(p.name, ReaderQuery::WhenRefreshing,
                            [this, member](unsigned char *buffer, unsigned int size, int cacheMode) {
                                return CopyMemberVariableToReturnBufferXmlOnly(member, buffer, size, cacheMode);
                            });
    }
    // Sensors that predate the camera-mode entry describe the mode as their
    // operating mode. Which entry is chosen after the cache step: the first
    // refresh of a connection brings the camera-mode entry, and the entry
    // chosen before it would be the operating mode's.
    AddReadCommandToMap("CameraMode", ReaderQuery::WhenRefreshing, [this](unsigned char *buffer, unsigned int size,
                                                                          int cacheMode) {
        const int gate = CheckCashTimeout(cacheMode);
        if (gate != 0)
            return gate;
        bool cameraModeGiven;
        {
            // The lock must end with this block: the copy below takes the same mutex again, and a
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock(m_mtxXmlCache);
            cameraModeGiven = !m_XmlDataCash.m_strCameraMode.empty();
        }
        // The cache step has run: a live read stays live, any other reads the
        // cache as it is now (below -1), without a second refresh.
        return CopyMemberVariableToReturnBufferXmlOnly(
            cameraModeGiven ? &_XMLDATACASH::m_strCameraMode : &_XMLDATACASH::m_strOperatingMode, buffer, size,
            cacheMode == -1 ? -1 : -2);
    });

    for (const RawPartProperty &p : kRawPartProperties) {
        const unsigned int partId = p.partId;
        AddReadCommandToMap(p.name, ReaderQuery::WhenRefreshing,
                            [this, partId](unsigned char *buffer, unsigned int size, int cacheMode) {
                                // Gives a value for cacheMode -1 only. The part is copied with its
                                // 8-byte header, and the buffer must be larger than the part: one
                                // of 64 bytes needs a size of at least 65.
                                return CopyRawBufferToReturnBuffer(partId, buffer, size, cacheMode);
                            });
    }

    // SDK-local values: no gate, no cache.
    AddReadCommandToMap("RawData", ReaderQuery::Never, [this](unsigned char *buffer, unsigned int size, int) {
        if (m_DllFiFo.WriteIndex() == 0 && m_DllFiFo.ReadIndex() == 0)
            return OSTREK_READDATANOSCAN;
        // The copy runs inside this callback because the container is protected from the writer
        // only for that long; the pointer must not be kept.
        return WithLastReadContainer([&](const uint8_t *container, uint32_t length) {
            // Containers arrived but no profile or image read took one yet:
            // answering 0 would hand back a buffer with nothing in it.
            if (!container)
                return OSTREK_READDATANOSCAN;
            // Equal is not enough: a container of 1000 bytes needs a size of 1001. Success returns
            // 0 and not the length, which the caller can take from the container's size field at
            // byte 4.
            if (size <= length || !buffer)
                return OSTREK_READDATASMALLBUFFER;
            std::memcpy(buffer, container, length);
            return 0;
        });
    });
    AddReadCommandToMap("LinearizationData", ReaderQuery::Never, [this](unsigned char *buffer, unsigned int size, int) {
        std::lock_guard<std::mutex> lock(m_mtxLinDat);
        if (!m_pLinDatCopy)
            return OSTREK_READDATAFEATURENOTDEFINED;
        // Here an exact fit is enough, unlike RawData: 4096 bytes of data pass with a size of
        // 4096.
        if (size < static_cast<uint32_t>(m_iLinDatCopySize) || !buffer)
            return OSTREK_READDATANOTSUPPORTEDMODE;
        std::memcpy(buffer, m_pLinDatCopy.get(), static_cast<size_t>(m_iLinDatCopySize));
        return 0;
    });
    AddReadCommandToMap("LinearizationDataSize", ReaderQuery::Never, [this](unsigned char *buffer, unsigned int size,
                                                                            int) {
        int32_t length;
        {
            std::lock_guard<std::mutex> lock(m_mtxLinDat);
            // Without data the answer is the number 0 and not an error. This call and
            // LinearizationData lock separately, so the size may change in between;
            // LinearizationData therefore checks it again.
            length = m_pLinDatCopy ? m_iLinDatCopySize : 0;
        }
        return CopyDecimal(length, buffer, size);
    });
    AddReadCommandToMap("CheckLinearizationMode", ReaderQuery::Never, [this](unsigned char *buffer, unsigned int size,
                                                                             int) {
        bool type7;
        {
            std::lock_guard<std::mutex> lock(m_mtxLinDat);
            type7 = m_bType7;
        }
        return CopyText(type7 ? "1" : "0", 1, buffer, size);
    });
    AddReadCommandToMap("RangeImageNrProfiles", ReaderQuery::Never, [this](unsigned char *buffer, unsigned int size,
                                                                           int) {
        // The same count GetRangeImage loads once for its rows, so a change during an image shows
        // here before it affects one.
        return CopyDecimal(static_cast<uint32_t>(m_iRangeImageNrProfiles.load()), buffer, size);
    });
    // Pointers to members, so each reader loads the value current at the call and not the one at
    // registration. The four are separate atomics: reading them one after another can mix old and
    // new settings.
    const std::pair<const char *, std::atomic<float> COstrek::*> rangeImageFloats[] = {
        {"RangeImageXScale", &COstrek::m_fRangeImageXScale},
        {"RangeImageXOffset", &COstrek::m_fRangeImageXOffset},
        {"RangeImageZScale", &COstrek::m_fRangeImageZScale},
        {"RangeImageZOffset", &COstrek::m_fRangeImageZOffset},
    };
    for (const auto &p : rangeImageFloats) {
        std::atomic<float> COstrek::*value = p.second;
        AddReadCommandToMap(p.first, ReaderQuery::Never, [this, value](unsigned char *buffer, unsigned int size, int) {
            const float v = (this->*value).load();
            return CopyFloatToReturnBuffer(v, buffer, size);
        });
    }

    // Fills the same map. As a later entry replaces an earlier one with the same key, a name
    // present in both places would end up with the reader added here.
    InitLiveMaps();
}
