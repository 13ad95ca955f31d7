#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sdk/EthernetInterface.h"

/**
 * \brief The pause before a reconnect after a link loss.
 *
 * 100 ms (the pause between failed connects) after a link that stayed up at
 * least kStableLinkMs; after every shorter one twice the last pause, at most
 * kLongestMs. A peer that accepts and drops at once is thus tried about ten
 * times in the first six seconds, then every 3.2 s, instead of thousands of
 * times a second. Pure logic: the transport thread asks it at every loss.
 */
class ReconnectPause
{
public:
    static constexpr unsigned int kFirstMs = 100;
    static constexpr unsigned int kLongestMs = 3200;
    static constexpr uint64_t kStableLinkMs = 10000;

    /// The pause after a loss of a link that was up for \a linkUpMs.
    unsigned int AfterLoss(uint64_t linkUpMs);

private:
    unsigned int nextMs = kFirstMs;
};

/**
 * TCP client transport: connects to the sensor on its own thread, retries
 * every 100 ms, keeps the link alive, reconnects after a loss while
 * auto-connect is on (after a ReconnectPause, logged as "Next connect attempt
 * in %u ms") and hands every received block to the connection.
 */
class OSTREK_API TcpInterface : public EthernetInterface
{
public:
    static constexpr unsigned int kReceiveBlockBytes = 65535;
    static constexpr int kSocketBufferBytes = 42025000;
    static constexpr unsigned int kConnectRetryMs = 100;
    /// A send that can put no byte out for this long counts as a lost link:
    /// it answers -1 and the link is dropped and reconnected as after any
    /// loss. Once the socket buffer is full, the system takes more bytes only
    /// as the sensor acknowledges earlier ones. The sensor's system announces
    /// the room its reader makes only in steps (a full segment at least; on
    /// loopback one of 64 KiB), so a reader that takes less than a step
    /// within the bound cannot be told from one that stopped.
    static constexpr unsigned int kSendStallMs = 5000;
    /// A waiting send looks this often whether the connection is closing.
    static constexpr unsigned int kSendPollMs = 100;
    /// Stop on a link that is up: the longest time the sensor is given, off
    /// the caller's path, to take the bytes sent and close its side before
    /// the socket is closed regardless.
    static constexpr unsigned int kCloseMs = 1000;

    TcpInterface() = default;
    /// Stops and joins a thread its owner forgot to stop: a joinable thread
    /// must never reach its destructor.
    ~TcpInterface() override;

    void run() override;
    void Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
               const std::string &localIp, const std::string &localPort) override;

protected:
    /// Stop is prompt: every wait of the thread ends at once, whatever the
    /// sensor does (a callback running on it runs to its end). On a link that
    /// is up, the sensor still gets every byte sent before: the end of the
    /// stream follows them, and the socket goes to the library's LinkCloser,
    /// which takes what the sensor still sends until it closes its side (it
    /// has then read everything) or kCloseMs have passed. So the sensor meets
    /// no reset while it may still hold unread commands, and sees none of its
    /// own sends fail.
    void WakeForStop() override;
    const char *StopLine() const override { return "Stopping the TCP thread."; }
    /// Never blocked for good: a sensor that stops reading ends the send
    /// after kSendStallMs without progress (-1, link dropped and reconnected;
    /// the link counts as down before the -1), BeginClosing within
    /// kSendPollMs and Stop at once. A send that fails because the link broke
    /// (reset, broken pipe) also counts the link as down before its -1.
    int SendLocked(char *data, int length) override;

private:
    enum class Loss { Select, Recv };

    /// Shuts the descriptor down (waking a blocked sender) and closes it once.
    void CloseSocket();
    /// The end of a link that is up at the stop: the end of the stream after
    /// the bytes sent, and the socket to the LinkCloser. \context Transport
    /// thread, as it leaves.
    void HandOverSocket();
    /// The link is as good as lost (a send gave up or failed): down from
    /// here on, so no status read after the send's -1 finds it up, and the
    /// receive loop, woken by the shutdown, reports the loss and reconnects.
    void DropLink(int fd, const std::string &why);
    void ApplySocketOptions(int fd);
    /// Connect loop on the current socket. Returns false when stopped.
    bool ConnectLoop(int fd);
    /// Waits until \a fd is ready for \a events, Stop comes, or \a timeoutMs
    /// (negative: no limit) pass. \return poll's result; the stop shows as
    /// m_bStop. A wake-up that is no stop is cleared and the wait goes on.
    /// With \a idleWoken, WakeIdleWait ends it too: 0, and *idleWoken set.
    int WaitUnlessStopped(int fd, short events, int timeoutMs, bool *idleWoken = nullptr);
    /// Signals the wake descriptor: every wait of the thread and of a sender ends.
    void SignalWake();

    ReconnectPause m_reconnectPause;    // transport thread only
    // eventfd, signalled once by Stop: it ends every wait of the thread and
    // of a sender on the socket. Made by Start, closed by the destructor.
    int m_iWakeFd = -1;
};
