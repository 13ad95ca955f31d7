#pragma once

/*
 * The value checks of the remote device's write handlers. A raw port write bypasses the
 * limits the description gives each feature, so a handler checks the value itself before it
 * reaches the sensor or indexes anything. Each refusal records its text as the thread's last
 * error and returns GC_ERR_INVALID_PARAMETER, the code the scan configuration's selectors
 * give for a bad value too.
 */

#include <cstdint>
#include <string>

#include "core/GenTL.h"

namespace GenTLCore {
namespace PovixTL {

/// 0 when \a minimum <= \a value <= \a maximum; else "<feature>: <value> is outside <min> to <max>".
GC_ERROR CheckRange(const char *feature, uint64_t value, uint64_t minimum, uint64_t maximum);

/// The same for a float; NaN and infinities are always outside.
GC_ERROR CheckRange(const char *feature, float value, float minimum, float maximum);

/**
 * \brief A text that goes to the sensor inside one command: at most \a maxLength bytes and
 * no control character (a carriage return or line feed would end the command early and make
 * the rest of the text a command of its own).
 */
GC_ERROR CheckCommandText(const char *feature, const std::string &text, uint64_t maxLength);

} // namespace PovixTL
} // namespace GenTLCore
