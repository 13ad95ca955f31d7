#include "sdk/EthernetInterface.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "sdk/SdkFork.h"
#include "sdk/ThreadOfAnotherProcess.h"

namespace {

// The transport whose thread this is, for the thread's whole life; null on
// every other thread.
thread_local EthernetInterface *t_transport = nullptr;

// The application's read-data callbacks running in this process, whether no
// more may start (the library's end), and whether the calling thread runs one.
// Constant-initialised and trivially destroyed: valid at every point of the
// load, the unload and the exit.
std::atomic<int> g_applicationCallbacks{0};
std::atomic<bool> g_applicationCallbacksStopped{false};
thread_local bool t_inApplicationCallback = false;

// One read-data callback counted in g_applicationCallbacks, from before the
// look at whether it may start to after it has left: by its return, or by
// unwinding (a callback that ends its thread with pthread_exit), which would
// otherwise leave the count raised and the library's end waiting for good.
class CountedApplicationCallback
{
public:
    CountedApplicationCallback()
    {
        // Counted, then the look at the stop: with the end's store of the
        // stop, then its read of the count, one total order (all sequentially
        // consistent), so a callback the end does not count sees the stop.
        g_applicationCallbacks.fetch_add(1, std::memory_order_seq_cst);
    }
    ~CountedApplicationCallback()
    {
        t_inApplicationCallback = false;
        g_applicationCallbacks.fetch_sub(1, std::memory_order_seq_cst);
    }
    CountedApplicationCallback(const CountedApplicationCallback &) = delete;
    CountedApplicationCallback &operator=(const CountedApplicationCallback &) = delete;

    /// The callback may start: its connection is not closing and the library has not ended.
    static bool MayStart(const std::atomic<bool> &closing)
    {
        return !closing.load() && !g_applicationCallbacksStopped.load(std::memory_order_seq_cst);
    }
};

} // namespace

EthernetInterface::EthernetInterface() : m_iIdleWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EthernetInterface::~EthernetInterface()
{
    if (m_iIdleWakeFd >= 0)
        close(m_iIdleWakeFd);
}

void EthernetInterface::WakeIdleWait()
{
    if (m_iIdleWakeFd >= 0) {
        const uint64_t one = 1;
        (void)!write(m_iIdleWakeFd, &one, sizeof one);
    }
}

void EthernetInterface::ClearIdleWake()
{
    uint64_t count = 0;
    if (m_iIdleWakeFd >= 0)
        (void)!read(m_iIdleWakeFd, &count, sizeof count);
}

void EthernetInterface::Init(debugConfigType config)
{
    m_debugConfig = config;
    m_fnConnected = nullptr;
    m_fnDisconnected = nullptr;
    m_fnReceivedData = nullptr;
    m_fnRawData = nullptr;
    m_fnIdle = nullptr;
    m_pUser = nullptr;
    m_strIp.clear();
    m_strPort.clear();
    m_strLocalIp.clear();
    m_strLocalPort.clear();
    m_iSocket = -1;
    m_uiTimeoutMs = 0;
    m_bStop = false;
    m_bAutoConnect = true;
    m_bConnected = false;
}

void EthernetInterface::SetFunctionsPointer(std::function<void()> connected, std::function<void()> disconnected,
                                            std::function<void(const char *, unsigned int)> received, void *user,
                                            std::function<void(char *, int)> rawData)
{
    m_fnConnected = std::move(connected);
    m_fnDisconnected = std::move(disconnected);
    m_fnReceivedData = std::move(received);
    m_pUser = user;
    m_fnRawData = std::move(rawData);
}

void EthernetInterface::SetIdleFunction(std::function<unsigned int()> idle)
{
    m_fnIdle = std::move(idle);
}

unsigned int EthernetInterface::LinkIdle()
{
    if (!m_fnIdle)
        return UINT_MAX;
    const unsigned int ms = m_fnIdle();
    return ms == UINT_MAX ? ms : std::max(ms, kShortestIdleWaitMs);
}

void EthernetInterface::Connected()
{
    // The link-up callback's commands go out before any other thread's: the
    // send lock is held across the callback, whose own sends pass it
    // (InLinkUpCallback), so a sender that finds the link up waits until
    // they are out. The flag changes first, so that the callback may send.
    HeldLock<std::mutex> linkUpFirst(m_mtxSend);
    m_bConnected = true;
    m_bLinkingUp = true;
    if (m_fnConnected)
        m_fnConnected();
    m_bLinkingUp = false;
}

bool EthernetInterface::InLinkUpCallback() const
{
    return m_bLinkingUp.load() && t_transport == this;
}

void EthernetInterface::Disconnected()
{
    m_bConnected = false;
    if (m_fnDisconnected)
        m_fnDisconnected();
}

void EthernetInterface::ReceivedData(const char *data, unsigned int length)
{
    if (m_fnReceivedData)
        m_fnReceivedData(data, length);
}

void EthernetInterface::RawData(char *data, int length)
{
    // Only the application's callback is ever set here.
    if (!m_fnRawData)
        return;
    // Counted before the looks: a callback that begins runs counted from its
    // first instruction to its last.
    const CountedApplicationCallback counted;
    if (!CountedApplicationCallback::MayStart(m_bClosing))
        return;
    t_inApplicationCallback = true;
    m_fnRawData(data, length);
}

int EthernetInterface::ApplicationCallbacksRunningElsewhere()
{
    return g_applicationCallbacks.load(std::memory_order_seq_cst) - (t_inApplicationCallback ? 1 : 0);
}

void EthernetInterface::StopApplicationCallbacks()
{
    g_applicationCallbacksStopped.store(true, std::memory_order_seq_cst);
}

bool EthernetInterface::IsTransportThread()
{
    return t_transport != nullptr;
}

EthernetInterface *EthernetInterface::Current()
{
    return t_transport;
}

const void *EthernetInterface::CurrentOwnerHandle()
{
    return t_transport ? t_transport->m_pOwnerHandle : nullptr;
}

bool EthernetInterface::CallingTransportClosing()
{
    return t_transport && t_transport->m_bClosing.load();
}

void EthernetInterface::ForgetTransportThreadInFork()
{
    t_transport = nullptr;
    g_applicationCallbacks = t_inApplicationCallback ? 1 : 0;
}

void EthernetInterface::BeginClosing()
{
    m_bClosing = true;
    // A callback of this connection waiting on another connection's event
    // wakes now; one that registers later sees the flag when it looks.
    std::lock_guard<std::mutex> lock(m_mtxCallbackWait);
    if (m_pCallbackWait)
        BroadcastSdkEvent(m_pCallbackWait);
}

EthernetInterface::CallbackWaitRegistration::CallbackWaitRegistration(SdkEvent *event) : transport(t_transport)
{
    if (!transport)
        return;
    std::lock_guard<std::mutex> lock(transport->m_mtxCallbackWait);
    transport->m_pCallbackWait = event;
}

EthernetInterface::CallbackWaitRegistration::~CallbackWaitRegistration()
{
    if (!transport)
        return;
    // Under the lock: a closing that broadcasts holds it, so the event is
    // never broadcast to once its connection may go.
    std::lock_guard<std::mutex> lock(transport->m_mtxCallbackWait);
    transport->m_pCallbackWait = nullptr;
}

void EthernetInterface::StartThread()
{
    m_uiThreadGeneration = SdkFork::Generation();
    m_pThread = std::make_unique<std::thread>([this] {
        t_transport = this;
        run();
    });
}

bool EthernetInterface::StartedElsewhere() const
{
    return m_uiThreadGeneration != kNotStarted && SdkFork::Inherited(m_uiThreadGeneration);
}

void EthernetInterface::Stop()
{
    if (StartedElsewhere()) {
        // A fork's copy: the thread, the socket and the wake-up are shared
        // with the process whose thread this is, which a signal, a shutdown
        // or a datagram would stop.
        AbandonInherited();
        return;
    }
    Log(StopLine());
    RequestStop();
    WakeForStop();
    EndThread();
}

int EthernetInterface::SendData(char *data, int length, const std::function<void()> *beforeSend)
{
    if (!data || length < 0)
        return -1;
    // The link-up callback holds the send lock already (Connected); any
    // other sender waits here until the link-up commands are out.
    const LogHold hold;  // its lines, and the notes' (a request given up), go out after the send
    std::unique_lock<std::mutex> sendLock(m_mtxSend, std::defer_lock);
    if (!InLinkUpCallback())
        sendLock.lock();
    if (beforeSend && *beforeSend)
        (*beforeSend)();
    return SendLocked(data, length);
}

void EthernetInterface::AbandonInherited()
{
    m_bStop = true;
    {
        // The lock may be a copy taken while a thread of the other process
        // held it: never wait for it here.
        std::unique_lock<std::shared_mutex> lock(m_mtxSocket, std::try_to_lock);
        if (lock.owns_lock() && m_iSocket >= 0) {
            close(m_iSocket);  // this process's reference only: the link stays
            m_iSocket = -1;
        }
    }
    if (m_pThread) {
        ForgetThreadOfAnotherProcess(*m_pThread);
        m_pThread.reset();
    }
}

void EthernetInterface::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxWake);
        m_bStop = true;
    }
    m_cvWake.notify_all();
}

void EthernetInterface::PauseUnlessStopped(unsigned int ms)
{
    std::unique_lock<std::mutex> lock(m_mtxWake);
    m_cvWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
}

void EthernetInterface::EndThread()
{
    if (!m_pThread)
        return;
    if (m_pThread->get_id() == std::this_thread::get_id())
        m_pThread->detach();
    else if (m_pThread->joinable())
        m_pThread->join();
    m_pThread.reset();
}

void EthernetInterface::SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return;
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

std::string EthernetInterface::ErrnoText(int error)
{
    char buffer[100];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "";
}
