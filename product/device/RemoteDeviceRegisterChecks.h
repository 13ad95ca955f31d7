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
#include "product/device/RemoteDeviceConditions.h"
#include "product/device/RemoteDeviceRegisterDomains.h"

namespace GenTLCore {
namespace PovixTL {

/// The value register \a id holds now, as its read answers it, without asking the sensor;
/// false when only the sensor knows it.
using StoredRegisterValue = std::function<bool(uint32_t id, double &value)>;

/**
 * \brief 0 when \a value is one the description offers for \a domain's register now: one of
 * the entries, 0 or 1 for a Boolean, within Min and Max for a number (NaN and the infinities
 * never are), any value for a command.
 *
 * A bound that names a register takes its value through \a stored. A bound only the sensor
 * knows is replaced by the same-side limit of the feature that writes that register (the
 * signal width limits bound each other; the check takes their fixed outer limits), and a
 * bound nobody knows yet is no bound.
 * Otherwise GC_ERR_INVALID_PARAMETER, recorded with a text that opens with the feature.
 */
GC_ERROR CheckDomainValue(const RegisterDomain &domain, double value, const StoredRegisterValue &stored);

/**
 * \brief 0 when the description lets a consumer write \a value to \a domain's register now:
 * one of the register's writable features is available and not locked, and the entry that
 * holds \a value is available. The conditions are the nodes the table names, evaluated by
 * EvaluateCondition over the registers as \a read answers them (each register read at most
 * once per check, and only as far as the answer needs it).
 *
 * Only a condition known to close the write refuses it: one that turns on the consumer's
 * TLParamsLocked, which the producer never sees, or on a register whose read fails, stays
 * open. A register whose features are all read-only in the description has no condition
 * here: its values were checked by CheckDomainValue.
 * Otherwise GC_ERR_INVALID_PARAMETER, recorded with a text that opens with the feature.
 */
GC_ERROR CheckDomainConditions(const RegisterDomain &domain, double value, const RegisterReading &read);

/**
 * \brief A text that goes to the sensor inside one command: at most \a maxLength bytes and
 * no control character (a carriage return or line feed would end the command early and make
 * the rest of the text a command of its own).
 */
GC_ERROR CheckCommandText(const char *feature, const std::string &text, uint64_t maxLength);

} // namespace PovixTL
} // namespace GenTLCore
