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
    uint32_t SyncCnt = 0;    ///< frame starts found by resynchronisation
    uint32_t PicCntErr = 0;  ///< picture-counter gaps
    uint32_t CRCErr = 0;     ///< frames dropped for a wrong CRC
    uint32_t FrmErr = 0;     ///< containers dropped as malformed or too large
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
     * (XmlReplyEvent), log "XML recieved"; in production mode ClientConnected.
     */
    virtual void ReplyPartReceived(const uint8_t *part, uint32_t length) = 0;

    /// A complete sync container: count it and wake the callers waiting for
    /// one (SyncContainerEvent).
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
     * \brief A linearisation frame whose CRC did not match, while no table is
     * loaded (counted as CRCErr, logged "LinearizationData: NOT OK"). The
     * sensor's table for this link is unknown: the connection is left without
     * a table, so no call goes on with one from before.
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
 * A frame start is taken only where its own bytes confirm it as far as they
 * can: a container's id, a size it can have and a known first part; a sync
 * container's id and size; a linearisation frame's 0x07 0x19 and a length it
 * can have. A frame that waits for more bytes does not stop the search: the
 * starts behind it are followed at the same time (a few at most), and a
 * frame behind that arrives whole and with a matching CRC is taken, and
 * every frame still open before it dropped. So a false start never holds up
 * the frames that follow it, and when a frame proves bad the frames inside
 * its bytes are already known. Every byte is searched once and followed by
 * at most kOpenFrames frames, so the work stays linear in the bytes
 * received, whatever they are.
 *
 * Every length and count read from the stream is checked in 64 bits against
 * what is buffered and against the fixed bounds before it is used. Nothing is
 * allocated per block or container.
 *
 * \context The transport thread owns everything here; only IsHeaderOK() and
 * Statistics() counters are read by other threads.
 */
class ContainerReception
{
public:
    /// Frames followed at once at most: the one in front and the starts
    /// found inside its bytes.
    static constexpr uint32_t kOpenFrames = 8;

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

    /// How long a frame may wait for the rest of its bytes while the link
    /// has nothing more to deliver; then it is given up.
    static constexpr uint32_t kFrameWaitMs = 3000;

    /**
     * \brief The transport found nothing more to receive at \a nowMs (the
     * socket is empty): frames that have waited for their bytes for
     * kFrameWaitMs are given up, and what they held back is decided.
     * \context Transport thread, between blocks.
     */
    void LinkIdle(uint32_t nowMs);
    /// Milliseconds from \a nowMs until LinkIdle can decide something that
    /// waits now; UINT32_MAX when nothing waits on the link going quiet.
    uint32_t IdleDueInMs(uint32_t nowMs) const;

    /// Link up: forget buffered bytes, resynchronise on the next block, and
    /// restart the period's byte count and period extremes.
    void ResetOnLinkUp();

    /// Forget the bytes buffered so far (a start after a stop: they belong to
    /// the stream before it). Unlike ResetOnLinkUp, the header state and the
    /// period stay, so readers go on serving the FIFO.
    void DropBuffered();

    /// The reception is in step with the stream: the last bytes were a whole
    /// frame or a frame start (readers answer -1 while not).
    bool IsHeaderOK() const { return m_bHeaderOK.load(std::memory_order_acquire); }
    /// Bytes waiting in the receive buffer (m_uiScanBuffer).
    uint32_t BufferedBytes() const { return m_uiScanBuffer; }
    /// Length of the frame at the start of the buffer as far as known.
    uint32_t FrameSize() const { return iFrameSize; }
    const ReceptionStatistics &Statistics() const { return stats; }

private:
    enum class Kind : uint8_t { Container, Sync, Table };
    enum class Failure : uint8_t { Structure, Crc };

    /// A frame start being followed. Offsets count from Front().
    struct OpenFrame
    {
        uint32_t start;
        uint32_t size;      // claimed total size, checked against maxFrameBytes
        uint32_t nextPart;  // containers: next part header to check; size once the end part is checked
        uint32_t crc;       // register over the frame's first crcDone bytes
        uint32_t crcDone;
        Kind kind;
        bool complete;  // a sync container whole, behind an older frame still open
    };

    const uint8_t *Front() const { return external ? external : buffer + head; }
    void Append(const uint8_t *data, uint32_t length);
    uint32_t AppendSize(uint32_t left) const;
    void ProcessInPlace(const uint8_t *data, uint32_t length);
    void Process();
    bool FindStart(uint32_t end);
    bool TryOpen(uint32_t at, Kind kind);
    bool Open(const OpenFrame &frame);
    uint32_t EventPosition(const OpenFrame &frame) const;
    void HandleEvent(uint32_t index);
    bool CheckPart(OpenFrame &frame) const;
    bool CrcMatches(OpenFrame &frame);
    void AdvanceCrc(OpenFrame &frame, uint32_t upTo);
    void Commit(uint32_t index);
    void RemoveThrough(uint32_t end);
    void Take(const OpenFrame &frame);
    void Fail(uint32_t index, Failure why, uint32_t examined);
    void Remove(uint32_t index);
    void SetHeaderOK(bool ok);
    void SettleFront();
    void Forget();
    void DropFront(uint32_t count);
    void HandleCompleteContainer(const uint8_t *container, uint32_t size);
    void UpdatePeriod(uint32_t timeStamp);
    void CheckPictureCounter(uint32_t newCounter, bool logGap);
    void Logf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    ContainerReceptionSink &sink;
    uint8_t *buffer = nullptr;          // owned receive buffer
    uint32_t bufferSizeBytes = 0;
    uint32_t maxFrameBytes = 0;         // largest frame that can ever be complete here
    uint32_t head = 0;                  // buffered bytes start here
    const uint8_t *external = nullptr;  // while a block is handled in place: its unhandled bytes
    uint32_t m_uiScanBuffer = 0;        // bytes from Front() on
    std::atomic<bool> m_bHeaderOK{false};  // headerOK, for the readers on other threads
    bool headerOK = false;
    uint32_t iFrameSize = 24960;
    OpenFrame open[kOpenFrames];        // by start, oldest (the front) first
    uint32_t openCount = 0;
    uint32_t searchAt = 0;              // the first position not yet searched for a frame start
    uint32_t examinedTo = 0;            // bytes a frame that proved bad looked at: searched before its successor goes ahead
    bool resetOnFirstBlock = true;
    uint32_t lastBlockMs = 0;           // when the last block arrived
    ReceptionStatistics stats;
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
