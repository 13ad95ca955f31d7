#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/GenDCTypes.h"

namespace GenTLCore {

/**
 * \brief Collects the components and parts of one GenDC container and writes its descriptor.
 *
 * The product describes each frame layout with one builder, usually twice: once without
 * memory to learn the descriptor size, once to write it. A plain value, used by one thread
 * at a time. No operation sets the last error: a refused component is reported by false and
 * leaves the builder unchanged.
 */
class GenDCBuilder
{
public:
    GenDCBuilder();

    /// No components; flow offsets {0}; ids, current flow, timestamp, flags, variable
    /// fields and container id 0; implicit flows off.
    void Init();

    void SetContainerId(uint64_t id);
    void SetVariableFields(uint16_t value);
    void SetContainerFlags(uint8_t flags);
    /// Group, source and region ids for the components added next.
    void SetComponentIds(uint16_t group, uint16_t source, uint16_t region);
    /// Timestamp for the components added next.
    void SetTimestamp(uint64_t timestamp);
    /// Lets SelectFlow create flows that SetFlowSizes did not declare (starting at 0).
    void AllowImplicitFlows();

    /// Flow offsets become the running sums {0, s0, s0 + s1, ...}: one entry per flow.
    /// The current flow stays as it was.
    void SetFlowSizes(const std::vector<uint64_t> &sizes);

    /// \return false, changing nothing, for an undeclared flow while implicit flows are off
    bool SelectFlow(uint16_t flowId);

    /// Adds a Data8 metadata component (type id 0x8001) with one 0x4000 part at \a offset
    /// within the current flow. \return true
    bool AddMetadataComponent(uint64_t offset, uint64_t dataSize);

    /**
     * \brief Adds an image component with one 0x4200 part per entry of \a partOffsets.
     * \param partOffsets Each part's offset within the current flow.
     * \param dataSize The data size of every part.
     * \param partFormats Each part's PFNC format, as many as partOffsets.
     * \param componentFormat The component's format; 0 looks the part formats up in the
     *        planar format table.
     * \return false, adding nothing, when the lists differ in length, hold more parts than
     *         a component header can count, or the planar lookup finds no entry
     */
    bool AddComponent(const std::vector<uint64_t> &partOffsets, uint64_t dataSize, uint64_t typeId,
                      uint32_t sizeX, uint32_t sizeY, uint32_t regionOffsetX, uint32_t regionOffsetY,
                      const std::vector<uint32_t> &partFormats, uint32_t componentFormat);

    bool AddSinglePartComponent(uint64_t flowOffset, uint64_t dataSize, uint64_t typeId, uint32_t sizeX,
                                uint32_t sizeY, uint32_t regionOffsetX, uint32_t regionOffsetY,
                                uint32_t pixelFormat);

    /// As AddComponent with 0x4100 parts: size x 1, size y = length, region offsets 0.
    bool AddComponent1D(const std::vector<uint64_t> &partOffsets, uint64_t dataSize, uint64_t typeId,
                        uint32_t length, const std::vector<uint32_t> &partFormats, uint32_t componentFormat);

    bool AddSinglePartComponent1D(uint64_t flowOffset, uint64_t dataSize, uint64_t typeId, uint32_t length,
                                  uint32_t pixelFormat);

    /// Moves every part of flow 0 by \a delta (data offset and flow offset), e.g. behind a
    /// descriptor placed in front of the data.
    void OffsetFlowZeroParts(uint64_t delta);

    size_t GetDescriptorSize() const;
    /// Smallest data offset of all parts; 0 without parts.
    uint64_t GetDataOffset() const;
    /// Largest data offset + data size of all parts; 0 without parts.
    uint64_t GetDataEnd() const;

    /**
     * \brief Writes the descriptor.
     * \param out Zero-filled memory of GetDescriptorSize() bytes, or null to only measure.
     * \return the descriptor size
     */
    size_t WriteDescriptor(uint8_t *out) const;

    /// The descriptor in a new zero-filled byte array.
    std::vector<uint8_t> BuildDescriptor() const;

    const std::vector<GenDCComponent> &GetComponents() const { return components; }
    uint16_t GetCurrentFlowId() const { return currentFlowId; }
    uint64_t GetCurrentFlowOffset() const { return currentFlowOffset; }
    const std::vector<uint64_t> &GetFlowOffsets() const { return flowOffsets; }

private:
    bool AddPartsComponent(uint16_t headerType, const std::vector<uint64_t> &partOffsets, uint64_t dataSize,
                           uint64_t typeId, uint32_t sizeX, uint32_t sizeY, uint32_t regionOffsetX,
                           uint32_t regionOffsetY, const std::vector<uint32_t> &partFormats,
                           uint32_t componentFormat);
    GenDCComponent NewComponent(uint64_t typeId, uint32_t format, uint32_t regionOffsetX,
                                uint32_t regionOffsetY) const;

    std::vector<GenDCComponent> components;
    uint16_t groupId = 0;
    uint16_t sourceId = 0;
    uint16_t regionId = 0;
    uint16_t currentFlowId = 0;
    uint64_t currentFlowOffset = 0;   // where the current flow starts within the container
    uint64_t timestamp = 0;
    uint8_t containerFlags = 0;
    uint16_t variableFields = 0;
    uint64_t containerId = 0;
    std::vector<uint64_t> flowOffsets;   // by flow id; never empty
    bool implicitFlows = false;
};

/**
 * \brief Writes one component header, its part offset table and its part headers at
 * \a offset of the descriptor \a out (null: only measure).
 * \return the bytes the component occupies
 */
uint64_t WriteGenDCComponent(uint8_t *out, uint64_t offset, const GenDCComponent &component);

/// Writes one part header at \a offset of \a out (null: only measure). \return its size
uint64_t WriteGenDCPartHeader(uint8_t *out, uint64_t offset, const GenDCPart &part);

} // namespace GenTLCore
