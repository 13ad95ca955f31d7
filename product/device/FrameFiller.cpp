/*
 * Turns one acquired frame into a published buffer. Fill settles whether the frame goes out as
 * GenDC, writes the payload, stores the acquired record and only then publishes. Place tells
 * beforehand where the same rows will land, so they can be converted straight into the buffer.
 */
#include "product/device/FrameFiller.h"

#include <algorithm>

#include "product/device/GenTLBufferPovix.h"
#include "product/device/PayloadLayout.h"

namespace GenTLCore {
namespace PovixTL {

uint64_t FrameFiller::Fill(FillSizes &sizes, GenTLBufferPovix &buffer, AcquiredFrame &frame,
                           const std::vector<uint64_t> &flows, uint64_t frameId)
{
    frame.genDC = frame.genDC && flows.size() >= 2;
    frame.truncated = false;
    const uint64_t size = frame.genDC ? FillPayloadGenDC(sizes, buffer, flows, frame, frameId, describer)
                                      : FillPayload(sizes, buffer, frame);
    // Built after the fill, which may have trimmed lineCount, and stored before publishing, so the
    // record already matches the delivered data.
    buffer.SetAcquiredInfo(MakeAcquiredBufferInfo(frame, frameId, size, frame.genDC));

    BufferFillInfo fill;
    fill.sizeFilled = size_t(size);
    fill.dataSize = size_t(size);
    fill.complete = !frame.incomplete;
    fill.dataLargerThanBuffer = frame.truncated;
    if (!frame.genDC) {
        buffer.SetFilled(fill);
        return size;
    }
    flowParts.resize(2);
    // A refused fill returns 0 and marks the descriptor incomplete; a frame that only lost rows
    // still has a whole one.
    flowParts[0] = BufferPartFill{size_t(sizes.descriptorSize), size_t(sizes.descriptorSize), size_t(flows[0]),
                                  size != 0, frame.truncated && size == 0, false};
    flowParts[1] = BufferPartFill{size_t(sizes.dataSize), size_t(sizes.dataSize), size_t(flows[1]), fill.complete,
                                  frame.truncated, false};
    buffer.SetFilledParts(fill, flowParts);
    return size;
}

RowPlacement FrameFiller::Place(GenTLBufferPovix &buffer, const AcquiredFrame &frame,
                                const std::vector<uint64_t> &flows) const
{
    // A composite buffer is rare (the product refuses it at announcement): it takes the copy.
    if (buffer.IsComposite())
        return RowPlacement();
    uint8_t *base = static_cast<uint8_t *>(buffer.GetBase());
    const uint64_t total = buffer.GetTotalSize();
    if (!(frame.genDC && flows.size() >= 2))
        return PlaceRows(base, total, frame);
    // Keeps the subtraction below from wrapping. With flows {1000, 5000} and 5500 bytes in total,
    // the rows get min(4500, 5000) = 4500.
    if (total < flows[0])
        return RowPlacement();
    return PlaceRows(base + flows[0], std::min(total - flows[0], flows[1]), frame);
}

} // namespace PovixTL
} // namespace GenTLCore
