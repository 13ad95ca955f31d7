#pragma once

/*
 * A scripted SDK and a fake clock for the product's tests (library povix_scripted_sdk).
 *
 *     ScriptedSdk sdk;                                   // one connection, status 3 (ready)
 *     sdk.SetProperty("ROI1WidthX", "640");               // every cache age
 *     sdk.FailProperty("MaxFps", OSTREK_READDATAFEATURENOTDEFINED);
 *     sdk.SetProperty("TriggerSource", -1, "2");          // only the live (-1) read
 *     sdk.QueueAnswers("ROI1WidthX", {"80", "80"});       // the next two reads, then "640"
 *     sdk.SetWriteRule("ROI1WidthX", RoundDownTo(16));    // the sensor's own granularity
 *     sdk.FailWrite("SetAcquisitionStop", -1);
 *     sdk.FailWriteAt(3, -1);                             // the third write from now
 *     sdk.SetWriteHook("SetAcquisitionStart", fn);        // runs before the write returns
 *     sdk.QueueProfile(profile);                          // or QueueProfileFailure(-2)
 *
 *     SensorControl control(sdk.Handle(), config, sdk, sdk.Clock());
 *
 *     sdk.WriteTexts();          // {"SetAcquisitionStop\r", ...}, in order
 *     sdk.Settings();            // {"EA1Function": "3", ...}: what the sensor holds now
 *     sdk.Log();                 // every call: kind, fake time, text, cache age, result
 *     sdk.Clock().Sleeps();      // every pause: when it began and how long
 *
 * Reads take the name as the SDK does ("Name", "GetName", with or without "\r") and answer,
 * first match wins: a queued answer; the entry for exactly that cache age (value or failure);
 * the entry for every cache age; else -3 (the SDK does not know the name). A value longer
 * than the buffer gives -1.
 *
 * Writes are logged byte for byte (NULs included) and answered with their length unless a
 * failure is set for their command name (the text before "=", without "\r"). An accepted
 * "Set<Name>=<value>\r" sets property <Name> for every cache age, through the feature's write
 * rule when it has one (a rule returning the old value models a sensor that ignores it);
 * SetApplyWrites(false) turns that off. As on the sensor, the line trigger lives under one of
 * two names: an accepted "SetTriggerSource=" makes TriggerAmountProfilesY read -1, and an
 * accepted "SetTriggerAmountProfilesY=" makes TriggerSource read -1.
 *
 * Nothing here waits in real time unless asked: a profile or image read from an empty queue
 * advances the fake clock by its time-out and answers -1 (a profile with a delay arrives
 * that much fake time after the read that reaches it). SetWaitForProfiles(true) makes it
 * instead block (real time, at most the time-out) until a profile or image is queued, for
 * tests where another thread reads.
 *
 * ResetDllFiFo drops every profile and image queued so far, delayed ones included: all of
 * them stand for what the SDK holds.
 *
 * Disconnect(Handle()) ends the connection: every later call with the handle answers -1000
 * until Connect() is called again. Thread-safe throughout.
 */

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "product/device/SensorSdk.h"

namespace GenTLCore {
namespace PovixTL {
namespace Scripted {

/// A clock that moves only when told or slept on: sleeps return at once, advance the time
/// by their length and are recorded.
class FakeClock final : public SensorClock
{
public:
    struct Sleep
    {
        int64_t startNs;     // the clock when the sleep began
        uint32_t ms;
    };

    static constexpr int64_t kStartNs = int64_t(1000) * 1000 * 1000 * 1000;  // 1000 s: far from 0

    int64_t NowNs() override;
    void SleepMs(uint32_t milliseconds) override;

    /// Moves the time on without recording a sleep (time the test lets pass).
    void AdvanceMs(int64_t milliseconds);
    void AdvanceNs(int64_t nanoseconds);
    std::vector<Sleep> Sleeps() const;
    /// Sum of the recorded sleeps.
    uint64_t SleptMs() const;
    void ClearSleeps();

private:
    mutable std::mutex mutex_;
    int64_t nowNs_ = kStartNs;
    std::vector<Sleep> sleeps_;
};

enum class CallKind { Connect, Disconnect, ConnectStatus, Read, Write, Profile, Image, ResetFifo };

/// One call as the scripted SDK saw it.
struct SdkCall
{
    CallKind kind;
    int64_t timeNs;         // fake clock when the call came in
    std::string text;       // read: the name as passed; write: the bytes sent; connect: "ip:port"
    int cacheAgeMs;         // read: the cache age; profile and image: the time-out; else 0
    int result;             // what the call returned (connect: 0 or -1 for a null handle)
};

/// One profile of the queue: its points and side values, or a failure code.
struct ScriptedProfile
{
    std::vector<double> x;
    std::vector<double> z;
    std::vector<int> intensity;
    uint32_t encoder = 0;
    uint8_t userIO = 0;
    int32_t pictureCounter = 0;
    int failure = 0;        // non-zero: the read returns this and delivers nothing
    /// Fake time before the profile arrives: a read whose time-out ends sooner lets its
    /// time-out pass and answers -1, leaving the rest of the delay; a later read waits the
    /// rest and delivers. Without SetWaitForProfiles only.
    int64_t delayMs = 0;
    /// Runs on the reading thread once the read has taken this entry, outside the SDK's lock
    /// (what the host does while the read is in flight, such as a stop).
    std::function<void()> afterRead;
};

/// One camera image of the queue, or a failure code.
/// The bytes of the sensor's image part before its pixels; the SDK copies an image only into
/// a buffer that holds the whole part.
constexpr size_t kImagePartPreambleBytes = 16;

struct ScriptedImage
{
    std::vector<uint8_t> bytes;
    unsigned int width = 0, height = 0, offsetX = 0, offsetZ = 0, stepX = 0, stepZ = 0;
    int failure = 0;
};

/// A write rule: the value the sensor keeps for the value written.
using WriteRule = std::function<std::string(const std::string &written)>;
/// Rounds a written integer down to a multiple of \a step (at least \a minimum).
WriteRule RoundDownTo(int64_t step, int64_t minimum = 0);
/// The sensor keeps its old value.
WriteRule IgnoreWrite();

class ScriptedSdk final : public SensorSdk
{
public:
    ScriptedSdk();

    FakeClock &Clock() { return clock_; }
    /// The handle of the scripted connection.
    void *Handle() const;

    // ---- properties ----
    void SetProperty(const std::string &name, const std::string &value);
    void SetProperty(const std::string &name, int cacheAgeMs, const std::string &value);
    void FailProperty(const std::string &name, int code);
    void FailProperty(const std::string &name, int cacheAgeMs, int code);
    void QueueAnswers(const std::string &name, const std::vector<std::string> &answers);
    void RemoveProperty(const std::string &name);
    /// The every-cache-age value of \a name ("" when it has none).
    std::string Property(const std::string &name) const;
    /// Every property with an every-cache-age value, by name: the settings the sensor holds.
    std::map<std::string, std::string> Settings() const;
    /// Fake time each read takes (the SDK's answer time); default 0.
    void SetReadCostMs(int64_t milliseconds);

    // ---- writes ----
    void FailWrite(const std::string &commandName, int code);
    /// Every write from a position on (FailWriteAt's count).
    static constexpr size_t kEveryLaterWrite = SIZE_MAX;
    /// Refuses with \a code the position-th write from now (1: the next) and the count - 1
    /// writes after it, whatever their command; the others as usual. Replaces an earlier
    /// call (count 0: refuses none).
    void FailWriteAt(size_t position, int code, size_t count = 1);
    void ClearWriteFailure(const std::string &commandName);
    /// Runs \a hook on the writing thread once a write of \a commandName is answered (taken
    /// or refused), outside the SDK's lock and before WriteData returns: what other threads
    /// do while the write is still in flight, such as reading the profiles it started. An
    /// empty hook removes it.
    void SetWriteHook(const std::string &commandName, std::function<void()> hook);
    void SetWriteRule(const std::string &feature, WriteRule rule);
    void SetApplyWrites(bool apply);

    // ---- connection ----
    /// Connect() answers null from now on (true) or the handle (false).
    void FailConnect(bool fail);
    void SetConnectStatus(int status);
    bool IsConnected() const;

    // ---- profiles and images ----
    void QueueProfile(const ScriptedProfile &profile);
    void QueueProfileFailure(int code);
    void QueueImage(const ScriptedImage &image);
    size_t PendingProfiles() const;
    size_t PendingImages() const;
    void SetWaitForProfiles(bool wait);

    // ---- the log ----
    std::vector<SdkCall> Log() const;
    std::vector<SdkCall> Calls(CallKind kind) const;
    /// The texts of all writes, in order.
    std::vector<std::string> WriteTexts() const;
    /// The names of all reads as passed, in order.
    std::vector<std::string> ReadNames() const;
    void ClearLog();

    // ---- SensorSdk ----
    void *Connect(const char *ip, const char *port, int timeoutMs) override;
    void *Disconnect(void *handle) override;
    int GetConnectStatus(void *handle, int *status) override;
    int ReadData(void *handle, const char *name, char *buffer, int bufferSize, int cacheAgeMs) override;
    int WriteData(void *handle, const char *text, int length) override;
    int GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                       unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer,
                       int rawBufferSize, int *pictureCounter) override;
    int GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                 unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                 unsigned int timeoutMs) override;
    int ResetDllFiFo(void *handle) override;

private:
    struct Answer
    {
        bool set = false;
        std::string value;
        int failure = 0;
    };
    struct PropertyScript
    {
        Answer anyAge;
        std::map<int, Answer> byAge;
        std::deque<std::string> queued;
    };

    bool Known(void *handle) const;
    void Record(CallKind kind, std::string text, int arg, int result);
    // Waits (real time) for a queue to fill, when asked to; otherwise lets the time-out
    // pass on the fake clock. Called with the lock held.
    void WaitForQueue(std::unique_lock<std::mutex> &lock, int timeoutMs, const std::function<bool()> &filled);

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    FakeClock clock_;
    std::map<std::string, PropertyScript> properties_;
    std::map<std::string, int> writeFailures_;
    std::map<std::string, std::function<void()>> writeHooks_;
    uint64_t writeCount_ = 0;  // writes that reached a known handle
    // FailWriteAt: the writes counted failFrom_ to failUntil_ (not included) answer failCode_.
    uint64_t failFrom_ = 0;
    uint64_t failUntil_ = 0;
    int failCode_ = 0;
    std::map<std::string, WriteRule> writeRules_;
    bool applyWrites_ = true;
    bool failConnect_ = false;
    bool connected_ = true;
    int connectStatus_ = 3;
    int64_t readCostMs_ = 0;
    bool waitForQueues_ = false;
    std::deque<ScriptedProfile> profiles_;
    std::deque<ScriptedImage> images_;
    std::vector<SdkCall> log_;
};

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
