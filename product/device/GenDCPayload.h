#pragma once

/*
 * The GenDC payload: with GenDC streaming on, a filled buffer holds one container. Flow 0
 * (from the buffer's base, as large as the maximum descriptor) carries the descriptor, flow 1
 * (from the maximum descriptor size on) the frame data and chunk entries exactly as the
 * layout without GenDC places them, but without the 0xDEADBEEF image chunk.
 *
 * Components, each with one part in flow 1 (N = W × L):
 *   intensity  type 1, the intensity format, 2D part at 0, N × 1 (Mono8) or N × 2 bytes
 *   range      type 4, the range format, 2D part right after the intensity, N × 12, 6 or 2
 *   metadata   type 0x8001 Data8, at the image area's end, 12 bytes per enabled counter,
 *              encoder and user IO entry (with chunk mode on and at least one of them)
 * The Scan3d chunk block follows the metadata part and lies outside it.
 *
 * The descriptors are written by the framework's GenDCBuilder; the flow mapping table by
 * WriteFlowMappingTable.
 */

#include <cstdint>
#include <vector>

#include "product/device/AcquiredFrame.h"
#include "product/device/ScanConfig.h"
#include "stream/GenDCBuilder.h"

namespace GenTLCore {
namespace PovixTL {

class GenTLBufferPovix;

/// VariableFields of the prefetch descriptor: what may change from frame to frame.
constexpr uint16_t kPrefetchVariableFields = 0x0037;

/// The largest descriptor of the configuration (SnapshotStreamLayout); 0 with GenDC off.
/// \context Takes no lock of its own beyond SnapshotStreamLayout's.
uint64_t ComputeMaxDescriptorSize(const ScanConfig &config);

/// {ComputeMaxDescriptorSize, ComputeMaxDataSize}: flow 0 the descriptor, flow 1 the data.
std::vector<uint64_t> ComputeFlowSizes(const ScanConfig &config);

/// Under the configuration's mutex: ComputeFlowSizes with GenDC streaming on, else empty.
std::vector<uint64_t> ComputeStreamFlowSizes(const ScanConfig &config);

/// The flow mapping table over ComputeFlowSizes (32 bytes); empty with GenDC off.
std::vector<uint8_t> BuildFlowMappingTable(const ScanConfig &config);

/// The descriptor of the configuration's largest frame with container id 0, VariableFields
/// kPrefetchVariableFields and the flow sizes; empty with GenDC off. Holds the
/// configuration's mutex throughout.
std::vector<uint8_t> BuildPrefetchDescriptor(const ScanConfig &config);

/**
 * \brief Describes \a layout as a GenDC container.
 * \param destination Zero-filled memory of at least the descriptor size, or null to only
 *        measure.
 * \param flows The flow sizes; empty when only measuring (the flows are then implicit, all
 *        at offset 0).
 * \return the descriptor size
 */
uint64_t BuildGenDCDescriptor(uint8_t *destination, const StreamLayout &layout, uint64_t containerId,
                              uint16_t variableFields, const std::vector<uint64_t> &flows);

/**
 * \brief The descriptor writer of one acquisition thread.
 *
 * A frame's descriptor differs from the one before only in its container id, unless the
 * frame's shape changed (a short frame): the builder is therefore set up only when the
 * shape or the flows change, and each frame's descriptor is written from it without
 * allocating.
 */
class GenDCFrameDescriber
{
public:
    /// The descriptor size of \a frame with \a flows (sets the builder up when needed).
    uint64_t Measure(const AcquiredFrame &frame, const std::vector<uint64_t> &flows);
    /// Writes the descriptor of \a frame into \a destination, which must hold Measure()
    /// bytes; the bytes are zeroed first.
    uint64_t Write(uint8_t *destination, const AcquiredFrame &frame, uint64_t containerId,
                   const std::vector<uint64_t> &flows);

private:
    bool Matches(const AcquiredFrame &frame, const std::vector<uint64_t> &flows) const;

    GenDCBuilder builder;
    bool prepared = false;
    AcquiredFrame shape;            // the layout fields the builder was set up for
    std::vector<uint64_t> shapeFlows;
    uint64_t size = 0;
};

/**
 * \brief Fills \a buffer with one GenDC container of \a frame.
 *
 * One block: the descriptor at the base, the data at base + flows[0]. Composite: the
 * descriptor in segment 0 and the data in segment 1, which must number at least as many
 * as the flows and each hold its flow. The data is trimmed to what flow 1 and the buffer
 * hold (FitFrameToCapacity; the frame is then incomplete); a descriptor that does not fit
 * flow 0 lets nothing be written.
 * \param flows The run's two flow sizes.
 * \param counter The container id.
 * \return the filled size: the data size plus flows[0]; 0 when nothing was written
 *         (sizes then {0, 0})
 */
uint64_t FillPayloadGenDC(FillSizes &sizes, GenTLBufferPovix &buffer, const std::vector<uint64_t> &flows,
                          AcquiredFrame &frame, uint64_t counter, GenDCFrameDescriber &describer);

/// The same into explicit memory: \a descriptor holds \a descriptorCapacity bytes, \a data
/// \a dataCapacity bytes.
uint64_t FillPayloadGenDC(FillSizes &sizes, uint8_t *descriptor, uint64_t descriptorCapacity, uint8_t *data,
                          uint64_t dataCapacity, const std::vector<uint64_t> &flows, AcquiredFrame &frame,
                          uint64_t counter, GenDCFrameDescriber &describer);

} // namespace PovixTL
} // namespace GenTLCore
