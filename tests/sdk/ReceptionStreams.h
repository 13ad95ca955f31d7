#pragma once

// Streams of every kind of frame a sensor sends, with payloads whose bytes
// are dense in frame starts (dark camera images, flat profiles with holes,
// reply texts), ways to damage them as a link does, a feeder that cuts them
// into blocks as a transport receives them, and a checker that says which
// frame was lost or which frame arrived that nobody sent. Every stream and
// every damage follows from a seed, so a failure names what replays it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sdk/ContainerReception.h"
#include "tests/sdk/ReceptionTestUtil.h"
#include "tests/sim/SimScene.h"

namespace receptiontest {

enum class FrameKind : uint8_t { Profile, Image, Reply, Sync, Table };

inline const char *KindName(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Profile: return "profile";
    case FrameKind::Image: return "image";
    case FrameKind::Reply: return "reply";
    case FrameKind::Sync: return "sync container";
    case FrameKind::Table: return "table frame";
    }
    return "?";
}

/// One frame as sent.
struct StreamFrame
{
    FrameKind kind;
    std::string what;  // "image 2048x1024, noise 0..31 and a laser line"
    Bytes wire;
};

/// What the sink is handed for a frame: the container, the reply part from
/// its header on, the table image; nothing for a sync container.
inline std::pair<const uint8_t *, size_t> TakenBytes(FrameKind kind, const Bytes &wire)
{
    switch (kind) {
    case FrameKind::Profile:
    case FrameKind::Image:
        return {wire.data(), wire.size()};
    case FrameKind::Reply: {
        uint32_t length;
        std::memcpy(&length, wire.data() + 12, 4);
        return {wire.data() + 8, length};
    }
    case FrameKind::Table:
        return {wire.data() + 6, wire.size() - 10};
    case FrameKind::Sync:
        break;
    }
    return {nullptr, 0};
}

inline std::string Thousands(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(size_t(at), ",");
    return digits;
}

// ---------------------------------------------------------------------------
// Payloads

/// A dark scene: each pixel noise from 0 to \a noiseMax, and with \a laser
/// one bright line across the image (rows around a slanting centre).
inline Bytes DarkPixels(uint32_t width, uint32_t height, uint32_t noiseMax, bool laser, Rng &rng)
{
    Bytes pixels(size_t(width) * height);
    const uint32_t levels = noiseMax + 1;
    uint64_t bits = 0;
    int left = 0;
    for (size_t n = 0; n < pixels.size(); ++n) {
        if (left == 0) {
            bits = rng.Next();
            left = 8;
        }
        pixels[n] = uint8_t((bits & 0xFF) % levels);
        bits >>= 8;
        --left;
    }
    if (laser) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t centre = height / 3 + uint32_t(uint64_t(x) * height / (3 * uint64_t(width)));
            const uint8_t profile[] = {120, 200, 250, 200, 120};
            for (int d = -2; d <= 2; ++d) {
                const int64_t y = int64_t(centre) + d;
                if (y >= 0 && y < int64_t(height))
                    pixels[size_t(y) * width + x] = uint8_t(profile[d + 2] + rng.Below(6));
            }
        }
    }
    return pixels;
}

/// Columns of a flat raw profile with holes (no measurement: four zero
/// bytes). At row 200 (z 0x1907) every measured column in front of a hole
/// reads "07 19" and a table length of 10 to 250: a false table start that
/// ends inside the profile.
inline Bytes FlatRawColumns(uint32_t width, bool framePairs, Rng &rng)
{
    Bytes columns;
    columns.reserve(size_t(width) * 4);
    const uint16_t level = framePairs ? 0x1907 : uint16_t(rng.Between(64, 32000));
    for (uint32_t c = 0; c < width; ++c) {
        if (rng.OneIn(2)) {
            columns.insert(columns.end(), 4, 0);
            continue;
        }
        const uint16_t z = framePairs ? level : uint16_t(level + rng.Below(4));
        PutU16(columns, z);
        columns.push_back(uint8_t(rng.Between(10, 250)));
        columns.push_back(framePairs ? 0 : uint8_t(rng.Below(64)));
    }
    return columns;
}

/// Columns of a flat linearised profile with holes: z, strength-width word,
/// x. With \a framePairs the word reads "07 19", so a measured column in
/// front of a hole starts a false table claiming x bytes (4,400 to 54,000):
/// one that ends in the frames behind the profile.
inline Bytes FlatLinearisedColumns(uint32_t width, bool framePairs, Rng &rng)
{
    Bytes columns;
    columns.reserve(size_t(width) * 6);
    const uint16_t z = uint16_t(rng.Between(1000, 50000));
    for (uint32_t c = 0; c < width; ++c) {
        if (rng.OneIn(2)) {
            columns.insert(columns.end(), 6, 0);
            continue;
        }
        PutU16(columns, uint16_t(z + rng.Below(3)));
        PutU16(columns, framePairs ? 0x1907 : uint16_t(rng.Below(65536)));
        PutU16(columns, uint16_t(4400 + uint32_t(uint64_t(c) * 49000 / std::max(1u, width))));
    }
    return columns;
}

/// A descriptor or settings text as a sensor answers.
inline std::string ReplyText(uint32_t bytes, Rng &rng)
{
    std::string text;
    if (rng.OneIn(2)) {
        text = "[settings" + std::to_string(rng.Between(1, 4)) + "]\r\n";
        while (text.size() < bytes)
            text += "Setting" + std::to_string(rng.Below(1000)) + "=" + std::to_string(rng.Below(100000)) + "\r\n";
    } else {
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device><general><serialnumber>100001</serialnumber>";
        while (text.size() + 20 < bytes)
            text += "<s" + std::to_string(rng.Below(500)) + "><current>" + std::to_string(rng.Below(70000)) +
                    "</current></s>";
        text += "</general></device>";
    }
    return text;
}

/// The table image a sensor sends (written by the simulator's table writer).
inline const Bytes &SensorTable()
{
    static const Bytes table = PovixSim::BuildLin1ddTable(PovixSim::AffineMap(), PovixSim::TableLayout());
    return table;
}

// ---------------------------------------------------------------------------
// Frames

inline StreamFrame DarkImageFrame(uint16_t pc, uint32_t width, uint32_t height, uint32_t noiseMax, Rng &rng)
{
    const Bytes pixels = DarkPixels(width, height, noiseMax, true, rng);
    return {FrameKind::Image,
            "image " + std::to_string(width) + "x" + std::to_string(height) + ", noise 0.." + std::to_string(noiseMax) +
                " and a laser line",
            SensorImageContainer(pc, uint16_t(width), uint16_t(height), pixels)};
}

inline StreamFrame RawProfileFrame(uint16_t pc, uint32_t width, bool dense, Rng &rng)
{
    const bool pairs = dense && !rng.OneIn(3);
    return {FrameKind::Profile,
            "raw profile " + std::to_string(width) + " wide, flat" + (pairs ? " at row 200" : "") + " with holes",
            SensorRawProfileContainer(pc, uint16_t(width), FlatRawColumns(width, pairs, rng))};
}

inline StreamFrame LinearisedProfileFrame(uint16_t pc, uint32_t width, bool dense, Rng &rng)
{
    const bool pairs = dense && !rng.OneIn(3);
    return {FrameKind::Profile,
            "linearised profile " + std::to_string(width) + " wide, flat" + (pairs ? ", word 07 19" : "") +
                " with holes",
            SensorLinearisedProfileContainer(pc, uint16_t(width), FlatLinearisedColumns(width, pairs, rng))};
}

inline StreamFrame ReplyFrame(uint32_t bytes, Rng &rng)
{
    return {FrameKind::Reply, "reply of " + std::to_string(bytes) + " text bytes", ReplyContainer(ReplyText(bytes, rng))};
}

inline StreamFrame SyncFrame(uint32_t size, uint32_t sequence)
{
    return {FrameKind::Sync, "sync container of " + std::to_string(size) + " bytes", MakeSyncContainer(size, sequence)};
}

inline StreamFrame TableFrame()
{
    return {FrameKind::Table, "table frame of the sensor's table", MakeLinFrame(SensorTable())};
}

inline StreamFrame EmptyTableFrame()
{
    return {FrameKind::Table, "empty table frame (length 10)", MakeLinFrame(Bytes())};
}

/// A stream of every kind of frame: the table first, then \a count frames
/// drawn from profiles (raw and linearised, 16 to 2048 wide), small camera
/// images, replies, sync containers of 8 to 64 bytes and the table again.
/// \a dense: flat profiles at row 200 and dark images (noise up to 0..63),
/// whose bytes hold frame starts every few columns or pixels; otherwise
/// profiles at random levels and images of noise 0..15, which hold none by
/// design.
inline std::vector<StreamFrame> MixedStream(uint64_t seed, uint32_t count, bool dense = true)
{
    Rng rng(seed);
    std::vector<StreamFrame> frames{TableFrame()};
    uint16_t pc = uint16_t(rng.Below(65536));
    uint32_t sequence = 0;
    const uint32_t widths[] = {16, 160, 512, 1024, 1280, 2048};
    const uint32_t noises[] = {15, 25, 31, 40, 47, 55, 63};
    const uint32_t imageSizes[][2] = {{32, 16}, {64, 32}, {128, 64}, {256, 128}};
    while (frames.size() < count + 1) {
        const uint32_t draw = rng.Below(100);
        if (draw < 22) {
            frames.push_back(RawProfileFrame(pc++, rng.Pick(widths), dense, rng));
        } else if (draw < 44) {
            frames.push_back(LinearisedProfileFrame(pc++, rng.Pick(widths), dense, rng));
        } else if (draw < 58) {
            const auto &size = imageSizes[rng.Below(4)];
            frames.push_back(DarkImageFrame(pc++, size[0], size[1], dense ? rng.Pick(noises) : 15, rng));
        } else if (draw < 68) {
            frames.push_back(ReplyFrame(rng.Between(40, 6000), rng));
        } else if (draw < 92) {
            frames.push_back(SyncFrame(rng.Between(8, 64), ++sequence));
        } else if (draw < 96) {
            frames.push_back(TableFrame());
        } else {
            frames.push_back(EmptyTableFrame());
        }
    }
    return frames;
}

/// Dark camera images back to back, as a sensor in camera mode sends them.
inline std::vector<StreamFrame> DarkImageStream(uint64_t seed, uint32_t width, uint32_t height, uint32_t noiseMax,
                                                uint32_t count)
{
    Rng rng(seed);
    std::vector<StreamFrame> frames;
    uint16_t pc = uint16_t(rng.Below(65536));
    for (uint32_t n = 0; n < count; ++n)
        frames.push_back(DarkImageFrame(pc++, width, height, noiseMax, rng));
    return frames;
}

// ---------------------------------------------------------------------------
// Damage

/// A stream on its way: the frames sent, cut into spans that the damage
/// shortens, flips or adds to.
struct DamagedStream
{
    struct Span
    {
        int frame;         // index into frames; -1: bytes the damage put in
        Bytes bytes;
        bool damaged;      // a frame that lost or changed bytes
        bool mayHoldSync;  // put in between frames: a sync header in it may be taken
        std::string what;  // put-in bytes: what they are
    };

    explicit DamagedStream(std::vector<StreamFrame> sent) : frames(std::move(sent))
    {
        for (size_t i = 0; i < frames.size(); ++i)
            spans.push_back(Span{int(i), frames[i].wire, false, false, ""});
    }

    std::vector<StreamFrame> frames;
    std::vector<Span> spans;
    std::vector<std::string> damage;  // what was done, in order

    size_t Size() const
    {
        size_t total = 0;
        for (const Span &s : spans)
            total += s.bytes.size();
        return total;
    }

    Bytes Wire() const
    {
        Bytes all;
        all.reserve(Size());
        for (const Span &s : spans)
            all.insert(all.end(), s.bytes.begin(), s.bytes.end());
        return all;
    }

    size_t SpanOffset(size_t index) const
    {
        size_t at = 0;
        for (size_t i = 0; i < index; ++i)
            at += spans[i].bytes.size();
        return at;
    }

    /// Span indexes of the frames of a kind still whole.
    std::vector<size_t> SpansOf(FrameKind kind) const
    {
        std::vector<size_t> found;
        for (size_t i = 0; i < spans.size(); ++i)
            if (spans[i].frame >= 0 && !spans[i].damaged && frames[size_t(spans[i].frame)].kind == kind)
                found.push_back(i);
        return found;
    }

    std::string FrameName(int frame) const
    {
        return std::string(KindName(frames[size_t(frame)].kind)) + " #" + std::to_string(frame) + " (" +
               frames[size_t(frame)].what + ")";
    }

    /// Bytes [at, at + length) of the wire are lost.
    void Drop(size_t at, size_t length, const std::string &how)
    {
        std::string hit;
        size_t offset = 0;
        for (Span &s : spans) {
            const size_t begin = offset, end = offset + s.bytes.size();
            offset = end;
            const size_t from = std::max(begin, at), to = std::min(end, at + length);
            if (from >= to)
                continue;
            if (s.frame >= 0) {
                s.damaged = true;
                hit += (hit.empty() ? "" : ", ") + FrameName(s.frame) + " bytes " + std::to_string(from - begin) +
                       ".." + std::to_string(to - begin - 1);
            } else {
                hit += (hit.empty() ? "" : ", ") + std::string("put-in bytes");
            }
            s.bytes.erase(s.bytes.begin() + long(from - begin), s.bytes.begin() + long(to - begin));
        }
        damage.push_back(how + ": lost " + std::to_string(length) + " bytes at offset " + Thousands(at) + " (" + hit +
                         ")");
    }

    /// Puts \a bytes in front of span \a before (spans.size(): at the end).
    void Insert(size_t before, Bytes bytes, bool mayHoldSync, const std::string &what)
    {
        const size_t at = SpanOffset(before);
        damage.push_back(what + " (" + std::to_string(bytes.size()) + " bytes) put in at offset " + Thousands(at) +
                         (before < spans.size() && spans[before].frame >= 0
                              ? " in front of " + FrameName(spans[before].frame)
                              : std::string()));
        spans.insert(spans.begin() + long(before), Span{-1, std::move(bytes), false, mayHoldSync, what});
    }

    void Flip(size_t at, int bit, const std::string &how)
    {
        size_t offset = 0;
        for (Span &s : spans) {
            if (at < offset + s.bytes.size()) {
                s.bytes[at - offset] ^= uint8_t(1u << bit);
                std::string where = "put-in bytes";
                if (s.frame >= 0) {
                    s.damaged = true;
                    where = FrameName(s.frame) + " byte " + std::to_string(at - offset);
                }
                damage.push_back(how + ": bit " + std::to_string(bit) + " flipped at offset " + Thousands(at) + " (" +
                                 where + ")");
                return;
            }
            offset += s.bytes.size();
        }
    }

    std::string Describe() const
    {
        std::string text;
        if (!damage.empty())
            text += "\n  damage, in the order done (offsets as they were then):";
        for (const std::string &d : damage)
            text += "\n    " + d;
        return text;
    }
};

/// The ways a link or a faulty peer damages a stream.
enum class Damage : uint8_t {
    DropFew,          // 1 to 8 bytes lost
    DropRun,          // a random run lost (up to 5,000 bytes)
    LostDatagram,     // cut into datagrams of 1,400 to 65,507 bytes, one lost
    Junk,             // random bytes between frames
    FalseStart,       // a container, sync or table start claiming up to 4,000,000 bytes between frames
    InsertedSync,     // a sync header of size 8 to 64 between frames
    BitFlip,          // one bit flipped
    DamagedSync,      // a sync container lost 1 to 8 bytes or a bit of its size
    BadCrcSyncTail,   // a container failing its CRC, its payload ending in a sync header of 16, 32 or 64
};

inline const char *DamageName(Damage d)
{
    switch (d) {
    case Damage::DropFew: return "DropFew";
    case Damage::DropRun: return "DropRun";
    case Damage::LostDatagram: return "LostDatagram";
    case Damage::Junk: return "Junk";
    case Damage::FalseStart: return "FalseStart";
    case Damage::InsertedSync: return "InsertedSync";
    case Damage::BitFlip: return "BitFlip";
    case Damage::DamagedSync: return "DamagedSync";
    case Damage::BadCrcSyncTail: return "BadCrcSyncTail";
    }
    return "?";
}

/// A frame start that claims \a claim bytes: a container's id, size and a
/// first part of a known id; a sync container's id and size; 07 19 and a
/// length (with the table's mark behind it or not).
inline Bytes FalseStartBytes(uint32_t variant, uint32_t claim, Rng &rng)
{
    Bytes b;
    switch (variant % 4) {
    case 0:
        PutU32(b, 0x021A01FF);
        PutU32(b, claim);
        PutU32(b, 0x021A0101);
        PutU32(b, rng.Between(16, 60));
        break;
    case 1:
        PutU32(b, 0x021A0100);
        PutU32(b, claim);
        break;
    case 2:
        b = {0x07, 0x19};
        PutU32(b, claim);
        break;
    default:
        b = {0x07, 0x19};
        PutU32(b, claim);
        for (char c : std::string("LIN1DD"))
            b.push_back(uint8_t(c));
        break;
    }
    return b;
}

inline const char *FalseStartName(uint32_t variant)
{
    const char *names[] = {"false container start", "false sync start", "false table start",
                           "false table start with the table's mark"};
    return names[variant % 4];
}

/// A profile whose payload ends in a sync header claiming \a syncSize bytes,
/// with its CRC broken.
inline Bytes BadCrcContainerWithSyncTail(uint16_t pc, uint32_t syncSize, Rng &rng)
{
    Bytes columns = FlatRawColumns(160, false, rng);
    const size_t tail = columns.size() - 8;
    columns[tail] = 0x00;
    columns[tail + 1] = 0x01;
    columns[tail + 2] = 0x1A;
    columns[tail + 3] = 0x02;
    SetU32At(columns, tail + 4, syncSize);
    Bytes c = SensorRawProfileContainer(pc, 160, columns);
    c[c.size() - 1 - rng.Below(4)] ^= uint8_t(1u << rng.Below(8));  // the CRC no longer matches
    return c;
}

/// Feeding plan: every block \a fixed bytes long, or sizes from 1 to 64 KiB
/// drawn from \a seed.
struct BlockPlan
{
    uint32_t fixed = 0;
    uint64_t seed = 0;

    std::string Name() const
    {
        return fixed ? "blocks of " + std::to_string(fixed) + " bytes"
                     : "random blocks of 1 byte to 64 KiB (seed " + std::to_string(seed) + ")";
    }

    std::vector<size_t> Lengths(size_t total) const
    {
        std::vector<size_t> lengths;
        Rng rng(seed);
        for (size_t at = 0; at < total;) {
            size_t length = fixed;
            if (!fixed) {
                const uint32_t bits = rng.Below(17);
                length = 1 + rng.Below(1u << bits);
            }
            length = std::min(length, total - at);
            lengths.push_back(length);
            at += length;
        }
        return lengths;
    }
};

/// Damages \a stream in the way \a kind says, drawn from \a rng. Returns the
/// feeding plan the damage needs (datagrams for a lost datagram), or a
/// plan with fixed 0 and seed 0 when any plan will do.
inline BlockPlan ApplyDamage(DamagedStream &stream, Damage kind, Rng &rng)
{
    const size_t size = stream.Size();
    auto boundary = [&] { return size_t(rng.Below(uint32_t(stream.spans.size() + 1))); };
    switch (kind) {
    case Damage::DropFew:
        stream.Drop(rng.Below(uint32_t(size)), rng.Between(1, 8), "bytes dropped");
        break;
    case Damage::DropRun:
        stream.Drop(rng.Below(uint32_t(size)), rng.Between(1, 5000), "a run dropped");
        break;
    case Damage::LostDatagram: {
        uint32_t datagram = rng.OneIn(3) ? rng.Pick({1400u, 1472u, 8972u, 65507u}) : rng.Between(1400, 65507);
        // At least two datagrams, so one is left.
        datagram = std::min<uint32_t>(datagram, std::max<uint32_t>(1400, uint32_t(size / 2)));
        const uint32_t count = uint32_t((size + datagram - 1) / datagram);
        const uint32_t lost = rng.Below(count);
        stream.Drop(size_t(lost) * datagram, std::min<size_t>(datagram, size - size_t(lost) * datagram),
                    "datagram " + std::to_string(lost) + " of " + std::to_string(count) + " (" +
                        std::to_string(datagram) + " bytes each) lost");
        return BlockPlan{datagram, 0};
    }
    case Damage::Junk: {
        Bytes junk(rng.Between(1, 300));
        for (uint8_t &b : junk)
            b = uint8_t(rng.Next());
        stream.Insert(boundary(), junk, true, "random bytes");
        break;
    }
    case Damage::FalseStart: {
        const uint32_t variant = rng.Below(4);
        const uint32_t claim = rng.OneIn(2) ? 4000000 : rng.Between(20, 4000000);
        stream.Insert(boundary(), FalseStartBytes(variant, claim, rng), true,
                      std::string(FalseStartName(variant)) + " claiming " + Thousands(claim) + " bytes");
        break;
    }
    case Damage::InsertedSync: {
        const uint32_t claim = rng.Between(8, 64);
        Bytes header;
        PutU32(header, 0x021A0100);
        PutU32(header, claim);
        stream.Insert(boundary(), header, true, "a sync header claiming " + std::to_string(claim) + " bytes");
        break;
    }
    case Damage::BitFlip:
        stream.Flip(rng.Below(uint32_t(size)), int(rng.Below(8)), "a bit flipped");
        break;
    case Damage::DamagedSync: {
        const std::vector<size_t> syncs = stream.SpansOf(FrameKind::Sync);
        if (syncs.empty())
            break;
        const size_t span = syncs[rng.Below(uint32_t(syncs.size()))];
        const size_t at = stream.SpanOffset(span);
        const size_t length = stream.spans[span].bytes.size();
        if (rng.OneIn(2)) {
            const uint32_t lost = std::min<uint32_t>(rng.Between(1, 8), uint32_t(length));
            stream.Drop(at + rng.Below(uint32_t(length - lost + 1)), lost, "a sync container lost bytes");
        } else {
            const uint32_t bit = rng.Below(32);
            stream.Flip(at + 4 + bit / 8, int(bit % 8), "a bit of a sync container's size flipped");
        }
        break;
    }
    case Damage::BadCrcSyncTail: {
        const uint32_t syncSize = rng.Pick({16u, 32u, 64u});
        stream.Insert(boundary(), BadCrcContainerWithSyncTail(uint16_t(rng.Below(65536)), syncSize, rng), false,
                      "a profile failing its CRC whose payload ends in a sync header claiming " +
                          std::to_string(syncSize) + " bytes");
        break;
    }
    }
    return BlockPlan{};
}

// ---------------------------------------------------------------------------
// Feeding and checking

/// One frame the sink was handed.
struct TakenFrame
{
    FrameKind kind;
    Bytes bytes;  // empty for a sync container
    uint32_t atMs;
};

/// Stands in for a connection that shows every frame: no table loaded (so
/// table frames are taken) and production mode (so containers are taken).
/// With tableLoaded, a ready connection outside production mode instead.
struct TakingSink : ContainerReceptionSink
{
    std::vector<TakenFrame> taken;
    uint32_t refusedTables = 0;
    const uint32_t *clock = nullptr;
    bool tableLoaded = false;

    bool IsLogging() const override { return false; }
    void Log(const char *) override {}
    bool IsTableLoaded() const override { return tableLoaded; }
    bool IsProductionMode() const override { return !tableLoaded; }
    void Add(FrameKind kind, const uint8_t *p, size_t n)
    {
        taken.push_back(TakenFrame{kind, Bytes(p, p + n), clock ? *clock : 0});
    }
    bool ScannerViewScanZeph(const uint8_t *c, uint32_t size) override
    {
        Add(FrameKind::Profile, c, size);
        return true;
    }
    bool ScannerViewCamera(const uint8_t *c, uint32_t size) override
    {
        Add(FrameKind::Image, c, size);
        return true;
    }
    void ReplyPartReceived(const uint8_t *part, uint32_t length) override { Add(FrameKind::Reply, part, length); }
    void SyncContainerReceived() override { Add(FrameKind::Sync, nullptr, 0); }
    void LinearisationFrameReceived(const uint8_t *table, uint32_t size) override
    {
        Add(FrameKind::Table, table, size);
    }
    void LinearisationFrameRefused() override { ++refusedTables; }
    void StatisticsPeriodEnded(const ReceptionStatistics &) override {}
};

struct FeedResult
{
    std::vector<TakenFrame> taken;
    ReceptionStatistics statistics;
    uint32_t refusedTables = 0;
    /// What the idle driving found: a wake-up asked for late or not at all (IdleDriver).
    std::string idleFaults;
};

/// The driver of \a reception, whose sink is \a sink, on the clock \a now.
inline IdleDriver DriverOf(ContainerReception &reception, TakingSink &sink, uint32_t &now)
{
    sink.clock = &now;
    return IdleDriver(reception, now, [&sink] { return sink.taken.size() + sink.refusedTables; });
}

/// Hands \a wire to \a link's reception in the blocks \a lengths gives, as a transport
/// does: the clock moves 1 ms per 1,460 bytes from \a startMs, and the link idles between the
/// blocks as IdleDueInMs asks. Then nothing more arrives: the link idles until nothing waits.
inline void FeedBlocks(IdleDriver &link, const Bytes &wire, const std::vector<size_t> &lengths, uint32_t startMs)
{
    size_t at = 0;
    for (size_t length : lengths) {
        link.Deliver(wire.data() + at, length, startMs + uint32_t(at / 1460));
        at += length;
    }
    link.IdleToEnd();
}

/// FeedBlocks for thousands of short streams: one reception for all, reset
/// before each stream as a link up resets it (a reset reception takes what a
/// new one takes, ReceptionProperty.ALinkUpForgetsEverythingBefore), so that
/// a stream costs no receive buffer of its own. Each stream's clock starts at
/// 1000 ms, and its counters are its own.
class StreamFeeder
{
public:
    StreamFeeder() : allocated(reception.Allocate(BUFFERRXMAX)) {}

    FeedResult Feed(const Bytes &wire, const std::vector<size_t> &lengths)
    {
        FeedResult result;
        if (!allocated) {
            result.idleFaults = "no receive buffer";
            return result;
        }
        if (used)  // the first stream meets the reception as Allocate left it
            reception.ResetOnLinkUp();
        used = true;
        sink.taken.clear();
        sink.refusedTables = 0;
        const ReceptionStatistics before = reception.Statistics();
        now = 1000;
        IdleDriver link = DriverOf(reception, sink, now);
        FeedBlocks(link, wire, lengths, now);
        result.idleFaults = link.Faults();
        result.taken = std::move(sink.taken);
        result.statistics = reception.Statistics();
        result.statistics.SyncCnt -= before.SyncCnt;
        result.statistics.PicCntErr -= before.PicCntErr;
        result.statistics.CRCErr -= before.CRCErr;
        result.statistics.FrmErr -= before.FrmErr;
        result.statistics.FrmCnt -= before.FrmCnt;
        result.refusedTables = sink.refusedTables;
        return result;
    }

private:
    uint32_t now = 1000;
    TakingSink sink;
    ContainerReception reception{sink};
    const bool allocated;
    bool used = false;
};

/// FeedBlocks into a new reception from 1000 ms on.
inline FeedResult FeedStream(const Bytes &wire, const std::vector<size_t> &lengths)
{
    return StreamFeeder().Feed(wire, lengths);
}

/// A frame the checker expects, or a sync container it allows.
struct Expected
{
    bool mandatory;   // else a sync container the damage may have made
    FrameKind kind;
    size_t at;        // offset in the wire
    size_t wireSize;
    int frame;        // -1: not a frame sent
    const uint8_t *data;
    size_t size;
};

inline std::vector<Expected> ExpectedOf(const DamagedStream &stream)
{
    std::vector<Expected> expected;
    const Bytes wire = stream.Wire();
    size_t at = 0;
    // Bytes the damage put in or changed.
    auto damage = [&](size_t k) {
        return k < stream.spans.size() && (stream.spans[k].frame < 0 || stream.spans[k].damaged);
    };
    for (size_t k = 0; k < stream.spans.size(); ++k) {
        const DamagedStream::Span &s = stream.spans[k];
        if (s.frame >= 0) {
            const StreamFrame &f = stream.frames[size_t(s.frame)];
            if (!s.damaged) {
                const auto taken = TakenBytes(f.kind, f.wire);
                // Nothing in a sync container can be checked: it proves to be
                // one by where it stands, right behind a frame taken or right
                // in front of a frame start. With damage on both sides it has
                // neither, and may be lost with the damage.
                const bool mandatory = f.kind != FrameKind::Sync || k == 0 || !damage(k - 1) || !damage(k + 1);
                expected.push_back(Expected{mandatory, f.kind, at, s.bytes.size(), s.frame, taken.first, taken.second});
            } else if (f.kind == FrameKind::Sync) {
                // A sync container sent and damaged: its content is never
                // read, so it may still count as one.
                expected.push_back(Expected{false, FrameKind::Sync, at, s.bytes.size(), s.frame, nullptr, 0});
            }
        } else if (s.mayHoldSync) {
            // A whole sync header the damage put between frames cannot be
            // told from a real one.
            for (size_t q = 0; q < s.bytes.size(); ++q) {
                const size_t w = at + q;
                if (w + 8 <= wire.size() && wire[w] == 0x00 && wire[w + 1] == 0x01 && wire[w + 2] == 0x1A &&
                    wire[w + 3] == 0x02)
                    expected.push_back(Expected{false, FrameKind::Sync, w, 8, -1, nullptr, 0});
            }
        }
        at += s.bytes.size();
    }
    return expected;
}

inline bool SameFrame(const Expected &e, const TakenFrame &t)
{
    return e.kind == t.kind && e.size == t.bytes.size() && (e.size == 0 || std::memcmp(e.data, t.bytes.data(), e.size) == 0);
}

/// Compares what was taken with what was sent. Every mandatory frame must
/// arrive once, in order, with its bytes; nothing else may arrive but the
/// sync containers allowed. Returns the faults, one per line ("" when none).
inline std::string CheckTaken(const DamagedStream &stream, const std::vector<Expected> &expected,
                              const std::vector<TakenFrame> &taken)
{
    std::string faults;
    int lines = 0;
    auto fault = [&](const std::string &line) {
        if (++lines <= 12)
            faults += "\n  " + line;
        else if (lines == 13)
            faults += "\n  ...";
    };
    auto nameOf = [&](const Expected &e) {
        return (e.frame >= 0 ? stream.FrameName(e.frame) : std::string("sync header put in")) + " at offset " +
               Thousands(e.at) + ", " + Thousands(e.wireSize) + " bytes";
    };
    auto describeTaken = [&](const TakenFrame &t) {
        std::string text = std::string(KindName(t.kind)) + " of " + Thousands(t.bytes.size()) + " bytes";
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            const auto bytes = TakenBytes(stream.frames[i].kind, stream.frames[i].wire);
            if (stream.frames[i].kind == t.kind && t.kind != FrameKind::Sync && bytes.second == t.bytes.size() &&
                std::memcmp(bytes.first, t.bytes.data(), bytes.second) == 0)
                return text + ": " + stream.FrameName(int(i)) + ", whose bytes were damaged or which arrived twice";
        }
        return text + " that was never sent";
    };

    // Frames other than sync containers, matched in order: the longest
    // common sequence of the frames expected and the frames taken (tables
    // and empty table frames repeat, so a frame may match more than one).
    // Each match is an anchor between which the sync containers are counted.
    std::vector<size_t> e;  // indexes of mandatory non-sync frames
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i].mandatory && expected[i].kind != FrameKind::Sync)
            e.push_back(i);
    std::vector<size_t> t;
    for (size_t i = 0; i < taken.size(); ++i)
        if (taken[i].kind != FrameKind::Sync)
            t.push_back(i);
    std::vector<std::vector<uint32_t>> common(e.size() + 1, std::vector<uint32_t>(t.size() + 1, 0));
    std::vector<std::vector<bool>> same(e.size(), std::vector<bool>(t.size()));
    for (size_t a = e.size(); a-- > 0;) {
        for (size_t b = t.size(); b-- > 0;) {
            same[a][b] = SameFrame(expected[e[a]], taken[t[b]]);
            common[a][b] = same[a][b] ? common[a + 1][b + 1] + 1 : std::max(common[a + 1][b], common[a][b + 1]);
        }
    }
    std::vector<std::pair<size_t, size_t>> anchors;  // (expected index, taken index)
    size_t i = 0, j = 0;
    while (i < e.size() || j < t.size()) {
        if (i < e.size() && j < t.size() && same[i][j] && common[i][j] == common[i + 1][j + 1] + 1) {
            anchors.emplace_back(e[i++], t[j++]);
        } else if (i < e.size() && (j == t.size() || common[i + 1][j] >= common[i][j + 1])) {
            fault("lost: " + nameOf(expected[e[i++]]));
        } else {
            fault("taken but not sent, or out of turn: " + describeTaken(taken[t[j]]) + " (taken as frame " +
                  std::to_string(t[j]) + ")");
            ++j;
        }
    }

    // Sync containers between anchors: at least the ones sent whole, at
    // most as many more as the damage may have made.
    anchors.emplace_back(expected.size(), taken.size());
    size_t fromE = 0, fromT = 0;
    for (const auto &anchor : anchors) {
        uint32_t must = 0, may = 0, got = 0;
        std::string sent;
        for (size_t n = fromE; n < anchor.first; ++n) {
            if (expected[n].kind != FrameKind::Sync)
                continue;
            (expected[n].mandatory ? must : may) += 1;
            if (expected[n].mandatory && must <= 3)
                sent += (sent.empty() ? "" : "; ") + nameOf(expected[n]);
        }
        for (size_t n = fromT; n < anchor.second; ++n)
            got += taken[n].kind == FrameKind::Sync;
        if (got < must || got > must + may) {
            const std::string after = fromE == 0 ? "the start" : nameOf(expected[fromE - 1]);
            const std::string before = anchor.first < expected.size() ? nameOf(expected[anchor.first]) : "the end";
            const std::string counts = std::to_string(got) + " taken, " + std::to_string(must) + " sent whole" +
                                       (may ? ", up to " + std::to_string(may) + " more allowed" : "") +
                                       (sent.empty() ? "" : " (" + sent + ")");
            fault(std::string(got < must ? "lost: sync containers" : "taken but not sent: a sync container") +
                  " between " + after + " and " + before + ": " + counts);
        }
        fromE = anchor.first + 1;
        fromT = anchor.second + 1;
    }
    return faults;
}

} // namespace receptiontest
