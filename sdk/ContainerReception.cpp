#include "sdk/ContainerReception.h"

#include <time.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/ByteOrder.h"
#include "sdk/ContainerCrc.h"
#include "sdk/DecodedScan.h"

namespace {

constexpr uint32_t kEndPartBytes = 12;
constexpr uint32_t kPartHeaderBytes = 8;
// General part: picture counter (u16) at payload 0, time stamp (u32) at payload 2.
constexpr uint32_t kGeneralPartMinBytes = kPartHeaderBytes + 6;
// Bytes that tell which kind of start a position holds: a container id.
constexpr uint32_t kIdBytes = 4;
// Bytes a start needs before it is taken: a container's header and first
// part header, a sync container's header, a linearisation frame's header.
constexpr uint32_t kContainerStartBytes = 2 * kPartHeaderBytes;
constexpr uint32_t kSyncStartBytes = kPartHeaderBytes;
constexpr uint32_t kTableStartBytes = 6;

uint32_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Bit i set: bytes q + i and q + i + 1 are 0x01 0x1A (the middle of both
// container ids) or 0x07 0x19 (a linearisation frame), for the 64 positions
// from q; bytes q to q + 64 are read. As wide as the processor goes: a frame
// that waits for its bytes has them searched as they arrive, which must cost
// little beside the copy and the CRC they get anyway.
uint64_t PairMaskScalar(const uint8_t *b, uint32_t q, uint32_t count)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
        if ((b[q + i] == 0x01 && b[q + i + 1] == 0x1A) || (b[q + i] == 0x07 && b[q + i + 1] == 0x19))
            mask |= uint64_t(1) << i;
    return mask;
}

#if defined(__x86_64__)

__attribute__((target("avx512f,avx512bw"))) uint64_t PairMask512(const uint8_t *b, uint32_t q)
{
    const __m512i now = _mm512_loadu_si512(b + q);
    const __m512i next = _mm512_loadu_si512(b + q + 1);
    return (_mm512_cmpeq_epi8_mask(now, _mm512_set1_epi8(0x01)) & _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(0x1A))) |
           (_mm512_cmpeq_epi8_mask(now, _mm512_set1_epi8(0x07)) & _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(0x19)));
}

__attribute__((target("avx2"))) uint64_t PairMask256(const uint8_t *b, uint32_t q)
{
    uint64_t mask = 0;
    for (uint32_t half = 0; half < 64; half += 32) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + q + half));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + q + half + 1));
        const __m256i ids = _mm256_and_si256(_mm256_cmpeq_epi8(now, _mm256_set1_epi8(0x01)),
                                             _mm256_cmpeq_epi8(next, _mm256_set1_epi8(0x1A)));
        const __m256i tables = _mm256_and_si256(_mm256_cmpeq_epi8(now, _mm256_set1_epi8(0x07)),
                                                _mm256_cmpeq_epi8(next, _mm256_set1_epi8(0x19)));
        mask |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_or_si256(ids, tables)))) << half;
    }
    return mask;
}

uint64_t PairMask128(const uint8_t *b, uint32_t q)
{
    uint64_t mask = 0;
    for (uint32_t quarter = 0; quarter < 64; quarter += 16) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q + quarter));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q + quarter + 1));
        const __m128i ids = _mm_and_si128(_mm_cmpeq_epi8(now, _mm_set1_epi8(0x01)), _mm_cmpeq_epi8(next, _mm_set1_epi8(0x1A)));
        const __m128i tables =
            _mm_and_si128(_mm_cmpeq_epi8(now, _mm_set1_epi8(0x07)), _mm_cmpeq_epi8(next, _mm_set1_epi8(0x19)));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_or_si128(ids, tables)))) << quarter;
    }
    return mask;
}

// The first q' from q on whose 64 positions hold a pair, or where fewer than
// 64 positions are left before to; bytes up to to are read. Skips the bytes
// of a frame that waits in long strides.
__attribute__((target("avx512f,avx512bw"))) uint32_t SkipToPairs512(const uint8_t *b, uint32_t q, uint32_t to)
{
    // Two windows a step: the compares of one overlap the loads of the other.
    for (; uint64_t(q) + 128 <= to; q += 128) {
        const uint64_t first = PairMask512(b, q);
        const uint64_t second = PairMask512(b, q + 64);
        if ((first | second) != 0)
            return first != 0 ? q : q + 64;
    }
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMask512(b, q) != 0)
            break;
    return q;
}

__attribute__((target("avx2"))) uint32_t SkipToPairs256(const uint8_t *b, uint32_t q, uint32_t to)
{
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMask256(b, q) != 0)
            break;
    return q;
}

uint32_t SkipToPairs128(const uint8_t *b, uint32_t q, uint32_t to)
{
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMask128(b, q) != 0)
            break;
    return q;
}

int DetectPairSearchWidth()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        return 512;
    return __builtin_cpu_supports("avx2") ? 256 : 128;
}

// Looked up while the library loads, as the CRC's forms are.
const int g_pairSearchWidth = DetectPairSearchWidth();

#endif

uint32_t SkipToPairs(const uint8_t *b, uint32_t q, uint32_t to)
{
#if defined(__x86_64__)
    if (g_pairSearchWidth == 512)
        return SkipToPairs512(b, q, to);
    if (g_pairSearchWidth == 256)
        return SkipToPairs256(b, q, to);
    return SkipToPairs128(b, q, to);
#else
    for (; uint64_t(q) + 64 <= to; q += 64)
        if (PairMaskScalar(b, q, 64) != 0)
            break;
    return q;
#endif
}

// The pairs among the \a count (at most 64) positions from q; bytes q to
// q + count are read.
uint64_t PairMask(const uint8_t *b, uint32_t q, uint32_t count)
{
#if defined(__x86_64__)
    if (count == 64) {
        if (g_pairSearchWidth == 512)
            return PairMask512(b, q);
        if (g_pairSearchWidth == 256)
            return PairMask256(b, q);
        return PairMask128(b, q);
    }
#endif
    return PairMaskScalar(b, q, count);
}

} // namespace

ContainerReception::ContainerReception(ContainerReceptionSink &s) : sink(s) {}

ContainerReception::~ContainerReception()
{
    Free();
}

bool ContainerReception::Allocate(uint32_t sizeBytes)
{
    Free();
    if (sizeBytes == 0)
        return false;
    buffer = static_cast<uint8_t *>(std::malloc(sizeBytes));
    if (!buffer)
        return false;
    bufferSizeBytes = sizeBytes;
    // A smaller configured buffer shrinks the frame bound, so a frame start
    // is only followed while the whole frame fits; a larger one is dropped
    // and counted.
    maxFrameBytes = std::min(kMaxFrameBytes, sizeBytes);
    Forget();
    SetHeaderOK(false);
    return true;
}

void ContainerReception::Free()
{
    std::free(buffer);
    buffer = nullptr;
    bufferSizeBytes = maxFrameBytes = 0;
    Forget();
    SetHeaderOK(false);
}

void ContainerReception::Forget()
{
    head = 0;
    m_uiScanBuffer = 0;
    openCount = 0;
    searchAt = 0;
    examinedTo = 0;
}

void ContainerReception::ResetOnLinkUp()
{
    Forget();
    SetHeaderOK(false);
    stats.bytesInPeriod = 0;
    stats.maxPeriod = 0;
    stats.minPeriod = 999999;
}

void ContainerReception::DropBuffered()
{
    Forget();
}

void ContainerReception::Logf(const char *format, ...)
{
    if (!sink.IsLogging())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink.Log(line);
}

void ContainerReception::ReceivedData(const char *data, unsigned int length)
{
    ReceivedDataAt(data, length, MonotonicMs());
}

void ContainerReception::ReceivedDataAt(const char *data, unsigned int length, uint32_t nowMs)
{
    if (length > kMaxFrameBytes)
        return;
    if (resetOnFirstBlock) {
        resetOnFirstBlock = false;
        stats.SyncCnt = stats.PicCntErr = stats.CRCErr = stats.FrmErr = stats.FrmCnt = 0;
        stats.bytesInPeriod = stats.framesInPeriod = 0;
        stats.periodStartMs = nowMs;
    }
    stats.bytesInPeriod += length;
    lastBlockMs = nowMs;

    if (buffer && data && length > 0) {
        if (!headerOK) {
            Logf("m_bHeaderOK == FALSE");
            iFrameSize = kMaxFrameBytes;
        }
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
        uint32_t left = length;
        while (left > 0) {
            if (m_uiScanBuffer == 0) {
                ProcessInPlace(bytes, left);
                break;
            }
            const uint32_t take = AppendSize(left);
            if (take == 0) {
                // Never: the frame in front is decided once its bytes are
                // here, and it fits the buffer. Should it not be, the
                // buffered bytes go and the block is searched afresh.
                Logf("m_uiScanBuffer = 0 und  m_bHeaderOK = FALSE");
                ++stats.FrmErr;
                SetHeaderOK(false);
                Forget();
                continue;
            }
            Append(bytes, take);
            bytes += take;
            left -= take;
            Process();
        }
        // What is left is a partial frame: moving it to the start keeps the
        // next append in the same warm bytes. Only when it costs no more
        // than the bytes given up before it, so a long frame that waits
        // behind a short one is not moved for each block.
        if (head > 0 && m_uiScanBuffer <= head) {
            std::memmove(buffer, buffer + head, m_uiScanBuffer);
            head = 0;
        }
    }

    if (uint32_t(nowMs - stats.periodStartMs) > 1000) {
        stats.periodStartMs = nowMs;
        sink.StatisticsPeriodEnded(stats);
        stats.bytesInPeriod = 0;
        stats.framesInPeriod = 0;
        stats.maxPeriod = 0;
        stats.minPeriod = 999999;
    }
}

void ContainerReception::LinkIdle(uint32_t nowMs)
{
    if (openCount == 0 || uint32_t(nowMs - lastBlockMs) < kFrameWaitMs)
        return;
    // Nothing came for that long: the frames still open wait for bytes that
    // are not coming. Sync containers whole before them are taken.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < openCount; ++i) {
        if (open[i].kind == Kind::Sync && open[i].complete)
            open[kept++] = open[i];
    }
    openCount = kept;
    SetHeaderOK(false);
    SettleFront();
    if (m_uiScanBuffer > 0 && buffer)
        Process();
}

uint32_t ContainerReception::IdleDueInMs(uint32_t nowMs) const
{
    if (openCount == 0)
        return UINT32_MAX;
    const uint32_t waited = nowMs - lastBlockMs;
    return waited >= kFrameWaitMs ? 0 : kFrameWaitMs - waited;
}

uint32_t ContainerReception::AppendSize(uint32_t left) const
{
    uint32_t take = std::min(left, bufferSizeBytes - m_uiScanBuffer);
    // Only what completes the frame in front: once it is handled, the frames
    // behind it in this block are handled in place instead of being copied.
    if (openCount > 0) {
        const uint64_t frontEnd = uint64_t(open[0].start) + open[0].size;
        if (frontEnd > m_uiScanBuffer)
            take = uint32_t(std::min<uint64_t>(take, frontEnd - m_uiScanBuffer));
    }
    return take;
}

void ContainerReception::Append(const uint8_t *data, uint32_t length)
{
    if (uint64_t(head) + m_uiScanBuffer + length > bufferSizeBytes) {
        std::memmove(buffer, buffer + head, m_uiScanBuffer);
        head = 0;
    }
    std::memcpy(buffer + head + m_uiScanBuffer, data, length);
    m_uiScanBuffer += length;
}

void ContainerReception::ProcessInPlace(const uint8_t *data, uint32_t length)
{
    // Nothing is buffered, so the frames that lie whole in this block are
    // handled where the transport received them; only the partial frame at
    // its end is copied, which saves one copy of nearly every byte.
    external = data;
    head = 0;
    m_uiScanBuffer = length;
    Process();
    const uint8_t *rest = external;
    const uint32_t restLength = m_uiScanBuffer;
    external = nullptr;
    head = 0;
    m_uiScanBuffer = 0;
    if (restLength == 0)
        return;
    if (restLength > bufferSizeBytes) {
        // Never: a frame still open is shorter than the buffer.
        Logf("m_uiScanBuffer = 0 und  m_bHeaderOK = FALSE");
        ++stats.FrmErr;
        SetHeaderOK(false);
        Forget();
        return;
    }
    std::memcpy(buffer, rest, restLength);
    m_uiScanBuffer = restLength;
}

void ContainerReception::DropFront(uint32_t count)
{
    count = std::min(count, m_uiScanBuffer);
    if (count == 0)
        return;
    if (external)
        external += count;
    else
        head += count;
    m_uiScanBuffer -= count;
    if (m_uiScanBuffer == 0 && !external)
        head = 0;
    for (uint32_t i = 0; i < openCount; ++i)
        open[i].start -= count;  // every open frame starts at count or later
    searchAt = searchAt > count ? searchAt - count : 0;
    examinedTo = examinedTo > count ? examinedTo - count : 0;
}

void ContainerReception::Process()
{
    // Decisions are taken in the order of the bytes they need: the next frame
    // start, the next part header of a container, the end of a frame. Each
    // pass opens a frame, decides one of its steps or waits for more bytes,
    // and the search only moves forward, so the loop ends.
    for (;;) {
        const uint32_t n = m_uiScanBuffer;
        uint64_t eventAt = UINT64_MAX;
        uint32_t which = 0;
        for (uint32_t i = 0; i < openCount; ++i) {
            if (open[i].complete)
                continue;
            const uint32_t at = EventPosition(open[i]);
            if (at < eventAt) {
                eventAt = at;
                which = i;
            }
        }
        // The frame in front, alone and with the bytes to decide its next
        // step, goes ahead of the search: a whole frame is not searched for
        // starts. The bytes of one that proved bad, or of one that has to
        // wait, are searched before anything behind them goes ahead.
        const bool ahead = openCount == 1 && searchAt >= examinedTo && eventAt <= n;
        if (!ahead && FindStart(uint32_t(std::min<uint64_t>(eventAt, n))))
            continue;
        if (eventAt > n)
            break;
        HandleEvent(which);
    }
    // The CRC of a frame that waits runs over each block as it arrives, while
    // its bytes are still in the cache.
    for (uint32_t i = 0; i < openCount; ++i) {
        OpenFrame &f = open[i];
        if (f.kind != Kind::Sync)
            AdvanceCrc(f, std::min(m_uiScanBuffer - f.start, f.size - 4));
    }
    DropFront(openCount > 0 ? open[0].start : searchAt);
}

bool ContainerReception::FindStart(uint32_t end)
{
    const uint8_t *b = Front();
    const uint32_t n = m_uiScanBuffer;
    const uint32_t from = searchAt;
    // Positions whose id is all here; a start cut by the end of the buffered
    // bytes is kept for the next block. A pair at q is an id's second byte
    // (start q - 1) or a table's first (start q): pairs up to limit.
    const uint32_t limit = std::min(end, n >= kIdBytes ? n - kIdBytes + 1 : 0);
    bool found = false;
    bool cut = false;
    for (uint32_t base = searchAt; base < limit && !found && !cut;) {
        base = SkipToPairs(b, base, limit + 1);
        if (base > limit)
            break;
        const uint32_t count = std::min<uint32_t>(64, limit + 1 - base);
        uint64_t pairs = PairMask(b, base, count);
        base += count;
        while (pairs != 0 && !found) {
            const uint32_t q = base - count + uint32_t(__builtin_ctzll(pairs));
            pairs &= pairs - 1;
            if (b[q] != 0x07 && q == 0)
                continue;  // an id that began before these bytes
            const uint32_t at = b[q] == 0x07 ? q : q - 1;
            if (at < searchAt || at >= limit)
                continue;
            Kind kind;
            uint32_t need;
            if (b[at] == 0x07) {
                kind = Kind::Table;
                need = kTableStartBytes;
            } else if ((b[at] == 0xFF || b[at] == 0x00) && b[at + 3] == 0x02) {
                kind = b[at] == 0xFF ? Kind::Container : Kind::Sync;
                need = kind == Kind::Container ? kContainerStartBytes : kSyncStartBytes;
            } else {
                continue;
            }
            if (uint64_t(at) + need > n) {
                searchAt = at;  // the rest of this start is still to come
                cut = true;
                break;
            }
            if (openCount == 0 && at > from)
                SetHeaderOK(false);  // bytes between frames: resynchronising
            searchAt = at + 1;
            found = TryOpen(at, kind);
        }
    }
    if (!found && !cut)
        searchAt = std::max(searchAt, limit);
    if (!found && openCount == 0 && searchAt > from)
        SetHeaderOK(false);
    // A start that proved false still moved the search on: progress too.
    return searchAt > from;
}

bool ContainerReception::TryOpen(uint32_t at, Kind kind)
{
    const uint8_t *p = Front() + at;
    if (kind == Kind::Container) {
        const uint32_t size = ReadU32LE(p + 4);
        if (size < kMinContainerBytes || size > kMaxFrameBytes)
            return false;
        OpenFrame frame{at, size, kPartHeaderBytes, kContainerCrcInit, 0, kind, false};
        if (!CheckPart(frame))
            return false;
        if (size > maxFrameBytes) {
            if (openCount == 0)
                ++stats.FrmErr;  // a real container, but larger than this buffer holds
            return false;
        }
        return Open(frame);
    }
    if (kind == Kind::Sync) {
        const uint32_t size = ReadU32LE(p + 4);
        if (size < kSyncStartBytes || size > maxFrameBytes)
            return false;
        return Open(OpenFrame{at, size, 0, 0, 0, kind, false});
    }
    // All four length bytes count: a high byte must not pass as a huge
    // frame, nor be masked into a small one. Nothing else in the frame can
    // be checked before its CRC: a frame that holds no table is the
    // sensor's answer too (its table for this link is unknown), and a false
    // start holds nothing up, as the frames behind it are followed.
    const uint32_t length = ReadU32LE(p + 2);
    if (length < kMinLinFrameBytes || length > maxFrameBytes)
        return false;
    return Open(OpenFrame{at, length, 0, kContainerCrcInit, 0, kind, false});
}
bool ContainerReception::Open(const OpenFrame &frame)
{
    if (openCount == kOpenFrames) {
        // Full: the frame that would end last gives way, the new one too.
        // Real frames do not overlap; only false starts fill the places, and
        // the one claiming the most bytes would hold the others up longest.
        uint32_t last = 0;
        for (uint32_t i = 1; i < openCount; ++i)
            if (uint64_t(open[i].start) + open[i].size >= uint64_t(open[last].start) + open[last].size)
                last = i;
        if (uint64_t(frame.start) + frame.size >= uint64_t(open[last].start) + open[last].size)
            return false;
        if (last == 0) {
            ++stats.FrmErr;
            SetHeaderOK(false);
        }
        Remove(last);
    }
    open[openCount++] = frame;  // the search runs forward: the newest starts last
    SettleFront();
    return true;
}

uint32_t ContainerReception::EventPosition(const OpenFrame &f) const
{
    // A container's next part header needs its 8 bytes; everything else is
    // decided with the frame's last byte.
    if (f.kind == Kind::Container && f.nextPart < f.size)
        return f.start + f.nextPart + kPartHeaderBytes;
    return f.start + f.size;
}

bool ContainerReception::CheckPart(OpenFrame &f) const
{
    // Offsets in 64 bits: a part length near 4 GiB must not wrap below the
    // container's size.
    const uint8_t *part = Front() + f.start + f.nextPart;
    const uint32_t id = ReadU32LE(part);
    const uint64_t length = ReadU32LE(part + 4);
    const uint64_t end = f.nextPart + length;
    if (length < kPartHeaderBytes || end > f.size)
        return false;
    // A frame start where a part should be: the container claimed more than
    // it holds. The first part must be one a container carries.
    if (id == CONTAINERID || id == CONTAINERSYNCID)
        return false;
    if (f.nextPart == kPartHeaderBytes && !IsContainerPartId(id))
        return false;
    if (id == CONTAINERENDID) {
        // The end part closes the container exactly at its declared size.
        if (length != kEndPartBytes || end != f.size)
            return false;
    } else if (end + kEndPartBytes > f.size) {
        return false;  // no room left for the end part
    }
    f.nextPart = uint32_t(end);
    return true;
}

void ContainerReception::AdvanceCrc(OpenFrame &f, uint32_t upTo)
{
    if (f.crcDone < upTo) {
        f.crc = CalculateCRC(f.crc, Front() + f.start + f.crcDone, upTo - f.crcDone);
        f.crcDone = upTo;
    }
}

bool ContainerReception::CrcMatches(OpenFrame &f)
{
    AdvanceCrc(f, f.size - 4);
    const uint8_t *t = Front() + f.start + f.size - 4;
    const uint32_t trailer = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
    return f.crc == trailer;
}

void ContainerReception::HandleEvent(uint32_t index)
{
    OpenFrame &f = open[index];
    switch (f.kind) {
    case Kind::Container:
        if (f.nextPart < f.size) {
            // Part headers are checked as they arrive, so a false start is
            // refused as soon as its bytes show it.
            const uint32_t header = f.start + f.nextPart;
            if (!CheckPart(f))
                Fail(index, Failure::Structure, header + kPartHeaderBytes);
            return;
        }
        if (CrcMatches(f))
            Commit(index);
        else
            Fail(index, Failure::Crc, f.start + f.size);
        return;
    case Kind::Table:
        if (CrcMatches(f))
            Commit(index);
        else
            Fail(index, Failure::Crc, f.start + f.size);
        return;
    case Kind::Sync:
        // Nothing in a sync container can be checked: it is taken when no
        // frame before it is open, or when a frame behind it proves that one
        // false.
        if (index == 0)
            Commit(0);
        else
            f.complete = true;
        return;
    }
}

void ContainerReception::Commit(uint32_t index)
{
    const OpenFrame frame = open[index];
    // A whole frame behind older open ones (it passed its CRC; a sync
    // container only commits in front): those claimed its bytes, so they
    // were false, except sync containers whole before it.
    for (uint32_t i = 0; i < index; ++i) {
        const OpenFrame &older = open[i];
        if (older.kind == Kind::Sync && older.complete && older.start + older.size <= frame.start) {
            Take(older);
        } else if (i == 0) {
            ++stats.FrmErr;
            Logf("frame start at index %u dropped: a whole frame follows at index %u", older.start, frame.start);
        }
    }
    Take(frame);
    SetHeaderOK(true);
    iFrameSize = frame.size;
    RemoveThrough(frame.start + frame.size);
    SettleFront();
}

void ContainerReception::RemoveThrough(uint32_t end)
{
    // Every start before the end of a whole frame lay before it or in its bytes.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < openCount; ++i)
        if (open[i].start >= end)
            open[kept++] = open[i];
    openCount = kept;
    searchAt = std::max(searchAt, end);
}

void ContainerReception::Take(const OpenFrame &f)
{
    const uint8_t *b = Front() + f.start;
    const bool acting = sink.IsTableLoaded() || sink.IsProductionMode();
    switch (f.kind) {
    case Kind::Container:
        // Before the table (outside production mode) containers are dropped.
        if (acting)
            HandleCompleteContainer(b, f.size);
        return;
    case Kind::Sync:
        if (acting) {
            Logf("CONTAINERSYNCID");
            sink.SyncContainerReceived();
        }
        return;
    case Kind::Table:
        // Bytes 6 on are the table's "LIN1DD" image, not a picture counter
        // and time stamp: they do not feed the counter statistics, or every
        // link up would count a gap. A table frame while a table is loaded
        // is dropped unparsed.
        if (!sink.IsTableLoaded()) {
            Logf("LinearizationData: OK");
            sink.LinearisationFrameReceived(b + 6, f.size - kMinLinFrameBytes);
        }
        return;
    }
}

void ContainerReception::Fail(uint32_t index, Failure why, uint32_t examined)
{
    // What it looked at is searched before a frame behind it goes ahead.
    examinedTo = std::max(examinedTo, examined);
    const bool front = index == 0;
    if (front) {
        // Counted for the frame in front only: a start inside another
        // frame's bytes may be just payload.
        const OpenFrame &f = open[0];
        if (f.kind == Kind::Table) {
            // A table that lost bytes on the way is completed by whatever
            // came next, often the start of the table sent again: that
            // start is followed already.
            if (!sink.IsTableLoaded()) {
                ++stats.CRCErr;
                Logf("LinearizationData: NOT OK");
                sink.LinearisationFrameRefused();
            }
        } else if (why == Failure::Crc) {
            ++stats.CRCErr;
        } else {
            ++stats.FrmErr;
            Logf("no valid size deleting the memory until the containerid index");
            Logf("m_uiScanBuffer %uuiNextIDOffset %u iFrameSize %u", m_uiScanBuffer, examined - f.start, f.size);
        }
        SetHeaderOK(false);
    }
    Remove(index);
    if (front)
        SettleFront();
}

void ContainerReception::SetHeaderOK(bool ok)
{
    if (headerOK != ok) {
        headerOK = ok;
        m_bHeaderOK.store(ok, std::memory_order_release);
    }
}

void ContainerReception::Remove(uint32_t index)
{
    for (uint32_t i = index + 1; i < openCount; ++i)
        open[i - 1] = open[i];
    --openCount;
}

void ContainerReception::SettleFront()
{
    while (openCount > 0) {
        const OpenFrame &f = open[0];
        if (!headerOK) {
            ++stats.SyncCnt;  // a frame start found by resynchronisation
            SetHeaderOK(true);
            iFrameSize = f.size;
            if (f.kind == Kind::Container)
                Logf("CONTAINERID found at index %u", f.start);
        }
        if (f.kind != Kind::Sync || !f.complete)
            return;
        const OpenFrame sync = f;
        Take(sync);
        RemoveThrough(sync.start + sync.size);
    }
}

void ContainerReception::HandleCompleteContainer(const uint8_t *b, uint32_t size)
{
    // Only now, with the whole container there and its CRC right, are its
    // parts acted on, and each exactly once. The part lengths were checked
    // as the container arrived.
    bool hasProfile = false;
    bool hasImage = false;
    const uint32_t partsEnd = size - kEndPartBytes;
    for (uint32_t offset = kPartHeaderBytes; offset < partsEnd;) {
        const uint32_t partId = ReadU32LE(b + offset);
        const uint32_t partLength = ReadU32LE(b + offset + 4);
        switch (partId) {
        case PARTID_GENERAL:
            if (partLength >= kGeneralPartMinBytes) {
                stats.generalPictureCounter = ReadU16LE(b + offset + 8);
                stats.generalTimeStamp = ReadU32LE(b + offset + 10);
                UpdatePeriod(stats.generalTimeStamp);
            }
            break;
        case PARTID_REPLY:
            sink.ReplyPartReceived(b + offset, std::min(partLength, kReplyPartMaxBytes));
            break;
        case PARTID_PROFILE_RAW:
        case PARTID_PROFILE_LIN:
            hasProfile = true;
            break;
        case PARTID_IMAGE:
            hasImage = true;
            break;
        default:
            break;
        }
        offset += partLength;
    }

    if (hasProfile || hasImage) {
        ++stats.framesInPeriod;
        CheckPictureCounter(stats.generalPictureCounter, true);
    }
    if (hasProfile && sink.ScannerViewScanZeph(b, size))
        ++stats.FrmCnt;
    if (hasImage && sink.ScannerViewCamera(b, size))
        ++stats.FrmCnt;
}

void ContainerReception::UpdatePeriod(uint32_t timeStamp)
{
    stats.period = timeStamp - stats.lastTimeStamp;
    stats.maxPeriod = std::max(stats.maxPeriod, stats.period);
    stats.minPeriod = std::min(stats.minPeriod, stats.period);
    stats.lastTimeStamp = timeStamp;
}

void ContainerReception::CheckPictureCounter(uint32_t newCounter, bool logGap)
{
    const uint32_t last = stats.lastPictureCounter;
    if (!IsNextPictureCounter(last, newCounter)) {
        ++stats.PicCntErr;
        if (logGap)
            Logf("PicCntErr: %u != %u", last, newCounter);
    }
    stats.lastPictureCounter = newCounter;
}

uint32_t CopyReplyPart(uint8_t *area, size_t areaSize, const uint8_t *part, uint32_t length)
{
    if (!area || areaSize == 0)
        return 0;
    const size_t copied = std::min<size_t>(length, areaSize - 1);
    if (part && copied)
        std::memcpy(area, part, copied);
    std::memset(area + copied, 0, areaSize - copied);
    return static_cast<uint32_t>(copied);
}

void FormatStatisticsLine(char *out, size_t outSize, const ReceptionStatistics &s, double fifoPercent,
                          uint32_t fifoWriteIndex, uint32_t fifoReadIndex, uint32_t fifoOverruns)
{
    if (!out || outSize == 0)
        return;
    std::snprintf(out, outSize,
                  "%.3f MByte/s %.1f Hz Periode: %.3f us MaxPeriode: %.3f MinPeriod: %.3f FiFo: % .1f  "
                  "SyncCnt: %u PicCntErr : %u CRCErr : %u FrmErr: %u FrmCnt: %u WriteIn : %u ReadOut : %u "
                  "Overrun : %u ",
                  s.bytesInPeriod / 1000000.0, double(s.framesInPeriod), double(s.period), double(s.maxPeriod),
                  double(s.minPeriod), fifoPercent, s.SyncCnt, s.PicCntErr, s.CRCErr, s.FrmErr, s.FrmCnt,
                  fifoWriteIndex, fifoReadIndex, fifoOverruns);
}
