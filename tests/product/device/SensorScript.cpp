/*
 * Fills a scripted SDK with the property texts of a default sensor, which a test can then override
 * one at a time, and picks the texts of one kind of call out of a recorded call list.
 */
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace Scripted {

void ScriptDefaultSensor(ScriptedSdk &sdk)
{
    // Names leave out the Get or Set prefix and the trailing carriage return of the commands:
    // CameraMode here answers the read logged as GetCameraMode.
    const char *const values[][2] = {
        {"SignalEnable", "1"},        {"PixelXMax", "2048"},         {"PixelZMax", "1024"},
        {"ROI1StepX", "0"},           {"ROI1StepZ", "0"},            {"ROI1WidthX", "2048"},
        {"ROI1HeightZ", "1024"},      {"AmountProfilesY", "1"},      {"ROI1OffsetX", "0"},
        {"ROI1OffsetZ", "0"},         {"FieldWidthXEnd", "102.4"},   {"WorkingRangeZStart", "80"},
        {"MeasuringRangeZ", "40.96"}, {"FieldWidthXStart", "60"},    {"AcquisitionLineTime", "5714"},
        {"MaxFps", "1000"},           {"TriggerSource", "0"},        {"TriggerAmountProfilesY", "-1"},
        {"CameraMode", "0"},          {"IOState", "0"},              {"ExposureTime", "100"},
    };
    for (const auto &v : values)
        sdk.SetProperty(v[0], v[1]);
    const char *const lineValues[][2] = {
        {"Function", "3"},           {"FunctionLaserOff", "0"},     {"FunctionProfileEnable", "0"},
        {"FunctionResetCounter", "0"}, {"InputFunction", "1"},      {"InputLoad", "0"},
        {"Output", "0"},             {"OutputFunction", "0"},       {"ResetCounterRepeat", "0"},
        {"ResetCounterSignaledge", "0"}, {"ResetCounterEncoderHTL", "0"}, {"ResetCounterEncoderTTLRS422", "0"},
    };
    // Lines are numbered from 1 in property names, so n = 2 with "Function" sets EA2Function; four
    // lines of twelve entries give 48 properties.
    for (int n = 1; n <= 4; ++n)
        for (const auto &v : lineValues)
            sdk.SetProperty("EA" + std::to_string(n) + v[0], v[1]);
}

// Repeated texts are kept, and the result is empty when no call has this kind.
std::vector<std::string> TextsOf(const std::vector<SdkCall> &calls, CallKind kind)
{
    std::vector<std::string> out;
    for (const SdkCall &c : calls)
        if (c.kind == kind)
            out.push_back(c.text);
    return out;
}

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
