#pragma once

// Helpers of the payload tests: a scan configuration of a chosen layout, frames with known
// contents, and a product buffer over poisoned memory read back only through the
// framework's information, chunk and GenDC readers.

// First: its diagnostic setting must precede every use of SharedPtr in the program.
#include "tests/core/TestBranding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "product/device/AcquiredFrame.h"
#include "product/device/GenTLBufferPovix.h"
#include "product/device/ScanConfig.h"

namespace GenTLCore {
namespace PovixTL {
namespace Testing {

/// The product's switches as far as the buffers read them.
class PayloadBranding : public GenTLCore::Testing::TestBranding
{
public:
    bool IsMultiPartSupported() const override { return true; }
    std::string GetTLType() const override { return "Custom"; }
};

constexpr uint8_t kPoison = 0xCC;

struct LayoutChoice
{
    uint32_t width = 4;
    uint32_t height = 3;
    bool intensity = true;
    uint32_t intensityFormat = PixelFormatMono10;
    bool range = true;
    uint32_t rangeFormat = PixelFormatCoord3D_ABC32f;
    bool chunk = true;
    bool genDC = false;
};

/// Profile data (Scan3dExtraction0 On, Region0 Off) of the chosen layout; all chunk
/// switches on.
inline void ConfigureProfiles(ScanConfig &config, const LayoutChoice &c)
{
    config.regions[0].mode = 0;
    config.regions[1].mode = 1;
    config.regions[1].width = c.width;
    config.regions[1].height = c.height;
    config.regions[1].components[0] = ComponentSettings{c.intensity, c.intensityFormat};
    config.regions[1].components[1] = ComponentSettings{c.range, c.rangeFormat};
    config.chunkModeActive = c.chunk;
    config.genDCStreaming = c.genDC;
}

/// Frame arrays with a distinct value in every byte that matters, W × H entries each.
struct FrameArrays
{
    std::vector<uint16_t> intensity;
    std::vector<PointABC32f> abc32f;
    std::vector<PointABC16> abc16;
    std::vector<uint16_t> range;
    std::vector<uint8_t> image;

    explicit FrameArrays(size_t points)
    {
        for (size_t i = 0; i < points; ++i) {
            intensity.push_back(uint16_t(0x1000 + i));
            abc32f.push_back(PointABC32f{float(i) + 0.25f, float(i) * 2.0f + 0.5f, float(i) * 3.0f + 0.75f});
            abc16.push_back(PointABC16{uint16_t(0x2000 + i), uint16_t(0x3000 + i), uint16_t(0x4000 + i)});
            range.push_back(uint16_t(0x5000 + i));
            image.push_back(uint8_t(0x40 + i));
        }
    }
};

/// A profile frame with \a layout's shape whose views point at \a arrays; side values
/// picture counter 0x01020304, encoder 0xFFFFFFFE (-2), user IO 0x5A.
inline AcquiredFrame ProfileFrame(const StreamLayout &layout, const FrameArrays &arrays)
{
    AcquiredFrame f;
    static_cast<StreamLayout &>(f) = layout;
    f.profileMode = true;
    f.lastProfile.pictureCounter = 0x01020304;
    f.lastProfile.encoder = 0xFFFFFFFE;
    f.lastProfile.userIO = 0x5A;
    f.intensityMap = {arrays.intensity.data(), arrays.intensity.size()};
    switch (layout.rangeFormat) {
    case PixelFormatCoord3D_ABC32f: f.pointsABC32f = {arrays.abc32f.data(), arrays.abc32f.size()}; break;
    case PixelFormatCoord3D_ABC16: f.pointsABC16 = {arrays.abc16.data(), arrays.abc16.size()}; break;
    case PixelFormatMono16: f.rangeMap = {arrays.range.data(), arrays.range.size()}; break;
    default: break;
    }
    return f;
}

/// A product buffer over \a capacity bytes of poisoned consumer memory followed by a
/// poisoned guard that no fill may touch.
struct PoisonedBuffer
{
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> memory;
    SharedPtr<GenTLBufferPovix> buffer;

    explicit PoisonedBuffer(size_t capacity) : memory(capacity + kGuard, kPoison)
    {
        buffer = MakeShared<GenTLBufferPovix>(memory.data(), capacity, nullptr, false, SharedPtr<StreamTag>());
    }

    uint8_t *Base() { return memory.data(); }
    bool GuardIntact() const
    {
        for (size_t i = memory.size() - kGuard; i < memory.size(); ++i)
            if (memory[i] != kPoison)
                return false;
        return true;
    }
};

template <typename T>
GC_ERROR Info(GenTLBuffer &b, BUFFER_INFO_CMD command, T &out)
{
    size_t size = sizeof(T);
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return b.GetBufferInfo(command, &type, &out, &size);
}

template <typename T>
GC_ERROR PartInfo(GenTLBuffer &b, uint32_t part, BUFFER_PART_INFO_CMD command, T &out)
{
    size_t size = sizeof(T);
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return b.GetBufferPartInfo(part, command, &type, &out, &size);
}

inline size_t InfoSize(GenTLBuffer &b, BUFFER_INFO_CMD command)
{
    size_t v = 0;
    EXPECT_EQ(Info(b, command, v), GC_ERR_SUCCESS) << "command " << command;
    return v;
}

inline bool InfoBool(GenTLBuffer &b, BUFFER_INFO_CMD command)
{
    uint8_t v = 0xFF;
    EXPECT_EQ(Info(b, command, v), GC_ERR_SUCCESS) << "command " << command;
    return v != 0;
}

inline std::string LastErrorText()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record.text;
}

inline GC_ERROR LastErrorCode()
{
    ThreadErrorRecord record;
    GetLastError(record);
    return record.code;
}

/// The chunks DSGetBufferChunkData lists for \a b (failure: empty, with the test failed).
inline std::vector<SINGLE_CHUNK_DATA> ChunkList(GenTLBuffer &b)
{
    size_t count = 0;
    EXPECT_EQ(b.GetBufferChunkData(nullptr, &count), GC_ERR_SUCCESS);
    std::vector<SINGLE_CHUNK_DATA> chunks(count);
    if (count != 0) {
        EXPECT_EQ(b.GetBufferChunkData(chunks.data(), &count), GC_ERR_SUCCESS);
    }
    return chunks;
}

inline uint32_t U32At(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline float F32At(const uint8_t *p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace Testing
} // namespace PovixTL
} // namespace GenTLCore
