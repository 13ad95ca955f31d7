// The command channel: paced reads and writes of sensor features, the cache-age choice and
// the read-back repetition.

#include <cctype>
#include <climits>
#include <ostream>

#include "core/LastError.h"
#include "core/TLLogMessage.h"
#include "product/device/SensorControl.h"
#include "product/device/SensorNumbers.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

// Size of each answer buffer and the length given to ReadData. The last byte is always overwritten
// with a NUL, so at most 1023 characters of an answer are used.
constexpr int kAnswerBytes = 1024;
constexpr uint32_t kReadGapMs = 20;    // after the last write
constexpr uint32_t kWriteGapMs = 100;  // after the last write
constexpr uint32_t kRepeatMs = 50;     // between reads awaiting their read-back
constexpr int32_t kCacheAcceptMs = 1000;
constexpr int32_t kCacheRefresh = 0;
constexpr int32_t kCacheLastScan = -1;

// Going through 64 bits keeps values from 2^31 up to 2^32 - 1, which a 32-bit signed step could
// not hold.
uint32_t ToUInt(float f) { return uint32_t(TruncateToInt64(f)); }  // -1 gives 2^32 - 1
int32_t ToInt(float f) { return TruncateToInt32(f); }
float ToFloat(float f) { return f; }
uint64_t ToULong(float f) { return TruncateToUInt64(f); }
uint8_t ToUChar(float f) { return uint8_t(TruncateToInt32(f)); }  // 300 gives 44

// Writes the SDK refused on this thread, of any SensorControl. Per thread: a register access
// runs on one consumer thread from first to last command, while a stream on another thread
// may send at the same time.
thread_local uint64_t refusedWritesOnThisThread = 0;

} // namespace

// The count only rises, so the difference between two calls on one thread is the number of writes
// that failed in between. Writes turned away by readsOnly are not in it.
uint64_t SensorControl::RefusedWritesOnThisThread() { return refusedWritesOnThisThread; }

GC_ERROR RefuseSensorWrite() { return Refuse(GC_ERR_ERROR, "Sending Command to Sensor failed."); }

// Start-up wins over a composite read, and a composite read over the default. The first read of a
// composite gets 0; once it succeeds, the following ones get 1000 until a write clears
// compositeCacheFresh.
int32_t SensorControl::ChooseCacheAge() const
{
    if (startup)
        return kCacheAcceptMs;
    if (compositeRead)
        return compositeCacheFresh ? kCacheAcceptMs : kCacheRefresh;
    return kCacheRefresh;
}

// Returns 0 when the read may go ahead. Otherwise it gives the status of a failed read without
// calling the SDK, so one unanswered read spares the rest of the start-up sequence their waits.
int32_t SensorControl::SkipReadOfSilentSensor(const std::string &text) const
{
    if (!inStartupSequence || !startupUnanswered)
        return 0;
    TL_LOG("TLErr", LogLevelAlways) << "ReadData skipped, the sensor left the start-up unanswered. " << text
                                    << " Err: " << OSTREK_READDATAFAILED << std::endl;
    return OSTREK_READDATAFAILED;
}

uint32_t SensorControl::MsSinceLastWrite() const
{
    // A clock behind lastWriteTime gives a huge number and so no wait; the monotonic clock
    // never is.
    return uint32_t((clock->NowNs() - lastWriteTime) / 1000000);
}

// Sleeps only for what is left of the gap: a read 5 ms after a write waits 15 ms more, a write 30
// ms after one waits 70 ms. Only writes the SDK accepted restart the gap.
void SensorControl::PaceAfterWrite(uint32_t gapMs)
{
    const uint32_t since = MsSinceLastWrite();
    if (since < gapMs)
        clock->SleepMs(gapMs - since);
}

// A result other than 0 is the status the caller must return at once; cacheAge is then not set.
int32_t SensorControl::BeginRead(const std::string &text, int32_t &cacheAge)
{
    if (const int32_t silent = SkipReadOfSilentSensor(text))
        return silent;
    cacheAge = ChooseCacheAge();
    // Composite reads that accept cached values skip the gap. Write clears the flag, so the first
    // read after a write is paced again.
    if (!compositeCacheFresh)
        PaceAfterWrite(kReadGapMs);
    return 0;
}

int32_t SensorControl::ReadAnswer(const std::string &text, int32_t cacheAge, char *answer)
{
    // Leaves a valid empty string should the SDK report success without filling the buffer.
    answer[0] = '\0';
    const int status = sdk->ReadData(sdkHandle, text.c_str(), answer, kAnswerBytes, cacheAge);
    if (status != 0) {
        TL_LOG("TLErr", LogLevelAlways) << "ReadData failed. " << text << " Err: " << status << std::endl;
        // Only this status marks the sensor as silent; other errors leave the later start-up reads
        // enabled.
        if (inStartupSequence && status == OSTREK_READDATAFAILED)
            startupUnanswered = true;  // for SkipReadOfSilentSensor
        return status;
    }
    answer[kAnswerBytes - 1] = '\0';
    return 0;
}

// Reads until the answer agrees with the last recorded write, has none to agree with, or
// CheckReadback reports a time-out. That time-out is the only bound on repeats that keep
// succeeding. If the SDK call fails, the loop ends with its status.
template <typename T>
int32_t SensorControl::ReadTyped(const std::string &command, T &value, T (*convert)(float))
{
    const std::string text = command + "\r";
    int32_t cacheAge = 0;
    if (const int32_t refused = BeginRead(text, cacheAge))
        return refused;
    char answer[kAnswerBytes];
    for (;;) {
        if (const int32_t status = ReadAnswer(text, cacheAge, answer))
            return status;
        const float parsed = ParseSensorFloat(answer);
        const ReadbackResult check = readback.CheckReadback(text, parsed);
        // Set before the check is judged, so after a read-back time-out the caller holds the last
        // value read along with the error status.
        value = convert(parsed);
        switch (check) {
        case ReadbackResult::NoReadback:
        case ReadbackResult::Match:
            // Unary plus prints an 8-bit value as a number.
            TL_LOG("TLCall", LogLevelDebug)
                << text << " result: " << +value << " cashtimeout: " << cacheAge << std::endl;
            if (compositeRead)
                compositeCacheFresh = true;
            return 0;
        case ReadbackResult::Timeout:
            TL_LOG("TLErr", LogLevelAlways)
                << "ReadData Readback Timeout. " << text << " Err: " << 0 << "Val:" << parsed << std::endl;
            return GENTL_READDATA_READBACKTIMEOUT;
        case ReadbackResult::Repeat:
            if (compositeRead)
                compositeCacheFresh = false;
            clock->SleepMs(kRepeatMs);
            // Leaves the switch only; the for loop then reads again.
            break;
        }
    }
}

// The typed reads share ReadTyped and differ only in the conversion applied to the parsed float.
int32_t SensorControl::ReadFeatureUInt(const std::string &command, uint32_t &value)
{
    return ReadTyped<uint32_t>(command, value, ToUInt);
}

int32_t SensorControl::ReadFeatureInt(const std::string &command, int32_t &value)
{
    return ReadTyped<int32_t>(command, value, ToInt);
}

int32_t SensorControl::ReadFeatureFloat(const std::string &command, float &value)
{
    return ReadTyped<float>(command, value, ToFloat);
}

int32_t SensorControl::ReadFeatureULong(const std::string &command, uint64_t &value)
{
    return ReadTyped<uint64_t>(command, value, ToULong);
}

int32_t SensorControl::ReadFeatureUChar(const std::string &command, uint8_t &value)
{
    return ReadTyped<uint8_t>(command, value, ToUChar);
}

// Makes a single read without a read-back check. On failure value keeps its former content.
int32_t SensorControl::ReadFeatureString(const std::string &command, std::string &value)
{
    const std::string text = command + "\r";
    int32_t cacheAge = 0;
    if (const int32_t refused = BeginRead(text, cacheAge))
        return refused;
    char answer[kAnswerBytes];
    if (const int32_t status = ReadAnswer(text, cacheAge, answer))
        return status;
    std::string joined;
    // Joins the words with single blanks and drops white space at both ends: "  A \t B\r\n"
    // becomes "A B". The casts matter because isspace is undefined for negative char values.
    for (const char *p = answer; *p != '\0';) {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char *start = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p != start) {
            if (!joined.empty())
                joined += ' ';
            joined.append(start, p);
        }
    }
    value = joined;
    TL_LOG("TLCall", LogLevelAlways) << text << " result:" << value << std::endl;
    return 0;
}

// Bypasses BeginRead, so it neither sleeps for pacing nor touches the composite state;
// AcquireProfiles can therefore call it for each row. False leaves value unchanged.
bool SensorControl::ReadScanValue(const std::string &command, uint32_t &value)
{
    const std::string text = command + "\r";
    char answer[kAnswerBytes];
    answer[0] = '\0';
    const int status = sdk->ReadData(sdkHandle, text.c_str(), answer, kAnswerBytes, kCacheLastScan);
    if (status != 0) {
        TL_LOG("TLErr", LogLevelAlways) << "ReadData from Scan failed. " << text << " Err: " << status << std::endl;
        return false;
    }
    answer[kAnswerBytes - 1] = '\0';
    ParseSensorUInt32(answer, value);  // not a number: 0
    TL_LOG("TLCall", LogLevelDebug) << text << " result:" << value << std::endl;
    return true;
}

bool SensorControl::Write(const std::string &command, const std::string &text, bool typed, float value)
{
    if (readsOnly) {
        // These reads must leave the sensor as it is; no sensor refused this.
        TL_LOG("TLErr", LogLevelAlways) << "Write " << text << " not sent: only reads now" << std::endl;
        return false;
    }
    // Cleared before sending, so even a write that fails makes the next composite read ask for a
    // refreshed value.
    compositeCacheFresh = false;
    if (startup) {
        startup = false;
        TL_LOG("TLCall", LogLevelDebug) << "Startup ended due to write: " << command << std::endl;
    }
    PaceAfterWrite(kWriteGapMs);
    // WriteData takes an int length. A longer text is not sent and follows the same path as an SDK
    // error.
    const int result = text.size() > size_t(INT_MAX) ? -2 : sdk->WriteData(sdkHandle, text.data(), int(text.size()));
    if (result >= 0) {
        lastWriteTime = clock->NowNs();
        // Only typed writes carry a value that a later read can be compared with; plain commands
        // record nothing.
        if (typed)
            readback.RecordWrite(command, value);
        // A null takenWrites means nobody is collecting. The value is stored without its fraction.
        if (typed && takenWrites != nullptr)
            takenWrites->push_back(TakenWrite{command, TruncateToInt32(value)});
        int32_t line = 0;
        std::string suffix;
        // Keeps the local enable flags in step with accepted writes. Line numbers start at 1, the
        // array at 0.
        if (typed && SplitLineCommand(command, line, suffix) && suffix == "FunctionProfileEnable")
            profileEnables[line - 1] = value != 0;
        TL_LOG("TLCall", LogLevelAlways) << "Write " << text << std::endl;
        return true;
    }
    TL_LOG("TLErr", LogLevelAlways) << "Write " << text << (typed ? " . Err: " : " failed. Err: ") << result
                                    << std::endl;
    ++refusedWritesOnThisThread;
    return false;
}

bool SensorControl::SendCommand(const std::string &command)
{
    // A string register arrives padded with NULs; none of them may reach the wire.
    const std::string cut = command.substr(0, command.find('\0'));
    // A name padded as "ABC\0\0" goes out as "ABC\r"; without a NUL, find gives npos and the whole
    // text is kept.
    return Write(cut, cut + "\r", false, 0);
}

// The text carries the exact digits, while the float serves the read-back and the records in
// Write. For 16777217 the sensor gets that number, but 16777216 is recorded.
bool SensorControl::WriteFeatureUInt(const std::string &command, uint32_t value)
{
    return Write(command, command + "=" + std::to_string(value) + "\r", true, float(value));
}

bool SensorControl::WriteFeatureInt(const std::string &command, int32_t value)
{
    return Write(command, command + "=" + std::to_string(value) + "\r", true, float(value));
}

bool SensorControl::WriteFeatureULong(const std::string &command, uint64_t value)
{
    return Write(command, command + "=" + std::to_string(value) + "\r", true, float(value));
}

} // namespace PovixTL
} // namespace GenTLCore
