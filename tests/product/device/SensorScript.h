#pragma once

#include <string>
#include <vector>

#include "tests/product/device/ScriptedSdk.h"

namespace GenTLCore {
namespace PovixTL {
namespace Scripted {

/**
 * \brief Scripts a healthy sensor that answers every read of SensorControl's start-up:
 * 2048 x 1024 pixels, the full region at offset 0 without decimation, one profile per frame,
 * SignalEnable 1, field of view 102.4 mm at 80 mm over 40.96 mm, line time 5714 us, MaxFps
 * 1000, all four lines plain inputs (function 3) with no sub-function, line trigger off
 * (TriggerSource 0, TriggerAmountProfilesY -1), camera mode 0 (profiles), IOState 0.
 * Change single properties afterwards.
 */
void ScriptDefaultSensor(ScriptedSdk &sdk);

/// The texts of \a calls of the given kind, in order.
std::vector<std::string> TextsOf(const std::vector<SdkCall> &calls, CallKind kind);

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
