// A sensor of the test's own, over TCP and over UDP, plants what the
// reception has to see through: a sync container on an idle link, a false
// frame start inside a table that fails its CRC, false starts between two
// containers, and a stream of nothing but false starts. It only sends bytes
// the test plans; it knows nothing of how the SDK reads them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"
#include "tests/LoopbackSocket.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

using namespace CommandTest;
using PovixSim::Bytes;

namespace {

enum class Transport { Tcp, Udp };

const char *Name(Transport transport)
{
    return transport == Transport::Tcp ? "TCP" : "UDP";
}

constexpr Transport kTransports[] = {Transport::Tcp, Transport::Udp};

/**
 * The sensor: answers each command that arrives (over TCP a text up to its
 * carriage return, over UDP a datagram) with the bytes \a answer gives, and
 * sends what the test hands to Send. Over UDP it streams to the port the
 * host names in "SetUDPSocketPort=", in datagrams of datagramBytes, until
 * the host says "SetUDPSocketStart=0".
 */
class FakeSensor
{
public:
    using Answer = std::function<Bytes(const std::string &command)>;

    FakeSensor(Transport transport, Answer answer) : transport(transport), answer(std::move(answer))
    {
        const bool tcp = transport == Transport::Tcp;
        fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = LoopbackAddress(0);
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && (!tcp || listen(fd, 4) == 0);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { Run(); });
    }
    ~FakeSensor()
    {
        done = true;
        shutdown(fd, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            if (client >= 0)
                shutdown(client, SHUT_RDWR);
        }
        thread.join();
        if (client >= 0)
            close(client);
        close(fd);
    }

    /// Ostrek_Connect, or Ostrek_ConnectUDP from a port that was free a moment ago.
    void *Connect()
    {
        const std::string sensorPort = std::to_string(port);
        if (transport == Transport::Tcp)
            return Ostrek_Connect("127.0.0.1", sensorPort.c_str(), 0);
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = LoopbackAddress(0);
        bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(probe, reinterpret_cast<sockaddr *>(&a), &length);
        close(probe);
        const std::string localPort = std::to_string(ntohs(a.sin_port));
        return Ostrek_ConnectUDP("127.0.0.1", sensorPort.c_str(), "127.0.0.1", localPort.c_str());
    }

    /// All bytes to the host; false when there is none (not yet, or no more).
    bool Send(const Bytes &bytes)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (transport == Transport::Tcp) {
            for (size_t done = 0; done < bytes.size();) {
                if (client < 0)
                    return false;
                const ssize_t n = send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                done += size_t(n);
            }
            return true;
        }
        size_t sent = 0;
        for (size_t done = 0; done < bytes.size(); done += datagramBytes) {
            if (hostPort == 0)
                return false;
            const sockaddr_in to = LoopbackAddress(hostPort);
            const size_t n = std::min(datagramBytes, bytes.size() - done);
            sendto(fd, bytes.data() + done, n, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            // Paced: a loopback receiver whose buffer is full drops what comes.
            sent += n;
            if (sent >= 65536) {
                sent = 0;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        return true;
    }

    bool WaitForCommand(const std::string &text)
    {
        std::unique_lock<std::mutex> lock(commandMutex);
        return commandSeen.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            return std::find(commands.begin(), commands.end(), text) != commands.end();
        });
    }

    bool bound = false;
    size_t datagramBytes = 8192;  // set before the link comes up

private:
    void Run()
    {
        std::vector<char> block(1 << 16);
        std::string pending;
        while (!done) {
            const int from = transport == Transport::Tcp && client >= 0 ? client : fd;
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0 || done)
                continue;
            if (transport == Transport::Tcp && from == fd) {
                const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard<std::mutex> lock(sendMutex);
                client = c;
                continue;
            }
            const ssize_t n = recv(from, block.data(), block.size(), 0);
            if (n <= 0) {
                if (transport == Transport::Tcp) {
                    std::lock_guard<std::mutex> lock(sendMutex);
                    close(client);
                    client = -1;
                    pending.clear();
                }
                continue;
            }
            if (transport == Transport::Udp) {
                Take(std::string(block.data(), size_t(n)));
                continue;
            }
            pending.append(block.data(), size_t(n));
            for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
                const std::string command = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                Take(command);
            }
        }
    }

    void Take(const std::string &command)
    {
        if (transport == Transport::Udp) {
            std::lock_guard<std::mutex> lock(sendMutex);
            if (command.compare(0, 17, "SetUDPSocketPort=") == 0)
                hostPort = uint16_t(std::stoul(command.substr(17)));
            if (command == "SetUDPSocketStart=0")
                hostPort = 0;
        }
        {
            std::lock_guard<std::mutex> lock(commandMutex);
            commands.push_back(command);
        }
        commandSeen.notify_all();
        const Bytes bytes = answer(command);
        if (!bytes.empty())
            Send(bytes);
    }

    const Transport transport;
    const Answer answer;
    int fd = -1;
    uint16_t port = 0;
    std::atomic<bool> done{false};
    std::mutex sendMutex;  // guards client, hostPort and the sends
    int client = -1;
    uint16_t hostPort = 0;
    std::mutex commandMutex;  // guards commands
    std::condition_variable commandSeen;
    std::vector<std::string> commands;
    std::thread thread;
};

const Bytes &TableImage()
{
    static const Bytes image = PovixSim::BuildLin1ddTable(PovixSim::AffineMap(), PovixSim::TableLayout());
    return image;
}

Bytes TableFrame()
{
    return PovixSim::BuildLinearisationFrame(TableImage());
}

// A sensor that is ready and otherwise idle: its table at the link up, and
// a sync container of 16 bytes in answer to each request; \a syncs counts them.
FakeSensor::Answer TableAndSyncAnswers(std::atomic<uint32_t> &syncs)
{
    return [&syncs](const std::string &command) {
        if (command == "SetInitializeAcquisition\r")
            return TableFrame();
        if (command == "SetRequestSyncContainer\r")
            return PovixSim::BuildSyncContainer(16, ++syncs);
        return Bytes();
    };
}

Bytes ProfileContainer(uint16_t pictureCounter)
{
    PovixSim::ContainerSpec spec;
    spec.pictureCounter = pictureCounter;
    spec.timestampUs = pictureCounter * 5714u;
    return PovixSim::BuildDataContainer(spec);
}

Bytes Concat(std::initializer_list<Bytes> pieces)
{
    Bytes all;
    for (const Bytes &p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The false frame starts, each claiming \a length bytes: "07 19" and the
// length; the same with the table's mark behind it; a container id, the size
// and a first part that fits; a sync container's id and size.
struct FalseStart
{
    const char *name;
    Bytes (*make)(uint32_t length);
};

const FalseStart kFalseStarts[] = {
    {"07 19 and a length",
     [](uint32_t length) {
         Bytes b{0x07, 0x19};
         PovixSim::PutU32(b, length);
         return b;
     }},
    {"07 19, a length and the mark",
     [](uint32_t length) {
         Bytes b{0x07, 0x19};
         PovixSim::PutU32(b, length);
         for (char c : std::string("LIN1DD"))
             b.push_back(uint8_t(c));
         return b;
     }},
    {"a container id, a size and a first part",
     [](uint32_t length) {
         Bytes b;
         PovixSim::PutU32(b, PovixSim::kContainerId);
         PovixSim::PutU32(b, length);
         PovixSim::PutU32(b, PovixSim::kPartStatic);
         PovixSim::PutU32(b, 16);
         b.resize(24, 0x33);
         return b;
     }},
    {"a sync container id and a size",
     [](uint32_t length) {
         Bytes b;
         PovixSim::PutU32(b, PovixSim::kSyncContainerId);
         PovixSim::PutU32(b, length);
         return b;
     }},
};

// The thread CPU time of the calling thread, in milliseconds.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The read-data callback runs on the transport thread after each block is
// handled: the thread's CPU time between two of them is what one block cost.
struct BlockCost
{
    std::atomic<double> last{-1};
    std::atomic<double> most{0};
    std::atomic<uint64_t> blocks{0};

    static void OnBlock(void *user, char *, int)
    {
        BlockCost &cost = *static_cast<BlockCost *>(user);
        const double now = ThreadCpuMs();
        const double before = cost.last.exchange(now);
        if (before >= 0 && now - before > cost.most)
            cost.most = now - before;
        ++cost.blocks;
    }
};

} // namespace

// An idle connection, ready: the sensor answers each "SetRequestSyncContainer"
// with a sync container and sends nothing else. The sync query finds it and
// an echo-mode write takes it as its acknowledgement. Catches a reception
// that, after the table, searches for the next frame start without taking a
// sync container for one: every query answered -5, every write -2.
TEST(ReceptionWithAFakeSensor, SyncContainersAnswerOnAnIdleReadyConnection)
{
    for (Transport transport : kTransports) {
        SCOPED_TRACE(Name(transport));
        std::atomic<uint32_t> syncs{0};
        FakeSensor sensor(transport, TableAndSyncAnswers(syncs));
        ASSERT_TRUE(sensor.bound);
        void *handle = sensor.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForStatus(handle, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // idle

        char sync[] = "sync";
        char answer[16];
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(Ostrek_GetInfo(handle, answer, sizeof answer, sync), 1) << "query " << i;
        ASSERT_EQ(Write(handle, "SetEchoMode=1\r"), 14);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(Write(handle, "SetMarker=1\r"), 12) << "write " << i;
        EXPECT_EQ(Write(handle, "SetEchoMode=0\r"), 14);
        EXPECT_GE(syncs.load(), 15u);
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
}

// The sensor answers the first table request with a table that fails its
// CRC, holding a false frame start, and the good table right behind it, and
// sends nothing more (over UDP it ignores the requests sent again). The
// connection becomes ready with the good table, whatever the false start
// claims. Catches a reception that waits for the false start's length, which
// never comes: never ready.
TEST(ReceptionWithAFakeSensor, AFalseStartInARefusedTableHoldsUpNoTable)
{
    for (Transport transport : kTransports) {
        for (const FalseStart &f : kFalseStarts) {
            for (uint32_t claim : {200000u, 4000000u}) {
                SCOPED_TRACE(std::string(Name(transport)) + ", " + f.name + ", claiming " + std::to_string(claim));
                Bytes refused = TableFrame();
                const Bytes falseStart = f.make(claim);
                std::copy(falseStart.begin(), falseStart.end(), refused.begin() + 300);
                const Bytes tables = Concat({refused, TableFrame()});
                std::atomic<bool> sent{false};
                FakeSensor sensor(transport, [&](const std::string &command) {
                    return command == "SetInitializeAcquisition\r" && !sent.exchange(true) ? tables : Bytes();
                });
                ASSERT_TRUE(sensor.bound);
                void *handle = sensor.Connect();
                ASSERT_NE(handle, nullptr);
                EXPECT_TRUE(WaitForStatus(handle, 3)) << "never ready";

                std::vector<unsigned char> copy(TableImage().size() + 16);
                char lintable[] = "lintable";
                EXPECT_EQ(Ostrek_GetInfo(handle, reinterpret_cast<char *>(copy.data()), int(copy.size()), lintable),
                          int(TableImage().size()));
                EXPECT_TRUE(std::equal(TableImage().begin(), TableImage().end(), copy.begin()))
                    << "not the sensor's good table";
                EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Ready and streaming: a false frame start claiming 4,000,000 bytes between
// two containers. Every profile arrives, with its picture counter, although
// the sensor sends nothing after the last one. Catches a reception that
// waits for the false start's length (the profiles behind it lost, or held
// up until that many bytes came).
TEST(ReceptionWithAFakeSensor, AFalseStartBetweenContainersCostsNoProfile)
{
    constexpr int kCount = 12;
    for (Transport transport : kTransports) {
        for (const FalseStart &f : kFalseStarts) {
            SCOPED_TRACE(std::string(Name(transport)) + ", " + f.name);
            Bytes stream;
            for (uint16_t pc = 1; pc <= kCount; ++pc) {
                if (pc == kCount / 2 + 1) {
                    const Bytes planted = f.make(4000000);
                    stream.insert(stream.end(), planted.begin(), planted.end());
                }
                const Bytes c = ProfileContainer(pc);
                stream.insert(stream.end(), c.begin(), c.end());
            }
            FakeSensor sensor(transport, [&](const std::string &command) {
                if (command == "SetInitializeAcquisition\r")
                    return TableFrame();
                if (command == "SetAcquisitionStart\r")
                    return stream;
                return Bytes();
            });
            ASSERT_TRUE(sensor.bound);
            void *handle = sensor.Connect();
            ASSERT_NE(handle, nullptr);
            ASSERT_TRUE(WaitForStatus(handle, 3));
            ASSERT_EQ(Write(handle, "SetAcquisitionStart\r"), 20);

            std::vector<double> x(2048), z(2048);
            std::vector<int> counters;
            const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
            while (counters.size() < size_t(kCount) && Clock::now() < deadline) {
                int counter = -1;
                const int points = Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, 2048, nullptr,
                                                         nullptr, 1000, nullptr, 0, &counter);
                if (points > 0)
                    counters.push_back(counter);
            }
            std::vector<int> expected(kCount);
            for (int i = 0; i < kCount; ++i)
                expected[size_t(i)] = i + 1;
            EXPECT_EQ(counters, expected) << "profiles lost or held up";
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
            if (HasFailure())
                return;
        }
    }
}

// How long Ostrek_Disconnect takes: the connection to \a sensor is made, its
// link comes up, \a whileUp runs, then the disconnect.
template <typename F> long long DisconnectAfter(FakeSensor &sensor, F whileUp)
{
    void *handle = sensor.Connect();
    EXPECT_NE(handle, nullptr);
    if (!handle || !sensor.WaitForCommand(kLinkUpLastCommand)) {
        ADD_FAILURE() << "no link";
        return 0;
    }
    whileUp();
    const auto start = Clock::now();
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    return MsSince(start);
}

// The sensor sends nothing but false frame starts, back to back, each
// claiming 1,000,000 bytes (less than the smallest receive buffer holds):
// 4.25 MB of them, and one second later the application disconnects. Each
// block the transport receives costs under 100 ms of the transport thread's
// CPU, so the disconnect, which waits for the block in hand, takes at most
// that much longer than one of a connection that received nothing. The CPU
// a block takes is the bound, not the wall clock: on a busy machine (and
// under a sanitizer) every disconnect takes longer, the idle one too, by
// amounts that differ from one to the next; the wall clock only catches a
// disconnect that waits for a backlog, with a second's margin. Catches a
// reception that checks each false table start over its claimed length and
// then moves on by two bytes: a quarter of a second of work and more for
// one block, and a disconnect that waits for it.
TEST(ReceptionWithAFakeSensor, BackToBackFalseStartsLeaveTheTransportFree)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    for (Transport transport : kTransports) {
        FakeSensor silent(transport, [](const std::string &) { return Bytes(); });
        ASSERT_TRUE(silent.bound);
        const long long idle =
            DisconnectAfter(silent, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); });
        for (const FalseStart &f : kFalseStarts) {
            SCOPED_TRACE(std::string(Name(transport)) + ", " + f.name);
            Bytes garbage;
            while (garbage.size() < 4250000) {
                const Bytes one = f.make(1000000);
                garbage.insert(garbage.end(), one.begin(), one.end());
            }
            FakeSensor sensor(transport, [](const std::string &) { return Bytes(); });
            ASSERT_TRUE(sensor.bound);
            sensor.datagramBytes = 60000;  // blocks as large as a TCP receive takes
            BlockCost cost;
            Ostrek_SetReadDataCallback(&cost, reinterpret_cast<void *>(&BlockCost::OnBlock));
            std::thread sender;
            const long long took = DisconnectAfter(sensor, [&] {
                Ostrek_SetReadDataCallback(nullptr, nullptr);
                // The sender ends when it has sent all, or when the link goes.
                sender = std::thread([&] { sensor.Send(garbage); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            });
            Ostrek_SetReadDataCallback(nullptr, nullptr);
            if (sender.joinable())
                sender.join();
            EXPECT_GT(cost.blocks.load(), 1u) << "the transport took no blocks";
            EXPECT_LT(cost.most.load(), 100.0) << "one block took " << cost.most.load() << " ms of the transport's CPU";
            EXPECT_LT(took, idle + 1000) << "the disconnect took " << took << " ms (" << idle
                                         << " ms with nothing received)";
            if (HasFailure())
                return;
        }
    }
}

namespace {

// Sync queries from the moment \a start on, one after the other, until one
// answers or \a limitMs have passed: the milliseconds from \a start to the
// first answer, or -1.
long long FirstSyncAnswerAfter(void *handle, Clock::time_point start, long long limitMs)
{
    char sync[] = "sync";
    char answer[16];
    while (MsSince(start) < limitMs) {
        if (Ostrek_GetInfo(handle, answer, sizeof answer, sync) == 1)
            return MsSince(start);
    }
    return -1;
}

} // namespace

// Ready and idle: one false frame start claiming 4,000,000 bytes, then only
// the sensor's answers to sync requests. The frame start waits for bytes that
// never come; within 5 s of it the sync queries answer again, and go on
// answering. The cases run side by side, a connection each. Catches a
// reception that follows the false start until its claimed bytes come:
// queries answered -5 until 4 MB of other data arrive (seven queries, about
// 14 s, on a link that answers only them).
TEST(ReceptionWithAFakeSensor, AFalseStartOnAQuietLinkHoldsUpSyncQueriesForSecondsAtMost)
{
    struct Case
    {
        std::string name;
        long long firstAnswerMs = -2;
        int laterAnswers = 0;
    };
    std::vector<Case> cases;
    std::vector<std::thread> threads;
    for (Transport transport : kTransports)
        for (const FalseStart &f : kFalseStarts)
            cases.push_back({std::string(Name(transport)) + ", " + f.name});
    size_t index = 0;
    for (Transport transport : kTransports) {
        for (const FalseStart &f : kFalseStarts) {
            Case &c = cases[index++];
            threads.emplace_back([&c, transport, &f] {
                std::atomic<uint32_t> syncs{0};
                FakeSensor sensor(transport, TableAndSyncAnswers(syncs));
                void *handle = sensor.bound ? sensor.Connect() : nullptr;
                if (!handle || !WaitForStatus(handle, 3)) {
                    c.firstAnswerMs = -3;
                    if (handle)
                        Ostrek_Disconnect(handle);
                    return;
                }
                const auto planted = Clock::now();
                sensor.Send(f.make(4000000));
                c.firstAnswerMs = FirstSyncAnswerAfter(handle, planted, 20000);
                char sync[] = "sync";
                char answer[16];
                for (int i = 0; i < 5; ++i)
                    c.laterAnswers += Ostrek_GetInfo(handle, answer, sizeof answer, sync) == 1;
                Ostrek_Disconnect(handle);
            });
        }
    }
    for (std::thread &t : threads)
        t.join();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.firstAnswerMs, -3) << "no ready connection";
        EXPECT_GE(c.firstAnswerMs, 0) << "no sync query answered within 20 s of the false start";
        // 5 s, with room for a machine too busy to look at the link on time.
        EXPECT_LT(c.firstAnswerMs, 5000 + 3000) << "the first answer came " << c.firstAnswerMs << " ms after it";
        EXPECT_EQ(c.laterAnswers, 5);
    }
}

// Over UDP a container loses a datagram, and only the answers to sync
// requests follow (the link is otherwise idle): the container waits for
// bytes that never come, and within 5 s the sync containers behind it reach
// the connection. Catches a reception that holds them until other data come.
TEST(ReceptionWithAFakeSensor, SyncContainersBehindAContainerThatLostADatagramReachTheConnection)
{
    std::atomic<uint32_t> syncs{0};
    FakeSensor sensor(Transport::Udp, TableAndSyncAnswers(syncs));
    ASSERT_TRUE(sensor.bound);
    sensor.datagramBytes = 1400;
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    Bytes damaged = ProfileContainer(1);
    ASSERT_GT(damaged.size(), 3 * 1400u);
    damaged.erase(damaged.begin() + 1400, damaged.begin() + 2800);  // its second datagram
    const auto lost = Clock::now();
    ASSERT_TRUE(sensor.Send(damaged));
    const long long firstAnswer = FirstSyncAnswerAfter(handle, lost, 20000);
    EXPECT_GE(firstAnswer, 0) << "no sync query answered within 20 s";
    EXPECT_LT(firstAnswer, 5000 + 3000) << "the first answer came " << firstAnswer << " ms after the container";
    char sync[] = "sync";
    char answer[16];
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Ostrek_GetInfo(handle, answer, sizeof answer, sync), 1) << "query " << i;
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

namespace {

// Reads profiles until \a count came or none came for kWaitMs: their picture
// counters.
std::vector<int> ReadCounters(void *handle, size_t count)
{
    std::vector<double> x(2048), z(2048);
    std::vector<int> counters;
    while (counters.size() < count) {
        int counter = -1;
        if (Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                  nullptr, 0, &counter) <= 0)
            break;
        counters.push_back(counter);
    }
    return counters;
}

std::vector<int> OneTo(int count)
{
    std::vector<int> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        numbers[size_t(i)] = i + 1;
    return numbers;
}

} // namespace

// A container's bytes pause in the middle (a busy sensor; over TCP
// retransmissions that back off past 3 s after a few losses in a row) while
// nothing else arrives: for 1 s, and for 4 s. The container is still taken
// whole, with the ones before and behind it, over TCP and UDP. Catches a
// reception that gives a frame up for silence alone: every paused profile
// lost at 4 s.
TEST(ReceptionWithAFakeSensor, AContainerWhoseBytesPauseArrivesWhole)
{
    for (Transport transport : kTransports) {
        for (int pauseMs : {1000, 4000}) {
            SCOPED_TRACE(std::string(Name(transport)) + ", a pause of " + std::to_string(pauseMs) + " ms");
            FakeSensor sensor(transport, [&](const std::string &command) {
                return command == "SetInitializeAcquisition\r" ? TableFrame() : Bytes();
            });
            ASSERT_TRUE(sensor.bound);
            sensor.datagramBytes = 1400;
            void *handle = sensor.Connect();
            ASSERT_NE(handle, nullptr);
            ASSERT_TRUE(WaitForStatus(handle, 3));
            const Bytes second = ProfileContainer(2);
            const size_t half = second.size() / 2;
            ASSERT_TRUE(sensor.Send(Concat({ProfileContainer(1), Bytes(second.begin(), second.begin() + long(half))})));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            ASSERT_TRUE(sensor.Send(Bytes(second.begin() + long(half), second.end())));
            ASSERT_TRUE(sensor.Send(ProfileContainer(3)));
            EXPECT_EQ(ReadCounters(handle, 3), OneTo(3));
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
    }
}

// The sensor sends an unasked 64-byte sync container and the next profile's
// first 1 to 8 bytes at once, and the rest of the profile 15 ms later, so
// that the transport most likely receives them as two blocks. Every profile
// arrives. Catches a frame start search that left the pair at the very end
// of its range unexamined: every profile cut 4 bytes in was lost.
TEST(ReceptionWithAFakeSensor, AProfileWhoseFirstBlockEndsInItsIdArrives)
{
    FakeSensor sensor(Transport::Tcp, [&](const std::string &command) {
        return command == "SetInitializeAcquisition\r" ? TableFrame() : Bytes();
    });
    ASSERT_TRUE(sensor.bound);
    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    constexpr int kRounds = 3;
    uint16_t pc = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t cut = 1; cut <= 8; ++cut) {
            const Bytes profile = ProfileContainer(++pc);
            ASSERT_TRUE(sensor.Send(
                Concat({PovixSim::BuildSyncContainer(64, pc), Bytes(profile.begin(), profile.begin() + long(cut))})));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ASSERT_TRUE(sensor.Send(Bytes(profile.begin() + long(cut), profile.end())));
        }
    }
    EXPECT_EQ(ReadCounters(handle, size_t(pc)), OneTo(pc));
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}
