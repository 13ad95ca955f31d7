/*
 * Registers the readers for values held in the decoded scan record: counters, encoder, signal,
 * trigger, region and user I/O settings. Three constant tables pair a property name with a small
 * function that picks one value out of the record, and two of them add the cached descriptor text
 * for the same name. InitLiveMaps turns each row into a closure in the map that ReadData searches.
 * A closure first runs the cache gate, then cacheMode chooses: -1 reads the record under the FIFO
 * mutex, anything else goes to the cached text or, without one, to NotInThisMode.
 */
#include <mutex>
#include <string>

#include "sdk/COstrek.h"
#include "sdk/DecodedScan.h"
#include "sdk/Ostrek.h"
#include "sdk/PropertyText.h"

namespace {

/// A value of the last decoded container, widened so its own signedness is kept.
using LiveValue = int64_t (*)(const _DECODEDSCAN &);

// A row without a cached text, so its reader can give a value for cacheMode -1 only.
struct LiveOnlyProperty
{
    // The bare name, without Get or a trailing carriage return: AddReadCommandToMap stores four
    // keys for it, so PictureCounter is also found as GetPictureCounter.
    const char *name;
    // Called while the FIFO mutex is held, so it should only pick out a value and must not take
    // that mutex again.
    LiveValue live;
};

// The lambdas capture nothing, which lets them convert to the plain function pointer LiveValue.
// Numbers added to s.Static are byte offsets into a raw block: CPUFiFo covers bytes 12 to 15,
// StatisticDataUserData bytes 53 and 54. UserIOCounter and EAFunctionInputCounter are two names
// for one value. LinearizationMode is reduced to 0 or 1, so any nonzero mode reads as 1.
const LiveOnlyProperty kLiveOnlyProperties[] = {
    {"PictureCounter", [](const _DECODEDSCAN &s) -> int64_t { return ScanPictureCounter(s); }},
    {"SystemTime", [](const _DECODEDSCAN &s) -> int64_t { return ScanTimestamp(s); }},
    {"UserIOCounter", [](const _DECODEDSCAN &s) -> int64_t { return ScanUserIOCounter(s); }},
    {"EAFunctionInputCounter", [](const _DECODEDSCAN &s) -> int64_t { return ScanUserIOCounter(s); }},
    {"CPUFiFo", [](const _DECODEDSCAN &s) -> int64_t { return ReadU32LE(s.Static + 12); }},
    {"FPGAFiFo", [](const _DECODEDSCAN &s) -> int64_t { return ReadU32LE(s.Static + 16); }},
    {"BandwidthEth", [](const _DECODEDSCAN &s) -> int64_t { return ReadU16LE(s.Static + 46); }},
    {"BandwidthDMA", [](const _DECODEDSCAN &s) -> int64_t { return ReadU16LE(s.Static + 48); }},
    {"StatisticDataUserData", [](const _DECODEDSCAN &s) -> int64_t { return ReadU16LE(s.Static + 53); }},
    {"GetPllLockStatus", [](const _DECODEDSCAN &s) -> int64_t { return s.PllLockStatus; }},
    {"GetFPGAErrorCode", [](const _DECODEDSCAN &s) -> int64_t { return s.FpgaErrorCode; }},
    {"LinearizationMode", [](const _DECODEDSCAN &s) -> int64_t { return s.LinearizationMode ? 1 : 0; }},
    {"Encoder", [](const _DECODEDSCAN &s) -> int64_t { return s.Encoder; }},
};

using CashMember = const std::string _XMLDATACASH::*;

// A row with two sources that are not kept in step: the live value is from the last decoded
// container, the text from the descriptor cache. One name can therefore give different answers for
// different cache modes.
struct CachedOrLiveProperty
{
    const char *name;
    LiveValue live;
    // A pointer to member, not to a string: the text is looked up at each read, under the cache
    // lock, in whatever record is current then.
    CashMember cached;
};

// The expression must call the scan record s. The int64_t return type does the widening, so an
// unsigned 32-bit 4000000000 stays that number and a signed -1 stays -1.
#define POVIX_LIVE(expr) [](const _DECODEDSCAN &s) -> int64_t { return (expr); }

// Name, live expression and cache member of a row must belong together; the compiler cannot tell
// if they do not. Temperature is the single byte at offset 32 of the raw static block. Timestamp
// gives the same live value as SystemTime in the table above, but has a cached text as well.
const CachedOrLiveProperty kCachedOrLiveProperties[] = {
    {"Timestamp", POVIX_LIVE(ScanTimestamp(s)), &_XMLDATACASH::m_strTimestamp},
    {"EncoderHTL", POVIX_LIVE(ScanEncoderHTL(s)), &_XMLDATACASH::m_strEncoderHTL},
    {"EncoderTTL", POVIX_LIVE(ScanEncoderTTL(s)), &_XMLDATACASH::m_strEncoderTTL},
    {"Temperature", POVIX_LIVE(s.Static[32]), &_XMLDATACASH::m_strTemperature},
    {"ScannerState", POVIX_LIVE(s.ScannerState), &_XMLDATACASH::m_strScannerState},
    {"IOState", POVIX_LIVE(s.IOState), &_XMLDATACASH::m_strIOState},
    {"SignalEnable", POVIX_LIVE(s.SignalEnable), &_XMLDATACASH::m_strSignalEnable},
    {"SignalContentZ", POVIX_LIVE(s.SignalContentZ), &_XMLDATACASH::m_strSignalContentZ},
    {"SignalContentStrength", POVIX_LIVE(s.SignalContentStrength), &_XMLDATACASH::m_strSignalContentStrength},
    {"SignalContentWidth", POVIX_LIVE(s.SignalContentWidth), &_XMLDATACASH::m_strSignalContentWidth},
    {"SignalContentReserved", POVIX_LIVE(s.SignalContentReserved), &_XMLDATACASH::m_strSignalContentReserved},
    {"SignalWidthMin", POVIX_LIVE(s.SignalWidthMin), &_XMLDATACASH::m_strSignalWidthMin},
    {"SignalWidthMax", POVIX_LIVE(s.SignalWidthMax), &_XMLDATACASH::m_strSignalWidthMax},
    {"SignalStrengthMin", POVIX_LIVE(s.SignalStrengthMin), &_XMLDATACASH::m_strSignalStrengthMin},
    {"SignalSelection", POVIX_LIVE(s.SignalSelection), &_XMLDATACASH::m_strSignalSelection},
    {"AcquisitionLineTime", POVIX_LIVE(s.AcquisitionLineTime), &_XMLDATACASH::m_strAcquisitionLineTime},
    {"CameraRunning", POVIX_LIVE(s.CameraRunning), &_XMLDATACASH::m_strCameraRunning},
    {"TriggerSource", POVIX_LIVE(s.TriggerSource), &_XMLDATACASH::m_strTriggerSource},
    {"TriggerAmountProfilesY", POVIX_LIVE(s.TriggerAmountProfilesY), &_XMLDATACASH::m_strTriggerAmountProfilesY},
    {"AmountProfilesY", POVIX_LIVE(s.AmountProfilesY), &_XMLDATACASH::m_strAmountProfilesY},
    {"TriggerEncoderStep", POVIX_LIVE(s.TriggerEncoderStep), &_XMLDATACASH::m_strTriggerEncoderStep},
    {"TriggerDelay", POVIX_LIVE(s.TriggerDelay), &_XMLDATACASH::m_strTriggerDelay},
    {"ExposureTime", POVIX_LIVE(s.ExposureTime), &_XMLDATACASH::m_strExposureTime},
    {"LaserActive", POVIX_LIVE(s.LaserActive), &_XMLDATACASH::m_strLaserActive},
    {"ROI1OffsetX", POVIX_LIVE(ScanRoiXOffset(s)), &_XMLDATACASH::m_strROI1OffsetX},
    {"ROI1WidthX", POVIX_LIVE(ScanRoiXWidth(s)), &_XMLDATACASH::m_strROI1WidthX},
    {"ROI1StepX", POVIX_LIVE(ScanRoiXStep(s)), &_XMLDATACASH::m_strROI1StepX},
    {"ROI1OffsetZ", POVIX_LIVE(ScanRoiZOffset(s)), &_XMLDATACASH::m_strROI1OffsetZ},
    {"ROI1HeightZ", POVIX_LIVE(ScanRoiZHeight(s)), &_XMLDATACASH::m_strROI1HeightZ},
    {"ROI1StepZ", POVIX_LIVE(ScanRoiZStep(s)), &_XMLDATACASH::m_strROI1StepZ},
    {"SyncOutDelay", POVIX_LIVE(s.SyncOutDelay), &_XMLDATACASH::m_strSyncOutDelay},
    {"SyncOut", POVIX_LIVE(s.SyncOut), &_XMLDATACASH::m_strSyncOut},
    {"EncoderCountDirection", POVIX_LIVE(s.EncoderCountDirection), &_XMLDATACASH::m_strEncoderCountDirection},
    {"EncoderTriggerFunction", POVIX_LIVE(s.EncoderTriggerFunction), &_XMLDATACASH::m_strEncoderTriggerFunction},
};

// One user I/O group's fourteen properties; n is the group number 1 to 4.
#define POVIX_EA(n)                                                                                                 \
    {"EA" #n "Function", POVIX_LIVE(s.UserIO[n - 1].Function), &_XMLDATACASH::m_strEA##n##Function},               \
        {"EA" #n "FunctionLaserOff", POVIX_LIVE(s.UserIO[n - 1].FunctionLaserOff),                                  \
         &_XMLDATACASH::m_strEA##n##FunctionLaserOff},                                                              \
        {"EA" #n "FunctionProfileEnable", POVIX_LIVE(s.UserIO[n - 1].FunctionProfileEnable),                        \
         &_XMLDATACASH::m_strEA##n##FunctionProfileEnable},                                                         \
        {"EA" #n "FunctionResetCounter", POVIX_LIVE(s.UserIO[n - 1].FunctionResetCounter),                          \
         &_XMLDATACASH::m_strEA##n##FunctionResetCounter},                                                          \
        {"EA" #n "Output", POVIX_LIVE(s.UserIO[n - 1].Output), &_XMLDATACASH::m_strEA##n##Output},                 \
        {"EA" #n "OutputFunction", POVIX_LIVE(s.UserIO[n - 1].OutputFunction),                                      \
         &_XMLDATACASH::m_strEA##n##OutputFunction},                                                                \
        {"EA" #n "InputFunction", POVIX_LIVE(s.UserIO[n - 1].InputFunction),                                        \
         &_XMLDATACASH::m_strEA##n##InputFunction},                                                                 \
        {"EA" #n "InputLoad", POVIX_LIVE(s.UserIO[n - 1].InputLoad), &_XMLDATACASH::m_strEA##n##InputLoad},        \
        {"EA" #n "ResetCounterBaseTimeCounter", POVIX_LIVE(s.UserIO[n - 1].ResetCounterBaseTimeCounter),            \
         &_XMLDATACASH::m_strEA##n##ResetCounterBaseTimeCounter},                                                   \
        {"EA" #n "ResetCounterPictureCounter", POVIX_LIVE(s.UserIO[n - 1].ResetCounterPictureCounter),              \
         &_XMLDATACASH::m_strEA##n##ResetCounterPictureCounter},                                                    \
        {"EA" #n "ResetCounterEncoderHTL", POVIX_LIVE(s.UserIO[n - 1].ResetCounterEncoderHTL),                      \
         &_XMLDATACASH::m_strEA##n##ResetCounterEncoderHTL},                                                        \
        {"EA" #n "ResetCounterEncoderTTLRS422", POVIX_LIVE(s.UserIO[n - 1].ResetCounterEncoderTTLRS422),            \
         &_XMLDATACASH::m_strEA##n##ResetCounterEncoderTTLRS422},                                                   \
        {"EA" #n "ResetCounterRepeat", POVIX_LIVE(s.UserIO[n - 1].ResetCounterRepeat),                              \
         &_XMLDATACASH::m_strEA##n##ResetCounterRepeat},                                                            \
    {                                                                                                               \
        "EA" #n "ResetCounterSignaledge", POVIX_LIVE(s.UserIO[n - 1].ResetCounterSignaledge),                       \
            &_XMLDATACASH::m_strEA##n##ResetCounterSignaledge                                                       \
    }

// Four groups of fourteen rows, 56 in all. POVIX_EA(2) makes the name EA2Output, reads
// s.UserIO[1].Output because the array counts from 0, and takes the text from m_strEA2Output. The
// argument has to be a literal digit: it is pasted into names, so a constant would contribute its
// name and not its value.
const CachedOrLiveProperty kUserIoProperties[] = {POVIX_EA(1), POVIX_EA(2), POVIX_EA(3), POVIX_EA(4)};

#undef POVIX_EA
#undef POVIX_LIVE

} // namespace

// Adds one reader per table row. The closures keep this and run later, from ReadData, so they must
// not refer to locals of this method. WhenRefreshing makes ReadDataWithoutQuery decline cacheMode
// 0, and a positive mode when the cache is too old for it.
void COstrek::InitLiveMaps()
{
    // The decoder rewrites the record under the FIFO read mutex, so holding
    // that mutex gives all of one container's values, never a mix.
    auto readLive = [this](LiveValue live) {
        // Held until the return, so the value is picked under the mutex, while formatting it into
        // the caller's buffer happens after the release.
        const std::unique_lock<std::mutex> hold = m_DllFiFo.LockReading();
        return live(DecodedScan());
    };

    for (const LiveOnlyProperty &p : kLiveOnlyProperties) {
        // A copy of the pointer, since the closure outlives the loop variable.
        const LiveValue live = p.live;
        AddReadCommandToMap(p.name, ReaderQuery::WhenRefreshing,
                            [this, live, readLive](unsigned char *buffer, unsigned int size, int cacheMode) {
                                // Runs before the FIFO mutex is taken, so a cache refresh made
                                // here does not hold up the decoder.
                                const int gate = CheckCashTimeout(cacheMode);
                                if (gate != 0)
                                    return gate;
                                // With 0, 500 or -2 the gate has already run, so its error is
                                // reported in preference to the refused mode.
                                if (cacheMode != -1)
                                    return NotInThisMode(buffer, size);
                                return CopyDecimal(readLive(live), buffer, size);
                            });
    }

    // Serves both tables of this row type. It captures readLive by value, and each stored reader
    // gets its own copy.
    auto addCachedOrLive = [this, readLive](const CachedOrLiveProperty &p) {
        const LiveValue live = p.live;
        const CashMember cached = p.cached;
        AddReadCommandToMap(p.name, ReaderQuery::WhenRefreshing,
                            [this, live, cached, readLive](unsigned char *buffer, unsigned int size, int cacheMode) {
                                const int gate = CheckCashTimeout(cacheMode);
                                if (gate != 0)
                                    return gate;
                                if (cacheMode == -1)
                                    return CopyDecimal(readLive(live), buffer, size);
                                // An empty text gives OSTREK_READDATAFEATURENOTDEFINED; there is
                                // no fallback to the live value.
                                return CopyCachedText(cached, buffer, size);
                            });
    };
    for (const CachedOrLiveProperty &p : kCachedOrLiveProperties)
        addCachedOrLive(p);
    for (const CachedOrLiveProperty &p : kUserIoProperties)
        addCachedOrLive(p);
}
