/*
 * Drives a GenTL producer through its C functions, from library start-up to delivered buffers.
 * Consumer opens the system, then the interface, then devices, each step using the handle stored
 * by the one before. ReadDescription fetches the description text of a port, and Features runs an
 * engine on such a text with register access through the same port. Stream takes a device handle
 * through open, announce, queue, start and wait. Features and Stream keep a reference to the
 * Consumer and call through its producer, Stream even in its destructor, so the Consumer must
 * outlive both.
 */
#include "tests/e2e/GenTLConsumer.h"

#include <cstring>
#include <mutex>

#include <glib.h>

namespace PovixE2e {

namespace {

uint64_t ParseHex(const std::string &text, bool &ok)
{
    // Sixteen hex digits just fill 64 bits, so std::stoull cannot throw for range. The character
    // test also refuses signs, blanks and a "0x" prefix, which std::stoull would accept.
    ok = !text.empty() && text.size() <= 16 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return ok ? std::stoull(text, nullptr, 16) : 0;
}

} // namespace

const char *CtiPath() { return POVIX_E2E_CTI_PATH; }

std::vector<uint8_t> Sha1(const void *data, size_t size)
{
    GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sum, static_cast<const guchar *>(data), gssize(size));
    std::vector<uint8_t> digest(20);
    // Goes in as the capacity of the digest buffer and comes back as the number of bytes written.
    gsize length = digest.size();
    g_checksum_get_digest(sum, digest.data(), &length);
    g_checksum_free(sum);
    digest.resize(length);
    return digest;
}

std::string InfoText(const InfoQuery &query, GC_ERROR *code)
{
    INFO_DATATYPE type = 0;
    size_t size = 0;
    GC_ERROR rc = query(&type, nullptr, &size);
    std::string text;
    if (rc == GC_ERR_SUCCESS) {
        text.assign(size, '\0');
        // An empty string has no buffer worth pointing at, so a reported size of 0 passes null
        // again.
        rc = query(&type, size != 0 ? &text[0] : nullptr, &size);
        // GenTL counts the terminating zero in a string's size, so "abc" is reported as 4 and cut
        // back to 3 characters here.
        text.resize(std::strlen(text.c_str()));
    }
    if (code != nullptr)
        *code = rc;
    return rc == GC_ERR_SUCCESS ? text : std::string();
}

std::string CodeText(GC_ERROR code) { return std::to_string(code); }

// ---- Consumer ----

Consumer::Consumer(const char *ctiPath) : producer(ctiPath) {}

Consumer::~Consumer() { CloseLib(); }

// The flag makes a second call return success without reaching the producer. Flag and handles are
// cleared even when GCCloseLib fails, so a failed close is not tried again.
GC_ERROR Consumer::CloseLib()
{
    GC_ERROR rc = GC_ERR_SUCCESS;
    if (initialised && producer.loaded())
        rc = producer.GCCloseLib();
    initialised = false;
    system = nullptr;
    itf = nullptr;
    return rc;
}

std::string Consumer::LastError()
{
    if (!producer.loaded())
        return "producer not loaded: " + producer.error();
    GC_ERROR code = 0;
    size_t size = 0;
    if (producer.GCGetLastError(&code, nullptr, &size) != GC_ERR_SUCCESS)
        return "(no last error)";
    std::string text(size, '\0');
    producer.GCGetLastError(&code, size != 0 ? &text[0] : nullptr, &size);
    text.resize(std::strlen(text.c_str()));
    return std::to_string(code) + " " + text;
}

int32_t Consumer::LastErrorCode()
{
    // Stays 0 when the query itself fails. The null buffer asks for the text's size only, as the
    // text is not needed here.
    GC_ERROR code = 0;
    size_t size = 0;
    producer.GCGetLastError(&code, nullptr, &size);
    return code;
}

GC_ERROR Consumer::OpenSystem()
{
    GC_ERROR rc = producer.GCInitLib();
    if (rc != GC_ERR_SUCCESS)
        return rc;
    // Set before TLOpen, so that CloseLib still closes the library when opening the system fails.
    initialised = true;
    return producer.TLOpen(&system);
}

GC_ERROR Consumer::OpenInterface()
{
    bool8_t changed = 0;
    // Interface indexes refer to the list as of the last update, so this has to come before asking
    // for the ID at index 0.
    GC_ERROR rc = producer.TLUpdateInterfaceList(system, &changed, 1000);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    char id[256] = {};
    size_t size = sizeof id;
    rc = producer.TLGetInterfaceID(system, 0, id, &size);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    return producer.TLOpenInterface(system, id, &itf);
}

GC_ERROR Consumer::UpdateDevices(uint64_t timeoutMs, bool *changed)
{
    bool8_t c = 0;
    const GC_ERROR rc = producer.IFUpdateDeviceList(itf, &c, timeoutMs);
    // Written on failure too, as false unless the producer had already set the flag.
    if (changed != nullptr)
        *changed = c != 0;
    return rc;
}

std::vector<std::string> Consumer::DeviceIds()
{
    std::vector<std::string> ids;
    uint32_t count = 0;
    if (producer.IFGetNumDevices(itf, &count) != GC_ERR_SUCCESS)
        return ids;
    for (uint32_t i = 0; i < count; ++i) {
        size_t size = 0;
        // A device whose ID size cannot be read is skipped, so a position in the result can differ
        // from the producer's index.
        if (producer.IFGetDeviceID(itf, i, nullptr, &size) != GC_ERR_SUCCESS)
            continue;
        std::string id(size, '\0');
        producer.IFGetDeviceID(itf, i, &id[0], &size);
        id.resize(std::strlen(id.c_str()));
        ids.push_back(id);
    }
    return ids;
}

GC_ERROR Consumer::OpenDevice(const std::string &id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE &device)
{
    // Cleared first, so a failed open does not leave the caller with an older handle.
    device = nullptr;
    return producer.IFOpenDevice(itf, id.c_str(), flags, &device);
}

std::string Consumer::TLText(TL_INFO_CMD cmd, GC_ERROR *code)
{
    return InfoText([&](INFO_DATATYPE *t, void *b, size_t *s) { return producer.TLGetInfo(system, cmd, t, b, s); },
                    code);
}

std::string Consumer::DeviceText(const std::string &id, DEVICE_INFO_CMD cmd, GC_ERROR *code)
{
    return InfoText(
        [&](INFO_DATATYPE *t, void *b, size_t *s) { return producer.IFGetDeviceInfo(itf, id.c_str(), cmd, t, b, s); },
        code);
}

int32_t Consumer::DeviceAccessStatus(const std::string &id, GC_ERROR *code)
{
    return InfoValue<int32_t>(
        [&](INFO_DATATYPE *t, void *b, size_t *s) {
            return producer.IFGetDeviceInfo(itf, id.c_str(), DEVICE_INFO_ACCESS_STATUS, t, b, s);
        },
        code);
}

std::string Consumer::OpenDeviceText(DEV_HANDLE device, DEVICE_INFO_CMD cmd, GC_ERROR *code)
{
    return InfoText([&](INFO_DATATYPE *t, void *b, size_t *s) { return producer.DevGetInfo(device, cmd, t, b, s); },
                    code);
}

// Runs in steps: URL count, URL, file name, hash, then the port read at the address the URL names.
// The first failing step sets the code and returns, and the fields filled before it keep their
// values.
Description Consumer::ReadDescription(PORT_HANDLE port)
{
    Description d;
    uint32_t urls = 0;
    d.code = producer.GCGetNumPortURLs(port, &urls);
    if (d.code != GC_ERR_SUCCESS)
        return d;
    if (urls == 0) {
        d.code = GC_ERR_NO_DATA;
        return d;
    }
    auto urlInfo = [&](URL_INFO_CMD cmd) -> InfoQuery {
        // Captures by value because the returned query outlives this call and its cmd parameter.
        return [=](INFO_DATATYPE *t, void *b, size_t *s) { return producer.GCGetPortURLInfo(port, 0, cmd, t, b, s); };
    };
    d.url = InfoText(urlInfo(URL_INFO_URL), &d.code);
    if (d.code != GC_ERR_SUCCESS)
        return d;
    d.fileName = InfoText(urlInfo(URL_INFO_FILENAME), &d.code);
    if (d.code != GC_ERR_SUCCESS)
        return d;
    {
        // The hash is binary and may contain zero bytes, at which InfoText would cut it, so the
        // two queries are made directly.
        INFO_DATATYPE type = 0;
        size_t size = 0;
        d.code = producer.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, nullptr, &size);
        if (d.code != GC_ERR_SUCCESS)
            return d;
        d.sha1.resize(size);
        d.code = producer.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, d.sha1.data(), &size);
        if (d.code != GC_ERR_SUCCESS)
            return d;
    }
    // "local:<file name>;<address>;<length>", both numbers in hexadecimal.
    const std::string prefix = "local:";
    const size_t first = d.url.find(';');
    // A missing first semicolon is passed on as npos; searching from npos + 1 would wrap round to
    // the start of the text.
    const size_t second = first == std::string::npos ? first : d.url.find(';', first + 1);
    bool okAddress = false, okLength = false;
    if (d.url.compare(0, prefix.size(), prefix) == 0 && second != std::string::npos) {
        // For "local:a.xml;1000;2F" this yields address 0x1000 and length 47. Anything after the
        // length, such as a further semicolon, makes ParseHex refuse it.
        d.address = ParseHex(d.url.substr(first + 1, second - first - 1), okAddress);
        d.length = ParseHex(d.url.substr(second + 1), okLength);
    }
    // The flags are still false when the prefix or a semicolon was missing. The upper limit is 64
    // MiB (67108864 bytes), tested before the text is allocated, so a wrong length cannot ask for
    // a huge block.
    if (!okAddress || !okLength || d.length == 0 || d.length > (uint64_t(64) << 20)) {
        d.code = GC_ERR_INVALID_PARAMETER;
        return d;
    }
    d.text.assign(size_t(d.length), '\0');
    size_t size = d.text.size();
    d.code = producer.GCReadPort(port, d.address, &d.text[0], &size);
    // The port reports the bytes it really read; a short read counts as an error although the call
    // succeeded.
    if (d.code == GC_ERR_SUCCESS && size != d.text.size())
        d.code = GC_ERR_ERROR;
    return d;
}

// ---- Features ----

namespace {

// aravis keeps process-wide tables that loading or freeing a description changes without a
// lock of its own; feature accesses of separate engines share nothing.
std::mutex &EngineLifeMutex()
{
    // Built on first use, which C++ guarantees to happen once even when several threads arrive
    // together.
    static std::mutex m;
    return m;
}

} // namespace

// Loading happens inside the engine's constructor, hence the lock around it. Both callbacks
// capture this, so the engine must not outlive the object; the private unique_ptr ties the two
// together.
Features::Features(Consumer &consumerRef, PORT_HANDLE portHandle, const std::string &xml)
    : consumer(consumerRef), port(portHandle)
{
    std::lock_guard<std::mutex> lock(EngineLifeMutex());
    engine.reset(new GenTLCore::Testing::GenApiEngine(
        xml,
        [this](uint64_t address, void *buffer, size_t size) {
            size_t n = size;
            return int32_t(consumer.G().GCReadPort(port, address, buffer, &n));
        },
        [this](uint64_t address, const void *buffer, size_t size) {
            size_t n = size;
            return int32_t(consumer.G().GCWritePort(port, address, buffer, &n));
        }));
}

Features::~Features()
{
    // The engine is released in the body because members are destroyed only after it, when the
    // lock is already gone.
    std::lock_guard<std::mutex> lock(EngineLifeMutex());
    engine.reset();
}

bool Features::Loaded() const { return engine && engine->Loaded(); }

std::string Features::LoadError() const { return engine ? engine->LoadError() : "no engine"; }

std::string Features::AttachChunks(DS_HANDLE ds, BUFFER_HANDLE buffer)
{
    GC_ERROR rc = GC_ERR_SUCCESS;
    const uint8_t *base = consumer.BufferValue<uint8_t *>(ds, buffer, BUFFER_INFO_BASE, &rc);
    if (rc != GC_ERR_SUCCESS)
        return "BUFFER_INFO_BASE: " + consumer.LastError();
    // Chunk data is parsed backwards from its last trailer, so the length must be the filled size;
    // with the full buffer size the parser would start in unused bytes.
    const size_t filled = consumer.BufferValue<size_t>(ds, buffer, BUFFER_INFO_SIZE_FILLED, &rc);
    if (rc != GC_ERR_SUCCESS)
        return "BUFFER_INFO_SIZE_FILLED: " + consumer.LastError();
    return engine->AttachChunkData(base, filled);
}

// ---- Stream ----

Stream::Stream(Consumer &consumerRef, DEV_HANDLE deviceHandle) : consumer(consumerRef), device(deviceHandle) {}

Stream::~Stream() { Close(); }

// Uses the device's first stream. The other methods need the handle stored here, so this comes
// first.
GC_ERROR Stream::Open()
{
    char id[512] = {};
    size_t size = sizeof id;
    GC_ERROR rc = consumer.G().DevGetDataStreamID(device, 0, id, &size);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    return consumer.G().DevOpenDataStream(device, id, &ds);
}

uint64_t Stream::PayloadSize(GC_ERROR *code)
{
    return consumer.StreamValue<size_t>(ds, STREAM_INFO_PAYLOAD_SIZE, code);
}

// Buffers announced before a failure stay in the list, so Close still revokes them. Repeated calls
// add to the list.
GC_ERROR Stream::Announce(uint32_t count, uint64_t size)
{
    for (uint32_t i = 0; i < count; ++i) {
        BUFFER_HANDLE b = nullptr;
        const GC_ERROR rc = consumer.G().DSAllocAndAnnounceBuffer(ds, size, nullptr, &b);
        if (rc != GC_ERR_SUCCESS)
            return rc;
        buffers.push_back(b);
    }
    return GC_ERR_SUCCESS;
}

// Stops at the first refusal; the buffers before it stay queued.
GC_ERROR Stream::QueueAll()
{
    for (BUFFER_HANDLE b : buffers) {
        const GC_ERROR rc = consumer.G().DSQueueBuffer(ds, b);
        if (rc != GC_ERR_SUCCESS)
            return rc;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR Stream::Start()
{
    // Registered before the acquisition starts, so the first buffer finds the event in place. The
    // handle is kept over Stop, and a later Start reuses it.
    if (newBuffer == nullptr) {
        const GC_ERROR rc = consumer.G().GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer);
        if (rc != GC_ERR_SUCCESS)
            return rc;
    }
    return consumer.G().DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
}

// Needs a successful Start, which creates the event. On a timeout only eventReturned is set; when
// a later query fails, the fields read before it stay filled. The buffer is not queued again here,
// so the caller hands it back with Queue once done with the data at base.
GC_ERROR Stream::Wait(Delivered &out, uint64_t timeoutMs)
{
    out = Delivered();
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    GC_ERROR rc = consumer.G().EventGetData(newBuffer, &data, &size, timeoutMs);
    out.eventReturned = std::chrono::steady_clock::now();
    if (rc != GC_ERR_SUCCESS)
        return rc;
    out.buffer = data.BufferHandle;
    out.base = consumer.BufferValue<uint8_t *>(ds, out.buffer, BUFFER_INFO_BASE, &rc);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    out.size = consumer.BufferValue<size_t>(ds, out.buffer, BUFFER_INFO_SIZE, &rc);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    out.filled = consumer.BufferValue<size_t>(ds, out.buffer, BUFFER_INFO_SIZE_FILLED, &rc);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    out.frameId = consumer.BufferValue<uint64_t>(ds, out.buffer, BUFFER_INFO_FRAMEID, &rc);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    out.payloadType = consumer.BufferValue<size_t>(ds, out.buffer, BUFFER_INFO_PAYLOADTYPE, &rc);
    if (rc != GC_ERR_SUCCESS)
        return rc;
    // The last query needs no test of its own: its code is the result, and a failure reads as
    // false.
    out.incomplete = consumer.BufferValue<bool8_t>(ds, out.buffer, BUFFER_INFO_IS_INCOMPLETE, &rc) != 0;
    return rc;
}

GC_ERROR Stream::Queue(BUFFER_HANDLE buffer) { return consumer.G().DSQueueBuffer(ds, buffer); }

GC_ERROR Stream::Stop() { return consumer.G().DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); }

// Does nothing when the stream was never opened or is already closed, so the destructor can follow
// an explicit call.
GC_ERROR Stream::Close()
{
    if (ds == nullptr)
        return GC_ERR_SUCCESS;
    GC_ERROR first = GC_ERR_SUCCESS;
    // Holds on to the first failure and ignores later codes, while the steps themselves carry on.
    auto keep = [&first](GC_ERROR rc) {
        if (first == GC_ERR_SUCCESS)
            first = rc;
    };
    // Discarding comes first because a buffer still in a queue cannot be revoked. Revoking and
    // unregistering need the stream handle, so DSClose comes last.
    keep(consumer.G().DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD));
    for (BUFFER_HANDLE b : buffers) {
        void *priv = nullptr;
        keep(consumer.G().DSRevokeBuffer(ds, b, nullptr, &priv));
    }
    buffers.clear();
    if (newBuffer != nullptr)
        keep(consumer.G().GCUnregisterEvent(ds, EVENT_NEW_BUFFER));
    newBuffer = nullptr;
    keep(consumer.G().DSClose(ds));
    // Cleared whatever DSClose returned, so no later call repeats the shutdown on this handle.
    ds = nullptr;
    return first;
}

} // namespace PovixE2e
