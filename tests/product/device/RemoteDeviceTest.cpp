// The remote device's 105 registers through its port on a scripted sensor: every readable
// register answers the sensor's or the scan configuration's value with its conversion, every
// writable one sends its commands or changes its value, values outside the description's
// limits are refused before anything moves, and failed sensor reads report the feature and
// the device instead of a stale value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "product/device/GenDCPayload.h"
#include "product/device/PayloadLayout.h"
#include "sdk/Ostrek.h"
#include "tests/product/device/RemoteDeviceFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;

namespace {

using Device = RemoteDeviceOnScript;
using Setup = std::function<void(Device &)>;
using Texts = std::vector<std::string>;

// Line n's function in the sensor and in the store, as a refresh would leave them.
void LineFunction(Device &d, int n, int code)
{
    // Lines are numbered from 1 in the sensor's property names and from 0 in the store, so line n
    // goes to element n - 1: LineFunction(d, 3, 4) scripts EA3Function as 4 and sets
    // lineFunctions[2] to 4. Both sides are set because some registers ask the sensor for the
    // function while others, such as the availability of Line3, answer from the store without a
    // read.
    d.sdk.SetProperty("EA" + std::to_string(n) + "Function", std::to_string(code));
    d.config->lineFunctions[n - 1] = code;
    // Codes 2 and 4 are the two output functions, timer output and user output, so they give mode
    // 1. An input code, such as 3 for a plain input or 5 for an encoder input, gives mode 0.
    d.config->lines[n - 1].mode = (code == 2 || code == 4) ? 1 : 0;
}

// A failed ASSERT in here returns from this helper alone and the caller runs on. The failure is
// still recorded as fatal, which is what the HasFatalFailure checks after a setup look for.
// Besides the selectors, the setups also use it to write TriggerSource and TriggerMode.
void Select(Device &d, RemoteDeviceRegisterId selector, uint32_t value)
{
    ASSERT_EQ(d.WriteWord(selector, value), GC_ERR_SUCCESS);
}

// LineStart on Software with \a mode, through its registers as a consumer sets it; then the
// acquisition started when \a start.
void SoftwareLineStart(Device &d, uint32_t mode, bool start)
{
    // The order matters. TriggerSource and TriggerMode act on the selected trigger, so the
    // selector comes first. The source is written while the trigger is still off, where it is
    // merely kept, and the mode write then sends the source that was chosen. The start comes last,
    // after the trigger has been settled.
    Select(d, RegTriggerSelector, TriggerLineStart);
    ASSERT_EQ(d.WriteWord(RegTriggerSource, TriggerSourceSoftware), GC_ERR_SUCCESS);
    ASSERT_EQ(d.WriteWord(RegTriggerMode, mode), GC_ERR_SUCCESS);
    if (start) {
        ASSERT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);
    }
}

// TriggerDelay and TriggerDivider are offered only for the LineStart trigger from a line or an
// encoder (LineStart is the trigger selected as the device opens).
void TriggerFromLine1(Device &d) { Select(d, RegTriggerSource, TriggerSourceLine1); }

// The output settings of line 1 are offered only while it is an output.
void Line1UserOutput(Device &d) { LineFunction(d, 1, kLineFunctionUserOutput); }

// The returned setup copies the two pointers and not their text, so pass string literals or other
// storage that outlives the tables. It runs on a device that is already open, which means the
// store does not know the new value yet: a read that expects it has to fetch it from the sensor.
Setup Property(const char *name, const char *value)
{
    return [=](Device &d) { d.sdk.SetProperty(name, value); };
}

// One read: the register's value after the setup, and a sensor read it must have made
// (null: the read must not reach the SDK at all).
struct ReadRow
{
    // Printed by SCOPED_TRACE with any failure of the row. The tables run in loops, so this label
    // is what tells which row failed.
    const char *why;
    uint32_t id;
    // Null leaves the device as it opened.
    Setup setup;
    // Held as a double for every numeric type and cast to the register's own type in ExpectValue.
    // String rows put 0 here and it is not looked at.
    double number;      // numeric registers
    const char *text;   // string registers
    // The full text of the command with its closing carriage return. It has to be among the reads
    // that were made, not the sole one, since one register may consult several properties.
    const char *command;
};

const ReadRow kReads[] = {
    {"Width", RegWidth, Property("ROI1WidthX", "1024"), 1024, nullptr, "GetROI1WidthX\r"},
    {"Height of Region0", RegHeight, Property("ROI1HeightZ", "512"), 512, nullptr, "GetROI1HeightZ\r"},
    {"Height of the profiles", RegHeight,
     [](Device &d) {
         // Height has two sources, and the region selector decides between them: Region0 answers
         // ROI1HeightZ, region 1 answers the number of profiles. The row expects 200 from
         // AmountProfilesY, so a handler that ignored the selector would return the image height
         // instead.
         d.sdk.SetProperty("AmountProfilesY", "200");
         Select(d, RegRegionSelector, 1);
     },
     200, nullptr, "GetAmountProfilesY\r"},
    {"line rate from a 300 us line time, truncated", RegAcquisitionLineRate,
     [](Device &d) {
         // A line time of 300 us is 1000000 / 300 = 3333.33 lines per second, and the fraction is
         // dropped rather than rounded or passed on. MaxFps is scripted as 5000 so that the result
         // lies below the maximum.
         d.sdk.SetProperty("AcquisitionLineTime", "300");
         d.sdk.SetProperty("MaxFps", "5000");
     },
     3333, nullptr, "GetAcquisitionLineTime\r"},
    {"line rate in the image mode", RegAcquisitionLineRate,
     [](Device &d) {
         // Switching to images sends a line time of 1000000 us, which is one line per second. The
         // row has no command, so this 1 must be answered without asking the sensor for
         // AcquisitionLineTime.
         ASSERT_EQ(d.WriteWord(RegRegionMode, 1), GC_ERR_SUCCESS);  // Region0 on: images
         d.sdk.ClearLog();
     },
     1, nullptr, nullptr},
    {"MaxFps", RegMaxFps, Property("MaxFps", "2500"), 2500, nullptr, "GetMaxFps\r"},
    {"MaxFps unknown to the sensor", RegMaxFps,
     [](Device &d) { d.sdk.FailProperty("MaxFps", OSTREK_READDATAFEATURENOTDEFINED); }, 4000, nullptr,
     "GetMaxFps\r"},
    {"RegionMode of Region0 in the profile mode", RegRegionMode, nullptr, 0, nullptr, nullptr},
    {"RegionMode of the profiles", RegRegionMode, [](Device &d) { Select(d, RegRegionSelector, 1); }, 1, nullptr,
     nullptr},
    {"AcquisitionMode", RegAcquisitionMode, nullptr, 1, nullptr, nullptr},
    {"ExposureTime", RegExposureTime, Property("ExposureTime", "250"), 250, nullptr, "GetExposureTime\r"},
    {"ChunkModeActive", RegChunkModeActive, [](Device &d) { d.config->SetChunkModeActive(false); }, 0, nullptr,
     nullptr},
    {"ComponentEnable of Region0", RegComponentEnable, nullptr, 1, nullptr, nullptr},
    {"ComponentEnable of the range", RegComponentEnable,
     [](Device &d) {
         // In region 1 component 0 is the intensity and component 1 the range. The enable flag
         // lives in the store and not in the sensor, so the setup changes it there and the row
         // expects no SDK call.
         Select(d, RegRegionSelector, 1);
         Select(d, RegComponentSelector, 1);
         d.config->regions[1].components[1].enable = false;
     },
     0, nullptr, nullptr},
    {"DecimationHorizontal is the step plus 1", RegDecimationHorizontal, Property("ROI1StepX", "3"), 4, nullptr,
     "GetROI1StepX\r"},
    {"DecimationHorizontalMax of a model other than Zeph1", RegDecimationHorizontalMax, nullptr, 2, nullptr,
     nullptr},
    {"DecimationVertical", RegDecimationVertical, Property("ROI1StepZ", "1"), 2, nullptr, "GetROI1StepZ\r"},
    {"PixelFormat of Region0", RegPixelFormat, nullptr, PixelFormatMono8, nullptr, nullptr},
    {"PixelFormat of the range", RegPixelFormat,
     [](Device &d) {
         // The format goes straight into the store, past the PixelFormat register, so this row
         // tests the read by itself and does not depend on what a write would accept.
         Select(d, RegRegionSelector, 1);
         Select(d, RegComponentSelector, 1);
         d.config->regions[1].components[1].pixelFormat = PixelFormatCoord3D_ABC16;
     },
     PixelFormatCoord3D_ABC16, nullptr, nullptr},
    {"ComponentSelector", RegComponentSelector,
     [](Device &d) {
         Select(d, RegRegionSelector, 1);
         Select(d, RegComponentSelector, 1);
     },
     1, nullptr, nullptr},
    {"ChunkComponentSelector", RegChunkComponentSelector, [](Device &d) { Select(d, RegChunkComponentSelector, 1); },
     1, nullptr, nullptr},
    {"ChunkScan3dOutputMode", RegChunkScan3dOutputMode, nullptr, 1, nullptr, nullptr},
    {"GenDCStreamingMode", RegGenDCStreamingMode, [](Device &d) { d.config->SetGenDCStreaming(false); }, 0, nullptr,
     nullptr},
    {"TriggerSoftware", RegTriggerSoftware, nullptr, 0, nullptr, nullptr},
    {"ChunkEnable of the picture counter", RegChunkPictureCounterEnabled,
     [](Device &d) { d.config->SetChunkPictureCounterEnabled(false); }, 0, nullptr, nullptr},
    {"ChunkEnable of the encoder", RegChunkEncoderEnabled, [](Device &d) { d.config->SetChunkEncoderEnabled(false); },
     0, nullptr, nullptr},
    {"ChunkEnable of the user IO", RegChunkUserIOEnabled, [](Device &d) { d.config->SetChunkUserIOEnabled(false); },
     0, nullptr, nullptr},
    {"TriggerSelector", RegTriggerSelector, [](Device &d) { Select(d, RegTriggerSelector, 2); }, 2, nullptr,
     nullptr},
    {"TriggerMode from the sensor's software trigger", RegTriggerMode, Property("TriggerSource", "3"), 1, nullptr,
     "GetTriggerSource\r"},
    {"TriggerSource from the sensor's software trigger", RegTriggerSource, Property("TriggerSource", "3"), 7,
     nullptr, "GetTriggerSource\r"},
    {"RegionSelector", RegRegionSelector, [](Device &d) { Select(d, RegRegionSelector, 1); }, 1, nullptr, nullptr},
    {"SensorWidth", RegSensorWidth, Property("PixelXMax", "4096"), 4096, nullptr, "GetPixelXMax\r"},
    {"SensorHeight", RegSensorHeight, Property("PixelZMax", "2048"), 2048, nullptr, "GetPixelZMax\r"},
    {"WidthMax", RegWidthMax, [](Device &d) { d.config->regions[0].offsetX = 48; }, 2000, nullptr, nullptr},
    {"ROI1HeightMax", RegROI1HeightMax, [](Device &d) { d.config->regions[0].offsetY = 24; }, 1000, nullptr,
     nullptr},
    {"OffsetX", RegOffsetX, Property("ROI1OffsetX", "64"), 64, nullptr, "GetROI1OffsetX\r"},
    {"OffsetXMax", RegOffsetXMax, [](Device &d) { d.config->regions[0].width = 1024; }, 1024, nullptr, nullptr},
    {"OffsetYMax", RegOffsetYMax, [](Device &d) { d.config->regions[0].height = 1000; }, 24, nullptr, nullptr},
    {"OffsetY", RegOffsetY, Property("ROI1OffsetZ", "32"), 32, nullptr, "GetROI1OffsetZ\r"},
    {"Scan3dCoordinateSelector", RegScan3dCoordinateSelector,
     [](Device &d) { Select(d, RegScan3dCoordinateSelector, 2); }, 2, nullptr, nullptr},
    {"Scan3dCoordinateScale of B", RegScan3dCoordinateScale, nullptr, 0.01, nullptr, nullptr},
    {"Scan3dCoordinateOffset of C in Coord3D_ABC16", RegScan3dCoordinateOffset,
     [](Device &d) {
         // Coordinates A, B and C have the indexes 0, 1 and 2. Scale and offset are held per range
         // format and coordinate, so both the format and the selector must be set before the read
         // can find this entry. The offset of C in this format is 80, the same number that
         // Scan3dAxisMin gives for C.
         d.config->regions[1].components[1].pixelFormat = PixelFormatCoord3D_ABC16;
         Select(d, RegScan3dCoordinateSelector, 2);
     },
     80, nullptr, nullptr},
    {"Scan3dCoordinateScaleMin of B", RegScan3dCoordinateScaleMin, nullptr, 0.00001, nullptr, nullptr},
    {"Scan3dCoordinateScaleMax of B", RegScan3dCoordinateScaleMax, nullptr, 10, nullptr, nullptr},
    {"Scan3dCoordinateOffsetMin of B", RegScan3dCoordinateOffsetMin, nullptr, -1000, nullptr, nullptr},
    {"Scan3dCoordinateOffsetMax of B", RegScan3dCoordinateOffsetMax, nullptr, 1000, nullptr, nullptr},
    {"Scan3dCoordinateSource", RegScan3dCoordinateSource,
     [](Device &d) { Select(d, RegScan3dCoordinateSource, 2); }, 2, nullptr, nullptr},
    {"TriggerMode lock of AcquisitionActive under FrameStart", RegTriggerModeLock,
     [](Device &d) {
         // FrameStart is switched on in the store alone, because the lock is worked out from the
         // store: the row allows no SDK call. Selecting trigger 2, AcquisitionActive, then makes
         // the lock read 1.
         d.config->triggers[TriggerFrameStart].mode = true;
         Select(d, RegTriggerSelector, 2);
     },
     1, nullptr, nullptr},
    {"TriggerActivation", RegTriggerActivation, nullptr, 0, nullptr, nullptr},
    {"TriggerDelay", RegTriggerDelay, Property("TriggerDelay", "12.5"), 12.5, nullptr, "GetTriggerDelay\r"},
    {"TriggerDivider is the step plus 1", RegTriggerDivider, Property("TriggerEncoderStep", "3"), 4, nullptr,
     "GetTriggerEncoderStep\r"},
    {"TriggerDivider of step 0", RegTriggerDivider, Property("TriggerEncoderStep", "0"), 1, nullptr,
     "GetTriggerEncoderStep\r"},
    {"LineSelector", RegLineSelector, [](Device &d) { Select(d, RegLineSelector, 3); }, 3, nullptr, nullptr},
    {"LineMode of a user output", RegLineMode, Property("EA1Function", "4"), 1, nullptr, "GetEA1Function\r"},
    {"LineInverter", RegLineInverter, Property("EA1InputFunction", "0"), 1, nullptr, "GetEA1InputFunction\r"},
    {"LineStatus of Line3", RegLineStatus,
     [](Device &d) {
         d.sdk.SetProperty("IOState", "5");
         Select(d, RegLineSelector, 2);
     },
     1, nullptr, "GetIOState\r"},
    {"LineStatus of Line2", RegLineStatus,
     [](Device &d) {
         // The same state seen from Line2: selector 1 picks bit 1 of 0101, which is clear, so the
         // answer is 0. Together the two rows catch a handler that returns the whole word or picks
         // the bit of a neighbouring line.
         d.sdk.SetProperty("IOState", "5");
         Select(d, RegLineSelector, 1);
     },
     0, nullptr, "GetIOState\r"},
    {"LineStatusAll", RegLineStatusAll, Property("IOState", "13"), 13, nullptr, "GetIOState\r"},
    {"LineSource of a timer output", RegLineSource, Property("EA1Function", "2"), 1, nullptr, "GetEA1Function\r"},
    {"UserOutputValue", RegUserOutputValue, Property("EA1OutputFunction", "1"), 1, nullptr,
     "GetEA1OutputFunction\r"},
    {"OutputFunction", RegOutputFunction, Property("EA1Output", "2"), 2, nullptr, "GetEA1Output\r"},
    {"InputLoad", RegInputLoad, Property("EA1InputLoad", "1"), 1, nullptr, "GetEA1InputLoad\r"},
    {"TimerDuration", RegTimerDuration, Property("SyncOut", "250"), 250, nullptr, "GetSyncOut\r"},
    {"TimerDelay", RegTimerDelay, Property("SyncOutDelay", "75.5"), 75.5, nullptr, "GetSyncOutDelay\r"},
    {"EncoderSelector", RegEncoderSelector, [](Device &d) { Select(d, RegEncoderSelector, 1); }, 1, nullptr,
     nullptr},
    {"EncoderSourceA on Line1", RegEncoderSourceA, Property("EA1Function", "5"), 1, nullptr, "GetEA1Function\r"},
    {"EncoderSourceB on Line2", RegEncoderSourceB, Property("EA2Function", "5"), 1, nullptr, "GetEA2Function\r"},
    {"EncoderOutputMode", RegEncoderOutputMode, Property("EncoderTriggerFunction", "4"), 4, nullptr,
     "GetEncoderTriggerFunction\r"},
    {"EncoderResetSource on Line3", RegEncoderResetSource, Property("EA3FunctionResetCounter", "1"), 3, nullptr,
     "GetEA3FunctionResetCounter\r"},
    {"EncoderResetActivation of the reset line", RegEncoderResetActivation,
     [](Device &d) {
         d.config->encoderResetLine = 2;
         d.sdk.SetProperty("EA2ResetCounterSignaledge", "2");
     },
     2, nullptr, "GetEA2ResetCounterSignaledge\r"},
    {"EncoderValue is signed", RegEncoderValue, [](Device &d) {
         // The profile state keeps the counter unsigned. 0xFFFFFFFE read as a signed 32-bit number
         // is -2, so a register that widened or clamped the value would not match. The value comes
         // from the last profile stored and needs no sensor read.
         ProfileState state;
         state.encoder = 0xFFFFFFFEu;
         d.config->SetLastProfile(state);
     }, -2,
     nullptr, nullptr},
    {"SignalEnable", RegSignalEnable, Property("SignalEnable", "2"), 2, nullptr, "GetSignalEnable\r"},
    {"SignalSelection", RegSignalSelection, Property("SignalSelection", "3"), 3, nullptr, "GetSignalSelection\r"},
    {"SignalWidthMin", RegSignalWidthMin, Property("SignalWidthMin", "5"), 5, nullptr, "GetSignalWidthMin\r"},
    {"SignalWidthMax", RegSignalWidthMax, Property("SignalWidthMax", "40"), 40, nullptr, "GetSignalWidthMax\r"},
    {"SignalStrengthMin", RegSignalStrengthMin, Property("SignalStrengthMin", "100"), 100, nullptr,
     "GetSignalStrengthMin\r"},
    {"DeviceUserID, its words joined by one blank", RegDeviceUserID, Property("UserString", "  my   sensor \r"), 0,
     "my sensor", "GetUserString\r"},
    {"DeviceVendorName", RegDeviceVendorName, Property("Producer", "Tarvik Dru GmbH"), 0, "Tarvik Dru GmbH",
     "GetProducer\r"},
    {"DeviceModelName", RegDeviceModelName, Property("OrderNumber", "Zeph2-100"), 0, "Zeph2-100", "GetOrderNumber\r"},
    {"DeviceVersion", RegDeviceVersion, Property("ProductVersion", "2.1"), 0, "2.1", "GetProductVersion\r"},
    {"DeviceFirmwareVersion", RegDeviceFirmwareVersion, Property("FirmwareVersion", "4.7.1"), 0, "4.7.1",
     "GetFirmwareVersion\r"},
    {"DeviceSerialNumber", RegDeviceSerialNumber, Property("SerialNumber", "678"), 0, "678", "GetSerialNumber\r"},
    {"DeviceTemperature", RegDeviceTemperature, Property("Temperature", "41.5"), 41.5, nullptr, "GetTemperature\r"},
    {"Scan3dAxisMin of C", RegScan3dAxisMin, [](Device &d) { Select(d, RegScan3dCoordinateSelector, 2); }, 80,
     nullptr, nullptr},
    {"Scan3dAxisMax of C", RegScan3dAxisMax, [](Device &d) { Select(d, RegScan3dCoordinateSelector, 2); }, 120.96,
     nullptr, nullptr},
    {"Scan3dAxisMinStart", RegScan3dAxisMinStart, nullptr, -30, nullptr, nullptr},
    {"Scan3dAxisMaxStart", RegScan3dAxisMaxStart, nullptr, 30, nullptr, nullptr},
    {"Line1 free for a trigger", RegLine1TriggerSourceAvailable, nullptr, 1, nullptr, "GetEA1Function\r"},
    {"Line2 free for a trigger", RegLine2TriggerSourceAvailable, nullptr, 1, nullptr, "GetEA2Function\r"},
    {"Line3, an output, not for a trigger", RegLine3TriggerSourceAvailable, [](Device &d) { LineFunction(d, 3, 4); },
     0, nullptr, nullptr},
    {"Line4 free for a trigger", RegLine4TriggerSourceAvailable, nullptr, 1, nullptr, nullptr},
    {"Line1 free for the encoder reset", RegLine1ResetSourceAvailable, nullptr, 1, nullptr, "GetEA1Function\r"},
    {"Line2, an output, not for the encoder reset", RegLine2ResetSourceAvailable,
     [](Device &d) { LineFunction(d, 2, 2); }, 0, nullptr, nullptr},
    {"Line3, the line trigger's, not for the encoder reset", RegLine3ResetSourceAvailable,
     [](Device &d) { d.config->triggers[TriggerLineStart] = TriggerSettings{true, 3}; }, 0, nullptr, nullptr},
    {"Line4, the encoder reset's own", RegLine4ResetSourceAvailable,
     [](Device &d) { d.config->encoderResetLine = 4; }, 1, nullptr, nullptr},
    {"Line1, an output, not for the encoder", RegLine1EncoderSourceAvailable,
     [](Device &d) { LineFunction(d, 1, 4); }, 0, nullptr, "GetEA1Function\r"},
    {"Line2 free for the encoder", RegLine2EncoderSourceAvailable, nullptr, 1, nullptr, "GetEA1Function\r"},
    {"selected line, a trigger input, not for an output", RegLineOutputAvailable,
     [](Device &d) {
         // TriggerSettings holds the mode and the source, and source 4 is Line4. Line selectors
         // count from 0, so 3 names that same line. A line that feeds a trigger which is on cannot
         // be offered as an output, hence 0.
         d.config->triggers[TriggerFrameStart] = TriggerSettings{true, 4};
         Select(d, RegLineSelector, 3);
     },
     0, nullptr, nullptr},
    {"Scan3d scale and offset of B unlocked", RegScan3dScaleOffsetLock, nullptr, 0, nullptr, nullptr},
    {"Scan3d scale and offset of C locked", RegScan3dScaleOffsetLock,
     [](Device &d) { Select(d, RegScan3dCoordinateSelector, 2); }, 1, nullptr, nullptr},
};

// The value \a row expects, read through the port by the register's own type.
void ExpectValue(Device &d, const ReadRow &row)
{
    // The register's own descriptor chooses the buffer and the comparison, so a row does not have
    // to say what type it tests.
    const RegisterDescriptor &reg = Device::Reg(row.id);
    switch (reg.type) {
    case RegTypeUInt32: {
        // A start value that no row expects. A read that reported success without writing the
        // buffer would leave it standing and fail the comparison.
        uint32_t v = 0xDEADBEEF;
        ASSERT_EQ(d.ReadWord(row.id, v), GC_ERR_SUCCESS) << Device::LastError().text;
        EXPECT_EQ(v, uint32_t(row.number));
        break;
    }
    case RegTypeInt32: {
        uint32_t v = 0;
        // The port hands over four raw bytes, so the word helper serves signed registers too. The
        // cast afterwards turns 0xFFFFFFFE into -2.
        ASSERT_EQ(d.ReadWord(row.id, v), GC_ERR_SUCCESS) << Device::LastError().text;
        EXPECT_EQ(int32_t(v), int32_t(row.number));
        break;
    }
    case RegTypeFloat32: {
        float v = -12345;
        ASSERT_EQ(d.ReadFloat(row.id, v), GC_ERR_SUCCESS) << Device::LastError().text;
        // Numbers such as 0.01 or 120.96 have no exact float form. The expected double is narrowed
        // to float first and then compared with gtest's tolerance of 4 units in the last place, so
        // the row tests the value and not the rounding.
        EXPECT_FLOAT_EQ(v, float(row.number));
        break;
    }
    case RegTypeString: {
        std::string v;
        ASSERT_EQ(d.ReadText(row.id, v), GC_ERR_SUCCESS) << Device::LastError().text;
        EXPECT_EQ(v, row.text);
        break;
    }
    // Raw blocks have no number or text to compare; they are tested through ReadRaw. A row that
    // names one is stopped here instead of passing without a check.
    default: FAIL() << "no numeric or string register";
    }
}

} // namespace

// Each readable register answers its own source: a value set in the scripted sensor (or the
// store) only for that register, so a handler that read another feature, forgot the
// conversion or answered a stale store value fails its row.
TEST(RemoteDeviceRegisters, ReadsAnswerTheSensorOrTheStoreWithTheirConversion)
{
    for (const ReadRow &row : kReads) {
        SCOPED_TRACE(row.why);
        // Built inside the loop, so that a selector, a scripted value or a store change of one row
        // cannot help or spoil the next.
        Device d;
        if (row.setup)
            row.setup(d);
        // Both the open and the setup talk to the sensor. Dropping their calls leaves just those
        // of the one read that follows.
        d.sdk.ClearLog();
        ExpectValue(d, row);
        const Texts reads = d.sdk.ReadNames();
        if (row.command == nullptr) {
            // The whole log is examined here, not just the reads: a register answered from the
            // store must make no SDK call of any kind. The index into the reads is guarded because
            // the log may hold calls that are not reads.
            EXPECT_TRUE(d.sdk.Log().empty()) << "the read went to the SDK: " << (reads.empty() ? "" : reads[0]);
        } else {
            EXPECT_NE(std::find(reads.begin(), reads.end(), row.command), reads.end()) << row.command;
        }
        EXPECT_TRUE(d.sdk.WriteTexts().empty()) << "a read wrote to the sensor";
    }
}

namespace {

// One write: the value, the commands the sensor must receive (all of them and in order when
// exact, else at least these), and what must hold afterwards.
struct WriteRow
{
    const char *why;
    uint32_t id;
    Setup setup;
    // Cast to the register's type by WriteValue. Fractions are used on purpose where a float
    // register truncates, as 99.9 does for ExposureTime.
    double number;
    const char *text;
    Texts writes;
    // False lets other commands surround the listed ones. EncoderResetSource uses it, since its
    // write also clears other functions of the line.
    bool exact;
    // Looks at the store or the control state after the write. Null where the commands sent
    // already say everything.
    std::function<void(Device &)> check;
};

// NaN and infinity may be used only with float registers: converting them to uint32_t is undefined
// in C++. A string register needs a non-null text. ADD_FAILURE does not leave the function, so
// GC_ERR_ERROR is returned after it; some refusal rows expect that very code, but the recorded
// failure still fails the test.
GC_ERROR WriteValue(Device &d, uint32_t id, double number, const char *text)
{
    switch (Device::Reg(id).type) {
    case RegTypeUInt32: return d.WriteWord(id, uint32_t(number));
    case RegTypeFloat32: return d.WriteFloat(id, float(number));
    case RegTypeString: return d.WriteText(id, text);
    default: ADD_FAILURE() << "no writable type"; return GC_ERR_ERROR;
    }
}

// Component 0 is the intensity and 1 the range. The region is selected first, because the
// component is one of the profiles' region.
void ProfilesComponent(Device &d, uint32_t component)
{
    Select(d, RegRegionSelector, 1);
    Select(d, RegComponentSelector, component);
}

// Line 2 resets the encoders, in the sensor and in the store alike.
void ResetLine2(Device &d)
{
    // The line recorded in the store decides where EncoderResetActivation is written: with 2 the
    // command is SetEA2ResetCounterSignaledge.
    d.sdk.SetProperty("EA2FunctionResetCounter", "1");
    d.config->encoderResetLine = 2;
}

// Worked conversions: a line rate of 500.7 is cut to 500, and 1000000 / 500 gives a line time of
// 2000 us. A timer duration of 250.9 is sent as 250. A divider of 10 is sent as step 9, so 1
// becomes 0. Line selector 2 means line number 3. An empty list with the exact flag is a statement
// too: the write succeeds and the sensor hears nothing.
const WriteRow kWrites[] = {
    {"Width", RegWidth, nullptr, 1024, nullptr, {"SetROI1WidthX=1024\r"}, true,
     [](Device &d) { EXPECT_EQ(d.config->regions[0].width, 1024u); }},
    {"Height of Region0", RegHeight, nullptr, 512, nullptr, {"SetROI1HeightZ=512\r"}, true,
     [](Device &d) { EXPECT_EQ(d.config->regions[0].height, 512u); }},
    {"Height of the profiles", RegHeight, [](Device &d) { Select(d, RegRegionSelector, 1); }, 200, nullptr,
     {"SetAmountProfilesY=200\r"}, true, [](Device &d) { EXPECT_EQ(d.config->regions[1].height, 200u); }},
    {"line rate truncated to whole lines per second", RegAcquisitionLineRate, nullptr, 500.7, nullptr,
     {"SetAcquisitionLineTime=2000\r"}, true, [](Device &d) { EXPECT_FLOAT_EQ(d.config->lineTime, 2000.0f); }},
    {"RegionMode On of Region0 switches to images", RegRegionMode, nullptr, 1, nullptr,
     {"SetCameraMode=1\r", "SetAcquisitionLineTime=1000000\r"}, true,
     [](Device &d) { EXPECT_FALSE(d.control->IsProfileMode()); }},
    {"AcquisitionMode is ignored", RegAcquisitionMode, nullptr, 1, nullptr, {}, true, nullptr},
    {"ExposureTime truncated, then the registers update", RegExposureTime, nullptr, 99.9, nullptr,
     {"SetExposureTime=99\r", "SetCameraRegistersUpdateForce\r"}, true, nullptr},
    {"AcquisitionStart", RegAcquisitionStart, nullptr, 1, nullptr, {"SetAcquisitionStart\r"}, true,
     [](Device &d) { EXPECT_TRUE(d.control->IsRunning()); }},
    {"TriggerSoftware of LineStart on Software while acquiring", RegTriggerSoftware,
     [](Device &d) { SoftwareLineStart(d, 1, true); },
     1, nullptr, {"SetTriggerSoftware\r"}, true, nullptr},
    {"TriggerSoftware of LineStart before the start sends nothing", RegTriggerSoftware,
     [](Device &d) { SoftwareLineStart(d, 1, false); },
     1, nullptr, {}, true, nullptr},
    {"AcquisitionStop", RegAcquisitionStop, nullptr, 1, nullptr, {"SetAcquisitionStop\r"}, true,
     [](Device &d) { EXPECT_FALSE(d.control->IsRunning()); }},
    {"ChunkModeActive off", RegChunkModeActive, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_FALSE(d.config->IsChunkModeActive()); }},
    {"ComponentEnable off for the intensity", RegComponentEnable, [](Device &d) { ProfilesComponent(d, 0); }, 0,
     nullptr, {}, true, [](Device &d) { EXPECT_FALSE(d.config->IsIntensityEnabled()); }},
    {"DecimationHorizontal 2 halves width and offset", RegDecimationHorizontal,
     [](Device &d) {
         // Put in the store without a command, so the log starts empty. Decimation 2 is step 1;
         // the width goes from 1024 to 512 and the offset from 100 to 50, so the region still
         // covers the same part of the sensor. The step is sent first, then the width, then the
         // offset.
         d.config->regions[0].width = 1024;
         d.config->regions[0].offsetX = 100;
     },
     2, nullptr, {"SetROI1StepX=1\r", "SetROI1WidthX=512\r", "SetROI1OffsetX=50\r"}, true,
     [](Device &d) { EXPECT_EQ(d.config->decimationHorizontal, 2); }},
    {"DecimationVertical 2", RegDecimationVertical, nullptr, 2, nullptr,
     {"SetROI1StepZ=1\r", "SetROI1HeightZ=512\r", "SetROI1OffsetZ=0\r"}, true,
     [](Device &d) { EXPECT_EQ(d.config->decimationVertical, 2); }},
    {"PixelFormat of the range", RegPixelFormat, [](Device &d) { ProfilesComponent(d, 1); }, PixelFormatMono16,
     nullptr, {}, true, [](Device &d) { EXPECT_EQ(d.config->GetRangeFormat(), uint32_t(PixelFormatMono16)); }},
    // Region0's image is always Mono8: writing it there must not reach the profiles' range,
    // although the stored component selector still names the range.
    {"PixelFormat Mono8 of Region0 leaves the profiles' formats", RegPixelFormat,
     [](Device &d) {
         ProfilesComponent(d, 1);
         Select(d, RegRegionSelector, 0);
     },
     PixelFormatMono8, nullptr, {}, true,
     [](Device &d) {
         // These are the formats the device opened with, since the setup moves only selectors.
         // Both are checked because a misdirected Mono8 could land in either component.
         EXPECT_EQ(d.config->GetRangeFormat(), uint32_t(PixelFormatCoord3D_ABC32f));
         EXPECT_EQ(d.config->GetIntensityFormat(), uint32_t(PixelFormatMono10));
     }},
    {"ComponentSelector", RegComponentSelector, [](Device &d) { Select(d, RegRegionSelector, 1); }, 1, nullptr, {},
     true, [](Device &d) { EXPECT_EQ(d.config->GetComponentSelector(), 1); }},
    {"ChunkComponentSelector", RegChunkComponentSelector, nullptr, 1, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetChunkComponentSelector(), 1); }},
    {"DeviceFeaturePersistenceStart is ignored", RegDeviceFeaturePersistenceStart, nullptr, 1, nullptr, {}, true,
     nullptr},
    {"DeviceFeaturePersistenceEnd is ignored", RegDeviceFeaturePersistenceEnd, nullptr, 1, nullptr, {}, true,
     nullptr},
    {"DeviceRegistersStreamingStart is ignored", RegDeviceRegistersStreamingStart, nullptr, 1, nullptr, {}, true,
     nullptr},
    {"DeviceRegistersStreamingEnd is ignored", RegDeviceRegistersStreamingEnd, nullptr, 1, nullptr, {}, true,
     nullptr},
    {"GenDCStreamingMode off", RegGenDCStreamingMode, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_FALSE(d.config->IsGenDCStreaming()); }},
    {"TriggerSoftware of FrameStart on Software starts a frame", RegTriggerSoftware,
     [](Device &d) {
         // For FrameStart the software trigger is an acquisition start and not SetTriggerSoftware,
         // and it works here without a start before it. The trigger has to be selected, sourced
         // and switched on first: with the mode left off the same write is refused.
         Select(d, RegTriggerSelector, TriggerFrameStart);
         ASSERT_EQ(d.WriteWord(RegTriggerSource, TriggerSourceSoftware), GC_ERR_SUCCESS);
         ASSERT_EQ(d.WriteWord(RegTriggerMode, 1), GC_ERR_SUCCESS);
     },
     1, nullptr, {"SetAcquisitionStart\r"}, true, nullptr},
    {"ChunkEnable of the picture counter off", RegChunkPictureCounterEnabled, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_FALSE(d.config->IsChunkPictureCounterEnabled()); }},
    {"ChunkEnable of the encoder off", RegChunkEncoderEnabled, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_FALSE(d.config->IsChunkEncoderEnabled()); }},
    {"ChunkEnable of the user IO off", RegChunkUserIOEnabled, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_FALSE(d.config->IsChunkUserIOEnabled()); }},
    {"TriggerSelector", RegTriggerSelector, nullptr, 2, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetTriggerSelector(), 2); }},
    {"TriggerMode On of LineStart with Software", RegTriggerMode, nullptr, 1, nullptr, {"SetTriggerSource=3\r"}, true,
     [](Device &d) { EXPECT_TRUE(d.config->triggers[TriggerLineStart].mode); }},
    {"TriggerSource of a trigger that is off is only kept", RegTriggerSource, nullptr, 2, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->triggers[TriggerLineStart].source, 2); }},
    {"RegionSelector Scan3dExtraction0", RegRegionSelector, nullptr, 1, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetRegionSelector(), 1); }},
    {"OffsetX", RegOffsetX, [](Device &d) { d.config->regions[0].width = 1024; }, 64, nullptr,
     {"SetROI1OffsetX=64\r"}, true, [](Device &d) { EXPECT_EQ(d.config->regions[0].offsetX, 64u); }},
    {"OffsetY", RegOffsetY, [](Device &d) { d.config->regions[0].height = 512; }, 100, nullptr,
     {"SetROI1OffsetZ=100\r"}, true, [](Device &d) { EXPECT_EQ(d.config->regions[0].offsetY, 100u); }},
    {"Scan3dCoordinateSelector", RegScan3dCoordinateSelector, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetScan3dCoordinateSelector(), 0); }},
    {"Scan3dCoordinateScale of B in every format", RegScan3dCoordinateScale, nullptr, 0.5, nullptr, {}, true,
     [](Device &d) {
         // The scale is stored once per range format, and one write has to reach all of those
         // entries. Otherwise a later change of the format would bring back the old scale. The
         // index 1 is coordinate B, the one selected at the open.
         for (int f = 0; f < kRangeFormatCount; ++f)
             EXPECT_FLOAT_EQ(d.config->scan3d[f][1].scale, 0.5f);
     }},
    {"Scan3dCoordinateOffset of B", RegScan3dCoordinateOffset, nullptr, 12.5, nullptr, {}, true,
     [](Device &d) { EXPECT_FLOAT_EQ(d.config->scan3d[0][1].offset, 12.5f); }},
    {"Scan3dCoordinateSource", RegScan3dCoordinateSource, nullptr, 0, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetScan3dCoordinateSource(), 0); }},
    {"TriggerDelay truncated", RegTriggerDelay, TriggerFromLine1, 12.7, nullptr, {"SetTriggerDelay=12\r"}, true,
     nullptr},
    {"TriggerDivider 1 is step 0", RegTriggerDivider, TriggerFromLine1, 1, nullptr, {"SetTriggerEncoderStep=0\r"},
     true, nullptr},
    {"TriggerDivider 10 is step 9", RegTriggerDivider, TriggerFromLine1, 10, nullptr, {"SetTriggerEncoderStep=9\r"},
     true, nullptr},
    {"LineSelector", RegLineSelector, nullptr, 2, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetSelectedLineNumber(), 3); }},
    {"LineMode Output makes a user output", RegLineMode, nullptr, 1, nullptr, {"SetEA1Function=4\r"}, true, nullptr},
    {"LineInverter", RegLineInverter, nullptr, 1, nullptr, {"SetEA1InputFunction=0\r"}, true,
     [](Device &d) { EXPECT_TRUE(d.config->lines[0].inverter); }},
    {"LineSource of an output drives it from the timer", RegLineSource, Line1UserOutput, 1, nullptr,
     {"SetEA1Function=2\r"}, true, [](Device &d) { EXPECT_EQ(d.config->lines[0].source, 1); }},
    {"UserOutputValue", RegUserOutputValue, Line1UserOutput, 1, nullptr, {"SetEA1OutputFunction=1\r"}, true,
     nullptr},
    {"OutputFunction", RegOutputFunction, Line1UserOutput, 2, nullptr, {"SetEA1Output=2\r"}, true, nullptr},
    {"InputLoad", RegInputLoad, nullptr, 1, nullptr, {"SetEA1InputLoad=1\r"}, true, nullptr},
    {"TimerDuration truncated", RegTimerDuration, nullptr, 250.9, nullptr, {"SetSyncOut=250\r"}, true, nullptr},
    {"TimerDelay truncated", RegTimerDelay, nullptr, 75.5, nullptr, {"SetSyncOutDelay=75\r"}, true, nullptr},
    {"EncoderSelector", RegEncoderSelector, nullptr, 1, nullptr, {}, true,
     [](Device &d) { EXPECT_EQ(d.config->GetEncoderSelector(), 1); }},
    {"EncoderSourceA on Line1", RegEncoderSourceA, nullptr, 1, nullptr, {"SetEA1Function=5\r"}, true, nullptr},
    {"EncoderSourceB on Line2", RegEncoderSourceB, nullptr, 1, nullptr, {"SetEA2Function=5\r"}, true, nullptr},
    {"EncoderOutputMode", RegEncoderOutputMode, nullptr, 3, nullptr, {"SetEncoderTriggerFunction=3\r"}, true,
     nullptr},
    {"EncoderResetSource Line2", RegEncoderResetSource, nullptr, 2, nullptr, {"SetEA2FunctionResetCounter=1\r"},
     false, [](Device &d) { EXPECT_EQ(d.config->encoderResetLine, 2); }},
    {"EncoderResetActivation of the reset line", RegEncoderResetActivation,
     ResetLine2, 1, nullptr, {"SetEA2ResetCounterSignaledge=1\r"}, true,
     nullptr},
    {"EncoderReset", RegEncoderReset, nullptr, 1, nullptr, {"SetResetEncoder\r"}, true, nullptr},
    {"SignalEnable", RegSignalEnable, nullptr, 3, nullptr, {"SetSignalEnable=3\r"}, true,
     [](Device &d) { EXPECT_EQ(d.config->signalEnable, 3); }},
    {"SignalSelection", RegSignalSelection, nullptr, 2, nullptr, {"SetSignalSelection=2\r"}, true, nullptr},
    {"SignalWidthMin", RegSignalWidthMin, nullptr, 5, nullptr, {"SetSignalWidthMin=5\r"}, true, nullptr},
    {"SignalWidthMax", RegSignalWidthMax, nullptr, 40, nullptr, {"SetSignalWidthMax=40\r"}, true, nullptr},
    {"SignalStrengthMin", RegSignalStrengthMin, nullptr, 1023, nullptr, {"SetSignalStrengthMin=1023\r"}, true,
     nullptr},
    {"DeviceUserID without the register's padding", RegDeviceUserID, nullptr, 0, "line 7",
     {"SetUserString=line 7\r"}, true, nullptr},
    {"DeviceReset resets and disconnects", RegDeviceReset, nullptr, 1, nullptr, {"SetResetSettings\r"}, true,
     [](Device &d) { EXPECT_FALSE(d.sdk.Calls(CallKind::Disconnect).empty()); }},
    {"AsciiCommand", RegAsciiCommand, nullptr, 0, "SetLaserActive=1", {"SetLaserActive=1\r"}, true, nullptr},
};

} // namespace

TEST(RemoteDeviceRegisters, WritesSendTheirCommandsAndKeepTheirValues)
{
    for (const WriteRow &row : kWrites) {
        SCOPED_TRACE(row.why);
        Device d;
        if (row.setup)
            row.setup(d);
        // Setups that switch a trigger or start the acquisition send commands as well. They are
        // dropped here, so a row lists only what the write under test sends.
        d.sdk.ClearLog();
        ASSERT_EQ(WriteValue(d, row.id, row.number, row.text), GC_ERR_SUCCESS) << Device::LastError().text;
        const Texts sent = d.sdk.WriteTexts();
        if (row.exact) {
            // Comparing the complete list proves the order, shows that no command was repeated
            // and, for rows with an empty list, that nothing was sent.
            EXPECT_EQ(sent, row.writes);
        } else {
            for (const std::string &w : row.writes)
                EXPECT_NE(std::find(sent.begin(), sent.end(), w), sent.end()) << w;
        }
        if (row.check)
            row.check(d);
    }
}

namespace {

struct RefusalRow
{
    const char *why;
    uint32_t id;
    Setup setup;
    double number;
    const char *text;
    // Two kinds of refusal appear. GC_ERR_INVALID_PARAMETER is a value outside the limits or a
    // command not on offer. GC_ERR_ERROR marks a register that the map lets through although no
    // handler writes it; the coverage test at the end counts just those rows as written.
    GC_ERROR code;
};

constexpr GC_ERROR kBad = GC_ERR_INVALID_PARAMETER;
// Any ordered comparison with NaN is false, so a check written as "below the minimum or above the
// maximum" would let it through. The rows that use it make sure it is refused explicitly.
const double kNaN = std::nan("");

// Limits that follow from other settings are tested one step beyond them: with a width of 2000 on
// 2048 columns the largest offset is 48, so 49 is tried. A line rate of 0.5 truncates to 0, for
// which no line time exists. The infinite rate would give 1000000 / infinity = 0 as a line time,
// which is why it must be caught even when there is no known maximum to compare with.
const RefusalRow kRefusals[] = {
    {"OffsetX beyond OffsetXMax", RegOffsetX, [](Device &d) { d.config->regions[0].width = 2000; }, 49, nullptr, kBad},
    {"line rate that truncates to 0", RegAcquisitionLineRate, nullptr, 0.5, nullptr, kBad},
    {"line rate NaN", RegAcquisitionLineRate, nullptr, kNaN, nullptr, kBad},
    {"ExposureTime infinite", RegExposureTime, nullptr, HUGE_VAL, nullptr, kBad},
    // No maximum is known yet: an infinite rate would still become a line time of 0.
    {"line rate infinite while MaxFps is unknown", RegAcquisitionLineRate, [](Device &d) { d.config->maxFps = 0; },
     HUGE_VAL, nullptr, kBad},
    {"PixelFormat unknown", RegPixelFormat, [](Device &d) { ProfilesComponent(d, 1); }, 0x12345678, nullptr, kBad},
    {"PixelFormat Mono8 for the range", RegPixelFormat, [](Device &d) { ProfilesComponent(d, 1); },
     PixelFormatMono8, nullptr, kBad},
    {"PixelFormat Mono16 for the intensity", RegPixelFormat, [](Device &d) { ProfilesComponent(d, 0); },
     PixelFormatMono16, nullptr, kBad},
    {"PixelFormat Mono16 for Region0", RegPixelFormat, nullptr, PixelFormatMono16, nullptr, kBad},
    // The line source is offered only for an output line (it used to be kept for later).
    {"LineSource of an input line", RegLineSource, nullptr, 1, nullptr, kBad},
    {"Scan3dCoordinateScale NaN", RegScan3dCoordinateScale, nullptr, kNaN, nullptr, kBad},
    {"Scan3dCoordinateScale 0 where the limits hold 0", RegScan3dCoordinateScale,
     [](Device &d) {
         // With both limits at 0 the value 0 lies inside the range, so a range check alone would
         // accept it. The row demands that a scale of 0 is refused for its own sake.
         d.config->scan3d[0][1].scaleMin = 0;
         d.config->scan3d[0][1].scaleMax = 0;
     },
     0, nullptr, kBad},
    // A carriage return would end the command and make the rest a command of its own.
    {"DeviceUserID carrying a second command", RegDeviceUserID, nullptr, 0, "x\rSetResetSettings", kBad},
    {"AsciiCommand of two lines", RegAsciiCommand, nullptr, 0, "SetLaserActive=1\nSetResetSettings", kBad},
    // A trigger that is off starts nothing (a start would run the sensor free): not offered.
    {"TriggerSoftware of FrameStart on Software while its trigger is off", RegTriggerSoftware,
     [](Device &d) {
         // These are the steps of the accepted FrameStart row without the write of TriggerMode, so
         // the mode being off is the only reason for the refusal.
         Select(d, RegTriggerSelector, TriggerFrameStart);
         ASSERT_EQ(d.WriteWord(RegTriggerSource, TriggerSourceSoftware), GC_ERR_SUCCESS);
     },
     1, nullptr, kBad},
    {"TriggerSoftware of LineStart on Software while its trigger is off, acquiring", RegTriggerSoftware,
     [](Device &d) { SoftwareLineStart(d, 0, true); },
     1, nullptr, kBad},
    // Read-write in the table, yet no feature writes them.
    {"DecimationHorizontalMax", RegDecimationHorizontalMax, nullptr, 2, nullptr, GC_ERR_ERROR},
    {"ChunkScan3dOutputMode", RegChunkScan3dOutputMode, nullptr, 1, nullptr, GC_ERR_ERROR},
};

} // namespace

// A raw port write bypasses the description's limits: each value outside them is refused
// with the code the thread's last error holds, before any command leaves or any stored
// value (selector, format, trigger, line, scale) changes.
TEST(RemoteDeviceRegisters, WritesOutsideTheDescriptionsLimitsAreRefusedBeforeAnythingMoves)
{
    for (const RefusalRow &row : kRefusals) {
        SCOPED_TRACE(row.why);
        Device d;
        if (row.setup)
            row.setup(d);
        d.sdk.ClearLog();
        // Taken after the setup, because the setup itself may change the store. It flattens the
        // stored values into one list, so a change the row did not think of shows up as well.
        const std::vector<double> before = StoreFingerprint(*d.config);
        EXPECT_EQ(WriteValue(d, row.id, row.number, row.text), row.code);
        // The code is delivered twice, as the return value and in the thread's last error, and a
        // consumer may look at either. They must agree.
        EXPECT_EQ(Device::LastError().code, row.code);
        // The message is evaluated only when the expectation fails, and then the list has at least
        // one element, so the index 0 never meets an empty list.
        EXPECT_TRUE(d.sdk.WriteTexts().empty()) << d.sdk.WriteTexts()[0];
        // The comparison is exact. A NaN that slipped into the store would also be noticed, since
        // NaN is not equal to itself.
        EXPECT_EQ(StoreFingerprint(*d.config), before);
    }
}

namespace {

// A sensor read that fails: the property, the SDK code, the label of the error text.
struct FailedRead
{
    uint32_t id;
    const char *property;
    int sdkCode;
    // The name exactly as the error text spells it, which is not always the register's name: the
    // read of RegSignalStrengthMin reports StrengthMin. The test compares whole texts, so a label
    // here and the text in the device have to be changed together.
    const char *label;
};

// Registers that share a property, such as LineStatus and LineStatusAll or LineMode and
// LineSource, have rows of their own, because the label must name the register that was read.
// MaxFps is given a code other than "feature not defined": a sensor that does not know MaxFps is
// no failure and reads as 4000, as the read table shows.
const FailedRead kFailedReads[] = {
    {RegWidth, "ROI1WidthX", OSTREK_READDATAFAILED, "Width"},
    {RegHeight, "ROI1HeightZ", OSTREK_READDATANOSCAN, "Height"},
    {RegAcquisitionLineRate, "AcquisitionLineTime", OSTREK_READDATANOTSUPPORTEDMODE, "AcquisitionLineRate"},
    {RegMaxFps, "MaxFps", OSTREK_READDATASMALLBUFFER, "MaxFps"},
    {RegExposureTime, "ExposureTime", OSTREK_READDATAFAILED, "ExposureTime"},
    {RegDecimationHorizontal, "ROI1StepX", OSTREK_READDATAFAILED, "DecimationHorizontal"},
    {RegDecimationVertical, "ROI1StepZ", OSTREK_READDATAFEATURENOTDEFINED, "DecimationVertical"},
    {RegSensorWidth, "PixelXMax", OSTREK_READDATAFAILED, "SensorWidth"},
    {RegSensorHeight, "PixelZMax", OSTREK_READDATAFAILED, "SensorHeight"},
    {RegOffsetX, "ROI1OffsetX", OSTREK_READDATAFAILED, "OffsetX"},
    {RegOffsetY, "ROI1OffsetZ", OSTREK_READDATAFAILED, "OffsetY"},
    {RegTriggerDelay, "TriggerDelay", OSTREK_READDATAFAILED, "TriggerDelay"},
    {RegTriggerDivider, "TriggerEncoderStep", OSTREK_READDATAFAILED, "TriggerDivider"},
    {RegLineMode, "EA1Function", OSTREK_READDATAFAILED, "LineMode"},
    {RegLineInverter, "EA1InputFunction", OSTREK_READDATAFAILED, "LineInverter"},
    {RegLineStatus, "IOState", OSTREK_READDATAFAILED, "LineStatus"},
    {RegLineStatusAll, "IOState", OSTREK_READDATAFAILED, "LineStatursAll"},
    {RegLineSource, "EA1Function", OSTREK_READDATAFAILED, "LineSource"},
    {RegUserOutputValue, "EA1OutputFunction", OSTREK_READDATAFAILED, "UserOutputValue"},
    {RegOutputFunction, "EA1Output", OSTREK_READDATAFAILED, "OutputFunction"},
    {RegInputLoad, "EA1InputLoad", OSTREK_READDATAFAILED, "InputLoad"},
    {RegTimerDuration, "SyncOut", OSTREK_READDATAFAILED, "TimerDuration"},
    {RegTimerDelay, "SyncOutDelay", OSTREK_READDATAFAILED, "TimerDelay"},
    {RegEncoderOutputMode, "EncoderTriggerFunction", OSTREK_READDATAFAILED, "EncoderOutputMode"},
    {RegSignalEnable, "SignalEnable", OSTREK_READDATAFAILED, "SignalEnable"},
    {RegSignalSelection, "SignalSelection", OSTREK_READDATAFAILED, "SignalSelection"},
    {RegSignalWidthMin, "SignalWidthMin", OSTREK_READDATAFAILED, "SignalWidthMin"},
    {RegSignalWidthMax, "SignalWidthMax", OSTREK_READDATAFAILED, "SignalWidtMax"},
    {RegSignalStrengthMin, "SignalStrengthMin", OSTREK_READDATAFAILED, "StrengthMin"},
    {RegDeviceUserID, "UserString", OSTREK_READDATAFAILED, "DeviceUserID"},
    {RegDeviceVendorName, "Producer", OSTREK_READDATAFAILED, "DeviceVendorName"},
    {RegDeviceModelName, "OrderNumber", OSTREK_READDATAFAILED, "DeiveModelName"},
    {RegDeviceVersion, "ProductVersion", OSTREK_READDATAFAILED, "DeviceVersion"},
    {RegDeviceFirmwareVersion, "FirmwareVersion", OSTREK_READDATAFAILED, "DeviceFirmwareVersion"},
    {RegDeviceSerialNumber, "SerialNumber", OSTREK_READDATAFAILED, "DeviceSerialNumber"},
    {RegDeviceTemperature, "Temperature", OSTREK_READDATAFAILED, "DeviceTemperature"},
};

// The texts are written out instead of being built from the number, so that a change in the
// device's own formatting is noticed. The default gives a text that no answer contains; a row with
// a code not listed here therefore fails.
const char *CodeText(int code)
{
    switch (code) {
    case OSTREK_READDATAFAILED: return "-5:OSTREK_READDATAFAILED.";
    case OSTREK_READDATANOSCAN: return "-4:OSTREK_READDATANOSCAN.";
    case OSTREK_READDATAFEATURENOTDEFINED: return "-3:OSTREK_READDATAFEATURENOTDEFINED.";
    case OSTREK_READDATANOTSUPPORTEDMODE: return "-2:OSTREK_READDATANOTSUPPORTEDMODE.";
    case OSTREK_READDATASMALLBUFFER: return "-1:OSTREK_READDATASMALLBUFFER.";
    default: return "?";
    }
}

} // namespace

// A read the sensor fails never reaches the consumer as a value: the port answers the
// feature's error with a text that names it and the device, and the consumer's buffer keeps
// its bytes (not the store's last value).
TEST(RemoteDeviceRegisters, FailedSensorReadsReportTheFeatureAndNeverAStaleValue)
{
    for (const FailedRead &row : kFailedReads) {
        SCOPED_TRACE(row.label);
        Device d;
        // Set once the device is open, so the open itself still finds the property and only the
        // read under test meets the failure.
        d.sdk.FailProperty(row.property, row.sdkCode);
        std::vector<uint8_t> bytes;
        // Three codes say that the sensor has no value to give at the moment and become
        // GC_ERR_NO_DATA. The two others used in the table, feature not defined and buffer too
        // small, become GC_ERR_ABORT.
        const GC_ERROR expected =
            (row.sdkCode == OSTREK_READDATAFAILED || row.sdkCode == OSTREK_READDATANOSCAN ||
             row.sdkCode == OSTREK_READDATANOTSUPPORTEDMODE)
                ? GC_ERR_NO_DATA
                : GC_ERR_ABORT;
        EXPECT_EQ(d.ReadBytes(row.id, bytes), expected);
        // The bytes must still be the 0xEE fill throughout. A handler that copied even part of a
        // value before noticing the failure would leave other bytes behind.
        EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xEE));
        const ThreadErrorRecord e = Device::LastError();
        EXPECT_EQ(e.code, expected);
        EXPECT_EQ(e.text, std::string("Read ") + row.label + " from Zeph2-100_678 failed with code " +
                              CodeText(row.sdkCode));
    }
}

// ReportReadError is called directly, which also reaches codes that no scripted property returns,
// such as 7 and -1000. A code without a name is reported as its bare number and as an abort. The
// read-back time-out, -6, has a blank after the colon in its text, and the SDK's own codes have
// none.
TEST(RemoteDeviceRegisters, ReadErrorCodesAndTexts)
{
    struct Case { int32_t code; GC_ERROR error; const char *text; };
    const Case cases[] = {
        {0, GC_ERR_SUCCESS, nullptr},
        {-6, GC_ERR_ABORT, "-6: GENTL_READDATA_READBACKTIMEOUT."},
        {-5, GC_ERR_NO_DATA, "-5:OSTREK_READDATAFAILED."},
        {-4, GC_ERR_NO_DATA, "-4:OSTREK_READDATANOSCAN."},
        {-3, GC_ERR_ABORT, "-3:OSTREK_READDATAFEATURENOTDEFINED."},
        {-2, GC_ERR_NO_DATA, "-2:OSTREK_READDATANOTSUPPORTEDMODE."},
        {-1, GC_ERR_ABORT, "-1:OSTREK_READDATASMALLBUFFER."},
        {7, GC_ERR_ABORT, "7"},
        {-1000, GC_ERR_ABORT, "-1000"},
    };
    Device d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The record belongs to the thread and outlasts a case. Resetting it keeps the error of
        // the previous case from passing for this one, and it lets the case with code 0 show that
        // a success records no error.
        SetLastError(GC_ERR_SUCCESS, "No Error");
        EXPECT_EQ(d.remote->ReportReadError(c.code, "Width"), c.error);
        const ThreadErrorRecord e = Device::LastError();
        if (c.text == nullptr) {
            EXPECT_EQ(e.code, GC_ERR_SUCCESS);
        } else {
            EXPECT_EQ(e.code, c.error);
            EXPECT_EQ(e.text, std::string("Read Width from Zeph2-100_678 failed with code ") + c.text);
        }
    }
}

// A sensor without a user string is no failure: DeviceUserID reads empty. Any other failure
// of the same read is one.
TEST(RemoteDeviceRegisters, DeviceUserIDOfASensorWithoutOneReadsEmpty)
{
    Device d;
    // The same code makes other registers abort, DecimationVertical for example. The exception
    // holds for this one feature and this one code; the failed-read table has a row where another
    // code does fail DeviceUserID.
    d.sdk.FailProperty("UserString", OSTREK_READDATAFEATURENOTDEFINED);
    // Starts with text in it, so an empty result proves that the read really delivered an empty
    // string and did not just leave the variable alone.
    std::string text = "stale";
    ASSERT_EQ(d.ReadText(RegDeviceUserID, text), GC_ERR_SUCCESS);
    EXPECT_EQ(text, "");
}

TEST(RemoteDeviceRegisters, DeviceVendorNamePausesBeforeItsRead)
{
    Device d;
    d.sdk.SetProperty("Producer", "Tarvik");
    std::string text;
    ASSERT_EQ(d.ReadText(RegDeviceVendorName, text), GC_ERR_SUCCESS);
    // Time is scripted as well: the clock of the fake SDK records each sleep with its start and
    // length, which lets the test check the order of the pause and the read by their times.
    const std::vector<FakeClock::Sleep> sleeps = d.sdk.Clock().Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps[0].ms, 200u);
    const std::vector<SdkCall> reads = d.sdk.Calls(CallKind::Read);
    // One read and no more. A retry or an extra query would make it unclear which read the pause
    // belongs to.
    ASSERT_EQ(reads.size(), 1u);
    // Times are in nanoseconds and the pause is 200 ms, so the read may start no earlier than 200
    // * 1000000 ns after the pause began. Checking the time of the read, and not only that a pause
    // took place, rules out a pause that comes after it.
    EXPECT_GE(reads[0].timeNs, sleeps[0].startNs + 200 * 1000000LL);
}

// A read-back that never confirms a recent write ends in the read-back time-out, which the
// register reports as an abort with its own text.
TEST(RemoteDeviceRegisters, ReadBackTimeOutIsAnAbort)
{
    Device d;
    // The sensor accepts the command but keeps its old value. The property stays at 3 while the
    // write asked for 5, so the read-back can never see the value it waits for.
    d.sdk.SetWriteRule("SignalWidthMax", IgnoreWrite());
    d.sdk.SetProperty("SignalWidthMax", "3");
    // The write itself succeeds, since the command was accepted. The missing confirmation comes to
    // light at the next read of the register.
    ASSERT_EQ(d.WriteWord(RegSignalWidthMax, 5), GC_ERR_SUCCESS);
    // A fill pattern again: neither the 3 the sensor holds nor the 5 that was written may appear
    // in the consumer's variable.
    uint32_t v = 0xEEEEEEEE;
    EXPECT_EQ(d.ReadWord(RegSignalWidthMax, v), GC_ERR_ABORT);
    EXPECT_EQ(v, 0xEEEEEEEEu);
    EXPECT_EQ(Device::LastError().text,
              "Read SignalWidtMax from Zeph2-100_678 failed with code -6: GENTL_READDATA_READBACKTIMEOUT.");
}

// In a new session, selecting the profiles and switching them on (they are on) sends the
// sensor nothing: its line rate stays as it was.
TEST(RemoteDeviceRegisters, RegionModeOfTheModeInForceSendsNothing)
{
    Device d;
    // 1000000 / 1250 = 800 lines per second. It is changed behind the store's back after the open,
    // so a needless write of a remembered line time would overwrite it.
    d.sdk.SetProperty("AcquisitionLineTime", "1250");  // 800 Hz
    ASSERT_EQ(d.WriteWord(RegRegionSelector, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(d.WriteWord(RegRegionMode, 1), GC_ERR_SUCCESS);
    EXPECT_TRUE(d.sdk.WriteTexts().empty()) << d.sdk.WriteTexts()[0];
    float rate = 0;
    // A second proof beside the empty log: the rate is still worked out from the sensor's 1250 us
    // and is neither a stored rate nor the 1 Hz of the image mode.
    ASSERT_EQ(d.ReadFloat(RegAcquisitionLineRate, rate), GC_ERR_SUCCESS);
    EXPECT_FLOAT_EQ(rate, 800.0f);
}

namespace {

// A write one of whose commands the sensor refuses: the register and value, a setup that
// makes the write send, the command refused (its name, as before "=") and the text answered.
struct RefusedWriteRow
{
    const char *why;
    uint32_t id;
    Setup setup;
    double number;
    const char *text;
    // The command name without "=" and value. The test also compares it with the start of the last
    // command sent.
    const char *refused;
    const char *answer;
    // Runs after the common checks, on the same device, with the refusal still in force unless the
    // check clears it. Null where the unchanged store says enough.
    std::function<void(Device &)> check;
};

const char *const kRefusedText = "Sending Command to Sensor failed.";

// RegionMode is the row with a text of its own, and only for its camera mode command. ExposureTime
// has two rows because it sends two commands and either can be the one refused. Setups put the
// device where the write really sends something: a trigger that is off, for example, would keep a
// new source and never reach the refused command.
const RefusedWriteRow kRefusedWrites[] = {
    {"Width", RegWidth, nullptr, 1024, nullptr, "SetROI1WidthX", kRefusedText, nullptr},
    {"Height of Region0", RegHeight, nullptr, 512, nullptr, "SetROI1HeightZ", kRefusedText, nullptr},
    {"Height of the profiles", RegHeight, [](Device &d) { Select(d, RegRegionSelector, 1); }, 200, nullptr,
     "SetAmountProfilesY", kRefusedText, nullptr},
    {"OffsetX", RegOffsetX, [](Device &d) { d.config->regions[0].width = 1024; }, 64, nullptr, "SetROI1OffsetX",
     kRefusedText, nullptr},
    {"OffsetY", RegOffsetY, [](Device &d) { d.config->regions[0].height = 512; }, 100, nullptr, "SetROI1OffsetZ",
     kRefusedText, nullptr},
    {"AcquisitionLineRate", RegAcquisitionLineRate, nullptr, 500, nullptr, "SetAcquisitionLineTime", kRefusedText,
     nullptr},
    {"DecimationHorizontal", RegDecimationHorizontal, nullptr, 2, nullptr, "SetROI1StepX", kRefusedText, nullptr},
    {"DecimationVertical", RegDecimationVertical, nullptr, 2, nullptr, "SetROI1StepZ", kRefusedText, nullptr},
    {"RegionMode", RegRegionMode, nullptr, 1, nullptr, "SetCameraMode", "change RegionMode failed.",
     [](Device &d) { EXPECT_TRUE(d.control->IsProfileMode()); }},
    {"ExposureTime", RegExposureTime, nullptr, 500, nullptr, "SetExposureTime", kRefusedText, nullptr},
    {"ExposureTime's register update", RegExposureTime, nullptr, 500, nullptr, "SetCameraRegistersUpdateForce",
     kRefusedText, nullptr},
    // The stream must not take the sensor for started: a later start sends again.
    {"AcquisitionStart", RegAcquisitionStart, nullptr, 1, nullptr, "SetAcquisitionStart", kRefusedText,
     [](Device &d) {
         // A start counts only once the sensor took it. If the device recorded it earlier, the
         // layout would stay locked with no acquisition running, and the retry below might be
         // skipped as a start already made.
         EXPECT_FALSE(d.control->IsRunning());
         EXPECT_FALSE(d.control->IsLayoutLocked());
         d.sdk.ClearWriteFailure("SetAcquisitionStart");
         d.sdk.ClearLog();
         EXPECT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);
         EXPECT_EQ(d.sdk.WriteTexts(), Texts{"SetAcquisitionStart\r"});
     }},
    {"AcquisitionStop", RegAcquisitionStop, [](Device &d) { ASSERT_EQ(d.WriteWord(RegAcquisitionStart, 1), 0); }, 1,
     nullptr, "SetAcquisitionStop", kRefusedText, [](Device &d) { EXPECT_TRUE(d.control->IsRunning()); }},
    // Switched on through the port, so the sensor holds the software trigger too: the check
    // of the command's availability reads the trigger back from it.
    {"TriggerSoftware", RegTriggerSoftware,
     [](Device &d) {
         Select(d, RegTriggerMode, 1);
         ASSERT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);
     },
     1, nullptr, "SetTriggerSoftware", kRefusedText, nullptr},
    {"TriggerSoftware of FrameStart on Software", RegTriggerSoftware,
     [](Device &d) {
         // The acquisition is started in the setup, before the test arranges the refusal, so that
         // start succeeds. The software trigger of FrameStart then sends the same command once
         // more and meets the refusal.
         Select(d, RegTriggerSelector, TriggerFrameStart);
         Select(d, RegTriggerSource, TriggerSourceSoftware);
         Select(d, RegTriggerMode, 1);
         ASSERT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);
     },
     1, nullptr, "SetAcquisitionStart", kRefusedText, nullptr},
    {"TriggerMode", RegTriggerMode, nullptr, 1, nullptr, "SetTriggerSource", kRefusedText, nullptr},
    {"TriggerSource of a trigger that is on", RegTriggerSource,
     [](Device &d) { d.config->triggers[TriggerLineStart] = TriggerSettings{true, TriggerSourceSoftware}; }, 2,
     nullptr, "SetTriggerSource", kRefusedText, nullptr},
    {"TriggerDelay", RegTriggerDelay, TriggerFromLine1, 12, nullptr, "SetTriggerDelay", kRefusedText, nullptr},
    {"TriggerDivider", RegTriggerDivider, TriggerFromLine1, 10, nullptr, "SetTriggerEncoderStep", kRefusedText,
     nullptr},
    {"LineMode", RegLineMode, nullptr, 1, nullptr, "SetEA1Function", kRefusedText, nullptr},
    {"LineInverter", RegLineInverter, nullptr, 1, nullptr, "SetEA1InputFunction", kRefusedText, nullptr},
    {"LineSource of an output", RegLineSource, [](Device &d) { LineFunction(d, 1, 4); }, 1, nullptr,
     "SetEA1Function", kRefusedText, nullptr},
    {"UserOutputValue", RegUserOutputValue, Line1UserOutput, 1, nullptr, "SetEA1OutputFunction", kRefusedText,
     nullptr},
    {"OutputFunction", RegOutputFunction, Line1UserOutput, 2, nullptr, "SetEA1Output", kRefusedText, nullptr},
    {"InputLoad", RegInputLoad, nullptr, 1, nullptr, "SetEA1InputLoad", kRefusedText, nullptr},
    {"TimerDuration", RegTimerDuration, nullptr, 250, nullptr, "SetSyncOut", kRefusedText, nullptr},
    {"TimerDelay", RegTimerDelay, nullptr, 75, nullptr, "SetSyncOutDelay", kRefusedText, nullptr},
    {"EncoderSourceA", RegEncoderSourceA, nullptr, 1, nullptr, "SetEA1Function", kRefusedText, nullptr},
    {"EncoderSourceB", RegEncoderSourceB, nullptr, 1, nullptr, "SetEA2Function", kRefusedText, nullptr},
    {"EncoderOutputMode", RegEncoderOutputMode, nullptr, 3, nullptr, "SetEncoderTriggerFunction", kRefusedText,
     nullptr},
    {"EncoderResetSource", RegEncoderResetSource, nullptr, 2, nullptr, "SetEA2FunctionLaserOff", kRefusedText,
     nullptr},
    {"EncoderResetActivation", RegEncoderResetActivation, ResetLine2, 1,
     nullptr, "SetEA2ResetCounterSignaledge", kRefusedText, nullptr},
    {"EncoderReset", RegEncoderReset, nullptr, 1, nullptr, "SetResetEncoder", kRefusedText, nullptr},
    {"SignalEnable", RegSignalEnable, nullptr, 3, nullptr, "SetSignalEnable", kRefusedText, nullptr},
    {"SignalSelection", RegSignalSelection, nullptr, 2, nullptr, "SetSignalSelection", kRefusedText, nullptr},
    {"SignalWidthMin", RegSignalWidthMin, nullptr, 5, nullptr, "SetSignalWidthMin", kRefusedText, nullptr},
    {"SignalWidthMax", RegSignalWidthMax, nullptr, 40, nullptr, "SetSignalWidthMax", kRefusedText, nullptr},
    {"SignalStrengthMin", RegSignalStrengthMin, nullptr, 100, nullptr, "SetSignalStrengthMin", kRefusedText,
     nullptr},
    {"DeviceUserID", RegDeviceUserID, nullptr, 0, "line 7", "SetUserString", kRefusedText, nullptr},
    {"AsciiCommand", RegAsciiCommand, nullptr, 0, "SetLaserActive=1", "SetLaserActive", kRefusedText, nullptr},
    {"DeviceReset", RegDeviceReset, nullptr, 1, nullptr, "SetResetSettings", kRefusedText, nullptr},
};

} // namespace

// A write whose command the sensor refused is no success: it answers -1001 with its text,
// sends nothing after the refused command, and the store, and so the payload the buffers are
// sized for, stays as it was.
TEST(RemoteDeviceRegisters, RefusedSensorWritesFailAndChangeNothing)
{
    for (const RefusedWriteRow &row : kRefusedWrites) {
        SCOPED_TRACE(row.why);
        Device d;
        if (row.setup)
            row.setup(d);
        uint32_t payload = 0;
        // PayloadSize is read before and after the write, because it is what a consumer sizes its
        // buffers by. A setting changed halfway could alter it although the write reported a
        // failure.
        ASSERT_EQ(d.ReadWord(RegPayloadSize, payload), GC_ERR_SUCCESS);
        const std::vector<double> store = StoreFingerprint(*d.config);
        // Arranged after the setup and the payload read, so that setups which send the same
        // command still succeed.
        d.sdk.FailWrite(row.refused, -1);
        d.sdk.ClearLog();
        EXPECT_EQ(WriteValue(d, row.id, row.number, row.text), GC_ERR_ERROR);
        EXPECT_EQ(Device::LastError().code, GC_ERR_ERROR);
        EXPECT_EQ(Device::LastError().text, row.answer);
        const Texts sent = d.sdk.WriteTexts();
        // Needs to be an ASSERT: the next check takes the last element, and an empty list has
        // none. It also shows that the write reached the sensor and was not turned down earlier by
        // a limit.
        ASSERT_FALSE(sent.empty());
        // rfind with position 0 asks whether the text starts with the name. The refused command
        // must be the last one sent, so this table holds refusals that no put-back follows. Writes
        // that have to undo earlier commands are tested further down.
        EXPECT_EQ(sent.back().rfind(row.refused, 0), 0u) << "sent after the refused command: " << sent.back();
        EXPECT_EQ(StoreFingerprint(*d.config), store);
        uint32_t after = 0;
        ASSERT_EQ(d.ReadWord(RegPayloadSize, after), GC_ERR_SUCCESS);
        EXPECT_EQ(after, payload);
        if (row.check)
            row.check(d);
    }
}

// Every register whose write sends a command has its row above.
TEST(RemoteDeviceRegisters, EveryWriteThatSendsHasARefusalRow)
{
    // Coverage is counted by register and not by row: one refusal row is enough for a register
    // that has several write rows. Rows that send nothing are passed over, as the sensor has
    // nothing to refuse there.
    std::set<uint32_t> refused;
    for (const RefusedWriteRow &row : kRefusedWrites)
        refused.insert(row.id);
    for (const WriteRow &row : kWrites) {
        if (!row.writes.empty()) {
            EXPECT_EQ(refused.count(row.id), 1u) << row.why;
        }
    }
}

// A decimation change the sensor refuses partway is put back, newest first: the sensor keeps
// no new step with a region meant for the old one, and a retry rescales the region again
// (with the new step kept, the retry's ratio would be 1 and the region would stay).
TEST(RemoteDeviceRegisters, ARefusalInsideADecimationChangePutsItBack)
{
    struct Case { const char *refused; Texts sent; };
    // Starting from width 1024 and offset 96, decimation 2 means step 1, width 512 and offset 48.
    // If the width is refused, only the step was taken and goes back to 0. If the offset is
    // refused, the width returns to 1024 first and the step follows. The refused command is in the
    // list as well, since the log records what was sent and not what was accepted.
    const Case cases[] = {
        {"SetROI1WidthX", {"SetROI1StepX=1\r", "SetROI1WidthX=512\r", "SetROI1StepX=0\r"}},
        {"SetROI1OffsetX",
         {"SetROI1StepX=1\r", "SetROI1WidthX=512\r", "SetROI1OffsetX=48\r", "SetROI1WidthX=1024\r",
          "SetROI1StepX=0\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        Device d;
        // The width has to shrink first: at the full 2048 columns there is no room for any offset,
        // and the write of 96 would be refused.
        ASSERT_EQ(d.WriteWord(RegWidth, 1024), GC_ERR_SUCCESS);
        ASSERT_EQ(d.WriteWord(RegOffsetX, 96), GC_ERR_SUCCESS);
        d.sdk.ClearLog();
        d.sdk.FailWrite(c.refused, -1);
        EXPECT_EQ(d.WriteWord(RegDecimationHorizontal, 2), GC_ERR_ERROR);
        EXPECT_EQ(Device::LastError().text, kRefusedText);
        EXPECT_EQ(d.sdk.WriteTexts(), c.sent);
        // The store must match what was put back: decimation 1 and the region of before. If it
        // kept 2, the retry would see no change of the ratio and would leave the region unscaled.
        EXPECT_EQ(d.config->decimationHorizontal, 1);
        EXPECT_EQ(d.config->regions[0].width, 1024u);
        EXPECT_EQ(d.config->regions[0].offsetX, 96u);
        EXPECT_EQ(d.sdk.Property("ROI1StepX"), "0");
        // The retry has to send the complete sequence of three commands again, which is possible
        // only if both sides went back to the old state.
        d.sdk.ClearWriteFailure(c.refused);
        d.sdk.ClearLog();
        ASSERT_EQ(d.WriteWord(RegDecimationHorizontal, 2), GC_ERR_SUCCESS);
        // The extra parentheses around the list are needed: the preprocessor would otherwise split
        // the macro's argument at the commas inside the braces.
        EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetROI1StepX=1\r", "SetROI1WidthX=512\r", "SetROI1OffsetX=48\r"}));
    }
}

// The fault as reported: LineStart on Encoder1, the sensor takes the encoder setting and line
// 1's encoder function, then refuses line 2's. What it took is put back, newest first, so it
// holds the trigger of before (off), as the store does; a retry sends the whole wiring.
TEST(RemoteDeviceRegisters, ARefusedEncoderLineOfLineStartPutsTheTriggerBack)
{
    Device d;
    // The trigger is off, so the source is merely kept in the store. The log is cleared next, and
    // the wiring begins with the mode write.
    ASSERT_EQ(d.WriteWord(RegTriggerSource, TriggerSourceEncoder1), GC_ERR_SUCCESS);
    d.sdk.ClearLog();
    d.sdk.FailWrite("SetEA2Function", -1);
    EXPECT_EQ(d.WriteWord(RegTriggerMode, 1), GC_ERR_ERROR);
    EXPECT_EQ(Device::LastError().code, GC_ERR_ERROR);
    EXPECT_EQ(Device::LastError().text, kRefusedText);
    EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetTriggerSource=2\r", "SetEA1Function=5\r", "SetEA2Function=5\r",
                                         "SetEA1Function=3\r", "SetTriggerSource=0\r"}));
    EXPECT_FALSE(d.config->triggers[TriggerLineStart].mode);
    // The source stays Encoder1, because that earlier write succeeded. Only the mode write failed,
    // so only the mode is what it was before.
    EXPECT_EQ(d.config->triggers[TriggerLineStart].source, TriggerSourceEncoder1);
    EXPECT_EQ(d.config->lineFunctions[0], kLineFunctionPlainInput);
    EXPECT_EQ(d.sdk.Property("TriggerSource"), "0");
    EXPECT_EQ(d.sdk.Property("EA1Function"), "3");
    d.sdk.ClearWriteFailure("SetEA2Function");
    d.sdk.ClearLog();
    ASSERT_EQ(d.WriteWord(RegTriggerMode, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetTriggerSource=2\r", "SetEA1Function=5\r", "SetEA2Function=5\r"}));
    EXPECT_TRUE(d.config->triggers[TriggerLineStart].mode);
}

// RegionMode is a camera mode and its line time: a refused line time puts the mode back, so
// the store keeps its line time for the profiles, and a retry sends both again.
TEST(RemoteDeviceRegisters, ARefusedLineTimePutsTheCameraModeBack)
{
    Device d;
    d.sdk.FailWrite("SetAcquisitionLineTime", -1);
    EXPECT_EQ(d.WriteWord(RegRegionMode, 1), GC_ERR_ERROR);  // Region0 on: images
    // The general text and not "change RegionMode failed.", because the camera mode was accepted
    // and the line time was the command refused.
    EXPECT_EQ(Device::LastError().text, kRefusedText);
    EXPECT_EQ(d.sdk.WriteTexts(),
              (Texts{"SetCameraMode=1\r", "SetAcquisitionLineTime=1000000\r", "SetCameraMode=0\r"}));
    EXPECT_TRUE(d.control->IsProfileMode());
    // In the store too the profiles' region is still the one switched on. Region0's mode and this
    // one describe the same camera mode, so a half-done switch would show here.
    EXPECT_EQ(d.config->regions[1].mode, 1);
    EXPECT_EQ(d.sdk.Property("CameraMode"), "0");
    d.sdk.ClearWriteFailure("SetAcquisitionLineTime");
    d.sdk.ClearLog();
    ASSERT_EQ(d.WriteWord(RegRegionMode, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetCameraMode=1\r", "SetAcquisitionLineTime=1000000\r"}));
    EXPECT_FALSE(d.control->IsProfileMode());
}

namespace {

// ---- a refusal at every command of a write ----

using Script = std::function<void(ScriptedSdk &)>;

// The sensor as the open finds it.
Script Sensor(std::vector<std::pair<const char *, const char *>> values)
{
    // The list is copied into the returned function, which may run many times. It is handed to the
    // device's constructor and runs before the open, so the store takes these values up as the
    // sensor's own; a Property setup, in contrast, changes the sensor behind the store.
    return [values](ScriptedSdk &sdk) {
        for (const auto &v : values)
            sdk.SetProperty(v.first, v.second);
    };
}

// Register writes that bring the device into a row's state; each must succeed.
Setup Writes(std::vector<std::pair<RemoteDeviceRegisterId, uint32_t>> steps);

// The selected line made an output, then LineMode read, as a consumer's GenApi reads it after
// the write: the store takes a line's mode from the sensor's function at that read.
Setup ThenOutput(std::vector<std::pair<RemoteDeviceRegisterId, uint32_t>> steps, uint32_t lineIndex)
{
    // The steps come by value, so the two extra writes are added to a private copy. The line index
    // counts from 0: 1 makes Line2 an output, 2 makes it Line3.
    steps.push_back({RegLineSelector, lineIndex});
    steps.push_back({RegLineMode, 1});
    const Setup write = Writes(steps);
    return [write](Device &d) {
        write(d);
        // Without this read the store would still hold the line's former mode, and the row would
        // not test the state a consumer really produces. The value is checked as well, so a row
        // cannot go on with a line that did not become an output.
        uint32_t mode = 0;
        ASSERT_EQ(d.ReadWord(RegLineMode, mode), GC_ERR_SUCCESS);
        ASSERT_EQ(mode, 1u);
    };
}

Setup Writes(std::vector<std::pair<RemoteDeviceRegisterId, uint32_t>> steps)
{
    // A failed step ends only this function. The caller continues with a half-made state, so tests
    // that use it look at HasFatalFailure before they trust what they measure.
    return [steps](Device &d) {
        for (const auto &s : steps)
            ASSERT_EQ(d.WriteWord(s.first, s.second), GC_ERR_SUCCESS) << s.first << " " << Device::LastError().text;
    };
}

// A write in a state: the state is what decides which commands the write sends.
struct SensorWriteRow
{
    const char *why;
    // Applied before the open; null opens on the scripted sensor's own defaults.
    Script beforeOpen;
    Setup setup;
    uint32_t id;
    double number;
};

// Trigger selectors are 0 for LineStart, 1 for FrameStart and 2 for AcquisitionActive; rows
// without a selector write mean LineStart. Sources 1 to 4 are the lines, 5 and 6 the encoders and
// 7 is Software. The rows do not list their commands: the test learns them from a run without a
// refusal. To add a case, describe a state and one write that sends at least one command from it.
const SensorWriteRow kSensorWrites[] = {
    // LineStart
    {"LineStart On, Line3 free", nullptr, Writes({{RegTriggerSource, 3}}), RegTriggerMode, 1},
    {"LineStart On, Line3 free, Line1 still the trigger input of before", nullptr,
     Writes({{RegTriggerSource, 1}, {RegTriggerMode, 1}, {RegTriggerMode, 0}, {RegTriggerSource, 3}}),
     RegTriggerMode, 1},
    // The source is chosen while its line is free; the line becomes an output afterwards (the
    // description offers no line in use as a source).
    {"LineStart On, Line2 in use as an output", nullptr, ThenOutput({{RegTriggerSource, 2}}, 1),
     RegTriggerMode, 1},
    {"LineStart On, Encoder1", nullptr, Writes({{RegTriggerSource, 5}}), RegTriggerMode, 1},
    {"LineStart On, Encoder2 over two encoder lines", Sensor({{"EA1Function", "5"}, {"EA2Function", "5"}}),
     Writes({{RegTriggerSource, 6}}), RegTriggerMode, 1},
    {"LineStart On, Software", nullptr, Writes({{RegTriggerSource, 7}}), RegTriggerMode, 1},
    {"LineStart Off after Encoder1", nullptr, Writes({{RegTriggerSource, 5}, {RegTriggerMode, 1}}), RegTriggerMode,
     0},
    {"LineStart On, Line3, while FrameStart is on", nullptr,
     Writes({{RegTriggerSelector, 1}, {RegTriggerMode, 1}, {RegTriggerSelector, 0}, {RegTriggerSource, 3}}),
     RegTriggerMode, 1},
    // FrameStart
    {"FrameStart On, Line4, LineStart off", nullptr, Writes({{RegTriggerSelector, 1}, {RegTriggerSource, 4}}),
     RegTriggerMode, 1},
    {"FrameStart On, Line4, LineStart on Line3", nullptr,
     Writes({{RegTriggerSource, 3}, {RegTriggerMode, 1}, {RegTriggerSelector, 1}, {RegTriggerSource, 4}}),
     RegTriggerMode, 1},
    {"FrameStart On, Software, LineStart on Encoder1", nullptr,
     Writes({{RegTriggerSource, 5}, {RegTriggerMode, 1}, {RegTriggerSelector, 1}}), RegTriggerMode, 1},
    {"FrameStart On, Line2 in use as an output", nullptr,
     ThenOutput({{RegTriggerSelector, 1}, {RegTriggerSource, 2}}, 1), RegTriggerMode, 1},
    {"FrameStart Off, LineStart on Line3", nullptr,
     Writes({{RegTriggerSource, 3},
             {RegTriggerMode, 1},
             {RegTriggerSelector, 1},
             {RegTriggerSource, 4},
             {RegTriggerMode, 1}}),
     RegTriggerMode, 0},
    {"FrameStart Off, LineStart off", nullptr,
     Writes({{RegTriggerSelector, 1}, {RegTriggerSource, 4}, {RegTriggerMode, 1}}), RegTriggerMode, 0},
    // AcquisitionActive
    {"AcquisitionActive On, Line3", nullptr, Writes({{RegTriggerSelector, 2}, {RegTriggerSource, 3}}),
     RegTriggerMode, 1},
    // Line1 is chosen while free, then becomes the encoder's A input.
    {"AcquisitionActive On, its Line1 an encoder input: the first free line", nullptr,
     Writes({{RegTriggerSelector, 2}, {RegTriggerSource, 1}, {RegEncoderSourceA, 1}}), RegTriggerMode, 1},
    {"AcquisitionActive Off", nullptr,
     Writes({{RegTriggerSelector, 2}, {RegTriggerSource, 3}, {RegTriggerMode, 1}}), RegTriggerMode, 0},
    // TriggerSource of a trigger that is on
    {"TriggerSource Line2 of LineStart on Software", nullptr, Writes({{RegTriggerMode, 1}}), RegTriggerSource, 2},
    {"TriggerSource Encoder1 of LineStart on Line3", nullptr, Writes({{RegTriggerSource, 3}, {RegTriggerMode, 1}}),
     RegTriggerSource, 5},
    {"TriggerSource Encoder2 of LineStart on Encoder1", nullptr,
     Writes({{RegTriggerSource, 5}, {RegTriggerMode, 1}}), RegTriggerSource, 6},
    {"TriggerSource Line4 of LineStart on Line3", nullptr, Writes({{RegTriggerSource, 3}, {RegTriggerMode, 1}}),
     RegTriggerSource, 4},
    {"TriggerSource Line3 of FrameStart on Line4", nullptr,
     Writes({{RegTriggerSelector, 1}, {RegTriggerSource, 4}, {RegTriggerMode, 1}}), RegTriggerSource, 3},
    {"TriggerSource Software of FrameStart on Line4", nullptr,
     Writes({{RegTriggerSelector, 1}, {RegTriggerSource, 4}, {RegTriggerMode, 1}}), RegTriggerSource, 7},
    {"TriggerSource Line4 of AcquisitionActive on Line3", nullptr,
     Writes({{RegTriggerSelector, 2}, {RegTriggerSource, 3}, {RegTriggerMode, 1}}), RegTriggerSource, 4},
    {"TriggerSource Line2 of AcquisitionActive moved from Line3 to Line4", nullptr,
     Writes({{RegTriggerSelector, 2}, {RegTriggerSource, 3}, {RegTriggerMode, 1}, {RegTriggerSource, 4}}),
     RegTriggerSource, 2},
    {"LineStart On, Line4, after its input Line3 became the encoder reset line", nullptr,
     Writes({{RegTriggerSource, 3},
             {RegTriggerMode, 1},
             {RegTriggerMode, 0},
             {RegEncoderResetSource, 3},
             {RegTriggerSource, 4}}),
     RegTriggerMode, 1},
    // IO lines and encoder
    {"LineMode Output of an input", nullptr, nullptr, RegLineMode, 1},
    {"LineMode Input of an output that is the LineStart source", nullptr, ThenOutput({{RegTriggerSource, 3}}, 2),
     RegLineMode, 0},
    {"LineSource Timer1Active of a user output", Sensor({{"EA1Function", "4"}}), nullptr, RegLineSource, 1},
    {"EncoderSourceA Line1", nullptr, nullptr, RegEncoderSourceA, 1},
    {"EncoderSourceB Off of an encoder input", Sensor({{"EA2Function", "5"}}), nullptr, RegEncoderSourceB, 0},
    {"EncoderResetSource Line2", nullptr, nullptr, RegEncoderResetSource, 2},
    {"EncoderResetSource Line2 after Line3", nullptr, Writes({{RegEncoderResetSource, 3}}), RegEncoderResetSource,
     2},
    {"EncoderResetSource Off after Line3", nullptr, Writes({{RegEncoderResetSource, 3}}), RegEncoderResetSource, 0},
    // Geometry, camera mode, exposure, signal
    {"DecimationHorizontal 2", nullptr, Writes({{RegWidth, 1024}, {RegOffsetX, 96}}), RegDecimationHorizontal, 2},
    {"DecimationVertical 2", nullptr, Writes({{RegHeight, 512}, {RegOffsetY, 100}}), RegDecimationVertical, 2},
    {"DecimationHorizontal 1 after 2", nullptr, Writes({{RegDecimationHorizontal, 2}}), RegDecimationHorizontal, 1},
    {"Width", nullptr, nullptr, RegWidth, 1024},
    {"Height of the profiles", nullptr, Writes({{RegRegionSelector, 1}}), RegHeight, 200},
    {"OffsetY", nullptr, Writes({{RegHeight, 512}}), RegOffsetY, 100},
    {"AcquisitionLineRate", nullptr, nullptr, RegAcquisitionLineRate, 500},
    {"RegionMode On of Region0: images", nullptr, nullptr, RegRegionMode, 1},
    // The sensor in images with the line time an earlier switch gave it.
    {"RegionMode On of Scan3dExtraction0: profiles",
     Sensor({{"CameraMode", "1"}, {"AcquisitionLineTime", "1000000"}}), Writes({{RegRegionSelector, 1}}),
     RegRegionMode, 1},
    {"ExposureTime", nullptr, nullptr, RegExposureTime, 500},
    {"SignalEnable FirstAndSecond", nullptr, nullptr, RegSignalEnable, 3},
};

// The answer to a write whose command \a refused the sensor did not take.
std::string AnswerTo(const std::string &refused)
{
    // The "=" is part of the comparison, so a longer command name with the same beginning would
    // not match. The answer depends on the command refused first; refusals during the put-back do
    // not change it.
    return refused.rfind("SetCameraMode=", 0) == 0 ? "change RegionMode failed." : kRefusedText;
}

} // namespace

// A write the sensor refuses at any of its commands answers -1001 with its text and leaves
// the store saying what the sensor holds, whether the sensor takes what the write sends
// after the refusal, refuses the next command too, or refuses everything from there on; and
// every setting of the sensor that the whole write leaves as it was is as it was (a store
// that agrees with a damaged sensor does not pass). The positions and the settings the write
// means to change come from the write's own run without a refusal.
TEST(RemoteDeviceRegisters, ARefusalAtAnyCommandLeavesTheStoreTrueToTheSensor)
{
    // With 1 the sensor accepts the put-back. With 2 it refuses the command after the refused one
    // as well, which can be the first step of the put-back. With the last value nothing more gets
    // through, and the store has to describe a sensor that is left halfway.
    const size_t kRefusedCounts[] = {1, 2, ScriptedSdk::kEveryLaterWrite};
    for (const SensorWriteRow &row : kSensorWrites) {
        SCOPED_TRACE(row.why);
        Texts sequence;
        SensorSettings before, whole;  // the sensor before the write and after all of it
        {
            // A run without any refusal, in a block of its own so that its device is gone before
            // the next one opens. It gives the command sequence and the settings before and after
            // the write, by which the refused runs are judged.
            Device d("Zeph2-100", "678", row.beforeOpen);
            if (row.setup)
                row.setup(d);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            // Checks the starting point first. If the setup already left the store and the sensor
            // apart, the later failures would be blamed on the refusal.
            ExpectStoreTrueToSensor(d, false);
            before = d.sdk.Settings();
            d.sdk.ClearLog();
            ASSERT_EQ(WriteValue(d, row.id, row.number, nullptr), GC_ERR_SUCCESS) << Device::LastError().text;
            sequence = d.sdk.WriteTexts();
            whole = d.sdk.Settings();
        }
        // Without a command the loops below would run zero times and the row would pass without
        // testing anything.
        ASSERT_FALSE(sequence.empty());
        // Positions count from 1, so k - 1 is the index into the sequence. A write of three
        // commands is tried at three positions with three refusal counts, which makes nine
        // devices.
        for (size_t k = 1; k <= sequence.size(); ++k) {
            for (size_t count : kRefusedCounts) {
                SCOPED_TRACE("refused: command " + std::to_string(k) + " of " + std::to_string(sequence.size()) +
                             " (" + sequence[k - 1] + ")" +
                             (count == 1 ? "" : count == 2 ? " and the next" : " and every later one"));
                Device d("Zeph2-100", "678", row.beforeOpen);
                if (row.setup)
                    row.setup(d);
                d.sdk.ClearLog();
                // Arranged after the setup, so that position 1 is the first command of the write
                // under test and not one of the setup's.
                d.sdk.FailWriteAt(k, -1, count);
                EXPECT_EQ(WriteValue(d, row.id, row.number, nullptr), GC_ERR_ERROR);
                EXPECT_EQ(Device::LastError().code, GC_ERR_ERROR);
                EXPECT_EQ(Device::LastError().text, AnswerTo(sequence[k - 1]));
                const Texts sent = d.sdk.WriteTexts();
                ASSERT_GE(sent.size(), k);
                // Only the first k commands are fixed: up to and including the refused one the
                // write must go as it did without a refusal. What follows is the put-back, which
                // is judged by its result and not by its commands. The casts are there because
                // iterator arithmetic uses a signed type.
                EXPECT_EQ(Texts(sent.begin(), sent.begin() + std::ptrdiff_t(k)),
                          Texts(sequence.begin(), sequence.begin() + std::ptrdiff_t(k)));
                // Compares three states. A setting that is equal before and after the complete
                // write was not meant to change, so it must be the same after the refused one too.
                ExpectSettingsTheWriteDidNotMeanKept(before, whole, d.sdk.Settings());
                // The flag is false when just the one command was refused, so that the put-back
                // went through. It is true when the put-back itself may have been refused.
                ExpectStoreTrueToSensor(d, count != 1);
            }
        }
    }
}

// Every register whose write sends more than one command (counted, whatever its row lists)
// has a row above.
TEST(RemoteDeviceRegisters, EveryWriteOfSeveralCommandsHasARowAbove)
{
    std::set<uint32_t> covered;
    for (const SensorWriteRow &row : kSensorWrites)
        covered.insert(row.id);
    for (const WriteRow &row : kWrites) {
        SCOPED_TRACE(row.why);
        Device d;
        if (row.setup)
            row.setup(d);
        d.sdk.ClearLog();
        ASSERT_EQ(WriteValue(d, row.id, row.number, row.text), GC_ERR_SUCCESS);
        // Counted from a real run, since a row that is not exact may list fewer commands than are
        // sent. EncoderResetSource lists one and sends more.
        if (d.sdk.WriteTexts().size() > 1) {
            EXPECT_EQ(covered.count(row.id), 1u);
        }
    }
}

// A put-back sends each setting the sensor took back to the value the sensor held before the
// write, never to one of a record that lagged it: AcquisitionActive's source moved on while
// the trigger was on, and the function EncoderResetSource gave the line of a trigger that was
// switched off. Every setting of the sensor is as before the write, and so is the store.
TEST(RemoteDeviceRegisters, APutBackRestoresWhatTheSensorHeldBeforeTheWrite)
{
    struct Case
    {
        const char *why;
        std::vector<std::pair<RemoteDeviceRegisterId, uint32_t>> setup;
        const char *refused;
        RemoteDeviceRegisterId id;
        uint32_t value;
        Texts sent;
    };
    // First case: the gate sits on Line4 and is to move to Line2. Line2 was switched on, then
    // switching Line4 off was refused, so just Line2 is switched off again. Going back to Line3,
    // where the source had been at first, would be wrong. Second case: Line4 refuses its trigger
    // input function, so only the trigger source returns to 0. Line3 was not touched by the write
    // and must keep the function it has as the encoder reset line.
    const Case cases[] = {
        {"TriggerSource Line2 of AcquisitionActive moved from Line3 to Line4",
         {{RegTriggerSelector, TriggerAcquisitionActive},
          {RegTriggerSource, 3},
          {RegTriggerMode, 1},
          {RegTriggerSource, 4}},
         "SetEA4FunctionProfileEnable", RegTriggerSource, 2,
         {"SetEA2FunctionLaserOff=0\r", "SetEA2FunctionProfileEnable=0\r", "SetEA2FunctionResetCounter=0\r",
          "SetEA1FunctionProfileEnable=0\r", "SetEA2FunctionProfileEnable=1\r", "SetEA3FunctionProfileEnable=0\r",
          "SetEA4FunctionProfileEnable=0\r", "SetEA2FunctionProfileEnable=0\r"}},
        {"LineStart On, Line4, after the LineStart input Line3 became the encoder reset line",
         {{RegTriggerSource, 3},
          {RegTriggerMode, 1},
          {RegTriggerMode, 0},
          {RegEncoderResetSource, 3},
          {RegTriggerSource, 4}},
         "SetEA4Function", RegTriggerMode, 1,
         {"SetTriggerSource=1\r", "SetEA4FunctionLaserOff=0\r", "SetEA4FunctionProfileEnable=0\r",
          "SetEA4FunctionResetCounter=0\r", "SetEA4Function=1\r", "SetTriggerSource=0\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d;
        Writes(c.setup)(d);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // Taken after the setup and before the refusal. The sensor and the store are recorded
        // separately, because a put-back could restore one of them and miss the other.
        const std::map<std::string, std::string> sensor = d.sdk.Settings();
        const std::vector<double> store = StoreFingerprint(*d.config);
        d.sdk.ClearLog();
        d.sdk.FailWrite(c.refused, -1);
        EXPECT_EQ(d.WriteWord(c.id, c.value), GC_ERR_ERROR);
        EXPECT_EQ(Device::LastError().text, kRefusedText);
        EXPECT_EQ(d.sdk.WriteTexts(), c.sent);
        EXPECT_EQ(d.sdk.Settings(), sensor);
        EXPECT_EQ(StoreFingerprint(*d.config), store);
        d.sdk.ClearWriteFailure(c.refused);
        // The same write succeeds once the sensor accepts the command, which shows that the
        // put-back left a state the write can start from.
        EXPECT_EQ(d.WriteWord(c.id, c.value), GC_ERR_SUCCESS) << Device::LastError().text;
    }
}

// A line write outside the trigger model changes what the triggers take from the lines; the
// trigger and reset records follow at once, as a read finds them, and the write sends only
// its own commands.
TEST(RemoteDeviceRegisters, TheTriggerRecordsFollowWhatALineWriteChanges)
{
    struct Case
    {
        const char *why;
        std::vector<std::pair<RemoteDeviceRegisterId, uint32_t>> setup;
        RemoteDeviceRegisterId id;
        uint32_t value;
        Texts sent;
        // The records expected after the write: whether the trigger is on, and its source. An
        // AcquisitionActive that was never touched shows as off with source 4.
        TriggerSettings lineStart, acquisitionActive;
        // The line number counted from 1; 0 stands for no reset line.
        int32_t resetLine;
        bool openCorrects;  // the sensor keeps a line trigger without its input line
    };
    const Case cases[] = {
        {"EncoderSourceA Off leaves the LineStart input, no encoder input, as it is",
         {{RegTriggerSource, 1}, {RegTriggerMode, 1}}, RegEncoderSourceA, 0, {}, {true, 1}, {false, 4}, 0, false},
        {"EncoderSourceB Line2 beside line 1: LineStart's Encoder2 is Encoder1",
         {{RegTriggerSource, 6}, {RegTriggerMode, 1}, {RegEncoderSourceA, 1}}, RegEncoderSourceB, 1,
         {"SetEA2Function=5\r"}, {true, 5}, {false, 4}, 0, false},
        {"LineStart's stored Encoder1 leaves AcquisitionActive's line 1: Software",
         {{RegTriggerSource, 5}, {RegTriggerSelector, 2}, {RegTriggerSource, 1}, {RegTriggerMode, 1},
          {RegTriggerSelector, 0}},
         RegTriggerMode, 1, {"SetTriggerSource=3\r"}, {true, 7}, {true, 1}, 0, false},
        {"EncoderSourceB Off gives line 2 back as a plain input: AcquisitionActive stays on line 3",
         {{RegEncoderSourceB, 1}, {RegTriggerSelector, 2}, {RegTriggerSource, 3}, {RegTriggerMode, 1},
          {RegTriggerSelector, 0}},
         RegEncoderSourceB, 0, {"SetEA2Function=3\r"}, {false, 7}, {true, 3}, 0, false},
        {"AcquisitionActive On on a line left a trigger input: it becomes a plain input and gates",
         {{RegTriggerSource, 3}, {RegTriggerMode, 1}, {RegTriggerMode, 0}, {RegTriggerSelector, 2},
          {RegTriggerSource, 3}},
         RegTriggerMode, 1,
         {"SetEA3FunctionLaserOff=0\r", "SetEA3FunctionProfileEnable=0\r", "SetEA3FunctionResetCounter=0\r", "SetEA3Function=3\r",
          "SetEA1FunctionProfileEnable=0\r", "SetEA2FunctionProfileEnable=0\r", "SetEA3FunctionProfileEnable=1\r",
          "SetEA4FunctionProfileEnable=0\r"},
         {false, 3}, {true, 3}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Device d;
        Writes(c.setup)(d);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        d.sdk.ClearLog();
        EXPECT_EQ(d.WriteWord(c.id, c.value), GC_ERR_SUCCESS) << Device::LastError().text;
        EXPECT_EQ(d.sdk.WriteTexts(), c.sent);
        // References into the store, read right after the write. No register is read in between,
        // so the records must have been brought up to date by the write itself and not by a later
        // refresh.
        const TriggerSettings &lineStart = d.config->triggers[TriggerLineStart];
        const TriggerSettings &active = d.config->triggers[TriggerAcquisitionActive];
        EXPECT_EQ(lineStart.mode, c.lineStart.mode);
        EXPECT_EQ(lineStart.source, c.lineStart.source);
        EXPECT_EQ(active.mode, c.acquisitionActive.mode);
        EXPECT_EQ(active.source, c.acquisitionActive.source);
        EXPECT_EQ(d.config->encoderResetLine, c.resetLine);
        ExpectStoreTrueToSensor(d, c.openCorrects);
    }
}

// The device type is the tag's model, "_" and serial number; a Zeph1 model decimates up to
// 1280 horizontally, as far as the sensor's columns hold the narrowest region (32 columns).
TEST(RemoteDeviceRegisters, DeviceTypeFromTheTagAndTheZeph1Decimation)
{
    // The sensor width is scripted before the open. 65536 / 32 would allow a decimation of 2048,
    // so here the model's own limit of 1280 is the smaller one and decides.
    Device wide("Zeph1-40", "1234", [](ScriptedSdk &sdk) { sdk.SetProperty("PixelXMax", "65536"); });
    EXPECT_EQ(wide.control->GetDeviceType(), "Zeph1-40_1234");
    uint32_t max = 0;
    ASSERT_EQ(wide.ReadWord(RegDecimationHorizontalMax, max), GC_ERR_SUCCESS);
    EXPECT_EQ(max, 1280u);
    wide.sdk.ClearLog();
    EXPECT_EQ(wide.WriteWord(RegDecimationHorizontal, 4), GC_ERR_SUCCESS);
    // Only the first command matters here: the step is the decimation minus 1. The commands that
    // rescale the region come after it.
    EXPECT_EQ(wide.sdk.WriteTexts()[0], "SetROI1StepX=3\r");
    EXPECT_EQ(wide.WriteWord(RegDecimationHorizontal, 1281), GC_ERR_INVALID_PARAMETER);

    // The other limit: 2048 / 32 = 64, well below 1280. At 65 fewer than 32 columns would remain,
    // so the write must be refused without a command, while 64 is still accepted.
    Device d("Zeph1-40", "1234");  // 2048 columns
    ASSERT_EQ(d.ReadWord(RegDecimationHorizontalMax, max), GC_ERR_SUCCESS);
    EXPECT_EQ(max, 64u);
    d.sdk.ClearLog();
    EXPECT_EQ(d.WriteWord(RegDecimationHorizontal, 65), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(d.sdk.WriteTexts(), std::vector<std::string>{});
    EXPECT_EQ(d.WriteWord(RegDecimationHorizontal, 64), GC_ERR_SUCCESS);
    uint32_t width = 0, widthMax = 0;
    ASSERT_EQ(d.ReadWord(RegWidth, width), GC_ERR_SUCCESS);
    ASSERT_EQ(d.ReadWord(RegWidthMax, widthMax), GC_ERR_SUCCESS);
    // 2048 / 64 = 32, the narrowest region. WidthMax shrinks along with it, because both count
    // columns after the decimation.
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(widthMax, 32u);
}

// Handlers asked for an id they do not serve (the map never does so; a direct call can).
TEST(RemoteDeviceRegisters, UnservedIdsFailWithTheHandlersText)
{
    Device d;
    // The handlers are called past the port and its map, which would not pass such ids on. The
    // variables below only receive results; the cases capture them by reference and run while they
    // are still in scope.
    GenTLRemoteDevicePovix &r = *d.remote;
    uint32_t u = 0;
    int32_t i = 0;
    float f = 0;
    std::string s;
    std::vector<uint8_t> raw;
    uint64_t size = 0;
    const std::string prefix = "Internal error: cannot identify the remote device custom ";
    struct Case { std::function<GC_ERROR()> call; std::string text; };
    // Two kinds of wrong id are tried: one that no register has, 15200, and real registers asked
    // through the handler of another type or direction, such as the signed EncoderValue through
    // the uint32 handler.
    const Case cases[] = {
        {[&] { return r.ReadCustomUInt32Register(15200, u); }, prefix + "uint32 register to be read"},
        {[&] { return r.ReadCustomUInt32Register(RegEncoderValue, u); }, prefix + "uint32 register to be read"},
        {[&] { return r.ReadCustomInt32Register(RegWidth, i); }, prefix + "int32 register to be read"},
        {[&] { return r.ReadCustomFloat32Register(RegWidth, f); }, prefix + "float32 register to be read"},
        {[&] { return r.ReadCustomStringRegister(RegAsciiCommand, s); }, prefix + "string register to be read"},
        {[&] { return r.ReadCustomRawRegister(RegWidth, raw); }, prefix + "raw register to be read"},
        {[&] { return r.WriteCustomUInt32Register(RegDecimationHorizontalMax, 2); },
         prefix + "uint32 register to be written"},
        {[&] { return r.WriteCustomInt32Register(RegEncoderValue, 1); }, prefix + "int32 register to be written"},
        {[&] { return r.WriteCustomFloat32Register(RegScan3dAxisMin, 1); }, prefix + "float32 register to be written"},
        {[&] { return r.WriteCustomStringRegister(RegDeviceSerialNumber, "x"); },
         prefix + "string register to be written"},
        {[&] { return r.QueryVariableCustomRegisterSize(RegWidth, size); },
         "Internal error: unexpected variable sized custom register size query"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared before each call, since several cases expect the same text and a leftover from
        // the one before would hide a handler that reports nothing.
        SetLastError(GC_ERR_SUCCESS, "No Error");
        EXPECT_EQ(c.call(), GC_ERR_ERROR);
        EXPECT_EQ(Device::LastError().text, c.text);
    }
    // Nothing may have gone to the SDK in any of the cases: an id has to be recognised before a
    // handler acts.
    EXPECT_TRUE(d.sdk.Log().empty());
}

// String registers send their text up to the first NUL and refuse a text longer than the
// register (a direct call can pass one) or one that would break the command apart.
TEST(RemoteDeviceRegisters, StringWritesCutAtTheFirstNulAndRefuseOverlongTexts)
{
    Device d;
    // A terminated partial write from the register's first byte.
    const char partial[] = "abc\0def";
    // sizeof counts the NUL in the middle and the one the compiler adds, 8 bytes in all. The write
    // covers only part of the 128-byte register, and what counts as text ends after "abc".
    size_t size = sizeof(partial);
    ASSERT_EQ(d.remote->WritePort(Device::Reg(RegDeviceUserID).address, partial, &size), GC_ERR_SUCCESS);
    // The whole register: NUL inside the text, rubbish behind it.
    std::vector<char> whole(128, 'x');
    // Five bytes are copied, "cmd1" and its NUL, over a block of 128 times 'x'. Without the cut at
    // the NUL, 123 bytes of rubbish would follow the command to the sensor.
    std::memcpy(whole.data(), "cmd1\0", 5);
    size = whole.size();
    ASSERT_EQ(d.remote->WritePort(Device::Reg(RegAsciiCommand).address, whole.data(), &size), GC_ERR_SUCCESS);
    // All 128 bytes text: no terminator is needed to fit.
    const std::string full(128, 'u');
    // The longest text that fits. Without a NUL anywhere the device must stop at the register's
    // end and must not look for a terminator behind it.
    ASSERT_EQ(d.WriteText(RegDeviceUserID, full), GC_ERR_SUCCESS);
    EXPECT_EQ(d.sdk.WriteTexts(), (Texts{"SetUserString=abc\r", "cmd1\r", "SetUserString=" + full + "\r"}));

    d.sdk.ClearLog();
    // One byte more than the register holds. The text is refused as a whole and not shortened,
    // since a shortened command could mean something else.
    EXPECT_EQ(d.remote->WriteCustomStringRegister(RegDeviceUserID, std::string(129, 'u')), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(d.remote->WriteCustomStringRegister(RegAsciiCommand, std::string(129, 'c')), GC_ERR_INVALID_PARAMETER);
    // Longer than the register only before its NUL counts.
    EXPECT_EQ(d.remote->WriteCustomStringRegister(RegAsciiCommand, std::string("ok") + std::string(200, '\0')),
              GC_ERR_SUCCESS);
    // Of the three direct calls only the last one sent anything, so the two refusals happened
    // before the sensor was reached.
    EXPECT_EQ(d.sdk.WriteTexts(), Texts{"ok\r"});
}

// The map refuses what no handler may see: gaps (as invalid addresses, the framework's rule
// for every map), reads of write-only registers, writes of read-only registers.
TEST(RemoteDeviceRegisters, TheMapRefusesGapsAndAccessModesBeforeAnyHandler)
{
    Device d;
    uint32_t v = 0;
    size_t size = 4;
    EXPECT_EQ(d.remote->ReadPort(0x50000040, &v, &size), GC_ERR_INVALID_ADDRESS);  // between 15023 and 15024
    // AcquisitionStart is write-only, SensorWidth and EncoderValue are read-only. A wrong
    // direction is denied access, while a gap counts as a wrong address; a consumer can tell the
    // two apart by the code.
    EXPECT_EQ(d.ReadWord(RegAcquisitionStart, v), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(d.WriteWord(RegSensorWidth, 1), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(d.WriteWord(RegEncoderValue, 1), GC_ERR_ACCESS_DENIED);
    EXPECT_TRUE(d.sdk.Log().empty());
}

// The tables above reach every register: each readable one is read, each writable one is
// written (or refused, for the two that no handler serves). A register added to the table
// without its row fails here.
TEST(RemoteDeviceRegisters, TheTablesCoverEveryRegister)
{
    std::set<uint32_t> read, written;
    for (const ReadRow &row : kReads)
        read.insert(row.id);
    for (const WriteRow &row : kWrites)
        written.insert(row.id);
    // Only refusals with GC_ERR_ERROR count as written: they belong to registers marked writable
    // that no handler serves. A value outside the limits is no substitute for a proper write row,
    // so the other refusals are left out.
    for (const RefusalRow &row : kRefusals)
        if (row.code == GC_ERR_ERROR)
            written.insert(row.id);
    // These answer what the acquisition's layout computes (LayoutRegistersAnswerTheAcquisitionsLayout).
    const std::set<uint32_t> layout = {RegPayloadSize, RegGenDCFlowMappingTableLength, RegGenDCDescriptorLength,
                                       RegGenDCFlowMappingTable, RegGenDCDescriptor};
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable) {
        const uint32_t id = r.descriptor.id;
        if (layout.count(id) != 0)
            continue;
        SCOPED_TRACE(r.nodeName);
        // Compares two truth values, so it works both ways: a readable register without a read row
        // fails, and so does a read row for a register that is write-only. The next line does the
        // same for writes.
        EXPECT_EQ(read.count(id) != 0, r.descriptor.access != RegAccessWO);
        EXPECT_EQ(written.count(id) != 0, r.descriptor.access != RegAccessRO);
    }
}

namespace {

struct LayoutCase
{
    const char *why;
    Setup setup;
    size_t flows;  // flows in the mapping table; 0: GenDC off
};

// The setups change the store or switch the mode before anything is read. They cover the inputs
// the layout depends on: whether GenDC is on, the range format, the chunk data, the number of
// profiles, and profiles against camera images.
const LayoutCase kLayouts[] = {
    {"profiles with intensity and range, chunk data, GenDC", nullptr, 2},
    {"GenDC off", [](Device &d) { d.config->SetGenDCStreaming(false); }, 0},
    {"Mono16 range without chunk data, 50 profiles",
     [](Device &d) {
         d.config->regions[1].components[1].pixelFormat = PixelFormatMono16;
         d.config->SetChunkModeActive(false);
         d.config->regions[1].height = 50;
     },
     2},
    {"camera images", [](Device &d) { ASSERT_EQ(d.WriteWord(RegRegionMode, 1), GC_ERR_SUCCESS); }, 2},
};

// Puts the number together byte by byte with the lowest first, so the result does not depend on
// the machine running the test: the bytes 00 70 00 00 give 0x7000. Nothing checks the end, so at +
// 3 must lie inside the block.
uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint64_t U64At(const std::vector<uint8_t> &b, size_t at)
{
    // The lower word comes first, in the same order as the bytes within each word.
    return uint64_t(U32At(b, at)) | uint64_t(U32At(b, at + 4)) << 32;
}

GC_ERROR ReadRaw(Device &d, uint32_t id, size_t size, std::vector<uint8_t> &bytes)
{
    // Filled with 0xEE and given its size before the read. The size parameter is a copy, so
    // whatever the port writes back to it does not reach the caller's variable.
    bytes.assign(size, 0xEE);
    return d.remote->ReadPort(Device::Reg(id).address, bytes.data(), &size);
}

} // namespace

// PayloadSize, the GenDC lengths and the GenDC blocks are what the acquisition's layout
// code computes for the configuration at the moment of the read; the two flows of the
// mapping table fill exactly the payload, and the descriptor is a GenDC container's.
TEST(RemoteDeviceRegisters, LayoutRegistersAnswerTheAcquisitionsLayout)
{
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(c.why);
        Device d;
        if (c.setup)
            c.setup(d);
        uint32_t payload = 0, tableLength = 0, descriptorLength = 0;
        ASSERT_EQ(d.ReadWord(RegPayloadSize, payload), GC_ERR_SUCCESS);
        ASSERT_EQ(d.ReadWord(RegGenDCFlowMappingTableLength, tableLength), GC_ERR_SUCCESS);
        ASSERT_EQ(d.ReadWord(RegGenDCDescriptorLength, descriptorLength), GC_ERR_SUCCESS);
        // Compared with the functions that the stream's layout is computed by, so the register and
        // the real buffer size cannot drift apart without this test noticing.
        EXPECT_EQ(payload, ComputePayloadSize(*d.config));
        const std::vector<uint8_t> table = BuildFlowMappingTable(*d.config);
        const std::vector<uint8_t> descriptor = BuildPrefetchDescriptor(*d.config);
        // These are ASSERTs because the lengths are used as buffer sizes below; with a wrong
        // length the comparisons that follow would mean nothing.
        ASSERT_EQ(tableLength, table.size());
        ASSERT_EQ(descriptorLength, descriptor.size());
        std::vector<uint8_t> bytes;
        // With GenDC off both lengths are 0 and there are no bytes to hand out, so even a read of
        // 4 bytes is an I/O error and not a block of zeros.
        if (c.flows == 0) {
            EXPECT_EQ(tableLength, 0u);
            EXPECT_EQ(descriptorLength, 0u);
            EXPECT_EQ(ReadRaw(d, RegGenDCFlowMappingTable, 4, bytes), GC_ERR_IO);
            EXPECT_EQ(ReadRaw(d, RegGenDCDescriptor, 4, bytes), GC_ERR_IO);
            continue;
        }
        ASSERT_EQ(ReadRaw(d, RegGenDCFlowMappingTable, tableLength, bytes), GC_ERR_SUCCESS);
        EXPECT_EQ(bytes, table);
        // A header of 16 bytes and 8 bytes for each flow, so 32 bytes for two flows. The flow
        // sizes start right behind the header, which is why they are read at 16 and 24 below.
        ASSERT_EQ(tableLength, 16 + 8 * c.flows);
        EXPECT_EQ(U32At(bytes, 0), 0x7000u);
        EXPECT_EQ(U32At(bytes, 4), tableLength);
        EXPECT_EQ(U32At(bytes, 12), c.flows);
        // The two flow sizes together are the payload, with no gap and no overlap. The sum names
        // exactly two flows; a layout case with another number would need this line changed.
        EXPECT_EQ(U64At(bytes, 16) + U64At(bytes, 24), payload);
        ASSERT_EQ(ReadRaw(d, RegGenDCDescriptor, descriptorLength, bytes), GC_ERR_SUCCESS);
        EXPECT_EQ(bytes, descriptor);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "GNDC");
        // Beyond the bytes built there is nothing to read, though the register is longer.
        EXPECT_EQ(ReadRaw(d, RegGenDCFlowMappingTable, tableLength + 4, bytes), GC_ERR_IO);
    }
}

namespace {

struct LayoutWrite
{
    // The writes are chosen so that they would be accepted if the layout were not locked. The test
    // relies on that when it repeats them after the release.
    uint32_t id;
    double number;
    uint32_t region = 0;  ///< the region selected, one where the description offers the write
};

// Each changes what a frame or a consumer's buffer looks like.
const LayoutWrite kLayoutWrites[] = {
    {RegWidth, 1024},
    {RegHeight, 512},
    {RegRegionMode, 1},
    {RegPixelFormat, PixelFormatMono8},
    {RegComponentEnable, 0, 1},
    {RegChunkModeActive, 0},
    {RegGenDCStreamingMode, 0},
    {RegChunkPictureCounterEnabled, 0},
    {RegChunkEncoderEnabled, 0},
    {RegChunkUserIOEnabled, 0},
    {RegDecimationHorizontal, 2},
    {RegDecimationVertical, 2},
    {RegSignalEnable, 3},
};

} // namespace

// While the sensor acquires or a stream takes frames, writes that change the layout are
// refused before anything moves; once both have stopped they are taken again. Other
// writes go on meanwhile.
TEST(RemoteDeviceRegisters, LayoutWritesAreRefusedWhileTheLayoutIsLocked)
{
    // Two separate reasons for the lock: the sensor has been started through its register, or a
    // stream has announced that it takes frames while the sensor stands still. Each is tried
    // alone, so a device that looked at just one of them fails half of the runs.
    enum class Lock { Started, StreamActive };
    for (Lock lock : {Lock::Started, Lock::StreamActive}) {
        for (const LayoutWrite &w : kLayoutWrites) {
            SCOPED_TRACE(FindRemoteDeviceRegister(w.id)->nodeName);
            Device d;
            Select(d, RegRegionSelector, w.region);
            if (lock == Lock::Started)
                ASSERT_EQ(d.WriteWord(RegAcquisitionStart, 1), GC_ERR_SUCCESS);
            else
                d.control->SetStreamActive(true);
            d.sdk.ClearLog();
            const std::vector<double> before = StoreFingerprint(*d.config);
            // GenDC and the chunk switches are looked at on their own, beside the fingerprint,
            // because they change the layout without any command to the sensor.
            const bool genDC = d.config->IsGenDCStreaming();
            const bool chunks = d.config->IsChunkModeActive() && d.config->IsChunkEncoderEnabled();
            EXPECT_EQ(WriteValue(d, w.id, w.number, nullptr), GC_ERR_ACCESS_DENIED);
            EXPECT_EQ(Device::LastError().code, GC_ERR_ACCESS_DENIED);
            EXPECT_TRUE(d.sdk.WriteTexts().empty());
            EXPECT_EQ(StoreFingerprint(*d.config), before);
            EXPECT_EQ(d.config->IsGenDCStreaming(), genDC);
            EXPECT_EQ(d.config->IsChunkModeActive() && d.config->IsChunkEncoderEnabled(), chunks);

            // The exposure time does not change what a buffer looks like, so it must stay
            // adjustable during the acquisition. Refusing it here would mean that the lock covers
            // too much.
            EXPECT_EQ(d.WriteFloat(RegExposureTime, 200), GC_ERR_SUCCESS);
            // Released in the way it was taken: a started sensor by its stop register, an active
            // stream through the control.
            if (lock == Lock::Started)
                ASSERT_EQ(d.WriteWord(RegAcquisitionStop, 1), GC_ERR_SUCCESS);
            else
                d.control->SetStreamActive(false);
            // The very same write now succeeds. That proves the refusal came from the lock and not
            // from the value or the selected region.
            EXPECT_EQ(WriteValue(d, w.id, w.number, nullptr), GC_ERR_SUCCESS) << Device::LastError().text;
        }
    }
}
