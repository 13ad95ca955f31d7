/*
 * Writes one value into a caller's buffer and reports its size and, except for ids, its type, or
 * refuses with an error code and a text. The numeric functions differ only in width and type code
 * and share CopyNumeric; strings, raw data and ids follow similar steps of their own. Pointers are
 * checked first, a null buffer is answered with the size alone, and the room is compared before
 * the copy, so a refusal leaves the caller's memory unwritten.
 */
#include "core/CopyInfoValue.h"

#include <cstring>

#include "core/BrandingControl.h"
#include "core/GenTLBranding.h"
#include "core/LastError.h"

namespace GenTLCore {

namespace {

const char kNoSizePointer[] = "Invalid buffer size pointer in a get-info function.";
const char kNoOutputSizePointer[] = "Output buffer size pointer set to NULL in a get-info function.";
const char kNoTypePointer[] = "Pointer for datatype value set to NULL in a get-info function.";
const char kNumericTooSmall[] =
    "A buffer passed to the get-info function is too small to hold given numeric value.";
const char kStringTooSmall[] =
    "A buffer passed to the get-info function is too small to hold given string value.";
const char kBufferTooSmall[] =
    "A buffer passed to the get-info function is too small to hold given buffer data.";
const char kIdTooSmall[] =
    "A string buffer passed to the function is too small to hold given string value.";

bool IsRelaxed()
{
    // Asked on each call, since the answer can change once the product's branding is installed.
    return GetBranding()->IsParameterCheckRelaxed();
}

void WriteType(INFO_DATATYPE *type, INFO_DATATYPE value)
{
    if (type != nullptr)
        *type = value;
}

// Values go through memcpy: the consumer's buffer carries no alignment promise.
GC_ERROR CopyNumeric(INFO_DATATYPE *type, void *buffer, size_t *size, const void *value,
                     size_t width, INFO_DATATYPE typeCode)
{
    const bool relaxed = IsRelaxed();
    if (size == nullptr) {
        // Without a size pointer, only a relaxed branding with a real buffer goes on. A size query
        // would have nowhere to put its answer, so a null buffer is refused under either setting.
        if (buffer == nullptr || !relaxed)
            return Refuse(GC_ERR_INVALID_PARAMETER, kNoSizePointer);
        // A relaxed branding accepts a consumer that trusts the buffer to fit
        // the value without saying how large it is.
        std::memcpy(buffer, value, width);
        WriteType(type, typeCode);
        return GC_ERR_SUCCESS;
    }
    if (type == nullptr && !relaxed)
        return Refuse(GC_ERR_INVALID_PARAMETER, kNoTypePointer);
    if (buffer == nullptr) {
        WriteType(type, typeCode);
        *size = width;
        return GC_ERR_SUCCESS;
    }
    // Four bytes of room for a uint64_t are refused here with *size still 4; with sixteen the copy
    // goes ahead and *size becomes 8, the bytes used rather than the room given.
    if (*size < width)
        return Refuse(GC_ERR_BUFFER_TOO_SMALL, kNumericTooSmall);
    std::memcpy(buffer, value, width);
    WriteType(type, typeCode);
    *size = width;
    return GC_ERR_SUCCESS;
}

} // namespace

GC_ERROR CopyInfoInt32(INFO_DATATYPE *type, void *buffer, size_t *size, int32_t value)
{
    return CopyNumeric(type, buffer, size, &value, sizeof value, INFO_DATATYPE_INT32);
}

GC_ERROR CopyInfoUInt32(INFO_DATATYPE *type, void *buffer, size_t *size, uint32_t value)
{
    return CopyNumeric(type, buffer, size, &value, sizeof value, INFO_DATATYPE_UINT32);
}

GC_ERROR CopyInfoUInt16(INFO_DATATYPE *type, void *buffer, size_t *size, uint16_t value)
{
    return CopyNumeric(type, buffer, size, &value, sizeof value, INFO_DATATYPE_UINT16);
}

GC_ERROR CopyInfoUInt64(INFO_DATATYPE *type, void *buffer, size_t *size, uint64_t value)
{
    return CopyNumeric(type, buffer, size, &value, sizeof value, INFO_DATATYPE_UINT64);
}

GC_ERROR CopyInfoBool8(INFO_DATATYPE *type, void *buffer, size_t *size, bool value)
{
    // Stored as 0 or 1 in a bool8_t, so the width reported does not depend on the compiler's bool.
    const bool8_t byte = value ? 1 : 0;
    return CopyNumeric(type, buffer, size, &byte, sizeof byte, INFO_DATATYPE_BOOL8);
}

GC_ERROR CopyInfoSizeT(INFO_DATATYPE *type, void *buffer, size_t *size, size_t value)
{
    return CopyNumeric(type, buffer, size, &value, sizeof value, INFO_DATATYPE_SIZET);
}

GC_ERROR CopyInfoPtr(INFO_DATATYPE *type, void *buffer, size_t *size, const void *value)
{
    // The address of the parameter is passed, so the pointer itself is copied and not what it
    // points to.
    return CopyNumeric(type, buffer, size, &value, sizeof value, INFO_DATATYPE_PTR);
}

GC_ERROR CopyInfoString(INFO_DATATYPE *type, void *buffer, size_t *size, const std::string &text)
{
    if (size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, kNoOutputSizePointer);
    if (type == nullptr && !IsRelaxed())
        return Refuse(GC_ERR_INVALID_PARAMETER, kNoTypePointer);
    // The terminating NUL counts: a text of three characters needs 4 bytes.
    const size_t needed = text.size() + 1;
    if (buffer == nullptr) {
        WriteType(type, INFO_DATATYPE_STRING);
        *size = needed;
        return GC_ERR_SUCCESS;
    }
    if (*size < needed)
        return Refuse(GC_ERR_BUFFER_TOO_SMALL, kStringTooSmall);
    // c_str() stops at an embedded NUL, and strlen of it never exceeds size().
    const char *c = text.c_str();
    // For a text of five characters whose third is a NUL, three bytes are copied while *size
    // reports 6; the buffer's bytes after those three keep their old content.
    std::memcpy(buffer, c, std::strlen(c) + 1);
    WriteType(type, INFO_DATATYPE_STRING);
    *size = needed;
    return GC_ERR_SUCCESS;
}

GC_ERROR CopyInfoBuffer(INFO_DATATYPE *type, void *buffer, size_t *size, const void *data,
                        size_t length)
{
    if (size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, kNoOutputSizePointer);
    if (type == nullptr && !IsRelaxed())
        return Refuse(GC_ERR_INVALID_PARAMETER, kNoTypePointer);
    if (buffer == nullptr) {
        WriteType(type, INFO_DATATYPE_BUFFER);
        *size = length;
        return GC_ERR_SUCCESS;
    }
    if (*size < length)
        return Refuse(GC_ERR_BUFFER_TOO_SMALL, kBufferTooSmall);
    // memcpy must not be given a null pointer even for zero bytes, so this check lets an empty
    // value come with null data.
    if (length != 0)
        std::memcpy(buffer, data, length);
    WriteType(type, INFO_DATATYPE_BUFFER);
    *size = length;
    return GC_ERR_SUCCESS;
}

GC_ERROR CopyIdString(char *buffer, size_t *size, const std::string &id)
{
    if (size == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, kNoOutputSizePointer);
    const size_t needed = id.size() + 1;
    if (buffer != nullptr) {
        if (*size < needed)
            return Refuse(GC_ERR_BUFFER_TOO_SMALL, kIdTooSmall);
        const char *c = id.c_str();
        std::memcpy(buffer, c, std::strlen(c) + 1);
    }
    *size = needed;
    return GC_ERR_SUCCESS;
}

} // namespace GenTLCore
