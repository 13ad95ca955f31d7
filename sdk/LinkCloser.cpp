#include "sdk/LinkCloser.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>

#include "sdk/ThreadOfAnotherProcess.h"

namespace {

// Set as the closer goes, never cleared: a transport stopped by a later
// unload step closes its socket itself. Constant-initialised and trivially
// destroyed, so it can be read at any point of the unload.
std::atomic<bool> g_closerGone{false};

// The closer the fork handlers act on: null before it is made and once it
// is going.
std::atomic<LinkCloser *> g_forkCloser{nullptr};

// The closer whose lock the forking thread took before the fork.
thread_local LinkCloser *t_lockedForFork = nullptr;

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

LinkCloser::LinkCloser() : m_iWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    g_forkCloser = this;
}

LinkCloser::~LinkCloser()
{
    g_closerGone = true;
    g_forkCloser = nullptr;
    std::thread last;
    {
        // Also waits for a fork in progress that holds the lock.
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
    int wakeFd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        wakeFd = m_iWakeFd;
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
    (void)!write(wakeFd, &one, sizeof one);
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

void LinkCloser::CloseLinkLocked(size_t i)
{
    // Closed and dropped in one step under the lock: a fork never finds a
    // descriptor number here that this process has closed (and may reuse).
    close(m_vLinks[i].fd);
    m_vLinks.erase(m_vLinks.begin() + static_cast<std::ptrdiff_t>(i));
    --m_uiPending;
}

void LinkCloser::Run()
{
    std::vector<pollfd> fds;
    char sink[kSinkBytes];
    int wakeFd = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            wakeFd = m_iWakeFd;
            // Room for every link to wait, or the new ones end now. The
            // others keep the room they had: the waits below never allocate.
            const size_t held = m_vLinks.size();
            try {
                m_vLinks.insert(m_vLinks.end(), m_vIncoming.begin(), m_vIncoming.end());
                fds.reserve(m_vLinks.size() + 1);
            } catch (const std::bad_alloc &) {
                for (const Pending &link : m_vIncoming)
                    close(link.fd);
                m_uiPending -= m_vIncoming.size();
                m_vLinks.resize(held);
            }
            m_vIncoming.clear();
            // Nothing to do: the thread ends (idle, the library keeps no
            // thread); the next link taken starts another.
            if (m_vLinks.empty()) {
                m_bRunning = false;
                return;
            }
            // The links whose bound has passed end now, with whatever the
            // sensor still sends.
            const Clock::time_point now = Clock::now();
            for (size_t i = m_vLinks.size(); i-- > 0;)
                if (m_vLinks[i].deadline <= now)
                    CloseLinkLocked(i);
        }
        if (m_vLinks.empty())
            continue;
        // The nearest bound ends the wait.
        const Clock::time_point now = Clock::now();
        int timeoutMs = -1;
        for (const Pending &link : m_vLinks) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(link.deadline - now).count() + 1;
            if (timeoutMs < 0 || left < timeoutMs)
                timeoutMs = static_cast<int>(std::max<long long>(left, 0));
        }
        fds.clear();
        fds.push_back(pollfd{wakeFd, POLLIN, 0});
        for (const Pending &link : m_vLinks)
            fds.push_back(pollfd{link.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
            continue;  // a bound passed (or a signal): look again
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        // From the back, so that closing one keeps the others' places.
        for (size_t i = m_vLinks.size(); i-- > 0;) {
            if (fds[i + 1].revents != 0 && !Drain(m_vLinks[i].fd, sink, sizeof sink)) {
                std::lock_guard<std::mutex> lock(m_mtx);
                CloseLinkLocked(i);
            }
        }
    }
}

void LinkCloser::LockForFork()
{
    LinkCloser *closer = g_forkCloser.load();
    if (!closer)
        return;
    closer->m_mtx.lock();
    t_lockedForFork = closer;
}

void LinkCloser::UnlockAfterForkInParent()
{
    LinkCloser *closer = t_lockedForFork;
    t_lockedForFork = nullptr;
    if (closer)
        closer->m_mtx.unlock();
}

void LinkCloser::StartAfreshInFork()
{
    LinkCloser *closer = t_lockedForFork;
    t_lockedForFork = nullptr;
    if (!closer)
        return;
    closer->ForgetParentLocked();
    closer->m_mtx.unlock();
}

void LinkCloser::ForgetParentLocked()
{
    // The other process's thread does not run here: never joined. The links
    // it holds are that process's to end; closing the copies here leaves
    // them as they are (no shutdown, nothing read from them).
    ForgetThreadOfAnotherProcess(m_thread);
    m_bRunning = false;
    for (const Pending &link : m_vLinks)
        close(link.fd);
    for (const Pending &link : m_vIncoming)
        close(link.fd);
    m_vLinks.clear();
    m_vIncoming.clear();
    m_uiPending = 0;
    // A wake descriptor of its own: the shared one wakes the other process's
    // thread, which would read this process's wake-ups.
    if (m_iWakeFd >= 0)
        close(m_iWakeFd);
    m_iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}
