#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sdk/ContainerReception.h"
#include "sdk/DllFiFo.h"
#include "sdk/LinDat.h"
#include "sdk/SdkEvent.h"
#include "sdk/SdkLog.h"
#include "sdk/XmlDataCash.h"

class EthernetInterface;
namespace tinyxml2 {
class XMLDocument;
}

/**
 * One connected sensor: the SDK's protocol engine. Its address is the handle
 * the flat functions hand out. Created, set up, cleaned and destroyed by the
 * facade under the connection table's locks.
 *
 * Threads: the transport thread runs the link callbacks and the reception;
 * API threads call in through the facade, one per call family at a time.
 */
class COstrek : private ContainerReceptionSink
{
public:
    /// Connection status: not ready (construction, set-up, every link loss).
    static constexpr int kStatusNotReady = 0;
    /// Connection status: the sensor's linearisation table has been parsed.
    static constexpr int kStatusReady = 3;
    static constexpr unsigned int kXmlReplyBytes = 131080;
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

    void SetProductionMode(bool on) { m_bProductionMode = on; }
    bool IsProductionMode() const { return m_bProductionMode; }

    /// Link up: empties the reception and the FIFO and sends the two link-up
    /// commands. \context Transport thread, after every (re)connect.
    void EthTCPClientConnected();
    /// Link down: not ready, and the next table frame is parsed again.
    /// \context Transport thread.
    void EthTCPClientDisconnected();
    /// One block of received bytes. \context Transport thread.
    void EthTCPClientReceivedData(const char *data, unsigned int length);
    /// Marks the connection ready (status 3). \context Transport thread (reception).
    void ClientConnected();

    /// Stops the transport (joining its thread) and frees what set-up allocated.
    /// Leaves the object destructible. \context API thread, never a callback.
    void Cleaning();

    /**
     * \brief Send a command text to the sensor.
     * \return length when all bytes were sent; the text length for a command
     * the SDK handles itself; -1 not connected or the send failed; -2 null text.
     * \context API thread under family mutex 4.
     */
    int WriteData(char *text, unsigned int length);

    /// Waits until ms milliseconds have passed on the monotonic clock.
    void WaitTime(unsigned int ms);

    /// Empties the FIFO: both indexes 0, ProfileDataEvent cleared.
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

    int GetConnectStatus() const { return m_iConnectStatus.load(); }
    const debugConfigType &DebugConfig() const { return m_debugConfig; }
    const std::string &Ip() const { return m_strIp; }

    // The five events, created in this order; the transport thread sets them.
    SdkEvent *ProfileDataEvent = nullptr;    // auto-reset: a profile entered the FIFO
    SdkEvent *XmlCacheEvent = nullptr;       // manual-reset: XML cache refreshed
    SdkEvent *XmlReplyEvent = nullptr;       // manual-reset: a descriptor or settings reply arrived
    SdkEvent *SyncContainerEvent = nullptr;  // manual-reset: a sync container arrived
    SdkEvent *ImageDataEvent = nullptr;      // auto-reset: an image entered the FIFO

private:
    // What the reception asks of its connection; all on the transport thread.
    bool IsLogging() const override { return m_debugConfig.activate; }
    void Log(const char *message) override { LogWithObjectId(m_debugConfig, this, message); }
    bool StoreProfileContainer(const uint8_t *container, uint32_t size) override;
    bool StoreImageContainer(const uint8_t *container, uint32_t size) override;
    void ReplyPartReceived(const uint8_t *part, uint32_t length) override;
    void SyncContainerReceived() override;
    void LinearisationFrameReceived(const uint8_t *table, uint32_t size) override;
    void StatisticsPeriodEnded(const ReceptionStatistics &statistics) override;

    /// The FIFO writers' common part: store, log size changes and refusals.
    bool StoreContainer(const uint8_t *container, uint32_t size, bool camera);
    void FreeTables();
    void LogStatistics(const ReceptionStatistics &statistics);

    /// Sends one of the connection's own commands. Never subject to echo mode:
    /// the link-up commands must go out at once on every reconnect.
    int SendOwnCommand(const char *text, unsigned int length);
    void Log(const std::string &message) const { LogWithObjectId(m_debugConfig, this, message); }

    // Table loaded: the connection's table holds a parsed linearisation table.
    // Written by the transport thread (and file loads), read by API threads.
    std::atomic<bool> m_bLinDatLoaded{false};
    std::atomic<bool> m_bAcquisitionStopped{false};

    // The connection's own table storage and the current table (null or
    // &m_LinDat). Parsed on the transport thread.
    LinDatType m_LinDat{};
    std::atomic<LinDatType *> m_pLinDat{nullptr};
    bool m_bType7 = false;
    // Copy of the table image of the last good linearisation frame.
    std::unique_ptr<uint8_t[]> m_pLinDatCopy;
    int32_t m_iLinDatCopySize = 0;

    DllFiFo m_DllFiFo;
    ContainerReception m_reception{*this};
    // Milliseconds of the monotonic clock when the readers last looked.
    std::atomic<uint32_t> m_uiReaderTimeStampMs{0};

    std::mutex m_mtxXmlReply;  // guards m_ucXmlReply

    std::atomic<int> m_iConnectStatus{kStatusNotReady};
    std::unique_ptr<unsigned char[]> m_ucXmlReply;  // kXmlReplyBytes, cleared at construction

    std::string m_strIp;
    std::string m_strPort;
    std::string m_strLocalIp;
    std::string m_strLocalPort;

    std::shared_ptr<EthernetInterface> m_pEthernet;
    debugConfigType m_debugConfig;

    std::atomic<bool> m_bSortX{false};
    std::atomic<bool> m_bEchoMode{false};
    std::atomic<bool> m_bProductionMode{false};
    std::atomic<bool> m_bSensorVariablesInitialized{false};

    // ---- Descriptor cache, info and settings queries, property reads ----
public:
    /// A property reader: (buffer, size, cacheMode) -> 0 or OSTREK_READDATA* code.
    using PropertyReader = std::function<int(unsigned char *, unsigned int, int)>;
    static constexpr unsigned int kXmlReplyTextBytes = 131072;
    static constexpr uint64_t kReplyWaitMs = 1000;

    /**
     * \brief Refresh the descriptor cache from one reply text.
     * \param xml The text; it ends at its first NUL or after \a length bytes,
     * whichever comes first, so a reply from the network is never overrun.
     * Changes nothing when the text does not parse.
     * \context Transport thread (reception), or a test.
     */
    void RefreshCashFromXML(const unsigned char *xml, size_t length);
    /// Clears the reply area and sends "get_xmldescriptorexpert\r"; always true.
    bool CallXML();
    /// The freshness gate: 0 go on, -4 no container read yet (cacheMode -1),
    /// -5 refresh not completed within 1000 ms. \context API thread.
    int CheckCashTimeout(int cacheMode);
    /// Ostrek_GetInfo. \context API thread under the GetInfo family mutex.
    int GetInfo(void *handle, char *buffer, int bufferSize, char *kind);
    /// One request and its reply text: 0, -1 does not fit, -5 no or empty reply.
    int GetSettings(std::string request, unsigned char *buffer, unsigned int bufferSize, int *length);
    /// Ostrek_ReadData. \context API thread under the ReadData family mutex.
    int ReadData(char *name, char *buffer, int size, int cacheMode);
    /// Registers reader under name, name + "\r", "Get" + name, "Get" + name + "\r".
    void AddReadCommandToMap(std::string name, PropertyReader reader);
    /// Fills ReadCommandMap. \context Connection set-up, before the transport starts.
    void InitMaps();

    /// A copy of the cache taken under its lock.
    _XMLDATACASH XmlDataCash() const;
    bool IsZeph2LegacyLayout() const { return m_bZeph2LegacyLayout.load(); }
    uint32_t XmlCacheTimeMs() const { return m_uiXmlCacheTimeMs.load(); }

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
    mutable std::mutex m_mtxXmlCache;  // guards m_XmlDataCash (the refresh swaps it in whole)
    _XMLDATACASH m_XmlDataCash;
    std::atomic<uint32_t> m_uiXmlCacheTimeMs{0};
    std::atomic<bool> m_bZeph2LegacyLayout{false};
    // Filled once by InitMaps before the transport starts, then only read.
    std::unordered_map<std::string, PropertyReader> ReadCommandMap;
};
