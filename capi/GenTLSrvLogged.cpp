/*
 * Decorates a GenTL service with call logging: each method writes a line with its arguments,
 * forwards to the service in wrapped, writes a second line with the result code and outputs, and
 * returns that code unchanged. Before and After do the formatting through a callable that lists
 * the items, and run it only while the info level is on. Where the callee may overwrite a size in
 * place, Room takes the caller's figure first, so that the later dump stays inside the memory the
 * caller supplied. An exception while formatting costs the log line, not the call.
 */
#include "capi/GenTLSrvLogged.h"

#include <cstring>
#include <limits>
#include <sstream>

#include "capi/CallLogFormat.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

// Bytes of one element of the arrays the log dumps.
constexpr size_t kStackEntryBytes = sizeof(PORT_REGISTER_STACK_ENTRY);
constexpr size_t kChunkBytes = sizeof(SINGLE_CHUNK_DATA);
constexpr size_t kInfoStackedBytes = sizeof(DS_BUFFER_INFO_STACKED);
constexpr size_t kPartInfoStackedBytes = sizeof(DS_BUFFER_PART_INFO_STACKED);
// One element of ppSegments (a pointer) or of piSizes (a size_t) in DSAnnounceCompositeBuffer.
// Both take 8 bytes on a 64-bit build, which the 24-byte stack entry asserted below needs as well,
// since that record is made of a 64-bit address, a pointer and a size_t.
constexpr size_t kSegmentEntryBytes = 8;

// The dumps multiply these sizes by a caller's element count, so a record with padding would shift
// every element after the first and read past the end of the array. The 28 is the telling figure:
// a record that holds 8-byte pointers would be padded to 32 under natural alignment, so the
// assertion fails if the packing is lost.
static_assert(kStackEntryBytes == 24 && kChunkBytes == 24 && kInfoStackedBytes == 28 && kPartInfoStackedBytes == 32,
              "the GenTL records are byte-packed");

// Tested separately by Before and by After, so a level change while a call is running can leave a
// "Called" line without its "...returned" line, or the reverse. Anything that pairs the lines has
// to allow for that.
bool LogOn() noexcept
{
    return IsLogLevelOn(LogLevelInfo);
}

// What the caller said its out-buffer holds, read before the call: the after-line reads no
// further, whatever the call left in the size and type outputs. 0 without a size.
size_t Room(const size_t *size) noexcept
{
    // Runs in the forwarding methods even when logging is off, because the level may be switched
    // on before the after-line is written. It costs a null test and one read.
    return size != nullptr ? *size : 0;
}

// Bytes of \a count elements, saturated instead of wrapped.
size_t ArrayBytes(size_t count, size_t bytesEach) noexcept
{
    // Compares by division because the product itself could wrap. With a 64-bit size_t and 24-byte
    // elements, a count of 10 gives 240, while a count above 768614336404564650 gives the largest
    // size_t instead of a small, wrong number. bytesEach must not be zero; the callers pass the
    // constants above.
    return count > std::numeric_limits<size_t>::max() / bytesEach ? std::numeric_limits<size_t>::max()
                                                                  : count * bytesEach;
}

// An array size computed for a dump, with the null pointer of "no count given".
struct ArraySize {
    // Reads the count once, at construction. Built inside the after-line's callable it therefore
    // sees the count the call left behind, and inside a before-line's callable the count the
    // caller passed in.
    ArraySize(const size_t *count, size_t bytesEach) : bytes(count ? ArrayBytes(*count, bytesEach) : 0), given(count) {}
    // The pointer refers to this object's own member, so the object has to outlive the Dump call
    // that receives it. Call sites keep it as a named local in the callable for that reason.
    const size_t *Ptr() const { return given != nullptr ? &bytes : nullptr; }

    size_t bytes;
    // Serves only as a null test in Ptr, which keeps "no count pointer" apart from "a count of
    // zero": the first yields a null pointer, the second a pointer to 0.
    const size_t *given;
};

// Takes text that is already complete, so an exception while the items are being formatted happens
// before the log message is created and leaves no half-written line. It may throw itself; Before
// and After call it inside their try blocks.
void Write(const std::ostringstream &text)
{
    TLLogMessage line("TLCall", LogLevelInfo);
    line << text.str() << std::endl;
}

// Writes the "Called name (items)" line. The callable gets a list bound to the text stream and
// adds the arguments in the order they should appear. It is not called while the level is off, so
// anything costly, such as measuring an ID or dumping an array, belongs inside it and not in front
// of the call. Being noexcept, it needs the catch-all below: an exception that got out would end
// the process.
template <typename Items>
void Before(const char *function, Items &&items) noexcept
{
    // Leaves before the stream is built, so with logging off a call pays for the level test and no
    // allocation.
    if (!LogOn())
        return;
    try {
        std::ostringstream text;
        text << "Called " << function << " (";
        CallLogItems list(text);
        items(list);
        text << ')';
        Write(text);
    } catch (...) {
        // Out of memory while formatting: the line is lost, never the call.
    }
}

// The function's name is not part of the after-line; call sites name it for the reader.
template <typename Items>
void After([[maybe_unused]] const char *function, GC_ERROR result, Items &&items) noexcept
{
    // The callable usually reads through the caller's output pointers, so After has to run once
    // the wrapped call has returned and before the method itself does. The items are listed
    // whatever the result is: after a failure they show what the output variables hold at that
    // moment, and the code at the front of the line tells whether they mean anything.
    if (!LogOn())
        return;
    try {
        std::ostringstream text;
        // Prints number and name together, in the form "...returned 0 [name]", so that a code can
        // be searched for either way. The function's name is absent, so a reader pairs this line
        // with the "Called" line by thread and order.
        text << "...returned " << result << " [" << GetErrorCodeName(result) << ']';
        CallLogItems list(text, true);
        items(list);
        Write(text);
    } catch (...) {
    }
}

// Stands in for the callable where there is nothing to list: both lines of a call without
// parameters, and the after-line of a call that hands back no more than its result code.
void NoItems(CallLogItems &) {}

// The length a before-line shows for an ID passed in: only whether it exceeds the 128
// characters shown matters, so the caller's string is never scanned further.
size_t InputLength(const char *text) noexcept
{
    // The limit is 129 and not 128 so that an ID that just fits can be told from one that was cut:
    // 128 characters give 128, while 129 or 5000 both give 129. A null ID gives 0, as an empty one
    // does; the pointer passed beside the length keeps the two apart.
    return text != nullptr ? strnlen(text, 129) : 0;
}

} // namespace

GC_ERROR GenTLSrvLogged::GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    // Must be read before the forward, because the call reports through the same variable. If the
    // caller offers 16 bytes and the call answers that 40 are needed, *piSize is 40 afterwards;
    // room still says 16 and bounds what the after-line may read from pBuffer. The other methods
    // that take a piSize for an output buffer do the same.
    const size_t room = Room(piSize);
    Before("GCGetInfo", [&](CallLogItems &l) {
        l.Named("iInfoCmd", iInfoCmd, NameTable::TL_INFO).Pointer("piType", piType).Pointer("pBuffer", pBuffer);
        l.PointerAndSize("piSize", piSize);
    });
    // The forward sits outside all logging code and its code is returned untouched, so the
    // consumer gets the same answer with logging on or off. wrapped is dereferenced without a
    // test, here and in the other methods, so it has to be set before the first call arrives.
    const GC_ERROR result = wrapped->GCGetInfo(iInfoCmd, piType, pBuffer, piSize);
    // piType is an output as well: the value is formatted by the type the call reported, which is
    // why the pointer is handed over now and the before-line shows no more than its address.
    After("GCGetInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("GCGetLastError", [&](CallLogItems &l) {
        l.Pointer("piErrorCode", piErrorCode).Pointer("sErrText", sErrText).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->GCGetLastError(piErrorCode, sErrText, piSize);
    // Two codes appear on this line and should not be confused: the one at the front is the result
    // of GCGetLastError itself, the one listed as *piErrorCode is the earlier error it reports.
    After("GCGetLastError", result, [&](CallLogItems &l) {
        // The code is streamed here by hand to add its name, so the null case has to be handled
        // here too; the else branch dereferences the pointer.
        if (piErrorCode == nullptr) {
            l.Text("*piErrorCode", "{ null }");
        } else {
            std::ostringstream code;
            code << *piErrorCode << " [" << GetErrorCodeName(*piErrorCode) << ']';
            l.Text("*piErrorCode", code.str());
        }
        l.String("*sErrText", sErrText, piSize, room);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::GCInitLib()
{
    // With nothing to list the line reads "Called GCInitLib ()". It is written before the library
    // is initialised, so the log has to work without an initialised library.
    Before("GCInitLib", NoItems);
    const GC_ERROR result = wrapped->GCInitLib();
    After("GCInitLib", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::GCCloseLib()
{
    Before("GCCloseLib", NoItems);
    const GC_ERROR result = wrapped->GCCloseLib();
    // Written after the wrapped service has closed the library, so neither the log nor this object
    // may depend on the library still being open.
    After("GCCloseLib", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    // Shows the buffer's address and not its bytes, since the call has yet to fill it. The data
    // appears on the after-line, next to the number of bytes the call reports.
    Before("GCReadPort", [&](CallLogItems &l) {
        l.Pointer("hPort", hPort).Hex("iAddress", iAddress).Pointer("pBuffer", pBuffer);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->GCReadPort(hPort, iAddress, pBuffer, piSize);
    After("GCReadPort", result, [&](CallLogItems &l) {
        // *piSize is listed beside the data because the two can differ: the data is limited to the
        // smaller room the caller gave, the size is what the call left in the variable.
        l.PortData("*pBuffer", pBuffer, piSize, room).Pointee("*piSize", piSize);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize)
{
    // The data is an input here, so it is dumped before the call, while *piSize still holds the
    // caller's own length. That is why no room is saved: the after-line reads the size alone and
    // never goes back to the buffer.
    Before("GCWritePort", [&](CallLogItems &l) {
        l.Pointer("hPort", hPort).Hex("iAddress", iAddress).PortData("*pBuffer", pBuffer, piSize);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->GCWritePort(hPort, iAddress, pBuffer, piSize);
    After("GCWritePort", result, [&](CallLogItems &l) { l.Pointee("*piSize", piSize); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("GCGetPortURL", [&](CallLogItems &l) {
        l.Pointer("hPort", hPort).Pointer("sURL", sURL).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->GCGetPortURL(hPort, sURL, piSize);
    After("GCGetPortURL", result, [&](CallLogItems &l) { l.String("*sURL", sURL, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                       void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("GCGetPortInfo", [&](CallLogItems &l) {
        // Each family of info commands needs its own name table, because the GenTL command
        // enumerations reuse the same small numbers. Passing the table of another family would
        // still print a name, but a misleading one.
        l.Pointer("hPort", hPort).Named("iInfoCmd", iInfoCmd, NameTable::PORT_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->GCGetPortInfo(hPort, iInfoCmd, piType, pBuffer, piSize);
    After("GCGetPortInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent)
{
    Before("GCRegisterEvent", [&](CallLogItems &l) {
        l.Pointer("hEventSrc", hEventSrc).Named("iEventID", iEventID, NameTable::EVENT_TYPE).Pointer("phEvent", phEvent);
    });
    const GC_ERROR result = wrapped->GCRegisterEvent(hEventSrc, iEventID, phEvent);
    // The new event handle is logged as a value here; the same value appears as hEvent in the
    // later EventGetData, EventFlush and EventKill lines, which makes it the key for following one
    // event through the log.
    After("GCRegisterEvent", result, [&](CallLogItems &l) { l.Pointee("*phEvent", phEvent); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    Before("GCUnregisterEvent", [&](CallLogItems &l) {
        l.Pointer("hEventSrc", hEventSrc).Named("iEventID", iEventID, NameTable::EVENT_TYPE);
    });
    const GC_ERROR result = wrapped->GCUnregisterEvent(hEventSrc, iEventID);
    After("GCUnregisterEvent", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout)
{
    const size_t room = Room(piSize);
    // Written before the wait begins, so a thread that is blocked for data already shows its
    // "Called" line. A "Called EventGetData" with no return line from the same thread means the
    // wait is still going on.
    Before("EventGetData", [&](CallLogItems &l) {
        l.Pointer("hEvent", hEvent).Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
        // Timeouts are printed in decimal, so the GenTL value for an endless wait, with all 64
        // bits set, shows as 18446744073709551615 and not as a name.
        l.Decimal("iTimeout", iTimeout);
    });
    const GC_ERROR result = wrapped->EventGetData(hEvent, pBuffer, piSize, iTimeout);
    After("EventGetData", result, [&](CallLogItems &l) {
        // The event data is dumped as raw bytes, as its layout depends on the event type, which
        // this call is not told. EventGetDataInfo is the call that interprets such a block.
        l.Dump("*pBuffer", pBuffer, piSize, room).Pointee("*piSize", piSize);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize,
                                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                          size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("EventGetDataInfo", [&](CallLogItems &l) {
        // pInBuffer is an input with its own length, so it is dumped before the call and in
        // addition to the typed result afterwards. Dump takes a pointer to the length, hence the
        // address of the by-value parameter; the callable captures it by reference and runs before
        // this method returns.
        l.Pointer("hEvent", hEvent).Dump("*pInBuffer", pInBuffer, &iInSize).Decimal("iInSize", iInSize);
        l.Named("iInfoCmd", iInfoCmd, NameTable::EVENT_DATA_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->EventGetDataInfo(hEvent, pInBuffer, iInSize, iInfoCmd, piType, pBuffer, piSize);
    After("EventGetDataInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                      void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("EventGetInfo", [&](CallLogItems &l) {
        l.Pointer("hEvent", hEvent).Named("iInfoCmd", iInfoCmd, NameTable::EVENT_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->EventGetInfo(hEvent, iInfoCmd, piType, pBuffer, piSize);
    After("EventGetInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::EventFlush(EVENT_HANDLE hEvent)
{
    Before("EventFlush", [&](CallLogItems &l) { l.Pointer("hEvent", hEvent); });
    const GC_ERROR result = wrapped->EventFlush(hEvent);
    After("EventFlush", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::EventKill(EVENT_HANDLE hEvent)
{
    // GenTL uses this call to release a thread that waits in EventGetData, so it normally comes
    // from another thread. Its two lines can then fall between the two lines of the waiting call:
    // a call's pair of lines is not written as one unit.
    Before("EventKill", [&](CallLogItems &l) { l.Pointer("hEvent", hEvent); });
    const GC_ERROR result = wrapped->EventKill(hEvent);
    After("EventKill", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::TLOpen(TL_HANDLE *phTL)
{
    Before("TLOpen", [&](CallLogItems &l) { l.Pointer("phTL", phTL); });
    const GC_ERROR result = wrapped->TLOpen(phTL);
    // Reads *phTL whether or not the open succeeded. After a refusal the value is whatever the
    // caller's variable holds, so a handle on this line is usable only when the result at the
    // front is success.
    After("TLOpen", result, [&](CallLogItems &l) { l.Pointee("*phTL", phTL); });
    return result;
}

GC_ERROR GenTLSrvLogged::TLClose(TL_HANDLE hTL)
{
    // The handle is logged as a pointer value before the close, the same value TLOpen put on its
    // after-line, so the two ends of a handle's life can be matched in the log.
    Before("TLClose", [&](CallLogItems &l) { l.Pointer("hTL", hTL); });
    const GC_ERROR result = wrapped->TLClose(hTL);
    After("TLClose", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                   size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("TLGetInfo", [&](CallLogItems &l) {
        // TLGetInfo and GCGetInfo take the same command type and so share the TL_INFO table; a
        // command added to it becomes readable in both calls.
        l.Pointer("hTL", hTL).Named("iInfoCmd", iInfoCmd, NameTable::TL_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->TLGetInfo(hTL, iInfoCmd, piType, pBuffer, piSize);
    After("TLGetInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces)
{
    Before("TLGetNumInterfaces", [&](CallLogItems &l) { l.Pointer("hTL", hTL).Pointer("piNumIfaces", piNumIfaces); });
    const GC_ERROR result = wrapped->TLGetNumInterfaces(hTL, piNumIfaces);
    After("TLGetNumInterfaces", result, [&](CallLogItems &l) { l.Pointee("*piNumIfaces", piNumIfaces); });
    return result;
}

GC_ERROR GenTLSrvLogged::TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sInterfaceID, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("TLGetInterfaceID", [&](CallLogItems &l) {
        l.Pointer("hTL", hTL).Decimal("iIndex", iIndex).Pointer("sInterfaceID", sInterfaceID);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->TLGetInterfaceID(hTL, iIndex, sInterfaceID, piSize);
    After("TLGetInterfaceID", result, [&](CallLogItems &l) {
        // Lists *piSize after the text because GenTL consumers ask for the length first with a
        // null buffer. On such a call there is no text to show and the size is the whole answer.
        l.String("*sInterfaceID", sInterfaceID, piSize, room).Pointee("*piSize", piSize);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                            INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("TLGetInterfaceInfo", [&](CallLogItems &l) {
        l.Pointer("hTL", hTL).Named("iInfoCmd", iInfoCmd, NameTable::INTERFACE_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->TLGetInterfaceInfo(hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    After("TLGetInterfaceInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface)
{
    Before("TLOpenInterface", [&](CallLogItems &l) {
        // Measured inside the callable, so the ID is not scanned while logging is off. The length
        // needs a named variable because String takes a pointer to it, and the variable has to
        // live until that call is done.
        const size_t length = InputLength(sIfaceID);
        l.Pointer("hTL", hTL).String("*sIfaceID", sIfaceID, &length).Pointer("phIface", phIface);
    });
    const GC_ERROR result = wrapped->TLOpenInterface(hTL, sIfaceID, phIface);
    After("TLOpenInterface", result, [&](CallLogItems &l) { l.Pointee("*phIface", phIface); });
    return result;
}

GC_ERROR GenTLSrvLogged::TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout)
{
    // As with EventGetData, the line goes out before a call that may take up to iTimeout, so a
    // slow search for interfaces shows up as a gap between the two lines.
    Before("TLUpdateInterfaceList", [&](CallLogItems &l) {
        l.Pointer("hTL", hTL).Pointer("pbChanged", pbChanged).Decimal("iTimeout", iTimeout);
    });
    const GC_ERROR result = wrapped->TLUpdateInterfaceList(hTL, pbChanged, iTimeout);
    After("TLUpdateInterfaceList", result, [&](CallLogItems &l) { l.Pointee("pbChanged", pbChanged); });
    return result;
}

GC_ERROR GenTLSrvLogged::IFClose(IF_HANDLE hIface)
{
    Before("IFClose", [&](CallLogItems &l) { l.Pointer("hIface", hIface); });
    const GC_ERROR result = wrapped->IFClose(hIface);
    After("IFClose", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("IFGetInfo", [&](CallLogItems &l) {
        // Uses the same table as TLGetInterfaceInfo: the commands are the same, asked there
        // through the parent's handle and here through an open interface.
        l.Pointer("hIface", hIface).Named("iInfoCmd", iInfoCmd, NameTable::INTERFACE_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->IFGetInfo(hIface, iInfoCmd, piType, pBuffer, piSize);
    After("IFGetInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices)
{
    Before("IFGetNumDevices", [&](CallLogItems &l) {
        l.Pointer("hIface", hIface).Pointer("piNumDevices", piNumDevices);
    });
    const GC_ERROR result = wrapped->IFGetNumDevices(hIface, piNumDevices);
    After("IFGetNumDevices", result, [&](CallLogItems &l) { l.Pointee("*piNumDevices", piNumDevices); });
    return result;
}

GC_ERROR GenTLSrvLogged::IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sIDeviceID, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("IFGetDeviceID", [&](CallLogItems &l) {
        l.Pointer("hIface", hIface).Decimal("iIndex", iIndex).Pointer("sIDeviceID", sIDeviceID);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->IFGetDeviceID(hIface, iIndex, sIDeviceID, piSize);
    After("IFGetDeviceID", result, [&](CallLogItems &l) {
        l.String("*sIDeviceID", sIDeviceID, piSize, room).Pointee("*piSize", piSize);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout)
{
    Before("IFUpdateDeviceList", [&](CallLogItems &l) {
        l.Pointer("hIface", hIface).Pointer("pbChanged", pbChanged).Decimal("iTimeout", iTimeout);
    });
    const GC_ERROR result = wrapped->IFUpdateDeviceList(hIface, pbChanged, iTimeout);
    After("IFUpdateDeviceList", result, [&](CallLogItems &l) { l.Pointee("pbChanged", pbChanged); });
    return result;
}

GC_ERROR GenTLSrvLogged::IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("IFGetDeviceInfo", [&](CallLogItems &l) {
        l.Pointer("hIface", hIface).Named("iInfoCmd", iInfoCmd, NameTable::DEVICE_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->IFGetDeviceInfo(hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    After("IFGetDeviceInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                      DEV_HANDLE *phDevice)
{
    Before("IFOpenDevice", [&](CallLogItems &l) {
        // The caller's string is read here before the wrapped service has had a chance to refuse
        // it. InputLength copes with null, but any other pointer must lead to a readable string
        // that ends or runs on for at least 129 characters.
        const size_t length = InputLength(sDeviceID);
        l.Pointer("hIface", hIface).String("*sDeviceID", sDeviceID, &length);
        l.Named("iOpenFlag", iOpenFlag, NameTable::DEVICE_ACCESS).Pointer("phDevice", phDevice);
    });
    // When the wrapped service is GenTLSrvDirect, the open waits for its locks and connects the
    // sensor inside this call. Both log lines are written outside those locks, so logging does not
    // lengthen the time they are held, and a thread still queuing for the lock has already logged
    // its "Called" line.
    const GC_ERROR result = wrapped->IFOpenDevice(hIface, sDeviceID, iOpenFlag, phDevice);
    After("IFOpenDevice", result, [&](CallLogItems &l) { l.Pointee("*phDevice", phDevice); });
    return result;
}

GC_ERROR GenTLSrvLogged::DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice)
{
    Before("DevGetPort", [&](CallLogItems &l) {
        l.Pointer("hDevice", hDevice).Pointer("phRemoteDevice", phRemoteDevice);
    });
    const GC_ERROR result = wrapped->DevGetPort(hDevice, phRemoteDevice);
    // The port handle shown here is the value that later turns up as hPort in the GCReadPort and
    // GCWritePort lines for this device.
    After("DevGetPort", result, [&](CallLogItems &l) { l.Pointee("*phRemoteDevice", phRemoteDevice); });
    return result;
}

GC_ERROR GenTLSrvLogged::DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams)
{
    Before("DevGetNumDataStreams", [&](CallLogItems &l) {
        l.Pointer("hDevice", hDevice).Pointer("piNumDataStreams", piNumDataStreams);
    });
    const GC_ERROR result = wrapped->DevGetNumDataStreams(hDevice, piNumDataStreams);
    After("DevGetNumDataStreams", result, [&](CallLogItems &l) { l.Pointee("*piNumDataStreams", piNumDataStreams); });
    return result;
}

GC_ERROR GenTLSrvLogged::DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DevGetDataStreamID", [&](CallLogItems &l) {
        l.Pointer("hDevice", hDevice).Decimal("iIndex", iIndex).Pointer("sDataStreamID", sDataStreamID);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->DevGetDataStreamID(hDevice, iIndex, sDataStreamID, piSize);
    After("DevGetDataStreamID", result, [&](CallLogItems &l) {
        // Same shape as TLGetInterfaceID and IFGetDeviceID: the text is bounded by the caller's
        // room, and the reported size stands beside it for calls that only ask for the length.
        l.String("*sDataStreamID", sDataStreamID, piSize, room).Pointee("*piSize", piSize);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream)
{
    Before("DevOpenDataStream", [&](CallLogItems &l) {
        // Runs before the forward, so the ID on the line is the one the caller passed in, whatever
        // the call then makes of it.
        const size_t length = InputLength(sDataStreamID);
        l.Pointer("hDevice", hDevice).String("*sDataStreamID", sDataStreamID, &length);
        l.Pointer("phDataStream", phDataStream);
    });
    const GC_ERROR result = wrapped->DevOpenDataStream(hDevice, sDataStreamID, phDataStream);
    After("DevOpenDataStream", result, [&](CallLogItems &l) { l.Pointee("*phDataStream", phDataStream); });
    return result;
}

GC_ERROR GenTLSrvLogged::DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                    void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DevGetInfo", [&](CallLogItems &l) {
        // The DEVICE_INFO table serves both this method and IFGetDeviceInfo, which takes the same
        // commands for a device that need not be open.
        l.Pointer("hDevice", hDevice).Named("iInfoCmd", iInfoCmd, NameTable::DEVICE_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->DevGetInfo(hDevice, iInfoCmd, piType, pBuffer, piSize);
    After("DevGetInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::DevClose(DEV_HANDLE hDevice)
{
    Before("DevClose", [&](CallLogItems &l) { l.Pointer("hDevice", hDevice); });
    const GC_ERROR result = wrapped->DevClose(hDevice);
    After("DevClose", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate,
                                          BUFFER_HANDLE *phBuffer)
{
    Before("DSAnnounceBuffer", [&](CallLogItems &l) {
        // Logs the buffer by address and size and never by content: it is memory for image data
        // that is still to arrive, and dumping it would swamp the log. pPrivate is the consumer's
        // own pointer and is likewise shown but not followed.
        l.Pointer("hDataStream", hDataStream).Pointer("pBuffer", pBuffer).Decimal("iSize", iSize);
        l.Pointer("pPrivate", pPrivate).Pointer("phBuffer", phBuffer);
    });
    const GC_ERROR result = wrapped->DSAnnounceBuffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer);
    After("DSAnnounceBuffer", result, [&](CallLogItems &l) { l.Pointee("*phBuffer", phBuffer); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate,
                                                  BUFFER_HANDLE *phBuffer)
{
    Before("DSAllocAndAnnounceBuffer", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Decimal("iSize", iSize).Pointer("pPrivate", pPrivate);
        l.Pointer("phBuffer", phBuffer);
    });
    const GC_ERROR result = wrapped->DSAllocAndAnnounceBuffer(hDataStream, iSize, pPrivate, phBuffer);
    // The memory is allocated below this layer, so there is no buffer address on either line. The
    // handle is what ties this call to the later queue and revoke lines.
    After("DSAllocAndAnnounceBuffer", result, [&](CallLogItems &l) { l.Pointee("*phBuffer", phBuffer); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    Before("DSFlushQueue", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Named("iOperation", iOperation, NameTable::ACQ_QUEUE);
    });
    const GC_ERROR result = wrapped->DSFlushQueue(hDataStream, iOperation);
    After("DSFlushQueue", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                            uint64_t iNumToAcquire)
{
    Before("DSStartAcquisition", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Named("iStartFlags", iStartFlags, NameTable::ACQ_START_FLAGS);
        // Endless acquisition, which GenTL expresses as all 64 bits set, appears here as
        // 18446744073709551615; a finite run shows its frame count.
        l.Decimal("iNumToAcquire", iNumToAcquire);
    });
    const GC_ERROR result = wrapped->DSStartAcquisition(hDataStream, iStartFlags, iNumToAcquire);
    After("DSStartAcquisition", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    Before("DSStopAcquisition", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Named("iStopFlags", iStopFlags, NameTable::ACQ_STOP_FLAGS);
    });
    const GC_ERROR result = wrapped->DSStopAcquisition(hDataStream, iStopFlags);
    After("DSStopAcquisition", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType,
                                   void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DSGetInfo", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Named("iInfoCmd", iInfoCmd, NameTable::STREAM_INFO);
        l.Pointer("piType", piType).Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->DSGetInfo(hDataStream, iInfoCmd, piType, pBuffer, piSize);
    After("DSGetInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer)
{
    Before("DSGetBufferID", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Decimal("iIndex", iIndex).Pointer("phBuffer", phBuffer);
    });
    const GC_ERROR result = wrapped->DSGetBufferID(hDataStream, iIndex, phBuffer);
    After("DSGetBufferID", result, [&](CallLogItems &l) { l.Pointee("*phBuffer", phBuffer); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSClose(DS_HANDLE hDataStream)
{
    Before("DSClose", [&](CallLogItems &l) { l.Pointer("hDataStream", hDataStream); });
    const GC_ERROR result = wrapped->DSClose(hDataStream);
    // Nothing is read from the stream after the close; the after-line carries the result code
    // alone, and the handle is on the before-line.
    After("DSClose", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **ppBuffer,
                                        void **ppPrivate)
{
    Before("DSRevokeBuffer", [&](CallLogItems &l) {
        // The labels are pBuffer and pPrivate while the parameters are ppBuffer and ppPrivate, so
        // search the log for the shorter names. The before-line shows the addresses of the
        // caller's two variables.
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Pointer("pBuffer", ppBuffer);
        l.Pointer("pPrivate", ppPrivate);
    });
    const GC_ERROR result = wrapped->DSRevokeBuffer(hDataStream, hBuffer, ppBuffer, ppPrivate);
    After("DSRevokeBuffer", result, [&](CallLogItems &l) {
        // Shows the two pointers the call wrote back, not the memory behind them. They can be
        // compared with the pBuffer and pPrivate values on the line that announced the buffer.
        l.Pointee("*pBuffer", ppBuffer).Pointee("*pPrivate", ppPrivate);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    // Consumers queue a buffer again for every frame, so this is one of the busiest methods. With
    // logging off it adds two level tests to the forward; with logging on it adds two lines per
    // frame.
    Before("DSQueueBuffer", [&](CallLogItems &l) { l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer); });
    const GC_ERROR result = wrapped->DSQueueBuffer(hDataStream, hBuffer);
    After("DSQueueBuffer", result, NoItems);
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DSGetBufferInfo", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer);
        // The buffer commands have a table of their own, separate from the one for parts in
        // DSGetBufferPartInfo and the one for segments in DSGetBufferSegmentInfo.
        l.Named("iInfoCmd", iInfoCmd, NameTable::BUFFER_INFO).Pointer("piType", piType).Pointer("pBuffer", pBuffer);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->DSGetBufferInfo(hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize);
    After("DSGetBufferInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs)
{
    Before("GCGetNumPortURLs", [&](CallLogItems &l) { l.Pointer("hPort", hPort).Pointer("piNumURLs", piNumURLs); });
    const GC_ERROR result = wrapped->GCGetNumPortURLs(hPort, piNumURLs);
    After("GCGetNumPortURLs", result, [&](CallLogItems &l) { l.Pointee("*piNumURLs", piNumURLs); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("GCGetPortURLInfo", [&](CallLogItems &l) {
        // The index and the command are both needed to identify the request: a port may offer
        // several URLs, and the same command can be asked of each.
        l.Pointer("hPort", hPort).Decimal("iURLIndex", iURLIndex).Named("iInfoCmd", iInfoCmd, NameTable::URL_INFO);
        l.Pointer("piType", piType).Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->GCGetPortURLInfo(hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    After("GCGetPortURLInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                           size_t *piNumEntries)
{
    // The entries the caller has; the call may lower the count, never raise what is read.
    const size_t room = ArrayBytes(Room(piNumEntries), kStackEntryBytes);
    Before("GCReadPortStacked", [&](CallLogItems &l) {
        // Shows the count's value and not just its address, because it is an input as well as an
        // output. Compared with the after-line it tells how many of the requested entries were
        // handled.
        l.Pointer("hPort", hPort).Pointer("pEntries", pEntries).Pointee("*piNumEntries", piNumEntries);
    });
    const GC_ERROR result = wrapped->GCReadPortStacked(hPort, pEntries, piNumEntries);
    After("GCReadPortStacked", result, [&](CallLogItems &l) {
        // Sized from the count the call left. If the caller passed 10 entries, room is 240 bytes;
        // if the call stopped after 4 and stored that, the dump covers 96 bytes. A larger count
        // left behind would still be held to the 240.
        const ArraySize bytes(piNumEntries, kStackEntryBytes);
        // Dumps the entry records themselves, which contain the address, the buffer pointer and
        // the size of each read. The register data behind those pointers is not followed, so it
        // does not appear in the log.
        l.Dump("*pEntries", pEntries, bytes.Ptr(), room).Pointee("*piNumEntries", piNumEntries);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries,
                                            size_t *piNumEntries)
{
    Before("GCWritePortStacked", [&](CallLogItems &l) {
        // Taken before the call, while the count is still the caller's, so the records dumped are
        // the ones requested. With a null piNumEntries, Ptr gives null in place of a length. The
        // after-line needs no room, as it reads the count alone.
        const ArraySize bytes(piNumEntries, kStackEntryBytes);
        l.Pointer("hPort", hPort).Dump("*pEntries", pEntries, bytes.Ptr()).Pointee("*piNumEntries", piNumEntries);
    });
    const GC_ERROR result = wrapped->GCWritePortStacked(hPort, pEntries, piNumEntries);
    After("GCWritePortStacked", result, [&](CallLogItems &l) { l.Pointee("*piNumEntries", piNumEntries); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                              SINGLE_CHUNK_DATA *pChunkData, size_t *piNumChunks)
{
    // Converts the caller's element count into bytes: room for 5 chunks is 120 bytes, and a null
    // piNumChunks gives 0. Calls that ask for the number of chunks can come back with a larger
    // count than the caller had room for, and this figure keeps the dump inside the array.
    const size_t room = ArrayBytes(Room(piNumChunks), kChunkBytes);
    Before("DSGetBufferChunkData", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Pointer("pChunkData", pChunkData);
        l.Pointer("piNumChunks", piNumChunks);
    });
    const GC_ERROR result = wrapped->DSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks);
    After("DSGetBufferChunkData", result, [&](CallLogItems &l) {
        const ArraySize bytes(piNumChunks, kChunkBytes);
        l.Dump("*pChunkData", pChunkData, bytes.Ptr(), room).Pointee("*piNumChunks", piNumChunks);
    });
    return result;
}

GC_ERROR GenTLSrvLogged::IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem)
{
    Before("IFGetParentTL", [&](CallLogItems &l) { l.Pointer("hIface", hIface).Pointer("phSystem", phSystem); });
    const GC_ERROR result = wrapped->IFGetParentTL(hIface, phSystem);
    // The parent's handle can be compared with the hTL values on other lines, which shows under
    // which open system the interface belongs.
    After("IFGetParentTL", result, [&](CallLogItems &l) { l.Pointee("*phSystem", phSystem); });
    return result;
}

GC_ERROR GenTLSrvLogged::DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface)
{
    Before("DevGetParentIF", [&](CallLogItems &l) { l.Pointer("hDevice", hDevice).Pointer("phIface", phIface); });
    const GC_ERROR result = wrapped->DevGetParentIF(hDevice, phIface);
    After("DevGetParentIF", result, [&](CallLogItems &l) { l.Pointee("*phIface", phIface); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice)
{
    Before("DSGetParentDev", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("phDevice", phDevice);
    });
    const GC_ERROR result = wrapped->DSGetParentDev(hDataStream, phDevice);
    After("DSGetParentDev", result, [&](CallLogItems &l) { l.Pointee("*phDevice", phDevice); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts)
{
    Before("DSGetNumBufferParts", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Pointer("piNumParts", piNumParts);
    });
    const GC_ERROR result = wrapped->DSGetNumBufferParts(hDataStream, hBuffer, piNumParts);
    After("DSGetNumBufferParts", result, [&](CallLogItems &l) { l.Pointee("*piNumParts", piNumParts); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                             size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DSGetBufferPartInfo", [&](CallLogItems &l) {
        // Buffer handle and part index together name the part; the index alone repeats from buffer
        // to buffer.
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Decimal("iPartIndex", iPartIndex);
        l.Named("iInfoCmd", iInfoCmd, NameTable::BUFFER_PART_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result =
        wrapped->DSGetBufferPartInfo(hDataStream, hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    After("DSGetBufferPartInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSAnnounceCompositeBuffer(DS_HANDLE hDataStream, size_t iNumSegments, void **ppSegments,
                                                   size_t *piSizes, void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    Before("DSAnnounceCompositeBuffer", [&](CallLogItems &l) {
        // Both arrays have iNumSegments elements of the same size, so one length serves both
        // dumps: 3 segments mean 24 bytes from each. The log shows the list of segment pointers
        // and the list of sizes, not the segments' memory. Both arrays are read here before the
        // wrapped service has seen the count, so they must really hold that many elements.
        const size_t bytes = ArrayBytes(iNumSegments, kSegmentEntryBytes);
        l.Pointer("hDataStream", hDataStream).Decimal("iNumSegments", iNumSegments);
        l.Dump("*ppSegments", ppSegments, &bytes).Dump("*piSizes", piSizes, &bytes);
        l.Pointer("pPrivate", pPrivate).Pointer("phBuffer", phBuffer);
    });
    const GC_ERROR result =
        wrapped->DSAnnounceCompositeBuffer(hDataStream, iNumSegments, ppSegments, piSizes, pPrivate, phBuffer);
    After("DSAnnounceCompositeBuffer", result, [&](CallLogItems &l) { l.Pointee("*phBuffer", phBuffer); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                DS_BUFFER_INFO_STACKED *pInfoStacked, size_t iNumInfos)
{
    // Computed outside the callables because both lines use it. iNumInfos is passed by value, so
    // the call cannot change it and the same length holds before and after without a separate
    // room: 3 records are 84 bytes.
    const size_t bytes = ArrayBytes(iNumInfos, kInfoStackedBytes);
    Before("DSGetBufferInfoStacked", [&](CallLogItems &l) {
        // The records are inputs and outputs in one, so they are dumped twice. This dump shows the
        // commands and the target pointers the caller filled in; the one on the after-line shows
        // what the call stored in the same bytes, among it a result for each record.
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Dump("*pInfoStacked", pInfoStacked, &bytes);
        l.Decimal("iNumInfos", iNumInfos);
    });
    const GC_ERROR result = wrapped->DSGetBufferInfoStacked(hDataStream, hBuffer, pInfoStacked, iNumInfos);
    After("DSGetBufferInfoStacked", result, [&](CallLogItems &l) { l.Dump("*pInfoStacked", pInfoStacked, &bytes); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferPartInfoStacked(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                    DS_BUFFER_PART_INFO_STACKED *pInfoStacked, size_t iNumInfos)
{
    // The part variant has 32-byte records, 4 more than the plain one, for the part index each of
    // them carries; 3 records are 96 bytes. Using the other constant here would cut the last
    // records short.
    const size_t bytes = ArrayBytes(iNumInfos, kPartInfoStackedBytes);
    Before("DSGetBufferPartInfoStacked", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Dump("*pInfoStacked", pInfoStacked, &bytes);
        l.Decimal("iNumInfos", iNumInfos);
    });
    const GC_ERROR result = wrapped->DSGetBufferPartInfoStacked(hDataStream, hBuffer, pInfoStacked, iNumInfos);
    After("DSGetBufferPartInfoStacked", result,
          [&](CallLogItems &l) { l.Dump("*pInfoStacked", pInfoStacked, &bytes); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetNumFlows(DS_HANDLE hDataStream, uint32_t *piNumFlows)
{
    Before("DSGetNumFlows", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("piNumFlows", piNumFlows);
    });
    const GC_ERROR result = wrapped->DSGetNumFlows(hDataStream, piNumFlows);
    After("DSGetNumFlows", result, [&](CallLogItems &l) { l.Pointee("*piNumFlows", piNumFlows); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetFlowInfo(DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                       INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DSGetFlowInfo", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Decimal("iFlowIndex", iFlowIndex);
        // Commands for flows come from their own enumeration, so the FLOW_INFO table belongs to
        // this method alone.
        l.Named("iInfoCmd", iInfoCmd, NameTable::FLOW_INFO).Pointer("piType", piType).Pointer("pBuffer", pBuffer);
        l.PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result = wrapped->DSGetFlowInfo(hDataStream, iFlowIndex, iInfoCmd, piType, pBuffer, piSize);
    After("DSGetFlowInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetNumBufferSegments(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                                uint32_t *piNumSegments)
{
    Before("DSGetNumBufferSegments", [&](CallLogItems &l) {
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Pointer("piNumSegments", piNumSegments);
    });
    const GC_ERROR result = wrapped->DSGetNumBufferSegments(hDataStream, hBuffer, piNumSegments);
    // The count is read through the caller's pointer after the call; the before-line could show no
    // more than the address, as the variable need not have been set yet.
    After("DSGetNumBufferSegments", result, [&](CallLogItems &l) { l.Pointee("*piNumSegments", piNumSegments); });
    return result;
}

GC_ERROR GenTLSrvLogged::DSGetBufferSegmentInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                                SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer,
                                                size_t *piSize)
{
    const size_t room = Room(piSize);
    Before("DSGetBufferSegmentInfo", [&](CallLogItems &l) {
        // The segment index counts within the buffer named by hBuffer, so both are logged;
        // together with the command they identify one request in a consumer's loop over the
        // segments.
        l.Pointer("hDataStream", hDataStream).Pointer("hBuffer", hBuffer).Decimal("iSegmentIndex", iSegmentIndex);
        l.Named("iInfoCmd", iInfoCmd, NameTable::SEGMENT_INFO).Pointer("piType", piType);
        l.Pointer("pBuffer", pBuffer).PointerAndSize("piSize", piSize);
    });
    const GC_ERROR result =
        wrapped->DSGetBufferSegmentInfo(hDataStream, hBuffer, iSegmentIndex, iInfoCmd, piType, pBuffer, piSize);
    After("DSGetBufferSegmentInfo", result, [&](CallLogItems &l) { l.TypedValue(piType, pBuffer, piSize, room); });
    return result;
}

} // namespace GenTLCore
