#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"
#include "sdk/OstrekDLL.h"
#include "sdk/Singelton.h"
#include "tests/sdk/LoopbackServer.h"

namespace {

const char kLoopback[] = "127.0.0.1";

// The version, the request for the table, and a request for a sync container (whether the
// sensor answers it tells the connection what sort of sensor it is).
const std::string kLinkUpCommands =
    "SetHostLibraryVersion=1.15.0 x64\rSetInitializeAcquisition\rSetRequestSyncContainer\r";

// A port nobody listens on: the connection's thread keeps trying.
std::string UnusedPort()
{
    LoopbackServer gone;
    return gone.Port();
}

void *Connect(const std::string &port, int timeoutMs = 0)
{
    std::vector<char> p(port.begin(), port.end());
    p.push_back('\0');
    return Ostrek_Connect(kLoopback, p.data(), timeoutMs);
}

int Status(void *handle)
{
    int status = -7;
    EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
    return status;
}

int WriteText(void *handle, const char *text)
{
    return Ostrek_WriteData(handle, text, int(std::strlen(text)));
}

TEST(OstrekVersion, FitsOnlyWithRoomForTheTerminator)
{
    unsigned char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Ostrek_GetVersion(buffer, 0), -1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(Ostrek_GetVersion(buffer, 10), -1);
    EXPECT_EQ(buffer[0], '?');
    EXPECT_EQ(Ostrek_GetVersion(buffer, 11), 10);
    EXPECT_STREQ(reinterpret_cast<char *>(buffer), "1.15.0 x64");
    EXPECT_EQ(Ostrek_GetVersion(nullptr, 11), -1);
}

TEST(OstrekHandles, UnknownHandlesAnswerMinus1000AndAreNeverTouched)
{
    int status = 42;
    EXPECT_EQ(Ostrek_GetConnectStatus(nullptr, &status), -1000);
    EXPECT_EQ(status, 42);  // a null handle leaves status alone
    int foreign = 0;
    EXPECT_EQ(Ostrek_GetConnectStatus(&foreign, &status), -1000);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Ostrek_Disconnect(&foreign), &foreign);
    EXPECT_EQ(Ostrek_Disconnect(nullptr), nullptr);
    EXPECT_EQ(WriteText(&foreign, "x\r"), -1000);
    unsigned char buffer[8];
    EXPECT_EQ(Ostrek_GetRawData(&foreign, buffer, 8, 0), -1000);
    EXPECT_EQ(Ostrek_ResetDllFiFo(&foreign), -1000);
    EXPECT_EQ(Ostrek_GetDllFiFoState(&foreign), -1000);
    EXPECT_EQ(Ostrek_Connect(nullptr, kLoopback, 0), nullptr);
    EXPECT_EQ(Ostrek_Connect(kLoopback, nullptr, 0), nullptr);
}

TEST(OstrekHandles, DisconnectedHandleIsStale)
{
    void *handle = Connect(UnusedPort());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Status(handle), 0);  // unreachable sensor: a handle, not ready
    EXPECT_EQ(Ostrek_GetDllFiFoState(handle), 0);
    EXPECT_EQ(WriteText(handle, "SetAcquisitionStart\r"), -1);  // not connected
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    int status = 3;
    EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), -1000);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(WriteText(handle, "x\r"), -1000);
    EXPECT_EQ(Ostrek_Disconnect(handle), handle);
}

// A disconnected connection frees its slot: the table never runs out while
// connections come and go, and a full table takes a connection again as soon
// as one leaves.
// Catches text that is no address or port being connected somewhere else:
// the platform's conversions read "not an ip" as 255.255.255.255 and cut
// 70000 to 4464. Only a dotted-decimal IPv4 address and a port 1 to 65535
// get a handle.
TEST(OstrekConnect, RefusesTextThatIsNoAddressOrPort)
{
    struct Case
    {
        const char *ip;
        const char *port;
        bool accepted;
    };
    const Case cases[] = {
        {"not an ip", "32001", false},      {"127.0.0.1", "70000", false},   {"127.0.0.1", "0", false},
        {"127.0.0.1", "", false},           {"127.0.0.1", "80x", false},     {"127.0.0.1", "-1", false},
        {"127.0.0.1", "+80", false},        {"127.0.0.1", " 80", false},     {"127.0.0.1", "4294967377", false},
        {"127.1", "32001", false},          {"256.0.0.1", "32001", false},   {"127.0.0.1 ", "32001", false},
        {"", "32001", false},               {"::1", "32001", false},         {"localhost", "32001", false},
        {"127.0.0.1", "65535", true},       {"127.0.0.1", "1", true},        {"127.0.0.1", "00080", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.ip + "\" \"" + c.port + "\"");
        void *handle = Ostrek_Connect(c.ip, c.port, 0);
        EXPECT_EQ(handle != nullptr, c.accepted);
        if (handle) {
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
    }

    // The UDP connect checks the host's address and port as well.
    struct UdpCase
    {
        const char *localIp;
        const char *localPort;
    };
    for (const UdpCase &c : {UdpCase{"not an ip", "32005"}, UdpCase{"127.0.0.1", "70000"}}) {
        SCOPED_TRACE(c.localIp);
        EXPECT_EQ(Ostrek_ConnectUDP(kLoopback, "32001", c.localIp, c.localPort), nullptr);
    }
}

TEST(OstrekTable, FreedSlotsAreTakenAgain)
{
    const std::string port = UnusedPort();
    Singelton &table = Singelton::getInstance();
    // Small buffers keep 200 simultaneous connections light.
    table.m_uiFifoSize = 4198400;
    table.m_uiScannerBufferSize = 1320000;
    for (int cycle = 0; cycle < 200; ++cycle) {
        void *handle = Connect(port);
        ASSERT_NE(handle, nullptr) << "cycle " << cycle;
        ASSERT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
    std::vector<void *> handles;
    for (int i = 0; i < Singelton::kSlotCount; ++i) {
        handles.push_back(Connect(port));
        ASSERT_NE(handles.back(), nullptr) << "connection " << i;
    }
    EXPECT_EQ(table.m_iSlotCount.load(), Singelton::kSlotCount);
    EXPECT_EQ(Connect(port), nullptr);  // the 201st
    ASSERT_EQ(Ostrek_Disconnect(handles[57]), nullptr);
    handles[57] = Connect(port);
    EXPECT_NE(handles[57], nullptr);
    for (void *handle : handles)
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    // After all have gone the lowest slot serves again.
    void *again = Connect(port);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(table.FindSlot(again), 0);
    EXPECT_EQ(Ostrek_Disconnect(again), nullptr);
    table.m_uiFifoSize = Singelton::kDefaultFifoSize;
    table.m_uiScannerBufferSize = Singelton::kDefaultScannerBufferSize;
}

struct SettingCase
{
    const char *why;
    const char *text;
    int result;  // 0 stands for the text length
};

// A value that is no number answers -1, one out of bounds -3.
const SettingCase kSettingCases[] = {
    {"buffer size at the minimum", "SetScannerBufferSize=1320000", 0},
    {"buffer size below the minimum", "SetScannerBufferSize=1319999", -3},
    {"negative buffer size", "SetScannerBufferSize=-1", -3},
    {"zero buffer size", "SetScannerBufferSize=0", -3},
    {"buffer size beyond 32 bits", "SetScannerBufferSize=4294967296", -3},
    {"characters after the number", "SetScannerBufferSize=12ab", -1},
    {"characters after a number beyond 64 bits", "SetScannerBufferSize=99999999999999999999ab", -1},
    {"no digits", "SetScannerBufferSize=abc", -1},
    {"no equals sign", "SetScannerBufferSize", -1},
    {"library FIFO size with carriage return", "SetLibraryScannerFiFoSize=50000000\r", 0},
    {"library FIFO size below the minimum", "SetLibraryScannerFiFoSize=4198399", -3},
    {"DLL FIFO size without minimum", "SetDllFiFoSize=1000", 0},
    {"zero DLL FIFO size", "SetDllFiFoSize=0", -3},
    {"negative DLL FIFO size", "SetDllFiFoSize=-5", -3},
    {"production mode on", "SetProductionMode=1", 0},
    {"production mode beyond int", "SetProductionMode=4294967296", -3},
    {"production mode beyond 64 bits", "SetProductionMode=-99999999999999999999", -3},
    {"production mode off", "SetProductionMode=0\r", 0},
    {"no setting named", "SetSomethingElse=1", -1000},
};

TEST(OstrekLibrarySettings, NullHandleWritesCheckTheirValues)
{
    Singelton &table = Singelton::getInstance();
    for (const SettingCase &c : kSettingCases) {
        SCOPED_TRACE(c.why);
        const int expected = c.result == 0 ? int(std::strlen(c.text)) : c.result;
        EXPECT_EQ(WriteText(nullptr, c.text), expected);
    }
    EXPECT_EQ(Ostrek_WriteData(nullptr, nullptr, 0), -1);
    // Refused values changed nothing: the last good ones stand.
    EXPECT_EQ(table.m_uiScannerBufferSize.load(), 1320000u);
    EXPECT_EQ(table.m_uiFifoSize.load(), 1000u);
    EXPECT_FALSE(table.m_bProductionMode.load());
    table.m_uiScannerBufferSize = Singelton::kDefaultScannerBufferSize;
    table.m_uiFifoSize = Singelton::kDefaultFifoSize;
}

TEST(OstrekLibrarySettings, FifoStateUsesTheSizeInForceAndNeverDividesByZero)
{
    void *handle = Connect(UnusedPort());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WriteText(nullptr, "SetDllFiFoSize=0"), -3);
    EXPECT_EQ(Ostrek_GetDllFiFoState(handle), 0);
    EXPECT_EQ(Ostrek_ResetDllFiFo(handle), 0);
    unsigned char buffer[64];
    EXPECT_EQ(Ostrek_GetRawData(handle, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

TEST(OstrekLink, LinkUpSendsItsCommandsAfterEveryConnect)
{
    LoopbackServer sensor;
    void *handle = Connect(sensor.Port());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(sensor.WaitForReceived(kLinkUpCommands.size()));
    EXPECT_EQ(sensor.Received(), kLinkUpCommands);
    // No table frame from this sensor: the link is up but not ready.
    EXPECT_EQ(Status(handle), 0);

    sensor.ClearReceived();
    sensor.DropClient();
    ASSERT_TRUE(sensor.WaitForAccepts(2));
    ASSERT_TRUE(sensor.WaitForReceived(kLinkUpCommands.size()));
    EXPECT_EQ(sensor.Received(), kLinkUpCommands);

    sensor.ClearReceived();
    EXPECT_EQ(WriteText(handle, "SetAcquisitionStop\r"), 19);
    ASSERT_TRUE(sensor.WaitForReceived(19));
    EXPECT_EQ(sensor.Received(), "SetAcquisitionStop\r");
    EXPECT_EQ(Ostrek_WriteData(handle, nullptr, 3), -2);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    EXPECT_TRUE(sensor.WaitForClientGone());
}

TEST(OstrekLink, AutoConnectOffLeavesTheLinkDown)
{
    LoopbackServer sensor;
    void *handle = Connect(sensor.Port());
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(sensor.WaitForReceived(kLinkUpCommands.size()));
    EXPECT_EQ(WriteText(handle, "SetAutoConnectMode=0\r"), 21);
    sensor.DropClient();
    // With auto-connect off no second connection comes within two seconds.
    EXPECT_FALSE(sensor.WaitForAccepts(2, 2000));
    EXPECT_EQ(WriteText(handle, "x\r"), -1);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

// Readers of one handle hammer it while another thread disconnects: each call
// either ran on the live connection or answered -1000, never touched a freed one.
TEST(OstrekLink, DisconnectWaitsForCallsInProgress)
{
    void *handle = Connect(UnusedPort());
    ASSERT_NE(handle, nullptr);
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (;;) {
                int status = 0;
                int rc = Ostrek_GetConnectStatus(handle, &status);
                unsigned char buffer[16];
                int raw = Ostrek_GetRawData(handle, buffer, sizeof buffer, 0);
                if (rc == -1000 && raw == -1000) {
                    ++stale;
                    return;
                }
                ASSERT_TRUE(rc == 0 || rc == -1000);
            }
        });
    }
    std::this_thread::yield();
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    for (std::thread &r : readers)
        r.join();
    EXPECT_EQ(stale.load(), 4);
}

} // namespace
