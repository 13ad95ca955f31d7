#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sdk/ContainerReception.h"
#include "sdk/LinDat.h"
#include "tests/ProcessUsage.h"
#include "tests/sdk/LinDatTestUtil.h"

using namespace lindattest;

namespace {

struct Table
{
    LinDatType t{};
    bool type7 = false;
    ~Table() { FreeLinDat(&t); }
    int Parse(Bytes bytes) { return ReadLinDatBuffer(reinterpret_cast<char *>(bytes.data()), bytes.size(), &t, type7); }
};

Bytes WithRecord(int32_t type, const Bytes &payload)
{
    Bytes b = Magic();
    Record(b, type, payload);
    return b;
}

Bytes ShortRange()
{
    Bytes range = RangeInfo();
    range.resize(40);
    return range;
}

} // namespace

TEST(LinDat, LinearizesAnAffineTableToTheMicrometre)
{
    Table table;
    ASSERT_EQ(table.Parse(AffineTable(true)), 0);
    EXPECT_TRUE(table.type7);
    EXPECT_EQ(table.t.serialNumber, 123456789012ull);
    EXPECT_EQ(table.t.rangeInfoValid, 1);
    EXPECT_FLOAT_EQ(table.t.z_range, 250.0f);
    EXPECT_EQ(table.t.rangeValues[1], 2048);
    EXPECT_EQ(table.t.rangeValues[2], 1024);
    EXPECT_EQ(table.t.x.nx, 5);
    EXPECT_EQ(table.t.z.ny, 3);

    // Points inside cells, on inner knots and on the last knots.
    const double points[][2] = {{0, 0}, {1, 1}, {299.5, 255.25}, {300, 256}, {512, 700}, {1023.75, 1000.5},
                                {2047.9, 1023.9}, {2048, 1024}, {1500, 0}};
    for (const auto &p : points) {
        double x = 0, z = 0;
        ASSERT_EQ(Linearize(p[0], p[1], &x, &z, &table.t), 0) << p[0] << "," << p[1];
        EXPECT_NEAR(x, kX.base + kX.perU * p[0] + kX.perV * p[1], 1e-6) << p[0] << "," << p[1];
        EXPECT_NEAR(z, kZ.base + kZ.perU * p[0] + kZ.perV * p[1], 1e-6) << p[0] << "," << p[1];
    }
    double x = 7, z = 8;
    EXPECT_EQ(Linearize(2048.5, 10, &x, &z, &table.t), 1);
    EXPECT_EQ(Linearize(10, -0.5, &x, &z, &table.t), 1);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(z, 8);
}

TEST(LinDat, CellSearchAndPatchEvaluation)
{
    double knots[] = {0, 1, 2};
    int i = -1, j = -1;
    double du = -1, dv = -1;
    ASSERT_EQ(xyintv1(2, 2, knots, knots, &i, &j, &du, &dv, 1.0, 0.5), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(du, 0.0);
    EXPECT_EQ(j, 0);
    EXPECT_EQ(dv, 0.5);
    ASSERT_EQ(xyintv1(2, 2, knots, knots, &i, &j, &du, &dv, 2.0, 2.0), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(du, 1.0);
    EXPECT_EQ(xyintv1(2, 2, knots, knots, &i, &j, &du, &dv, 2.5, 1.0), 1);
    EXPECT_EQ(xyintv1(0, 2, knots, knots, &i, &j, &du, &dv, 0.0, 1.0), 1);  // a single knot has no cell

    // Only c[5] set: the patch is du * dv.
    double patches[9 * 16] = {};
    double *rows[3] = {patches, patches + 3 * 16, patches + 6 * 16};
    rows[1][1 * 16 + 5] = 1.0;  // patch (1, 1)
    double value = 0;
    ASSERT_EQ(biceval(2, 2, rows, knots, knots, 1.5, 1.25, &value), 0);
    EXPECT_DOUBLE_EQ(value, 0.5 * 0.25);
    value = 99;
    EXPECT_EQ(biceval(2, 2, rows, knots, knots, -1, 1, &value), 1);
    EXPECT_EQ(value, 99);
}

struct ParseCase
{
    const char *why;
    Bytes bytes;
    int result;
};

std::vector<ParseCase> ParseCases()
{
    std::vector<ParseCase> cases;
    // Too short for a table: a short read, not an empty table.
    cases.push_back({"the 8 bytes of the magic", Magic(), -2});
    cases.push_back({"one byte", Bytes{'\n'}, -2});
    cases.push_back({"nothing", Bytes(), -2});
    Bytes sixth = AffineTable();
    sixth[5] = 'X';
    cases.push_back({"sixth letter changed", sixth, -4});
    Bytes noZero = AffineTable();
    noZero[6] = '!';
    cases.push_back({"no zero after the magic", noZero, -4});
    cases.push_back({"serial of 7 bytes", WithRecord(1, Bytes(7, 1)), 1});
    cases.push_back({"range of 40 bytes", WithRecord(2, ShortRange()), 2});
    Bytes trailing = AffineTable();
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    cases.push_back({"trailing bytes shorter than a header", trailing, -5});
    Bytes payloadPast = Magic();
    Put(payloadPast, int32_t(9));
    Put(payloadPast, uint32_t(100));
    payloadPast.resize(payloadPast.size() + 20);
    cases.push_back({"payload past the end", payloadPast, -6});
    Bytes hugePayload = Magic();
    Put(hugePayload, int32_t(3));
    Put(hugePayload, uint32_t(0xFFFFFFFF));
    hugePayload.resize(hugePayload.size() + 20);
    cases.push_back({"payload size near 4 GiB", hugePayload, -6});
    cases.push_back({"unknown record skipped", WithRecord(42, Bytes(13, 9)), 0});
    return cases;
}

TEST(LinDat, ParseResults)
{
    for (const ParseCase &c : ParseCases()) {
        SCOPED_TRACE(c.why);
        Table table;
        EXPECT_EQ(table.Parse(c.bytes), c.result);
    }
}

TEST(LinDat, ShortRangeRecordKeepsTheValuesItHas)
{
    Table table;
    ASSERT_EQ(table.Parse(WithRecord(2, ShortRange())), 2);
    EXPECT_EQ(table.t.rangeInfoValid, 0);
    EXPECT_FLOAT_EQ(table.t.x_range_at_end, 160.0f);
    EXPECT_EQ(table.t.rangeValues[5], 0);
    EXPECT_EQ(table.t.rangeValues[2], 1024);
}

// nx and ny come from the network or a file: sizes that the bytes cannot
// hold, negative dimensions and knots that do not ascend are refused before
// anything is allocated (a 2^31 x 2^31 surface must not reach malloc).
TEST(LinDat, RefusesSurfacesTheBytesCannotHold)
{
    struct Case { const char *why; int32_t nx, ny; bool descending; };
    const Case cases[] = {
        {"negative nx", -1, 2, false},
        {"negative ny", 2, -5, false},
        {"nx near 2^31", 0x7FFFFFFF, 1, false},
        {"both near 2^31", 0x7FFFFFFF, 0x7FFFFFFF, false},
        {"one more column than the bytes", 3, 2, false},
        {"descending knots", 2, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Bytes surface = SurfaceBlock({0, 1, 2}, {0, 1, 2}, kX);
        std::memcpy(&surface[0], &c.nx, 4);
        std::memcpy(&surface[4], &c.ny, 4);
        if (c.descending) {
            const double high = 5.0;
            std::memcpy(&surface[8 + 8], &high, 8);
        }
        MatType m{};
        int consumed = -1;
        EXPECT_EQ(read_Mat_XZ(reinterpret_cast<char *>(surface.data()), surface.size(), &consumed, &m), 3);
        EXPECT_EQ(m.valid, 0);
        EXPECT_EQ(m.coefficients, nullptr);

        Table table;
        EXPECT_EQ(table.Parse(WithRecord(3, surface)), 3);
    }
    MatType m{};
    int consumed = 0;
    EXPECT_EQ(read_Mat_XZ(nullptr, 3, &consumed, &m), 3);
}

TEST(LinDat, TableWithoutAValidZSurfaceIsNoTable)
{
    Bytes surfaces = SurfaceBlock({0, 1, 2}, {0, 1, 2}, kX);
    surfaces.insert(surfaces.end(), {1, 0, 0});  // Z block truncated
    Table table;
    ASSERT_EQ(table.Parse(WithRecord(3, surfaces)), 3);
    EXPECT_EQ(table.t.x.valid, 1);
    EXPECT_EQ(table.t.z.valid, 0);
    double x = 5, z = 6;
    EXPECT_EQ(Linearize(1, 1, &x, &z, &table.t), -1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(z, 6);

    LinDatType empty{};
    EXPECT_EQ(Linearize(1, 1, &x, &z, &empty), -1);
}

TEST(LinDat, FreeLinDatEmptiesBothSurfaces)
{
    LinDatType t{};
    bool type7 = false;
    Bytes bytes = AffineTable();
    ASSERT_EQ(ReadLinDatBuffer(reinterpret_cast<char *>(bytes.data()), bytes.size(), &t, type7), 0);
    FreeLinDat(&t);
    EXPECT_EQ(t.x.valid, 0);
    EXPECT_EQ(t.z.nx, 0);
    EXPECT_EQ(t.x.rowTable, nullptr);
    EXPECT_EQ(t.z.coefficients, nullptr);
    FreeLinDat(&t);
    FreeLinDat(nullptr);
}

TEST(LinDat, ReadsTableFiles)
{
    char path[] = "/tmp/lindat-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    Table table;
    EXPECT_EQ(ReadLinDatFile(path, &table.t, table.type7), -2);  // empty

    const Bytes bytes = AffineTable();
    FILE *f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    EXPECT_EQ(ReadLinDatFile(path, &table.t, table.type7), 0);
    double x = 0, z = 0;
    EXPECT_EQ(Linearize(1024, 512, &x, &z, &table.t), 0);
    EXPECT_NEAR(x, kX.base + kX.perU * 1024 + kX.perV * 512, 1e-6);
    std::remove(path);

    char missing[] = "/tmp/lindat-test-does-not-exist";
    EXPECT_EQ(ReadLinDatFile(missing, &table.t, table.type7), -1);
}

namespace {

// A file of \a size bytes that starts with \a head; the rest is a hole that
// reads as zeros and takes no disk space.
bool WriteSparseFile(const std::string &path, const Bytes &head, uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write(fd, head.data(), head.size()) == ssize_t(head.size()) && ftruncate(fd, off_t(size)) == 0;
    close(fd);
    return ok;
}

// A table record whose surface claims 2^31 x 2^31 patches, with \a payload bytes.
Bytes AbsurdSurfaceHead(uint32_t payload)
{
    Bytes head = Magic();
    Put(head, int32_t(3));
    Put(head, payload);
    Put(head, int32_t(0x7FFFFFFF));
    Put(head, int32_t(0x7FFFFFFF));
    return head;
}

} // namespace

// A file is a table only when it starts with the magic and is no larger than
// the largest table a sensor can send: anything else is refused from its
// first bytes and its size, however large it is, without reading the rest or
// allocating room for it. Tables up to the largest still load.
TEST(LinDat, TableFilesAreCheckedBeforeTheyAreRead)
{
    constexpr uint64_t kHuge = (uint64_t(1) << 31) - 1;
    constexpr uint64_t kMagicBytes = 8;
    // The largest table: a real one padded with a record of a type no reader knows.
    Bytes largest = AffineTable();
    const uint32_t padding = uint32_t(kMaxLinTableBytes - largest.size() - 8);
    Put(largest, int32_t(42));
    Put(largest, padding);
    struct Case
    {
        const char *why;
        Bytes head;
        uint64_t size;
        int result;
        uint64_t mostRead;  // bytes the load may read
    };
    const Case cases[] = {
        {"2^31 - 1 bytes of zeros", {}, kHuge, -4, kMagicBytes},
        {"2^31 - 1 bytes, a surface of 2^31 x 2^31 patches", AbsurdSurfaceHead(0xFFFFFFF0), kHuge, -3, kMagicBytes},
        {"one byte more than the largest table", AbsurdSurfaceHead(0xFFFFFFF0), kMaxLinTableBytes + 1, -3,
         kMagicBytes},
        {"a small file, a surface of 2^31 x 2^31 patches", AbsurdSurfaceHead(64), 8 + 8 + 64, 3, 8 + 8 + 64},
        {"the largest table", largest, kMaxLinTableBytes, 0, kMaxLinTableBytes},
    };
    ThreadBytesRead();
    ASSERT_GT(ThreadBytesRead(), 0u) << "the system counts no reads";
    char path[] = "/tmp/lindat-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(WriteSparseFile(path, c.head, c.size));
        Table table;
        const uint64_t peakBefore = PeakResidentBytes();
        const uint64_t readBefore = ThreadBytesRead();
        EXPECT_EQ(ReadLinDatFile(path, &table.t, table.type7), c.result);
        EXPECT_LE(ThreadBytesRead() - readBefore, c.mostRead + kThreadBytesReadOwnBytes);
        if (c.result != 0) {
            EXPECT_LT(PeakResidentBytes() - peakBefore, uint64_t(64) << 20);
        }
    }
    std::remove(path);
}

// A table image carrying the surface record twice: the later surfaces win and the earlier
// arrays are released (LeakSanitizer in the sanitizer build reports them otherwise).
TEST(LinDat, RepeatedSurfaceRecordReplacesTheEarlierOne)
{
    const std::vector<double> u = {0, 1024, 2048};
    const std::vector<double> v = {0, 1024};
    const Affine otherX = {5.0, 0.1, 0.0};
    const Affine otherZ = {7.0, 0.0, 0.1};
    Bytes t = AffineTable();
    Bytes surfaces = SurfaceBlock(u, v, otherX);
    Bytes z = SurfaceBlock(u, v, otherZ);
    surfaces.insert(surfaces.end(), z.begin(), z.end());
    Record(t, 3, surfaces);

    Table table;
    ASSERT_EQ(table.Parse(t), 0);
    EXPECT_EQ(table.t.x.nx, 2);
    double x = 0, zv = 0;
    ASSERT_EQ(Linearize(100, 200, &x, &zv, &table.t), 0);
    EXPECT_NEAR(x, otherX.base + otherX.perU * 100, 1e-6);
    EXPECT_NEAR(zv, otherZ.base + otherZ.perV * 200, 1e-6);
}
