// Acquisition start and frame acquisition of SensorControl on a scripted sensor: the FIFO
// drain, the start's refusals, multi-profile frames with their Y coordinate per source, the
// time-out, incomplete frames, single profiles and camera images.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "product/device/SensorControl.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/ScriptedControl.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace {

using namespace Scripted;

constexpr int64_t kMs = 1000 * 1000;

// A scripted sensor in profile mode with frames of W 4 x H 3 in Coord3D_ABC32f; coordinate
// B has scale 0.5 and offset 10 in every format.
struct Device : ScriptedControl
{
    explicit Device(const char *cameraMode = "0") : ScriptedControl(cameraMode)
    {
        ScanConfig &c = *config;
        c.regions[1].width = 4;
        c.regions[1].height = 3;
        for (auto &format : c.scan3d) {
            format[1].scale = 0.5f;
            format[1].offset = 10.0f;
        }
        control->SetStreamActive(true);
    }

    void SetSource(int32_t source)
    {
        ASSERT_EQ(config->SetScan3dCoordinateSelector(1), GC_ERR_SUCCESS);
        ASSERT_EQ(config->SetScan3dCoordinateSource(source), GC_ERR_SUCCESS);
    }

    bool Acquire(AcquiredFrame &frame)
    {
        std::lock_guard<std::mutex> lock(control->GetFrameMutex());
        return control->AcquireFrame(frame);
    }

    size_t Writes(const std::string &text)
    {
        size_t n = 0;
        for (const std::string &w : sdk.WriteTexts())
            n += w == text ? 1 : 0;
        return n;
    }
};

// Points x -9, -8, -7, -6 (or fewer), z 150, intensity 1..4.
ScriptedProfile Profile(int32_t pictureCounter, uint32_t encoder = 0, size_t points = 4)
{
    ScriptedProfile p;
    for (size_t k = 0; k < points; ++k) {
        p.x.push_back(-9.0 + double(k));
        p.z.push_back(150.0);
        p.intensity.push_back(int(k + 1));
    }
    p.pictureCounter = pictureCounter;
    p.encoder = encoder;
    p.userIO = 0x3;
    return p;
}

float RowY(const AcquiredFrame &f, size_t row)
{
    return f.pointsABC32f.data[row * 4 + 1].y;
}

TEST(AcquisitionStart, DrainsTheFifoSizesTheArraysAndStartsTheSensor)
{
    Device d;
    for (int i = 0; i < 3; ++i)
        d.sdk.QueueProfile(Profile(i));
    EXPECT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    EXPECT_EQ(d.sdk.PendingProfiles(), 0u);
    EXPECT_EQ(d.Writes("SetAcquisitionStart\r"), 1u);
    EXPECT_TRUE(d.control->IsRunning());
    EXPECT_TRUE(d.control->IsLayoutLocked());
    // Four reads: three stale profiles and the empty answer that ends the drain.
    EXPECT_EQ(d.sdk.Calls(CallKind::Profile).size(), 4u);
}

TEST(AcquisitionStart, SoftwareFrameStartLeavesTheStartToTheTrigger)
{
    Device d;
    d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
    EXPECT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    EXPECT_EQ(d.Writes("SetAcquisitionStart\r"), 0u);
    EXPECT_TRUE(d.control->IsRunning());
}

TEST(AcquisitionStart, RefusedStartCommandLeavesTheAcquisitionStopped)
{
    Device d;
    d.sdk.FailWrite("SetAcquisitionStart", -1);
    EXPECT_EQ(d.control->StartAcquisition(), GC_ERR_ERROR);
    ThreadErrorRecord e;
    GetLastError(e);
    EXPECT_EQ(e.text, "Sending Command to Sensor failed.");
    EXPECT_FALSE(d.control->IsRunning());
    AcquiredFrame frame;
    d.sdk.QueueProfile(Profile(1));
    EXPECT_FALSE(d.Acquire(frame));
}

// A second start while the sensor runs would drain the FIFO and resize the arrays under the
// frames in flight: it changes nothing.
TEST(AcquisitionStart, StartWhileRunningChangesNothing)
{
    Device d;
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    d.sdk.QueueProfile(Profile(1));
    d.config->regions[1].width = 8;
    EXPECT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    EXPECT_EQ(d.sdk.PendingProfiles(), 1u);
    EXPECT_EQ(d.Writes("SetAcquisitionStart\r"), 1u);
    std::lock_guard<std::mutex> lock(d.control->GetFrameMutex());
    EXPECT_EQ(d.control->GetAcquisitionSetup().layout.width, 4);
}

struct Refusal
{
    const char *name;
    uint32_t width, height;
    uint32_t intensityFormat, rangeFormat;
};

const Refusal kRefusals[] = {
    {"empty geometry", 4, 0, PixelFormatMono10, PixelFormatCoord3D_ABC32f},
    {"a part beyond 2^31 bytes", 65536, 4096, PixelFormatMono10, PixelFormatCoord3D_ABC32f},
    {"a range format without a layout", 4, 3, PixelFormatMono10, PixelFormatMono8},
    {"Mono8 profile intensities", 4, 3, PixelFormatMono8, PixelFormatCoord3D_ABC16},
};

TEST(AcquisitionStart, LayoutsTheFramesCannotCarryAreRefused)
{
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(r.name);
        Device d;
        d.sdk.QueueProfile(Profile(1));
        d.config->regions[1].width = r.width;
        d.config->regions[1].height = r.height;
        d.config->regions[1].components[0].pixelFormat = r.intensityFormat;
        d.config->regions[1].components[1].pixelFormat = r.rangeFormat;
        EXPECT_EQ(d.control->StartAcquisition(), GC_ERR_INVALID_PARAMETER);
        ThreadErrorRecord record;
        GetLastError(record);
        EXPECT_EQ(record.code, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(record.text.rfind("StartAcquisition: ", 0), 0u) << record.text;
        EXPECT_FALSE(d.control->IsRunning());
        EXPECT_EQ(d.Writes("SetAcquisitionStart\r"), 0u);
        EXPECT_EQ(d.sdk.PendingProfiles(), 1u);  // not drained either
    }
}

TEST(ProfileFifoDrain, EndsAfterFiveSecondsWhenTheSensorKeepsSending)
{
    Device d;
    for (int i = 0; i < 80; ++i) {
        ScriptedProfile p = Profile(i);
        p.delayMs = 100;
        d.sdk.QueueProfile(p);
    }
    const int64_t start = d.sdk.Clock().NowNs();
    std::lock_guard<std::mutex> lock(d.control->GetFrameMutex());
    d.control->ResizeAcquisitionBuffers();
    EXPECT_FALSE(d.control->DrainProfileFifo());
    EXPECT_GT(d.sdk.PendingProfiles(), 0u);
    EXPECT_EQ(d.sdk.Clock().NowNs() - start, 5000 * kMs);  // the read that passed 4999 ms
}

TEST(ProfileFifoDrain, ReadErrorEndsIt)
{
    Device d;
    d.sdk.QueueProfileFailure(-2);
    d.sdk.QueueProfile(Profile(1));
    std::lock_guard<std::mutex> lock(d.control->GetFrameMutex());
    d.control->ResizeAcquisitionBuffers();
    EXPECT_FALSE(d.control->DrainProfileFifo());
    EXPECT_EQ(d.sdk.PendingProfiles(), 1u);
}

TEST(FrameAcquisition, NoFrameWhileStoppedOrWithoutAStream)
{
    Device d;
    AcquiredFrame frame;
    d.sdk.QueueProfile(Profile(1));
    EXPECT_FALSE(d.Acquire(frame));
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    d.control->SetStreamActive(false);
    d.sdk.QueueProfile(Profile(1));
    EXPECT_FALSE(d.Acquire(frame));
    EXPECT_EQ(d.sdk.PendingProfiles(), 1u);
}

struct YCase
{
    const char *name;
    int32_t source;  // 0 Encoder, 1 Timestamp, 2 FrameID
    std::vector<std::string> timestamps;
    int32_t pictureCounters[3];
    uint32_t encoders[3];
    float y[3];      // offset 10 + d x 0.5
};

const YCase kY[] = {
    {"timestamp", 1, {"100", "150", "300"}, {1, 2, 3}, {0, 0, 0}, {10, 35, 110}},
    {"timestamp wrapping", 1, {"4294967290", "10", "20"}, {1, 2, 3}, {0, 0, 0}, {10, 18, 23}},
    {"encoder counting down", 0, {"0", "0", "0"}, {1, 2, 3}, {10, 8, 5}, {10, 9, 7.5f}},
    {"encoder across the sign", 0, {"0", "0", "0"}, {1, 2, 3}, {1, 0xFFFFFFFF, 0xFFFFFFFD}, {10, 9, 8}},
    {"frame id", 2, {"0", "0", "0"}, {7, 8, 9}, {0, 0, 0}, {10, 10.5f, 11}},
    {"frame id across the 16-bit wrap", 2, {"0", "0", "0"}, {65534, 65535, 0}, {0, 0, 0}, {10, 10.5f, 11}},
};

TEST(FrameAcquisition, RowsCarryTheYOfTheirSource)
{
    for (const YCase &c : kY) {
        SCOPED_TRACE(c.name);
        Device d;
        d.SetSource(c.source);
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        d.sdk.QueueAnswers("Timestamp", c.timestamps);
        for (int i = 0; i < 3; ++i)
            d.sdk.QueueProfile(Profile(c.pictureCounters[i], c.encoders[i]));
        AcquiredFrame frame;
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.lineCount, 3u);
        EXPECT_FALSE(frame.incomplete);
        ASSERT_EQ(frame.pointsABC32f.count, 12u);
        for (size_t row = 0; row < 3; ++row)
            EXPECT_EQ(RowY(frame, row), c.y[row]) << row;
        EXPECT_EQ(frame.lastProfile.pictureCounter, c.pictureCounters[2]);
        EXPECT_EQ(frame.lastProfile.encoder, c.encoders[2]);
        EXPECT_EQ(d.config->GetLastProfile().pictureCounter, c.pictureCounters[2]);
        // Each scan value read takes the SDK's locks: the scan state is read once a frame,
        // the timestamp of every row only when it makes the rows' y.
        size_t timestamps = 0, temperatures = 0;
        for (const SdkCall &call : d.sdk.Calls(CallKind::Read)) {
            timestamps += call.text == "GetTimestamp\r" ? 1 : 0;
            temperatures += call.text == "GetTemperature\r" ? 1 : 0;
        }
        EXPECT_EQ(temperatures, 1u);
        EXPECT_EQ(timestamps, c.source == 1 ? 4u : 1u);
    }
}

TEST(FrameAcquisition, FrameCarriesTheSetupOfItsStart)
{
    Device d;
    d.config->SetChunkModeActive(false);
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    // Written after the start (a raw write past the register lock): the frames keep the
    // start's layout, and the arrays are never read or written beyond their size.
    d.config->regions[1].width = 4096;
    d.config->regions[1].height = 100;
    d.config->regions[1].components[1].pixelFormat = PixelFormatMono16;
    d.config->SetChunkModeActive(true);
    for (int i = 0; i < 3; ++i) {
        ScriptedProfile p = Profile(i + 1);
        p.x.resize(4096, 1.0);
        d.sdk.QueueProfile(p);
    }
    AcquiredFrame frame;
    ASSERT_TRUE(d.Acquire(frame));
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 3);
    EXPECT_EQ(frame.rangeFormat, uint32_t(PixelFormatCoord3D_ABC32f));
    EXPECT_FALSE(frame.chunkModeActive);
    EXPECT_EQ(frame.pointsABC32f.count, 12u);
    EXPECT_EQ(frame.rangeMap.data, nullptr);
}

struct GapCase
{
    const char *name;
    int64_t delayOfThird;   // fake ms before the third profile arrives
    uint64_t rows;
    bool incomplete;
};

// The time-out counts from the last stored profile: a 900 ms gap is waited out, a gap
// longer than the 1000 ms acquisition time-out ends the frame short.
const GapCase kGaps[] = {
    {"900 ms gap", 900, 3, false},
    {"1200 ms gap", 1200, 2, true},
};

TEST(FrameAcquisition, GapsUpToTheTimeOutAreWaitedOut)
{
    for (const GapCase &c : kGaps) {
        SCOPED_TRACE(c.name);
        Device d;
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        d.sdk.QueueProfile(Profile(1));
        d.sdk.QueueProfile(Profile(2));
        ScriptedProfile third = Profile(3);
        third.delayMs = c.delayOfThird;
        d.sdk.QueueProfile(third);
        AcquiredFrame frame;
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.lineCount, c.rows);
        EXPECT_EQ(frame.incomplete, c.incomplete);
    }
}

// Reads that fail at once must not turn the wait for a frame's rows into a busy loop: no
// connection ends the frame at once; a -1 that comes without waiting is paced to the read's
// 100 ms, so the time-out still ends the frame after about eleven reads.
TEST(FrameAcquisition, ReadsFailingAtOnceDoNotSpin)
{
    {
        Device d;
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        d.sdk.ClearLog();
        d.sdk.QueueProfile(Profile(1));
        d.sdk.QueueProfileFailure(-1000);
        AcquiredFrame frame;
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.lineCount, 1u);
        EXPECT_TRUE(frame.incomplete);
        EXPECT_EQ(d.sdk.Calls(CallKind::Profile).size(), 2u);
    }
    {
        Device d;
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        d.sdk.QueueProfile(Profile(1));
        for (int i = 0; i < 20; ++i)
            d.sdk.QueueProfileFailure(-1);
        d.sdk.Clock().ClearSleeps();
        AcquiredFrame frame;
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.lineCount, 1u);
        EXPECT_EQ(d.sdk.PendingProfiles(), 9u);  // eleven reads of 100 ms pass the 1000 ms
        ASSERT_EQ(d.sdk.Clock().Sleeps().size(), 11u);
        for (const FakeClock::Sleep &sleep : d.sdk.Clock().Sleeps())
            EXPECT_EQ(sleep.ms, 100u);
    }
}

struct StopCase
{
    const char *name;
    bool profileBeforeStop;    // the entry the stop comes after: a profile, or an empty read
    bool profileAfterStop;     // a profile already on its way when the sensor stopped
    uint64_t rows;             // 0: no frame
    size_t reads;              // profile reads of the frame
};

// A stopped acquisition ends the frame in progress at the first read that finds nothing,
// not at the acquisition time-out, so a start that follows need not wait for the frame lock.
const StopCase kStops[] = {
    {"waiting for a frame", false, false, 0, 1},
    {"inside a frame", true, false, 1, 2},
    {"inside a frame, a profile still on its way", true, true, 2, 3},
};

TEST(FrameAcquisition, AStopEndsTheFrameAtTheFirstReadThatFindsNothing)
{
    for (const StopCase &c : kStops) {
        SCOPED_TRACE(c.name);
        Device d;
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        ScriptedProfile entry = Profile(1);
        if (!c.profileBeforeStop)
            entry.failure = -1;
        entry.afterRead = [&d] { d.control->StopAcquisition(); };
        d.sdk.QueueProfile(entry);
        if (c.profileAfterStop)
            d.sdk.QueueProfile(Profile(2));
        d.sdk.ClearLog();
        AcquiredFrame frame;
        EXPECT_EQ(d.Acquire(frame), c.rows != 0);
        EXPECT_EQ(d.sdk.Calls(CallKind::Profile).size(), c.reads);
        if (c.rows == 0)
            continue;
        EXPECT_EQ(frame.lineCount, c.rows);
        EXPECT_TRUE(frame.incomplete);
    }
}

// When the stop comes, in a frame of three profiles a line time apart: at the end of a read
// that found nothing while the frame was awaited (its trigger comes then too), once the
// frame's first profile was read, or between two frames: the trigger came late in the wait for
// a frame, which its time-out ended with the first profile still on its way (a line time after
// the trigger), and the stop comes before the next frame is begun.
enum class StopAt { WhileWaiting, AfterTheFirstProfile, BetweenFrames };

struct FrameStopCase
{
    const char *name;
    bool softwareFrameStart;   // the stop sends nothing, so the sensor goes on; else it stops
    bool triggered;            // a software frame start was sent for the frame
    int64_t lineTimeMs;
    StopAt stopAt;
    size_t profilesSent;       // of the three: the sensor falls silent after these
    uint64_t rows;             // 0: no frame
    bool incomplete;
    int64_t readMs;            // fake time the frame's reads take after the stop
    int64_t waitedMs = 0;      // how long the frame waited before its trigger (WhileWaiting, BetweenFrames)
    int startRefusal = 0;      // non-zero: the SDK's answer to the frame's software start
};

// A stop that sends the sensor nothing (FrameStart on Software) leaves it making the frame it
// was started for: that frame is delivered whole, also when the stop came between two frames,
// and only the acquisition's time-out ends a wait for it. With nothing started since the frame
// before (a start the sensor did not take starts nothing), or a stop that stops the sensor,
// the first read that finds nothing still ends the frame, and none is begun after the stop.
const FrameStopCase kFrameStops[] = {
    {"software frame start, 1 ms line time, stop after the first profile", true, true, 1,
     StopAt::AfterTheFirstProfile, 3, 3, false, 2},
    {"software frame start, 150 ms line time, stop after the first profile", true, true, 150,
     StopAt::AfterTheFirstProfile, 3, 3, false, 300},
    {"software frame start, 1 ms line time, trigger and stop before the first profile", true, true, 1,
     StopAt::WhileWaiting, 3, 3, false, 3},
    {"software frame start, 150 ms line time, trigger and stop before the first profile", true, true, 150,
     StopAt::WhileWaiting, 3, 3, false, 450},
    // The first profile gets a whole time-out from the stop, however long the frame waited.
    {"software frame start, trigger and stop late in the wait for the frame", true, true, 150, StopAt::WhileWaiting,
     3, 3, false, 450, 900},
    {"software frame start, the sensor falls silent after the stop", true, true, 150, StopAt::AfterTheFirstProfile,
     1, 1, true, 1100},
    {"software frame start, nothing started since the frame before", true, false, 150, StopAt::WhileWaiting, 0, 0,
     false, 0},
    // A start the sensor did not take starts nothing: as if none had been sent.
    {"software frame start whose send failed", true, true, 150, StopAt::WhileWaiting, 0, 0, false, 0, 0, -1},
    {"software frame start the sensor did not confirm", true, true, 150, StopAt::WhileWaiting, 0, 0, false, 0, 0,
     -2},
    {"free-running, 150 ms line time, stop after the first profile", false, false, 150,
     StopAt::AfterTheFirstProfile, 1, 1, true, 100},
    // The stop finds no frame begun: the next is, and it gets a whole time-out from the stop.
    {"software frame start, stop between the frame's time-out and the next frame", true, true, 150,
     StopAt::BetweenFrames, 3, 3, false, 350, 900},
    {"software frame start, stop between frames, the sensor never sends the frame", true, true, 150,
     StopAt::BetweenFrames, 0, 0, false, 1100, 900},
    {"free-running, stop between frames", false, false, 150, StopAt::BetweenFrames, 0, 0, false, 0, 900},
};

// One case of kFrameStops, as the acquisition's first frame or after a frame that came whole.
void RunFrameStop(const FrameStopCase &c, bool frameBefore)
{
    Device d;
    if (c.softwareFrameStart) {
        d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
        ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    AcquiredFrame frame;
    if (frameBefore) {
        if (c.softwareFrameStart)
            d.control->TriggerSoftware();
        for (int32_t counter = 0; counter < 3; ++counter)
            d.sdk.QueueProfile(Profile(counter));
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.lineCount, 3u);
    }
    if (c.startRefusal != 0)
        d.sdk.FailWrite("SetAcquisitionStart", c.startRefusal);
    const size_t startsSent = d.Writes("SetAcquisitionStart\r");
    int64_t stopNs = 0;
    auto stop = [&d, &stopNs] {
        stopNs = d.sdk.Clock().NowNs();
        d.control->StopAcquisition();
        EXPECT_EQ(d.sdk.Clock().NowNs(), stopNs) << "the stop waits for nothing";
    };
    if (c.stopAt != StopAt::AfterTheFirstProfile) {
        ScriptedProfile nothing;
        nothing.failure = -1;
        nothing.delayMs = 100;
        for (int64_t waited = 0; waited < c.waitedMs; waited += nothing.delayMs)
            d.sdk.QueueProfile(nothing);
        const bool stopNow = c.stopAt == StopAt::WhileWaiting;
        nothing.afterRead = [&d, &c, &stop, stopNow] {
            if (c.triggered)
                d.control->TriggerSoftware();
            if (stopNow)
                stop();
        };
        d.sdk.QueueProfile(nothing);
    } else if (c.triggered) {
        d.control->TriggerSoftware();
    }
    for (size_t k = 0; k < c.profilesSent; ++k) {
        ScriptedProfile p = Profile(int32_t(k));
        p.delayMs = c.lineTimeMs;
        if (k == 0 && c.stopAt == StopAt::AfterTheFirstProfile)
            p.afterRead = stop;
        d.sdk.QueueProfile(p);
    }
    const size_t stopsSent = d.Writes("SetAcquisitionStop\r");
    if (c.stopAt == StopAt::BetweenFrames) {
        EXPECT_FALSE(d.Acquire(frame));  // the time-out, the first profile 50 ms away
        stop();
    }
    EXPECT_EQ(d.Acquire(frame), c.rows != 0);
    EXPECT_EQ(d.Writes("SetAcquisitionStop\r") - stopsSent, c.softwareFrameStart ? 0u : 1u);
    EXPECT_EQ(d.Writes("SetAcquisitionStart\r") - startsSent, c.triggered ? 1u : 0u);
    EXPECT_EQ(d.sdk.PendingProfiles(), 0u);
    if (c.rows != 0) {
        EXPECT_EQ(frame.lineCount, c.rows);
        EXPECT_EQ(frame.incomplete, c.incomplete);
    }
    EXPECT_EQ((d.sdk.Clock().NowNs() - stopNs) / kMs, c.readMs);
    // The stop ends the acquisition at the end of that frame: none is begun after it.
    d.sdk.QueueProfile(Profile(3));
    EXPECT_FALSE(d.Acquire(frame));
}

// The same stop gives the same outcome whatever came before it.
TEST(FrameAcquisition, AStopThatLeavesTheSensorRunningKeepsTheFrameItCompletes)
{
    for (const FrameStopCase &c : kFrameStops) {
        for (const bool frameBefore : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(frameBefore ? "after a frame" : "the acquisition's first frame");
            RunFrameStop(c, frameBefore);
        }
    }
}

// With FrameStart on Software the frames a stop leaves owed are decided at the stop: a
// TriggerSoftware after it still starts the sensor (its command is sent as ever), but the frame
// it makes is not acquired, neither after the owed frame nor at a later stop or start of the
// thread's wait. What it made stays in the SDK's FIFO for the next AcquisitionStart to empty.
TEST(FrameAcquisition, ATriggerAfterTheStopAddsNoFrame)
{
    enum class Then { TriggerDuringTheOwedFrame, TriggerAndAnotherStopAfterTheFrame };
    struct Case
    {
        const char *name;
        Then then;
    };
    const Case cases[] = {
        {"a trigger while the owed frame's rows come", Then::TriggerDuringTheOwedFrame},
        {"a delivered frame, a stop, a trigger and a second stop", Then::TriggerAndAnotherStopAfterTheFrame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
        ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        d.control->TriggerSoftware();
        // The frame the sensor was started for, and what the sensor makes for a trigger after
        // the stop: three more profiles, queued behind it.
        auto queueLateFrame = [&d] {
            for (int32_t counter = 10; counter < 13; ++counter)
                d.sdk.QueueProfile(Profile(counter));
        };
        AcquiredFrame frame;
        if (c.then == Then::TriggerDuringTheOwedFrame) {
            ScriptedProfile first = Profile(0);
            first.afterRead = [&d] { d.control->StopAcquisition(); };
            ScriptedProfile second = Profile(1);
            second.afterRead = [&d, &queueLateFrame] {
                d.control->TriggerSoftware();
                queueLateFrame();
            };
            d.sdk.QueueProfile(first);
            d.sdk.QueueProfile(second);
            d.sdk.QueueProfile(Profile(2));
            ASSERT_TRUE(d.Acquire(frame));
            EXPECT_EQ(frame.lineCount, 3u);
            EXPECT_FALSE(frame.incomplete);
        } else {
            for (int32_t counter = 0; counter < 3; ++counter)
                d.sdk.QueueProfile(Profile(counter));
            ASSERT_TRUE(d.Acquire(frame));
            d.control->StopAcquisition();
            d.control->TriggerSoftware();
            queueLateFrame();
            d.control->StopAcquisition();
        }
        EXPECT_EQ(d.Writes("SetAcquisitionStart\r"), 2u);
        EXPECT_EQ(d.Writes("SetAcquisitionStop\r"), 0u);
        const size_t reads = d.sdk.Calls(CallKind::Profile).size();
        EXPECT_FALSE(d.Acquire(frame));
        EXPECT_FALSE(d.Acquire(frame));
        EXPECT_EQ(d.sdk.Calls(CallKind::Profile).size(), reads) << "a frame was begun after the stop";
        EXPECT_EQ(d.sdk.PendingProfiles(), 3u);
        // The next start empties the FIFO: its first frame is its own trigger's.
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        EXPECT_EQ(d.sdk.PendingProfiles(), 0u);
    }
}

// A software frame start the sensor did not take leaves no frame to wait for: after a stop the
// frame lock is free at once, so a restart (AcquisitionStart takes the frame lock, under the
// control lock every other feature access takes too) waits for nothing.
TEST(FrameAcquisition, ARestartAfterASoftwareStartTheSensorDidNotTakeWaitsForNothing)
{
    for (const int refusal : {-1, -2}) {
        SCOPED_TRACE(refusal);
        Device d;
        d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
        ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        d.sdk.FailWrite("SetAcquisitionStart", refusal);
        int64_t stopNs = 0;
        std::thread consumer;
        GC_ERROR restart = GC_ERR_ERROR;
        ScriptedProfile nothing;
        nothing.failure = -1;
        nothing.delayMs = 100;
        // While the acquisition waits for a frame, another consumer thread triggers, stops and
        // starts again.
        nothing.afterRead = [&] {
            d.control->TriggerSoftware();
            stopNs = d.sdk.Clock().NowNs();
            d.control->StopAcquisition();
            consumer = std::thread([&d, &restart] { restart = d.control->StartAcquisition(); });
        };
        d.sdk.QueueProfile(nothing);
        AcquiredFrame frame;
        EXPECT_FALSE(d.Acquire(frame));
        ASSERT_TRUE(consumer.joinable());
        consumer.join();
        EXPECT_EQ(restart, GC_ERR_SUCCESS);
        // The restart's emptying of the FIFO, the last read, is its first step under the frame lock.
        const std::vector<SdkCall> reads = d.sdk.Calls(CallKind::Profile);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ((reads.back().timeNs - stopNs) / kMs, 0);
        EXPECT_TRUE(d.control->IsRunning());
    }
}

// The frame a software frame start begins may be read before the start's send has returned:
// it is the frame of that start, and a start the sensor did not take is none, also when a
// frame began while its send was on the way. Either way a stop while the next frame is awaited
// leaves nothing to wait for.
TEST(FrameAcquisition, AFrameReadWhileASoftwareStartIsSentIsTakenForWhatTheStartBecame)
{
    struct Case
    {
        const char *name;
        int refusal;  // the SDK's answer to the start during whose send the frame is read
    };
    const Case cases[] = {
        {"the sensor takes the start, whose frame is read before the send returns", 0},
        {"the send fails while the frame of the start before is read", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
        ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        if (c.refusal != 0) {
            d.control->TriggerSoftware();  // the start of the frame read during the refused one
            d.sdk.FailWrite("SetAcquisitionStart", c.refusal);
        }
        AcquiredFrame frame;
        bool acquired = false;
        d.sdk.SetWriteHook("SetAcquisitionStart", [&d, &frame, &acquired] {
            for (int32_t counter = 0; counter < 3; ++counter)
                d.sdk.QueueProfile(Profile(counter));
            acquired = d.Acquire(frame);
        });
        d.control->TriggerSoftware();
        d.sdk.SetWriteHook("SetAcquisitionStart", nullptr);
        ASSERT_TRUE(acquired);
        EXPECT_EQ(frame.lineCount, 3u);
        EXPECT_FALSE(frame.incomplete);

        int64_t stopNs = 0;
        ScriptedProfile nothing;
        nothing.failure = -1;
        nothing.delayMs = 100;
        nothing.afterRead = [&d, &stopNs] {
            stopNs = d.sdk.Clock().NowNs();
            d.control->StopAcquisition();
        };
        d.sdk.QueueProfile(nothing);
        EXPECT_FALSE(d.Acquire(frame));
        EXPECT_EQ((d.sdk.Clock().NowNs() - stopNs) / kMs, 0);
    }
}

TEST(FrameAcquisition, FrameWithoutAnyProfileIsNotDelivered)
{
    Device d;
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    AcquiredFrame frame;
    const int64_t start = d.sdk.Clock().NowNs();
    EXPECT_FALSE(d.Acquire(frame));
    EXPECT_EQ(d.sdk.Clock().NowNs() - start, 1100 * kMs);  // the first read past 1000 ms
}

// Taking the handle out stops the stream's frames first and waits for a frame in progress.
TEST(FrameAcquisition, DetachingTheHandleEndsTheStreamsFrames)
{
    Device d;
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    EXPECT_EQ(d.control->DetachSdkHandle(), d.sdk.Handle());
    EXPECT_EQ(d.control->GetSdkHandle(), nullptr);
    EXPECT_EQ(d.control->DetachSdkHandle(), nullptr);
    d.sdk.QueueProfile(Profile(1));
    AcquiredFrame frame;
    d.sdk.ClearLog();
    EXPECT_FALSE(d.Acquire(frame));
    EXPECT_TRUE(d.sdk.Calls(CallKind::Profile).empty());
}

// A stream started again takes none of what the SDK holds from before its start: the FIFO
// is given up at once (no read, no wait), and the first frame is made of what comes after.
TEST(FrameAcquisition, AStreamStartGivesUpWhatTheSdkHolds)
{
    Device d;
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    d.control->SetStreamActive(false);
    for (int32_t counter = 1; counter <= 6; ++counter)
        d.sdk.QueueProfile(Profile(counter));
    d.sdk.ClearLog();
    const int64_t before = d.sdk.Clock().NowNs();
    d.control->SetStreamActive(true);
    EXPECT_EQ(d.sdk.PendingProfiles(), 0u);
    EXPECT_EQ(d.sdk.Calls(CallKind::ResetFifo).size(), 1u);
    EXPECT_TRUE(d.sdk.Calls(CallKind::Profile).empty());
    EXPECT_EQ(d.sdk.Clock().NowNs(), before);
    for (int32_t counter = 40; counter <= 42; ++counter)
        d.sdk.QueueProfile(Profile(counter));
    AcquiredFrame frame;
    ASSERT_TRUE(d.Acquire(frame));
    EXPECT_EQ(frame.lastProfile.pictureCounter, 42);
    EXPECT_FALSE(frame.incomplete);
}

// Short profiles and lost profiles (a gap in the picture counter) are reported; the points a
// short profile lacks are zero, never those of the profile before.
TEST(FrameAcquisition, ShortAndLostProfilesMakeTheFrameIncomplete)
{
    struct Case { const char *name; int32_t counters[3]; size_t points[3]; bool incomplete; };
    const Case cases[] = {
        {"whole", {4, 5, 6}, {4, 4, 4}, false},
        {"short profile", {4, 5, 6}, {4, 2, 4}, true},
        {"lost profile", {4, 5, 7}, {4, 4, 4}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        AcquiredFrame frame;
        // The frame before runs up to the case's first profile: nothing lost between them.
        for (int i = 0; i < 3; ++i)
            d.sdk.QueueProfile(Profile(c.counters[0] - 3 + i, 0, 4));
        ASSERT_TRUE(d.Acquire(frame));  // fills every entry once
        for (int i = 0; i < 3; ++i)
            d.sdk.QueueProfile(Profile(c.counters[i], 0, c.points[i]));
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.incomplete, c.incomplete);
        for (size_t row = 0; row < 3; ++row)
            for (size_t k = c.points[row]; k < 4; ++k) {
                EXPECT_EQ(frame.pointsABC32f.data[row * 4 + k].x, 0.0f);
                EXPECT_EQ(frame.intensityMap.data[row * 4 + k], 0);
            }
    }
}

// How a run of the sensor's picture counter goes on from frame to frame; the frames of a
// case are acquired in order, each after the events of its row.
enum class CounterEvent {
    TriggerSoftware,
    TriggerSoftwareWhileOff,     // FrameStart selected, its source Software, its mode Off
    RestartAcquisition,
    RestartStream,
    SwitchToSoftwareFrameStart,  // the consumer's TriggerSource and TriggerMode writes, acquiring
};

// What ends a frame after its profiles: nothing (it has them all), or it ends short: the
// sensor falls silent past the acquisition time-out (a conveyor that stops, a frame the line
// ended early), a read fails, or the link drops (the SDK answers at once that nothing comes,
// until the link is back, half a second after the frame's time-out).
enum class Ending { Whole, TimeOut, ReadError, LinkLoss };

struct CounterFrame
{
    std::vector<CounterEvent> before;
    std::vector<int32_t> counters;  // the picture counters of the frame's profiles
    bool incomplete;
    Ending ending = Ending::Whole;
};

// The triggers the acquisition starts under.
enum class Mode { FreeRunning, LineStart, FrameStartOnALine, SoftwareFrameStart };

struct CounterCase
{
    std::string name;
    Mode mode;
    std::vector<CounterFrame> frames;
};

const std::vector<CounterEvent> kNoEvent;
const std::vector<CounterEvent> kTrigger{CounterEvent::TriggerSoftware};
const std::vector<CounterEvent> kTriggerWhileOff{CounterEvent::TriggerSoftwareWhileOff};

const CounterCase kCounterRuns[] = {
    {"free-running, nothing lost", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false}, {kNoEvent, {4, 5, 6}, false}, {kNoEvent, {7, 8, 9}, false}}},
    {"free-running, a profile lost between two frames", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false}, {kNoEvent, {5, 6, 7}, true}, {kNoEvent, {8, 9, 10}, false}}},
    {"free-running, the last profile of a frame lost", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false}, {kNoEvent, {4, 5, 7}, true}, {kNoEvent, {8, 9, 10}, false}}},
    {"free-running, a profile lost inside a frame", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false}, {kNoEvent, {4, 6, 7}, true}, {kNoEvent, {8, 9, 10}, false}}},
    {"free-running, across the 16-bit wrap", Mode::FreeRunning,
     {{kNoEvent, {65533, 65534, 65535}, false}, {kNoEvent, {0, 1, 2}, false}}},
    {"free-running, lost across the 16-bit wrap", Mode::FreeRunning,
     {{kNoEvent, {65533, 65534, 65535}, false}, {kNoEvent, {1, 2, 3}, true}}},
    {"one profile per frame", Mode::FreeRunning,
     {{kNoEvent, {1}, false}, {kNoEvent, {2}, false}, {kNoEvent, {4}, true}, {kNoEvent, {5}, false}}},
    {"free-running, losses before later frames", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false},
      {kNoEvent, {4, 5, 6}, false},
      {kNoEvent, {8, 9, 10}, true},
      {kNoEvent, {11, 12, 13}, false},
      {kNoEvent, {15, 16, 17}, true}}},
    // A TriggerSoftware whose trigger is off starts nothing: every frame is judged as before.
    {"free-running, a TriggerSoftware, then losses before later frames", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false},
      {kTriggerWhileOff, {4, 5, 6}, false},
      {kNoEvent, {8, 9, 10}, true},
      {kNoEvent, {11, 12, 13}, false},
      {kNoEvent, {15, 16, 17}, true}}},
    {"free-running, a TriggerSoftware, then a loss before the next frame", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false}, {kTriggerWhileOff, {5, 6, 7}, true}, {kNoEvent, {8, 9, 10}, false}}},
    {"line-start trigger, a profile lost between two frames", Mode::LineStart,
     {{kNoEvent, {1, 2, 3}, false}, {kNoEvent, {5, 6, 7}, true}}},
    {"a new acquisition starts a new run", Mode::FreeRunning,
     {{kNoEvent, {100, 101, 102}, false},
      {{CounterEvent::RestartAcquisition}, {0, 1, 2}, false},
      {kNoEvent, {4, 5, 6}, true}}},
    {"a new stream start begins a new run", Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false},
      {{CounterEvent::RestartStream}, {50, 51, 52}, false},
      {kNoEvent, {53, 54, 55}, false}}},
    {"software frame start: every trigger starts the sensor anew", Mode::SoftwareFrameStart,
     {{kTrigger, {0, 1, 2}, false}, {kTrigger, {0, 1, 2}, false}, {kTrigger, {7, 8, 9}, false}}},
    {"software frame start, triggered before the frame ahead was read", Mode::SoftwareFrameStart,
     {{kTrigger, {0, 1, 2}, false}, {kNoEvent, {0, 1, 2}, false}}},
    {"software frame start, a profile lost inside a frame", Mode::SoftwareFrameStart,
     {{kTrigger, {0, 1, 2}, false}, {kTrigger, {0, 2, 3}, true}}},
    // The trigger state a frame came under counts, not the one the acquisition started with.
    {"switched to software frame start while acquiring, triggered before the frame ahead was read",
     Mode::FreeRunning,
     {{kNoEvent, {1, 2, 3}, false},
      {{CounterEvent::SwitchToSoftwareFrameStart, CounterEvent::TriggerSoftware, CounterEvent::TriggerSoftware},
       {0, 1, 2}, false},
      {kNoEvent, {0, 1, 2}, false}}},
};

const char *ModeName(Mode mode)
{
    switch (mode) {
    case Mode::FreeRunning: return "free-running";
    case Mode::LineStart: return "line-start trigger on an encoder";
    case Mode::FrameStartOnALine: return "frame-start trigger on a line";
    default: return "software frame start";
    }
}

// A frame that ends short, in each mode where the counter runs on from frame to frame, then
// whole frames: the profile lost after the short frame's last one belongs to it, so the next
// frame is whole; the one after it is judged again.
std::vector<CounterCase> ShortFrameCases()
{
    const std::pair<Ending, const char *> endings[] = {
        {Ending::TimeOut, "time-out"}, {Ending::ReadError, "read error"}, {Ending::LinkLoss, "link loss"}};
    std::vector<CounterCase> cases;
    for (Mode mode : {Mode::FreeRunning, Mode::LineStart, Mode::FrameStartOnALine})
        for (const auto &ending : endings)
            cases.push_back({std::string(ModeName(mode)) + ", a frame short by " + ending.second, mode,
                             {{kNoEvent, {1, 2, 3}, false},
                              {kNoEvent, {4, 5}, true, ending.first},
                              {kNoEvent, {7, 8, 9}, false},
                              {kNoEvent, {10, 11, 12}, false},
                              {kNoEvent, {14, 15, 16}, true}}});
    return cases;
}

void QueueEnding(ScriptedSdk &sdk, Ending ending)
{
    switch (ending) {
    case Ending::Whole:
    case Ending::TimeOut: break;  // nothing comes: the reads wait out their time
    case Ending::ReadError: sdk.QueueProfileFailure(-2); break;
    case Ending::LinkLoss:
        // Eleven at-once answers of 100 ms each pass the frame's 1000 ms time-out.
        for (int i = 0; i < 15; ++i)
            sdk.QueueProfileFailure(-1);
        break;
    }
}

void RunCounterCase(const CounterCase &c)
{
    SCOPED_TRACE(c.name);
    Device d;
    d.config->regions[1].height = int64_t(c.frames.front().counters.size());
    switch (c.mode) {
    case Mode::FreeRunning: break;
    case Mode::LineStart:
        d.config->triggers[TriggerLineStart] = TriggerSettings{true, TriggerSourceEncoder1};
        break;
    case Mode::FrameStartOnALine:
        d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceLine1};
        break;
    case Mode::SoftwareFrameStart:
        d.config->triggers[TriggerFrameStart] = TriggerSettings{true, TriggerSourceSoftware};
        ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
        break;
    }
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    AcquiredFrame frame;
    for (size_t f = 0; f < c.frames.size(); ++f) {
        const CounterFrame &cf = c.frames[f];
        SCOPED_TRACE("frame " + std::to_string(f));
        for (CounterEvent event : cf.before) {
            switch (event) {
            case CounterEvent::TriggerSoftware: {
                const size_t starts = d.Writes("SetAcquisitionStart\r");
                d.control->TriggerSoftware();
                ASSERT_EQ(d.Writes("SetAcquisitionStart\r"), starts + 1);
                break;
            }
            case CounterEvent::TriggerSoftwareWhileOff: {
                ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
                ASSERT_FALSE(d.config->triggers[TriggerFrameStart].mode);
                ASSERT_EQ(d.config->triggers[TriggerFrameStart].source, TriggerSourceSoftware);
                const size_t writes = d.sdk.WriteTexts().size();
                d.control->TriggerSoftware();
                EXPECT_EQ(d.sdk.WriteTexts().size(), writes) << "a trigger that is off sends nothing";
                break;
            }
            case CounterEvent::RestartAcquisition:
                d.control->StopAcquisition();
                ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
                break;
            case CounterEvent::RestartStream:
                d.control->SetStreamActive(false);
                d.control->SetStreamActive(true);
                break;
            case CounterEvent::SwitchToSoftwareFrameStart:
                ASSERT_EQ(d.config->SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
                ASSERT_TRUE(d.control->WriteTriggerSource(TriggerSourceSoftware));
                ASSERT_TRUE(d.control->WriteTriggerMode(true));
                break;
            }
        }
        for (int32_t counter : cf.counters)
            d.sdk.QueueProfile(Profile(counter));
        QueueEnding(d.sdk, cf.ending);
        ASSERT_TRUE(d.Acquire(frame));
        EXPECT_EQ(frame.lineCount, cf.counters.size());
        EXPECT_EQ(frame.incomplete, cf.incomplete);
    }
}

// A profile lost between two frames leaves the frame that should have begun with it
// incomplete, as a profile lost inside a frame does; where the sensor's picture counter begins
// a new run (a new acquisition or stream start, each software frame-start trigger), nothing
// before the frame counts.
TEST(FrameAcquisition, AProfileLostBetweenTwoFramesMakesTheNextOneIncomplete)
{
    for (const CounterCase &c : kCounterRuns)
        RunCounterCase(c);
}

// One loss marks one frame: after a frame that ended short, the next whole frame is complete.
TEST(FrameAcquisition, AFrameThatEndedShortLeavesTheNextWholeFrameComplete)
{
    for (const CounterCase &c : ShortFrameCases())
        RunCounterCase(c);
}

TEST(FrameAcquisition, SingleProfileFrameUsesTheOffsetOfB)
{
    Device d;
    d.config->regions[1].height = 1;
    d.SetSource(0);
    ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
    d.sdk.QueueProfile(Profile(9, 12345));
    AcquiredFrame frame;
    ASSERT_TRUE(d.Acquire(frame));
    EXPECT_EQ(frame.lineCount, 1u);
    EXPECT_EQ(RowY(frame, 0), 10.0f);
    EXPECT_EQ(frame.lastProfile.encoder, 12345u);
    d.sdk.QueueProfileFailure(-1000);
    EXPECT_FALSE(d.Acquire(frame));
}

struct ImageCase
{
    const char *name;
    unsigned width, height;
    size_t bytes;
    int failure;
    bool delivered;
};

// Region0 is 8 x 4 = 32 bytes in the default image set-up below. The SDK copies an image only
// into a buffer that holds its whole image part (16 bytes more than the pixels), so an image of
// the region's size is delivered only when the image array has that room.
const ImageCase kImages[] = {
    {"whole image", 8, 4, 32, 0, true},
    {"image of the region's size, another shape", 16, 2, 32, 0, true},
    {"smaller image", 4, 2, 8, 0, true},
    {"size beyond the bytes received", 8, 4, 16, 0, false},
    {"image larger than the array", 16, 4, 64, 0, false},
    {"read failure", 8, 4, 32, -3, false},
    {"handle unknown", 8, 4, 32, -1000, false},
};

TEST(FrameAcquisition, CameraImagesNeedTheirSizeWithinTheBytesReceived)
{
    for (const ImageCase &c : kImages) {
        SCOPED_TRACE(c.name);
        Device d("1");
        d.config->regions[0].width = 8;
        d.config->regions[0].height = 4;
        ASSERT_EQ(d.control->StartAcquisition(), GC_ERR_SUCCESS);
        ScriptedImage image;
        image.width = c.width;
        image.height = c.height;
        image.failure = c.failure;
        for (size_t i = 0; i < c.bytes; ++i)
            image.bytes.push_back(uint8_t(i + 1));
        d.sdk.QueueImage(image);
        AcquiredFrame frame;
        EXPECT_EQ(d.Acquire(frame), c.delivered);
        if (!c.delivered)
            continue;
        EXPECT_FALSE(frame.profileMode);
        EXPECT_EQ(frame.width, int64_t(c.width));
        EXPECT_EQ(frame.lineCount, c.height);
        EXPECT_EQ(frame.intensityFormat, uint32_t(PixelFormatMono8));
        EXPECT_FALSE(frame.rangeEnabled);
        ASSERT_EQ(frame.image.count, size_t(c.width) * c.height);
        EXPECT_EQ(frame.image.data[c.width * c.height - 1], uint8_t(c.width * c.height));
    }
}

} // namespace
} // namespace PovixTL
} // namespace GenTLCore
