// Profile signal, camera mode, line status, per-profile state and settings reset.

#include <cmath>
#include <ostream>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/SensorControl.h"
#include "product/device/SensorNumbers.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr uint32_t kCameraModePauseMs = 300;
constexpr uint32_t kResetPauseMs = 200;
constexpr float kStartupLineTimeUs = 5714;
constexpr int32_t kImageModeLineTimeUs = 1000000;
constexpr int kAnswerBytes = 1024;

} // namespace

int32_t SensorControl::ReadSignalEnable()
{
    int32_t v = 0;
    const int32_t r = ReadFeatureInt("GetSignalEnable", v);
    if (r == 0)
        scanConfig->signalEnable = v;
    return r;
}

bool SensorControl::WriteSignalEnable(int32_t value)
{
    if (!WriteFeatureInt("SetSignalEnable", value))
        return false;
    // The profile width follows at the next Width read or write.
    scanConfig->signalEnable = value;
    return true;
}

void SensorControl::ReadCameraMode()
{
    ScanConfig &c = *scanConfig;
    int32_t mode = 0;
    cameraModeKnown = false;
    if (ReadFeatureInt("GetCameraMode", mode) != 0) {
        TL_LOG("TLErr", LogLevelAlways) << "GetCameraMode failed." << std::endl;
        startup = false;
    } else if (mode == 0) {
        cameraModeKnown = true;
        profileMode = true;
        c.regions[0].mode = 0;
        c.regions[1].mode = 1;
        c.regions[1].components[1].enable = true;
    } else if (mode == 1) {
        cameraModeKnown = true;
        profileMode = false;
        c.regions[0].mode = 1;
        c.regions[1].mode = 0;
        c.regions[1].components[1].enable = false;
    } else {
        TL_LOG("TLErr", LogLevelAlways) << "Read Camera mode error. Please reset/reboot the camera." << std::endl;
        startup = false;
    }
    c.regions[1].components[0].enable = true;
    c.lineTime = kStartupLineTimeUs;
}

bool SensorControl::SetCameraMode(bool on)
{
    ScanConfig &c = *scanConfig;
    const int32_t selector = c.GetRegionSelector();
    TL_LOG("DevDisc", LogLevelDebug) << "SelectedRegion: " << selector << std::endl;
    TL_LOG("DevDisc", LogLevelDebug) << "set SelectedRegionMode to: " << (on ? 1 : 0) << std::endl;
    // Scan3dExtraction0 on or Region0 off: profiles; the reverse: images.
    const bool profiles = selector == 1 ? on : !on;
    if (cameraModeKnown && profiles == profileMode) {
        // The sensor is in that mode already. Sending the mode again would also send the
        // stored line time, which is not the sensor's (5714 us after the start-up).
        TL_LOG("DevDisc", LogLevelDebug) << "camera mode unchanged, nothing sent" << std::endl;
        return true;
    }
    const bool previousProfiles = profileMode;
    const bool previousKnown = cameraModeKnown;
    const int32_t previousModes[] = {c.regions[0].mode, c.regions[1].mode};
    profileMode = profiles;
    c.regions[1].mode = profiles ? 1 : 0;
    c.regions[0].mode = profiles ? 0 : 1;

    ScopedLock lock(controlMutex);
    const int32_t wanted = profiles ? 0 : 1;
    int32_t mode = -1;
    const bool sent = WriteFeatureInt("SetCameraMode", wanted);
    if (sent)
        clock->SleepMs(kCameraModePauseMs);
    if (!sent || ReadFeatureInt("GetCameraMode", mode) != 0 || mode != wanted) {
        TL_LOG("TLErr", LogLevelAlways) << "Set cameraMode=" << wanted
                                        << " failed. Please retry or restart the sensor" << std::endl;
        // The store keeps the mode it showed. A sensor that took the command without showing
        // the mode may be in either: the next RegionMode write asks it again.
        profileMode = previousProfiles;
        c.regions[0].mode = previousModes[0];
        c.regions[1].mode = previousModes[1];
        if (sent)
            cameraModeKnown = false;
        return false;
    }
    cameraModeKnown = true;
    const int32_t lineTime =
        profiles ? TruncateToInt32(std::round(double(c.lineTime))) : kImageModeLineTimeUs;
    if (WriteFeatureInt("SetAcquisitionLineTime", lineTime)) {
        clock->SleepMs(kCameraModePauseMs);
        return true;
    }
    // The mode is put back rather than kept with the other mode's line time: the store's line
    // time is the profiles' one to send again, and a retry then sends mode and line time both.
    const int32_t previousWanted = previousProfiles ? 0 : 1;
    if (previousKnown && WriteFeatureInt("SetCameraMode", previousWanted)) {
        clock->SleepMs(kCameraModePauseMs);
        if (ReadFeatureInt("GetCameraMode", mode) == 0 && mode == previousWanted) {
            profileMode = previousProfiles;
            c.regions[0].mode = previousModes[0];
            c.regions[1].mode = previousModes[1];
            return true;
        }
    }
    // The sensor stays in the new mode (or shows neither): the store keeps that one, the next
    // RegionMode write asks the sensor again, and the profiles run at the line time the
    // sensor has, not at the one it refused.
    cameraModeKnown = false;
    float running = 0;
    if (profiles && ReadFeatureFloat("GetAcquisitionLineTime", running) == 0 && std::isfinite(running) && running > 0)
        c.lineTime = running;
    return true;
}

int32_t SensorControl::ReadIoState()
{
    uint8_t bits = 0;
    const int32_t r = ReadFeatureUChar("GetIOState", bits);
    if (r != 0) {
        TL_LOG("TLErr", LogLevelAlways) << "Read IO State failed." << std::endl;
        return r;
    }
    for (int32_t i = 0; i < kLineCount; ++i)
        scanConfig->lineStatus[i] = uint8_t((bits >> i) & 1);
    return 0;
}

bool SensorControl::ReadScanState(ProfileState &state)
{
    if (!ReadScanValue("GetTimestamp", state.timestamp)) {
        TL_LOG("TLErr", LogLevelAlways) << "Read Timestamp failed." << std::endl;
    }
    if (!ReadScanValue("GetTemperature", state.temperature)) {
        TL_LOG("TLErr", LogLevelAlways) << "Read Temperature failed." << std::endl;
    }

    static const char kCommand[] = "GetScannerState\r";
    char answer[kAnswerBytes];
    answer[0] = '\0';
    const int e = sdk->ReadData(sdkHandle, kCommand, answer, kAnswerBytes, -1);
    if (e != 0) {
        TL_LOG("TLErr", LogLevelAlways) << "ReadData from Scan failed. " << kCommand << " Err: " << e << std::endl;
        TL_LOG("TLErr", LogLevelAlways) << "Read Scanner State failed." << std::endl;
        return true;
    }
    answer[kAnswerBytes - 1] = '\0';
    // The SDK gives the state as decimal text ("64"), not as a character.
    uint32_t value = 0;
    if (ParseSensorUInt32(answer, value)) {
        state.scannerState = uint8_t(value);
        TL_LOG("TLCall", LogLevelDebug) << kCommand << " result:" << value << std::endl;
    } else {
        TL_LOG("TLErr", LogLevelAlways) << "Read Scanner State failed." << std::endl;
    }
    return true;
}

bool SensorControl::ResetSettings()
{
    // The sensor returns to its power-up state and has to be found again: the connection
    // goes even when the command did not.
    const bool sent = SendCommand("SetResetSettings");
    clock->SleepMs(kResetPauseMs);
    // Taken out first: no later call of this object reaches the handle, which the SDK may
    // give to the next connection it makes.
    void *handle = DetachSdkHandle();
    if (handle != nullptr)
        sdk->Disconnect(handle);
    clock->SleepMs(kResetPauseMs);
    TL_LOG("Control", LogLevelAlways)
        << "Command SetResetSettings has been sent to Device. The device is being disconnected." << std::endl;
    return sent;
}

} // namespace PovixTL
} // namespace GenTLCore
