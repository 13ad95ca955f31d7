/*
 * Keeps the memory behind one buffer handle and the record of its last fill, and moves both
 * through queuing, filling and delivery. The constructors set up the segments, then share one step
 * that sums sizes, reserves the fill lists and creates the error event. SetFilled and
 * SetFilledParts lock and hand over to StoreFillInfo, which replaces the record and raises
 * newData; CopyFilledData ends in the same step after copying another buffer's data, cut to fit.
 * Queuing wipes the record, while leaving the queue keeps it readable. Multi-part and custom
 * queries are refused unless a subclass overrides them.
 */
#include "stream/GenTLBuffer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/BrandingControl.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "stream/StreamTag.h"

namespace GenTLCore {

namespace {

// Numbers the buffers that carry a stream tag, across the process, for their log names.
std::atomic<uint64_t> bufferCounter{0};

// Shared by the multi-part defaults, none of which touches its out pointer: a caller's variable
// stays as it was after a refusal.
GC_ERROR RefuseMultiPartQuery()
{
    return Refuse(GC_ERR_ERROR, "Internal error during multi-part info querying");
}

} // namespace

GenTLBuffer::GenTLBuffer(void *base, size_t size, void *userPointer, bool auxiliary, SharedPtr<StreamTag> streamTag)
{
    segments.push_back(BufferSegment{base, size});
    if (base == nullptr) {
        // The size comes from the consumer: one beyond what a vector can hold would throw
        // length_error, which nobody up the call chain expects; it is out of memory.
        if (size > producerMemory.max_size())
            throw std::bad_alloc();
        // Growing the empty vector value-initialises the bytes, which gives the zero-filled
        // memory. The segment was stored with a null base and can only be completed after this,
        // once the block's address is known.
        producerMemory.resize(size);
        segments[0].base = producerMemory.data();
    }
    this->userPointer = userPointer;
    this->auxiliary = auxiliary;
    Construct(std::move(streamTag));
}

// Copies the list of segments, not the memory they point to, and does not check it;
// AreSegmentsValid is the test for a caller to run first.
GenTLBuffer::GenTLBuffer(const std::vector<BufferSegment> &segmentList, void *userPointer,
                         SharedPtr<StreamTag> streamTag)
{
    segments = segmentList;
    composite = true;
    this->userPointer = userPointer;
    Construct(std::move(streamTag));
}

// The steps both constructors share once the segments stand.
void GenTLBuffer::Construct(SharedPtr<StreamTag> streamTag)
{
    if (streamTag) {
        // fetch_add returns the value before the addition, so the first tagged buffer gets 1. The
        // atomic step keeps serials distinct when streams create buffers at the same time; an
        // untagged buffer uses up no serial and has an empty log name.
        uint64_t serial = bufferCounter.fetch_add(1) + 1;
        logName = MakeBufferName(streamTag->GetID(), streamTag->GetStreamNumber(), serial);
    }
    multiPartSupported = GetBranding()->IsMultiPartSupported();

    totalSize = 0;
    for (const BufferSegment &segment : segments)
        totalSize += segment.size;

    // A fill records at most one piece per segment when it is copied in (CopyFilledData),
    // and one piece when the product reports a whole-buffer fill: reserving that room now
    // keeps the delivery path free of allocation.
    size_t pieces = std::max<size_t>(1, segments.size());
    partFills.reserve(pieces);
    copyParts.reserve(pieces);

    // The error event is made here, before the buffer is in the handle pool, so a consumer
    // can register it as soon as it holds the handle. Auxiliary buffers never reach the
    // consumer and have none.
    if (!auxiliary) {
        CreateEvents(true, false, 0);
        SetEventsReady();
    }
}

GenTLBuffer::~GenTLBuffer() = default;

std::string GenTLBuffer::GetID()
{
    // Two hex digits per address byte plus the terminator: 17 characters for an 8-byte pointer.
    char text[2 * sizeof(uintptr_t) + 1];
    std::snprintf(text, sizeof(text), "%" PRIxPTR, reinterpret_cast<uintptr_t>(GetFirstSegmentBase()));
    return text;
}

std::string GenTLBuffer::GetLogName()
{
    return logName;
}

bool GenTLBuffer::HasPort()
{
    return false;
}

std::string GenTLBuffer::GetModuleName()
{
    return "TLBuffer";
}

std::string GenTLBuffer::GetPortName()
{
    return "BufferPort";
}

GC_ERROR GenTLBuffer::GetNumParts(uint32_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartBase(uint32_t, void **)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartSize(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartDataType(uint32_t, PARTDATATYPE_ID *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartDataFormat(uint32_t, uint64_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartDataFormatNamespace(uint32_t, uint64_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartWidth(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartHeight(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartXOffset(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartYOffset(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartXPadding(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartSourceID(uint32_t, uint64_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartRegionID(uint32_t, uint64_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartPurposeID(uint32_t, uint64_t *)
{
    return RefuseMultiPartQuery();
}

GC_ERROR GenTLBuffer::GetPartDeliveredImageHeight(uint32_t, size_t *)
{
    return RefuseMultiPartQuery();
}

void GenTLBuffer::OnFilled()
{
}

GC_ERROR GenTLBuffer::GetCustomBufferInfo(BUFFER_INFO_CMD, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
}

GC_ERROR GenTLBuffer::GetCustomBufferPartInfo(uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE *, void *, size_t *)
{
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetBufferPartInfo: unknown buffer part info command requested");
}

void GenTLBuffer::SetQueued(bool value)
{
    ScopedLock lock(GetModuleMutex());
    queued = value;
    // ResetFill takes the same lock again, which works only because that lock is recursive. With
    // false the fill is kept, and this is how a buffer filled while queued turns into a delivered
    // one.
    if (value)
        ResetFill();
    acquiring = false;
}

bool GenTLBuffer::IsQueued()
{
    ScopedLock lock(GetModuleMutex());
    return queued;
}

void GenTLBuffer::SetAcquiring(bool value)
{
    ScopedLock lock(GetModuleMutex());
    acquiring = value;
}

bool GenTLBuffer::IsAcquiring()
{
    ScopedLock lock(GetModuleMutex());
    return acquiring;
}

void GenTLBuffer::ResetFill()
{
    ScopedLock lock(GetModuleMutex());
    newData = false;
    fillInfo = BufferFillInfo();
    // clear keeps the capacity reserved at construction, so the next fill can be recorded without
    // allocating.
    partFills.clear();
}

void GenTLBuffer::SetFilled(const BufferFillInfo &fill)
{
    ScopedLock lock(GetModuleMutex());
    // An empty list stands for the whole buffer.
    StoreFillInfo(fill, {}, false);
}

void GenTLBuffer::SetFilledParts(const BufferFillInfo &fill, const std::vector<BufferPartFill> &parts)
{
    ScopedLock lock(GetModuleMutex());
    StoreFillInfo(fill, parts, false);
}

// The caller must hold the buffer lock. The piece list, the fill info and newData are all set
// before the hook, so OnFilled sees the complete new fill.
void GenTLBuffer::StoreFillInfo(const BufferFillInfo &fill, const std::vector<BufferPartFill> &parts,
                                bool suppressHook)
{
    if (parts.empty()) {
        BufferPartFill whole;
        whole.sizeFilled = fill.sizeFilled;
        whole.dataSize = fill.dataSize;
        // The single piece spans exactly its data: a fill of 1000 bytes gives an extent of 1000,
        // the distance CopyFilledData would step to a following piece.
        whole.extent = fill.dataSize;
        whole.complete = fill.complete;
        whole.dataLargerThanPiece = fill.dataLargerThanBuffer;
        partFills.clear();
        // Assigning a vector from its own iterators is undefined, so a caller passing partFills
        // itself skips the copy; the list is already in place.
        partFills.push_back(whole);
    } else if (&parts != &partFills) {
        partFills.assign(parts.begin(), parts.end());
    }
    fillInfo = fill;
    newData = true;
    if (!suppressHook && GetBranding()->CallsBufferFilledHook())
        OnFilled();
}

bool GenTLBuffer::HasNewData()
{
    ScopedLock lock(GetModuleMutex());
    return newData;
}

bool GenTLBuffer::HasAccessibleData() const
{
    // Two separate atomic reads, not one snapshot: a queue or fill on another thread can fall
    // between them.
    return newData && !queued;
}

std::vector<BufferSegment> GenTLBuffer::GetSegments() const
{
    return segments;
}

void *GenTLBuffer::GetBase() const
{
    return GetFirstSegmentBase();
}

void *GenTLBuffer::GetFirstSegmentBase() const
{
    return segments.empty() ? nullptr : segments[0].base;
}

size_t GenTLBuffer::GetFirstSegmentSize() const
{
    return segments.empty() ? 0 : segments[0].size;
}

size_t GenTLBuffer::GetTotalSize() const
{
    return totalSize;
}

void *GenTLBuffer::GetUserPointer() const
{
    return userPointer;
}

void *GenTLBuffer::GetConsumerMemory() const
{
    if (composite || !producerMemory.empty())
        return nullptr;
    return GetFirstSegmentBase();
}

size_t GenTLBuffer::GetDataSize() const
{
    return fillInfo.dataSize;
}

bool GenTLBuffer::IsAuxiliary() const
{
    return auxiliary;
}

bool GenTLBuffer::IsComposite() const
{
    return composite;
}

bool GenTLBuffer::AreSegmentsValid(const std::vector<BufferSegment> &segmentList)
{
    if (segmentList.empty())
        return false;
    for (const BufferSegment &segment : segmentList) {
        if (segment.base == nullptr || segment.size == 0)
            return false;
    }
    return true;
}

bool GenTLBuffer::ResizeAuxiliary(size_t size)
{
    ScopedLock lock(GetModuleMutex());
    if (!auxiliary || segments.size() != 1)
        return false;
    // Never shrinks: with 1000 bytes held, a request for 800 succeeds and changes nothing.
    if (segments[0].size >= size)
        return true;
    // Beyond max_size, resize would throw length_error, which the handler below does not catch.
    if (size > producerMemory.max_size())
        return false;
    try {
        // resize keeps the old block untouched when it throws.
        producerMemory.resize(size);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Growing may move the block, so the base is taken afresh and pointers to the old one become
    // invalid. OnMemoryResized comes last so that the subclass sees the new address and size.
    segments[0] = BufferSegment{producerMemory.data(), size};
    totalSize = size;
    OnMemoryResized();
    return true;
}

void GenTLBuffer::CopyFilledData(GenTLBuffer &source)
{
    ScopedLock lock(GetModuleMutex());
    if (&source == this)
        return;

    // A copy, so the cuts below change only what this buffer records and leave the source's own
    // fill intact.
    BufferFillInfo info = source.fillInfo;
    copyParts.clear();
    const uint8_t *sourceBase = static_cast<const uint8_t *>(source.GetFirstSegmentBase());
    // A source without memory counts as zero bytes, which brings every copy length below to 0.
    const uint64_t capacity = sourceBase != nullptr ? source.GetFirstSegmentSize() : 0;

    if (!composite) {
        // Cut to the source's block first, then to the room here. With 1000 bytes claimed, a
        // source block of 800 and room for 600, 600 are copied and marked larger than buffer; with
        // room for 900, 800 are copied and the fill is only incomplete.
        uint64_t length = std::min<uint64_t>(info.dataSize, capacity);
        const uint64_t room = GetFirstSegmentSize();
        if (length > room) {
            info.sizeFilled = std::min<size_t>(info.sizeFilled, room);
            info.dataSize = room;
            info.complete = false;
            info.dataLargerThanBuffer = true;
            length = room;
        } else if (info.dataSize > length) {
            // The source claims more data than its own block holds: record only what was
            // copied, or the consumer would take stale bytes for data.
            info.dataSize = length;
            info.sizeFilled = std::min<size_t>(info.sizeFilled, length);
            info.complete = false;
        }
        if (length != 0)
            std::memcpy(GetFirstSegmentBase(), sourceBase, length);
    } else {
        const std::vector<BufferPartFill> &sourceParts = source.partFills;
        const size_t segmentCount = segments.size();
        const size_t pieceCount = sourceParts.size();
        // Piece i goes to segment i. Segments beyond the last piece receive nothing and get no
        // entry in the list.
        const size_t copyCount = std::min(segmentCount, pieceCount);
        bool truncated = false;
        uint64_t end = 0;
        bool dropAll = false;

        if (pieceCount > segmentCount) {
            bool dataBeyond = false;
            // Surplus pieces matter only if they carry data; empty ones at the end do not make the
            // fill truncated.
            for (size_t i = segmentCount; i < pieceCount; ++i)
                dataBeyond = dataBeyond || sourceParts[i].dataSize != 0;
            if (dataBeyond) {
                // Only possible for a composite buffer without segments. The flags are set here
                // because the block that applies truncated is skipped, and end stays 0, so the
                // recorded data size drops to 0.
                if (copyCount == 0) {
                    info.complete = false;
                    info.dataLargerThanBuffer = true;
                    dropAll = true;
                } else {
                    truncated = true;
                }
            }
        }

        if (!dropAll && copyCount != 0) {
            uint64_t offset = 0;
            uint64_t lastOffset = 0;
            // offset never exceeds capacity, so capacity - offset cannot wrap. Example: capacity
            // 1800, two pieces of size and extent 1000, segments of 1000 and 500. The first is
            // copied whole; the second starts at 1000, is cut to 800 by the source and to 500 by
            // its segment, and sets truncated.
            for (size_t i = 0; i < copyCount; ++i) {
                BufferPartFill piece = sourceParts[i];
                uint64_t length = piece.dataSize;
                if (length > capacity - offset) {
                    // The piece runs past the source's block: only the bytes inside it exist.
                    length = capacity - offset;
                    piece.dataSize = length;
                    piece.sizeFilled = std::min<size_t>(piece.sizeFilled, length);
                    piece.complete = false;
                }
                const uint64_t room = segments[i].size;
                if (length > room) {
                    piece.dataSize = room;
                    piece.sizeFilled = std::min<size_t>(piece.sizeFilled, room);
                    piece.complete = false;
                    piece.dataLargerThanPiece = true;
                    length = room;
                    truncated = true;
                }
                if (length != 0)
                    std::memcpy(segments[i].base, sourceBase + offset, length);
                copyParts.push_back(piece);
                lastOffset = offset;
                // Compared without adding: a product extent near the top of size_t must not
                // wrap the next start back into the block.
                if (piece.extent > capacity - offset)
                    break;
                offset += piece.extent;
            }
            // Position in the source just past the last byte copied, gaps between pieces included:
            // 1000 + 500 = 1500 in the example above. back() is valid because the loop adds a
            // piece on its first pass.
            end = lastOffset + copyParts.back().dataSize;
            if (truncated) {
                info.complete = false;
                info.dataLargerThanBuffer = true;
            }
        }

        // Only ever lowers the size: a claim of 2000 becomes 1500 in that example, while a smaller
        // claim stays.
        if (info.dataSize > end) {
            info.dataSize = end;
            info.sizeFilled = std::min<size_t>(info.sizeFilled, end);
        }
    }

    CopyProductInfo(source);
    // This runs after CopyProductInfo so that newData, which is also read without the lock, turns
    // true only once the product's values are in place. copyParts is empty for a one-block buffer,
    // and StoreFillInfo then makes the single piece from info.
    StoreFillInfo(info, copyParts, true);
}

} // namespace GenTLCore
