// Container decoding against containers the simulator builds on its own, and
// against hand-made hostile ones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/ContainerDecoder.h"
#include "sdk/ContainerReception.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

using namespace PovixSim;

namespace {

struct Decoded
{
    ContainerDecoder decoder;
    std::unique_ptr<_DECODEDSCAN> scan{new _DECODEDSCAN()};
    _DECODEDIMAGE image{};
    // The container decoded last: the decoder's image part lies in it.
    std::unique_ptr<uint8_t[]> container;

    void Decode(const Bytes &bytes)
    {
        // An exact-size heap copy, so a read past the container is caught.
        container.reset(new uint8_t[bytes.size()]);
        std::memcpy(container.get(), bytes.data(), bytes.size());
        decoder.ZephScannerContainerDecode(container.get(), bytes.size(), scan.get(), &image);
    }
};

ContainerSpec RawSpec(uint16_t pc)
{
    ContainerSpec spec;
    spec.pictureCounter = pc;
    spec.profileKind = ProfileKind::Raw;
    return spec;
}

// A container with a general part and one raw profile part of the given
// payload, sealed with the end part and CRC.
Bytes RawProfileContainer(uint8_t echoMask, uint8_t fieldMask, const uint8_t fieldBits[4],
                          const std::vector<uint8_t> &samples)
{
    ContainerWriter writer;
    writer.BeginPart(PARTID_GENERAL, 52);
    const size_t at = writer.BeginPart(PARTID_PROFILE_RAW, 12 + samples.size());
    Bytes &b = writer.Buffer();
    b[at + 2] = echoMask;
    b[at + 4] = fieldMask;
    std::memcpy(&b[at + 5], fieldBits, 4);
    if (!samples.empty())
        std::memcpy(&b[at + 12], samples.data(), samples.size());
    return writer.Finish();
}

} // namespace

// Catches a raw decoder that misreads field sizes, the strength extension
// bits or the encoder choice, checked against the simulator's own writer.
TEST(ContainerDecode, RawProfileMatchesTheSensorsSamples)
{
    Decoded d;
    const ContainerSpec spec = RawSpec(1234);
    d.Decode(BuildDataContainer(spec));
    const _DECODEDSCAN &scan = *d.scan;
    ASSERT_EQ(scan.valid, 1);
    EXPECT_EQ(scan.LinearizationMode, 0);
    ASSERT_EQ(scan.ColumnCount, 2048);
    EXPECT_EQ(ScanPictureCounter(scan), 1234);
    EXPECT_EQ(scan.Encoder, 5u * 1234 + 7);  // user I/O functions not 5: TTL
    EXPECT_EQ(d.decoder.EchoSelection(), 0x01);
    EXPECT_EQ(scan.ExposureTime, spec.registers.exposureTimeUs);
    EXPECT_EQ(scan.AcquisitionLineTime, spec.registers.lineTimeUs);
    EXPECT_EQ(scan.LaserActive, 1);
    for (uint32_t c = 0; c < 2048; ++c) {
        const RawSample s = RawSampleAt(spec.geometry, spec.pictureCounter, c);
        const _DECODEDECHO &e = scan.Column[c].echo[0];
        ASSERT_EQ(e.rawZ, s.zRaw) << c;
        ASSERT_EQ(e.zPixel, s.zRaw / 32.0) << c;
        ASSERT_EQ(e.strength, s.strengthByte * 4u + (s.widthByte >> 6)) << c;
        ASSERT_EQ(e.width, s.widthByte & 0x3Fu) << c;
        ASSERT_EQ(scan.Column[c].echo[1].present, 0) << c;
    }
}

// Catches wrong field order, scale use or strength-width split in the
// linearised decoder.
TEST(ContainerDecode, LinearisedProfileIsScaledByTheScalePart)
{
    Decoded d;
    ContainerSpec spec;
    spec.pictureCounter = 77;
    spec.profileKind = ProfileKind::Linearised;
    d.Decode(BuildDataContainer(spec));
    const _DECODEDSCAN &scan = *d.scan;
    ASSERT_EQ(scan.valid, 1);
    EXPECT_EQ(scan.LinearizationMode, 1);
    ASSERT_EQ(scan.ColumnCount, 2048);
    int unmeasured = 0;
    for (uint32_t c = 0; c < 2048; ++c) {
        const ExpectedPoint p = ExpectedPointAt(spec, c);
        const _DECODEDECHO &e = scan.Column[c].echo[0];
        if (!p.measured) {
            // Raw 0: no position (x = z = 0), not the scale's offsets.
            ++unmeasured;
            ASSERT_EQ(e.rawZ, 0u) << c;
            ASSERT_EQ(e.x, 0.0) << c;
            ASSERT_EQ(e.z, 0.0) << c;
            ASSERT_EQ(int(e.strength), p.strength) << c;
            ASSERT_EQ(int(e.width), p.width) << c;
            continue;
        }
        ASSERT_NEAR(e.x, p.xMm, 1e-9) << c;
        ASSERT_NEAR(e.z, p.zMm, 1e-9) << c;
        ASSERT_EQ(int(e.strength), p.strength) << c;
        ASSERT_EQ(int(e.width), p.width) << c;
    }
    EXPECT_GT(unmeasured, 0);

    // A later container without a scale part keeps the earlier scale.
    spec.includeScalePart = false;
    spec.pictureCounter = 78;
    d.Decode(BuildDataContainer(spec));
    spec.includeScalePart = true;
    const ExpectedPoint p = ExpectedPointAt(spec, 5);
    ASSERT_TRUE(p.measured);
    EXPECT_NEAR(d.scan->Column[5].echo[0].z, p.zMm, 1e-9);

    // Without any scale part ever, the raw values come out.
    Decoded fresh;
    spec.includeScalePart = false;
    fresh.Decode(BuildDataContainer(spec));
    uint16_t xRaw = 0, zRaw = 0, sw = 0;
    LinearisedSampleAt(spec, 5, xRaw, zRaw, sw);
    EXPECT_EQ(fresh.scan->Column[5].echo[0].z, double(zRaw));
    EXPECT_EQ(fresh.scan->Column[5].echo[0].x, double(xRaw));
}

// A container the walk cannot trust leaves both records empty, whatever part
// copies were made before the failure; none reads past the container.
TEST(ContainerDecode, MalformedContainersLeaveEmptyRecords)
{
    const Bytes good = BuildDataContainer(RawSpec(9));
    const size_t profileAt = FindPart(good.data(), good.size(), PARTID_PROFILE_RAW);
    ASSERT_NE(profileAt, size_t(-1));

    struct Case
    {
        const char *why;
        size_t partLengthAt;   // where to write a part length (0: none)
        uint32_t partLength;
        size_t cutTo;          // bytes handed to the decoder (0: all)
        uint32_t totalSize;    // 0: keep
        uint32_t idAt;         // 0: keep; else overwrite the id at this offset
    };
    const Case cases[] = {
        {"part length 0", 8 + 4, 0, 0, 0, 0},
        {"part length 4 (below its header)", 8 + 4, 4, 0, 0, 0},
        {"part length 7", profileAt + 4, 7, 0, 0, 0},
        {"part runs past the total size", profileAt + 4, 0x7FFFFFF0u, 0, 0, 0},
        {"container cut short", 0, 0, good.size() - 100, 0, 0},
        {"total size above the walk limit", 0, 0, 0, BUFFERRXMAX + 1, 0},
        {"total size larger than the bytes", 0, 0, 0, uint32_t(good.size() + 64), 0},
        {"total size inside a part", 0, 0, 0, uint32_t(profileAt + 3), 0},
        {"unknown part id", 0, 0, 0, 0, uint32_t(profileAt)},
        {"reply part id", 0, 0, 0, 0, uint32_t(8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Bytes bytes = good;
        if (c.partLengthAt)
            SetU32At(bytes, c.partLengthAt, c.partLength);
        if (c.totalSize)
            SetU32At(bytes, 4, c.totalSize);
        if (c.idAt)
            SetU32At(bytes, c.idAt, c.idAt == 8 ? PARTID_REPLY : 0x021A0999u);
        if (c.cutTo)
            bytes.resize(c.cutTo);
        Decoded d;
        d.Decode(good);
        ASSERT_EQ(d.scan->valid, 1);
        d.Decode(bytes);
        EXPECT_EQ(d.scan->valid, 0);
        EXPECT_EQ(d.scan->ColumnCount, 0);
        EXPECT_EQ(d.image.valid, 0);
        EXPECT_EQ(d.scan->Column[3].echo[0].rawZ, 0u);
    }

    // Not a container at all, or 15 bytes: nothing changes.
    Decoded d;
    d.Decode(good);
    Bytes notContainer = good;
    SetU32At(notContainer, 0, 0x12345678u);
    d.Decode(notContainer);
    EXPECT_EQ(d.scan->valid, 1);
    d.Decode(Bytes(good.begin(), good.begin() + 15));
    EXPECT_EQ(d.scan->valid, 1);
}

// Kept-copy bounds: a profile part longer than its copy is cut to it, a
// linearised part announcing more than 2048 points writes no column past the
// record, an image part longer than its copy is refused.
TEST(ContainerDecode, PartsLongerThanTheirCopiesAreCutOrRefused)
{
    {
        SCOPED_TRACE("raw part of 800,000 bytes");
        std::vector<uint8_t> samples(800000 - 20);
        for (size_t i = 0; i < samples.size(); i += 4) {
            samples[i] = uint8_t(i / 4);
            samples[i + 1] = 1;
        }
        const uint8_t bits[4] = {16, 8, 8, 0};
        Decoded d;
        d.Decode(RawProfileContainer(0x01, 0x07, bits, samples));
        ASSERT_EQ(d.scan->valid, 1);
        EXPECT_EQ(d.scan->ColumnCount, 2048);
        EXPECT_EQ(d.decoder.RawProfilePartLength(), kRawProfilePartKeepBytes);
        EXPECT_EQ(d.scan->Column[2047].echo[0].rawZ, 0x100u + uint8_t(2047));
    }
    {
        SCOPED_TRACE("linearised part announcing 3000 points");
        ContainerWriter writer;
        const size_t at = writer.BeginPart(PARTID_PROFILE_LIN, 48 + 3000 * 6);
        Bytes &b = writer.Buffer();
        SetU32At(b, at + 8, 3000);
        b[at + 12] = 1;
        b[at + 20] = 2;
        b[at + 24] = 4;
        b[at + 28] = 5;
        b[at + 32] = 1;
        for (size_t i = at + 48; i < b.size(); ++i)
            b[i] = 0xAB;
        Decoded d;
        d.Decode(writer.Finish());
        EXPECT_EQ(d.scan->valid, 1);
        EXPECT_GT(d.scan->ColumnCount, 2048);
        EXPECT_EQ(d.scan->Column[0].echo[0].rawZ, 0u);  // refused whole: nothing decoded
    }
    {
        SCOPED_TRACE("linearised part shorter than its points");
        ContainerWriter writer;
        const size_t at = writer.BeginPart(PARTID_PROFILE_LIN, 48 + 10 * 6);
        Bytes &b = writer.Buffer();
        SetU32At(b, at + 8, 2000);
        b[at + 12] = 1;
        b[at + 20] = 2;
        Decoded d;
        d.Decode(writer.Finish());
        EXPECT_EQ(d.scan->valid, 1);
        EXPECT_EQ(d.scan->ColumnCount, 30);  // 60 bytes of 2-byte z samples
    }
    {
        SCOPED_TRACE("image part longer than its copy");
        ContainerWriter writer;
        writer.BeginPart(PARTID_IMAGE, kImagePartKeepBytes - 8 + 64);
        Decoded d;
        d.Decode(writer.Finish());
        EXPECT_EQ(d.image.valid, 0);
    }
    {
        SCOPED_TRACE("an image container from the sensor");
        ContainerSpec spec = RawSpec(4);
        spec.imageMode = true;
        spec.geometry.widthX = 32;
        spec.geometry.heightZ = 8;
        spec.registers.exposureTimeUs = 0x123456;
        Decoded d;
        d.Decode(BuildDataContainer(spec));
        EXPECT_EQ(d.image.valid, 1);
        EXPECT_EQ(d.scan->valid, 0);
        EXPECT_EQ(d.scan->ExposureTime, 0x123456u);
        EXPECT_EQ(ScanRoiXWidth(*d.scan), 32);
        ASSERT_EQ(d.decoder.ImagePartLength(), 16u + 32 * 8);
        EXPECT_EQ(d.decoder.ImagePart()[16 + 5 * 32 + 7], ImagePixel(4, 7, 5));
    }
    {
        SCOPED_TRACE("image part exactly its copy");
        ContainerWriter writer;
        writer.BeginPart(PARTID_IMAGE, kImagePartKeepBytes - 8);
        Decoded d;
        d.Decode(writer.Finish());
        EXPECT_EQ(d.image.valid, 1);
        EXPECT_EQ(d.decoder.ImagePartLength(), kImagePartKeepBytes);
    }
}

// Echo mask 0x05 fills echo records 1 and 3; field codes in any slot order
// give the one fixed sample layout.
TEST(ContainerDecode, EchoMaskAndFieldCodeOrder)
{
    const uint8_t bits[4] = {16, 8, 8, 0};
    // Column 0: echo 1 z=64 s=1 w=2, echo 3 z=96 s=3 w=4; column 1 likewise +1.
    const std::vector<uint8_t> samples = {64, 0, 1, 2, 96, 0, 3, 4, 65, 0, 2, 3, 97, 0, 4, 5};
    Decoded d;
    d.Decode(RawProfileContainer(0x05, 0x07, bits, samples));
    ASSERT_EQ(d.scan->ColumnCount, 2);
    EXPECT_EQ(d.decoder.EchoSelection(), 0x05);
    EXPECT_EQ(d.scan->Column[0].echo[0].rawZ, 64u);
    EXPECT_EQ(d.scan->Column[0].echo[1].present, 0);
    EXPECT_EQ(d.scan->Column[0].echo[2].rawZ, 96u);
    EXPECT_EQ(d.scan->Column[0].echo[2].strength, 12u);
    EXPECT_EQ(d.scan->Column[1].echo[2].width, 5u);

    const uint8_t orders[][4] = {{1, 2, 4, 5}, {5, 4, 2, 1}, {2, 5, 1, 4}};
    for (const auto &codes : orders) {
        ContainerWriter writer;
        const size_t at = writer.BeginPart(PARTID_PROFILE_LIN, 48 + 6);
        Bytes &b = writer.Buffer();
        SetU32At(b, at + 8, 1);
        b[at + 12] = 1;
        for (int i = 0; i < 4; ++i)
            b[at + 20 + 4 * i] = codes[i];
        SetU16At(b, at + 48, 1000);            // z
        SetU16At(b, at + 50, (300 << 6) | 9);  // strength 300, width 9
        SetU16At(b, at + 52, 2000);            // x
        Decoded l;
        l.Decode(writer.Finish());
        ASSERT_EQ(l.scan->ColumnCount, 1);
        const _DECODEDECHO &e = l.scan->Column[0].echo[0];
        EXPECT_EQ(e.z, 1000.0);
        EXPECT_EQ(e.x, 2000.0);
        EXPECT_EQ(e.strength, 300u);
        EXPECT_EQ(e.width, 9u);
    }
}

// A linearised profile of the given points and echoes, field codes and
// samples, after a scale part with the four values when \a scale is given.
Bytes LinProfileContainer(uint32_t points, uint8_t echoes, const uint8_t codes[4], const std::vector<uint8_t> &samples,
                          const float *scale = nullptr)
{
    ContainerWriter writer;
    writer.BeginPart(PARTID_GENERAL, 52);
    if (scale) {
        const size_t scaleAt = writer.BeginPart(PARTID_SCALE, 24);
        for (int i = 0; i < 4; ++i)
            SetF32At(writer.Buffer(), scaleAt + 4 * i, scale[i]);
    }
    const size_t at = writer.BeginPart(PARTID_PROFILE_LIN, 48 + samples.size());
    Bytes &b = writer.Buffer();
    SetU32At(b, at + 8, points);
    b[at + 12] = echoes;
    for (int i = 0; i < 4; ++i)
        b[at + 20 + 4 * i] = codes[i];
    if (!samples.empty())
        std::memcpy(&b[at + 48], samples.data(), samples.size());
    return writer.Finish();
}

// The record is reused from profile to profile and only what earlier decodes
// wrote is cleared, less what a linearised profile overwrites: catches stale
// points, echoes or fields of an earlier profile (raw and linearised ones
// mixed, fewer columns, fewer echoes, fewer fields, no profile at all).
TEST(ContainerDecode, EchoesColumnsAndFieldsOfEarlierProfilesReadZero)
{
    struct Step
    {
        bool linearised;
        uint8_t echoMask;   // echoes the profile gives
        int columns;
        bool zAndStrength;  // linearised: z and strength besides x
        bool image;         // an image container instead of a profile
    };
    const Step steps[] = {
        {false, 0x0F, 40, true, false}, {true, 0x03, 30, true, false},  {false, 0x01, 30, true, false},
        {true, 0x0F, 20, true, false},  {true, 0x01, 25, false, false}, {false, 0x06, 10, true, false},
        {true, 0x03, 35, true, false},  {false, 0x00, 0, true, true},   {true, 0x01, 5, true, false},
    };
    const uint8_t rawBits[4] = {16, 8, 8, 0};
    Decoded d;
    for (const Step &step : steps) {
        int echoes = 0;
        for (int k = 0; k < kMaxEchoes; ++k)
            echoes += (step.echoMask >> k) & 1;
        std::vector<uint8_t> samples;
        if (step.image) {
            ContainerWriter writer;
            writer.BeginPart(PARTID_GENERAL, 52);
            writer.BeginPart(PARTID_IMAGE, 64);
            d.Decode(writer.Finish());
        } else if (!step.linearised) {
            for (int c = 0; c < step.columns; ++c)
                for (int k = 0; k < echoes; ++k)
                    samples.insert(samples.end(), {uint8_t(64 + c), uint8_t(k + 1), uint8_t(5 + k), uint8_t(7 + k)});
            d.Decode(RawProfileContainer(step.echoMask, 0x07, rawBits, samples));
        } else {
            const uint8_t xOnly[4] = {1, 0, 0, 0};
            const uint8_t all[4] = {2, 4, 1, 0};
            for (int c = 0; c < step.columns; ++c)
                for (int k = 0; k < echoes; ++k) {
                    if (step.zAndStrength)
                        samples.insert(samples.end(), {uint8_t(100 + c), 1, uint8_t(9 + k)});
                    samples.insert(samples.end(), {uint8_t(200 - c), 2});
                }
            d.Decode(LinProfileContainer(uint32_t(step.columns), uint8_t(echoes), step.zAndStrength ? all : xOnly,
                                         samples));
        }
        const std::string what = std::string(step.image ? "image" : step.linearised ? "linearised" : "raw") +
                                 " mask " + std::to_string(step.echoMask) + " columns " + std::to_string(step.columns);
        ASSERT_EQ(d.scan->ColumnCount, step.columns) << what;
        for (int c = 0; c < kMaxColumns; ++c) {
            for (int k = 0; k < kMaxEchoes; ++k) {
                const _DECODEDECHO &e = d.scan->Column[c].echo[k];
                const bool written = c < step.columns && ((step.echoMask >> k) & 1);
                ASSERT_EQ(e.present, written ? 1 : 0) << what << " column " << c << " echo " << k;
                const bool zWritten = written && (!step.linearised || step.zAndStrength);
                const bool xWritten = written && step.linearised;
                if (!zWritten) {
                    ASSERT_EQ(e.rawZ, 0u) << what << " column " << c << " echo " << k;
                    ASSERT_EQ(e.zPixel, 0.0) << what << " column " << c << " echo " << k;
                    ASSERT_EQ(e.z, 0.0) << what << " column " << c << " echo " << k;
                    ASSERT_EQ(e.strength, 0u) << what << " column " << c << " echo " << k;
                }
                if (!written) {
                    ASSERT_EQ(e.width, 0u) << what << " column " << c << " echo " << k;
                }
                if (!xWritten) {
                    ASSERT_EQ(e.x, 0.0) << what << " column " << c << " echo " << k;
                }
            }
        }
    }
}

// Register decoding: the encoder trigger function rule, the ROI window
// thresholds, and a register part too short to hold every register.
TEST(ContainerDecode, RegistersAndWindow)
{
    struct Case { const char *why; uint8_t r63; uint8_t r64; int8_t expected; };
    const Case cases[] = {
        {"bit 2 clear, code 1", 0, 1, 4},
        {"bit 2 clear, code 0", 0, 0, 3},
        {"bit 2 clear, code 3", 0, 3, 0},
        {"bit 2 set, code 2", 4, 2, 2},
        {"bit 2 set, code 3", 4, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        uint8_t r[152] = {};
        r[63] = c.r63;
        r[64] = c.r64;
        r[1] = 0x80 | 0x08 | 3;
        std::unique_ptr<_DECODEDSCAN> scan(new _DECODEDSCAN());
        ContainerDecoder::DecodeFPGARegister(r, sizeof r, scan.get());
        EXPECT_EQ(scan->EncoderTriggerFunction, c.expected);
        EXPECT_EQ(scan->CameraRunning, 1);
        EXPECT_EQ(scan->TriggerAmountProfilesY, 0x0B);  // bits 0-6, bit 3 included
        EXPECT_EQ(scan->TriggerSource, -1);
    }

    // 20 register bytes: the rest reads as 0, nothing beyond is touched.
    std::unique_ptr<uint8_t[]> shortPart(new uint8_t[20]);
    std::memset(shortPart.get(), 0x41, 20);
    std::unique_ptr<_DECODEDSCAN> scan(new _DECODEDSCAN());
    ContainerDecoder::DecodeFPGARegister(shortPart.get(), 20, scan.get());
    EXPECT_EQ(scan->SyncOut, 0x414141u);
    EXPECT_EQ(scan->SignalEnable, 0u);

    ContainerSpec spec = RawSpec(3);
    spec.geometry.offsetX = 2048;
    spec.geometry.stepZ = 2047;
    spec.geometry.widthX = 64;
    Decoded d;
    d.Decode(BuildDataContainer(spec));
    ASSERT_EQ(d.scan->valid, 1);
    EXPECT_EQ(d.scan->ColumnOffset, 0u);
    EXPECT_EQ(d.scan->RowStep, 0u);
    spec.geometry.offsetX = 2047;
    spec.geometry.stepX = 2046;
    d.Decode(BuildDataContainer(spec));
    EXPECT_EQ(d.scan->ColumnOffset, 2047u);
    EXPECT_EQ(d.scan->ColumnStep, 2046u);
}

// The encoder is the HTL one only when user I/O 1 and 2 both run function 5;
// the IO state gathers its bits from three general-part bytes.
TEST(ContainerDecode, EncoderChoiceAndIoState)
{
    struct Case { const char *why; uint8_t ea1; uint8_t ea2; uint32_t expected; };
    const Case cases[] = {
        {"both 5: HTL", 5, 5, 111},
        {"only EA1 5: TTL", 5, 0, 222},
        {"neither: TTL", 1, 2, 222},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ContainerWriter writer;
        size_t at = writer.BeginPart(PARTID_GENERAL, 44);
        Bytes &b = writer.Buffer();
        SetU32At(b, at + 6, 111);  // HTL at part offset 14
        SetU32At(b, at + 14, 222); // TTL at part offset 22
        b[at + 22] = 0x22;         // byte 30: bits 1 and 5
        b[at + 23] = 0x20;         // byte 31: bit 5
        b[at + 26] = 0xF5;         // byte 34: low four bits 0101
        SetU24At(b, at + 39, 0x0A0B0C);  // exposure at 47
        at = writer.BeginPart(PARTID_FPGA_REGISTER1, 152);
        writer.Buffer()[at + 128] = c.ea1;
        writer.Buffer()[at + 134] = c.ea2;
        at = writer.BeginPart(PARTID_PROFILE_RAW, 12 + 4);
        writer.Buffer()[at + 2] = 1;
        writer.Buffer()[at + 4] = 1;
        writer.Buffer()[at + 5] = 16;
        Decoded d;
        d.Decode(writer.Finish());
        ASSERT_EQ(d.scan->valid, 1);
        EXPECT_EQ(d.scan->Encoder, c.expected);
        EXPECT_EQ(d.scan->IOState, 0x5B);  // 0101 << 4 | bit3 | bit1 | bit0
        EXPECT_EQ(d.scan->ExposureTime, 0x0A0B0Cu);
        EXPECT_EQ(d.scan->UserIO[0].Function, c.ea1);
        EXPECT_EQ(d.scan->ColumnCount, 2);
    }
}

namespace {

// A deterministic byte for sample byte i of a test profile.
uint8_t TestByte(size_t i)
{
    return uint8_t((i * 131u + 17u) ^ (i >> 3));
}

// What the record must hold for one echo, worked out from the layout rules
// without the decoder's tables.
struct ExpectedEcho
{
    uint32_t rawZ = 0;
    double zPixel = 0, x = 0, z = 0;
    uint32_t strength = 0, width = 0;
};

void ExpectEcho(const _DECODEDECHO &e, const ExpectedEcho &want, const std::string &where)
{
    ASSERT_EQ(e.present, 1) << where;
    ASSERT_EQ(e.rawZ, want.rawZ) << where;
    ASSERT_EQ(e.zPixel, want.zPixel) << where;
    ASSERT_EQ(e.strength, want.strength) << where;
    ASSERT_EQ(e.width, want.width) << where;
    ASSERT_EQ(e.x, want.x) << where;
    ASSERT_EQ(e.z, want.z) << where;
}

} // namespace

// Every combination of linearised fields (a decoder with one loop per
// combination can get one of them wrong), in both strength-width layouts,
// with one and with three echoes, scaled: each echo's values bit for bit as
// the sample layout and the formulas give them, and nothing beyond. A raw z
// of 0 is the sensor's "no measurement": that echo has x = z = 0, not the
// scale's offsets; a raw x of 0 beside a measured z is a point at the X offset.
TEST(ContainerDecode, EveryLinearisedFieldCombination)
{
    const float xScale = 0.0125f, xOffset = -40.5f, zScale = 0.003f, zOffset = 61.25f;
    const uint8_t allCodes[4] = {1, 2, 4, 5};  // x, z, strength, width
    for (unsigned fields = 0; fields < 16; ++fields) {
        for (const bool legacy : {false, true}) {
            for (const uint8_t echoes : {uint8_t(1), uint8_t(3)}) {
                const bool x = fields & 1, z = fields & 2, strength = fields & 4, width = fields & 8;
                uint8_t codes[4] = {0, 0, 0, 0};
                int slot = 0;
                for (int i = 3; i >= 0; --i)  // slots in another order than the sample's
                    if ((fields >> i) & 1)
                        codes[slot++] = allCodes[i];
                const size_t sample = (z ? 2 : 0) + (strength && width ? 2 : strength ? 1 : width ? 3 : 0) + (x ? 2 : 0);
                const uint32_t columns = 37;
                std::vector<uint8_t> samples(sample * columns * echoes);
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = TestByte(i);
                // Column 3 without a measurement; column 4 measured at raw x 0.
                const size_t xAt = sample - 2;
                for (uint32_t k = 0; k < echoes; ++k) {
                    uint8_t *s3 = samples.data() + (size_t(3) * echoes + k) * sample;
                    uint8_t *s4 = samples.data() + (size_t(4) * echoes + k) * sample;
                    if (z)
                        s3[0] = s3[1] = 0;
                    if (x)
                        s4[xAt] = s4[xAt + 1] = 0;
                    if (z && s4[0] == 0 && s4[1] == 0)
                        s4[0] = 1;
                }

                const float scale[4] = {xScale, xOffset, zScale, zOffset};
                Decoded d;
                d.decoder.SetLegacyLayout(legacy);
                d.Decode(LinProfileContainer(columns, echoes, codes, samples, scale));

                const std::string what = "fields " + std::to_string(fields) + (legacy ? " legacy" : "") +
                                         " echoes " + std::to_string(echoes);
                ASSERT_EQ(d.scan->valid, 1) << what;
                if (fields == 0) {
                    ASSERT_EQ(d.scan->ColumnCount, 0) << what;
                    ASSERT_EQ(d.scan->Column[0].echo[0].present, 0) << what;
                    continue;
                }
                ASSERT_EQ(d.scan->ColumnCount, int32_t(columns)) << what;
                EXPECT_EQ(d.decoder.EchoSelection(), (1u << echoes) - 1) << what;
                for (uint32_t c = 0; c < columns; ++c) {
                    for (uint32_t k = 0; k < echoes; ++k) {
                        const uint8_t *s = samples.data() + (size_t(c) * echoes + k) * sample;
                        ExpectedEcho want;
                        size_t o = 0;
                        if (z) {
                            want.rawZ = uint32_t(s[0] | (s[1] << 8));
                            want.zPixel = want.rawZ / 32.0;
                            want.z = double(want.rawZ) * double(zScale) + double(zOffset);
                            o = 2;
                        }
                        if (strength && width) {
                            const uint32_t word = uint32_t(s[o] | (s[o + 1] << 8));
                            want.strength = legacy ? ((word << 2) & 0x3FC) | (word >> 14) : word >> 6;
                            want.width = legacy ? (word >> 8) & 0x3F : word & 0x3F;
                            o += 2;
                        } else if (strength) {
                            want.strength = s[o] * 4u;
                            o += 1;
                        } else if (width) {
                            want.width = s[o] & 0x3Fu;
                            o += 3;
                        }
                        if (x)
                            want.x = double(s[o] | (s[o + 1] << 8)) * double(xScale) + double(xOffset);
                        if (z && want.rawZ == 0)
                            want.x = want.z = 0.0;
                        if (c == 3 && z) {
                            ASSERT_EQ(want.z, 0.0) << what;
                        }
                        if (c == 4 && x && z) {
                            ASSERT_EQ(want.x, double(xOffset)) << what;
                        }
                        ASSERT_NO_FATAL_FAILURE(ExpectEcho(d.scan->Column[c].echo[k], want,
                                   what + " column " + std::to_string(c) + " echo " + std::to_string(k)));
                    }
                    for (uint32_t k = echoes; k < kMaxEchoes; ++k)
                        ASSERT_EQ(d.scan->Column[c].echo[k].present, 0) << what;
                }
                ASSERT_EQ(d.scan->Column[columns].echo[0].present, 0) << what;
            }
        }
    }
}

// Every raw field mask with field sizes of 0, 1 and 2 bytes (a z of one byte
// is read as one byte, a field of 0 bytes as absent) and several echo masks:
// each echo's values as the layout gives them.
TEST(ContainerDecode, EveryRawFieldLayout)
{
    struct Sizes { uint8_t z, strength, width, fourth; };
    const Sizes sizes[] = {{16, 8, 8, 0}, {8, 8, 8, 8}, {16, 16, 8, 16}, {0, 8, 8, 0}, {16, 0, 0, 8}};
    for (unsigned mask = 0; mask < 16; ++mask) {
        for (const Sizes &bits : sizes) {
            for (const uint8_t echoMask : {uint8_t(0x01), uint8_t(0x05), uint8_t(0x0E)}) {
                const unsigned fields = mask == 0 ? 0x0F : mask;
                const uint32_t zBytes = (fields & 1) ? bits.z / 8u : 0;
                const uint32_t sBytes = (fields & 2) ? bits.strength / 8u : 0;
                const uint32_t wBytes = (fields & 4) ? bits.width / 8u : 0;
                const uint32_t fBytes = (fields & 8) ? bits.fourth / 8u : 0;
                const uint32_t echoBytes = zBytes + sBytes + wBytes + fBytes;
                int echoCount = 0;
                for (int k = 0; k < kMaxEchoes; ++k)
                    echoCount += (echoMask >> k) & 1;
                const uint32_t columns = 29;
                // A few bytes more than whole columns: the last column begun is not decoded.
                std::vector<uint8_t> samples(echoBytes * echoCount * columns + (echoBytes ? echoBytes - 1 : 0));
                for (size_t i = 0; i < samples.size(); ++i)
                    samples[i] = TestByte(i);
                const uint8_t fieldBits[4] = {bits.z, bits.strength, bits.width, bits.fourth};
                Decoded d;
                d.Decode(RawProfileContainer(echoMask, uint8_t(mask), fieldBits, samples));
                const std::string what = "mask " + std::to_string(mask) + " sizes " + std::to_string(zBytes) +
                                         std::to_string(sBytes) + std::to_string(wBytes) + std::to_string(fBytes) +
                                         " echoes " + std::to_string(echoMask);
                ASSERT_EQ(d.scan->valid, 1) << what;
                const uint32_t expectColumns = echoBytes ? columns : uint32_t(kMaxColumns);
                ASSERT_EQ(d.scan->ColumnCount, int32_t(expectColumns)) << what;
                EXPECT_EQ(d.decoder.EchoSelection(), echoMask) << what;
                const uint8_t *s = samples.data();
                for (uint32_t c = 0; c < expectColumns; ++c) {
                    for (int k = 0; k < kMaxEchoes; ++k) {
                        const _DECODEDECHO &e = d.scan->Column[c].echo[k];
                        if (!((echoMask >> k) & 1)) {
                            ASSERT_EQ(e.present, 0) << what;
                            continue;
                        }
                        ExpectedEcho want;
                        if (zBytes) {
                            want.rawZ = zBytes >= 2 ? uint32_t(s[0] | (s[1] << 8)) : s[0];
                            want.zPixel = want.rawZ / 32.0;
                        }
                        if (sBytes)
                            want.strength = s[zBytes] * 4u;
                        if (wBytes) {
                            want.strength += s[zBytes + sBytes] >> 6;
                            want.width = s[zBytes + sBytes] & 0x3Fu;
                        }
                        ASSERT_NO_FATAL_FAILURE(
                            ExpectEcho(e, want, what + " column " + std::to_string(c) + " echo " + std::to_string(k)));
                        s += echoBytes;
                    }
                }
                if (expectColumns < uint32_t(kMaxColumns)) {
                    ASSERT_EQ(d.scan->Column[expectColumns].echo[0].present, 0) << what;
                }
            }
        }
    }
}

// The image part is handed out where it lies in the container: catches one
// that still points into an earlier container (freed, or a FIFO entry since
// rewritten) after a call that decoded nothing, which keeps the image record
// as it was.
TEST(ContainerDecode, AnImagePartIsOnlyHandedOutFromTheContainerJustDecoded)
{
    ContainerSpec spec = RawSpec(4);
    spec.imageMode = true;
    spec.geometry.widthX = 32;
    spec.geometry.heightZ = 8;
    const Bytes container = BuildDataContainer(spec);
    Decoded d;
    d.Decode(container);
    ASSERT_EQ(d.image.valid, 1);
    EXPECT_EQ(d.decoder.ImagePart(),
              d.container.get() + FindPart(container.data(), container.size(), PARTID_IMAGE));

    const Bytes tooShort = {0xFF, 0x01, 0x1A, 0x02, 20, 0, 0, 0, 1, 2};
    d.Decode(tooShort);
    EXPECT_EQ(d.image.valid, 1) << "a call that decodes nothing keeps the records";
    EXPECT_EQ(d.decoder.ImagePart(), nullptr);
    EXPECT_EQ(d.decoder.ImagePartLength(), 0u);
}

// The look an image read takes before it reads a container must find the
// image the decode would hand out, and no other: else a read refuses a buffer
// for an image it would not deliver, or copies one the buffer cannot hold.
TEST(ContainerDecode, DeliverableImagePartLengthIsTheImageTheDecodeGives)
{
    ContainerSpec spec = RawSpec(4);
    spec.imageMode = true;
    spec.geometry.widthX = 32;
    spec.geometry.heightZ = 8;
    const Bytes sensorImage = BuildDataContainer(spec);
    auto parts = [](std::initializer_list<std::pair<uint32_t, size_t>> list) {
        ContainerWriter writer;
        for (const auto &part : list)
            writer.BeginPart(part.first, part.second);
        return writer.Finish();
    };
    Bytes notContainer = sensorImage;
    SetU32At(notContainer, 0, 0x12345678u);
    Bytes unknownAfter = sensorImage;
    SetU32At(unknownAfter, FindPart(unknownAfter.data(), unknownAfter.size(), CONTAINERENDID), 0x021A0999u);
    struct Case { const char *why; Bytes bytes; uint32_t length; };
    const Case cases[] = {
        {"an image container from the sensor", sensorImage, 16 + 32 * 8},
        {"an image part exactly its copy", parts({{PARTID_IMAGE, kImagePartKeepBytes - 8}}), kImagePartKeepBytes},
        {"an image part longer than its copy", parts({{PARTID_IMAGE, kImagePartKeepBytes - 8 + 64}}), 0},
        {"an image part shorter than its header", parts({{PARTID_IMAGE, 4}}), 0},
        {"a profile after the image", parts({{PARTID_IMAGE, 64}, {PARTID_PROFILE_RAW, 12}}), 0},
        {"the image after a profile", parts({{PARTID_PROFILE_RAW, 12}, {PARTID_IMAGE, 64}}), 72},
        {"a usable image after one too long", parts({{PARTID_IMAGE, kImagePartKeepBytes}, {PARTID_IMAGE, 64}}), 72},
        {"an unknown part after the image", unknownAfter, 0},
        {"cut short", Bytes(sensorImage.begin(), sensorImage.end() - 20), 0},
        {"a profile container", BuildDataContainer(RawSpec(5)), 0},
        {"not a container", notContainer, 0},
        {"15 bytes", Bytes(sensorImage.begin(), sensorImage.begin() + 15), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Decoded d;
        d.Decode(c.bytes);
        const uint32_t decoded = d.image.valid && d.decoder.ImagePart() ? d.decoder.ImagePartLength() : 0;
        EXPECT_EQ(decoded, c.length);
        EXPECT_EQ(ContainerDecoder::DeliverableImagePartLength(d.container.get(), c.bytes.size()), c.length);
    }
}
