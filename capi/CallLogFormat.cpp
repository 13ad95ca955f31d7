/*
 * Turns the arguments and results of GenTL calls into the text of a call-log line. CallLogItems
 * writes label and value pairs into a stream owned by its caller and leaves the value text to the
 * free functions, which build strings of their own. Enumeration values and error codes become
 * names through constant tables indexed by value, while caller buffers pass through
 * FormatBufferValue, which picks a number, text or hex dump from the reported type. Reads from
 * such a buffer are held to the smaller of the reported size and the read limit, or to the fixed
 * width of a numeric type that fits the limit.
 */
#include "capi/CallLogFormat.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

namespace GenTLCore {

namespace {

// These arrays have static storage, so the noexcept name functions can return pointers to them
// without allocating, and callers may keep those pointers.
const char kUnknown[] = "Unknown";
const char kNull[] = "{ null }";
const char kUnknownSize[] = "{ unknown buffer size }";

// Strings show at most this many characters, dumps at most this many bytes: a large read
// or write never makes a long line.
constexpr size_t kMaxTextBytes = 128;
// Eight is also the widest integer FormatPortBuffer decodes, so a dump followed by decoded
// integers is never cut short.
constexpr size_t kMaxDumpBytes = 8;

// Indexed by GC_ERR_ERROR - code, so the names must follow the codes downwards without a gap:
// -1001 is entry 0 and -1023 is entry 22.
const char *const kErrorNames[] = {
    "GC_ERR_ERROR",           "GC_ERR_NOT_INITIALIZED",    "GC_ERR_NOT_IMPLEMENTED", "GC_ERR_RESOURCE_IN_USE",
    "GC_ERR_ACCESS_DENIED",   "GC_ERR_INVALID_HANDLE",     "GC_ERR_INVALID_ID",      "GC_ERR_NO_DATA",
    "GC_ERR_INVALID_PARAMETER", "GC_ERR_IO",               "GC_ERR_TIMEOUT",         "GC_ERR_ABORT",
    "GC_ERR_INVALID_BUFFER",  "GC_ERR_NOT_AVAILABLE",      "GC_ERR_INVALID_ADDRESS", "GC_ERR_BUFFER_TOO_SMALL",
    "GC_ERR_INVALID_INDEX",   "GC_ERR_PARSING_CHUNK_DATA", "GC_ERR_INVALID_VALUE",   "GC_ERR_RESOURCE_EXHAUSTED",
    "GC_ERR_OUT_OF_MEMORY",   "GC_ERR_BUSY",               "GC_ERR_AMBIGUOUS",
};

// In this and the following tables the position of a name is its enumerator value. A name inserted
// in the middle shifts all later ones, and an unnamed value inside the range needs a nullptr entry
// to hold its place.
const char *const kTlInfo[] = {
    "TL_INFO_ID",          "TL_INFO_VENDOR",        "TL_INFO_MODEL",           "TL_INFO_VERSION",
    "TL_INFO_TLTYPE",      "TL_INFO_NAME",          "TL_INFO_PATHNAME",        "TL_INFO_DISPLAYNAME",
    "TL_INFO_CHAR_ENCODING", "TL_INFO_GENTL_VER_MAJOR", "TL_INFO_GENTL_VER_MINOR",
};
const char *const kInterfaceInfo[] = {"INTERFACE_INFO_ID", "INTERFACE_INFO_DISPLAYNAME", "INTERFACE_INFO_TLTYPE"};
const char *const kDeviceInfo[] = {
    "DEVICE_INFO_ID",           "DEVICE_INFO_VENDOR",          "DEVICE_INFO_MODEL",
    "DEVICE_INFO_TLTYPE",       "DEVICE_INFO_DISPLAYNAME",     "DEVICE_INFO_ACCESS_STATUS",
    "DEVICE_INFO_USER_DEFINED_NAME", "DEVICE_INFO_SERIAL_NUMBER", "DEVICE_INFO_VERSION",
    "DEVICE_INFO_TIMESTAMP_FREQUENCY",
};
const char *const kPortInfo[] = {
    "PORT_INFO_ID",          "PORT_INFO_VENDOR",      "PORT_INFO_MODEL",        "PORT_INFO_TLTYPE",
    "PORT_INFO_MODULE",      "PORT_INFO_LITTLE_ENDIAN", "PORT_INFO_BIG_ENDIAN", "PORT_INFO_ACCESS_READ",
    "PORT_INFO_ACCESS_WRITE", "PORT_INFO_ACCESS_NA",  "PORT_INFO_ACCESS_NI",    "PORT_INFO_VERSION",
    "PORT_INFO_PORTNAME",
};
const char *const kEventType[] = {
    "EVENT_ERROR",         "EVENT_NEW_BUFFER", "EVENT_FEATURE_INVALIDATE",
    "EVENT_FEATURE_CHANGE", "EVENT_REMOTE_DEVICE", "EVENT_MODULE",
};
const char *const kEventInfo[] = {
    "EVENT_EVENT_TYPE", "EVENT_NUM_IN_QUEUE", "EVENT_NUM_FIRED", "EVENT_SIZE_MAX", "EVENT_INFO_DATA_SIZE_MAX",
};
const char *const kEventDataInfo[] = {"EVENT_DATA_ID", "EVENT_DATA_VALUE", "EVENT_DATA_NUMID"};
const char *const kDeviceAccess[] = {
    "DEVICE_ACCESS_UNKNOWN", "DEVICE_ACCESS_NONE", "DEVICE_ACCESS_READONLY", "DEVICE_ACCESS_CONTROL",
    "DEVICE_ACCESS_EXCLUSIVE",
};
const char *const kStreamInfo[] = {
    "STREAM_INFO_ID",
    "STREAM_INFO_NUM_DELIVERED",
    "STREAM_INFO_NUM_UNDERRUN",
    "STREAM_INFO_NUM_ANNOUNCED",
    "STREAM_INFO_NUM_QUEUED",
    "STREAM_INFO_NUM_AWAIT_DELIVERY",
    "STREAM_INFO_NUM_STARTED",
    "STREAM_INFO_PAYLOAD_SIZE",
    "STREAM_INFO_IS_GRABBING",
    "STREAM_INFO_DEFINES_PAYLOADSIZE",
    "STREAM_INFO_TLTYPE",
    "STREAM_INFO_NUM_CHUNKS_MAX",
    "STREAM_INFO_BUF_ANNOUNCE_MIN",
    "STREAM_INFO_BUF_ALIGNMENT",
    "STREAM_INFO_FLOW_TABLE",
    "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR",
};
const char *const kBufferInfo[] = {
    "BUFFER_INFO_BASE",
    "BUFFER_INFO_SIZE",
    "BUFFER_INFO_USER_PTR",
    "BUFFER_INFO_TIMESTAMP",
    "BUFFER_INFO_NEW_DATA",
    "BUFFER_INFO_IS_QUEUED",
    "BUFFER_INFO_IS_ACQUIRING",
    "BUFFER_INFO_IS_INCOMPLETE",
    "BUFFER_INFO_TLTYPE",
    "BUFFER_INFO_SIZE_FILLED",
    "BUFFER_INFO_WIDTH",
    "BUFFER_INFO_HEIGHT",
    "BUFFER_INFO_XOFFSET",
    "BUFFER_INFO_YOFFSET",
    "BUFFER_INFO_XPADDING",
    "BUFFER_INFO_YPADDING",
    "BUFFER_INFO_FRAMEID",
    "BUFFER_INFO_IMAGEPRESENT",
    "BUFFER_INFO_IMAGEOFFSET",
    "BUFFER_INFO_PAYLOADTYPE",
    "BUFFER_INFO_PIXELFORMAT",
    "BUFFER_INFO_PIXELFORMAT_NAMESPACE",
    "BUFFER_INFO_DELIVERED_IMAGEHEIGHT",
    "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE",
    "BUFFER_INFO_CHUNKLAYOUTID",
    "BUFFER_INFO_FILENAME",
    "BUFFER_INFO_PIXEL_ENDIANNESS",
    "BUFFER_INFO_DATA_SIZE",
    "BUFFER_INFO_TIMESTAMP_NS",
    "BUFFER_INFO_DATA_LARGER_THAN_BUFFER",
    "BUFFER_INFO_CONTAINS_CHUNKDATA",
    "BUFFER_INFO_IS_COMPOSITE",
};
const char *const kBufferPartInfo[] = {
    "BUFFER_PART_INFO_BASE",
    "BUFFER_PART_INFO_DATA_SIZE",
    "BUFFER_PART_INFO_DATA_TYPE",
    "BUFFER_PART_INFO_DATA_FORMAT",
    "BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE",
    "BUFFER_PART_INFO_WIDTH",
    "BUFFER_PART_INFO_HEIGHT",
    "BUFFER_PART_INFO_XOFFSET",
    "BUFFER_PART_INFO_YOFFSET",
    "BUFFER_PART_INFO_XPADDING",
    "BUFFER_PART_INFO_SOURCE_ID",
    "BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT",
    "BUFFER_PART_INFO_REGION_ID",
    "BUFFER_PART_INFO_DATA_PURPOSE_ID",
};
const char *const kUrlInfo[] = {
    "URL_INFO_URL",           "URL_INFO_SCHEMA_VER_MAJOR",  "URL_INFO_SCHEMA_VER_MINOR",
    "URL_INFO_FILE_VER_MAJOR", "URL_INFO_FILE_VER_MINOR",   "URL_INFO_FILE_VER_SUBMINOR",
    "URL_INFO_FILE_SHA1_HASH", "URL_INFO_FILE_REGISTER_ADDRESS", "URL_INFO_FILE_SIZE",
    "URL_INFO_SCHEME",        "URL_INFO_FILENAME",
};
const char *const kAcqQueue[] = {
    "ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_OUTPUT_DISCARD", "ACQ_QUEUE_ALL_TO_INPUT",
    "ACQ_QUEUE_UNQUEUED_TO_INPUT", "ACQ_QUEUE_ALL_DISCARD",
};
const char *const kAcqStartFlags[] = {"ACQ_START_FLAGS_DEFAULT"};
const char *const kAcqStopFlags[] = {"ACQ_STOP_FLAGS_DEFAULT", "ACQ_STOP_FLAGS_KILL"};
const char *const kFlowInfo[] = {"FLOW_INFO_SIZE"};
const char *const kSegmentInfo[] = {
    "SEGMENT_INFO_BASE", "SEGMENT_INFO_SIZE", "SEGMENT_INFO_IS_INCOMPLETE", "SEGMENT_INFO_SIZE_FILLED",
    "SEGMENT_INFO_DATA_SIZE",
};
// STRINGLIST (2) is left out on purpose: the log names it "Unknown".
const char *const kInfoDataType[] = {
    "INFO_DATATYPE_UNKNOWN", "INFO_DATATYPE_STRING", nullptr,
    "INFO_DATATYPE_INT16",   "INFO_DATATYPE_UINT16", "INFO_DATATYPE_INT32",
    "INFO_DATATYPE_UINT32",  "INFO_DATATYPE_INT64",  "INFO_DATATYPE_UINT64",
    "INFO_DATATYPE_FLOAT64", "INFO_DATATYPE_PTR",    "INFO_DATATYPE_BOOL8",
    "INFO_DATATYPE_SIZET",   "INFO_DATATYPE_BUFFER", "INFO_DATATYPE_PTRDIFF",
};

// Taking the table by reference lets the compiler deduce N, so the bound follows the table when
// names are added. A table passed as a plain pointer would lose its length.
template <size_t N>
const char *Lookup(const char *const (&names)[N], int32_t value) noexcept
{
    // The range tests come before names[value] because || stops at the first true operand, so an
    // out-of-range value never indexes the table. The null test serves gaps such as value 2 in
    // kInfoDataType.
    if (value < 0 || static_cast<size_t>(value) >= N || names[value] == nullptr)
        return kUnknown;
    return names[value];
}

// The caller must make sure that sizeof(T) bytes are readable, as there is no size check here.
template <typename T>
T ReadAs(const void *buffer) noexcept
{
    // Copying the bytes avoids a cast to T*, which would need an aligned buffer really holding a
    // T. A log buffer arrives as a bare void pointer that promises neither.
    T value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

// Byte width of a numeric INFO_DATATYPE, 0 for the others.
size_t NumericWidth(INFO_DATATYPE type) noexcept
{
    // A nonzero width is the sign for FormatBufferValue to call WriteNumeric, so both switches
    // must list the same types. A type with a width here but no case there would be logged as
    // empty text.
    switch (type) {
    case INFO_DATATYPE_INT16:
    case INFO_DATATYPE_UINT16:
        return 2;
    case INFO_DATATYPE_INT32:
    case INFO_DATATYPE_UINT32:
        return 4;
    case INFO_DATATYPE_INT64:
    case INFO_DATATYPE_PTRDIFF:
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_SIZET:
    case INFO_DATATYPE_FLOAT64:
    case INFO_DATATYPE_PTR:
        return 8;
    case INFO_DATATYPE_BOOL8:
        return 1;
    // Strings, raw buffers and unrecognised type values land here and are then shown by their
    // reported size.
    default:
        return 0;
    }
}

// Expects that the caller has already compared NumericWidth with the bytes it may read. The number
// is read in the byte order of the host.
void WriteNumeric(std::ostream &out, INFO_DATATYPE type, const void *buffer)
{
    switch (type) {
    case INFO_DATATYPE_INT16:
        out << ReadAs<int16_t>(buffer);
        break;
    case INFO_DATATYPE_UINT16:
        out << ReadAs<uint16_t>(buffer);
        break;
    case INFO_DATATYPE_INT32:
        out << ReadAs<int32_t>(buffer);
        break;
    case INFO_DATATYPE_UINT32:
        out << ReadAs<uint32_t>(buffer);
        break;
    case INFO_DATATYPE_INT64:
    case INFO_DATATYPE_PTRDIFF:
        out << ReadAs<int64_t>(buffer);
        break;
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_SIZET:
        out << ReadAs<uint64_t>(buffer);
        break;
    case INFO_DATATYPE_FLOAT64:
        out << ReadAs<double>(buffer);
        break;
    case INFO_DATATYPE_PTR:
        out << ReadAs<const void *>(buffer);
        break;
    case INFO_DATATYPE_BOOL8:
        // Streaming a uint8_t directly would print a character, so the value is turned into the
        // int 1 or 0 first. Any nonzero byte counts as 1.
        out << (ReadAs<uint8_t>(buffer) != 0 ? 1 : 0);
        break;
    default:
        break;
    }
}

// Twelve bytes counting up from 0 give "{ 00 01 02 03 04 05 06 07 ... }", and a size of 0 gives "{
// }" without touching the buffer.
void WriteDump(std::ostream &out, const void *buffer, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    out << "{ ";
    const size_t shown = std::min(size, kMaxDumpBytes);
    for (size_t i = 0; i < shown; ++i) {
        static const char digits[] = "0123456789abcdef";
        // The bytes are unsigned, so the shift yields an index from 0 to 15: 0xa5 prints as "a5".
        // Picking digits by hand leaves the stream's number base and fill untouched.
        out << digits[bytes[i] >> 4] << digits[bytes[i] & 0xf] << ' ';
    }
    // Exactly 8 bytes are shown in full without the mark; it starts at 9.
    if (size > kMaxDumpBytes)
        out << "... ";
    out << '}';
}

// Stops at the first NUL or after the size limit, whichever comes first, so text without a
// terminator is never read past size.
void WriteText(std::ostream &out, const void *buffer, size_t size)
{
    const size_t shown = std::min(size, kMaxTextBytes);
    const char *text = static_cast<const char *>(buffer);
    const void *nul = std::memchr(text, '\0', shown);
    // The length is given explicitly because the shown part need not end in a NUL; streaming text
    // as a C string could run past it.
    out.write(text, nul != nullptr ? static_cast<const char *>(nul) - text : static_cast<std::streamsize>(shown));
    if (size > kMaxTextBytes)
        out << "...";
}

} // namespace

// Codes run downwards from GC_ERR_ERROR, hence the reversed comparison: -1011 passes both tests
// and gives index 10, GC_ERR_TIMEOUT. Positive codes and those below GC_ERR_AMBIGUOUS are
// "Unknown".
const char *GetErrorCodeName(GC_ERROR code) noexcept
{
    if (code == GC_ERR_SUCCESS)
        return "GC_ERR_SUCCESS";
    if (code <= GC_ERR_ERROR && code >= GC_ERR_AMBIGUOUS)
        return kErrorNames[GC_ERR_ERROR - code];
    return kUnknown;
}

const char *GetValueName(NameTable table, int32_t value) noexcept
{
    // There is no default label, so a compiler that checks enum switches can report a new
    // NameTable entry that lacks a case. The return after the switch covers a table value outside
    // the enumeration.
    switch (table) {
    case NameTable::TL_INFO:
        return Lookup(kTlInfo, value);
    case NameTable::INTERFACE_INFO:
        return Lookup(kInterfaceInfo, value);
    case NameTable::DEVICE_INFO:
        return Lookup(kDeviceInfo, value);
    case NameTable::PORT_INFO:
        return Lookup(kPortInfo, value);
    case NameTable::EVENT_TYPE:
        return Lookup(kEventType, value);
    case NameTable::EVENT_INFO:
        return Lookup(kEventInfo, value);
    case NameTable::EVENT_DATA_INFO:
        return Lookup(kEventDataInfo, value);
    case NameTable::DEVICE_ACCESS:
        return Lookup(kDeviceAccess, value);
    case NameTable::STREAM_INFO:
        return Lookup(kStreamInfo, value);
    case NameTable::BUFFER_INFO:
        return Lookup(kBufferInfo, value);
    case NameTable::BUFFER_PART_INFO:
        return Lookup(kBufferPartInfo, value);
    case NameTable::URL_INFO:
        return Lookup(kUrlInfo, value);
    case NameTable::ACQ_QUEUE:
        return Lookup(kAcqQueue, value);
    case NameTable::ACQ_START_FLAGS:
        return Lookup(kAcqStartFlags, value);
    case NameTable::ACQ_STOP_FLAGS:
        return Lookup(kAcqStopFlags, value);
    case NameTable::FLOW_INFO:
        return Lookup(kFlowInfo, value);
    case NameTable::SEGMENT_INFO:
        return Lookup(kSegmentInfo, value);
    case NameTable::INFO_DATATYPE:
        return Lookup(kInfoDataType, value);
    }
    return kUnknown;
}

std::string FormatPointee(const uint32_t *value)
{
    return value == nullptr ? kNull : std::to_string(*value);
}

// Also serves const size_t pointers, as in PointerAndSize, which relies on size_t and uint64_t
// being the same type on the target.
std::string FormatPointee(const uint64_t *value)
{
    return value == nullptr ? kNull : std::to_string(*value);
}

// Reads the handle variable but never follows the handle itself, so a stale handle can still be
// logged.
std::string FormatPointee(void *const *value)
{
    if (value == nullptr)
        return kNull;
    std::ostringstream out;
    out << *value;
    return out.str();
}

std::string FormatPointee(const bool8_t *value)
{
    if (value == nullptr)
        return kNull;
    return *value != 0 ? "true" : "false";
}

// The checks run from the least to the most that must be known: no buffer, no type, then a numeric
// type whose width is fixed, and last the types that need a size. A numeric value is therefore
// shown even when size is null.
std::string FormatBufferValue(const void *buffer, const INFO_DATATYPE *type, const size_t *size, size_t readLimit)
{
    if (buffer == nullptr)
        return kNull;
    if (type == nullptr)
        return "{ unknown command datatype }";
    std::ostringstream out;
    const size_t width = NumericWidth(*type);
    if (width != 0) {
        // With the default kUnboundedRead this always holds. An INT64 with a limit of 4 fails it
        // and falls through to a dump of at most 4 bytes.
        if (width <= readLimit) {
            WriteNumeric(out, *type, buffer);
            return out.str();
        }
        // The value is wider than the caller's buffer: show what the buffer holds instead.
        if (size == nullptr)
            return kUnknownSize;
        WriteDump(out, buffer, std::min(*size, readLimit));
        return out.str();
    }
    if (size == nullptr)
        return kUnknownSize;
    // The smaller value wins because *size may have been raised by the call: a reported 300 with a
    // caller buffer of 16 lets 16 bytes be read.
    const size_t readable = std::min(*size, readLimit);
    if (*type == INFO_DATATYPE_STRING)
        WriteText(out, buffer, readable);
    else
        WriteDump(out, buffer, readable);
    return out.str();
}

// A string "abc" with its terminator gives "*piType=1 [INFO_DATATYPE_STRING], *pBuffer=abc,
// *piSize=4". Each null pointer is reported in its own item, so one missing argument does not hide
// the others.
std::string FormatTypedValue(const INFO_DATATYPE *type, const void *buffer, const size_t *size, size_t readLimit)
{
    std::ostringstream out;
    out << "*piType=";
    if (type == nullptr)
        out << kNull;
    else
        out << *type << " [" << GetValueName(NameTable::INFO_DATATYPE, *type) << ']';
    out << ", *pBuffer=" << FormatBufferValue(buffer, type, size, readLimit);
    out << ", *piSize=";
    if (size == nullptr)
        out << kNull;
    else
        out << *size;
    return out.str();
}

std::string FormatPortBuffer(const void *buffer, const size_t *size, size_t readLimit)
{
    // NumericWidth is 0 for this type, which sends FormatBufferValue down the dump path whatever
    // the register holds.
    const INFO_DATATYPE dumpType = INFO_DATATYPE_BUFFER;
    std::string text = FormatBufferValue(buffer, &dumpType, size, readLimit);
    // In these cases text already holds the placeholder, and the lines below would dereference
    // size or read from buffer.
    if (buffer == nullptr || size == nullptr)
        return text;
    // The same bound as in FormatBufferValue, so the integers cover exactly the bytes in the dump.
    const size_t readable = std::min(*size, readLimit);
    std::ostringstream out;
    // The match is on the readable length, not on *size: 8 reported bytes with a limit of 4 are
    // decoded as a 32-bit value. On a little-endian host the bytes fe ff add " [65534U, -2S]".
    switch (readable) {
    case 2:
        out << " [" << ReadAs<uint16_t>(buffer) << "U, " << ReadAs<int16_t>(buffer) << "S]";
        break;
    case 4:
        out << " [" << ReadAs<uint32_t>(buffer) << "U, " << ReadAs<int32_t>(buffer) << "S]";
        break;
    case 8:
        out << " [" << ReadAs<uint64_t>(buffer) << "U, " << ReadAs<int64_t>(buffer) << "S]";
        break;
    default:
        return text;
    }
    return text + out.str();
}

// Writes the separator and label, then hands back the stream for the value. It must run once per
// item, before the value is streamed, since it also clears first.
std::ostream &CallLogItems::Next(const char *label)
{
    if (!first)
        out << ", ";
    first = false;
    out << label << '=';
    return out;
}

CallLogItems &CallLogItems::Pointer(const char *label, const void *value)
{
    Next(label) << value;
    return *this;
}

// The base is set back to decimal because the stream belongs to the caller and keeps its flags;
// without that, later counts and sizes would print in hexadecimal.
CallLogItems &CallLogItems::Hex(const char *label, uint64_t value)
{
    Next(label) << "0x" << std::hex << value << std::dec;
    return *this;
}

CallLogItems &CallLogItems::Decimal(const char *label, uint64_t value)
{
    Next(label) << value;
    return *this;
}

// The number stays visible beside the name, so a custom value is still identifiable: 2 in
// PORT_INFO gives "2 [PORT_INFO_MODEL]", while 1000 gives "1000 [Unknown]".
CallLogItems &CallLogItems::Named(const char *label, int32_t value, NameTable table)
{
    Next(label) << value << " [" << GetValueName(table, value) << ']';
    return *this;
}

// The cast to a void pointer prints the address. FormatPointee handles a null size, which appears
// in the brackets as "{ null }".
CallLogItems &CallLogItems::PointerAndSize(const char *label, const size_t *size)
{
    Next(label) << static_cast<const void *>(size) << " [" << FormatPointee(size) << ']';
    return *this;
}

// The type is fixed here rather than taken from a call result, so the missing-type placeholder
// cannot appear.
CallLogItems &CallLogItems::String(const char *label, const void *buffer, const size_t *size, size_t readLimit)
{
    const INFO_DATATYPE type = INFO_DATATYPE_STRING;
    Next(label) << FormatBufferValue(buffer, &type, size, readLimit);
    return *this;
}

CallLogItems &CallLogItems::Dump(const char *label, const void *buffer, const size_t *size, size_t readLimit)
{
    const INFO_DATATYPE type = INFO_DATATYPE_BUFFER;
    Next(label) << FormatBufferValue(buffer, &type, size, readLimit);
    return *this;
}

CallLogItems &CallLogItems::PortData(const char *label, const void *buffer, const size_t *size, size_t readLimit)
{
    Next(label) << FormatPortBuffer(buffer, size, readLimit);
    return *this;
}

// Does the separator work of Next itself, because FormatTypedValue brings its own three labels and
// Next would put another label in front.
CallLogItems &CallLogItems::TypedValue(const INFO_DATATYPE *type, const void *buffer, const size_t *size,
                                       size_t readLimit)
{
    if (!first)
        out << ", ";
    first = false;
    out << FormatTypedValue(type, buffer, size, readLimit);
    return *this;
}

// The text goes out in full, with no limit or escaping. Pointee also ends here with the string
// from FormatPointee.
CallLogItems &CallLogItems::Text(const char *label, const std::string &value)
{
    Next(label) << value;
    return *this;
}

} // namespace GenTLCore
