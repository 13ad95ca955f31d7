#pragma once

// Frames built by hand for the reception tests, with a bit-by-bit CRC that
// shares nothing with the SDK's table-driven one, and a driver that hands a
// reception its blocks and its idle time as the transport does.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/ContainerReception.h"

namespace receptiontest {

using Bytes = std::vector<uint8_t>;

inline uint32_t BitwiseCrc(const uint8_t *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t n = 0; n < length; ++n) {
        crc ^= uint32_t(data[n]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
}

/// The same CRC a byte at a time, through a table made by the bit-by-bit rule
/// above: for the megabyte frames of the property tests.
inline uint32_t TableCrc(const uint8_t *data, size_t length)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t n = 0; n < length; ++n)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[n]) & 0xFFu];
    return crc;
}

inline void PutU32(Bytes &b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}

inline void PutU16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void PutCrcBigEndian(Bytes &b)
{
    const uint32_t crc = TableCrc(b.data(), b.size());
    b.push_back(uint8_t(crc >> 24));
    b.push_back(uint8_t(crc >> 16));
    b.push_back(uint8_t(crc >> 8));
    b.push_back(uint8_t(crc));
}

struct Part
{
    uint32_t id;
    Bytes payload;
};

/// A data container: header, the parts, the end part and its CRC.
inline Bytes MakeContainer(const std::vector<Part> &parts)
{
    Bytes b;
    PutU32(b, 0x021A01FF);
    PutU32(b, 0);  // total size, filled below
    for (const Part &p : parts) {
        PutU32(b, p.id);
        PutU32(b, uint32_t(8 + p.payload.size()));
        b.insert(b.end(), p.payload.begin(), p.payload.end());
    }
    PutU32(b, 0x021AFFFF);
    PutU32(b, 12);
    const uint32_t total = uint32_t(b.size() + 4);
    std::memcpy(&b[4], &total, 4);
    PutCrcBigEndian(b);
    return b;
}

inline Part GeneralPart(uint16_t pictureCounter, uint32_t timeStamp)
{
    Bytes p;
    PutU16(p, pictureCounter);
    PutU32(p, timeStamp);
    p.resize(44, 0xA5);
    return {0x021A0101, p};
}

/// Payload bytes that differ with the seed, so containers are told apart.
inline Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes b(length);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t n = 0; n < length; ++n) {
        x = x * 1103515245u + 12345u;
        b[n] = uint8_t(x >> 16);
    }
    return b;
}

inline Bytes ProfileContainer(uint16_t pictureCounter, size_t profileBytes = 96)
{
    return MakeContainer({GeneralPart(pictureCounter, 1000u * pictureCounter),
                          {0x021A0602, Pattern(profileBytes, pictureCounter)}});
}

inline Bytes ImageContainer(uint16_t pictureCounter, size_t imageBytes = 128)
{
    return MakeContainer({GeneralPart(pictureCounter, 1000u * pictureCounter),
                          {0x021A0501, Pattern(imageBytes, pictureCounter + 7)}});
}

inline Bytes ReplyContainer(const std::string &text)
{
    return MakeContainer({{0x021A0103, Bytes(text.begin(), text.end())}});
}

/// A linearisation frame: 0x07 0x19, the whole length, the table, the CRC.
inline Bytes MakeLinFrame(const Bytes &table)
{
    Bytes b = {0x07, 0x19};
    PutU32(b, uint32_t(table.size() + 10));
    b.insert(b.end(), table.begin(), table.end());
    PutCrcBigEndian(b);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> pieces)
{
    Bytes all;
    for (const Bytes &p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}


/// A seeded generator whose sequence is the same with every standard library
/// (splitmix64), so a seed named in a failure message replays anywhere.
class Rng
{
public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// 0 to n - 1 (0 for n of 0).
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    template <typename T, size_t N>
    const T &Pick(const T (&items)[N]) { return items[Below(uint32_t(N))]; }

private:
    uint64_t state;
};

inline void PutF32(Bytes &b, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutU32(b, u);
}

inline void SetU16At(Bytes &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void SetU32At(Bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = uint8_t(v >> (8 * k));
}

// The parts a sensor puts in front of every profile or image, in its order
// and with its payload lengths: general 52, static 52, FPGA registers 152,
// ROI X 52, ROI Z 56.
inline std::vector<Part> SensorHeadParts(uint16_t pictureCounter, uint16_t width, uint16_t height)
{
    std::vector<Part> parts;
    Part general = GeneralPart(pictureCounter, 5714u * pictureCounter);
    general.payload.assign(52, 0);
    SetU16At(general.payload, 0, pictureCounter);
    SetU32At(general.payload, 2, 5714u * pictureCounter);
    parts.push_back(general);
    Bytes statics(52, 0);
    statics[24] = 42;
    parts.push_back({0x021A0102, statics});
    Bytes registers(152, 0);
    registers[0] = 0x41;
    registers[56] = 1;
    parts.push_back({0x021A0401, registers});
    Bytes roiX(52, 0);
    SetU16At(roiX, 4, width);
    parts.push_back({0x021A0201, roiX});
    Bytes roiZ(56, 0);
    SetU16At(roiZ, 4, height);
    parts.push_back({0x021A0202, roiZ});
    return parts;
}

/// A camera image container as a sensor sends it: the head parts, then the
/// image part (u32 width, u32 height, the pixels row after row).
inline Bytes SensorImageContainer(uint16_t pictureCounter, uint16_t width, uint16_t height, const Bytes &pixels)
{
    std::vector<Part> parts = SensorHeadParts(pictureCounter, width, height);
    Bytes image;
    image.reserve(8 + pixels.size());
    PutU32(image, width);
    PutU32(image, height);
    image.insert(image.end(), pixels.begin(), pixels.end());
    parts.push_back({0x021A0501, std::move(image)});
    return MakeContainer(parts);
}

/// A profile not linearised (0x021A0601): echo 1, z 16 bits, strength and
/// width 8 bits each; \a columns holds each column's 4 bytes.
inline Bytes SensorRawProfileContainer(uint16_t pictureCounter, uint16_t width, const Bytes &columns)
{
    std::vector<Part> parts = SensorHeadParts(pictureCounter, width, 1024);
    Bytes profile(12, 0);
    profile[2] = 0x01;
    profile[4] = 0x07;
    profile[5] = 16;
    profile[6] = 8;
    profile[7] = 8;
    profile.insert(profile.end(), columns.begin(), columns.end());
    parts.push_back({0x021A0601, std::move(profile)});
    return MakeContainer(parts);
}

/// A profile linearised by the sensor (0x021A0602) behind its scale part
/// (0x021A0801): z, strength-width word and x, u16 each; \a columns holds
/// each column's 6 bytes.
inline Bytes SensorLinearisedProfileContainer(uint16_t pictureCounter, uint16_t width, const Bytes &columns)
{
    std::vector<Part> parts = SensorHeadParts(pictureCounter, width, 1024);
    Bytes scale;
    PutF32(scale, 0.002f);
    PutF32(scale, -60.0f);
    PutF32(scale, 0.001f);
    PutF32(scale, -10.0f);
    scale.resize(24, 0);
    parts.push_back({0x021A0801, scale});
    Bytes profile(48, 0);
    SetU32At(profile, 8, width);
    profile[12] = 1;
    profile[20] = 2;
    profile[24] = 4;
    profile[28] = 5;
    profile[32] = 1;
    profile.insert(profile.end(), columns.begin(), columns.end());
    parts.push_back({0x021A0602, std::move(profile)});
    return MakeContainer(parts);
}

/// A sync container: id, size, a u32 sequence number when it fits, zeros.
inline Bytes MakeSyncContainer(uint32_t size, uint32_t sequence = 0)
{
    Bytes b;
    PutU32(b, 0x021A0100);
    PutU32(b, size);
    if (size >= 12)
        PutU32(b, sequence);
    b.resize(size < 8 ? 8 : size, 0);
    return b;
}

/**
 * \brief Drives a reception as the connection's transport does, on a fake clock.
 *
 * A block arrives at its time. Whenever the socket has nothing more, the transport runs the
 * connection's idle function: LinkIdle, then IdleDueInMs for how long its poll may wait. The
 * poll wakes at exactly that time unless a block comes first, and the idle function runs
 * again. So what waits on a quiet link is decided only when IdleDueInMs asked for a wake.
 *
 * The driver also checks what the transport relies on, that IdleDueInMs names the first time
 * at which LinkIdle decides something. One more LinkIdle a millisecond before each wake and
 * before each block, and one an hour after the link went quiet for good (IdleToEnd), must
 * change nothing: one that does shows a wake-up asked for late or not at all. Faults() lists
 * them, as it lists a wake asked for again and again that decides nothing.
 */
class IdleDriver
{
public:
    /// Wakes at most while the link is quiet for good, and the longest such quiet.
    static constexpr int kMaxWakes = 10000;
    static constexpr uint32_t kMaxQuietMs = 600000;
    /// How long after the end the last check looks.
    static constexpr uint32_t kLateCheckMs = 3600000;

    /// \a clock is the time the sink reads; \a decided grows with whatever the reception hands
    /// its sink (frames taken, tables refused).
    IdleDriver(ContainerReception &reception, uint32_t &clock, std::function<size_t()> decided)
        : reception(reception), now(clock), decided(std::move(decided))
    {
    }

    uint32_t Now() const { return now; }
    const std::string &Faults() const { return faults; }
    /// The times the poll woke at, as IdleDueInMs asked, in order.
    const std::vector<uint32_t> &Wakes() const { return wakes; }

    /// The link idles until \a atMs, then \a bytes arrive in one block; the socket is then empty.
    void Deliver(const uint8_t *bytes, size_t length, uint32_t atMs)
    {
        IdleUntil(atMs);
        Check(atMs - 1, "before a block");
        now = std::max(now, atMs);
        reception.ReceivedDataAt(reinterpret_cast<const char *>(bytes), unsigned(length), now);
        reception.LinkIdle(now);  // the idle function, at once: the socket is empty
    }
    void Deliver(const Bytes &bytes, uint32_t atMs) { Deliver(bytes.data(), bytes.size(), atMs); }

    /// Nothing arrives until \a atMs: the poll wakes where IdleDueInMs says.
    void IdleUntil(uint32_t atMs)
    {
        int idleWakes = 0;
        for (;;) {
            const uint32_t due = reception.IdleDueInMs(now);
            if (due == UINT32_MAX || uint64_t(now) + due > atMs)
                break;
            if (!Wake(now + due, idleWakes))
                break;
        }
        now = std::max(now, atMs);
    }

    /**
     * \brief No block comes any more: the poll wakes while IdleDueInMs says something waits,
     * at most kMaxWakes times within kMaxQuietMs; then LinkIdle kLateCheckMs later must change
     * nothing. \return The time of the last wake (the time of the last block when none came).
     */
    uint32_t IdleToEnd()
    {
        const uint32_t quietFrom = now;
        uint32_t lastWake = now;
        int wakes = 0, idleWakes = 0;
        for (;;) {
            const uint32_t due = reception.IdleDueInMs(now);
            if (due == UINT32_MAX)
                break;
            if (++wakes > kMaxWakes || uint64_t(now) + due - quietFrom > kMaxQuietMs) {
                Fault("still waiting " + std::to_string(now - quietFrom) + " ms after the last block, after " +
                      std::to_string(wakes - 1) + " wakes");
                break;
            }
            if (!Wake(now + due, idleWakes))
                break;
            lastWake = now;
        }
        Check(now + kLateCheckMs, "an hour after the link went quiet");
        return lastWake;
    }

private:
    struct State
    {
        size_t decided;
        uint32_t buffered, frmErr, crcErr, frmCnt, syncCnt;
        bool headerOk;
        uint64_t dueAt;  // UINT64_MAX: nothing waits
        bool operator==(const State &o) const
        {
            return decided == o.decided && buffered == o.buffered && frmErr == o.frmErr && crcErr == o.crcErr &&
                   frmCnt == o.frmCnt && syncCnt == o.syncCnt && headerOk == o.headerOk && dueAt == o.dueAt;
        }
    };

    State Snapshot(uint32_t atMs) const
    {
        const ReceptionStatistics &s = reception.Statistics();
        const uint32_t due = reception.IdleDueInMs(atMs);
        return State{decided(),    reception.BufferedBytes(), s.FrmErr, s.CRCErr, s.FrmCnt, s.SyncCnt,
                     reception.IsHeaderOK(), due == UINT32_MAX ? UINT64_MAX : uint64_t(atMs) + due};
    }

    /// The poll wakes at \a atMs and the idle function runs; false when wakes at once that
    /// decide nothing keep coming.
    bool Wake(uint32_t atMs, int &idleWakes)
    {
        wakes.push_back(atMs);
        if (atMs == now) {
            const State before = Snapshot(now);
            reception.LinkIdle(now);
            if (Snapshot(now) == before && ++idleWakes > 1000) {
                Fault("IdleDueInMs asks again and again for a wake at once at " + std::to_string(now) +
                      " ms, and LinkIdle decides nothing");
                return false;
            }
            return true;
        }
        idleWakes = 0;
        Check(atMs - 1, "before a wake");
        now = atMs;
        reception.LinkIdle(now);
        return true;
    }

    /// A LinkIdle at \a atMs, when that is later than the last event, must change nothing: the
    /// transport makes none there, and one that decides shows a wake-up missed.
    void Check(uint32_t atMs, const char *where)
    {
        if (atMs <= now || atMs == UINT32_MAX)
            return;
        const uint32_t was = now;
        const State before = Snapshot(atMs);
        now = atMs;
        reception.LinkIdle(atMs);
        if (!(Snapshot(atMs) == before))
            Fault("a LinkIdle at " + std::to_string(atMs) + " ms (" + where + ", " + std::to_string(atMs - was) +
                  " ms after the last event) decided what IdleDueInMs asked no wake-up for");
    }

    void Fault(const std::string &line)
    {
        if (++faultCount <= 5)
            faults += "\n  " + line;
    }

    ContainerReception &reception;
    uint32_t &now;
    std::function<size_t()> decided;
    std::string faults;
    int faultCount = 0;
    std::vector<uint32_t> wakes;
};

} // namespace receptiontest
