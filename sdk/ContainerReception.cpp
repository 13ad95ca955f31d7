#include "sdk/ContainerReception.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/ByteOrder.h"
#include "sdk/ContainerCrc.h"
#include "sdk/DecodedScan.h"
#include "sdk/PairSearch.h"

namespace {

constexpr uint32_t kEndPartBytes = 12;
constexpr uint32_t kPartHeaderBytes = 8;
// General part: picture counter (u16) at payload 0, time stamp (u32) at payload 2.
constexpr uint32_t kGeneralPartMinBytes = kPartHeaderBytes + 6;
// Bytes that tell which kind of start a position holds: a container id.
constexpr uint32_t kIdBytes = 4;
// Bytes a start needs before it is taken: a container's header and first
// part header, a sync container's header, a linearisation frame's header, and
// the table's mark behind it.
constexpr uint32_t kContainerStartBytes = 2 * kPartHeaderBytes;
constexpr uint32_t kSyncStartBytes = kPartHeaderBytes;
constexpr uint32_t kTableStartBytes = 6;
// "LIN1DD" and the zero byte that ends it: how every table image begins.
constexpr char kTableMark[] = "LIN1DD";
constexpr uint32_t kTableMarkBytes = sizeof kTableMark;
constexpr uint32_t kMarkedTableStartBytes = kTableStartBytes + kTableMarkBytes;

// Evidence of a start, for the room among the followed ones (Evidence()).
constexpr uint32_t kEvidenceSync = 1;
constexpr uint32_t kEvidenceMarkedTable = 2;
constexpr uint32_t kEvidenceProvenSync = 1000;
constexpr uint32_t kEvidenceInStep = UINT32_MAX;

uint32_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Milliseconds from now until a time stamp, 0 once it has passed (the
// monotonic milliseconds wrap after 49 days: differences stay right).
uint32_t MsUntil(uint32_t at, uint32_t nowMs)
{
    const int32_t left = int32_t(at - nowMs);
    return left > 0 ? uint32_t(left) : 0;
}

} // namespace

ContainerReception::ContainerReception(ContainerReceptionSink &s) : m_sink(s) {}

ContainerReception::~ContainerReception()
{
    Free();
}

bool ContainerReception::Allocate(uint32_t sizeBytes)
{
    Free();
    if (sizeBytes == 0)
        return false;
    m_pBuffer = static_cast<uint8_t *>(std::malloc(sizeBytes));
    if (!m_pBuffer)
        return false;
    m_uiBufferBytes = sizeBytes;
    // A smaller configured buffer shrinks the frame bound, so a frame start
    // is only followed while the whole frame fits; a larger one is dropped
    // and counted.
    m_uiMaxFrameBytes = std::min(kMaxFrameBytes, sizeBytes);
    Forget();
    Anchor(0);
    m_bLinkStart = true;
    SetHeaderOK(false);
    return true;
}

void ContainerReception::Free()
{
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_uiBufferBytes = m_uiMaxFrameBytes = 0;
    Forget();
    SetHeaderOK(false);
}

void ContainerReception::Forget()
{
    m_uiHead = 0;
    m_uiScanBuffer = 0;
    m_uiBlockLeft = 0;
    m_uiFrames = 0;
    m_uiVictim = kOpenFrames;
    m_uiSearchAt = 0;
    m_uiExaminedTo = 0;
    m_bAnchored = false;
    m_uiAnchorAt = 0;
    m_bChangedBytes = false;
}

void ContainerReception::ResetOnLinkUp()
{
    Forget();
    // A new link begins with a frame (the sensor's table frame).
    Anchor(0);
    m_bLinkStart = true;
    SetHeaderOK(false);
    m_stats.bytesInPeriod = 0;
    m_stats.maxPeriod = 0;
    m_stats.minPeriod = 999999;
}

void ContainerReception::DropBuffered()
{
    Forget();
}

void ContainerReception::Logf(const char *format, ...)
{
    if (!m_sink.IsLogging())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_sink.Log(line);
}

void ContainerReception::ReceivedData(const char *data, unsigned int length)
{
    ReceivedDataAt(data, length, MonotonicMs());
}

void ContainerReception::ReceivedDataAt(const char *data, unsigned int length, uint32_t nowMs)
{
    if (length > kMaxFrameBytes)
        return;
    if (m_bResetOnFirstBlock) {
        m_bResetOnFirstBlock = false;
        m_stats.SyncCnt = m_stats.PicCntErr = m_stats.CRCErr = m_stats.FrmErr = m_stats.FrmCnt = 0;
        m_stats.bytesInPeriod = m_stats.framesInPeriod = 0;
        m_stats.periodStartMs = nowMs;
    }
    m_stats.bytesInPeriod += length;
    m_uiLastBlockMs = nowMs;

    if (m_pBuffer && data && length > 0) {
        if (!m_bHeaderState)
            Logf("m_bHeaderOK == FALSE");
        m_bBlockEndsWithSync = false;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
        uint32_t left = length;
        while (left > 0) {
            if (m_uiScanBuffer == 0) {
                m_uiBlockLeft = 0;
                ProcessInPlace(bytes, left);
                break;
            }
            const uint32_t take = AppendSize(left);
            if (take == 0) {
                // Never: the frames followed fit the buffer, and the one in
                // front is decided once its bytes are here. Should it happen,
                // the buffered bytes go and the block is searched afresh.
                Logf("m_uiScanBuffer = 0 und  m_bHeaderOK = FALSE");
                ++m_stats.FrmErr;
                Forget();
                SetHeaderOK(false);
                continue;
            }
            Append(bytes, take);
            bytes += take;
            left -= take;
            m_uiBlockLeft = left;
            Process();
        }
        m_uiBlockLeft = 0;
        // A block that ends with a sync container is the sensor's answer to
        // a request: the sensor sends in order, so a frame still open when
        // it came had been sent whole before it, or was none. Any other
        // block may hold the bytes the frames still open wait for.
        for (uint32_t i = 0; i < m_uiFrames; ++i) {
            Frame &f = m_Frames[i];
            if (f.whole)
                continue;
            if (m_bBlockEndsWithSync) {
                f.answered = true;
            } else {
                f.waitingSinceMs = nowMs;
                f.answered = false;
            }
        }
        // What is left is a partial frame: moving it to the start keeps the
        // next append in the same warm bytes. Only when it costs no more
        // than the bytes given up before it, so a long frame that waits
        // behind a short one is not moved for each block.
        if (m_uiHead > 0 && m_uiScanBuffer <= m_uiHead) {
            std::memmove(m_pBuffer, m_pBuffer + m_uiHead, m_uiScanBuffer);
            m_uiHead = 0;
        }
    }

    if (uint32_t(nowMs - m_stats.periodStartMs) > 1000) {
        m_stats.periodStartMs = nowMs;
        m_sink.StatisticsPeriodEnded(m_stats);
        m_stats.bytesInPeriod = 0;
        m_stats.framesInPeriod = 0;
        m_stats.maxPeriod = 0;
        m_stats.minPeriod = 999999;
    }
}

void ContainerReception::LinkIdle(uint32_t nowMs)
{
    if (!m_pBuffer || m_uiFrames == 0)
        return;
    bool changed = false;
    // Frames the sensor answered a request behind, and whose bytes did not
    // come since, are no frames: a datagram lost on the way never comes, and
    // a false start claims bytes that were never sent. Each give-up may take
    // frames behind it, so look afresh.
    for (uint32_t i = 0; i < m_uiFrames;) {
        if (!m_Frames[i].whole && IdleDecisionDueInMs(m_Frames[i], nowMs) == 0) {
            Fail(i, Failure::GivenUp, m_uiScanBuffer);
            changed = true;
            i = 0;
            continue;
        }
        ++i;
    }
    // A sync container that ends the received bytes, with the link quiet
    // since: the sensor's answer, nothing else follows it.
    for (uint32_t i = 0; i < m_uiFrames; ++i) {
        Frame &f = m_Frames[i];
        if (f.whole && IdleDecisionDueInMs(f, nowMs) == 0) {
            f.proven = true;
            m_uiVictim = kOpenFrames;
            changed = true;
        }
    }
    if (!changed)
        return;
    Settle();
    if (m_uiScanBuffer > 0)
        Process();
    else
        UpdateHeaderOK();
}

uint32_t ContainerReception::IdleDueInMs(uint32_t nowMs) const
{
    uint32_t due = UINT32_MAX;
    for (uint32_t i = 0; i < m_uiFrames; ++i)
        due = std::min(due, IdleDecisionDueInMs(m_Frames[i], nowMs));
    return due;
}

uint32_t ContainerReception::IdleDecisionDueInMs(const Frame &f, uint32_t nowMs) const
{
    // An open frame waits for its bytes as long as they may come; only the
    // sensor's answer behind them starts its kFrameWaitMs.
    if (!f.whole)
        return f.answered ? MsUntil(f.waitingSinceMs + kFrameWaitMs, nowMs) : UINT32_MAX;
    // The quiet proves only a sync container nothing has verified yet: one
    // in step, or one a run's next container proved, is taken as it stands
    // once no frame claims its bytes, and a wake for it would decide nothing.
    if (f.kind == Kind::Sync && !Verified(f) && f.start + f.size == m_uiScanBuffer)
        return MsUntil(m_uiLastBlockMs + kQuietMs, nowMs);
    return UINT32_MAX;
}

uint32_t ContainerReception::AppendSize(uint32_t left) const
{
    uint32_t take = std::min(left, m_uiBufferBytes - m_uiScanBuffer);
    // Only what completes the first frame that waits: once it is decided, the
    // frames behind it in this block are handled in place instead of being
    // copied, and the buffered bytes never outgrow one frame.
    for (uint32_t i = 0; i < m_uiFrames; ++i) {
        if (m_Frames[i].whole)
            continue;
        const uint64_t end = uint64_t(m_Frames[i].start) + m_Frames[i].size;
        if (end > m_uiScanBuffer)
            take = uint32_t(std::min<uint64_t>(take, end - m_uiScanBuffer));
        break;
    }
    return take;
}

void ContainerReception::Append(const uint8_t *data, uint32_t length)
{
    if (uint64_t(m_uiHead) + m_uiScanBuffer + length > m_uiBufferBytes) {
        std::memmove(m_pBuffer, m_pBuffer + m_uiHead, m_uiScanBuffer);
        m_uiHead = 0;
    }
    std::memcpy(m_pBuffer + m_uiHead + m_uiScanBuffer, data, length);
    m_uiScanBuffer += length;
}

void ContainerReception::ProcessInPlace(const uint8_t *data, uint32_t length)
{
    // Nothing is buffered, so the frames that lie whole in this block are
    // handled where the transport received them; only what is still open at
    // its end is copied, which saves one copy of nearly every byte.
    m_pExternal = data;
    m_uiHead = 0;
    m_uiScanBuffer = length;
    Process();
    const uint8_t *rest = m_pExternal;
    const uint32_t restLength = m_uiScanBuffer;
    m_pExternal = nullptr;
    m_uiHead = 0;
    m_uiScanBuffer = 0;
    if (restLength == 0)
        return;
    if (restLength > m_uiBufferBytes) {
        // Never: what is kept is one frame at most, and frames fit the buffer.
        Logf("m_uiScanBuffer = 0 und  m_bHeaderOK = FALSE");
        ++m_stats.FrmErr;
        Forget();
        SetHeaderOK(false);
        return;
    }
    std::memcpy(m_pBuffer, rest, restLength);
    m_uiScanBuffer = restLength;
}

void ContainerReception::DropFront(uint32_t count)
{
    count = std::min(count, m_uiScanBuffer);
    if (count == 0)
        return;
    if (m_pExternal)
        m_pExternal += count;
    else
        m_uiHead += count;
    m_uiScanBuffer -= count;
    if (m_uiScanBuffer == 0 && !m_pExternal)
        m_uiHead = 0;
    for (uint32_t i = 0; i < m_uiFrames; ++i)
        m_Frames[i].start -= count;  // every frame followed starts at count or later
    m_uiSearchAt = m_uiSearchAt > count ? m_uiSearchAt - count : 0;
    m_uiExaminedTo = m_uiExaminedTo > count ? m_uiExaminedTo - count : 0;
    if (m_uiAnchorAt < count)
        m_bAnchored = false;  // searched past already
    if (m_uiChangedEnd <= count)
        m_bChangedBytes = false;
    m_uiChangedStart = m_uiChangedStart > count ? m_uiChangedStart - count : 0;
    m_uiChangedEnd = m_uiChangedEnd > count ? m_uiChangedEnd - count : 0;
    m_uiAnchorAt = m_uiAnchorAt > count ? m_uiAnchorAt - count : 0;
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
        uint32_t waiting = 0;
        for (uint32_t i = 0; i < m_uiFrames; ++i) {
            if (m_Frames[i].whole)
                continue;
            ++waiting;
            const uint32_t at = EventPosition(m_Frames[i]);
            if (at < eventAt) {
                eventAt = at;
                which = i;
            }
        }
        // The frame in front, alone and with the bytes to decide its next
        // step, goes ahead of the search: a whole frame is not searched for
        // starts. The bytes of one that proved bad are searched before
        // anything behind them goes ahead.
        const bool ahead = waiting == 1 && m_uiFrames == 1 && m_uiSearchAt >= m_uiExaminedTo && eventAt <= n;
        if (!ahead && FindStart(uint32_t(std::min<uint64_t>(eventAt, n))))
            continue;
        if (eventAt > n)
            break;
        HandleEvent(which);
    }
    // The CRC of a frame that waits runs over each block as it arrives, while
    // its bytes are still in the cache.
    for (uint32_t i = 0; i < m_uiFrames; ++i) {
        Frame &f = m_Frames[i];
        if (f.kind != Kind::Sync && !f.whole)
            AdvanceCrc(f, std::min(m_uiScanBuffer - f.start, f.size - 4));
    }
    Settle();
    UpdateAnchor();
    UpdateHeaderOK();
    DropFront(m_uiFrames > 0 ? m_Frames[0].start : m_uiSearchAt);
}

bool ContainerReception::FindStart(uint32_t end)
{
    const uint8_t *b = Front();
    const uint32_t n = m_uiScanBuffer;
    const uint32_t from = m_uiSearchAt;
    // Starts before limit, whose id is all here; a start cut by the end of
    // the buffered bytes is kept for the next block. A pair at q is an id's
    // second byte (start q - 1) or a table's first (start q): the pairs at
    // limit itself included, for a container starting right before it.
    const uint32_t limit = std::min(end, n >= kIdBytes ? n - kIdBytes + 1 : 0);
    bool found = false;
    bool cut = false;
    for (uint32_t base = m_uiSearchAt; n >= kIdBytes && base <= limit && !found && !cut;) {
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
            if (at < m_uiSearchAt || at >= limit)
                continue;
            Kind kind;
            uint32_t need;
            if (b[at] == 0x07) {
                kind = Kind::Table;
                need = kTableStartBytes;
                // Out of step a table needs its mark (unless its length says
                // it holds none), which lies behind the length.
                if (!(m_bAnchored && at == m_uiAnchorAt) && uint64_t(at) + kTableStartBytes <= n &&
                    ReadU32LE(b + at + 2) != kMinLinFrameBytes)
                    need = kMarkedTableStartBytes;
            } else if ((b[at] == 0xFF || b[at] == 0x00) && b[at + 3] == 0x02) {
                kind = b[at] == 0xFF ? Kind::Container : Kind::Sync;
                need = kind == Kind::Container ? kContainerStartBytes : kSyncStartBytes;
            } else {
                continue;
            }
            if (uint64_t(at) + need > n) {
                m_uiSearchAt = at;  // the rest of this start is still to come
                cut = true;
                break;
            }
            m_uiSearchAt = at + 1;
            found = TryOpen(at, kind);
        }
    }
    if (!found && !cut)
        m_uiSearchAt = std::max(m_uiSearchAt, limit);
    // A start that proved false still moved the search on: progress too.
    return m_uiSearchAt > from;
}

bool ContainerReception::TryOpen(uint32_t at, Kind kind)
{
    const uint8_t *p = Front() + at;
    Frame frame;
    frame.start = at;
    frame.crc = kContainerCrcInit;
    frame.waitingSinceMs = m_uiLastBlockMs;
    frame.kind = kind;
    frame.inStep = m_bAnchored && at == m_uiAnchorAt;
    if (kind == Kind::Container) {
        frame.size = ReadU32LE(p + 4);
        frame.nextPart = kPartHeaderBytes;
        if (frame.size < kMinContainerBytes || frame.size > kMaxFrameBytes || !CheckPart(frame))
            return false;
        if (frame.size > m_uiMaxFrameBytes) {
            if (frame.inStep)
                ++m_stats.FrmErr;  // a real container, but larger than this buffer holds
            return false;
        }
        frame.checks = 1;
        return Open(frame);
    }
    if (kind == Kind::Sync) {
        if (m_bChangedBytes && at > m_uiChangedStart && at < m_uiChangedEnd)
            return false;  // inside a container that came whole but changed
        frame.size = ReadU32LE(p + 4);
        if (frame.size < kSyncStartBytes || frame.size > m_uiMaxFrameBytes)
            return false;
        return Open(frame);
    }
    // All four length bytes count: a high byte must not pass as a huge
    // frame, nor be masked into a small one.
    frame.size = ReadU32LE(p + 2);
    if (frame.size < kMinLinFrameBytes || frame.size > m_uiMaxFrameBytes)
        return false;
    // Nothing else in the frame can be checked before its CRC: a frame that
    // holds no table is the sensor's answer too (its table for this link is
    // unknown). In step such a frame is followed; elsewhere only one whose
    // bytes say it is a table (dark pixels often hold 0x07 0x19 and a length).
    frame.marked = frame.size == kMinLinFrameBytes ||
                   (frame.size >= kMarkedTableStartBytes + 4 &&
                    uint64_t(at) + kMarkedTableStartBytes <= m_uiScanBuffer &&
                    std::memcmp(p + kTableStartBytes, kTableMark, kTableMarkBytes) == 0);
    if (!frame.marked && !frame.inStep)
        return false;
    return Open(frame);
}

bool ContainerReception::TakenAsFrame(const Frame &f)
{
    // The stream's next frame, a container (its id and first part), a table
    // with its mark. Not a table of 10 bytes out of step: "07 19 0A 00 00 00"
    // is also a flat profile's column at row 6407 beside a hole.
    return f.inStep || f.kind == Kind::Container || (f.kind == Kind::Table && f.marked && f.size != kMinLinFrameBytes);
}

uint32_t ContainerReception::Evidence(const Frame &f) const
{
    if (f.inStep)
        return kEvidenceInStep;
    switch (f.kind) {
    case Kind::Container:
        return 1u + f.checks;
    case Kind::Table:
        return kEvidenceMarkedTable;
    case Kind::Sync:
        break;
    }
    return f.proven || f.syncs > 1 ? kEvidenceProvenSync : kEvidenceSync;
}

bool ContainerReception::GivesWay(const Frame &a, uint32_t ea, const Frame &b, uint32_t eb)
{
    if (ea != eb)
        return ea < eb;
    // Sync containers, of which nothing can be checked: the one whose bytes
    // end last, which would be decided last. Others: the one found first
    // (behind bytes that are no frame, the latest start is the likeliest).
    if (ea == kEvidenceSync)
        return uint64_t(a.start) + a.size >= uint64_t(b.start) + b.size;
    return a.start <= b.start;
}

bool ContainerReception::Open(Frame frame)
{
    if (m_uiFrames == kOpenFrames) {
        // Full: the start with the least evidence gives way. A frame in step
        // never does. The one that would is kept until the frames change, so
        // a run of false starts costs one comparison each.
        if (m_uiVictim == kOpenFrames) {
            for (uint32_t i = 0; i < m_uiFrames; ++i) {
                if (m_Frames[i].inStep)
                    continue;
                const uint32_t e = Evidence(m_Frames[i]);
                if (m_uiVictim == kOpenFrames || GivesWay(m_Frames[i], e, m_Frames[m_uiVictim], m_uiVictimEvidence)) {
                    m_uiVictim = i;
                    m_uiVictimEvidence = e;
                }
            }
        }
        if (m_uiVictim == kOpenFrames || GivesWay(frame, Evidence(frame), m_Frames[m_uiVictim], m_uiVictimEvidence))
            return false;
        Remove(m_uiVictim);
    }
    m_Frames[m_uiFrames++] = frame;  // the search runs forward: the newest starts last
    m_uiVictim = kOpenFrames;
    // A sync container is proven by a start that checks out right at its end.
    if (frame.kind != Kind::Table || frame.marked) {
        for (uint32_t i = 0; i + 1 < m_uiFrames; ++i) {
            Frame &f = m_Frames[i];
            if (f.kind == Kind::Sync && f.whole && f.start + f.size == frame.start) {
                f.proven = true;
                m_uiVictim = kOpenFrames;
            }
        }
    }
    return true;
}

uint32_t ContainerReception::EventPosition(const Frame &f) const
{
    // A container's next part header needs its 8 bytes; everything else is
    // decided with the frame's last byte.
    if (f.kind == Kind::Container && f.nextPart < f.size)
        return f.start + f.nextPart + kPartHeaderBytes;
    return f.start + f.size;
}

bool ContainerReception::CheckPart(Frame &f) const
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

void ContainerReception::AdvanceCrc(Frame &f, uint32_t upTo)
{
    if (f.crcDone < upTo) {
        f.crc = CalculateCRC(f.crc, Front() + f.start + f.crcDone, upTo - f.crcDone);
        f.crcDone = upTo;
    }
}

bool ContainerReception::CrcMatches(Frame &f)
{
    AdvanceCrc(f, f.size - 4);
    const uint8_t *t = Front() + f.start + f.size - 4;
    const uint32_t trailer = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
    return f.crc == trailer;
}

void ContainerReception::HandleEvent(uint32_t index)
{
    Frame &f = m_Frames[index];
    if (f.kind == Kind::Container && f.nextPart < f.size) {
        // Part headers are checked as they arrive, so a false start is
        // refused as soon as its bytes show it.
        const uint32_t header = f.start + f.nextPart;
        if (CheckPart(f)) {
            ++f.checks;
            m_uiVictim = kOpenFrames;
        }
        else
            Fail(index, Failure::Structure, header + kPartHeaderBytes);
        return;
    }
    if (f.kind != Kind::Sync && !CrcMatches(f)) {
        Fail(index, Failure::Crc, f.start + f.size);
        return;
    }
    f.whole = true;
    if (f.kind == Kind::Sync) {
        if (f.start + f.size == m_uiScanBuffer && m_uiBlockLeft == 0)
            m_bBlockEndsWithSync = true;
        JoinRun(index);
    }
    Settle();
}

void ContainerReception::JoinRun(uint32_t index)
{
    // A sync container right behind a whole one proves it, and joins it as
    // one run that takes one place: any number of them wait behind a frame
    // that claims their bytes. Not while a frame that starts inside the run
    // and claims this one's bytes is open: this one then waits for it alone.
    const Frame &f = m_Frames[index];
    for (uint32_t i = index; i-- > 0;) {
        Frame &run = m_Frames[i];
        if (run.kind != Kind::Sync || !run.whole || run.start + run.size != f.start)
            continue;
        for (uint32_t k = i + 1; k < index; ++k)
            if (!m_Frames[k].whole && m_Frames[k].kind != Kind::Sync)
                return;
        run.size += f.size;
        run.syncs += f.syncs;
        run.proven = f.proven;
        Remove(index);
        return;
    }
}

bool ContainerReception::WholeSyncEndsAt(uint32_t at, uint32_t before) const
{
    for (uint32_t i = 0; i < before; ++i)
        if (m_Frames[i].kind == Kind::Sync && m_Frames[i].whole && m_Frames[i].start + m_Frames[i].size == at)
            return true;
    return false;
}

bool ContainerReception::Verified(const Frame &f) const
{
    if (!f.whole)
        return false;
    // A sync container in step: where the frame before it ended, as every
    // answer on a link that carries nothing else.
    return f.kind != Kind::Sync || f.proven || f.inStep || f.syncs > 1;
}

void ContainerReception::Settle()
{
    for (;;) {
        // A sync container not proven when the search has passed its end
        // without finding a start there is no frame, unless one waiting
        // right in front of it may still put it in step.
        for (uint32_t i = 0; i < m_uiFrames;) {
            const Frame &f = m_Frames[i];
            if (f.kind == Kind::Sync && f.whole && !Verified(f) && m_uiSearchAt > f.start + f.size &&
                !WholeSyncEndsAt(f.start, i))
                Remove(i);
            else
                ++i;
        }
        // A frame whole with a matching CRC: every frame before it that is
        // still open claimed its bytes. The sync containers whole before it
        // are decided in order below: one taken puts the next in step.
        uint32_t crcWhole = 0;
        while (crcWhole < m_uiFrames && !(m_Frames[crcWhole].whole && m_Frames[crcWhole].kind != Kind::Sync))
            ++crcWhole;
        for (uint32_t i = 0; crcWhole < m_uiFrames && i < crcWhole;) {
            if (m_Frames[i].whole) {
                ++i;
                continue;
            }
            DropClaimed(i, m_Frames[crcWhole].start);
            --crcWhole;
        }
        uint32_t j = 0;
        while (j < m_uiFrames && !Verified(m_Frames[j]))
            ++j;
        if (j == m_uiFrames)
            return;
        // A sync container waits while a frame before it that claims its
        // bytes is open: it is taken only once that frame has failed.
        if (m_Frames[j].kind == Kind::Sync) {
            for (uint32_t i = 0; i < j; ++i)
                if (!m_Frames[i].whole && m_Frames[i].kind != Kind::Sync)
                    return;
        }
        while (j > 0) {
            DropClaimed(0, m_Frames[j].start);
            --j;
        }
        TakeFront();
    }
}

void ContainerReception::DropClaimed(uint32_t index, uint32_t by)
{
    const Frame &f = m_Frames[index];
    if (!f.whole && TakenAsFrame(f)) {
        ++m_stats.FrmErr;
        Logf("frame start at index %u dropped: a whole frame follows at index %u", f.start, by);
    }
    if (f.inStep)
        m_bAnchored = false;
    Remove(index);
}

void ContainerReception::TakeFront()
{
    const Frame frame = m_Frames[0];
    const uint32_t end = frame.start + frame.size;
    // The first frame of a link counts as found by resynchronisation too.
    if (!frame.inStep || m_bLinkStart) {
        ++m_stats.SyncCnt;  // a frame start found by resynchronisation
        if (frame.kind == Kind::Container)
            Logf("CONTAINERID found at index %u", frame.start);
    }
    if (frame.kind == Kind::Sync) {
        // A sync container owns no bytes: the frames found inside it stay.
        Remove(0);
    } else {
        // Every start before the end of a whole frame lay in its bytes.
        RemoveStartingBefore(end);
        m_uiSearchAt = std::max(m_uiSearchAt, end);
    }
    m_bLinkStart = false;
    Take(frame);
    Anchor(end);
}

void ContainerReception::Anchor(uint32_t at)
{
    m_bAnchored = true;
    m_uiAnchorAt = at;
    for (uint32_t i = 0; i < m_uiFrames; ++i)
        if (m_Frames[i].start == at) {
            m_Frames[i].inStep = true;
            m_uiVictim = kOpenFrames;
        }
}

void ContainerReception::UpdateAnchor()
{
    // Searched past the anchor without a frame there: bytes between frames.
    if (!m_bAnchored || m_uiSearchAt <= m_uiAnchorAt)
        return;
    for (uint32_t i = 0; i < m_uiFrames; ++i)
        if (m_Frames[i].start == m_uiAnchorAt)
            return;
    m_bAnchored = false;
}

void ContainerReception::UpdateHeaderOK()
{
    bool ok = m_bAnchored;
    for (uint32_t i = 0; i < m_uiFrames && !ok; ++i)
        ok = TakenAsFrame(m_Frames[i]);
    SetHeaderOK(ok);
}

void ContainerReception::RemoveStartingBefore(uint32_t end)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_uiFrames; ++i)
        if (m_Frames[i].start >= end)
            m_Frames[kept++] = m_Frames[i];
    m_uiFrames = kept;
    m_uiVictim = kOpenFrames;
}

void ContainerReception::Take(const Frame &f)
{
    const uint8_t *b = Front() + f.start;
    const bool acting = m_sink.IsTableLoaded() || m_sink.IsProductionMode();
    switch (f.kind) {
    case Kind::Container:
        // Before the table (outside production mode) containers are dropped.
        if (acting)
            HandleCompleteContainer(b, f.size);
        return;
    case Kind::Sync:
        if (acting) {
            for (uint32_t n = 0; n < f.syncs; ++n) {
                Logf("CONTAINERSYNCID");
                m_sink.SyncContainerReceived();
            }
        }
        return;
    case Kind::Table:
        // Bytes 6 on are the table's "LIN1DD" image, not a picture counter
        // and time stamp: they do not feed the counter statistics, or every
        // link up would count a gap. A table frame while a table is loaded
        // is dropped unparsed.
        if (!m_sink.IsTableLoaded()) {
            Logf("LinearizationData: OK");
            m_sink.LinearisationFrameReceived(b + 6, f.size - kMinLinFrameBytes);
        }
        return;
    }
}

void ContainerReception::Fail(uint32_t index, Failure why, uint32_t examined)
{
    // What it looked at is searched before a frame behind it goes ahead.
    m_uiExaminedTo = std::max(m_uiExaminedTo, examined);
    const Frame f = m_Frames[index];
    // Counted and logged only for a frame taken as one: the stream's next
    // frame, or a start whose bytes say what it is. A start inside another
    // frame's bytes may be just payload.
    if (TakenAsFrame(f)) {
        if (f.kind == Kind::Table) {
            if (!m_sink.IsTableLoaded()) {
                if (why == Failure::Crc)
                    ++m_stats.CRCErr;
                else
                    ++m_stats.FrmErr;
                Logf("LinearizationData: NOT OK");
                m_sink.LinearisationFrameRefused();
            }
        } else if (why == Failure::Crc) {
            ++m_stats.CRCErr;
        } else if (why == Failure::Structure) {
            ++m_stats.FrmErr;
            Logf("no valid size deleting the memory until the containerid index");
            Logf("m_uiScanBuffer %uuiNextIDOffset %u iFrameSize %u", m_uiScanBuffer, examined - f.start, f.size);
        } else {
            ++m_stats.FrmErr;
            Logf("frame start at index %u given up: %u of its %u bytes came, then the sensor's answer and none of "
                 "them for %u ms",
                 f.start, m_uiScanBuffer - f.start, f.size, kFrameWaitMs);
        }
    }
    if (f.inStep)
        m_bAnchored = false;  // the stream's next frame was none: resynchronise
    Remove(index);
    if (f.kind == Kind::Container && why == Failure::Crc) {
        // Its part headers led exactly to its end part, so all its bytes came
        // and some were changed on the way: nothing inside them is a frame. A
        // sync container there, which nothing else can disprove, is dropped,
        // now or when the search finds it later; one behind a container that
        // lost bytes (its part headers fail) is still decided as any other.
        const uint32_t end = f.start + f.size;
        if (m_bChangedBytes && f.start < m_uiChangedEnd) {
            m_uiChangedStart = std::min(m_uiChangedStart, f.start);
            m_uiChangedEnd = std::max(m_uiChangedEnd, end);
        } else {
            m_uiChangedStart = f.start;
            m_uiChangedEnd = end;
        }
        m_bChangedBytes = true;
        for (uint32_t i = 0; i < m_uiFrames;) {
            const Frame &inside = m_Frames[i];
            if (inside.kind == Kind::Sync && inside.start > f.start && inside.start < f.start + f.size)
                Remove(i);
            else
                ++i;
        }
    }
    Settle();
}

void ContainerReception::SetHeaderOK(bool ok)
{
    if (m_bHeaderState != ok) {
        m_bHeaderState = ok;
        m_bHeaderOK.store(ok, std::memory_order_release);
    }
}

void ContainerReception::Remove(uint32_t index)
{
    for (uint32_t i = index + 1; i < m_uiFrames; ++i)
        m_Frames[i - 1] = m_Frames[i];
    --m_uiFrames;
    m_uiVictim = kOpenFrames;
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
                m_stats.generalPictureCounter = ReadU16LE(b + offset + 8);
                m_stats.generalTimeStamp = ReadU32LE(b + offset + 10);
                UpdatePeriod(m_stats.generalTimeStamp);
            }
            break;
        case PARTID_REPLY:
            m_sink.ReplyPartReceived(b + offset, std::min(partLength, kReplyPartMaxBytes));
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
        ++m_stats.framesInPeriod;
        CheckPictureCounter(m_stats.generalPictureCounter, true);
    }
    if (hasProfile && m_sink.ScannerViewScanZeph(b, size))
        ++m_stats.FrmCnt;
    if (hasImage && m_sink.ScannerViewCamera(b, size))
        ++m_stats.FrmCnt;
}

void ContainerReception::UpdatePeriod(uint32_t timeStamp)
{
    m_stats.period = timeStamp - m_stats.lastTimeStamp;
    m_stats.maxPeriod = std::max(m_stats.maxPeriod, m_stats.period);
    m_stats.minPeriod = std::min(m_stats.minPeriod, m_stats.period);
    m_stats.lastTimeStamp = timeStamp;
}

void ContainerReception::CheckPictureCounter(uint32_t newCounter, bool logGap)
{
    const uint32_t last = m_stats.lastPictureCounter;
    if (!IsNextPictureCounter(last, newCounter)) {
        ++m_stats.PicCntErr;
        if (logGap)
            Logf("PicCntErr: %u != %u", last, newCounter);
    }
    m_stats.lastPictureCounter = newCounter;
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
