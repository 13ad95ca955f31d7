#pragma once

// What the command-line programs do with a bad command line: one line that names the argument
// and says what is wrong with it, then the usage, on standard error; exit status 2. Nothing is
// started before the whole command line has been read.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace PovixTools {

/// Prints "<problem>" and the usage on standard error; returns the exit status 2.
inline int RefuseArguments(const std::string &problem, const char *usage)
{
    std::fprintf(stderr, "%s\n%s", problem.c_str(), usage);
    return 2;
}

inline int UnknownOption(const char *option, const char *usage)
{
    return RefuseArguments(std::string("unknown option: ") + option, usage);
}

inline int MissingValue(const char *option, const char *usage)
{
    return RefuseArguments(std::string("option ") + option + " needs a value", usage);
}

/// \p name is the option or argument ("--frames", "seconds"); \p range what it takes ("1 to 64").
inline int BadValue(const char *name, const char *value, const char *range, const char *usage)
{
    return RefuseArguments(std::string("bad value for ") + name + ": \"" + value + "\" (" + range + ")", usage);
}

/// A whole decimal number from \p low to \p high, nothing else in the text.
inline bool ParseWhole(const char *text, long long low, long long high, long long &value)
{
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high)
        return false;
    value = v;
    return true;
}

} // namespace PovixTools
