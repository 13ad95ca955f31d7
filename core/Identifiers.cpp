#include "core/Identifiers.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/BrandingControl.h"
#include "core/GenTLBranding.h"

namespace GenTLCore {

namespace {

std::string Prefix()
{
    return GetBranding()->GetIdPrefix();
}

std::string Hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

size_t LastSeparator(const std::string &path)
{
    return path.find_last_of("/\\");
}

} // namespace

std::string MakeSystemId(bool usePath)
{
    if (usePath) {
        std::string path = GetProducerPath();
        if (!path.empty())
            return path;
    }
    return Prefix() + "_SYSTEM";
}

std::string MakeInterfaceId(const std::string &interfaceTagId)
{
    return Prefix() + "_" + interfaceTagId;
}

std::string MakeDeviceId(const std::string &deviceId, const std::string &vendor,
                         const std::string &model)
{
    std::string custom = GetBranding()->GetCustomDeviceId(deviceId, vendor, model);
    if (!custom.empty())
        return custom;
    return Prefix() + "_DEV_" + deviceId;
}

std::string MakeStreamId(const std::string &streamTagId, const std::string &streamNumber)
{
    std::string custom = GetBranding()->GetCustomStreamId(streamTagId, streamNumber);
    if (!custom.empty())
        return custom;
    return Prefix() + "_STM" + streamNumber + "_" + streamTagId;
}

std::string MakeRemoteDeviceLogName(const std::string &deviceId)
{
    return Prefix() + "_RMT_" + deviceId;
}

std::string MakeEventName(uint32_t eventType)
{
    static const char *const kWords[] = {"err", "newbuf", "ftrinv", "ftrchn", "rmtdev", "mod"};
    const char *word = eventType < sizeof kWords / sizeof kWords[0] ? kWords[eventType] : "unknown";
    return Prefix() + "_EVT" + word;
}

std::string MakeBufferName(const std::string &streamTagId, const std::string &streamNumber,
                           uint64_t serial)
{
    return MakeStreamId(streamTagId, streamNumber) + "_BUF" + std::to_string(serial);
}

std::string MakeLocalPortUrl(const std::string &fileName, const std::string &xml,
                             uint64_t address)
{
    return "local:" + fileName + ";" + Hex(address) + ";" + Hex(xml.size());
}

std::string GetProducerPath()
{
    // Ask the loader which file holds this very function: that is the
    // producer, whatever name or link the consumer loaded it under.
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&GetProducerPath), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char resolved[PATH_MAX + 1];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return info.dli_fname;
    return resolved;
}

std::string FileNameOfPath(const std::string &path)
{
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOfPath(const std::string &path)
{
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsHostLittleEndian()
{
    return true;
}

namespace {

constexpr int kSeparatorUnread = -1;

// Kept from the first call of each of the two operations: the product branding is installed
// before any module is opened by ID, and the separator must not change under a consumer that
// already holds probe IDs. Kept in a plain atomic rather than a guarded static: the first call
// runs inside a consumer's call, and a fork made meanwhile by another thread must not inherit a
// one-time set-up held for good. Threads that race on it ask alike; the first answer stays.
char KeptSeparator(std::atomic<int> &kept)
{
    int separator = kept.load(std::memory_order_acquire);
    if (separator != kSeparatorUnread)
        return char(separator);
    const int asked = static_cast<unsigned char>(GetBranding()->GetProbeIdSeparator());
    separator = kSeparatorUnread;
    return kept.compare_exchange_strong(separator, asked, std::memory_order_acq_rel) ? char(asked)
                                                                                     : char(separator);
}

std::atomic<int> isProbeIdSeparator{kSeparatorUnread};
std::atomic<int> splitProbeIdSeparator{kSeparatorUnread};

} // namespace

bool IsProbeId(const std::string &id)
{
    const char separator = KeptSeparator(isProbeIdSeparator);
    return !id.empty() && id[0] == separator;
}

void SplitProbeId(const std::string &id, std::string &key, std::string &value)
{
    const char separator = KeptSeparator(splitProbeIdSeparator);
    key.clear();
    value.clear();
    if (id.empty() || id[0] != separator)
        return;
    const size_t second = id.find(separator, 1);
    if (second == std::string::npos)
        return;
    key = id.substr(1, second - 1);
    value = id.substr(second + 1);
}

std::string ToLowerCopy(const std::string &text)
{
    std::string lower(text);
    // tolower takes an unsigned char value; a plain char above 0x7f would be
    // negative and undefined behaviour.
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string StringFromCharBuffer(const char *characters, int64_t length)
{
    // A negative length would become a huge unsigned count and read past the buffer.
    if (characters == nullptr || length <= 0)
        return std::string();
    const void *nul = std::memchr(characters, '\0', static_cast<size_t>(length));
    const size_t count = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - characters)
                                        : static_cast<size_t>(length);
    return std::string(characters, count);
}

void SplitNonEmpty(const std::string &text, char delimiter, std::vector<std::string> &pieces)
{
    pieces.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string FormatBytePreview(const void *bytes, size_t length)
{
    if (bytes == nullptr)
        return "{ null }";
    static const char kDigits[] = "0123456789abcdef";
    const auto *b = static_cast<const unsigned char *>(bytes);
    std::string text = "{ ";
    for (size_t i = 0; i < length && i < 8; ++i) {
        text += kDigits[b[i] >> 4];
        text += kDigits[b[i] & 0xF];
        text += ' ';
    }
    if (length > 8)
        text += "... ";
    text += '}';
    return text;
}

std::string MakeRemoteDeviceXmlFileName(const std::vector<uint8_t> &digest)
{
    std::string name = GetBranding()->GetRemoteDeviceXmlFilePrefix();
    for (uint8_t byte : digest)
        name += Hex(byte);
    return name;
}

} // namespace GenTLCore
