#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _ArvBuffer;
struct _ArvDevice;
struct _ArvGc;

namespace GenTLCore {

class GenTLPort;

namespace Testing {

/**
 * \brief An independent GenApi engine (Debian's aravis 0.8) loaded with one description,
 * whose register accesses go to a port of ours.
 *
 * Behind it is a small ArvDevice subclass whose memory reads and writes call the two
 * callbacks below (or a GenTLPort's ReadPort and WritePort). Suites drive features by
 * name through it, as a GenTL consumer's GenApi would, and see every port access it made.
 * Register caching is off and range and access checks are on unless a suite says
 * otherwise, so each feature access reaches the port and the description's limits apply.
 *
 * What aravis 0.8 does not do, although the schema allows it (the texts stay standard):
 *  - it serves no event ports: a register on a port with an EventID (the local device's
 *    EventDeviceLost_Val on HintEventPort, the system's EventTestValue on TestEventPort)
 *    fails with "[<port>] Events not implemented";
 *  - it reads a chunk port (ChunkID) only from an ArvBuffer attached with arv_gc_set_buffer,
 *    else "[<port>] Buffer not found"; a swiss knife evaluates every variable, so
 *    ChunkScan3dFeatures_AvailCalc (formula "1" over ChunkScan3dDummy_Val) fails the same
 *    way without a buffer;
 *  - it has no public way to make such a buffer from bytes of our own: the payload type,
 *    status, filled size, chunk flag and chunk byte order of an ArvBuffer are set only by its
 *    streams. AttachChunkData sets them in the buffer's private record (aravis 0.8.26's
 *    layout), checking each through aravis' own getters first, and says so when they
 *    disagree.
 * Every node kind and element the product's texts use loads, with every node.
 *
 * \context One thread at a time; aravis itself is not used from several threads here.
 */
class GenApiEngine
{
public:
    /// A port read or write: returns 0 (GC_ERR_SUCCESS) or the port's error code.
    using PortRead = std::function<int32_t(uint64_t address, void *buffer, size_t size)>;
    using PortWrite = std::function<int32_t(uint64_t address, const void *buffer, size_t size)>;

    /// One access the engine made to the port, in order.
    struct PortAccess {
        bool write;
        uint64_t address;
        size_t size;
        int32_t result;
    };

    /// A feature read by ReadAllFeatures.
    struct FeatureReading {
        std::string name;
        std::string kind;   ///< the node's element name ("Integer", "IntReg" ...)
        bool read = false;  ///< false: not readable (write-only, unimplemented, unavailable)
        std::string value;  ///< the value as aravis prints it
        std::string error;  ///< the engine's error text when the read failed
    };

    GenApiEngine(const std::string &xml, PortRead read, PortWrite write);
    /// Over a GenTL port: the engine's accesses are \a port's ReadPort and WritePort.
    /// \a port must outlive the engine.
    GenApiEngine(const std::string &xml, GenTLPort &port);
    ~GenApiEngine();
    GenApiEngine(const GenApiEngine &) = delete;
    GenApiEngine &operator=(const GenApiEngine &) = delete;

    /// True once aravis built its document with the description's root element.
    bool Loaded() const { return loaded; }
    const std::string &LoadError() const { return loadError; }

    /// \name Feature access by name; each returns "" on success, else the engine's error
    /// @{
    std::string GetInteger(const std::string &name, int64_t &value);
    std::string SetInteger(const std::string &name, int64_t value);
    std::string GetFloat(const std::string &name, double &value);
    std::string SetFloat(const std::string &name, double value);
    std::string GetBoolean(const std::string &name, bool &value);
    std::string SetBoolean(const std::string &name, bool value);
    std::string GetString(const std::string &name, std::string &value);
    std::string SetString(const std::string &name, const std::string &value);
    /// The current entry's name.
    std::string GetEnumeration(const std::string &name, std::string &entry);
    std::string SetEnumeration(const std::string &name, const std::string &entry);
    std::string GetEnumerationValue(const std::string &name, int64_t &value);
    std::string Execute(const std::string &name);
    /// The current bytes of a Register node (its length from the node's length).
    std::string GetRegister(const std::string &name, std::vector<uint8_t> &bytes);
    /// The limits the description gives the feature now.
    std::string GetIntegerBounds(const std::string &name, int64_t &min, int64_t &max);
    std::string GetFloatBounds(const std::string &name, double &min, double &max);
    /// @}

    /// \name The same reads, recording a test failure on an error
    /// @{
    int64_t Integer(const std::string &name);
    double Float(const std::string &name);
    bool Boolean(const std::string &name);
    std::string String(const std::string &name);
    std::string Enumeration(const std::string &name);
    /// @}

    bool Exists(const std::string &name);
    bool IsImplemented(const std::string &name);
    bool IsAvailable(const std::string &name);
    bool IsLocked(const std::string &name);
    /// The names of an enumeration's entries that are available now.
    std::vector<std::string> AvailableEntries(const std::string &name);
    /// The top-level nodes as aravis knows them: (name, element name), in text order.
    std::vector<std::pair<std::string, std::string>> Nodes();
    /// Reads every top-level feature and register node that is implemented, available
    /// and readable; reports what each gave.
    std::vector<FeatureReading> ReadAllFeatures();

    const std::vector<PortAccess> &Accesses() const { return accesses; }
    void ClearAccesses() { accesses.clear(); }
    /// Switches aravis' register cache on (off by default).
    void EnableRegisterCache(bool on);

    /**
     * \brief Makes \a size bytes at \a data (a filled buffer: payload, then a chunk trailer
     * read from the end, ids and lengths little-endian) the buffer the chunk ports read.
     * \a data must stay valid while attached; a later call or DetachChunkData replaces it.
     * \return "" when attached, else why aravis could not take it
     */
    std::string AttachChunkData(const void *data, size_t size);
    void DetachChunkData();

    _ArvDevice *Device() { return device; }
    _ArvGc *Genicam() { return genicam; }

    /// \name Called by the device object (aravis' callbacks); not for suites
    /// @{
    int32_t PortReadFromEngine(uint64_t address, void *buffer, size_t size);
    int32_t PortWriteFromEngine(uint64_t address, const void *buffer, size_t size);
    const std::string &Xml() const { return xml; }
    /// @}

private:
    void Load();

    std::string xml;
    PortRead read;
    PortWrite write;
    _ArvDevice *device = nullptr;
    struct _ArvBuffer *chunkBuffer = nullptr;
    _ArvGc *genicam = nullptr;
    bool loaded = false;
    std::string loadError;
    std::vector<PortAccess> accesses;
};

} // namespace Testing
} // namespace GenTLCore
