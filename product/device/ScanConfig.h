#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/GenTL.h"
#include "core/RecursiveMutex.h"

namespace GenTLCore {
namespace PovixTL {

/// PFNC values of the formats a device's components carry.
enum PixelFormatValue : uint32_t {
    PixelFormatMono8 = 0x01080001,
    PixelFormatMono10 = 0x01100003,
    PixelFormatMono16 = 0x01100007,
    PixelFormatCoord3D_ABC32f = 0x026000C0,
    PixelFormatCoord3D_ABC16 = 0x023000B9,
};

/// TriggerSelector values; also the index into ScanConfig::triggers.
enum TriggerIndex : int32_t { TriggerLineStart = 0, TriggerFrameStart = 1, TriggerAcquisitionActive = 2 };
/// TriggerSource values.
enum TriggerSourceValue : int32_t {
    TriggerSourceLine1 = 1,
    TriggerSourceLine4 = 4,
    TriggerSourceEncoder1 = 5,
    TriggerSourceEncoder2 = 6,
    TriggerSourceSoftware = 7,
};

constexpr int32_t kTriggerCount = 3;
constexpr int32_t kLineCount = 4;
constexpr int32_t kRegionCount = 2;
constexpr int32_t kComponentCount = 2;    // of Scan3dExtraction0: Intensity, Range
constexpr int32_t kRangeFormatCount = 3;  // Coord3D_ABC32f, Coord3D_ABC16, Mono16
constexpr int32_t kCoordinateCount = 3;   // A, B, C
constexpr int32_t kEncoderCount = 2;
constexpr int32_t kCoordinateSourceCount = 3;  // Encoder, Timestamp, FrameID

/// One trigger: TriggerMode and TriggerSource (1-4 Line1-Line4, 5/6 Encoder1/2, 7 Software).
struct TriggerSettings
{
    bool mode = false;
    int32_t source = TriggerSourceSoftware;
};

/// The sensor's function codes of an IO line (its EA<n>Function setting).
constexpr int32_t kLineFunctionTriggerInput = 1;
constexpr int32_t kLineFunctionTimerOutput = 2;
constexpr int32_t kLineFunctionPlainInput = 3;
constexpr int32_t kLineFunctionUserOutput = 4;
constexpr int32_t kLineFunctionEncoder = 5;

/// A role of an IO line, as the sensor's settings of the line show it: the line's function
/// code, or a sub-function of a plain input (a setting that is not 0).
struct LineRole
{
    const char *name;
    const char *setting;  ///< the setting after "EA<n>": "Function" or the sub-function's
    int32_t function;     ///< for "Function": the code that gives the role
    bool oneLine;         ///< the sensor gives the role to one line at a time
    uint32_t lines;       ///< the lines that can hold it: bit n - 1 for line n
};

constexpr uint32_t kEveryLine = (1u << kLineCount) - 1;
/// The encoders' tracks: EncoderSourceA takes line 1, EncoderSourceB line 2.
constexpr uint32_t kEncoderLines = 0x3;

/// The roles of the IO lines. A line holds one of them at most: the line trigger's input and
/// an encoder input are whole functions, an output drives the line, and a plain input's
/// sub-functions clear one another (the laser-off function is never switched on). The line
/// trigger, the frame's profile enable and the encoders' reset each read one line: the first
/// that holds the role.
constexpr LineRole kLineRoles[] = {
    {"the line trigger's input", "Function", kLineFunctionTriggerInput, true, kEveryLine},
    {"a timer output", "Function", kLineFunctionTimerOutput, false, kEveryLine},
    {"a user output", "Function", kLineFunctionUserOutput, false, kEveryLine},
    {"an encoder input", "Function", kLineFunctionEncoder, false, kEncoderLines},
    {"the profile enable", "FunctionProfileEnable", 0, true, kEveryLine},
    {"the encoders' reset", "FunctionResetCounter", 0, true, kEveryLine},
};

/// Line \a line (1 to 4) can hold \a role.
constexpr bool LineCanHoldRole(const LineRole &role, int32_t line)
{
    return line >= 1 && line <= kLineCount && (role.lines >> (line - 1) & 1u) != 0;
}

/// Whether a line whose \a role.setting reads \a value holds \a role.
constexpr bool HoldsLineRole(const LineRole &role, int32_t value)
{
    return role.function != 0 ? value == role.function : value != 0;
}

/// One IO line as the GenICam features show it.
struct LineSettings
{
    int32_t mode = 0;            // LineMode: 0 Input, 1 Output
    int32_t source = 0;          // LineSource: 0 UserOutput, 1 Timer1Active
    int32_t outputFunction = 0;  // OutputFunction: 0 PushPull, 1 PNP, 2 NPN
    int32_t userOutputValue = 0;
    bool inverter = false;
    bool inputLoad = false;
};

struct ComponentSettings
{
    bool enable = false;
    uint32_t pixelFormat = 0;  // PFNC
};

struct RegionSettings
{
    int32_t mode = 0;  // RegionMode: 0 Off, 1 On
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    std::vector<ComponentSettings> components;
};

/// Scale, offset and axis range of one Scan3d coordinate in one range format. The scale
/// starts at 1, not 0: a sensor whose field of view cannot be read leaves it so, and the
/// conversion divides by it.
struct Scan3dAxisSettings
{
    float scale = 1;
    float scaleMin = 1;
    float scaleMax = 1;
    float offset = 0;
    float offsetMin = 0;
    float offsetMax = 0;
    float axisMin = 0;
    float axisMax = 0;
};

/// The side values of one profile, copied as a unit.
struct ProfileState
{
    uint32_t encoder = 0;
    uint8_t userIO = 0;
    int32_t pictureCounter = 0;
    uint32_t timestamp = 0;
    uint32_t temperature = 0;
    uint8_t scannerState = 0;
};

/// EncoderResetSource (0 Off, 1-4 the line) and EncoderResetActivation.
struct EncoderResetSettings
{
    int32_t &line;
    int32_t &activation;
};

/**
 * \brief The parameter store of one opened sensor: selectors, regions and components,
 * triggers, IO lines, encoder reset, Scan3d records, chunk and GenDC switches, line time,
 * acquisition time-out, geometry limits and the side values of the last profile.
 *
 * A passive record: SensorControl fills it from the sensor, the remote device's register
 * handlers and the acquisition read and write it. Shared through SharedPtr by the local
 * device, SensorControl, the remote device and the data stream.
 *
 * Every selector setter refuses a value outside its range with GC_ERR_INVALID_PARAMETER
 * (recorded as the thread's last error) and keeps the old one: a raw port write bypasses the
 * description's limits, and each selector indexes an array here. So a stored selector is
 * always a valid index.
 *
 * \context configMutex guards the switches and the component records, and only the
 * accessors marked "locked" take it; everything else is read and written without a lock
 * (the acquisition thread reads the switches directly). The Scan3d scale, offset and
 * coordinate source setters write under it too, as the acquisition reads those values
 * while frames are taken (GetScan3dChanges).
 */
class ScanConfig
{
public:
    ScanConfig();
    ~ScanConfig();
    ScanConfig(const ScanConfig &) = delete;
    ScanConfig &operator=(const ScanConfig &) = delete;

    // ---- selectors and plain values (not locked) ----
    int32_t GetRegionSelector() const { return regionSelector; }
    /// Stores 1 for any non-zero value (SensorControl::SetRegionSelector serves the register).
    void SetRegionSelector(int32_t value) { regionSelector = value != 0 ? 1 : 0; }
    /// 0 while Region0 is selected.
    int32_t GetComponentSelector() const;
    /// Stored only while Scan3dExtraction0 is selected (otherwise nothing, and success).
    GC_ERROR SetComponentSelector(int32_t value);
    int32_t GetChunkComponentSelector() const { return chunkComponentSelector; }
    GC_ERROR SetChunkComponentSelector(int32_t value);
    int32_t GetTriggerSelector() const { return triggerSelector; }
    GC_ERROR SetTriggerSelector(int32_t value);
    int32_t GetScan3dCoordinateSelector() const { return scan3dCoordinateSelector; }
    GC_ERROR SetScan3dCoordinateSelector(int32_t value);
    int32_t GetScan3dCoordinateSource() const { return scan3dCoordinateSource; }
    /// Stored only while CoordinateB is selected (otherwise nothing, and success).
    GC_ERROR SetScan3dCoordinateSource(int32_t value);
    int32_t GetLineSelector() const { return lineSelector; }
    GC_ERROR SetLineSelector(int32_t value);
    /// The sensor's number of the selected line, 1 to 4.
    int32_t GetSelectedLineNumber() const { return lineSelector + 1; }
    int32_t GetEncoderSelector() const { return encoderSelector; }
    GC_ERROR SetEncoderSelector(int32_t value);

    // ---- switches and components (locked) ----
    bool IsChunkModeActive() const;
    void SetChunkModeActive(bool on);
    bool IsChunkPictureCounterEnabled() const;
    void SetChunkPictureCounterEnabled(bool on);
    bool IsChunkEncoderEnabled() const;
    void SetChunkEncoderEnabled(bool on);
    bool IsChunkUserIOEnabled() const;
    void SetChunkUserIOEnabled(bool on);
    bool IsGenDCStreaming() const;
    void SetGenDCStreaming(bool on);
    /// Region0 selected: its one component; Scan3dExtraction0: component componentSelector.
    bool IsComponentEnabled() const;
    uint32_t GetPixelFormat() const;
    /// Write component componentSelector of Scan3dExtraction0, whichever region is selected.
    void SetComponentEnabled(bool on);
    void SetPixelFormat(uint32_t pfnc);

    // ---- profile geometry and components of Scan3dExtraction0 (not locked) ----
    uint32_t GetProfileWidth() const { return regions[1].width; }
    uint32_t GetProfileCount() const { return regions[1].height; }
    bool IsMultiProfile() const { return regions[1].height > 1; }
    bool IsIntensityEnabled() const { return regions[1].components[0].enable; }
    uint32_t GetIntensityFormat() const { return regions[1].components[0].pixelFormat; }
    bool IsRangeEnabled() const { return regions[1].components[1].enable; }
    uint32_t GetRangeFormat() const { return regions[1].components[1].pixelFormat; }

    // ---- triggers, lines and encoder ----
    TriggerSettings &GetSelectedTrigger() { return triggers[triggerSelector]; }
    bool IsFrameStartTriggerOn() const { return triggers[TriggerFrameStart].mode; }
    /// FrameStart and AcquisitionActive exclude each other; LineStart is never locked.
    bool GetTriggerModeLock() const;
    LineSettings &GetSelectedLine() { return lines[lineSelector]; }
    /// Line \a lineNumber (1 to 4) is an input; false for any other number.
    bool IsLineInput(int32_t lineNumber) const;
    EncoderResetSettings GetEncoderReset() { return EncoderResetSettings{encoderResetLine, encoderResetActivation}; }

    // ---- Scan3d values of the selected record ----
    /// First index of scan3d for a range format: ABC16 1, Mono16 2, anything else 0.
    static int32_t FormatIndex(uint32_t pfnc);
    float GetScan3dCoordinateScale() const { return SelectedAxis().scale; }
    float GetScan3dCoordinateOffset() const { return SelectedAxis().offset; }
    float GetScan3dCoordinateScaleMin() const { return SelectedAxis().scaleMin; }
    float GetScan3dCoordinateScaleMax() const { return SelectedAxis().scaleMax; }
    float GetScan3dCoordinateOffsetMin() const { return SelectedAxis().offsetMin; }
    float GetScan3dCoordinateOffsetMax() const { return SelectedAxis().offsetMax; }
    float GetScan3dAxisMin() const { return SelectedAxis().axisMin; }
    float GetScan3dAxisMax() const { return SelectedAxis().axisMax; }
    /// Ignored silently outside [scaleMin, scaleMax] (and for NaN); CoordinateB sets all formats.
    void SetScan3dCoordinateScale(float value);
    void SetScan3dCoordinateOffset(float value);
    bool GetScaleOffsetLock() const;

    // ---- limits (each also stored in its member) ----
    uint32_t GetWidthMax();
    uint32_t GetROI1HeightMax();
    uint32_t GetOffsetXMax();
    uint32_t GetOffsetYMax();

    // ---- last profile ----
    // Locked: the acquisition thread writes it while register reads take it.
    ProfileState GetLastProfile() const;
    void SetLastProfile(const ProfileState &state);
    int32_t GetEncoderValue() const { return int32_t(GetLastProfile().encoder); }

    const RecursiveMutex &GetConfigMutex() const { return configMutex; }

    /**
     * \brief Counts the changes of the Scan3d scales and offsets and of the coordinate
     * source made through the setters, which make them under configMutex. The acquisition
     * takes the values anew, under the mutex, only at the first profile of a frame that
     * finds a new count: a write applies from the next frame on, never to a frame in
     * progress, and costs no lock per profile.
     */
    uint32_t GetScan3dChanges() const { return scan3dChanges.load(std::memory_order_acquire); }

    // The members. SensorControl writes the trigger,
    // line, encoder-reset, geometry, Scan3d, limit and sensor members directly; the
    // acquisition writes lastProfile.
    TriggerSettings triggers[kTriggerCount];
    int32_t encoderResetLine = 0;
    int32_t encoderResetActivation = 0;
    LineSettings lines[kLineCount];
    RegionSettings regions[kRegionCount];
    Scan3dAxisSettings scan3d[kRangeFormatCount][kCoordinateCount];
    bool chunkScan3dEnabled = true;
    bool chunkPictureCounterEnabled = true;
    bool chunkEncoderEnabled = true;
    bool chunkUserIOEnabled = true;
    bool genDCStreaming = true;
    bool chunkModeActive = true;
    ProfileState lastProfile;
    float fieldWidthXStart = 0;
    int32_t lineFunctions[kLineCount] = {0, 0, 0, 0};
    uint8_t lineStatus[kLineCount] = {0, 0, 0, 0};
    int32_t signalEnable = 0;
    float lineTime = 0;
    uint32_t maxFps = 0;
    RecursiveMutex configMutex;
    uint32_t acquisitionTimeout = 1000;
    // 1 until read, not 0: the limits and decimation writes divide by them.
    uint16_t decimationVertical = 1;
    uint16_t decimationHorizontal = 1;
    uint64_t widthMax = 0;
    uint64_t heightMax = 0;
    uint64_t sensorHeight = 0;
    uint64_t sensorWidth = 0;
    uint64_t offsetXMax = 0;
    uint64_t offsetYMax = 0;

private:
    // The selectors index the arrays above: only the setters write them.
    int32_t componentSelector = 0;
    int32_t chunkComponentSelector = 0;
    int32_t triggerSelector = TriggerLineStart;
    int32_t regionSelector = 0;
    int32_t scan3dCoordinateSelector = 1;
    int32_t scan3dCoordinateSource = 1;
    int32_t lineSelector = 0;
    int32_t encoderSelector = 0;

    const Scan3dAxisSettings &SelectedAxis() const;
    Scan3dAxisSettings &SelectedAxis();

    std::atomic<uint32_t> scan3dChanges{0};
};

} // namespace PovixTL
} // namespace GenTLCore
