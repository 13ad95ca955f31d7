// Profile, image and range-image reads through the flat functions, against
// the sensor simulator, whose expected values come from its own writer and
// its known affine table.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <map>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "tests/sdk/SimLinkTestUtil.h"
#include "tests/sim/SensorSimulator.h"

using namespace PovixSim;

namespace {

using namespace simlinktest;

struct Profile
{
    std::vector<double> x = std::vector<double>(kColumns + 8, -7.0);
    std::vector<double> z = std::vector<double>(kColumns + 8, -7.0);
    std::vector<int> intensity = std::vector<int>(kColumns + 8, -7);
    std::vector<int> width = std::vector<int>(kColumns + 8, -7);
    unsigned int encoder = 0;
    int pictureCounter = -1;

    int Read(void *handle, int capacity = kColumns, int timeoutMs = kWaitMs)
    {
        return Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), width.data(), capacity, &encoder,
                                     nullptr, timeoutMs, nullptr, 0, &pictureCounter);
    }
};

ContainerSpec SpecOf(const SensorSimulator &sim, int pictureCounter)
{
    ContainerSpec spec = sim.CurrentSpec();
    spec.pictureCounter = uint16_t(pictureCounter);
    return spec;
}

} // namespace

// Catches a decoder or linearisation that gets any point of either profile
// kind wrong: every column is compared with the simulator's expectation.
TEST(ProfileRead, BothKindsGiveTheSensorsPoints)
{
    for (ProfileKind kind : {ProfileKind::Raw, ProfileKind::Linearised}) {
        SCOPED_TRACE(kind == ProfileKind::Raw ? "raw" : "linearised");
        SimulatorConfig config;
        config.profileKind = kind;
        config.firstPictureCounter = 500;
        Link link(config);
        ASSERT_TRUE(link.ready);
        ASSERT_TRUE(link.Queue(3));
        for (int i = 0; i < 3; ++i) {
            Profile p;
            ASSERT_EQ(p.Read(link.handle), kColumns);
            const ContainerSpec spec = SpecOf(*link.sim, p.pictureCounter);
            EXPECT_EQ(p.pictureCounter, 500 + i);
            EXPECT_EQ(p.encoder, 5u * p.pictureCounter + 7);
            int measured = 0;
            for (int c = 0; c < kColumns; ++c) {
                const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(c));
                measured += e.measured;
                // Raw points are exact to rounding; linearised ones are the
                // sensor's u16 values times a float scale.
                const double tolerance = kind == ProfileKind::Raw ? 1e-6 : 1e-4;
                ASSERT_NEAR(p.x[c], e.xMm, tolerance) << c;
                ASSERT_NEAR(p.z[c], e.zMm, tolerance) << c;
                ASSERT_EQ(p.intensity[c], e.strength) << c;
                ASSERT_EQ(p.width[c], e.width) << c;
            }
            EXPECT_GT(measured, 2000);
            EXPECT_EQ(p.x[kColumns], -7.0);
        }
    }
}

// Every point the SDK delivers lies in the field the sensor states, by its descriptor and by
// its table alike, and the descriptor's working range ends where its measuring range does: a
// host that sizes a range image or a 3D axis by what the sensor says loses no point. (The
// simulator's scene once reached Z 122.9 beyond a stated 80 to 120.96, and |X| 51.9 beyond a
// stated 51.2, with a working range from 80 to 40.96.)
TEST(ProfileRead, EveryPointLiesInTheFieldTheSensorStates)
{
    for (ProfileKind kind : {ProfileKind::Raw, ProfileKind::Linearised}) {
        SCOPED_TRACE(kind == ProfileKind::Raw ? "raw" : "linearised");
        SimulatorConfig config;
        config.profileKind = kind;
        Link link(config);
        ASSERT_TRUE(link.ready);
        auto property = [&](const char *name) {
            char text[64] = {};
            EXPECT_EQ(Ostrek_ReadData(link.handle, name, text, int(sizeof text), 60000), 0) << name;
            return std::strtod(text, nullptr);
        };
        const double zStart = property("WorkingRangeZStart");
        const double zEnd = property("WorkingRangeZEnd");
        const double zRange = property("MeasuringRangeZ");
        const double widthAtStart = property("FieldWidthXStart");
        const double widthAtEnd = property("FieldWidthXEnd");
        ASSERT_GT(zRange, 0.0);
        ASSERT_GT(widthAtEnd, 0.0);
        EXPECT_NEAR(zEnd, zStart + zRange, 1e-9) << "the working range ends elsewhere than the measuring range";

        // The table's range information says the same.
        std::vector<char> info(4096);
        ASSERT_GT(Ostrek_GetInfo(link.handle, info.data(), int(info.size()), "text"), 0);
        const std::string text = info.data();
        auto tableValue = [&](const std::string &key) {
            const size_t at = text.find("\n" + key + "=");
            EXPECT_NE(at, std::string::npos) << key << " in " << text;
            return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + key.size() + 2, nullptr);
        };
        EXPECT_NEAR(tableValue("z_start"), zStart, 1e-3);
        EXPECT_NEAR(tableValue("z_range"), zRange, 1e-3);
        EXPECT_NEAR(tableValue("x_range_at_start"), widthAtStart, 1e-3);
        EXPECT_NEAR(tableValue("x_range_at_end"), widthAtEnd, 1e-3);

        constexpr int kProfiles = 64;
        ASSERT_TRUE(link.Queue(kProfiles));
        int measured = 0;
        double xMin = INFINITY, xMax = -INFINITY, zMin = INFINITY, zMax = -INFINITY;
        for (int i = 0; i < kProfiles; ++i) {
            Profile p;
            ASSERT_EQ(p.Read(link.handle), kColumns);
            const Geometry geometry = link.sim->CurrentSpec().geometry;
            for (int c = 0; c < kColumns; ++c) {
                const double x = p.x[size_t(c)], z = p.z[size_t(c)];
                // A column the sensor sent without a measurement (raw z 0) is the SDK's marker,
                // X and Z 0, whichever side linearised, never a point somewhere (the scale's
                // offsets, X -60 and Z -10 here, where the sensor linearised).
                const RawSample raw = RawSampleAt(geometry, uint16_t(p.pictureCounter), uint32_t(c));
                if (raw.zRaw == 0) {
                    if (x != 0.0 || z != 0.0)
                        ADD_FAILURE() << "profile " << p.pictureCounter << " column " << c
                                      << " had no measurement: X " << x << ", Z " << z;
                    continue;
                }
                ++measured;
                // The field widens (or narrows) evenly from its width at the start to that at the end.
                const double halfWidth = widthAtStart / 2 + (widthAtEnd - widthAtStart) / 2 * (z - zStart) / zRange;
                if (z < zStart || z > zStart + zRange || std::fabs(x) > halfWidth)
                    ADD_FAILURE() << "profile " << p.pictureCounter << " column " << c << ": X " << x << ", Z " << z
                                  << " outside X +-" << halfWidth << ", Z " << zStart << " to " << zStart + zRange;
                xMin = std::min(xMin, x);
                xMax = std::max(xMax, x);
                zMin = std::min(zMin, z);
                zMax = std::max(zMax, z);
            }
            if (HasFailure())
                break;
        }
        EXPECT_GT(measured, kProfiles * 2000);
        // And the scene fills most of it, so the bounds above are no accident of an empty scene.
        EXPECT_LT(xMin, -0.45 * widthAtStart);
        EXPECT_GT(xMax, 0.45 * widthAtEnd);
        EXPECT_LT(zMin, zStart + 0.1 * zRange);
        EXPECT_GT(zMax, zStart + 0.9 * zRange);
    }
}

// A raw profile whose ROI step and offset put points beyond the table gives
// zeros there, and the ROI shapes the sensor point that is linearised.
TEST(ProfileRead, RawProfileFollowsTheRoiWindow)
{
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_GT(link.Command("SetROI1WidthX=1024\r"), 0);
    ASSERT_GT(link.Command("SetROI1StepX=1\r"), 0);
    ASSERT_GT(link.Command("SetROI1OffsetZ=100\r"), 0);
    ASSERT_TRUE(WaitUntil([&] { return link.sim->CurrentSpec().geometry.offsetZ == 100; }));
    ASSERT_TRUE(link.Queue(1));
    Profile p;
    ASSERT_EQ(p.Read(link.handle), 1024);
    const ContainerSpec spec = SpecOf(*link.sim, p.pictureCounter);
    int outside = 0;
    for (int c = 0; c < 1024; ++c) {
        const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(c));
        outside += e.measured && !e.insideTable;
        ASSERT_NEAR(p.x[c], e.xMm, 1e-6) << c;
        ASSERT_NEAR(p.z[c], e.zMm, 1e-6) << c;
    }
    EXPECT_GT(outside, 0);
}

// Capacity cuts the points; a raw-only read hands out the container itself;
// the last-read length is the stored entry's length whatever was copied.
TEST(ProfileRead, CapacityRawCopyAndLastReadLength)
{
    SimulatorConfig config;
    config.captureFrames = true;
    Link link(config);
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(link.Queue(4));
    const std::vector<SentFrame> frames = link.sim->SentFrames();
    std::vector<Bytes> sent;
    for (const SentFrame &f : frames)
        if (f.kind == FrameKind::Data)
            sent.push_back(f.bytes);
    ASSERT_EQ(sent.size(), 4u);
    const uint32_t entrySize = uint32_t(sent[0].size());

    Profile p;
    EXPECT_EQ(p.Read(link.handle, 10), 10);
    EXPECT_NEAR(p.x[9], ExpectedPointAt(SpecOf(*link.sim, p.pictureCounter), 9).xMm, 1e-6);
    EXPECT_EQ(p.x[10], -7.0);
    EXPECT_EQ(p.intensity[10], -7);
    EXPECT_EQ(link.Connection().Fifo().LastReadLength(), entrySize);

    std::vector<unsigned char> raw(entrySize + 100, 0xEE);
    EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, kWaitMs,
                                    raw.data(), int(raw.size()), nullptr),
              int(entrySize));
    EXPECT_TRUE(std::equal(sent[1].begin(), sent[1].end(), raw.begin()));
    EXPECT_EQ(raw[entrySize], 0xEE);

    // A short raw buffer gets the front of the container; a negative size none.
    EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, kWaitMs,
                                    raw.data(), 64, nullptr),
              64);
    EXPECT_TRUE(std::equal(sent[2].begin(), sent[2].begin() + 64, raw.begin()));
    EXPECT_EQ(link.Connection().Fifo().LastReadLength(), entrySize);
    EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, kWaitMs,
                                    raw.data(), -5, nullptr),
              0);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
}

// What Ostrek.h promises of a read whose capacity is smaller than the profile: the points
// beyond it are lost with the profile, which has left the FIFO. A capacity of 0 takes a profile
// too, answers 0 and gives its picture counter; an entry with no valid profile answers 0 as
// well but leaves the counter alone, which is how a caller tells the two apart.
TEST(ProfileRead, ACutProfileIsGoneAndACapacityOfZeroTakesOneWithItsCounter)
{
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(link.Queue(3));
    Profile cut;
    ASSERT_EQ(cut.Read(link.handle, 10), 10);
    const int first = cut.pictureCounter;
    Profile none;
    EXPECT_EQ(none.Read(link.handle, 0), 0);
    EXPECT_EQ(none.pictureCounter, first + 1);
    EXPECT_EQ(none.x[0], -7.0);
    Profile whole;
    EXPECT_EQ(whole.Read(link.handle), kColumns);
    EXPECT_EQ(whole.pictureCounter, first + 2);

    // A part the decoder does not know: the container is stored, but holds no valid profile.
    ContainerSpec spec = SpecOf(*link.sim, first + 3);
    spec.extraPartIds = {0x021A0999};
    const uint32_t before = link.Connection().Fifo().EntryCount();
    link.sim->QueueRaw(BuildDataContainer(spec));
    ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().EntryCount() > before; }));
    Profile invalid;
    EXPECT_EQ(invalid.Read(link.handle), 0);
    EXPECT_EQ(invalid.pictureCounter, -1);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
}

// Linearised profiles of one echo get their points written by the decoder in
// its own pass: catches a point, an array or a capacity that pass gets wrong.
// Every choice of arrays and capacities around the profile's width: the
// points are the decoded record's, in column order, and nothing is written
// beyond the capacity (BothKindsGiveTheSensorsPoints checks the record's
// values against the simulator's).
TEST(ProfileRead, LinearisedPointsForEveryArrayChoiceAndCapacity)
{
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    Link link(config);
    ASSERT_TRUE(link.ready);
    const int capacities[] = {-3, 0, 1, 10, kColumns - 1, kColumns, kColumns + 5};
    const int reads = 16 * int(sizeof capacities / sizeof capacities[0]);
    ASSERT_TRUE(link.Queue(uint32_t(reads)));
    for (unsigned given = 0; given < 16; ++given) {
        if (given == 0)
            continue;  // no array: -3, not a read
        for (const int capacity : capacities) {
            const std::string what = "arrays " + std::to_string(given) + " capacity " + std::to_string(capacity);
            Profile p;
            const int n = Ostrek_GetXZIExtended(link.handle, (given & 1) ? p.x.data() : nullptr,
                                                (given & 2) ? p.z.data() : nullptr,
                                                (given & 4) ? p.intensity.data() : nullptr,
                                                (given & 8) ? p.width.data() : nullptr, capacity, nullptr, nullptr,
                                                kWaitMs, nullptr, 0, nullptr);
            const int expected = std::max(0, std::min(capacity, kColumns));
            ASSERT_EQ(n, expected) << what;
            const _DECODEDSCAN &scan = link.Connection().DecodedScan();
            ASSERT_EQ(scan.ColumnCount, kColumns) << what;
            for (int c = 0; c < kColumns + 8; ++c) {
                const bool written = c < expected;
                const _DECODEDECHO &e = scan.Column[std::min(c, kColumns - 1)].echo[0];
                ASSERT_EQ(p.x[c], written && (given & 1) ? e.x : -7.0) << what << " column " << c;
                ASSERT_EQ(p.z[c], written && (given & 2) ? e.z : -7.0) << what << " column " << c;
                ASSERT_EQ(p.intensity[c], written && (given & 4) ? int(e.strength) : -7) << what << " column " << c;
                ASSERT_EQ(p.width[c], written && (given & 8) ? int(e.width) : -7) << what << " column " << c;
            }
        }
    }
}

// Sorted reads give ascending x over the measured columns; columns without a
// measurement keep their places, whichever side linearised (where the sensor did, they once
// came first, at the scale's X offset).
TEST(ProfileRead, SortingByXKeepsEmptyColumnsInPlace)
{
    for (ProfileKind kind : {ProfileKind::Raw, ProfileKind::Linearised}) {
        SCOPED_TRACE(kind == ProfileKind::Raw ? "raw" : "linearised");
        SimulatorConfig config;
        config.profileKind = kind;
        Link link(config);
        ASSERT_TRUE(link.ready);
        link.Connection().SetSortingX(true);
        ASSERT_TRUE(link.Queue(2));
        for (int i = 0; i < 2; ++i) {
            Profile p;
            ASSERT_EQ(p.Read(link.handle), kColumns);
            const ContainerSpec spec = SpecOf(*link.sim, p.pictureCounter);
            std::vector<double> expectedX;
            double last = -1e9;
            bool unordered = false;
            for (int c = 0; c < kColumns; ++c) {
                const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(c));
                if (e.measured) {
                    expectedX.push_back(e.xMm);
                    if (e.xMm < last)
                        unordered = true;
                    last = e.xMm;
                }
            }
            ASSERT_TRUE(unordered) << "the scene must need sorting for this test to mean anything";
            std::sort(expectedX.begin(), expectedX.end());
            size_t next = 0;
            for (int c = 0; c < kColumns; ++c) {
                const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(c));
                if (!e.measured) {
                    ASSERT_EQ(p.z[c], 0.0) << c;
                    ASSERT_EQ(p.x[c], 0.0) << c;
                    continue;
                }
                ASSERT_NEAR(p.x[c], expectedX[next++], 1e-6) << c;
            }
        }
    }
}

// Newest-first skips every older entry; in-order reads take them in turn.
TEST(ProfileRead, NewestFirstSkipsOlderProfiles)
{
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    Link link(config);
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(link.Queue(3));
    Profile p;
    ASSERT_EQ(p.Read(link.handle), kColumns);
    const int first = p.pictureCounter;
    ASSERT_EQ(p.Read(link.handle), kColumns);
    EXPECT_EQ(p.pictureCounter, first + 1);

    link.Connection().SetFifoNewestFirst(true);
    ASSERT_TRUE(link.Queue(4));
    ASSERT_EQ(p.Read(link.handle), kColumns);
    EXPECT_EQ(p.pictureCounter, first + 6);
    EXPECT_EQ(p.Read(link.handle, kColumns, 0), -1);
}

// The codes a caller sees before any profile: no table, no output, nothing
// queued, unknown handle.
TEST(ProfileRead, RefusalCodes)
{
    {
        SimulatorConfig silent;
        silent.sendLinearisationFrame = false;
        Link link(silent, false);
        ASSERT_TRUE(link.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs) >= 0);
        Profile p;
        EXPECT_EQ(p.Read(link.handle, kColumns, 0), -2);
        // No output and no table: the table's -2 comes first, also without a wait.
        EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, nullptr, nullptr, nullptr, nullptr, 0, &p.encoder, nullptr,
                                        -1, nullptr, 0, &p.pictureCounter),
                  -2);
        unsigned short image[16];
        bool gap = true;
        EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image, 16, 0, &gap, nullptr, nullptr, nullptr), -2);
        EXPECT_FALSE(gap);
    }
    Link link;
    ASSERT_TRUE(link.ready);
    Profile p;
    EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, nullptr, nullptr, nullptr, nullptr, 10, nullptr, nullptr, 0,
                                    nullptr, 0, nullptr),
              -3);
    // The counters alone are no output: -3 at once, with a profile there to take, which stays.
    ASSERT_TRUE(link.Queue(1));
    unsigned char userIO = 0;
    EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, nullptr, nullptr, nullptr, nullptr, 0, &p.encoder, &userIO, -1,
                                    nullptr, 0, &p.pictureCounter),
              -3);
    EXPECT_EQ(p.pictureCounter, -1);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 1u);
    // With a point array and capacity 0 the same call takes it for its counters.
    EXPECT_EQ(Ostrek_GetXZIExtended(link.handle, p.x.data(), nullptr, nullptr, nullptr, 0, &p.encoder, &userIO, -1,
                                    nullptr, 0, &p.pictureCounter),
              0);
    EXPECT_EQ(p.pictureCounter, int(link.sim->Config().firstPictureCounter));
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.Read(link.handle, kColumns, 0), -1);
    EXPECT_EQ(p.Read(link.handle, kColumns, 50), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Ostrek_GetXZIExtended(&p, p.x.data(), nullptr, nullptr, nullptr, 10, nullptr, nullptr, 0, nullptr, 0,
                                    nullptr),
              -1000);
    char buffer[16];
    EXPECT_EQ(Ostrek_GetImage(link.handle, nullptr, 16, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), -3);
    EXPECT_EQ(Ostrek_GetImage(link.handle, buffer, 16, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(Ostrek_GetRangeImage(link.handle, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr), -3);
}

// Camera images: a buffer one byte short of the image part leaves the image
// for the next call, and leaves the live values and RawData with the image
// delivered before; the pixels and the ROI are the sensor's; a profile
// container read as an image gives 0 and is consumed.
TEST(ImageRead, DeliversTheImageAndKeepsItForALargerBuffer)
{
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_GT(link.Command("SetROI1WidthX=640\r"), 0);
    ASSERT_GT(link.Command("SetROI1HeightZ=480\r"), 0);
    ASSERT_GT(link.Command("SetROI1OffsetX=32\r"), 0);
    ASSERT_GT(link.Command("SetCameraMode=1\r"), 0);
    ASSERT_TRUE(WaitUntil([&] { return link.sim->CurrentSpec().imageMode; }));
    // The mode as Ostrek.h tells to read it. Fault mended: the connection's first read, which
    // fetches the descriptor, answered the operating mode ("0") instead of its camera mode.
    char mode[16] = {};
    ASSERT_EQ(Ostrek_ReadData(link.handle, "GetCameraMode", mode, int(sizeof mode), 0), 0);
    EXPECT_STREQ(mode, "1");
    ASSERT_TRUE(link.Queue(2));

    const int pixels = 640 * 480;
    std::vector<char> image(pixels + 16, 0);
    std::vector<char> raw(pixels + 4096);
    auto live = [&] {
        char text[16] = {};
        return Ostrek_ReadData(link.handle, "GetPictureCounter", text, int(sizeof text), -1) == 0
                   ? std::atoi(text)
                   : -1;
    };
    auto rawCounter = [&] {
        // The picture counter in the raw general part (u16 at offset 16 of the container).
        if (Ostrek_ReadData(link.handle, "RawData", raw.data(), int(raw.size()), -1) != 0)
            return -1;
        return int(uint8_t(raw[16])) | int(uint8_t(raw[17])) << 8;
    };
    const int first = int(link.sim->Config().firstPictureCounter);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        unsigned int w = 0, h = 0, ox = 0, oz = 9, sx = 9, sz = 9;
        EXPECT_EQ(Ostrek_GetImage(link.handle, image.data(), pixels + 15, &w, &h, &ox, &oz, &sx, &sz, kWaitMs), -1);
        EXPECT_EQ(w, 0u);
        // Fault mended: the refused image became the live container.
        EXPECT_EQ(live(), i == 0 ? -1 : first + i - 1) << "live values of a container no read delivered";
        EXPECT_EQ(rawCounter(), i == 0 ? -1 : first + i - 1);
        ASSERT_EQ(Ostrek_GetImage(link.handle, image.data(), pixels + 16, &w, &h, &ox, &oz, &sx, &sz, kWaitMs),
                  pixels);
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(h, 480u);
        EXPECT_EQ(ox, 32u);
        EXPECT_EQ(oz, 0u);
        EXPECT_EQ(sx, 0u);
        EXPECT_EQ(sz, 0u);
        const uint16_t pc = ScanPictureCounter(link.Connection().DecodedScan());
        EXPECT_EQ(pc, first + i);
        EXPECT_EQ(live(), first + i);
        EXPECT_EQ(rawCounter(), first + i);
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 640; x += 3)
                ASSERT_EQ(uint8_t(image[size_t(y) * 640 + x]), ImagePixel(pc, uint32_t(x), uint32_t(y)))
                    << x << "," << y;
    }

    ASSERT_GT(link.Command("SetCameraMode=0\r"), 0);
    ASSERT_TRUE(WaitUntil([&] { return !link.sim->CurrentSpec().imageMode; }));
    ASSERT_TRUE(link.Queue(1));
    EXPECT_EQ(Ostrek_GetImage(link.handle, image.data(), int(image.size()), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0),
              0);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
}

// Camera images of a dark scene: pixels near the black level hold "07 19" and
// a table frame's length every few hundred bytes, each a false table start
// inside the image container. Every image arrives, equal to what the sensor
// sent (at noise 0..31 three of twenty did).
TEST(ImageRead, DarkImagesArriveWhole)
{
    for (uint8_t noiseMax : {uint8_t(31), uint8_t(15)}) {
        SCOPED_TRACE("pixels 0.." + std::to_string(noiseMax) + " and a laser line");
        SimulatorConfig config;
        config.image.dark = true;
        config.image.noiseMax = noiseMax;
        config.firstPictureCounter = 700;
        Link link(config);
        ASSERT_TRUE(link.ready);
        ASSERT_GT(link.Command("SetCameraMode=1\r"), 0);
        ASSERT_TRUE(WaitUntil([&] { return link.sim->CurrentSpec().imageMode; }));
        const uint32_t width = 2048, height = 1024;
        const int pixels = int(width * height);
        std::vector<char> image(size_t(pixels) + 16);
        int arrived = 0;
        uint32_t expectedPc = 700;
        // Two batches of ten: the FIFO holds ten images with room to spare.
        for (int batch = 0; batch < 2; ++batch) {
            link.sim->QueueDataContainers(10);
            // The simulator builds each image as it sends it: under a sanitizer
            // on a busy machine that takes longer than Sync's usual wait.
            ASSERT_TRUE(link.sim->Sync(120000));
            // Until all ten are in, or none more came for 10 s (the rest were lost).
            uint32_t seen = 0;
            auto lastChange = std::chrono::steady_clock::now();
            WaitUntil(
                [&] {
                    const uint32_t now = link.Connection().Fifo().EntryCount();
                    if (now != seen) {
                        seen = now;
                        lastChange = std::chrono::steady_clock::now();
                    }
                    return now >= 10 || std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(10);
                },
                120000);
            const uint32_t ready = link.Connection().Fifo().EntryCount();
            for (uint32_t n = 0; n < ready; ++n) {
                unsigned int w = 0, h = 0, ox = 9, oz = 9, sx = 9, sz = 9;
                ASSERT_EQ(Ostrek_GetImage(link.handle, image.data(), int(image.size()), &w, &h, &ox, &oz, &sx, &sz, 0),
                          pixels);
                ASSERT_EQ(w, width);
                ASSERT_EQ(h, height);
                const uint16_t pc = ScanPictureCounter(link.Connection().DecodedScan());
                EXPECT_EQ(pc, expectedPc) << "an image before it was lost";
                expectedPc = pc + 1u;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        ASSERT_EQ(uint8_t(image[size_t(y) * width + x]),
                                  ImagePixelAt(config.image, pc, x, y, width, height))
                            << "image " << pc << " at " << x << "," << y;
                ++arrived;
            }
        }
        EXPECT_EQ(arrived, 20) << arrived << " of 20 images arrived";
    }
}

namespace {

// Fills the connection's descriptor cache from the simulator's descriptor.
bool CacheDescriptor(Link &link)
{
    if (link.Command("get_xmldescriptorexpert\r") <= 0)
        return false;
    return WaitUntil([&] { return !link.Connection().XmlDataCash().m_strPixelXMax.empty(); });
}

} // namespace

// Catches a range image whose pixels do not follow the profiles: rows are
// rebuilt from the simulator's expected points with the same mapping.
TEST(RangeImageRead, RowsFollowTheProfilesAndScales)
{
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(CacheDescriptor(link));
    COstrek &c = link.Connection();
    const _XMLDATACASH cash = c.XmlDataCash();
    const int width = std::stoi(cash.m_strPixelXMax);
    const double zStart = std::stod(cash.m_strWorkingRangeZStart);
    const double zRange = std::stod(cash.m_strMeasuringRangeZ);
    ASSERT_EQ(width, kColumns);
    // Scales of their own, offsets at the field's edge the sensor states.
    const float xOffset = -std::stof(cash.m_strFieldWidthXEnd) / 2;
    const float zOffset = float(zStart);
    c.m_iRangeImageNrProfiles = 3;
    c.m_fRangeImageXScale = 0.05f;
    c.m_fRangeImageXOffset = xOffset;
    c.m_fRangeImageZScale = 0.001f;
    c.m_fRangeImageZOffset = zOffset;

    std::vector<unsigned short> image(size_t(width) * 3 + 5, 0xBEEF);
    EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), width * 3 - 1, 0, nullptr, nullptr, nullptr, nullptr),
              -4);
    EXPECT_EQ(image[0], 0xBEEF);

    ASSERT_TRUE(link.Queue(3));
    bool gap = true;
    int counters[3] = {-1, -1, -1};
    int encoders[3] = {0, 0, 0};
    unsigned int stamps[3] = {0, 0, 0};
    ASSERT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), width * 3, kWaitMs, &gap, counters, encoders, stamps),
              0);
    EXPECT_FALSE(gap);
    EXPECT_EQ(image[size_t(width) * 3], 0xBEEF);
    int written = 0;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(counters[r], counters[0] + r);
        EXPECT_EQ(encoders[r], 5 * counters[r] + 7);
        const ContainerSpec spec = SpecOf(*link.sim, counters[r]);
        std::vector<unsigned short> expected(size_t(width), 0);
        for (int col = 0; col < kColumns; ++col) {
            const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(col));
            if (!e.measured || !(zStart <= e.zMm && e.zMm < zStart + zRange))
                continue;
            const double at = std::trunc((e.xMm - double(xOffset)) / double(0.05f));
            if (at < 0 || at >= width)
                continue;
            expected[size_t(at)] =
                (unsigned short)(int64_t(std::trunc((e.zMm - double(zOffset)) / double(0.001f))) & 0xFFFF);
        }
        int mismatches = 0;
        for (int col = 0; col < width; ++col) {
            written += image[size_t(r) * width + col] != 0;
            // A point on a column boundary may round into either neighbour.
            mismatches += image[size_t(r) * width + col] != expected[size_t(col)];
        }
        EXPECT_LE(mismatches, 4);
    }
    EXPECT_GT(written, 3 * 1500);
    // The sensor's clock advances by the line time per container.
    const unsigned int lineTimeUs = unsigned(std::stoul(link.sim->Setting("AcquisitionLineTime")));
    EXPECT_EQ(stamps[1] - stamps[0], lineTimeUs);
    EXPECT_EQ(stamps[2] - stamps[1], lineTimeUs);
}

// A point without a measurement lands nowhere in a range image, whichever side linearised:
// it has no column, and the 0 it would write there (a pixel no point reached) would take the
// place of the point that lies there. (Where the host linearised, each such point wrote 0 at
// the column of X = 0 while the range started at Z 0.)
TEST(RangeImageRead, APointWithoutAMeasurementLandsNowhere)
{
    for (ProfileKind kind : {ProfileKind::Raw, ProfileKind::Linearised}) {
        SCOPED_TRACE(kind == ProfileKind::Raw ? "raw" : "linearised");
        SimulatorConfig config;
        config.profileKind = kind;
        Link link(config);
        ASSERT_TRUE(link.ready);
        ASSERT_TRUE(CacheDescriptor(link));
        COstrek &c = link.Connection();
        const _XMLDATACASH cash = c.XmlDataCash();
        const int width = std::stoi(cash.m_strPixelXMax);
        const double zStart = std::stod(cash.m_strWorkingRangeZStart);
        const double zRange = std::stod(cash.m_strMeasuringRangeZ);
        ASSERT_EQ(width, kColumns);
        ASSERT_LE(zStart, 0.0) << "X = Z = 0 must lie in the range for this test to mean anything";
        // The field's width over the row: X 0 is column width / 2.
        const float xScale = std::stof(cash.m_strFieldWidthXEnd) / float(width);
        const float xOffset = -std::stof(cash.m_strFieldWidthXEnd) / 2;
        const float zScale = 0.001f, zOffset = float(zStart);
        constexpr int kRows = 8;
        c.m_iRangeImageNrProfiles = kRows;
        c.m_fRangeImageXScale = xScale;
        c.m_fRangeImageXOffset = xOffset;
        c.m_fRangeImageZScale = zScale;
        c.m_fRangeImageZOffset = zOffset;

        ASSERT_TRUE(link.Queue(kRows));
        std::vector<unsigned short> image(size_t(width) * kRows, 0xBEEF);
        int counters[kRows] = {};
        ASSERT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), int(image.size()), kWaitMs, nullptr, counters,
                                       nullptr, nullptr),
                  0);
        int missing = 0, checked = 0, bad = 0;
        for (int r = 0; r < kRows; ++r) {
            const ContainerSpec spec = SpecOf(*link.sim, counters[r]);
            std::vector<unsigned short> expected(size_t(width), 0);
            std::vector<bool> unsure(size_t(width), false);
            for (int col = 0; col < kColumns; ++col) {
                const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(col));
                missing += !e.measured;
                if (!e.measured || !(zStart <= e.zMm && e.zMm < zStart + zRange))
                    continue;
                const double q = (e.xMm - double(xOffset)) / double(xScale);
                const double at = std::trunc(q);
                if (at < 0 || at >= width)
                    continue;
                expected[size_t(at)] =
                    (unsigned short)(int64_t(std::trunc((e.zMm - double(zOffset)) / double(zScale))) & 0xFFFF);
                // A quotient within rounding of a whole number may land in either neighbour.
                if (q - at < 1e-6 || at + 1 - q < 1e-6) {
                    for (double n : {at - 1, at, at + 1})
                        if (n >= 0 && n < width)
                            unsure[size_t(n)] = true;
                }
            }
            checked += expected[size_t(width / 2)] != 0 && !unsure[size_t(width / 2)];
            for (int col = 0; col < width; ++col) {
                const int got = image[size_t(r) * width + col];
                if (!unsure[size_t(col)] && std::abs(got - int(expected[size_t(col)])) > 1 && ++bad <= 5)
                    ADD_FAILURE() << "row " << r << " (pc " << counters[r] << ") column " << col << ": " << got
                                  << ", expected " << expected[size_t(col)];
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GE(missing, kRows * (kColumns / 97));
        EXPECT_GT(checked, 0) << "no point of the scene at X 0 to lose";
    }
}

// Zero or broken scales and depth range give an error code, not a division.
TEST(RangeImageRead, UnusableScalesAreRefused)
{
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(CacheDescriptor(link));
    COstrek &c = link.Connection();
    c.m_iRangeImageNrProfiles = 1;
    std::vector<unsigned short> image(kColumns);
    struct Case { const char *why; float xScale; float zScale; };
    const Case cases[] = {
        {"x scale 0", 0.0f, 0.001f},
        {"z scale 0", 0.05f, 0.0f},
        {"x scale NaN", std::nanf(""), 0.001f},
        {"z scale infinite", 0.05f, INFINITY},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        c.m_fRangeImageXScale = k.xScale;
        c.m_fRangeImageZScale = k.zScale;
        EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), kColumns, 0, nullptr, nullptr, nullptr, nullptr),
                  -5);
    }
    // An image of 0 rows divides by nothing: it answers 0 with the image
    // cleared, whatever the scales, and takes no profile.
    c.m_iRangeImageNrProfiles = 0;
    ASSERT_TRUE(link.Queue(1));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        c.m_fRangeImageXScale = k.xScale;
        c.m_fRangeImageZScale = k.zScale;
        std::fill(image.begin(), image.end(), 0xBEEF);
        EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), kColumns, 0, nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(std::count(image.begin(), image.end(), 0), kColumns);
    }
    EXPECT_EQ(c.Fifo().EntryCount(), 1u);
    std::vector<unsigned char> raw(1 << 20);  // taken here: the last read below finds the FIFO empty
    ASSERT_GT(Ostrek_GetRawData(link.handle, raw.data(), int(raw.size()), 0), 0);
    c.m_fRangeImageXScale = 0.05f;
    c.m_fRangeImageZScale = 0.001f;
    c.m_iRangeImageNrProfiles = 1;
    EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), kColumns, 0, nullptr, nullptr, nullptr, nullptr), -1);
}

// pictureCounterGap follows the reception's rule: a step of +1 is no gap, and
// neither is the 16-bit counter's wrap from 65535 to 0, which a range image of
// a steady stream meets every 65,536 profiles.
TEST(RangeImageRead, PictureCounterGapIsALostProfileNotAWrap)
{
    struct GapCase { const char *why; std::vector<int> counters; bool gap; };
    std::vector<int> acrossTheWrap;
    for (int i = 0; i < 20; ++i)
        acrossTheWrap.push_back((65526 + i) & 0xFFFF);
    const GapCase cases[] = {
        {"one profile lost", {7, 8, 10}, true},
        {"consecutive", {11, 12, 13}, false},
        {"20 rows across the wrap", acrossTheWrap, false},
        {"the wrap in the first step", {65535, 0, 1}, false},
        {"a profile lost at the wrap", {65534, 0, 1}, true},
        {"a profile lost after the wrap", {65535, 1, 2}, true},
        {"a counter reset", {40, 0, 1}, true},
    };
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(CacheDescriptor(link));
    for (const GapCase &c : cases) {
        SCOPED_TRACE(c.why);
        const size_t rows = c.counters.size();
        link.Connection().m_iRangeImageNrProfiles = int(rows);
        for (int pc : c.counters) {
            ContainerSpec spec = link.sim->CurrentSpec();
            spec.pictureCounter = uint16_t(pc);
            link.sim->QueueRaw(BuildDataContainer(spec));
        }
        ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().EntryCount() == rows; }));
        std::vector<unsigned short> image(size_t(kColumns) * rows);
        std::vector<int> counters(rows, -1);
        bool gap = !c.gap;
        ASSERT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), int(image.size()), kWaitMs, &gap, counters.data(),
                                       nullptr, nullptr),
                  0);
        EXPECT_EQ(counters, c.counters);
        EXPECT_EQ(gap, c.gap);
    }
}

// Containers a reader must refuse whole: a linearised profile of more than
// 2048 points, an image part longer than the image copy. Both are consumed
// and deliver nothing; the next good profile comes through.
TEST(ProfileRead, OversizedPartsAreRefused)
{
    Link link;
    ASSERT_TRUE(link.ready);
    {
        ContainerWriter writer;
        const size_t at = writer.BeginPart(0x021A0602, 48 + 3000 * 6);
        Bytes &b = writer.Buffer();
        SetU32At(b, at + 8, 3000);
        b[at + 12] = 1;
        b[at + 20] = 2;
        b[at + 24] = 4;
        b[at + 28] = 5;
        b[at + 32] = 1;
        link.sim->QueueRaw(writer.Finish());
    }
    // One at a time: a container of another size empties the FIFO.
    ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().EntryCount() == 1; }));
    Profile p;
    EXPECT_EQ(p.Read(link.handle), 0);
    EXPECT_EQ(p.x[0], -7.0);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
    ASSERT_TRUE(link.Queue(1));
    EXPECT_EQ(p.Read(link.handle), kColumns);

    {
        ContainerWriter writer;
        writer.BeginPart(0x021A0501, 4194320 - 8 + 16);
        link.sim->QueueRaw(writer.Finish());
    }
    ASSERT_TRUE(WaitUntil([&] { return link.Connection().Fifo().EntryCount() == 1; }));
    std::vector<char> image(4194320 + 64);
    EXPECT_EQ(Ostrek_GetImage(link.handle, image.data(), int(image.size()), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, kWaitMs),
              0);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
}

// The sort of the profile readers with x values a sensor may produce: NaN
// sorts last instead of breaking the ordering.
TEST(ProfileRead, SortOrderWithNaN)
{
    const double nan = std::nan("");
    std::vector<std::pair<double, int>> pairs = {{5, 0}, {nan, 1}, {3, 2}, {nan, 3}, {4, 4}, {-1, 5}};
    for (int i = 0; i < 2000; ++i)
        pairs.push_back({(i % 3 == 0) ? nan : double((i * 7919) % 1000), 6 + i});
    std::vector<int> order;
    COstrek::MySort(pairs, int(pairs.size()), order);
    ASSERT_GE(order.size(), pairs.size());
    std::vector<bool> seen(pairs.size());
    bool inNaN = false;
    double last = -1e300;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const int k = order[i];
        ASSERT_FALSE(seen[size_t(k)]);
        seen[size_t(k)] = true;
        const double x = pairs[size_t(k)].first;
        if (std::isnan(x)) {
            inNaN = true;
            continue;
        }
        ASSERT_FALSE(inNaN) << "a number after NaN";
        ASSERT_GE(x, last);
        last = x;
    }
}

// The sensor's width and depth range come from its descriptor: a zero or
// non-numeric value gives an error code, not a division or a huge image walk.
TEST(RangeImageRead, UnusableSensorGeometryIsRefused)
{
    Link link;
    ASSERT_TRUE(link.ready);
    COstrek &c = link.Connection();
    c.m_iRangeImageNrProfiles = 1;
    c.m_fRangeImageXScale = 0.05f;
    c.m_fRangeImageZScale = 0.001f;
    struct Case { const char *why; const char *width; const char *zStart; const char *zRange; };
    const Case cases[] = {
        {"depth range 0", "2048", "80", "0"},
        {"negative depth range", "2048", "80", "-5"},
        {"width not a number", "wide", "80", "40"},
        {"width 0", "0", "80", "40"},
        {"z start not a number", "2048", "8o", "40"},
        {"depth range infinite", "2048", "80", "1e999"},
    };
    std::vector<unsigned short> image(kColumns, 0xBEEF);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        const std::string xml = std::string("<?xml version=\"1.0\"?><device><general><pixel_x_max>") + k.width +
                                "</pixel_x_max><workingrange_z_start>" + k.zStart +
                                "</workingrange_z_start><measuringrange_z>" + k.zRange +
                                "</measuringrange_z></general></device>";
        c.RefreshCashFromXML(reinterpret_cast<const unsigned char *>(xml.data()), xml.size());
        ASSERT_EQ(c.XmlDataCash().m_strMeasuringRangeZ, k.zRange);
        c.m_fRangeImageXScale = 0.05f;
        c.m_fRangeImageZScale = 0.001f;
        EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), kColumns, 0, nullptr, nullptr, nullptr, nullptr),
                  -5);
        EXPECT_EQ(image[0], 0xBEEF);
    }
}

// Catches a descriptor reply that wakes its caller before the connection has taken the
// sensor's values from it: once Ostrek_GetInfo "xml" has answered, a range image is made
// with them (here: nothing within a time-out of 0, -1), never refused for want of them (-5).
// The reply is the first of each connection, which is when the values are taken.
TEST(RangeImageRead, TheDescriptorFetchedGivesItsValuesAtOnce)
{
    constexpr int kConnections = 40;
    std::vector<char> descriptor(1 << 20);
    std::vector<unsigned short> image(kColumns);
    int refused = 0;
    for (int n = 0; n < kConnections; ++n) {
        Link link;
        ASSERT_TRUE(link.ready);
        const char kind[] = "xml";
        ASSERT_GT(Ostrek_GetInfo(link.handle, descriptor.data(), int(descriptor.size()), kind), 0);
        const int answer =
            Ostrek_GetRangeImage(link.handle, image.data(), kColumns, 0, nullptr, nullptr, nullptr, nullptr);
        if (answer == -5)
            ++refused;
        else
            EXPECT_EQ(answer, -1);
    }
    EXPECT_EQ(refused, 0) << "refused for want of the sensor's values on " << refused << " of " << kConnections
                          << " connections";
}

// A table loaded from a file while raw profiles are being linearised: the
// reader never sees a half-replaced table (the sanitizers catch a table freed
// under it) and every point stays right, the file holding the same map.
TEST(ProfileRead, TableReloadDuringRawReads)
{
    Link link;
    ASSERT_TRUE(link.ready);
    const std::string path = ::testing::TempDir() + "sdk_readers_table.lin";
    {
        const Bytes table = BuildLin1ddTable(AffineMap(), TableLayout());
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(table.data(), 1, table.size(), file), table.size());
        std::fclose(file);
    }
    ASSERT_GT(link.Command("SetAcquisitionLineTime=1000\r"), 0);
    ASSERT_GT(link.Command("SetAcquisitionStart\r"), 0);
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        std::string p = path;
        while (!stop.load()) {
            Ostrek_SetLinearizationFile(link.handle, p.data());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    int profiles = 0;
    int wrong = 0;
    for (int i = 0; i < 400 && profiles < 100 && wrong == 0; ++i) {
        Profile p;
        const int n = p.Read(link.handle, kColumns, 1000);
        // While a load runs no table is loaded: the reception drops what
        // arrives and resynchronises, so a read may find nothing.
        if (n <= 0)
            continue;
        ASSERT_EQ(n, kColumns);
        ++profiles;
        const ContainerSpec spec = SpecOf(*link.sim, p.pictureCounter);
        for (int c = 0; c < kColumns; c += 17) {
            const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(c));
            if (std::fabs(p.x[c] - e.xMm) > 1e-6 && !(p.x[c] == 0.0 && p.z[c] == 0.0))
                ++wrong;
        }
    }
    stop = true;
    loader.join();
    link.Command("SetAcquisitionStop\r");
    std::remove(path.c_str());
    EXPECT_GT(profiles, 20);
    EXPECT_EQ(wrong, 0);
}

// Raw reads: refused sizes copy nothing and leave the container; a good size
// takes it, cut to the buffer, without waiting.
TEST(RawRead, SizesAndCut)
{
    SimulatorConfig config;
    config.captureFrames = true;
    Link link(config);
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(link.Queue(2));
    Bytes sent;
    for (const SentFrame &f : link.sim->SentFrames())
        if (f.kind == FrameKind::Data && sent.empty())
            sent = f.bytes;
    ASSERT_FALSE(sent.empty());
    std::vector<unsigned char> buffer(sent.size() + 16, 0xEE);
    for (int size : {-5, -1, 0, INT32_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Ostrek_GetRawData(link.handle, buffer.data(), size, 0), -1);
        EXPECT_EQ(buffer[0], 0xEE);
    }
    EXPECT_EQ(Ostrek_GetRawData(link.handle, nullptr, 100, 0), -1);
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 2u);
    EXPECT_EQ(Ostrek_GetRawData(link.handle, buffer.data(), int(buffer.size()), 0), int(sent.size()));
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
    EXPECT_EQ(buffer[sent.size()], 0xEE);
    EXPECT_EQ(Ostrek_GetRawData(link.handle, buffer.data(), 10, 0), 10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ostrek_GetRawData(link.handle, buffer.data(), int(buffer.size()), 0), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Catches the range image taking a row's time stamp from the decoded record
// after the profile read let go of it: an image read on another thread (a
// profile container read as an image is decoded and consumed) rewrites the
// record meanwhile, so the stamp belonged to another container (and the read
// raced the decoder).
TEST(RangeImageRead, TimeStampsStayWithTheirRowsWhileImagesAreRead)
{
    Link link;
    ASSERT_TRUE(link.ready);
    ASSERT_TRUE(CacheDescriptor(link));
    COstrek &c = link.Connection();
    const int width = std::stoi(c.XmlDataCash().m_strPixelXMax);
    c.m_iRangeImageNrProfiles = 2;
    c.m_fRangeImageXScale = 0.05f;
    c.m_fRangeImageXOffset = -51.2f;
    c.m_fRangeImageZScale = 0.001f;
    c.m_fRangeImageZOffset = 80.0f;

    ASSERT_GT(link.Command("SetAcquisitionLineTime=1000\r"), 0);
    ASSERT_GT(link.Command("SetAcquisitionStart\r"), 0);
    std::atomic<bool> stop{false};
    std::thread images([&] {
        std::vector<char> buffer(1 << 16);
        while (!stop.load()) {
            Ostrek_GetImage(link.handle, buffer.data(), int(buffer.size()), nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0);
            // Load, not a wait: the reads only have to overlap the range image's.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // Both readers share one FIFO: the image read may take the entry a
    // profile read was woken for, which fails that range image (-1). Only
    // whole range images count.
    std::vector<std::pair<int, unsigned int>> rows;
    std::vector<unsigned short> image(size_t(width) * 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (rows.size() < 40 && std::chrono::steady_clock::now() < deadline) {
        int counters[2] = {-1, -1};
        unsigned int stamps[2] = {0, 0};
        bool gap = false;
        if (Ostrek_GetRangeImage(link.handle, image.data(), width * 2, kWaitMs, &gap, counters, nullptr, stamps) !=
            0)
            continue;
        rows.emplace_back(counters[0], stamps[0]);
        rows.emplace_back(counters[1], stamps[1]);
    }
    stop = true;
    images.join();
    ASSERT_GT(link.Command("SetAcquisitionStop\r"), 0);
    ASSERT_GE(rows.size(), 2u);

    std::map<int, unsigned int> sent;
    for (const SentFrame &f : link.sim->SentFrames())
        if (f.kind == FrameKind::Data)
            sent[f.pictureCounter] = f.timestampUs;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        ASSERT_TRUE(sent.count(row.first));
        EXPECT_EQ(row.second, sent[row.first]);
    }
}

// Raw profiles are linearised with a form of the table prepared for the
// profile's window: catches one kept after the ROI window or the table
// changed. Every read is compared with the map of the table in use, at the
// window the sensor reports.
TEST(ProfileRead, RawProfilesFollowWindowAndTableChanges)
{
    Link link;
    ASSERT_TRUE(link.ready);
    AffineMap fileMap;
    fileMap.x0 = -40.0;
    fileMap.xPerColumn = 0.04;
    fileMap.xPerRow = -0.003;
    fileMap.z0 = 95.0;
    fileMap.zPerColumn = 0.002;
    fileMap.zPerRow = 0.05;
    const std::string path = ::testing::TempDir() + "sdk_readers_other_table.lin";
    {
        const Bytes table = BuildLin1ddTable(fileMap, TableLayout());
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(table.data(), 1, table.size(), file), table.size());
        std::fclose(file);
    }
    struct Step
    {
        const char *what;
        const char *command;
        uint16_t stepX;
        uint16_t offsetX;
        bool loadFile;
    };
    const Step steps[] = {
        {"sensor's table", nullptr, 0, 0, false},
        {"column step 1", "SetROI1WidthX=1024\rSetROI1StepX=1\r", 1, 0, false},
        {"column offset 64", "SetROI1OffsetX=64\r", 1, 64, false},
        {"table from a file", nullptr, 1, 64, true},
        {"column step 0 again", "SetROI1StepX=0\r", 0, 64, false},
    };
    AffineMap map;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.command) {
            ASSERT_GT(link.Command(s.command), 0);
            ASSERT_TRUE(WaitUntil([&] {
                const Geometry g = link.sim->CurrentSpec().geometry;
                return g.stepX == s.stepX && g.offsetX == s.offsetX;
            }));
        }
        if (s.loadFile) {
            std::string p = path;
            Ostrek_SetLinearizationFile(link.handle, p.data());
            map = fileMap;
        }
        Ostrek_ResetDllFiFo(link.handle);
        ASSERT_TRUE(link.Queue(1));
        Profile p;
        const int n = p.Read(link.handle);
        ASSERT_GT(n, 0);
        ContainerSpec spec = SpecOf(*link.sim, p.pictureCounter);
        spec.map = map;
        int inside = 0;
        for (int c = 0; c < n; ++c) {
            const ExpectedPoint e = ExpectedPointAt(spec, uint32_t(c));
            inside += e.measured && e.insideTable;
            ASSERT_NEAR(p.x[c], e.xMm, 1e-6) << c;
            ASSERT_NEAR(p.z[c], e.zMm, 1e-6) << c;
        }
        EXPECT_GT(inside, 400);
    }
    std::remove(path.c_str());
}
