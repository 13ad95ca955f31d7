#pragma once

/*
 * The product's one way to the sensor SDK and to time.
 *
 * The product reaches the SDK only through the eight calls of SensorSdk (the same arguments
 * and results as Ostrek_Connect, Ostrek_Disconnect, Ostrek_GetConnectStatus, Ostrek_ReadData,
 * Ostrek_WriteData, Ostrek_GetXZIExtended, Ostrek_GetImage and Ostrek_ResetDllFiFo), and
 * takes every reading of the clock and every pause (command pacing, read-back limits,
 * time-outs of its own) from a SensorClock. Nothing else in the product calls an Ostrek_*
 * function, reads a clock for an interval or sleeps.
 *
 * How to use it:
 *
 *  - Product code takes a `SensorSdk &` and a `SensorClock &` where it is constructed, keeps
 *    the pointers, and calls them instead of Ostrek_* / SleepMs. Defaults are the process's
 *    real ones, SystemSensorSdk() (the SDK's functions) and SystemSensorClock() (monotonic
 *    clock, GenTLCore::SleepMs); both are stateless and live as long as the process.
 *
 *        SensorControl control(handle, config);                    // the real SDK and clock
 *        SensorControl control(handle, config, sdk, sdk.Clock());  // a test's scripted SDK
 *
 *  - Tests link `povix_scripted_sdk` (tests/product/device/ScriptedSdk.h): a scripted SDK
 *    with properties per cache age, a log of every call with its time, profile and image
 *    queues, connect status, and a FakeClock whose sleeps advance time at once and are
 *    recorded. Pacing is then asserted from the recorded times instead of waited out.
 *
 *  - Whoever hands the objects out keeps them alive longer than every user (a test fixture
 *    owns its scripted SDK; the system ones never end).
 */

#include <cstdint>

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The eight SDK calls the product uses; each behaves as the Ostrek_* function of the
 * same name (handles, codes and out-parameters alike).
 *
 * \context Any thread; the SDK serialises calls on one handle itself. Implementations
 * used by more than one thread (acquisition and consumer threads share a device) must be
 * thread-safe.
 */
class SensorSdk
{
public:
    virtual ~SensorSdk() = default;

    /// A new connection handle (returned before the link is up), or null. The connection
    /// never runs a read-data callback the application set for its own SDK connections.
    virtual void *Connect(const char *ip, const char *port, int timeoutMs) = 0;
    /// Ends the connection; every later call with \a handle answers -1000. Works from any
    /// thread, also from an application's SDK read-data callback: the SDK refuses only the
    /// disconnect of a connection that runs such a callback, which a device's never does.
    virtual void *Disconnect(void *handle) = 0;
    /// 0 with *status 3 once ready for data, else 0; -1000 for an unknown handle.
    virtual int GetConnectStatus(void *handle, int *status) = 0;
    /// A property as NUL-terminated text; 0, -1 to -5 or -1000. \a cacheAgeMs: -1 the last
    /// scan, 0 fetch the settings first, > 0 fetch when older, < -1 the cache as it is.
    virtual int ReadData(void *handle, const char *name, char *buffer, int bufferSize, int cacheAgeMs) = 0;
    /// Sends \a length bytes unchanged: the length, or -1, -2, -3, -1000.
    virtual int WriteData(void *handle, const char *text, int length) = 0;
    /// The next profile: points written (at most capacity), or -1, -2, -3, -1000.
    virtual int GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                               unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer,
                               int rawBufferSize, int *pictureCounter) = 0;
    /// The next camera image's byte count, or -1, -3, -1000.
    virtual int GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                         unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                         unsigned int timeoutMs) = 0;
    /// Empties the connection's FIFO at once: every profile and image received so far and not
    /// yet read is given up. 0, or -1000.
    virtual int ResetDllFiFo(void *handle) = 0;
};

/**
 * \brief The product's clock and pause.
 *
 * \context Any thread.
 */
class SensorClock
{
public:
    virtual ~SensorClock() = default;

    /// Nanoseconds on a clock that never steps back (arbitrary origin): for intervals only.
    virtual int64_t NowNs() = 0;
    /// Suspends the caller for \a milliseconds, to their end even when a signal arrives.
    virtual void SleepMs(uint32_t milliseconds) = 0;
};

/// The SDK's own functions.
SensorSdk &SystemSensorSdk();
/// The monotonic clock and the framework's sleep.
SensorClock &SystemSensorClock();

} // namespace PovixTL
} // namespace GenTLCore
