// Every command-line program a user runs answers --help with its usage on standard output,
// naming each option it takes, and exits 0; a bad argument gets the usage on standard error
// and exit status 2. The programs are run as a user runs them.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ForkedChild.h"

namespace {

struct ToolCase
{
    const char *tool;
    std::vector<const char *> named;      // what its usage must name: options, arguments
    std::vector<const char *> badArgs;    // arguments it refuses with status 2
};

const ToolCase kTools[] = {
    {"povix-sim",
     {"--address", "--port", "--linearised", "--line-time-us", "--verbose", "--help", "--kova ", "--kova-ip",
      "--kova-netmask", "--kova-gateway", "--kova-mac", "--kova-article", "--kova-serial", "--kova-user",
      "--kova-type", "--kova-connected", "--kova-omit", "--kova-answer", "--kova-delay-ms", "--kova-malformed",
      "--kova-flood-ms", "32001", "32003"},
     {"--no-such-option"}},
    {"gentl-find", {"GENICAM_GENTL64_PATH", "--help"}, {"--no-such-option"}},
    {"povix-consumer",
     {"<PovixTL.cti>", "--device", "#ip#", "--frames", "--line-rate", "--height", "--discovery-ms", "--help"},
     {"PovixTL.cti", "--no-such-option", "1"}},
    {"ostrek-demo", {"ip", "port", "profiles", "lineTimeUs", "127.0.0.1", "32001", "--help"}, {"127.0.0.1", "32001", "x"}},
    {"sdk-loss-check", {"sensors", "seconds", "lineTimeUs", "columns", "--help"}, {"0"}},
    {"e2e-speed",
     {"--source", "--rate", "--line-time-us", "--sensors", "--seconds", "--width", "--rows", "--buffers",
      "POVIX_E2E_CTI", "--help"},
     {"--no-such-option", "1"}},
};

/// The built programs, "name=path,..." from the build.
std::map<std::string, std::string> BuiltTools()
{
    std::map<std::string, std::string> tools;
    const std::string list = POVIX_TOOLS;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(at, end - at);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            tools[entry.substr(0, equals)] = entry.substr(equals + 1);
        at = end + 1;
    }
    return tools;
}

struct ToolRun
{
    int status = -1;    // as waitpid gives it; -1: did not end
    std::string out, err;
};

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

ToolRun RunTool(const std::string &path, const std::vector<const char *> &args)
{
    ToolRun r;
    const int out = memfd_create("stdout", 0), err = memfd_create("stderr", 0);
    if (out < 0 || err < 0)
        return r;
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    const pid_t pid = ForkedChild::Fork(60, [&] {
        dup2(out, 1);
        dup2(err, 2);
        execv(path.c_str(), argv.data());
        _exit(127);
    });
    r.status = ForkedChild::WaitForFork(pid, 50000);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    close(out);
    close(err);
    return r;
}

} // namespace

TEST(ToolsHelp, EveryToolPrintsEachOptionAndExitsZero)
{
    const std::map<std::string, std::string> built = BuiltTools();
    int checked = 0;
    for (const ToolCase &c : kTools) {
        SCOPED_TRACE(c.tool);
        const auto found = built.find(c.tool);
        if (found == built.end())
            continue;   // not built in this configuration (e2e-speed without benchmarks)
        ++checked;
        const std::string usage = std::string("usage: ") + c.tool;
        for (const char *help : {"--help", "-h"}) {
            SCOPED_TRACE(help);
            const ToolRun r = RunTool(found->second, {help});
            ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
            EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
            EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
            EXPECT_EQ(r.err, "");
            for (const char *name : c.named)
                EXPECT_NE(r.out.find(name), std::string::npos) << "the usage does not name " << name << ":\n" << r.out;
        }
        const ToolRun bad = RunTool(found->second, c.badArgs);
        ASSERT_TRUE(WIFEXITED(bad.status)) << bad.status;
        EXPECT_EQ(WEXITSTATUS(bad.status), 2) << bad.out << bad.err;
        EXPECT_NE(bad.err.find(usage), std::string::npos) << bad.err;
    }
    EXPECT_GE(checked, 5) << "programs missing from the build";
}
