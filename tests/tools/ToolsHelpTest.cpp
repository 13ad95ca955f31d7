// Every command-line program a user runs answers --help with its usage on standard output,
// naming each option it takes, and exits 0. A bad command line gets one line that names the
// bad option or argument, then the usage, on standard error, and exit status 2; the program
// starts nothing (prints nothing on standard output, connects nowhere). The programs are run
// as a user runs them.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ForkedChild.h"
#include "tests/LoopbackSocket.h"
#include "tests/e2e/SpeedArguments.h"
#include "tests/sim/SimArguments.h"
#include "tests/sim/SimDescriptor.h"
#include "tests/tools/ConsumerArguments.h"
#include "tests/tools/LossCheckArguments.h"
#include "tests/tools/OstrekDemoArguments.h"

namespace {

// Pairs a program with the texts its --help output has to contain. Each text is looked for as a
// plain substring, so an entry may be an option, a default, or a passage that spans two lines of
// the usage with its indentation.
struct ToolCase
{
    const char *tool;
    // Strings rather than pointers, because povix-sim's default line time is joined together at
    // run time. A substring search also explains the trailing blank in "--kova ": without it,
    // "--kova-ip" alone would satisfy the entry.
    std::vector<std::string> named;   // what its usage must name: options, arguments, defaults
};

const std::vector<ToolCase> &Tools()
{
    // A function-local static is built on the first call, so DefaultSettings() runs from inside a
    // test and not during static initialisation, whose order across source files is not fixed. The
    // run of blanks in povix-sim's last text is a continuation indent: UsageLines puts width + 2
    // blanks after a newline in a help, which is 21 for its default width of 19.
    static const std::vector<ToolCase> tools = {
        {"povix-sim",
         {"--address", "--port", "--linearised", "--line-time-us", "--verbose", "--help", "--kova ", "--kova-ip",
          "--kova-netmask", "--kova-gateway", "--kova-mac", "--kova-article", "--kova-serial", "--kova-user",
          "--kova-type", "--kova-connected", "--kova-omit", "--kova-answer", "--kova-delay-ms", "--kova-malformed",
          "--kova-flood-ms", "32001", "32003",
          "(default " + PovixSim::DefaultSettings().at("AcquisitionLineTime") + ")",
          "lists only sensors\n                     whose TYPE contains profile-generator"}},
        {"gentl-find", {"GENICAM_GENTL64_PATH", "--help"}},
        {"povix-consumer",
         {"<PovixTL.cti>", "--device", "#ip#", "--frames", "--line-rate", "--height", "--discovery-ms", "--help"}},
        {"ostrek-demo", {"ip", "port", "profiles", "lineTimeUs", "127.0.0.1", "32001", "--help"}},
        {"sdk-loss-check", {"sensors", "seconds", "lineTimeUs", "columns", "--help"}},
        {"e2e-speed",
         {"--source", "--rate", "--line-time-us", "--sensors", "--seconds", "--width", "--rows", "--buffers",
          "POVIX_E2E_CTI", "--help"}},
    };
    return tools;
}

// One character more than an article number or an identity text may have.
const std::string kLongArticleText(PovixSim::kMaxArticleNumber + 1, '7');
// Points into the string above, which is const and lives as long as the program, so the tables of
// const char * can hold it. It must stay defined after that string. Dropping one character with
// substr(1) gives the longest article number that is still accepted, which the identity test uses.
const char *const kLongArticle = kLongArticleText.c_str();
// One character over kMaxIdentityText; substr(1) of it is exactly at the limit. The refusal cases
// use the full text and the identity test the shortened one, so both sides of the limit are tried.
const std::string kLongTextText(PovixSim::kMaxIdentityText + 1, 'x');
const char *const kLongText = kLongTextText.c_str();

// Stands for the port of a loopback listener that must see no connection.
constexpr const char kListenerPort[] = "<listener port>";

// A command line that must be refused and the exact first line of the refusal. The words are
// written out here by hand, unlike in TableToolsRefuseEveryBadValueAtOnce, which takes them from
// the tables; a change to a range or a wording therefore has to be repeated here.
struct BadCase
{
    const char *tool;
    // The words after the program's name. An entry equal to kListenerPort is replaced by the real
    // port before the run.
    std::vector<const char *> args;
    const char *says;   // the first line of standard error
};

// A refusal names the first fault, so the words before the bad one must be acceptable. In {"8",
// "20", "100", "8"} the first three fill sensors, seconds and lineTimeUs, and the last 8 falls to
// columns, which takes 16 to 2048. In {"--line-time-us", "-5"} the "-5" is the option's value,
// because an option with a value takes the next word whatever it starts with.
const BadCase kBadCases[] = {
    {"povix-sim", {"--bogus"}, "unknown option: --bogus"},
    {"povix-sim", {"--port", "32001", "--kova-bogus"}, "unknown option: --kova-bogus"},
    {"povix-sim", {"--line-time-us", "0"}, "bad value for --line-time-us: \"0\" (microseconds, 1 to 4294967295)"},
    {"povix-sim", {"--line-time-us", "-5"}, "bad value for --line-time-us: \"-5\" (microseconds, 1 to 4294967295)"},
    {"povix-sim", {"--line-time-us", "fast"}, "bad value for --line-time-us: \"fast\" (microseconds, 1 to 4294967295)"},
    {"povix-sim", {"--line-time-us"}, "option --line-time-us needs a value"},
    {"povix-sim", {"--port", "65536"}, "bad value for --port: \"65536\" (0 to 65535)"},
    {"povix-sim", {"--kova-ip"}, "option --kova-ip needs a value"},
    {"povix-sim", {"--kova-answer", "sometimes"}, "bad value for --kova-answer: \"sometimes\" (first, second or both)"},
    {"povix-sim", {"--kova-delay-ms", "-1"}, "bad value for --kova-delay-ms: \"-1\" (0 to 3600000)"},
    {"gentl-find", {"--bogus"}, "unknown option: --bogus"},
    {"povix-consumer", {"--bogus"}, "unknown option: --bogus"},
    {"povix-consumer", {}, "the producer's file (PovixTL.cti) must come first"},
    {"povix-consumer", {"--frames", "5", "PovixTL.cti"}, "the producer's file (PovixTL.cti) must come first"},
    {"povix-consumer", {"PovixTL.cti", "--no-such-option", "1"}, "unknown option: --no-such-option"},
    {"povix-consumer", {"PovixTL.cti", "--frames", "1"}, "bad value for --frames: \"1\" (a whole number, at least 2)"},
    {"povix-consumer", {"PovixTL.cti", "--line-rate", "0"}, "bad value for --line-rate: \"0\" (a rate in Hz above 0)"},
    {"povix-consumer", {"PovixTL.cti", "--height"}, "option --height needs a value"},
    {"povix-consumer", {"PovixTL.cti", "extra"}, "too many arguments: extra"},
    {"povix-consumer", {"PovixTL.cti", "--device", ""}, "bad value for --device: \"\" (a device ID or \"#ip#A.B.C.D\")"},
    {"ostrek-demo", {"--bogus"}, "unknown option: --bogus"},
    {"ostrek-demo", {"127.0.0.1", kListenerPort, "--bogus"}, "unknown option: --bogus"},
    {"ostrek-demo", {"127.0.0.1", kListenerPort, "x"}, "bad value for profiles: \"x\" (a whole number, 1 to 100000000)"},
    {"ostrek-demo", {"127.0.0.1", kListenerPort, "10", "0"},
     "bad value for lineTimeUs: \"0\" (a whole number, 1 to 100000000)"},
    {"ostrek-demo", {"127.0.0.1", kListenerPort, "10", "500", "extra"}, "too many arguments: extra"},
    {"sdk-loss-check", {"--bogus"}, "unknown option: --bogus"},
    {"sdk-loss-check", {"0"}, "bad value for sensors: \"0\" (1 to 64)"},
    {"sdk-loss-check", {"8", "20", "100", "8"}, "bad value for columns: \"8\" (16 to 2048)"},
    {"sdk-loss-check", {"8", "20", "100", "2048", "extra"}, "too many arguments: extra"},
    {"e2e-speed", {"--bogus"}, "unknown option: --bogus"},
    {"e2e-speed", {"--no-such-option", "1"}, "unknown option: --no-such-option"},
    {"e2e-speed", {"--rate"}, "option --rate needs a value"},
    {"e2e-speed", {"--sensors", "0"}, "bad value for --sensors: \"0\" (1 to 200)"},
    {"e2e-speed", {"--source", "camera"}, "bad value for --source: \"camera\" (sim or replay)"},
};

/// The built programs, "name=path,..." from the build.
std::map<std::string, std::string> BuiltTools()
{
    // A name that occurs twice keeps its last path. An empty list gives an empty map; each program
    // is then skipped, and the tests that run programs fail on their final count instead of
    // passing without having run anything.
    std::map<std::string, std::string> tools;
    const std::string list = POVIX_TOOLS;
    // For "a=/x,b=/y" the first comma is at 4, giving "a=/x"; at becomes 5, no further comma is
    // found, end becomes 9 and the entry is "b=/y"; at is then 10 and the loop ends.
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        // The last entry has no comma after it and runs to the end of the list.
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(at, end - at);
        // Splits at the first '=', so a path may contain that character, though not a comma. An
        // entry without '=' is passed over.
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            tools[entry.substr(0, equals)] = entry.substr(equals + 1);
        at = end + 1;
    }
    return tools;
}

// What one run of a program left behind. The status has to be tested with WIFEXITED before
// WEXITSTATUS is taken from it.
struct ToolRun
{
    // The initial -1 also stands when the program could not be run for want of the output files.
    // WIFEXITED is false for it, so callers treat it like a program that did not end.
    int status = -1;    // as waitpid gives it; -1: did not end
    std::string out, err;
};

// Reads the whole file behind the descriptor from its start, whatever its current offset. A read
// error ends the loop like the end of the file, and what was read up to then is returned.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    // The child wrote through duplicates of this descriptor, which share its file offset, so the
    // offset stands behind the last byte written. Without the rewind the first read would find
    // nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

// Runs the program at path with args and collects its exit status and both outputs. The outputs go
// to memory files and not to pipes: the parent reads only after the wait, and a child that filled
// a pipe by then would block and never end.
ToolRun RunTool(const std::string &path, const std::vector<const char *> &args, int waitMs = 50000)
{
    ToolRun r;
    const int out = memfd_create("stdout", 0), err = memfd_create("stderr", 0);
    if (out < 0 || err < 0)
        return r;
    // By convention the first word is the program itself. The vector borrows the characters of
    // path and args, which outlive the call; the casts are there because execv takes pointers to
    // non-const char, though it does not change the text.
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // The argument list is complete before the fork, so the child only has to redirect its outputs
    // and replace itself.
    const pid_t pid = ForkedChild::Fork(60, [&] {
        dup2(out, 1);
        dup2(err, 2);
        // execv returns only when it fails. The child then leaves by _exit, which neither flushes
        // the stdio buffers copied from the test process nor runs its exit handlers. Status 127 is
        // neither the 0 nor the 2 that the tests expect, so a program that cannot be started shows
        // up as a failure.
        execv(path.c_str(), argv.data());
        _exit(127);
    });
    // The outputs are read only after this wait, so they are complete for a program that ended.
    r.status = ForkedChild::WaitForFork(pid, waitMs);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    close(out);
    close(err);
    return r;
}

} // namespace

// Runs each built program once with --help and once with -h. The two must behave alike: exit
// status 0, the usage at the very start of standard output, and nothing on standard error.
TEST(ToolsHelp, EveryToolPrintsEachOptionAndExitsZero)
{
    const std::map<std::string, std::string> built = BuiltTools();
    int checked = 0;
    for (const ToolCase &c : Tools()) {
        SCOPED_TRACE(c.tool);
        const auto found = built.find(c.tool);
        if (found == built.end())
            continue;   // not built in this configuration (e2e-speed without benchmarks)
        ++checked;
        const std::string usage = std::string("usage: ") + c.tool;
        for (const char *help : {"--help", "-h"}) {
            SCOPED_TRACE(help);
            const ToolRun r = RunTool(found->second, {help});
            // An assertion and not an expectation, since WEXITSTATUS means nothing for a program
            // that did not exit. It ends the whole test, so later programs are not tried.
            ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
            EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
            // Compares only the first usage.size() characters, so the output must begin with
            // "usage: " and the program's name.
            EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
            EXPECT_EQ(r.err, "");
            for (const std::string &name : c.named)
                EXPECT_NE(r.out.find(name), std::string::npos) << "the usage does not name " << name << ":\n" << r.out;
        }
    }
    // Six programs are listed and e2e-speed may be absent, which leaves five. Without this floor,
    // a build that passed no programs would pass the test.
    EXPECT_GE(checked, 5) << "programs missing from the build";
}

// Runs each row of kBadCases and checks the status, the first line, the usage and the empty
// standard output. A listener on loopback shows whether a program connected although its command
// line was bad.
TEST(ToolsHelp, EveryToolNamesABadArgumentAndExitsTwoBeforeStartingAnything)
{
    const std::map<std::string, std::string> built = BuiltTools();
    // A connection to it completes in the kernel without an accept, and waits in its queue.
    uint16_t port = 0;
    // The port goes in as 0 and is read back afterwards for the command lines.
    const int listener = OpenLoopbackSocket(SOCK_STREAM, port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 16), 0);
    // In the passing case no connection is waiting, and a blocking accept would then hang the
    // test. Non-blocking, it returns -1 at once.
    ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0);
    // The argument lists keep pointers into this string, so it has to live through the whole loop.
    const std::string portText = std::to_string(port);
    int checked = 0;
    for (const BadCase &c : kBadCases) {
        std::string line = c.tool;
        std::vector<const char *> args;
        for (const char *a : c.args) {
            // Compares the text and not the pointer, so the placeholder is recognised wherever its
            // characters are stored.
            args.push_back(std::string(a) == kListenerPort ? portText.c_str() : a);
            line += std::string(" ") + args.back();
        }
        SCOPED_TRACE(line);
        const auto found = built.find(c.tool);
        if (found == built.end())
            continue;
        ++checked;
        const ToolRun r = RunTool(found->second, args);
        if (!WIFEXITED(r.status)) {
            // Recorded without ending the test, so the remaining rows still run.
            ADD_FAILURE() << "did not end by itself (" << r.status << "): " << r.out << r.err;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.out << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.says) << r.err;
        // The newline in front requires the usage to start on a line of its own after the refusal.
        EXPECT_NE(r.err.find(std::string("\nusage: ") + c.tool), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "started before its arguments were read";
        // The program has ended by now, so a connection it completed is already in the queue.
        // Taking it out here keeps it from being blamed on the next case.
        const int connection = accept(listener, nullptr, nullptr);
        EXPECT_EQ(connection, -1) << "it connected to the port it was given";
        if (connection >= 0)
            close(connection);
    }
    close(listener);
    // 29 of the 34 rows remain when e2e-speed is not built, which is above this floor.
    EXPECT_GE(checked, 25) << "programs missing from the build";
}

// povix-sim's identity options take what a sensor says: models such as 7730 or Zeph2-100, an
// empty user string, a foreign type, and each attribute of its reply to leave out.
TEST(ToolsHelp, SimulatorIdentityTakesWhatASensorSays)
{
    const struct
    {
        const char *name;
        std::string value;
    } cases[] = {
        {"--kova-article", "7730"},         {"--kova-article", "Zeph2-100"}, {"--kova-article", "1"},
        {"--kova-article", kLongArticleText.substr(1)},
        {"--kova-user", ""},                {"--kova-user", "on the line"},  {"--kova-user", "cell <7> & a/b"},
        {"--kova-user", kLongTextText.substr(1)},
        {"--kova-type", "camera"},          {"--kova-type", ""},
    };
    // The table's apply functions write into this object, so it must outlive the table. The test
    // calls them directly and runs no program.
    PovixSim::SimCommandLine line;
    const std::vector<PovixTools::Argument> table = PovixSim::SimArguments(line);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.value + "\"");
        const PovixTools::Argument *entry = PovixTools::FindArgument(table, c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->apply(c.value.c_str()));
    }
    const PovixSim::KovaIdentity &id = line.kova.identity;
    // Each accepted value replaces the one before, so the fields hold the last case of their
    // option: the longest article number, the longest user string and the empty type. Reordering
    // the cases changes what is expected here.
    EXPECT_EQ(id.articleNumber, kLongArticleText.substr(1));
    EXPECT_EQ(id.userString, kLongTextText.substr(1));
    EXPECT_EQ(id.type, "");
    const PovixTools::Argument *omit = PovixTools::FindArgument(table, "--kova-omit");
    ASSERT_NE(omit, nullptr);
    for (const PovixSim::KovaAttribute &a : PovixSim::kKovaAttributes)
        EXPECT_TRUE(omit->apply(a.name)) << a.name;
    // Unlike the options above, --kova-omit collects: each call adds an attribute, so after one
    // call per known name the counts must agree.
    EXPECT_EQ(line.kova.omitAttributes.size(), std::size(PovixSim::kKovaAttributes));
    // The test never applies --kova itself, so the options used above must have switched this on
    // by themselves.
    EXPECT_TRUE(line.kovaOn);
}

// The tools declare their command line in a table and refuse every value an entry does not
// take, at once: exit status 2, the entry's refusal (worded by the table the tool reads its
// command line by) first on standard error, then the usage, nothing on standard output, no
// connection, no load and no wait (a connect attempt would take seconds). The usage the tool
// prints is the one its table writes, and it says what each entry takes in the words of the
// refusal, so the two cannot say different things.
TEST(ToolsHelp, TableToolsRefuseEveryBadValueAtOnce)
{
    // These objects only give the tables something to bind to. The test reads the entries' names,
    // helps and takes and leaves the values to the programs it runs.
    PovixSim::SimCommandLine simLine;
    PovixTools::DemoCommandLine demoLine;
    PovixTools::ConsumerCommandLine consumerLine;
    PovixTools::LossCheckCommandLine lossLine;
    PovixTools::SpeedCommandLine speedLine;
    // povix-consumer keeps its file argument and its options in separate tables. They are joined
    // here so that one lookup and one loop cover both.
    std::vector<PovixTools::Argument> consumerTable = PovixTools::ConsumerFile(consumerLine);
    for (PovixTools::Argument &a : PovixTools::ConsumerOptions(consumerLine))
        consumerTable.push_back(a);
    const struct
    {
        const char *tool;
        std::vector<PovixTools::Argument> table;
        std::string usage;
    } tools[] = {
        {"povix-sim", PovixSim::SimArguments(simLine), PovixSim::SimUsage()},
        {"ostrek-demo", PovixTools::DemoArguments(demoLine), PovixTools::DemoUsage()},
        {"povix-consumer", consumerTable, PovixTools::ConsumerUsage()},
        {"sdk-loss-check", PovixTools::LossCheckArguments(lossLine), PovixTools::LossCheckUsage()},
        {"e2e-speed", PovixTools::SpeedArguments(speedLine), PovixTools::SpeedUsage()},
    };
    // before: what goes in front of the value (a positional argument's earlier ones).
    const struct
    {
        const char *tool;
        const char *name;
        // For an option this is the option itself. For a positional argument these are acceptable
        // values for the ones before it: "columns" needs "8", "20", "100" first, so that "15"
        // reaches it.
        std::vector<const char *> before;
        const char *value;
    } cases[] = {
        {"povix-sim", "--address", {"--address"}, "foo"},
        {"povix-sim", "--address", {"--address"}, "300.1.1.1"},
        {"povix-sim", "--address", {"--address"}, "127.1"},
        {"povix-sim", "--port", {"--port"}, "x"},
        {"povix-sim", "--port", {"--port"}, "65536"},
        {"povix-sim", "--line-time-us", {"--line-time-us"}, "0"},
        {"povix-sim", "--kova-ip", {"--kova-ip"}, "foo"},
        {"povix-sim", "--kova-ip", {"--kova-ip"}, "10.77.0"},
        {"povix-sim", "--kova-netmask", {"--kova-netmask"}, "foo"},
        {"povix-sim", "--kova-netmask", {"--kova-netmask"}, "255.0.255.0"},
        {"povix-sim", "--kova-gateway", {"--kova-gateway"}, "gateway"},
        {"povix-sim", "--kova-mac", {"--kova-mac"}, "zz"},
        {"povix-sim", "--kova-mac", {"--kova-mac"}, "02:50:4F:56:00:0G"},
        {"povix-sim", "--kova-mac", {"--kova-mac"}, "02:50:4F:56:00"},
        {"povix-sim", "--kova-serial", {"--kova-serial"}, "-1"},
        {"povix-sim", "--kova-serial", {"--kova-serial"}, "12ab"},
        {"povix-sim", "--kova-article", {"--kova-article"}, "abc"},
        {"povix-sim", "--kova-article", {"--kova-article"}, "-1"},
        {"povix-sim", "--kova-article", {"--kova-article"}, ""},
        {"povix-sim", "--kova-article", {"--kova-article"}, "7730 x"},
        {"povix-sim", "--kova-article", {"--kova-article"}, "Zeph2_100"},
        {"povix-sim", "--kova-article", {"--kova-article"}, kLongArticle},
        {"povix-sim", "--kova-user", {"--kova-user"}, "cell \"7\""},
        {"povix-sim", "--kova-user", {"--kova-user"}, " cell 7"},
        {"povix-sim", "--kova-user", {"--kova-user"}, "cell\t7"},
        {"povix-sim", "--kova-user", {"--kova-user"}, kLongText},
        {"povix-sim", "--kova-type", {"--kova-type"}, "/profile-generator"},
        {"povix-sim", "--kova-type", {"--kova-type"}, ">"},
        {"povix-sim", "--kova-omit", {"--kova-omit"}, "NOSUCH"},
        {"povix-sim", "--kova-omit", {"--kova-omit"}, "ethaddr"},
        {"povix-sim", "--kova-omit", {"--kova-omit"}, ""},
        {"povix-sim", "--kova-answer", {"--kova-answer"}, "sometimes"},
        {"povix-sim", "--kova-delay-ms", {"--kova-delay-ms"}, "-1"},
        {"povix-sim", "--kova-flood-ms", {"--kova-flood-ms"}, "3600001"},
        {"ostrek-demo", "ip", {}, "localhost"},
        {"ostrek-demo", "ip", {}, "300.1.1.1"},
        {"ostrek-demo", "ip", {}, "127.1"},
        {"ostrek-demo", "port", {"127.0.0.1"}, "x"},
        {"ostrek-demo", "port", {"127.0.0.1"}, "70000"},
        {"ostrek-demo", "port", {"127.0.0.1"}, "0"},
        {"ostrek-demo", "port", {"127.0.0.1"}, "+80"},
        {"ostrek-demo", "profiles", {"127.0.0.1", kListenerPort}, "0"},
        {"ostrek-demo", "lineTimeUs", {"127.0.0.1", kListenerPort, "10"}, "fast"},
        {"ostrek-demo", "lineTimeUs", {"127.0.0.1", kListenerPort, "10"}, "100000001"},
        {"povix-consumer", "--device", {"PovixTL.cti", "--device"}, ""},
        {"povix-consumer", "--device", {"PovixTL.cti", "--device"}, "#ip#127.1"},
        {"povix-consumer", "--device", {"PovixTL.cti", "--device"}, "#ip#localhost"},
        {"povix-consumer", "--frames", {"PovixTL.cti", "--frames"}, "1"},
        {"povix-consumer", "--frames", {"PovixTL.cti", "--frames"}, "x"},
        {"povix-consumer", "--line-rate", {"PovixTL.cti", "--line-rate"}, "0"},
        {"povix-consumer", "--line-rate", {"PovixTL.cti", "--line-rate"}, "inf"},
        {"povix-consumer", "--height", {"PovixTL.cti", "--height"}, "0"},
        {"povix-consumer", "--discovery-ms", {"PovixTL.cti", "--discovery-ms"}, "-1"},
        {"sdk-loss-check", "sensors", {}, "0"},
        {"sdk-loss-check", "sensors", {}, "65"},
        {"sdk-loss-check", "seconds", {"8"}, "0"},
        {"sdk-loss-check", "lineTimeUs", {"8", "20"}, "1000001"},
        {"sdk-loss-check", "columns", {"8", "20", "100"}, "15"},
        {"e2e-speed", "--source", {"--source"}, "camera"},
        {"e2e-speed", "--rate", {"--rate"}, "-1"},
        {"e2e-speed", "--line-time-us", {"--line-time-us"}, "0"},
        {"e2e-speed", "--sensors", {"--sensors"}, "201"},
        {"e2e-speed", "--seconds", {"--seconds"}, "0"},
        {"e2e-speed", "--width", {"--width"}, "15"},
        {"e2e-speed", "--rows", {"--rows"}, "0"},
        {"e2e-speed", "--buffers", {"--buffers"}, "1"},
    };
    const std::map<std::string, std::string> built = BuiltTools();
    uint16_t port = 0;
    const int listener = OpenLoopbackSocket(SOCK_STREAM, port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0);
    const std::string portText = std::to_string(port);

    // Holds "program entry" for each case that was run, and is compared with the tables at the
    // end.
    std::set<std::string> tried;
    for (const auto &c : cases) {
        const auto tool = std::find_if(std::begin(tools), std::end(tools),
                                       [&](const auto &t) { return std::string(t.tool) == c.tool; });
        ASSERT_NE(tool, std::end(tools));
        // Guards against a case whose entry was renamed or removed; RefusalText would then only
        // return its "no such entry" text.
        ASSERT_NE(PovixTools::FindArgument(tool->table, c.name), nullptr) << c.tool << " has no " << c.name;
        std::vector<const char *> args;
        std::string line = c.tool;
        for (const char *a : c.before)
            args.push_back(std::string(a) == kListenerPort ? portText.c_str() : a);
        args.push_back(c.value);
        for (const char *a : args)
            line += std::string(" ") + a;
        SCOPED_TRACE(line);
        const auto found = built.find(c.tool);
        if (found == built.end())
            continue;   // not built in this configuration (e2e-speed without benchmarks)
        tried.insert(std::string(c.tool) + " " + c.name);

        // The steady clock cannot be set back or forward during the run, so the measured time is
        // reliable.
        const auto start = std::chrono::steady_clock::now();
        const ToolRun r = RunTool(found->second, args, 20000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(r.status)) {
            ADD_FAILURE() << "did not end by itself (" << r.status << "): " << r.out << r.err;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << r.out << r.err;
        // The expected line is built from the table: for sdk-loss-check with "65" it is: bad value
        // for sensors: "65" (1 to 64).
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), PovixTools::RefusalText(tool->table, c.name, c.value));
        // Everything after the first line must be the usage and nothing more, which is what
        // RefuseArguments prints.
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), tool->usage);
        EXPECT_EQ(r.out, "") << "started before its arguments were read";
        EXPECT_LT(seconds, 5.0) << "refused only after a wait";
        const int connection = accept(listener, nullptr, nullptr);
        EXPECT_EQ(connection, -1) << "it connected to the port it was given";
        if (connection >= 0)
            close(connection);
    }
    close(listener);

    int checked = 0;
    for (const auto &t : tools) {
        SCOPED_TRACE(t.tool);
        const auto found = built.find(t.tool);
        if (found == built.end())
            continue;
        ++checked;
        // Every entry that checks its value has its refusal tried.
        for (const PovixTools::Argument &a : t.table) {
            // An empty takes means that any value is accepted, so there is no refusal to try. Any
            // other entry needs at least one row in cases, and a new one added to a table fails
            // here until it has one.
            if (!a.takes.empty()) {
                EXPECT_EQ(tried.count(std::string(t.tool) + " " + a.name), 1u) << a.name << " has no case";
            }
        }
        const ToolRun r = RunTool(found->second, {"--help"});
        EXPECT_EQ(r.out, t.usage);
        for (const PovixTools::Argument &a : t.table) {
            SCOPED_TRACE(a.name);
            // UsageLines starts an entry with two blanks and leaves at least one after its name.
            // Searching with both keeps a name from matching inside a longer one, as "--kova"
            // would in "--kova-ip".
            const size_t at = r.out.find("  " + a.name + " ");
            EXPECT_NE(at, std::string::npos) << "the usage does not name " << a.name;
            if (a.takes.empty() || at == std::string::npos)
                continue;
            // What the entry takes, said where the refusal takes it from: its own usage lines
            // (up to the next entry's) say it in the same words.
            EXPECT_NE(a.help.find(PovixTools::kTakesMark), std::string::npos)
                << "the help does not say what the value takes by " << PovixTools::kTakesMark << ": " << a.help;
            // Finds the end of this entry's lines. A continuation line is indented by width + 2
            // blanks and a new entry by only two, so a newline followed by three blanks still
            // belongs to this entry. If no newline is left, next is npos and substr below runs to
            // the end of the text.
            size_t next = r.out.find('\n', at);
            while (next != std::string::npos && r.out.compare(next, 4, "\n   ") == 0)
                next = r.out.find('\n', next + 1);
            // For sensors the entry reads "simulated sensors, 1 to 64 (default 8)" after its name,
            // and "1 to 64" is found in it. Searching the entry alone matters, since another entry
            // could contain the same range.
            EXPECT_NE(r.out.substr(at, next - at).find(a.takes), std::string::npos)
                << "the usage of " << a.name << " does not say \"" << a.takes << "\":\n" << r.out;
        }
    }
    // Four of the five programs with a table, as e2e-speed may be absent.
    EXPECT_GE(checked, 4) << "programs missing from the build";
}
