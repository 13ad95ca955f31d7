#pragma once

// A GenTL consumer of the real PovixTL.cti for the end-to-end programs: the library is
// loaded with dlopen, every call goes through the 64 exported functions, and features are
// driven by name through an independent GenApi engine (aravis) over GCReadPort/GCWritePort,
// from the descriptions the producer serves. Nothing here links or includes producer code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "tests/capi/ProducerLoader.h"
#include "tests/genapi/GenApiEngine.h"

namespace PovixE2e {

/// The producer under test (the build's PovixTL.cti).
const char *CtiPath();

/// SHA-1 of \a size bytes (20 bytes), computed by GLib.
std::vector<uint8_t> Sha1(const void *data, size_t size);

/// A GenTL info query: (type out, buffer, size in/out) → code.
using InfoQuery = std::function<GC_ERROR(INFO_DATATYPE *, void *, size_t *)>;

/// A text answered with the GenTL size protocol (size query, then the value); \a code gets
/// the first failure.
std::string InfoText(const InfoQuery &query, GC_ERROR *code = nullptr);
/// A fixed-size value; \a code gets the result (the value is zero on failure).
template <typename T> T InfoValue(const InfoQuery &query, GC_ERROR *code = nullptr)
{
    T value{};
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    const GC_ERROR rc = query(&type, &value, &size);
    if (code != nullptr)
        *code = rc;
    return rc == GC_ERR_SUCCESS ? value : T{};
}

/// One module description as the port's first URL leads to it.
struct Description
{
    std::string url;            ///< URL_INFO_URL
    std::string fileName;       ///< URL_INFO_FILENAME
    uint64_t address = 0;       ///< from the URL
    uint64_t length = 0;        ///< from the URL
    std::string text;           ///< the bytes read through GCReadPort
    std::vector<uint8_t> sha1;  ///< URL_INFO_FILE_SHA1_HASH
    GC_ERROR code = GC_ERR_ERROR;  ///< first failing step, or success
};

/// A delivered buffer, as the buffer information describes it.
struct Delivered
{
    /// When EventGetData returned it (the steady clock), before the information queries.
    std::chrono::steady_clock::time_point eventReturned;
    BUFFER_HANDLE buffer = nullptr;
    const uint8_t *base = nullptr;
    uint64_t size = 0;
    uint64_t filled = 0;
    uint64_t frameId = 0;
    uint64_t payloadType = 0;
    bool incomplete = false;
};

class Stream;

/**
 * \brief The loaded producer and the consumer's open modules.
 *
 * The destructor closes the library (GCCloseLib, which ends whatever is still open) and
 * unloads it.
 */
class Consumer
{
public:
    /// Loads the producer at \a ctiPath.
    explicit Consumer(const char *ctiPath = CtiPath());
    ~Consumer();
    Consumer(const Consumer &) = delete;
    Consumer &operator=(const Consumer &) = delete;

    bool Loaded() const { return producer.loaded(); }
    const std::string &LoadError() const { return producer.error(); }
    CapiTest::Producer &G() { return producer; }

    /// "<code> <last error text>" from GCGetLastError.
    std::string LastError();
    int32_t LastErrorCode();

    /// GCInitLib and TLOpen.
    GC_ERROR OpenSystem();
    /// TLUpdateInterfaceList, then TLOpenInterface of the first interface.
    GC_ERROR OpenInterface();
    /// IFUpdateDeviceList with \a timeoutMs.
    GC_ERROR UpdateDevices(uint64_t timeoutMs = 1000, bool *changed = nullptr);
    /// The interface's device IDs in list order.
    std::vector<std::string> DeviceIds();
    /// IFOpenDevice.
    GC_ERROR OpenDevice(const std::string &id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE &device);
    /// GCCloseLib now (the destructor does nothing more then).
    GC_ERROR CloseLib();

    TL_HANDLE System() const { return system; }
    IF_HANDLE Interface() const { return itf; }

    /// \name Information texts and values by module
    /// @{
    std::string TLText(TL_INFO_CMD cmd, GC_ERROR *code = nullptr);
    std::string DeviceText(const std::string &id, DEVICE_INFO_CMD cmd, GC_ERROR *code = nullptr);
    int32_t DeviceAccessStatus(const std::string &id, GC_ERROR *code = nullptr);
    std::string OpenDeviceText(DEV_HANDLE device, DEVICE_INFO_CMD cmd, GC_ERROR *code = nullptr);
    template <typename T> T BufferValue(DS_HANDLE ds, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd,
                                        GC_ERROR *code = nullptr)
    {
        return InfoValue<T>(
            [&](INFO_DATATYPE *t, void *b, size_t *s) { return producer.DSGetBufferInfo(ds, buffer, cmd, t, b, s); },
            code);
    }
    template <typename T> T PartValue(DS_HANDLE ds, BUFFER_HANDLE buffer, uint32_t part, BUFFER_PART_INFO_CMD cmd,
                                      GC_ERROR *code = nullptr)
    {
        return InfoValue<T>(
            [&](INFO_DATATYPE *t, void *b, size_t *s) {
                return producer.DSGetBufferPartInfo(ds, buffer, part, cmd, t, b, s);
            },
            code);
    }
    template <typename T> T StreamValue(DS_HANDLE ds, STREAM_INFO_CMD cmd, GC_ERROR *code = nullptr)
    {
        return InfoValue<T>(
            [&](INFO_DATATYPE *t, void *b, size_t *s) { return producer.DSGetInfo(ds, cmd, t, b, s); }, code);
    }
    /// @}

    /// The description of \a port through its first URL (read, length and digest).
    Description ReadDescription(PORT_HANDLE port);

private:
    CapiTest::Producer producer;
    bool initialised = false;
    TL_HANDLE system = nullptr;
    IF_HANDLE itf = nullptr;
};

/**
 * \brief Features of one module by name: an aravis GenApi engine loaded with the module's
 * served description, whose register accesses are GCReadPort and GCWritePort on the port.
 * Chunk features read the chunk trailer of a delivered buffer attached with AttachChunks,
 * as a GenApi chunk adapter would.
 */
class Features
{
public:
    Features(Consumer &consumer, PORT_HANDLE port, const std::string &xml);
    ~Features();

    bool Loaded() const;
    std::string LoadError() const;
    GenTLCore::Testing::GenApiEngine &Engine() { return *engine; }

    /// The filled part of \a buffer (BUFFER_INFO_BASE, BUFFER_INFO_SIZE_FILLED) becomes the
    /// data the chunk ports read; "" when attached.
    std::string AttachChunks(DS_HANDLE ds, BUFFER_HANDLE buffer);
    void DetachChunks() { engine->DetachChunkData(); }

private:
    Consumer &consumer;
    PORT_HANDLE port;
    std::unique_ptr<GenTLCore::Testing::GenApiEngine> engine;
};

/**
 * \brief One open data stream with its announced buffers and new-buffer event.
 */
class Stream
{
public:
    Stream(Consumer &consumer, DEV_HANDLE device);
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    /// DevGetDataStreamID(0) and DevOpenDataStream.
    GC_ERROR Open();
    DS_HANDLE Handle() const { return ds; }
    /// STREAM_INFO_PAYLOAD_SIZE.
    uint64_t PayloadSize(GC_ERROR *code = nullptr);
    /// DSAllocAndAnnounceBuffer \a count buffers of \a size bytes.
    GC_ERROR Announce(uint32_t count, uint64_t size);
    /// DSQueueBuffer of every announced buffer.
    GC_ERROR QueueAll();
    /// Registers the new-buffer event (once) and DSStartAcquisition.
    GC_ERROR Start();
    /// Waits up to \a timeoutMs for a new-buffer event; the buffer's information in \a out.
    GC_ERROR Wait(Delivered &out, uint64_t timeoutMs);
    GC_ERROR Queue(BUFFER_HANDLE buffer);
    GC_ERROR Stop();
    /// DSFlushQueue(ALL_DISCARD), DSRevokeBuffer of each buffer, unregisters the event,
    /// DSClose. Each step runs even when an earlier one failed; the first failure returns.
    GC_ERROR Close();
    const std::vector<BUFFER_HANDLE> &Buffers() const { return buffers; }
    EVENT_HANDLE NewBufferEvent() const { return newBuffer; }

private:
    Consumer &consumer;
    DEV_HANDLE device;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    std::vector<BUFFER_HANDLE> buffers;
};

/// The text of a code for messages.
std::string CodeText(GC_ERROR code);

} // namespace PovixE2e
