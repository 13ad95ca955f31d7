// Acceptance through the real PovixTL.cti: acquisition in every payload type, compared point
// by point with what the simulated sensor sent (its known scene, not the producer's code).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AcceptanceFixture.h"

namespace PovixE2e {
namespace {

constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono10 = 0x01100003;
constexpr uint32_t kMono16 = 0x01100007;
constexpr uint32_t kCoord3D_ABC32f = 0x026000C0;
constexpr uint32_t kCoord3D_ABC16 = 0x023000B9;
constexpr uint32_t kData8 = 0x01080116;

constexpr uint64_t kChunkPictureCounter = 0xF000BAAB;
constexpr uint64_t kChunkEncoder = 0xF000BAAC;
constexpr uint64_t kChunkUserIO = 0xF000BAAD;
constexpr uint64_t kChunkScan3d = 0xF000BAAA;
constexpr uint64_t kChunkImage = 0xDEADBEEF;

// X and Z of a linearised point: the table is exact to rounding, the floats of the payload
// hold about seven digits.
constexpr double kMmTolerance = 2e-3;

class AcceptanceStream : public OneSensorTest
{
protected:
    GenTLCore::Testing::GenApiEngine &R() { return remote->Engine(); }

    /// Frames of \a rows profiles of \a width points. The profiles' width follows Region0's:
    /// Width is locked while the profile region is selected.
    void ConfigureProfiles(int64_t width, int64_t rows)
    {
        E2E_ASSERT_FEATURE(R().SetEnumeration("RegionSelector", "Region0"));
        E2E_ASSERT_FEATURE(R().SetInteger("Width", width));
        E2E_ASSERT_FEATURE(R().SetEnumeration("RegionSelector", "Scan3dExtraction0"));
        E2E_ASSERT_FEATURE(R().SetInteger("Height", rows));
    }

    void SetComponent(const char *component, bool enable, const char *format)
    {
        E2E_ASSERT_FEATURE(R().SetEnumeration("RegionSelector", "Scan3dExtraction0"));
        E2E_ASSERT_FEATURE(R().SetEnumeration("ComponentSelector", component));
        E2E_ASSERT_FEATURE(R().SetBoolean("ComponentEnable", enable));
        if (format != nullptr)
            E2E_ASSERT_FEATURE(R().SetEnumeration("PixelFormat", format));
    }

    /// GenDCStreamingMode is read-only in the description (its one entry is On): a consumer
    /// switches GenDC off through the register behind it, and GenDCStreamingStatus shows it.
    void GenDCOff()
    {
        E2E_ASSERT_FEATURE(R().SetInteger("GenDCStreamingMode_Val", 0));
        std::string status;
        E2E_ASSERT_FEATURE(R().GetEnumeration("GenDCStreamingStatus", status));
        ASSERT_EQ(status, "Off");
    }

    /// Scale and offset of a Scan3d coordinate for the current range format.
    void Scan3d(const char *coordinate, double &scale, double &offset)
    {
        ASSERT_EQ(R().SetEnumeration("Scan3dCoordinateSelector", coordinate), "");
        ASSERT_EQ(R().GetFloat("Scan3dCoordinateScale", scale), "");
        ASSERT_EQ(R().GetFloat("Scan3dCoordinateOffset", offset), "");
    }

    /// The frame-start trigger on Software: each TriggerSoftware starts the sensor for one frame.
    void SoftwareFrameStart()
    {
        E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerSelector", "FrameStart"));
        E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerSource", "Software"));
        E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerMode", "On"));
    }

    /// Software-started frames of \a rows profiles of \a width points at \a lineRate, GenDC
    /// off, and \a stream prepared with four buffers.
    void PrepareSoftwareStartedFrames(int64_t width, int64_t rows, double lineRate, std::unique_ptr<Stream> &stream)
    {
        ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
        ASSERT_NO_FATAL_FAILURE(GenDCOff());
        E2E_ASSERT_FEATURE(R().SetFloat("AcquisitionLineRate", lineRate));
        ASSERT_NO_FATAL_FAILURE(SoftwareFrameStart());
        stream = PrepareStream(device, *remote, 4);
        ASSERT_NE(stream, nullptr);
    }

    /// The picture counter of the last profile of a delivered frame of \a rows profiles of
    /// \a width points, from the chunk data behind it (GenDC off: the intensities, 2 bytes a
    /// point, and the Coord3D_ABC32f points, 12, then the chunk trailer).
    static ::testing::AssertionResult LastPictureCounter(const Delivered &d, int64_t width, int64_t rows,
                                                         uint16_t &last)
    {
        const uint64_t area = uint64_t(width * rows) * 14;
        if (d.filled < area + 12)
            return ::testing::AssertionFailure() << d.filled << " bytes filled, the frame with its chunks takes "
                                                 << area + 12;
        last = uint16_t(LoadLE<uint32_t>(d.base + area + 8));
        return ::testing::AssertionSuccess();
    }

    /// The picture counter of row \a row of a frame of \a rows rows whose last profile had
    /// \a last.
    static uint16_t RowCounter(uint32_t last, uint64_t rows, uint64_t row)
    {
        return uint16_t(last - uint32_t(rows - 1 - row));
    }

    /// Compares an intensity row (16-bit values) and a Coord3D_ABC32f row with the scene.
    void ExpectProfileRow(const uint16_t *intensity, const PointF *points, uint64_t width, uint16_t pc,
                          double y)
    {
        int mismatches = 0;
        for (uint32_t c = 0; c < width && mismatches < 5; ++c) {
            const PovixSim::ExpectedPoint e = Expected(0, pc, c);
            const bool valid = e.measured && e.insideTable;
            const double ex = valid ? e.xMm : 0.0, ez = valid ? e.zMm : 0.0;
            bool ok = true;
            if (points != nullptr) {
                ok = std::fabs(points[c].x - ex) <= kMmTolerance && std::fabs(points[c].z - ez) <= kMmTolerance &&
                     std::fabs(points[c].y - (valid ? y : 0.0)) <= 1e-3 * std::max(1.0, std::fabs(y));
            }
            if (intensity != nullptr && intensity[c] != uint16_t(e.strength))
                ok = false;
            if (!ok) {
                ++mismatches;
                ADD_FAILURE() << "pc " << pc << " column " << c << ": expected x " << ex << " y " << y << " z " << ez
                              << " intensity " << e.strength << "; got "
                              << (points ? std::to_string(points[c].x) + " " + std::to_string(points[c].y) + " " +
                                               std::to_string(points[c].z)
                                         : std::string("-"))
                              << " " << (intensity ? std::to_string(intensity[c]) : std::string("-"));
            }
        }
    }

};

// 5. Default acquisition (GenDC on, chunk mode on): every buffer holds a GenDC container
// whose descriptor locates an intensity, a range and a metadata component; the flow data are
// the simulated profiles point by point, the metadata the chunk values of the frame's last
// profile, and frame IDs count from 1. A buffer smaller than the payload refuses the start.
TEST_F(AcceptanceStream, Scenario05_DefaultAcquisitionDeliversGenDCContainersOfTheSimulatedProfiles)
{
    const int64_t width = 2048, rows = 10;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    std::string entry;
    E2E_ASSERT_FEATURE(R().GetEnumeration("GenDCStreamingMode", entry));
    EXPECT_EQ(entry, "On");
    bool chunks = false;
    E2E_ASSERT_FEATURE(R().GetBoolean("ChunkModeActive", chunks));
    EXPECT_TRUE(chunks);

    // An undersized buffer among the announced ones: the start is refused.
    {
        Stream small(*gentl, device);
        E2E_ASSERT_OK(small.Open());
        const uint64_t payload = PayloadSize(*remote, small);
        ASSERT_GT(payload, 0u);
        E2E_ASSERT_OK(small.Announce(1, payload));
        E2E_ASSERT_OK(small.Announce(1, payload - 1));
        E2E_ASSERT_OK(small.QueueAll());
        EXPECT_EQ(small.Start(), GC_ERR_BUFFER_TOO_SMALL);
        E2E_EXPECT_OK(small.Close());
    }

    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 4);
    ASSERT_NE(stream, nullptr);
    const uint64_t lineTimeUs = lab.Sim(0)->CurrentSpec().registers.lineTimeUs;
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));

    for (uint64_t expectedId = 1; expectedId <= 3; ++expectedId) {
        SCOPED_TRACE("frame " + std::to_string(expectedId));
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        EXPECT_EQ(d.frameId, expectedId);
        ASSERT_EQ(d.payloadType, uint64_t(PAYLOAD_TYPE_GENDC));
        GenDCContainerView c;
        ASSERT_EQ(ReadGenDC(d.base, d.size, c), "");
        EXPECT_EQ(c.id, expectedId);
        ASSERT_EQ(c.components.size(), 3u);
        const GenDCComponentView &intensity = c.components[0], &range = c.components[1], &meta = c.components[2];
        EXPECT_EQ(intensity.typeId, 1u);
        EXPECT_EQ(intensity.format, kMono10);
        EXPECT_EQ(range.typeId, 4u);
        EXPECT_EQ(range.format, kCoord3D_ABC32f);
        EXPECT_EQ(meta.typeId, 0x8001u);
        EXPECT_EQ(meta.format, kData8);
        ASSERT_EQ(intensity.parts.size(), 1u);
        ASSERT_EQ(range.parts.size(), 1u);
        ASSERT_EQ(meta.parts.size(), 1u);
        const GenDCPartView &ip = intensity.parts[0], &rp = range.parts[0], &mp = meta.parts[0];
        EXPECT_EQ(ip.headerType, 0x4200);
        EXPECT_EQ(rp.headerType, 0x4200);
        EXPECT_EQ(mp.headerType, 0x4000);
        EXPECT_EQ(ip.sizeX, uint32_t(width));
        EXPECT_EQ(ip.sizeY, uint32_t(rows));
        EXPECT_EQ(rp.sizeX, uint32_t(width));
        EXPECT_EQ(rp.sizeY, uint32_t(rows));
        EXPECT_EQ(ip.dataSize, uint64_t(width * rows * 2));
        EXPECT_EQ(rp.dataSize, uint64_t(width * rows * 12));
        EXPECT_EQ(mp.dataSize, 36u);
        // Flow 1 holds intensity, range and metadata, one after the other.
        EXPECT_EQ(ip.flowId, 1);
        EXPECT_EQ(rp.dataOffset, ip.dataOffset + ip.dataSize);
        ASSERT_LE(mp.dataOffset + mp.dataSize, d.filled);
        ASSERT_EQ(ip.dataOffset % 2, 0u);
        ASSERT_EQ(rp.dataOffset % 4, 0u);

        const uint8_t *m = d.base + mp.dataOffset;
        ASSERT_EQ(LoadLE<uint32_t>(m + 4), kChunkPictureCounter);
        ASSERT_EQ(LoadLE<uint32_t>(m + 16), kChunkEncoder);
        ASSERT_EQ(LoadLE<uint32_t>(m + 28), kChunkUserIO);
        const uint32_t lastPc = LoadLE<uint32_t>(m);
        EXPECT_EQ(LoadLE<uint32_t>(m + 12), uint32_t(uint16_t(lastPc)) * 5 + 7) << "TTL encoder of the last profile";
        EXPECT_EQ(LoadLE<uint32_t>(m + 24), lastPc & 0xFF) << "IO bits of the last profile";

        const uint16_t *intensities = reinterpret_cast<const uint16_t *>(d.base + ip.dataOffset);
        const PointF *points = reinterpret_cast<const PointF *>(d.base + rp.dataOffset);
        for (uint64_t r = 0; r < uint64_t(rows); ++r)
            ExpectProfileRow(intensities + r * width, points + r * width, uint64_t(width),
                             RowCounter(lastPc, rows, r), double(r * lineTimeUs) * 0.01);
        E2E_ASSERT_OK(stream->Queue(d.buffer));
    }
    StopAcquisition(*remote, *stream);
    E2E_EXPECT_OK(stream->Close());
}


// 6. GenDC off: a frame with intensity and range is a multi-part payload whose two parts say
// where the data lie and what they are; the chunk trailer is listed by DSGetBufferChunkData
// and read through the chunk features of the description.
TEST_F(AcceptanceStream, Scenario06_MultiPartPayloadWithChunkData)
{
    const int64_t width = 512, rows = 8;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 3);
    ASSERT_NE(stream, nullptr);
    const uint64_t lineTimeUs = lab.Sim(0)->CurrentSpec().registers.lineTimeUs;
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    const DS_HANDLE ds = stream->Handle();
    const uint64_t points = uint64_t(width * rows);

    for (uint64_t expectedId = 1; expectedId <= 2; ++expectedId) {
        SCOPED_TRACE("frame " + std::to_string(expectedId));
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        EXPECT_EQ(d.frameId, expectedId);
        ASSERT_EQ(d.payloadType, uint64_t(PAYLOAD_TYPE_MULTI_PART));
        uint32_t parts = 0;
        E2E_ASSERT_OK(gentl->G().DSGetNumBufferParts(ds, d.buffer, &parts));
        ASSERT_EQ(parts, 2u);
        const struct
        {
            uint64_t dataType, format, purpose, offset, size;
        } expected[] = {
            {PART_DATATYPE_2D_IMAGE, kMono10, 1, 0, points * 2},
            {PART_DATATYPE_3D_IMAGE, kCoord3D_ABC32f, 4, points * 2, points * 12},
        };
        for (uint32_t p = 0; p < 2; ++p) {
            SCOPED_TRACE("part " + std::to_string(p));
            EXPECT_EQ(gentl->PartValue<uint8_t *>(ds, d.buffer, p, BUFFER_PART_INFO_BASE), d.base + expected[p].offset);
            EXPECT_EQ(gentl->PartValue<size_t>(ds, d.buffer, p, BUFFER_PART_INFO_DATA_SIZE), expected[p].size);
            EXPECT_EQ(gentl->PartValue<size_t>(ds, d.buffer, p, BUFFER_PART_INFO_DATA_TYPE), expected[p].dataType);
            EXPECT_EQ(gentl->PartValue<uint64_t>(ds, d.buffer, p, BUFFER_PART_INFO_DATA_FORMAT), expected[p].format);
            EXPECT_EQ(gentl->PartValue<uint64_t>(ds, d.buffer, p, BUFFER_PART_INFO_DATA_PURPOSE_ID),
                      expected[p].purpose);
            EXPECT_EQ(gentl->PartValue<size_t>(ds, d.buffer, p, BUFFER_PART_INFO_WIDTH), uint64_t(width));
            EXPECT_EQ(gentl->PartValue<size_t>(ds, d.buffer, p, BUFFER_PART_INFO_HEIGHT), uint64_t(rows));
        }

        // The chunk trailer, walked by the producer: the image area, then the three values
        // and the Scan3d block.
        EXPECT_NE(gentl->BufferValue<bool8_t>(ds, d.buffer, BUFFER_INFO_CONTAINS_CHUNKDATA), 0);
        EXPECT_EQ(gentl->BufferValue<size_t>(ds, d.buffer, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE), d.filled);
        size_t count = 0;
        E2E_ASSERT_OK(gentl->G().DSGetBufferChunkData(ds, d.buffer, nullptr, &count));
        std::vector<SINGLE_CHUNK_DATA> chunks(count);
        E2E_ASSERT_OK(gentl->G().DSGetBufferChunkData(ds, d.buffer, chunks.data(), &count));
        std::map<uint64_t, std::pair<int64_t, size_t>> byId;
        for (const SINGLE_CHUNK_DATA &c : chunks)
            byId[c.ChunkID] = {int64_t(c.ChunkOffset), c.ChunkLength};
        const int64_t area = int64_t(points * 14);
        const std::map<uint64_t, std::pair<int64_t, size_t>> expectedChunks = {
            {kChunkImage, {0, size_t(area)}},
            {kChunkPictureCounter, {area + 8, 4}},
            {kChunkEncoder, {area + 20, 4}},
            {kChunkUserIO, {area + 32, 4}},
            {kChunkScan3d, {area + 44, 52}},
        };
        EXPECT_EQ(byId, expectedChunks);
        EXPECT_EQ(d.filled, uint64_t(area) + 104);

        const uint32_t lastPc = LoadLE<uint32_t>(d.base + area + 8);
        ASSERT_EQ(remote->AttachChunks(ds, d.buffer), "");
        EXPECT_EQ(R().Integer("ChunkCounterValue"), int64_t(lastPc));
        EXPECT_EQ(R().Integer("ChunkEncoderValue"), int64_t(int32_t(uint16_t(lastPc) * 5u + 7u)));
        EXPECT_EQ(R().Integer("ChunkLineStatusAll"), int64_t(lastPc & 0xFF));
        remote->DetachChunks();

        const uint16_t *intensities = reinterpret_cast<const uint16_t *>(d.base);
        const PointF *range = reinterpret_cast<const PointF *>(d.base + points * 2);
        for (uint64_t r = 0; r < uint64_t(rows); ++r)
            ExpectProfileRow(intensities + r * width, range + r * width, uint64_t(width), RowCounter(lastPc, rows, r),
                             double(r * lineTimeUs) * 0.01);
        E2E_ASSERT_OK(stream->Queue(d.buffer));
    }
    StopAcquisition(*remote, *stream);
}

// 7. Range formats and single components (GenDC off, one component per frame, so each frame
// is a single image in that component's format): Coord3D_ABC16 and Mono16 values follow the
// Scan3d scale and offset the description gives, invalid points are zero; an intensity-only
// frame carries the intensities. The chunk trailer after the image area gives each frame's
// last picture counter, from which every row's expected values follow.
TEST_F(AcceptanceStream, Scenario07_RangeFormatsFollowTheScan3dScaleAndOffset)
{
    const int64_t width = 2048, rows = 4;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    const uint64_t lineTimeUs = lab.Sim(0)->CurrentSpec().registers.lineTimeUs;
    const uint64_t points = uint64_t(width * rows);

    enum class Content { ABC16, Mono16, Intensity };
    const struct
    {
        const char *name;
        Content content;
        bool intensity;
        bool range;
        const char *rangeFormat;
        uint32_t pixelFormat;     // the single image's format
        uint64_t bytesPerPoint;   // copied
        uint64_t layoutBytes;     // where the chunk trailer starts, per point
    } cases[] = {
        {"Coord3D_ABC16", Content::ABC16, false, true, "Coord3D_ABC16", kCoord3D_ABC16, 6, 12},
        {"Mono16", Content::Mono16, false, true, "Mono16", kMono16, 2, 12},
        {"intensity only", Content::Intensity, true, false, "Coord3D_ABC32f", kMono10, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SetComponent("Range", true, c.rangeFormat));
        ASSERT_NO_FATAL_FAILURE(SetComponent("Intensity", c.intensity, nullptr));
        ASSERT_NO_FATAL_FAILURE(SetComponent("Range", c.range, nullptr));
        double scaleA = 0, offsetA = 0, scaleB = 0, offsetB = 0, scaleC = 0, offsetC = 0;
        double minA = 0, maxA = 0, minC = 0, maxC = 0;
        ASSERT_NO_FATAL_FAILURE(Scan3d("CoordinateA", scaleA, offsetA));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dAxisMin", minA));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dAxisMax", maxA));
        ASSERT_NO_FATAL_FAILURE(Scan3d("CoordinateB", scaleB, offsetB));
        ASSERT_NO_FATAL_FAILURE(Scan3d("CoordinateC", scaleC, offsetC));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dAxisMin", minC));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dAxisMax", maxC));
        ASSERT_GT(scaleA, 0);
        ASSERT_GT(scaleC, 0);

        std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 2);
        ASSERT_NE(stream, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
        const DS_HANDLE ds = stream->Handle();
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        ASSERT_EQ(d.payloadType, uint64_t(PAYLOAD_TYPE_IMAGE));
        EXPECT_EQ(gentl->BufferValue<uint64_t>(ds, d.buffer, BUFFER_INFO_PIXELFORMAT), c.pixelFormat);
        EXPECT_EQ(gentl->BufferValue<size_t>(ds, d.buffer, BUFFER_INFO_WIDTH), uint64_t(width));
        EXPECT_EQ(gentl->BufferValue<size_t>(ds, d.buffer, BUFFER_INFO_HEIGHT), uint64_t(rows));
        const uint64_t area = points * c.layoutBytes;
        ASSERT_GE(d.filled, area + 20);
        ASSERT_EQ(LoadLE<uint32_t>(d.base + area), kChunkImage);
        ASSERT_EQ(LoadLE<uint32_t>(d.base + area + 12), kChunkPictureCounter);
        const uint32_t lastPc = LoadLE<uint32_t>(d.base + area + 8);

        for (uint64_t r = 0; r < uint64_t(rows); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const uint16_t pc = RowCounter(lastPc, rows, r);
            const uint8_t *row = d.base + r * uint64_t(width) * c.bytesPerPoint;
            const float y = float(double(r * lineTimeUs)) * float(scaleB) + float(offsetB);
            // What the producer receives for each point (no measurement, or a point off the
            // table, comes as x = z = 0), where Mono16 puts it (such a point nowhere), and what
            // it holds.
            std::vector<uint16_t> map(size_t(width), 0);
            std::vector<bool> unsure(size_t(width), false);
            int bad = 0;
            for (uint32_t col = 0; col < uint32_t(width); ++col) {
                const PovixSim::ExpectedPoint e = Expected(0, pc, col);
                const bool seen = e.measured && e.insideTable;
                const double x = seen ? e.xMm : 0.0, z = seen ? e.zMm : 0.0;
                const bool valid = seen && x >= minA && x <= maxA && z >= minC && z <= maxC;
                const double qa = (x - offsetA) / scaleA, qc = (z - offsetC) / scaleC;
                switch (c.content) {
                case Content::ABC16: {
                    const uint16_t *v = reinterpret_cast<const uint16_t *>(row) + col * 3;
                    const bool ok = valid ? std::abs(int(v[0]) - int(uint16_t(int32_t(qa)))) <= 1 &&
                                                v[1] == uint16_t(int32_t(y)) &&
                                                std::abs(int(v[2]) - int(uint16_t(int32_t(qc)))) <= 1
                                          : (v[0] | v[1] | v[2]) == 0;
                    if (!ok && ++bad <= 3)
                        ADD_FAILURE() << "column " << col << " pc " << pc << ": got " << v[0] << " " << v[1] << " "
                                      << v[2] << ", expected " << (valid ? int32_t(qa) : 0) << " "
                                      << (valid ? int32_t(y) : 0) << " " << (valid ? int32_t(qc) : 0);
                    break;
                }
                case Content::Mono16: {
                    const int64_t j = std::llround(qa);
                    if (!seen || j < 0 || j >= width)
                        break;
                    map[size_t(j)] = valid ? uint16_t(int32_t(qc)) : 0;
                    // A column quotient within rounding of a half may land on either side.
                    if (std::fabs(qa - std::floor(qa) - 0.5) < 1e-4) {
                        unsure[size_t(j)] = true;
                        if (j > 0)
                            unsure[size_t(j - 1)] = true;
                    }
                    break;
                }
                case Content::Intensity: {
                    const uint16_t v = reinterpret_cast<const uint16_t *>(row)[col];
                    if (v != uint16_t(e.strength) && ++bad <= 3)
                        ADD_FAILURE() << "column " << col << ": intensity " << v << ", expected " << e.strength;
                    break;
                }
                }
            }
            if (c.content == Content::Mono16) {
                int filled = 0;
                for (uint32_t col = 0; col < uint32_t(width); ++col) {
                    const uint16_t v = reinterpret_cast<const uint16_t *>(row)[col];
                    filled += v != 0;
                    if (!unsure[col] && std::abs(int(v) - int(map[col])) > 1 && ++bad <= 3)
                        ADD_FAILURE() << "column " << col << " pc " << pc << ": range " << v << ", expected "
                                      << map[col];
                }
                EXPECT_GT(filled, width / 2) << "most columns hold a distance";
            }
        }
        E2E_EXPECT_OK(stream->Queue(d.buffer));
        StopAcquisition(*remote, *stream);
        E2E_EXPECT_OK(stream->Close());
    }
}

// A point the sensor sent without a measurement (a raw z of 0) reaches the consumer as the
// invalid value the device states for every coordinate (Scan3dInvalidDataFlag 1,
// Scan3dInvalidDataValue) in every range format, whichever side linearises the profiles:
// in Coord3D_ABC32f and Coord3D_ABC16 as a point of that value, in Mono16 as no point at
// all (it has no column to go to, so it takes none from a point that has). Every valid point
// lies in the field the device states. Which points had no measurement comes from the
// sensor's raw samples, not from the values that arrive. (Where the sensor linearised, such
// points once came as X -60 and Z -10, the scale's offsets, in Coord3D_ABC32f; where the
// host linearised, Mono16 wrote a range of 0 for each at the column of X = 0, over the point
// that lay there.)
class AcceptancePoints : public AcceptanceStream, public ::testing::WithParamInterface<PovixSim::ProfileKind>
{
protected:
    LabSensor SensorSpec() const override
    {
        LabSensor s = MakeSensor(0);
        s.sim.profileKind = GetParam();
        return s;
    }

    /// What the description states for one coordinate of the current range format.
    struct Axis
    {
        bool invalidFlag = false;
        double invalidValue = -1, scale = 0, offset = 0, min = 0, max = 0;
    };

    void ReadAxis(const char *coordinate, Axis &a)
    {
        E2E_ASSERT_FEATURE(R().SetEnumeration("Scan3dCoordinateSelector", coordinate));
        E2E_ASSERT_FEATURE(R().GetBoolean("Scan3dInvalidDataFlag", a.invalidFlag));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dInvalidDataValue", a.invalidValue));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dCoordinateScale", a.scale));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dCoordinateOffset", a.offset));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dAxisMin", a.min));
        E2E_ASSERT_FEATURE(R().GetFloat("Scan3dAxisMax", a.max));
    }
};

TEST_P(AcceptancePoints, APointWithoutAMeasurementArrivesInvalidInEveryRangeFormat)
{
    const int64_t width = 2048, rows = 16;
    constexpr int kFrames = 2;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    const uint64_t points = uint64_t(width * rows);
    const struct
    {
        const char *name;
        uint32_t pixelFormat;
    } formats[] = {{"Coord3D_ABC32f", kCoord3D_ABC32f}, {"Coord3D_ABC16", kCoord3D_ABC16}, {"Mono16", kMono16}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.name);
        ASSERT_NO_FATAL_FAILURE(SetComponent("Range", true, format.name));
        ASSERT_NO_FATAL_FAILURE(SetComponent("Intensity", false, nullptr));
        Axis a, b, c;
        ASSERT_NO_FATAL_FAILURE(ReadAxis("CoordinateA", a));
        ASSERT_NO_FATAL_FAILURE(ReadAxis("CoordinateB", b));
        ASSERT_NO_FATAL_FAILURE(ReadAxis("CoordinateC", c));
        for (const Axis *axis : {&a, &b, &c})
            ASSERT_TRUE(axis->invalidFlag) << "the device states an invalid value for every coordinate";
        ASSERT_GT(a.scale, 0);
        ASSERT_GT(c.scale, 0);
        ASSERT_LT(a.min, a.max);
        ASSERT_LT(c.min, c.max);
        // The invalid values as the format carries them.
        const float invalidA32 = float(a.invalidValue), invalidB32 = float(b.invalidValue),
                    invalidC32 = float(c.invalidValue);
        const uint16_t invalidA16 = uint16_t(a.invalidValue), invalidB16 = uint16_t(b.invalidValue),
                       invalidC16 = uint16_t(c.invalidValue);
        // Within the stated field, give or take \a steps of the format's scale (its values are
        // whole steps).
        auto inField = [&](double x, double z, double steps = 0) {
            return x >= a.min - steps * a.scale && x <= a.max + steps * a.scale && z >= c.min - steps * c.scale &&
                   z <= c.max + steps * c.scale;
        };

        std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 3);
        ASSERT_NE(stream, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
        const DS_HANDLE ds = stream->Handle();
        const PovixSim::Geometry geometry = lab.Sim(0)->CurrentSpec().geometry;
        for (int frame = 0; frame < kFrames; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            Delivered d;
            E2E_ASSERT_OK(stream->Wait(d, 10000));
            ASSERT_EQ(d.payloadType, uint64_t(PAYLOAD_TYPE_IMAGE));
            EXPECT_EQ(gentl->BufferValue<uint64_t>(ds, d.buffer, BUFFER_INFO_PIXELFORMAT), format.pixelFormat);
            // The chunk trailer behind the image area (12 bytes a point) gives the last row's counter.
            const uint64_t area = points * 12;
            ASSERT_GE(d.filled, area + 20);
            ASSERT_EQ(LoadLE<uint32_t>(d.base + area), kChunkImage);
            ASSERT_EQ(LoadLE<uint32_t>(d.base + area + 12), kChunkPictureCounter);
            const uint32_t lastPc = LoadLE<uint32_t>(d.base + area + 8);
            int missing = 0, bad = 0;
            for (uint64_t r = 0; r < uint64_t(rows); ++r) {
                const uint16_t pc = RowCounter(lastPc, rows, r);
                std::vector<uint16_t> map(size_t(width), 0);
                std::vector<bool> unsure(size_t(width), false);
                for (uint32_t col = 0; col < uint32_t(width); ++col) {
                    // What the sensor sent decides; a point the table does not place has no
                    // position either.
                    const bool measured = PovixSim::RawSampleAt(geometry, pc, col).zRaw != 0;
                    missing += !measured;
                    const PovixSim::ExpectedPoint e = Expected(0, pc, col);
                    const bool placed = measured && e.insideTable;
                    const uint64_t at = r * uint64_t(width) + col;
                    auto fail = [&](const std::string &what) {
                        if (++bad <= 5)
                            ADD_FAILURE() << "pc " << pc << " column " << col << (measured ? "" : " (no measurement)")
                                          << ": " << what;
                    };
                    switch (format.pixelFormat) {
                    case kCoord3D_ABC32f: {
                        const PointF p = reinterpret_cast<const PointF *>(d.base)[at];
                        const std::string got = std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                                                std::to_string(p.z);
                        if (!placed) {
                            // Bit for bit: a negative zero is no value a consumer compares against.
                            const PointF invalid{invalidA32, invalidB32, invalidC32};
                            if (std::memcmp(&p, &invalid, sizeof p) != 0)
                                fail("got " + got + ", not the invalid value");
                        } else if (!inField(p.x, p.z)) {
                            fail("got " + got + ", outside the stated field");
                        } else if (std::fabs(p.x - e.xMm) > kMmTolerance || std::fabs(p.z - e.zMm) > kMmTolerance) {
                            fail("got " + got + ", expected x " + std::to_string(e.xMm) + " z " +
                                 std::to_string(e.zMm));
                        }
                        break;
                    }
                    case kCoord3D_ABC16: {
                        const uint16_t *v = reinterpret_cast<const uint16_t *>(d.base) + at * 3;
                        const std::string got = std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                                                std::to_string(v[2]);
                        const bool valid = placed && inField(e.xMm, e.zMm);
                        const double qa = (e.xMm - a.offset) / a.scale, qc = (e.zMm - c.offset) / c.scale;
                        if (!valid) {
                            if (v[0] != invalidA16 || v[1] != invalidB16 || v[2] != invalidC16)
                                fail("got " + got + ", not the invalid value");
                        } else if (!inField(v[0] * a.scale + a.offset, v[2] * c.scale + c.offset, 1)) {
                            fail("got " + got + ", outside the stated field");
                        } else if (std::abs(int(v[0]) - int(uint16_t(int32_t(qa)))) > 1 ||
                                   std::abs(int(v[2]) - int(uint16_t(int32_t(qc)))) > 1) {
                            fail("got " + got + ", expected " + std::to_string(int32_t(qa)) + " _ " +
                                 std::to_string(int32_t(qc)));
                        }
                        break;
                    }
                    default: {
                        // Mono16: only a placed point has a column; one outside the Z range
                        // still takes its column, with the invalid value.
                        if (!placed)
                            break;
                        const double qa = (e.xMm - a.offset) / a.scale, qc = (e.zMm - c.offset) / c.scale;
                        const int64_t j = std::llround(qa);
                        if (j < 0 || j >= width)
                            break;
                        map[size_t(j)] = inField(e.xMm, e.zMm) ? uint16_t(int32_t(qc)) : uint16_t(c.invalidValue);
                        // A column quotient within rounding of a half may land on either side.
                        if (std::fabs(qa - std::floor(qa) - 0.5) < 1e-4) {
                            unsure[size_t(j)] = true;
                            if (j > 0)
                                unsure[size_t(j - 1)] = true;
                        }
                        break;
                    }
                    }
                }
                if (format.pixelFormat == kMono16) {
                    const uint16_t *row = reinterpret_cast<const uint16_t *>(d.base) + r * uint64_t(width);
                    int filled = 0;
                    for (uint32_t col = 0; col < uint32_t(width); ++col) {
                        const uint16_t v = row[col];
                        filled += v != 0;
                        if (v != 0 && !inField(a.offset + col * a.scale, v * c.scale + c.offset, 1) && ++bad <= 5)
                            ADD_FAILURE() << "pc " << pc << " column " << col << ": range " << v
                                          << " outside the stated field";
                        if (!unsure[col] && std::abs(int(v) - int(map[col])) > 1 && ++bad <= 5)
                            ADD_FAILURE() << "pc " << pc << " column " << col << ": range " << v << ", expected "
                                          << map[col] << (map[col] != 0 && v == 0 ? " (lost to a missing point?)" : "");
                    }
                    EXPECT_GT(filled, width / 2) << "most columns hold a distance";
                }
            }
            // The scene has a column without a measurement every 97 columns.
            EXPECT_GE(missing, int(rows) * (int(width) / 97)) << "too few points without a measurement to tell";
            EXPECT_EQ(bad, 0);
            E2E_ASSERT_OK(stream->Queue(d.buffer));
        }
        StopAcquisition(*remote, *stream);
        E2E_EXPECT_OK(stream->Close());
    }
}

INSTANTIATE_TEST_SUITE_P(BothLinearisations, AcceptancePoints,
                         ::testing::Values(PovixSim::ProfileKind::Raw, PovixSim::ProfileKind::Linearised),
                         [](const ::testing::TestParamInfo<PovixSim::ProfileKind> &info) {
                             return std::string(info.param == PovixSim::ProfileKind::Raw ? "LinearisedByTheHost"
                                                                                        : "LinearisedByTheSensor");
                         });

// A Scan3d offset written while frames flow reaches the frames that begin after it, and each
// buffer's Scan3d chunk carries the scale and offset its own points were made with: a
// consumer decoding every buffer with its chunk values meets no frame made with other values.
TEST_F(AcceptanceStream, Scan3dValuesWrittenWhileStreamingTravelWithTheirFrames)
{
    const int64_t width = 2048, rows = 4;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    ASSERT_NO_FATAL_FAILURE(SetComponent("Range", true, "Coord3D_ABC16"));
    ASSERT_NO_FATAL_FAILURE(SetComponent("Intensity", false, nullptr));
    double scaleB = 0, offsetB = 0;
    ASSERT_NO_FATAL_FAILURE(Scan3d("CoordinateB", scaleB, offsetB));
    const double newOffsetB = offsetB + 5;
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 3);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    const DS_HANDLE ds = stream->Handle();

    bool written = false, newSeen = false;
    for (int frame = 0; frame < 40 && !newSeen; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        size_t count = 0;
        E2E_ASSERT_OK(gentl->G().DSGetBufferChunkData(ds, d.buffer, nullptr, &count));
        std::vector<SINGLE_CHUNK_DATA> chunks(count);
        E2E_ASSERT_OK(gentl->G().DSGetBufferChunkData(ds, d.buffer, chunks.data(), &count));
        const uint8_t *block = nullptr;
        for (const SINGLE_CHUNK_DATA &c : chunks)
            if (c.ChunkID == kChunkScan3d && c.ChunkLength == 52)
                block = d.base + c.ChunkOffset;
        ASSERT_NE(block, nullptr);
        const float chunkScaleB = LoadLE<float>(block + 8), chunkOffsetB = LoadLE<float>(block + 20);
        EXPECT_EQ(chunkScaleB, float(scaleB));
        // Before the write every frame has the old offset; after it, old ones only until the
        // new one first shows, then only the new one.
        if (!written)
            EXPECT_EQ(chunkOffsetB, float(offsetB));
        else
            EXPECT_TRUE(chunkOffsetB == float(offsetB) || chunkOffsetB == float(newOffsetB)) << chunkOffsetB;
        newSeen = written && chunkOffsetB == float(newOffsetB);
        // The first row's B of every measured point is its frame's offset B (no motion yet).
        const uint16_t *points = reinterpret_cast<const uint16_t *>(d.base);
        int measured = 0;
        for (int64_t col = 0; col < width; ++col) {
            const uint16_t *v = points + col * 3;
            if ((v[0] | v[1] | v[2]) == 0)
                continue;
            ++measured;
            if (v[1] != uint16_t(int32_t(chunkOffsetB))) {
                ADD_FAILURE() << "column " << col << ": B " << v[1] << ", the chunk's offset " << chunkOffsetB;
                break;
            }
        }
        EXPECT_GT(measured, width / 2);
        E2E_ASSERT_OK(stream->Queue(d.buffer));
        if (frame == 1) {
            // While the frames flow (Scan3dCoordinateOffset of B is not locked by the run).
            E2E_ASSERT_FEATURE(R().SetEnumeration("Scan3dCoordinateSelector", "CoordinateB"));
            E2E_ASSERT_FEATURE(R().SetFloat("Scan3dCoordinateOffset", newOffsetB));
            written = true;
        }
    }
    EXPECT_TRUE(newSeen) << "no frame with the offset written while streaming";
    StopAcquisition(*remote, *stream);
    E2E_EXPECT_OK(stream->Close());
}

// Profiles lost on the way (containers the sensor sent with a bad CRC, dropped by the SDK)
// leave the frame they belong to incomplete, wherever they fell: inside a frame or just
// before one, between the last row of the frame ahead and the first row of the next. The
// chunk trailer gives each buffer's last picture counter, so two buffers of consecutive frame
// IDs show whether profiles were lost between their last rows: exactly the rows of one frame
// apart when none was, further apart when some were. One container is corrupted at a time,
// wherever the stream stands, until losses of both kinds were seen.
TEST_F(AcceptanceStream, LostProfilesMarkTheirFrameIncompleteInsideAndBetweenFrames)
{
    const int64_t width = 64, rows = 3;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 8);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    PovixSim::SensorSimulator &sim = *lab.Sim(0);

    int betweenFrames = 0, insideFrames = 0, corrupted = 0, pairs = 0;
    bool havePrevious = false;
    uint64_t previousId = 0;
    uint16_t previousLast = 0;
    bool lossPending = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((betweenFrames < 2 || insideFrames < 2) && std::chrono::steady_clock::now() < end) {
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        uint16_t last = 0;
        ASSERT_TRUE(LastPictureCounter(d, width, rows, last));
        const bool incomplete = d.incomplete;
        const uint64_t id = d.frameId;
        E2E_ASSERT_OK(stream->Queue(d.buffer));
        if (havePrevious && id != previousId + 1)
            lossPending = false;  // a frame that found no buffer may have carried it
        if (havePrevious && id == previousId + 1) {
            ++pairs;
            const uint16_t apart = uint16_t(last - previousLast);
            SCOPED_TRACE("frame " + std::to_string(id) + ", last picture counter " + std::to_string(last) +
                         ", the frame before's " + std::to_string(previousLast));
            ASSERT_GE(apart, uint16_t(rows));
            EXPECT_EQ(incomplete, apart != uint16_t(rows)) << "rows " << apart << " apart";
            if (apart != uint16_t(rows)) {
                lossPending = false;
                // Was the profile right after the frame ahead one of those corrupted?
                const uint16_t firstMissing = uint16_t(previousLast + 1);
                bool atTheBoundary = false;
                for (const PovixSim::SentFrame &f : sim.SentFrames())
                    atTheBoundary |= f.kind == PovixSim::FrameKind::Data && f.corrupted && f.pictureCounter == firstMissing;
                ++(atTheBoundary ? betweenFrames : insideFrames);
            }
        }
        havePrevious = true;
        previousId = id;
        previousLast = last;
        // The next loss once the last one has shown. A frame has just come, so the sensor's
        // next container tends to be the next frame's first: waiting for none, one or two
        // more containers first moves the loss over the rows.
        if (!lossPending && corrupted < 200) {
            const uint64_t sent = sim.DataContainersSent();
            sim.WaitForDataContainers(sent + uint64_t(corrupted % rows), 5000);
            sim.CorruptNextDataContainers(1);
            ++corrupted;
            lossPending = true;
        }
    }
    StopAcquisition(*remote, *stream);
    EXPECT_GE(betweenFrames, 2) << corrupted << " containers corrupted, " << pairs << " consecutive frames";
    EXPECT_GE(insideFrames, 2) << corrupted << " containers corrupted, " << pairs << " consecutive frames";
    E2E_EXPECT_OK(stream->Close());
}

// A stream stopped and started again (DSStopAcquisition, a pause, DSStartAcquisition) while
// the sensor acquires on delivers nothing the sensor sent before the start: its first frame
// lies at least the pause's profiles past the last frame before the stop. The pause lasts
// until the simulator has sent a second's worth (1000 profiles at 1 kHz), counted, not timed,
// so the bound holds on a slow machine too. Profiles still on their way at the start (sent,
// not yet in the SDK) are the newest of the pause and may come first: half of it is left
// for them.
TEST_F(AcceptanceStream, AStreamStartedAgainDeliversNothingFromBeforeItsStart)
{
    const int64_t width = 64, rows = 10;
    constexpr uint16_t kPauseProfiles = 1000;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    E2E_ASSERT_FEATURE(R().SetFloat("AcquisitionLineRate", 1000));
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 4);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    PovixSim::SensorSimulator &sim = *lab.Sim(0);

    uint16_t lastBefore = 0;
    for (int frame = 0; frame < 3; ++frame) {
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        ASSERT_TRUE(LastPictureCounter(d, width, rows, lastBefore));
        E2E_ASSERT_OK(stream->Queue(d.buffer));
    }
    E2E_ASSERT_OK(stream->Stop());
    // Frames delivered before the stop and not yet taken are before it too.
    for (Delivered d; stream->Wait(d, 0) == GC_ERR_SUCCESS;) {
        ASSERT_TRUE(LastPictureCounter(d, width, rows, lastBefore));
    }
    ASSERT_TRUE(sim.WaitForDataContainers(sim.DataContainersSent() + kPauseProfiles, 30000));
    E2E_ASSERT_OK(gentl->G().DSFlushQueue(stream->Handle(), ACQ_QUEUE_ALL_TO_INPUT));
    E2E_ASSERT_OK(stream->Start());

    Delivered d;
    E2E_ASSERT_OK(stream->Wait(d, 10000));
    uint16_t last = 0;
    ASSERT_TRUE(LastPictureCounter(d, width, rows, last));
    const uint16_t first = RowCounter(last, uint64_t(rows), 0);
    EXPECT_GE(uint16_t(first - lastBefore), kPauseProfiles / 2)
        << "first frame after the start begins at " << first << ", the last before the stop ended at " << lastBefore;
    E2E_ASSERT_OK(stream->Queue(d.buffer));
    StopAcquisition(*remote, *stream);
    E2E_EXPECT_OK(stream->Close());
}

// With the frame-start trigger on Software each TriggerSoftware starts the sensor for one
// frame, so nothing runs on between frames, and an AcquisitionStart after a stop finds the
// SDK's FIFO empty at once (a sensor sending on would hold every start for the drain's five
// seconds). Ten stop and start cycles, one trigger each: every start far below the drain's five seconds,
// every frame whole and the one frame of its trigger (its last profile one frame past the
// cycle before's).
TEST_F(AcceptanceStream, SoftwareFrameStartCyclesStartAtOnceWithOneWholeFrameEach)
{
    const int64_t width = 64, rows = 10;
    std::unique_ptr<Stream> stream;
    ASSERT_NO_FATAL_FAILURE(PrepareSoftwareStartedFrames(width, rows, 1000, stream));
    E2E_ASSERT_FEATURE(R().SetInteger("TLParamsLocked", 1));
    E2E_ASSERT_OK(stream->Start());

    uint16_t previousLast = 0;
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const auto start = std::chrono::steady_clock::now();
        E2E_ASSERT_FEATURE(R().Execute("AcquisitionStart"));
        // Far below the five seconds a drain of a sensor sending on would hold it, with room
        // for a busy machine.
        EXPECT_LT(MsSince(start), 3000) << "AcquisitionStart";
        E2E_ASSERT_FEATURE(R().Execute("TriggerSoftware"));
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        EXPECT_FALSE(d.incomplete);
        EXPECT_EQ(gentl->PartValue<size_t>(stream->Handle(), d.buffer, 0, BUFFER_PART_INFO_HEIGHT), uint64_t(rows));
        uint16_t last = 0;
        ASSERT_TRUE(LastPictureCounter(d, width, rows, last));
        if (cycle > 0) {
            EXPECT_EQ(uint16_t(last - previousLast), uint16_t(rows)) << "last picture counter " << last;
        }
        previousLast = last;
        E2E_ASSERT_OK(stream->Queue(d.buffer));
        E2E_ASSERT_FEATURE(R().Execute("AcquisitionStop"));
    }
    E2E_EXPECT_OK(stream->Stop());
    EXPECT_EQ(R().SetInteger("TLParamsLocked", 0), "");
    E2E_EXPECT_OK(stream->Close());
}

// 8. Image mode: RegionMode On for Region0 switches the sensor to camera images; the
// buffers hold Mono8 images of the configured region, pixel for pixel as the sensor made them.
TEST_F(AcceptanceStream, Scenario08_ImageModeDeliversMono8ImagesOfTheRegion)
{
    const int64_t width = 640, height = 200;
    E2E_ASSERT_FEATURE(R().SetEnumeration("RegionSelector", "Region0"));
    E2E_ASSERT_FEATURE(R().SetInteger("Width", width));
    E2E_ASSERT_FEATURE(R().SetInteger("Height", height));
    E2E_ASSERT_FEATURE(R().SetInteger("OffsetX", 64));
    E2E_ASSERT_FEATURE(R().SetInteger("OffsetY", 100));
    E2E_ASSERT_FEATURE(R().SetEnumeration("RegionMode", "On"));
    EXPECT_EQ(lab.Sim(0)->Setting("CameraMode"), "1");
    EXPECT_EQ(lab.Sim(0)->Setting("ROI1OffsetZ"), "100");
    ASSERT_NO_FATAL_FAILURE(GenDCOff());
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 2);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    const DS_HANDLE ds = stream->Handle();

    for (uint64_t expectedId = 1; expectedId <= 2; ++expectedId) {
        SCOPED_TRACE("image " + std::to_string(expectedId));
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));   // the sensor makes one image a second
        EXPECT_EQ(d.frameId, expectedId);
        ASSERT_EQ(d.payloadType, uint64_t(PAYLOAD_TYPE_IMAGE));
        EXPECT_EQ(gentl->BufferValue<uint64_t>(ds, d.buffer, BUFFER_INFO_PIXELFORMAT), kMono8);
        EXPECT_EQ(gentl->BufferValue<size_t>(ds, d.buffer, BUFFER_INFO_WIDTH), uint64_t(width));
        EXPECT_EQ(gentl->BufferValue<size_t>(ds, d.buffer, BUFFER_INFO_HEIGHT), uint64_t(height));
        EXPECT_NE(gentl->BufferValue<bool8_t>(ds, d.buffer, BUFFER_INFO_IMAGEPRESENT), 0);
        ASSERT_GE(d.filled, uint64_t(width * height));
        const uint16_t pc = d.base[0];   // the image's counter, modulo 256, shows in its first pixel
        int bad = 0;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                if (d.base[y * width + x] != PovixSim::ImagePixel(pc, uint32_t(x), uint32_t(y)) && ++bad <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(d.base[y * width + x]);
        E2E_ASSERT_OK(stream->Queue(d.buffer));
    }
    StopAcquisition(*remote, *stream);
}

std::vector<std::string> SetCommandsFrom(const PovixSim::SensorSimulator &sim, size_t from)
{
    std::vector<std::string> out;
    const std::vector<PovixSim::ReceivedCommand> all = sim.Commands();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].text.rfind("Set", 0) == 0)
            out.push_back(all[i].text);
    return out;
}

size_t Count(const std::vector<std::string> &texts, const std::string &text)
{
    return size_t(std::count(texts.begin(), texts.end(), text));
}

// With the frame-start trigger on Software AcquisitionStop sends the sensor nothing: the
// sensor finishes the frame it was started for, and that frame comes whole. Lines 200 ms
// apart, longer than a profile read waits, and the stop once the first has been sent.
TEST_F(AcceptanceStream, AStopDuringASoftwareTriggeredFrameDeliversTheFrameTheSensorCompletes)
{
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    const int64_t width = 64, rows = 3;
    std::unique_ptr<Stream> stream;
    ASSERT_NO_FATAL_FAILURE(PrepareSoftwareStartedFrames(width, rows, 5, stream));
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));

    const uint64_t sent = sim.DataContainersSent();
    E2E_ASSERT_FEATURE(R().Execute("TriggerSoftware"));
    ASSERT_TRUE(sim.WaitForDataContainers(sent + 1, 5000));
    const size_t beforeStop = sim.CommandCount();
    const auto stop = std::chrono::steady_clock::now();
    E2E_ASSERT_FEATURE(R().Execute("AcquisitionStop"));
    EXPECT_LT(MsSince(stop), 3000) << "AcquisitionStop";   // far below a drain's five seconds
    Delivered d;
    E2E_ASSERT_OK(stream->Wait(d, 10000));
    EXPECT_EQ(Count(SetCommandsFrom(sim, beforeStop), "SetAcquisitionStop\r"), 0u);
    EXPECT_EQ(sim.DataContainersSent(), sent + uint64_t(rows));
    EXPECT_FALSE(d.incomplete);
    EXPECT_EQ(gentl->PartValue<size_t>(stream->Handle(), d.buffer, 0, BUFFER_PART_INFO_HEIGHT), uint64_t(rows));
    uint16_t last = 0;
    ASSERT_TRUE(LastPictureCounter(d, width, rows, last));
    E2E_ASSERT_OK(stream->Queue(d.buffer));
    E2E_EXPECT_OK(stream->Stop());
    EXPECT_EQ(R().SetInteger("TLParamsLocked", 0), "");
    E2E_EXPECT_OK(stream->Close());
}

// From a fresh open, a stop while the rows of a software-triggered frame come delivers that
// frame whole; a TriggerSoftware after the stop still starts the sensor, but its frame is not
// delivered, also when a second stop wakes the acquisition after the sensor sent it.
TEST_F(AcceptanceStream, AfterAStopOnlyTheFrameItLeftOwedIsDelivered)
{
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    const int64_t width = 64, rows = 100;
    std::unique_ptr<Stream> stream;
    ASSERT_NO_FATAL_FAILURE(PrepareSoftwareStartedFrames(width, rows, 1000, stream));
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));

    uint64_t sent = sim.DataContainersSent();
    E2E_ASSERT_FEATURE(R().Execute("TriggerSoftware"));
    ASSERT_TRUE(sim.WaitForDataContainers(sent + 1, 5000));
    E2E_ASSERT_FEATURE(R().Execute("AcquisitionStop"));
    Delivered d;
    E2E_ASSERT_OK(stream->Wait(d, 10000));
    EXPECT_FALSE(d.incomplete);
    EXPECT_EQ(gentl->PartValue<size_t>(stream->Handle(), d.buffer, 0, BUFFER_PART_INFO_HEIGHT), uint64_t(rows));
    E2E_ASSERT_OK(stream->Queue(d.buffer));

    sent = sim.DataContainersSent();
    const size_t before = sim.CommandCount();
    E2E_ASSERT_FEATURE(R().Execute("TriggerSoftware"));
    ASSERT_GE(sim.WaitForCommand("SetAcquisitionStart\r", 5000, before), 0);
    ASSERT_TRUE(sim.WaitForDataContainers(sent + uint64_t(rows), 10000));
    E2E_ASSERT_FEATURE(R().Execute("AcquisitionStop"));
    // The sensor's frame is all in the SDK's FIFO: an acquisition that took it would deliver
    // it at once.
    EXPECT_EQ(stream->Wait(d, 2000), GC_ERR_TIMEOUT) << "a frame after the stop was delivered";
    E2E_EXPECT_OK(stream->Stop());
    EXPECT_EQ(gentl->StreamValue<uint64_t>(stream->Handle(), STREAM_INFO_NUM_DELIVERED), 1u);
    EXPECT_EQ(R().SetInteger("TLParamsLocked", 0), "");
    E2E_EXPECT_OK(stream->Close());
}

// 9. Triggers: FrameStart on Software leaves the sensor alone at AcquisitionStart and
// starts it once per TriggerSoftware; LineStart routed to Line2 sends the documented line
// commands, and profiles the line triggers make arrive as frames; DSStopAcquisition returns
// promptly with every buffer back.
TEST_F(AcceptanceStream, Scenario09_TriggersAndAPromptStop)
{
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(256, 3));
    ASSERT_NO_FATAL_FAILURE(GenDCOff());

    ASSERT_NO_FATAL_FAILURE(SoftwareFrameStart());
    {
        std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 3);
        ASSERT_NE(stream, nullptr);
        const size_t from = sim.CommandCount();
        ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
        E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerSelector", "FrameStart"));
        EXPECT_EQ(Count(SetCommandsFrom(sim, from), "SetAcquisitionStart\r"), 0u) << "AcquisitionStart sent a start";
        for (size_t trigger = 1; trigger <= 2; ++trigger) {
            const size_t before = sim.CommandCount();
            E2E_ASSERT_FEATURE(R().Execute("TriggerSoftware"));
            ASSERT_GE(sim.WaitForCommand("SetAcquisitionStart\r", 5000, before), 0);
            EXPECT_EQ(Count(SetCommandsFrom(sim, from), "SetAcquisitionStart\r"), trigger);
        }
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        EXPECT_EQ(d.frameId, 1u);
        const size_t beforeStop = sim.CommandCount();
        E2E_ASSERT_FEATURE(R().Execute("AcquisitionStop"));
        EXPECT_EQ(Count(SetCommandsFrom(sim, beforeStop), "SetAcquisitionStop\r"), 0u)
            << "with FrameStart on Software the sensor is stopped by nothing but the stop of its frame";
        const auto start = std::chrono::steady_clock::now();
        E2E_ASSERT_OK(stream->Stop());
        EXPECT_LT(MsSince(start), 3000);
        ExpectEveryBufferBack(*gentl, *stream, 1);
        E2E_EXPECT_OK(stream->Close());
        EXPECT_EQ(R().SetInteger("TLParamsLocked", 0), "");
    }
    E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerMode", "Off"));

    // LineStart routed to Line2.
    E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerSelector", "LineStart"));
    E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerSource", "Line2"));
    const size_t from = sim.CommandCount();
    E2E_ASSERT_FEATURE(R().SetEnumeration("TriggerMode", "On"));
    EXPECT_GE(sim.WaitForCommand("SetEA2Function=1\r", 5000, from), 0);
    EXPECT_EQ(SetCommandsFrom(sim, from),
              (std::vector<std::string>{"SetTriggerSource=1\r", "SetEA2FunctionLaserOff=0\r",
                                        "SetEA2FunctionProfileEnable=0\r", "SetEA2FunctionResetCounter=0\r",
                                        "SetEA2Function=1\r"}));
    EXPECT_EQ(sim.Setting("TriggerSource"), "1");
    std::string source;
    E2E_ASSERT_FEATURE(R().GetEnumeration("TriggerSource", source));
    EXPECT_EQ(source, "Line2");
    {
        std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 4);
        ASSERT_NE(stream, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
        ASSERT_GE(sim.WaitForCommand("SetAcquisitionStart\r", 5000, from), 0);
        // The line fires: one frame of three profiles.
        sim.QueueDataContainers(3);
        Delivered d;
        E2E_ASSERT_OK(stream->Wait(d, 10000));
        EXPECT_EQ(d.frameId, 1u);
        EXPECT_EQ(gentl->PartValue<size_t>(stream->Handle(), d.buffer, 0, BUFFER_PART_INFO_HEIGHT), 3u);
        E2E_ASSERT_OK(stream->Queue(d.buffer));
        // Half a frame, then the stop: it does not wait for the missing profiles.
        sim.QueueDataContainers(1);
        const auto start = std::chrono::steady_clock::now();
        E2E_ASSERT_OK(stream->Stop());
        EXPECT_LT(MsSince(start), 3000);
        ExpectEveryBufferBack(*gentl, *stream, 0);
        EXPECT_EQ(R().Execute("AcquisitionStop"), "");
        E2E_EXPECT_OK(stream->Close());
    }
}

// How the sensor fails a feature read that waits for it.
struct SlowReply
{
    const char *name;
    bool lost;        // never sent: the read fails when its wait is over
    uint32_t holdMs;  // sent this late, the profiles flowing on meanwhile
};

const SlowReply kSlowReplies[] = {
    {"a lost reply", true, 0},
    {"a reply 900 ms late", false, 900},
};

// One read of the feature thread: when it ran and whether it answered.
struct TimedRead
{
    std::chrono::steady_clock::time_point start, end;
    bool answered;
};

// A consumer streams frames of 100 profiles at 1 kHz (10 frames a second) into 8 buffers it
// queues again as each comes, while another thread reads DeviceTemperature every 50 ms, each
// read asking the sensor (the value is never cached). The sensor loses the reply to one read,
// which then waits its whole second, or sends it 900 ms late: the frames keep their rate all
// the same. The longest gap between two frames stays a few frame periods, far below the
// read's wait, and none is dropped for want of a buffer. Catches a frame path that waits
// behind the read (the acquisition's reads of the last profile's values, which ask the sensor
// nothing, in line behind a read that waits for it): no frame for the whole wait, then the
// backlog at once, and frames dropped once the 8 buffers are used up.
TEST_F(AcceptanceStream, FramesKeepTheirRateWhileAFeatureReadWaitsForTheSensor)
{
    using Clock = std::chrono::steady_clock;
    const int64_t width = 256, rows = 100;
    const double lineRate = 1000;
    const int64_t periodMs = int64_t(double(rows) * 1000 / lineRate);
    // The read waits 900 ms or more; a frame path behind it misses nine frames.
    const int64_t longestGapMs = 5 * periodMs;
    const int64_t slowReadMs = 850;
    ASSERT_NO_FATAL_FAILURE(ConfigureProfiles(width, rows));
    E2E_ASSERT_FEATURE(R().SetFloat("AcquisitionLineRate", lineRate));
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 8);
    ASSERT_NE(stream, nullptr);
    const DS_HANDLE ds = stream->Handle();
    PovixSim::SensorSimulator &sim = *lab.Sim(0);

    for (const SlowReply &c : kSlowReplies) {
        SCOPED_TRACE(c.name);
        const uint64_t underrunsBefore = gentl->StreamValue<uint64_t>(ds, STREAM_INFO_NUM_UNDERRUN);
        ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));

        std::mutex mutex;
        std::vector<TimedRead> reads;  // under mutex
        std::atomic<bool> stopReading{false};
        std::thread reader([&] {
            std::unique_ptr<Features> features = RemoteFeatures(device);
            if (features == nullptr)
                return;
            while (!stopReading) {
                double celsius = 0;
                const Clock::time_point start = Clock::now();
                const bool answered = features->Engine().GetFloat("DeviceTemperature", celsius).empty();
                const Clock::time_point end = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    reads.push_back(TimedRead{start, end, answered});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        // Each step looks at the reads so far.
        const auto readsNow = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return reads;
        };
        const auto slowRead = [&](const std::vector<TimedRead> &all) {
            for (size_t n = 0; n < all.size(); ++n)
                if (all[n].end - all[n].start >= std::chrono::milliseconds(slowReadMs))
                    return int(n);
            return -1;
        };

        // Frames until the reads have gone well for a while; then the sensor fails the next
        // reply; then frames until three reads have followed the slow one.
        std::vector<Clock::time_point> arrivals;
        std::string problem;
        uint64_t lastId = 0;
        bool faultSet = false;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::vector<TimedRead> all = readsNow();
            const int slow = slowRead(all);
            if (slow >= 0 && all.size() >= size_t(slow) + 4)
                break;
            if (Clock::now() > deadline) {
                problem = "no read waited for the sensor within 60 s, " + std::to_string(all.size()) + " reads";
                break;
            }
            if (!faultSet && all.size() >= 3) {
                if (c.lost)
                    sim.LoseNextReply();
                else
                    sim.HoldNextReply(c.holdMs);
                faultSet = true;
            }
            Delivered d;
            const GC_ERROR rc = stream->Wait(d, 10000);
            if (rc != GC_ERR_SUCCESS) {
                problem = "no frame within 10 s: " + gentl->LastError();
                break;
            }
            if (d.frameId != lastId + 1)
                problem = "frame " + std::to_string(d.frameId) + " after " + std::to_string(lastId);
            lastId = d.frameId;
            arrivals.push_back(d.eventReturned);
            if (stream->Queue(d.buffer) != GC_ERR_SUCCESS) {
                problem = "queue: " + gentl->LastError();
                break;
            }
        }
        stopReading = true;
        reader.join();
        const uint64_t underruns = gentl->StreamValue<uint64_t>(ds, STREAM_INFO_NUM_UNDERRUN) - underrunsBefore;
        StopAcquisition(*remote, *stream);
        // Frames delivered before the stop are the consumer's still: every buffer is queued
        // for the next run.
        for (Delivered d; stream->Wait(d, 0) == GC_ERR_SUCCESS;)
            E2E_EXPECT_OK(stream->Queue(d.buffer));

        ASSERT_EQ(problem, "");
        const std::vector<TimedRead> all = readsNow();
        const int slow = slowRead(all);
        ASSERT_GE(slow, 0);
        if (c.lost) {
            EXPECT_FALSE(all[size_t(slow)].answered) << "the read whose reply was lost";
        }
        int64_t longest = 0;
        // From the second frame: the first comes a whole frame after the start.
        for (size_t n = 2; n < arrivals.size(); ++n)
            longest = std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     arrivals[n] - arrivals[n - 1])
                                                     .count());
        EXPECT_LT(longest, longestGapMs) << "the longest gap between two frames, in ms; the slow read took "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                all[size_t(slow)].end - all[size_t(slow)].start)
                                                .count();
        EXPECT_EQ(underruns, 0u) << "frames dropped for want of a buffer";
        std::printf("%s: %zu frames, the longest gap %lld ms, %llu dropped\n", c.name, arrivals.size(),
                    (long long)longest, (unsigned long long)underruns);
    }
    E2E_EXPECT_OK(stream->Close());
}

} // namespace
} // namespace PovixE2e
