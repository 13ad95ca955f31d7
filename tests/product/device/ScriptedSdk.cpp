/*
 * Stands in for a sensor SDK in tests: calls made through the SensorSdk interface are answered
 * from data the test has set, and each call is logged with its result. Reads look up properties_,
 * accepted writes change that same map, and profile and image reads consume two queues. One mutex
 * guards all of this state; FakeClock has its own mutex, taken inside the SDK's and never the
 * other way round. Time passes on the fake clock except where a test asks for real blocking. Test
 * callbacks run only after the SDK's mutex is released, so they may call back into the SDK.
 */
#include "tests/product/device/ScriptedSdk.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sdk/Ostrek.h"

namespace GenTLCore {
namespace PovixTL {
namespace Scripted {

namespace {

constexpr int64_t kNsPerMs = 1000 * 1000;

// The SDK takes "Name", "Name\r", "GetName" and "GetName\r" alike.
std::string BareName(std::string name)
{
    // One trailing carriage return goes first, then the prefix: "GetMaxFps\r" becomes "MaxFps". A
    // name shorter than three characters simply fails the comparison and is kept.
    if (!name.empty() && name.back() == '\r')
        name.pop_back();
    if (name.compare(0, 3, "Get") == 0)
        name.erase(0, 3);
    return name;
}

} // namespace

// ---- FakeClock ----

int64_t FakeClock::NowNs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nowNs_;
}

// The recorded start is the time before the advance, so consecutive sleeps of 5 and 10 ms from
// time T are stored as starting at T and T + 5 ms.
void FakeClock::SleepMs(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(Sleep{nowNs_, milliseconds});
    nowNs_ += int64_t(milliseconds) * kNsPerMs;
}

// Takes no lock here, because AdvanceNs takes it and the mutex is not recursive.
void FakeClock::AdvanceMs(int64_t milliseconds) { AdvanceNs(milliseconds * kNsPerMs); }

void FakeClock::AdvanceNs(int64_t nanoseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nowNs_ += nanoseconds;
}

std::vector<FakeClock::Sleep> FakeClock::Sleeps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

uint64_t FakeClock::SleptMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t sum = 0;
    for (const Sleep &s : sleeps_)
        sum += s.ms;
    return sum;
}

void FakeClock::ClearSleeps()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
}

// ---- write rules ----

WriteRule RoundDownTo(int64_t step, int64_t minimum)
{
    return [step, minimum](const std::string &written) {
        // strtoll stops at the first character that is not part of a number and yields 0 for text
        // without one, so such text ends up as the larger of 0 and the minimum.
        int64_t v = std::strtoll(written.c_str(), nullptr, 10);
        // Integer division drops the remainder: with step 16, 100 / 16 * 16 gives 96. The step
        // must not be 0.
        v = v / step * step;
        return std::to_string(std::max(v, minimum));
    };
}

WriteRule IgnoreWrite()
{
    return nullptr;  // a null rule keeps the old value (see WriteData)
}

// ---- ScriptedSdk ----

ScriptedSdk::ScriptedSdk() = default;

// The address belongs to the object and not to the map's contents, so the handle stays the same
// while properties change and across a disconnect and reconnect.
void *ScriptedSdk::Handle() const
{
    // Any stable address that is not null serves: the SDK's handles are opaque too.
    return const_cast<void *>(static_cast<const void *>(&properties_));
}

// Reads connected_ without locking, so the caller must already hold mutex_.
bool ScriptedSdk::Known(void *handle) const { return handle != nullptr && handle == Handle() && connected_; }

// The caller must hold mutex_, which also keeps the log in call order. The time stamp is taken
// here, so a method that moves the clock before logging has to save its start time and append the
// entry itself.
void ScriptedSdk::Record(CallKind kind, std::string text, int arg, int result)
{
    log_.push_back(SdkCall{kind, clock_.NowNs(), std::move(text), arg, result});
}

// Replaces the whole answer, so an earlier failure for every age is lifted. Entries for single
// cache ages and queued answers stay, and still win over this value.
void ScriptedSdk::SetProperty(const std::string &name, const std::string &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    properties_[BareName(name)].anyAge = Answer{true, value, 0};
}

void ScriptedSdk::SetProperty(const std::string &name, int cacheAgeMs, const std::string &value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    properties_[BareName(name)].byAge[cacheAgeMs] = Answer{true, value, 0};
}

// The entry counts as set but holds an empty value, so a read finds the failure code while
// Property gives "" and Settings leaves the name out.
void ScriptedSdk::FailProperty(const std::string &name, int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    properties_[BareName(name)].anyAge = Answer{true, {}, code};
}

void ScriptedSdk::FailProperty(const std::string &name, int cacheAgeMs, int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    properties_[BareName(name)].byAge[cacheAgeMs] = Answer{true, {}, code};
}

// Appends behind answers still waiting. Each one serves a single read of any cache age; a name
// known only through its queue becomes undefined again once the queue is used up.
void ScriptedSdk::QueueAnswers(const std::string &name, const std::vector<std::string> &answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto &queued = properties_[BareName(name)].queued;
    queued.insert(queued.end(), answers.begin(), answers.end());
}

// Drops everything scripted under the name, including per-age entries and queued answers.
void ScriptedSdk::RemoveProperty(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    properties_.erase(BareName(name));
}

std::string ScriptedSdk::Property(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // find rather than operator[], which would insert an empty entry and is not available on a
    // const map.
    auto it = properties_.find(BareName(name));
    return it == properties_.end() ? std::string() : it->second.anyAge.value;
}

std::map<std::string, std::string> ScriptedSdk::Settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::string> settings;
    for (const auto &p : properties_)
        if (p.second.anyAge.set && p.second.anyAge.failure == 0)
            settings[p.first] = p.second.anyAge.value;
    return settings;
}

void ScriptedSdk::SetReadCostMs(int64_t milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    readCostMs_ = milliseconds;
}

// The key is compared with the command exactly as sent, without the name trimming that properties
// get: "SetExposureTime", not "ExposureTime". The failure lasts until ClearWriteFailure.
void ScriptedSdk::FailWrite(const std::string &commandName, int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeFailures_[commandName] = code;
}

void ScriptedSdk::FailWriteAt(size_t position, int code, size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // WriteData raises writeCount_ before it compares, so the next write has number writeCount_ +
    // 1. After one write, position 3 with count 1 gives the range 4 to 5, which refuses only the
    // write numbered 4.
    failFrom_ = writeCount_ + position;
    // kEveryLaterWrite would wrap the sum round to a small number and empty the range, so the end
    // is capped. A count of 0 makes both ends equal, which matches no write.
    failUntil_ = count > UINT64_MAX - failFrom_ ? UINT64_MAX : failFrom_ + count;
    failCode_ = code;
}

void ScriptedSdk::ClearWriteFailure(const std::string &commandName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeFailures_.erase(commandName);
}

void ScriptedSdk::SetWriteHook(const std::string &commandName, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (hook)
        writeHooks_[commandName] = std::move(hook);
    else
        writeHooks_.erase(commandName);
}

void ScriptedSdk::SetWriteRule(const std::string &feature, WriteRule rule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty rule is stored, not erased as an empty hook is: WriteData treats "no rule" as keep
    // the written value and "empty rule" as keep the old one.
    writeRules_[feature] = std::move(rule);
}

// With this off, writes are still counted, logged, hooked and answered as before; only the
// properties stay unchanged.
void ScriptedSdk::SetApplyWrites(bool apply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    applyWrites_ = apply;
}

// Affects later Connect calls only; a connection that is already up stays up.
void ScriptedSdk::FailConnect(bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failConnect_ = fail;
}

void ScriptedSdk::SetConnectStatus(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connectStatus_ = status;
}

bool ScriptedSdk::IsConnected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void ScriptedSdk::QueueProfile(const ScriptedProfile &profile)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        profiles_.push_back(profile);
    }
    // Both queues share one condition variable, so all waiters are woken: waking just one could
    // pick a thread waiting for the other queue. The lock is released first so that a woken thread
    // can take it at once.
    queued_.notify_all();
}

void ScriptedSdk::QueueProfileFailure(int code)
{
    ScriptedProfile p;
    p.failure = code;
    QueueProfile(p);
}

void ScriptedSdk::QueueImage(const ScriptedImage &image)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        images_.push_back(image);
    }
    queued_.notify_all();
}

size_t ScriptedSdk::PendingProfiles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return profiles_.size();
}

size_t ScriptedSdk::PendingImages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return images_.size();
}

// Governs GetImage too, since both reads go through WaitForQueue. While it is on, a profile's
// delay is not applied.
void ScriptedSdk::SetWaitForProfiles(bool wait)
{
    std::lock_guard<std::mutex> lock(mutex_);
    waitForQueues_ = wait;
}

std::vector<SdkCall> ScriptedSdk::Log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<SdkCall> ScriptedSdk::Calls(CallKind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SdkCall> out;
    for (const SdkCall &c : log_)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

std::vector<std::string> ScriptedSdk::WriteTexts() const
{
    std::vector<std::string> out;
    // Calls does the locking; taking mutex_ here as well would deadlock.
    for (const SdkCall &c : Calls(CallKind::Write))
        out.push_back(c.text);
    return out;
}

std::vector<std::string> ScriptedSdk::ReadNames() const
{
    std::vector<std::string> out;
    for (const SdkCall &c : Calls(CallKind::Read))
        out.push_back(c.text);
    return out;
}

void ScriptedSdk::ClearLog()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void *ScriptedSdk::Connect(const char *ip, const char *port, int /*timeoutMs*/)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed attempt returns null but leaves connected_ as it was, so a handle that was valid
    // before remains valid.
    void *handle = failConnect_ ? nullptr : Handle();
    if (handle != nullptr)
        connected_ = true;
    Record(CallKind::Connect, std::string(ip ? ip : "") + ":" + (port ? port : ""), 0, handle ? 0 : -1);
    return handle;
}

void *ScriptedSdk::Disconnect(void *handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Must be evaluated before connected_ is cleared, as Known depends on it. A second Disconnect
    // is therefore logged with OSTREK_INVALIDHANDLE.
    const bool known = Known(handle);
    Record(CallKind::Disconnect, {}, 0, known ? 0 : OSTREK_INVALIDHANDLE);
    if (known)
        connected_ = false;
    return handle;
}

int ScriptedSdk::GetConnectStatus(void *handle, int *status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool known = Known(handle);
    // The output is written for an unknown handle too, so the caller sees 0 and not a stale
    // status.
    if (status != nullptr)
        *status = known ? connectStatus_ : 0;
    const int result = known ? 0 : OSTREK_INVALIDHANDLE;
    Record(CallKind::ConnectStatus, {}, 0, result);
    return result;
}

int ScriptedSdk::ReadData(void *handle, const char *name, char *buffer, int bufferSize, int cacheAgeMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The log keeps the name as passed, while the lookup uses the trimmed form.
    const std::string passed = name ? name : "";
    int result = 0;
    std::string value;
    if (!Known(handle)) {
        result = OSTREK_INVALIDHANDLE;
    } else {
        auto it = properties_.find(BareName(passed));
        if (it == properties_.end()) {
            result = OSTREK_READDATAFEATURENOTDEFINED;
        } else {
            PropertyScript &p = it->second;
            auto age = p.byAge.find(cacheAgeMs);
            // The queued answer is removed before the buffer is checked, so a read that then fails
            // for lack of room has still used it up.
            if (!p.queued.empty()) {
                value = p.queued.front();
                p.queued.pop_front();
            } else if (age != p.byAge.end()) {
                value = age->second.value;
                result = age->second.failure;
            } else if (p.anyAge.set) {
                value = p.anyAge.value;
                result = p.anyAge.failure;
            } else {
                // The name exists, but only with entries for other cache ages or with a queue that
                // has run out.
                result = OSTREK_READDATAFEATURENOTDEFINED;
            }
        }
        if (result == 0) {
            // The terminating NUL needs room as well: "640" takes a buffer of at least 4 bytes. On
            // failure the buffer is left untouched.
            if (buffer == nullptr || bufferSize <= 0 || value.size() + 1 > size_t(bufferSize))
                result = OSTREK_READDATASMALLBUFFER;
            else
                std::memcpy(buffer, value.c_str(), value.size() + 1);
        }
    }
    // Logged before the read cost is added, so the entry shows when the call came in. Failed reads
    // cost time too.
    Record(CallKind::Read, passed, cacheAgeMs, result);
    if (readCostMs_ > 0)
        clock_.AdvanceMs(readCostMs_);
    return result;
}

int ScriptedSdk::WriteData(void *handle, const char *text, int length)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::function<void()> hook;
    // Built from the explicit length so that NUL bytes inside the text survive into the log.
    const std::string sent = (text != nullptr && length > 0) ? std::string(text, size_t(length)) : std::string();
    int result = length;
    if (!Known(handle)) {
        result = OSTREK_INVALIDHANDLE;
    } else if (text == nullptr || length < 0) {
        result = -2;
    } else {
        std::string body = sent;
        if (!body.empty() && body.back() == '\r')
            body.pop_back();
        const size_t eq = body.find('=');
        // Without "=", eq is npos and the whole body becomes the command, as in
        // "SetAcquisitionStart".
        const std::string command = body.substr(0, eq);
        auto failure = writeFailures_.find(command);
        auto hooked = writeHooks_.find(command);
        // Copied before the outcome is decided, so the hook also runs for a refused write, and may
        // replace or remove itself while running.
        if (hooked != writeHooks_.end())
            hook = hooked->second;
        ++writeCount_;
        // A refusal by position takes precedence over one by command name. Writes with a bad
        // handle or bad arguments never get here and are not counted.
        if (writeCount_ >= failFrom_ && writeCount_ < failUntil_) {
            result = failCode_;
        } else if (failure != writeFailures_.end()) {
            result = failure->second;
        } else if (applyWrites_ && eq != std::string::npos && command.compare(0, 3, "Set") == 0) {
            // "SetROI1WidthX=100" splits into the feature "ROI1WidthX" and the written value
            // "100".
            const std::string feature = command.substr(3);
            const std::string written = body.substr(eq + 1);
            auto rule = writeRules_.find(feature);
            // Creates the entry when it is missing. If an empty rule then leaves it alone, set
            // stays false and a read still reports the feature as not defined.
            Answer &stored = properties_[feature].anyAge;
            if (rule == writeRules_.end())
                stored = Answer{true, written, 0};
            else if (rule->second)
                stored = Answer{true, rule->second(written), 0};
            if (feature == "TriggerSource")
                properties_["TriggerAmountProfilesY"].anyAge = Answer{true, "-1", 0};
            else if (feature == "TriggerAmountProfilesY")
                properties_["TriggerSource"].anyAge = Answer{true, "-1", 0};
        }
    }
    // Logged before the hook runs, so the hook finds its own write in the log.
    Record(CallKind::Write, sent, 0, result);
    // The hook may call any SDK method, each of which locks mutex_; holding it here would
    // deadlock.
    lock.unlock();
    if (hook)
        hook();
    return result;
}

void ScriptedSdk::WaitForQueue(std::unique_lock<std::mutex> &lock, int timeoutMs, const std::function<bool()> &filled)
{
    // A time-out of 0 only polls: neither real nor fake time passes.
    if (filled() || timeoutMs == 0)
        return;
    if (waitForQueues_) {
        // A negative time-out is limited to 60 s of real time so that a test whose profile never
        // comes still ends. wait_for gives up the mutex while blocked, which lets another thread
        // queue something.
        const auto limit = timeoutMs < 0 ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(timeoutMs);
        queued_.wait_for(lock, limit, filled);
        return;
    }
    // Without real waiting, a negative time-out on an empty queue returns at once and leaves the
    // clock alone.
    if (timeoutMs > 0)
        clock_.AdvanceMs(timeoutMs);
}

int ScriptedSdk::GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                                unsigned int *encoder, unsigned char *userIO, int timeoutMs,
                                unsigned char *rawBuffer, int /*rawBufferSize*/, int *pictureCounter)
{
    std::unique_lock<std::mutex> lock(mutex_);
    int result = -1;
    if (!Known(handle)) {
        result = OSTREK_INVALIDHANDLE;
    } else if (!x && !z && !intensity && !peakWidth && !rawBuffer) {
        result = -3;
    } else {
        // Saved now because the wait and the delay below may move the clock, and the log shows
        // when the call began.
        const int64_t start = clock_.NowNs();
        WaitForQueue(lock, timeoutMs, [this] { return !profiles_.empty(); });
        if (!profiles_.empty() && !waitForQueues_ && profiles_.front().delayMs > 0) {
            ScriptedProfile &next = profiles_.front();
            // A delay of 250 ms read with time-outs of 100 ms goes 250, 150, 50: two reads answer
            // -1, and the third moves the clock by the last 50 ms and delivers.
            if (timeoutMs >= 0 && next.delayMs > timeoutMs) {
                next.delayMs -= timeoutMs;
                clock_.AdvanceMs(timeoutMs);
                log_.push_back(SdkCall{CallKind::Profile, start, {}, timeoutMs, -1});
                return -1;
            }
            clock_.AdvanceMs(next.delayMs);
            next.delayMs = 0;
        }
        std::function<void()> afterRead;
        if (!profiles_.empty()) {
            // A copy, because pop_front destroys the queued entry while its data and callback are
            // still needed.
            const ScriptedProfile p = profiles_.front();
            profiles_.pop_front();
            afterRead = p.afterRead;
            if (p.failure != 0) {
                result = p.failure;
            } else {
                // x sets the number of points. A smaller capacity cuts the profile short and the
                // remaining points are lost with the entry; a negative capacity counts as 0.
                const size_t n = std::min(p.x.size(), size_t(std::max(capacity, 0)));
                for (size_t i = 0; i < n; ++i) {
                    if (x)
                        x[i] = p.x[i];
                    // Side vectors may be shorter than x; the missing values read as 0.
                    if (z)
                        z[i] = i < p.z.size() ? p.z[i] : 0;
                    if (intensity)
                        intensity[i] = i < p.intensity.size() ? p.intensity[i] : 0;
                    if (peakWidth)
                        peakWidth[i] = 0;
                }
                if (encoder)
                    *encoder = p.encoder;
                if (userIO)
                    *userIO = p.userIO;
                if (pictureCounter)
                    *pictureCounter = p.pictureCounter;
                result = int(n);
            }
        }
        log_.push_back(SdkCall{CallKind::Profile, start, {}, timeoutMs, result});
        // Released so that afterRead can call the SDK, for example to write a stop command.
        lock.unlock();
        if (afterRead)
            afterRead();
        return result;
    }
    Record(CallKind::Profile, {}, timeoutMs, result);
    return result;
}

int ScriptedSdk::GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                          unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                          unsigned int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    int result = -1;
    // Converted directly, a value above INT32_MAX could turn negative, which WaitForQueue handles
    // as a different kind of time-out.
    const int timeout = timeoutMs > unsigned(INT32_MAX) ? INT32_MAX : int(timeoutMs);
    if (!Known(handle)) {
        result = OSTREK_INVALIDHANDLE;
    } else if (buffer == nullptr) {
        result = -3;
    } else {
        const int64_t start = clock_.NowNs();
        WaitForQueue(lock, timeout, [this] { return !images_.empty(); });
        if (!images_.empty()) {
            const ScriptedImage &img = images_.front();
            if (img.failure != 0) {
                // Read before the pop, since img refers to the entry being removed. A failure is
                // delivered once.
                result = img.failure;
                images_.pop_front();
            } else if (bufferSize < 0 || img.bytes.size() + kImagePartPreambleBytes > size_t(bufferSize)) {
                // As in the SDK: the buffer must hold the whole image part, the pixels and
                // the 16 bytes before them; a smaller one leaves the image for the next call.
                result = -1;
            } else {
                std::memcpy(buffer, img.bytes.data(), img.bytes.size());
                // The two arrays are matched by index, so their order must stay the same. Null
                // outputs are skipped.
                const unsigned int *values[] = {&img.width, &img.height, &img.offsetX,
                                                &img.offsetZ, &img.stepX, &img.stepZ};
                unsigned int *outs[] = {widthX, heightZ, offsetX, offsetZ, stepX, stepZ};
                for (int i = 0; i < 6; ++i)
                    if (outs[i])
                        *outs[i] = *values[i];
                result = int(img.bytes.size());
                images_.pop_front();
            }
        }
        log_.push_back(SdkCall{CallKind::Image, start, {}, timeout, result});
        return result;
    }
    Record(CallKind::Image, {}, timeout, result);
    return result;
}

int ScriptedSdk::ResetDllFiFo(void *handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool known = Known(handle);
    // An unknown handle leaves both queues as they are.
    if (known) {
        profiles_.clear();
        images_.clear();
    }
    const int result = known ? 0 : OSTREK_INVALIDHANDLE;
    Record(CallKind::ResetFifo, {}, 0, result);
    return result;
}

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
