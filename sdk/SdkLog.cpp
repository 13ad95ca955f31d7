/*
 * Turns a small text file in the SDK folder into an open logging record and writes time-stamped
 * lines through it. Loading creates a switched-off default file if there is none; otherwise it
 * parses the keys, checks the target folder and opens the log and raw files, which
 * CloseLoggingConfig later closes. LogInfo, LogError and LogWithObjectId all end in WriteLogLine,
 * which drops the line of an inactive record, emits it at once, or queues it while the thread is
 * inside a LogHold. The hold depth and queue are per thread, so one thread's hold does not delay
 * another's lines.
 */
#include "sdk/SdkLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Console(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// The SDK folder lives under the shared temporary directory, where another
// user may have planted a link: never follow a final symbolic link when
// creating or truncating a file there, and keep descriptors out of children.
std::FILE *OpenNoFollow(const std::string &path, int flags, const char *mode)
{
    // fdopen itself neither creates nor truncates, so flags must carry O_CREAT, O_TRUNC or
    // O_APPEND, and mode has to agree with the access they ask for.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, mode);
    // A stream that was made owns the descriptor and fclose closes it; without one it would leak
    // here.
    if (!file)
        ::close(fd);
    return file;
}

// What the file asks for, before folder and files are tried. The sinks add up over the lines and
// are not switched off again; a later file_path value replaces an earlier one.
struct ParsedConfig
{
    bool activate = false;
    bool console = false;
    bool file = false;
    bool raw = false;
    bool hasFolder = false;
    std::string folder;
};

// Where a key's value starts: the second character after the key (the first,
// normally "=", is skipped). npos when the line ends before it.
size_t ValueStart(const std::string &line, size_t keyPos, size_t keyLength)
{
    // For "activate_log=1" the key is 12 long at position 0, so the value starts at 13, the "1".
    // "activate_log=" has size 13 and gives npos.
    size_t start = keyPos + keyLength + 1;
    return start < line.size() ? start : std::string::npos;
}

bool IsUnquotedPathChar(char c)
{
    // Blanks and dots are not in the set, so an unquoted /data/log.d is read as /data/log; such a
    // path needs quotes.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '\\' || c == '_';
}

// Reads a file_path value. Returns false when the line holds no value.
bool ReadFolderValue(const std::string &line, size_t start, std::string &folder)
{
    for (size_t i = start; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '=')
            continue;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '/') {
            size_t end = i;
            while (end < line.size() && IsUnquotedPathChar(line[end]))
                ++end;
            folder = line.substr(i, end - i);
            return true;
        }
        // Between quotes any character counts, blanks and dots included. A quote that is not
        // closed yields no value, and the caller keeps the folder it had.
        if (c == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                return false;
            folder = line.substr(i + 1, close - i - 1);
            return true;
        }
    }
    return false;
}

// Applies the key rules to the configuration text. Returns the parsed settings;
// activate is false when reading stopped on an "activate_log" line.
ParsedConfig ParseConfig(std::istream &in)
{
    // Constants, not static strings: every connect reads the file, and a static set up by
    // the first one could be met half made by a fork.
    constexpr std::string_view kActivate = "activate_log";
    constexpr std::string_view kSink = "sink_type";
    constexpr std::string_view kPath = "file_path";
    constexpr std::string_view kRaw = "savereceivedbinarydata";

    ParsedConfig parsed;
    std::string line;
    while (std::getline(in, line)) {
        size_t pos = line.find(kActivate);
        if (pos != std::string::npos) {
            size_t start = ValueStart(line, pos, kActivate.size());
            // The first of these four characters decides: "=1 # 0" switches on, while "= # 1"
            // meets the comment mark first and switches off.
            size_t decider = start == std::string::npos ? std::string::npos
                                                        : line.find_first_of("10/#", start);
            if (decider != std::string::npos && line[decider] == '1') {
                parsed.activate = true;
                continue;
            }
            // A line without a deciding character keeps an activation made earlier, but stops the
            // reading if there was none.
            if (decider == std::string::npos && parsed.activate)
                continue;
            // Switching off is final: later lines are not read, not even another activate_log=1,
            // and the loader then ignores whatever sinks were collected.
            parsed.activate = false;
            return parsed;
        }
        bool hasPath = false;
        pos = line.find(kSink);
        if (pos != std::string::npos) {
            size_t start = ValueStart(line, pos, kSink.size());
            for (size_t i = start; i != std::string::npos && i < line.size(); ++i) {
                char c = line[i];
                // Stops at the comment, or the digits in the default file's own "#0:terminal
                // 1:file" would count as sinks.
                if (c == '#' || c == '/')
                    break;
                // Digits are taken one by one and separators are passed over, so "0,1" and "01"
                // both choose console and file.
                if (c == '0')
                    parsed.console = true;
                else if (c == '1')
                    parsed.file = true;
                else if (c == '2')
                    parsed.raw = true;
            }
        }
        pos = line.find(kPath);
        if (pos != std::string::npos) {
            // Set even when no value follows: a folder whose name contains the raw-data key must
            // not switch the raw dump on.
            hasPath = true;
            size_t start = ValueStart(line, pos, kPath.size());
            std::string folder;
            if (start != std::string::npos && ReadFolderValue(line, start, folder)) {
                parsed.folder = folder;
                parsed.hasFolder = true;
            }
        }
        if (!hasPath && line.find(kRaw) != std::string::npos)
            parsed.raw = true;
    }
    return parsed;
}

void WriteDefaultConfig(const std::string &sdkFolder, const std::string &configPath)
{
    std::FILE *file = OpenNoFollow(configPath, O_WRONLY | O_CREAT | O_TRUNC, "w");
    if (!file) {
        Console("error writing to logging configuration file \n");
        return;
    }
    std::string text = "activate_log=0 \t\t#activate 1/deactivate 0 the log output\n";
    text += "sink_type=0,1 \t\t#0:terminal 1:file\n";
    // Quoted so that a temporary path with blanks or dots is read back whole by ReadFolderValue.
    text += "file_path=\"" + sdkFolder + "\"\t\t# folder path to store logfile.\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

} // namespace

std::string SdkFolderPath()
{
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    // The lookup fails, for example, when the environment names a temporary directory that does
    // not exist.
    if (ec)
        temp = "/tmp";
    return (temp / "tarvik/povix3d_sdk").string();
}

// Makes the part of the file name that tells sensors apart: "a.b" becomes "_a_b". Null or empty
// text gives no suffix, and the log is then plain Povix3dLog.txt.
std::string BuildLogNameSuffix(const char *text)
{
    if (!text || !*text)
        return std::string();
    std::string suffix = std::string("_") + text;
    for (char &c : suffix)
        if (c == '.')
            c = '_';
    return suffix;
}

std::string BuildLogFileName(const std::string &folder, const std::string &suffix)
{
    return (fs::path(folder) / ("Povix3dLog" + suffix + ".txt")).string();
}

std::string BuildRawFileName(const std::string &folder, const std::string &suffix)
{
    return (fs::path(folder) / ("Povix3dLog" + suffix + "_RxRawData_recv.bin")).string();
}

debugConfigType LoadLoggingConfig(const char *sensorIp, const std::string &name)
{
    return LoadLoggingConfigFrom(SdkFolderPath(), sensorIp, name);
}

// Returns a record that owns the streams it opened; CloseLoggingConfig has to release them.
// Failures are reported on stderr and not to the caller: without a usable configuration the record
// comes back as constructed, and a sink that cannot be opened just stays off.
debugConfigType LoadLoggingConfigFrom(const std::string &sdkFolder, const char *sensorIp,
                                      const std::string &name)
{
    debugConfigType config;
    const std::string configPath = (fs::path(sdkFolder) / "log_config.txt").string();
    std::error_code ec;

    if (!fs::exists(configPath, ec)) {
        if (!fs::is_directory(sdkFolder, ec)) {
            fs::create_directories(sdkFolder, ec);
            if (!fs::is_directory(sdkFolder, ec)) {
                Console("error creating logging configuration file in " + sdkFolder + "\n");
                return config;
            }
        }
        // The default text holds activate_log=0, so there is no need to read it back: the first
        // load on a machine gives a record without logging.
        WriteDefaultConfig(sdkFolder, configPath);
        return config;
    }

    ParsedConfig parsed;
    {
        std::ifstream in(configPath);  // a file that cannot be opened reads as empty
        if (in)
            parsed = ParseConfig(in);
    }
    if (!parsed.activate)
        return config;

    // Set before any file is opened, since WriteLogLine drops everything while it is false and the
    // messages below would be lost.
    config.activate = true;
    config.consoleSink = parsed.console;
    char fileState = '0';
    const std::string folder = parsed.hasFolder ? parsed.folder : sdkFolder;
    const std::string suffix = BuildLogNameSuffix(sensorIp);

    // A console-only configuration neither creates nor checks the folder.
    if (parsed.file || parsed.raw) {
        bool usable = true;
        if (!fs::exists(folder, ec)) {
            Console("Logfile Path doesn't exist.. trying to create\n");
            fs::create_directories(folder, ec);
            if (ec || !fs::is_directory(folder)) {
                Console("Failed creating Logpath - error: " + (ec ? ec.message() : std::string("not a folder")) +
                        "\n");
                usable = false;
            } else {
                Console("Logpath created :" + folder + "\n");
            }
        }
        // Creating a file in a folder takes search permission as well as write permission, hence
        // both bits.
        if (usable && (!fs::is_directory(folder, ec) || ::access(folder.c_str(), W_OK | X_OK) != 0)) {
            Console("Logfile Path is invalid");
            usable = false;
        }
        if (usable && parsed.file) {
            fileState = '1';
            const std::string logPath = BuildLogFileName(folder, suffix);
            // Appends, so lines of earlier connections with the same suffix are kept.
            config.logFile = OpenNoFollow(logPath, O_WRONLY | O_CREAT | O_APPEND, "a");
            config.fileSink = config.logFile != nullptr;
            if (!config.fileSink) {
                Console("Error in opening the debug file\n");
                Console("Error in opening the debug file\n");
                // With fileSink false this line can reach the console sink only.
                LogError(config, ("Error in opening the debug file: " + logPath).c_str());
            }
        }
        // A load with an empty name gets no raw dump even if the file asks for one; opening it
        // would truncate the dump that a named load with the same suffix has made.
        if (usable && parsed.raw && !name.empty()) {
            Console("Binary Logging activated\n");
            const std::string rawPath = BuildRawFileName(folder, suffix);
            // Unlike the log, the dump starts empty on each load. The "+" in the mode needs
            // O_RDWR.
            config.rawFile = OpenNoFollow(rawPath, O_RDWR | O_CREAT | O_TRUNC, "wb+");
            config.rawDump = config.rawFile != nullptr;
            if (!config.rawDump) {
                Console("could not create a binary file!\n");
                if (config.fileSink) {
                    std::fputs("could not create a binary file!", config.logFile);
                    std::fflush(config.logFile);
                }
                LogError(config, ("could not create a binary file: " + rawPath).c_str());
            } else {
                WriteLogLine(config, name, (rawPath + " is created/opened.").c_str());
            }
        }
    }

    Console("Logging activated\n");
    Console(std::string("Sink type state - console: ") + (parsed.console ? "1" : "0") + " file: " + fileState +
            "\n");
    Console("File path: " + sdkFolder + "\n");
    return config;
}

// Clearing pointers and flags makes a second call close nothing. activate and consoleSink stay as
// they are, so lines written afterwards still reach the console.
void CloseLoggingConfig(debugConfigType &config)
{
    if (config.activate && config.fileSink && config.logFile) {
        std::fflush(config.logFile);
        std::fclose(config.logFile);
    }
    if (config.activate && config.rawDump && config.rawFile)
        std::fclose(config.rawFile);
    config.logFile = nullptr;
    config.rawFile = nullptr;
    config.fileSink = false;
    config.rawDump = false;
}

namespace {

// Writes one made line to the record's sinks.
void EmitLogLine(const debugConfigType &config, const std::string &line)
{
    if (config.consoleSink)
        std::fwrite(line.data(), 1, line.size(), stderr);
    if (config.fileSink && config.logFile) {
        // One fwrite per line: stdio locks the stream per call, so two threads'
        // lines come out whole.
        std::fwrite(line.data(), 1, line.size(), config.logFile);
        // Flushed per line, so a process that crashes later has already handed its last lines to
        // the system.
        std::fflush(config.logFile);
    }
}

// Holds the record's address, not a copy: the record must outlive the hold. Its sinks are looked
// at when the line is emitted, so a log file closed in between no longer gets the line.
struct HeldLine
{
    const debugConfigType *config;
    std::string line;
};

// The thread's LogHold depth and the lines waiting for it to end. Plain
// values: a thread-local with a destructor would keep the library loaded
// after dlclose for as long as the thread lives; the list exists only while
// lines wait.
thread_local int t_logHoldDepth = 0;
thread_local std::vector<HeldLine> *t_heldLines = nullptr;

} // namespace

// Holds nest by depth. Begin and end must be on the same thread, because the counter belongs to
// the thread.
LogHold::LogHold()
{
    ++t_logHoldDepth;
}

LogHold::~LogHold()
{
    // An inner hold leaves the queue alone; only the end of the outermost one writes it, in the
    // order the lines were logged.
    if (--t_logHoldDepth > 0 || !t_heldLines)
        return;
    // Takes over the list, which is then freed on leaving, and the thread's pointer is cleared so
    // that the next hold starts with a new one.
    std::unique_ptr<std::vector<HeldLine>> lines(t_heldLines);
    t_heldLines = nullptr;
    for (const HeldLine &held : *lines)
        EmitLogLine(*held.config, held.line);
}

bool LogHeld()
{
    return t_logHoldDepth > 0;
}

void WriteLogLine(const debugConfigType &config, const std::string &tag, const char *message)
{
    if (!message || !config.activate)
        return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    tm local{};
    // The _r form fills a local struct; plain localtime shares one buffer that another thread
    // could overwrite.
    localtime_r(&seconds, &local);
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "[%s] %04u %02u %02u %02u %02u %02u %03u ",
                  tag.empty() ? "INFO" : tag.c_str(), unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1),
                  unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                  unsigned(local.tm_sec), unsigned(tv.tv_usec / 1000));
    // Built as a string, not formatted: the message is text, and a long one is
    // written whole rather than cut.
    std::string line = prefix;
    line += message;
    line += '\n';
    // The line already carries its time, so a held line shows when it was logged, not when it was
    // written.
    if (t_logHoldDepth > 0) {
        if (!t_heldLines)
            t_heldLines = new std::vector<HeldLine>;
        t_heldLines->push_back(HeldLine{&config, std::move(line)});
        return;
    }
    EmitLogLine(config, line);
}

void LogInfo(const debugConfigType &config, const char *message)
{
    WriteLogLine(config, "INFO", message);
}

void LogError(const debugConfigType &config, const char *message)
{
    WriteLogLine(config, "ERROR", message);
}

// Gives the address in decimal. It is unique among objects alive at the same time, but a later
// object may get the same number.
std::string ObjectIdText(const void *object)
{
    return std::to_string(reinterpret_cast<uintptr_t>(object));
}

void LogWithObjectId(const debugConfigType &config, const void *object, const char *message)
{
    // Tested here as well as in WriteLogLine, so that a switched-off log does not pay for building
    // the id text.
    if (!message || !config.activate)
        return;
    WriteLogLine(config, ObjectIdText(object), message);
}
