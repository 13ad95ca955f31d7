#include "sdk/COstrek.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/TcpInterface.h"
#include "sdk/UdpInterface.h"

namespace {

const char kHostLibraryVersionCommand[] = "SetHostLibraryVersion=1.15.0 x64\r";
const char kInitializeAcquisitionCommand[] = "SetInitializeAcquisition\r";
// What the sensor answers: each text that names one of these asks for one
// answer of its kind ("get_xmldescriptor" also stands in
// "get_xmldescriptorexpert").
struct NamedRequest
{
    const char *name;
    PendingAnswers::Kind kind;
};
const NamedRequest kNamedRequests[] = {
    {"get_xmldescriptor", PendingAnswers::Kind::Reply},
    {"GetSettings=", PendingAnswers::Kind::Reply},
    {"SetRequestSyncContainer", PendingAnswers::Kind::Sync},
};

// Every request the length bytes of text name, in the order they stand.
void FindRequests(const char *text, size_t length, std::vector<std::pair<size_t, PendingAnswers::Kind>> &found)
{
    for (const NamedRequest &request : kNamedRequests) {
        const size_t n = std::strlen(request.name);
        for (size_t at = 0; at < length;) {
            const void *hit = memmem(text + at, length - at, request.name, n);
            if (!hit)
                break;
            const size_t offset = size_t(static_cast<const char *>(hit) - text);
            found.emplace_back(offset, request.kind);
            at = offset + n;
        }
    }
    std::sort(found.begin(), found.end());
}

uint32_t MonotonicMs()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Nanoseconds, so an interval measured with it is never cut short by rounding to whole
// milliseconds at both ends.
uint64_t MonotonicNs64()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The clock of the pending requests' times.
uint64_t MonotonicMs64()
{
    return MonotonicNs64() / 1000000u;
}

} // namespace

template <typename Look>
auto COstrek::WithAnswers(Look &&look)
{
    std::vector<PendingAnswers::Lost> lost;
    bool earlier = false;
    auto result = [&] {
        HeldLock<std::mutex> lock(m_mtxAnswers);
        m_answers.TakeLost(MonotonicMs64());
        auto looked = look();
        m_answers.TakeLostRecords(lost);
        const uint64_t due = m_answers.LossDueMs();
        earlier = due < m_uiLossDueMs.exchange(due);
        return looked;
    }();
    // The transport thread may sleep with no wake planned; it takes the loss
    // and logs it when it falls due, also when no call looks then.
    if (earlier && m_pEthernet)
        m_pEthernet->WakeIdleWait();
    if (!lost.empty()) {
        // A query may wait for just that (its fence is now safe to send).
        BroadcastSdkEvent(AnswerEvent);
        LogLost(lost);
    }
    return result;
}

COstrek::COstrek()
{
    m_ucXmlReply.reset(new unsigned char[kXmlReplyBytes]());
    ProfileDataEvent = CreateSdkEvent(0, 0);
    AnswerEvent = CreateSdkEvent(1, 0);
    ImageDataEvent = CreateSdkEvent(0, 0);
    if (!ProfileDataEvent || !AnswerEvent || !ImageDataEvent) {
        // No destructor runs for a constructor that throws: free what was made.
        for (SdkEvent *event : {ProfileDataEvent, AnswerEvent, ImageDataEvent})
            if (event)
                DestroySdkEvent(event);
        throw std::bad_alloc();  // the facade turns this into a refused connect
    }
}

COstrek::~COstrek()
{
    if (m_pEthernet)
        m_pEthernet->Stop();  // only when Cleaning() did not run: never leave a thread behind
    FreeTables();
    CloseLoggingConfig(m_debugConfig);
    for (SdkEvent *event : {ProfileDataEvent, AnswerEvent, ImageDataEvent})
        if (event)
            DestroySdkEvent(event);
}

bool COstrek::InitVariablen(char *ip, char *port, unsigned int timeoutMs, void *user,
                            ReadDataCallback readDataCallback, unsigned int fifoSize,
                            unsigned int scannerBufferSize, int udpMode, char *localIp, char *localPort)
{
    m_strIp = ip ? ip : "";
    m_strPort = port ? port : "";
    if (localIp && localPort) {
        m_strLocalIp = localIp;
        m_strLocalPort = localPort;
    } else {
        m_strLocalIp.clear();
        m_strLocalPort.clear();
    }

    m_debugConfig = LoadLoggingConfig(m_strIp.c_str(), ObjectIdText(LogId()));
    std::shared_ptr<UdpInterface> udp;
    if (udpMode != 0)
        m_pEthernet = udp = std::make_shared<UdpInterface>();
    else
        m_pEthernet = std::make_shared<TcpInterface>();

    Log("Size of SDK FifoBuffer: " + std::to_string(fifoSize));
    Log("Size of SDK ScannerBuffer: " + std::to_string(scannerBufferSize));
    if (!m_reception.Allocate(scannerBufferSize) || !m_DllFiFo.Allocate(fifoSize)) {
        Log("Failed to allocate memory");
        return false;  // the caller's Cleaning() frees what was allocated
    }

    m_bAcquisitionStopped = false;

    m_pEthernet->Init(m_debugConfig);
    m_pEthernet->SetOwnerHandle(m_pHandle);
    m_pEthernet->SetFunctionsPointer([this] { EthTCPClientConnected(); }, [this] { EthTCPClientDisconnected(); },
                                     [this](const char *data, unsigned int length) {
                                         EthTCPClientReceivedData(data, length);
                                     },
                                     user, std::move(readDataCallback));
    m_pEthernet->SetIdleFunction([this] { return EthTCPClientIdle(); });
    // Over TCP nothing is lost: the table follows every link up. A datagram
    // link may lose it (or the texts that start the stream), so the
    // connection asks again until it is ready.
    if (udp)
        udp->SetTableRequest([this] { return m_iConnectStatus.load() != kStatusReady; },
                             [this] {
                                 SendOwnCommand(kInitializeAcquisitionCommand,
                                                sizeof kInitializeAcquisitionCommand - 1);
                             });

    m_reception.ResetOnLinkUp();
    m_uiReaderTimeStampMs = MonotonicMs();
    if (m_pLinDatCopy) {
        m_pLinDatCopy.reset();
        m_iLinDatCopySize = 0;
        m_bLinDatLoaded = false;
    }

    if (ReadCommandMap.empty())
        InitMaps();
    m_pEthernet->Start(m_strIp, m_strPort, timeoutMs, m_strLocalIp, m_strLocalPort);
    return true;
}

void COstrek::EthTCPClientConnected()
{
    // No request of an earlier link is answered on this one. The transport
    // holds its send lock across this call: every request sent before is
    // given up here, every one sent after it counts.
    ++m_uiLinkUps;
    WithAnswers([&] {
        m_answers.Clear();
        return true;
    });
    BroadcastSdkEvent(AnswerEvent);
    // Readers wait for the table that follows this link up.
    {
        std::lock_guard<std::mutex> lock(m_mtxLinDat);
        m_LinDat.rangeInfoValid = 0;
        NoteRangeInformation();
    }
    const uint32_t discardedBefore = m_DllFiFo.DiscardedCount();
    m_DllFiFo.Reset();
    if (const uint32_t discarded = m_DllFiFo.DiscardedCount() - discardedBefore)
        Log(std::to_string(discarded) + " unread containers discarded at link up");
    {
        HeldLock<std::mutex> lock(m_mtxReception);
        m_reception.ResetOnLinkUp();
    }
    m_uiReaderTimeStampMs = MonotonicMs();
    SendOwnCommand(kHostLibraryVersionCommand, sizeof kHostLibraryVersionCommand - 1);
    SendOwnCommand(kInitializeAcquisitionCommand, sizeof kInitializeAcquisitionCommand - 1);
    // A sensor that sends both kinds of answer shows it before any query
    // needs to know; on a link that stalls from its start, nothing is
    // answered before this.
    SendOwnRequest(AnswerQuery::kAskedAtLinkUp);
}

void COstrek::EthTCPClientDisconnected()
{
    m_iConnectStatus = kStatusNotReady;
    m_uiLinkLostNs = MonotonicNs64();
    m_bLinkLost = true;
    m_bLinDatLoaded = false;
}

int COstrek::GetConnectStatus() const
{
    // The transport knows of a loss before its thread reports it (a send
    // that gave up on a stalled sensor): ready needs a link that is up.
    if (m_pEthernet && !m_pEthernet->IsConnected())
        return kStatusNotReady;
    const int status = m_iConnectStatus.load();
    if (status != kStatusReady || !m_bLinkLost.load())
        return status;
    return MonotonicNs64() - m_uiLinkLostNs.load() < uint64_t(kLossShownMs) * 1000000u ? kStatusNotReady : status;
}

void COstrek::EthTCPClientReceivedData(const char *data, unsigned int length)
{
    HeldLock<std::mutex> lock(m_mtxReception);
    m_reception.ReceivedData(data, length);
    WakeWaitingReaders();
}

unsigned int COstrek::EthTCPClientIdle()
{
    // A request lost on a quiet link is logged when its loss falls due, not
    // only when the next call looks.
    TakeDueLosses();
    uint64_t wakeMs = UINT_MAX;
    const uint64_t lossDueMs = m_uiLossDueMs.load();
    if (lossDueMs != PendingAnswers::kNever) {
        const uint64_t nowMs = MonotonicMs64();
        wakeMs = lossDueMs >= nowMs ? lossDueMs - nowMs + 1 : 1;
    }
    HeldLock<std::mutex> lock(m_mtxReception);
    const uint32_t now = MonotonicMs();
    m_reception.LinkIdle(now);
    WakeWaitingReaders();
    const uint32_t due = m_reception.IdleDueInMs(now);
    if (due != UINT32_MAX)
        wakeMs = std::min<uint64_t>(wakeMs, due);
    return static_cast<unsigned int>(std::min<uint64_t>(wakeMs, UINT_MAX));
}

void COstrek::WakeWaitingReaders()
{
    // Once per received block, not per container: a reader woken for the
    // block's first container would otherwise preempt this thread for each
    // one (the product's reader may run at a real-time priority on this
    // CPU) instead of taking the block's containers in one go.
    if (m_bProfileStored)
        m_ProfileReaders.Notify(ProfileDataEvent);
    if (m_bImageStored)
        m_ImageReaders.Notify(ImageDataEvent);
    m_bProfileStored = false;
    m_bImageStored = false;
}

void COstrek::ClientConnected()
{
    m_iConnectStatus = kStatusReady;
    Log("scanner ready");
}

void COstrek::StopTransport()
{
    if (m_pEthernet && !m_bTransportStopped) {
        m_pEthernet->Stop();
        m_bTransportStopped = true;
    }
}

void COstrek::Cleaning()
{
    Log("Cleaning");
    // The transport thread goes first: the statistics are its own, unlocked.
    StopTransport();
    m_pEthernet.reset();
    if (m_debugConfig.activate)
        LogStatistics(m_reception.Statistics());
    FreeTables();
    m_DllFiFo.Free();
    m_reception.Free();
}

void COstrek::BeginClosing()
{
    // The flag first: a waiter that the broadcast wakes must see it, and one
    // that takes the broadcast count after it sees it when it looks. A
    // broadcast, not a setting: a setting wakes one reader of a data event,
    // and a FIFO reset or a reply wait's own reset could erase it.
    m_bClosing = true;
    // The calls waiting for the exchange turn answer at once.
    m_pTurns->WakeAll();
    // A send to a sensor that stopped reading would hold its family mutex,
    // and so the disconnect, until its stall bound; and the application's
    // callback gets no more blocks of a connection that is going.
    if (m_pEthernet)
        m_pEthernet->BeginClosing();
    for (SdkEvent *event : {ProfileDataEvent, ImageDataEvent, AnswerEvent})
        if (event)
            BroadcastSdkEvent(event);
}

bool COstrek::IsOwnTransportThread() const
{
    return m_pEthernet && EthernetInterface::Current() == m_pEthernet.get();
}

COstrek::Exchange::Exchange(COstrek &connection) : m_connection(connection)
{
    // Decided before any wait: the holder of the exchange may be waiting for
    // an answer that only this thread can take in, once its callback returns.
    if (m_connection.IsOwnTransportThread())
        return;
    CallTurns &turns = *m_connection.m_pTurns;
    CallTurns::Call *call = turns.CurrentCall();
    if (!call) {
        m_place.emplace(turns, CallTurns::kNoFamily);
        call = &*m_place;
    }
    m_iDepth = turns.TakeExchange(*call, [this] { return m_connection.m_bClosing.load(); });
    if (m_iDepth == 1)
        m_connection.m_uiExchangeDeadlineMs = MonotonicMs64() + kReplyWaitMs;
}

COstrek::Exchange::~Exchange()
{
    if (m_iDepth > 0)
        m_connection.m_pTurns->ReleaseExchange();
    m_place.reset();
}

COstrek::QueryOutcome COstrek::Exchange::Outcome() const
{
    if (m_iDepth > 0)
        return QueryOutcome::Answered;
    return m_connection.IsOwnTransportThread() ? QueryOutcome::OwnThread : QueryOutcome::Closing;
}

/// What RunQuery asks of the connection: its looks at the pending requests
/// under m_mtxAnswers, its requests, and its waits for answers.
class COstrek::QueryIo
{
public:
    QueryIo(COstrek &connection, const std::function<uint64_t()> &sendOwn)
        : m_connection(connection), m_sendOwn(sendOwn)
    {
    }
    template <typename F>
    AnswerQuery::Action Look(F &&look)
    {
        return m_connection.WithAnswers([&] { return look(m_connection.m_answers, MonotonicMs64()); });
    }
    uint64_t Ask(AnswerKind kind) { return m_connection.SendOwnRequest(kind); }
    uint64_t SendOwn() { return m_sendOwn(); }
    bool Wait(uint64_t changes, uint64_t untilMs) { return m_connection.WaitForAnswers(changes, untilMs); }

private:
    COstrek &m_connection;
    const std::function<uint64_t()> &m_sendOwn;
};

COstrek::QueryOutcome COstrek::Ask(const Exchange &exchange, AnswerKind kind,
                                   const std::function<uint64_t()> &sendOwn, uint64_t *number)
{
    if (!exchange)
        return exchange.Outcome();
    QueryIo io(*this, sendOwn);
    // An exchange inside another is part of it: the outer one asked first.
    AnswerQuery query = exchange.Outermost() ? AnswerQuery(kind, m_uiExchangeDeadlineMs)
                                             : AnswerQuery(kind, sendOwn(), m_uiExchangeDeadlineMs);
    QueryOutcome outcome = RunQuery(query, io);
    if (outcome == QueryOutcome::Closing && IsOwnTransportThread())
        outcome = QueryOutcome::OwnThread;
    if (outcome == QueryOutcome::Answered && number)
        *number = query.Number();
    return outcome;
}

bool COstrek::NamesRequest(const char *text, unsigned int length)
{
    for (const NamedRequest &request : kNamedRequests)
        if (memmem(text, length, request.name, std::strlen(request.name)))
            return true;
    return false;
}

void COstrek::LogLost(const std::vector<PendingAnswers::Lost> &lost)
{
    if (lost.empty() || !m_debugConfig.activate)
        return;
    const uint64_t nowMs = MonotonicMs64();
    for (const PendingAnswers::Lost &request : lost) {
        const std::string kind = PendingAnswers::KindName(request.kind);
        std::string line = std::string("Request \"") + request.text + "\" (" + kind + ", went out " +
                           std::to_string(nowMs - request.sentMs) + " ms ago) taken for lost: ";
        if (request.fenceMs == PendingAnswers::kNever)
            line += "more than " + std::to_string(PendingAnswers::kCapacity) + " requests owed";
        else
            line += "no " + std::string(PendingAnswers::KindName(PendingAnswers::Other(request.kind))) +
                    " came on this link, and the sensor skipped a request for one; none came to the request "
                    "that went out " +
                    std::to_string(nowMs - request.fenceMs) + " ms ago behind it";
        if (request.earlier[0])
            line += std::string("; the ") + kind + " taken for the earlier request \"" + request.earlier +
                    "\" may have been its own: either of the two got none";
        line += "; should its answer still come, the queries for a " + kind +
                " take none for their own until it is known which request it answers";
        Log(line);
    }
}

void COstrek::TakeDueLosses()
{
    if (MonotonicMs64() > m_uiLossDueMs.load())
        WithAnswers([] { return true; });
}

std::string COstrek::OutcomeText(QueryOutcome outcome, AnswerKind kind)
{
    const std::string own = PendingAnswers::KindName(kind);
    const std::string other = PendingAnswers::KindName(PendingAnswers::Other(kind));
    const std::string wait = std::to_string(kReplyWaitMs) + " ms";
    switch (outcome) {
    case QueryOutcome::Answered: return "answered";
    case QueryOutcome::NoAnswer: return "no " + own + " came for its request within " + wait;
    case QueryOutcome::Skipped: return "the sensor answered a later request, not its own";
    case QueryOutcome::FenceUnanswered:
        return "an earlier request's " + own + " is still owed, and nothing it asked for first (so that " +
               "it cannot be taken for its own) came within " + wait;
    case QueryOutcome::EarlierUnsettled:
        return "what it asked for first came, but an earlier request's " + own + " may still come after " + wait;
    case QueryOutcome::NotKnownOwn: return "the " + own + " that came may be an earlier request's";
    case QueryOutcome::MaybeLate:
        return "the " + own + " that came may be the late answer of a request given up, its own still to come";
    case QueryOutcome::LinkUp: return "the link went down before its " + own + " came";
    case QueryOutcome::Closing: return "the connection is closing";
    case QueryOutcome::OwnThread: return "asked from the connection's own read-data callback";
    }
    return "";
}

COstrek::QueryOutcome COstrek::NoteQuery(const char *call, AnswerKind kind, QueryOutcome outcome)
{
    if (!m_debugConfig.activate)
        return outcome;
    const std::string name = std::string(call) + " (" + PendingAnswers::KindName(kind) + ")";
    const std::string why = OutcomeText(outcome, kind);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mtxFailureLog);
        m_failureLog.Note(static_cast<size_t>(kind), PendingAnswers::KindName(kind), name,
                          outcome == QueryOutcome::Answered ? nullptr : why.c_str(), MonotonicMs64(), lines);
    }
    for (const std::string &line : lines)
        Log(line);
    return outcome;
}

bool COstrek::WaitForAnswers(uint64_t changes, uint64_t untilMs)
{
    if (IsOwnTransportThread())
        return false;
    EthernetInterface::CallbackWaitRegistration callbackWait(AnswerEvent);
    // The broadcast count before the look: what comes after it ends the wait.
    const uint64_t broadcasts = SdkEventBroadcasts(AnswerEvent);
    if (m_bClosing || EthernetInterface::CallingTransportClosing())
        return false;
    uint64_t lossDueMs = PendingAnswers::kNever;
    const bool changed = WithAnswers([&] {
        lossDueMs = m_answers.LossDueMs();
        return m_answers.Changes() != changes;
    });
    const uint64_t nowMs = MonotonicMs64();
    if (changed || untilMs <= nowMs)
        return true;
    uint64_t waitMs = untilMs - nowMs;
    // A request given up meanwhile changes what the waiter waits for.
    if (lossDueMs != PendingAnswers::kNever)
        waitMs = std::min(waitMs, lossDueMs >= nowMs ? lossDueMs - nowMs + 1 : 1);
    const int rc = WaitSdkEventSince(AnswerEvent, waitMs, broadcasts);
    return rc == 0 || rc == kSdkEventTimeout;
}

int COstrek::SendText(const char *text, unsigned int length, SentRequests *sent)
{
    if (!m_pEthernet || !text || length > static_cast<unsigned int>(INT_MAX))
        return -1;
    // SendData takes a mutable pointer but never writes through it.
    char *bytes = const_cast<char *>(text);
    std::vector<std::pair<size_t, AnswerKind>> asked;
    FindRequests(text, length, asked);
    if (asked.empty())
        return m_pEthernet->SendData(bytes, static_cast<int>(length));
    // Noted in the transport's order of sends and link ups: the order the
    // sensor gets them in, and answers them in.
    const std::function<void()> note = [&] {
        const uint64_t nowMs = MonotonicMs64();
        WithAnswers([&] {
            for (const auto &request : asked) {
                const uint64_t id = m_answers.Add(request.second, nowMs, text + request.first, length - request.first);
                if (sent)
                    (*sent)[request.second] = id;
            }
            return true;
        });
    };
    return m_pEthernet->SendData(bytes, static_cast<int>(length), &note);
}

void COstrek::FreeTables()
{
    std::lock_guard<std::mutex> lock(m_mtxLinDat);
    FreeTablesLocked();
}

void COstrek::FreeTablesLocked()
{
    m_pLinDat = nullptr;
    m_LinDatWindow.Release();
    FreeLinDat(&m_LinDat);
    NoteRangeInformation();
    m_bLinDatLoaded = false;
    m_pLinDatCopy.reset();
    m_iLinDatCopySize = 0;
    m_bType7 = false;
}

bool COstrek::ScannerViewScanZeph(const uint8_t *container, uint32_t size)
{
    return StoreContainer(container, size, false);
}

bool COstrek::ScannerViewCamera(const uint8_t *container, uint32_t size)
{
    return StoreContainer(container, size, true);
}

bool COstrek::StoreContainer(const uint8_t *container, uint32_t size, bool camera)
{
    switch (m_DllFiFo.Write(container, size)) {
    case DllFiFo::WriteResult::Stored:
        // A waiting reader is woken when the block is done
        // (WakeWaitingReaders); one that is not finds the entry when it looks.
        (camera ? m_bImageStored : m_bProfileStored) = true;
        return true;
    case DllFiFo::WriteResult::TooLarge:
        Log(std::string(camera ? "Error: In camera mode" : "Error: In profile mode") +
            ", the size of Fifo Buffer " + std::to_string(m_DllFiFo.Size()) +
            " is not sufficient, should be greater than " + std::to_string(size));
        Log("please disconnect the sensor, and set a valid FifoSize");
        return false;
    case DllFiFo::WriteResult::Full:
        LogOverrun();
        break;
    }
    return false;
}

void COstrek::LogOverrun()
{
    // At a few kHz of dropped containers one line a second says it; the
    // statistics line carries the count.
    if (!m_debugConfig.activate)
        return;
    const uint32_t now = MonotonicMs();
    if (m_bOverrunLogged && now - m_uiOverrunLogMs < 1000)
        return;
    m_bOverrunLogged = true;
    m_uiOverrunLogMs = now;
    Log("Vosk2 - Dll: Write<Read AND Write + Buffer>Read");
}

// The area takes the largest part the walk passes on and keeps a zero behind it.
static_assert(COstrek::kXmlReplyBytes == kReplyPartMaxBytes + 1, "reply area must hold the largest part");
static_assert(COstrek::kXmlReplyBytes == 8 + COstrek::kXmlReplyTextBytes + 1, "header, text, terminator");

void COstrek::ReplyPartReceived(const uint8_t *part, uint32_t length)
{
    uint64_t stored = 0;
    {
        HeldLock<std::mutex> lock(m_mtxXmlReply);
        stored = ++m_uiXmlRepliesStored;
        CopyReplyPart(m_ucXmlReply.get(), kXmlReplyBytes, part, length);
    }
    // The part stays in the reception buffer, untouched, while it is parsed:
    // this thread owns that buffer. The walk has bounded length to the part.
    const bool refreshed =
        length > 8 && RefreshCashFromXML(part + 8, std::min<uint32_t>(length - 8, kXmlReplyTextBytes));
    // Only now: a caller woken by the reply (Ostrek_GetInfo "xml") finds the
    // cache, and the range-image defaults, made from it. A broadcast, never
    // a setting and a reset: each waiter looks for its own request's answer
    // in m_answers, so one waiter cannot take the news from another. Nothing
    // but the next reply replaces this one in the area.
    if (refreshed)
        m_uiXmlCacheReply.store(stored);
    WithAnswers([&] { return m_answers.Answer(AnswerKind::Reply, MonotonicMs64(), stored); });
    BroadcastSdkEvent(AnswerEvent);
    Log("XML recieved");
    if (m_bProductionMode)
        ClientConnected();
}

void COstrek::SyncContainerReceived()
{
    // Taken for its request and broadcast, as a reply.
    WithAnswers([&] { return m_answers.Answer(AnswerKind::Sync, MonotonicMs64()); });
    BroadcastSdkEvent(AnswerEvent);
}

void COstrek::LinearisationFrameReceived(const uint8_t *table, uint32_t size)
{
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!copy) {
        Log("Failed to allocate memory");
        return;
    }
    std::memcpy(copy.get(), table, size);
    // Parsed aside, so that the table in use is replaced in one step under the lock.
    LinDatType parsed{};
    bool type7 = false;
    const int result = ReadLinDatBuffer(reinterpret_cast<char *>(copy.get()), size, &parsed, type7);
    if (result != 0) {
        FreeLinDat(&parsed);  // what a failed parse allocated
        Log("Linearisation table refused: " + std::to_string(result));
        LinearisationFrameRefused();
        return;
    }
    LinDatWindow window;
    window.Reserve(parsed);
    {
        std::lock_guard<std::mutex> lock(m_mtxLinDat);
        m_pLinDatCopy = std::move(copy);
        m_iLinDatCopySize = static_cast<int32_t>(size);
        FreeLinDat(&m_LinDat);
        m_LinDat = parsed;  // takes over the surfaces' arrays
        m_bType7 = type7;
        NoteRangeInformation();
        m_LinDatWindow = std::move(window);
        m_bLinDatLoaded = true;
        m_pLinDat = &m_LinDat;
    }
    ClientConnected();
    BroadcastSdkEvent(ProfileDataEvent);  // every read waiting for a table looks again
}

void COstrek::LinearisationFrameRefused()
{
    // The sensor's table for this link is unknown. The one from before the
    // link came up no longer counts for its profiles (they wait for a table
    // since the link up); it goes for the point conversions and the table
    // queries too, so every call sees one state: no table, not ready. A
    // table file loaded now is used by them all.
    std::lock_guard<std::mutex> lock(m_mtxLinDat);
    // The reception found no table loaded before it checked this frame; one
    // loaded now is a table file that landed meanwhile, the application's
    // choice, not the old one: it stays.
    if (m_bLinDatLoaded)
        return;
    FreeTablesLocked();
}

void COstrek::StatisticsPeriodEnded(const ReceptionStatistics &statistics)
{
    if (m_debugConfig.activate)
        LogStatistics(statistics);
}

void COstrek::LogStatistics(const ReceptionStatistics &statistics)
{
    char line[1024];
    FormatStatisticsLine(line, sizeof line, statistics, m_DllFiFo.FillPercent(), m_DllFiFo.WriteIndex(),
                         m_DllFiFo.ReadIndex(), m_DllFiFo.DroppedCount());
    Log(line);
    // The scanner and error status of the last decoded container (0 before any).
    const uint32_t status = m_uiDecodedStatus.load();
    std::snprintf(line, sizeof line, "Scanner status: 0x%X PLLLockStatus:0x%X", status & 0xFFu,
                  unsigned(int(int8_t((status >> 8) & 0xFFu))));
    Log(line);
    std::snprintf(line, sizeof line,
                  "Error status: OverTrigger: %i FifoOverFlow: %i CRCLVDS: %i CRCLVDSOcc: %i NoImage: %i",
                  int((status >> 16) & 1), int((status >> 17) & 1), int((status >> 18) & 1),
                  int((status >> 19) & 1), int((status >> 20) & 1));
    Log(line);
}

void COstrek::ResetDllFiFo()
{
    const uint32_t discardedBefore = m_DllFiFo.DiscardedCount();
    // The event first: a container stored after the reset sets it again for
    // a waiting reader, and one stored before is given up by the reset. The
    // other order could clear the setting of a container stored between the
    // two, and the reader would sleep while it waits in the FIFO. The closing
    // and a table's arrival are broadcasts, which the clearing leaves alone.
    ResetSdkEvent(ProfileDataEvent);
    m_DllFiFo.Reset();
    Log("Reset FiFo");
    if (const uint32_t discarded = m_DllFiFo.DiscardedCount() - discardedBefore)
        Log(std::to_string(discarded) + " unread containers discarded");
}

int COstrek::GetRawData(unsigned char *buffer, unsigned int size, unsigned int /*reserved*/)
{
    if (!buffer || size == 0 || size == 0xFFFFFFFFu || !m_reception.IsHeaderOK())
        return -1;
    DllFiFo::Reader reader(m_DllFiFo, false);
    if (!reader.HasEntry())
        return -1;
    const uint32_t count = std::min(size, reader.Size());
    std::memcpy(buffer, reader.Data(), count);
    reader.Consume();
    CheckFillLevel();
    return static_cast<int>(count);
}

int COstrek::SendOwnCommand(const char *text, unsigned int length, SentRequests *sent)
{
    // Logged like every written command; only the echo-mode sync is left out.
    Log(std::string(text, length));
    return SendText(text, length, sent);
}

uint64_t COstrek::SendOwnRequest(AnswerKind kind)
{
    SentRequests sent;
    if (kind == AnswerKind::Sync)
        SendOwnCommand(kSyncRequest, sizeof kSyncRequest - 1, &sent);
    else
        SendOwnCommand(kDescriptorExpertRequest, sizeof kDescriptorExpertRequest - 1, &sent);
    return sent[kind];
}

void COstrek::WaitTime(unsigned int ms)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
