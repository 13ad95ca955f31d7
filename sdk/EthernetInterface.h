#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "sdk/Ostrek.h"
#include "sdk/SdkLog.h"

/**
 * Base of the connection's transports: addresses, run flags, the socket, the
 * transport thread, the callbacks towards the connection object and the
 * logging configuration. Owned by the connection through a shared pointer;
 * the owner calls Init, SetFunctionsPointer, Start, and Stop before it lets go.
 *
 * Threads: the transport thread runs run() and every callback; API threads call
 * SendData, SetAutoConnectMode, BeginClosing and Stop. Stop must not be called
 * from a callback (IsTransportThread): it joins the thread.
 */
class OSTREK_API EthernetInterface
{
public:
    EthernetInterface();
    virtual ~EthernetInterface();

    EthernetInterface(const EthernetInterface &) = delete;
    EthernetInterface &operator=(const EthernetInterface &) = delete;

    /// Thread body; not called from outside.
    virtual void run() = 0;
    /// Starts the transport thread towards ip:port. Called once per object.
    virtual void Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
                       const std::string &localIp, const std::string &localPort) = 0;
    /// Ends and joins the thread; the socket is closed. Safe to call twice.
    virtual void Stop() = 0;
    /**
     * \brief Send one command.
     * \return length when every byte went out, -1 when not connected or the send failed
     *
     * \context Any thread, also the transport thread inside the link-up callback.
     * Commands from several threads go out whole, one after the other.
     */
    virtual int SendData(char *data, int length) = 0;

    /// Keeps the configuration and resets callbacks, addresses and flags.
    void Init(debugConfigType config);
    void SetFunctionsPointer(std::function<void()> connected, std::function<void()> disconnected,
                             std::function<void(const char *, unsigned int)> received, void *user,
                             std::function<void(char *, int)> rawData);
    /// Reconnect after a link loss (true) or end the thread. Start switches it on.
    void SetAutoConnectMode(bool on) { m_bAutoConnect = on; }
    bool IsConnected() const { return m_bConnected; }
    /**
     * \brief The connection is closing: every send in progress ends (within a
     * poll slice) and every later one answers -1, and the application's
     * read-data callback is not called any more (one that runs now runs to
     * its end). Stop still ends the thread. \context Any API thread.
     */
    void BeginClosing() { m_bClosing = true; }
    /// Whether the calling thread is a transport's thread (a callback runs
    /// on it): such a thread cannot wait for a transport to stop, which may
    /// be waiting for it.
    static bool IsTransportThread();

protected:
    void Connected();
    void Disconnected();
    void ReceivedData(const char *data, unsigned int length);
    /// The application's read-data callback with one received block, unless
    /// the connection is closing.
    void RawData(char *data, int length);
    /// Starts m_pThread on run(), marked as a transport thread.
    void StartThread();

    static void SetBlocking(int fd, bool blocking);
    /// The system's text for \a error (errno value).
    static std::string ErrnoText(int error);

    /// Set the stop flag and wake a pause in progress. \context Stop().
    void RequestStop();
    /// Pause the transport thread for \a ms, or less when Stop comes.
    void PauseUnlessStopped(unsigned int ms);
    /// Let the transport thread end: join it, or detach it when Stop runs on
    /// that thread (from a callback), where it ends by itself at its next check.
    void EndThread();

    void Log(const std::string &message) const { LogWithObjectId(m_debugConfig, this, message); }

    std::string m_strIp;
    std::string m_strPort;
    std::string m_strLocalIp;
    std::string m_strLocalPort;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAutoConnect{true};
    std::atomic<bool> m_bConnected{false};
    std::atomic<unsigned int> m_uiTimeoutMs{0};
    sockaddr_in m_addrLocal{};
    sockaddr_in m_addrSensor{};
    // The descriptor is read by senders and Stop while the thread may close it.
    // m_mtxSocket guards the descriptor's life: shared for any use (send,
    // shutdown), exclusive to store or close it, so no one acts on a descriptor
    // the thread has closed (and the system may have reused).
    std::atomic<int> m_iSocket{-1};
    mutable std::shared_mutex m_mtxSocket;
    std::unique_ptr<std::thread> m_pThread;
    std::mutex m_mtxWake;  // with m_cvWake: wakes the thread's pauses on Stop
    std::condition_variable m_cvWake;
    std::function<void()> m_fnDisconnected;
    std::function<void()> m_fnConnected;
    std::function<void(const char *, unsigned int)> m_fnReceivedData;
    std::function<void(char *, int)> m_fnRawData;
    void *m_pUser = nullptr;
    debugConfigType m_debugConfig;
    std::atomic<bool> m_bClosing{false};  // set by BeginClosing, read by senders and the thread
};
