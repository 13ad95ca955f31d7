// A C program passes its read-data callback as sdk/Ostrek.h shows: the header's example lines,
// compiled as strict C99 (CallbackFromC.c, made from the header by callbackc.cmake), set a
// callback that the next connection calls with the user pointer given and the sensor's bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sdk/Ostrek.h"
#include "tests/sdk/CallbackFromC.h"
#include "tests/sdk/CommandTestUtil.h"

namespace {

// What the callback was given; on_data runs on the connection's transport thread.
struct Seen
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned char> bytes;
};

std::atomic<Seen *> expectedUser{nullptr};
std::atomic<int> otherUser{0};

} // namespace

// The callback the header's example passes (its name and type as the example declares them).
extern "C" void on_data(void *user, char *data, int length)
{
    Seen *seen = expectedUser.load();
    if (user != seen || seen == nullptr || data == nullptr || length <= 0) {
        ++otherUser;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->bytes.insert(seen->bytes.end(), data, data + length);
    }
    seen->changed.notify_all();
}

TEST(CallbackFromC, TheHeadersExampleSetsACallbackThatGetsTheSensorsBytes)
{
    CommandTest::Sensor sensor;
    ASSERT_TRUE(sensor.started);
    Seen seen;
    expectedUser = &seen;
    SetCallbackFromC(&seen);
    void *handle = sensor.Connect();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    {
        // A link-up's first bytes are the linearisation table frame: 07 19, then its length.
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::milliseconds(CommandTest::kWaitMs),
                                          [&] { return seen.bytes.size() >= 6; }))
            << "the callback got " << seen.bytes.size() << " bytes";
        EXPECT_EQ(seen.bytes[0], 0x07);
        EXPECT_EQ(seen.bytes[1], 0x19);
    }
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    EXPECT_EQ(otherUser.load(), 0) << "calls with another user pointer or no bytes";
    expectedUser = nullptr;
}
