// A buffer moved through its cycle by one thread while a consumer thread queries it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BufferTestUtil.h"

using namespace GenTLCore;
using namespace GenTLCore::Testing;

namespace {

using BufferThreads = BufferTest;

// Catches a query that sees a fill half recorded or a queued buffer as delivered: every
// answer is either the refusal or the whole fill's value.
TEST_F(BufferThreads, QueriesSeeEitherARefusalOrTheWholeFill)
{
    uint8_t memory[256];
    TestBuffer buffer(memory, sizeof(memory));
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};

    std::thread consumer([&] {
        while (!done.load()) {
            size_t value = 0;
            size_t size = sizeof(value);
            INFO_DATATYPE type = 0;
            const GC_ERROR code = buffer.GetBufferInfo(BUFFER_INFO_DATA_SIZE, &type, &value, &size);
            if (code == GC_ERR_SUCCESS) {
                ASSERT_EQ(value, 200u);
                uint32_t segments = 0;
                ASSERT_EQ(buffer.GetNumBufferSegments(&segments), GC_ERR_SUCCESS);
                ++answered;
            } else {
                ASSERT_EQ(code, GC_ERR_NOT_AVAILABLE);
            }
        }
    });

    for (int i = 0; i < 5000; ++i) {
        buffer.SetQueued(true);
        buffer.SetAcquiring(true);
        buffer.SetFilledParts(Fill(200, 200), {Piece(100, 100, 100), Piece(100, 100, 100)});
        buffer.SetAcquiring(false);
        buffer.SetQueued(false);
        (void)buffer.HasAccessibleData();
    }
    done = true;
    consumer.join();
    EXPECT_TRUE(buffer.HasAccessibleData());
}

} // namespace
