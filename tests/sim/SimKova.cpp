/*
 * Answers KOVA discovery over UDP from a thread of its own. Start opens the socket and a wake-up
 * pipe and launches Run, which receives requests, records them, queues replies with a due time and
 * broadcasts them when that time comes. Stop wakes the thread, joins it and closes the
 * descriptors. The mutex guards what other threads may read or change meanwhile: the request list,
 * the current identity, the reply count and the stop flag. The queue and the flood state belong to
 * Run alone and need no lock.
 */
#include "tests/sim/SimKova.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace PovixSim {

namespace {

using Clock = std::chrono::steady_clock;

/// The value of ` NAME="..."` in a request (up to the next quote); empty when absent.
std::string ValueOf(const std::string &text, const std::string &name)
{
    // The blank in front keeps a name from matching the tail of a longer one. In <KOVA
    // DIR="Request" ...> the marker for DIR is found at 5 and is 6 long, so the value runs from 11
    // up to the quote at 18.
    const std::string marker = " " + name + "=\"";
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + marker.size();
    const size_t end = text.find('"', start);
    // A value whose closing quote is missing counts as absent.
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::string Lower(std::string text)
{
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int MsUntil(Clock::time_point due, Clock::time_point now)
{
    if (due <= now)
        return 0;
    // The cast to milliseconds cuts off the fraction, so one is added: with 2.4 ms left the wait
    // is 3. Without it poll would wake too early and spin with a timeout of 0 until the time is
    // reached.
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
}

} // namespace

bool IsKovaAttribute(const std::string &name)
{
    for (const KovaAttribute &a : kKovaAttributes)
        if (name == a.name)
            return true;
    return false;
}

std::string KovaAttributeNames()
{
    std::string text;
    for (const KovaAttribute &a : kKovaAttributes)
        text += (text.empty() ? "one of " : ", ") + std::string(a.name);
    return text;
}

// Builds the text of a scan reply without sending it. The attributes are collected in the order of
// kKovaAttributes, then broken if asked for, then written except for the omitted ones.
std::string KovaScanReply(const KovaConfig &config, bool secondScan)
{
    const KovaIdentity &id = config.identity;
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const KovaAttribute &a : kKovaAttributes) {
        // The user string belongs to the reply to the second scan only.
        if (secondScan || std::string(a.name) != "USERSTRING")
            attributes.emplace_back(a.name, id.*a.value);
    }
    if (config.malformedAttributes) {
        // Each damage differs: the MAC 02:50:4F:56:00:01 is cut to five pairs, the netmask has a
        // gap in its bits, the gateway gets a fifth part, the state begins with a blank, and the
        // user string contains a quote that ends it early.
        for (auto &a : attributes) {
            if (a.first == "ETHADDR")
                a.second = a.second.substr(0, 14);
            else if (a.first == "NETMASK")
                a.second = "255.255.0.255";
            else if (a.first == "GATEWAYIP")
                a.second += ".7";
            else if (a.first == "CONNECT_STATE")
                a.second = " " + a.second;
            else if (a.first == "USERSTRING")
                a.second += "\"x";
        }
    }
    std::string text = "<KOVA DIR=\"Reply\" CMD=\"";
    text += secondScan ? "Device_ScanTarvik_2" : "Device_ScanTarvik";
    text += "\"";
    for (const auto &a : attributes) {
        if (std::find(config.omitAttributes.begin(), config.omitAttributes.end(), a.first) !=
            config.omitAttributes.end())
            continue;
        text += " " + a.first + "=\"" + a.second + "\"";
    }
    if (config.malformedAttributes) {
        // With every attribute omitted, the quote removed here is the one that closes CMD.
        text.pop_back();   // the last value runs to the end of the datagram
        return text;
    }
    return text + " />";
}

// Reads this->config because the parameter of the same name has already been moved from. This
// relies on the member config being declared before identity. From here on, identity is the copy
// that requests may change, while config keeps the starting values.
SimKova::SimKova(KovaConfig config) : config(std::move(config)), identity(this->config.identity) {}

SimKova::~SimKova()
{
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    Stop();
}

bool SimKova::Start(std::string *error)
{
    // Takes the text of errno before closing the socket, as close may overwrite errno. Resetting
    // fd to -1 keeps Stop from closing the same number again.
    auto fail = [&](const char *what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        fd = -1;
        return false;
    };
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket");
    const int one = 1;
    // Sending to the broadcast address is refused without SO_BROADCAST. IP_PKTINFO makes the
    // kernel report the interface each request came in on, which the reply needs to leave by the
    // same one.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
        return fail("setsockopt");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(config.port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return fail("bind to the KOVA port");
    // Non-blocking, so that the loop in Run that empties the pipe ends when nothing is left
    // instead of waiting.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe2");
    // Comes last, because Run uses the socket and the pipe from its first round.
    thread = std::thread(&SimKova::Run, this);
    return true;
}

// The order matters: the flag is set first, then the byte wakes a poll that may be waiting without
// limit, and the descriptors are closed only after the thread has ended. A second call finds no
// thread and only descriptors of -1, so it does nothing.
void SimKova::Stop()
{
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        const char byte = 1;
        (void)!write(wake[1], &byte, 1);
        thread.join();
    }
    for (int *f : {&fd, &wake[0], &wake[1]}) {
        if (*f >= 0)
            close(*f);
        *f = -1;
    }
}

std::vector<KovaRequest> SimKova::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

bool SimKova::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // Counts all requests since the start, not just new ones, so it returns at once if enough have
    // already arrived. On a timeout the result is whether the count is reached by then.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests.size() >= count; });
}

KovaIdentity SimKova::Identity() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return identity;
}

uint64_t SimKova::RepliesSent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return repliesSent;
}

// Broadcasts the text to the given port, in host byte order, on the given interface. False means
// that nothing was sent, with errno still as sendmsg left it; Run depends on that to recognise a
// full buffer.
bool SimKova::SendReply(const std::string &text, int interfaceIndex, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    iovec data{const_cast<char *>(text.data()), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    // CMSG_LEN counts the header and the data, while CMSG_SPACE above also includes the padding
    // that the buffer must have room for.
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = interfaceIndex;   // the limited broadcast leaves by this interface
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(fd, &message, MSG_DONTWAIT) < 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    ++repliesSent;
    return true;
}

void SimKova::Run()
{
    struct Outgoing
    {
        Clock::time_point due;
        std::string text;
        int interfaceIndex;
        uint16_t port;
    };
    std::vector<Outgoing> queue;
    Outgoing flood{};
    Clock::time_point floodUntil{};
    bool floodPending = false;
    bool sendBufferFull = false;
    // Applies to every reply, including those to Device_SetNetwork.
    const auto delay = std::chrono::milliseconds(config.replyDelayMs);

    auto handle = [&](const std::string &text, uint16_t fromPort, int interfaceIndex) {
        if (ValueOf(text, "DIR") != "Request")
            return;
        const std::string command = ValueOf(text, "CMD");
        const Clock::time_point due = Clock::now() + delay;
        if (command == "Device_ScanTarvik" || command == "Device_ScanTarvik_2") {
            const bool second = command == "Device_ScanTarvik_2";
            // A scan that is not to be answered is dropped here, but it has already been recorded
            // in requests.
            if ((second && config.answers == KovaScans::First) || (!second && config.answers == KovaScans::Second))
                return;
            // A copy for this one reply, with the identity as earlier Device_SetNetwork requests
            // have left it. A connected host changes the state only in the copy, so the next scan
            // is judged afresh.
            KovaConfig now = config;
            now.identity = Identity();
            if (config.hostConnected && config.hostConnected())
                now.identity.connectState = "CONNECTED";
            const std::string reply = KovaScanReply(now, second);
            queue.push_back({due, reply, interfaceIndex, fromPort});
            // The flood repeats this same text from the due time on. With a delay of 200 and a
            // flood of 1000, it runs from 200 to 1200 ms after the request. A later scan replaces
            // a flood still pending.
            if (config.floodMs > 0) {
                flood = {due, reply, interfaceIndex, fromPort};
                floodUntil = due + std::chrono::milliseconds(config.floodMs);
                floodPending = true;
            }
        } else if (command == "Device_SetNetwork") {
            const std::string mac = ValueOf(text, "ETHADDR"), ip = ValueOf(text, "IPADDR"),
                              netmask = ValueOf(text, "NETMASK"), gateway = ValueOf(text, "GATEWAYIP");
            KovaIdentity id;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The request must name this sensor's MAC, in capitals or small letters, and give
                // all three addresses. Otherwise nothing changes and no reply is sent.
                if (mac.empty() || Lower(mac) != Lower(identity.macAddress) || ip.empty() || netmask.empty() ||
                    gateway.empty())
                    return;
                identity.ipAddress = ip;
                identity.netmask = netmask;
                identity.gateway = gateway;
                // Copied under the lock, so the reply below can be put together without holding
                // it.
                id = identity;
            }
            queue.push_back({due,
                             "<KOVA DIR=\"ReplyOk\" CMD=\"Device_SetNetwork\" ETHADDR=\"" + id.macAddress +
                                 "\" IPADDR=\"" + id.ipAddress + "\" NETMASK=\"" + id.netmask + "\" GATEWAYIP=\"" +
                                 id.gateway + "\" />",
                             interfaceIndex, fromPort});
        }
    };

    char buffer[4096];
    for (;;) {
        Clock::time_point now = Clock::now();
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->due <= now) {
                // A reply is tried once and then leaves the queue, whatever the result.
                SendReply(it->text, it->interfaceIndex, it->port);
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
        if (floodPending && now >= floodUntil)
            floodPending = false;
        const bool flooding = floodPending && now >= flood.due;
        if (flooding && !sendBufferFull) {
            // Sends in bursts of 64, so that new requests and a stop are still noticed between
            // them.
            for (int k = 0; k < 64; ++k) {
                if (!SendReply(flood.text, flood.interfaceIndex, flood.port)) {
                    sendBufferFull = errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
                    break;
                }
            }
        }

        // Ends up as the shortest wait to anything due; -1 lets poll wait without limit when
        // nothing is.
        int timeoutMs = -1;
        for (const Outgoing &o : queue)
            timeoutMs = timeoutMs < 0 ? MsUntil(o.due, now) : std::min(timeoutMs, MsUntil(o.due, now));
        if (floodPending) {
            // While flooding, send again at once, or as soon as the socket takes more.
            const int floodMs = flooding ? (sendBufferFull ? MsUntil(floodUntil, now) : 0) : MsUntil(flood.due, now);
            timeoutMs = timeoutMs < 0 ? floodMs : std::min(timeoutMs, floodMs);
        }
        // POLLOUT is asked for only while the send buffer is full. A socket is writable most of
        // the time, so asking always would make poll return at once in every round.
        pollfd fds[2] = {{fd, short(POLLIN | (sendBufferFull ? POLLOUT : 0)), 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[1].revents) {
            char drain[16];
            // Empties the pipe; a byte left in it would make every later poll return immediately.
            while (read(wake[0], drain, sizeof drain) > 0) {
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                break;
        }
        if (fds[0].revents & POLLOUT)
            sendBufferFull = false;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Takes at most 64 datagrams per round, so that a stream of requests cannot hold back
        // replies that are due. The header is set up anew each time because recvmsg overwrites its
        // length fields.
        for (int k = 0; k < 64; ++k) {
            sockaddr_in from{};
            iovec data{buffer, sizeof buffer};
            alignas(cmsghdr) char control[256];
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
            if (n < 0)
                break;
            // Stays 0 if the kernel reports no interface, and the reply then leaves by whichever
            // one the routing picks.
            int interfaceIndex = 0;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    interfaceIndex = info.ipi_ifindex;
                }
            }
            // A datagram has no terminating zero, so the length comes from n. An empty one is
            // recorded like any other and then ignored, as it has no DIR.
            const std::string text(buffer, size_t(n));
            char fromText[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
            {
                // Locked in a block of its own because handle takes the same mutex again, and
                // locking a std::mutex twice in one thread would hang.
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back({fromText, ntohs(from.sin_port), text});
            }
            changed.notify_all();
            handle(text, ntohs(from.sin_port), interfaceIndex);
        }
    }
}

} // namespace PovixSim
