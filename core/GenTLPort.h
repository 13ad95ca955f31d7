#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/GenTLHandle.h"
#include "core/Register.h"

namespace GenTLCore {

/// One port URL with its GenTL URL information (GCGetPortURLInfo).
struct PortURLInfo
{
    std::string url;
    int32_t fileVersionMajor = 0;
    int32_t fileVersionMinor = 0;
    int32_t fileVersionSubminor = 0;
    int32_t schemaVersionMajor = 0;
    int32_t schemaVersionMinor = 0;
    /// 20 bytes when present; a shorter digest is reported as not available.
    std::vector<uint8_t> sha1;
    int32_t scheme = URL_SCHEME_LOCAL;
    uint64_t registerAddress = 0;
    uint64_t fileSize = 0;
    std::string fileName;
    bool hasFileVersion = false;
    bool hasSchemaVersion = false;
    bool hasSha1 = false;
};

/**
 * \brief The GenTL port interface on top of a handle: reads, writes, port information,
 * port URLs and stacked accesses, with their argument checks.
 *
 * The register access itself is delegated to the three Impl operations, which the
 * register-map port and the remote devices implement.
 *
 * \context Every port operation but SetPortURLs holds the handle lock for its whole run,
 * the Impl call included. Refusals are recorded with SetLastError and returned; codes of
 * the Impl operations pass on unchanged.
 */
class GenTLPort : public GenTLHandle
{
public:
    GenTLPort();
    ~GenTLPort() override;

    /**
     * \brief Read *size bytes of the address space at \a address into \a buffer.
     *
     * Called with the handle lock held, after buffer, size and *size were checked (and
     * once per entry of a stacked read, whose sizes are not checked). May change *size.
     */
    virtual GC_ERROR ReadPortImpl(uint64_t address, void *buffer, size_t *size) = 0;
    /// Write *size bytes from \a buffer at \a address; as ReadPortImpl.
    virtual GC_ERROR WritePortImpl(uint64_t address, const void *buffer, size_t *size) = 0;
    /// Every GCGetPortInfo command, unchecked; under the handle lock.
    virtual GC_ERROR GetPortInfoImpl(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size) = 0;

    /// GCReadPort. On failure *size becomes 0.
    GC_ERROR ReadPort(uint64_t address, void *buffer, size_t *size);
    /// GCWritePort. On failure *size becomes 0.
    GC_ERROR WritePort(uint64_t address, const void *buffer, size_t *size);
    /// GCGetPortInfo.
    GC_ERROR GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /// GCGetNumPortURLs.
    GC_ERROR GetNumPortURLs(uint32_t *count);
    /// GCGetPortURLInfo. *size is left untouched on a refusal.
    GC_ERROR GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                            size_t *size);
    /**
     * \brief GCReadPortStacked: one ReadPortImpl per entry, in order.
     *
     * On a failure *count becomes the number of entries completed before the failing one
     * and that entry and all later ones are left untouched.
     */
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY *entries, size_t *count);
    /// GCWritePortStacked; as ReadPortStacked.
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY *entries, size_t *count);
    /// The legacy GCGetPortURL: every URL with "?SchemaVersion=M.m.0", each NUL-ended, then
    /// one more NUL.
    GC_ERROR GetPortURL(char *buffer, size_t *size);

    /**
     * \brief Replaces the URL list.
     *
     * Takes no lock: called from the object's Init, which runs under the handle lock.
     * \throw std::bad_alloc when the copy cannot be made (the list is then unchanged)
     */
    void SetPortURLs(const std::vector<PortURLInfo> &urls);

private:
    GC_ERROR Stacked(PORT_REGISTER_STACK_ENTRY *entries, size_t *count, bool write);

    std::vector<PortURLInfo> urlList;
    bool hasUrlList = false;
};

/**
 * \brief The port URL record of a GenApi XML text served at XmlRegisterAddress.
 *
 * "local:" URL of \a fileName and the text's length, schema version 1.1, the branding's
 * XML file version and \a sha1, all three availability flags set.
 */
PortURLInfo MakeLocalXmlPortURLInfo(const std::string &fileName, const std::string &xml,
                                    const std::vector<uint8_t> &sha1);

} // namespace GenTLCore
