#pragma once

#include <cstdint>
#include <vector>

#include "stream/BufferSegment.h"
#include "stream/GenDCTypes.h"

namespace GenTLCore {

/// What a parse of a GenDC descriptor found.
struct GenDCParseResult
{
    bool valid = false;
    uint32_t descriptorSize = 0;              // 0 when not valid
    std::vector<GenDCComponent> components;   // with their mapped parts; empty when not valid
};

/**
 * \brief A checked reading of a GenDC container in memory.
 *
 * The descriptor comes from a device or a consumer, so every offset, size and count in it
 * is compared, as a 64-bit offset, with the bytes of the first flow before anything is read:
 * a descriptor that fails a check gives a view that is not valid and holds no components,
 * and nothing is read beyond the first flow's end. A part whose data does not lie inside the
 * memory it names is kept, marked unmapped, with a null address.
 *
 * A plain value, used by one thread at a time; it borrows the memory it views.
 */
class GenDCView
{
public:
    /// A container (descriptor and data) that lies wholly in one block.
    explicit GenDCView(const BufferSegment &block);
    /// A container spread over flows: flow id = index, the descriptor at the start of
    /// flow 0. An empty list is read as one empty flow.
    explicit GenDCView(const std::vector<BufferSegment> &flows);

    /// Parses (again) and returns the result; the constructors already ran it.
    GenDCParseResult Parse();

    /// 0 when not valid; else the larger of the descriptor size and the largest end of a
    /// part's data (saturating at the largest 64-bit value).
    uint64_t GetContainerSize() const;
    /// The 0x4000 parts of all components, in component and part order.
    std::vector<GenDCPart> GetMetadataParts() const;
    GenDCParseResult GetResult() const { return {valid, descriptorSize, components}; }

    bool IsValid() const { return valid; }
    uint32_t GetDescriptorSize() const { return descriptorSize; }
    const std::vector<GenDCComponent> &GetComponents() const { return components; }
    const std::vector<BufferSegment> &GetFlows() const { return flows; }
    bool IsSingleBlock() const { return singleBlock; }

private:
    bool ParseDescriptor();
    void MapPart(GenDCPart &part) const;

    std::vector<BufferSegment> flows;
    bool singleBlock = false;
    bool valid = false;
    uint32_t descriptorSize = 0;
    std::vector<GenDCComponent> components;
};

/**
 * \brief The view of a buffer's payload: over all its segments (one flow each) for a
 * composite buffer, else over its first segment as one block.
 */
GenDCView MakeGenDCView(const std::vector<BufferSegment> &segments, bool composite);

/// The same for any buffer object with GetSegments() and IsComposite() (GenTLBuffer).
template <class Buffer>
GenDCView MakeGenDCView(const Buffer &buffer)
{
    return MakeGenDCView(buffer.GetSegments(), buffer.IsComposite());
}

} // namespace GenTLCore
