#pragma once

#include <cstdio>
#include <mutex>
#include <string>

/**
 * The SDK logging configuration, read from "log_config.txt" in the SDK folder
 * under the temporary directory. Passed and stored by value: the facade keeps
 * one, each connection one, each transport a copy of its connection's. Copies
 * share the files; the owner that loaded the record closes them
 * (CloseLoggingConfig).
 */
struct debugConfigType
{
    bool activate = false;          // logging is on; every write tests it first
    std::FILE *logFile = nullptr;   // open for appending, or null
    std::FILE *rawFile = nullptr;   // opened "wb+", or null
    bool fileSink = false;          // lines go to logFile; only while it is open
    bool consoleSink = false;       // lines go to standard error
    bool rawDump = false;           // transports append received blocks; only while rawFile is open
};

/// The SDK folder: temporary directory / "tarvik/povix3d_sdk".
std::string SdkFolderPath();

/// "" for empty or null text, else "_" + text with every "." replaced by "_".
std::string BuildLogNameSuffix(const char *text);

/// folder / ("Povix3dLog" + suffix + ".txt").
std::string BuildLogFileName(const std::string &folder, const std::string &suffix);

/// folder / ("Povix3dLog" + suffix + "_RxRawData_recv.bin").
std::string BuildRawFileName(const std::string &folder, const std::string &suffix);

/**
 * \brief Read the logging configuration (creating the default file when it is
 *        missing) and open the log and raw-data files it asks for.
 * \param sensorIp the sensor's address text for a connection, empty for the facade
 * \param name the connection's handle in decimal, empty for the facade (which
 *        never opens a raw-data file)
 *
 * Never fails: every problem is written to the console and leaves that output off.
 */
debugConfigType LoadLoggingConfig(const char *sensorIp, const std::string &name);

/// Same, reading the configuration from the given SDK folder (tests use their own).
debugConfigType LoadLoggingConfigFrom(const std::string &sdkFolder, const char *sensorIp,
                                      const std::string &name);

/// Flushes and closes the files the record owns (log file with the file sink, raw
/// file with the raw dump, when logging is active) and switches their sinks off.
void CloseLoggingConfig(debugConfigType &config);

/**
 * \brief Write one log line: "[tag] YYYY MM DD hh mm ss mmm message\n".
 *
 * An empty tag is written as "INFO". The message is plain text: a percent sign
 * is never read as a conversion. Nothing happens when logging is off or the
 * message is null. Each line is one write, so lines never interleave.
 */
void WriteLogLine(const debugConfigType &config, const std::string &tag, const char *message);
void LogInfo(const debugConfigType &config, const char *message);
void LogError(const debugConfigType &config, const char *message);
/// Tags the line with the object's address in unsigned decimal.
void LogWithObjectId(const debugConfigType &config, const void *object, const char *message);
inline void LogWithObjectId(const debugConfigType &config, const void *object, const std::string &message)
{
    LogWithObjectId(config, object, message.c_str());
}

/// The tag a connection or transport writes: its address in unsigned decimal.
std::string ObjectIdText(const void *object);

/**
 * While a thread holds a lock that a transport's thread also takes (a
 * connection's pending answers, its reply area, its reception, a transport's
 * send lock), the lines it writes wait: each is made (its time stamp taken)
 * when written, and they go out in order once the thread has released the
 * last such lock. So no line's write (a slow console or disk) holds a
 * transport up. Constructed before the lock is taken, destroyed after it is
 * released (HeldLock does both).
 */
class LogHold
{
public:
    LogHold();
    ~LogHold();
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;
};

/// Whether the calling thread's lines wait now (a LogHold lives on it).
bool LogHeld();

/// A lock held with the thread's lines waiting (LogHold) until it is released.
template <typename Mutex>
class HeldLock
{
public:
    explicit HeldLock(Mutex &mutex) : m_lock(mutex) {}

private:
    LogHold m_hold;  // declared first: the lines go out after the lock is released
    std::lock_guard<Mutex> m_lock;
};
