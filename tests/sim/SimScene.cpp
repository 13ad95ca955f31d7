/*
 * Builds the simulated sensor's linearisation table and its data containers, and computes what a
 * reader should get from them. RawSampleAt is the common source: the raw writer, the linearised
 * writer and ExpectedPointAt all derive from it, so the bytes sent and the values expected cannot
 * drift apart. BuildDataContainer appends parts to one ContainerWriter in wire order, the profile
 * or image last. No state is kept between calls; every result follows from the arguments alone, so
 * a test can recompute a single column or pixel without building a container.
 */
#include "tests/sim/SimScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PovixSim {

namespace {

enum class Axis { X, Z };

double Value(const AffineMap &map, Axis axis, double column, double row)
{
    return axis == Axis::X ? map.X(column, row) : map.Z(column, row);
}

// One surface block. An affine surface is exact in every bicubic patch: the
// constant term is the value at the patch's lower knots, c[4] the slope along
// the column (du^1 dv^0) and c[1] the slope along the row (du^0 dv^1).
void PutSurface(Bytes &out, const AffineMap &map, Axis axis, const TableLayout &layout)
{
    // These are cell counts, one less than the knots, so the inclusive loops below still index
    // valid knots. The default 8 column and 7 row knots give 7 and 6, hence 56 patches of 16
    // doubles and 7296 bytes per surface. An empty knot list gives -1 and no patches.
    const int32_t nx = int32_t(layout.columnKnots.size()) - 1;
    const int32_t ny = int32_t(layout.rowKnots.size()) - 1;
    PutI32(out, nx);
    PutI32(out, ny);
    for (double k : layout.columnKnots)
        PutF64(out, k);
    for (double k : layout.rowKnots)
        PutF64(out, k);
    const double perColumn = axis == Axis::X ? map.xPerColumn : map.zPerColumn;
    const double perRow = axis == Axis::X ? map.xPerRow : map.zPerRow;
    // The format holds (nx + 1) x (ny + 1) patches although only nx x ny cells
    // exist; the extra ones continue the same plane.
    for (int32_t i = 0; i <= nx; ++i) {
        for (int32_t j = 0; j <= ny; ++j) {
            double c[16] = {};
            // Columns are the outer loop, so all row patches of one column knot lie together.
            c[0] = Value(map, axis, layout.columnKnots[size_t(i)], layout.rowKnots[size_t(j)]);
            c[4] = perColumn;
            c[1] = perRow;
            for (double v : c)
                PutF64(out, v);
        }
    }
}

// The size counts the payload only, not these 8 header bytes.
void PutRecordHeader(Bytes &out, int32_t type, uint32_t size)
{
    PutI32(out, type);
    PutU32(out, size);
}

// Inverse of mm = raw * scale + offset, rounded to the nearest step. With the default x scale,
// -51.2 mm becomes (-51.2 + 60) / 0.002 = 4400.
uint16_t QuantiseU16(double value, float scale, float offset)
{
    double raw = std::round((value - double(offset)) / double(scale));
    // Clamped before the cast, because converting an out-of-range double to uint16_t is undefined.
    return uint16_t(std::clamp(raw, 0.0, 65535.0));
}

}  // namespace

StatedRanges RangesOf(const AffineMap &map, const TableLayout &layout)
{
    // front() and back() below need at least one knot on each axis.
    if (layout.columnKnots.empty() || layout.rowKnots.empty())
        return StatedRanges{0, 0, 0};
    double xMin = 0, xMax = 0, zMin = 0, zMax = 0;
    // The first corner seeds the limits; starting from the zeros above would pull 0 into a field
    // that does not contain it.
    bool first = true;
    for (double column : {layout.columnKnots.front(), layout.columnKnots.back()}) {
        for (double row : {layout.rowKnots.front(), layout.rowKnots.back()}) {
            const double x = map.X(column, row), z = map.Z(column, row);
            xMin = first ? x : std::min(xMin, x);
            xMax = first ? x : std::max(xMax, x);
            zMin = first ? z : std::min(zMin, z);
            zMax = first ? z : std::max(zMax, z);
            first = false;
        }
    }
    // The width is centred on x = 0, so the farther side decides: x from 10 to 20 states a width
    // of 40. The default corners give -51.2 to 51.2, hence 102.4.
    return StatedRanges{2 * std::max(-xMin, xMax), zMin, zMax - zMin};
}

Bytes BuildLin1ddTable(const AffineMap &map, const TableLayout &layout)
{
    // "LIN1DD", a zero byte and a free eighth byte.
    Bytes out = {'L', 'I', 'N', '1', 'D', 'D', 0, 1};

    PutRecordHeader(out, 1, 8);
    PutU64(out, layout.serialNumber);

    if (layout.includeRangeRecord) {
        const StatedRanges ranges = RangesOf(map, layout);
        // 44 bytes are the four floats and seven int32 values below; the size must change with
        // them.
        PutRecordHeader(out, 2, 44);
        PutF32(out, float(ranges.zStart));                      // z_start
        PutF32(out, float(ranges.zRange));                      // z_range
        PutF32(out, float(ranges.fieldWidthX));                 // x_range_at_start
        PutF32(out, float(ranges.fieldWidthX));                 // x_range_at_end
        const int32_t values[7] = {0, layout.widthX, layout.widthZ, 0, 0, 0, 0};
        for (int32_t v : values)
            PutI32(out, v);
    }

    // Collected in a buffer of their own because the record header, with the size, precedes the
    // payload. X must come before Z, as both share one record with nothing to mark which is which.
    Bytes surfaces;
    PutSurface(surfaces, map, Axis::X, layout);
    PutSurface(surfaces, map, Axis::Z, layout);
    PutRecordHeader(out, 3, uint32_t(surfaces.size()));
    out.insert(out.end(), surfaces.begin(), surfaces.end());

    if (layout.includeType7Record)
        PutRecordHeader(out, 7, 0);
    return out;
}

RawSample RawSampleAt(const Geometry &geometry, uint16_t pictureCounter, uint32_t column)
{
    const uint32_t pc = pictureCounter;
    // Every 97th column is unmeasured, and the gaps move with the counter: columns 0, 97, 194 for
    // counter 0, but 96, 193 for counter 1.
    if ((column + pc) % 97 == 0)
        return RawSample{0, 0, 0};
    // Keep rows inside the region's height (and zRaw inside 16 bits).
    const uint32_t height = std::clamp<uint32_t>(geometry.heightZ, 3, 2047);
    // Rows run from 1 to height - 2. The lower clamp of 3 keeps the modulus above zero, the upper
    // one keeps zRaw at or below 2045 * 32 + 31 = 65471. As the row is at least 1, a measured zRaw
    // is never 0, the mark of an unmeasured column. Column 1 with counter 0 and height 1024 gives
    // row 8, fraction 5, zRaw 261.
    const uint32_t rowPixels = 1 + (column * 7 + pc * 13) % (height - 2);
    const uint32_t fraction = (column * 5 + pc) % 32;
    RawSample s;
    s.zRaw = uint16_t(rowPixels * 32 + fraction);
    s.strengthByte = uint8_t(column * 11 + pc);
    // Column 1 with counter 0 gives width 3 and extension bits 1, so 0x43; with strength byte 11
    // the full strength is 11 * 4 + 1 = 45.
    s.widthByte = uint8_t(((column * 3 + pc) & 0x3F) | (((column + pc * 7) & 3) << 6));
    return s;
}

namespace {

void SensorCoordinates(const Geometry &g, uint32_t column, uint16_t zRaw, double &u, double &v)
{
    // A step of 0 means every pixel, 1 every second one: offset 100, step 1 and column 10 give
    // 120.
    u = double(g.stepX + 1) * column + g.offsetX;
    v = double(zRaw) / 32.0 * double(g.stepZ + 1) + g.offsetZ;
}

}  // namespace

void LinearisedSampleAt(const ContainerSpec &spec, uint32_t column, uint16_t &xRaw, uint16_t &zRaw,
                        uint16_t &strengthWidth)
{
    RawSample s = RawSampleAt(spec.geometry, spec.pictureCounter, column);
    // Without this exit an unmeasured column would be mapped like a real row and come out with a
    // nonzero raw position.
    if (s.zRaw == 0) {
        xRaw = zRaw = strengthWidth = 0;
        return;
    }
    double u, v;
    SensorCoordinates(spec.geometry, column, s.zRaw, u, v);
    xRaw = QuantiseU16(spec.map.X(u, v), spec.scale.xScale, spec.scale.xOffset);
    zRaw = QuantiseU16(spec.map.Z(u, v), spec.scale.zScale, spec.scale.zOffset);
    const unsigned strength = unsigned(s.strengthByte) * 4 + (s.widthByte >> 6);
    // Strength fills bits 6 to 15 and width bits 0 to 5, so the largest values, 1023 and 63, just
    // fit. Strength 45 and width 3 give 2883.
    strengthWidth = uint16_t((strength << 6) | (s.widthByte & 0x3F));
}

ExpectedPoint ExpectedPointAt(const ContainerSpec &spec, uint32_t column)
{
    RawSample s = RawSampleAt(spec.geometry, spec.pictureCounter, column);
    ExpectedPoint p{};
    p.measured = s.zRaw != 0;
    p.strength = int(s.strengthByte) * 4 + (s.widthByte >> 6);
    p.width = s.widthByte & 0x3F;
    // Set for unmeasured columns too, where zRaw 0 makes the row equal offsetZ.
    SensorCoordinates(spec.geometry, column, s.zRaw, p.column, p.row);
    if (spec.profileKind == ProfileKind::Linearised) {
        p.insideTable = true;
        // An unmeasured column (raw 0) has no position: 0, as where the host linearises.
        if (p.measured) {
            uint16_t xRaw, zRaw, word;
            // Goes through the same quantisation as the bytes sent, so the expected position
            // includes the rounding and any clamping.
            LinearisedSampleAt(spec, column, xRaw, zRaw, word);
            p.xMm = double(xRaw) * double(spec.scale.xScale) + double(spec.scale.xOffset);
            p.zMm = double(zRaw) * double(spec.scale.zScale) + double(spec.scale.zOffset);
        }
        return p;
    }
    const std::vector<double> &cu = spec.table.columnKnots;
    const std::vector<double> &cv = spec.table.rowKnots;
    // The outermost knots count as inside. The empty checks come first because front() and back()
    // need an element.
    p.insideTable = !cu.empty() && !cv.empty() && p.column >= cu.front() && p.column <= cu.back() &&
                    p.row >= cv.front() && p.row <= cv.back();
    if (p.measured && p.insideTable) {
        p.xMm = spec.map.X(p.column, p.row);
        p.zMm = spec.map.Z(p.column, p.row);
    }
    return p;
}

uint8_t ImagePixelAt(const ImageScene &scene, uint16_t pictureCounter, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height)
{
    if (!scene.dark)
        return ImagePixel(pictureCounter, x, y);
    // A hash of the pixel and the counter (a 32-bit finaliser), so every image differs
    // and any pixel can be computed alone.
    uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ (uint32_t(pictureCounter) + 1) * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // The width check guards the division below.
    if (scene.laserLine && width > 0) {
        // For a 2048 x 1024 image the centre is row 341 at x = 0, 511 at x = 1024 and 682 at x =
        // 2047.
        const uint32_t centre = height / 3 + uint32_t(uint64_t(x) * height / (3 * uint64_t(width)));
        // Subtracts the smaller from the larger, since unsigned values would wrap.
        const uint32_t distance = y > centre ? y - centre : centre - y;
        const uint8_t line[] = {250, 200, 120};
        // The noise adds at most 5, so the brightest row reaches 255 without wrapping.
        if (distance < 3)
            return uint8_t(line[distance] + h % 6);
    }
    // Widened before adding 1, so a noiseMax of 255 gives a modulus of 256 and not 0.
    return uint8_t(h % (uint32_t(scene.noiseMax) + 1));
}

namespace {

void AddGeneralPart(ContainerWriter &w, const ContainerSpec &spec)
{
    Bytes &b = w.Buffer();
    // An offset, not a pointer, so it stays valid if the buffer reallocates. Bytes not set below
    // stay zero.
    const size_t p = w.BeginPart(kPartGeneral, 52);
    const uint32_t pc = spec.pictureCounter;
    SetU16At(b, p + 0, spec.pictureCounter);
    SetU32At(b, p + 2, spec.timestampUs);
    SetU32At(b, p + 6, pc * 3);          // EncoderHTL
    SetU32At(b, p + 14, pc * 5 + 7);     // EncoderTTL
    // Counter bit 0 lands in bit 1 and counter bit 1 in bit 5, so a counter of 3 gives 0x22. The
    // next byte does the same with counter bits 2 and 3.
    b[p + 22] = uint8_t(((pc & 1) << 1) | ((pc & 2) << 4));         // IO bits 0, 1
    b[p + 23] = uint8_t((((pc >> 2) & 1) << 1) | (((pc >> 3) & 1) << 5));  // IO bits 2, 3
    b[p + 26] = uint8_t((pc >> 4) & 0x0F);                          // IO bits 4-7
    SetU24At(b, p + 39, spec.registers.exposureTimeUs);
    b[p + 43] = uint8_t(pc);             // UserIOCounter
}

void AddStaticPart(ContainerWriter &w, const ContainerSpec &spec)
{
    Bytes &b = w.Buffer();
    const size_t p = w.BeginPart(kPartStatic, 52);
    SetU32At(b, p + 4, 0);               // CPUFiFo
    SetU32At(b, p + 8, 0);               // FPGAFiFo
    b[p + 24] = spec.registers.temperature;
    SetU16At(b, p + 38, 100);            // BandwidthEth
    SetU16At(b, p + 40, 100);            // BandwidthDMA
    SetU16At(b, p + 45, spec.pictureCounter);  // StatisticDataUserData
}

void AddFpgaPart(ContainerWriter &w, const ContainerSpec &spec)
{
    Bytes &b = w.Buffer();
    const SensorRegisters &r = spec.registers;
    const size_t p = w.BeginPart(kPartFpgaRegisters, 152);
    b[p + 0] = uint8_t((r.laserActive ? 0x40 : 0) | (r.cameraRunning ? 0x01 : 0));
    // The mask 0x77 keeps bits 3 and 7 free for the two flags. Source 3 with frame trigger and
    // camera running gives 0x8B.
    b[p + 1] = uint8_t((r.triggerSource & 0x77) | (r.frameTrigger ? 0x08 : 0) | (r.cameraRunning ? 0x80 : 0));
    SetU24At(b, p + 2, r.lineTimeUs);
    b[p + 21] = r.signalEnable;
    b[p + 23] = 0x07;                    // content: z, strength, width
    b[p + 39] = r.signalSelection;
    b[p + 40] = r.signalWidthMin;
    b[p + 41] = r.signalWidthMax;
    SetU16At(b, p + 44, r.amountProfilesY);
    b[p + 56] = 1;                       // PLL locked
    SetU16At(b, p + 59, r.signalStrengthMin);
    b[p + 80] = 0;                       // no FPGA error
}

void AddRoiParts(ContainerWriter &w, const Geometry &g)
{
    Bytes &b = w.Buffer();
    size_t p = w.BeginPart(kPartRoiX, 52);
    SetU16At(b, p + 2, g.offsetX);
    SetU16At(b, p + 4, g.widthX);
    SetU16At(b, p + 6, g.stepX);
    p = w.BeginPart(kPartRoiZ, 56);
    SetU16At(b, p + 2, g.offsetZ);
    SetU16At(b, p + 4, g.heightZ);
    SetU16At(b, p + 6, g.stepZ);
}

void AddRawProfile(ContainerWriter &w, const ContainerSpec &spec)
{
    Bytes &b = w.Buffer();
    const uint32_t columns = spec.geometry.widthX;
    const size_t p = w.BeginPart(kPartProfileRaw, 12 + size_t(columns) * 4);
    b[p + 2] = 0x01;   // echo 1 only
    b[p + 4] = 0x07;   // z, strength, width
    b[p + 5] = 16;
    b[p + 6] = 8;
    b[p + 7] = 8;
    b[p + 8] = 0;
    // Taken only after BeginPart, which can move the buffer; nothing may be appended while this
    // pointer is in use.
    uint8_t *out = b.data() + p + 12;
    for (uint32_t c = 0; c < columns; ++c, out += 4) {
        RawSample s = RawSampleAt(spec.geometry, spec.pictureCounter, c);
        out[0] = uint8_t(s.zRaw);
        out[1] = uint8_t(s.zRaw >> 8);
        out[2] = s.strengthByte;
        out[3] = s.widthByte;
    }
}

void AddLinearisedProfile(ContainerWriter &w, const ContainerSpec &spec)
{
    Bytes &b = w.Buffer();
    // Leaving the part out does not change the profile: its raw values are still quantised with
    // spec.scale.
    if (spec.includeScalePart) {
        const size_t s = w.BeginPart(kPartScale, 24);
        SetF32At(b, s + 0, spec.scale.xScale);
        SetF32At(b, s + 4, spec.scale.xOffset);
        SetF32At(b, s + 8, spec.scale.zScale);
        SetF32At(b, s + 12, spec.scale.zOffset);
    }
    const uint32_t columns = spec.geometry.widthX;
    const size_t p = w.BeginPart(kPartProfileLinearised, 48 + size_t(columns) * 6);
    SetU32At(b, p + 8, columns);
    b[p + 12] = 1;     // echoes
    b[p + 20] = 2;     // z
    b[p + 24] = 4;     // strength
    b[p + 28] = 5;     // width
    b[p + 32] = 1;     // x
    uint8_t *out = b.data() + p + 48;
    for (uint32_t c = 0; c < columns; ++c, out += 6) {
        uint16_t xRaw, zRaw, word;
        LinearisedSampleAt(spec, c, xRaw, zRaw, word);
        // Six bytes per column, low byte first: z, the strength/width word, then x.
        out[0] = uint8_t(zRaw);
        out[1] = uint8_t(zRaw >> 8);
        out[2] = uint8_t(word);
        out[3] = uint8_t(word >> 8);
        out[4] = uint8_t(xRaw);
        out[5] = uint8_t(xRaw >> 8);
    }
}

void AddImage(ContainerWriter &w, const ContainerSpec &spec)
{
    Bytes &b = w.Buffer();
    const uint32_t width = spec.geometry.widthX;
    const uint32_t height = spec.geometry.heightZ;
    const size_t p = w.BeginPart(kPartImage, 8 + size_t(width) * height);
    SetU32At(b, p + 0, width);
    SetU32At(b, p + 4, height);
    uint8_t *out = b.data() + p + 8;
    // Pixels are stored row by row, matching the order of the advancing pointer.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            *out++ = ImagePixelAt(spec.image, spec.pictureCounter, x, y, width, height);
}

}  // namespace

Bytes BuildDataContainer(const ContainerSpec &spec)
{
    ContainerWriter w;
    size_t payload = spec.imageMode ? size_t(spec.geometry.widthX) * spec.geometry.heightZ
                                    : size_t(spec.geometry.widthX) * 6;
    // Only a capacity hint; extra parts may exceed it and the vector then grows.
    w.Buffer().reserve(512 + payload);
    // The general part stays first, as CorruptContainer in SimulatorLoop.cpp expects when it
    // spoils the first part's size.
    AddGeneralPart(w, spec);
    AddStaticPart(w, spec);
    AddFpgaPart(w, spec);
    AddRoiParts(w, spec.geometry);
    for (uint32_t id : spec.extraPartIds)
        w.BeginPart(id, 8);
    if (spec.imageMode)
        AddImage(w, spec);
    else if (spec.profileKind == ProfileKind::Linearised)
        AddLinearisedProfile(w, spec);
    else
        AddRawProfile(w, spec);
    return w.Finish();
}

}  // namespace PovixSim
