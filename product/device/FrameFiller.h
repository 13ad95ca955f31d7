#pragma once

#include <cstdint>
#include <vector>

#include "product/device/AcquiredFrame.h"
#include "product/device/GenDCPayload.h"
#include "product/device/PayloadLayout.h"
#include "stream/BufferFillInfo.h"

namespace GenTLCore {
namespace PovixTL {

class GenTLBufferPovix;

/**
 * \brief Writes acquired frames into buffers and publishes each fill: the acquisition
 * thread's one way from a frame to a delivered buffer.
 *
 * For each frame: the payload (a GenDC container when the frame asks for one and the run
 * has two flows; otherwise the layout without GenDC), the buffer's acquired record
 * (GenTLBufferPovix::SetAcquiredInfo), then the framework's fill information: one piece of
 * the filled size, or with GenDC one piece per flow (descriptor, data). A frame whose rows
 * or points are missing, or that the buffer could not hold whole, is published incomplete
 * (and data-larger-than-buffer in the second case).
 *
 * One object per acquisition thread; it keeps the descriptor builder and the part list
 * between frames, so a steady run allocates nothing.
 */
class FrameFiller
{
public:
    /**
     * \param flows The run's flow sizes: two entries with GenDC streaming, else empty. A
     *        frame that asks for GenDC while the run has none (switched on after the run
     *        started) is filled without GenDC, as the run's buffers were sized.
     * \param frameId The frame counter: BUFFER_INFO_FRAMEID and the container id.
     * \return the filled size
     * \context The acquisition thread, which owns \a buffer; takes the buffer's lock to
     *          publish, no other lock.
     */
    uint64_t Fill(FillSizes &sizes, GenTLBufferPovix &buffer, AcquiredFrame &frame, const std::vector<uint64_t> &flows,
                  uint64_t frameId);

    /**
     * \brief Where the rows of \a frame go in \a buffer as they are converted: exactly where
     * Fill puts the frame data (after the descriptor's flow with GenDC), when the buffer holds
     * the whole frame; else inactive (Fill then copies the frame from the arrays).
     * \param frame As SensorControl::BeginFrame set it.
     */
    RowPlacement Place(GenTLBufferPovix &buffer, const AcquiredFrame &frame, const std::vector<uint64_t> &flows) const;

private:
    GenDCFrameDescriber describer;
    std::vector<BufferPartFill> flowParts;
};

} // namespace PovixTL
} // namespace GenTLCore
