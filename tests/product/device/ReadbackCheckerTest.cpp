// Read-back checking: which pending write a read is compared with, the sensor's own
// rounding of the X window, the one-second limit, and what each answer erases.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "product/device/ReadbackChecker.h"
#include "tests/product/device/ScriptedSdk.h"

using namespace GenTLCore::PovixTL;
using namespace GenTLCore::PovixTL::Scripted;

// Writes are recorded as "Set" commands and reads arrive as "Get" commands ending in a carriage
// return, so both must reduce to the same name for a read to find its pending write.
TEST(ReadbackChecker, FeatureNameDropsOnePrefixTheValueAndTheLineEnd)
{
    EXPECT_EQ(ExtractFeatureName("GetROI1WidthX\r"), "ROI1WidthX");
    EXPECT_EQ(ExtractFeatureName("SetROI1WidthX"), "ROI1WidthX");
    EXPECT_EQ(ExtractFeatureName("SetROI1WidthX=96\r"), "ROI1WidthX");
    EXPECT_EQ(ExtractFeatureName("SetGetX"), "GetX");  // one prefix only
    EXPECT_EQ(ExtractFeatureName("AcquisitionStart"), "AcquisitionStart");
    EXPECT_EQ(ExtractFeatureName(""), "");
}

TEST(ReadbackChecker, RoundToStepGivesTheMultiplesAroundTheValue)
{
    struct Case { float value, step; int32_t lower, upper; bool stepped; };
    // 100 / 16 is 6.25, so the neighbours are 6 * 16 = 96 and 7 * 16 = 112. An exact multiple such
    // as 640 is its own lower bound, and the upper is still one step on. With step 1 or 0 there is
    // no grid: both bounds are the value cut toward zero. NaN gives the bounds of 0.
    const Case cases[] = {
        {100, 16, 96, 112, true}, {640, 16, 640, 656, true}, {50, 32, 32, 64, true},
        {7.9f, 1, 7, 7, false},   {-5.5f, 0, -5, -5, false},
        // Far out of range: saturates instead of overflowing the 32-bit sum.
        {3e9f, 16, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), true},
        {std::numeric_limits<float>::quiet_NaN(), 16, 0, 16, true},
    };
    for (const Case &c : cases) {
        const SteppedValue s = RoundToStep(c.value, c.step);
        EXPECT_EQ(s.lower, c.lower) << c.value << " / " << c.step;
        EXPECT_EQ(s.upper, c.upper) << c.value << " / " << c.step;
        EXPECT_EQ(s.stepped, c.stepped) << c.value << " / " << c.step;
    }
}

TEST(ReadbackChecker, ValuesMatchAllowsTheSensorGranularityOfTheXWindowOnly)
{
    struct Case { const char *feature; float written, read; bool match; };
    // The width is held to steps of 16 and the offset to steps of 32, so 48 fails for a written 50
    // although it is a multiple of 16. The unrounded value matches too.
    const Case cases[] = {
        {"ROI1WidthX", 100, 96, true},   {"ROI1WidthX", 100, 112, true}, {"ROI1WidthX", 100, 100, true},
        {"ROI1WidthX", 100, 80, false},  {"ROI1OffsetX", 50, 32, true},  {"ROI1OffsetX", 50, 64, true},
        {"ROI1OffsetX", 50, 50, true},   {"ROI1OffsetX", 50, 48, false}, {"ROI1HeightZ", 100, 96, false},
        {"ExposureTime", 0.0f, 0.0001f, true},  // a difference of exactly 0.0001 still matches
        {"ExposureTime", 1.0f, 1.0002f, false},
        {"ROI1WidthX", 0.0f, 0.0001f, false},  // here each difference must be below it
        {"ROI1OffsetX", 0.0f, -0.0001f, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadbackChecker::ValuesMatch(c.feature, c.written, c.read), c.match)
            << c.feature << " " << c.written << " " << c.read;
    }
}

TEST(ReadbackChecker, MatchErasesTheFoundWriteAndEveryOlderOne)
{
    FakeClock clock;
    ReadbackChecker checker(clock);
    checker.RecordWrite("SetA", 1);
    checker.RecordWrite("SetA", 2);
    checker.RecordWrite("SetB", 3);
    // Pending writes are searched from the newest: the older A holds 1, and comparing 2 with that
    // one would not match. B was recorded later than the match, so it stays.
    EXPECT_EQ(checker.CheckReadback("GetA\r", 2), ReadbackResult::Match);  // the newer A
    ASSERT_EQ(checker.Pending().size(), 1u);
    EXPECT_EQ(checker.Pending()[0].feature, "B");

    checker.RecordWrite("SetC", 4);
    EXPECT_EQ(checker.CheckReadback("GetC\r", 4), ReadbackResult::Match);  // B goes with C
    EXPECT_TRUE(checker.Pending().empty());
}

TEST(ReadbackChecker, DifferingValueRepeatsForOneSecondThenTimesOut)
{
    FakeClock clock;
    ReadbackChecker checker(clock);
    checker.RecordWrite("SetA", 9);
    checker.RecordWrite("SetROI1WidthX", 100);
    // A read of a feature with no pending write erases nothing; both writes are still counted
    // below.
    EXPECT_EQ(checker.CheckReadback("GetOther\r", 5), ReadbackResult::NoReadback);
    EXPECT_EQ(checker.CheckReadback("GetROI1WidthX\r", 80), ReadbackResult::Repeat);
    // The clock has stood still since the writes, so this leaves the limit one nanosecond away.
    clock.AdvanceNs(999999999);
    EXPECT_EQ(checker.CheckReadback("GetROI1WidthX\r", 80), ReadbackResult::Repeat);
    EXPECT_EQ(checker.Pending().size(), 2u);
    // Exactly 1000000000 ns have now passed, which already counts as a timeout.
    clock.AdvanceNs(1);
    EXPECT_EQ(checker.CheckReadback("GetROI1WidthX\r", 80), ReadbackResult::Timeout);
    EXPECT_TRUE(checker.Pending().empty());  // the older A went with it
    // The timed-out write is gone, so the same differing read no longer asks for a repeat.
    EXPECT_EQ(checker.CheckReadback("GetROI1WidthX\r", 80), ReadbackResult::NoReadback);
}
