#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenTL.h"

namespace GenTLCore {

/*
 * Helpers shared by the event kinds: texts of C-string items, and the copy-out rules.
 */

/**
 * \brief The part of \a text that an event item keeps: up to its first NUL, at most
 * \a maxBytes bytes.
 *
 * A cut that would split a UTF-8 sequence moves back to the start of that sequence (by at
 * most three bytes), so a consumer never receives half a character.
 * \throws std::bad_alloc
 */
std::string TextForEventItem(const std::string &text, size_t maxBytes);

/**
 * \brief Offset of the first NUL in bytes [from, limit) of \a bytes, or \a limit when
 * there is none. The caller guarantees \a limit bytes are readable.
 */
uint64_t FindNul(const void *bytes, uint64_t from, uint64_t limit);

/**
 * \brief The EventGetData size rule: true when \a *size holds at least \a needed bytes;
 * otherwise stores and returns GC_ERR_BUFFER_TOO_SMALL through \a err.
 */
bool EventBufferFits(const size_t *size, uint64_t needed, GC_ERROR &err);

/**
 * \brief EventGetData copy-out of an item held as \a count bytes: copies them and sets
 * \a *size to \a count, or refuses a smaller buffer (EventBufferFits) and copies nothing.
 *
 * For a text item pass its NUL-ended bytes (length + 1).
 */
GC_ERROR CopyEventItem(const void *bytes, uint64_t count, void *buffer, size_t *size);

/**
 * \brief EventGetDataInfo answer of an event whose data is one NUL-ended text: that text.
 *
 * The consumer's copy is read no further than \a eventSize, which may not pass the event's
 * \a eventSizeMax, and must hold the NUL; otherwise GC_ERR_INVALID_PARAMETER
 * "GetEventDataInfo: corrupted event buffer passed".
 */
GC_ERROR CopyEventTextInfo(const void *eventBuffer, size_t eventSize, size_t eventSizeMax, INFO_DATATYPE *type,
                           void *outBuffer, size_t *outSize);

} // namespace GenTLCore
