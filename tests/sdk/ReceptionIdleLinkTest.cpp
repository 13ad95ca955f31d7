// The reception on a link that goes quiet, driven as a transport drives it
// (IdleDriver): each block at its time, then the idle function whenever the
// socket has nothing more, and again whenever the poll whose time-out is
// IdleDueInMs wakes. Each case ends with the link quiet after its last block,
// so what still waits there is decided only by a wake-up IdleDueInMs asked for.
// A frame that waits for bytes that are not coming must not hold up what comes
// behind it for long; a frame whose bytes only pause must still arrive whole.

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
        EXPECT_TRUE(reception.Allocate(BUFFERRXMAX));
    }

    /// The link idles until \a atMs, then \a bytes arrive in one block.
    void Deliver(const Bytes &bytes, uint32_t atMs) { link.Deliver(bytes, atMs); }
    void Deliver(const uint8_t *bytes, size_t length, uint32_t atMs) { link.Deliver(bytes, length, atMs); }
    /// Nothing arrives any more: the link idles until nothing waits (IdleDriver::IdleToEnd).
    void IdleToEnd() { link.IdleToEnd(); }
    uint32_t Now() const { return link.Now(); }
    /// Wake-ups asked for late or not at all ("" when none).
    const std::string &Faults() const { return link.Faults(); }
    /// When the poll woke, as IdleDueInMs asked.
    const std::vector<uint32_t> &Wakes() const { return link.Wakes(); }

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
    IdleDriver link = DriverOf(reception, sink, now);
};

// Checks that the sync containers sent at \a sentMs were each taken, no
// earlier than \a notBeforeMs (nor before they came) and by the later of their
// arrival and \a heldFromMs + kSyncAnswerMs.
void ExpectSyncsAnswered(const IdleLink &link, const std::vector<uint32_t> &sentMs, uint32_t heldFromMs,
                         uint32_t notBeforeMs, const std::string &what)
{
    const std::vector<uint32_t> taken = link.SyncTimes();
    std::string times;
    for (uint32_t t : taken)
        times += " +" + std::to_string(int64_t(t) - heldFromMs) + " ms";
    EXPECT_EQ(taken.size(), sentMs.size()) << what << ": sync containers taken at" << times;
    for (size_t k = 0; k < sentMs.size(); ++k) {
        const uint32_t due = std::max(sentMs[k], heldFromMs + kSyncAnswerMs);
        const uint32_t earliest = std::max(sentMs[k], notBeforeMs);
        const std::string which = what + ": sync container " + std::to_string(k) + ", sent +" +
                                  std::to_string(sentMs[k] - heldFromMs) + " ms after the start that holds it up";
        if (k >= taken.size()) {
            ADD_FAILURE() << which << ", was never taken";
        } else {
            EXPECT_LE(taken[k], due) << which << ", taken +" << taken[k] - heldFromMs << " ms after it (due by +"
                                     << due - heldFromMs << " ms)";
            EXPECT_GE(taken[k], earliest) << which << ", taken +" << taken[k] - heldFromMs
                                          << " ms after it (not before +" << earliest - heldFromMs << " ms)";
        }
    }
}

struct FalseStartRow
{
    const char *name;
    uint32_t variant;  // FalseStartBytes
    bool claimsBytes;  // what comes behind it lies in its bytes (a sync container owns none)
};

const FalseStartRow kFalseStartRows[] = {
    {"a false container start", 0, true},
    {"a false sync start", 1, false},
    {"a false table start", 2, true},
    {"a false table start with the table's mark", 3, true},
};

} // namespace

// On an idle ready link one false start claiming 4,000,000 bytes held every
// sync container behind it: the next sync queries timed out, one a request,
// and the first answer came 14 s later. Two sync queries a second apart, then
// the link stays quiet: their sync containers are taken within 5 s of the false
// start; behind one that claims their bytes, in that quiet, once the false start
// has waited its kFrameWaitMs (not before).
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
                for (uint32_t k = 1; k <= 2; ++k) {
                    sent.push_back(startMs + 1000 * k);
                    link.Deliver(MakeSyncContainer(16, k), sent.back());
                }
                link.IdleToEnd();
                EXPECT_EQ(link.Faults(), "") << what;
                EXPECT_EQ(link.Frames(FrameKind::Profile).size(), 1u) << what;
                // Behind a start that claims their bytes, taken once it has waited long enough (in the
                // quiet after them); behind a sync start as they come, the last once the link was quiet.
                const uint32_t notBefore =
                    row.claimsBytes ? std::max(sent.back() + 1, startMs + ContainerReception::kFrameWaitMs) : 0;
                ExpectSyncsAnswered(link, sent, startMs, notBefore, what);
            }
        }
    }
}

// Sync queries answered behind a false start that claims the answers' bytes, then a quiet
// link. A lone answer is proven only by the quiet behind it: the link wakes kQuietMs after it
// (proven, it outlasts bytes that may follow it) and again when the false start is given up,
// which takes it. Answers back to back prove one another: the only wake is the give-up. A wake
// at kQuietMs there decides nothing (IdleDueInMs and LinkIdle deciding from two conditions),
// and a link answering sync queries behind a stuck frame would wake for each answer.
TEST(ReceptionIdleLink, AnswersBehindAFalseStartWakeTheLinkOnlyWhereItDecides)
{
    struct AnswerRow
    {
        const char *name;
        std::vector<std::vector<uint32_t>> blocks;  // the answers' sizes, block by block, 50 ms apart
        bool provenByQuiet;
    };
    const AnswerRow answers[] = {
        {"one sync container", {{16}}, true},
        {"two sync containers in one block", {{16, 16}}, false},
        {"two sync containers in two blocks", {{16}, {16}}, false},
        {"three sync containers, then one more", {{16, 32, 16}, {16}}, false},
    };
    for (const FalseStartRow &row : kFalseStartRows) {
        if (!row.claimsBytes)
            continue;
        for (const AnswerRow &answer : answers) {
            const std::string what = std::string(row.name) + " claiming 4,000,000 bytes, then " + answer.name;
            IdleLink link;
            Rng rng(row.variant);
            Bytes falseStart = FalseStartBytes(row.variant, 4000000, rng);
            if (row.variant == 0)
                SetU32At(falseStart, 12, 200);  // its next part header lies past the answers
            const uint32_t startMs = 2000;
            link.Deliver(falseStart, startMs);
            uint32_t at = startMs + 100;
            uint32_t sequence = 0;
            for (const std::vector<uint32_t> &block : answer.blocks) {
                Bytes bytes;
                for (uint32_t size : block)
                    bytes = Concat({bytes, MakeSyncContainer(size, ++sequence)});
                link.Deliver(bytes, at);
                at += 50;
            }
            const uint32_t lastAnswerMs = at - 50;
            link.IdleToEnd();
            EXPECT_EQ(link.Faults(), "") << what;
            const uint32_t givenUpMs = startMs + ContainerReception::kFrameWaitMs;
            std::vector<uint32_t> expected;
            if (answer.provenByQuiet)
                expected.push_back(lastAnswerMs + ContainerReception::kQuietMs);
            expected.push_back(givenUpMs);
            EXPECT_EQ(link.Wakes(), expected) << what;
            EXPECT_EQ(link.SyncTimes(), std::vector<uint32_t>(sequence, givenUpMs)) << what;
        }
    }
}

// Over UDP a container that lost a datagram, followed only by sync
// containers: none reached the connection while the link was otherwise idle.
// A lost datagram is never sent again. The sync query's answer, with the link
// quiet behind it, is taken in that quiet: behind bytes that were no frame (the
// container's first datagram lost) once the link stayed quiet kQuietMs, behind
// the container that waits once it has waited kFrameWaitMs for its bytes, within
// 5 s either way. A container that follows later arrives.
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
            uint32_t lastDatagramMs = startMs;
            for (size_t n = 0; n < count; ++n) {
                if (n == lost)
                    continue;
                const size_t at = n * datagram;
                lastDatagramMs = startMs + uint32_t(n / 64);
                link.Deliver(image.data() + at, std::min<size_t>(datagram, image.size() - at), lastDatagramMs);
            }
            const uint32_t syncAt = startMs + 1000;
            link.Deliver(MakeSyncContainer(16, 1), syncAt);
            link.IdleToEnd();
            EXPECT_EQ(link.Faults(), "") << what;
            if (lost == 0) {
                const std::vector<uint32_t> taken = link.SyncTimes();
                ASSERT_EQ(taken.size(), 1u) << what;
                EXPECT_EQ(taken[0], syncAt + ContainerReception::kQuietMs)
                    << what << ": the answer behind bytes that were no frame, taken +" << taken[0] - syncAt
                    << " ms after it came";
            } else {
                ExpectSyncsAnswered(link, {syncAt}, startMs, lastDatagramMs + ContainerReception::kFrameWaitMs, what);
            }
            EXPECT_TRUE(link.Frames(FrameKind::Image).empty()) << what << ": the damaged image was taken";

            const Bytes next = SensorRawProfileContainer(2, 160, FlatRawColumns(160, false, rng));
            const uint32_t nextAt = link.Now() + 1000;
            link.Deliver(next, nextAt);
            link.IdleToEnd();
            EXPECT_EQ(link.Faults(), "") << what;
            const auto profiles = link.Frames(FrameKind::Profile);
            ASSERT_EQ(profiles.size(), 1u) << what << ": the profile after the sync container";
            EXPECT_EQ(profiles[0]->bytes, next) << what;
            EXPECT_EQ(profiles[0]->atMs, nextAt) << what << ": the profile after the sync container, taken late";
        }
    }
}

// A valid frame whose bytes pause mid-way (a busy sensor, a retransmission)
// for up to 1 s, with the link idle meanwhile, still arrives whole, when its
// last bytes come; so does one that pauses several times, its bytes coming all
// along.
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
                link.IdleToEnd();
                EXPECT_EQ(link.Faults(), "") << what;
                ASSERT_EQ(link.sink.taken.size(), 1u) << what;
                EXPECT_EQ(link.sink.taken[0].kind, frame.kind) << what;
                EXPECT_EQ(link.sink.taken[0].atMs, 2000 + pauseMs) << what << ": not taken when its last bytes came";
                const auto bytes = TakenBytes(frame.kind, frame.wire);
                EXPECT_EQ(link.sink.taken[0].bytes, Bytes(bytes.first, bytes.first + bytes.second)) << what;
            }
        }
    }

    // A megabyte image in five pieces, 1 s apart.
    const Bytes image = SensorImageContainer(3, 2048, 1024, DarkPixels(2048, 1024, 15, true, rng));
    IdleLink link;
    const size_t piece = image.size() / 5 + 1;
    uint32_t lastPieceMs = 0;
    for (size_t n = 0; n * piece < image.size(); ++n) {
        lastPieceMs = 2000 + 1000 * uint32_t(n);
        link.Deliver(image.data() + n * piece, std::min(piece, image.size() - n * piece), lastPieceMs);
    }
    link.IdleToEnd();
    EXPECT_EQ(link.Faults(), "");
    const auto images = link.Frames(FrameKind::Image);
    ASSERT_EQ(images.size(), 1u) << "an image of 2048 x 1024 in five pieces 1 s apart";
    EXPECT_TRUE(images[0]->bytes == image);
    EXPECT_EQ(images[0]->atMs, lastPieceMs);
}

// A false start claiming 4,000,000 bytes, then a valid image whose bytes
// pause for 1 s half-way, 1.5 to 2.9 s after the false start: about when the
// false start would have waited long enough to be given up, had the sensor's
// answer come behind it (here it comes before the image, or after it). The
// image's bytes are bytes the false start may claim, so the false start waits
// on, and neither is given up during the pause. The image arrives whole when
// its last bytes come, and a sync container is taken by then (right in front
// of it) or as it comes (right behind it).
TEST(ReceptionIdleLink, AFrameWhoseBytesPauseBehindAFalseStartArrivesWhole)
{
    Rng rng(6);
    const Bytes image = SensorImageContainer(1, 512, 400, DarkPixels(512, 400, 15, true, rng));
    for (const FalseStartRow &row : kFalseStartRows) {
        for (bool answerFirst : {false, true}) {
            for (uint32_t imageAtMs : {1500u, 2500u, 2900u}) {
                const std::string what = std::string(row.name) + " claiming 4,000,000 bytes at 0 ms, " +
                                         (answerFirst ? "a sync container at 100 ms, " : "") + "an image from " +
                                         std::to_string(imageAtMs) + " ms pausing 1 s half-way";
                IdleLink link;
                const uint32_t startMs = 2000;
                link.Deliver(FalseStartBytes(row.variant, 4000000, rng), startMs);
                const uint32_t answerAt = startMs + 100;
                if (answerFirst)
                    link.Deliver(MakeSyncContainer(16, 1), answerAt);
                link.Deliver(image.data(), image.size() / 2, startMs + imageAtMs);
                const uint32_t wholeAt = startMs + imageAtMs + 1000;
                link.Deliver(image.data() + image.size() / 2, image.size() - image.size() / 2, wholeAt);
                const uint32_t syncAt = startMs + imageAtMs + 1100;
                if (!answerFirst)
                    link.Deliver(MakeSyncContainer(16, 1), syncAt);
                link.IdleToEnd();
                EXPECT_EQ(link.Faults(), "") << what;
                const auto images = link.Frames(FrameKind::Image);
                ASSERT_EQ(images.size(), 1u) << what;
                EXPECT_TRUE(images[0]->bytes == image) << what;
                EXPECT_EQ(images[0]->atMs, wholeAt) << what;
                if (answerFirst) {
                    // Taken once the false start fails or the image drops it.
                    ExpectSyncsAnswered(link, {answerAt}, startMs, answerAt, what);
                    if (!link.SyncTimes().empty()) {
                        EXPECT_LE(link.SyncTimes()[0], wholeAt) << what;
                    }
                } else {
                    ExpectSyncsAnswered(link, {syncAt}, startMs, syncAt, what);
                }
            }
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
            // The driver also looks at the quiet link right before the rest
            // comes: nothing may be decided there.
            const size_t half = p.size() / 2;
            link.Deliver(p.data(), half, at += 2);
            link.Deliver(p.data() + half, p.size() - half, at += stallMs);
        }
        link.IdleToEnd();
        EXPECT_EQ(link.Faults(), "") << what;
        const auto taken = link.Frames(FrameKind::Profile);
        ASSERT_EQ(taken.size(), profiles.size()) << what;
        for (size_t k = 0; k < profiles.size(); ++k)
            EXPECT_TRUE(taken[k]->bytes == profiles[k]) << what << ": profile " << k;
        EXPECT_EQ(link.reception.Statistics().FrmErr, 0u) << what;
    }
}
