#include "sdk/EthernetInterface.h"

#include <fcntl.h>

#include <chrono>
#include <cstring>

namespace {

// Set on a transport's own thread, for its whole life.
thread_local bool t_isTransportThread = false;

} // namespace

EthernetInterface::EthernetInterface() = default;

EthernetInterface::~EthernetInterface() = default;

void EthernetInterface::Init(debugConfigType config)
{
    m_debugConfig = config;
    m_fnConnected = nullptr;
    m_fnDisconnected = nullptr;
    m_fnReceivedData = nullptr;
    m_fnRawData = nullptr;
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

// The flag changes before the callback runs, so a link-up callback may send.
void EthernetInterface::Connected()
{
    m_bConnected = true;
    if (m_fnConnected)
        m_fnConnected();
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
    if (m_fnRawData && !m_bClosing)
        m_fnRawData(data, length);
}

bool EthernetInterface::IsTransportThread()
{
    return t_isTransportThread;
}

void EthernetInterface::StartThread()
{
    m_pThread = std::make_unique<std::thread>([this] {
        t_isTransportThread = true;
        run();
    });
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
