/*
 * Drives a GenTL producer step by step, from library to streamed frames, turning each GenTL error
 * code into a bool plus a message kept in the session. The calls build on one another: library and
 * system, interface, device, stream, then buffers and acquisition, and teardown runs the other
 * way. Remote features are looked up by name in the device's GenApi XML, which yields a register
 * address and length that are then read or written through the remote port. The handles and flags
 * in the session record how far opening got, so teardown skips what was not opened.
 */
#include "tests/tools/ConsumerSession.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>

namespace PovixConsumer {

namespace {

// Depth-first search in document order: each element is tested before its children, and its
// children before its next sibling, so the first match wins when a name occurs twice. A null
// start, such as the missing first child of a leaf, simply gives null, which ends the recursion.
const tinyxml2::XMLElement *FindNamed(const tinyxml2::XMLElement *element, const std::string &name)
{
    for (const tinyxml2::XMLElement *e = element; e != nullptr; e = e->NextSiblingElement()) {
        const char *attribute = e->Attribute("Name");
        if (attribute != nullptr && name == attribute)
            return e;
        if (const tinyxml2::XMLElement *inner = FindNamed(e->FirstChildElement(), name))
            return inner;
    }
    return nullptr;
}

// A missing child and a child without text both come back as an empty string, so callers need a
// single test. If several children share the name, the first one counts.
std::string ChildText(const tinyxml2::XMLElement *e, const char *child)
{
    const tinyxml2::XMLElement *c = e->FirstChildElement(child);
    return c != nullptr && c->GetText() != nullptr ? c->GetText() : "";
}

// These kinds carry their own address and length. Feature() follows pValue for anything else.
bool IsRegisterKind(const std::string &kind)
{
    return kind == "IntReg" || kind == "FloatReg" || kind == "MaskedIntReg" || kind == "StringReg" ||
           kind == "Register";
}

/// "local:<file>;<address>;<length>", case-insensitive scheme, hexadecimal numbers.
bool ParseLocalUrl(const std::string &url, Description &out)
{
    // The scheme takes six characters, which is why the search for the first semicolon starts at
    // index 6. For "local:a.xml;1000;2A0" the semicolons are at 11 and 16, giving address 0x1000
    // (4096) and length 0x2A0 (672).
    if (url.size() < 6 || strncasecmp(url.c_str(), "local:", 6) != 0)
        return false;
    const size_t first = url.find(';', 6);
    // A missing first semicolon is passed on as npos, so the one check below covers both
    // separators.
    const size_t second = first == std::string::npos ? first : url.find(';', first + 1);
    if (second == std::string::npos)
        return false;
    char *end = nullptr;
    const std::string address = url.substr(first + 1, second - first - 1);
    const std::string length = url.substr(second + 1);
    out.address = std::strtoull(address.c_str(), &end, 16);
    // For an empty string strtoull leaves end on the terminator, so the end check alone would
    // accept it as 0; hence the separate test for empty.
    if (address.empty() || *end != '\0')
        return false;
    out.length = std::strtoull(length.c_str(), &end, 16);
    return !length.empty() && *end == '\0';
}

} // namespace

// A failed load does not end construction with an error of its own; the reason is stored, and
// OpenSystem() later returns false with this message still in place.
Session::Session(const std::string &ctiPath) : producer(new CapiTest::Producer(ctiPath))
{
    if (!producer->loaded())
        error = "cannot load " + ctiPath + ": " + producer->error();
}

Session::~Session()
{
    (void)Close();
}

// Returns false whatever happens, so callers can write "return Fail(...)" or "err ==
// GC_ERR_SUCCESS || Fail(...)". Call it right after the failing call, before another producer call
// can replace the last-error text. If GCGetLastError fails too, the message keeps just the
// function and its code.
bool Session::Fail(const char *function, GC_ERROR code)
{
    error = std::string(function) + " returned " + std::to_string(code);
    if (producer->loaded()) {
        GC_ERROR last = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        if (producer->GCGetLastError(&last, text, &size) == GC_ERR_SUCCESS)
            error += " (" + std::to_string(last) + " \"" + text + "\")";
    }
    return false;
}

bool Session::OpenSystem()
{
    if (!producer->loaded())
        return false;
    GC_ERROR err = producer->GCInitLib();
    if (err != GC_ERR_SUCCESS)
        return Fail("GCInitLib", err);
    // Set before TLOpen is tried, so that Close() still pairs GCInitLib with GCCloseLib when
    // TLOpen fails.
    initialised = true;
    err = producer->TLOpen(&system);
    return err == GC_ERR_SUCCESS || Fail("TLOpen", err);
}

bool Session::OpenInterface(uint32_t index)
{
    bool8_t changed = 0;
    // The list is updated first because the index below refers to the updated list. Whether it
    // changed does not matter here.
    GC_ERROR err = producer->TLUpdateInterfaceList(system, &changed, GENTL_INFINITE);
    if (err != GC_ERR_SUCCESS)
        return Fail("TLUpdateInterfaceList", err);
    char id[512] = {};
    size_t size = sizeof id;
    err = producer->TLGetInterfaceID(system, index, id, &size);
    if (err != GC_ERR_SUCCESS)
        return Fail("TLGetInterfaceID", err);
    err = producer->TLOpenInterface(system, id, &itf);
    return err == GC_ERR_SUCCESS || Fail("TLOpenInterface", err);
}

// The interface must be open. The output is emptied first; when a query fails midway, it keeps the
// devices read before the failure.
bool Session::ListDevices(std::vector<DeviceEntry> &devices, uint64_t timeoutMs)
{
    devices.clear();
    bool8_t changed = 0;
    GC_ERROR err = producer->IFUpdateDeviceList(itf, &changed, timeoutMs);
    if (err != GC_ERR_SUCCESS)
        return Fail("IFUpdateDeviceList", err);
    uint32_t count = 0;
    err = producer->IFGetNumDevices(itf, &count);
    if (err != GC_ERR_SUCCESS)
        return Fail("IFGetNumDevices", err);
    for (uint32_t i = 0; i < count; ++i) {
        DeviceEntry entry;
        char id[512] = {};
        size_t size = sizeof id;
        err = producer->IFGetDeviceID(itf, i, id, &size);
        if (err != GC_ERR_SUCCESS)
            return Fail("IFGetDeviceID", err);
        entry.id = id;
        const struct {
            DEVICE_INFO_CMD command;
            std::string *text;
        } texts[] = {{DEVICE_INFO_VENDOR, &entry.vendor},
                     {DEVICE_INFO_MODEL, &entry.model},
                     {DEVICE_INFO_SERIAL_NUMBER, &entry.serial},
                     {DEVICE_INFO_USER_DEFINED_NAME, &entry.userName}};
        // These texts are optional: a failed query leaves the string empty and the listing goes
        // on.
        for (const auto &t : texts) {
            char value[512] = {};
            // The size is both input and output, so it must be set back to the buffer's capacity
            // before each query; otherwise the length of the previous text would limit the next
            // one.
            size = sizeof value;
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            if (producer->IFGetDeviceInfo(itf, id, t.command, &type, value, &size) == GC_ERR_SUCCESS)
                *t.text = value;
        }
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size = sizeof entry.accessStatus;
        // Unlike the texts, the access status is required, and failing to get it ends the whole
        // listing.
        err = producer->IFGetDeviceInfo(itf, id, DEVICE_INFO_ACCESS_STATUS, &type, &entry.accessStatus, &size);
        if (err != GC_ERR_SUCCESS)
            return Fail("IFGetDeviceInfo(ACCESS_STATUS)", err);
        devices.push_back(entry);
    }
    return true;
}

// The optional code receives the result of IFOpenDevice, on success as well, so a caller can tell
// one refusal from another without parsing the error text. A later DevGetPort failure shows in the
// return value but not in the code; the device then stays open until CloseDevice().
bool Session::OpenDevice(const std::string &id, GC_ERROR *code)
{
    GC_ERROR err = producer->IFOpenDevice(itf, id.c_str(), DEVICE_ACCESS_CONTROL, &device);
    if (code != nullptr)
        *code = err;
    if (err != GC_ERR_SUCCESS) {
        // Keeps CloseDevice() from closing a handle that was never opened.
        device = nullptr;
        return Fail("IFOpenDevice", err);
    }
    err = producer->DevGetPort(device, &remote);
    return err == GC_ERR_SUCCESS || Fail("DevGetPort", err);
}

bool Session::OpenStream()
{
    char id[512] = {};
    size_t size = sizeof id;
    GC_ERROR err = producer->DevGetDataStreamID(device, 0, id, &size);
    if (err != GC_ERR_SUCCESS)
        return Fail("DevGetDataStreamID", err);
    err = producer->DevOpenDataStream(device, id, &stream);
    return err == GC_ERR_SUCCESS || Fail("DevOpenDataStream", err);
}

bool Session::ReadPort(void *port, uint64_t address, void *buffer, size_t size)
{
    size_t done = size;
    const GC_ERROR err = producer->GCReadPort(port, address, buffer, &done);
    if (err != GC_ERR_SUCCESS)
        return Fail("GCReadPort", err);
    // The producer may report success with fewer bytes, so the count is checked as well. There is
    // no producer error to quote in that case, so the message is written here rather than by
    // Fail().
    if (done != size) {
        error = "GCReadPort read " + std::to_string(done) + " of " + std::to_string(size) + " bytes";
        return false;
    }
    return true;
}

bool Session::WritePort(void *port, uint64_t address, const void *buffer, size_t size)
{
    size_t done = size;
    const GC_ERROR err = producer->GCWritePort(port, address, buffer, &done);
    if (err != GC_ERR_SUCCESS)
        return Fail("GCWritePort", err);
    return done == size;
}

// Takes a port handle rather than using the remote one, so it serves other modules too. The first
// URL gives an address and a length, and the text is then read from the same port at that address.
// File name and hash are extras whose absence is not a failure.
bool Session::ReadDescription(void *port, Description &out)
{
    out = Description();
    uint32_t count = 0;
    GC_ERROR err = producer->GCGetNumPortURLs(port, &count);
    if (err != GC_ERR_SUCCESS)
        return Fail("GCGetNumPortURLs", err);
    if (count == 0) {
        error = "the port gives no URL";
        return false;
    }
    char text[1024] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    err = producer->GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, text, &size);
    if (err != GC_ERR_SUCCESS)
        return Fail("GCGetPortURLInfo(URL)", err);
    out.url = text;
    size = sizeof text;
    // The buffer still holds the URL; clearing it keeps those characters out of the file name.
    std::memset(text, 0, sizeof text);
    if (producer->GCGetPortURLInfo(port, 0, URL_INFO_FILENAME, &type, text, &size) == GC_ERR_SUCCESS)
        out.fileName = text;
    uint8_t digest[20] = {};
    size = sizeof digest;
    // The digest is kept only when the producer delivers exactly 20 bytes, the size of a SHA-1
    // hash; otherwise sha1 stays empty.
    if (producer->GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, digest, &size) == GC_ERR_SUCCESS &&
        size == sizeof digest)
        out.sha1.assign(digest, digest + sizeof digest);
    if (!ParseLocalUrl(out.url, out)) {
        error = "not a local URL: " + out.url;
        return false;
    }
    // The length comes from the producer and sizes the allocation below, so it is bounded first:
    // 64 << 20 is 67108864 bytes, and that value itself is still accepted.
    if (out.length == 0 || out.length > (uint64_t(64) << 20)) {
        error = "implausible description length in " + out.url;
        return false;
    }
    out.text.assign(size_t(out.length), '\0');
    return ReadPort(port, out.address, &out.text[0], out.text.size());
}

// ---- remote device features ----

bool Session::LoadRemoteDescription()
{
    // The text is read once per opened device; CloseDevice() and Abandon() clear it so that the
    // next device gets its own.
    if (!remoteXml.empty())
        return true;
    Description d;
    if (!ReadDescription(remote, d))
        return false;
    remoteXml = d.text;
    return true;
}

// Resolves a name to the register that the setters and getters use. The XML text is cached but
// parsed anew on each call, so no element pointer outlives this function. The result is reset once
// the name is found; a name that is not found leaves it untouched.
bool Session::Feature(const std::string &name, RegisterFeature &out)
{
    if (!LoadRemoteDescription())
        return false;
    tinyxml2::XMLDocument document;
    if (document.Parse(remoteXml.c_str(), remoteXml.size()) != tinyxml2::XML_SUCCESS) {
        error = "the remote device description does not parse";
        return false;
    }
    const tinyxml2::XMLElement *feature = FindNamed(document.RootElement(), name);
    if (feature == nullptr) {
        error = "no feature " + name;
        return false;
    }
    out = RegisterFeature();
    out.kind = feature->Name();
    const tinyxml2::XMLElement *reg = feature;
    if (!IsRegisterKind(out.kind)) {
        // Follows a single pValue step: an Integer whose pValue names an IntReg resolves, while
        // one whose pValue names another non-register node is refused.
        const std::string value = ChildText(feature, "pValue");
        reg = value.empty() ? nullptr : FindNamed(document.RootElement(), value);
        if (reg == nullptr || !IsRegisterKind(reg->Name())) {
            error = "feature " + name + " has no register behind it";
            return false;
        }
    }
    out.registerKind = reg->Name();
    // Base 0 lets the text choose its notation: "0x10" is 16 and "10" is 10. A missing element
    // reads as 0, which for the length is refused below.
    out.address = std::strtoull(ChildText(reg, "Address").c_str(), nullptr, 0);
    out.length = std::strtoull(ChildText(reg, "Length").c_str(), nullptr, 0);
    out.isSigned = ChildText(reg, "Sign") == "Signed";
    // Entries are taken from the feature, not from the register, since the names belong to the
    // Enumeration node.
    for (const tinyxml2::XMLElement *e = feature->FirstChildElement("EnumEntry"); e != nullptr;
         e = e->NextSiblingElement("EnumEntry"))
        out.entries[e->Attribute("Name") ? e->Attribute("Name") : ""] = std::strtoll(ChildText(e, "Value").c_str(), nullptr, 0);
    // Without a CommandValue the default of 1 from RegisterFeature stays.
    if (out.kind == "Command" && !ChildText(feature, "CommandValue").empty())
        out.commandValue = std::strtoll(ChildText(feature, "CommandValue").c_str(), nullptr, 0);
    // WriteRegister() and ReadRegister() go through 8-byte buffers, so a length from 1 to 8 is
    // what keeps their copies and shifts in range.
    if (out.length == 0 || out.length > 8) {
        error = "feature " + name + " has no plain register";
        return false;
    }
    return true;
}

bool Session::WriteRegister(const RegisterFeature &f, int64_t value)
{
    // The low bytes come first, so a shorter register gets the low end of the value: 1000 in a
    // 4-byte register is written as E8 03 00 00, and higher bytes are dropped without a check.
    uint8_t bytes[8] = {};
    std::memcpy(bytes, &value, sizeof value);   // little-endian host, as the registers
    return WritePort(remote, f.address, bytes, size_t(f.length));
}

bool Session::ReadRegister(const RegisterFeature &f, int64_t &value)
{
    uint8_t bytes[8] = {};
    if (!ReadPort(remote, f.address, bytes, size_t(f.length)))
        return false;
    uint64_t raw = 0;
    std::memcpy(&raw, bytes, sizeof raw);
    // Extends the sign of a short register. With length 2 and raw 0xFFFE, bit 15 is set, the upper
    // 48 bits are filled with ones and the result is -2. The test for less than 8 also avoids a
    // shift by 64 bits, which is undefined.
    if (f.isSigned && f.length < 8 && (raw >> (8 * f.length - 1)) & 1)
        raw |= ~uint64_t(0) << (8 * f.length);
    value = int64_t(raw);
    return true;
}

bool Session::SetInteger(const std::string &name, int64_t value)
{
    RegisterFeature f;
    return Feature(name, f) && WriteRegister(f, value);
}

bool Session::GetInteger(const std::string &name, int64_t &value)
{
    RegisterFeature f;
    return Feature(name, f) && ReadRegister(f, value);
}

bool Session::SetFloat(const std::string &name, double value)
{
    RegisterFeature f;
    if (!Feature(name, f))
        return false;
    // A float feature may rest on an integer register; the value is then cut toward zero, so 999.9
    // is written as 999.
    if (f.registerKind != "FloatReg")
        return WriteRegister(f, int64_t(value));
    // A 4-byte register holds single precision, so the value is narrowed first; copying the first
    // half of a double would give a different number.
    if (f.length == 4) {
        const float single = float(value);
        return WritePort(remote, f.address, &single, sizeof single);
    }
    return WritePort(remote, f.address, &value, sizeof value);
}

bool Session::GetFloat(const std::string &name, double &value)
{
    RegisterFeature f;
    if (!Feature(name, f))
        return false;
    // Mirrors SetFloat(): an integer register is read with its sign and converted, and a 4-byte
    // float is widened to double.
    if (f.registerKind != "FloatReg") {
        int64_t integer = 0;
        if (!ReadRegister(f, integer))
            return false;
        value = double(integer);
        return true;
    }
    if (f.length == 4) {
        float single = 0;
        if (!ReadPort(remote, f.address, &single, sizeof single))
            return false;
        value = single;
        return true;
    }
    return ReadPort(remote, f.address, &value, sizeof value);
}

bool Session::SetEnumeration(const std::string &name, const std::string &entry)
{
    RegisterFeature f;
    if (!Feature(name, f))
        return false;
    const auto it = f.entries.find(entry);
    // An unknown entry is refused before anything is written to the device.
    if (it == f.entries.end()) {
        error = name + " has no entry " + entry;
        return false;
    }
    return WriteRegister(f, it->second);
}

bool Session::Execute(const std::string &command)
{
    RegisterFeature f;
    return Feature(command, f) && WriteRegister(f, f.commandValue);
}

// ---- streaming ----

bool Session::PayloadSize(uint64_t &size)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    bool8_t defines = 0;
    size_t length = sizeof defines;
    GC_ERROR err = producer->DSGetInfo(stream, STREAM_INFO_DEFINES_PAYLOADSIZE, &type, &defines, &length);
    if (err != GC_ERR_SUCCESS)
        return Fail("DSGetInfo(DEFINES_PAYLOADSIZE)", err);
    size_t payload = 0;
    length = sizeof payload;
    err = producer->DSGetInfo(stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &length);
    // A stream that says it defines the size is believed even when it gives 0; one that does not
    // is believed if it gives a nonzero size. A failed query is no error here but leads, like an
    // undefined 0, to the remote PayloadSize feature.
    if (err == GC_ERR_SUCCESS && (defines || payload != 0)) {
        size = payload;
        return true;
    }
    int64_t remotePayload = 0;
    if (!GetInteger("PayloadSize", remotePayload))
        return false;
    size = uint64_t(remotePayload);
    return true;
}

bool Session::AnnounceAndQueue(uint32_t count, uint64_t size)
{
    for (uint32_t i = 0; i < count; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        GC_ERROR err = producer->DSAllocAndAnnounceBuffer(stream, size_t(size), nullptr, &buffer);
        if (err != GC_ERR_SUCCESS)
            return Fail("DSAllocAndAnnounceBuffer", err);
        // Recorded before queueing, so that Stop() revokes the buffer even when DSQueueBuffer
        // fails.
        buffers.push_back(buffer);
        err = producer->DSQueueBuffer(stream, buffer);
        if (err != GC_ERR_SUCCESS)
            return Fail("DSQueueBuffer", err);
    }
    return true;
}

bool Session::Start()
{
    // The order matters: the event exists and the stream is acquiring before the remote device is
    // told to send, so the first frames find a receiver. Buffers should already be queued by
    // AnnounceAndQueue().
    GC_ERROR err = producer->GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffer);
    if (err != GC_ERR_SUCCESS)
        return Fail("GCRegisterEvent(NEW_BUFFER)", err);
    err = producer->DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    if (err != GC_ERR_SUCCESS)
        return Fail("DSStartAcquisition", err);
    // Set before the remote command, so that Stop() ends the stream's acquisition even if
    // AcquisitionStart fails.
    acquiring = true;
    return Execute("AcquisitionStart");
}

// A time-out is a failure like any other, with EventGetData's code in the message. After delivery
// the buffer stays with the caller until Requeue(). The parts point into the buffer's memory; the
// pixels are not copied.
bool Session::WaitFrame(FrameView &frame, uint64_t timeoutMs)
{
    frame = FrameView();
    EVENT_NEW_BUFFER_DATA data = {};
    size_t size = sizeof data;
    GC_ERROR err = producer->EventGetData(newBuffer, &data, &size, timeoutMs);
    if (err != GC_ERR_SUCCESS)
        return Fail("EventGetData(NEW_BUFFER)", err);
    // Filled in before the queries below, so the caller can still requeue the buffer if one of
    // them makes this function fail.
    frame.buffer = data.BufferHandle;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    auto info = [&](BUFFER_INFO_CMD command, uint64_t &value) {
        // Zeroed first, so a query the producer does not answer reads as 0. Most callers ignore
        // the result for that reason.
        value = 0;
        size_t length = sizeof value;
        return producer->DSGetBufferInfo(stream, frame.buffer, command, &type, &value, &length) == GC_ERR_SUCCESS;
    };
    uint64_t incomplete = 0;
    info(BUFFER_INFO_FRAMEID, frame.frameId);
    info(BUFFER_INFO_TIMESTAMP_NS, frame.timestampNs);
    info(BUFFER_INFO_SIZE_FILLED, frame.filled);
    // The payload type is the one required item. The lambda drops the producer's code, so a
    // general one is passed, and Fail() adds the producer's last error.
    if (!info(BUFFER_INFO_PAYLOADTYPE, frame.payloadType))
        return Fail("DSGetBufferInfo(PAYLOADTYPE)", GC_ERR_ERROR);
    // This item is a bool8_t, so it is asked for with its own size instead of through the 8-byte
    // lambda. If the query fails, the frame counts as complete.
    bool8_t flag = 0;
    size_t flagSize = sizeof flag;
    if (producer->DSGetBufferInfo(stream, frame.buffer, BUFFER_INFO_IS_INCOMPLETE, &type, &flag, &flagSize) ==
        GC_ERR_SUCCESS)
        incomplete = flag;
    frame.incomplete = incomplete != 0;

    uint32_t parts = 0;
    // No parts, or a failed count, means the buffer is treated as a single image below.
    if (producer->DSGetNumBufferParts(stream, frame.buffer, &parts) == GC_ERR_SUCCESS && parts > 0) {
        for (uint32_t p = 0; p < parts; ++p) {
            PartView part;
            // Failures are ignored here, so a field the producer does not answer keeps its
            // PartView default of 0 or null.
            auto partInfo = [&](BUFFER_PART_INFO_CMD command, void *value, size_t length) {
                return producer->DSGetBufferPartInfo(stream, frame.buffer, p, command, &type, value, &length) ==
                       GC_ERR_SUCCESS;
            };
            void *base = nullptr;
            partInfo(BUFFER_PART_INFO_BASE, &base, sizeof base);
            part.base = static_cast<const uint8_t *>(base);
            partInfo(BUFFER_PART_INFO_DATA_SIZE, &part.size, sizeof part.size);
            partInfo(BUFFER_PART_INFO_DATA_TYPE, &part.dataType, sizeof part.dataType);
            partInfo(BUFFER_PART_INFO_DATA_FORMAT, &part.format, sizeof part.format);
            partInfo(BUFFER_PART_INFO_WIDTH, &part.width, sizeof part.width);
            partInfo(BUFFER_PART_INFO_HEIGHT, &part.height, sizeof part.height);
            partInfo(BUFFER_PART_INFO_DATA_PURPOSE_ID, &part.purpose, sizeof part.purpose);
            frame.parts.push_back(part);
        }
        return true;
    }
    // The whole buffer becomes one part, so callers can use frame.parts for either kind of
    // payload. Its format is the buffer's pixel format, its size is the filled size, and data type
    // and purpose stay 0.
    PartView image;
    void *base = nullptr;
    size_t length = sizeof base;
    producer->DSGetBufferInfo(stream, frame.buffer, BUFFER_INFO_BASE, &type, &base, &length);
    image.base = static_cast<const uint8_t *>(base);
    image.size = frame.filled;
    info(BUFFER_INFO_PIXELFORMAT, image.format);
    info(BUFFER_INFO_WIDTH, image.width);
    info(BUFFER_INFO_HEIGHT, image.height);
    frame.parts.push_back(image);
    return true;
}

// Hands the buffer back for filling, so finish reading the parts' memory before this call; their
// pointers stay in the frame, but the data may be overwritten.
bool Session::Requeue(const FrameView &frame)
{
    const GC_ERROR err = producer->DSQueueBuffer(stream, frame.buffer);
    return err == GC_ERR_SUCCESS || Fail("DSQueueBuffer", err);
}

// Goes on after a failed step, so that one error does not leave the rest open; the result is then
// false and the message is that of the last failure. A second call finds nothing left to do and
// returns true.
bool Session::Stop()
{
    bool ok = true;
    // Only the stop commands depend on this flag. After a Start() that failed early, the buffers
    // and the event are still released below.
    if (acquiring) {
        acquiring = false;
        ok = Execute("AcquisitionStop") && ok;
        const GC_ERROR err = producer->DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        if (err != GC_ERR_SUCCESS)
            ok = Fail("DSStopAcquisition", err);
    }
    if (stream != nullptr) {
        (void)producer->DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE buffer : buffers) {
            // The producer allocated this memory, so the consumer has nothing to free and passes
            // null for the pointers it could get back. The flush above comes first, because a
            // buffer still queued cannot be revoked.
            const GC_ERROR err = producer->DSRevokeBuffer(stream, buffer, nullptr, nullptr);
            if (err != GC_ERR_SUCCESS)
                ok = Fail("DSRevokeBuffer", err);
        }
    }
    buffers.clear();
    if (newBuffer != nullptr) {
        (void)producer->GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        newBuffer = nullptr;
    }
    return ok;
}

bool Session::CloseDevice()
{
    // Must come first: AcquisitionStop is written through the remote port, which needs the device
    // open.
    bool ok = Stop();
    if (stream != nullptr) {
        const GC_ERROR err = producer->DSClose(stream);
        if (err != GC_ERR_SUCCESS)
            ok = Fail("DSClose", err);
        stream = nullptr;
    }
    if (device != nullptr) {
        const GC_ERROR err = producer->DevClose(device);
        if (err != GC_ERR_SUCCESS)
            ok = Fail("DevClose", err);
        // Forgotten even when DevClose failed, so a later Close() does not try the same handle
        // again. The remote port belongs to the device and has no close call of its own.
        device = nullptr;
        remote = nullptr;
        remoteXml.clear();
    }
    return ok;
}

bool Session::Close()
{
    // Without a loaded producer nothing can have been opened, so there is nothing to fail.
    if (!producer || !producer->loaded())
        return true;
    bool ok = CloseDevice();
    if (itf != nullptr) {
        const GC_ERROR err = producer->IFClose(itf);
        if (err != GC_ERR_SUCCESS)
            ok = Fail("IFClose", err);
        itf = nullptr;
    }
    if (system != nullptr) {
        const GC_ERROR err = producer->TLClose(system);
        if (err != GC_ERR_SUCCESS)
            ok = Fail("TLClose", err);
        system = nullptr;
    }
    if (initialised) {
        const GC_ERROR err = producer->GCCloseLib();
        if (err != GC_ERR_SUCCESS)
            ok = Fail("GCCloseLib", err);
        initialised = false;
    }
    return ok;
}

// After GCCloseLib the handles are no longer valid. With them null and both flags false, a later
// Close(), including the destructor's, makes no producer calls and returns true.
void Session::Abandon()
{
    system = itf = device = remote = stream = newBuffer = nullptr;
    acquiring = false;
    buffers.clear();
    remoteXml.clear();
    initialised = false;
}

// The first match wins when parts share a format. The pointer leads into the frame's own vector,
// so it ends with the frame or with the next WaitFrame() into it.
const PartView *FindPart(const FrameView &frame, uint64_t format)
{
    for (const PartView &p : frame.parts)
        if (p.format == format)
            return &p;
    return nullptr;
}

} // namespace PovixConsumer
