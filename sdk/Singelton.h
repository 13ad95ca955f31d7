#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "sdk/CallTurns.h"

class COstrek;
class EndBound;

/**
 * The lock block of one slot: one mutex per family of API calls, so calls of
 * one kind on one connection run one after the other while other kinds run
 * beside them, and the owner handle the slot holds.
 *
 * Ostrek_Disconnect takes its own mutex, marks the handle closing, stops the
 * connection's transport, then takes every family mutex in ascending order
 * and releases them in descending order; every other call holds exactly one
 * at a time, unless its handle is closing.
 *
 * A block belongs to the process generation it was made for (sdk/SdkFork.h):
 * in a fork, another process's threads may hold its mutexes for good, so
 * every call looks at the generation before it takes one, and the fork's own
 * connections get blocks of their own.
 */
struct ScannerSlotLocks
{
    enum Family {
        kConnectStatus = 0,
        kRawData = 1,
        kProfile = 2,
        kInfo = 3,
        kWrite = 4,
        kLinearize = 5,
        kLinearizationFile = 6,
        kResetFifo = 7,
        kFifoState = 8,
        kLinDatType = 9,
        kReadData = 10,
        kImage = 11,
        // Ostrek_ReadData's reads that ask the sensor nothing (a live value,
        // the cache as it is, the SDK's own values): they never wait for the
        // reads that ask it, and hold their mutex only while they copy.
        kQuietRead = 12,
        kFamilyCount = 13
    };

    /// The families whose calls may ask the sensor for answers: each such
    /// call takes its place in turns before it takes its family's mutex.
    static constexpr bool TakesTurns(int f) { return f == kInfo || f == kReadData || f == kWrite; }

    std::mutex family[kFamilyCount];
    // The order in which the calls of those families get their family's
    // turn and the connection's exchange turn; the slot's connection is
    // given it (COstrek::SetCallTurns). Its mutex is held briefly, never
    // while another lock is waited for.
    CallTurns turns;
    // Held by Ostrek_Disconnect from just after its first look at the slot to
    // its end, so two disconnects of one handle never both act on the
    // connection (the first wakes its waiting readers before it takes the
    // families); and by the library's end while it ends the connection. A
    // read-data callback may wait for it (a disconnect of a connection that
    // runs no callback), so its holder never waits for a callback that may.
    std::mutex disconnect;
    // The handle of the slot's connection, null when none. Written under the
    // connect mutex (connect) or with all the family mutexes held
    // (disconnect); read without a lock by handle validation.
    std::atomic<void *> owner{nullptr};
    // The handle being disconnected, null when none: from the disconnect's
    // start every call on it answers -1000 at once, without waiting for a
    // family mutex. Written under the disconnect mutex; read without a lock.
    std::atomic<void *> closing{nullptr};
    // Whether the slot's connection runs the application's read-data
    // callback: a disconnect from a transport thread decides by it before it
    // takes the disconnect mutex. Written under the connect mutex before owner.
    std::atomic<bool> applicationCallback{false};
    // The process generation the block serves; written once, under the
    // connect mutex, before the block is published for its slot.
    uint64_t generation = 0;
};

/**
 * The SDK's connection table: 200 slots, each a live connection or empty, and
 * the library-wide settings that later connections take over.
 *
 * Lock order: m_mtxConnect, then a slot's disconnect mutex, then its family
 * mutexes in ascending order.
 *
 * The lock blocks are never freed: a call holds its slot's block from its
 * first look, and at the process's exit calls may still run while the
 * library ends its connections. Those of the process that loaded the library
 * live in the table itself; a fork makes new ones (on the heap) for the slots
 * it connects, and the old ones stay as they are. The table has no
 * destructor, so it stays valid until the process is gone.
 */
class Singelton
{
public:
    static constexpr int kSlotCount = 200;
    static constexpr uint32_t kDefaultFifoSize = 41984000;
    static constexpr uint32_t kDefaultScannerBufferSize = 8405000;

    static Singelton &getInstance();

    /// The slot whose lock block names handle as owner, or -1 (also once the
    /// library has ended); \a locks, when given, receives that block. Reads
    /// without a lock.
    int FindSlot(const void *handle, ScannerSlotLocks **locks = nullptr) const;
    /// The lowest slot holding no connection, or -1. Caller holds m_mtxConnect.
    int FindFreeSlot() const;
    /**
     * \brief The lock block a connect in \a slot uses: the slot's own when it
     * serves this process generation, else a new one, published for the slot
     * (null when there is no memory for it).
     * \context Caller holds m_mtxConnect; the slot holds no connection.
     */
    ScannerSlotLocks *SlotLocksForConnect(int slot);
    /// The first handle of the process, 2^41: far above small integers, far
    /// from the addresses at which the system puts a program, its heap and its
    /// mappings, and apart from the GenTL handle values (2^40 + 1 on).
    static constexpr uint64_t kFirstHandle = uint64_t(1) << 41;
    /**
     * \brief A handle never handed out before in this process: kFirstHandle,
     * then counted up by one.
     *
     * Handles are opaque numbers, not addresses: a connection made after a
     * disconnect never gets the handle of the one that went (as it could get
     * its address), so a stale handle stays unknown (-1000) and never
     * reaches another sensor; and an integer passed by mistake (an index, a
     * count) or the address of an object is no handle either. Caller holds
     * m_mtxConnect.
     */
    void *NewHandle();
    /**
     * \brief The connection \a handle names, or null.
     * \context Reads without a lock: only for a caller that keeps the
     * connection from going (under one of its family mutexes, or a test
     * that disconnects it itself).
     */
    COstrek *ConnectionOf(const void *handle) const;
    /**
     * \brief Waits until no call counted by SdkCall is in progress and no read-data
     * callback of the application runs (on another thread than the caller's), or \a bound
     * has passed: true when none is. While a callback runs, the bound is extended.
     *
     * Looks every millisecond rather than being woken: a leaving call's count is the last
     * thing it changes in the library, and it must not go on to wake anyone (that would be
     * more of the library's code and data after its count, and a wake-up hands the
     * processor to the woken thread at once on a busy machine). The count is read
     * sequentially consistent, after m_bEnded was so stored (see SdkCall).
     * \context The library's end, after it has set m_bEnded and woken every wait.
     */
    bool WaitForCallsToLeave(EndBound &bound) const;

    // The slot's connection from the start of its connect (the slot is taken)
    // to its end; calls find it only once its block names it as owner.
    std::atomic<COstrek *> m_pScanner[kSlotCount] = {};
    // Null until the slot's first connect, then &m_slotLocks[slot]; in a fork,
    // a block of its own once it connects there.
    std::atomic<ScannerSlotLocks *> m_pSlotLocks[kSlotCount] = {};
    ScannerSlotLocks m_slotLocks[kSlotCount];
    // One more than the highest slot ever taken; never lowered while loaded.
    std::atomic<int> m_iSlotCount{0};
    std::atomic<uint32_t> m_uiFifoSize{kDefaultFifoSize};
    std::atomic<uint32_t> m_uiScannerBufferSize{kDefaultScannerBufferSize};
    std::atomic<bool> m_bProductionMode{false};
    // Guards slot choice, slot contents and m_iSlotCount during a connect, the
    // connects' look at m_bEnded and the letting go of inherited connections.
    // Whole in a fork: the fork handlers hold it across the fork.
    std::mutex m_mtxConnect;
    // The library has ended its connections (unload or exit): no connect, and
    // no handle names a connection any more.
    std::atomic<bool> m_bEnded{false};
    // Calls of the interface in progress that began before m_bEnded was set (SdkCall): the
    // library's end waits for them to leave before the library may be unmapped. 0 in a
    // fork: the calls of the process it was forked from are that process's threads, and no
    // call forks or runs an application's code on its caller's thread.
    std::atomic<int> m_iCallsInProgress{0};
    uint64_t m_uiHandlesMade = 0;  // handles NewHandle gave so far; under m_mtxConnect
    // A test's hook, null in use: Ostrek_Disconnect calls it with its handle between its look
    // at the slot and its lock of the slot's disconnect mutex, where a busy machine may hold
    // the thread up for any time, so that a test can hold it there.
    std::atomic<void (*)(void *)> m_pfnDisconnectBeforeLock{nullptr};

private:
    Singelton() = default;
};

/**
 * How long the library's end waits for calls to leave (a lock a call holds, the calls in
 * progress): a span from the end's start; but while a read-data callback of the application
 * runs (EthernetInterface::ApplicationCallbacksRunningElsewhere), the bound does not pass:
 * each look that finds one running moves the deadline to the span after it.
 *
 * Why: a callback runs as long as the application makes it, and a call may wait for it
 * (Ostrek_Disconnect of its connection waits for the transport thread); such a call leaves
 * promptly once the callback has returned, but not before, and its code, like the
 * callback's return, is the library's. A call held up by anything else (a thread the
 * system does not run, a call stuck elsewhere) is waited for no longer than the span, and
 * neither is a call while no callback runs: the end never waits for good on a lock or a
 * call, only on a callback that never returns (the application's own doing).
 *
 * No callback starts once the library's end has begun (StopApplicationCallbacks), so the
 * callbacks it waits for are those running at its start.
 *
 * An end that does not unmap the library (an object interface's) waits for the span only.
 *
 * A wait polls: ExtendWhileACallbackRuns, then HasPassed, at each look.
 */
class EndBound
{
public:
    using Clock = std::chrono::steady_clock;

    EndBound(std::chrono::milliseconds span, bool whileCallbacksRun)
        : m_span(span), m_deadline(Clock::now() + span), m_bWhileCallbacksRun(whileCallbacksRun)
    {
    }

    /// Moves the deadline to the span from now when a read-data callback runs (see above).
    void ExtendWhileACallbackRuns();
    /// Whether the deadline has passed.
    bool HasPassed() const { return Clock::now() >= m_deadline; }
    /// Whether a read-data callback runs (on another thread); false when the bound does not
    /// wait for them.
    bool IsACallbackRunning() const;

private:
    std::chrono::milliseconds m_span;
    Clock::time_point m_deadline;
    bool m_bWhileCallbacksRun;
};

/**
 * One call of the SDK's interface (a flat function, a facade or object interface method),
 * counted from its entry to its return in the table's calls in progress, so that the
 * library's end can return, and the library be unmapped, only once every call has left it.
 *
 * Declared first in the call, so that its end is the call's last step: after the count
 * is lowered, the call touches nothing of the library's data and wakes nobody; only the few
 * instructions of its return remain. The library's code stays mapped until its end has seen
 * the count at 0 (it looks every millisecond) and the rest of the unload has run, so the one
 * window left is a thread that the system stops within those instructions and keeps from
 * running for all that time.
 * A call that begins once the library has ended (m_bEnded) is not counted: it answers at
 * once, and a program that calls into a library it unloads at the same time races itself.
 * Cheap: one atomic add and one subtract, and a look at m_bEnded; no lock.
 */
class SdkCall
{
public:
    explicit SdkCall(Singelton &table) : m_piCalls(&table.m_iCallsInProgress)
    {
        // Counted first, then the look: the end stores m_bEnded first, then reads the count.
        // All four are sequentially consistent, so they fall in one total order: an end
        // whose read misses this add came before it, so its store came before this load,
        // which sees m_bEnded. (Each side stores, then loads.)
        m_piCalls->fetch_add(1, std::memory_order_seq_cst);
        if (table.m_bEnded.load(std::memory_order_seq_cst)) {
            m_piCalls->fetch_sub(1);
            m_piCalls = nullptr;
        }
    }
    ~SdkCall()
    {
        if (m_piCalls)
            m_piCalls->fetch_sub(1, std::memory_order_release);
    }
    SdkCall(const SdkCall &) = delete;
    SdkCall &operator=(const SdkCall &) = delete;

private:
    std::atomic<int> *m_piCalls;
};
