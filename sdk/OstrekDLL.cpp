#include "sdk/OstrekDLL.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/EthernetInterface.h"
#include "sdk/LinkCloser.h"
#include "sdk/SdkCommands.h"
#include "sdk/SdkFork.h"
#include "sdk/Singelton.h"
#include "sdk/TcpInterface.h"

namespace {

constexpr uint32_t kConnectExFifoSize = 41984000;
constexpr uint32_t kConnectExScannerBufferSize = 8405000;
constexpr uint32_t kMinScannerBufferSize = 1320000;
constexpr uint32_t kMinLibraryFifoSize = 4198400;

// Holds one family mutex of a slot for one call, after re-checking that the
// slot still holds the connection (a disconnect may have run while waiting).
// A call of a family that may ask the sensor for answers first takes its
// place in the slot's turns and waits for its family's turn there, so the
// turn goes to the calls in the order they came (the mutex is then free but
// for a disconnect). A handle being disconnected finds no connection, at
// once: the disconnect may be waiting for the caller (a read-data callback
// on the transport thread), and the connection is going anyway. Nor does a
// connection of the process this one was forked from, whose mutexes that
// process's threads may hold: looked at before any is taken.
class FamilyLock
{
public:
    FamilyLock(Singelton &table, void *handle, int family)
    {
        if (!handle)
            return;
        ScannerSlotLocks *locks = nullptr;
        const int slot = table.FindSlot(handle, &locks);
        if (slot < 0 || SdkFork::Inherited(locks->generation) || locks->closing.load() == handle)
            return;
        if (ScannerSlotLocks::TakesTurns(family)) {
            place.emplace(locks->turns, family);
            place->WaitForFamilyTurn();
        }
        mutex = &locks->family[family];
        mutex->lock();
        if (locks->owner.load() == handle && locks->closing.load() != handle)
            connection = table.m_pScanner[slot].load();
    }
    ~FamilyLock()
    {
        if (mutex)
            mutex->unlock();
        place.reset();  // after the mutex: the next call of the family finds it free
    }
    FamilyLock(const FamilyLock &) = delete;
    FamilyLock &operator=(const FamilyLock &) = delete;

    /// The live connection, or null: the caller answers -1000.
    COstrek *Connection() const { return connection; }

private:
    std::optional<CallTurns::Call> place;
    std::mutex *mutex = nullptr;
    COstrek *connection = nullptr;
};

/**
 * \brief The connection of the read-data callback that calls, when \a handle
 * names it: the call runs on its transport thread. Found without any lock,
 * so the call can be answered without one: a family mutex may be held by a
 * thread that waits for an answer only this thread can take in, once the
 * callback has returned. The connection stays while the callback runs (its
 * end stops this thread first). Null on any other thread, for another
 * handle, and for a connection being ended (every call answers -1000).
 */
COstrek *OwnCallbackConnection(Singelton &table, void *handle)
{
    if (!handle || EthernetInterface::CurrentOwnerHandle() != handle)
        return nullptr;
    ScannerSlotLocks *locks = nullptr;
    const int slot = table.FindSlot(handle, &locks);
    if (slot < 0 || locks->closing.load() == handle)
        return nullptr;
    COstrek *connection = table.m_pScanner[slot].load();
    return connection && !connection->IsClosing() ? connection : nullptr;
}

// Dotted-decimal IPv4 only: the platform's looser conversion takes text that
// is no address as 255.255.255.255 (a broadcast) and "127.1" as 127.0.0.1.
bool IsIpv4Address(const char *text)
{
    in_addr address{};
    return text && inet_pton(AF_INET, text, &address) == 1;
}

// A port number 1 to 65535 in decimal digits and nothing else: 70000 must
// not become 4464 by being cut to 16 bits.
bool IsPortNumber(const char *text)
{
    if (!text || !*text)
        return false;
    unsigned long value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || c - text >= 10)
            return false;
        value = value * 10 + unsigned(*c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::string HandleText(const void *handle)
{
    return ObjectIdText(handle);
}

// Takes \a mutex unless \a bound passes first. For the library's end
// only: a holder woken by the closing lets go at once, one that waits for a
// running read-data callback once the callback has returned (the bound does
// not pass while one runs), and one that does neither must not hold the end
// up beyond its bound. (The timed locks of the platform run on a clock that
// the thread checker cannot follow.)
bool LockBefore(std::mutex &mutex, EndBound &bound)
{
    while (!mutex.try_lock()) {
        bound.ExtendWhileACallbackRuns();
        if (bound.HasPassed())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One connection being ended, by Ostrek_Disconnect or the library's end, in
// the steps both take: Begin (the closing mark: every call answers -1000 at
// once, and every wait ends), the connection's StopTransport, then Finish
// (freed once no call is in it).
struct SlotEnd
{
    int slot;
    ScannerSlotLocks *locks;
    void *handle;
    COstrek *connection;

    /// \context The slot's disconnect mutex held (Finish releases it).
    void Begin()
    {
        locks->closing = handle;
        connection->BeginClosing();
    }

    /**
     * \brief Takes all the family mutexes, in order: every call still in
     * progress on the handle has returned, and later ones find it closing.
     * Then the connection is cleaned and freed and the slot is empty. With
     * \a bound, a call that has not returned by then keeps the connection
     * as it is (false): nothing is freed under a caller.
     * \context The slot's disconnect mutex held; released here.
     */
    bool Finish(Singelton &table, EndBound *bound)
    {
        int held = 0;
        for (; held < ScannerSlotLocks::kFamilyCount; ++held) {
            if (!bound)
                locks->family[held].lock();
            else if (!LockBefore(locks->family[held], *bound))
                break;
        }
        const bool freed = held == ScannerSlotLocks::kFamilyCount;
        if (freed) {
            connection->Cleaning();
            delete connection;
            // Owner first: a connect that finds the slot empty then sets its
            // own owner after this store, never before it.
            locks->owner = nullptr;
            table.m_pScanner[slot] = nullptr;
            locks->closing = nullptr;
        }
        while (held > 0)
            locks->family[--held].unlock();
        locks->disconnect.unlock();
        return freed;
    }
};

/**
 * \brief Lets go of this process's copy of a connection that the process
 * it was forked from made: that process's thread runs it, and its locks and
 * events may be held or waited on there. Only this process's copies of its
 * descriptors are closed (the link stays the other process's); nothing is
 * stopped, signalled, locked or freed. The slot is then empty here, and a
 * connect of this process uses it with a lock block of its own.
 * \return false when the slot no longer names \a handle (nothing done)
 * \context Caller holds the connect mutex (whole in a fork).
 */
bool LetGoOfInheritedLocked(Singelton &table, int slot, ScannerSlotLocks *locks, void *handle)
{
    if (!handle || locks->owner.load() != handle)
        return false;  // another thread of this process let go of it already
    COstrek *connection = table.m_pScanner[slot].load();
    // One that the other process was ending at the fork may be half gone.
    if (connection && locks->closing.load() != handle)
        connection->StopTransport();
    locks->owner = nullptr;
    table.m_pScanner[slot] = nullptr;
    return true;
}

} // namespace

OstrekDLL m_cDll;

OstrekDLL::OstrekDLL() : m_pSingelton(&Singelton::getInstance())
{
    // Made before the facade, so gone only after it: the facade's destructor
    // ends the connections still open, and their links go to the closer.
    LinkCloser::Instance();
    m_debugConfig = LoadLoggingConfig("", std::string());
}

OstrekDLL::~OstrekDLL()
{
    EndConnections();
    CloseLoggingConfig(m_debugConfig);
}

void OstrekDLL::EndConnections()
{
    Singelton &table = *m_pSingelton;
    const bool libraryEnds = this == &m_cDll;
    // From here no read-data callback starts: the end waits for those running
    // now, never for a moment in which none runs while new ones keep starting.
    // An object interface's end leaves the library's callbacks alone.
    if (libraryEnds)
        EthernetInterface::StopApplicationCallbacks();
    // Calls woken by the closing return at once; one that does not return
    // within the bound (a thread that does not run) keeps its connection,
    // which is then left as it is. At the library's end the bound does not
    // pass while a read-data callback runs: a call may be waiting for it.
    EndBound bound(std::chrono::milliseconds(TcpInterface::kCloseMs), libraryEnds);
    // A connect in progress is set up first: its connection is not freed
    // under it. The connect lock is not held beyond that, and nothing is
    // waited for while it is held: a read-data callback may fork (and a fork
    // takes the connect lock) or connect, and the end may be waiting for
    // that callback, directly or through a disconnect that waits for it.
    std::unique_lock<std::mutex> connecting;
    if (LockBefore(table.m_mtxConnect, bound))
        connecting = std::unique_lock<std::mutex>(table.m_mtxConnect, std::adopt_lock);
    // The library ends: no connect from here on (the flat functions would
    // reach a facade that is gone). Another facade object (an object
    // interface) ends the table's connections too, and the table serves new
    // ones afterwards. Sequentially consistent, before the calls are counted
    // (see SdkCall).
    if (libraryEnds)
        table.m_bEnded.store(true, std::memory_order_seq_cst);

    std::vector<SlotEnd> ending;
    ending.reserve(Singelton::kSlotCount);
    std::vector<int> disconnecting;
    // As Ostrek_Disconnect, in its steps: the closing mark and every wait
    // woken first, for all the connections, so that every call returns at
    // once and none holds up another's end; then each connection's transport
    // and the connection itself, once no call is in it. beginEnd is called
    // with the slot's disconnect mutex held, which it releases when it finds
    // nothing to end (false), and Finish releases else.
    const auto beginEnd = [&table](int slot, ScannerSlotLocks *locks, SlotEnd &e) {
        e = SlotEnd{slot, locks, locks->owner.load(), table.m_pScanner[slot].load()};
        // Empty (a disconnect ended it), or being set up by a connect that
        // outlasted the bound.
        if (!e.handle || !e.connection) {
            locks->disconnect.unlock();
            return false;
        }
        e.Begin();
        return true;
    };
    const auto finishEnd = [this, &table, &bound](SlotEnd &e) {
        e.connection->StopTransport();
        if (!e.Finish(table, &bound))
            LogError(m_debugConfig, ("scanner " + HandleText(e.handle) +
                                     " left as it is at the library's end: a call on it has not returned")
                                        .c_str());
    };
    for (int i = 0; i < Singelton::kSlotCount; ++i) {
        ScannerSlotLocks *locks = table.m_pSlotLocks[i].load();
        if (!locks)
            continue;
        if (SdkFork::Inherited(locks->generation)) {
            if (connecting)
                LetGoOfInheritedLocked(table, i, locks, locks->owner.load());
            continue;
        }
        // Held: a disconnect in progress, which has marked the connection
        // closing and may wait for a running callback. Looked at again below,
        // without the connect lock.
        if (!locks->disconnect.try_lock()) {
            disconnecting.push_back(i);
            continue;
        }
        SlotEnd e{};
        if (beginEnd(i, locks, e))
            ending.push_back(e);
    }
    if (connecting)
        connecting.unlock();
    // The slots the end holds are ended, each in turn, before it waits for
    // anything it does not hold: a read-data callback may be waiting for one
    // of their disconnect locks (an Ostrek_Disconnect of another connection
    // that looked at the slot before the end began), and the end must not
    // wait for that callback meanwhile, as it does to stop the callback's
    // transport or to let a disconnect that waits for it finish. Only
    // connections without the application's callback can be such a target
    // (a disconnect of one with it is refused on a callback's thread), and
    // they run no application code, so they go first and their ends never
    // wait for a callback. While the end then stops a transport that runs
    // the callback, the locks it still holds are those of connections that
    // run it too, which no callback waits for.
    std::stable_partition(ending.begin(), ending.end(),
                          [](const SlotEnd &e) { return !e.locks->applicationCallback.load(); });
    for (SlotEnd &e : ending)
        finishEnd(e);
    // A disconnect in progress ends its connection itself; it is waited for
    // (its disconnect mutex) as long as a read-data callback runs, which it
    // may be waiting for, and for the bound after. Should it outlast that (a
    // call that does not leave holds it up), the connection is left to it.
    // Else the slot is looked at once more: a disconnect that found another
    // handle than its own lets go at once, and the end ends the connection.
    for (int i : disconnecting) {
        ScannerSlotLocks *locks = table.m_pSlotLocks[i].load();
        SlotEnd e{};
        if (LockBefore(locks->disconnect, bound) && beginEnd(i, locks, e))
            finishEnd(e);
    }
    // Calls woken above may still be on their way out: one that waited for a family lock
    // looks at the slot once it has it, after the connection has gone; a disconnect that
    // ended a connection itself returns once it has freed it. The library's code and data
    // must stay until each has left (at an unload they are unmapped next), and until no
    // read-data callback runs (one of a connection the end could not stop: its code
    // returns into the library too).
    if (libraryEnds && !table.WaitForCallsToLeave(bound))
        LogError(m_debugConfig, "a call has not returned at the library's end");
}

void *OstrekDLL::Connect(char *ip, char *port, int timeoutMs, int udpMode, char *localIp, char *localPort)
{
    const SdkCall call(*m_pSingelton);
    return ConnectChecked(ip, port, timeoutMs, udpMode, localIp, localPort, true);
}

void *OstrekDLL::ConnectDevice(char *ip, char *port, int timeoutMs)
{
    const SdkCall call(*m_pSingelton);
    return ConnectChecked(ip, port, timeoutMs, 0, nullptr, nullptr, false);
}

void *OstrekDLL::ConnectChecked(char *ip, char *port, int timeoutMs, int udpMode, char *localIp, char *localPort,
                                bool withReadData)
{
    if (!ip || !port)
        return nullptr;
    const bool localGiven = localIp && localPort;
    if (!IsIpv4Address(ip) || !IsPortNumber(port) ||
        (udpMode != 0 && localGiven && (!IsIpv4Address(localIp) || !IsPortNumber(localPort)))) {
        LogError(m_debugConfig, ("connect refused: \"" + std::string(ip) + "\" port \"" + std::string(port) +
                                 "\" is not an IPv4 address and a port 1 to 65535")
                                    .c_str());
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_pSingelton->m_mtxConnect);
    if (m_pSingelton->m_bEnded)
        return nullptr;
    return ConnectUnlocked(ip, port, timeoutMs, udpMode, localIp, localPort, false, withReadData);
}

void OstrekDLL::ConnectEx(void * /*reserved*/, char *ip, char *port, int timeoutMs)
{
    const SdkCall call(*m_pSingelton);
    if (!ip || !port || !IsIpv4Address(ip) || !IsPortNumber(port))
        return;  // silent, as the handle-less connect is about everything
    std::lock_guard<std::mutex> lock(m_pSingelton->m_mtxConnect);
    if (!m_pSingelton->m_bEnded)
        ConnectUnlocked(ip, port, timeoutMs, 0, nullptr, nullptr, true, true);
}

// Caller holds the connect mutex.
void *OstrekDLL::ConnectUnlocked(char *ip, char *port, int timeoutMs, int udpMode, char *localIp, char *localPort,
                                 bool extended, bool withReadData)
{
    Singelton &table = *m_pSingelton;
    // Any empty slot will do: a disconnected or failed connection frees its
    // slot, so connect/disconnect cycles never run the table out.
    const int slot = table.FindFreeSlot();
    ScannerSlotLocks *locks = slot < 0 ? nullptr : table.SlotLocksForConnect(slot);
    if (!locks) {
        if (!extended)
            LogError(m_debugConfig, "exceed maximum allowed scanners");
        return nullptr;
    }

    COstrek *connection = nullptr;
    try {
        connection = new COstrek();
    } catch (const std::bad_alloc &) {
        if (extended)
            LogInfo(m_debugConfig, "instantiate COstrek object was not successful");
        else
            LogError(m_debugConfig, "instantiate COstrek object was not successful");
        return nullptr;
    }
    // The slot is taken from here; its handle names the connection only once
    // it is set up, so no end finds it (and frees it) under this connect.
    table.m_pScanner[slot] = connection;
    void *handle = table.NewHandle();
    connection->SetHandle(handle);
    connection->SetCallTurns(&locks->turns);
    LogInfo(m_debugConfig,
            ("connecting scanner " + HandleText(handle) + " - IP: " + std::string(ip) + " ...").c_str());

    // Before the transport thread starts: a disconnect from a callback looks at it.
    const bool applicationCallback = withReadData && m_fnReadData;
    locks->applicationCallback = applicationCallback;
    if (!extended)
        connection->SetProductionMode(table.m_bProductionMode);
    bool ok = false;
    try {
        ok = connection->InitVariablen(ip, port, static_cast<unsigned int>(timeoutMs), m_pUser,
                                       applicationCallback ? m_fnReadData : nullptr,
                                       extended ? kConnectExFifoSize : table.m_uiFifoSize.load(),
                                       extended ? kConnectExScannerBufferSize : table.m_uiScannerBufferSize.load(),
                                       udpMode, localIp, localPort);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) {
        // Also for the handle-less connect: a connection without a running
        // transport would hold its slot until unload and deliver nothing.
        connection->Cleaning();
        table.m_pScanner[slot] = nullptr;
        delete connection;
        return nullptr;
    }
    if (slot >= table.m_iSlotCount.load())
        table.m_iSlotCount = slot + 1;
    locks->owner = handle;
    return handle;
}

void *OstrekDLL::Disconnect(void *handle)
{
    const SdkCall call(*m_pSingelton);
    if (!handle)
        return nullptr;
    Singelton &table = *m_pSingelton;
    ScannerSlotLocks *locks = nullptr;
    const int slot = table.FindSlot(handle, &locks);
    if (slot < 0)
        return handle;
    // A connection of the process this one was forked from: this process's
    // copy goes, without a lock of the slot's (the other process's threads
    // may hold them).
    if (SdkFork::Inherited(locks->generation)) {
        std::lock_guard<std::mutex> connecting(table.m_mtxConnect);
        return LetGoOfInheritedLocked(table, slot, locks, handle) ? nullptr : handle;
    }
    // A disconnect waits for the connection's transport thread. From a
    // read-data callback, that thread may be this one, or one that waits for
    // this one (its own callback disconnecting this callback's connection):
    // refused, before the disconnect mutex, for which the other may wait
    // too. Only a connection that runs the application's callback can be
    // either; the library's own connections (GenTL devices) run no
    // application code, so closing them works from any thread.
    if (EthernetInterface::IsTransportThread() && locks->applicationCallback.load()) {
        LogError(m_debugConfig, ("disconnect of scanner " + HandleText(handle) +
                                 " refused: called from a read-data callback")
                                    .c_str());
        return handle;
    }
    LogInfo(m_debugConfig, ("scanner " + HandleText(handle) + " disconnected.").c_str());
    if (void (*hook)(void *) = table.m_pfnDisconnectBeforeLock.load())
        hook(handle);
    // Held from here to the end (Finish releases it): only a disconnect
    // (holding it) frees the connection, so it is alive here when the slot
    // still names it.
    locks->disconnect.lock();
    if (locks->owner.load() != handle) {
        locks->disconnect.unlock();
        return handle;
    }
    SlotEnd e{slot, locks, handle, table.m_pScanner[slot].load()};
    // From here every call on the handle answers -1000 at once, and those
    // that wait (reads, replies, a send to a sensor that stopped reading)
    // return now instead of at the end of their time-outs, which may be
    // endless.
    e.Begin();
    // The transport thread ends before any family mutex is taken: a
    // read-data callback running on it that calls the SDK is never waited
    // for by the mutex it waits for. The sensor is not waited for either.
    e.connection->StopTransport();
    e.Finish(table, nullptr);
    return nullptr;
}

int OstrekDLL::GetConnectStatus(void *handle, int *status)
{
    const SdkCall call(*m_pSingelton);
    if (!handle)
        return OSTREK_INVALIDHANDLE;
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kConnectStatus);
    if (!lock.Connection()) {
        if (status)
            *status = COstrek::kStatusNotReady;
        return OSTREK_INVALIDHANDLE;
    }
    if (status)
        *status = lock.Connection()->GetConnectStatus();
    return 0;
}

int OstrekDLL::GetVersion(unsigned char *buffer, int bufferSize)
{
    const SdkCall call(*m_pSingelton);
    const size_t length = std::strlen(COstrek::kLibraryVersion);
    if (!buffer)
        return -1;
    if (bufferSize > static_cast<int>(length)) {
        std::memcpy(buffer, COstrek::kLibraryVersion, length + 1);
        return static_cast<int>(length);
    }
    if (bufferSize > 0)
        buffer[0] = '?';
    return -1;
}

int OstrekDLL::GetRawData(void *handle, unsigned char *buffer, int bufferSize, int reserved)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kRawData);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    // A negative size would widen to a huge one (only -1 widens to the
    // refused 0xFFFFFFFF) and the whole container would go to a buffer the
    // caller called smaller than nothing.
    if (bufferSize < 0)
        return -1;
    return lock.Connection()->GetRawData(buffer, static_cast<unsigned int>(bufferSize),
                                         static_cast<unsigned int>(reserved));
}

int OstrekDLL::ResetDllFiFo(void *handle)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kResetFifo);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    lock.Connection()->ResetDllFiFo();
    return 0;
}

int OstrekDLL::GetDllFiFoState(void *handle)
{
    const SdkCall call(*m_pSingelton);
    uint64_t fillBytes = 0;
    {
        FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kFifoState);
        if (!lock.Connection())
            return OSTREK_INVALIDHANDLE;
        fillBytes = lock.Connection()->Fifo().FillBytes();
    }
    // The library's size now, not the connection's: that is what callers set.
    const uint32_t size = m_pSingelton->m_uiFifoSize.load();
    if (size == 0)
        return 0;
    return static_cast<int>(static_cast<double>(fillBytes) / size * 100.0);
}

void OstrekDLL::SetReadDataCallback(void *user, void *callback)
{
    const SdkCall call(*m_pSingelton);
    using Callback = void (*)(void *, char *, int);
    // A connect on another thread copies the setting under the same lock.
    std::lock_guard<std::mutex> lock(m_pSingelton->m_mtxConnect);
    if (callback) {
        Callback function = reinterpret_cast<Callback>(callback);
        m_fnReadData = [function, user](char *data, int length) { function(user, data, length); };
    } else {
        m_fnReadData = nullptr;
    }
    m_pUser = nullptr;
}

int OstrekDLL::WriteData(void *handle, char *text, int length)
{
    const SdkCall call(*m_pSingelton);
    // The text is copied to be looked at: a text of up to 2 GiB without a
    // NUL that finds no memory is not sent, and nothing changes.
    try {
        if (!handle)
            return WriteLibrarySetting(text, length);
        // A read-data callback's write on its own connection waits for no
        // other thread's write (an echo-mode write there waits for a sync
        // container this thread takes in).
        COstrek *own = OwnCallbackConnection(*m_pSingelton, handle);
        FamilyLock lock(*m_pSingelton, own ? nullptr : handle, ScannerSlotLocks::kWrite);
        COstrek *connection = own ? own : lock.Connection();
        if (!connection)
            return OSTREK_INVALIDHANDLE;
        if (length < 0)
            return text ? -1 : -2;
        return connection->WriteData(text, static_cast<unsigned int>(length));
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int OstrekDLL::GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                              unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer,
                              int rawBufferSize, int *pictureCounter)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kProfile);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->GetXZIExtended(x, z, intensity, peakWidth, capacity, encoder, userIO, timeoutMs,
                                             rawBuffer, rawBufferSize, pictureCounter);
}

int OstrekDLL::GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                        unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                        unsigned int timeoutMs)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kImage);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->GetImage(buffer, bufferSize, widthX, heightZ, offsetX, offsetZ, stepX, stepZ,
                                       timeoutMs);
}

int OstrekDLL::GetRangeImage(void *handle, unsigned short *image, int imageSize, int timeoutMs,
                             bool *pictureCounterGap, int *pictureCounters, int *encoders, unsigned int *timestamps)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kProfile);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->GetRangeImage(handle, image, imageSize, timeoutMs, pictureCounterGap,
                                            pictureCounters, encoders, timestamps);
}

int OstrekDLL::GetInfo(void *handle, char *buffer, int bufferSize, char *kind)
{
    const SdkCall call(*m_pSingelton);
    // A read-data callback's query of its own connection answers at once: the
    // GetInfo family mutex may be held by a thread waiting for a reply that
    // this thread takes in only after the callback.
    if (COstrek *own = OwnCallbackConnection(*m_pSingelton, handle))
        return own->GetInfo(handle, buffer, bufferSize, kind);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kInfo);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->GetInfo(handle, buffer, bufferSize, kind);
}

int OstrekDLL::ReadData(void *handle, char *name, char *buffer, int bufferSize, int cacheMode)
{
    const SdkCall call(*m_pSingelton);
    // As GetInfo: a read-data callback's read of its own connection waits for
    // no other thread's read.
    if (COstrek *own = OwnCallbackConnection(*m_pSingelton, handle))
        return own->ReadData(name, buffer, bufferSize, cacheMode);
    // A read that asks the sensor nothing (an acquisition reads the last
    // profile's values with each one) is answered under a mutex of its own,
    // which no call holds while it waits: never in line behind a read that
    // waits for the sensor's reply. Its mutex keeps the connection as the
    // family mutexes do: a disconnect frees it only once the read returned.
    {
        FamilyLock quiet(*m_pSingelton, handle, ScannerSlotLocks::kQuietRead);
        if (!quiet.Connection())
            return OSTREK_INVALIDHANDLE;
        int result = 0;
        if (quiet.Connection()->ReadDataWithoutQuery(name, buffer, bufferSize, cacheMode, result))
            return result;
    }
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kReadData);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->ReadData(name, buffer, bufferSize, cacheMode);
}

int OstrekDLL::Linearize(void *handle, double column, double row, double *x, double *z)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kLinearize);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->Linearize2(column, row, x, z);
}

int OstrekDLL::SetLinearizationFile(void *handle, char *path)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kLinearizationFile);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    return lock.Connection()->SetLinearizationFile(path);
}

int OstrekDLL::GetLinDatType(void *handle, void *out, int size)
{
    const SdkCall call(*m_pSingelton);
    FamilyLock lock(*m_pSingelton, handle, ScannerSlotLocks::kLinDatType);
    if (!lock.Connection())
        return OSTREK_INVALIDHANDLE;
    if (!out)
        return -1;
    return lock.Connection()->GetLinDatType(out, size);
}

int OstrekDLL::WriteLibrarySetting(char *text, int length)
{
    // A negative length is refused before the text is looked at, as a null
    // text is; a zero one gives an empty text, which names no setting.
    if (!text || length < 0)
        return -1;
    const std::string command(text, strnlen(text, static_cast<size_t>(length)));
    // The first library setting named anywhere in the text.
    const char *setting = nullptr;
    for (const SdkValueCommand &candidate : kSdkValueCommands) {
        if (candidate.scope == SdkCommandScope::Library && command.find(candidate.name) != std::string::npos) {
            setting = candidate.name;
            break;
        }
    }
    if (!setting)
        return OSTREK_INVALIDHANDLE;
    const size_t equals = command.rfind('=');
    if (equals == std::string::npos)
        return -1;
    std::string value = command.substr(equals + 1);
    const size_t cr = value.rfind('\r');
    if (cr != std::string::npos)
        value.resize(cr);

    const std::string name(setting);
    const std::string errorText = name + " error. ";
    errno = 0;
    char *end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str()) {
        LogError(m_debugConfig, errorText.c_str());
        return -1;
    }
    if (*end != '\0')
        return -1;
    // A number of digits alone is a value, however large: beyond 64 bits it
    // is out of bounds like any beyond the setting's own.
    const bool beyond64Bits = errno == ERANGE;
    const int textLength = static_cast<int>(command.size());
    Singelton &table = *m_pSingelton;

    if (name == "SetProductionMode") {
        if (beyond64Bits || number < INT32_MIN || number > INT32_MAX) {
            LogError(m_debugConfig, errorText.c_str());
            return kSdkValueOutOfBounds;
        }
        table.m_bProductionMode = number != 0;
        LogInfo(m_debugConfig, "SetProductionMode is successful. ");
        return textLength;
    }

    // A size must be a positive 32-bit number: a negative one would wrap to a
    // huge unsigned size, and a zero FIFO size would divide by zero in the
    // fill level.
    if (beyond64Bits || number <= 0 || number > UINT32_MAX) {
        LogError(m_debugConfig, errorText.c_str());
        return kSdkValueOutOfBounds;
    }
    const uint32_t size = static_cast<uint32_t>(number);
    if (name == "SetScannerBufferSize") {
        if (size < kMinScannerBufferSize) {
            LogError(m_debugConfig, ("Error in SetScannerBufferSize, the given value for buffersize is less than "
                                     "the minimum " + std::to_string(kMinScannerBufferSize) + " allowed")
                                        .c_str());
            return kSdkValueOutOfBounds;
        }
        table.m_uiScannerBufferSize = size;
    } else if (name == "SetLibraryScannerFiFoSize") {
        if (size < kMinLibraryFifoSize) {
            LogError(m_debugConfig, ("Error in SetLibraryScannerFiFoSize, the given value for buffersize is "
                                     "smaller than the minimum " + std::to_string(kMinLibraryFifoSize) +
                                     " allowed.")
                                        .c_str());
            return kSdkValueOutOfBounds;
        }
        table.m_uiFifoSize = size;
    } else {
        table.m_uiFifoSize = size;
    }
    LogInfo(m_debugConfig, (name + " " + value + " is successful.").c_str());
    return textLength;
}

// The flat functions take their texts as const char*; the facade keeps the
// exported signatures it has always had (char*), and reads those texts only.
namespace {
char *FacadeText(const char *text) { return const_cast<char *>(text); }
} // namespace

extern "C" {

void *Ostrek_Connect(const char *ip, const char *port, int timeoutMs) { return m_cDll.Connect(FacadeText(ip), FacadeText(port), timeoutMs, 0, nullptr, nullptr); }
void Ostrek_ConnectEx(void *reserved, const char *ip, const char *port, int timeoutMs) { m_cDll.ConnectEx(reserved, FacadeText(ip), FacadeText(port), timeoutMs); }
void *Ostrek_Disconnect(void *handle) { return m_cDll.Disconnect(handle); }
int Ostrek_GetConnectStatus(void *handle, int *status) { return m_cDll.GetConnectStatus(handle, status); }
int Ostrek_GetRawData(void *handle, unsigned char *buffer, int bufferSize, int reserved) { return m_cDll.GetRawData(handle, buffer, bufferSize, reserved); }
int Ostrek_ResetDllFiFo(void *handle) { return m_cDll.ResetDllFiFo(handle); }
int Ostrek_GetDllFiFoState(void *handle) { return m_cDll.GetDllFiFoState(handle); }
int Ostrek_GetVersion(unsigned char *buffer, int bufferSize) { return m_cDll.GetVersion(buffer, bufferSize); }
void Ostrek_SetReadDataCallback(void *user, void *callback) { m_cDll.SetReadDataCallback(user, callback); }
int Ostrek_WriteData(void *handle, const char *text, int length) { return m_cDll.WriteData(handle, FacadeText(text), length); }
int Ostrek_GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity, unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer, int rawBufferSize, int *pictureCounter) { return m_cDll.GetXZIExtended(handle, x, z, intensity, peakWidth, capacity, encoder, userIO, timeoutMs, rawBuffer, rawBufferSize, pictureCounter); }
int Ostrek_GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ, unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ, unsigned int timeoutMs) { return m_cDll.GetImage(handle, buffer, bufferSize, widthX, heightZ, offsetX, offsetZ, stepX, stepZ, timeoutMs); }
int Ostrek_GetRangeImage(void *handle, unsigned short *image, int imageSize, int timeoutMs, bool *pictureCounterGap, int *pictureCounters, int *encoders, unsigned int *timestamps) { return m_cDll.GetRangeImage(handle, image, imageSize, timeoutMs, pictureCounterGap, pictureCounters, encoders, timestamps); }
int Ostrek_GetInfo(void *handle, char *buffer, int bufferSize, const char *kind) { return m_cDll.GetInfo(handle, buffer, bufferSize, FacadeText(kind)); }
int Ostrek_ReadData(void *handle, const char *name, char *buffer, int bufferSize, int cacheMode) { return m_cDll.ReadData(handle, FacadeText(name), buffer, bufferSize, cacheMode); }

void *Ostrek_ConnectUDP(const char *ip, const char *port, const char *localIp, const char *localPort) { return m_cDll.Connect(FacadeText(ip), FacadeText(port), 0, 1, FacadeText(localIp), FacadeText(localPort)); }
int Ostrek_Linearize(void *handle, double column, double row, double *x, double *z) { return m_cDll.Linearize(handle, column, row, x, z); }
int Ostrek_SetLinearizationFile(void *handle, const char *path) { return m_cDll.SetLinearizationFile(handle, FacadeText(path)); }
int Ostrek_GetLinDatType(void *handle, void *out, int size) { return m_cDll.GetLinDatType(handle, out, size); }
int Ostrek_ConvertMmToPix(void *handle, double x1, double z1, double x2, double z2, int *columnStart, int *rowStart, int *columnEnd, int *rowEnd) { return m_cDll.ConvertMmToPix(handle, x1, z1, x2, z2, columnStart, rowStart, columnEnd, rowEnd); }
}
