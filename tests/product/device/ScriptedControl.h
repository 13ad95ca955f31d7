#pragma once

// A SensorControl on a scripted sensor, for the tests of its feature operations.

#include <memory>
#include <string>

#include "core/SharedPtr.h"
#include "product/device/ScanConfig.h"
#include "product/device/SensorControl.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace Scripted {

/// A SensorControl past its start-up on a healthy sensor (ScriptDefaultSensor, all lines
/// plain inputs, triggers off) in the given camera mode; the SDK log and the clock's
/// recorded pauses start empty.
struct ScriptedControl
{
    explicit ScriptedControl(const char *cameraMode = "0")
    {
        ScriptDefaultSensor(sdk);
        sdk.SetProperty("CameraMode", cameraMode);
        control.reset(new SensorControl(sdk.Handle(), config, sdk, sdk.Clock()));
        sdk.ClearLog();
        sdk.Clock().ClearSleeps();
    }

    /// Sets line n's function in the sensor and in the store, as a refresh would leave it.
    void LineFunction(int n, int code)
    {
        sdk.SetProperty("EA" + std::to_string(n) + "Function", std::to_string(code));
        config->lineFunctions[n - 1] = code;
        config->lines[n - 1].mode = (code == kLineFunctionTimerOutput || code == kLineFunctionUserOutput) ? 1 : 0;
    }

    ScanConfig &Config() { return *config; }

    ScriptedSdk sdk;
    SharedPtr<ScanConfig> config{new ScanConfig};
    std::unique_ptr<SensorControl> control;
};

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
