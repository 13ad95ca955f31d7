#include "sdk/ContainerDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "sdk/ContainerReception.h"

namespace {

// Register bytes the FPGA decoder reads (0 to 151).
constexpr uint32_t kFpgaRegisterBytes = 152;
// Offsets inside the profile parts.
constexpr uint32_t kRawDataOffset = 20;
constexpr uint32_t kLinDataOffset = 56;

enum class PartKind { None, Profile, Image };

// The parts a data container of profiles or images may hold: one with any
// other part (a reply, or none the sensor sends) delivers nothing.
bool IsKnownPart(uint32_t id)
{
    return IsContainerPartId(id) && id != PARTID_REPLY;
}

// An image cut to its copy would be delivered as a whole, wrong image: one
// that does not fit is refused instead.
bool IsUsableImagePart(uint64_t length)
{
    return length >= kImageDataOffset && length <= kImagePartKeepBytes;
}

// Walks the parts of a container (its id checked, more than 15 bytes) in
// order and hands each to visit(id, part, length). The container's own size
// bounds the walk as much as the bytes given and BUFFERRXMAX: a part must lie
// inside all three. The kind of the last profile or image part once the parts
// end exactly at the container's end; none when a part header or part runs
// past the bounds, a part is shorter than its header or unknown (the parts
// before it have been visited).
template <typename Visit>
std::optional<PartKind> WalkParts(const uint8_t *container, uint64_t size, Visit &&visit)
{
    const uint64_t total = ReadU32LE(container + 4);
    if (total > BUFFERRXMAX)
        return std::nullopt;
    const uint64_t limit = std::min<uint64_t>({size, BUFFERRXMAX, total});
    PartKind kind = PartKind::None;
    for (uint64_t offset = 8;;) {
        if (offset + 8 > limit)
            return std::nullopt;  // ends inside a part header: malformed
        const uint8_t *part = container + offset;
        const uint32_t id = ReadU32LE(part);
        const uint64_t length = ReadU32LE(part + 4);
        const uint64_t end = offset + length;
        // A length below the header would walk in place or backwards.
        if (length < 8 || end > limit || !IsKnownPart(id))
            return std::nullopt;
        if (id == PARTID_IMAGE)
            kind = PartKind::Image;
        else if (id == PARTID_PROFILE_RAW || id == PARTID_PROFILE_LIN)
            kind = PartKind::Profile;
        visit(id, part, length);
        if (end == total)
            return kind;
        offset = end;
    }
}

// Copies a part into its kept area: at most keep bytes, the rest of a fixed
// record area cleared so a short part leaves no bytes of an earlier one.
void KeepPart(uint8_t *area, uint32_t keep, const uint8_t *part, uint64_t length)
{
    const uint32_t n = uint32_t(std::min<uint64_t>(length, keep));
    std::memcpy(area, part, n);
    std::memset(area + n, 0, keep - n);
}

} // namespace

void ContainerDecoder::ResetDecodedFrameScan(_DECODEDSCAN *scan)
{
    ResetScanHeader(scan);
    ClearColumnsOutside(scan, 0, 0);
}

void ContainerDecoder::ResetScanHeader(_DECODEDSCAN *scan)
{
    m_bColumnsSettled = false;
    if (scan != m_pLastScan) {
        std::memset(static_cast<void *>(scan), 0, sizeof *scan);
        m_pLastScan = scan;
        m_iDirtyColumns = 0;
        m_ucDirtyEchoes = 0;
        return;
    }
    std::memset(static_cast<void *>(scan), 0, offsetof(_DECODEDSCAN, Column));
    scan->ColumnCount = 0;
}

void ContainerDecoder::ClearColumnsOutside(_DECODEDSCAN *scan, int32_t columns, uint8_t echoes)
{
    // Decodes and linearisation write only the echoes of their selection: a
    // single-echo sensor leaves three of the four echoes of every column zero.
    const int32_t dirty = m_iDirtyColumns;
    if (echoes == 0 && m_ucDirtyEchoes == (1u << kMaxEchoes) - 1) {
        std::memset(static_cast<void *>(scan->Column), 0, size_t(dirty) * sizeof(_DECODEDCOLUMN));
    } else {
        for (int k = 0; k < kMaxEchoes; ++k) {
            if (!((m_ucDirtyEchoes >> k) & 1))
                continue;
            const int32_t from = ((echoes >> k) & 1) ? std::min(columns, dirty) : 0;
            for (int32_t c = from; c < dirty; ++c)
                scan->Column[c].echo[k] = _DECODEDECHO{};
        }
    }
    m_iDirtyColumns = columns;
    m_ucDirtyEchoes = echoes;
    m_bColumnsSettled = true;
}

void ContainerDecoder::ZephScannerContainerDecode(const uint8_t *container, uint64_t size, _DECODEDSCAN *scan,
                                                  _DECODEDIMAGE *image, DirectPoints *direct)
{
    // An image part is used where it lies: one of an earlier container may be
    // gone, also when this call decodes nothing (the image record then keeps
    // its value, but there is no part to hand out).
    m_pImagePart = nullptr;
    m_uiImagePartLength = 0;
    if (!container || size <= 15 || ReadU32LE(container) != CONTAINERID)
        return;
    // What an earlier decode wrote in the columns is cleared by the profile
    // decode, less what that overwrites whole (each column is touched once),
    // or at the end when the container carries no profile.
    ResetScanHeader(scan);
    struct SettleColumns
    {
        ContainerDecoder &decoder;
        _DECODEDSCAN *scan;
        ~SettleColumns()
        {
            if (!decoder.m_bColumnsSettled)
                decoder.ClearColumnsOutside(scan, 0, 0);
        }
    } settle{*this, scan};
    ResetDecodedFrameImage(image);

    bool imageUsable = false;
    // The profile part is decoded where it lies, once the walk has checked
    // the whole container.
    const uint8_t *profilePart = nullptr;
    uint32_t profileLength = 0;
    const std::optional<PartKind> kind =
        WalkParts(container, size, [&](uint32_t id, const uint8_t *part, uint64_t length) {
            switch (id) {
            case PARTID_GENERAL:
                KeepPart(scan->General, kGeneralPartKeepBytes, part, length);
                break;
            case PARTID_STATIC:
                KeepPart(scan->Static, kStaticPartKeepBytes, part, length);
                break;
            case PARTID_ROI_X:
                KeepPart(scan->RoiX, kRoiXPartKeepBytes, part, length);
                break;
            case PARTID_ROI_Z:
                KeepPart(scan->RoiZ, kRoiZPartKeepBytes, part, length);
                break;
            case PARTID_SCALE:
                // Four floats from offset 8: a shorter part carries no scale.
                if (length >= 24) {
                    KeepPart(m_ucScalePart, kScalePartKeepBytes, part, length);
                    m_bScaleReceived = true;
                }
                break;
            case PARTID_FPGA_REGISTER1:
            case PARTID_FPGA_REGISTER2:
                DecodeFPGARegister(part + 8, length - 8, scan);
                break;
            case PARTID_IMAGE:
                imageUsable = IsUsableImagePart(length);
                if (imageUsable) {
                    m_pImagePart = part;
                    m_uiImagePartLength = uint32_t(length);
                }
                break;
            case PARTID_PROFILE_RAW:
                profilePart = part;
                profileLength = uint32_t(std::min<uint64_t>(length, kRawProfilePartKeepBytes));
                m_uiRawProfilePartLength = profileLength;
                scan->LinearizationMode = 0;
                break;
            case PARTID_PROFILE_LIN:
                profilePart = part;
                profileLength = uint32_t(std::min<uint64_t>(length, kLinProfilePartKeepBytes));
                scan->LinearizationMode = 1;
                break;
            default:
                break;  // camera registers and the end part carry nothing the record keeps
            }
        });
    if (!kind) {
        ResetDecodedFrameScan(scan);
        return;
    }

    const uint8_t b30 = scan->General[30];
    const uint8_t b31 = scan->General[31];
    scan->IOState = uint8_t(((b30 >> 1) & 1) | (((b30 >> 5) & 1) << 1) | (((b31 >> 1) & 1) << 2) |
                            (((b31 >> 5) & 1) << 3) | ((scan->General[34] & 0x0F) << 4));
    scan->ExposureTime = ReadU24LE(scan->General + 47);
    if (*kind == PartKind::Profile) {
        const uint8_t mode = scan->LinearizationMode;
        const bool htl = scan->UserIO[0].Function == 5 && scan->UserIO[1].Function == 5;
        scan->Encoder = htl ? ScanEncoderHTL(*scan) : ScanEncoderTTL(*scan);
        if (mode == 0)
            DecodeScanNonLinData(scan, profilePart, profileLength);
        else
            DecodeScanLinData(scan, profilePart, profileLength, direct);
    } else if (*kind == PartKind::Image) {
        image->valid = imageUsable ? 1 : 0;
    }
}

uint32_t ContainerDecoder::DeliverableImagePartLength(const uint8_t *container, uint64_t size)
{
    if (!container || size <= 15 || ReadU32LE(container) != CONTAINERID)
        return 0;
    uint64_t imageLength = 0;
    const std::optional<PartKind> kind = WalkParts(container, size, [&](uint32_t id, const uint8_t *, uint64_t length) {
        if (id == PARTID_IMAGE)
            imageLength = IsUsableImagePart(length) ? length : 0;
    });
    return kind == PartKind::Image ? uint32_t(imageLength) : 0;
}

namespace {

void SetWindow(_DECODEDSCAN *scan)
{
    const uint32_t offsetX = ScanRoiXOffset(*scan);
    const uint32_t offsetZ = ScanRoiZOffset(*scan);
    const uint32_t stepX = ScanRoiXStep(*scan);
    const uint32_t stepZ = ScanRoiZStep(*scan);
    scan->ColumnOffset = offsetX <= 2047 ? offsetX : 0;
    scan->RowOffset = offsetZ <= 2047 ? offsetZ : 0;
    scan->ColumnStep = stepX <= 2046 ? stepX : 0;
    scan->RowStep = stepZ <= 2046 ? stepZ : 0;
}

// ---- raw profiles ----

// How a raw echo carries z: not at all (absent, or a field of 0 bytes), in
// one byte, or in the first two bytes of its field.
enum class RawZ { None, Byte, Word };

// Where the fields of one raw echo lie, and the echoes of a column.
struct RawLayout
{
    uint32_t strengthAt;  // the strength byte
    uint32_t widthAt;     // the width byte: top two bits extend the strength
    uint32_t echoBytes;   // one echo's fields, the fourth included
    int echoCount;
    int echoIndex[kMaxEchoes];  // record echo of each echo in the data, ascending
};

// Writes every field of the record (x and z 0 until linearised) straight
// into it: a record built aside and copied in stalls on the copy's reads.
template <RawZ Z, bool Strength, bool Width>
inline void PutRawEcho(const uint8_t *f, const RawLayout &layout, _DECODEDECHO &echo)
{
    uint32_t rawZ = 0;
    if constexpr (Z == RawZ::Word)
        rawZ = ReadU16LE(f);
    else if constexpr (Z == RawZ::Byte)
        rawZ = f[0];
    uint32_t strength = 0;
    uint32_t width = 0;
    if constexpr (Strength)
        strength = uint32_t(f[layout.strengthAt]) * 4;
    if constexpr (Width) {
        const uint8_t w = f[layout.widthAt];
        strength += w >> 6;
        width = w & 0x3F;
    }
    echo.present = 1;
    echo.rawZ = rawZ;
    echo.zPixel = Z != RawZ::None ? rawZ / 32.0 : 0.0;
    echo.strength = strength;
    echo.width = width;
    echo.x = 0.0;
    echo.z = 0.0;
}

// One loop per combination of fields present, so the loop over the points
// tests none: every echo record is written whole, once.
template <RawZ Z, bool Strength, bool Width>
void DecodeRawColumns(const uint8_t *p, const RawLayout &layout, int32_t columns, _DECODEDSCAN *scan)
{
    const uint32_t step = layout.echoBytes;
    if (layout.echoCount == 1 && layout.echoIndex[0] == 0) {
        // One echo per column, the common case.
        for (int32_t c = 0; c < columns; ++c, p += step)
            PutRawEcho<Z, Strength, Width>(p, layout, scan->Column[c].echo[0]);
        return;
    }
    for (int32_t c = 0; c < columns; ++c) {
        _DECODEDCOLUMN &column = scan->Column[c];
        for (int i = 0; i < layout.echoCount; ++i, p += step)
            PutRawEcho<Z, Strength, Width>(p, layout, column.echo[layout.echoIndex[i]]);
    }
}

template <RawZ Z>
void DecodeRawWithZ(bool strength, bool width, const uint8_t *p, const RawLayout &layout, int32_t columns,
                    _DECODEDSCAN *scan)
{
    if (strength)
        width ? DecodeRawColumns<Z, true, true>(p, layout, columns, scan)
              : DecodeRawColumns<Z, true, false>(p, layout, columns, scan);
    else
        width ? DecodeRawColumns<Z, false, true>(p, layout, columns, scan)
              : DecodeRawColumns<Z, false, false>(p, layout, columns, scan);
}

// ---- linearised profiles ----

// How a linearised sample carries strength and width.
enum class LinSW {
    None,
    StrengthByte,  // strength alone: one byte
    WidthByte,     // width alone: the first of three bytes
    Word,          // both: one word, strength in the top ten bits
    LegacyWord,    // both, in the older firmware's word
};

constexpr uint32_t StrengthWidthBytes(LinSW sw)
{
    return sw == LinSW::None ? 0 : sw == LinSW::StrengthByte ? 1 : sw == LinSW::WidthByte ? 3 : 2;
}

struct LinScale
{
    double xScale, xOffset, zScale, zOffset;
};

// Sample layout: z, then strength and width, then x; every offset is fixed
// by the fields present.
template <bool Z, LinSW SW, bool X>
struct LinSample
{
    static constexpr uint32_t swAt = Z ? 2 : 0;
    static constexpr uint32_t xAt = swAt + StrengthWidthBytes(SW);
    static constexpr uint32_t bytes = xAt + (X ? 2 : 0);

    struct Values
    {
        uint32_t rawZ = 0;
        double zPixel = 0.0;
        double z = 0.0;
        uint32_t strength = 0;
        uint32_t width = 0;
        double x = 0.0;
    };

    static Values Read(const uint8_t *s, const LinScale &scale)
    {
        Values v;
        if constexpr (Z) {
            v.rawZ = ReadU16LE(s);
            v.zPixel = v.rawZ / 32.0;
            v.z = v.rawZ * scale.zScale + scale.zOffset;
        }
        if constexpr (SW == LinSW::StrengthByte) {
            v.strength = uint32_t(s[swAt]) * 4;
        } else if constexpr (SW == LinSW::WidthByte) {
            v.width = s[swAt] & 0x3F;
        } else if constexpr (SW == LinSW::Word) {
            const uint32_t word = ReadU16LE(s + swAt);
            v.strength = word >> 6;
            v.width = word & 0x3F;
        } else if constexpr (SW == LinSW::LegacyWord) {
            const uint32_t word = ReadU16LE(s + swAt);
            v.strength = ((word << 2) & 0x3FC) | (word >> 14);
            v.width = (word >> 8) & 0x3F;
        }
        if constexpr (X)
            v.x = ReadU16LE(s + xAt) * scale.xScale + scale.xOffset;
        if constexpr (Z) {
            // A raw z of 0 is the sensor's "no measurement": such a point has no
            // position and gets the SDK's marker, x = z = 0, as where the SDK
            // linearises, not the scale's offsets. Selects, not a branch.
            const bool none = v.rawZ == 0;
            v.z = none ? 0.0 : v.z;
            v.x = none ? 0.0 : v.x;
        }
        return v;
    }

    // Writes every field of the record (absent ones as 0) straight into it:
    // a record built aside and copied in stalls on the copy's reads.
    static void Put(const Values &v, _DECODEDECHO &echo)
    {
        echo.present = 1;
        echo.rawZ = v.rawZ;
        echo.zPixel = v.zPixel;
        echo.strength = v.strength;
        echo.width = v.width;
        echo.x = v.x;
        echo.z = v.z;
    }
};

// The caller's arrays for the points decoded with the record. An array not
// given takes its values into one scratch slot (a step of 0), so the loop
// tests none.
struct PointSink
{
    double *x, *z;
    int *intensity, *width;
    size_t xStep, zStep, intensityStep, widthStep;
    uint32_t count;  // points to write: the first columns, at most the capacity
    double xScratch, zScratch;
    int intensityScratch, widthScratch;

    PointSink(const PointSink &) = delete;  // it points into itself
    PointSink &operator=(const PointSink &) = delete;
    PointSink(const ProfilePointArrays &out, uint32_t points)
        : x(out.x ? out.x : &xScratch), z(out.z ? out.z : &zScratch),
          intensity(out.intensity ? out.intensity : &intensityScratch),
          width(out.peakWidth ? out.peakWidth : &widthScratch), xStep(out.x ? 1 : 0), zStep(out.z ? 1 : 0),
          intensityStep(out.intensity ? 1 : 0), widthStep(out.peakWidth ? 1 : 0), count(points)
    {
    }
};

// Echo k of column c is sample c * echoes + k: the samples are walked in
// order, and the loop over them tests no field.
template <bool Z, LinSW SW, bool X>
void DecodeLinColumns(const uint8_t *s, uint32_t echoes, uint32_t columns, const LinScale &scale,
                      _DECODEDSCAN *scan, PointSink *sink)
{
    using Sample = LinSample<Z, SW, X>;
    if (echoes == 1) {
        uint32_t c = 0;
        if (sink) {
            // The points go out with the record: the read need not come back
            // for them through the record's columns.
            double *x = sink->x, *z = sink->z;
            int *intensity = sink->intensity, *width = sink->width;
            const size_t xStep = sink->xStep, zStep = sink->zStep;
            const size_t intensityStep = sink->intensityStep, widthStep = sink->widthStep;
            const uint32_t n = std::min(columns, sink->count);
            for (; c < n; ++c, s += Sample::bytes) {
                const typename Sample::Values v = Sample::Read(s, scale);
                Sample::Put(v, scan->Column[c].echo[0]);
                *x = v.x;
                *z = v.z;
                *intensity = int(v.strength);
                *width = int(v.width);
                x += xStep;
                z += zStep;
                intensity += intensityStep;
                width += widthStep;
            }
        }
        for (; c < columns; ++c, s += Sample::bytes)
            Sample::Put(Sample::Read(s, scale), scan->Column[c].echo[0]);
        return;
    }
    for (uint32_t c = 0; c < columns; ++c) {
        _DECODEDCOLUMN &column = scan->Column[c];
        for (uint32_t k = 0; k < echoes; ++k, s += Sample::bytes)
            Sample::Put(Sample::Read(s, scale), column.echo[k]);
    }
}

template <bool Z, LinSW SW>
void DecodeLinWithSW(bool x, const uint8_t *s, uint32_t echoes, uint32_t columns, const LinScale &scale,
                     _DECODEDSCAN *scan, PointSink *sink)
{
    x ? DecodeLinColumns<Z, SW, true>(s, echoes, columns, scale, scan, sink)
      : DecodeLinColumns<Z, SW, false>(s, echoes, columns, scale, scan, sink);
}

template <bool Z>
void DecodeLinWithZ(LinSW sw, bool x, const uint8_t *s, uint32_t echoes, uint32_t columns, const LinScale &scale,
                    _DECODEDSCAN *scan, PointSink *sink)
{
    switch (sw) {
    case LinSW::None: DecodeLinWithSW<Z, LinSW::None>(x, s, echoes, columns, scale, scan, sink); break;
    case LinSW::StrengthByte:
        DecodeLinWithSW<Z, LinSW::StrengthByte>(x, s, echoes, columns, scale, scan, sink);
        break;
    case LinSW::WidthByte: DecodeLinWithSW<Z, LinSW::WidthByte>(x, s, echoes, columns, scale, scan, sink); break;
    case LinSW::Word: DecodeLinWithSW<Z, LinSW::Word>(x, s, echoes, columns, scale, scan, sink); break;
    case LinSW::LegacyWord:
        DecodeLinWithSW<Z, LinSW::LegacyWord>(x, s, echoes, columns, scale, scan, sink);
        break;
    }
}

// The sample length of a field combination, as LinSample lays it out.
uint32_t LinSampleBytes(bool z, LinSW sw, bool x)
{
    return (z ? 2 : 0) + StrengthWidthBytes(sw) + (x ? 2 : 0);
}

} // namespace

void ContainerDecoder::DecodeScanNonLinData(_DECODEDSCAN *scan, const uint8_t *part, uint32_t partLength)
{
    SetWindow(scan);
    if (!part || partLength < kRawDataOffset) {
        ClearColumnsOutside(scan, 0, 0);
        m_ucEchoSelection = 0;
        scan->ColumnCount = 0;
        scan->valid = 1;
        return;
    }
    const uint8_t echoMask = part[10] & 0x0F;
    uint8_t fieldMask = part[12] & 0x0F;
    if (fieldMask == 0)
        fieldMask = 0x0F;
    scan->zPresent = fieldMask & 1;
    scan->strengthPresent = (fieldMask >> 1) & 1;
    scan->widthPresent = (fieldMask >> 2) & 1;
    scan->fourthPresent = (fieldMask >> 3) & 1;
    m_ucEchoSelection = echoMask;

    const uint32_t zBytes = scan->zPresent ? part[13] / 8u : 0;
    const uint32_t strengthBytes = scan->strengthPresent ? part[14] / 8u : 0;
    const uint32_t widthBytes = scan->widthPresent ? part[15] / 8u : 0;
    const uint32_t fourthBytes = scan->fourthPresent ? part[16] / 8u : 0;
    RawLayout layout{};
    layout.strengthAt = zBytes;
    layout.widthAt = zBytes + strengthBytes;
    layout.echoBytes = zBytes + strengthBytes + widthBytes + fourthBytes;
    for (int k = 0; k < kMaxEchoes; ++k)
        if ((echoMask >> k) & 1)
            layout.echoIndex[layout.echoCount++] = k;
    const uint64_t columnBytes = uint64_t(layout.echoBytes) * uint64_t(layout.echoCount);
    const uint8_t *data = part + kRawDataOffset;
    const uint64_t dataBytes = partLength - kRawDataOffset;

    // Only whole columns: a column begun at the end of the part would read
    // past it. Columns without bytes (no echo or no field) stop at 2048.
    int32_t columns = kMaxColumns;
    if (columnBytes != 0)
        columns = int32_t(std::min<uint64_t>(dataBytes / columnBytes, kMaxColumns));

    // Every echo decoded is written whole (x and z 0 until linearised), so
    // only what lies outside these columns and echoes needs clearing.
    ClearColumnsOutside(scan, columns, echoMask);
    const bool strength = strengthBytes != 0;
    const bool width = widthBytes != 0;
    if (zBytes >= 2)
        DecodeRawWithZ<RawZ::Word>(strength, width, data, layout, columns, scan);
    else if (zBytes == 1)
        DecodeRawWithZ<RawZ::Byte>(strength, width, data, layout, columns, scan);
    else
        DecodeRawWithZ<RawZ::None>(strength, width, data, layout, columns, scan);
    scan->ColumnCount = columns;
    scan->valid = 1;
}

void ContainerDecoder::DecodeScanLinData(_DECODEDSCAN *scan, const uint8_t *part, uint32_t partLength,
                                         DirectPoints *direct)
{
    SetWindow(scan);
    scan->valid = 1;
    scan->ColumnCount = 0;
    m_ucEchoSelection = 0;
    if (!part || partLength < kLinDataOffset)
        return;
    const uint32_t points = ReadU32LE(part + 16);
    const uint32_t echoes = std::min<uint32_t>(part[20], kMaxEchoes);
    for (uint32_t slot = 28; slot <= 40; slot += 4) {
        switch (part[slot]) {
        case 1: scan->xPresent = 1; break;
        case 2: scan->zPresent = 1; break;
        case 4: scan->strengthPresent = 1; break;
        case 5: scan->widthPresent = 1; break;
        default: break;
        }
    }
    if (!scan->xPresent && !scan->zPresent && !scan->strengthPresent && !scan->widthPresent)
        return;
    m_ucEchoSelection = uint8_t((1u << echoes) - 1);

    LinSW sw = LinSW::None;
    if (scan->strengthPresent && scan->widthPresent)
        sw = m_bZeph2LegacyLayout ? LinSW::LegacyWord : LinSW::Word;
    else if (scan->strengthPresent)
        sw = LinSW::StrengthByte;
    else if (scan->widthPresent)
        sw = LinSW::WidthByte;
    const bool z = scan->zPresent;
    const bool x = scan->xPresent;
    const uint32_t sample = LinSampleBytes(z, sw, x);

    // More than 2048 points: the reader refuses the profile, nothing to decode.
    scan->ColumnCount = int32_t(std::min<uint64_t>(points, INT32_MAX));
    if (points > uint32_t(kMaxColumns))
        return;
    // Echo k of column c at sample (c * echoes + k): the columns whose
    // samples all lie inside the part are decoded, a short part gives fewer.
    const uint64_t columnBytes = uint64_t(sample) * (echoes ? echoes : 1);
    const uint64_t dataBytes = partLength - kLinDataOffset;
    const uint32_t columns = uint32_t(std::min<uint64_t>(points, dataBytes / columnBytes));
    scan->ColumnCount = int32_t(columns);

    const bool scaled = m_bScaleReceived;
    LinScale scale;
    scale.xScale = scaled ? ReadF32LE(m_ucScalePart + 8) : 1.0;
    scale.xOffset = scaled ? ReadF32LE(m_ucScalePart + 12) : 0.0;
    scale.zScale = scaled ? ReadF32LE(m_ucScalePart + 16) : 1.0;
    scale.zOffset = scaled ? ReadF32LE(m_ucScalePart + 20) : 0.0;
    // Every echo decoded is written whole (absent fields as 0), so only what
    // lies outside these columns and echoes needs clearing.
    ClearColumnsOutside(scan, int32_t(columns), m_ucEchoSelection);
    // One echo per column: the points go to the read's arrays in this pass,
    // as WriteProfilePointsInOrder would write them.
    std::optional<PointSink> sink;
    if (direct && echoes == 1) {
        const uint32_t points = uint32_t(std::max(0, std::min(int32_t(columns), direct->capacity)));
        sink.emplace(direct->arrays, points);
        direct->written = int(points);
    }
    PointSink *to = sink ? &*sink : nullptr;
    const uint8_t *data = part + kLinDataOffset;
    if (z)
        DecodeLinWithZ<true>(sw, x, data, echoes, columns, scale, scan, to);
    else
        DecodeLinWithZ<false>(sw, x, data, echoes, columns, scale, scan, to);
}

void ContainerDecoder::DecodeFPGARegister(const uint8_t *registers, uint64_t length, _DECODEDSCAN *scan)
{
    // A short part reads as zeros beyond its end, never beyond the part.
    uint8_t r[kFpgaRegisterBytes] = {};
    std::memcpy(r, registers, size_t(std::min<uint64_t>(length, kFpgaRegisterBytes)));

    scan->ScannerState = r[0];
    scan->LaserActive = (r[0] >> 6) & 1;
    scan->CameraRunning = (r[1] >> 7) & 1;
    if (r[1] & 0x08) {
        scan->TriggerAmountProfilesY = int8_t(r[1] & 0x7F);
        scan->TriggerSource = int8_t(-1);
    } else {
        scan->TriggerSource = int8_t(r[1] & 0x7F);
        scan->TriggerAmountProfilesY = int8_t(-1);
    }
    scan->AcquisitionLineTime = ReadU24LE(r + 2);
    scan->TriggerDelay = ReadU24LE(r + 5);
    scan->SyncOutDelay = ReadU24LE(r + 14);
    scan->SyncOut = ReadU24LE(r + 17);
    scan->SignalEnable = r[21];
    scan->SignalContentZ = r[23] & 1;
    scan->SignalContentStrength = (r[23] >> 1) & 1;
    scan->SignalContentWidth = (r[23] >> 2) & 1;
    scan->SignalContentReserved = (r[23] >> 3) & 1;
    scan->TriggerEncoderStep = ReadU16LE(r + 28);
    scan->SignalSelection = r[39];
    scan->SignalWidthMin = r[40];
    scan->SignalWidthMax = r[41];
    scan->AmountProfilesY = ReadU16LE(r + 44);
    scan->PllLockStatus = int8_t(r[56]);
    scan->SignalStrengthMin = ReadU16LE(r + 59);
    scan->EncoderCountDirection = int8_t(r[63] & 1);
    const uint8_t code = r[64];
    int8_t function = 0;
    if (r[63] & 0x04) {
        if (code <= 2)
            function = int8_t(code);
    } else if (code == 0) {
        function = 3;
    } else if (code == 1) {
        function = 4;
    }
    scan->EncoderTriggerFunction = function;
    scan->FpgaErrorCode = r[80];
    scan->OverTrigger = r[80] & 1;
    scan->FifoOverFlow = (r[80] >> 1) & 1;
    scan->CRCLVDS = (r[80] >> 2) & 1;
    scan->CRCLVDSOcc = (r[80] >> 3) & 1;
    scan->NoImage = (r[80] >> 4) & 1;
    for (int n = 0; n < 4; ++n) {
        const uint8_t *g = r + 128 + 6 * n;
        _DECODEDUSERIO &io = scan->UserIO[n];
        io.Function = g[0];
        io.FunctionLaserOff = g[1] & 1;
        io.FunctionProfileEnable = (g[1] >> 1) & 1;
        io.FunctionResetCounter = (g[1] >> 2) & 1;
        io.Output = int8_t(g[2] & 0x7F);
        io.OutputFunction = (g[2] >> 7) & 1;
        io.InputFunction = (g[3] >> 1) & 1;
        io.InputLoad = (g[3] >> 2) & 1;
        io.ResetCounterBaseTimeCounter = g[4] & 1;
        io.ResetCounterPictureCounter = (g[4] >> 1) & 1;
        io.ResetCounterEncoderHTL = (g[4] >> 2) & 1;
        io.ResetCounterEncoderTTLRS422 = (g[4] >> 3) & 1;
        io.ResetCounterRepeat = g[5] & 3;
        io.ResetCounterSignaledge = (g[5] >> 2) & 3;
    }
}
