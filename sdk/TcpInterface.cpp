#include "sdk/TcpInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdk/LinkCloser.h"

unsigned int ReconnectPause::AfterLoss(uint64_t linkUpMs)
{
    if (linkUpMs >= kStableLinkMs)
        nextMs = kFirstMs;
    const unsigned int pause = nextMs;
    nextMs = std::min(nextMs * 2, kLongestMs);
    return pause;
}

TcpInterface::~TcpInterface()
{
    if (m_pThread)
        Stop();
    if (m_iWakeFd >= 0)
        close(m_iWakeFd);
}

void TcpInterface::Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
                         const std::string & /*localIp*/, const std::string & /*localPort*/)
{
    Log("Starting the TCP thread");
    m_bConnected = false;
    m_strIp = ip;
    m_strPort = port;
    m_addrSensor = sockaddr_in{};
    m_addrSensor.sin_family = AF_INET;
    m_addrSensor.sin_addr.s_addr = inet_addr(ip.c_str());
    m_addrSensor.sin_port = htons(static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10)));
    m_uiTimeoutMs = timeoutMs;
    m_bStop = false;
    if (m_iWakeFd < 0)
        m_iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    else {
        uint64_t count = 0;  // a signal of an earlier Stop
        (void)!read(m_iWakeFd, &count, sizeof count);
    }
    m_bAutoConnect = true;
    StartThread();
}

void TcpInterface::WakeForStop()
{
    if (m_iWakeFd >= 0) {
        SignalWake();
    } else {
        // No wake descriptor (none could be made): a receive in progress
        // returns when the socket is shut down; the link then ends at once.
        std::shared_lock<std::shared_mutex> lock(m_mtxSocket);
        if (m_iSocket >= 0)
            shutdown(m_iSocket, SHUT_RDWR);
    }
}

void TcpInterface::SignalWake()
{
    const uint64_t one = 1;
    (void)!write(m_iWakeFd, &one, sizeof one);
}

int TcpInterface::WaitUnlessStopped(int fd, short events, int timeoutMs, bool *idleWoken)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // A negative descriptor is left out by poll: without a wake
        // descriptor only the socket and the time-out end the wait.
        pollfd p[3] = {{fd, events, 0}, {m_iWakeFd, POLLIN, 0}, {idleWoken ? IdleWakeFd() : -1, POLLIN, 0}};
        const int ready = poll(p, 3, timeoutMs);
        if (ready > 0 && (p[2].revents & POLLIN) != 0 && (p[1].revents & POLLIN) == 0 && !m_bStop) {
            ClearIdleWake();
            if (p[0].revents != 0)
                return 1;
            *idleWoken = true;
            return 0;
        }
        if (ready <= 0 || (p[1].revents & POLLIN) == 0 || m_bStop)
            return ready;
        // Woken, but not stopped: a signal from elsewhere (a process forked
        // from this one shares the descriptor). Cleared, or every later wait
        // would end at once and the thread would spin. Should Stop have come
        // between the look and the read, its signal is given back for the
        // other waiters: Stop sets the flag before it signals.
        uint64_t count = 0;
        (void)!read(m_iWakeFd, &count, sizeof count);
        if (m_bStop) {
            SignalWake();
            return ready;
        }
        if (p[0].revents != 0)
            return 1;
        if (timeoutMs > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return 0;
            timeoutMs = static_cast<int>(left);
        }
    }
}

int TcpInterface::SendLocked(char *data, int length)
{
    if (!m_bConnected || m_bClosing)
        return -1;
    std::shared_lock<std::shared_mutex> socketLock(m_mtxSocket);
    const int fd = m_iSocket;
    if (fd < 0)
        return -1;
    // A send may take only part of the bytes (a full socket buffer): continue
    // until all are out, so the sensor never sees half a command. Never
    // blocked in the send itself: a sensor that stops reading fills the
    // socket buffers, and then only the wait below stands between the caller
    // and its answer, which a closing connection ends and a stall bounds.
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    size_t done = 0;
    const size_t total = static_cast<size_t>(length);
    while (done < total) {
        // Also when the caller is a read-data callback whose own connection
        // is closing: its disconnect waits for this thread.
        if (m_bClosing || m_bStop || CallingTransportClosing())
            return -1;
        ssize_t n = send(fd, data + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        const int e = errno;
        if (n < 0 && e == EINTR)
            continue;
        if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
            if (!m_bConnected)
                return -1;
            if (Clock::now() - lastProgress >= std::chrono::milliseconds(kSendStallMs)) {
                DropLink(fd, "Sending stalled for " + std::to_string(kSendStallMs) + " ms: dropping the link");
                return -1;
            }
            WaitUnlessStopped(fd, POLLOUT, kSendPollMs);
            continue;
        }
        // The system is short of memory for a moment: the link itself stands.
        if (n < 0 && (e == ENOBUFS || e == ENOMEM))
            return -1;
        // Reset, broken pipe, unreachable: the link has ended.
        DropLink(fd, "Sending failed (errno " + std::to_string(e) + "): " + ErrnoText(e) + ": dropping the link");
        return -1;
    }
    return length;
}

void TcpInterface::DropLink(int fd, const std::string &why)
{
    Log(why);
    m_bConnected = false;
    shutdown(fd, SHUT_RDWR);
}

void TcpInterface::CloseSocket()
{
    {
        std::shared_lock<std::shared_mutex> lock(m_mtxSocket);
        if (m_iSocket < 0)
            return;
        shutdown(m_iSocket, SHUT_RDWR);  // a sender blocked on this socket returns
    }
    std::unique_lock<std::shared_mutex> lock(m_mtxSocket);
    if (m_iSocket >= 0) {
        close(m_iSocket);
        m_iSocket = -1;
    }
}

void TcpInterface::HandOverSocket()
{
    int fd = -1;
    {
        // Exclusive: no sender uses the descriptor any more (a sender's wait
        // ends at the stop), and none finds it from here on.
        std::unique_lock<std::shared_mutex> lock(m_mtxSocket);
        fd = m_iSocket;
        m_iSocket = -1;
    }
    if (fd < 0)
        return;
    // The end of the stream goes out behind every byte sent. Closing now,
    // with received bytes unread or more arriving, would answer the sensor
    // with a reset, and a sensor may then drop commands it has not read yet.
    shutdown(fd, SHUT_WR);
    if (LinkCloser *closer = LinkCloser::Instance())
        closer->Take(fd, kCloseMs);
    else
        close(fd);
}

void TcpInterface::ApplySocketOptions(int fd)
{
    // Failures are ignored: the link works without them, only less well.
    int size = kSocketBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 3, count = 3, interval = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

bool TcpInterface::ConnectLoop(int fd)
{
    SetBlocking(fd, false);
    for (;;) {
        int rc = connect(fd, reinterpret_cast<const sockaddr *>(&m_addrSensor), sizeof m_addrSensor);
        int e = errno;
        if (rc == 0 || (rc < 0 && e == EISCONN))
            return true;
        if (m_bStop)
            return false;
        if (e == EINPROGRESS) {
            // A fresh attempt: wait for the handshake (or its failure) without
            // logging; the next connect call reports the outcome.
            WaitUnlessStopped(fd, POLLOUT, kConnectRetryMs);
            continue;
        }
        int pending = 0;
        socklen_t len = sizeof pending;
        std::string text;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0)
            text = "getsockopt SO_ERROR failed\n";
        else if (pending != 0)
            text = "optval (" + std::to_string(pending) + "): " + ErrnoText(pending) + "\n";
        else
            text = "optval (" + std::to_string(pending) + ")\n";
        Log("Trying to connect. Error: " + text);
        if (e == EALREADY) {
            WaitUnlessStopped(fd, POLLOUT, kConnectRetryMs);
        } else {
            PauseUnlessStopped(kConnectRetryMs);
        }
    }
}

void TcpInterface::run()
{
    Log("TCP thread has started");
    std::unique_ptr<char[]> block(new (std::nothrow) char[kReceiveBlockBytes]);
    bool viaLeave = true;  // step "leave" closes the socket; a loss has closed it already
    bool leavingLink = false;  // stopped with a link up: it ends in order

    while (block) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Log("Error: Invalid socket.");
            if (m_bStop)
                break;
            // Out of descriptors, most likely: pause instead of spinning.
            PauseUnlessStopped(kConnectRetryMs);
            continue;
        }
        {
            std::unique_lock<std::shared_mutex> lock(m_mtxSocket);
            if (m_bStop) {
                close(fd);
                break;
            }
            m_iSocket = fd;
        }
        ApplySocketOptions(fd);
        if (!ConnectLoop(fd))
            break;

        const auto linkUp = std::chrono::steady_clock::now();
        Connected();
        SetBlocking(fd, true);
        if (m_bStop) {
            leavingLink = true;
            break;
        }

        Loss loss = Loss::Select;
        long n = 0;
        // The socket had no more to give at the last look: wait before the
        // next receive. What is there is taken at once, a full block after
        // another without waiting; a short block (the socket emptied) or
        // none leads to a wait for data, for the receive time-out (0: none,
        // silence is then never a loss and idle costs no CPU) or for Stop.
        bool drained = false;
        for (;;) {
            if (m_bStop)
                break;
            if (drained) {
                // The link has nothing more for now: the wait ends with data,
                // the receive time-out, Stop, or when what waits on a quiet
                // link (the reception's frames that wait for bytes) is due.
                const unsigned int timeoutMs = m_uiTimeoutMs;
                const auto waitStart = std::chrono::steady_clock::now();
                int ready = 0;
                for (;;) {
                    const unsigned int idleMs = LinkIdle();
                    long long waitMs = -1;  // without a time-out, silence is never a loss
                    if (timeoutMs != 0) {
                        const long long spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - waitStart)
                                                    .count();
                        waitMs = std::max(0LL, (long long)timeoutMs - spent);
                    }
                    const bool forIdle = idleMs != UINT_MAX && (waitMs < 0 || idleMs < waitMs);
                    if (forIdle)
                        waitMs = idleMs;
                    bool idleWoken = false;
                    ready = WaitUnlessStopped(fd, POLLIN, int(std::min(waitMs, 0x7fffffffLL)), &idleWoken);
                    if (ready == 0 && (forIdle || idleWoken) && !m_bStop)
                        continue;
                    break;
                }
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0) {
                    loss = Loss::Select;  // nothing within the time-out
                    n = ready;
                    break;
                }
                if (m_bStop)
                    break;
            }
            const ssize_t got = recv(fd, block.get(), kReceiveBlockBytes, MSG_DONTWAIT);
            if (got > 0) {
                drained = static_cast<size_t>(got) < kReceiveBlockBytes;
                if (m_debugConfig.activate && m_debugConfig.rawDump && m_debugConfig.rawFile)
                    std::fwrite(block.get(), 1, static_cast<size_t>(got), m_debugConfig.rawFile);
                ReceivedData(block.get(), static_cast<unsigned int>(got));
                RawData(block.get(), static_cast<int>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                loss = Loss::Recv;
                n = got;
                break;
            }
            drained = true;
        }
        if (m_bStop) {
            leavingLink = true;
            break;
        }

        const int e = errno;
        CloseSocket();
        Disconnected();
        const std::string where = loss == Loss::Select ? "select" : "recv";
        const std::string errText = "(errno " + std::to_string(e) + "): " + ErrnoText(e);
        if (m_bAutoConnect) {
            Log("connection is lost in " + where + ", try to reconnect. Error: " + std::to_string(n) + "  " +
                errText);
            if (m_bStop) {
                viaLeave = false;
                break;
            }
            // A peer that drops every link at once must not be reconnected
            // thousands of times a second.
            const uint64_t upMs = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - linkUp)
                                               .count());
            const unsigned int pauseMs = m_reconnectPause.AfterLoss(upMs);
            Log("Next connect attempt in " + std::to_string(pauseMs) + " ms");
            PauseUnlessStopped(pauseMs);
            if (m_bStop) {
                viaLeave = false;
                break;
            }
            continue;
        }
        Log("connection is lost in " + where + ", Exit. Error: " + std::to_string(n) + "  " + errText);
        viaLeave = false;
        break;
    }

    if (viaLeave) {
        // A link still up (no send has found it broken) ends in order, off
        // this thread; any other socket closes now.
        if (leavingLink && m_bConnected)
            HandOverSocket();
        else
            CloseSocket();
    }
    m_iSocket = -1;
    block.reset();
    Disconnected();
    Log("Exit TCP client thread.");
}
