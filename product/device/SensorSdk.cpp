#include "product/device/SensorSdk.h"

#include <chrono>
#include <cstdint>

#include "core/Timing.h"
#include "sdk/Ostrek.h"
#include "sdk/OstrekDLL.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// The facade keeps its exported signatures, whose texts are char *: it neither writes nor
// keeps them, so the device connect hands it ours through a const cast.
class OstrekSdk final : public SensorSdk
{
public:
    // A device's connection runs no read-data callback of the application (OstrekDLL::ConnectDevice).
    void *Connect(const char *ip, const char *port, int timeoutMs) override
    {
        return m_cDll.ConnectDevice(const_cast<char *>(ip), const_cast<char *>(port), timeoutMs);
    }

    void *Disconnect(void *handle) override { return Ostrek_Disconnect(handle); }

    int GetConnectStatus(void *handle, int *status) override { return Ostrek_GetConnectStatus(handle, status); }

    int ReadData(void *handle, const char *name, char *buffer, int bufferSize, int cacheAgeMs) override
    {
        return Ostrek_ReadData(handle, name, buffer, bufferSize, cacheAgeMs);
    }

    int WriteData(void *handle, const char *text, int length) override
    {
        return Ostrek_WriteData(handle, text, length);
    }

    int GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                       unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer,
                       int rawBufferSize, int *pictureCounter) override
    {
        return Ostrek_GetXZIExtended(handle, x, z, intensity, peakWidth, capacity, encoder, userIO, timeoutMs,
                                     rawBuffer, rawBufferSize, pictureCounter);
    }

    int GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                 unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                 unsigned int timeoutMs) override
    {
        return Ostrek_GetImage(handle, buffer, bufferSize, widthX, heightZ, offsetX, offsetZ, stepX, stepZ, timeoutMs);
    }

    int ResetDllFiFo(void *handle) override { return Ostrek_ResetDllFiFo(handle); }
};

class MonotonicClock final : public SensorClock
{
public:
    int64_t NowNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void SleepMs(uint32_t milliseconds) override
    {
        GenTLCore::SleepMs(milliseconds > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(milliseconds));
    }
};

} // namespace

SensorSdk &SystemSensorSdk()
{
    // Stateless: nothing to construct or destroy in any order at load or unload.
    static OstrekSdk sdk;
    return sdk;
}

SensorClock &SystemSensorClock()
{
    static MonotonicClock clock;
    return clock;
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] SensorSdk &sensorSdkAtLoad = SystemSensorSdk();
[[maybe_unused]] SensorClock &sensorClockAtLoad = SystemSensorClock();

} // namespace

} // namespace PovixTL
} // namespace GenTLCore
