/*
 * Answers the GenTL port calls on top of the handle: each call takes the handle lock, checks its
 * arguments as far as it does so itself, and then either hands the access to an Impl operation of
 * the derived class or answers from the stored URL list. That list comes in through SetPortURLs,
 * and MakeLocalXmlPortURLInfo builds a record fit for it. Until a list is set, the URL count and
 * info calls refuse, and the legacy URL call reports no data. Single and stacked accesses end in
 * the same two Impl operations, so a derived class writes its register access once.
 */
#include "core/GenTLPort.h"

#include <cstring>
#include <new>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/GenTLBranding.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"

namespace GenTLCore {

namespace {

// A SHA-1 digest has 160 bits, which makes 160 / 8 = 20 bytes.
constexpr size_t Sha1Bytes = 20;

} // namespace

GenTLPort::GenTLPort() = default;
GenTLPort::~GenTLPort() = default;

GC_ERROR GenTLPort::ReadPort(uint64_t address, void *buffer, size_t *size)
{
    ScopedLock lock(GetHandleMutex());
    // The order matters: size is tested for null before *size is read.
    if (buffer == nullptr || size == nullptr || *size == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "ReadPort: invalid buffer/size pointer");
    GC_ERROR err = ReadPortImpl(address, buffer, size);
    // A count the Impl left in *size before it failed does not reach the caller; a failed read
    // reports 0 bytes.
    if (err != GC_ERR_SUCCESS)
        *size = 0;
    return err;
}

GC_ERROR GenTLPort::WritePort(uint64_t address, const void *buffer, size_t *size)
{
    ScopedLock lock(GetHandleMutex());
    if (buffer == nullptr || size == nullptr || *size == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "WritePort: invalid buffer/size pointer");
    GC_ERROR err = WritePortImpl(address, buffer, size);
    if (err != GC_ERR_SUCCESS)
        *size = 0;
    return err;
}

GC_ERROR GenTLPort::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    ScopedLock lock(GetHandleMutex());
    return GetPortInfoImpl(command, type, buffer, size);
}

GC_ERROR GenTLPort::GetNumPortURLs(uint32_t *count)
{
    ScopedLock lock(GetHandleMutex());
    // The flag tells a list that was never set from one set empty: the first is refused, the
    // second answers success with a count of 0.
    if (!hasUrlList)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetNumPortURLs: this module does not implement a port");
    if (count == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumPortURLs: invalid num_urls pointer");
    *count = static_cast<uint32_t>(urlList.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLPort::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                   size_t *size)
{
    ScopedLock lock(GetHandleMutex());
    if (!hasUrlList)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo: this module does not implement a port");
    // The index is unsigned, so the upper bound is enough: with one URL only index 0 passes, and
    // with none every index is refused.
    if (index >= urlList.size())
        return Refuse(GC_ERR_INVALID_INDEX, "GetPortURLInfo: invalid URL index, not that many URLs available");
    // Compared unsigned, so a negative command is unknown too.
    if (static_cast<uint32_t>(command) > URL_INFO_FILENAME)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetPortURLInfo: unknown URL info command requested");

    const PortURLInfo &info = urlList[index];
    static const char *const localOnly =
        "GetPortURLInfo: XML file register address/size  available only for local URL scheme";
    switch (command) {
    case URL_INFO_URL:
        return CopyInfoString(type, buffer, size, info.url);
    case URL_INFO_SCHEMA_VER_MAJOR:
    case URL_INFO_SCHEMA_VER_MINOR:
        // The flag decides, not the number, since 0 is also the default of a version field and
        // could not mark a missing one.
        if (!info.hasSchemaVersion)
            return Refuse(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: schema version not available");
        return CopyInfoInt32(type, buffer, size,
                             command == URL_INFO_SCHEMA_VER_MAJOR ? info.schemaVersionMajor : info.schemaVersionMinor);
    case URL_INFO_FILE_VER_MAJOR:
    case URL_INFO_FILE_VER_MINOR:
    case URL_INFO_FILE_VER_SUBMINOR:
        if (!info.hasFileVersion)
            return Refuse(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: XML version not available");
        return CopyInfoInt32(type, buffer, size,
                             command == URL_INFO_FILE_VER_MAJOR   ? info.fileVersionMajor
                             : command == URL_INFO_FILE_VER_MINOR ? info.fileVersionMinor
                                                                  : info.fileVersionSubminor);
    case URL_INFO_FILE_SHA1_HASH:
        // The answer is always 20 bytes: a shorter digest would be read past its end.
        if (!info.hasSha1 || info.sha1.size() < Sha1Bytes)
            return Refuse(GC_ERR_NOT_AVAILABLE, "GetPortURLInfo: SHA1 hash not available");
        // Passes exactly 20 bytes even when the stored vector is longer.
        return CopyInfoBuffer(type, buffer, size, info.sha1.data(), Sha1Bytes);
    case URL_INFO_FILE_REGISTER_ADDRESS:
    case URL_INFO_FILE_SIZE:
        if (info.scheme != URL_SCHEME_LOCAL)
            return Refuse(GC_ERR_NOT_AVAILABLE, localOnly);
        return CopyInfoUInt64(type, buffer, size,
                              command == URL_INFO_FILE_REGISTER_ADDRESS ? info.registerAddress : info.fileSize);
    case URL_INFO_SCHEME:
        return CopyInfoInt32(type, buffer, size, info.scheme);
    // Values above URL_INFO_FILENAME were refused before the switch, so default cannot answer them
    // with a file name. Unlike address and size, the name is also given for the file scheme.
    case URL_INFO_FILENAME:
    default:
        if (info.scheme != URL_SCHEME_LOCAL && info.scheme != URL_SCHEME_FILE)
            return Refuse(GC_ERR_NOT_AVAILABLE, localOnly);
        return CopyInfoString(type, buffer, size, info.fileName);
    }
}

// The lock is held over the whole stack, so no other port call that takes it comes between two
// entries. Entries run in order and the first failure ends the run; writes already made are not
// undone.
GC_ERROR GenTLPort::Stacked(PORT_REGISTER_STACK_ENTRY *entries, size_t *count, bool write)
{
    ScopedLock lock(GetHandleMutex());
    if (entries == nullptr || count == nullptr) {
        if (count != nullptr)
            *count = 0;
        return Refuse(GC_ERR_INVALID_PARAMETER,
                      write ? "WritePortStacked: invalid pointer to register entries or their size"
                            : "ReadPortStacked: invalid pointer to register entries or their size");
    }
    const size_t total = *count;
    for (size_t i = 0; i < total; ++i) {
        PORT_REGISTER_STACK_ENTRY &entry = entries[i];
        GC_ERROR err;
        // The Impl works on a copy of the size, so a failing entry keeps the Size the caller put
        // in.
        size_t size = entry.Size;
        // A null buffer with size 0 goes on to the Impl, whereas the single accesses refuse a size
        // of 0 themselves.
        if (entry.pBuffer == nullptr && size > 0) {
            err = Refuse(GC_ERR_INVALID_PARAMETER, write ? "WritePortStacked: invalid buffer pointer in a register entry"
                                                         : "ReadPortStacked: invalid buffer pointer in a register entry");
        } else if (write) {
            err = WritePortImpl(entry.Address, entry.pBuffer, &size);
        } else {
            err = ReadPortImpl(entry.Address, entry.pBuffer, &size);
        }
        // With 4 entries and a failure at i = 2, *count becomes 2: entries 0 and 1 are done, entry
        // 3 is not tried.
        if (err != GC_ERR_SUCCESS) {
            *count = i;
            return err;
        }
        entry.Size = size;
    }
    // On full success *count still holds the number of entries passed in.
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLPort::ReadPortStacked(PORT_REGISTER_STACK_ENTRY *entries, size_t *count)
{
    return Stacked(entries, count, false);
}

GC_ERROR GenTLPort::WritePortStacked(PORT_REGISTER_STACK_ENTRY *entries, size_t *count)
{
    return Stacked(entries, count, true);
}

GC_ERROR GenTLPort::GetPortURL(char *buffer, size_t *size)
{
    ScopedLock lock(GetHandleMutex());
    if (size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetPortURL: invalid buffer size pointer");
    if (urlList.empty())
        return Refuse(GC_ERR_NO_DATA, "GetPortURL: no URL's available for this port");
    // The string carries NULs inside, and size() counts them. One 7-character URL with schema 1.1
    // gives 7 + 20 for "?SchemaVersion=1.1.0", plus its NUL and the closing one: 29 bytes.
    std::string text;
    try {
        for (const PortURLInfo &info : urlList) {
            text += info.url;
            text += "?SchemaVersion=";
            text += std::to_string(info.schemaVersionMajor);
            text += '.';
            text += std::to_string(info.schemaVersionMinor);
            text += ".0";
            text += '\0';
        }
        text += '\0';
    } catch (const std::bad_alloc &) {
        return Refuse(GC_ERR_OUT_OF_MEMORY, "GetPortURL: out of memory while building the URL list");
    }
    // A null buffer asks for the needed size, both kinds of NUL included.
    if (buffer == nullptr) {
        *size = text.size();
        return GC_ERR_SUCCESS;
    }
    if (*size < text.size())
        return Refuse(GC_ERR_BUFFER_TOO_SMALL, "GetPortURL: the buffer is not sufficient for the URL string.");
    // memcpy, because a string copy would stop at the NUL after the first URL.
    std::memcpy(buffer, text.data(), text.size());
    *size = text.size();
    return GC_ERR_SUCCESS;
}

void GenTLPort::SetPortURLs(const std::vector<PortURLInfo> &urls)
{
    // The copy is made first because only it can throw; the swap cannot, so a failure leaves both
    // the old list and the flag as they were.
    std::vector<PortURLInfo> copy(urls);
    urlList.swap(copy);
    hasUrlList = true;
}

PortURLInfo MakeLocalXmlPortURLInfo(const std::string &fileName, const std::string &xml,
                                    const std::vector<uint8_t> &sha1)
{
    GenTLBranding *branding = GetBranding();
    PortURLInfo info;
    // The URL and registerAddress below use the same constant, so a consumer finds the same place
    // by either.
    info.url = MakeLocalPortUrl(fileName, xml, XmlRegisterAddress);
    info.fileVersionMajor = branding->GetXmlVersionMajor();
    info.fileVersionMinor = branding->GetXmlVersionMinor();
    info.fileVersionSubminor = branding->GetXmlVersionSubMinor();
    info.schemaVersionMajor = 1;
    info.schemaVersionMinor = 1;
    info.sha1 = sha1;
    info.scheme = URL_SCHEME_LOCAL;
    info.registerAddress = XmlRegisterAddress;
    // Length of the text in bytes, without a terminating NUL.
    info.fileSize = xml.size();
    info.fileName = fileName;
    info.hasFileVersion = true;
    info.hasSchemaVersion = true;
    // Set whatever the digest's length; GetPortURLInfo still refuses one shorter than 20 bytes.
    info.hasSha1 = true;
    return info;
}

} // namespace GenTLCore
