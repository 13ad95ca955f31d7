#include "product/device/SensorControl.h"

namespace GenTLCore {
namespace PovixTL {

SensorControl::SensorControl(void *handle, const SharedPtr<ScanConfig> &config, SensorSdk &sdkRef,
                             SensorClock &clockRef)
    : sdkHandle(handle), scanConfig(config), lastWriteTime(clockRef.NowNs()), sdk(&sdkRef), clock(&clockRef),
      readback(clockRef)
{
    RecursiveMutex::Create(controlMutex);
    try {
        StartupSequence();
    } catch (...) {
        // Out of memory: the destructor will not run, so the mutex goes here.
        RecursiveMutex::Destroy(controlMutex);
        throw;
    }
}

SensorControl::~SensorControl() { RecursiveMutex::Destroy(controlMutex); }

// Reads the sensor's whole set-up into the scan configuration before any register access.
// The reads before the stop are one composite read: after the first good read the others take
// the SDK's cached settings. While startup holds, every read accepts a cache up to a second
// old. The batch ends with what the line-role checks read besides the functions and the
// triggers: the reset line and AcquisitionActive's line, which the sensor keeps from an
// earlier session. So a role check is right from the first access on, before any read of the
// features that show those roles.
// A sensor that leaves a read unanswered is not asked again by the sequence: each of its
// reads would wait a second more, and the open fails on the camera mode anyway.
void SensorControl::StartupSequence()
{
    struct Scope {
        bool &flag;
        ~Scope() { flag = false; }
    } scope{inStartupSequence};
    inStartupSequence = true;
    BeginCompositeRead();
    ReadGeometry();
    ReadFieldOfView();
    ReadLineRate();
    ReadLineFunctions();
    ReadTriggerConfig();
    ReadResetLine();
    TakeAcquisitionActiveFromLines();
    EndCompositeRead();
    StopAcquisition();
    startup = true;  // a write above has ended it; the camera-mode read still counts as start-up
    ReadCameraMode();
}

void SensorControl::SetIdleFlag(std::atomic<bool> &flag, bool value)
{
    flag.store(value);
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        ++idleWakes;
    }
    idleChanged.notify_all();
}

void SensorControl::SetRunning(bool value) { SetIdleFlag(running, value); }

void SensorControl::SetStreamActive(bool active)
{
    if (active) {
        // What the sensor sent while no stream took frames belongs to no frame: given up at
        // once. Under the frame lock, so the handle is not detached meanwhile.
        std::lock_guard<std::mutex> frame(frameMutex);
        sdk->ResetDllFiFo(sdkHandle.load());
        BeginStreamRun();
        softwareFrameStartsSeen = softwareFrameStarts.load();
    }
    SetIdleFlag(streamActive, active);
}

void SensorControl::BeginCounterRun(bool oneFrame)
{
    // The next run number (a step of two), with this start's mark.
    const uint64_t mark = oneFrame ? kOneFrameRun : 0;
    uint64_t run = counterRuns.load();
    while (!counterRuns.compare_exchange_weak(run, ((run | kOneFrameRun) + 1) | mark)) {
    }
}

void SensorControl::BeginStreamRun() { counterRuns.fetch_add(2); }  // the mark stays

void SensorControl::NoteAcceptedSoftwareFrameStart(uint64_t start)
{
    // The highest number stays: a start sent earlier may be answered later.
    uint64_t accepted = acceptedSoftwareFrameStart.load();
    while (accepted < start && !acceptedSoftwareFrameStart.compare_exchange_weak(accepted, start)) {
    }
}

uint64_t SensorControl::IdleWakes() const
{
    std::lock_guard<std::mutex> lock(idleMutex);
    return idleWakes;
}

void SensorControl::WaitWhileIdle(uint64_t wakes)
{
    std::unique_lock<std::mutex> lock(idleMutex);
    idleChanged.wait(lock, [&] { return (running.load() && streamActive.load()) || idleWakes != wakes; });
}

void *SensorControl::DetachSdkHandle()
{
    SetStreamActive(false);
    std::lock_guard<std::mutex> frame(frameMutex);
    return sdkHandle.exchange(nullptr);
}

void SensorControl::SetDataCallback(const DataCallback &callback)
{
    // Not controlMutex: the locked operations hold it while they wait for the sensor, and the
    // message channel starts and stops under the device's lock.
    std::lock_guard<std::mutex> lock(dataCallbackMutex);
    dataCallback = callback;
}

void SensorControl::SetRegionSelector(int32_t value) { scanConfig->SetRegionSelector(value); }

void SensorControl::SetDeviceType(const std::string &type)
{
    deviceType = type;
    zeph1Device = type.compare(0, 5, "Zeph1") == 0;
}

void SensorControl::BeginCompositeRead()
{
    compositeRead = true;
    compositeCacheFresh = false;
}

void SensorControl::EndCompositeRead()
{
    compositeRead = false;
    compositeCacheFresh = false;
}

} // namespace PovixTL
} // namespace GenTLCore
