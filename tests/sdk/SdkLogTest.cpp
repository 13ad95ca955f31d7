/*
 * Checks the SDK log from its settings file to the finished line, against real files in a
 * temporary folder. Most configuration tests write a log_config.txt, run the loader through Load,
 * which captures stderr, and compare the returned config with what is on disk. The line tests
 * mostly skip the loader and set the config's flags by hand, so that only the console output
 * matters. Where a log file is read back, CloseLoggingConfig comes first. The last test covers
 * lines that are held back while their thread owns a HeldLock.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "sdk/SdkLog.h"

namespace fs = std::filesystem;

namespace {

// A private SDK folder per test, removed afterwards.
class LogFolder
{
public:
    LogFolder()
    {
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/sdk-log-test-XXXXXX";
        root = mkdtemp(pattern);
        sdk = root + "/sdk";
        fs::create_directories(sdk);
    }
    ~LogFolder() { fs::remove_all(root); }

    void WriteConfig(const std::string &text) const
    {
        // The temporary stream replaces earlier text and closes at the end of the statement, so
        // the settings are on disk before Load reads them.
        std::ofstream(sdk + "/log_config.txt") << text;
    }
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // text comparison.
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string root;
    std::string sdk;
};

// Runs the loader with stderr captured and hands the text over only when console is given.
// GoogleTest allows one stderr capture at a time, so a test must not call this while its own
// capture is open.
debugConfigType Load(const LogFolder &f, const char *ip, const std::string &name, std::string *console = nullptr)
{
    testing::internal::CaptureStderr();
    debugConfigType config = LoadLoggingConfigFrom(f.sdk, ip, name);
    std::string out = testing::internal::GetCapturedStderr();
    if (console)
        *console = out;
    return config;
}

TEST(SdkLogConfig, MissingFileIsCreatedWithTheDefaultsAndLogsNothing)
{
    LogFolder f;
    // The whole folder goes, not just the file, so the loader has to create both.
    fs::remove_all(f.sdk);
    debugConfigType config = Load(f, "", "");
    EXPECT_FALSE(config.activate);
    EXPECT_EQ(LogFolder::Read(f.sdk + "/log_config.txt"),
              "activate_log=0 \t\t#activate 1/deactivate 0 the log output\n"
              "sink_type=0,1 \t\t#0:terminal 1:file\n"
              "file_path=\"" + f.sdk + "\"\t\t# folder path to store logfile.\n");
    // Loading again reads the default: still off, and nothing on the console.
    std::string console;
    config = Load(f, "", "", &console);
    EXPECT_FALSE(config.activate);
    EXPECT_EQ(console, "");
}

struct ActivateCase
{
    const char *why;
    const char *text;
    bool on;
};

// The rows pin how lines combine. A # ends the value, so "activate_log= #1" holds no 1 and stays
// off. An empty value after an on line changes nothing, while a later 0 switches logging off
// again.
const ActivateCase kActivateCases[] = {
    {"plain on", "activate_log=1\n", true},
    {"default line edited", "activate_log=1 \t\t#activate 1/deactivate 0 the log output\n", true},
    {"comment decides first", "activate_log= #1\n", false},
    {"nothing after the key", "activate_log=\n", false},
    {"empty after an on line", "activate_log=1\nactivate_log=\n", true},
    {"off after on stops", "activate_log=1\nactivate_log=0\n", false},
    {"no activate line", "sink_type=0\n", false},
};

TEST(SdkLogConfig, ActivateLineDecides)
{
    for (const ActivateCase &c : kActivateCases) {
        SCOPED_TRACE(c.why);
        LogFolder f;
        f.WriteConfig(c.text);
        debugConfigType config = Load(f, "", "");
        EXPECT_EQ(config.activate, c.on);
        CloseLoggingConfig(config);
    }
}

TEST(SdkLogConfig, ConsoleSinkOnlyOpensNoFile)
{
    LogFolder f;
    f.WriteConfig("activate_log=1\nsink_type=0\nfile_path=\"" + f.root + "/never\"\n");
    std::string console;
    debugConfigType config = Load(f, "10.1.2.3", "77", &console);
    EXPECT_TRUE(config.activate);
    EXPECT_TRUE(config.consoleSink);
    EXPECT_FALSE(config.fileSink);
    EXPECT_EQ(config.logFile, nullptr);
    EXPECT_FALSE(fs::exists(f.root + "/never"));
    // The path reported is the SDK folder, not the configured "never" folder: without the file
    // sink, file_path is not taken up.
    EXPECT_EQ(console, "Logging activated\nSink type state - console: 1 file: 0\nFile path: " + f.sdk + "\n");
}

TEST(SdkLogConfig, QuotedFolderIsCreatedAndReceivesTheConnectionsLines)
{
    LogFolder f;
    // Neither data nor logs exists yet, so the loader has to create both levels.
    const std::string folder = f.root + "/data/logs";
    f.WriteConfig("activate_log=1\nsink_type=1\nfile_path=\"" + folder + "\"\n");
    std::string console;
    debugConfigType config = Load(f, "10.1.2.3", "77", &console);
    EXPECT_NE(console.find("Logpath created :" + folder + "\n"), std::string::npos);
    ASSERT_TRUE(config.fileSink);
    LogInfo(config, "hello");
    CloseLoggingConfig(config);
    const std::string text = LogFolder::Read(folder + "/Povix3dLog_10_1_2_3.txt");
    EXPECT_NE(text.find("] "), std::string::npos);
    EXPECT_NE(text.find(" hello\n"), std::string::npos);
}

TEST(SdkLogConfig, UnquotedFolderEndsAtAFullStop)
{
    LogFolder f;
    // Without quotes the path is cut at the first full stop: "/my.logs" becomes "/my", and the log
    // lands in that folder. The fixed part of the root has no full stop that could cut it earlier.
    f.WriteConfig("activate_log=1\nsink_type=1\nfile_path=" + f.root + "/my.logs\n");
    debugConfigType config = Load(f, "", "");
    ASSERT_TRUE(config.fileSink);
    CloseLoggingConfig(config);
    EXPECT_TRUE(fs::exists(f.root + "/my/Povix3dLog.txt"));
}

TEST(SdkLogConfig, RawDumpKeyCountsWhateverItsValue)
{
    LogFolder f;
    // The value is 0 and sink_type lacks 2, so the mere presence of the key must switch the dump
    // on.
    f.WriteConfig("activate_log=1\nsink_type=1\nfile_path=\"" + f.root + "\"\nsavereceivedbinarydata=0\n");
    debugConfigType connection = Load(f, "10.1.2.3", "77");
    EXPECT_TRUE(connection.rawDump);
    // The dump file exists right after loading, before any data has been received.
    EXPECT_TRUE(fs::exists(f.root + "/Povix3dLog_10_1_2_3_RxRawData_recv.bin"));
    CloseLoggingConfig(connection);
    debugConfigType facade = Load(f, "", "");
    EXPECT_FALSE(facade.rawDump);  // the facade never dumps
    EXPECT_EQ(facade.rawFile, nullptr);
    CloseLoggingConfig(facade);
}

// The SDK folder sits in the shared temporary directory: a link planted in
// place of a log file must not make the SDK empty or write another file.
TEST(SdkLogConfig, DoesNotFollowALinkPlantedAsLogFile)
{
    LogFolder f;
    const std::string victim = f.root + "/victim.txt";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, f.root + "/Povix3dLog_10_1_2_3_RxRawData_recv.bin");
    fs::create_symlink(victim, f.root + "/Povix3dLog_10_1_2_3.txt");
    f.WriteConfig("activate_log=1\nsink_type=1,2\nfile_path=\"" + f.root + "\"\n");
    debugConfigType config = Load(f, "10.1.2.3", "77");
    // Sinks 1 and 2 ask for both files, so a false flag here means the link was refused, not that
    // the file was never wanted.
    EXPECT_FALSE(config.rawDump);
    EXPECT_FALSE(config.fileSink);
    LogInfo(config, "line");
    CloseLoggingConfig(config);
    EXPECT_EQ(LogFolder::Read(victim), "keep me");
}

TEST(SdkLogLine, HasTheFixedPrefixAndKeepsPercentSigns)
{
    debugConfigType config;
    config.activate = true;
    config.consoleSink = true;
    testing::internal::CaptureStderr();
    // The message is text, not a format: even the doubled percent sign must come out doubled.
    LogInfo(config, "100%s %d%%");
    LogError(config, "bad");
    int object = 0;
    LogWithObjectId(config, &object, "mine");
    WriteLogLine(config, "", "untagged");
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string stamp = R"( \d{4} \d{2} \d{2} \d{2} \d{2} \d{2} \d{3} )";
    // The tag is the object's address in decimal, so the expected text is built at run time.
    const std::string id = std::to_string(reinterpret_cast<uintptr_t>(&object));
    const std::regex expected(R"(\[INFO\])" + stamp + R"(100%s %d%%\n)" + R"(\[ERROR\])" + stamp + "bad\n" +
                              R"(\[)" + id + R"(\])" + stamp + "mine\n" + R"(\[INFO\])" + stamp + "untagged\n");
    // regex_match must cover the whole capture, so an extra, missing or reordered line fails too.
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(SdkLogLine, NothingWhenOffOrNull)
{
    debugConfigType config;
    // The console sink is on from the start, so only activate holds back the first line and only
    // the null message the second.
    config.consoleSink = true;
    testing::internal::CaptureStderr();
    LogInfo(config, "off");
    config.activate = true;
    LogInfo(config, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SdkLogLine, LongMessagesAndConcurrentWritersGiveWholeLines)
{
    LogFolder f;
    f.WriteConfig("activate_log=1\nsink_type=1\nfile_path=\"" + f.root + "\"\n");
    debugConfigType config = Load(f, "", "");
    ASSERT_TRUE(config.fileSink);
    const std::string longText(5000, 'L');
    LogInfo(config, longText.c_str());
    auto writer = [&](char c) {
        const std::string text(300, c);
        for (int i = 0; i < 500; ++i)
            LogInfo(config, text.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    CloseLoggingConfig(config);
    std::istringstream lines(LogFolder::Read(f.root + "/Povix3dLog.txt"));
    std::string line;
    int count = 0;
    // The 24 characters are the time stamp, 4 + 5 × 2 + 3 digits with 6 spaces between them, plus
    // the space before the message. The exact run lengths catch a cut line, and the single letter
    // per run catches two writers mixed in one line.
    const std::regex whole(R"(\[INFO\] [0-9 ]{24}(L{5000}|a{300}|b{300}))");
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
    }
    // One long line plus 500 from each of the two writers.
    EXPECT_EQ(count, 1001);
}

TEST(SdkLogNames, SuffixAndFileNames)
{
    EXPECT_EQ(BuildLogNameSuffix(nullptr), "");
    EXPECT_EQ(BuildLogNameSuffix(""), "");
    EXPECT_EQ(BuildLogNameSuffix("10.1.2.3"), "_10_1_2_3");
    // The suffix brings its own leading underscore, so an empty one leaves no stray underscore in
    // the name.
    EXPECT_EQ(BuildLogFileName("/x/y", "_10_1_2_3"), "/x/y/Povix3dLog_10_1_2_3.txt");
    EXPECT_EQ(BuildLogFileName("/x/y", ""), "/x/y/Povix3dLog.txt");
    EXPECT_EQ(BuildRawFileName("/x", "_1_2_3_4"), "/x/Povix3dLog_1_2_3_4_RxRawData_recv.bin");
}

} // namespace

// Lines written while a thread holds a lock the transport also takes wait until it released
// the last of them, in order, each with the time it was written; other threads' lines are
// not held. Catches a line written under such a lock: a slow console or disk would hold the
// transport's thread up behind it.
TEST(SdkLogHold, LinesWaitUntilTheLastHeldLockIsReleased)
{
    debugConfigType config;
    config.activate = true;
    config.consoleSink = true;
    std::mutex outer, inner;
    testing::internal::CaptureStderr();
    {
        HeldLock<std::mutex> first(outer);
        EXPECT_TRUE(LogHeld());
        LogInfo(config, "one");
        {
            HeldLock<std::mutex> second(inner);
            // Releasing the inner lock right after this must not write the line, since the outer
            // one is still held.
            LogInfo(config, "two");
        }
        EXPECT_TRUE(LogHeld()) << "the outer lock is still held";
        std::thread other([&] {
            // Holding is counted per thread: this one owns no lock, so its line goes out at once.
            EXPECT_FALSE(LogHeld());
            LogInfo(config, "other");
        });
        // Joining inside the outer lock's scope fixes the order: "other" is written before the
        // held lines are let go.
        other.join();
        LogInfo(config, "three");
    }
    EXPECT_FALSE(LogHeld());
    LogInfo(config, "four");
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string stamp = R"( \d{4} \d{2} \d{2} \d{2} \d{2} \d{2} \d{3} )";
    // Expected order: "other" first, then "one", "two" and "three" as the outer lock ends, then
    // "four", written with no lock held.
    const std::regex expected(R"(\[INFO\])" + stamp + "other\n" + R"(\[INFO\])" + stamp + "one\n" + R"(\[INFO\])" +
                              stamp + "two\n" + R"(\[INFO\])" + stamp + "three\n" + R"(\[INFO\])" + stamp + "four\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}
