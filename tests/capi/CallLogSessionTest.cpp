// The call log as a consumer's operator sees it: the scripted session runs in a child
// process under the logging variables, and its "TLCall" lines on standard error are
// compared with a golden text in which thread ids, times and addresses are masked.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

namespace {

struct SessionResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the session with the logging variables of \a variables ("NAME=value"), the rest of
// the environment as this process has it.
SessionResult RunSession(const std::vector<std::string> &variables)
{
    std::vector<std::string> keep;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "POVIXTL_", 8) != 0)
            keep.emplace_back(*entry);
    keep.insert(keep.end(), variables.begin(), variables.end());
    std::vector<char *> envp;
    for (std::string &entry : keep)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    char outPath[] = "/tmp/povix_capi_outXXXXXX";
    char errPath[] = "/tmp/povix_capi_errXXXXXX";
    close(mkstemp(outPath));
    close(mkstemp(errPath));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0600);
    std::string program = POVIX_CAPI_LOG_SESSION_PATH;
    std::string producer = POVIX_TEST_PRODUCER_PATH;
    char *argv[] = {&program[0], &producer[0], nullptr};
    SessionResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    std::remove(outPath);
    std::remove(errPath);
    return result;
}

// The "TLCall" lines of \a log with thread ids and times cut off, addresses masked as
// "0x?", and the new-buffer event data (a buffer handle) masked as "{ ? }".
std::string MaskedCallLog(const std::string &log)
{
    static const std::regex header(R"(^TLCall      Info    +\d+ +\d+    (.*)$)");
    static const std::regex address("0x[0-9a-f]{9,}");
    static const std::regex eventData(R"(\*pBuffer=\{[^}]*\})");
    std::istringstream lines(log);
    std::ostringstream masked;
    bool afterEventGetData = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line.rfind("TLCall", 0) != 0)
            continue;
        if (!std::regex_match(line, match, header)) {
            masked << "<bad header> " << line << '\n';
            continue;
        }
        std::string text = std::regex_replace(match[1].str(), address, "0x?");
        if (afterEventGetData)
            text = std::regex_replace(text, eventData, "*pBuffer={ ? }");
        afterEventGetData = text.rfind("Called EventGetData ", 0) == 0;
        masked << text << '\n';
    }
    return masked.str();
}

size_t CountCallLines(const std::string &log)
{
    size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind("TLCall", 0) == 0;
    return count;
}

} // namespace

TEST(CallLogSession, MatchesTheGoldenText)
{
    const SessionResult run = RunSession({"POVIXTL_LOGGING=1", "POVIXTL_LOG_LEVEL=5"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string golden = ReadFile(POVIX_CAPI_GOLDEN_PATH);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(MaskedCallLog(run.err), golden);
}

// Presence of the logging variable puts the logging service in front; only a non-zero
// value with a level of Info or more makes it write.
TEST(CallLogSession, WritesOnlyWhenSwitchedOnAtInfoOrAbove)
{
    struct Row {
        std::vector<std::string> variables;
        bool logs;
    };
    const Row rows[] = {
        {{}, false},
        {{"POVIXTL_LOG_LEVEL=5"}, false},
        {{"POVIXTL_LOGGING=0", "POVIXTL_LOG_LEVEL=5"}, false},
        {{"POVIXTL_LOGGING=", "POVIXTL_LOG_LEVEL=5"}, false},
        {{"POVIXTL_LOGGING=1", "POVIXTL_LOG_LEVEL=3"}, false},
        {{"POVIXTL_LOGGING=1"}, false},
        {{"POVIXTL_LOGGING=1", "POVIXTL_LOG_LEVEL=4"}, true},
    };
    for (const Row &row : rows) {
        std::string trace;
        for (const std::string &v : row.variables)
            trace += v + " ";
        SCOPED_TRACE(trace);
        const SessionResult run = RunSession(row.variables);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        if (row.logs)
            EXPECT_EQ(MaskedCallLog(run.err), ReadFile(POVIX_CAPI_GOLDEN_PATH));
        else
            EXPECT_EQ(CountCallLines(run.err), 0u) << run.err;
    }
}
