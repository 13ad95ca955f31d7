// The reception on a link that goes quiet, driven as a transport drives it:
// each block at its time, LinkIdle once the socket has nothing more, and
// LinkIdle again whenever a poll whose time-out is IdleDueInMs(now) would
// wake. A frame that waits for bytes that are not coming must not hold up
// what comes behind it for long; a frame whose bytes only pause must still
// arrive whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/ContainerReception.h"
#include "tests/sdk/ReceptionStreams.h"
#include "tests/sdk/ReceptionTestUtil.h"

using namespace receptiontest;

namespace {

// A sync query answers within this long of the start that held its sync
// container up.
constexpr uint32_t kSyncAnswerMs = 5000;

class IdleLink
{
public:
    /// \a tableLoaded: a connection made ready by its table; else one in
    /// production mode, which takes table frames too.
    explicit IdleLink(bool tableLoaded = false)
    {
        sink.tableLoaded = tableLoaded;
        sink.clock = &now;
        EXPECT_TRUE(reception.Allocate(BUFFERRXMAX));
    }

    /// The link idles until \a atMs, then \a bytes arrive in one block.
    void Deliver(const Bytes &bytes, uint32_t atMs) { Deliver(bytes.data(), bytes.size(), atMs); }
    void Deliver(const uint8_t *bytes, size_t length, uint32_t atMs)
    {
        IdleUntil(atMs);
        reception.ReceivedDataAt(reinterpret_cast<const char *>(bytes), unsigned(length), now);
        reception.LinkIdle(now);  // the socket has nothing more
    }

    /// Nothing arrives until \a atMs: LinkIdle at each time the transport's
    /// poll would wake.
    void IdleUntil(uint32_t atMs)
    {
        for (int rounds = 0;; ++rounds) {
            const uint32_t due = reception.IdleDueInMs(now);
            if (due == UINT32_MAX || uint64_t(now) + due > atMs)
                break;
            if (rounds > 100000) {
                ADD_FAILURE() << "IdleDueInMs keeps asking for a wake at " << now << " ms that decides nothing";
                break;
            }
            now += due;
            reception.LinkIdle(now);
        }
        now = std::max(now, atMs);
    }

    /// When each sync container was taken.
    std::vector<uint32_t> SyncTimes() const
    {
        std::vector<uint32_t> times;
        for (const TakenFrame &t : sink.taken)
            if (t.kind == FrameKind::Sync)
                times.push_back(t.atMs);
        return times;
    }

    std::vector<const TakenFrame *> Frames(FrameKind kind) const
    {
        std::vector<const TakenFrame *> found;
        for (const TakenFrame &t : sink.taken)
            if (t.kind == kind)
                found.push_back(&t);
        return found;
    }

    uint32_t now = 1000;
    TakingSink sink;
    ContainerReception reception{sink};
};

// Checks that the sync containers sent at \a sentMs were each taken by the
// later of their arrival and \a heldFromMs + kSyncAnswerMs.
void ExpectSyncsAnswered(const IdleLink &link, const std::vector<uint32_t> &sentMs, uint32_t heldFromMs,
                         const std::string &what)
{
    const std::vector<uint32_t> taken = link.SyncTimes();
    std::string times;
    for (uint32_t t : taken)
        times += " +" + std::to_string(int64_t(t) - heldFromMs) + " ms";
    EXPECT_EQ(taken.size(), sentMs.size()) << what << ": sync containers taken at" << times;
    for (size_t k = 0; k < sentMs.size(); ++k) {
        const uint32_t due = std::max(sentMs[k], heldFromMs + kSyncAnswerMs);
        if (k >= taken.size()) {
            ADD_FAILURE() << what << ": sync container " << k << ", sent +" << sentMs[k] - heldFromMs
                          << " ms after the start that holds it up, was never taken";
        } else {
            EXPECT_LE(taken[k], due) << what << ": sync container " << k << ", sent +" << sentMs[k] - heldFromMs
                                     << " ms after the start that holds it up, taken +" << taken[k] - heldFromMs
                                     << " ms after it (due by +" << due - heldFromMs << " ms)";
        }
    }
}

struct FalseStartRow
{
    const char *name;
    uint32_t variant;  // FalseStartBytes
};

const FalseStartRow kFalseStartRows[] = {
    {"a false container start", 0},
    {"a false sync start", 1},
    {"a false table start", 2},
    {"a false table start with the table's mark", 3},
};

} // namespace

// On an idle ready link one false start claiming 4,000,000 bytes held every
// sync container behind it: the next sync queries timed out, one a request,
// and the first answer came 14 s later. Sync containers arrive one per second
// (a query a second): each is taken within 5 s of the false start.
TEST(ReceptionIdleLink, SyncContainersBehindAFalseStartAreTakenWithinFiveSeconds)
{
    for (const FalseStartRow &row : kFalseStartRows) {
        for (bool sameBlock : {false, true}) {
            for (bool tableLoaded : {true, false}) {
                const std::string what =
                    std::string(row.name) + " claiming 4,000,000 bytes" +
                    (sameBlock ? ", in the block of the container before it" : ", in a block of its own") +
                    (tableLoaded ? ", table loaded" : ", production mode");
                IdleLink link(tableLoaded);
                Rng rng(row.variant);
                const Bytes container = SensorRawProfileContainer(1, 160, FlatRawColumns(160, false, rng));
                const Bytes falseStart = FalseStartBytes(row.variant, 4000000, rng);
                const uint32_t startMs = 2000;
                if (sameBlock) {
                    link.Deliver(Concat({container, falseStart}), startMs);
                } else {
                    link.Deliver(container, startMs - 100);
                    link.Deliver(falseStart, startMs);
                }
                std::vector<uint32_t> sent;
                for (uint32_t k = 1; k <= 7; ++k) {
                    sent.push_back(startMs + 1000 * k);
                    link.Deliver(MakeSyncContainer(16, k), sent.back());
                }
                link.IdleUntil(sent.back() + 20000);
                EXPECT_EQ(link.Frames(FrameKind::Profile).size(), 1u) << what;
                ExpectSyncsAnswered(link, sent, startMs, what);
            }
        }
    }
}

// Over UDP a container that lost a datagram, followed only by sync
// containers: none reached the connection while the link was otherwise idle.
// A lost datagram is never sent again: the sync containers are taken within
// 5 s, and a container that follows later arrives.
TEST(ReceptionIdleLink, SyncContainersBehindAContainerThatLostADatagramAreTaken)
{
    Rng rng(3);
    const Bytes image = SensorImageContainer(1, 512, 400, DarkPixels(512, 400, 15, true, rng));
    for (uint32_t datagram : {1400u, 8972u, 65507u}) {
        const size_t count = (image.size() + datagram - 1) / datagram;
        for (size_t lost : {size_t(0), count / 2, count - 1}) {
            const std::string what = "an image of " + Thousands(image.size()) + " bytes in datagrams of " +
                                     std::to_string(datagram) + " bytes, datagram " + std::to_string(lost) + " of " +
                                     std::to_string(count) + " lost";
            IdleLink link(true);
            const uint32_t startMs = 2000;
            for (size_t n = 0; n < count; ++n) {
                if (n == lost)
                    continue;
                const size_t at = n * datagram;
                link.Deliver(image.data() + at, std::min<size_t>(datagram, image.size() - at), startMs + uint32_t(n / 64));
            }
            std::vector<uint32_t> sent;
            for (uint32_t k = 1; k <= 5; ++k) {
                sent.push_back(startMs + 1000 * k);
                link.Deliver(MakeSyncContainer(16, k), sent.back());
            }
            const Bytes next = SensorRawProfileContainer(2, 160, FlatRawColumns(160, false, rng));
            link.Deliver(next, sent.back() + 1000);
            link.IdleUntil(sent.back() + 20000);
            ExpectSyncsAnswered(link, sent, startMs, what);
            EXPECT_TRUE(link.Frames(FrameKind::Image).empty()) << what << ": the damaged image was taken";
            const auto profiles = link.Frames(FrameKind::Profile);
            ASSERT_EQ(profiles.size(), 1u) << what << ": the profile after the sync containers";
            EXPECT_EQ(profiles[0]->bytes, next) << what;
        }
    }
}

// A valid frame whose bytes pause mid-way (a busy sensor, a retransmission)
// for up to 1 s, with the link idle meanwhile, still arrives whole; so does
// one that pauses several times, its bytes coming all along.
TEST(ReceptionIdleLink, AFrameWhoseBytesPauseArrivesWhole)
{
    Rng rng(4);
    const StreamFrame frames[] = {
        {FrameKind::Image, "image 256x128, noise 0..15", SensorImageContainer(1, 256, 128, DarkPixels(256, 128, 15, true, rng))},
        RawProfileFrame(2, 2048, false, rng),
        ReplyFrame(3000, rng),
        SyncFrame(16, 1),
        SyncFrame(64, 2),
        TableFrame(),
    };
    for (const StreamFrame &frame : frames) {
        const size_t size = frame.wire.size();
        for (size_t cut : {size_t(1), size_t(5), size_t(9), size / 2, size - 1}) {
            for (uint32_t pauseMs : {1u, 500u, 1000u}) {
                const std::string what = frame.what + ", " + std::to_string(pauseMs) + " ms pause after byte " +
                                         std::to_string(cut);
                IdleLink link;
                link.Deliver(frame.wire.data(), cut, 2000);
                link.Deliver(frame.wire.data() + cut, size - cut, 2000 + pauseMs);
                link.IdleUntil(2000 + pauseMs + 20000);
                ASSERT_EQ(link.sink.taken.size(), 1u) << what;
                EXPECT_EQ(link.sink.taken[0].kind, frame.kind) << what;
                const auto bytes = TakenBytes(frame.kind, frame.wire);
                EXPECT_EQ(link.sink.taken[0].bytes, Bytes(bytes.first, bytes.first + bytes.second)) << what;
            }
        }
    }

    // A megabyte image in five pieces, 1 s apart.
    const Bytes image = SensorImageContainer(3, 2048, 1024, DarkPixels(2048, 1024, 15, true, rng));
    IdleLink link;
    const size_t piece = image.size() / 5 + 1;
    for (size_t n = 0; n * piece < image.size(); ++n)
        link.Deliver(image.data() + n * piece, std::min(piece, image.size() - n * piece), 2000 + 1000 * uint32_t(n));
    link.IdleUntil(30000);
    const auto images = link.Frames(FrameKind::Image);
    ASSERT_EQ(images.size(), 1u) << "an image of 2048 x 1024 in five pieces 1 s apart";
    EXPECT_TRUE(images[0]->bytes == image);
}

// A frame that waits for bytes that are not coming is given up after its
// own wait, not after the wait of one in front of it: a false start claiming
// 4,000,000 bytes, then a valid image whose bytes pause for 1 s just when the
// false start has waited long enough to be given up. The image arrives whole,
// and a sync container behind it is taken within 5 s of the false start.
TEST(ReceptionIdleLink, AFrameGivenUpTakesNoPausingFrameWithIt)
{
    Rng rng(6);
    const Bytes image = SensorImageContainer(1, 512, 400, DarkPixels(512, 400, 15, true, rng));
    for (const FalseStartRow &row : kFalseStartRows) {
        for (uint32_t imageAtMs : {1500u, 2500u, 2900u}) {
            const std::string what = std::string(row.name) + " claiming 4,000,000 bytes at 0 ms, an image from " +
                                     std::to_string(imageAtMs) + " ms pausing 1 s half-way";
            IdleLink link;
            const uint32_t startMs = 2000;
            link.Deliver(FalseStartBytes(row.variant, 4000000, rng), startMs);
            link.Deliver(image.data(), image.size() / 2, startMs + imageAtMs);
            link.Deliver(image.data() + image.size() / 2, image.size() - image.size() / 2, startMs + imageAtMs + 1000);
            const uint32_t syncAt = startMs + imageAtMs + 1100;
            link.Deliver(MakeSyncContainer(16, 1), syncAt);
            link.IdleUntil(syncAt + 20000);
            const auto images = link.Frames(FrameKind::Image);
            ASSERT_EQ(images.size(), 1u) << what;
            EXPECT_TRUE(images[0]->bytes == image) << what;
            ExpectSyncsAnswered(link, {syncAt}, startMs, what);
        }
    }
}

// A valid frame whose bytes stop half-way while nothing else arrives, for
// 3.1 s to a minute (TCP's retransmissions back off past 3 s after a few
// losses in a row), is taken whole when they come, however often the
// transport looks at the quiet link meanwhile. Silence alone is no sign that
// a frame's bytes are not coming: a reception that gave a frame up after 3 s
// of it lost every paused profile.
TEST(ReceptionIdleLink, AFrameWhoseBytesStallWhileNothingElseArrivesArrivesWhole)
{
    Rng rng(8);
    std::vector<Bytes> profiles;
    for (uint16_t pc = 1; pc <= 30; ++pc)
        profiles.push_back(RawProfileFrame(pc, 512, true, rng).wire);
    for (uint32_t stallMs : {3100u, 4000u, 8000u, 60000u}) {
        const std::string what = "every 10th profile stalls half-way for " + std::to_string(stallMs) + " ms";
        IdleLink link;
        uint32_t at = 2000;
        for (size_t k = 0; k < profiles.size(); ++k) {
            const Bytes &p = profiles[k];
            if (k % 10 != 9) {
                link.Deliver(p, at += 2);
                continue;
            }
            const size_t half = p.size() / 2;
            link.Deliver(p.data(), half, at += 2);
            // The transport looks at the quiet link now and then, and
            // whenever IdleDueInMs asks it to.
            for (uint32_t look = 250; look < stallMs; look += 250) {
                link.IdleUntil(at + look);
                link.reception.LinkIdle(link.now);
            }
            link.Deliver(p.data() + half, p.size() - half, at += stallMs);
        }
        link.IdleUntil(at + 20000);
        const auto taken = link.Frames(FrameKind::Profile);
        ASSERT_EQ(taken.size(), profiles.size()) << what;
        for (size_t k = 0; k < profiles.size(); ++k)
            EXPECT_TRUE(taken[k]->bytes == profiles[k]) << what << ": profile " << k;
        EXPECT_EQ(link.reception.Statistics().FrmErr, 0u) << what;
    }
}
