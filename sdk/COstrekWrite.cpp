// Command writes: the SDK's own command vocabulary and the sends to the sensor.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "sdk/COstrek.h"
#include "sdk/EthernetInterface.h"
#include "sdk/RegularFile.h"
#include "sdk/SdkCommands.h"

namespace {

const char kAcquisitionStart[] = "SetAcquisitionStart\r";

// The command's name: the text up to its first "=" or carriage return. SDK
// commands are recognised by this name only, never by a name that merely
// occurs somewhere in the text (a user string given as a value, say), which
// goes to the sensor untouched.
std::string CommandName(const std::string &command)
{
    return command.substr(0, command.find_first_of("=\r"));
}

// The whole text is the command, with or without one trailing carriage return.
bool IsExactly(const std::string &command, const char *name)
{
    const size_t n = std::strlen(name);
    if (command.compare(0, std::string::npos, name) == 0)
        return true;
    return command.size() == n + 1 && command.back() == '\r' && command.compare(0, n, name) == 0;
}

// The default stream notation of a double (six significant digits).
std::string DoubleText(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

bool COstrek::readCmdStrValue(std::string &command, std::string &value)
{
    const size_t equals = command.find('=');
    if (equals == std::string::npos)
        return false;
    const size_t cr = command.find('\r', equals + 1);
    value = command.substr(equals + 1, cr == std::string::npos ? std::string::npos : cr - equals - 1);
    return true;
}

bool COstrek::readCmdIntValue(std::string &command, int &value)
{
    value = 0;
    std::string text;
    if (!readCmdStrValue(command, text))
        return false;
    // An empty value is a missing one, never 0 (strtoll takes it as no number).
    errno = 0;
    char *end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool COstrek::readCmdFloatValue(std::string &command, float &value)
{
    value = 0.0f;
    std::string text;
    if (!readCmdStrValue(command, text))
        return false;
    char *end = nullptr;
    const float number = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return false;
    value = number;
    return true;
}

bool COstrek::checkArgumentInRange(int value, int lower, int upper)
{
    return lower <= value && value <= upper;
}

bool COstrek::checkArgumentInRange(float value, float lower, float upper)
{
    return lower <= value && value <= upper;
}

int COstrek::SendCommand(const char *text, unsigned int length, SentRequests *sent)
{
    if (!m_pEthernet || length > static_cast<unsigned int>(INT_MAX))
        return -1;
    if (!m_bEchoMode) {
        if (!NamesRequest(text, length))
            return SendText(text, length, sent);
        // A request of the application's takes its turn with the queries:
        // its answer is not on its way while one of them waits for its own.
        const Exchange turn(*this);
        return SendText(text, length, sent);
    }

    // The command and the sync request are one exchange: the sync container
    // comes once the sensor has taken the command. The command goes out in
    // any case, also when no sync container can be waited for.
    int result = 0;
    int syncResult = 0;
    bool commandSent = false;
    QueryOutcome outcome;
    {
        const Exchange exchange(*this);
        outcome = Ask(exchange, AnswerKind::Sync, [&] {
            result = SendText(text, length, sent);
            commandSent = true;
            SentRequests echo;
            syncResult = SendText(kSyncRequest, sizeof kSyncRequest - 1, &echo);
            if (sent)
                (*sent)[AnswerKind::Sync] = echo[AnswerKind::Sync];
            return echo[AnswerKind::Sync];
        });
        if (!commandSent)
            result = SendText(text, length, sent);
    }
    if (NoteQuery("WriteData in echo mode", AnswerKind::Sync, outcome) != QueryOutcome::Answered)
        return -2;
    result += syncResult - static_cast<int>(sizeof kSyncRequest - 1);
    ResetDllFiFo();
    return result;
}

void COstrek::ReplayFile(const std::string &path)
{
    // The caller names the file; read it only when it is a regular file (not
    // a device or a pipe that would block or never end), and never more than
    // the replay holds.
    int fd = -1;
    uint64_t size = 0;
    switch (OpenRegularFile(path.c_str(), fd, size)) {
    case RegularFileOpen::Opened:
        break;
    case RegularFileOpen::CannotOpen:
        Log("uploadfile: cannot open " + path);
        return;
    case RegularFileOpen::NotRegular:
        Log("uploadfile: not a regular file " + path);
        return;
    }
    std::unique_ptr<char[]> data(new (std::nothrow) char[kReplayLimitBytes]);
    if (!data) {
        close(fd);
        Log("Failed to allocate memory");
        return;
    }
    uint32_t total = 0;
    while (total < kReplayLimitBytes) {
        const ssize_t n = read(fd, data.get() + total, kReplayLimitBytes - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<uint32_t>(n);
    }
    close(fd);

    HeldLock<std::mutex> lock(m_mtxReception);
    for (uint32_t offset = 0; offset < total; offset += kReplayPieceBytes) {
        const uint32_t piece = std::min(kReplayPieceBytes, total - offset);
        m_reception.ReceivedData(data.get() + offset, piece);
    }
    WakeWaitingReaders();
}

void COstrek::SaveMatrixBin()
{
    std::lock_guard<std::mutex> lock(m_mtxLinDat);
    if (!m_pLinDatCopy || m_iLinDatCopySize <= 0)
        return;
    if (std::FILE *file = std::fopen("matrix.bin", "wb")) {
        std::fwrite(m_pLinDatCopy.get(), 1, static_cast<size_t>(m_iLinDatCopySize), file);
        std::fclose(file);
    }
}

int COstrek::SetRangeImageValue(const std::string &name, std::string &command, int textLength)
{
    if (name == "SetRangeImageNrProfiles") {
        int value = 0;
        if (!readCmdIntValue(command, value)) {
            Log("Wrong Argument ");
            return -2;
        }
        if (!checkArgumentInRange(value, 0, 10000))
            return kSdkValueOutOfBounds;
        m_iRangeImageNrProfiles = value;
        Log("Value Set " + std::to_string(value));
        return textLength;
    }

    struct FloatSetting
    {
        const char *name;
        std::atomic<float> &value;
        const std::atomic<float> &lower;
        const std::atomic<float> &upper;
    };
    const FloatSetting settings[] = {
        {"SetRangeImageXScale", m_fRangeImageXScale, m_fRangeImageXScaleMin, m_fRangeImageXScaleMax},
        {"SetRangeImageZScale", m_fRangeImageZScale, m_fRangeImageZScaleMin, m_fRangeImageZScaleMax},
        {"SetRangeImageXOffset", m_fRangeImageXOffset, m_fRangeImageXOffsetMin, m_fRangeImageXOffsetMax},
        {"SetRangeImageZOffset", m_fRangeImageZOffset, m_fRangeImageZOffsetMin, m_fRangeImageZOffsetMax},
    };
    for (const FloatSetting &setting : settings) {
        if (name != setting.name)
            continue;
        float value = 0.0f;
        if (!readCmdFloatValue(command, value)) {
            Log("Wrong Argument ");
            return -2;
        }
        if (!checkArgumentInRange(value, setting.lower.load(), setting.upper.load()))
            return kSdkValueOutOfBounds;
        setting.value = value;
        Log("Value Set " + DoubleText(value));
        return textLength;
    }
    return -1;  // not reached: every value command of a connection is handled above
}

int COstrek::WriteData(char *text, unsigned int length)
{
    return WriteCommand(text, length, nullptr);
}

int COstrek::WriteCommand(char *text, unsigned int length, SentRequests *sent)
{
    if (!text)
        return -2;
    // The caller's buffer holds length bytes and need not end in a NUL: the
    // SDK's own commands are looked for only in the text before the first
    // NUL among them, while a command for the sensor still goes out as all
    // length bytes.
    std::string command(text, strnlen(text, length));
    Log(command);
    const int textLength = static_cast<int>(std::min<size_t>(command.size(), INT_MAX));
    const std::string name = CommandName(command);

    if (name == "uploadfile" && command.size() > name.size() && command[name.size()] == '=') {
        std::string path;
        readCmdStrValue(command, path);
        ReplayFile(path);
        // The replay command itself still goes to the sensor, which ignores it.
        return SendCommand(text, length, sent);
    }

    if (name == "SetAcquisitionStop") {
        m_bAcquisitionStopped = true;
        return SendCommand(text, length, sent);
    }
    if ((name == "SetAcquisitionStart" || name == "SetAcquisitionStartNoBuffReset") && m_bAcquisitionStopped) {
        m_bAcquisitionStopped = false;
        // Bytes of the stream before the stop would be taken for the start of
        // the first new container.
        {
            HeldLock<std::mutex> lock(m_mtxReception);
            m_reception.DropBuffered();
        }
        return SendCommand(text, length, sent);
    }
    if (name == "SetAcquisitionStartNoBuffReset")
        return SendCommand(kAcquisitionStart, sizeof kAcquisitionStart - 1, sent);

    if (IsExactly(command, "SaveMatrixBin")) {
        SaveMatrixBin();
        return SendCommand(text, length, sent);
    }
    if (IsExactly(command, "SetAutoConnectMode=0") || IsExactly(command, "SetAutoConnectMode=1")) {
        if (m_pEthernet)
            m_pEthernet->SetAutoConnectMode(command[19] == '1');
        return textLength;
    }
    if (IsSdkValueCommand(SdkCommandScope::Connection, name))
        return SetRangeImageValue(name, command, textLength);
    if (IsExactly(command, "SetSortingX=0") || IsExactly(command, "SetSortingX=1")) {
        m_bSortX = command[12] == '1';
        return textLength;
    }
    if (IsExactly(command, "SetEchoMode=0") || IsExactly(command, "SetEchoMode=1")) {
        m_bEchoMode = command[12] == '1';
        return textLength;
    }
    if (IsExactly(command, "SetLibraryScannerFiFoMode=0") || IsExactly(command, "SetLibraryScannerFiFoMode=1")) {
        // Mode 0 reads the newest container and skips older ones.
        m_DllFiFo.SetNewestFirst(command[26] == '0');
        return textLength;
    }
    return SendCommand(text, length, sent);
}
