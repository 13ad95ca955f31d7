#include "sdk/UdpInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

sockaddr_in MakeAddress(const std::string &ip, const std::string &port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(ip.c_str());
    address.sin_port = htons(static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10)));
    return address;
}

// One datagram to the sensor; length when the platform took all of it.
int SendDatagram(int fd, const sockaddr_in &to, const char *data, int length)
{
    for (;;) {
        const ssize_t n =
            sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
                   sizeof to);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(length) ? length : -1;
    }
}

const char kStreamOff[] = "SetUDPSocketStart=0";
const char kAcquisitionStop[] = "SetAcquisitionStop";

} // namespace

UdpInterface::~UdpInterface()
{
    if (m_pThread)
        Stop();
}

void UdpInterface::Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
                         const std::string &localIp, const std::string &localPort)
{
    Log("Starting the UDP thread");
    m_bConnected = false;
    m_strIp = ip;
    m_strPort = port;
    m_strLocalIp = localIp;
    m_strLocalPort = localPort;
    m_addrLocal = MakeAddress(localIp, localPort);
    m_addrSensor = MakeAddress(ip, port);
    m_uiTimeoutMs = timeoutMs;
    m_bStop = false;
    m_bAutoConnect = true;
    StartThread();
}

void UdpInterface::WakeForStop()
{
    // The sensor stops streaming to us; the shutdown ends a receive in
    // progress (and makes every later one return at once).
    std::lock_guard<std::mutex> texts(m_mtxStreamTexts);
    std::shared_lock<std::shared_mutex> lock(m_mtxSocket);
    const int fd = m_iSocket;
    if (fd >= 0) {
        SendDatagram(fd, m_addrSensor, kStreamOff, sizeof kStreamOff - 1);
        SendDatagram(fd, m_addrSensor, kAcquisitionStop, sizeof kAcquisitionStop - 1);
        shutdown(fd, SHUT_RDWR);
    }
}

int UdpInterface::SendLocked(char *data, int length)
{
    // As over TCP: nothing of the application's goes out before the link is
    // up. The control texts and the link-up callback's commands go first
    // (Connected holds the send lock across the callback), so a start written
    // meanwhile is never undone by the "SetAcquisitionStop" among them.
    if (!m_bConnected || m_bClosing || m_bStop)
        return -1;
    return SendOnSocket(data, static_cast<size_t>(length));
}

int UdpInterface::SendOnSocket(const char *data, size_t length)
{
    // Only a bound socket is ever published: a datagram leaves from the
    // connection's own port or not at all.
    std::shared_lock<std::shared_mutex> lock(m_mtxSocket);
    const int fd = m_iSocket;
    if (fd < 0)
        return -1;
    return SendDatagram(fd, m_addrSensor, data, static_cast<int>(length));
}

bool UdpInterface::prepareUDPSocket()
{
    const std::string texts[] = {kStreamOff, kAcquisitionStop, "SetUDPSocketIP=" + m_strLocalIp,
                                 "SetUDPSocketPort=" + m_strLocalPort, "SetUDPSocketStart=1"};
    // Before the link is up, which lets every other sender's commands out.
    return SendControlTexts(texts, sizeof texts / sizeof texts[0]);
}

bool UdpInterface::SendControlTexts(const std::string *texts, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (SendOnSocket(texts[i].data(), texts[i].size()) != static_cast<int>(texts[i].size()))
            return false;
    return true;
}

void UdpInterface::SetTableRequest(std::function<bool()> waiting, std::function<void()> askAgain)
{
    m_fnTableWaiting = std::move(waiting);
    m_fnAskForTable = std::move(askAgain);
}

void UdpInterface::AskForTableAgain()
{
    // Where to stream, without the stop: a sensor that missed these never
    // streams, and one that has them starts its stream with the table.
    const std::string texts[] = {"SetUDPSocketIP=" + m_strLocalIp, "SetUDPSocketPort=" + m_strLocalPort,
                                 "SetUDPSocketStart=1"};
    // The whole request under the lock of Stop's texts (WakeForStop), which
    // come after the stop flag: a request goes out whole before them, or sees
    // the flag and sends nothing. A closing that begins meanwhile needs no
    // more: its Stop follows, and the sensor hears the stop last.
    std::lock_guard<std::mutex> lock(m_mtxStreamTexts);
    if (m_bStop || m_bClosing)
        return;
    Log(kTableRequestLine);
    // One that cannot go out now goes with the next request.
    SendControlTexts(texts, sizeof texts / sizeof texts[0]);
    if (m_fnAskForTable)
        m_fnAskForTable();
}

void UdpInterface::ReceiveLoop(int fd, char *block)
{
    Log("receiving");
    const in_addr_t sensor = inet_addr(m_strIp.c_str());
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(kTableRequestMs);
    auto nextRequest = Clock::now() + period;  // one period after the link up's request
    bool waiting = m_fnTableWaiting && m_fnTableWaiting();
    while (!m_bStop) {
        long long waitMs = -1;  // a ready connection waits for data alone
        if (waiting) {
            // Not ready: the wait for a datagram ends at the next request.
            const auto now = Clock::now();
            if (now >= nextRequest) {
                waiting = m_fnTableWaiting();
                if (waiting && !m_bStop) {
                    AskForTableAgain();
                    nextRequest = Clock::now() + period;
                }
                continue;
            }
            waitMs = std::chrono::ceil<std::chrono::milliseconds>(nextRequest - now).count();
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Never blocked in the receive itself: a datagram the receive finds
        // bad (checksum) is dropped there, and an empty socket means the link
        // is quiet, which the reception is told.
        const ssize_t n = recvfrom(fd, block, kReceiveBlockBytes, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                                   &fromLength);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !m_bStop) {
            const unsigned int idleMs = LinkIdle();
            if (idleMs != UINT_MAX && (waitMs < 0 || idleMs < waitMs))
                waitMs = idleMs;
            // Data, the next request, what waits on a quiet link (or came
            // nearer: WakeIdleWait), or Stop (its shutdown of the socket ends
            // the wait).
            pollfd p[2] = {{fd, POLLIN, 0}, {IdleWakeFd(), POLLIN, 0}};
            poll(p, 2, int(std::min(waitMs, 0x7fffffffLL)));
            if (p[1].revents & POLLIN)
                ClearIdleWake();  // the idle function is asked again at the next empty receive
            continue;
        }
        if (m_bStop)
            break;
        // A datagram comes from the network: take it only from the sensor's
        // address (any port), and only with a length the block really holds.
        if (n < 1 || static_cast<uint64_t>(n) > kReceiveBlockBytes)
            continue;
        if (fromLength < sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != sensor)
            continue;
        if (m_debugConfig.activate && m_debugConfig.rawDump && m_debugConfig.rawFile)
            std::fwrite(block, 1, static_cast<size_t>(n), m_debugConfig.rawFile);
        ReceivedData(block, static_cast<unsigned int>(n));
        RawData(block, static_cast<int>(n));
        if (waiting)
            waiting = m_fnTableWaiting();
    }
}

int UdpInterface::BindSocket()
{
    while (!m_bStop) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            // Out of descriptors, most likely: pause instead of spinning.
            PauseUnlessStopped(kRetryMs);
            continue;
        }
        int size = kSocketBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        Log("connecting");
        SetBlocking(fd, false);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&m_addrLocal), sizeof m_addrLocal) == 0)
            return fd;
        const int e = errno;
        // Each attempt on a new socket: one that cannot be bound any more
        // (EINVAL: it is bound already) must not be tried for ever.
        close(fd);
        Log("Trying to bind. Error: -1  (errno " + std::to_string(e) + "): " + ErrnoText(e));
        // An address not on this host stays so for a while: pause, don't spin.
        PauseUnlessStopped(kRetryMs);
    }
    return -1;
}

void UdpInterface::run()
{
    std::unique_ptr<char[]> block(new (std::nothrow) char[kReceiveBlockBytes]);
    // Bound before anybody can send on it: the system would bind a socket
    // that is sent on unbound to a port of its own, and the sensor would be
    // told one port while datagrams come from another.
    int fd = block ? BindSocket() : -1;
    if (fd >= 0) {
        std::unique_lock<std::shared_mutex> lock(m_mtxSocket);
        if (m_bStop) {
            close(fd);
            fd = -1;
        } else {
            m_iSocket = fd;
        }
    }

    if (fd >= 0) {
        // Retried with a pause: a send may fail for a moment (no buffer space).
        while (!m_bStop && !prepareUDPSocket())
            PauseUnlessStopped(kRetryMs);
        if (!m_bStop) {
            Connected();
            SetBlocking(fd, true);
            if (!m_bStop)
                ReceiveLoop(fd, block.get());
        }
    }

    {
        std::unique_lock<std::shared_mutex> lock(m_mtxSocket);
        if (m_iSocket >= 0) {
            shutdown(m_iSocket, SHUT_RDWR);
            close(m_iSocket);
        }
        m_iSocket = -1;
    }
    block.reset();
    Disconnected();
    Log("Exit UDP client thread.");
}
