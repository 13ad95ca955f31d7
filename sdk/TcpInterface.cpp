#include "sdk/TcpInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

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
    m_bFinishing = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxWake);
        m_bThreadEnded = false;
    }
    m_bAutoConnect = true;
    m_pThread = std::make_unique<std::thread>(&TcpInterface::run, this);
}

void TcpInterface::Stop()
{
    Log("Stopping the TCP thread.");
    FinishLink();
    RequestStop();
    {
        // A select or receive in progress returns at once; the thread closes.
        std::shared_lock<std::shared_mutex> lock(m_mtxSocket);
        if (m_iSocket >= 0)
            shutdown(m_iSocket, SHUT_RDWR);
    }
    EndThread();
}

void TcpInterface::FinishLink()
{
    // The thread cannot wait for its own end (Stop from a callback).
    if (!m_pThread || m_pThread->get_id() == std::this_thread::get_id())
        return;
    {
        std::shared_lock<std::shared_mutex> lock(m_mtxSocket);
        if (!m_bConnected || m_iSocket < 0)
            return;
        m_bFinishing = true;
        // The end of the stream goes out behind every byte sent. The thread
        // goes on receiving: closing now, with received bytes unread or more
        // arriving, would answer the sensor with a reset, and a sensor may
        // then drop commands it has not read yet.
        shutdown(m_iSocket, SHUT_WR);
    }
    std::unique_lock<std::mutex> lock(m_mtxWake);
    if (!m_cvWake.wait_for(lock, std::chrono::milliseconds(kCloseMs), [this] { return m_bThreadEnded; }))
        Log("The sensor did not close its side within " + std::to_string(kCloseMs) + " ms");
}

int TcpInterface::SendData(char *data, int length)
{
    if (!m_bConnected || m_bSendsAborted || !data || length < 0)
        return -1;
    std::lock_guard<std::mutex> sendLock(m_mtxSend);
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
        if (m_bSendsAborted || m_bStop)
            return -1;
        ssize_t n = send(fd, data + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_bConnected)
                return -1;
            if (Clock::now() - lastProgress >= std::chrono::milliseconds(kSendStallMs)) {
                // The sensor takes nothing: the link is as good as lost, and
                // down from here on, so no status read after the -1 finds it
                // up and no later send goes onto it. The shutdown ends the
                // receive loop, which reports the loss and reconnects as
                // after a dropped link.
                Log("Sending stalled for " + std::to_string(kSendStallMs) + " ms: dropping the link");
                m_bConnected = false;
                shutdown(fd, SHUT_RDWR);
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kSendPollMs);
            continue;
        }
        return -1;
    }
    return length;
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

bool TcpInterface::ApplySocketOptions(int fd)
{
    // Failures are ignored (the link works without them, only less well),
    // but the receive time-out's is reported: without it the receive loop
    // waits for data with poll instead.
    unsigned int timeoutMs = m_uiTimeoutMs;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    const bool timeoutSet = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    int size = kSocketBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 3, count = 3, interval = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    return timeoutSet;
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
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kConnectRetryMs);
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
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kConnectRetryMs);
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
        const bool receiveTimeoutSet = ApplySocketOptions(fd);
        if (!ConnectLoop(fd))
            break;

        const auto linkUp = std::chrono::steady_clock::now();
        Connected();
        SetBlocking(fd, true);
        if (m_bStop)
            break;

        Loss loss = Loss::Select;
        long n = 0;
        for (;;) {
            if (m_bStop)
                break;
            const unsigned int timeoutMs = m_uiTimeoutMs;
            // One blocking receive per wake-up: it waits for data (or for
            // Stop's shutdown) itself, and the socket's receive time-out,
            // when one is set, ends it as a select on the socket would. With
            // no time-out, silence is never a loss and idle costs no CPU.
            if (timeoutMs != 0 && !receiveTimeoutSet) {
                pollfd p{fd, POLLIN, 0};
                const int ready = poll(&p, 1, static_cast<int>(std::min(timeoutMs, 0x7fffffffu)));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0) {
                    loss = Loss::Select;
                    n = ready;
                    break;
                }
            }
            ssize_t got = recv(fd, block.get(), kReceiveBlockBytes, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (timeoutMs == 0) {
                    PauseUnlessStopped(10);
                    continue;
                }
                loss = Loss::Select;  // nothing within the time-out
                n = 0;
                break;
            }
            if (got <= 0) {
                loss = Loss::Recv;
                n = got;
                break;
            }
            if (m_debugConfig.activate && m_debugConfig.rawDump && m_debugConfig.rawFile)
                std::fwrite(block.get(), 1, static_cast<size_t>(got), m_debugConfig.rawFile);
            ReceivedData(block.get(), static_cast<unsigned int>(got));
            if (m_fnRawData)
                m_fnRawData(block.get(), static_cast<int>(got));
        }
        // Stopping, or the end of a link being finished (the sensor has
        // closed its side, or the receive time-out passed): leave.
        if (m_bStop || m_bFinishing)
            break;

        const int e = errno;
        CloseSocket();
        Disconnected();
        const std::string where = loss == Loss::Select ? "select" : "recv";
        const std::string errText = "(errno " + std::to_string(e) + "): " + ErrnoText(e);
        if (m_bAutoConnect) {
            Log("connection is lost in " + where + ", try to reconnect. Error: " + std::to_string(n) + "  " +
                errText);
            if (m_bStop || m_bFinishing) {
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
            if (m_bStop || m_bFinishing) {
                viaLeave = false;
                break;
            }
            continue;
        }
        Log("connection is lost in " + where + ", Exit. Error: " + std::to_string(n) + "  " + errText);
        viaLeave = false;
        break;
    }

    if (viaLeave)
        CloseSocket();
    m_iSocket = -1;
    block.reset();
    Disconnected();
    Log("Exit TCP client thread.");
    {
        std::lock_guard<std::mutex> lock(m_mtxWake);
        m_bThreadEnded = true;
    }
    m_cvWake.notify_all();
}
