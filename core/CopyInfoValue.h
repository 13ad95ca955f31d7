#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenTL.h"

namespace GenTLCore {

/*
 * The last step of every get-info function: write one value into the
 * consumer's buffer with the GenTL size protocol.
 *
 * - type: receives the value's INFO_DATATYPE; may be null only when the
 *   branding relaxes parameter checks.
 * - buffer: the consumer's memory; null asks for the size only.
 * - size: in, the room at buffer in bytes; out, the bytes the value takes.
 *   Left unchanged when the buffer is too small.
 *
 * On failure each operation has already recorded its code and text with
 * SetLastError; the caller returns the code unchanged.
 */

GC_ERROR CopyInfoInt32(INFO_DATATYPE *type, void *buffer, size_t *size, int32_t value);
GC_ERROR CopyInfoUInt32(INFO_DATATYPE *type, void *buffer, size_t *size, uint32_t value);
GC_ERROR CopyInfoUInt16(INFO_DATATYPE *type, void *buffer, size_t *size, uint16_t value);
GC_ERROR CopyInfoUInt64(INFO_DATATYPE *type, void *buffer, size_t *size, uint64_t value);
GC_ERROR CopyInfoBool8(INFO_DATATYPE *type, void *buffer, size_t *size, bool value);
GC_ERROR CopyInfoSizeT(INFO_DATATYPE *type, void *buffer, size_t *size, size_t value);
GC_ERROR CopyInfoPtr(INFO_DATATYPE *type, void *buffer, size_t *size, const void *value);

/// The text with its terminating NUL, as INFO_DATATYPE_STRING. The size needed
/// is the whole length + 1; the copy stops at the first NUL.
GC_ERROR CopyInfoString(INFO_DATATYPE *type, void *buffer, size_t *size, const std::string &text);

/// \a length bytes from \a data as they are, as INFO_DATATYPE_BUFFER.
GC_ERROR CopyInfoBuffer(INFO_DATATYPE *type, void *buffer, size_t *size, const void *data,
                        size_t length);

/// An ID with its terminating NUL, for the ID-by-index functions (no type).
GC_ERROR CopyIdString(char *buffer, size_t *size, const std::string &id);

} // namespace GenTLCore
