#include "sdk/LinkCloser.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>

namespace {

// Set as the closer goes, never cleared: a transport stopped by a later
// unload step closes its socket itself. Constant-initialised and trivially
// destroyed, so it can be read at any point of the unload.
std::atomic<bool> g_closerGone{false};

// What one wake-up reads of one link at most before it looks at the others.
constexpr size_t kSinkBytes = 16384;
constexpr int kReadsPerWake = 64;

} // namespace

LinkCloser *LinkCloser::Instance()
{
    if (g_closerGone.load())
        return nullptr;
    static LinkCloser closer;
    return &closer;
}

LinkCloser::LinkCloser() : m_iWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinkCloser::~LinkCloser()
{
    g_closerGone = true;
    std::thread last;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bStopping = true;
        last = std::move(m_thread);
    }
    // Unlocked: the thread takes the mutex as it ends. It ends once the
    // links it holds have ended, each within its bound.
    if (last.joinable())
        last.join();
    if (m_iWakeFd >= 0)
        close(m_iWakeFd);
}

void LinkCloser::Take(int fd, unsigned int boundMs)
{
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (!m_bStopping && m_iWakeFd >= 0) {
            try {
                m_vIncoming.push_back(Pending{fd, Clock::now() + std::chrono::milliseconds(boundMs)});
                ++m_uiPending;
                fd = -1;
                if (!m_bRunning) {
                    // A thread that ended has left the mutex for good; the
                    // join only waits for its last instructions.
                    if (m_thread.joinable())
                        m_thread.join();
                    m_thread = std::thread(&LinkCloser::Run, this);
                    m_bRunning = true;
                }
            } catch (const std::exception &) {
                // No memory, or no thread: the link is taken back.
                if (fd < 0) {
                    fd = m_vIncoming.back().fd;
                    m_vIncoming.pop_back();
                    --m_uiPending;
                }
            }
        }
    }
    if (fd >= 0) {
        // Nobody can wait for the sensor: the link ends now.
        close(fd);
        return;
    }
    const uint64_t one = 1;
    (void)!write(m_iWakeFd, &one, sizeof one);
}

size_t LinkCloser::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_uiPending;
}

bool LinkCloser::Drain(int fd, char *sink, size_t size)
{
    for (int i = 0; i < kReadsPerWake; ++i) {
        const ssize_t n = recv(fd, sink, size, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return false;  // the sensor has closed its side: it read everything
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;  // anything else: the link failed
    }
    return true;
}

void LinkCloser::Run()
{
    std::vector<Pending> links;
    std::vector<pollfd> fds;
    char sink[kSinkBytes];
    const auto closeLink = [&](size_t i) {
        close(links[i].fd);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
        std::lock_guard<std::mutex> lock(m_mtx);
        --m_uiPending;
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            // Room for every link to wait, or the new ones end now. The
            // others keep the room they had: the waits below never allocate.
            const size_t held = links.size();
            try {
                links.insert(links.end(), m_vIncoming.begin(), m_vIncoming.end());
                fds.reserve(links.size() + 1);
            } catch (const std::bad_alloc &) {
                for (const Pending &link : m_vIncoming)
                    close(link.fd);
                m_uiPending -= m_vIncoming.size();
                links.resize(held);
            }
            m_vIncoming.clear();
            // Nothing to do: the thread ends (idle, the library keeps no
            // thread); the next link taken starts another.
            if (links.empty()) {
                m_bRunning = false;
                return;
            }
        }
        // The links whose bound has passed end now, with whatever the sensor
        // still sends; the nearest bound of the others ends the wait.
        const Clock::time_point now = Clock::now();
        int timeoutMs = -1;
        for (size_t i = links.size(); i-- > 0;) {
            if (links[i].deadline <= now) {
                closeLink(i);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(links[i].deadline - now).count() + 1;
            if (timeoutMs < 0 || left < timeoutMs)
                timeoutMs = static_cast<int>(left);
        }
        if (links.empty())
            continue;
        fds.clear();
        fds.push_back(pollfd{m_iWakeFd, POLLIN, 0});
        for (const Pending &link : links)
            fds.push_back(pollfd{link.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
            continue;  // a bound passed (or a signal): look again
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(m_iWakeFd, &count, sizeof count);
        }
        // From the back, so that closing one keeps the others' places.
        for (size_t i = links.size(); i-- > 0;)
            if (fds[i + 1].revents != 0 && !Drain(links[i].fd, sink, sizeof sink))
                closeLink(i);
    }
}
