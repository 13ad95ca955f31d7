#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "modules/GenTLModule.h"
#include "stream/BufferFillInfo.h"
#include "stream/BufferSegment.h"

namespace GenTLCore {

class StreamTag;

/**
 * \brief The framework's buffer module: the object behind a GenTL buffer handle.
 *
 * Owns the description of the buffer's memory (one block, or the consumer's segments for a
 * composite buffer), the producer memory when the consumer gave none, the buffer's place in
 * the acquisition cycle and the result of the last fill. Everything that depends on the
 * payload (geometry, pixel format, timestamps, parts, chunks) comes from the product's
 * subclass through the hooks below; the framework answers what follows from memory and
 * fill state and applies the state rules.
 *
 * States, as (queued, new data): idle (false, false); waiting (true, false), with acquiring
 * set while the engine holds the buffer; filled in transit (true, true); delivered (false,
 * true). Only a delivered buffer answers the data-related information queries.
 *
 * \context One lock: the recursive handle lock (GetModuleMutex). Lock order: data stream,
 * then buffer; event lock, then buffer. The information queries hold it across the
 * product's getters. The plain accessors take no lock: they read what only construction and
 * ResizeAuxiliary change, and the data stream resizes auxiliary buffers only before its
 * threads run.
 */
class GenTLBuffer : public GenTLModule
{
public:
    /**
     * \brief A one-block buffer over \a base, or over \a size zero bytes of producer memory
     * when \a base is null.
     * \param streamTag Names the buffer in log lines; may be empty.
     * \throw std::bad_alloc
     */
    GenTLBuffer(void *base, size_t size, void *userPointer, bool auxiliary, SharedPtr<StreamTag> streamTag);
    /// A composite buffer over the consumer's segments; never auxiliary.
    GenTLBuffer(const std::vector<BufferSegment> &segmentList, void *userPointer, SharedPtr<StreamTag> streamTag);
    /// Consumer memory is never freed.
    ~GenTLBuffer() override;

    /// The first segment's base address in lower-case hexadecimal, without a prefix.
    std::string GetID() override;
    std::string GetLogName() override;
    /// False: port reads and writes on a buffer are refused.
    bool HasPort() override;
    std::string GetModuleName() override;
    std::string GetPortName() override;

    /**
     * \name Info getters of the current fill
     *
     * Each answers one BUFFER_INFO command. Called only from the information queries, with
     * the buffer lock held, and only while the buffer is delivered. Return 0 with the value
     * written, or a GenTL error code after setting the last error; the framework passes the
     * code on unchanged and copies nothing.
     * @{
     */
    virtual GC_ERROR GetTimestampNs(uint64_t *value) = 0;
    virtual GC_ERROR GetTimestamp(uint64_t *value) = 0;
    virtual GC_ERROR GetWidth(size_t *value) = 0;
    virtual GC_ERROR GetHeight(size_t *value) = 0;
    virtual GC_ERROR GetXOffset(size_t *value) = 0;
    virtual GC_ERROR GetYOffset(size_t *value) = 0;
    virtual GC_ERROR GetXPadding(size_t *value) = 0;
    virtual GC_ERROR GetYPadding(size_t *value) = 0;
    virtual GC_ERROR GetDeliveredImageHeight(size_t *value) = 0;
    virtual GC_ERROR GetFrameID(uint64_t *value) = 0;
    virtual GC_ERROR GetImagePresent(bool *value) = 0;
    virtual GC_ERROR GetImageOffset(size_t *value) = 0;
    virtual GC_ERROR GetPayloadType(PAYLOADTYPE_INFO_ID *value) = 0;
    virtual GC_ERROR GetPixelFormat(uint64_t *value) = 0;
    virtual GC_ERROR GetPixelFormatNamespace(PIXELFORMAT_NAMESPACE_ID *value) = 0;
    virtual GC_ERROR GetDeliveredChunkPayloadSize(size_t *value) = 0;
    virtual GC_ERROR GetChunkLayoutID(uint64_t *value) = 0;
    /// \a value arrives empty.
    virtual GC_ERROR GetFileName(std::string *value) = 0;
    virtual GC_ERROR GetPixelEndianness(PIXELENDIANNESS_ID *value) = 0;
    virtual GC_ERROR ContainsChunkData(bool *value) = 0;
    /** @} */

    /**
     * \name Multi-part getters
     *
     * Same contract as the info getters. GetNumParts receives the consumer's pointer and
     * writes the count into it. The framework never checks a part index: each part getter
     * checks it against its own part count. Defaults: last error GC_ERR_ERROR "Internal
     * error during multi-part info querying", return GC_ERR_ERROR.
     * @{
     */
    virtual GC_ERROR GetNumParts(uint32_t *count);
    virtual GC_ERROR GetPartBase(uint32_t part, void **value);
    virtual GC_ERROR GetPartSize(uint32_t part, size_t *value);
    virtual GC_ERROR GetPartDataType(uint32_t part, PARTDATATYPE_ID *value);
    virtual GC_ERROR GetPartDataFormat(uint32_t part, uint64_t *value);
    virtual GC_ERROR GetPartDataFormatNamespace(uint32_t part, uint64_t *value);
    virtual GC_ERROR GetPartWidth(uint32_t part, size_t *value);
    virtual GC_ERROR GetPartHeight(uint32_t part, size_t *value);
    virtual GC_ERROR GetPartXOffset(uint32_t part, size_t *value);
    virtual GC_ERROR GetPartYOffset(uint32_t part, size_t *value);
    virtual GC_ERROR GetPartXPadding(uint32_t part, size_t *value);
    virtual GC_ERROR GetPartSourceID(uint32_t part, uint64_t *value);
    virtual GC_ERROR GetPartRegionID(uint32_t part, uint64_t *value);
    virtual GC_ERROR GetPartPurposeID(uint32_t part, uint64_t *value);
    virtual GC_ERROR GetPartDeliveredImageHeight(uint32_t part, size_t *value);
    /** @} */

    /**
     * \brief Copy the product's own per-fill values from \a source.
     * \context Called by CopyFilledData under this buffer's lock, after the data was copied
     * and before the fill is recorded; \a source is not locked, its caller keeps it still.
     */
    virtual void CopyProductInfo(GenTLBuffer &source) = 0;
    /// The producer memory was reallocated; called by ResizeAuxiliary under the buffer lock
    /// after the memory and the first segment were updated.
    virtual void OnMemoryResized() = 0;
    /**
     * \brief A fill was recorded by SetFilled or SetFilledParts (never by CopyFilledData),
     * under the buffer lock on the filling thread, only when the branding's
     * CallsBufferFilledHook answers true. Default: nothing.
     */
    virtual void OnFilled();
    /**
     * \brief The chunks of the current fill, appended to \a list (which arrives empty).
     * \context Buffer lock held; only for a delivered buffer whose ContainsChunkData
     * answered true. The list goes to the consumer unchanged; an error passes on unchanged.
     */
    virtual GC_ERROR GetChunkData(std::vector<SINGLE_CHUNK_DATA> &list) = 0;
    /**
     * \brief BUFFER_INFO commands from 1000 on, in every state; the arguments are the
     * caller's, unchanged, and the hook follows the get-info size rules itself.
     * Default: GC_ERR_NOT_IMPLEMENTED.
     */
    virtual GC_ERROR GetCustomBufferInfo(BUFFER_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /// BUFFER_PART_INFO commands from 1000 on, for a delivered buffer; as
    /// GetCustomBufferInfo. Default: GC_ERR_NOT_IMPLEMENTED.
    virtual GC_ERROR GetCustomBufferPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE *type,
                                             void *buffer, size_t *size);

    /**
     * \name Fill state
     *
     * Called by the data stream, the new-buffer event and the product's acquisition thread.
     * All but StoreFillInfo and HasAccessibleData take the buffer lock.
     * @{
     */
    /// Queuing (true) discards the fill; both values clear acquiring.
    void SetQueued(bool value);
    bool IsQueued();
    void SetAcquiring(bool value);
    bool IsAcquiring();
    /// Drops the fill: no new data, zero fill info, no part fills.
    void ResetFill();
    /// Records a fill of the whole buffer as one piece, then runs OnFilled when the
    /// branding asks for it.
    void SetFilled(const BufferFillInfo &fill);
    /// As SetFilled with a piece per part or segment; an empty list means one piece made
    /// from \a fill.
    void SetFilledParts(const BufferFillInfo &fill, const std::vector<BufferPartFill> &parts);
    /// As SetFilledParts for a caller that holds the buffer lock; OnFilled runs only when
    /// \a suppressHook is false (and the branding asks for it).
    void StoreFillInfo(const BufferFillInfo &fill, const std::vector<BufferPartFill> &parts, bool suppressHook);
    bool HasNewData();
    /// New data and not queued, read without the lock: the answer may be changing.
    bool HasAccessibleData() const;
    /** @} */

    /// \name Memory (no lock)
    /// @{
    std::vector<BufferSegment> GetSegments() const;
    void *GetBase() const;
    void *GetFirstSegmentBase() const;
    size_t GetFirstSegmentSize() const;
    size_t GetTotalSize() const;
    void *GetUserPointer() const;
    /// The memory the consumer announced; null for producer memory and composite buffers.
    void *GetConsumerMemory() const;
    /// The last fill's data size.
    size_t GetDataSize() const;
    bool IsAuxiliary() const;
    bool IsComposite() const;
    /// A non-empty list whose every segment has a base and a size.
    static bool AreSegmentsValid(const std::vector<BufferSegment> &segmentList);
    /// @}

    /**
     * \brief Grows an auxiliary buffer's producer memory to at least \a size bytes.
     * \return false for a consumer or composite buffer and when memory runs out (nothing
     *         changes then); true otherwise, also when it was large enough already
     */
    bool ResizeAuxiliary(size_t size);

    /**
     * \brief Takes over the fill of \a source: its data, its part fills and (through
     * CopyProductInfo) its product values, cut to what this buffer holds.
     *
     * The source's data is read from its first segment. A destination too small for it keeps
     * what fits and is marked incomplete and larger than buffer; the recorded sizes never
     * claim more than was copied. OnFilled does not run.
     *
     * \context Under this buffer's lock only; the caller keeps \a source from changing (the
     * new-buffer event holds its own lock). Allocates nothing.
     */
    void CopyFilledData(GenTLBuffer &source);

    /**
     * \name Information queries
     *
     * DSGetBufferInfo, DSGetNumBufferParts, DSGetBufferPartInfo, the stacked forms,
     * DSGetNumBufferSegments and DSGetBufferSegmentInfo, forwarded by the data stream with
     * its own lock held. Each holds the buffer lock for its whole run; every refusal sets
     * the last error, returns its code and writes nothing to the caller's buffer or size.
     * @{
     */
    GC_ERROR GetBufferInfo(BUFFER_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    GC_ERROR GetNumBufferParts(uint32_t *count);
    GC_ERROR GetBufferPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                               size_t *size);
    /// Answers every entry (its iResult holds the outcome), returns 0 and leaves the
    /// thread's last error as it was before the call.
    GC_ERROR GetBufferInfoStacked(DS_BUFFER_INFO_STACKED *entries, size_t count);
    GC_ERROR GetBufferPartInfoStacked(DS_BUFFER_PART_INFO_STACKED *entries, size_t count);
    GC_ERROR GetNumBufferSegments(uint32_t *count);
    GC_ERROR GetBufferSegmentInfo(uint32_t segment, SEGMENT_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                                  size_t *size);
    /**
     * \brief DSGetBufferChunkData: the chunks that GetChunkData lists for a delivered buffer.
     * \param chunks The consumer's array, or null to ask for the count.
     * \param count In: the array's capacity in entries; out: the number of chunks. Written
     *        only on success.
     */
    GC_ERROR GetBufferChunkData(SINGLE_CHUNK_DATA *chunks, size_t *count);
    /** @} */

    /**
     * \name Chunk-trailer walkers for the product's GetChunkData
     *
     * \a payloadLength is the number of bytes, from the start of the first segment, that the
     * chunk layout covers; it may not exceed the fill's data size or the first segment. The
     * chunks are appended from the last in memory to the first, offsets counted from the
     * first segment's base; after a layout failure the chunks found stay in the list.
     * @{
     */
    /// Big-endian trailers (the GigE Vision layout).
    GC_ERROR GetChunkListGEV(size_t payloadLength, std::vector<SINGLE_CHUNK_DATA> &list);
    /// Little-endian trailers (the USB3 Vision layout).
    GC_ERROR GetChunkListU3V(size_t payloadLength, std::vector<SINGLE_CHUNK_DATA> &list);
    /// Little-endian trailers of any block (GenDC chunk data); offsets relative to \a data.
    static GC_ERROR GetChunkListGenDC(const void *data, size_t length, std::vector<SINGLE_CHUNK_DATA> &list);
    /** @} */

private:
    void Construct(SharedPtr<StreamTag> streamTag);
    GC_ERROR AnswerSegmentInfo(uint32_t segment, SEGMENT_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                               size_t *size);
    GC_ERROR AnswerPartFill(const BufferPartFill &piece, SEGMENT_INFO_CMD command, INFO_DATATYPE *type,
                            void *buffer, size_t *size);
    GC_ERROR AnswerPartInfo(uint32_t part, BUFFER_PART_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                            size_t *size);

    std::string logName;
    std::vector<BufferSegment> segments;
    size_t totalSize = 0;
    bool composite = false;
    void *userPointer = nullptr;
    std::vector<uint8_t> producerMemory;
    bool auxiliary = false;
    // newData and queued are also read without the lock (HasAccessibleData); the fill info
    // and part fills only under it.
    std::atomic<bool> newData{false};
    BufferFillInfo fillInfo;
    std::vector<BufferPartFill> partFills;
    // CopyFilledData builds the destination's part fills here, so the overwrite path of the
    // engine does not allocate once the buffer has been filled once.
    std::vector<BufferPartFill> copyParts;
    bool multiPartSupported = false;
    std::atomic<bool> queued{false};
    std::atomic<bool> acquiring{false};
};

} // namespace GenTLCore
