// The device's parameter store: defaults, selector-steered accessors, Scan3d records,
// limits, and the refusal of selectors that would index past an array.

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/LastError.h"
#include "product/device/ScanConfig.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;

namespace {

// Fills every Scan3d record with distinct bounds so a write to the wrong record shows.
void FillScan3d(ScanConfig &c)
{
    for (int f = 0; f < kRangeFormatCount; ++f) {
        for (int k = 0; k < kCoordinateCount; ++k) {
            Scan3dAxisSettings &r = c.scan3d[f][k];
            // The initial scale sits exactly 1 below scaleMax, so each record starts inside its
            // own bounds. Format 2, coordinate 0 holds 21 with a maximum of 22.
            r.scale = 1.0f + f * 10 + k;
            r.scaleMin = 0.5f;
            r.scaleMax = 2.0f + f * 10 + k;
            r.offset = 0;
            r.offsetMin = -5;
            r.offsetMax = 5;
        }
    }
}

} // namespace

TEST(ScanConfig, NewStoreReportsItsDefaults)
{
    ScanConfig c;
    EXPECT_EQ(c.GetRegionSelector(), 0);
    EXPECT_EQ(c.GetComponentSelector(), 0);
    // This is the format reported for Region0, and it is separate from the two component formats
    // checked below (Mono10 for intensity, Coord3D_ABC32f for range).
    EXPECT_EQ(c.GetPixelFormat(), uint32_t(PixelFormatMono8));
    EXPECT_TRUE(c.IsComponentEnabled());
    EXPECT_TRUE(c.IsChunkModeActive());
    EXPECT_TRUE(c.IsGenDCStreaming());
    EXPECT_TRUE(c.IsChunkPictureCounterEnabled());
    EXPECT_TRUE(c.IsChunkEncoderEnabled());
    EXPECT_TRUE(c.IsChunkUserIOEnabled());
    EXPECT_TRUE(c.chunkScan3dEnabled);
    EXPECT_EQ(c.GetScan3dCoordinateSelector(), 1);
    EXPECT_EQ(c.GetScan3dCoordinateSource(), 1);
    EXPECT_EQ(c.GetTriggerSelector(), 0);
    EXPECT_EQ(c.acquisitionTimeout, 1000u);
    EXPECT_EQ(c.GetEncoderValue(), 0);
    EXPECT_EQ(c.GetProfileCount(), 1u);
    EXPECT_FALSE(c.IsMultiProfile());
    EXPECT_EQ(c.regions[0].mode, 1);
    EXPECT_EQ(c.GetIntensityFormat(), uint32_t(PixelFormatMono10));
    EXPECT_EQ(c.GetRangeFormat(), uint32_t(PixelFormatCoord3D_ABC32f));
    EXPECT_TRUE(c.IsIntensityEnabled());
    EXPECT_TRUE(c.IsRangeEnabled());
    // Listed in the index order of c.triggers. The last entry differs from the other two, so a
    // loop that gave all triggers the same source would fail here.
    const int32_t sources[] = {TriggerSourceSoftware, TriggerSourceSoftware, TriggerSourceLine4};
    for (int s = 0; s < kTriggerCount; ++s) {
        EXPECT_FALSE(c.triggers[s].mode) << s;
        EXPECT_EQ(c.triggers[s].source, sources[s]) << s;
    }
}

TEST(ScanConfig, ComponentSelectorIsHiddenWhileRegion0IsSelected)
{
    ScanConfig c;
    // The setter reports success although the value is dropped, so a caller can't tell from the
    // return code that nothing was stored.
    EXPECT_EQ(c.SetComponentSelector(1), GC_ERR_SUCCESS);
    EXPECT_EQ(c.GetComponentSelector(), 0);
    c.SetRegionSelector(1);
    // The read at line start of the test could be 0 merely because Region0 hides the selector.
    // Reading again with region 1 selected is what proves the value was dropped.
    EXPECT_EQ(c.GetComponentSelector(), 0);  // the Region0 write was not stored
    ASSERT_EQ(c.SetComponentSelector(1), GC_ERR_SUCCESS);
    EXPECT_EQ(c.GetComponentSelector(), 1);
    c.SetRegionSelector(0);
    EXPECT_EQ(c.GetComponentSelector(), 0);
    c.SetRegionSelector(5);  // any non-zero value selects Scan3dExtraction0
    EXPECT_EQ(c.GetRegionSelector(), 1);
    EXPECT_EQ(c.GetComponentSelector(), 1);  // the earlier value shows again
}

TEST(ScanConfig, PixelFormatWritesGoToTheProfileComponentWhateverRegionIsSelected)
{
    ScanConfig c;
    // Region 1 has to be selected first, because a component selector written under Region0 is
    // dropped. Going back to Region0 afterwards keeps component 1 as the hidden target of the
    // writes.
    c.SetRegionSelector(1);
    ASSERT_EQ(c.SetComponentSelector(1), GC_ERR_SUCCESS);
    c.SetRegionSelector(0);
    c.SetPixelFormat(PixelFormatMono16);
    c.SetComponentEnabled(false);
    EXPECT_EQ(c.GetPixelFormat(), uint32_t(PixelFormatMono8));  // still Region0's
    EXPECT_TRUE(c.IsComponentEnabled());
    // The write made under Region0 reached component 1, the range component, even though
    // GetPixelFormat went on reporting Mono8.
    EXPECT_EQ(c.GetRangeFormat(), uint32_t(PixelFormatMono16));
    EXPECT_FALSE(c.IsRangeEnabled());
    c.SetRegionSelector(1);
    EXPECT_EQ(c.GetPixelFormat(), uint32_t(PixelFormatMono16));
    EXPECT_FALSE(c.IsComponentEnabled());
}

TEST(ScanConfig, CoordinateSourceIsStoredOnlyForCoordinateB)
{
    ScanConfig c;
    for (int32_t selector : {0, 2}) {
        ASSERT_EQ(c.SetScan3dCoordinateSelector(selector), GC_ERR_SUCCESS);
        // The value 2 is in range, so the call succeeds, but for coordinates 0 and 2 it is ignored
        // and the default of 1 stays.
        EXPECT_EQ(c.SetScan3dCoordinateSource(2), GC_ERR_SUCCESS);
        EXPECT_EQ(c.GetScan3dCoordinateSource(), 1) << selector;
    }
    ASSERT_EQ(c.SetScan3dCoordinateSelector(1), GC_ERR_SUCCESS);
    // Writes 0 rather than 1, since 1 is the default and would not show whether the write was
    // stored.
    EXPECT_EQ(c.SetScan3dCoordinateSource(0), GC_ERR_SUCCESS);
    EXPECT_EQ(c.GetScan3dCoordinateSource(), 0);
}

TEST(ScanConfig, FormatIndexMapsRangeFormats)
{
    EXPECT_EQ(ScanConfig::FormatIndex(PixelFormatCoord3D_ABC32f), 0);
    EXPECT_EQ(ScanConfig::FormatIndex(PixelFormatCoord3D_ABC16), 1);
    EXPECT_EQ(ScanConfig::FormatIndex(PixelFormatMono16), 2);
    // Formats without a Scan3d row of their own fall back to index 0, the row of Coord3D_ABC32f,
    // so the result can still index scan3d.
    EXPECT_EQ(ScanConfig::FormatIndex(PixelFormatMono8), 0);
    EXPECT_EQ(ScanConfig::FormatIndex(PixelFormatMono10), 0);
}

// One scale write: the coordinate and range format that select the record, the value, and whether
// the store should accept it.
struct ScaleCase
{
    const char *why;
    int32_t coordinate;
    uint32_t rangeFormat;
    float value;
    // False means that no record at all may change, including those whose own bounds would admit
    // the value.
    bool taken;
};

// Record bounds from FillScan3d: scaleMin 0.5, scaleMax 2 + 10 f + k.
const ScaleCase kScaleCases[] = {
    {"B within bounds", 1, PixelFormatCoord3D_ABC32f, 1.5f, true},
    {"B at scaleMin", 1, PixelFormatCoord3D_ABC32f, 0.5f, true},
    {"B at scaleMax", 1, PixelFormatCoord3D_ABC32f, 3.0f, true},
    {"B just above scaleMax", 1, PixelFormatCoord3D_ABC32f, std::nextafter(3.0f, 4.0f), false},
    {"B just below scaleMin", 1, PixelFormatCoord3D_ABC32f, std::nextafter(0.5f, 0.0f), false},
    {"B NaN", 1, PixelFormatCoord3D_ABC32f, std::numeric_limits<float>::quiet_NaN(), false},
    {"C in ABC16", 2, PixelFormatCoord3D_ABC16, 1.25f, true},
    {"A in Mono16", 0, PixelFormatMono16, 22.0f, true},
    {"A above its max", 0, PixelFormatMono16, 22.5f, false},
};

// Catches a write that lands in the wrong record, a B write that misses a format, and
// bounds that are exclusive or let NaN through.
TEST(ScanConfig, ScaleWritesRespectBoundsAndCoordinateB)
{
    for (const ScaleCase &t : kScaleCases) {
        SCOPED_TRACE(t.why);
        // Each case gets a fresh store, so an accepted scale can't carry over into the next one.
        ScanConfig c;
        FillScan3d(c);
        c.SetRegionSelector(1);
        // Component 1 must be selected before SetPixelFormat, so that the format lands on the
        // range component, whose format picks the Scan3d record.
        ASSERT_EQ(c.SetComponentSelector(1), GC_ERR_SUCCESS);
        c.SetPixelFormat(t.rangeFormat);
        ASSERT_EQ(c.SetScan3dCoordinateSelector(t.coordinate), GC_ERR_SUCCESS);
        // A second store filled the same way supplies the expected scale of each record that the
        // write should leave alone.
        ScanConfig before;
        FillScan3d(before);
        c.SetScan3dCoordinateScale(t.value);
        const int self = ScanConfig::FormatIndex(t.rangeFormat);
        for (int f = 0; f < kRangeFormatCount; ++f) {
            for (int k = 0; k < kCoordinateCount; ++k) {
                // Coordinate 1 (B) is written to all formats at once, while A and C change only
                // the selected format's record. The bounds come from the selected record: just
                // above 3.0 is refused in ABC32f, although format 1 allows B up to 13.
                const bool target = t.taken && k == t.coordinate && (t.coordinate == 1 || f == self);
                const float expected = target ? t.value : before.scan3d[f][k].scale;
                EXPECT_EQ(c.scan3d[f][k].scale, expected) << "format " << f << " coordinate " << k;
                // FillScan3d set the offsets to 0, so this shows that a scale write leaves them
                // untouched.
                EXPECT_EQ(c.scan3d[f][k].offset, 0.0f);
            }
        }
        // A refused value can't be read back, and NaN would not compare equal even to itself.
        if (t.taken) {
            EXPECT_EQ(c.GetScan3dCoordinateScale(), t.value);
        }
    }
}

TEST(ScanConfig, OffsetWritesFollowTheSameRules)
{
    ScanConfig c;
    FillScan3d(c);
    ASSERT_EQ(c.SetScan3dCoordinateSelector(1), GC_ERR_SUCCESS);
    // 5.0 equals offsetMax, so the upper bound is inclusive. As with scale, a B write reaches all
    // formats.
    c.SetScan3dCoordinateOffset(5.0f);
    for (int f = 0; f < kRangeFormatCount; ++f)
        EXPECT_EQ(c.scan3d[f][1].offset, 5.0f);
    c.SetScan3dCoordinateOffset(5.5f);
    EXPECT_EQ(c.GetScan3dCoordinateOffset(), 5.0f);
    ASSERT_EQ(c.SetScan3dCoordinateSelector(2), GC_ERR_SUCCESS);
    // The range format is still the default Coord3D_ABC32f, index 0, so the C write changes
    // scan3d[0][2] and leaves format 1 at 0. The value equals offsetMin, which is accepted too.
    c.SetScan3dCoordinateOffset(-5.0f);
    EXPECT_EQ(c.scan3d[0][2].offset, -5.0f);
    EXPECT_EQ(c.scan3d[1][2].offset, 0.0f);
}

TEST(ScanConfig, ScaleOffsetLockFollowsCoordinateAndFormat)
{
    // Expected lock per pair: B is unlocked in both formats tried, C is locked in both, and A is
    // unlocked only in Mono16.
    struct Case { int32_t coordinate; uint32_t format; bool locked; };
    const Case cases[] = {
        {0, PixelFormatMono16, false}, {0, PixelFormatCoord3D_ABC32f, true}, {0, PixelFormatCoord3D_ABC16, true},
        {1, PixelFormatCoord3D_ABC32f, false}, {1, PixelFormatMono16, false},
        {2, PixelFormatCoord3D_ABC32f, true}, {2, PixelFormatMono16, true},
    };
    for (const Case &t : cases) {
        ScanConfig c;
        c.SetRegionSelector(1);
        ASSERT_EQ(c.SetComponentSelector(1), GC_ERR_SUCCESS);
        c.SetPixelFormat(t.format);
        ASSERT_EQ(c.SetScan3dCoordinateSelector(t.coordinate), GC_ERR_SUCCESS);
        EXPECT_EQ(c.GetScaleOffsetLock(), t.locked) << t.coordinate << " " << std::hex << t.format;
    }
}

TEST(ScanConfig, TriggerModeLockExcludesFrameStartAndAcquisitionActive)
{
    for (int frameOn = 0; frameOn < 2; ++frameOn) {
        for (int activeOn = 0; activeOn < 2; ++activeOn) {
            ScanConfig c;
            // The modes are set directly in the fields, which allows the state with both triggers
            // on to be tested as well.
            c.triggers[TriggerFrameStart].mode = frameOn != 0;
            c.triggers[TriggerAcquisitionActive].mode = activeOn != 0;
            ASSERT_EQ(c.SetTriggerSelector(TriggerLineStart), GC_ERR_SUCCESS);
            EXPECT_FALSE(c.GetTriggerModeLock());
            ASSERT_EQ(c.SetTriggerSelector(TriggerFrameStart), GC_ERR_SUCCESS);
            // Each of the two triggers is locked by the other's mode, not by its own. With both
            // on, both report locked; LineStart stays unlocked in all four combinations.
            EXPECT_EQ(c.GetTriggerModeLock(), activeOn != 0);
            ASSERT_EQ(c.SetTriggerSelector(TriggerAcquisitionActive), GC_ERR_SUCCESS);
            EXPECT_EQ(c.GetTriggerModeLock(), frameOn != 0);
        }
    }
}

TEST(ScanConfig, LimitsComeFromRegion0AndTheDecimations)
{
    ScanConfig c;
    c.sensorWidth = 2048;
    c.sensorHeight = 1024;
    // The limits start from the decimated sensor: 2048 / 2 = 1024 wide and 1024 / 4 = 256 high.
    c.decimationHorizontal = 2;
    c.decimationVertical = 4;
    c.regions[0].width = 640;
    c.regions[0].height = 100;
    c.regions[0].offsetX = 64;
    c.regions[0].offsetY = 16;
    c.signalEnable = 3;
    EXPECT_EQ(c.GetOffsetXMax(), 1024u - 640u);
    EXPECT_EQ(c.GetOffsetYMax(), 256u - 100u);
    EXPECT_EQ(c.GetWidthMax(), 1024u - 64u);  // Region0 selected: not doubled
    EXPECT_EQ(c.GetROI1HeightMax(), 256u - 16u);
    c.SetRegionSelector(1);
    // Doubling needs both a selection other than Region0 and a suitable signalEnable: 3 gives
    // 1920, while 2 below gives 960 again.
    EXPECT_EQ(c.GetWidthMax(), 2 * (1024u - 64u));
    EXPECT_EQ(c.widthMax, 1024u - 64u);  // the stored value is not doubled
    c.signalEnable = 2;
    EXPECT_EQ(c.GetWidthMax(), 1024u - 64u);
    // The getters also leave their results in these fields: 1024 - 640 = 384, 256 - 100 = 156 and
    // 256 - 16 = 240.
    EXPECT_EQ(c.offsetXMax, 384u);
    EXPECT_EQ(c.offsetYMax, 156u);
    EXPECT_EQ(c.heightMax, 240u);
}

// A decimation of 0 (a sensor step of 65535 kept to 16 bits) must not divide by zero, and a
// region larger than the sensor must not wrap round to a maximum near 2^64.
TEST(ScanConfig, LimitsSurviveDecimationZeroAndOversizedRegions)
{
    ScanConfig c;
    c.sensorWidth = 2048;
    c.sensorHeight = 1024;
    c.decimationHorizontal = 0;
    c.decimationVertical = 0;
    c.regions[0].width = 100;
    c.regions[0].height = 24;
    // A decimation of 0 acts like 1: 2048 - 100 = 1948 across and 1024 - 24 = 1000 down.
    EXPECT_EQ(c.GetOffsetXMax(), 1948u);
    EXPECT_EQ(c.GetOffsetYMax(), 1000u);
    c.decimationHorizontal = 4;
    c.regions[0].width = 600;    // more than 2048 / 4
    // The decimated width is 2048 / 4 = 512, so an offset of 513 is just past it. Unsigned
    // subtraction would wrap here, and the limit must be 0 instead.
    c.regions[0].offsetX = 513;
    EXPECT_EQ(c.GetOffsetXMax(), 0u);
    EXPECT_EQ(c.GetWidthMax(), 0u);
    EXPECT_EQ(c.offsetXMax, 0u);
}

struct SelectorCase
{
    // Also used to build the expected error text, so it must match the setter's name without
    // "Set".
    const char *name;
    // std::function can hold a member function pointer and takes the object as its first argument,
    // which lets one loop drive all the selectors.
    std::function<GC_ERROR(ScanConfig &, int32_t)> set;
    std::function<int32_t(ScanConfig &)> get;
    // Valid values run from 0 to count - 1, so count itself is the first one refused.
    int32_t count;
};

// Catches a selector stored without a range test: every accessor indexed by it would then
// read or write past its array.
TEST(ScanConfig, SelectorsOutsideTheirRangeAreRefusedAndKept)
{
    const SelectorCase cases[] = {
        {"TriggerSelector", &ScanConfig::SetTriggerSelector, &ScanConfig::GetTriggerSelector, 3},
        {"LineSelector", &ScanConfig::SetLineSelector, &ScanConfig::GetLineSelector, 4},
        {"ComponentSelector", &ScanConfig::SetComponentSelector, &ScanConfig::GetComponentSelector, 2},
        {"ChunkComponentSelector", &ScanConfig::SetChunkComponentSelector, &ScanConfig::GetChunkComponentSelector, 2},
        {"Scan3dCoordinateSelector", &ScanConfig::SetScan3dCoordinateSelector,
         &ScanConfig::GetScan3dCoordinateSelector, 3},
        {"Scan3dCoordinateSource", &ScanConfig::SetScan3dCoordinateSource, &ScanConfig::GetScan3dCoordinateSource, 3},
        {"EncoderSelector", &ScanConfig::SetEncoderSelector, &ScanConfig::GetEncoderSelector, 2},
    };
    for (const SelectorCase &t : cases) {
        SCOPED_TRACE(t.name);
        ScanConfig c;
        // Without region 1 the component selector would neither store nor show its value. The
        // coordinate source likewise depends on the default coordinate selector, 1.
        c.SetRegionSelector(1);
        // Stores the highest valid value first, so that a refused write which reset or clamped to
        // 0 would show.
        ASSERT_EQ(t.set(c, t.count - 1), GC_ERR_SUCCESS);
        for (int32_t bad : {t.count, -1, 255, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
            EXPECT_EQ(t.set(c, bad), GC_ERR_INVALID_PARAMETER) << bad;
            EXPECT_EQ(t.get(c), t.count - 1) << bad;
            ThreadErrorRecord last;
            ASSERT_TRUE(GetLastError(last));
            EXPECT_EQ(last.code, GC_ERR_INVALID_PARAMETER);
            // rfind with position 0 can match only at the start, making this a prefix test such as
            // "SetLineSelector:".
            EXPECT_EQ(last.text.rfind(std::string("Set") + t.name + ":", 0), 0u) << last.text;
        }
    }
    // What the selectors index stays within the arrays.
    ScanConfig c;
    c.SetTriggerSelector(2);
    c.SetTriggerSelector(3);
    // Compares addresses, proving that the accessor refers to the array element itself and that
    // the refused 3 left index 2 selected.
    EXPECT_EQ(&c.GetSelectedTrigger(), &c.triggers[2]);
    c.SetLineSelector(3);
    c.SetLineSelector(4);
    EXPECT_EQ(&c.GetSelectedLine(), &c.lines[3]);
    EXPECT_EQ(c.GetSelectedLineNumber(), 4);
}

TEST(ScanConfig, LineInputAnswersOnlyForLinesOneToFour)
{
    ScanConfig c;
    c.lines[1].mode = 1;
    EXPECT_TRUE(c.IsLineInput(1));
    EXPECT_FALSE(c.IsLineInput(2));
    // Numbers 0 and 5 lie on either side of the four lines and answer false instead of indexing
    // outside the array.
    EXPECT_FALSE(c.IsLineInput(0));
    EXPECT_FALSE(c.IsLineInput(5));
}
