#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "core/GenTL.h"

namespace GenTLCore {

/*
 * Text forms of the call log's values. Every function only reads what its pointers
 * describe and throws nothing but std::bad_alloc (from the text streams).
 */

/// "GC_ERR_SUCCESS", the standard's GC_ERR_ names for -1001 to -1023, else "Unknown".
const char *GetErrorCodeName(GC_ERROR code) noexcept;

/// The GenTL enumerations whose values the call log names.
enum class NameTable {
    TL_INFO,
    INTERFACE_INFO,
    DEVICE_INFO,
    PORT_INFO,
    EVENT_TYPE,
    EVENT_INFO,
    EVENT_DATA_INFO,
    DEVICE_ACCESS,
    STREAM_INFO,
    BUFFER_INFO,
    BUFFER_PART_INFO,
    URL_INFO,
    ACQ_QUEUE,
    ACQ_START_FLAGS,
    ACQ_STOP_FLAGS,
    FLOW_INFO,
    SEGMENT_INFO,
    INFO_DATATYPE,
};

/// The standard's enumerator name of \a value in \a table, "Unknown" for any value it does
/// not name (custom ranges included). INFO_DATATYPE leaves out STRINGLIST (2).
const char *GetValueName(NameTable table, int32_t value) noexcept;

/// "{ null }" for a null pointer, else the value behind it: decimal counts and sizes, a
/// handle in the pointer form, a bool8_t as "true" or "false".
std::string FormatPointee(const uint32_t *value);
std::string FormatPointee(const uint64_t *value);
std::string FormatPointee(void *const *value);
std::string FormatPointee(const bool8_t *value);

/// No bound on what may be read: the size the caller gave describes its buffer.
constexpr size_t kUnboundedRead = std::numeric_limits<size_t>::max();

/**
 * \brief The value in \a buffer as \a type and \a size describe it.
 *
 * Strings show at most 128 characters, other non-numeric types a dump of at most 8 bytes.
 * \param readLimit Bytes of \a buffer that may be read at all: after a call this is the size
 *        the caller passed in, because a failed call can leave \a type and \a size describing
 *        more than the caller's buffer holds. A numeric value wider than the limit is shown
 *        as a dump of the bytes the limit allows.
 */
std::string FormatBufferValue(const void *buffer, const INFO_DATATYPE *type, const size_t *size,
                              size_t readLimit = kUnboundedRead);

/// The three items "*piType=...", "*pBuffer=..." and "*piSize=..." of a get-info call.
std::string FormatTypedValue(const INFO_DATATYPE *type, const void *buffer, const size_t *size,
                             size_t readLimit = kUnboundedRead);

/// A dump of the port data, with the value as unsigned and signed integer for 2, 4 and 8
/// bytes: "{ ff ff ff ff } [4294967295U, -1S]".
std::string FormatPortBuffer(const void *buffer, const size_t *size, size_t readLimit = kUnboundedRead);

/**
 * \brief The items of one call-log line, joined by ", ", each as label "=" value.
 *
 * Labels are printed as given ("*piSize" shows what piSize points to).
 */
class CallLogItems
{
public:
    /// \a continuesLine: the first item follows earlier text and gets a ", " too.
    explicit CallLogItems(std::ostringstream &out, bool continuesLine = false) : out(out), first(!continuesLine) {}

    /// The standard stream form of a pointer ("0x7f..." or "0").
    CallLogItems &Pointer(const char *label, const void *value);
    /// "0x" and lower-case hexadecimal digits.
    CallLogItems &Hex(const char *label, uint64_t value);
    CallLogItems &Decimal(const char *label, uint64_t value);
    /// The value as a signed decimal, then its name in \a table in brackets.
    CallLogItems &Named(const char *label, int32_t value, NameTable table);
    /// The address of the caller's size variable, then the size it holds in brackets.
    CallLogItems &PointerAndSize(const char *label, const size_t *size);
    template <typename T>
    CallLogItems &Pointee(const char *label, const T *value)
    {
        return Text(label, FormatPointee(value));
    }
    /// A string of \a size bytes (see FormatBufferValue).
    CallLogItems &String(const char *label, const void *buffer, const size_t *size,
                         size_t readLimit = kUnboundedRead);
    /// A hexadecimal dump of \a size bytes.
    CallLogItems &Dump(const char *label, const void *buffer, const size_t *size,
                       size_t readLimit = kUnboundedRead);
    CallLogItems &PortData(const char *label, const void *buffer, const size_t *size,
                           size_t readLimit = kUnboundedRead);
    /// The three items of FormatTypedValue.
    CallLogItems &TypedValue(const INFO_DATATYPE *type, const void *buffer, const size_t *size,
                             size_t readLimit = kUnboundedRead);
    CallLogItems &Text(const char *label, const std::string &value);

private:
    std::ostream &Next(const char *label);

    std::ostringstream &out;
    bool first;
};

} // namespace GenTLCore
