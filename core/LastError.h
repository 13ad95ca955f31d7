#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/GenTL.h"

namespace GenTLCore {

/// The last error of one thread, as GCGetLastError reports it.
struct ThreadErrorRecord {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string text = "No Error";
};

/// Set by TLSControl::Finalize when the library unloads, never cleared: from then on the
/// error store neither stores, logs nor reads.
extern std::atomic<bool> StaticsShutDown;

/**
 * \brief Records \a code and \a text as the calling thread's last error, after logging it
 * under "TLErr" (a non-zero code only, at level Error and above).
 *
 * The text begins with the operation's name and a colon. The caller returns the same
 * code itself (Refuse() does both).
 * \return true when stored; false after shut-down, without an error store, or when the
 *         thread's record could not be made
 * \context Any thread. Takes the store's lock innermost: hold whatever else you like.
 */
bool SetLastError(GC_ERROR code, const std::string &text);

/**
 * \brief Copies the calling thread's last error into \a out (0 and "No Error" when it has
 * none).
 * \return false, leaving \a out untouched, after shut-down or without an error store
 */
bool GetLastError(ThreadErrorRecord &out);

/// Sets the last error of every thread to 0 and "No Error" (InitLib does).
void ResetLastErrors();

/// SetLastError with the standard text of \a code ("No error" for 0).
bool SetLastErrorCode(GC_ERROR code);

/// Writes the "TLErr" failure line of \a code and \a text, storing nothing.
void LogInterfaceCallFailure(GC_ERROR code, const std::string &text);

/// Logs a caught exception under "TLErr": kind 0 out of memory, other kinds unspecified;
/// \a detail, when given, follows after ": ". Stores nothing.
void LogCaughtException(int32_t kind, const std::string &detail);

/// Name of \a code in log lines ("GC_ERR_IO"), "Unknown error code" outside the table.
const char *ErrorCodeName(GC_ERROR code) noexcept;
/// Standard English text of \a code, "Unknown error code" outside the table.
const char *ErrorCodeText(GC_ERROR code) noexcept;

/**
 * Records the failure for GCGetLastError, logs it under "TLErr" and returns the same code,
 * so the stored and the returned code cannot drift apart.
 */
inline GC_ERROR Refuse(GC_ERROR code, const std::string &text)
{
    SetLastError(code, text);
    return code;
}

} // namespace GenTLCore
