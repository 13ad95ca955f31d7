#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

/**
 * Ends TCP links off the callers' paths. A connection that goes while its
 * link is up shuts its sending side (the end of the stream follows every
 * byte it sent) and hands the socket here; one thread of the library then
 * takes and discards what the sensor still sends until the sensor closes its
 * side, or until the link's bound has passed, and closes the socket. So the
 * sensor meets no reset while it may still hold unread commands, and nobody
 * who disconnects waits for it.
 *
 * The thread runs while links are pending: the first link taken starts it,
 * and it ends when the last one has ended. The library's unload (and the
 * process's exit) waits for the links still pending, each at most its
 * bound, and joins the thread: no descriptor and no thread is left behind.
 *
 * A process forked from one whose closer holds links starts afresh: the
 * other process's thread does not run there and is never joined, the copies
 * of its links are closed there without touching the links themselves (no
 * shutdown, no read), and the fork's own links get a thread of its own.
 */
class LinkCloser
{
public:
    using Clock = std::chrono::steady_clock;

    /**
     * \brief The library's closer, or null once the library is being unloaded
     * and the closer has gone (a link that ends later is closed at once).
     * \context Any thread.
     */
    static LinkCloser *Instance();

    LinkCloser();
    /// Waits for the pending links (each at most its bound) and joins the
    /// thread. \context The unload: no other thread uses the library.
    ~LinkCloser();
    LinkCloser(const LinkCloser &) = delete;
    LinkCloser &operator=(const LinkCloser &) = delete;

    /**
     * \brief Takes over \a fd, a connected TCP socket whose sending side is
     * shut: it is closed once the peer has closed its side, the link failed,
     * or \a boundMs have passed, whichever comes first.
     *
     * Never waits for a sensor (at most for the closer's last thread to
     * finish returning). Without a thread (none can be started) the socket
     * is closed at once. \context Any thread; the caller no longer uses \a fd.
     */
    void Take(int fd, unsigned int boundMs);
    /// Sockets taken and not closed yet.
    size_t PendingCount() const;

    /// \name Around a fork (the SDK's fork handlers, sdk/SdkFork.h)
    /// The lock is held across the fork, so the fork's copy of the closer is
    /// whole; the fork then lets go of the other process's thread and links.
    /// Each does nothing before the closer is made and once it is going.
    /// @{
    static void LockForFork();
    static void UnlockAfterForkInParent();
    static void StartAfreshInFork();
    /// @}

private:
    struct Pending
    {
        int fd;
        Clock::time_point deadline;
    };

    void Run();
    /// Closes link \a i of m_vLinks. \context The thread, m_mtx held.
    void CloseLinkLocked(size_t i);
    /// Reads what the peer sent; false once the link has ended (closed by
    /// the peer or failed) and the socket can go.
    static bool Drain(int fd, char *sink, size_t size);

    /// \context The fork's only thread, m_mtx held.
    void ForgetParentLocked();

    // Guards m_vIncoming, m_vLinks' changes, m_uiPending, m_bRunning,
    // m_bStopping, m_iWakeFd and m_thread.
    mutable std::mutex m_mtx;
    std::vector<Pending> m_vIncoming;  // taken, not yet seen by the thread
    // The links the thread waits on. Changed by the thread only, under
    // m_mtx, so that a fork finds them whole; the thread reads it unlocked.
    std::vector<Pending> m_vLinks;
    size_t m_uiPending = 0;            // taken and not closed
    bool m_bRunning = false;           // the thread runs; it clears this as it ends
    bool m_bStopping = false;          // the library unloads: links taken from now close at once
    int m_iWakeFd = -1;                // eventfd: a link was taken
    std::thread m_thread;              // the running thread, or the last one (to be joined)
};
