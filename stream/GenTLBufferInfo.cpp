// The buffer's information queries: buffer, part, segment and stacked information, and the
// chunk list. Everything here runs under the buffer lock, on the consumer's thread.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/LastError.h"
#include "core/ScopedLock.h"
#include "stream/ChunkTrailers.h"
#include "stream/GenTLBuffer.h"

namespace GenTLCore {

namespace {

// The refusal texts live here as named constants; the segment texts are each used on more than one
// path, so the same mistake yields the same words whether or not the buffer holds data.
const char *const kInfoNotAvailable =
    "GetBufferInfo: attempt to query data-related info about a buffer which contains no data or is currently "
    "owned by the acquisition engine";
const char *const kPartInfoNotAvailable =
    "GetBufferPartInfo: attempt to query data-related info about a buffer which contains no data or is currently "
    "owned by the acquisition engine";
// Used for composite buffers, where the index counts real memory segments. The next text is its
// counterpart for contiguous buffers, where the index counts virtual pieces of one block.
const char *const kRealSegmentIndex =
    "GetBufferSegmentInfo: invalid segment index, exceeding number of real segments in composite buffer";
const char *const kVirtualSegmentIndex =
    "GetBufferSegmentInfo: invalid segment index, exceeding number of virtual segments in contiguous buffer";
const char *const kUnknownSegmentCommand = "GetBufferSegmentInfo: unknown segment info command requested";

// The GenTL 1.5 numbers of the region and purpose commands, still sent by older consumers.
constexpr BUFFER_PART_INFO_CMD kLegacyPartRegionId = 3300;
// Both legacy numbers lie above BUFFER_PART_INFO_CUSTOM_ID, which is 1000 in the GenTL header.
// They therefore need their own case labels in AnswerPartInfo; without them 3300 and 3301 would
// fall through to the custom range and reach GetCustomBufferPartInfo.
constexpr BUFFER_PART_INFO_CMD kLegacyPartPurposeId = 3301;

// Commands whose answer depends on the delivered payload.
bool IsDataCommand(BUFFER_INFO_CMD command)
{
    // The cases listed here describe the buffer itself or its place in the queue, so GetBufferInfo
    // answers them even before a payload has arrived.
    switch (command) {
    case BUFFER_INFO_BASE:
    case BUFFER_INFO_SIZE:
    case BUFFER_INFO_USER_PTR:
    case BUFFER_INFO_NEW_DATA:
    case BUFFER_INFO_IS_QUEUED:
    case BUFFER_INFO_IS_ACQUIRING:
    case BUFFER_INFO_TLTYPE:
    case BUFFER_INFO_IS_COMPOSITE:
        return false;
    default:
        // A standard command not listed above counts as data-dependent, BUFFER_INFO_WIDTH for
        // example. Commands outside the standard range yield false, so custom and unknown ones
        // pass the early check in GetBufferInfo and are sorted out after its switch. A new
        // payload-free command needs a case above, and one numbered past BUFFER_INFO_IS_COMPOSITE
        // needs this upper bound moved.
        return command >= BUFFER_INFO_BASE && command <= BUFFER_INFO_IS_COMPOSITE;
    }
}

// Runs a product getter and copies its value only when it succeeded.
template <typename T, typename Getter, typename Copy>
GC_ERROR FromGetter(Getter getter, Copy copy)
{
    // T cannot be deduced from the two callables, so each call names it. Value initialization
    // gives the getter a zero or empty value to start from.
    T value{};
    GC_ERROR err = getter(&value);
    // The getter's error is passed on unchanged and the copy step is skipped, so the consumer's
    // type, buffer and size are not touched by a failed getter.
    if (err != GC_ERR_SUCCESS)
        return err;
    return copy(value);
}

// The thread's last error as it stands, "No Error" when there is none or no store.
ThreadErrorRecord SaveLastError()
{
    // The record is replaced as a whole when GetLastError returns false, so nothing it may have
    // written before failing leaks into the state that is restored later.
    ThreadErrorRecord saved;
    if (!GetLastError(saved))
        saved = ThreadErrorRecord();
    return saved;
}

} // namespace

// Answers one buffer query in three stages: refuse payload commands when no payload is accessible,
// answer the standard commands from fields or through a getter, then hand the custom range to
// GetCustomBufferInfo. It is also the per-entry worker of GetBufferInfoStacked.
GC_ERROR GenTLBuffer::GetBufferInfo(BUFFER_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    // GetBufferInfoStacked calls in while already holding this same mutex, so the mutex has to
    // allow the owning thread to lock it again.
    ScopedLock lock(GetModuleMutex());
    const bool accessible = HasAccessibleData();
    if (!accessible && IsDataCommand(command))
        return Refuse(GC_ERR_NOT_AVAILABLE, kInfoNotAvailable);

    // These helpers bind the consumer's type, buffer and size by reference, so each case supplies
    // only the value. They must not outlive the call.
    auto sizeT = [&](size_t v) { return CopyInfoSizeT(type, buffer, size, v); };
    auto uint64 = [&](uint64_t v) { return CopyInfoUInt64(type, buffer, size, v); };
    auto bool8 = [&](bool v) { return CopyInfoBool8(type, buffer, size, v); };

    switch (command) {
    case BUFFER_INFO_BASE:
        // A composite buffer has several memory segments and no single base address; its addresses
        // come from GetBufferSegmentInfo instead. The empty test also keeps segments[0] below from
        // being read when there is no segment.
        if (composite || segments.empty())
            return Refuse(GC_ERR_NO_DATA, "GetBufferInfo: base address query not applicable for composite buffers");
        return CopyInfoPtr(type, buffer, size, segments[0].base);
    case BUFFER_INFO_SIZE:
        return sizeT(totalSize);
    case BUFFER_INFO_USER_PTR:
        return CopyInfoPtr(type, buffer, size, userPointer);
    case BUFFER_INFO_TIMESTAMP:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetTimestamp(v); }, uint64);
    case BUFFER_INFO_NEW_DATA:
        // This command is not covered by the payload check above, so it carries its own condition.
        // A buffer that is not queued gets an answer even if it holds no data.
        if (queued)
            return Refuse(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: attempt to query new data status for buffer which is "
                                                "currently owned by the acquisition engine");
        return bool8(newData);
    case BUFFER_INFO_IS_QUEUED:
        return bool8(queued);
    case BUFFER_INFO_IS_ACQUIRING:
        return bool8(acquiring);
    case BUFFER_INFO_IS_INCOMPLETE:
        // The fill record stores completeness, while the command asks for the opposite, hence the
        // negation.
        return bool8(!fillInfo.complete);
    case BUFFER_INFO_TLTYPE:
        return CopyInfoString(type, buffer, size, GetBranding()->GetTLType());
    case BUFFER_INFO_SIZE_FILLED:
        return sizeT(fillInfo.sizeFilled);
    case BUFFER_INFO_WIDTH:
        return FromGetter<size_t>([&](size_t *v) { return GetWidth(v); }, sizeT);
    case BUFFER_INFO_HEIGHT:
        return FromGetter<size_t>([&](size_t *v) { return GetHeight(v); }, sizeT);
    case BUFFER_INFO_XOFFSET:
        return FromGetter<size_t>([&](size_t *v) { return GetXOffset(v); }, sizeT);
    case BUFFER_INFO_YOFFSET:
        return FromGetter<size_t>([&](size_t *v) { return GetYOffset(v); }, sizeT);
    case BUFFER_INFO_XPADDING:
        return FromGetter<size_t>([&](size_t *v) { return GetXPadding(v); }, sizeT);
    case BUFFER_INFO_YPADDING:
        return FromGetter<size_t>([&](size_t *v) { return GetYPadding(v); }, sizeT);
    case BUFFER_INFO_FRAMEID:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetFrameID(v); }, uint64);
    case BUFFER_INFO_IMAGEPRESENT:
        return FromGetter<bool>([&](bool *v) { return GetImagePresent(v); }, bool8);
    case BUFFER_INFO_IMAGEOFFSET:
        return FromGetter<size_t>([&](size_t *v) { return GetImageOffset(v); }, sizeT);
    case BUFFER_INFO_PAYLOADTYPE:
        // The identifier goes through uint32_t before it is widened to size_t, so a set top bit is
        // not sign-extended: 0x80000000 is reported as 2147483648 on a 64-bit build too. The pixel
        // format namespace below is treated the same way.
        return FromGetter<PAYLOADTYPE_INFO_ID>([&](PAYLOADTYPE_INFO_ID *v) { return GetPayloadType(v); },
                                               [&](PAYLOADTYPE_INFO_ID v) { return sizeT(static_cast<uint32_t>(v)); });
    case BUFFER_INFO_PIXELFORMAT:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetPixelFormat(v); }, uint64);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        return FromGetter<PIXELFORMAT_NAMESPACE_ID>(
            [&](PIXELFORMAT_NAMESPACE_ID *v) { return GetPixelFormatNamespace(v); },
            [&](PIXELFORMAT_NAMESPACE_ID v) { return uint64(static_cast<uint32_t>(v)); });
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
        return FromGetter<size_t>([&](size_t *v) { return GetDeliveredImageHeight(v); }, sizeT);
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
        return FromGetter<size_t>([&](size_t *v) { return GetDeliveredChunkPayloadSize(v); }, sizeT);
    case BUFFER_INFO_CHUNKLAYOUTID:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetChunkLayoutID(v); }, uint64);
    case BUFFER_INFO_FILENAME:
        return FromGetter<std::string>([&](std::string *v) { return GetFileName(v); },
                                       [&](const std::string &v) { return CopyInfoString(type, buffer, size, v); });
    case BUFFER_INFO_PIXEL_ENDIANNESS:
        // Unlike the payload type and the namespace, the endianness is reported as a signed 32-bit
        // integer, so the consumer sees a different data type here.
        return FromGetter<PIXELENDIANNESS_ID>([&](PIXELENDIANNESS_ID *v) { return GetPixelEndianness(v); },
                                              [&](PIXELENDIANNESS_ID v) { return CopyInfoInt32(type, buffer, size, v); });
    case BUFFER_INFO_DATA_SIZE:
        return sizeT(fillInfo.dataSize);
    case BUFFER_INFO_TIMESTAMP_NS:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetTimestampNs(v); }, uint64);
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
        return bool8(fillInfo.dataLargerThanBuffer);
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
        return FromGetter<bool>([&](bool *v) { return ContainsChunkData(v); }, bool8);
    case BUFFER_INFO_IS_COMPOSITE:
        return bool8(composite);
    default:
        break;
    }
    // Custom commands get here without any payload check, because IsDataCommand returns false for
    // them. GetCustomBufferInfo can therefore be called on a buffer without accessible data.
    // Numbers between the standard and the custom range are refused as not implemented.
    if (command >= BUFFER_INFO_CUSTOM_ID)
        return GetCustomBufferInfo(command, type, buffer, size);
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetBufferInfo: unknown buffer info command requested");
}

// The checks run in a fixed order, support, pointer, then data, so a transport layer without
// multi-part payloads reports that first, even for a null pointer. The count is written by
// GetNumParts alone; a refusal here leaves it untouched.
GC_ERROR GenTLBuffer::GetNumBufferParts(uint32_t *count)
{
    ScopedLock lock(GetModuleMutex());
    if (!multiPartSupported)
        return Refuse(GC_ERR_NOT_IMPLEMENTED,
                      "GetNumBufferParts: this transport layer implementation does not support multi-part payloads.");
    if (count == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumBufferParts: invalid num_parts pointer");
    if (!HasAccessibleData())
        return Refuse(GC_ERR_NOT_AVAILABLE,
                      "GetNumBufferParts: attempt to query data-related info about a buffer which contains no data or "
                      "is currently owned by the acquisition engine");
    return GetNumParts(count);
}

GC_ERROR GenTLBuffer::GetBufferPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE *type,
                                        void *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    if (!multiPartSupported)
        return Refuse(GC_ERR_NOT_IMPLEMENTED,
                      "GetBufferPartInfo: this transport layer implementation does not support multi-part payloads.");
    // Support is tested once before this point, and AnswerPartInfo neither repeats the test nor
    // takes the lock. A new caller has to do both first.
    return AnswerPartInfo(part, command, type, buffer, size);
}

// The part query once multi-part support is known; the stacked form starts here.
GC_ERROR GenTLBuffer::AnswerPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                     size_t *size)
{
    // This covers every part command, custom ones included, which differs from GetBufferInfo,
    // where some commands are answered without a payload.
    if (!HasAccessibleData())
        return Refuse(GC_ERR_NOT_AVAILABLE, kPartInfoNotAvailable);

    auto sizeT = [&](size_t v) { return CopyInfoSizeT(type, buffer, size, v); };
    auto uint64 = [&](uint64_t v) { return CopyInfoUInt64(type, buffer, size, v); };

    // The part index is not range-checked here. It goes as received to the getter or the custom
    // handler, whose error code is then returned to the consumer.
    switch (command) {
    case BUFFER_PART_INFO_BASE:
        return FromGetter<void *>([&](void **v) { return GetPartBase(part, v); },
                                  [&](void *v) { return CopyInfoPtr(type, buffer, size, v); });
    case BUFFER_PART_INFO_DATA_SIZE:
        return FromGetter<size_t>([&](size_t *v) { return GetPartSize(part, v); }, sizeT);
    case BUFFER_PART_INFO_DATA_TYPE:
        return FromGetter<PARTDATATYPE_ID>([&](PARTDATATYPE_ID *v) { return GetPartDataType(part, v); },
                                           [&](PARTDATATYPE_ID v) { return sizeT(static_cast<uint32_t>(v)); });
    case BUFFER_PART_INFO_DATA_FORMAT:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetPartDataFormat(part, v); }, uint64);
    // The part getter already delivers a 64-bit namespace, so no cast through uint32_t is needed
    // as in the buffer query.
    case BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetPartDataFormatNamespace(part, v); }, uint64);
    case BUFFER_PART_INFO_WIDTH:
        return FromGetter<size_t>([&](size_t *v) { return GetPartWidth(part, v); }, sizeT);
    case BUFFER_PART_INFO_HEIGHT:
        return FromGetter<size_t>([&](size_t *v) { return GetPartHeight(part, v); }, sizeT);
    case BUFFER_PART_INFO_XOFFSET:
        return FromGetter<size_t>([&](size_t *v) { return GetPartXOffset(part, v); }, sizeT);
    case BUFFER_PART_INFO_YOFFSET:
        return FromGetter<size_t>([&](size_t *v) { return GetPartYOffset(part, v); }, sizeT);
    case BUFFER_PART_INFO_XPADDING:
        return FromGetter<size_t>([&](size_t *v) { return GetPartXPadding(part, v); }, sizeT);
    case BUFFER_PART_INFO_SOURCE_ID:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetPartSourceID(part, v); }, uint64);
    case BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT:
        return FromGetter<size_t>([&](size_t *v) { return GetPartDeliveredImageHeight(part, v); }, sizeT);
    // The current and the legacy number share one getter, so both give the same answer. The labels
    // must stay ahead of the custom range test below, which the legacy numbers would also satisfy.
    case BUFFER_PART_INFO_REGION_ID:
    case kLegacyPartRegionId:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetPartRegionID(part, v); }, uint64);
    case BUFFER_PART_INFO_DATA_PURPOSE_ID:
    case kLegacyPartPurposeId:
        return FromGetter<uint64_t>([&](uint64_t *v) { return GetPartPurposeID(part, v); }, uint64);
    default:
        break;
    }
    if (command >= BUFFER_PART_INFO_CUSTOM_ID)
        return GetCustomBufferPartInfo(part, command, type, buffer, size);
    return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetBufferPartInfo: unknown buffer info command requested");
}

// Answers an array of queries under one lock, so no other holder of the mutex can change the
// buffer between two entries. Only a null array or a zero count fails the call as a whole;
// otherwise it returns success even if every entry failed, and the consumer has to look at each
// iResult.
GC_ERROR GenTLBuffer::GetBufferInfoStacked(DS_BUFFER_INFO_STACKED *entries, size_t count)
{
    ScopedLock lock(GetModuleMutex());
    if (entries == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferInfoStacked: invalid info_stacked pointer");
    if (count == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferInfoStacked: zero infos requested");

    // Saved only after the argument checks, so that an error raised by those checks remains the
    // thread's last error. From here on, failures belong to the entries.
    const ThreadErrorRecord saved = SaveLastError();
    for (size_t i = 0; i < count; ++i) {
        // The records are byte-packed: a field of the second entry on is not aligned for its
        // type, so it goes through a local rather than by address.
        DS_BUFFER_INFO_STACKED &entry = entries[i];
        INFO_DATATYPE type = entry.iType;
        size_t size = entry.iSize;
        GC_ERROR result = GetBufferInfo(entry.iInfoCmd, &type, entry.pBuffer, &size);
        // Type and size are written back whether or not the query succeeded, and an entry that
        // fails does not stop the ones after it.
        entry.iType = type;
        entry.iSize = size;
        entry.iResult = result;
    }
    // Puts back the error that stood before the loop. An entry's failure is reported through
    // iResult and must not show up as the last error of a call that returns success.
    SetLastError(saved.code, saved.text);
    return GC_ERR_SUCCESS;
}

// Works like GetBufferInfoStacked, with the multi-part check added in front. Since the lock is
// held and support is known, the entries go straight to AnswerPartInfo instead of through
// GetBufferPartInfo.
GC_ERROR GenTLBuffer::GetBufferPartInfoStacked(DS_BUFFER_PART_INFO_STACKED *entries, size_t count)
{
    ScopedLock lock(GetModuleMutex());
    if (!multiPartSupported)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetBufferPartInfoStacked: this transport layer implementation does not "
                                              "support multi-part payloads.");
    if (entries == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferPartInfoStacked: invalid info_stacked pointer.");
    if (count == 0)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetBufferPartInfoStacked: zero infos requested");

    const ThreadErrorRecord saved = SaveLastError();
    for (size_t i = 0; i < count; ++i) {
        DS_BUFFER_PART_INFO_STACKED &entry = entries[i];
        // Type and size pass through locals for the alignment reason given in
        // GetBufferInfoStacked.
        INFO_DATATYPE type = entry.iType;
        size_t size = entry.iSize;
        GC_ERROR result = AnswerPartInfo(entry.iPartIndex, entry.iInfoCmd, &type, entry.pBuffer, &size);
        entry.iType = type;
        entry.iSize = size;
        entry.iResult = result;
    }
    SetLastError(saved.code, saved.text);
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBuffer::GetNumBufferSegments(uint32_t *count)
{
    ScopedLock lock(GetModuleMutex());
    if (count == nullptr)
        return Refuse(GC_ERR_INVALID_PARAMETER, "GetNumBufferSegments: invalid num_segments pointer");
    // The count depends on the buffer's state. A composite buffer reports its real segments at any
    // time. A contiguous one reports 1, the whole block, until data is accessible, and then the
    // number of part fills: with three fills it goes from 1 to 3. Consumers must not keep a count
    // across deliveries. These limits match the index checks in AnswerSegmentInfo. The result is
    // capped at the 32-bit maximum rather than wrapped.
    size_t n = 1;
    if (composite)
        n = segments.size();
    else if (HasAccessibleData())
        n = partFills.size();
    *count = static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
    return GC_ERR_SUCCESS;
}

GC_ERROR GenTLBuffer::GetBufferSegmentInfo(uint32_t segment, SEGMENT_INFO_CMD command, INFO_DATATYPE *type,
                                           void *buffer, size_t *size)
{
    ScopedLock lock(GetModuleMutex());
    return AnswerSegmentInfo(segment, command, type, buffer, size);
}

// Resolves a segment index in one of two ways: in a composite buffer it selects a real memory
// segment, in a contiguous one a virtual piece described by partFills. The caller must hold the
// lock. The index is checked before the command, so a request wrong in both reports the invalid
// index.
GC_ERROR GenTLBuffer::AnswerSegmentInfo(uint32_t segment, SEGMENT_INFO_CMD command, INFO_DATATYPE *type,
                                        void *buffer, size_t *size)
{
    // This range test relies on the segment commands being numbered without gaps from
    // SEGMENT_INFO_BASE to SEGMENT_INFO_DATA_SIZE. AnswerPartFill depends on it, since its default
    // branch does not recognise unknown commands.
    const bool knownCommand = command >= SEGMENT_INFO_BASE && command <= SEGMENT_INFO_DATA_SIZE;

    // Without a payload only the memory layout is known. Base and size are still answered, from
    // the allocated segments, and a contiguous buffer then has the single index 0, which stands
    // for its whole block.
    if (!HasAccessibleData()) {
        if (composite && segment >= segments.size())
            return Refuse(GC_ERR_INVALID_INDEX, kRealSegmentIndex);
        if (!composite && segment != 0)
            return Refuse(GC_ERR_INVALID_INDEX, kVirtualSegmentIndex);
        if (command == SEGMENT_INFO_BASE)
            return CopyInfoPtr(type, buffer, size, segments[segment].base);
        if (command == SEGMENT_INFO_SIZE)
            return CopyInfoSizeT(type, buffer, size, segments[segment].size);
        // Separates a valid question asked too early from a command that does not exist: the
        // fill-related commands may succeed after a delivery, an unknown one will not.
        if (knownCommand)
            return Refuse(GC_ERR_NOT_AVAILABLE,
                          "GetBufferSegmentInfo: attempt to query data-related info about a buffer which contains no "
                          "data or is currently owned by the acquisition engine");
        return Refuse(GC_ERR_NOT_IMPLEMENTED, kUnknownSegmentCommand);
    }

    if (composite) {
        if (segment >= segments.size())
            return Refuse(GC_ERR_INVALID_INDEX, kRealSegmentIndex);
        if (!knownCommand)
            return Refuse(GC_ERR_NOT_IMPLEMENTED, kUnknownSegmentCommand);
        if (command == SEGMENT_INFO_BASE)
            return CopyInfoPtr(type, buffer, size, segments[segment].base);
        if (command == SEGMENT_INFO_SIZE)
            return CopyInfoSizeT(type, buffer, size, segments[segment].size);
        // The number of fill records can be smaller than the number of real segments. Base and
        // size were answered above because they do not need a record; the remaining commands do.
        if (segment >= partFills.size())
            return Refuse(GC_ERR_ERROR, "GetBufferSegmentInfo: missing info about given buffer segment");
        return AnswerPartFill(partFills[segment], command, type, buffer, size);
    }

    // With data present, the valid indexes of a contiguous buffer come from the fill records and
    // no longer from the single block.
    if (segment >= partFills.size())
        return Refuse(GC_ERR_INVALID_INDEX, kVirtualSegmentIndex);
    if (!knownCommand)
        return Refuse(GC_ERR_NOT_IMPLEMENTED, kUnknownSegmentCommand);
    if (command == SEGMENT_INFO_BASE || command == SEGMENT_INFO_SIZE) {
        // The virtual segments come from the product's extents. Each is kept inside the
        // block, so no answer sends the consumer reading beyond the buffer's memory.
        const uint64_t blockSize = segments[0].size;
        // Worked example with a block of 1000 bytes and extents 400, 700 and 200. Segment 0 has
        // offset 0 and size 400. Segment 1 has offset 400 and its size is cut from 700 to the 600
        // bytes left. Segment 2 has offset 1000 and size 0, so its base is the address just past
        // the block and nothing may be read there.
        uint64_t offset = 0;
        // Each step adds at most what is left of the block, so offset cannot exceed blockSize and
        // the unsigned subtraction cannot wrap, here or in the size answer below. Adding the raw
        // extents would break both.
        for (uint32_t i = 0; i < segment; ++i)
            offset += std::min<uint64_t>(partFills[i].extent, blockSize - offset);
        if (command == SEGMENT_INFO_BASE)
            return CopyInfoPtr(type, buffer, size, static_cast<uint8_t *>(segments[0].base) + offset);
        return CopyInfoSizeT(type, buffer, size, std::min<uint64_t>(partFills[segment].extent, blockSize - offset));
    }
    return AnswerPartFill(partFills[segment], command, type, buffer, size);
}

// Answers the commands that need a fill record, for real and virtual segments alike. Callers must
// have answered base and size and refused unknown commands already.
GC_ERROR GenTLBuffer::AnswerPartFill(const BufferPartFill &piece, SEGMENT_INFO_CMD command, INFO_DATATYPE *type,
                                     void *buffer, size_t *size)
{
    switch (command) {
    case SEGMENT_INFO_IS_INCOMPLETE:
        // Unknown completeness is a third state beside complete and incomplete. It is tested first
        // so that the complete flag is not reported when it carries no meaning.
        if (piece.completenessUnknown)
            return Refuse(GC_ERR_NOT_AVAILABLE, "GetBufferSegmentInfo: completeness of the segment is unknown");
        return CopyInfoBool8(type, buffer, size, !piece.complete);
    case SEGMENT_INFO_SIZE_FILLED:
        return CopyInfoSizeT(type, buffer, size, piece.sizeFilled);
    // Given the checks in AnswerSegmentInfo, only SEGMENT_INFO_DATA_SIZE gets this far. A new
    // segment command needs its own case, or it would be answered with the data size.
    default:
        return CopyInfoSizeT(type, buffer, size, piece.dataSize);
    }
}

GC_ERROR GenTLBuffer::GetBufferChunkData(SINGLE_CHUNK_DATA *chunks, size_t *count)
{
    ScopedLock lock(GetModuleMutex());
    // The accessibility is evaluated here, under the lock, while the chunk test and the list
    // itself are passed as callables for AnswerBufferChunkData to use. They capture this and are
    // meant for the duration of the call. The consumer's array and count are handed on unchecked.
    return AnswerBufferChunkData(
        HasAccessibleData(), [this](bool *value) { return ContainsChunkData(value); },
        [this](std::vector<SINGLE_CHUNK_DATA> &list) { return GetChunkData(list); }, chunks, count);
}

// Hands the first segment, the delivered data size and the payload length to the GEV walk. In a
// composite buffer the later segments are not passed on. No lock is taken here, although fillInfo
// is read, so the caller must hold it.
GC_ERROR GenTLBuffer::GetChunkListGEV(size_t payloadLength, std::vector<SINGLE_CHUNK_DATA> &list)
{
    const BufferSegment first{GetFirstSegmentBase(), GetFirstSegmentSize()};
    return WalkChunkListGEV(first, fillInfo.dataSize, payloadLength, list);
}

// Same inputs and same locking rule as the GEV variant; only the walk for the trailer layout
// differs.
GC_ERROR GenTLBuffer::GetChunkListU3V(size_t payloadLength, std::vector<SINGLE_CHUNK_DATA> &list)
{
    const BufferSegment first{GetFirstSegmentBase(), GetFirstSegmentSize()};
    return WalkChunkListU3V(first, fillInfo.dataSize, payloadLength, list);
}

// Works on the memory range given by the caller and uses neither the first segment nor fillInfo,
// so data and length must already describe the range to be walked.
GC_ERROR GenTLBuffer::GetChunkListGenDC(const void *data, size_t length, std::vector<SINGLE_CHUNK_DATA> &list)
{
    return WalkChunkListGenDC(data, length, list);
}

} // namespace GenTLCore
