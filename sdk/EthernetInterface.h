#pragma once

#include <netinet/in.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "sdk/Ostrek.h"
#include "sdk/SdkEvent.h"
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
 *
 * Processes: the thread belongs to the process that started it. In a process
 * forked from that one the object is a copy whose thread does not exist there
 * (sdk/SdkFork.h): Stop then only lets go of the copy (StartedElsewhere).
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
    /**
     * \brief Ends and joins the thread; the socket is closed. Safe to call twice.
     *
     * Its log line, the stop flag, then the transport's own wake-up
     * (WakeForStop), then the join. In a process forked from the one that started the thread, it
     * signals, joins, shuts down and sends nothing: it closes this process's
     * copy of the socket and forgets the thread (AbandonInherited).
     */
    void Stop();
    /**
     * \brief Send one command.
     * \return length when every byte went out, -1 when not connected or the send failed
     *
     * \context Any thread, also the transport thread inside the link-up callback.
     * Commands from several threads go out whole, one after the other; those of
     * the link-up callback go first (other threads' wait until they are out).
     */
    int SendData(char *data, int length) { return SendData(data, length, nullptr); }
    /// As SendData, and \a beforeSend (when given) runs just before the bytes
    /// go out, in the command's place in the order of sends and link ups:
    /// what it notes about the command (the answers it asks for) stands in
    /// the order the sensor gets the commands in, and a link up that follows
    /// it follows the command. It runs also when the send then fails.
    int SendData(char *data, int length, const std::function<void()> *beforeSend);

    /// Keeps the configuration and resets callbacks, addresses and flags.
    void Init(debugConfigType config);
    void SetFunctionsPointer(std::function<void()> connected, std::function<void()> disconnected,
                             std::function<void(const char *, unsigned int)> received, void *user,
                             std::function<void(char *, int)> rawData);
    /**
     * \brief What the thread calls when the link has nothing more to deliver:
     * each time the socket is found empty, and again when the link has stayed
     * quiet for as long as the last answer asked. It answers the milliseconds
     * until it wants to be called again while the link stays quiet, or
     * UINT_MAX for not before data has come again.
     * \context Set before Start (Init clears it); called on the transport
     * thread.
     */
    void SetIdleFunction(std::function<unsigned int()> idle);
    /**
     * \brief Something the idle function answers for came nearer: a wait of
     * the thread on a quiet link ends and asks the idle function again.
     * \context Any thread; never blocks.
     */
    void WakeIdleWait();

    /// Reconnect after a link loss (true) or end the thread. Start switches it on.
    void SetAutoConnectMode(bool on) { m_bAutoConnect = on; }
    bool IsConnected() const { return m_bConnected; }
    /**
     * \brief The connection is closing: every send in progress ends (within a
     * poll slice) and every later one answers -1, and the application's
     * read-data callback is not called any more (one that runs now runs to
     * its end). A wait that the callback makes on another connection
     * (CallbackWaitRegistration) ends now. Stop still ends the thread.
     * \context Any API thread.
     */
    void BeginClosing();
    /// Whether the calling thread is a transport's thread (a callback runs
    /// on it): such a thread cannot wait for a transport to stop, which may
    /// be waiting for it.
    static bool IsTransportThread();
    /// The transport whose thread calls, or null on any other thread.
    static EthernetInterface *Current();
    /// The handle of the connection that owns the transport, given before
    /// Start; its callbacks tell their own connection by it.
    void SetOwnerHandle(const void *handle) { m_pOwnerHandle = handle; }
    /**
     * \brief The handle of the connection whose transport thread calls: a
     * read-data callback's own connection. Null on any other thread. Looks
     * at the calling thread's own transport only, without any lock.
     */
    static const void *CurrentOwnerHandle();
    /**
     * \brief The application's read-data callbacks running now in this
     * process, on transport threads other than the caller's (a callback that
     * ends the library, at an exit it calls, is not waiting for itself).
     *
     * For the library's end, which returns only once none runs: a callback's
     * code returns into the library. Counted from just before the looks at
     * the closing and the stop (StopApplicationCallbacks) to just after the
     * callback left, by its return or by unwinding (pthread_exit); what the
     * thread runs after that (the rest of its loop, its end) is the library's
     * own code, waited for by whoever joins the thread (a disconnect, or the
     * end's own stop of the transport). Lock-free; sequentially consistent.
     */
    static int ApplicationCallbacksRunningElsewhere();
    /**
     * \brief No read-data callback of the application starts from now on in
     * this process; those running run to their end. So the count above only
     * falls: the library's end, which stores this first and then reads the
     * count (both sequentially consistent), waits for the callbacks it sees
     * running and never for one that starts later.
     * \context The library's end (unload or exit); never undone.
     */
    static void StopApplicationCallbacks();
    /**
     * \brief Whether the calling thread is the transport thread of a
     * connection that is closing (BeginClosing ran on its transport). A
     * wait made there ends at once: the connection's disconnect waits for
     * this thread. Lock-free.
     */
    static bool CallingTransportClosing();
    /// Whether the thread was started by another process, of which this one
    /// is a fork: the thread does not run (or ran) there, not here.
    bool StartedElsewhere() const;
    /**
     * \brief The forking thread is no transport thread in the fork: its
     * transport's thread is the other process's. The callbacks running are
     * the other process's too, but for the forking thread's own (a callback
     * that forked), which returns in the fork as well.
     * \context The SDK's fork handler, in the fork's only thread.
     */
    static void ForgetTransportThreadInFork();

    /**
     * \brief Registers a wait that a read-data callback makes on an event of
     * another connection (a read, a reply): while the object lives, the
     * closing of the callback's own connection (BeginClosing) broadcasts on
     * \a event, so the wait ends and the disconnect, which waits for this
     * thread, is not held up. On any other thread it does nothing.
     *
     * Register first, then take the event's broadcast count, then look at
     * CallingTransportClosing: a closing that begins after the look
     * broadcasts.
     * \context The waiting thread; \a event lives as long as the object
     * (the caller holds the connection that owns it).
     */
    class CallbackWaitRegistration
    {
    public:
        explicit CallbackWaitRegistration(SdkEvent *event);
        ~CallbackWaitRegistration();
        CallbackWaitRegistration(const CallbackWaitRegistration &) = delete;
        CallbackWaitRegistration &operator=(const CallbackWaitRegistration &) = delete;

    private:
        EthernetInterface *transport;
    };

protected:
    /// The log line Stop writes first, before the thread can write its last.
    virtual const char *StopLine() const = 0;
    /**
     * \brief Wakes the thread's waits for the stop, which has set the stop
     * flag. \context Stop, in the process that started the thread.
     */
    virtual void WakeForStop() = 0;
    /**
     * \brief Puts the command out. \a data is not null and \a length not
     * negative. \return as SendData
     * \context SendData, holding m_mtxSend (or the link-up callback does).
     */
    virtual int SendLocked(char *data, int length) = 0;

    /// The link is up: it counts as up (IsConnected), and the link-up
    /// callback runs holding m_mtxSend, so its commands go out before any
    /// other thread's. \context The transport thread.
    void Connected();
    void Disconnected();
    /// Whether the calling thread is this transport's, in the link-up
    /// callback: its sends hold m_mtxSend already.
    bool InLinkUpCallback() const;
    void ReceivedData(const char *data, unsigned int length);
    /// The socket is empty: the idle function's answer, at least
    /// kShortestIdleWaitMs; UINT_MAX without one or when it asks for none.
    unsigned int LinkIdle();
    /// The shortest wait between two calls of the idle function on a quiet link.
    static constexpr unsigned int kShortestIdleWaitMs = 10;
    /// The application's read-data callback with one received block, unless
    /// the connection is closing or the library has ended its callbacks
    /// (StopApplicationCallbacks); counted while it runs
    /// (ApplicationCallbacksRunningElsewhere).
    void RawData(char *data, int length);
    /// Starts m_pThread on run(), marked as a transport thread.
    void StartThread();

    static void SetBlocking(int fd, bool blocking);
    /// The system's text for \a error (errno value).
    static std::string ErrnoText(int error);

    /// Pause the transport thread for \a ms, or less when Stop comes.
    void PauseUnlessStopped(unsigned int ms);

    void Log(const std::string &message) const { LogWithObjectId(m_debugConfig, this, message); }

    std::string m_strIp;
    std::string m_strPort;
    std::string m_strLocalIp;
    std::string m_strLocalPort;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAutoConnect{true};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bLinkingUp{false};  // the link-up callback runs
    // One command's bytes go out contiguously; held by Connected across the
    // link-up callback, whose commands go first.
    std::mutex m_mtxSend;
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
    // The process generation whose StartThread started m_pThread; kNotStarted
    // before it ran (in whichever process).
    static constexpr uint64_t kNotStarted = ~uint64_t(0);
    uint64_t m_uiThreadGeneration = kNotStarted;
    /// The descriptor WakeIdleWait makes readable (-1 none: a quiet link's
    /// wait then ends only as the idle function asked before).
    int IdleWakeFd() const { return m_iIdleWakeFd; }
    /// Makes IdleWakeFd unreadable again, after the wait it ended.
    void ClearIdleWake();
    std::mutex m_mtxWake;  // with m_cvWake: wakes the thread's pauses on Stop
    std::condition_variable m_cvWake;
    std::function<void()> m_fnDisconnected;
    std::function<void()> m_fnConnected;
    std::function<void(const char *, unsigned int)> m_fnReceivedData;
    std::function<void(char *, int)> m_fnRawData;
    std::function<unsigned int()> m_fnIdle;
    void *m_pUser = nullptr;
    debugConfigType m_debugConfig;
    std::atomic<bool> m_bClosing{false};  // set by BeginClosing, read by senders and the thread

private:
    /// Set the stop flag and wake a pause in progress.
    void RequestStop();
    /// Let the transport thread end: join it, or detach it when Stop runs on
    /// that thread (from a callback), where it ends by itself at its next check.
    void EndThread();
    /**
     * \brief Stop in a process forked from the one that started the thread:
     * the thread, the socket and the wake-up belong to that process. Closes
     * this process's copy of the socket (never shuts it down, which would end
     * the other process's link) and forgets the thread without joining it.
     * Again, it finds nothing more to let go of.
     */
    void AbandonInherited();

    const void *m_pOwnerHandle = nullptr;   // set before Start, then only read
    int m_iIdleWakeFd = -1;                 // an eventfd for the object's life
    std::mutex m_mtxCallbackWait;           // guards m_pCallbackWait
    SdkEvent *m_pCallbackWait = nullptr;    // another connection's event the callback waits on
};
