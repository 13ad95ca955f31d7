#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/TcpInterface.h"
#include "sdk/UdpInterface.h"
#include "tests/ThreadState.h"
#include "tests/sdk/LoopbackDatagram.h"
#include "tests/sdk/LoopbackServer.h"

namespace {

// Records the transport's callbacks and lets the test wait for them.
struct Recorder
{
    std::mutex mutex;
    std::condition_variable cv;
    int ups = 0;
    int downs = 0;
    std::string data;
    std::vector<size_t> blocks;
    std::string raw;
    std::function<void()> onUp;  // runs on the transport thread at link up

    template <class Pred>
    bool Wait(Pred pred, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }

    void Wire(EthernetInterface &tcp, bool withRaw)
    {
        tcp.Init(debugConfigType{});
        tcp.SetFunctionsPointer(
            [this] {
                if (onUp)
                    onUp();
                std::lock_guard<std::mutex> lock(mutex);
                ++ups;
                cv.notify_all();
            },
            [this] {
                std::lock_guard<std::mutex> lock(mutex);
                ++downs;
                cv.notify_all();
            },
            [this](const char *d, unsigned int n) {
                std::lock_guard<std::mutex> lock(mutex);
                data.append(d, n);
                blocks.push_back(n);
                cv.notify_all();
            },
            nullptr,
            withRaw ? std::function<void(char *, int)>([this](char *d, int n) {
                std::lock_guard<std::mutex> lock(mutex);
                raw.append(d, size_t(n));
                cv.notify_all();
            })
                    : std::function<void(char *, int)>());
    }
};

TEST(TcpInterface, LinksUpSendsAndDeliversBlocksWhole)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    rec.Wire(tcp, true);
    tcp.Start("127.0.0.1", server.Port(), 0, "", "");
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 1; }));
    ASSERT_TRUE(server.WaitForAccepts(1));

    char command[] = "SetAcquisitionStart\r";
    EXPECT_EQ(tcp.SendData(command, 20), 20);
    ASSERT_TRUE(server.WaitForReceived(20));
    EXPECT_EQ(server.Received(), "SetAcquisitionStart\r");

    // A 1-byte and a full 65,535-byte block reach both callbacks unchanged.
    std::string big(65535, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + 3);
    ASSERT_TRUE(server.Send("x"));
    ASSERT_TRUE(rec.Wait([&] { return rec.data.size() == 1; }));
    ASSERT_TRUE(server.Send(big));
    ASSERT_TRUE(rec.Wait([&] { return rec.raw.size() == 1 + big.size(); }));
    EXPECT_EQ(rec.data, "x" + big);
    EXPECT_EQ(rec.raw, rec.data);
    for (size_t n : rec.blocks)
        EXPECT_LE(n, TcpInterface::kReceiveBlockBytes);

    tcp.Stop();
    EXPECT_EQ(tcp.SendData(command, 20), -1);
}

// The socket buffers are far smaller than 16 MiB: the kernel takes the
// command in pieces. All of it must arrive, also from the link-up callback, where the
// socket is still non-blocking.
TEST(TcpInterface, ContinuesPartialSendsUntilAllBytesAreOut)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    std::string payload(16 * 1024 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 131) >> 3);
    std::atomic<int> sent{0};
    rec.onUp = [&] {
        sent = tcp.SendData(payload.data(), int(payload.size()));
    };
    rec.Wire(tcp, false);
    tcp.Start("127.0.0.1", server.Port(), 0, "", "");
    ASSERT_TRUE(server.WaitForReceived(payload.size(), 30000));
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 1; }));
    EXPECT_EQ(sent.load(), int(payload.size()));
    EXPECT_TRUE(server.Received() == payload);
    tcp.Stop();
}

// A transport and a sensor of the test's own for it, which records the commands it gets.
struct LinkUpOrderRow
{
    const char *name;
    std::unique_ptr<EthernetInterface> (*make)();
    // Starts the transport towards the sensor; then the commands that came after the
    // transport's own (a datagram link's control texts), once \a bytes of them have.
    struct Sensor
    {
        virtual ~Sensor() = default;
        virtual void Start(EthernetInterface &transport) = 0;
        virtual std::string Commands(size_t bytes) = 0;
    };
    std::unique_ptr<Sensor> (*sensor)();
};

struct StreamSensor : LinkUpOrderRow::Sensor
{
    LoopbackServer server;
    void Start(EthernetInterface &transport) override { transport.Start("127.0.0.1", server.Port(), 0, "", ""); }
    std::string Commands(size_t bytes) override
    {
        EXPECT_TRUE(server.WaitForReceived(bytes));
        return server.Received();
    }
};

struct DatagramSensor : LinkUpOrderRow::Sensor
{
    Datagram socket;
    void Start(EthernetInterface &transport) override
    {
        const std::string localPort = std::to_string(Datagram().port);
        transport.Start("127.0.0.1", std::to_string(socket.port), 0, "127.0.0.1", localPort);
        // The five control texts come first, before the link counts as up.
        for (int i = 0; i < 5; ++i)
            EXPECT_NE(socket.Receive(), "<none>");
    }
    std::string Commands(size_t bytes) override
    {
        std::string commands;
        while (commands.size() < bytes) {
            const std::string datagram = socket.Receive();
            if (datagram == "<none>")
                break;
            commands += datagram;
        }
        return commands;
    }
};

const LinkUpOrderRow kLinkUpOrderRows[] = {
    {"TCP", [] { return std::unique_ptr<EthernetInterface>(new TcpInterface); },
     [] { return std::unique_ptr<LinkUpOrderRow::Sensor>(new StreamSensor); }},
    {"UDP", [] { return std::unique_ptr<EthernetInterface>(new UdpInterface); },
     [] { return std::unique_ptr<LinkUpOrderRow::Sensor>(new DatagramSensor); }},
};

// The link-up callback's commands reach the sensor before any other thread's, on every
// transport: a send from another thread while it runs waits until they are out, so the sensor
// never gets an application's command between them (its own start-up would undo it).
TEST(EveryTransport, SendsTheLinkUpCommandsFirst)
{
    for (const LinkUpOrderRow &row : kLinkUpOrderRows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<LinkUpOrderRow::Sensor> sensor = row.sensor();
        Recorder rec;
        std::unique_ptr<EthernetInterface> transport = row.make();
        std::mutex mutex;
        std::condition_variable cv;
        bool holding = false;
        bool released = false;
        rec.onUp = [&] {
            char first[] = "First\r";
            transport->SendData(first, 6);
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
            char last[] = "Last\r";
            transport->SendData(last, 5);
        };
        rec.Wire(*transport, false);
        sensor->Start(*transport);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
        }
        std::atomic<pid_t> senderThread{0};
        std::future<int> application = std::async(std::launch::async, [&] {
            senderThread = gettid();
            char text[] = "App\r";
            return transport->SendData(text, 4);
        });
        while (senderThread.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool waited = WaitUntilThreadSleeps(senderThread.load());
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        cv.notify_all();
        EXPECT_TRUE(waited) << "the send did not wait for the link-up commands";
        EXPECT_EQ(application.get(), 4);
        EXPECT_EQ(sensor->Commands(6 + 5 + 4), "First\rLast\rApp\r");
        transport->Stop();
    }
}

TEST(TcpInterface, RefusesToSendWhileNotConnected)
{
    TcpInterface tcp;
    Recorder rec;
    rec.Wire(tcp, false);
    char command[] = "x\r";
    EXPECT_EQ(tcp.SendData(command, 2), -1);
    // A port nobody listens on: the thread keeps trying and sending still fails.
    LoopbackServer *gone = new LoopbackServer;
    std::string port = gone->Port();
    delete gone;
    tcp.Start("127.0.0.1", port, 0, "", "");
    EXPECT_EQ(tcp.SendData(command, 2), -1);
    const auto start = std::chrono::steady_clock::now();
    tcp.Stop();
    // Stop interrupts the 100 ms pause between attempts; a generous bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(rec.ups, 0);
    EXPECT_EQ(rec.downs, 1);  // once, at the thread's exit
}

TEST(TcpInterface, ReconnectsAfterThePeerDropsTheLink)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    rec.Wire(tcp, false);
    tcp.Start("127.0.0.1", server.Port(), 0, "", "");
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 1; }));
    ASSERT_TRUE(server.WaitForAccepts(1));
    server.DropClient();
    ASSERT_TRUE(rec.Wait([&] { return rec.downs == 1 && rec.ups == 2; }));
    ASSERT_TRUE(server.WaitForAccepts(2));
    char command[] = "again\r";
    EXPECT_EQ(tcp.SendData(command, 6), 6);
    ASSERT_TRUE(server.WaitForReceived(6));
    tcp.Stop();
    EXPECT_EQ(rec.downs, 2);  // the loss and the exit
}

// The pause before each reconnect: 100 ms, doubled after every link that
// did not stay up for 10 s, at most 3.2 s, back to 100 ms after a stable one.
TEST(ReconnectPause, GrowsWithRepeatedLossesAndResetsAfterAStableLink)
{
    struct Loss
    {
        uint64_t linkUpMs;
        unsigned int pauseMs;
    };
    const Loss losses[] = {{0, 100},     {5, 200},    {9999, 400}, {0, 800},     {0, 1600}, {0, 3200},
                           {0, 3200},    {10000, 100}, {0, 200},   {3600000, 100}};
    ReconnectPause pause;
    int n = 0;
    for (const Loss &l : losses)
        EXPECT_EQ(pause.AfterLoss(l.linkUpMs), l.pauseMs) << "loss " << n++;
}

// Catches a reconnect at once after every loss (a peer that accepts and
// closes at once got 10,000 connections a second): four losses in a row
// hold the fifth link back by at least 100 + 200 + 400 + 800 ms.
TEST(TcpInterface, RepeatedLossesPauseLongerBeforeEachReconnect)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    rec.Wire(tcp, false);
    const auto start = std::chrono::steady_clock::now();
    tcp.Start("127.0.0.1", server.Port(), 0, "", "");
    for (int up = 1; up <= 4; ++up) {
        ASSERT_TRUE(rec.Wait([&] { return rec.ups == up; }));
        ASSERT_TRUE(server.WaitForAccepts(up));
        server.DropClient();
    }
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 5; }));
    // A lower bound only: a loaded machine makes it longer, never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    tcp.Stop();
}

TEST(TcpInterface, WithoutAutoConnectTheThreadEndsAfterALoss)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    rec.Wire(tcp, false);
    tcp.Start("127.0.0.1", server.Port(), 0, "", "");
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 1; }));
    ASSERT_TRUE(server.WaitForAccepts(1));
    tcp.SetAutoConnectMode(false);
    server.DropClient();
    // Link down twice: at the loss and as the thread exits.
    ASSERT_TRUE(rec.Wait([&] { return rec.downs == 2; }));
    EXPECT_EQ(rec.ups, 1);
    EXPECT_EQ(server.Accepts(), 1);
    tcp.Stop();
}

TEST(TcpInterface, SilenceCountsAsLossOnlyWithATimeout)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    rec.Wire(tcp, false);
    tcp.Start("127.0.0.1", server.Port(), 300, "", "");
    // 300 ms of silence is a loss; auto-connect links up again at once.
    ASSERT_TRUE(rec.Wait([&] { return rec.downs >= 1 && rec.ups >= 2; }));
    tcp.Stop();

    Recorder quiet;
    TcpInterface patient;
    quiet.Wire(patient, false);
    patient.Start("127.0.0.1", server.Port(), 0, "", "");
    ASSERT_TRUE(quiet.Wait([&] { return quiet.ups == 1; }));
    // Nothing may happen during a second of silence with time-out 0.
    EXPECT_FALSE(quiet.Wait([&] { return quiet.downs > 0; }, 1000));
    patient.Stop();
}

TEST(TcpInterface, StartSwitchesAutoConnectOn)
{
    LoopbackServer server;
    Recorder rec;
    TcpInterface tcp;
    rec.Wire(tcp, false);
    tcp.SetAutoConnectMode(false);
    tcp.Start("127.0.0.1", server.Port(), 0, "", "");
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 1; }));
    // The client links up when the handshake completes, before the server's
    // accept: drop only a connection the server holds.
    ASSERT_TRUE(server.WaitForAccepts(1));
    server.DropClient();
    ASSERT_TRUE(rec.Wait([&] { return rec.ups == 2; }));
    tcp.Stop();
}

} // namespace
