// Requests the SDK sends and the answers it waits for, against a fake sensor that answers
// only when the test says so: an answer that comes after its request gave up must answer no
// later request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/Ostrek.h"
#include "tests/sdk/LinDatTestUtil.h"
#include "tests/sdk/LoopbackServer.h"
#include "tests/sdk/ReceptionTestUtil.h"

using namespace receptiontest;

namespace {

constexpr int kWaitMs = 10000;

std::string Text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

Bytes SyncContainer()
{
    Bytes b;
    PutU32(b, 0x021A0100);
    PutU32(b, 16);
    PutU32(b, 0);
    PutU32(b, 0);
    return b;
}

class LateAnswer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Ostrek_SetReadDataCallback(this, reinterpret_cast<void *>(&LateAnswer::OnBlock));
        handle = Ostrek_Connect("127.0.0.1", sensor.Port().c_str(), 0);
        Ostrek_SetReadDataCallback(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(
            ReceivedNext("SetHostLibraryVersion=1.15.0 x64\rSetInitializeAcquisition\rSetRequestSyncContainer\r"))
            << "the link came up";
        // The sensor's table first: the connection takes replies only once it has one. Then
        // the answer to the link-up's sync request, so that no request is owed when a test
        // begins, and the connection knows that this sensor sends sync containers.
        const std::string table = Text(MakeLinFrame(lindattest::AffineTable())) + Text(SyncContainer());
        ASSERT_TRUE(sensor.Send(table));
        // The callback runs once the connection has taken in a block: then all is in.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        int status = 0;
        while ((Ostrek_GetConnectStatus(handle, &status) != 0 || status != 3 || bytesIn.load() < table.size()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(status, 3) << "ready";
        ASSERT_EQ(bytesIn.load(), table.size());
    }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
    }

    /// Waits until the sensor has received \a text after all it received before; false when
    /// it received anything else.
    bool ReceivedNext(const std::string &text)
    {
        received += text;
        return sensor.WaitForReceived(received.size(), kWaitMs) && sensor.Received() == received;
    }
    std::string Query(const char *kind)
    {
        std::vector<char> buffer(1 << 16, 0);
        std::string k = kind;
        const int code = Ostrek_GetInfo(handle, buffer.data(), int(buffer.size()), &k[0]);
        return code < 0 ? "code " + std::to_string(code) : std::string(buffer.data());
    }

    static void OnBlock(void *user, char *, int length) { static_cast<LateAnswer *>(user)->bytesIn += length; }

    LoopbackServer sensor;
    std::atomic<uint64_t> bytesIn{0};  // what the connection has taken in
    void *handle = nullptr;
    std::string received;  // all the sensor should have received so far
};

} // namespace

// The sensor answers a settings query only after the query gave up, while the next query
// (the descriptor) has begun. That query first asks for a sync container: the sensor answers
// in order, so once the sync container is in, so is every earlier answer. The late settings
// text must not answer it.
TEST_F(LateAnswer, AReplyAfterItsQueryGaveUpAnswersNoLaterQuery)
{
    EXPECT_EQ(Query("settings1"), "code -4");
    ASSERT_TRUE(ReceivedNext("GetSettings=1\r"));
    auto next = std::async(std::launch::async, [&] { return Query("xml"); }).share();
    ASSERT_TRUE(ReceivedNext("SetRequestSyncContainer\r")) << "no sync request ahead of the query's own";
    ASSERT_TRUE(sensor.Send(Text(ReplyContainer("[settings1]\r\nExposureTime=100\r\n"))));
    // A query that took the late reply has returned by now.
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << next.get();
    ASSERT_TRUE(sensor.Send(Text(SyncContainer())));
    ASSERT_TRUE(ReceivedNext("get_xmldescriptor\r"));
    const std::string descriptor = "<?xml version=\"1.0\"?><device/>";
    ASSERT_TRUE(sensor.Send(Text(ReplyContainer(descriptor))));
    EXPECT_EQ(next.get(), descriptor);
}

// The same for sync containers: an echo-mode write after a sync query that gave up first
// asks for the descriptor (sync containers are all alike: only an answer of the other kind
// tells that the late one is in), and returns only with the sync container it asked for
// itself, after the sensor had its command.
TEST_F(LateAnswer, ASyncContainerAfterItsQueryGaveUpAnswersNoLaterWrite)
{
    // The reception finds its frame start at a container.
    ASSERT_TRUE(sensor.Send(Text(ReplyContainer("[settings1]\r\n"))));
    EXPECT_EQ(Query("sync"), "code -5");
    ASSERT_TRUE(ReceivedNext("SetRequestSyncContainer\r"));
    std::string echo = "SetEchoMode=1";
    ASSERT_EQ(Ostrek_WriteData(handle, &echo[0], int(echo.size())), int(echo.size()));
    std::string command = "SetExposureTime=100\r";
    auto write = std::async(std::launch::async, [&] {
                     return Ostrek_WriteData(handle, &command[0], int(command.size()));
                 }).share();
    ASSERT_TRUE(ReceivedNext("get_xmldescriptorexpert\r")) << "no descriptor request ahead of the write";
    ASSERT_TRUE(sensor.Send(Text(SyncContainer())));
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the write took the late sync container: " << write.get();
    ASSERT_TRUE(sensor.Send(Text(ReplyContainer("<?xml version=\"1.0\"?><device/>"))));
    ASSERT_TRUE(ReceivedNext(command + "SetRequestSyncContainer\r"));
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the write returned before its sync container: " << write.get();
    ASSERT_TRUE(sensor.Send(Text(SyncContainer())));
    EXPECT_EQ(write.get(), int(command.size()));
}
