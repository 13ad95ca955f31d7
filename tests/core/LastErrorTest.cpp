// Destroying a StaticInitContext needs the library class complete. Until it exists the
// contexts here never hold a library, so nothing is ever deleted through the incomplete type.
#if __has_include("core/GenTLLibrary.h")
#include "core/GenTLLibrary.h"
#else
#pragma GCC diagnostic ignored "-Wdelete-incomplete"
#endif

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "core/DefaultBranding.h"
#include "core/LastError.h"
#include "core/LoggerInit.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/Timing.h"

using namespace GenTLCore;

namespace {

// Restores the log level every test may change.
class LogTest : public ::testing::Test
{
protected:
    // The level is one global for the process, so a value left behind would make later tests log.
    void TearDown() override { CurrentLogLevel = 0; }

    // Runs the callable with stderr redirected and returns what it wrote. Captures can't be
    // nested, so the callable must not start one itself.
    template <typename F>
    static std::string Captured(F &&write)
    {
        testing::internal::CaptureStderr();
        write();
        return testing::internal::GetCapturedStderr();
    }
};

// Formats the calling thread's ID as the log header does, right-aligned in at least 8 columns. It
// matches only if the line was logged on this same thread.
std::string ThreadIdField()
{
    char field[32];
    std::snprintf(field, sizeof field, "%8lu", static_cast<unsigned long>(pthread_self()));
    return field;
}

// Checks one whole line: header fields, widths, clock reading and text.
void ExpectLine(const std::string &line, const std::string &category, const std::string &word,
                uint64_t notBeforeMs, uint64_t notAfterMs, const std::string &text)
{
    char head[64];
    // Both fields are left-aligned: "Stream" is followed by six blanks and "Info" by four.
    std::snprintf(head, sizeof head, "%-12s%-8s", category.c_str(), word.c_str());
    std::string prefix = std::string(head) + ThreadIdField();
    // After the prefix come 16 columns of milliseconds and 4 blanks. A shorter line must stop
    // here, because substr throws when its start lies past the end.
    ASSERT_GE(line.size(), prefix.size() + 16 + 4);
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    std::string msField = line.substr(prefix.size(), 16);
    size_t firstDigit = msField.find_first_not_of(' ');
    ASSERT_NE(firstDigit, std::string::npos);
    // From the first digit to the end of the field there may be digits only, which means that the
    // padding is all on the left.
    EXPECT_EQ(msField.find_first_not_of("0123456789", firstDigit), std::string::npos)
        << "milliseconds not right-aligned in 16: '" << msField << "'";
    uint64_t ms = std::stoull(msField.substr(firstDigit));
    EXPECT_GE(ms, notBeforeMs);
    EXPECT_LE(ms, notAfterMs);
    EXPECT_EQ(line.substr(prefix.size() + 16), "    " + text);
}

} // namespace

TEST_F(LogTest, LineHasTheFixedWidthHeader)
{
    CurrentLogLevel = 4;
    // The exact time of the line can't be known, so readings taken before and after enclose it.
    uint64_t before = EpochMilliseconds();
    std::string out = Captured([] { TL_LOG("Stream", LogLevelInfo) << "started " << 42 << std::endl; });
    uint64_t after = EpochMilliseconds();
    ExpectLine(out, "Stream", "Info", before, after, "started 42\n");
}

TEST_F(LogTest, LevelWordsAndLongCategories)
{
    // High enough to let through every level in the table, including 7, which has no word of its
    // own.
    CurrentLogLevel = 100;
    const struct {
        uint32_t level;
        const char *word;
    } words[] = {{1, "*"}, {2, "Error"}, {3, "Warning"}, {4, "Info"}, {5, "Debug"}, {6, "Trace"}, {7, "?"}, {0, "?"}};
    for (const auto &w : words) {
        SCOPED_TRACE(w.word);
        uint64_t before = EpochMilliseconds();
        // The message object is built directly and written out when the full expression ends, so
        // the line is complete before the capture is read.
        std::string out = Captured([&] { TLLogMessage("Event", w.level) << "x" << std::endl; });
        ExpectLine(out, "Event", w.word, before, EpochMilliseconds(), "x\n");
    }
    // Widths are minimums: a category of 12 or more shifts the rest instead of being cut.
    uint64_t before = EpochMilliseconds();
    std::string out = Captured([] { TL_LOG("AVeryLongCategory", LogLevelError) << "y" << std::endl; });
    ExpectLine(out, "AVeryLongCategory", "Error", before, EpochMilliseconds(), "y\n");
}

// A line is written exactly when the global level is at least the message's level.
TEST_F(LogTest, LevelGatesEachMessage)
{
    // Covers each pairing of global and message level, including 0, at which even LogLevelAlways
    // stays silent.
    for (uint64_t current = 0; current <= 7; ++current) {
        for (uint32_t level = LogLevelAlways; level <= LogLevelTrace; ++level) {
            SCOPED_TRACE("log level " + std::to_string(current) + ", message level " + std::to_string(level));
            CurrentLogLevel = current;
            bool formatted = false;
            // The side effect shows whether the streamed operands were evaluated. An empty output
            // alone would not reveal text that was built and then thrown away.
            auto mark = [&] {
                formatted = true;
                return "m";
            };
            std::string out = Captured([&] { TL_LOG("Control", level) << mark() << std::endl; });
            bool expected = current >= level;
            EXPECT_EQ(!out.empty(), expected);
            EXPECT_EQ(formatted, expected) << "the text must not even be built while the level is off";
        }
    }
}

TEST_F(LogTest, TextIsCutAtItsFirstNul)
{
    CurrentLogLevel = 2;
    // The length is given because a string made from the bare literal would already end at the
    // NUL.
    std::string out = Captured([] { TL_LOG("TLErr", LogLevelError) << std::string("abc\0def", 7) << std::endl; });
    ASSERT_GE(out.size(), 3u);
    // The last seven characters are the four blanks before the text and "abc", with no line feed
    // after them.
    EXPECT_EQ(out.substr(out.size() - 7), "    abc") << "the line feed after the NUL is cut too";
}

TEST_F(LogTest, NullCategoryWritesNothing)
{
    CurrentLogLevel = 6;
    // A missing category drops the whole message, although the level would allow it.
    std::string out = Captured([] { TLLogMessage(nullptr, LogLevelError) << "lost" << std::endl; });
    EXPECT_EQ(out, "");
}

TEST_F(LogTest, InterfaceCallFailureNeedsLevelTwo)
{
    CurrentLogLevel = 1;
    EXPECT_EQ(Captured([] { LogInterfaceCallFailure(GC_ERR_IO, "DevOpen: no reply"); }), "");
    CurrentLogLevel = 2;
    uint64_t before = EpochMilliseconds();
    std::string out = Captured([] { LogInterfaceCallFailure(GC_ERR_IO, "DevOpen: no reply"); });
    ExpectLine(out, "TLErr", "Error", before, EpochMilliseconds(),
               "GenTL interface call failure: GC_ERR_IO, DevOpen: no reply\n");
    // Success is not a failure and stays out of the log even at a sufficient level.
    EXPECT_EQ(Captured([] { LogInterfaceCallFailure(GC_ERR_SUCCESS, "fine"); }), "");
}

TEST_F(LogTest, CaughtExceptionLines)
{
    CurrentLogLevel = 2;
    // Kind 0 means a failed allocation and the other kinds share the general text. The colon
    // appears only when there is a detail to follow it.
    const struct {
        int32_t kind;
        const char *detail;
        const char *text;
    } cases[] = {
        {0, "", "Memory allocation failed\n"},
        {0, "AnnounceBuffer", "Memory allocation failed: AnnounceBuffer\n"},
        {7, "", "Unspecified error occured\n"},
        {-1, "x", "Unspecified error occured: x\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t before = EpochMilliseconds();
        std::string out = Captured([&] { LogCaughtException(c.kind, c.detail); });
        ExpectLine(out, "TLErr", "Error", before, EpochMilliseconds(), c.text);
    }
    // These lines have the Error level, so one step below 2 silences them.
    CurrentLogLevel = 1;
    EXPECT_EQ(Captured([] { LogCaughtException(0, ""); }), "");
}

TEST_F(LogTest, FailureIsLoggedThenStored)
{
    CurrentLogLevel = 2;
    // One call does both jobs: it writes the log line and keeps the record that is read back
    // below.
    std::string out = Captured([] { EXPECT_TRUE(SetLastError(GC_ERR_TIMEOUT, "EventGetData: timed out")); });
    EXPECT_NE(out.find("GenTL interface call failure: GC_ERR_TIMEOUT, EventGetData: timed out\n"), std::string::npos);
    ThreadErrorRecord r;
    ASSERT_TRUE(GetLastError(r));
    EXPECT_EQ(r.code, GC_ERR_TIMEOUT);
    EXPECT_EQ(r.text, "EventGetData: timed out");

    // Code 0 is stored but never logged.
    out = Captured([] { EXPECT_TRUE(SetLastError(GC_ERR_SUCCESS, "cleared")); });
    EXPECT_EQ(out, "");
    ASSERT_TRUE(GetLastError(r));
    EXPECT_EQ(r.code, GC_ERR_SUCCESS);
    EXPECT_EQ(r.text, "cleared");
}

TEST_F(LogTest, CodesOutsideTheTableAreUnknown)
{
    CurrentLogLevel = 2;
    // GC_ERR_BUSY, -1022, still has a text of its own in the next test, while -1023 is expected to
    // be unknown. -1000 lies just above the range. INT32_MIN has no positive counterpart in 32
    // bits, so a table index made by simple negation would overflow.
    for (GC_ERROR code : {GC_ERROR(-1023), GC_ERROR(-1000), GC_ERROR(-1024), GC_ERROR(5), GC_ERROR(-10000),
                          GC_ERROR(INT32_MIN)}) {
        SCOPED_TRACE(code);
        std::string out = Captured([&] { SetLastErrorCode(code); });
        EXPECT_NE(out.find("GenTL interface call failure: Unknown error code, Unknown error code\n"),
                  std::string::npos);
        ThreadErrorRecord r;
        ASSERT_TRUE(GetLastError(r));
        // Only the text falls back; the code itself is stored unchanged.
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.text, "Unknown error code");
    }
}

TEST(LastError, StandardTextsByCode)
{
    const struct {
        GC_ERROR code;
        const char *name;
        const char *text;
    } rows[] = {
        {GC_ERR_SUCCESS, nullptr, "No error"},
        {GC_ERR_ERROR, "GC_ERR_ERROR", "Unspecified runtime error."},
        {GC_ERR_INVALID_HANDLE, "GC_ERR_INVALID_HANDLE", "Invalid handle or the handle does not support the operation"},
        {GC_ERR_TIMEOUT, "GC_ERR_TIMEOUT", "An operation's timeout time expired."},
        {GC_ERR_BUSY, "GC_ERR_BUSY",
         "The required operation cannot be executed because the responsible entity is busy executing other actions."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_TRUE(SetLastErrorCode(row.code));
        ThreadErrorRecord r;
        ASSERT_TRUE(GetLastError(r));
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.text, row.text);
        // The row for success has no name to compare, so its null pointer skips the check.
        if (row.name != nullptr) {
            EXPECT_STREQ(ErrorCodeName(row.code), row.name);
        }
    }
}

TEST(LastError, ThreadThatNeverFailedReadsNoError)
{
    // A new thread is needed, since other tests may have left a failure on the main one.
    std::thread([] {
        ThreadErrorRecord r;
        // Filled beforehand, so the test fails if GetLastError leaves the record as it was.
        r.code = GC_ERR_IO;
        r.text = "stale";
        ASSERT_TRUE(GetLastError(r));
        EXPECT_EQ(r.code, GC_ERR_SUCCESS);
        // The capital E tells this apart from "No error", the text stored when a thread sets the
        // success code explicitly.
        EXPECT_EQ(r.text, "No Error");
    }).join();
}

TEST(LastError, RefuseRecordsTheCodeItReturns)
{
    // Returns the code it records, so a caller can refuse and return in one statement.
    EXPECT_EQ(Refuse(GC_ERR_RESOURCE_IN_USE, "StartAcquisition: acquisition already started"),
              GC_ERR_RESOURCE_IN_USE);
    ThreadErrorRecord r;
    ASSERT_TRUE(GetLastError(r));
    EXPECT_EQ(r.code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(r.text, "StartAcquisition: acquisition already started");
}

// Each thread reads back its own failure; ResetLastErrors clears every thread's.
TEST(LastError, EachThreadKeepsItsOwnUntilReset)
{
    struct Failure {
        GC_ERROR code;
        const char *text;
    };
    const Failure failures[] = {
        {GC_ERR_IO, "DevOpen: first"},
        {GC_ERR_INVALID_ID, "IFOpenDevice: second"},
        {GC_ERR_TIMEOUT, "EventGetData: third"},
        {GC_ERR_BUFFER_TOO_SMALL, "DSGetInfo: fourth"},
    };
    constexpr size_t kThreads = sizeof(failures) / sizeof(failures[0]);
    // The promises split the test into steps: all threads store, all read back, the main thread
    // resets, all read again. Each thread has its own promise to report with, and the shared
    // futures release all of them at once.
    std::promise<void> allSet[kThreads];
    std::promise<void> resetDone;
    std::shared_future<void> reset = resetDone.get_future().share();
    ThreadErrorRecord seenBefore[kThreads];
    ThreadErrorRecord seenAfter[kThreads];
    // Every thread stores its own failure before any reads back: one shared record would
    // then hold the last writer's failure for all of them.
    std::promise<void> readBack[kThreads];
    std::promise<void> allWrittenPromise;
    std::shared_future<void> allWritten = allWrittenPromise.get_future().share();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Failures go into the calling thread's record, so this has to run on the worker and
            // not on the main thread.
            SetLastError(failures[i].code, failures[i].text);
            allSet[i].set_value();
            allWritten.wait();
            GetLastError(seenBefore[i]);
            readBack[i].set_value();
            // Keeps the thread alive during the reset, so its record still exists and has to be
            // cleared from outside by another thread.
            reset.wait();
            GetLastError(seenAfter[i]);
        });
    // Only when each thread has reported its store may any of them start reading.
    for (std::promise<void> &p : allSet)
        p.get_future().wait();
    allWrittenPromise.set_value();
    for (std::promise<void> &p : readBack)
        p.get_future().wait();
    // Called from the main thread while the workers wait, so no worker is storing or reading at
    // this moment.
    ResetLastErrors();
    resetDone.set_value();
    // The result arrays are plain memory written by the workers; joining makes them complete
    // before the checks below.
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(failures[i].text);
        EXPECT_EQ(seenBefore[i].code, failures[i].code);
        EXPECT_EQ(seenBefore[i].text, failures[i].text);
        EXPECT_EQ(seenAfter[i].code, GC_ERR_SUCCESS);
        EXPECT_EQ(seenAfter[i].text, "No Error");
    }
}

// The record of an ended thread goes with it; a later reset must not touch freed memory
// (AddressSanitizer reports it if it does).
TEST(LastError, EndedThreadsRecordIsReleased)
{
    // Each thread is joined before the next starts, so all four have ended by the time of the
    // reset.
    for (int i = 0; i < 4; ++i)
        std::thread([] { SetLastError(GC_ERR_ABORT, "EventKill: gone"); }).join();
    ResetLastErrors();
    // The store must still work for a living thread after records have been released.
    SetLastError(GC_ERR_IO, "still here");
    ThreadErrorRecord r;
    ASSERT_TRUE(GetLastError(r));
    EXPECT_EQ(r.code, GC_ERR_IO);
}

// Shut-down is process-wide and final: run it in a child process.
TEST(LastErrorDeathTest, NothingIsStoredLoggedOrReadAfterShutDown)
{
    // This style starts the test binary afresh for the child instead of only forking, so threads
    // of the parent process can't disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two things must hold: exit code 0, which carries the result of the checks, and "before" on
    // stderr, which shows that logging still worked ahead of the shut-down. The later calls are
    // captured separately and must print nothing. Leaving through _Exit skips static destructors,
    // which would otherwise run after the finalisation.
    EXPECT_EXIT(
        {
            CurrentLogLevel = 6;
            SetLastError(GC_ERR_IO, "before");
            TLSControl::Instance()->Finalize();
            testing::internal::CaptureStderr();
            bool ok = !SetLastError(GC_ERR_TIMEOUT, "after") && !SetLastErrorCode(GC_ERR_BUSY);
            ok = testing::internal::GetCapturedStderr().empty() && ok;
            ThreadErrorRecord r;
            r.code = 7;
            r.text = "untouched";
            ok = ok && !GetLastError(r) && r.code == 7 && r.text == "untouched";
            ResetLastErrors();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before");
}

// Deleting the store frees every record, also of threads still running, and a new one
// starts empty.
TEST(LastError, DeletingTheStoreFreesEveryRecord)
{
    std::promise<void> stored;
    std::promise<void> deleted;
    std::thread t([&] {
        SetLastError(GC_ERR_IO, "worker");
        // Tells the main thread that the worker's record exists; deleting earlier would not test a
        // record of a running thread.
        stored.set_value();
        // The worker has to outlive the deletion, so that its thread exit comes after its record
        // was freed.
        deleted.get_future().wait();
    });
    stored.get_future().wait();
    SetLastError(GC_ERR_IO, "main");
    // The next use through GetLastError below creates the store again, so later tests aren't left
    // without one.
    delete TLSControl::Instance();
    deleted.set_value();
    t.join();  // no key destructor may run on the freed record
    ThreadErrorRecord r;
    ASSERT_TRUE(GetLastError(r));
    EXPECT_EQ(r.code, GC_ERR_SUCCESS);
    EXPECT_EQ(r.text, "No Error");
}

namespace {

// Names environment variables used by this test alone, so settings meant for a real producer don't
// reach it.
class EnvBranding : public DefaultBranding
{
public:
    std::string GetLoggingEnvVar() const override { return "POVIX_CORETEST_LOGGING"; }
    std::string GetLogLevelEnvVar() const override { return "POVIX_CORETEST_LOG_LEVEL"; }
};

// A null value removes the variable, since absent and empty are different cases for the reader.
void SetOrUnset(const char *name, const char *value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace

TEST_F(LogTest, LoggerInitReadsTheBrandingsVariables)
{
    // Numbers follow C notation: "0x10" is 16 and "010" is 8, and text after the digits is
    // ignored, so "2abc" switches logging on. Text without leading digits counts as 0, which means
    // off. A negative or too large level changes nothing.
    const struct {
        const char *why;
        const char *logging;
        const char *level;
        uint64_t expected;
    } cases[] = {
        {"on, level 5", "1", "5", 5},
        {"on, hexadecimal level", "1", "0x10", 16},
        {"on, octal level", "1", "010", 8},
        {"off by leading text", "yes 1", "5", 0},
        {"on as hexadecimal", "0x1", "010", 8},
        {"on, level -1 keeps it", "1", "-1", 0},
        {"on, level too large keeps it", "1", "99999999999999999999999", 0},
        {"on, level 0", "1", "0", 0},
        {"on, level variable absent", "1", nullptr, 0},
        {"on, digits then text", "2abc", "3xyz", 3},
        {"off by 0", "0", "5", 0},
        {"off by a word", "on", "5", 0},
        {"off: absent", nullptr, "5", 0},
    };
    LoggerInit *init = LoggerInit::Instance();
    ASSERT_NE(init, nullptr);
    StaticInitContext context;
    context.branding = MakeShared<EnvBranding>();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from 0, so the rows that keep the level also expect 0.
        CurrentLogLevel = 0;
        SetOrUnset("POVIX_CORETEST_LOGGING", c.logging);
        SetOrUnset("POVIX_CORETEST_LOG_LEVEL", c.level);
        init->Initialize(context);
        EXPECT_EQ(CurrentLogLevel.load(), c.expected);
    }
    // The environment belongs to the whole process and would otherwise carry the last case into
    // later tests.
    unsetenv("POVIX_CORETEST_LOGGING");
    unsetenv("POVIX_CORETEST_LOG_LEVEL");

    // Any level but 0 would do here: Finalize has to switch logging off again, whatever was set
    // after the initialisation.
    CurrentLogLevel = 9;
    init->Finalize();
    EXPECT_EQ(CurrentLogLevel.load(), 0u);
}

// The default branding names no variables: logging stays off whatever the environment.
TEST_F(LogTest, LoggerInitWithDefaultBrandingKeepsLoggingOff)
{
    // The fixture clears the level after each of its tests, so what is checked here is that
    // Initialize doesn't raise it.
    StaticInitContext context;
    context.branding = MakeShared<DefaultBranding>();
    LoggerInit::Instance()->Initialize(context);
    EXPECT_EQ(CurrentLogLevel.load(), 0u);
}
