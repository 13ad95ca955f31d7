#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/LinDat.h"
#include "sdk/Ostrek.h"
#include "sdk/OstrekDLL.h"
#include "sdk/PixelConversion.h"
#include "sdk/Singelton.h"
#include "tests/ProcessUsage.h"
#include "tests/ThreadState.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sdk/LinDatTypeC.h"
#include "tests/sim/SensorSimulator.h"

using namespace CommandTest;
using namespace PovixSim;

namespace {

// A parsed table of the simulator's kind, freed with the object.
class Table
{
public:
    Table(const AffineMap &map, const TableLayout &layout)
    {
        Bytes image = BuildLin1ddTable(map, layout);
        bool type7 = false;
        result = ReadLinDatBuffer(reinterpret_cast<char *>(image.data()), image.size(), &table, type7);
    }
    ~Table() { FreeLinDat(&table); }
    LinearizePoint Linearizer()
    {
        return [this](double column, double row, double *x, double *z) {
            return Linearize(column, row, x, z, &table);
        };
    }
    LinDatType table{};
    int result = -1;
};

// The window worked out from the affine map itself (no table, no search):
// the nearest row or column is the rounded solution of the map's equation,
// clamped to the sensor. The table is exact to rounding, and the windows
// below stay clear of ties.
PixelWindow Reference(const AffineMap &map, const LinDatType &range, double x1, double z1, double x2, double z2)
{
    const int widthX = range.rangeValues[1], widthZ = range.rangeValues[2];
    const double zStart = range.z_start, zRange = range.z_range;
    if (z1 > z2)
        std::swap(z1, z2);
    if (x1 > x2)
        std::swap(x1, x2);
    z1 = std::max(z1, zStart);
    z2 = std::min(z2, zStart + zRange);
    auto half = [&](double z) {
        return range.x_range_at_start / 2 + (range.x_range_at_end - range.x_range_at_start) / 2 / zRange * (z - zStart);
    };
    const double middle = widthX / 2;
    auto rowFor = [&](double z) {
        const double r = std::round((z - map.z0 - map.zPerColumn * middle) / map.zPerRow);
        return static_cast<int>(std::clamp(r, 0.0, double(widthZ - 1)));
    };
    auto columnFor = [&](double x, int row) {
        const double c = std::round((x - map.x0 - map.xPerRow * row) / map.xPerColumn);
        return static_cast<int>(std::clamp(c, 0.0, double(widthX - 1)));
    };
    const int a = rowFor(z1), b = rowFor(z2);
    const int k = columnFor(std::max(-half(z1), x1), a), i = columnFor(std::min(half(z1), x2), a);
    const int h = columnFor(std::max(-half(z2), x1), b), j = columnFor(std::min(half(z2), x2), b);
    int left = std::max(k, h), right = std::min(i, j);
    if (left > right) {
        left = std::min(k, h);
        right = std::max(i, j);
        if (left > right)
            std::swap(left, right);
    }
    const int shift = widthX == 1280 ? 16 : 0;
    return PixelWindow{left + shift, std::min(a, b) - 12, right + shift, std::max(a, b) + 20};
}

void ExpectWindow(const PixelWindow &got, const PixelWindow &expected)
{
    EXPECT_EQ(got.columnStart, expected.columnStart);
    EXPECT_EQ(got.rowStart, expected.rowStart);
    EXPECT_EQ(got.columnEnd, expected.columnEnd);
    EXPECT_EQ(got.rowEnd, expected.rowEnd);
}

struct WindowCase
{
    const char *why;
    double x1, z1, x2, z2;
};

const WindowCase kWindows[] = {
    {"inside the field", -10.013, 90.01, 20.017, 110.03},
    {"corners swapped", 20.017, 110.03, -10.013, 90.01},
    {"wider and deeper than the field", -100.0, 0.0, 100.0, 200.0},
    {"a thin slice", 3.011, 100.007, 3.033, 100.023},
};

} // namespace

// The search against a reference from the map, on the simulator's 2048-column
// table and on a 1280-column one (whose columns move by 16), with a field of
// view narrower than the table (the trapezoid clamps the edges).
TEST(PixelConversion, WindowMatchesTheReferenceFromTheMap)
{
    AffineMap map;
    TableLayout wide;
    TableLayout narrow;
    narrow.widthX = 1280;
    narrow.columnKnots = {0, 300, 640, 1000, 1280};
    for (const TableLayout &layout : {wide, narrow}) {
        for (bool trapezoid : {false, true}) {
            Table table(map, layout);
            ASSERT_EQ(table.result, 0);
            if (trapezoid) {
                table.table.x_range_at_start = 60.0f;
                table.table.x_range_at_end = 90.0f;
            }
            for (const WindowCase &c : kWindows) {
                SCOPED_TRACE(std::string(c.why) + ", width " + std::to_string(layout.widthX) +
                             (trapezoid ? ", trapezoid" : ""));
                PixelWindow window;
                ASSERT_EQ(ConvertMmToPixWindow(table.table, table.Linearizer(), c.x1, c.z1, c.x2, c.z2, window), 0);
                ExpectWindow(window, Reference(map, table.table, c.x1, c.z1, c.x2, c.z2));
            }
        }
    }
}

// Values from the sensor's table that the search cannot use give -1, never a
// division by zero, an endless loop or a window made of infinities.
TEST(PixelConversion, UnusableTablesAndWindowsGiveMinusOne)
{
    AffineMap map;
    TableLayout layout;
    Table table(map, layout);
    ASSERT_EQ(table.result, 0);
    const LinDatType good = table.table;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *why;
        void (*spoil)(LinDatType &);
        double x1;
    };
    const Case cases[] = {
        {"depth range 0", [](LinDatType &t) { t.z_range = 0; }, 0.0},
        {"depth range negative", [](LinDatType &t) { t.z_range = -5; }, 0.0},
        {"depth range infinite", [](LinDatType &t) { t.z_range = INFINITY; }, 0.0},
        {"no columns", [](LinDatType &t) { t.rangeValues[1] = 0; }, 0.0},
        {"no rows", [](LinDatType &t) { t.rangeValues[2] = -3; }, 0.0},
        {"absurd column count", [](LinDatType &t) { t.rangeValues[1] = 0x7fffffff; }, 0.0},
        {"window not a number", [](LinDatType &) {}, nan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        table.table = good;
        c.spoil(table.table);
        PixelWindow window;
        EXPECT_EQ(ConvertMmToPixWindow(table.table, table.Linearizer(), c.x1, 90, 10, 100, window), -1);
    }
    table.table = good;
    PixelWindow window;
    const LinearizePoint outside = [](double, double, double *, double *) { return 1; };
    EXPECT_EQ(ConvertMmToPixWindow(good, outside, -10, 90, 10, 100, window), -1);
}

TEST(PixelConversion, TrapezHalfWidth)
{
    EXPECT_DOUBLE_EQ(m_cDll.GetPointOnTrapezEdgeCorrected(60, 90, 40, 0), 30);
    EXPECT_DOUBLE_EQ(m_cDll.GetPointOnTrapezEdgeCorrected(60, 90, 40, 40), 45);
    EXPECT_DOUBLE_EQ(m_cDll.GetPointOnTrapezEdgeCorrected(60, 90, 40, 20), 37.5);
}

namespace {

class ConnectedSensor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sensor.started);
        handle = sensor.Connect();
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForStatus(handle, 3));
    }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
        }
    }
    Sensor sensor;
    void *handle = nullptr;
};

} // namespace

// Through the flat functions on a connection whose table came from the
// simulated sensor.
TEST_F(ConnectedSensor, ConvertMmToPixEqualsTheReferenceWindow)
{
    LinDatType range{};
    ASSERT_EQ(Ostrek_GetLinDatType(handle, &range, sizeof range), 0);
    const AffineMap &map = sensor.sim->Config().map;
    for (const WindowCase &c : kWindows) {
        SCOPED_TRACE(c.why);
        PixelWindow got;
        ASSERT_EQ(Ostrek_ConvertMmToPix(handle, c.x1, c.z1, c.x2, c.z2, &got.columnStart, &got.rowStart,
                                        &got.columnEnd, &got.rowEnd),
                  0);
        ExpectWindow(got, Reference(map, range, c.x1, c.z1, c.x2, c.z2));
    }
    int columnStart = -7;
    EXPECT_EQ(Ostrek_ConvertMmToPix(handle, -1, 90, 1, 100, &columnStart, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(columnStart, -7);

    LinDatType small{};
    EXPECT_EQ(Ostrek_GetLinDatType(handle, &small, 151), -1);
    EXPECT_EQ(Ostrek_GetLinDatType(handle, nullptr, 152), -1);
    int stale = 0;
    EXPECT_EQ(Ostrek_ConvertMmToPix(&stale, -1, 90, 1, 100, nullptr, nullptr, nullptr, nullptr), -1000);
}

// The record Ostrek_GetLinDatType copies, as a C99 program compiled against Ostrek.h lays it
// out and reads it: catches a declaration for C that differs from the one the SDK copies (a
// field, its type, or its place), which a C program would read wrong without any warning.
TEST_F(ConnectedSensor, CProgramsReadTheLinDatTypeTheSdkCopies)
{
    const LinDatTypeLayoutC c = LinDatTypeLayoutInC();
    EXPECT_EQ(c.size, sizeof(LinDatType));
    EXPECT_EQ(c.size, 152u);
    EXPECT_EQ(c.serialNumber, offsetof(LinDatType, serialNumber));
    EXPECT_EQ(c.x, offsetof(LinDatType, x));
    EXPECT_EQ(c.z, offsetof(LinDatType, z));
    EXPECT_EQ(c.rangeInfoValid, offsetof(LinDatType, rangeInfoValid));
    EXPECT_EQ(c.zStart, offsetof(LinDatType, z_start));
    EXPECT_EQ(c.zRange, offsetof(LinDatType, z_range));
    EXPECT_EQ(c.xRangeAtStart, offsetof(LinDatType, x_range_at_start));
    EXPECT_EQ(c.xRangeAtEnd, offsetof(LinDatType, x_range_at_end));
    EXPECT_EQ(c.rangeValues, offsetof(LinDatType, rangeValues));
    EXPECT_EQ(c.rangeValues + 7 * sizeof(int32_t), c.size);
    EXPECT_EQ(c.matSize, sizeof(MatType));
    EXPECT_EQ(c.matValid, offsetof(MatType, valid));
    EXPECT_EQ(c.matNx, offsetof(MatType, nx));
    EXPECT_EQ(c.matNy, offsetof(MatType, ny));
    EXPECT_EQ(c.matColumnKnots, offsetof(MatType, columnKnots));
    EXPECT_EQ(c.matRowKnots, offsetof(MatType, rowKnots));
    EXPECT_EQ(c.matRowTable, offsetof(MatType, rowTable));
    EXPECT_EQ(c.matCoefficients, offsetof(MatType, coefficients));

    LinDatTypeFieldsC fromC{};
    ASSERT_EQ(LinDatTypeFieldsInC(handle, &fromC), 0);
    LinDatType t{};
    ASSERT_EQ(Ostrek_GetLinDatType(handle, &t, sizeof t), 0);
    // The sensor's own table, as the simulator built it.
    const TableLayout &layout = sensor.sim->Config().table;
    EXPECT_EQ(fromC.serialNumber, layout.serialNumber);
    EXPECT_EQ(fromC.rangeInfoValid, 1);
    EXPECT_EQ(fromC.rangeValues[1], layout.widthX);
    EXPECT_EQ(fromC.rangeValues[2], layout.widthZ);
    EXPECT_EQ(fromC.xFirstColumnKnot, layout.columnKnots.front());
    EXPECT_EQ(fromC.zFirstRowKnot, layout.rowKnots.front());
    // Every field as C++ reads it.
    EXPECT_EQ(fromC.serialNumber, t.serialNumber);
    EXPECT_EQ(fromC.xValid, t.x.valid);
    EXPECT_EQ(fromC.xNx, t.x.nx);
    EXPECT_EQ(fromC.xNy, t.x.ny);
    EXPECT_EQ(fromC.zValid, t.z.valid);
    EXPECT_EQ(fromC.zNx, t.z.nx);
    EXPECT_EQ(fromC.zNy, t.z.ny);
    EXPECT_EQ(fromC.xColumnKnots, t.x.columnKnots);
    EXPECT_EQ(fromC.xRowKnots, t.x.rowKnots);
    EXPECT_EQ(fromC.xRowTable, t.x.rowTable);
    EXPECT_EQ(fromC.xCoefficients, t.x.coefficients);
    EXPECT_EQ(fromC.zColumnKnots, t.z.columnKnots);
    EXPECT_EQ(fromC.zRowKnots, t.z.rowKnots);
    EXPECT_EQ(fromC.zRowTable, t.z.rowTable);
    EXPECT_EQ(fromC.zCoefficients, t.z.coefficients);
    EXPECT_EQ(fromC.rangeInfoValid, t.rangeInfoValid);
    EXPECT_EQ(fromC.zStart, t.z_start);
    EXPECT_EQ(fromC.zRange, t.z_range);
    EXPECT_EQ(fromC.xRangeAtStart, t.x_range_at_start);
    EXPECT_EQ(fromC.xRangeAtEnd, t.x_range_at_end);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(fromC.rangeValues[i], t.rangeValues[i]) << i;
    EXPECT_GT(t.x.nx, 0);
    EXPECT_GT(t.z_range, 0.0f);
}

// A conversion in progress when its handle is disconnected answers -1000, as every call on a
// closing handle does, not -1: it lost its table, it did not fail to find a window. The
// conversion is held at its first point (the family lock of the point conversions) until the
// disconnect has marked the handle closing.
TEST_F(ConnectedSensor, ConvertMmToPixEndedByADisconnectAnswersMinus1000)
{
    Singelton &table = Singelton::getInstance();
    const int slot = table.FindSlot(handle);
    ASSERT_GE(slot, 0);
    ScannerSlotLocks &locks = *table.m_pSlotLocks[slot].load();
    std::mutex &points = locks.family[ScannerSlotLocks::kLinearize];
    points.lock();
    std::atomic<pid_t> tid{0};
    std::future<int> converting = std::async(std::launch::async, [&] {
        tid = gettid();
        int columnStart = 0;
        return Ostrek_ConvertMmToPix(handle, -1, 90, 1, 100, &columnStart, nullptr, nullptr, nullptr);
    });
    while (tid.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool held = WaitUntilThreadSleeps(tid.load());
    std::future<void *> disconnecting = std::async(std::launch::async, Ostrek_Disconnect, handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (locks.closing.load() != handle && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    points.unlock();
    ASSERT_TRUE(held) << "the conversion did not wait at its first point";
    EXPECT_EQ(converting.get(), OSTREK_INVALIDHANDLE);
    EXPECT_EQ(disconnecting.get(), nullptr);
    handle = nullptr;
}

// Ostrek_Linearize follows the current table: the sensor's, then one loaded
// from a file. A load that fails (missing file, not a table, cut short) says
// so and leaves the loaded table in use, as the status still claims.
TEST_F(ConnectedSensor, LinearizeFollowsTheCurrentTable)
{
    const AffineMap &sensorMap = sensor.sim->Config().map;
    double x = 0, z = 0;
    ASSERT_EQ(Ostrek_Linearize(handle, 700.0, 300.0, &x, &z), 0);
    EXPECT_NEAR(x, sensorMap.X(700, 300), 1e-6);
    EXPECT_NEAR(z, sensorMap.Z(700, 300), 1e-6);

    AffineMap other;
    other.x0 = -40.0;
    other.zPerRow = 0.03;
    const std::string path = "/tmp/sdk_object_test_" + std::to_string(getpid()) + ".lin";
    const Bytes image = BuildLin1ddTable(other, TableLayout());
    auto writeFile = [&path](const Bytes &bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    writeFile(image);
    EXPECT_EQ(Ostrek_SetLinearizationFile(handle, path.c_str()), 0);
    ASSERT_EQ(Ostrek_Linearize(handle, 700.0, 300.0, &x, &z), 0);
    EXPECT_NEAR(x, other.X(700, 300), 1e-6);
    EXPECT_NEAR(z, other.Z(700, 300), 1e-6);

    enum class Kind { Missing, File, Directory };
    struct BadFile
    {
        const char *name;
        Kind kind;
        Bytes bytes;     // the file's
        int expected;    // the load's result
    };
    Bytes notATable(image.size(), 0x5A);
    Bytes cutShort(image.begin(), image.begin() + long(image.size() / 2));
    // Too short to hold a table: refused as a short read, never taken for an
    // empty table that leaves the connection without profiles.
    Bytes magicOnly(image.begin(), image.begin() + 8);
    const BadFile cases[] = {
        {"missing file", Kind::Missing, {}, -1},
        {"not a table", Kind::File, notATable, -4},
        {"cut short", Kind::File, cutShort, -6},
        {"one line feed", Kind::File, {'\n'}, -2},
        {"five letters", Kind::File, {'h', 'e', 'l', 'l', 'o'}, -2},
        {"the first 8 bytes of a table", Kind::File, magicOnly, -2},
        {"a directory", Kind::Directory, {}, -1},
    };
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        rmdir(path.c_str());
        if (c.kind == Kind::File)
            writeFile(c.bytes);
        if (c.kind == Kind::Directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        EXPECT_EQ(Ostrek_SetLinearizationFile(handle, path.c_str()), c.expected);
        int status = 0;
        EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
        EXPECT_EQ(status, 3);
        x = z = 0;
        ASSERT_EQ(Ostrek_Linearize(handle, 700.0, 300.0, &x, &z), 0);
        EXPECT_NEAR(x, other.X(700, 300), 1e-6);
        EXPECT_NEAR(z, other.Z(700, 300), 1e-6);
        int columnStart = -1;
        EXPECT_EQ(Ostrek_ConvertMmToPix(handle, -1, 90, 1, 100, &columnStart, nullptr, nullptr, nullptr), 0);
    }
    unlink(path.c_str());
    rmdir(path.c_str());

    // Profiles still flow through the table in use.
    sensor.sim->QueueDataContainers(1);
    std::vector<double> xs(2048), zs(2048);
    EXPECT_GT(Ostrek_GetXZIExtended(handle, xs.data(), zs.data(), nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                    nullptr, 0, nullptr),
              0);

    // A point that is no number is no point of the table.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto &point : {std::make_pair(nan, nan), std::make_pair(nan, 300.0), std::make_pair(700.0, nan)}) {
        x = z = 5;
        EXPECT_EQ(Ostrek_Linearize(handle, point.first, point.second, &x, &z), 1);
        EXPECT_EQ(x, 5);
        EXPECT_EQ(z, 5);
    }
}

// A sensor whose table frame is refused on a reconnect (its CRC is wrong, or
// it holds no table) leaves the connection without a table for every call:
// the table from before the loss is no longer the sensor's, so the point
// conversion and the table query drop it as the profile reads do, and the
// status stays not ready. What is left: commands reach the sensor, and a
// table loaded from a file serves every call, the profiles included (the
// status still waits for the sensor's own table).
TEST(RefusedTableFrame, LeavesNoTableForAnyCallUntilAFileIsLoaded)
{
    SimulatorConfig config;
    config.sendLinearisationFrame = false;  // the test sends every table frame itself
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    const Bytes table = BuildLin1ddTable(sensor.sim->Config().map, TableLayout());
    Bytes wrongCrc = BuildLinearisationFrame(table);
    wrongCrc.back() ^= 1;
    Bytes notATable = table;
    notATable[5] = 'X';
    struct Refused
    {
        const char *why;
        Bytes frame;
    };
    const Refused refused[] = {{"CRC wrong", wrongCrc}, {"no table", BuildLinearisationFrame(notATable)}};

    AffineMap other;
    other.x0 = -40.0;
    const std::string path = "/tmp/sdk_object_test_refused_" + std::to_string(getpid()) + ".lin";
    {
        const Bytes image = BuildLin1ddTable(other, TableLayout());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    void *handle = sensor.Connect();
    ASSERT_NE(handle, nullptr);
    ASSERT_GE(sensor.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
    sensor.sim->QueueRaw(BuildLinearisationFrame(table));
    ASSERT_TRUE(WaitForStatus(handle, 3));

    uint64_t sessions = 1;
    std::vector<double> xs(2048), zs(2048);
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.why);
        double x = 0, z = 0;
        ASSERT_EQ(Ostrek_Linearize(handle, 700.0, 300.0, &x, &z), 0);  // a table is in use

        const size_t from = sensor.sim->CommandCount();
        sensor.sim->DropConnections();
        ASSERT_TRUE(sensor.sim->WaitForAccepted(++sessions, kWaitMs));
        ASSERT_GE(sensor.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs, from), 0);
        sensor.sim->QueueRaw(r.frame);
        // The refusal has no event of its own: look until the table is gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Ostrek_Linearize(handle, 700.0, 300.0, &x, &z) != -1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        EXPECT_EQ(Ostrek_Linearize(handle, 700.0, 300.0, &x, &z), -1);
        EXPECT_EQ(x, 0.0);
        LinDatType record{};
        EXPECT_EQ(Ostrek_GetLinDatType(handle, &record, sizeof record), -1);
        EXPECT_EQ(Ostrek_ConvertMmToPix(handle, -1, 90, 1, 100, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(Ostrek_GetXZIExtended(handle, xs.data(), zs.data(), nullptr, nullptr, 2048, nullptr, nullptr, 0,
                                        nullptr, 0, nullptr),
                  -2);
        int status = 7;
        EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
        EXPECT_EQ(status, 0);
        char buffer[64];
        const char lintable[] = "lintable";
        EXPECT_EQ(Ostrek_GetInfo(handle, buffer, sizeof buffer, lintable), -3);  // no table image either

        const size_t before = sensor.sim->CommandCount();
        EXPECT_EQ(Write(handle, "SetExposureTime=33\r"), 19);
        EXPECT_GE(sensor.sim->WaitForCommand("SetExposureTime=33\r", kWaitMs, before), 0);

        ASSERT_EQ(Ostrek_SetLinearizationFile(handle, path.c_str()), 0);
        ASSERT_EQ(Ostrek_Linearize(handle, 700.0, 300.0, &x, &z), 0);
        EXPECT_NEAR(x, other.X(700, 300), 1e-6);
        EXPECT_EQ(Ostrek_GetLinDatType(handle, &record, sizeof record), 0);
        sensor.sim->QueueDataContainers(1);
        EXPECT_GT(Ostrek_GetXZIExtended(handle, xs.data(), zs.data(), nullptr, nullptr, 2048, nullptr, nullptr,
                                        kWaitMs, nullptr, 0, nullptr),
                  0);
        EXPECT_EQ(Ostrek_GetConnectStatus(handle, &status), 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    unlink(path.c_str());
}

namespace {

// A connection at which a table file is loaded just after its reception has
// found no table in use, before the frame it then checks is refused: the
// load lands while the frame's CRC is being checked.
class LoadWhileATableFrameIsChecked : public COstrek
{
public:
    bool IsTableLoaded() const override
    {
        const bool loaded = COstrek::IsTableLoaded();
        if (!loaded && armed.exchange(false))
            loadResult = const_cast<LoadWhileATableFrameIsChecked *>(this)->SetLinearizationFile(path.data());
        return loaded;
    }
    mutable std::atomic<bool> armed{false};
    mutable std::atomic<int> loadResult{1};
    mutable std::string path;
};

} // namespace

// A table file loaded while the sensor's table frame is being checked is
// the one in use afterwards, also when the frame is refused: the refusal
// drops only the table from before the link came up.
TEST(RefusedTableFrame, KeepsATableFileLoadedWhileTheFrameWasChecked)
{
    SimulatorConfig config;
    config.sendLinearisationFrame = false;  // the test sends the table frame itself
    Sensor sensor(config);
    ASSERT_TRUE(sensor.started);
    Bytes wrongCrc = BuildLinearisationFrame(BuildLin1ddTable(sensor.sim->Config().map, TableLayout()));
    wrongCrc.back() ^= 1;
    AffineMap other;
    other.x0 = -40.0;

    LoadWhileATableFrameIsChecked connection;
    connection.path = "/tmp/sdk_object_test_checked_" + std::to_string(getpid()) + ".lin";
    {
        const Bytes image = BuildLin1ddTable(other, TableLayout());
        std::ofstream out(connection.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    char ip[] = "127.0.0.1";
    ASSERT_TRUE(connection.InitVariablen(ip, &sensor.port[0], 0, nullptr, nullptr, Singelton::kDefaultFifoSize,
                                         Singelton::kDefaultScannerBufferSize, 0, nullptr, nullptr));
    ASSERT_GE(sensor.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
    connection.armed = true;
    sensor.sim->QueueRaw(wrongCrc);
    // A container behind the frame is stored only while a table is in use.
    sensor.sim->QueueDataContainers(1);

    std::vector<double> xs(2048), zs(2048);
    EXPECT_GT(connection.GetXZIExtended(xs.data(), zs.data(), nullptr, nullptr, 2048, nullptr, nullptr, kWaitMs,
                                        nullptr, 0, nullptr),
              0);
    EXPECT_FALSE(connection.armed.load()) << "the reception never looked for a table";
    EXPECT_EQ(connection.loadResult.load(), 0);
    double x = 0, z = 0;
    EXPECT_EQ(connection.Linearize2(700.0, 300.0, &x, &z), 0);
    EXPECT_NEAR(x, other.X(700, 300), 1e-6);
    LinDatType record{};
    EXPECT_EQ(connection.GetLinDatType(&record, sizeof record), 0);
    connection.Cleaning();
    unlink(connection.path.c_str());
}

// A named pipe without a writer is refused at once (the open does not wait
// for a writer), so a disconnect is never held behind the load either.
TEST_F(ConnectedSensor, ANamedPipeIsRefusedWithoutWaitingAndDisconnectIsNotHeld)
{
    const std::string path = "/tmp/sdk_object_test_fifo_" + std::to_string(getpid());
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::future<int> load =
        std::async(std::launch::async, [&] { return Ostrek_SetLinearizationFile(handle, path.c_str()); });
    std::future<void *> disconnecting = std::async(std::launch::async, [&] {
        // Let the load start first.
        load.wait_for(std::chrono::milliseconds(200));
        return Ostrek_Disconnect(handle);
    });
    constexpr auto kPrompt = std::chrono::seconds(5);
    const bool loaded = load.wait_for(kPrompt) == std::future_status::ready;
    const bool disconnected = disconnecting.wait_for(kPrompt) == std::future_status::ready;
    EXPECT_TRUE(loaded) << "the load waits for a writer of the pipe";
    EXPECT_TRUE(disconnected) << "the disconnect waits behind the load";
    if (!loaded || !disconnected) {
        // A writer that comes and goes frees the waiting open.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    const int result = load.get();
    EXPECT_TRUE(result == -1 || result == OSTREK_INVALIDHANDLE) << result;
    EXPECT_EQ(disconnecting.get(), nullptr);
    handle = nullptr;
    unlink(path.c_str());
}

// A file of 2^31 - 1 bytes that starts as a table whose surface claims 2^31 x
// 2^31 patches: refused from its magic and its size, with next to nothing of
// it read, so a disconnect on another thread is not held behind the load.
TEST_F(ConnectedSensor, AHugeFileIsRefusedAtOnceAndDisconnectIsNotHeld)
{
    const std::string path = "/tmp/sdk_object_test_huge_" + std::to_string(getpid()) + ".lin";
    Bytes head = {'L', 'I', 'N', '1', 'D', 'D', 0, 0};
    for (uint32_t field : {3u, 0xFFFFFFF0u, 0x7FFFFFFFu, 0x7FFFFFFFu})
        for (int shift = 0; shift < 32; shift += 8)
            head.push_back(uint8_t(field >> shift));
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const bool written = write(fd, head.data(), head.size()) == ssize_t(head.size()) &&
                             ftruncate(fd, (off_t(1) << 31) - 1) == 0;
        close(fd);
        ASSERT_TRUE(written);
    }
    ThreadBytesRead();
    ASSERT_GT(ThreadBytesRead(), 0u) << "the system counts no reads";

    const uint64_t peakBefore = PeakResidentBytes();
    uint64_t bytesRead = 0;
    std::future<int> load = std::async(std::launch::async, [&] {
        const uint64_t before = ThreadBytesRead();
        const int result = Ostrek_SetLinearizationFile(handle, path.c_str());
        bytesRead = ThreadBytesRead() - before;
        return result;
    });
    std::future<void *> disconnecting = std::async(std::launch::async, [&] {
        load.wait_for(std::chrono::milliseconds(200));
        return Ostrek_Disconnect(handle);
    });
    constexpr auto kPrompt = std::chrono::seconds(5);
    EXPECT_EQ(load.wait_for(kPrompt), std::future_status::ready) << "the load reads the file";
    EXPECT_EQ(disconnecting.wait_for(kPrompt), std::future_status::ready) << "the disconnect waits behind the load";
    EXPECT_EQ(load.get(), -3);
    EXPECT_EQ(disconnecting.get(), nullptr);
    handle = nullptr;
    EXPECT_LE(bytesRead, 8 + kThreadBytesReadOwnBytes);
    EXPECT_LT(PeakResidentBytes() - peakBefore, uint64_t(64) << 20);
    unlink(path.c_str());
}

// The object interface on its own facade object: open, commands, a profile,
// close; afterwards its calls answer -1000.
TEST(ObjectInterface, OpensReadsWritesAndCloses)
{
    Sensor sensor;
    ASSERT_TRUE(sensor.started);
    OstrekDLL object;
    ISensor &transfer = object;
    EXPECT_EQ(transfer.getLibraryVersion(), "1.15.0 x64");
    EXPECT_EQ(transfer.type(), 0);

    object.setOpenTransferAttributes("127.0.0.1", sensor.port, 0);
    ASSERT_TRUE(transfer.openTransfer());
    void *handle = object.getActiveOstrek();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    int status = 0;
    EXPECT_EQ(transfer.getConnectStatus(&status), 0);
    EXPECT_EQ(status, 3);

    EXPECT_EQ(transfer.writeData("SetAcquisitionStart\r"), 20);
    const std::string bytes = "SetExposureTime=77\r";
    EXPECT_EQ(transfer.writeData(std::vector<unsigned char>(bytes.begin(), bytes.end())), 19);
    EXPECT_GE(sensor.sim->WaitForCommand(bytes, kWaitMs), 0);
    std::vector<double> x(2048), z(2048);
    std::vector<int> intensity(2048), width(2048);
    int points = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (points <= 0 && std::chrono::steady_clock::now() < deadline)
        points = transfer.getData(x.data(), z.data(), intensity.data(), width.data(), 2048, 1000);
    EXPECT_GT(points, 0);
    EXPECT_EQ(transfer.writeData("SetAcquisitionStop\r"), 19);

    EXPECT_TRUE(transfer.closeTransfer());
    EXPECT_EQ(object.getActiveOstrek(), handle);
    EXPECT_EQ(transfer.getData(x.data(), z.data(), nullptr, nullptr, 2048, 0), -1000);
    EXPECT_EQ(transfer.writeData("SetAcquisitionStop\r"), -1000);
    EXPECT_EQ(transfer.getConnectStatus(&status), -1000);
    EXPECT_EQ(status, 0);
}
