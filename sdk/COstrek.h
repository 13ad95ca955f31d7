#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/CallTurns.h"
#include "sdk/ContainerDecoder.h"
#include "sdk/ContainerReception.h"
#include "sdk/DllFiFo.h"
#include "sdk/LinDat.h"
#include "sdk/LinDatWindow.h"
#include "sdk/Ostrek.h"
#include "sdk/AnswerQuery.h"
#include "sdk/PendingAnswers.h"
#include "sdk/QueryFailureLog.h"
#include "sdk/SdkEvent.h"
#include "sdk/SdkLog.h"
#include "sdk/WaitingReaders.h"
#include "sdk/XmlDataCash.h"

class EthernetInterface;
namespace tinyxml2 {
class XMLDocument;
}

/**
 * One connected sensor: the SDK's protocol engine. The flat functions name it
 * by a handle of its own (Singelton::NewHandle), never by its address.
 * Created, set up, cleaned and destroyed by the facade under the connection
 * table's locks.
 *
 * Threads: the transport thread runs the link callbacks and the reception;
 * API threads call in through the facade, one per call family at a time; a
 * read-data callback of the connection (on the transport thread) calls
 * GetInfo, ReadData and WriteData without its family's turn.
 */
class OSTREK_API COstrek : private ContainerReceptionSink
{
public:
    /// Connection status: not ready (construction, set-up, every link loss).
    static constexpr int kStatusNotReady = 0;
    /// Connection status: the sensor's linearisation table has been parsed.
    static constexpr int kStatusReady = 3;
    /// The reply area: the largest reply part (8-byte header and a 131,072-byte
    /// text) and one byte behind it that always stays 0.
    static constexpr unsigned int kXmlReplyBytes = 131081;
    /// Announced to the sensor at every link up.
    static constexpr const char *kLibraryVersion = "1.15.0 x64";

    using ReadDataCallback = std::function<void(char *, int)>;

    COstrek();
    ~COstrek() override;

    COstrek(const COstrek &) = delete;
    COstrek &operator=(const COstrek &) = delete;

    /**
     * \brief Set the connection up: transport, logging, buffers, callbacks, and
     * start the transport thread. The link comes up later, on that thread.
     * \return false when a buffer cannot be allocated or the transport kind is
     * not available; the caller then runs Cleaning() and destroys the object.
     * \context API thread, under the table's connect mutex.
     */
    bool InitVariablen(char *ip, char *port, unsigned int timeoutMs, void *user, ReadDataCallback readDataCallback,
                       unsigned int fifoSize, unsigned int scannerBufferSize, int udpMode, char *localIp,
                       char *localPort);

    /// The handle the application knows the connection by; its log lines
    /// carry it. Set by the facade before InitVariablen.
    void SetHandle(const void *handle) { m_pHandle = handle; }
    /// The turns its calls take (the slot's, where the facade's calls take
    /// their places). Set by the facade before InitVariablen; without it the
    /// connection uses turns of its own.
    void SetCallTurns(CallTurns *turns) { m_pTurns = turns; }
    void SetProductionMode(bool on) { m_bProductionMode = on; }
    bool IsProductionMode() const override { return m_bProductionMode; }

    /// Link up: gives up every pending request, empties the reception and the
    /// FIFO, and sends the two link-up commands and a sync request (the first
    /// answer shows whether the sensor sends sync containers). \context
    /// Transport thread, after every (re)connect.
    void EthTCPClientConnected();
    /// Link down: not ready, and the next table frame is parsed again.
    /// \context Transport thread.
    void EthTCPClientDisconnected();
    /// One block of received bytes. \context Transport thread.
    void EthTCPClientReceivedData(const char *data, unsigned int length);
    /// The link has nothing more to deliver for now: the reception decides
    /// what waited on a quiet link. \return milliseconds until it wants to be
    /// asked again while the link stays quiet (UINT_MAX: not before data).
    /// \context Transport thread.
    unsigned int EthTCPClientIdle();
    /// Marks the connection ready (status 3). \context Transport thread (reception).
    void ClientConnected();

    /// Stops the transport (joining its thread) and frees what set-up allocated.
    /// Leaves the object destructible. \context API thread, never a callback.
    void Cleaning();
    /**
     * \brief Ends the transport thread and joins it; prompt, whatever the
     * sensor does (a link that is up ends in order off this thread). Calls
     * may still run on the connection meanwhile: a send answers -1. Once
     * only; Cleaning does it when it has not been done.
     * \context API thread, never a transport thread (it would wait for itself).
     */
    void StopTransport();

    /**
     * \brief The connection is about to go: every reader that waits (profile,
     * image, range image, a reply, a sync container) wakes and returns at
     * once, a send waiting for a sensor that stopped reading ends, and no
     * call waits any more.
     *
     * Profile, image and range-image reads then answer -1000; the calls that
     * wait for a reply answer their failure code, writes -1. Irreversible.
     * \context Any thread; Ostrek_Disconnect calls it before it takes the
     * family mutexes, so it does not wait for those readers' time-outs.
     */
    void BeginClosing();
    bool IsClosing() const { return m_bClosing.load(); }
    /// Whether the calling thread is this connection's transport thread (a
    /// read-data callback of its own). \context Under a family mutex or the
    /// disconnect mutex of the connection's slot, or on that thread.
    bool IsOwnTransportThread() const;

    /**
     * \brief Send a command text to the sensor.
     *
     * No byte beyond the first \a length is read, and none of them need be
     * a NUL. The SDK's own commands are looked for in the text: the bytes up
     * to the first NUL among them, or all of them. Any other command goes to
     * the sensor as all \a length bytes, a NUL and what follows it included.
     * \return length when all bytes were sent; the text length (at most
     * \a length) for a command the SDK handles itself; -1 not connected or
     * the send failed; -2 null text, or in echo mode no sync container.
     * \context API thread under family mutex 4; or a read-data callback of
     * this connection, which takes no family mutex.
     */
    int WriteData(char *text, unsigned int length);

    /// Waits until ms milliseconds have passed on the monotonic clock.
    void WaitTime(unsigned int ms);

    /// Empties the FIFO: ProfileDataEvent cleared, then both indexes 0.
    /// \context Any thread; waits for a reader decoding an entry.
    void ResetDllFiFo();
    /**
     * \brief Copy the next FIFO entry (cut to size) without waiting.
     * \return bytes copied, or -1 when nothing is available or the
     * arguments are unusable. \context API thread under family mutex 1.
     */
    int GetRawData(unsigned char *buffer, unsigned int size, unsigned int reserved);
    /// The FIFO and its counters (write and read index, fill, drops).
    const DllFiFo &Fifo() const { return m_DllFiFo; }
    /// The reception's counters (read lock-free; exact once the link is quiet).
    const ReceptionStatistics &Statistics() const { return m_reception.Statistics(); }
    bool IsTableLoaded() const override { return m_bLinDatLoaded.load(); }

    /// Shortest time the status stays 0 after a link loss.
    static constexpr uint32_t kLossShownMs = 1000;
    /**
     * \brief The connection status: 3 ready, 0 not ready.
     *
     * After a link loss it stays 0 for at least kLossShownMs, also when the
     * transport has reconnected and the sensor's table has come again
     * meanwhile, so a poller (the product's connection watchdog looks every
     * 500 ms) always sees the loss and the sensor's restart with it. Not
     * ready either while the transport has no link, so a loss shows from the
     * moment the transport knows of it.
     * \context API thread under family mutex 0 (the transport is replaced
     * only under all of them); lock-free.
     */
    int GetConnectStatus() const;
    const debugConfigType &DebugConfig() const { return m_debugConfig; }
    const std::string &Ip() const { return m_strIp; }

    // The events, created in this order; the transport thread sets them.
    // The FIFO writers set ProfileDataEvent and ImageDataEvent only while a
    // reader waits on them (m_ProfileReaders, m_ImageReaders), once per
    // received block; readers look at the FIFO before they wait. What every
    // waiter must see comes as a broadcast, which no reset erases: the
    // closing on all of them, a table's arrival on ProfileDataEvent, and
    // every reply, sync container and link up on AnswerEvent.
    SdkEvent *ProfileDataEvent = nullptr;  // auto-reset: a profile entered the FIFO
    // Broadcast only: an answer (a reply taken in, its cache refresh done,
    // or a sync container) arrived, or the pending requests were given up.
    // Its waiters look at m_answers (WaitForAnswers).
    SdkEvent *AnswerEvent = nullptr;
    SdkEvent *ImageDataEvent = nullptr;    // auto-reset: an image entered the FIFO

private:
    // What the reception asks of its connection; all on the transport thread.
    bool IsLogging() const override { return m_debugConfig.activate; }
    void Log(const char *message) override { LogWithObjectId(m_debugConfig, LogId(), message); }
    bool ScannerViewScanZeph(const uint8_t *container, uint32_t size) override;
    bool ScannerViewCamera(const uint8_t *container, uint32_t size) override;
    void ReplyPartReceived(const uint8_t *part, uint32_t length) override;
    void SyncContainerReceived() override;
    void LinearisationFrameReceived(const uint8_t *table, uint32_t size) override;
    void LinearisationFrameRefused() override;
    void StatisticsPeriodEnded(const ReceptionStatistics &statistics) override;

    /// The FIFO writers' common part: store, wake a waiting reader, log
    /// refusals and overruns.
    bool StoreContainer(const uint8_t *container, uint32_t size, bool camera);
    /// Sets ProfileDataEvent and ImageDataEvent for the readers waiting on
    /// them when containers were stored since the last call. After every
    /// handing of received bytes to the reception, under m_mtxReception.
    void WakeWaitingReaders();
    // Readers waiting on ProfileDataEvent and ImageDataEvent now: a store
    // sets the event only when one does. Each on a cache line of its own:
    // the writer reads them once per received block that stored containers.
    alignas(64) WaitingReaders m_ProfileReaders;
    alignas(64) WaitingReaders m_ImageReaders;
    // Containers stored since the last WakeWaitingReaders; under m_mtxReception.
    bool m_bProfileStored = false;
    bool m_bImageStored = false;
    /// The overrun line, at most once a second while logging is on.
    void LogOverrun();
    /// Leaves the connection without a table: none current, its arrays, its
    /// window and its image freed, none loaded, no type-7 record. At cleaning,
    /// and when the sensor's table frame is refused.
    void FreeTables();
    /// The same with m_mtxLinDat held.
    void FreeTablesLocked();
    void LogStatistics(const ReceptionStatistics &statistics);

    void Log(const std::string &message) const { LogWithObjectId(m_debugConfig, LogId(), message); }
    /// The tag of the connection's log lines: its handle.
    const void *LogId() const { return m_pHandle ? m_pHandle : this; }

    // Table loaded: the connection's table holds a parsed linearisation table.
    // Written by the transport thread (and file loads), read by API threads.
    std::atomic<bool> m_bLinDatLoaded{false};
    std::atomic<bool> m_bAcquisitionStopped{false};

    // The connection's own table storage and the current table (null or
    // &m_LinDat). Parsed on the transport thread.
    LinDatType m_LinDat{};
    std::atomic<LinDatType *> m_pLinDat{nullptr};
    // m_LinDat prepared for the window of the raw profiles; reserved whenever
    // m_LinDat is parsed, released when it is freed. Guarded by m_mtxLinDat.
    LinDatWindow m_LinDatWindow;
    bool m_bType7 = false;
    // Copy of the table image of the last good linearisation frame.
    std::unique_ptr<uint8_t[]> m_pLinDatCopy;
    int32_t m_iLinDatCopySize = 0;

    DllFiFo m_DllFiFo;
    ContainerReception m_reception{*this};
    // When the overrun line was last written (transport thread only).
    bool m_bOverrunLogged = false;
    uint32_t m_uiOverrunLogMs = 0;
    // Milliseconds of the monotonic clock when the readers last looked.
    std::atomic<uint32_t> m_uiReaderTimeStampMs{0};

    // Guards m_ucXmlReply and m_uiXmlRepliesStored.
    std::mutex m_mtxXmlReply;
    // Replies stored in the area so far: the number of the one in it. Only
    // the next reply replaces one in the area: no call clears it. A query
    // copies the area only while it holds the reply taken for its own (the
    // number its query gave: the count is raised before a reply is copied in).
    uint64_t m_uiXmlRepliesStored = 0;
    // The count of the last reply that refreshed the cache (parsed); the
    // reception writes it before the reply's arrival is announced.
    std::atomic<uint64_t> m_uiXmlCacheReply{0};

    using AnswerKind = PendingAnswers::Kind;
    // Guards m_answers. Held briefly, never across a wait or a send: by the
    // senders of requests (inside the transport's send lock, SendText), by
    // the reception as each answer arrives, by the link up, and by the
    // queries looking at it, always through WithAnswers (the losses due
    // first), and by the transport when a loss falls due on a quiet link
    // (TakeDueLosses). A HeldLock: no log line is written while it is held.
    std::mutex m_mtxAnswers;
    // Every request of this link whose answer may still come, the SDK's own
    // and those the application wrote itself, and what each answer answers.
    PendingAnswers m_answers;
    // m_answers.LossDueMs() as of the last change: the transport thread
    // looks at it without the lock when the link goes quiet, and wakes for it.
    std::atomic<uint64_t> m_uiLossDueMs{PendingAnswers::kNever};
    /**
     * \brief Runs \a look (which returns a value) on m_answers under
     * m_mtxAnswers, the requests lost by now given up first; logs those
     * given up once the lock is released, and wakes the transport's idle
     * wait when a loss falls due earlier than before.
     */
    template <typename Look>
    auto WithAnswers(Look &&look);
    /// One line per request given up (what it asked, its kind, when it went
    /// out, and the request before it that may be the one left unanswered).
    void LogLost(const std::vector<PendingAnswers::Lost> &lost);
    /// Takes the requests lost by now and wakes the waiters when any were.
    /// \context The transport thread, when the link is quiet.
    void TakeDueLosses();

    /// How a query (an exchange) ended: with its own answer, or why not.
    using QueryOutcome = AnswerQuery::Outcome;
    /// The failure line's reason for \a outcome of a query for \a kind.
    static std::string OutcomeText(QueryOutcome outcome, AnswerKind kind);
    /**
     * \brief Notes how a query ended, for the log: a failure writes a line
     * naming \a call, \a kind and why, unless the same call failed for the
     * same reason since the last query that was answered; those are counted
     * (QueryFailureLog). \return \a outcome.
     */
    QueryOutcome NoteQuery(const char *call, AnswerKind kind, QueryOutcome outcome);
    std::mutex m_mtxFailureLog;  // guards m_failureLog
    QueryFailureLog m_failureLog;
    // Link ups so far: a request of an earlier link is never answered.
    std::atomic<uint64_t> m_uiLinkUps{0};

    /// The requests one send asked the sensor for: the id of the last one of
    /// each kind (PendingAnswers::Add), 0 for none.
    struct SentRequests
    {
        uint64_t last[2] = {0, 0};
        uint64_t &operator[](AnswerKind kind) { return last[static_cast<int>(kind)]; }
    };
    /// Sends one of the connection's own commands and logs it as a written
    /// command. Never subject to echo mode: the link-up commands must go out at
    /// once on every reconnect. \a sent, when given, takes the ids of the
    /// requests it names (SendText).
    int SendOwnCommand(const char *text, unsigned int length, SentRequests *sent = nullptr);
    /// Sends the connection's own request for an answer of \a kind: a sync
    /// request, or the descriptor the cache is refreshed from. \return its
    /// id; 0 when it did not go out.
    uint64_t SendOwnRequest(PendingAnswers::Kind kind);

    /**
     * One exchange with the sensor at a time on a connection: its requests
     * and the waits for their answers, from the check that no earlier answer
     * can be taken for theirs to the copy of the last answer. The exchange
     * turn of m_pTurns (CallTurns::TakeExchange), handed over in the order
     * the calls came; recursive: an echo-mode write inside an exchange (a
     * query's request) is part of the same exchange.
     *
     * Taken under a family mutex, on API threads and on other connections'
     * transport threads (their read-data callbacks), never on this
     * connection's own (Exchange decides so before it waits for anything).
     * Its holder waits for the answers, up to the exchange's deadline, and
     * for the transport's sends (a sensor that takes no byte holds a send up
     * to the transport's stall bound); the calls that came after it wait
     * that long for it.
     */
    CallTurns m_ownTurns;  // a connection used without the facade
    CallTurns *m_pTurns = &m_ownTurns;
    // When the outermost exchange's waits end (MonotonicMs64); its holder's only.
    uint64_t m_uiExchangeDeadlineMs = 0;

    /**
     * A call's turn for one exchange: whether the call can be answered is
     * decided first, then the exchange turn is taken. Usable (operator bool)
     * when the call may send its requests and wait for their answers (Ask).
     *
     * Never usable, and no turn taken, on this connection's own transport
     * thread (a read-data callback): the answer would arrive on that thread
     * only after the callback, and the request would leave an answer behind
     * that no one waits for. Not usable either once the connection closes.
     */
    class Exchange
    {
    public:
        explicit Exchange(COstrek &connection);
        ~Exchange();
        Exchange(const Exchange &) = delete;
        Exchange &operator=(const Exchange &) = delete;

        explicit operator bool() const { return m_iDepth > 0; }
        /// Whether it is the thread's outermost exchange (one inside another
        /// is part of it).
        bool Outermost() const { return m_iDepth == 1; }
        /// Why it is not usable: OwnThread or Closing.
        QueryOutcome Outcome() const;

    private:
        COstrek &m_connection;
        // The place of a call that came without one (not through the facade).
        std::optional<CallTurns::Call> m_place;
        int m_iDepth = 0;  // how many times the thread holds the turn; 0 not taken
    };
    /// The connection as RunQuery sees it.
    class QueryIo;
    /**
     * rief One query for an answer of \a kind, in the exchange \a exchange
     * the caller holds, run by AnswerQuery: the requests asked for first (an
     * outermost exchange only: one inside another is part of it), its own
     * request, which \a sendOwn sends (returning its id), and the wait for
     * its answer, all by the exchange's deadline.
     * \param number Answered: the number of the answer taken for its own (a
     * reply's in the connection's count of replies).
     * \return how it ended; OwnThread or Closing where \a exchange is not
     * usable (\a sendOwn is then not called).
     */
    QueryOutcome Ask(const Exchange &exchange, AnswerKind kind, const std::function<uint64_t()> &sendOwn,
                     uint64_t *number = nullptr);

    std::atomic<int> m_iConnectStatus{kStatusNotReady};
    // Monotonic nanoseconds of the last link loss; valid once m_bLinkLost.
    std::atomic<bool> m_bLinkLost{false};
    std::atomic<uint64_t> m_uiLinkLostNs{0};
    std::unique_ptr<unsigned char[]> m_ucXmlReply;  // kXmlReplyBytes, cleared at construction

    std::string m_strIp;
    std::string m_strPort;
    std::string m_strLocalIp;
    std::string m_strLocalPort;

    std::shared_ptr<EthernetInterface> m_pEthernet;
    bool m_bTransportStopped = false;  // by StopTransport; the disconnecting thread's
    debugConfigType m_debugConfig;
    const void *m_pHandle = nullptr;  // the log tag; the object itself when none was given

    // Set by BeginClosing: waits end and no new wait starts.
    std::atomic<bool> m_bClosing{false};

    /**
     * \brief Waits until m_answers changed from \a changes, \a untilMs (of
     * the clock of the pending requests) comes, a pending request is due to
     * be given up, or the connection closes; woken by AnswerEvent.
     *
     * Never waits on this connection's own transport thread (a read-data
     * callback): the answers arrive on that thread, after the callback. A
     * callback of another connection that is closing does not wait either
     * (its disconnect waits for it).
     * \return false when it did not wait for those reasons, or the
     * connection closes.
     */
    bool WaitForAnswers(uint64_t changes, uint64_t untilMs);
    /**
     * \brief Sends \a length bytes of \a text to the sensor. Each request
     * the text names ("get_xmldescriptor", "GetSettings=",
     * "SetRequestSyncContainer", every one, in the order they stand) is
     * pending from the moment it goes out (in the order of the transport's
     * sends), whoever sent it; \a sent, when given, takes their ids.
     * \return as EthernetInterface::SendData; -1 without a transport.
     */
    int SendText(const char *text, unsigned int length, SentRequests *sent = nullptr);
    /// Whether the text names a request (SendText).
    static bool NamesRequest(const char *text, unsigned int length);

    std::atomic<bool> m_bSortX{false};
    std::atomic<bool> m_bEchoMode{false};
    std::atomic<bool> m_bProductionMode{false};
    std::atomic<bool> m_bSensorVariablesInitialized{false};

    // ---- Descriptor cache, info and settings queries, property reads ----
public:
    /// A property reader: (buffer, size, cacheMode) -> 0 or OSTREK_READDATA* code.
    using PropertyReader = std::function<int(unsigned char *, unsigned int, int)>;
    /// When a property reader asks the sensor, so a read that will not can be answered
    /// without waiting for the calls that do.
    enum class ReaderQuery
    {
        Never,           // the SDK's own values
        WhenRefreshing,  // behind the cache gate: cacheMode 0, or above 0 with an older cache
        Always,          // a request of its own at each read
    };
    static constexpr unsigned int kXmlReplyTextBytes = 131072;
    /// The most an exchange (a query, a cache refresh, an echo-mode write)
    /// waits for the answers it asks for, from the moment it has its turn;
    /// what it asks for first, so that no earlier request's answer is taken
    /// for its own (AnswerQuery), is part of it.
    static constexpr uint64_t kReplyWaitMs = 1000;
    /// The requests the connection sends of its own: a sync container, and
    /// the descriptor the cache is refreshed from.
    static constexpr char kSyncRequest[] = "SetRequestSyncContainer\r";
    static constexpr char kDescriptorExpertRequest[] = "get_xmldescriptorexpert\r";

    /**
     * \brief Refresh the descriptor cache from one reply text.
     * \param xml The text; it ends at its first NUL or after \a length bytes,
     * whichever comes first, so a reply from the network is never overrun.
     * Changes nothing when the text does not parse.
     * \return Whether it parsed (and the cache was refreshed).
     * \context Transport thread (reception), or a test.
     */
    bool RefreshCashFromXML(const unsigned char *xml, size_t length);
    /// Asks for "get_xmldescriptorexpert\r" in an exchange of its own (Ask)
    /// and waits for its reply: 0 once it has come, with the reply's number
    /// in \a reply; -5 otherwise.
    int CallXML(uint64_t &reply);
    /// The freshness gate: 0 go on, -4 no container read yet (cacheMode -1),
    /// -5 refresh not completed within kReplyWaitMs (or asked for on this
    /// connection's own transport thread). \context API thread, or a
    /// read-data callback of this connection.
    int CheckCashTimeout(int cacheMode);
    /// Whether the cache was refreshed at most \a ageMs milliseconds ago.
    bool IsCacheYoungerThan(int ageMs) const;
    /// Ostrek_GetInfo. \context API thread under the GetInfo family mutex; or
    /// a read-data callback of this connection, which takes no family mutex
    /// (the kinds that ask the sensor answer their failure code at once).
    int GetInfo(void *handle, char *buffer, int bufferSize, char *kind);
    /// One request and its reply text: 0, -1 does not fit, -5 no or empty
    /// reply (within kReplyWaitMs), or asked for on this connection's own
    /// transport thread.
    /// \a call names the query in the failure log ("ReadData " and the
    /// request when null).
    int GetSettings(std::string request, unsigned char *buffer, unsigned int bufferSize, int *length,
                    const char *call = nullptr);
    /// Ostrek_ReadData. \context API thread under the ReadData family mutex;
    /// or a read-data callback of this connection, which takes no family
    /// mutex (a read that would ask the sensor answers -5 at once).
    int ReadData(char *name, char *buffer, int size, int cacheMode);
    /**
     * \brief Ostrek_ReadData for a read that asks the sensor nothing: a live
     * value, the cache as it is (below -1, or above 0 while the cache is young
     * enough), the SDK's own values, a name that is not in the table. Such a
     * read waits for no exchange and holds only short locks (the FIFO's read
     * lock, the cache's, the table's), so it is answered whatever other calls
     * on the connection wait for.
     * \return false, with nothing done, when the read may ask the sensor (a
     * request property; a refresh, cacheMode 0 or an older cache): the caller
     * reads through ReadData in its turn. True with the read's result in
     * \a result otherwise.
     * \context API thread under the slot's mutex of such reads.
     */
    bool ReadDataWithoutQuery(char *name, char *buffer, int size, int cacheMode, int &result);
    /// Registers reader under name, name + "\r", "Get" + name, "Get" + name + "\r".
    void AddReadCommandToMap(std::string name, ReaderQuery query, PropertyReader reader);
    /// Fills ReadCommandMap. \context Connection set-up, before the transport starts.
    void InitMaps();

    /// A copy of the cache taken under its lock.
    _XMLDATACASH XmlDataCash() const;
    bool IsZeph2LegacyLayout() const { return m_bZeph2LegacyLayout.load(); }
    uint64_t XmlCacheTimeMs() const { return m_uiXmlCacheTimeMs.load(); }

    // Range-image parameters. Single values: the refresh (transport thread),
    // the range-image set commands and the readers (API threads) share them.
    std::atomic<int> m_iRangeImageNrProfiles{1};
    std::atomic<float> m_fRangeImageXScale{1.0f};
    std::atomic<float> m_fRangeImageXScaleMin{0.0f};
    std::atomic<float> m_fRangeImageXScaleMax{0.0f};
    std::atomic<float> m_fRangeImageXOffset{0.0f};
    std::atomic<float> m_fRangeImageXOffsetMin{0.0f};
    std::atomic<float> m_fRangeImageXOffsetMax{0.0f};
    std::atomic<float> m_fRangeImageZScale{1.0f};
    std::atomic<float> m_fRangeImageZScaleMin{0.0f};
    std::atomic<float> m_fRangeImageZScaleMax{0.0f};
    std::atomic<float> m_fRangeImageZOffset{0.0f};
    std::atomic<float> m_fRangeImageZOffsetMin{0.0f};
    std::atomic<float> m_fRangeImageZOffsetMax{0.0f};

private:
    static bool GetFeatureValue(tinyxml2::XMLDocument *doc, std::string path, std::string &value);
    // The ROI command texts and the range-image defaults, computed into the
    // record the refresh is building.
    static void parseROImm(tinyxml2::XMLDocument &doc, _XMLDATACASH &cash);
    static void parseROIZmm(tinyxml2::XMLDocument &doc, _XMLDATACASH &cash);
    void initSensorVariables(const _XMLDATACASH &cash);
    /// Whether a reply holds any of the inputs of initSensorVariables.
    static bool CarriesRangeDescription(tinyxml2::XMLDocument &doc);
    /// The live-only and cached-or-live properties (the last decoded container).
    void InitLiveMaps();
    // The copy families of the property readers.
    int CopyCachedText(const std::string _XMLDATACASH::*member, unsigned char *buffer, unsigned int size) const;
    int CopyMemberVariableToReturnBufferXmlOnly(const std::string _XMLDATACASH::*member, unsigned char *buffer,
                                                unsigned int size, int cacheMode);
    int CopyRawBufferToReturnBuffer(unsigned int partId, unsigned char *buffer, unsigned int size, int cacheMode);
    /// Calls copy with the container a profile or image read took last (null,
    /// 0 when there is none) while the FIFO read mutex holds it in place.
    int WithLastReadContainer(const std::function<int(const uint8_t *, uint32_t)> &copy);

    // Guards m_LinDat's range information and m_pLinDatCopy/m_iLinDatCopySize
    // between the transport thread (table frames) and the info and property reads.
    std::mutex m_mtxLinDat;
    // m_LinDat.rangeInfoValid as the profile reads see it, without the lock.
    std::atomic<bool> m_bRangeInformation{false};
    mutable std::mutex m_mtxXmlCache;  // guards m_XmlDataCash (the refresh swaps it in whole)
    _XMLDATACASH m_XmlDataCash;
    // Milliseconds of the monotonic clock of the last refresh: 64 bits, so an
    // age never wraps.
    std::atomic<uint64_t> m_uiXmlCacheTimeMs{0};
    // Set by the first parsed reply: until then the stamp 0 says nothing
    // about age (the clock may read less than any allowed age).
    std::atomic<bool> m_bXmlCacheFilled{false};
    std::atomic<bool> m_bZeph2LegacyLayout{false};
    struct ReadCommand
    {
        ReaderQuery query;
        PropertyReader read;
    };
    // Filled once by InitMaps before the transport starts, then only read.
    std::unordered_map<std::string, ReadCommand> ReadCommandMap;
    // The lookup keys, kept with the connection so that a read (the live
    // values are read with every profile) allocates nothing: ReadData's under
    // the ReadData family mutex, ReadDataWithoutQuery's under the slot's
    // mutex of the reads that ask nothing.
    std::string m_strReadDataKey;
    std::string m_strQuietReadKey;
    /// The reader registered under \a name (null: none, or no name), looked up
    /// with \a key.
    const ReadCommand *FindReadCommand(const char *name, std::string &key) const;
    /// A read of \a name through \a command (null: a name not in the table),
    /// the reader given \a readerMode; the log line as \a cacheMode says.
    int AnswerRead(const ReadCommand *command, const char *name, char *buffer, int size, int cacheMode,
                   int readerMode);

    // ---- Container decoding and the profile, image and range-image readers ----
public:
    /// Decode one container into the connection's records (ContainerDecoder).
    void ZephScannerContainerDecode(const unsigned char *container, uint64_t size, _DECODEDSCAN *scan,
                                    _DECODEDIMAGE *image);
    /**
     * \brief The next profile: X, Z, intensity and peak width per point, at
     * most \a capacity points; or, with only \a rawBuffer, the container.
     * \param timeoutMs 0 looks once; negative waits without limit; otherwise
     * the call waits up to that many milliseconds for a profile, the whole
     * time: a wake-up that finds the FIFO empty, no table yet or the
     * reception resynchronising waits on for the rest of it.
     * \return points written (or raw bytes copied); 0 no valid profile in the
     * entry; -1 no profile within the time-out; -2 no range information in
     * the table when the time-out ran out (a table that arrives meanwhile
     * ends that wait); -3 no output given (at once); -1000 the connection
     * closed while the call waited.
     * \param timestamp The profile's time stamp (for the range image), taken
     * while the decoded record is still this profile's.
     * \context API thread under the profile family mutex.
     */
    int GetXZIExtended(double *x, double *z, int *intensity, int *peakWidth, int capacity, unsigned int *encoder,
                       unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer, int rawBufferSize,
                       int *pictureCounter, unsigned int *timestamp = nullptr);
    /**
     * \brief The next camera image and its ROI.
     * \param timeoutMs 0 looks once; otherwise the call waits up to that many
     * milliseconds for an entry, the whole time (0xFFFFFFFF is about 49.7 days).
     * \return image bytes copied; 0 entry without an image (or not a
     * container, left in place); -1 nothing within the time-out, or the buffer
     * is smaller than the image part (entry left in place); -3 no buffer;
     * -1000 the connection closed while the call waited.
     * \context API thread under the image family mutex.
     */
    int GetImage(char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ, unsigned int *offsetX,
                 unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ, unsigned int timeoutMs);
    /**
     * \brief m_iRangeImageNrProfiles profiles as rows of a 16-bit range image.
     * Each row is one GetXZIExtended with \a timeoutMs.
     * \return 0; -2 no range information within the time-out; -3 no image;
     * -4 image too small;
     * -5 the sensor's width or depth range is unknown, not a number or 0, or a
     * range-image scale is 0; a negative profile read result.
     * \context API thread under the profile family mutex.
     */
    int GetRangeImage(void *handle, unsigned short *image, int imageSize, int timeoutMs, bool *pictureCounterGap,
                      int *pictureCounters, int *encoders, unsigned int *timestamps);
    /// Linearise every present echo of a raw profile with the connection's table.
    void LinearizeAll(_DECODEDSCAN *scan);
    /// Indexes 0..count-1 ordered by the pairs' first value, into \a order.
    static void MySort(const std::vector<std::pair<double, int>> &pairs, int count, std::vector<int> &order);
    /// The record of the last decoded container (live properties read it).
    const _DECODEDSCAN &DecodedScan() const { return *m_pDecodedScan; }
    const _DECODEDIMAGE &DecodedImage() const { return m_DecodedImage; }
    void SetSortingX(bool on) { m_bSortX = on; }
    /// Profile reads take the newest entry and drop the older ones.
    void SetFifoNewestFirst(bool on) { m_DllFiFo.SetNewestFirst(on); }

private:
    /// Logs the FIFO fill when above 30 percent, at most once a second, while
    /// logging is on. \context A reader, under its family mutex.
    void CheckFillLevel();
    /// The connection's table holds range information (a table arrived or was
    /// loaded since the link last came up). Lock-free.
    bool HasRangeInformation() const;
    /// Mirror m_LinDat's range information for HasRangeInformation; after
    /// every change of m_LinDat, under m_mtxLinDat.
    void NoteRangeInformation();
    /// The decoded profile's points into the caller's arrays, in column
    /// order or \a sorted by x (the sort switch as the read took it).
    int WriteProfilePoints(double *x, double *z, int *intensity, int *peakWidth, int capacity, bool sorted);
    /// ZephScannerContainerDecode, with the read's arrays for the decoder to
    /// fill in the same pass where it can (\a direct may be null).
    void DecodeContainer(const unsigned char *container, uint64_t size, _DECODEDSCAN *scan, _DECODEDIMAGE *image,
                         DirectPoints *direct);
    /// The entry-handling part of GetXZIExtended and GetImage: the reader
    /// holds an entry and the FIFO's read mutex.
    int TakeProfile(DllFiFo::Reader &reader, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                    unsigned int *encoder, unsigned char *userIO, unsigned char *rawBuffer, int rawBufferSize,
                    int *pictureCounter, unsigned int *timestamp);
    int TakeImage(DllFiFo::Reader &reader, char *buffer, int bufferSize, unsigned int *widthX,
                  unsigned int *heightZ, unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX,
                  unsigned int *stepZ);

    ContainerDecoder m_decoder;
    std::unique_ptr<_DECODEDSCAN> m_pDecodedScan{new _DECODEDSCAN()};
    _DECODEDIMAGE m_DecodedImage{};
    // The sort buffer of 2048 (x, column) pairs and the order it gives, made
    // with the connection so a sorted read allocates nothing.
    std::vector<std::pair<double, int>> m_vSortBuffer = std::vector<std::pair<double, int>>(kMaxColumns);
    std::vector<int> m_vSortOrder = std::vector<int>(kMaxColumns);
    // Scanner state, PLL lock status and the five error bits of the last
    // decoded container, packed for the transport thread's statistics line
    // (the record itself belongs to the reader that decodes).
    std::atomic<uint32_t> m_uiDecodedStatus{0};
    // Milliseconds of the monotonic clock of the last fill-level check; the
    // profile and raw readers (two families) both check.
    std::atomic<uint32_t> m_uiFillCheckMs{0};

    // ---- Command writes and SDK-local commands ----
public:
    /// Most bytes an "uploadfile=" replay reads from its file.
    static constexpr uint32_t kReplayLimitBytes = 65535;
    /// Replayed bytes reach the reception in pieces of at most this many.
    static constexpr uint32_t kReplayPieceBytes = 2000;

    /// The value of "Name=value\r": between the first "=" and the first
    /// carriage return after it (or the end). False without "=".
    static bool readCmdStrValue(std::string &command, std::string &value);
    /// Integer value with automatic base ("0x" hex, "0" octal); false (value
    /// 0) for a value that is empty or blank (missing), anything left after
    /// the number, or a number beyond int.
    static bool readCmdIntValue(std::string &command, int &value);
    /// Decimal floating-point value; false (value 0) as for integers.
    static bool readCmdFloatValue(std::string &command, float &value);
    /// lower <= value <= upper (a NaN is never in range).
    static bool checkArgumentInRange(int value, int lower, int upper);
    static bool checkArgumentInRange(float value, float lower, float upper);

    bool IsEchoMode() const { return m_bEchoMode.load(); }
    bool IsAcquisitionStopped() const { return m_bAcquisitionStopped.load(); }

    /// Copies the current table's record (152 bytes) to out: 0; -1 when out
    /// is null, size is below 152 or there is no current table.
    int GetLinDatType(void *out, int size);
    /// One point through the current table: 0; 1 outside; -1 no table (x = z = 0).
    int Linearize2(double column, double row, double *x, double *z);
    /**
     * \brief Replace the current table with the one in a "LIN1DD" file.
     * \return 0 loaded (readers waiting for a table wake); otherwise the
     * load's result (ReadLinDatFile: -1 cannot open, -2 empty or short, ...,
     * or a record reader's positive code), and the table in use stays as it
     * was: a bad file never takes away a working table.
     * \context API thread under the table-file family mutex.
     */
    int SetLinearizationFile(char *path);

private:
    /**
     * \brief Sends length bytes of text (SendText); in echo mode follows it
     * with a sync request, waits for the sync container and empties the FIFO.
     *
     * A text that asks the sensor for an answer is sent in an exchange of its
     * own (it takes its turn with the queries), unless the caller is in one;
     * in echo mode the text and the sync request are one exchange. On this
     * connection's transport thread the text goes out at once, and an echo
     * answers -2 at once.
     */
    int SendCommand(const char *text, unsigned int length, SentRequests *sent = nullptr);
    /// WriteData, and \a sent takes the ids of the requests the text asked
    /// for (SendText): how the connection sends its own requests.
    int WriteCommand(char *text, unsigned int length, SentRequests *sent);
    /// Hands at most kReplayLimitBytes of a regular file to the reception.
    void ReplayFile(const std::string &path);
    /// Writes the received table image to "matrix.bin" (nothing without one).
    void SaveMatrixBin();
    /// The value commands of a connection (kSdkValueCommands): text length;
    /// -2 value missing, empty, blank or no number; -3 out of bounds.
    int SetRangeImageValue(const std::string &name, std::string &command, int textLength);

    // Guards m_reception between the transport thread, which feeds it every
    // received block, and the API threads that replay a file into it or drop
    // its buffered bytes at a start after a stop. Uncontended while no replay
    // runs: one lock per received block, never per container.
    std::mutex m_mtxReception;
};
