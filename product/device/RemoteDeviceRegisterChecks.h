#pragma once

/*
 * The value checks of the remote device's write handlers. A raw port write bypasses the
 * limits the description gives each feature, so a handler checks the value itself before it
 * reaches the sensor or indexes anything. Each refusal records its text as the thread's last
 * error and returns GC_ERR_INVALID_PARAMETER, the code the scan configuration's selectors
 * give for a bad value too.
 */

#include <cstdint>
#include <functional>
#include <string>

#include "core/GenTL.h"
#include "product/device/RemoteDeviceRegisterDomains.h"

namespace GenTLCore {
namespace PovixTL {

/// The value register \a id holds now, as its read answers it, without asking the sensor;
/// false when only the sensor knows it.
using StoredRegisterValue = std::function<bool(uint32_t id, double &value)>;

/**
 * \brief 0 when \a value is one the description offers for \a domain's register now: one of
 * the entries, 0 or 1 for a Boolean, within Min and Max for a number (NaN and the infinities never are).
 *
 * A bound that names a register takes its value through \a stored. A bound only the sensor
 * knows is replaced by the same-side limit of the feature that writes that register (the
 * signal width limits bound each other; the check takes their fixed outer limits), and a
 * bound nobody knows yet is no bound.
 * Otherwise GC_ERR_INVALID_PARAMETER, recorded with a text that opens with the feature.
 */
GC_ERROR CheckDomainValue(const RegisterDomain &domain, double value, const StoredRegisterValue &stored);

/**
 * \brief A text that goes to the sensor inside one command: at most \a maxLength bytes and
 * no control character (a carriage return or line feed would end the command early and make
 * the rest of the text a command of its own).
 */
GC_ERROR CheckCommandText(const char *feature, const std::string &text, uint64_t maxLength);

} // namespace PovixTL
} // namespace GenTLCore
