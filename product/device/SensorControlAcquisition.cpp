// SensorControl: acquisition start and the frame acquisition on the stream's thread.

#include "product/device/SensorControl.h"

#include <new>
#include <string>

#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/PayloadLayout.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr int kProfileWaitMs = 100;
constexpr unsigned kImageWaitMs = 1000;
constexpr int64_t kDrainLimitMs = 4999;
constexpr int64_t kNsPerMs = 1000000;

GC_ERROR RefuseStart(GC_ERROR code, const std::string &reason)
{
    TL_LOG("TLErr", LogLevelAlways) << "Start Acquisition failed." << std::endl;
    return Refuse(code, "StartAcquisition: " + reason);
}

bool IsRangeFormat(uint32_t format)
{
    return format == PixelFormatCoord3D_ABC32f || format == PixelFormatCoord3D_ABC16 || format == PixelFormatMono16;
}

// The Scan3d values of the setup's range format and the coordinate source as the scan
// configuration holds them now. The configuration's mutex is held by the caller.
void TakeScan3dValues(const ScanConfig &c, AcquisitionSetup &s)
{
    const Scan3dAxisSettings *row = c.scan3d[ScanConfig::FormatIndex(s.layout.rangeFormat)];
    for (int k = 0; k < kCoordinateCount; ++k) {
        s.scan3d.scale[k] = row[k].scale;
        s.scan3d.offset[k] = row[k].offset;
    }
    s.coordinateSource = c.GetScan3dCoordinateSource();
    s.plan = MakeConversionPlan(c, s.layout.rangeFormat, uint32_t(s.layout.width), uint32_t(s.layout.height));
}

} // namespace

GC_ERROR SensorControl::TakeAcquisitionSetup(AcquisitionSetup &next)
{
    const ScanConfig &c = *scanConfig;
    next.profileMode = profileMode;
    StreamLayout &l = next.layout;
    l.chunkModeActive = c.IsChunkModeActive();
    l.pictureCounterChunk = c.IsChunkPictureCounterEnabled();
    l.encoderChunk = c.IsChunkEncoderEnabled();
    l.userIOChunk = c.IsChunkUserIOEnabled();
    l.genDC = c.IsGenDCStreaming();
    {
        ScopedLock lock(c.GetConfigMutex());
        l.scan3dChunk = c.chunkScan3dEnabled;
        if (next.profileMode) {
            l.width = c.regions[1].width;
            l.height = c.regions[1].height;
            l.intensityEnabled = c.IsIntensityEnabled();
            l.intensityFormat = c.GetIntensityFormat();
            l.rangeEnabled = c.IsRangeEnabled();
            l.rangeFormat = c.GetRangeFormat();
        } else {
            l.width = c.regions[0].width;
            l.height = c.regions[0].height;
            l.intensityEnabled = true;
            l.intensityFormat = PixelFormatMono8;
            l.rangeEnabled = false;
            l.rangeFormat = 0;
        }
    }
    l.lineCount = uint64_t(l.height);
    next.acquisitionTimeoutMs = c.acquisitionTimeout;
    next.lineTimeUs = c.lineTime;
    const TriggerSettings &frameStart = c.triggers[TriggerFrameStart];
    next.softwareFrameStart = frameStart.mode && frameStart.source == TriggerSourceSoftware;

    const uint64_t points = uint64_t(l.width) * uint64_t(l.height);
    if (points == 0)
        return RefuseStart(GC_ERR_INVALID_PARAMETER, "the frame geometry is empty (" + std::to_string(l.width) +
                                                         " x " + std::to_string(l.height) + ")");
    if (!next.profileMode) {
        if (points > kMaxPartBytes)
            return RefuseStart(GC_ERR_INVALID_PARAMETER, "a camera image of " + std::to_string(points) +
                                                             " bytes exceeds the largest part");
        return GC_ERR_SUCCESS;
    }
    // Profile frames: every point of every row is also converted into a 12-byte point or a
    // 16-bit range value, and the intensities always take 2 bytes.
    const uint64_t largestBytesPerPoint = IsRangeFormat(l.rangeFormat) ? RangeBytesPerPoint(l.rangeFormat) : 12;
    if (points * largestBytesPerPoint > kMaxPartBytes || points * 2 > kMaxPartBytes)
        return RefuseStart(GC_ERR_INVALID_PARAMETER, "a frame of " + std::to_string(l.width) + " x " +
                                                         std::to_string(l.height) + " points exceeds the largest part");
    if (!IsRangeFormat(l.rangeFormat))
        return RefuseStart(GC_ERR_INVALID_PARAMETER,
                           "the range format " + std::to_string(l.rangeFormat) + " cannot be delivered");
    // Profile intensities are 16-bit values: a Mono8 layout would let the chunk data overlap them.
    if (l.intensityEnabled && l.intensityFormat == PixelFormatMono8)
        return RefuseStart(GC_ERR_INVALID_PARAMETER, "profile intensities cannot be delivered as Mono8");

    ScopedLock lock(c.GetConfigMutex());
    next.scan3dChanges = c.GetScan3dChanges();
    TakeScan3dValues(c, next);
    return GC_ERR_SUCCESS;
}

void SensorControl::RefreshScan3dValues()
{
    const ScanConfig &c = *scanConfig;
    if (c.GetScan3dChanges() == setup.scan3dChanges)
        return;
    ScopedLock lock(c.GetConfigMutex());
    setup.scan3dChanges = c.GetScan3dChanges();
    TakeScan3dValues(c, setup);
}

GC_ERROR SensorControl::StartAcquisition()
{
    ScopedLock lock(controlMutex);
    if (running.load()) {
        // Draining and resizing now would pull the arrays from under the frames in flight.
        TL_LOG("TLErr", LogLevelAlways) << "Start Acquisition: the acquisition is already running." << std::endl;
        return GC_ERR_SUCCESS;
    }
    AcquisitionSetup next;
    GC_ERROR err = TakeAcquisitionSetup(next);
    if (err != GC_ERR_SUCCESS)
        return err;
    {
        std::lock_guard<std::mutex> frameLock(frameMutex);
        setup = next;
        try {
            ResizeAcquisitionBuffers();
        } catch (const std::bad_alloc &) {
            setup.valid = false;
            return RefuseStart(GC_ERR_OUT_OF_MEMORY, "no memory for the frame arrays");
        }
        setup.valid = true;
        BeginCounterRun(next.softwareFrameStart);
        // After the resize: the drain reads into the profile arrays, which a first start has
        // only now.
        DrainProfileFifo();
        softwareFrameStartsSeen = softwareFrameStarts.load();
    }
    if (next.softwareFrameStart) {
        SetRunning(true);
        return GC_ERR_SUCCESS;
    }
    if (!SendCommand("SetAcquisitionStart")) {
        SetRunning(false);
        TL_LOG("TLErr", LogLevelAlways) << "Start Acquisition failed." << std::endl;
        return RefuseSensorWrite();
    }
    SetRunning(true);
    return GC_ERR_SUCCESS;
}

int SensorControl::ReadProfile(ProfileState *state, int timeoutMs)
{
    return sdk->GetXZIExtended(sdkHandle, profileX.data(), profileZ.data(), profileIntensity.data(), nullptr,
                               int(profileX.size()), state ? &state->encoder : nullptr,
                               state ? &state->userIO : nullptr, timeoutMs, nullptr, 0,
                               state ? &state->pictureCounter : nullptr);
}

bool SensorControl::DrainProfileFifo()
{
    const int64_t t0 = clock->NowNs();
    for (;;) {
        const int result = ReadProfile(nullptr, kProfileWaitMs);
        if (result == -1) {
            TL_LOG("TLErr", LogLevelAlways) << "SDK fifo cleared" << std::endl;
            return true;
        }
        if (result < 0) {
            TL_LOG("TLErr", LogLevelAlways) << "Read Profile Error : " << result << std::endl;
            return false;
        }
        if (clock->NowNs() - t0 > kDrainLimitMs * kNsPerMs) {
            TL_LOG("TLErr", LogLevelAlways) << "Reset Abborted due to Timeout. Acquisition seems to keep running."
                                            << std::endl;
            return false;
        }
    }
}

void SensorControl::BeginFrame(AcquiredFrame &frame) const
{
    static_cast<StreamLayout &>(frame) = setup.layout;
    frame.profileMode = setup.profileMode;
    frame.incomplete = false;
    frame.truncated = false;
    frame.rowsPlacedAt = nullptr;
    frame.image = {};
    frame.intensityMap = {};
    frame.rangeMap = {};
    frame.pointsABC32f = {};
    frame.pointsABC16 = {};
    if (!setup.valid || !setup.profileMode)
        return;
    frame.intensityMap = {intensityMap.data(), intensityMap.size()};
    switch (setup.layout.rangeFormat) {
    case PixelFormatCoord3D_ABC32f: frame.pointsABC32f = {pointsABC32f.data(), pointsABC32f.size()}; break;
    case PixelFormatCoord3D_ABC16: frame.pointsABC16 = {pointsABC16.data(), pointsABC16.size()}; break;
    case PixelFormatMono16: frame.rangeMap = {rangeMap.data(), rangeMap.size()}; break;
    default: break;
    }
}

bool SensorControl::AcquireFrame(AcquiredFrame &frame, const RowPlacement &placement)
{
    BeginFrame(frame);
    if (!streamActive.load() || !setup.valid)
        return false;
    // After a stop only the frame a sensor the stop left running still owes is acquired: a
    // stop that came between two frames (the one before ended at its time-out, the owed
    // frame's first profile still on its way) found no frame to wait for it. Frames of
    // several profiles only: they alone wait for a frame after a stop.
    if (!running.load() && !(setup.profileMode && setup.layout.height > 1 && SensorCompletesFrame(0)))
        return false;

    bool acquired = false;
    if (setup.profileMode) {
        acquired = setup.layout.height > 1 ? AcquireProfiles(frame, placement) : AcquireSingleProfile(frame, placement);
        frame.rowsPlacedAt = placement.data;
        frame.scan3d = setup.scan3d;
    } else {
        acquired = AcquireImage(frame);
    }
    frame.lastProfile = scanConfig->GetLastProfile();
    return acquired;
}

bool SensorControl::LostBeforeFrame(int32_t pictureCounter)
{
    frameRun = counterRuns.load();
    // A sensor started for one frame starts anew for the next, also when that one was
    // triggered before the frame ahead of it was read (the trigger moved the run too early):
    // such a run never judges. It is the start the frame came under, not the trigger setting
    // when it is read, which may have changed since.
    if (frameRun != referenceRun || (frameRun & kOneFrameRun) != 0)
        return false;
    return uint16_t(pictureCounter - lastFramePictureCounter) != 1;
}

bool SensorControl::SensorCompletesFrame(uint64_t rows) const
{
    return stopLeftSensorRunning.load() && (rows != 0 || owedSoftwareFrameStart.load() > softwareFrameStartsSeen);
}

void SensorControl::NoteFrameEnd(int32_t pictureCounter, bool whole)
{
    referenceRun = whole ? frameRun : kNoRun;
    lastFramePictureCounter = pictureCounter;
}

bool SensorControl::AcquireProfiles(AcquiredFrame &frame, const RowPlacement &placement)
{
    const int32_t width = int32_t(setup.layout.width);
    const uint64_t height = uint64_t(setup.layout.height);
    int32_t source = setup.coordinateSource;
    const int64_t timeoutNs = int64_t(setup.acquisitionTimeoutMs) * kNsPerMs;
    uint64_t rows = 0;
    int64_t t = clock->NowNs();
    ProfileState state;
    ProfileState first;
    ProfileState previous;
    uint64_t frameIdSteps = 0;
    // A frame begun after the stop is the owed frame, its time-out counted from now.
    bool stopSeen = !running.load();
    while (rows < height) {
        // Stopping the stream ends a frame at the next read rather than at its time-out.
        if (!streamActive.load()) {
            frame.incomplete = true;
            break;
        }
        const int64_t readStartNs = clock->NowNs();
        const int result = ReadProfile(&state, kProfileWaitMs);
        if (result < -1) {
            // No connection (-1000), no linearisation table (-2): the SDK answers at once and
            // keeps answering so until the connection is back, so retrying until the time-out
            // would only spin.
            TL_LOG("TLErr", LogLevelAlways) << "Profile Acquisition failed - Error:" << result << std::endl;
            frame.incomplete = true;
            break;
        }
        if (result <= 0 && !running.load()) {
            if (!SensorCompletesFrame(rows)) {
                // A stopped sensor sends no more: the first read that finds nothing after the
                // stop ends the frame instead of the time-out (what was on its way is taken), so
                // a start that follows does not wait a time-out for the frame lock.
                TL_LOG("TLErr", LogLevelAlways) << "Profile Acquisition ended - the acquisition was stopped"
                                                << std::endl;
                frame.incomplete = rows != 0;
                break;
            }
            // A sensor the stop left making this frame completes it: its rows are awaited as
            // before the stop, the first of them a whole time-out from the stop (after it, the
            // frame is not begun again).
            if (rows == 0 && !stopSeen)
                t = clock->NowNs();
            stopSeen = true;
        }
        if (result <= 0) {
            // A connection that does not receive answers -1 without waiting: wait the rest of
            // the read's time here, so the retries below pace themselves instead of spinning.
            const int64_t restNs = kProfileWaitMs * kNsPerMs - (clock->NowNs() - readStartNs);
            if (restNs > 0)
                clock->SleepMs(uint32_t((restNs + kNsPerMs - 1) / kNsPerMs));
            const int64_t elapsedNs = clock->NowNs() - t;
            if (elapsedNs > timeoutNs) {
                TL_LOG("TLErr", LogLevelAlways) << "Profile Acquisition failed - TIMEOUT - Error:" << result
                                                << std::endl;
                frame.incomplete = true;
                break;
            }
            TL_LOG("TLErr", LogLevelAlways) << "Profile Acquisition failed - No TIMEOUT - " << elapsedNs / kNsPerMs
                                            << " - Error:" << result << std::endl;
            continue;
        }
        t = clock->NowNs();
        if (rows == 0) {
            // The frame's Scan3d values and coordinate source: those in force as its first
            // profile came, kept for all its rows.
            RefreshScan3dValues();
            source = setup.coordinateSource;
            softwareFrameStartsSeen = softwareFrameStarts.load();
        }
        // Each scan value read takes a short SDK lock and asks the sensor nothing, so it never
        // waits for a feature read that waits for the sensor: per row only the timestamp, and
        // only when it makes the rows' y; the whole scan state once, for the frame's last
        // profile.
        if (source == 1) {
            if (!ReadScanValue("GetTimestamp", state.timestamp)) {
                TL_LOG("TLErr", LogLevelAlways) << "Read Timestamp failed." << std::endl;
            }
            TL_LOG("TLCall", LogLevelDebug) << "Acquired profile - picCnt:" << state.pictureCounter << std::endl;
        } else {
            TL_LOG("TLErr", LogLevelAlways) << "Acquired profile - picCnt:" << state.pictureCounter
                                            << " - encoder: " << int32_t(state.encoder) << std::endl;
        }
        // A profile with fewer points than the row, or a gap in the sensor's 16-bit picture
        // counter (profiles lost on the way, inside the frame or just before it), leaves the
        // frame incomplete.
        if (result < width)
            frame.incomplete = true;
        float d = 0;
        if (rows == 0) {
            first = state;
            if (LostBeforeFrame(state.pictureCounter))
                frame.incomplete = true;
        } else {
            const uint16_t step = uint16_t(state.pictureCounter - previous.pictureCounter);
            if (step != 1)
                frame.incomplete = true;
            frameIdSteps += step;
            switch (source) {
            case 1: d = float(uint32_t(state.timestamp - first.timestamp)); break;
            // Counted in 16-bit steps, so a wrap of the sensor's counter inside a frame
            // keeps y increasing.
            case 2: d = float(frameIdSteps); break;
            default: d = float(int64_t(int32_t(state.encoder)) - int64_t(int32_t(first.encoder))); break;
            }
        }
        previous = state;
        ++rows;
        StoreProfile(result, int32_t(rows), d * setup.scan3d.scale[1] + setup.scan3d.offset[1], frame, placement);
    }
    frame.lineCount = rows;
    // The frame the sensor owed after the stop did not come: it is given up, so that no frame
    // is begun for it again and the acquisition goes idle.
    if (rows == 0 && stopSeen)
        softwareFrameStartsSeen = softwareFrameStarts.load();
    if (rows != 0) {
        NoteFrameEnd(previous.pictureCounter, rows == height);
        // The last scan the SDK decoded is the frame's last profile.
        ReadScanState(state);
        scanConfig->SetLastProfile(state);
    }
    TL_LOG("TLErr", LogLevelAlways) << "Scan finished - acquired profiles: " << rows << std::endl;
    return rows != 0;
}

bool SensorControl::AcquireSingleProfile(AcquiredFrame &frame, const RowPlacement &placement)
{
    ProfileState state;
    const int result = ReadProfile(&state, kProfileWaitMs);
    if (result <= 0) {
        TL_LOG("TLErr", LogLevelAlways) << "Single Profile Acquisition failed - Error:" << result << std::endl;
        return false;
    }
    TL_LOG("TLErr", LogLevelAlways) << "Acquired profile - picCnt:" << state.pictureCounter << std::endl;
    RefreshScan3dValues();
    if (LostBeforeFrame(state.pictureCounter))
        frame.incomplete = true;
    NoteFrameEnd(state.pictureCounter, true);
    ReadScanState(state);
    if (result < int32_t(setup.layout.width))
        frame.incomplete = true;
    StoreProfile(result, 1, setup.scan3d.offset[1], frame, placement);
    frame.lineCount = 1;
    scanConfig->SetLastProfile(state);
    return true;
}

bool SensorControl::AcquireImage(AcquiredFrame &frame)
{
    unsigned int width = 0, height = 0, offsetX = 0, offsetZ = 0, stepX = 0, stepZ = 0;
    const int result = sdk->GetImage(sdkHandle, reinterpret_cast<char *>(image.data()), int(image.size()), &width,
                                     &height, &offsetX, &offsetZ, &stepX, &stepZ, kImageWaitMs);
    if (result <= 0)
        return false;
    // The sensor's width and height must describe bytes that were really delivered into the
    // array, or the copy would read beyond the image.
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > uint64_t(result) || uint64_t(result) > image.size()) {
        TL_LOG("TLErr", LogLevelAlways) << "Image Acquisition failed - " << width << " x " << height
                                        << " does not fit the " << result << " bytes received" << std::endl;
        return false;
    }
    frame.image = {image.data(), size_t(pixels)};
    frame.width = width;
    frame.height = height;
    frame.lineCount = height;
    return true;
}

} // namespace PovixTL
} // namespace GenTLCore
