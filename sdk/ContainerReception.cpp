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

namespace {

// While a frame start is known, at most this many bytes are held.
constexpr uint32_t kAppendMax = 8404999;
constexpr uint32_t kEndPartBytes = 12;
constexpr uint32_t kPartHeaderBytes = 8;
// General part: picture counter (u16) at payload 0, time stamp (u32) at payload 2.
constexpr uint32_t kGeneralPartMinBytes = kPartHeaderBytes + 6;


uint32_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// Whether the n (< 4) bytes at p could begin a container id.
bool BeginsContainerId(const uint8_t *p, uint32_t n)
{
    static const uint8_t id[4] = {0xFF, 0x01, 0x1A, 0x02};
    return std::memcmp(p, id, n) == 0;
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
    // A smaller configured buffer shrinks every bound, so nothing is written
    // or read beyond it; a frame that cannot fit is dropped and counted.
    appendLimit = std::min(kAppendMax, sizeBytes);
    walkLimit = std::min(BUFFERRXMAX, sizeBytes);
    maxFrameBytes = std::min(kMaxFrameBytes, appendLimit);
    head = 0;
    m_uiScanBuffer = 0;
    validatedOffset = 0;
    crcDoneBytes = 0;
    m_bHeaderOK = false;
    return true;
}

void ContainerReception::Free()
{
    std::free(buffer);
    buffer = nullptr;
    bufferSizeBytes = appendLimit = walkLimit = maxFrameBytes = 0;
    head = 0;
    m_uiScanBuffer = 0;
    validatedOffset = 0;
    crcDoneBytes = 0;
    m_bHeaderOK = false;
}

void ContainerReception::ResetOnLinkUp()
{
    head = 0;
    m_uiScanBuffer = 0;
    validatedOffset = 0;
    crcDoneBytes = 0;
    m_bHeaderOK = false;
    stats.bytesInPeriod = 0;
    stats.maxPeriod = 0;
    stats.minPeriod = 999999;
}

void ContainerReception::DropBuffered()
{
    head = 0;
    m_uiScanBuffer = 0;
    validatedOffset = 0;
    crcDoneBytes = 0;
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

    if (buffer && data && length > 0) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
        uint32_t left = length;
        while (left > 0) {
            if (m_uiScanBuffer == 0) {
                ProcessInPlace(bytes, left);
                break;
            }
            // A frame is buffered: append only what completes it (when its
            // size is known), so the frames behind it in this block are
            // handled in place instead of being copied into the buffer too.
            const uint32_t need = BytesCompletingFront();
            const uint32_t take = need > 0 && need < left ? need : left;
            if (!Append(bytes, take))
                break;  // dropped with the rest of the block
            bytes += take;
            left -= take;
            Process();
        }
        // What is left is at most a partial frame: moving it to the start
        // keeps the next append in the same warm bytes instead of walking
        // through the whole buffer.
        if (head > 0) {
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

uint32_t ContainerReception::BytesCompletingFront() const
{
    if (!m_bHeaderOK || m_uiScanBuffer == 0)
        return 0;
    if (m_uiScanBuffer < kPartHeaderBytes)
        return kPartHeaderBytes - m_uiScanBuffer;  // then the size is known
    const uint8_t *b = Front();
    if (ReadU32LE(b) != CONTAINERID)
        return 0;
    const uint32_t size = ReadU32LE(b + 4);
    if (size < kMinContainerBytes || size > maxFrameBytes || size <= m_uiScanBuffer)
        return 0;  // the walk decides what becomes of it
    return size - m_uiScanBuffer;
}

bool ContainerReception::Append(const uint8_t *data, uint32_t length)
{
    if (m_bHeaderOK) {
        if (uint64_t(m_uiScanBuffer) + length > appendLimit) {
            // The frame in flight cannot be completed in this buffer.
            Logf("m_uiScanBuffer = 0 und  m_bHeaderOK = FALSE");
            m_bHeaderOK = false;
            if (m_uiScanBuffer > 0)
                ++stats.FrmErr;
            head = 0;
            m_uiScanBuffer = 0;
            validatedOffset = 0;
            crcDoneBytes = 0;
            return false;
        }
    } else {
        Logf("m_bHeaderOK == FALSE");
        iFrameSize = kMaxFrameBytes;
        if (uint64_t(m_uiScanBuffer) + length >= kMaxFrameBytes || uint64_t(m_uiScanBuffer) + length > appendLimit) {
            // Searching the block alone: the bytes held so far are given up.
            head = 0;
            m_uiScanBuffer = 0;
            validatedOffset = 0;
            crcDoneBytes = 0;
            if (length > appendLimit)
                return false;
        }
    }
    if (uint64_t(head) + m_uiScanBuffer + length > bufferSizeBytes) {
        std::memmove(buffer, buffer + head, m_uiScanBuffer);
        head = 0;
    }
    std::memcpy(buffer + head + m_uiScanBuffer, data, length);
    m_uiScanBuffer += length;
    return true;
}

void ContainerReception::ProcessInPlace(const uint8_t *data, uint32_t length)
{
    // Nothing is buffered, so the frames that lie whole in this block are
    // handled where the transport received them; only the partial frame at
    // its end is copied, which saves one copy of nearly every byte.
    if (!m_bHeaderOK) {
        Logf("m_bHeaderOK == FALSE");
        iFrameSize = kMaxFrameBytes;
    }
    external = data;
    m_uiScanBuffer = length;
    Process();
    const uint8_t *rest = external;
    const uint32_t restLength = m_uiScanBuffer;
    external = nullptr;
    head = 0;
    m_uiScanBuffer = 0;
    if (restLength == 0)
        return;
    if (restLength > appendLimit) {
        if (m_bHeaderOK) {
            Logf("m_uiScanBuffer = 0 und  m_bHeaderOK = FALSE");
            ++stats.FrmErr;
        }
        m_bHeaderOK = false;
        validatedOffset = 0;
        crcDoneBytes = 0;
        return;
    }
    std::memcpy(buffer, rest, restLength);
    m_uiScanBuffer = restLength;
}

void ContainerReception::DropFront(uint32_t count)
{
    count = std::min(count, m_uiScanBuffer);
    if (external)
        external += count;
    else
        head += count;
    m_uiScanBuffer -= count;
    if (m_uiScanBuffer == 0)
        head = 0;
    validatedOffset = 0;
    crcDoneBytes = 0;
}

void ContainerReception::Process()
{
    // Every pass either removes bytes, finds a frame start or waits, so the
    // loop ends; frames behind a removed one are handled in the same call
    // instead of waiting for the next block.
    while (m_uiScanBuffer > 0) {
        if (!m_bHeaderOK && !Resynchronise())
            return;
        if (m_uiScanBuffer < kPartHeaderBytes)
            return;
        const uint32_t first = ReadU32LE(Front());
        const bool walk = (first == CONTAINERID || first == CONTAINERSYNCID) &&
                          (sink.IsTableLoaded() || sink.IsProductionMode());
        if ((walk ? WalkContainer() : FrameStep()) == Step::Wait)
            return;
    }
}

bool ContainerReception::Resynchronise()
{
    const uint8_t *b = Front();
    const uint32_t n = m_uiScanBuffer;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rest = n - i;
        if (rest >= 4 && ReadU32LE(b + i) == CONTAINERID) {
            if (rest < 8) {
                DropFront(i);  // the size is still to come
                return false;
            }
            const uint32_t size = ReadU32LE(b + i + 4);
            if (size < kMinContainerBytes || size >= kMaxFrameBytes)
                continue;
            if (size > maxFrameBytes) {
                ++stats.FrmErr;  // a real container, but larger than this buffer holds
                continue;
            }
            Logf("CONTAINERID found at index %u", i);
            iFrameSize = size;
        } else if (rest >= 2 && b[i] == 0x07 && b[i + 1] == 0x19) {
            if (rest < 6) {
                DropFront(i);
                return false;
            }
            // All four length bytes count: a high byte must not pass as a
            // huge frame, nor be masked into a small one.
            const uint32_t length = ReadU32LE(b + i + 2);
            if (length < kMinLinFrameBytes || length > maxFrameBytes)
                continue;
            iFrameSize = length;
        } else if ((rest < 4 && BeginsContainerId(b + i, rest)) || (rest == 1 && b[i] == 0x07)) {
            // A start cut by the end of the block is kept for the next one.
            DropFront(i);
            return false;
        } else {
            continue;
        }
        ++stats.SyncCnt;
        m_bHeaderOK = true;
        DropFront(i);
        return true;
    }
    head = 0;
    m_uiScanBuffer = 0;
    validatedOffset = 0;
    crcDoneBytes = 0;
    return false;
}

ContainerReception::Step ContainerReception::FrameError(uint32_t size, uint64_t nextOffset)
{
    Logf("no valid size deleting the memory until the containerid index");
    Logf("m_uiScanBuffer %uuiNextIDOffset %llu iFrameSize %u", m_uiScanBuffer,
         static_cast<unsigned long long>(nextOffset), size);
    ++stats.FrmErr;
    m_bHeaderOK = false;
    DropFront(8);
    return Step::Progress;
}

ContainerReception::Step ContainerReception::WalkContainer()
{
    const uint8_t *b = Front();
    const uint32_t n = std::min(m_uiScanBuffer, walkLimit);
    const uint32_t id = ReadU32LE(b);
    const uint32_t size = ReadU32LE(b + 4);

    if (id == CONTAINERSYNCID) {
        Logf("CONTAINERSYNCID");
        if (size < kPartHeaderBytes || size > maxFrameBytes)
            return FrameError(size, size);
        if (size > m_uiScanBuffer)
            return Step::Wait;
        iFrameSize = size;
        sink.SyncContainerReceived();
        DropFront(size);  // this sync container only
        return Step::Progress;
    }
    if (id != CONTAINERID) {
        m_bHeaderOK = false;
        return Step::Progress;
    }
    if (size < kMinContainerBytes || size > maxFrameBytes)
        return FrameError(size, size);

    // The CRC runs over each block as it arrives, while its bytes are still
    // in the cache, instead of once more over the whole container at its end.
    const uint32_t crcEnd = std::min(n, size - 4);
    if (crcDoneBytes < crcEnd) {
        crcRegister = CalculateCRC(crcDoneBytes ? crcRegister : kContainerCrcInit, b + crcDoneBytes,
                                   crcEnd - crcDoneBytes);
        crcDoneBytes = crcEnd;
    }

    // Part headers are checked as they arrive; a partial container is not
    // walked again from its start. Offsets in 64 bits: a part length near
    // 4 GiB must not wrap below the container's size.
    uint64_t offset = std::max<uint64_t>(kPartHeaderBytes, validatedOffset);
    while (offset + kPartHeaderBytes <= n) {
        if (offset + kPartHeaderBytes > size)
            return FrameError(size, offset + kPartHeaderBytes);
        const uint32_t partId = ReadU32LE(b + offset);
        const uint32_t partLength = ReadU32LE(b + offset + 4);
        const uint64_t end = offset + partLength;
        if (partLength < kPartHeaderBytes || end > size)
            return FrameError(size, end);
        if (partId == CONTAINERENDID) {
            // The end part closes the container exactly at its declared size.
            if (partLength != kEndPartBytes || end != size)
                return FrameError(size, end);
            if (size > n) {
                validatedOffset = static_cast<uint32_t>(offset);
                return Step::Wait;
            }
            HandleCompleteContainer(size);
            return Step::Progress;
        }
        if (end == size)
            return FrameError(size, end);  // no room left for the end part
        offset = end;
    }
    validatedOffset = static_cast<uint32_t>(offset);
    return Step::Wait;
}

void ContainerReception::HandleCompleteContainer(uint32_t size)
{
    const uint8_t *b = Front();
    iFrameSize = size;
    // The walk has run the CRC up to the trailer (size - 4 bytes).
    const uint32_t trailer = (uint32_t(b[size - 4]) << 24) | (uint32_t(b[size - 3]) << 16) |
                             (uint32_t(b[size - 2]) << 8) | b[size - 1];
    if (crcDoneBytes != size - 4 || crcRegister != trailer) {
        ++stats.CRCErr;
        DropFront(size);
        return;
    }

    // Only now, with the whole container there and its CRC right, are its
    // parts acted on, and each exactly once.
    bool hasProfile = false;
    bool hasImage = false;
    const uint32_t partsEnd = size - kEndPartBytes;
    for (uint32_t offset = kPartHeaderBytes; offset < partsEnd;) {
        const uint32_t partId = ReadU32LE(b + offset);
        const uint32_t partLength = ReadU32LE(b + offset + 4);  // checked by the walk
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
    DropFront(size);
}

ContainerReception::Step ContainerReception::FrameStep()
{
    const uint8_t *b = Front();
    const uint32_t n = m_uiScanBuffer;
    if (b[0] == 0x07 && b[1] == 0x19) {
        const uint32_t length = ReadU32LE(b + 2);
        if (length < kMinLinFrameBytes || length > maxFrameBytes) {
            m_bHeaderOK = false;
            DropFront(2);
            return Step::Progress;
        }
        iFrameSize = length;
        if (length > n)
            return Step::Wait;
        if (!sink.IsTableLoaded()) {
            // Bytes 6 on are the table's "LIN1DD" magic, not a picture counter
            // and time stamp: they do not feed the counter statistics, or
            // every link up would count a gap.
            if (FrameCheck(b, length)) {
                Logf("LinearizationData: OK");
                sink.LinearisationFrameReceived(b + 6, length - kMinLinFrameBytes);
            } else {
                ++stats.CRCErr;
                Logf("LinearizationData: NOT OK");
                sink.LinearisationFrameRefused();
                // A table that lost bytes on the way is completed by whatever
                // came next, often the start of the table sent again: only the
                // start found here goes, and the search for the next one runs
                // over the rest.
                DropFront(2);
                m_bHeaderOK = false;
                return Step::Progress;
            }
        }
        // Never more than is buffered: length was checked against n above.
        DropFront(length);
        m_bHeaderOK = false;
        return Step::Progress;
    }

    // A container or sync container before the table: dropped whole, by its
    // own size, once it has arrived.
    const uint32_t id = ReadU32LE(b);
    if (id != CONTAINERID && id != CONTAINERSYNCID) {
        m_bHeaderOK = false;
        return Step::Progress;
    }
    const uint32_t size = ReadU32LE(b + 4);
    const uint32_t minimum = id == CONTAINERID ? kMinContainerBytes : kPartHeaderBytes;
    if (size < minimum || size > maxFrameBytes)
        return FrameError(size, size);
    iFrameSize = size;
    if (size > n)
        return Step::Wait;
    DropFront(size);
    m_bHeaderOK = false;
    return Step::Progress;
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
