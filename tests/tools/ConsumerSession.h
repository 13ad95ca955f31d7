#pragma once

// What a GenTL consumer does with a producer, in small steps: load the .cti with dlopen,
// open the system and its interface, list the devices, open one, read each module's GenApi
// description through the URL its port gives, set features of the remote device by the
// names its description gives them, stream buffers and read them through the buffer and
// part information. Used by the povix-consumer program and by the tests that drive the real
// PovixTL.cti the same way. It knows nothing of the producer's insides.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "tests/capi/ProducerLoader.h"

namespace PovixConsumer {

/// One device of the interface's list, as IFGetDeviceInfo describes it.
struct DeviceEntry
{
    std::string id, vendor, model, serial, userName;
    int32_t accessStatus = 0;
};

/// A module's GenApi description as its port's first URL leads to it.
struct Description
{
    std::string url;            // "local:<file>;<address>;<length>" (hexadecimal numbers)
    std::string fileName;       // URL_INFO_FILENAME
    uint64_t address = 0;       // from the URL
    uint64_t length = 0;        // from the URL
    std::string text;           // the bytes read from the port
    std::vector<uint8_t> sha1;  // URL_INFO_FILE_SHA1_HASH (empty when the port gives none)
};

/// A register feature resolved from a description: the register under its pValue.
struct RegisterFeature
{
    std::string kind;           // Integer, Float, Enumeration, Command, Boolean, or the register's own kind
    std::string registerKind;   // IntReg, FloatReg, MaskedIntReg ...
    uint64_t address = 0;
    uint64_t length = 0;
    bool isSigned = false;
    std::map<std::string, int64_t> entries;  // Enumeration: entry name to value
    int64_t commandValue = 1;                // Command
};

/// One part of a delivered buffer.
struct PartView
{
    const uint8_t *base = nullptr;
    uint64_t size = 0;
    uint64_t dataType = 0;      // PART_DATATYPE_*
    uint64_t format = 0;        // PFNC
    uint64_t width = 0, height = 0;
    uint64_t purpose = 0;
};

/// A delivered buffer.
struct FrameView
{
    BUFFER_HANDLE buffer = nullptr;
    uint64_t frameId = 0;
    uint64_t payloadType = 0;
    uint64_t timestampNs = 0;
    bool incomplete = false;
    uint64_t filled = 0;
    std::vector<PartView> parts;   // a single image is one part
};

/**
 * \brief A consumer session over one loaded producer.
 *
 * Every step returns false on failure and leaves the reason in Error(): the GenTL function,
 * its code and the producer's last-error text. Close() ends whatever is open, in the order a
 * consumer must (stream, device, interface, system, library); the destructor calls it and
 * unloads the producer.
 */
class Session
{
public:
    explicit Session(const std::string &ctiPath);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const std::string &Error() const { return error; }
    CapiTest::Producer &Gentl() { return *producer; }

    /// GCInitLib and TLOpen.
    bool OpenSystem();
    /// TLUpdateInterfaceList, then TLOpenInterface of the interface at \a index.
    bool OpenInterface(uint32_t index = 0);
    /// IFUpdateDeviceList with \a timeoutMs, then every device's information.
    bool ListDevices(std::vector<DeviceEntry> &devices, uint64_t timeoutMs);
    /// IFOpenDevice (CONTROL) by ID or probe ID, then DevGetPort.
    bool OpenDevice(const std::string &id, GC_ERROR *code = nullptr);
    /// DevOpenDataStream of the device's first stream.
    bool OpenStream();
    /// DevClose; the stream goes first when open.
    bool CloseDevice();

    TL_HANDLE SystemHandle() const { return system; }
    IF_HANDLE InterfaceHandle() const { return itf; }
    DEV_HANDLE DeviceHandle() const { return device; }
    PORT_HANDLE RemotePort() const { return remote; }
    DS_HANDLE StreamHandle() const { return stream; }
    /// The new-buffer event, registered by Start().
    EVENT_HANDLE NewBufferEvent() const { return newBuffer; }

    /// The description of \a port, read through its first URL.
    bool ReadDescription(void *port, Description &out);

    /// \name Remote device features, by the names of its description (read once).
    /// @{
    bool Feature(const std::string &name, RegisterFeature &out);
    bool SetInteger(const std::string &name, int64_t value);
    bool GetInteger(const std::string &name, int64_t &value);
    bool SetFloat(const std::string &name, double value);
    bool GetFloat(const std::string &name, double &value);
    bool SetEnumeration(const std::string &name, const std::string &entry);
    bool Execute(const std::string &command);
    /// @}

    /// \name Streaming on the open stream
    /// @{
    /// The payload size: the stream's when it has one, else the remote PayloadSize.
    bool PayloadSize(uint64_t &size);
    /// DSAllocAndAnnounceBuffer \a count buffers of \a size and queue them.
    bool AnnounceAndQueue(uint32_t count, uint64_t size);
    /// Registers the new-buffer event, DSStartAcquisition, then AcquisitionStart.
    bool Start();
    /// Waits up to \a timeoutMs for a delivered buffer and reads its information.
    bool WaitFrame(FrameView &frame, uint64_t timeoutMs);
    bool Requeue(const FrameView &frame);
    /// AcquisitionStop, DSStopAcquisition, DSFlushQueue(ALL_DISCARD), revoke every buffer.
    bool Stop();
    /// @}

    /// Ends everything open; true when each step succeeded.
    bool Close();
    /// Forgets every handle without closing it (after the caller's own GCCloseLib).
    void Abandon();

private:
    bool Fail(const char *function, GC_ERROR code);
    bool ReadPort(void *port, uint64_t address, void *buffer, size_t size);
    bool WritePort(void *port, uint64_t address, const void *buffer, size_t size);
    bool LoadRemoteDescription();
    bool WriteRegister(const RegisterFeature &f, int64_t value);
    bool ReadRegister(const RegisterFeature &f, int64_t &value);

    std::unique_ptr<CapiTest::Producer> producer;
    std::string error;
    bool initialised = false;
    TL_HANDLE system = nullptr;
    IF_HANDLE itf = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE remote = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE newBuffer = nullptr;
    bool acquiring = false;
    std::vector<BUFFER_HANDLE> buffers;
    std::string remoteXml;
};

/// The part of \a frame with PFNC \a format, or null.
const PartView *FindPart(const FrameView &frame, uint64_t format);

} // namespace PovixConsumer
