#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sdk/DecodedScan.h"

/// Wire constants of the sensor's frames towards the host.
constexpr uint32_t CONTAINERID = 0x021A01FF;
constexpr uint32_t CONTAINERSYNCID = 0x021A0100;
constexpr uint32_t CONTAINERENDID = 0x021AFFFF;
constexpr uint32_t PARTID_GENERAL = 0x021A0101;
constexpr uint32_t PARTID_REPLY = 0x021A0103;
constexpr uint32_t PARTID_IMAGE = 0x021A0501;
constexpr uint32_t PARTID_PROFILE_RAW = 0x021A0601;
constexpr uint32_t PARTID_PROFILE_LIN = 0x021A0602;
/// Every part id a data container may carry; the decoder refuses a container
/// with any other, and the reception takes a container start only where the
/// first part behind its header carries one of these.
constexpr uint32_t kContainerPartIds[] = {
    PARTID_GENERAL, PARTID_STATIC, PARTID_REPLY, PARTID_ROI_X, PARTID_ROI_Z,
    PARTID_CAMERA_REGISTER1, PARTID_CAMERA_REGISTER2, PARTID_FPGA_REGISTER1, PARTID_FPGA_REGISTER2,
    PARTID_IMAGE, PARTID_PROFILE_RAW, PARTID_PROFILE_LIN, PARTID_SCALE, CONTAINERENDID,
};
constexpr bool IsContainerPartId(uint32_t id)
{
    for (uint32_t known : kContainerPartIds)
        if (id == known)
            return true;
    return false;
}
/// Largest container or linearisation frame accepted.
constexpr uint32_t kMaxFrameBytes = 4202500;
/// Bytes walked at most in the receive buffer.
constexpr uint32_t BUFFERRXMAX = 8405000;
/// Smallest container: header and end part.
constexpr uint32_t kMinContainerBytes = 20;
/// Smallest linearisation frame: 0x07 0x19, length, CRC.
constexpr uint32_t kMinLinFrameBytes = 10;
/// Largest "LIN1DD" table image: what the largest linearisation frame carries.
/// A table file holds such an image; a larger file is no table.
constexpr uint32_t kMaxLinTableBytes = kMaxFrameBytes - kMinLinFrameBytes;
/// Reply area kept for the descriptor cache: 8-byte part header + text.
constexpr uint32_t kReplyPartMaxBytes = 131080;

/// Receive counters of one connection; names as the statistics line shows them.
struct ReceptionStatistics
{
    uint32_t SyncCnt = 0;    ///< frames taken that were found by resynchronisation (the link's first too)
    uint32_t PicCntErr = 0;  ///< picture-counter gaps
    uint32_t CRCErr = 0;     ///< frames dropped for a wrong CRC
    uint32_t FrmErr = 0;     ///< frames dropped as malformed, too large or never complete
    uint32_t FrmCnt = 0;     ///< containers stored in the FIFO
    uint32_t bytesInPeriod = 0;
    uint32_t framesInPeriod = 0;
    uint32_t lastPictureCounter = 0;
    uint16_t generalPictureCounter = 0;  ///< of the last general part
    uint32_t generalTimeStamp = 0;
    uint32_t lastTimeStamp = 0;
    uint32_t period = 0;
    uint32_t maxPeriod = 0;
    uint32_t minPeriod = 999999;
    uint32_t periodStartMs = 0;
};

/**
 * \brief What the reception needs of its connection (COstrek implements it).
 *
 * \context Every hook runs on the connection's transport thread, inside
 * ContainerReception::ReceivedData, with no reception lock held. A pointer
 * handed to a hook is valid only during the call.
 */
class ContainerReceptionSink
{
public:
    virtual ~ContainerReceptionSink() = default;

    /// Whether logging is on; messages are only formatted when it is.
    virtual bool IsLogging() const = 0;
    /// Write one line of the connection's log (LogWithObjectId).
    virtual void Log(const char *message) = 0;

    /// The connection holds a parsed linearisation table. Data containers are
    /// dropped until it does (unless in production mode), and linearisation
    /// frames are parsed only while it does not.
    virtual bool IsTableLoaded() const = 0;
    virtual bool IsProductionMode() const = 0;

    /**
     * \brief The profile FIFO writer: a complete data container with a
     * matching CRC that holds a profile part. DllFiFo::Write; a profile
     * reader waiting on ProfileDataEvent is woken once the block that
     * completed the container is handled.
     * \return true when stored (counted as FrmCnt).
     */
    virtual bool ScannerViewScanZeph(const uint8_t *container, uint32_t size) = 0;
    /// The same for a container holding an image part (ImageDataEvent). A
    /// container with both is offered to both.
    virtual bool ScannerViewCamera(const uint8_t *container, uint32_t size) = 0;

    /**
     * \brief A reply part (descriptor or settings text) of a complete container
     * whose CRC matched; called once per part.
     * \param part The part from its 8-byte header on; \a length is the part's
     * own length (header included), already capped at kReplyPartMaxBytes.
     * Store it with CopyReplyPart (the text ends at the part's length) and
     * count it, RefreshCashFromXML, then wake the callers waiting for a reply
     * (AnswerEvent), log "XML recieved"; in production mode ClientConnected.
     */
    virtual void ReplyPartReceived(const uint8_t *part, uint32_t length) = 0;

    /// A sync container taken (where it proves to be one, see
    /// ContainerReception): count it and wake the callers waiting for one
    /// (AnswerEvent).
    virtual void SyncContainerReceived() = 0;

    /**
     * \brief A linearisation frame with a matching CRC, while no table is
     * loaded. \a table is the "LIN1DD" image (frame length - 10 bytes).
     * ReadLinDatBuffer it; on 0 it replaces the connection's table and its
     * copy, the table is loaded and current, and ClientConnected; otherwise
     * the connection is left without a table, as after
     * LinearisationFrameRefused.
     */
    virtual void LinearisationFrameReceived(const uint8_t *table, uint32_t size) = 0;

    /**
     * \brief A linearisation frame taken as one (in step, or with the table's
     * mark) whose CRC did not match (counted as CRCErr) or whose bytes did
     * not come (FrmErr), while no table is loaded; logged
     * "LinearizationData: NOT OK". The sensor's table for this link is
     * unknown: the connection is left without a table, so no call goes on
     * with one from before.
     */
    virtual void LinearisationFrameRefused() = 0;

    /**
     * \brief More than 1000 ms passed since the period started: log the
     * statistics lines (FormatStatisticsLine and the scanner and error status
     * of the last decoded container) when logging is on. The reception
     * restarts the period afterwards.
     */
    virtual void StatisticsPeriodEnded(const ReceptionStatistics &statistics) = 0;
};

/**
 * \brief Reassembles the sensor's byte stream into frames (COstrek's
 * EthTCPClientReceivedData): frame starts, container walk, CRC check,
 * linearisation frame, reply parts, sync containers and statistics.
 *
 * How a frame is found and taken:
 *
 * - In step. Where a frame was taken, the next one starts (the anchor). A
 *   frame start there is followed as the stream's next frame.
 * - Frame starts. A start is followed only where its own bytes confirm it as
 *   far as they can: a container needs its id, a size it can have and a first
 *   part id it can carry (kContainerPartIds); a sync container its id and a
 *   size; a linearisation frame 0x07 0x19 and a length it can have, and, unless
 *   it is in step, the table's mark "LIN1DD" and its zero byte behind the
 *   length (or a length of 10: no table at all). Pixels of a dark image hold
 *   0x07 0x19 and a length often; they hold the mark never.
 * - Checks as the bytes arrive. A container's part headers are checked as
 *   they arrive: each must fit the container, the end part must close it
 *   exactly. A container or linearisation frame is whole once its CRC
 *   matches. Nothing in a sync container can be checked.
 * - Starts inside a frame. Bytes that lie inside a frame are searched too, and
 *   the starts there are followed at the same time (kOpenFrames at most), so
 *   that when a frame proves bad (it lost bytes on the way, or was no frame)
 *   the frames inside its bytes are already known. A frame in step is never
 *   given up for a start found inside it, so a start inside a frame costs
 *   nothing while that frame checks out, whatever its payload holds. A frame
 *   whole with a matching CRC is taken at once, and every frame still open
 *   before it is dropped: they claimed its bytes, so they were none.
 * - Sync containers own no bytes: a frame found inside one is followed and
 *   taken as any other. A sync container is taken only where it proves to be
 *   one, and never while a container or table frame still open claims its
 *   bytes: it is in step, or a frame start that checks out follows right at
 *   its end (a container's header and first part, a sync container, a table
 *   frame with its mark), or the received bytes end with it and the link
 *   stays quiet for kQuietMs (the answer on a link that carries nothing
 *   else, behind bytes that were no frame). None is taken from the bytes of
 *   a container whose part headers led to its end part but whose CRC failed
 *   (its bytes all came, changed), and a damaged one costs no frame but
 *   itself.
 * - Waiting. A frame whose bytes pause is taken whole when they come, however
 *   long the pause: silence says nothing of bytes still on their way (TCP
 *   backs off for seconds after repeated losses). A frame that waits is given
 *   up only on evidence that its bytes are not coming: a block that ends with
 *   a sync container came after its last bytes, and none of them for
 *   kFrameWaitMs since, with the link having nothing more to deliver
 *   (LinkIdle). Such a block is the sensor's answer to a request, and the
 *   sensor sends in order, over TCP and UDP alike: a frame it sent before
 *   its answer had all its bytes sent before it. So a false start, or a
 *   frame that lost a datagram over UDP (a datagram is never sent again), is
 *   given up once the sensor answers the next sync query behind it, and its
 *   answers taken. Answers behind it that are followed by bytes that are no
 *   answer (more false starts) and then silence wait, with the frame, for
 *   the sensor's next answer. Any other block that comes counts as the frame's own
 *   bytes; one that completes a frame checked by its CRC drops the open
 *   frames before it at once. A real frame is given up only when its payload
 *   holds a sync container's header whose size ends exactly where a block
 *   ends, and then its bytes pause for kFrameWaitMs.
 * - Runs of sync containers. A sync container right behind a whole one proves
 *   it and joins it in one run, which takes one place and is taken whole
 *   (each one counted), so any number of them can wait behind a frame that
 *   claims their bytes.
 * - Room. When kOpenFrames starts are followed already, the start with the
 *   least evidence gives way: a frame in step never; then a proven sync
 *   container, a container by the part headers it passed, a marked table, a
 *   sync container; among equals the one found first, among sync containers
 *   the one whose bytes end last. Only bytes made to look
 *   like frames (more than kOpenFrames false starts that pass as many checks
 *   as the real frame, in the bytes before it or inside a frame that lost
 *   bytes) can cost a valid frame.
 *
 * Every byte is searched once, each frame start is followed by a fixed amount
 * of work per byte, and at most kOpenFrames are followed, so the work stays
 * linear in the bytes received, whatever they are. Every length and count read
 * from the stream is checked in 64 bits against what is buffered and against
 * the fixed bounds before it is used. Nothing is allocated per block or
 * container.
 *
 * \context The transport thread owns everything here; only IsHeaderOK() and
 * Statistics() counters are read by other threads.
 */
class ContainerReception
{
public:
    /// Frame starts followed at once at most, whole frames waiting included.
    static constexpr uint32_t kOpenFrames = 8;
    /// How long a frame waits for more of its bytes, from the last block that
    /// brought any, once a block that ends with a sync container (the
    /// sensor's answer to a request) came after them: then an idle link
    /// gives it up. Without such an answer a frame waits as long as it takes.
    static constexpr uint32_t kFrameWaitMs = 3000;
    /// How long the link must stay quiet behind a sync container that ends
    /// the received bytes, where nothing else proves it.
    static constexpr uint32_t kQuietMs = 200;

    explicit ContainerReception(ContainerReceptionSink &sink);
    ~ContainerReception();
    ContainerReception(const ContainerReception &) = delete;
    ContainerReception &operator=(const ContainerReception &) = delete;

    /**
     * \brief Allocate the receive buffer (at connect). The frame bound
     * shrinks to it when it is smaller than kMaxFrameBytes.
     * \return false when \a sizeBytes is 0 or memory runs out.
     */
    bool Allocate(uint32_t sizeBytes);
    void Free();

    /// Handle one received block (at most kMaxFrameBytes; longer ones are
    /// dropped unseen). Transport thread only.
    void ReceivedData(const char *data, unsigned int length);
    /// The same with the monotonic time given (tests).
    void ReceivedDataAt(const char *data, unsigned int length, uint32_t nowMs);

    /**
     * \brief The transport found nothing more to receive at \a nowMs (its
     * socket is empty): frames that have waited kFrameWaitMs for their bytes
     * with the sensor's answer behind them are given up, a sync container at
     * the end of the received bytes is taken once the link has been quiet for
     * kQuietMs, and what they held back is decided.
     * \context Transport thread, between blocks.
     */
    void LinkIdle(uint32_t nowMs);
    /// Milliseconds from \a nowMs until LinkIdle can decide something that
    /// waits now (0: at once); UINT32_MAX when nothing waits for it.
    uint32_t IdleDueInMs(uint32_t nowMs) const;

    /// Link up: forget buffered bytes, take the first byte as a frame start,
    /// and restart the period's byte count and period extremes.
    void ResetOnLinkUp();

    /// Forget the bytes buffered so far (a start after a stop: they belong to
    /// the stream before it) and resynchronise. Unlike ResetOnLinkUp, the
    /// header state and the period stay, so readers go on serving the FIFO.
    void DropBuffered();

    /// The reception is in step with the stream: the last bytes were a whole
    /// frame or a frame start that checks out (readers answer -1 while not).
    bool IsHeaderOK() const { return m_bHeaderOK.load(std::memory_order_acquire); }
    /// Bytes waiting in the receive buffer.
    uint32_t BufferedBytes() const { return m_uiScanBuffer; }
    const ReceptionStatistics &Statistics() const { return m_stats; }

private:
    enum class Kind : uint8_t { Container, Sync, Table };
    enum class Failure : uint8_t { Structure, Crc, GivenUp };

    /// A frame start being followed. Offsets count from Front().
    struct Frame
    {
        uint32_t start = 0;
        uint32_t size = 0;            // claimed total size, checked against the frame bound (a sync run: all of it)
        uint32_t nextPart = 0;        // containers: next part header to check; size once the end part is checked
        uint32_t crc = 0;             // register over the frame's first crcDone bytes
        uint32_t crcDone = 0;
        uint32_t waitingSinceMs = 0;  // the last block that brought bytes of its own (its start's at first)
        uint32_t syncs = 1;           // sync containers back to back in this run, each but the last proven by the next
        uint16_t checks = 0;          // containers: part headers passed
        Kind kind = Kind::Container;
        bool marked = false;          // tables: the mark, or no table at all
        bool inStep = false;          // it starts where the frame taken before it ended
        bool whole = false;           // all its bytes are here and checked (sync containers: here)
        bool proven = false;          // sync containers: the run's last proven to be one
        bool answered = false;        // the sensor answered a request after its last bytes came
    };

    const uint8_t *Front() const { return m_pExternal ? m_pExternal : m_pBuffer + m_uiHead; }
    void Append(const uint8_t *data, uint32_t length);
    uint32_t AppendSize(uint32_t left) const;
    void ProcessInPlace(const uint8_t *data, uint32_t length);
    void Process();
    bool FindStart(uint32_t end);
    bool TryOpen(uint32_t at, Kind kind);
    bool Open(Frame frame);
    static bool TakenAsFrame(const Frame &frame);
    uint32_t Evidence(const Frame &frame) const;
    static bool GivesWay(const Frame &a, uint32_t evidenceA, const Frame &b, uint32_t evidenceB);
    bool Verified(const Frame &frame) const;
    bool WholeSyncEndsAt(uint32_t at, uint32_t before) const;
    uint32_t EventPosition(const Frame &frame) const;
    /// Milliseconds from \a nowMs until LinkIdle decides \a frame (0: it
    /// does now), UINT32_MAX when the idle link decides nothing of it: an
    /// open frame is given up, a whole sync container proven. LinkIdle acts
    /// and IdleDueInMs asks for its wake by this one rule, so no wake is
    /// asked for that decides nothing, and none is missed.
    uint32_t IdleDecisionDueInMs(const Frame &frame, uint32_t nowMs) const;
    void HandleEvent(uint32_t index);
    void JoinRun(uint32_t index);
    bool CheckPart(Frame &frame) const;
    bool CrcMatches(Frame &frame);
    void AdvanceCrc(Frame &frame, uint32_t upTo);
    void Settle();
    void DropClaimed(uint32_t index, uint32_t by);
    void TakeFront();
    void Take(const Frame &frame);
    void Fail(uint32_t index, Failure why, uint32_t examined);
    void Remove(uint32_t index);
    void RemoveStartingBefore(uint32_t end);
    void Anchor(uint32_t at);
    void UpdateAnchor();
    void UpdateHeaderOK();
    void SetHeaderOK(bool ok);
    void Forget();
    void DropFront(uint32_t count);
    void HandleCompleteContainer(const uint8_t *container, uint32_t size);
    void UpdatePeriod(uint32_t timeStamp);
    void CheckPictureCounter(uint32_t newCounter, bool logGap);
    void Logf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    ContainerReceptionSink &m_sink;
    uint8_t *m_pBuffer = nullptr;          // owned receive buffer
    uint32_t m_uiBufferBytes = 0;
    uint32_t m_uiMaxFrameBytes = 0;        // largest frame that can ever be whole here
    uint32_t m_uiHead = 0;                 // buffered bytes start here
    const uint8_t *m_pExternal = nullptr;  // while a block is handled in place: its unhandled bytes
    uint32_t m_uiScanBuffer = 0;           // bytes from Front() on
    uint32_t m_uiBlockLeft = 0;            // bytes of the block in hand not yet appended
    std::atomic<bool> m_bHeaderOK{false};  // for the readers on other threads
    bool m_bHeaderState = false;           // m_bHeaderOK as last stored
    Frame m_Frames[kOpenFrames];           // by start, the oldest first
    uint32_t m_uiFrames = 0;
    uint32_t m_uiVictim = kOpenFrames;     // the frame that gives way next; kOpenFrames: to be found
    uint32_t m_uiVictimEvidence = 0;
    uint32_t m_uiSearchAt = 0;             // the first position not yet searched for a frame start
    uint32_t m_uiExaminedTo = 0;           // bytes a frame that proved bad looked at: searched before anything behind goes ahead
    bool m_bAnchored = false;              // a frame taken last ended at m_uiAnchorAt (or the link began there)
    uint32_t m_uiAnchorAt = 0;
    bool m_bLinkStart = false;             // no frame taken since the link came up
    bool m_bChangedBytes = false;          // the bytes of containers that came whole but failed their CRC:
    uint32_t m_uiChangedStart = 0;         // no sync container starts inside them
    uint32_t m_uiChangedEnd = 0;
    bool m_bResetOnFirstBlock = true;
    uint32_t m_uiLastBlockMs = 0;          // when the last block came (the bytes of every start found)
    bool m_bBlockEndsWithSync = false;     // the block in hand ends with a sync container's last byte
    ReceptionStatistics m_stats;
};

/**
 * \brief Copy a reply part into the reply area: at most \a areaSize - 1 bytes
 * and never more than the part's length; the rest of the area is cleared, so
 * the text ends where the part ends and the last byte is always 0.
 * \return The bytes copied.
 */
uint32_t CopyReplyPart(uint8_t *area, size_t areaSize, const uint8_t *part, uint32_t length);

/**
 * \brief Format the first statistics line ("%.3f MByte/s %.1f Hz Periode: ...")
 * into \a out (truncated to \a outSize). It ends with "Overrun : " and
 * \a fifoOverruns, the containers the FIFO dropped because it was full, so a
 * reader that is too slow shows in the log.
 */
void FormatStatisticsLine(char *out, size_t outSize, const ReceptionStatistics &statistics,
                          double fifoPercent, uint32_t fifoWriteIndex, uint32_t fifoReadIndex,
                          uint32_t fifoOverruns);
