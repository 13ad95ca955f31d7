#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/GenTL.h"
#include "stream/BufferSegment.h"

namespace GenTLCore {

// Walkers for chunk data laid out as data followed by an 8-byte trailer {identifier, length},
// the last trailer at the end of the block. Each walk starts at the block's end and steps
// back chunk by chunk, so the list holds the chunks from the last in memory to the first;
// the walk must end exactly at the block's start. Trailers come from the device: every
// length is checked in 64 bits against the bytes still to walk before anything is read.
// The walkers take no lock; they set the calling thread's last error on failure.

/**
 * \brief Big-endian trailers (the GigE Vision layout) in a buffer's first segment.
 * \param firstSegment The memory walked; chunk offsets count from its base.
 * \param dataSize The fill's data size.
 * \param payloadLength The bytes, from the segment start, that the chunk layout covers.
 * \param[in,out] list Chunks found are appended; they stay there after a layout failure.
 * \retval GC_ERR_ERROR payloadLength exceeds dataSize or the segment
 * \retval GC_ERR_PARSING_CHUNK_DATA the trailers do not tile the block
 */
GC_ERROR WalkChunkListGEV(const BufferSegment &firstSegment, size_t dataSize, size_t payloadLength,
                          std::vector<SINGLE_CHUNK_DATA> &list);

/// The same walk with little-endian trailers (the USB3 Vision layout).
GC_ERROR WalkChunkListU3V(const BufferSegment &firstSegment, size_t dataSize, size_t payloadLength,
                          std::vector<SINGLE_CHUNK_DATA> &list);

/// Little-endian trailers of any block (GenDC chunk data), offsets relative to \a data;
/// no size bound beyond \a length itself.
GC_ERROR WalkChunkListGenDC(const void *data, size_t length, std::vector<SINGLE_CHUNK_DATA> &list);

/**
 * \brief Walks the trailers of a writable block and can rewrite them in place.
 * \param bigEndian Read big-endian trailers; on success every counted trailer is rewritten
 *        in little-endian (host) order.
 * \param clearLeadingTrailer Read the block as image data with a trailer of its own followed
 *        by chunks: the first chunk is not counted, its trailer is zeroed and its size (data
 *        and trailer) is reported through leadingSize.
 * \param[out] leadingSize The leading image part's size, 0 without one; untouched on failure.
 * \return false when the trailers do not tile the block; nothing is written then
 *
 * Sets no last error. Must not run while another thread reads the block.
 */
bool ParseChunkTrailers(void *data, size_t length, bool bigEndian, bool clearLeadingTrailer,
                        size_t &leadingSize);

/**
 * \brief Answers DSGetBufferChunkData once the buffer's lock is held.
 * \param hasAccessibleData The buffer holds new data and is not queued.
 * \param containsChunkData The buffer's ContainsChunkData hook.
 * \param getChunkData The buffer's GetChunkData hook, given an empty list.
 * \param chunks The consumer's array, or null to ask for the count.
 * \param count In: the array's capacity in entries; out: the number of chunks. Written
 *        only on success.
 *
 * The hooks' errors pass on unchanged (they set their own last error); every refusal of
 * its own sets the last error. Nothing is written to the array on failure.
 */
GC_ERROR AnswerBufferChunkData(bool hasAccessibleData, const std::function<GC_ERROR(bool *)> &containsChunkData,
                               const std::function<GC_ERROR(std::vector<SINGLE_CHUNK_DATA> &)> &getChunkData,
                               SINGLE_CHUNK_DATA *chunks, size_t *count);

} // namespace GenTLCore
