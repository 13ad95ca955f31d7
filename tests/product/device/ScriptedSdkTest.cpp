// The scripted SDK other product suites stand on: the order in which a read finds its
// answer, writes that change the model, the connection's end, and the queues' time-outs
// on the fake clock.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/Ostrek.h"
#include "tests/product/device/ScriptedSdk.h"

using namespace GenTLCore::PovixTL::Scripted;

namespace {

// What one read gave back: the SDK's result and the buffer's text up to its first NUL.
struct Read
{
    int result;
    std::string text;
};

// The given size is passed on to the SDK, so it must not exceed the 64 bytes of the local buffer.
Read ReadOf(ScriptedSdk &sdk, const char *name, int cacheAge, int bufferSize = 64)
{
    // A failed read copies nothing, so its text comes back as "unchanged" and cannot be mistaken
    // for an empty answer.
    char buffer[64] = "unchanged";
    const int r = sdk.ReadData(sdk.Handle(), name, buffer, bufferSize, cacheAge);
    return Read{r, buffer};
}

} // namespace

// Gives one property an answer at each level and reads it until each level has had its turn.
TEST(ScriptedSdk, ReadsFindQueuedThenPerAgeThenAnyAgeAnswers)
{
    ScriptedSdk sdk;
    sdk.SetProperty("TriggerSource", "1");
    sdk.SetProperty("TriggerSource", -1, "-1");
    sdk.FailProperty("TriggerSource", 0, OSTREK_READDATAFAILED);
    // Queued under the "Get...\r" spelling while the others use the bare name; all of them must
    // reach the same property.
    sdk.QueueAnswers("GetTriggerSource\r", {"7"});

    EXPECT_EQ(ReadOf(sdk, "GetTriggerSource\r", 0).text, "7");  // queued first, any age
    // The same read as before, but the queue is now empty, so the entry for age 0 answers with its
    // failure.
    EXPECT_EQ(ReadOf(sdk, "GetTriggerSource\r", 0).result, OSTREK_READDATAFAILED);
    EXPECT_EQ(ReadOf(sdk, "TriggerSource", -1).text, "-1");
    EXPECT_EQ(ReadOf(sdk, "GetTriggerSource", 1000).text, "1");
    EXPECT_EQ(ReadOf(sdk, "GetUnknown\r", 1000).result, OSTREK_READDATAFEATURENOTDEFINED);
    // The answer "1" needs two bytes with its NUL, and only one is offered.
    EXPECT_EQ(ReadOf(sdk, "GetTriggerSource\r", 1000, 1).result, OSTREK_READDATASMALLBUFFER);

    const auto reads = sdk.Calls(CallKind::Read);
    // An assertion that stops the test, as the lines after it index into the list.
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[1].cacheAgeMs, 0);
    EXPECT_EQ(reads[1].result, OSTREK_READDATAFAILED);
    EXPECT_EQ(reads[2].text, "TriggerSource");
}

TEST(ScriptedSdk, AcceptedWritesChangeTheModelThroughTheirRules)
{
    ScriptedSdk sdk;
    // Writing 100 must leave 96, the largest multiple of 16 that fits; the second 16 is the
    // minimum.
    sdk.SetWriteRule("ROI1WidthX", RoundDownTo(16, 16));
    sdk.SetWriteRule("ROI1OffsetZ", IgnoreWrite());
    sdk.SetProperty("ROI1OffsetZ", "8");
    sdk.FailWrite("SetExposureTime", -3);

    // The last text is given an explicit length because building it from the literal alone would
    // stop at the embedded NUL.
    const std::string texts[] = {"SetROI1WidthX=100\r", "SetROI1OffsetZ=4\r", "SetExposureTime=9\r",
                                 "SetTriggerSource=3\r", std::string("SetUserString=ab\0cd\r", 19)};
    for (const std::string &t : texts)
        sdk.WriteData(sdk.Handle(), t.data(), int(t.size()));

    EXPECT_EQ(sdk.Property("ROI1WidthX"), "96");
    EXPECT_EQ(sdk.Property("ROI1OffsetZ"), "8");
    // The refused write created no property, and Property answers "" for an unknown name.
    EXPECT_EQ(sdk.Property("ExposureTime"), "");
    EXPECT_EQ(sdk.Property("TriggerSource"), "3");
    const auto writes = sdk.Calls(CallKind::Write);
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[2].result, -3);
    EXPECT_EQ(writes[3].result, int(texts[3].size()));
    EXPECT_EQ(writes[4].text, texts[4]);  // logged byte for byte, the NUL included
}

// FailWriteAt counts from the call, whatever the commands; a refused write changes nothing.
TEST(ScriptedSdk, FailWriteAtRefusesByPositionFromNow)
{
    // refused lists which of the four writes after the FailWriteAt call must fail, counted from 0;
    // position counts from 1, so position 3 refuses index 2.
    struct Case { size_t position, count; std::vector<int> refused; };
    const Case cases[] = {
        {1, 1, {0}},
        {3, 1, {2}},
        {2, 2, {1, 2}},
        {3, ScriptedSdk::kEveryLaterWrite, {2, 3}},
        {5, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        ScriptedSdk sdk;
        const std::string before = "SetROI1WidthX=1\r";
        // An accepted write ahead of the call makes the write counter non-zero, which shows that
        // positions count from the call and not from the start.
        sdk.WriteData(sdk.Handle(), before.data(), int(before.size()));
        sdk.FailWriteAt(c.position, -7, c.count);
        for (int i = 0; i < 4; ++i) {
            const std::string t = "SetROI1WidthX=" + std::to_string(10 + i) + "\r";
            sdk.WriteData(sdk.Handle(), t.data(), int(t.size()));
        }
        // Holds five entries: the write made beforehand at index 0, then the four under test,
        // hence the + 1 below.
        const auto writes = sdk.Calls(CallKind::Write);
        ASSERT_EQ(writes.size(), 5u);
        std::vector<int> refused;
        for (int i = 0; i < 4; ++i)
            if (writes[size_t(i) + 1].result == -7)
                refused.push_back(i);
        EXPECT_EQ(refused, c.refused);
        // Works out the value the model should hold: that of the last accepted write, or 1 from
        // the first write if none was. For position 2 and count 2, 11 and 12 are refused and 13
        // remains; for position 3 onwards, 11 remains.
        int last = 1;
        for (int i = 0; i < 4; ++i)
            if (writes[size_t(i) + 1].result != -7)
                last = 10 + i;
        EXPECT_EQ(sdk.Property("ROI1WidthX"), std::to_string(last));
    }
}

// A write hook runs for its command only, taken or refused, once the write is logged and
// before WriteData returns, free to call the SDK; an empty hook removes it.
TEST(ScriptedSdk, WriteHookRunsWhileTheWriteIsInFlight)
{
    ScriptedSdk sdk;
    std::vector<std::pair<size_t, int>> seen;  // writes logged, property read, at each run
    sdk.SetWriteHook("SetAcquisitionStart", [&sdk, &seen] {
        char answer[16] = {};
        // Would deadlock if WriteData still held its lock while running the hook.
        sdk.ReadData(sdk.Handle(), "GetROI1WidthX", answer, sizeof answer, 0);
        seen.emplace_back(sdk.Calls(CallKind::Write).size(), std::atoi(answer));
    });
    sdk.SetProperty("ROI1WidthX", "5");
    const std::string start = "SetAcquisitionStart\r";
    const std::string other = "SetAcquisitionStop\r";
    EXPECT_EQ(sdk.WriteData(sdk.Handle(), start.data(), int(start.size())), int(start.size()));
    sdk.WriteData(sdk.Handle(), other.data(), int(other.size()));
    sdk.FailWrite("SetAcquisitionStart", -1);
    sdk.SetProperty("ROI1WidthX", "6");
    // The command is now refused with -1, yet the hook must still run, and sees the property's new
    // value 6.
    EXPECT_EQ(sdk.WriteData(sdk.Handle(), start.data(), int(start.size())), -1);
    sdk.SetWriteHook("SetAcquisitionStart", nullptr);
    sdk.WriteData(sdk.Handle(), start.data(), int(start.size()));
    // The first run sees one logged write and 5. The stop command is the second write and has no
    // hook, so the next run sees three writes and 6. The fourth write comes after the hook was
    // removed and adds nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<size_t, int>>{{1, 5}, {3, 6}}));
}

// The line trigger lives under one of two names; the other reads -1 after a write.
TEST(ScriptedSdk, LineTriggerNamesExcludeEachOther)
{
    ScriptedSdk sdk;
    sdk.SetProperty("TriggerSource", "0");
    sdk.SetProperty("TriggerAmountProfilesY", "-1");
    const std::string frame = "SetTriggerAmountProfilesY=2\r";
    sdk.WriteData(sdk.Handle(), frame.data(), int(frame.size()));
    EXPECT_EQ(sdk.Property("TriggerSource"), "-1");
    EXPECT_EQ(sdk.Property("TriggerAmountProfilesY"), "2");
    const std::string line = "SetTriggerSource=3\r";
    sdk.WriteData(sdk.Handle(), line.data(), int(line.size()));
    EXPECT_EQ(sdk.Property("TriggerSource"), "3");
    EXPECT_EQ(sdk.Property("TriggerAmountProfilesY"), "-1");
    // A refused write must not touch either name, so the -1 for the other name may only be set
    // once a write is accepted.
    sdk.FailWrite("SetTriggerAmountProfilesY", -1);
    sdk.WriteData(sdk.Handle(), frame.data(), int(frame.size()));
    EXPECT_EQ(sdk.Property("TriggerSource"), "3");
}

TEST(ScriptedSdk, DisconnectEndsEveryCallOnTheHandle)
{
    ScriptedSdk sdk;
    sdk.SetProperty("CameraMode", "0");
    void *h = sdk.Handle();
    // Differs from both the ready status 3 and the 0 written for a dead handle, so each check
    // proves that the call wrote the output.
    int status = -7;
    EXPECT_EQ(sdk.GetConnectStatus(h, &status), 0);
    EXPECT_EQ(status, 3);
    sdk.Disconnect(h);
    EXPECT_EQ(sdk.GetConnectStatus(h, &status), OSTREK_INVALIDHANDLE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadOf(sdk, "GetCameraMode\r", 0).result, OSTREK_INVALIDHANDLE);
    // 19 is the length of the text with its carriage return.
    EXPECT_EQ(sdk.WriteData(h, "SetAcquisitionStop\r", 19), OSTREK_INVALIDHANDLE);
    double x[4];
    EXPECT_EQ(sdk.GetXZIExtended(h, x, nullptr, nullptr, nullptr, 4, nullptr, nullptr, 100, nullptr, 0, nullptr),
              OSTREK_INVALIDHANDLE);
    // Reconnecting gives back the same handle, and the properties set before the disconnect are
    // still there, as the next read shows.
    EXPECT_EQ(sdk.Connect("127.0.0.1", "32001", 0), h);
    EXPECT_EQ(ReadOf(sdk, "GetCameraMode\r", 0).text, "0");
    sdk.FailConnect(true);
    EXPECT_EQ(sdk.Connect("127.0.0.1", "32001", 0), nullptr);
}

TEST(ScriptedSdk, ProfileQueueDeliversPointsAndLetsTimeOutsPassOnTheFakeClock)
{
    ScriptedSdk sdk;
    ScriptedProfile p;
    p.x = {1.0, 2.0, 3.0};
    p.z = {10.0, 20.0, 30.0};
    p.intensity = {5, 6, 7};
    p.encoder = 77;
    p.userIO = 0x5;
    p.pictureCounter = 12;
    sdk.QueueProfile(p);
    // Queued behind the real profile, so the second read has to return -2 in its turn.
    sdk.QueueProfileFailure(-2);

    // Room for two of the three points: the read reports 2, and the third point does not turn up
    // in a later read.
    double x[2] = {}, z[2] = {};
    int in[2] = {};
    unsigned int enc = 0;
    unsigned char io = 0;
    int pc = 0;
    void *h = sdk.Handle();
    EXPECT_EQ(sdk.GetXZIExtended(h, x, z, in, nullptr, 2, &enc, &io, 100, nullptr, 0, &pc), 2);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_EQ(z[1], 20.0);
    EXPECT_EQ(in[1], 6);
    EXPECT_EQ(enc, 77u);
    EXPECT_EQ(io, 5);
    EXPECT_EQ(pc, 12);
    EXPECT_EQ(sdk.GetXZIExtended(h, x, z, in, nullptr, 2, &enc, &io, 100, nullptr, 0, &pc), -2);

    const int64_t before = sdk.Clock().NowNs();
    // Both entries are used up, so this read meets an empty queue and lets its 100 ms pass on the
    // fake clock, which is 100,000,000 ns.
    EXPECT_EQ(sdk.GetXZIExtended(h, x, z, in, nullptr, 2, &enc, &io, 100, nullptr, 0, &pc), -1);
    EXPECT_EQ(sdk.Clock().NowNs() - before, 100 * 1000 * 1000);
    EXPECT_TRUE(sdk.Clock().Sleeps().empty());  // a time-out is not a sleep of the caller
}

// A delayed profile arrives after its delay on the fake clock, across reads.
TEST(ScriptedSdk, DelayedProfileArrivesAfterItsDelay)
{
    ScriptedSdk sdk;
    ScriptedProfile p;
    p.x = {1.0};
    p.delayMs = 250;
    sdk.QueueProfile(p);
    double x[1] = {}, z[1] = {};
    void *h = sdk.Handle();
    const int64_t before = sdk.Clock().NowNs();
    // The first two reads use up 100 ms each of the 250 ms delay. The third needs only the
    // remaining 50 ms, so the total is 250 ms and not the 300 ms of three full time-outs.
    EXPECT_EQ(sdk.GetXZIExtended(h, x, z, nullptr, nullptr, 1, nullptr, nullptr, 100, nullptr, 0, nullptr), -1);
    EXPECT_EQ(sdk.GetXZIExtended(h, x, z, nullptr, nullptr, 1, nullptr, nullptr, 100, nullptr, 0, nullptr), -1);
    EXPECT_EQ(sdk.GetXZIExtended(h, x, z, nullptr, nullptr, 1, nullptr, nullptr, 100, nullptr, 0, nullptr), 1);
    EXPECT_EQ(sdk.Clock().NowNs() - before, 250 * 1000 * 1000);
}

TEST(ScriptedSdk, ImageTooLargeForTheBufferStaysQueued)
{
    ScriptedSdk sdk;
    ScriptedImage img;
    // 12 bytes of pixels, matching 4 by 3. With the 16 bytes in front the buffer must hold 28, so
    // 27 is the largest size that fails.
    img.bytes.assign(12, 0xAB);
    img.width = 4;
    img.height = 3;
    img.offsetX = 32;
    sdk.QueueImage(img);
    // As in the SDK, the buffer must hold the whole image part: 16 bytes more than the
    // pixels; one byte less leaves the image queued.
    char small[27], big[28];
    unsigned w = 0, hz = 0, ox = 0, oz = 0, sx = 0, sz = 0;
    void *h = sdk.Handle();
    EXPECT_EQ(sdk.GetImage(h, small, 27, &w, &hz, &ox, &oz, &sx, &sz, 1000), -1);
    // Still queued after the failed read, so the caller can try again with a larger buffer.
    EXPECT_EQ(sdk.PendingImages(), 1u);
    EXPECT_EQ(sdk.GetImage(h, big, 28, &w, &hz, &ox, &oz, &sx, &sz, 1000), 12);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(ox, 32u);
    // The missing buffer is rejected before the queue is looked at, so the result is -3 and not
    // the -1 of an empty queue.
    EXPECT_EQ(sdk.GetImage(h, nullptr, 16, &w, &hz, &ox, &oz, &sx, &sz, 1000), -3);
}

TEST(ScriptedSdk, WaitingReadsWakeWhenAnotherThreadQueues)
{
    ScriptedSdk sdk;
    sdk.SetWaitForProfiles(true);
    // Either order of the two threads passes: if the profile is queued first, the read finds it
    // without blocking; otherwise the notification wakes the read.
    std::thread feeder([&sdk] {
        ScriptedProfile p;
        p.x = {4.0};
        sdk.QueueProfile(p);
    });
    double x[1] = {};
    // Generous limit: the read returns as soon as the profile is queued.
    EXPECT_EQ(sdk.GetXZIExtended(sdk.Handle(), x, nullptr, nullptr, nullptr, 1, nullptr, nullptr, 20000, nullptr, 0,
                                 nullptr),
              1);
    // A std::thread that is still joinable when destroyed ends the program, so the join must come
    // before the end of the test.
    feeder.join();
    EXPECT_EQ(x[0], 4.0);
}
