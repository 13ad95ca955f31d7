/*
 * Keeps one error record per thread, reached through a pthread key that TLSControl holds, and
 * turns codes into names and texts by table lookup. SetLastError logs a failure first and then
 * stores it; GetLastError copies the calling thread's record back out. The control's mutex covers
 * the record contents as well as the set of records, because ResetLastErrors rewrites records that
 * belong to other threads. Once StaticsShutDown is set, storing, reading and resetting return
 * before they touch the control.
 */
#include "core/LastError.h"

#include <new>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"

namespace GenTLCore {

// Constant-initialised, so it already reads false when a static constructor elsewhere reports an
// error.
std::atomic<bool> StaticsShutDown{false};

namespace {

struct ErrorEntry {
    GC_ERROR code;
    const char *name;
    const char *text;
};

// Searched by code, not indexed, so the order of entries is free. Were a code listed twice, the
// first entry would win.
const ErrorEntry kErrors[] = {
    {GC_ERR_SUCCESS, "GC_ERR_SUCCESS", "No error"},
    {GC_ERR_ERROR, "GC_ERR_ERROR", "Unspecified runtime error."},
    {GC_ERR_NOT_INITIALIZED, "GC_ERR_NOT_INITIALIZED", "Module not initialized."},
    {GC_ERR_NOT_IMPLEMENTED, "GC_ERR_NOT_IMPLEMENTED", "Requested operation not implemented."},
    {GC_ERR_RESOURCE_IN_USE, "GC_ERR_RESOURCE_IN_USE", "Requested resource is already in use."},
    {GC_ERR_ACCESS_DENIED, "GC_ERR_ACCESS_DENIED", "Access denied, requested operation is not allowed."},
    {GC_ERR_INVALID_HANDLE, "GC_ERR_INVALID_HANDLE", "Invalid handle or the handle does not support the operation"},
    {GC_ERR_INVALID_ID, "GC_ERR_INVALID_ID", "ID could not be associated with a resource."},
    {GC_ERR_NO_DATA, "GC_ERR_NO_DATA", "The function has no data to work on."},
    {GC_ERR_INVALID_PARAMETER, "GC_ERR_INVALID_PARAMETER", "One of the parameter given was invalid or out of range."},
    {GC_ERR_IO, "GC_ERR_IO", "Communication error has occurred (such as read/write operation failure)."},
    {GC_ERR_TIMEOUT, "GC_ERR_TIMEOUT", "An operation's timeout time expired."},
    {GC_ERR_ABORT, "GC_ERR_ABORT", "An operation has been aborted."},
    {GC_ERR_INVALID_BUFFER, "GC_ERR_INVALID_BUFFER",
     "No buffer announced or one or more buffers had invalid buffer size."},
    {GC_ERR_NOT_AVAILABLE, "GC_ERR_NOT_AVAILABLE",
     "Resource or information is not available at a given time in a current state."},
    {GC_ERR_INVALID_ADDRESS, "GC_ERR_INVALID_ADDRESS",
     "A given address is out of range or invalid for internal reasons."},
    {GC_ERR_BUFFER_TOO_SMALL, "GC_ERR_BUFFER_TOO_SMALL",
     "A provided buffer is too small to receive the expected amount of data."},
    {GC_ERR_INVALID_INDEX, "GC_ERR_INVALID_INDEX",
     "A provided index referencing a producer internal object is out of bounds."},
    {GC_ERR_PARSING_CHUNK_DATA, "GC_ERR_PARSING_CHUNK_DATA", "An error occurred parsing a buffer containing chunk data."},
    {GC_ERR_INVALID_VALUE, "GC_ERR_INVALID_VALUE", "A register write function was trying to write an invalid value."},
    {GC_ERR_RESOURCE_EXHAUSTED, "GC_ERR_RESOURCE_EXHAUSTED",
     "A requested resource is exhausted (refers to resources such as system handles)."},
    {GC_ERR_OUT_OF_MEMORY, "GC_ERR_OUT_OF_MEMORY",
     "The system and/or other hardware in the system ran out of memory."},
    {GC_ERR_BUSY, "GC_ERR_BUSY",
     "The required operation cannot be executed because the responsible entity is busy executing other actions."},
};

// Stands in for both name and text, so neither lookup returns null and callers can stream the
// result or build a std::string from it.
const char kUnknownCode[] = "Unknown error code";

const ErrorEntry *FindError(GC_ERROR code) noexcept
{
    for (const ErrorEntry &entry : kErrors)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

} // namespace

const char *ErrorCodeName(GC_ERROR code) noexcept
{
    const ErrorEntry *entry = FindError(code);
    return entry != nullptr ? entry->name : kUnknownCode;
}

const char *ErrorCodeText(GC_ERROR code) noexcept
{
    const ErrorEntry *entry = FindError(code);
    return entry != nullptr ? entry->text : kUnknownCode;
}

void LogInterfaceCallFailure(GC_ERROR code, const std::string &text)
{
    if (code == GC_ERR_SUCCESS)
        return;
    try {
        TL_LOG("TLErr", LogLevelError) << "GenTL interface call failure: " << ErrorCodeName(code) << ", " << text
                                       << std::endl;
    } catch (...) {
        // Out of memory while formatting: the line is lost, the caller goes on.
    }
}

void LogCaughtException(int32_t kind, const std::string &detail)
{
    // An exception thrown while formatting is swallowed, so logging one error cannot raise
    // another. Kind 1 with detail "bad map" gives "Unspecified error occured: bad map"; an empty
    // detail also drops the colon.
    try {
        TL_LOG("TLErr", LogLevelError) << (kind == 0 ? "Memory allocation failed" : "Unspecified error occured")
                                       << (detail.empty() ? "" : ": ") << detail << std::endl;
    } catch (...) {
    }
}

bool SetLastError(GC_ERROR code, const std::string &text)
{
    if (StaticsShutDown.load(std::memory_order_acquire))
        return false;
    // Logged before the store is looked up and locked: the line is attempted even when nothing can
    // be stored, and this mutex is not held during output.
    LogInterfaceCallFailure(code, text);
    TLSControl *control = TLSControl::Instance();
    if (control == nullptr || !control->keyCreated)
        return false;
    ScopedLock lock(control->mutex);
    try {
        ThreadErrorRecord *record = static_cast<ThreadErrorRecord *>(pthread_getspecific(control->key));
        if (record == nullptr) {
            record = new ThreadErrorRecord;
            // The key is set before the record joins the set. If that fails, nothing else points
            // to the record yet and a plain delete is enough.
            if (pthread_setspecific(control->key, record) != 0) {
                delete record;
                return false;
            }
            try {
                control->records.insert(record);
            } catch (...) {
                // Clears the key before the delete; otherwise this thread's next call would find a
                // dangling pointer and write through it. A rethrown bad_alloc ends in the outer
                // handler as false.
                pthread_setspecific(control->key, nullptr);
                delete record;
                throw;
            }
        }
        record->code = code;
        record->text = text;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool GetLastError(ThreadErrorRecord &out)
{
    if (StaticsShutDown.load(std::memory_order_acquire))
        return false;
    TLSControl *control = TLSControl::Instance();
    if (control == nullptr || !control->keyCreated)
        return false;
    ScopedLock lock(control->mutex);
    const ThreadErrorRecord *record = static_cast<const ThreadErrorRecord *>(pthread_getspecific(control->key));
    try {
        // Reading does not create a record for a thread that never stored an error.
        if (record != nullptr) {
            out.code = record->code;
            out.text = record->text;
        } else {
            out.code = GC_ERR_SUCCESS;
            out.text = "No Error";
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void ResetLastErrors()
{
    if (StaticsShutDown.load(std::memory_order_acquire))
        return;
    TLSControl *control = TLSControl::Instance();
    if (control == nullptr)
        return;
    ScopedLock lock(control->mutex);
    // Thread-specific storage yields only the calling thread's own record, so the set is what
    // makes the others reachable. Records are overwritten, not deleted, because their threads' key
    // values still point to them.
    for (ThreadErrorRecord *record : control->records) {
        record->code = GC_ERR_SUCCESS;
        record->text.assign("No Error");  // fits in the short-string buffer: no allocation
    }
}

bool SetLastErrorCode(GC_ERROR code)
{
    // Building the std::string argument can throw before SetLastError is entered, out of reach of
    // its own handler.
    try {
        return SetLastError(code, ErrorCodeText(code));
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace GenTLCore
