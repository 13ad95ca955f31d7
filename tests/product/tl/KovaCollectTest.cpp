/*
 * Checks how KOVA replies are collected and which host addresses get a socket. The collection
 * tests send datagrams between real loopback sockets, but take time from a scripted waiter, so
 * exact time-outs can be compared without real waiting. Each wait first runs the test's hook,
 * which may queue a datagram or script a failure; readiness is then looked up and the clock moved.
 * The replies filed through the callback and the recorded waits are what the tests compare. The
 * address test works on a canned interface list and opens no socket.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/tl/KovaDiscovery.h"
#include "tests/LoopbackSocket.h"
#include "tests/product/tl/CannedIfaddrs.h"

using namespace GenTLCore::PovixTL;

namespace {

/// A UDP socket on 127.0.0.1 with an ephemeral port; closed with the object.
struct LoopbackSocket
{
    int fd = -1;
    uint16_t port = 0;
    // The port is kept in host byte order; SendTo converts it.
    LoopbackSocket() { fd = OpenLoopbackSocket(SOCK_DGRAM, port); }
    ~LoopbackSocket() { close(fd); }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number had been reused.
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    /// Sends \a text to \a to and waits (seconds at most) until it is queued there.
    void SendTo(const LoopbackSocket &to, const std::string &text) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  ssize_t(text.size()));
        // The waiter looks at the sockets without waiting, so a datagram still on its way would
        // count as silence and move the clock by the whole time-out.
        pollfd p{to.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
    }
};

/**
 * A clock that moves only when the collection waits: a wait that finds
 * datagrams takes wakeUs, one that finds none takes its whole time-out.
 * Readiness comes from the real sockets (checked without waiting).
 */
struct RecordingWaiter : KovaWaiter
{
    // The start of a wait, relative to startUs, and the time-out it was given.
    struct Call { uint64_t atUs; int timeoutMs; };
    uint64_t startUs = 5000000;
    // Initialised from startUs, which therefore has to be declared before it.
    uint64_t nowUs = startUs;
    uint64_t wakeUs = 0;
    std::function<void(size_t call)> beforeWait;
    std::deque<int> failures;        // errno values the next waits fail with
    uint64_t failureUs = 0;          // time a failed wait takes
    std::vector<Call> calls;

    uint64_t NowUs() override { return nowUs; }
    int Poll(pollfd *fds, nfds_t count, int timeoutMs) override
    {
        // Recorded before the hook runs, so the hook's index counts from 0 and a wait that fails
        // is listed too.
        calls.push_back({nowUs - startUs, timeoutMs});
        if (beforeWait)
            beforeWait(calls.size() - 1);
        // Looked at after the hook, so a failure the hook adds hits the very wait it was called
        // for.
        if (!failures.empty()) {
            errno = failures.front();
            failures.pop_front();
            nowUs += failureUs;
            return -1;
        }
        const int ready = poll(fds, count, 0);
        // Waking on data costs wakeUs whatever the time-out was, so a wait can overrun what is
        // left: 50 ms left and a wake of 150 ms move the clock by 150 ms.
        nowUs += ready > 0 ? wakeUs : uint64_t(timeoutMs) * 1000;
        return ready;
    }
    std::vector<int> Timeouts() const
    {
        std::vector<int> t;
        for (const Call &c : calls)
            t.push_back(c.timeoutMs);
        return t;
    }
};

struct Filed
{
    std::string bytes;
    uint32_t sender;
    uint16_t senderPort;
};

// Copies each datagram into a string of its own. The sender's address stays in network byte order,
// while its port is turned into host order.
bool Collect(const std::vector<int> &fds, RecordingWaiter &waiter, std::vector<Filed> &filed)
{
    return CollectKovaReplies(fds.data(), int(fds.size()), waiter,
                              [&filed](const char *b, size_t n, const sockaddr_in &from) {
                                  filed.push_back({std::string(b, n), from.sin_addr.s_addr, ntohs(from.sin_port)});
                              });
}

} // namespace

// Three waits of 100 ms leave 200 ms of the 500; the fourth finds nothing and uses them up. A
// budget restarted for each wait would show 500 every time.
TEST(KovaCollection, OneBudgetCarriesOverEveryWait)
{
    LoopbackSocket a, b, sender;
    RecordingWaiter waiter;
    waiter.wakeUs = 100000;
    waiter.beforeWait = [&](size_t call) {
        // Even calls go to a and odd ones to b, so replies from both sockets draw on the same
        // budget.
        if (call < 3)
            sender.SendTo(call % 2 ? b : a, "reply " + std::to_string(call));
    };
    std::vector<Filed> filed;
    EXPECT_TRUE(Collect({a.fd, b.fd}, waiter, filed));
    EXPECT_EQ(waiter.Timeouts(), (std::vector<int>{500, 400, 300, 200}));
    ASSERT_EQ(filed.size(), 3u);
    EXPECT_EQ(filed[0].bytes, "reply 0");
    EXPECT_EQ(filed[2].bytes, "reply 2");
    EXPECT_EQ(filed[1].sender, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(filed[1].senderPort, sender.port);
}

// The fourth wait starts at 450 ms and ends at 600, past the budget. The time-out then stays at 0,
// not below, and the seventh wait, finding nothing, ends the collection.
TEST(KovaCollection, QueuedRepliesAreReadAfterTheBudgetUntilAWaitFindsNone)
{
    LoopbackSocket a, sender;
    RecordingWaiter waiter;
    waiter.wakeUs = 150000;
    waiter.beforeWait = [&](size_t call) {
        if (call < 6)
            sender.SendTo(a, "r");
    };
    std::vector<Filed> filed;
    EXPECT_TRUE(Collect({a.fd}, waiter, filed));
    EXPECT_EQ(waiter.Timeouts(), (std::vector<int>{500, 350, 200, 50, 0, 0, 0}));
    EXPECT_EQ(filed.size(), 6u);
}

// Datagrams that never pause would keep a collection that waits for a quiet
// moment reading for ever; it ends at its limit instead.
TEST(KovaCollection, ADatagramStreamThatNeverStopsEndsAtTheLimit)
{
    LoopbackSocket a, sender;
    RecordingWaiter waiter;
    waiter.wakeUs = 50000;
    waiter.beforeWait = [&](size_t) { sender.SendTo(a, "flood"); };
    std::vector<Filed> filed;
    EXPECT_TRUE(Collect({a.fd}, waiter, filed));
    // Twenty wakes of 50 ms make 1000 ms, the limit; the last wait starts at 950 ms.
    ASSERT_EQ(waiter.calls.size(), 20u);
    EXPECT_EQ(waiter.calls.back().atUs, 950000u);
    EXPECT_EQ(waiter.nowUs - waiter.startUs, uint64_t(kKovaCollectionLimitMs) * 1000);
    EXPECT_EQ(filed.size(), 20u);
}

// With no descriptors nothing can become ready, so a single wait takes all 500 ms, and this counts
// as success.
TEST(KovaCollection, WithoutSocketsTheBudgetIsWaitedOut)
{
    RecordingWaiter waiter;
    std::vector<Filed> filed;
    EXPECT_TRUE(Collect({}, waiter, filed));
    EXPECT_EQ(waiter.Timeouts(), std::vector<int>{500});
    EXPECT_EQ(waiter.nowUs - waiter.startUs, 500000u);
}

TEST(KovaCollection, FailedWaitsAndReceives)
{
    LoopbackSocket a, sender;
    {
        SCOPED_TRACE("an interrupted wait goes on with what is left");
        RecordingWaiter waiter;
        waiter.failures = {EINTR};
        waiter.failureUs = 120000;
        std::vector<Filed> filed;
        EXPECT_TRUE(Collect({a.fd}, waiter, filed));
        // The interrupted wait took 120 ms, which leaves 380 of the 500.
        EXPECT_EQ(waiter.Timeouts(), (std::vector<int>{500, 380}));
    }
    {
        SCOPED_TRACE("a failed wait ends the collection with what was filed");
        RecordingWaiter waiter;
        waiter.wakeUs = 1000;
        waiter.beforeWait = [&](size_t call) {
            if (call == 0)
                sender.SendTo(a, "kept");
            // Call 0 delivers a datagram first, so the failure comes when there is already a reply
            // to keep.
            if (call == 1)
                waiter.failures.push_back(EBADF);
        };
        std::vector<Filed> filed;
        EXPECT_FALSE(Collect({a.fd}, waiter, filed));
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(filed[0].bytes, "kept");
    }
    {
        SCOPED_TRACE("a receive that fails ends the collection");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The byte makes the wait report the pipe as ready; receiving from it then fails because
        // it is no socket.
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);   // readable, but not a socket
        RecordingWaiter waiter;
        std::vector<Filed> filed;
        EXPECT_FALSE(Collect({pipeFds[0]}, waiter, filed));
        EXPECT_TRUE(filed.empty());
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
}

// What exceeds the buffer is dropped with its datagram, so the next receive starts at "short" and
// not in the rest of the 1500 bytes.
TEST(KovaCollection, ALongDatagramIsCutToTheReplyBuffer)
{
    LoopbackSocket a, sender;
    RecordingWaiter waiter;
    waiter.beforeWait = [&](size_t call) {
        if (call == 0) {
            sender.SendTo(a, std::string(1500, 'x'));
            sender.SendTo(a, "short");
        }
    };
    std::vector<Filed> filed;
    EXPECT_TRUE(Collect({a.fd}, waiter, filed));
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(filed[0].bytes, std::string(kKovaReplyBytes, 'x'));
    EXPECT_EQ(filed[1].bytes, "short");
}

TEST(KovaSockets, EveryIPv4AddressButLoopbackGetsOne)
{
    PovixTest::CannedIfaddrs list;
    list.Add("lo", "127.0.0.1");
    list.Add("lo:1", "127.0.0.2");     // only the exact name "lo" is skipped
    list.AddIpv6("eth0");
    list.AddWithoutAddress("eth1");
    for (int i = 0; i < 25; ++i)
        list.Add("eth0", ("10.77.0." + std::to_string(100 + i)).c_str());
    const std::vector<uint32_t> addresses = KovaSocketAddresses(list.List());
    ASSERT_EQ(addresses.size(), 26u) << "the table's bound is applied when the sockets are opened";
    EXPECT_EQ(addresses[0], htonl(0x7F000002));
    EXPECT_EQ(addresses[1], htonl(0x0A4D0064));
    EXPECT_EQ(addresses[25], htonl(0x0A4D007C));
}
