#pragma once

// What the command-line programs do with a bad command line: one line that names the argument
// and says what is wrong with it, then the usage, on standard error; exit status 2. Nothing is
// started before the whole command line has been read.
//
// A program that declares its options and arguments in a table (Argument) reads its command
// line by it (ReadArguments), writes its usage from it (UsageLines), and its tests take the
// refusals from it (RefusalText), so the three cannot drift apart.
//
// Standard C++ and POSIX only: ostrek-demo.cpp, built on its own against the installed SDK,
// includes this file from beside it.

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

/// The refusal of \p value for \p name ("--frames", "seconds"), which takes \p range ("1 to 64").
inline std::string BadValueText(const std::string &name, const std::string &value, const std::string &range)
{
    return "bad value for " + name + ": \"" + value + "\" (" + range + ")";
}

inline int BadValue(const char *name, const char *value, const char *range, const char *usage)
{
    return RefuseArguments(BadValueText(name, value, range), usage);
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

/// A dotted-decimal IPv4 address ("192.168.0.5") and nothing else: no host name, no "127.1".
inline bool ParseIpv4(const char *text, uint32_t &hostOrder)
{
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    hostOrder = ntohl(address.s_addr);
    return true;
}

/// An IPv4 netmask: a dotted-decimal address whose one bits all lead ("255.255.240.0").
inline bool ParseNetmask(const char *text)
{
    uint32_t mask = 0;
    return ParseIpv4(text, mask) && (~mask & (~mask + 1)) == 0;
}

/// A MAC address: six pairs of hexadecimal digits joined by colons ("02:50:4F:56:00:01").
inline bool ParseMac(const char *text)
{
    if (std::strlen(text) != 17)
        return false;
    for (size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i % 3 == 2 ? c != ':' : !hex)
            return false;
    }
    return true;
}

/**
 * \brief One option ("--port") or positional argument ("port") of a program.
 *
 * The usage shows "<name> <value>" and the help; a help of several lines continues under its
 * first. takes says what a value must be and ends the refusal of one that is not:
 * "bad value for <name>: "<value>" (<takes>)". The help says it too, by "{takes}" where the
 * usage shows it (UsageLines puts takes there), never in words of its own, so the usage and
 * the refusal say the same. apply takes the value (null for a switch) and answers false to
 * refuse it; it runs while the command line is read, before anything starts.
 */
struct Argument
{
    std::string name;
    std::string value;   // the usage's word for the value ("P"); empty: a switch, or positional
    std::string help;
    std::string takes;   // empty: any value is taken
    std::function<bool(const char *value)> apply;
};

/// Where an entry's help shows what its value must be.
constexpr const char kTakesMark[] = "{takes}";

/// The help of \p a as the usage shows it: "{takes}" replaced by what the value must be.
inline std::string HelpText(const Argument &a)
{
    std::string help = a.help;
    const size_t at = help.find(kTakesMark);
    if (at != std::string::npos)
        help.replace(at, std::strlen(kTakesMark), a.takes);
    return help;
}

/// The usage lines of \p table: two blanks, "<name> <value>" padded to \p width, the help.
inline std::string UsageLines(const std::vector<Argument> &table, size_t width = 19)
{
    std::string text;
    for (const Argument &a : table) {
        std::string left = a.name + (a.value.empty() ? "" : " " + a.value);
        left.resize(std::max(width, left.size() + 1), ' ');
        text += "  " + left;
        for (char c : HelpText(a)) {
            text += c;
            if (c == '\n')
                text += std::string(width + 2, ' ');
        }
        text += '\n';
    }
    return text;
}

/// The entry of \p table named \p name; null when there is none.
inline const Argument *FindArgument(const std::vector<Argument> &table, const std::string &name)
{
    for (const Argument &a : table)
        if (a.name == name)
            return &a;
    return nullptr;
}

/// The first line a refusal of \p value for the entry \p name of \p table prints.
inline std::string RefusalText(const std::vector<Argument> &table, const std::string &name, const std::string &value)
{
    const Argument *a = FindArgument(table, name);
    return a == nullptr ? "no such entry: " + name : BadValueText(name, value, a->takes);
}

/**
 * \brief Reads the command line by the tables.
 *
 * "--help" or "-h" anywhere prints the usage on standard output. Otherwise each word that
 * starts with '-' and no digit is an option of \p options (one with a value takes the next
 * word); every other word is the next of \p positionals. The first fault is refused: an
 * unknown option, a missing value, a value its entry does not take, or a word beyond the
 * positionals ("unknown option: " when the program takes none, "too many arguments: "
 * otherwise).
 *
 * \return -1 once everything was taken; otherwise the exit status: 0 after the usage, 2 after
 *         a refusal.
 */
inline int ReadArguments(int argc, char **argv, const std::vector<Argument> &options,
                         const std::vector<Argument> &positionals, const char *usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    size_t positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        const bool option = word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
        const Argument *entry = nullptr;
        const char *value = nullptr;
        if (option) {
            entry = FindArgument(options, word);
            if (entry == nullptr)
                return UnknownOption(word, usage);
            if (!entry->value.empty()) {
                if (i + 1 >= argc)
                    return MissingValue(word, usage);
                value = argv[++i];
            }
        } else {
            if (positional >= positionals.size())
                return positionals.empty() ? UnknownOption(word, usage)
                                           : RefuseArguments(std::string("too many arguments: ") + word, usage);
            entry = &positionals[positional++];
            value = word;
        }
        if (entry->apply && !entry->apply(value))
            return RefuseArguments(BadValueText(entry->name, value ? value : "", entry->takes), usage);
    }
    return -1;
}

} // namespace PovixTools
