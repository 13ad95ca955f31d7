#pragma once

// What the simulated sensor "sees" and how it reports it: the affine map from
// sensor coordinates (column, sub-pixel row) to millimetres, the "LIN1DD" table
// that describes that map, and data containers whose content follows from the
// picture counter alone, so a test can compute every expected value.

#include <cstdint>
#include <vector>

#include "tests/sim/SimIdentity.h"
#include "tests/sim/SimProtocol.h"

namespace PovixSim {

/**
 * \brief x = x0 + xPerColumn*column + xPerRow*row, z likewise, in mm.
 *
 * Each axis leans on both sensor coordinates, so a reader that linearises by one alone goes
 * wrong. The default fills the field it states (RangesOf) to its corners over the default
 * table's knots: X from -51.2 to 51.2, Z from 0 to 40.96.
 */
struct AffineMap
{
    double x0 = -51.2;
    double xPerColumn = 0.049;
    double xPerRow = 0.002;
    double z0 = 0.0;
    double zPerColumn = 0.001;
    double zPerRow = 0.038;

    double X(double column, double row) const { return x0 + xPerColumn * column + xPerRow * row; }
    double Z(double column, double row) const { return z0 + zPerColumn * column + zPerRow * row; }
};

/** \brief Layout of the table the sensor sends: knots (ascending) and header records. */
struct TableLayout
{
    // Deliberately uneven, so a cell search that assumes equal cells goes wrong.
    std::vector<double> columnKnots{0, 100, 300, 512, 800, 1024, 1500, 2048};
    std::vector<double> rowKnots{0, 64, 200, 400, 512, 700, 1024};
    uint64_t serialNumber = kDefaultSerialNumber;   // a SensorSimulator puts its identity's here
    int32_t widthX = 2048;
    int32_t widthZ = 1024;
    bool includeRangeRecord = true;
    bool includeType7Record = false;
};

/**
 * \brief The field a sensor states that it measures in (mm): X from -fieldWidthX / 2 to
 * fieldWidthX / 2 over the whole Z range, Z from zStart to zStart + zRange. The table's range
 * record and the descriptor's WorkingRangeZStart, MeasuringRangeZ and FieldWidthX... both say
 * it, so a host that reads either finds every point inside.
 */
struct StatedRanges
{
    double fieldWidthX;
    double zStart;
    double zRange;
};

/** \brief The least field that holds the map over the table's knots (its corners, the map being affine). */
StatedRanges RangesOf(const AffineMap &map, const TableLayout &layout);

/**
 * \brief The "LIN1DD" image: magic, serial (1), range (2: RangesOf, the field width at the
 * start and at the end alike, and the table's pixel width and height), X and Z surfaces (3),
 * optional type 7.
 */
Bytes BuildLin1ddTable(const AffineMap &map, const TableLayout &layout);

/** \brief Region of interest as the ROI parts report it. */
struct Geometry
{
    uint16_t offsetX = 0;
    uint16_t widthX = 2048;
    uint16_t stepX = 0;
    uint16_t offsetZ = 0;
    uint16_t heightZ = 1024;
    uint16_t stepZ = 0;
};

/** \brief Scale part values of a linearised profile: mm = raw * scale + offset. */
struct ScaleParameters
{
    float xScale = 0.002f;
    float xOffset = -60.0f;
    float zScale = 0.001f;
    float zOffset = -10.0f;   // below the field's Z start, so no point clamps at raw 0
};

enum class ProfileKind { Raw, Linearised };

/** \brief Register values the FPGA register part carries. */
struct SensorRegisters
{
    uint32_t lineTimeUs = 5714;
    uint32_t exposureTimeUs = 100;
    bool laserActive = true;
    bool cameraRunning = false;
    uint8_t triggerSource = 0;             // the line trigger setting in force
    bool frameTrigger = false;             // it lives under TriggerAmountProfilesY (register bit 3)
    uint16_t amountProfilesY = 1;
    uint8_t signalEnable = 1;
    uint8_t signalSelection = 0;
    uint8_t signalWidthMin = 1;
    uint8_t signalWidthMax = 63;
    uint16_t signalStrengthMin = 10;
    uint8_t temperature = 42;
};

/**
 * \brief What the camera sees in camera mode. By default the test pattern of ImagePixel. A
 * dark scene instead is what a sensor sees without a target: every pixel noise from 0 to
 * noiseMax (fixed by the picture counter and the pixel), and with laserLine one bright line
 * across the image, five rows thick, slanting from a third of the height at the left edge to
 * two thirds at the right. Pixels near the black level often read as frame starts ("07 19"
 * and a length a table frame can have) inside the image container.
 */
struct ImageScene
{
    bool dark = false;
    uint8_t noiseMax = 31;
    bool laserLine = true;
};

/** \brief Everything one data container is built from. */
struct ContainerSpec
{
    uint16_t pictureCounter = 0;
    uint32_t timestampUs = 0;
    bool imageMode = false;
    ProfileKind profileKind = ProfileKind::Raw;
    bool includeScalePart = true;  // linearised profiles only
    // Further parts (8 zero payload bytes each) before the profile or image,
    // e.g. camera registers 0x021A0301 that a reader skips, or an id it does
    // not know.
    std::vector<uint32_t> extraPartIds;
    Geometry geometry;
    ImageScene image;
    ScaleParameters scale;
    AffineMap map;
    TableLayout table;             // only for ExpectedPointAt: where the table ends
    SensorRegisters registers;
};

Bytes BuildDataContainer(const ContainerSpec &spec);

/** \brief The raw field bytes of profile column c (0-based within the ROI). */
struct RawSample
{
    uint16_t zRaw;        // row * 32 with a sub-pixel fraction; 0 = no measurement
    uint8_t strengthByte;
    uint8_t widthByte;    // top two bits extend the strength, low six bits the width
};
RawSample RawSampleAt(const Geometry &geometry, uint16_t pictureCounter, uint32_t column);

/** \brief What a correct reader reports for one column's first echo. */
struct ExpectedPoint
{
    bool measured;    // false: the sensor saw nothing in this column
    bool insideTable; // raw profiles: the sensor point lies on the table's surface
    double column;    // sensor coordinates the point was linearised at
    double row;
    double xMm;
    double zMm;
    int strength;     // 10 bits
    int width;        // 6 bits
};

/**
 * \brief Expected values for column c of the profile with this picture counter.
 *
 * Raw profiles: x and z follow the affine map at (column, row) with
 * column = (stepX + 1) * c + offsetX and row = zRaw / 32 * (stepZ + 1) + offsetZ;
 * an unmeasured column, or a point outside the table's knots (a wide ROI step
 * or offset), gives x = z = 0. Linearised profiles: the u16 raw values
 * the sensor sent times the float scale plus the float offset, so within one
 * quantisation step (2 um in x, 1 um in z) of the map; an unmeasured column
 * (raw z 0) gives x = z = 0, as in a raw profile.
 */
ExpectedPoint ExpectedPointAt(const ContainerSpec &spec, uint32_t column);

/** \brief Pixel (x, y) of the camera image with this picture counter. */
inline uint8_t ImagePixel(uint16_t pictureCounter, uint32_t x, uint32_t y)
{
    return uint8_t(x + 3u * y + pictureCounter);
}

/** \brief Pixel (x, y) of the camera image of \a scene, \a width x \a height, with this picture counter. */
uint8_t ImagePixelAt(const ImageScene &scene, uint16_t pictureCounter, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height);

/** \brief u16 raw values of a linearised column (x, z) and its strength/width word. */
void LinearisedSampleAt(const ContainerSpec &spec, uint32_t column, uint16_t &xRaw, uint16_t &zRaw,
                        uint16_t &strengthWidth);

}  // namespace PovixSim
