/*
 * Turns the simulator's text settings into the typed values of a ContainerSpec, opens its
 * non-blocking IPv4 sockets, and dates received data on the steady clock. Both open functions
 * switch on kernel receive stamps, which ReceiveStamped later takes from the control data and
 * hands to StampClock for conversion from system time. StampClock carries its offset estimate and
 * last result from call to call without a lock, so one instance must not be used by two threads at
 * once. A failed open returns -1 and leaves a readable reason in the error string.
 */
#include "tests/sim/SimulatorShared.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace PovixSim {

namespace {

// Saturates where a plain cast would wrap: 70000 becomes 65535, not 4464.
uint16_t Clamp16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

bool MakeAddress(const std::string &address, uint16_t port, sockaddr_in &addr, std::string &error)
{
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    return true;
}

}  // namespace

// Falls back when the setting is missing, empty or has no leading number. Base 0 accepts prefixes,
// so "0x10" is 16 and "010" is 8, and text after the number is ignored.
uint32_t SettingU32(const std::map<std::string, std::string> &settings, const char *name, uint32_t fallback)
{
    auto it = settings.find(name);
    if (it == settings.end() || it->second.empty())
        return fallback;
    char *end = nullptr;
    unsigned long long v = std::strtoull(it->second.c_str(), &end, 0);
    if (end == it->second.c_str())
        return fallback;
    // Large values saturate. "-1" ends here too: strtoull wraps it to the 64-bit maximum, so it
    // comes back as 0xFFFFFFFF.
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

// Compares the text itself, so only the exact spelling "-1" counts, not a number that SettingU32
// would read as the same value.
bool FrameTriggerOn(const std::map<std::string, std::string> &settings)
{
    auto it = settings.find("TriggerSource");
    return it != settings.end() && it->second == "-1";
}

bool FrameTriggerOnSoftware(const std::map<std::string, std::string> &settings)
{
    if (!FrameTriggerOn(settings))
        return false;
    // One enabled input, EA1 to EA4, is enough to rule software out; a missing setting counts as
    // disabled.
    for (int line = 1; line <= 4; ++line) {
        const std::string name = "EA" + std::to_string(line) + "FunctionProfileEnable";
        if (SettingU32(settings, name.c_str(), 0) != 0)
            return false;
    }
    return true;
}

// In frame trigger mode TriggerSource holds "-1", which SettingU32 would turn into 0xFFFFFFFF, so
// the line trigger comes from TriggerAmountProfilesY instead.
uint32_t LineTriggerSetting(const std::map<std::string, std::string> &settings)
{
    if (FrameTriggerOn(settings))
        return SettingU32(settings, "TriggerAmountProfilesY", 0);
    return SettingU32(settings, "TriggerSource", 0);
}

ContainerSpec SpecFromSettings(const SimulatorConfig &config, const std::map<std::string, std::string> &s)
{
    ContainerSpec spec;
    spec.map = config.map;
    spec.table = config.table;
    spec.scale = config.scale;
    spec.profileKind = config.profileKind;
    spec.extraPartIds = config.extraPartIds;
    spec.image = config.image;
    spec.imageMode = SettingU32(s, "CameraMode", 0) == 1;
    Geometry &g = spec.geometry;
    g.offsetX = Clamp16(SettingU32(s, "ROI1OffsetX", 0));
    // Width, height and line time are raised to at least 1, so a setting of 0 never reaches the
    // spec as zero.
    g.widthX = Clamp16(std::max<uint32_t>(1, SettingU32(s, "ROI1WidthX", 2048)));
    g.stepX = Clamp16(SettingU32(s, "ROI1StepX", 0));
    g.offsetZ = Clamp16(SettingU32(s, "ROI1OffsetZ", 0));
    g.heightZ = Clamp16(std::max<uint32_t>(1, SettingU32(s, "ROI1HeightZ", 1024)));
    g.stepZ = Clamp16(SettingU32(s, "ROI1StepZ", 0));
    SensorRegisters &r = spec.registers;
    r.lineTimeUs = std::max<uint32_t>(1, SettingU32(s, "AcquisitionLineTime", 5714));
    r.exposureTimeUs = SettingU32(s, "ExposureTime", 100);
    r.laserActive = SettingU32(s, "LaserActive", 1) != 0;
    r.cameraRunning = SettingU32(s, "CameraRunning", 0) != 0;
    r.triggerSource = uint8_t(LineTriggerSetting(s));
    r.frameTrigger = FrameTriggerOn(s);
    r.amountProfilesY = Clamp16(SettingU32(s, "AmountProfilesY", 1));
    r.signalEnable = uint8_t(SettingU32(s, "SignalEnable", 1));
    r.signalSelection = uint8_t(SettingU32(s, "SignalSelection", 0));
    r.signalWidthMin = uint8_t(SettingU32(s, "SignalWidthMin", 1));
    r.signalWidthMax = uint8_t(SettingU32(s, "SignalWidthMax", 63));
    r.signalStrengthMin = Clamp16(SettingU32(s, "SignalStrengthMin", 10));
    r.temperature = uint8_t(SettingU32(s, "Temperature", 42));
    return spec;
}

// Resets the caller's variable to -1, so a second call does nothing and cannot close a descriptor
// number that has since been reused.
void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Port 0 lets the kernel pick a free port; boundPort reports the real one and is written only on
// success. The caller owns the returned descriptor.
int OpenTcpListener(const std::string &address, uint16_t port, uint16_t &boundPort, std::string &error)
{
    sockaddr_in addr;
    if (!MakeAddress(address, port, addr, error))
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Allows a restart on the same port while connections of the previous run are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    EnableReceiveStamps(fd);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        // The message is built before close(), which may overwrite errno.
        error = std::string("bind/listen ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

int OpenUdpSocket(const std::string &address, uint16_t port, std::string &error)
{
    sockaddr_in addr;
    if (!MakeAddress(address, port, addr, error))
        return -1;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("udp socket: ") + std::strerror(errno);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        error = std::string("udp bind ") + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    EnableReceiveStamps(fd);
    return fd;
}

void EnableReceiveStamps(int fd)
{
    // Stamped in software when the segment reaches the stack (on loopback and veth inside
    // the sender's send()), reported with every read.
    const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof(flags));
}

StampClock::StampClock(SystemReader readSystem) : readSystem(std::move(readSystem)) {}

// Estimates the offset, system minus steady time, by reading the system clock between two steady
// readings. With before 100, system 1107 and after 110, the offset lies in 997..1007; the midpoint
// 1002 turns a stamp of 1090 into 88.
std::chrono::steady_clock::time_point StampClock::Steady(const timespec &stamp)
{
    using namespace std::chrono;
    const nanoseconds stampNs = seconds(stamp.tv_sec) + nanoseconds(stamp.tv_nsec);
    // The commands of one segment are read one by one and carry its one stamp: they keep one
    // time, even where the estimate moves between their reads.
    if (converted && stampNs == lastStamp)
        return lastSteady;
    // The readings of two clocks computed from one time base: a nanosecond's rounding apart
    // at most. Brackets further apart than this mean the system time was set.
    constexpr nanoseconds kRounding{2};
    // Taken before the measuring starts, because it is also the upper limit for the result.
    const auto called = steady_clock::now();
    auto before = called;
    // A thread preempted between the readings gets a wide bracket; repeating gives the chance of a
    // narrower one.
    for (int i = 0; i < 3; ++i) {
        const auto real = readSystem();
        const auto after = steady_clock::now();
        const nanoseconds realNs = duration_cast<nanoseconds>(real.time_since_epoch());
        const nanoseconds low = realNs - duration_cast<nanoseconds>(after.time_since_epoch());
        const nanoseconds high = realNs - duration_cast<nanoseconds>(before.time_since_epoch());
        // With 997..1007 stored, a new bracket of 1009..1015 is still put down to rounding, while
        // 1010..1015 counts as a step and replaces the estimate.
        const bool stepped = measured && (high + kRounding < offsetLow || low - kRounding > offsetHigh);
        // Only a bracket of half the width or less is taken, and the estimate moves only when
        // it falls outside: so after the first few readings equal stamps keep equal times.
        if (!measured || stepped || 2 * (high - low) <= offsetHigh - offsetLow) {
            // Against a stored width of 10, a width of 6 is rejected and 5 accepted. An offset of
            // 1002 survives a new bracket of 1000..1005, but 1003..1008 moves it to 1005.
            offsetLow = low;
            offsetHigh = high;
            if (!measured || stepped || offset < low || offset > high)
                offset = low + (high - low) / 2;
            measured = true;
        }
        before = steady_clock::now();
    }
    const auto steady = steady_clock::time_point(duration_cast<steady_clock::duration>(stampNs - offset));
    // The stamp was taken before this call: a later estimate is off, and the call's start nearer.
    auto result = std::min(steady, called);
    // A settling estimate moves by less than its bracket: a later stamp never comes out earlier.
    if (converted && stampNs > lastStamp)
        result = std::max(result, lastSteady);
    // lastSteady never lies past the start of the call that produced it, so raising a later result
    // to it cannot push that result beyond its own call's start.
    converted = true;
    lastStamp = stampNs;
    lastSteady = result;
    return result;
}

// The width of the stored bracket, which bounds the error of the offset inside it; the maximum
// duration until a first measurement exists.
std::chrono::nanoseconds StampClock::Tolerance() const
{
    return measured ? offsetHigh - offsetLow : std::chrono::nanoseconds::max();
}

// Sets arrival only when bytes were read. On 0 or a negative result it stays untouched, and errno
// is still recvmsg's for the caller to check.
ssize_t ReceiveStamped(int fd, void *buffer, size_t length, StampClock &clock,
                       std::chrono::steady_clock::time_point &arrival)
{
    iovec part{buffer, length};
    // Aligned because the CMSG macros access cmsghdr structures in place, with 64 bytes to spare
    // beyond the one stamp message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(scm_timestamping)) + 64];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t r = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (r <= 0)
        return r;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING ||
            c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)))
            continue;
        scm_timestamping stamps;
        // Copied out because control data is not guaranteed to be aligned for the structure.
        std::memcpy(&stamps, CMSG_DATA(c), sizeof(stamps));
        // Slot 0 carries the software stamp; all zero means the kernel supplied none.
        if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0) {
            arrival = clock.Steady(stamps.ts[0]);
            return r;
        }
    }
    // Without a stamp the time of the read stands in, which is later than the true arrival by
    // however long the data waited in the socket.
    arrival = std::chrono::steady_clock::now();
    return r;
}

}  // namespace PovixSim
