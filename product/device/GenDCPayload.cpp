/*
 * Describes frames as GenDC containers and fills buffers with them. One function, Describe, turns
 * a layout into components, and both the configuration side (maximum sizes, flow table, prefetch
 * descriptor) and the per-frame side go through it. For a frame, the fill measures the descriptor,
 * trims the rows to the space, copies the data and writes the descriptor last. GenDCFrameDescriber
 * keeps the prepared builder between frames and sets it up again only when the shape or the flows
 * change.
 */
#include "product/device/GenDCPayload.h"

#include <algorithm>
#include <cstring>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"
#include "product/device/GenTLBufferPovix.h"
#include "product/device/PayloadLayout.h"
#include "stream/FlowMappingTable.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

constexpr uint64_t kIntensityTypeId = 1;
constexpr uint64_t kRangeTypeId = 4;

// Clamps instead of cutting off high bits: 0x100000001 becomes 0xFFFFFFFF, not 1.
uint32_t SizeField(uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
}

// The one description of a frame shape as GenDC components. \a intensityBytesPerPoint is
// what the data holds per intensity value; \a metadataOffset where the chunk entries start
// in flow 1.
void Describe(GenDCBuilder &builder, const StreamLayout &layout, uint32_t intensityBytesPerPoint,
              uint64_t metadataOffset, uint64_t containerId, uint16_t variableFields,
              const std::vector<uint64_t> &flows, bool writing)
{
    // The describer reuses its builder, so each description starts over here and leaves nothing of
    // the previous shape behind.
    builder.Init();
    builder.SetContainerId(containerId);
    builder.SetVariableFields(variableFields);
    // Implicit flows are for measuring only. When writing, the flow list is passed on even if it
    // is empty.
    if (!flows.empty() || writing)
        builder.SetFlowSizes(flows);
    else
        builder.AllowImplicitFlows();
    // The component offsets below count from the start of flow 1, the data flow.
    builder.SelectFlow(1);
    builder.SetComponentIds(0, 0, 0);
    builder.SetTimestamp(0);

    // A negative width becomes 0 here; cast directly it would turn into a huge unsigned number.
    const uint64_t w = layout.width > 0 ? uint64_t(layout.width) : 0;
    const uint64_t n = MulSaturated(w, layout.lineCount);
    uint64_t intensityBytes = 0;
    if (layout.intensityEnabled) {
        // The range component starts where the intensity ends, or at 0 when intensity is off. For
        // 1000 × 10 points at 2 bytes, intensity takes bytes 0 to 19999 and an ABC16 range follows
        // at 20000 with 60000 bytes.
        intensityBytes = MulSaturated(n, intensityBytesPerPoint);
        builder.AddSinglePartComponent(0, intensityBytes, kIntensityTypeId, SizeField(w), SizeField(layout.lineCount), 0,
                                       0, layout.intensityFormat);
    }
    if (layout.rangeEnabled)
        builder.AddSinglePartComponent(intensityBytes, MulSaturated(n, RangeBytesPerPoint(layout.rangeFormat)),
                                       kRangeTypeId, SizeField(w), SizeField(layout.lineCount), 0, 0,
                                       layout.rangeFormat);
    // Zero entry bytes mean no metadata component at all, not an empty one.
    const uint64_t metadata = ChunkEntryBytes(layout);
    if (metadata != 0)
        builder.AddMetadataComponent(metadataOffset, metadata);
}

uint32_t LayoutIntensityBytes(const StreamLayout &layout)
{
    return layout.intensityFormat == PixelFormatMono8 ? 1 : 2;
}

// A frame's intensities are 2 bytes per point in a profile frame, 1 in a 2D image.
uint32_t FrameIntensityBytes(const AcquiredFrame &frame)
{
    return frame.profileMode ? 2 : 1;
}

} // namespace

// Sets the builder up once and runs it twice, first with null to learn the size and then into the
// destination. A size of 0 writes nothing. The destination's capacity is not known here, so the
// caller has to measure first with the same arguments.
uint64_t BuildGenDCDescriptor(uint8_t *destination, const StreamLayout &layout, uint64_t containerId,
                              uint16_t variableFields, const std::vector<uint64_t> &flows)
{
    GenDCBuilder builder;
    Describe(builder, layout, LayoutIntensityBytes(layout), ComputeFrameDataSize(layout).bytes, containerId,
             variableFields, flows, destination != nullptr);
    const size_t size = builder.WriteDescriptor(nullptr);
    if (destination != nullptr && size != 0)
        builder.WriteDescriptor(destination);
    return size;
}

uint64_t ComputeMaxDescriptorSize(const ScanConfig &config)
{
    if (!config.IsGenDCStreaming()) {
        TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Compute Max Descriptor Size: No GenDC" << std::endl;
        return 0;
    }
    // The flow list has to be empty: flow 0 is as large as the result of this very call, so its
    // size is not known yet.
    const uint64_t size = BuildGenDCDescriptor(nullptr, SnapshotStreamLayout(config), 0, 0, {});
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Compute Max Descriptor Size:" << size << std::endl;
    return size;
}

// Yields two entries even with GenDC off, the first then being 0. Callers that need an empty list
// for that case test the switch themselves.
std::vector<uint64_t> ComputeFlowSizes(const ScanConfig &config)
{
    const uint64_t descriptor = ComputeMaxDescriptorSize(config);
    const uint64_t data = ComputeMaxDataSize(config);
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Compute Max Flow Sizes - flow:" << descriptor << " " << data
                                    << " num_flows:" << 2 << std::endl;
    return {descriptor, data};
}

std::vector<uint64_t> ComputeStreamFlowSizes(const ScanConfig &config)
{
    // Held across the test of the switch and both size computations, so that the two sizes belong
    // to the same configuration.
    ScopedLock lock(config.GetConfigMutex());
    if (!config.genDCStreaming)
        return {};
    return ComputeFlowSizes(config);
}

std::vector<uint8_t> BuildFlowMappingTable(const ScanConfig &config)
{
    if (!config.IsGenDCStreaming())
        return {};
    return WriteFlowMappingTable(ComputeFlowSizes(config));
}

std::vector<uint8_t> BuildPrefetchDescriptor(const ScanConfig &config)
{
    ScopedLock lock(config.GetConfigMutex());
    if (!config.genDCStreaming)
        return {};
    const StreamLayout layout = SnapshotStreamLayout(config);
    const std::vector<uint64_t> flows = ComputeFlowSizes(config);
    // Measured with the same layout, fields and flows as the write below, so the sizes agree. The
    // bytes start at zero because BuildGenDCDescriptor expects zero-filled memory.
    std::vector<uint8_t> bytes(BuildGenDCDescriptor(nullptr, layout, 0, kPrefetchVariableFields, flows), 0);
    const uint64_t size = BuildGenDCDescriptor(bytes.data(), layout, 0, kPrefetchVariableFields, flows);
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Get Prefetch Descriptor - Size:" << size << std::endl;
    return bytes;
}

// Compares what the prepared description depends on. The configured height is left out because the
// components use lineCount. A further frame field used by Describe has to be compared here too, or
// a frame that differs only in that field gets the previous shape's descriptor.
bool GenDCFrameDescriber::Matches(const AcquiredFrame &frame, const std::vector<uint64_t> &flows) const
{
    return prepared && shape.width == frame.width && shape.lineCount == frame.lineCount &&
           shape.profileMode == frame.profileMode && shape.intensityEnabled == frame.intensityEnabled &&
           shape.intensityFormat == frame.intensityFormat && shape.rangeEnabled == frame.rangeEnabled &&
           shape.rangeFormat == frame.rangeFormat && shape.chunkModeActive == frame.chunkModeActive &&
           shape.pictureCounterChunk == frame.pictureCounterChunk && shape.encoderChunk == frame.encoderChunk &&
           shape.userIOChunk == frame.userIOChunk && shapeFlows == flows;
}

uint64_t GenDCFrameDescriber::Measure(const AcquiredFrame &frame, const std::vector<uint64_t> &flows)
{
    if (!Matches(frame, flows)) {
        // The container id is 0 for now; Write sets the real one for each frame. The metadata
        // offset is the end of the image area, the same point from which the fill counts the chunk
        // bytes.
        Describe(builder, frame, FrameIntensityBytes(frame), ImageAreaSize(frame), 0, 0, flows, true);
        // Copies the whole frame, array views included, but Matches looks only at layout fields
        // and profileMode, so the views need not stay valid.
        shape = frame;
        shapeFlows = flows;
        size = builder.WriteDescriptor(nullptr);
        prepared = true;
    }
    return size;
}

uint64_t GenDCFrameDescriber::Write(uint8_t *destination, const AcquiredFrame &frame, uint64_t containerId,
                                    const std::vector<uint64_t> &flows)
{
    const uint64_t bytes = Measure(frame, flows);
    // The destination is buffer memory that may still hold an earlier container, and the builder
    // expects zeroed bytes.
    std::memset(destination, 0, bytes);
    // The only value that changes between frames of the same shape, so no new setup is needed.
    builder.SetContainerId(containerId);
    builder.WriteDescriptor(destination);
    return bytes;
}

uint64_t FillPayloadGenDC(FillSizes &sizes, uint8_t *descriptor, uint64_t descriptorCapacity, uint8_t *data,
                          uint64_t dataCapacity, const std::vector<uint64_t> &flows, AcquiredFrame &frame,
                          uint64_t counter, GenDCFrameDescriber &describer)
{
    sizes = FillSizes{};
    // The order of the tests matters: the flow count guards flows[0] and flows[1], and the
    // descriptor is checked before FitFrameToCapacity may trim the frame.
    if (flows.size() < 2 || descriptor == nullptr || data == nullptr ||
        describer.Measure(frame, flows) > std::min(descriptorCapacity, flows[0]) ||
        !FitFrameToCapacity(frame, std::min(dataCapacity, flows[1]))) {
        // A refused frame is emptied and marked, so that FrameFiller publishes it as incomplete
        // and larger than the buffer.
        frame.lineCount = 0;
        frame.incomplete = true;
        frame.truncated = true;
        return 0;
    }
    uint64_t dataSize = CopyImageData(data, frame);
    // With chunk mode on, the size counts from the end of the image area, where the chunk data
    // begins, instead of from the bytes copied.
    if (frame.chunkModeActive)
        dataSize = ImageAreaSize(frame) + AppendChunkData(data, frame);
    // The descriptor follows the trimmed frame, so it never claims rows that were not written.
    const uint64_t descriptorSize = describer.Write(descriptor, frame, counter, flows);
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Fill PayloadGenDC:" << std::endl;
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Data Size:" << dataSize << std::endl;
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Descriptor Size:" << descriptorSize << std::endl;
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Flow Size 0:" << flows[0] << std::endl;
    TL_LOG("Stream", LogLevelDebug) << "[BDataStream] Flow Size 1:" << flows[1] << std::endl;
    sizes.dataSize = dataSize;
    sizes.descriptorSize = descriptorSize;
    // Counts the whole of flow 0, not just the descriptor, because the data starts behind the full
    // flow. With a flow of 1000, a descriptor of 800 and 50000 data bytes, the result is 51000
    // while sizes.descriptorSize is 800.
    return dataSize + flows[0];
}

// Finds the memory of both flows in the buffer and passes it to the overload above. Each early
// exit leaves the frame in the same state as a refusal there: no rows, incomplete, truncated,
// sizes zero.
uint64_t FillPayloadGenDC(FillSizes &sizes, GenTLBufferPovix &buffer, const std::vector<uint64_t> &flows,
                          AcquiredFrame &frame, uint64_t counter, GenDCFrameDescriber &describer)
{
    if (flows.size() < 2) {
        sizes = FillSizes{};
        frame.lineCount = 0;
        frame.incomplete = true;
        frame.truncated = true;
        return 0;
    }
    if (buffer.IsComposite()) {
        const std::vector<BufferSegment> segments = buffer.GetSegments();
        // Starts false when there are too few segments, which also keeps the loop from indexing
        // past the list.
        bool fits = segments.size() >= flows.size();
        // Every segment has to hold its whole flow, whereas a single block may be short of data
        // space and then loses rows. With flows {1000, 10000}, a block of 9000 bytes still offers
        // 8000 for data.
        for (size_t i = 0; fits && i < flows.size(); ++i)
            fits = segments[i].size >= flows[i];
        if (!fits) {
            sizes = FillSizes{};
            frame.lineCount = 0;
            frame.incomplete = true;
            frame.truncated = true;
            return 0;
        }
        return FillPayloadGenDC(sizes, static_cast<uint8_t *>(segments[0].base), segments[0].size,
                                static_cast<uint8_t *>(segments[1].base), segments[1].size, flows, frame, counter,
                                describer);
    }
    uint8_t *base = static_cast<uint8_t *>(buffer.GetBase());
    const uint64_t total = buffer.GetTotalSize();
    // The data capacity below is total - flows[0], which would wrap for a smaller buffer.
    if (total < flows[0]) {
        sizes = FillSizes{};
        frame.lineCount = 0;
        frame.incomplete = true;
        frame.truncated = true;
        return 0;
    }
    return FillPayloadGenDC(sizes, base, flows[0], base + flows[0], total - flows[0], flows, frame, counter,
                            describer);
}

} // namespace PovixTL
} // namespace GenTLCore
