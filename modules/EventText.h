#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenTL.h"

namespace GenTLCore {

/*
 * Text helpers shared by the event kinds whose items are C strings.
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

} // namespace GenTLCore
