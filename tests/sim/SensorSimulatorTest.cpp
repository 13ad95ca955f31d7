// Tests of the simulated sensor itself, through a plain socket client with its
// own minimal frame checks (bit-wise CRC, own part walk, own table evaluation),
// so the simulator is not only checked against its own builders.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/LoopbackSocket.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimulatorShared.h"

namespace {

using namespace PovixSim;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 10000;
// How far a receive stamp turned into a steady time may be off: within twice the span of
// the tightest pair of clock readings the conversion has taken, well under this once it has
// taken a few.
constexpr std::chrono::microseconds kStampTolerance{100};

uint32_t ReferenceCrc(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return crc;
}

uint32_t Le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
double LeF64(const uint8_t *p) { double d; std::memcpy(&d, p, 8); return d; }
float LeF32(const uint8_t *p) { float f; std::memcpy(&f, p, 4); return f; }

struct Frame
{
    enum Kind { Lin, Container, Sync } kind;
    Bytes bytes;
    size_t garbageBefore = 0;
};

// A host's end of the connection, reading with poll() and deadlines.
class RawClient
{
public:
    ~RawClient() { Close(); }

    int Connect(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            int e = errno;
            Close();
            return e;
        }
        return 0;
    }

    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void Send(const std::string &s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

    // Reads until n bytes are buffered; false on time-out or end of stream.
    bool Fill(size_t n, int timeoutMs = kTimeoutMs)
    {
        const auto deadline = SteadyClock::now() + Ms(timeoutMs);
        while (buf.size() < n) {
            if (!ReadSome(deadline))
                return false;
        }
        return true;
    }

    // True when nothing arrives for quietMs (used only to show an absence).
    bool QuietFor(int quietMs)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, quietMs) == 0;
    }

    // Waits for the end of the stream; result: 0 orderly close, else the errno.
    int WaitClosed(int timeoutMs = kTimeoutMs)
    {
        const auto deadline = SteadyClock::now() + Ms(timeoutMs);
        while (ReadSome(deadline)) {
        }
        return closedErrno;
    }

    bool NextFrame(Frame &f, int timeoutMs = kTimeoutMs)
    {
        f.garbageBefore = 0;
        for (;;) {
            if (!Fill(4, timeoutMs))
                return false;
            uint32_t word = Le32(buf.data());
            size_t size = 0;
            if (buf[0] == 0x07 && buf[1] == 0x19) {
                if (!Fill(6, timeoutMs))
                    return false;
                f.kind = Frame::Lin;
                size = Le32(buf.data() + 2);
            } else if (word == 0x021A01FF || word == 0x021A0100) {
                if (!Fill(8, timeoutMs))
                    return false;
                f.kind = word == 0x021A01FF ? Frame::Container : Frame::Sync;
                size = Le32(buf.data() + 4);
            } else {
                buf.erase(buf.begin());
                ++f.garbageBefore;
                continue;
            }
            if (size < 8 || size > (64u << 20) || !Fill(size, timeoutMs))
                return false;
            f.bytes.assign(buf.begin(), buf.begin() + long(size));
            buf.erase(buf.begin(), buf.begin() + long(size));
            return true;
        }
    }

    int fd = -1;
    Bytes buf;
    uint64_t received = 0;
    int closedErrno = -1;

private:
    bool ReadSome(SteadyClock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<Ms>(deadline - SteadyClock::now()).count();
        if (left <= 0 || fd < 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            return false;
        uint8_t tmp[65536];
        ssize_t r = ::recv(fd, tmp, sizeof(tmp), 0);
        if (r <= 0) {
            closedErrno = r == 0 ? 0 : errno;
            return false;
        }
        buf.insert(buf.end(), tmp, tmp + r);
        received += uint64_t(r);
        return true;
    }
};

// The test's own view of a container: every part inside the total size, the
// end part last and exactly at the end, the CRC right.
struct ContainerView
{
    std::map<uint32_t, size_t> parts;   // id -> offset of the part header
    std::vector<uint32_t> order;
};

::testing::AssertionResult WalkContainer(const Bytes &c, ContainerView &v, bool checkCrc = true)
{
    if (c.size() < 20 || Le32(c.data()) != 0x021A01FF)
        return ::testing::AssertionFailure() << "not a container";
    const uint64_t total = Le32(c.data() + 4);
    if (total != c.size())
        return ::testing::AssertionFailure() << "total size " << total << " for " << c.size() << " bytes";
    uint64_t offset = 8;
    for (;;) {
        if (offset + 8 > total)
            return ::testing::AssertionFailure() << "part header past the end at " << offset;
        const uint32_t id = Le32(c.data() + offset);
        const uint64_t length = Le32(c.data() + offset + 4);
        if (length < 8 || offset + length > total)
            return ::testing::AssertionFailure() << "part " << std::hex << id << " runs past the end";
        v.parts[id] = size_t(offset);
        v.order.push_back(id);
        if (id == 0x021AFFFF) {
            if (length != 12 || offset + length != total)
                return ::testing::AssertionFailure() << "end part not 12 bytes at the very end";
            break;
        }
        offset += length;
    }
    if (checkCrc && Be32(c.data() + total - 4) != ReferenceCrc(c.data(), size_t(total - 4)))
        return ::testing::AssertionFailure() << "CRC mismatch";
    return ::testing::AssertionSuccess();
}

// The picture counter of the next frame the client receives, which must be a whole data
// container.
::testing::AssertionResult NextContainerCounter(RawClient &c, uint16_t &pc)
{
    Frame f;
    if (!c.NextFrame(f))
        return ::testing::AssertionFailure() << "no frame came";
    if (f.kind != Frame::Container)
        return ::testing::AssertionFailure() << "a frame other than a data container came";
    ContainerView v;
    ::testing::AssertionResult walked = WalkContainer(f.bytes, v);
    if (!walked)
        return walked;
    pc = Le16(f.bytes.data() + v.parts[0x021A0101] + 8);
    return ::testing::AssertionSuccess();
}

class SimulatorTest : public ::testing::Test
{
protected:
    void StartSim(SimulatorConfig config = SimulatorConfig())
    {
        config.port = 0;
        sim = std::make_unique<SensorSimulator>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        ASSERT_NE(sim->Port(), 0);
    }

    // Connects and takes the linearisation frame the sensor sends first.
    void ConnectReady(RawClient &c)
    {
        ASSERT_EQ(c.Connect(sim->Port()), 0);
        Frame f;
        ASSERT_TRUE(c.NextFrame(f));
        ASSERT_EQ(f.kind, Frame::Lin);
    }

    std::unique_ptr<SensorSimulator> sim;
};

TEST(SimCrc, MatchesTheBitwiseReference)
{
    const char *check = "123456789";
    EXPECT_EQ(Crc32Mpeg2(reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 3u, 255u, 4097u}) {
        Bytes b(n);
        for (auto &x : b)
            x = uint8_t(rng());
        EXPECT_EQ(Crc32Mpeg2(b.data(), n), ReferenceCrc(b.data(), n)) << n;
    }
}

// The table the sensor sends, read with the test's own parser and evaluated
// with a linear cell search, must reproduce the affine map to far below a
// micrometre, inside every cell and on the knots.
TEST_F(SimulatorTest, LinearisationFrameDescribesTheAffineMap)
{
    StartSim();
    RawClient c;
    ASSERT_EQ(c.Connect(sim->Port()), 0);
    Frame f;
    ASSERT_TRUE(c.NextFrame(f));
    ASSERT_EQ(f.kind, Frame::Lin);
    ASSERT_EQ(f.garbageBefore, 0u);
    const Bytes &b = f.bytes;
    const size_t L = Le32(b.data() + 2);
    ASSERT_EQ(L, b.size());
    ASSERT_LE(L, 4202500u);
    EXPECT_EQ(Be32(b.data() + L - 4), ReferenceCrc(b.data(), L - 4));

    const uint8_t *t = b.data() + 6;
    const size_t tableBytes = L - 10;
    ASSERT_EQ(std::memcmp(t, "LIN1DD\0", 7), 0);
    size_t off = 8;
    bool haveSerial = false, haveRange = false, haveSurfaces = false;
    struct Surface { int nx, ny; std::vector<double> cu, cv, patches; } surf[2];
    while (off + 8 <= tableBytes) {
        const int32_t type = int32_t(Le32(t + off));
        const uint32_t size = Le32(t + off + 4);
        off += 8;
        ASSERT_LE(off + size, tableBytes);
        // The serial number and the field are those the descriptor states.
        if (type == 1) {
            ASSERT_EQ(size, 8u);
            const uint64_t serial = uint64_t(Le32(t + off)) | uint64_t(Le32(t + off + 4)) << 32;
            EXPECT_EQ(std::to_string(serial), sim->Setting("SerialNumber"));
            haveSerial = true;
        } else if (type == 2) {
            ASSERT_EQ(size, 44u);
            EXPECT_EQ(std::to_string(Le32(t + off + 16 + 4)), sim->Setting("PixelXMax"));   // widthX
            EXPECT_EQ(std::to_string(Le32(t + off + 16 + 8)), sim->Setting("PixelZMax"));   // widthZ
            EXPECT_FLOAT_EQ(LeF32(t + off), std::stof(sim->Setting("WorkingRangeZStart")));   // z_start
            EXPECT_FLOAT_EQ(LeF32(t + off + 4), std::stof(sim->Setting("MeasuringRangeZ")));  // z_range
            EXPECT_FLOAT_EQ(LeF32(t + off + 8), std::stof(sim->Setting("FieldWidthXStart"))); // at start
            EXPECT_FLOAT_EQ(LeF32(t + off + 12), std::stof(sim->Setting("FieldWidthXEnd")));  // at end
            haveRange = true;
        } else if (type == 3) {
            size_t p = off;
            for (Surface &s : surf) {
                s.nx = int32_t(Le32(t + p));
                s.ny = int32_t(Le32(t + p + 4));
                p += 8;
                ASSERT_GT(s.nx, 0);
                ASSERT_GT(s.ny, 0);
                for (int i = 0; i <= s.nx; ++i, p += 8)
                    s.cu.push_back(LeF64(t + p));
                for (int j = 0; j <= s.ny; ++j, p += 8)
                    s.cv.push_back(LeF64(t + p));
                const size_t count = size_t(s.nx + 1) * size_t(s.ny + 1) * 16;
                ASSERT_LE(p + count * 8, off + size);
                for (size_t k = 0; k < count; ++k, p += 8)
                    s.patches.push_back(LeF64(t + p));
            }
            EXPECT_EQ(p, off + size) << "surface blocks fill the record exactly";
            haveSurfaces = true;
        }
        off += size;
    }
    EXPECT_EQ(off, tableBytes);
    ASSERT_TRUE(haveSerial && haveRange && haveSurfaces);

    auto eval = [](const Surface &s, double u, double v) {
        int i = 0, j = 0;
        while (i + 1 < s.nx && u >= s.cu[size_t(i + 1)])
            ++i;
        while (j + 1 < s.ny && v >= s.cv[size_t(j + 1)])
            ++j;
        const double du = u - s.cu[size_t(i)], dv = v - s.cv[size_t(j)];
        const double *c = &s.patches[(size_t(i) * size_t(s.ny + 1) + size_t(j)) * 16];
        double sum = 0;
        for (int k = 0; k < 4; ++k)
            for (int l = 0; l < 4; ++l)
                sum += c[4 * k + l] * std::pow(du, k) * std::pow(dv, l);
        return sum;
    };
    const AffineMap &m = sim->Config().map;
    const double points[][2] = {{0, 0}, {100, 64}, {99.5, 63.9}, {512, 400}, {2047, 1023.96875},
                                {1500, 700}, {2048, 1024}, {777.25, 13.03125}};
    for (auto &pt : points) {
        EXPECT_NEAR(eval(surf[0], pt[0], pt[1]), m.X(pt[0], pt[1]), 1e-9) << pt[0] << "," << pt[1];
        EXPECT_NEAR(eval(surf[1], pt[0], pt[1]), m.Z(pt[0], pt[1]), 1e-9) << pt[0] << "," << pt[1];
    }
}

TEST_F(SimulatorTest, RecordsCommandsWhateverTheirSplit)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    c.Send("SetHostLib");
    ASSERT_TRUE(sim->Sync());
    c.Send("raryVersion=1.15.0 x");
    c.Send("64\r");
    c.Send("SetInitializeAcquisition\rSetAcquisitionLineTime=2500\r");
    EXPECT_EQ(sim->WaitForCommand("SetHostLibraryVersion=1.15.0 x64\r", kTimeoutMs), 0);
    EXPECT_EQ(sim->WaitForCommand("SetInitializeAcquisition\r", kTimeoutMs), 1);
    EXPECT_EQ(sim->WaitForCommand("SetAcquisitionLineTime=2500\r", kTimeoutMs), 2);
    EXPECT_EQ(sim->WaitForCommand("SetInitializeAcquisition\r", 0, 2), -1);
    EXPECT_EQ(sim->Commands()[0].session, 1u);
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "2500");
}

// Containers come at the line time, counters and time stamps step by one line,
// and the register part reports the line time that was set.
TEST_F(SimulatorTest, StreamsContainersWhileAcquiring)
{
    SimulatorConfig config;
    config.firstPictureCounter = 65530;   // crosses the 16-bit wrap
    config.firstTimestampUs = 1000;
    StartSim(config);
    RawClient c;
    ConnectReady(c);
    c.Send("SetAcquisitionLineTime=2000\r");
    // Before the send: the simulator may act on the command before send() returns.
    const auto started = SteadyClock::now();
    c.Send("SetAcquisitionStart\r");
    const int count = 25;
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        Frame f;
        ASSERT_TRUE(c.NextFrame(f));
        ASSERT_EQ(f.kind, Frame::Container);
        ContainerView v;
        ASSERT_TRUE(WalkContainer(f.bytes, v));
        const std::vector<uint32_t> expectedOrder = {0x021A0101, 0x021A0102, 0x021A0401, 0x021A0201,
                                                     0x021A0202, 0x021A0601, 0x021AFFFF};
        ASSERT_EQ(v.order, expectedOrder);
        const uint8_t *g = f.bytes.data() + v.parts[0x021A0101];
        const uint16_t pc = Le16(g + 8);
        EXPECT_EQ(pc, uint16_t(65530 + n));
        EXPECT_EQ(Le32(g + 10), 1000u + 2000u * uint32_t(n));
        const uint8_t *r = f.bytes.data() + v.parts[0x021A0401];
        EXPECT_EQ(r[8 + 2] | (r[8 + 3] << 8) | (r[8 + 4] << 16), 2000);
        EXPECT_EQ(r[8 + 1] & 0x80, 0x80) << "camera running";
        const uint8_t *rx = f.bytes.data() + v.parts[0x021A0201];
        EXPECT_EQ(Le16(rx + 12), 2048);
        const uint8_t *p = f.bytes.data() + v.parts[0x021A0601];
        ASSERT_EQ(Le32(p + 4), 20u + 2048u * 4u);
        EXPECT_EQ(p[10], 0x01);
        EXPECT_EQ(p[12], 0x07);
        for (uint32_t col : {0u, 1u, 96u, 1000u, 2047u}) {
            RawSample s = RawSampleAt(Geometry(), pc, col);
            EXPECT_EQ(Le16(p + 20 + 4 * col), s.zRaw);
            EXPECT_EQ(p[20 + 4 * col + 2], s.strengthByte);
            EXPECT_EQ(p[20 + 4 * col + 3], s.widthByte);
        }
    }
    // 25 containers 2 ms apart cannot all have come in less than 48 ms.
    EXPECT_GE(SteadyClock::now() - started, Ms(48));

    c.Send("SetAcquisitionStop\r");
    c.Send("SetRequestSyncContainer\r");
    Frame f;
    do {
        ASSERT_TRUE(c.NextFrame(f));
    } while (f.kind != Frame::Sync);
    EXPECT_EQ(f.bytes.size(), 16u);
    const uint64_t sentAtStop = sim->DataContainersSent();
    // A second round trip: a sensor still streaming would put containers before it.
    c.Send("SetRequestSyncContainer\r");
    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.kind, Frame::Sync);
    EXPECT_EQ(sim->DataContainersSent(), sentAtStop);
    EXPECT_FALSE(sim->IsAcquiring());
}

// The linearised profile and the camera image carry values a test can predict
// from the picture counter: x and z within one quantisation step of the map.
TEST_F(SimulatorTest, LinearisedProfilesAndImagesFollowThePictureCounter)
{
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    config.firstPictureCounter = 300;
    StartSim(config);
    RawClient c;
    ConnectReady(c);
    sim->QueueDataContainers(1);
    Frame f;
    ASSERT_TRUE(c.NextFrame(f));
    ContainerView v;
    ASSERT_TRUE(WalkContainer(f.bytes, v));
    ASSERT_TRUE(v.parts.count(0x021A0801) && v.parts.count(0x021A0602));
    const uint8_t *sc = f.bytes.data() + v.parts[0x021A0801];
    const double xs = LeF32(sc + 8), xo = LeF32(sc + 12), zs = LeF32(sc + 16), zo = LeF32(sc + 20);
    const uint8_t *p = f.bytes.data() + v.parts[0x021A0602];
    ASSERT_EQ(Le32(p + 16), 2048u);
    EXPECT_EQ(p[20], 1);
    const AffineMap &m = sim->Config().map;
    ContainerSpec spec = sim->CurrentSpec();
    spec.pictureCounter = 300;
    for (uint32_t col = 0; col < 2048; ++col) {
        const RawSample s = RawSampleAt(Geometry(), 300, col);
        const uint8_t *q = p + 56 + 6 * col;
        if (s.zRaw == 0)
            continue;
        const double u = col, vv = s.zRaw / 32.0;
        const double x = Le16(q + 4) * xs + xo, z = Le16(q) * zs + zo;
        ASSERT_NEAR(x, m.X(u, vv), 0.0011) << col;
        ASSERT_NEAR(z, m.Z(u, vv), 0.00055) << col;
        const uint16_t word = Le16(q + 2);
        ASSERT_EQ(word >> 6, s.strengthByte * 4 + (s.widthByte >> 6));
        ASSERT_EQ(word & 0x3F, s.widthByte & 0x3F);
        if (col % 500 == 1) {
            const ExpectedPoint e = ExpectedPointAt(spec, col);
            EXPECT_DOUBLE_EQ(e.xMm, Le16(q + 4) * double(float(xs)) + double(float(xo)));
        }
    }

    sim->SetSetting("CameraMode", "1");
    sim->SetSetting("ROI1WidthX", "64");
    sim->SetSetting("ROI1HeightZ", "16");
    sim->QueueDataContainers(1);
    ASSERT_TRUE(c.NextFrame(f));
    ContainerView vi;
    ASSERT_TRUE(WalkContainer(f.bytes, vi));
    ASSERT_TRUE(vi.parts.count(0x021A0501));
    EXPECT_FALSE(vi.parts.count(0x021A0601) || vi.parts.count(0x021A0602));
    const uint8_t *img = f.bytes.data() + vi.parts[0x021A0501];
    ASSERT_EQ(Le32(img + 4), 16u + 64u * 16u);
    const uint16_t pc = Le16(f.bytes.data() + vi.parts[0x021A0101] + 8);
    EXPECT_EQ(pc, 301);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(img[16 + y * 64 + x], ImagePixel(pc, x, y)) << x << "," << y;
}

// A dark scene: every pixel off the laser line noise from 0 to the level asked
// for (each level seen), the line bright in every column, each image its own,
// and the bytes full of what reads as a table frame's start.
TEST_F(SimulatorTest, DarkImagesHoldNoiseAndALaserLine)
{
    for (uint8_t noiseMax : {uint8_t(15), uint8_t(31)}) {
        SCOPED_TRACE(int(noiseMax));
        SimulatorConfig config;
        config.image.dark = true;
        config.image.noiseMax = noiseMax;
        config.firstPictureCounter = 40;
        StartSim(config);
        sim->SetSetting("CameraMode", "1");
        RawClient c;
        ConnectReady(c);
        sim->QueueDataContainers(2);
        std::vector<Bytes> pixels;
        for (uint16_t pc = 40; pc < 42; ++pc) {
            Frame f;
            ASSERT_TRUE(c.NextFrame(f));
            ContainerView v;
            ASSERT_TRUE(WalkContainer(f.bytes, v));
            ASSERT_TRUE(v.parts.count(0x021A0501));
            const uint8_t *img = f.bytes.data() + v.parts[0x021A0501];
            const uint32_t width = 2048, height = 1024;
            ASSERT_EQ(Le32(img + 4), 16u + width * height);
            ASSERT_EQ(Le32(img + 8), width);
            ASSERT_EQ(Le32(img + 12), height);
            const uint8_t *p = img + 16;
            std::vector<int> seen(256, 0);
            uint32_t tableStarts = 0;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t value = p[size_t(y) * width + x];
                    ASSERT_EQ(value, ImagePixelAt(config.image, pc, x, y, width, height)) << x << "," << y;
                    const uint32_t centre = height / 3 + x * height / (3 * width);
                    const uint32_t distance = y > centre ? y - centre : centre - y;
                    if (distance < 3)
                        ASSERT_GE(value, 120) << "the laser line at " << x << "," << y;
                    else
                        ASSERT_LE(value, noiseMax) << x << "," << y;
                    ++seen[value];
                }
            }
            for (size_t n = 0; n + 6 <= size_t(width) * height; ++n)
                if (p[n] == 0x07 && p[n + 1] == 0x19 && Le32(p + n + 2) >= 10 && Le32(p + n + 2) <= 4202500)
                    ++tableStarts;
            for (int level = 0; level <= noiseMax; ++level)
                EXPECT_GT(seen[size_t(level)], 0) << "level " << level;
            // "07 19" needs a pixel of 25: only noise above 0..24 makes table starts.
            if (noiseMax >= 25)
                EXPECT_GT(tableStarts, 20u);
            else
                EXPECT_EQ(tableStarts, 0u);
            pixels.emplace_back(p, p + size_t(width) * height);
        }
        EXPECT_NE(pixels[0], pixels[1]);
        sim->Stop();
    }
}

// With the software line trigger the sensor makes one container per trigger
// and none by the clock.
TEST_F(SimulatorTest, SoftwareTriggerSendsOneContainerPerTrigger)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    c.Send("SetTriggerSource=3\rSetAcquisitionLineTime=1000\rSetAcquisitionStart\r");
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionStart\r", kTimeoutMs), 0);
    EXPECT_TRUE(c.QuietFor(100));
    c.Send("SetTriggerSoftware\rSetTriggerSoftware\rSetTriggerSoftware\rSetRequestSyncContainer\r");
    Frame f;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.NextFrame(f));
        EXPECT_EQ(f.kind, Frame::Container) << i;
    }
    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.kind, Frame::Sync);
    EXPECT_EQ(sim->DataContainersSent(), 3u);
}

// With the frame trigger on Software the sensor makes one frame of AmountProfilesY
// containers per acquisition start, by the line trigger in force, and then stops: starts
// that come together owe their frames one after the other. With the profile enable on a line
// the frame trigger is on that line, which nothing drives: the sensor streams as before.
TEST_F(SimulatorTest, FrameTriggerOnSoftwareMakesOneFramePerStart)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    // Reads \a n containers of consecutive picture counters, then shows with a sync round
    // trip that nothing more came and the sensor stopped.
    uint16_t next = 0;
    bool first = true;
    auto expectFrames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            uint16_t pc = 0;
            ASSERT_TRUE(NextContainerCounter(c, pc));
            if (!first) {
                EXPECT_EQ(pc, next);
            }
            first = false;
            next = uint16_t(pc + 1);
        }
        c.Send("SetRequestSyncContainer\r");
        Frame f;
        ASSERT_TRUE(c.NextFrame(f));
        EXPECT_EQ(f.kind, Frame::Sync) << "more than the frames owed";
        EXPECT_FALSE(sim->IsAcquiring());
    };
    c.Send("SetAmountProfilesY=4\rSetTriggerAmountProfilesY=0\rSetAcquisitionLineTime=1000\r");
    c.Send("SetAcquisitionStart\r");
    ASSERT_NO_FATAL_FAILURE(expectFrames(4));
    c.Send("SetAcquisitionStart\rSetAcquisitionStart\r");
    ASSERT_NO_FATAL_FAILURE(expectFrames(8));
    EXPECT_EQ(sim->DataContainersSent(), 12u);

    // The software line trigger inside the frame: one container per trigger, four in all.
    const size_t from = sim->CommandCount();
    c.Send("SetTriggerAmountProfilesY=3\rSetAcquisitionStart\r");
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionStart\r", kTimeoutMs, from), 0);
    EXPECT_TRUE(c.QuietFor(100));
    c.Send("SetTriggerSoftware\rSetTriggerSoftware\rSetTriggerSoftware\rSetTriggerSoftware\rSetTriggerSoftware\r");
    ASSERT_NO_FATAL_FAILURE(expectFrames(4));

    // The frame trigger on line 2.
    c.Send("SetEA2FunctionProfileEnable=1\rSetTriggerAmountProfilesY=0\rSetAcquisitionStart\r");
    for (int i = 0; i < 10; ++i) {
        uint16_t pc = 0;
        ASSERT_TRUE(NextContainerCounter(c, pc));
    }
    EXPECT_TRUE(sim->IsAcquiring());
    c.Send("SetAcquisitionStop\r");
}

// The line trigger lives under one of two names (the other reads -1), the software trigger
// follows whichever is in force, a settings reset brings the defaults back, and every
// command carries its arrival time.
TEST_F(SimulatorTest, TriggerNamesResetAndArrivalTimes)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    const auto before = std::chrono::steady_clock::now();
    c.Send("SetTriggerAmountProfilesY=3\rSetAcquisitionLineTime=1000\rSetAcquisitionStart\r");
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionStart\r", kTimeoutMs), 0);
    EXPECT_EQ(sim->Setting("TriggerSource"), "-1");
    EXPECT_TRUE(sim->CurrentSpec().registers.frameTrigger);
    EXPECT_EQ(sim->CurrentSpec().registers.triggerSource, 3);
    EXPECT_TRUE(c.QuietFor(100));
    c.Send("SetTriggerSoftware\rSetRequestSyncContainer\r");
    Frame f;
    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.kind, Frame::Container);
    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.kind, Frame::Sync);

    c.Send("SetAcquisitionStop\rSetTriggerSource=0\rSetROI1HeightZ=100\r");
    ASSERT_GE(sim->WaitForCommand("SetROI1HeightZ=100\r", kTimeoutMs), 0);
    EXPECT_EQ(sim->Setting("TriggerAmountProfilesY"), "-1");
    EXPECT_FALSE(sim->CurrentSpec().registers.frameTrigger);
    EXPECT_EQ(sim->Setting("ROI1HeightZ"), "100");
    c.Send("SetResetSettings\r");
    ASSERT_GE(sim->WaitForCommand("SetResetSettings\r", kTimeoutMs), 0);
    EXPECT_EQ(sim->Setting("ROI1HeightZ"), "1024");
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "5714");

    const auto commands = sim->Commands();
    auto last = before;
    for (const ReceivedCommand &rc : commands) {
        if (rc.arrival < before)
            continue;  // the link-up's
        EXPECT_GE(rc.arrival, last) << rc.text;
        last = rc.arrival;
    }
    EXPECT_LE(last, std::chrono::steady_clock::now());
    EXPECT_GT(last, before);
}

// A command's arrival is when it reached the host, not when the simulator got round to
// reading it: commands and datagrams sent to a stalled sensor keep times from before it
// resumed, a command sent in one piece with another shares its time, and datagrams read
// together keep their own times.
TEST_F(SimulatorTest, ArrivalIsWhenTheCommandCameNotWhenItWasRead)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    int one = 1;
    ASSERT_EQ(::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)), 0);
    // Sends the texts to the stalled sensor, pause apart; returns when it let the sensor read.
    auto sendStalled = [&](const std::vector<std::string> &texts, SteadyClock::time_point *sentAt, int pauseMs) {
        EXPECT_TRUE(sim->SetStalled(true));
        for (size_t i = 0; i < texts.size(); ++i) {
            std::this_thread::sleep_for(Ms(pauseMs));
            sentAt[i] = SteadyClock::now();
            c.Send(texts[i]);
        }
        std::this_thread::sleep_for(Ms(pauseMs));
        const auto resumed = SteadyClock::now();
        EXPECT_TRUE(sim->SetStalled(false));
        return resumed;
    };
    auto arrivalOf = [&](const std::string &text) {
        const long at = sim->WaitForCommand(text, kTimeoutMs);
        EXPECT_GE(at, 0) << text;
        return at < 0 ? SteadyClock::time_point::max() : sim->Commands()[size_t(at)].arrival;
    };

    // The kernel starts stamping a little after the first socket asks for it: wait until a
    // command comes back with a time from before the sensor read it.
    bool stamped = false;
    const auto deadline = SteadyClock::now() + Ms(kTimeoutMs);
    for (int round = 0; !stamped && SteadyClock::now() < deadline; ++round) {
        SteadyClock::time_point sentAt;
        const std::string probe = "SetProbe=" + std::to_string(round) + "\r";
        const auto resumed = sendStalled({probe}, &sentAt, 10);
        stamped = arrivalOf(probe) < resumed;
    }
    ASSERT_TRUE(stamped) << "received commands carry no receive stamps";

    SteadyClock::time_point sentAt[2];
    const auto resumed =
        sendStalled({"SetExposureTime=300\r", "SetSignalStrengthMin=20\rSetUserString=cell 7\r"}, sentAt, 100);
    const auto first = arrivalOf("SetExposureTime=300\r");
    const auto second = arrivalOf("SetSignalStrengthMin=20\r");
    // Stamped inside send(), after the time taken before it, to within the conversion's tolerance.
    EXPECT_GE(first, sentAt[0] - kStampTolerance);
    // Queued unread, the first may have been merged into the second's segment and taken its time.
    EXPECT_LE(first, second);
    EXPECT_GE(second, sentAt[1] - kStampTolerance);
    EXPECT_LT(second, resumed);
    EXPECT_EQ(arrivalOf("SetUserString=cell 7\r"), second);

    // Datagrams stay apart in the socket, so each keeps its own time.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in sensor{};
    sensor.sin_family = AF_INET;
    sensor.sin_port = htons(sim->Port());
    sensor.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(sim->SetStalled(true));
    SteadyClock::time_point datagramSent[2];
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(Ms(100));
        datagramSent[i] = SteadyClock::now();
        const std::string text = "SetDatagram=" + std::to_string(i) + "\r";
        EXPECT_EQ(::sendto(udp, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&sensor), sizeof(sensor)),
                  ssize_t(text.size()));
    }
    std::this_thread::sleep_for(Ms(100));
    const auto datagramsRead = SteadyClock::now();
    ASSERT_TRUE(sim->SetStalled(false));
    ::close(udp);
    const auto d0 = arrivalOf("SetDatagram=0\r");
    const auto d1 = arrivalOf("SetDatagram=1\r");
    EXPECT_GE(d0, datagramSent[0] - kStampTolerance);
    EXPECT_LT(d0, datagramSent[1]);
    EXPECT_GE(d1, datagramSent[1] - kStampTolerance);
    EXPECT_LT(d1, datagramsRead);
}

// The system time read now, with the steady readings around it: its true steady time lies
// between them.
struct BracketedStamp
{
    SteadyClock::time_point before;
    timespec stamp;
    SteadyClock::time_point after;
};

BracketedStamp ReadStamp(std::chrono::nanoseconds step = {})
{
    BracketedStamp b;
    b.before = SteadyClock::now();
    const auto real = std::chrono::system_clock::now() + step;
    b.after = SteadyClock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(real.time_since_epoch()).count();
    b.stamp.tv_sec = time_t(ns / 1000000000);
    b.stamp.tv_nsec = long(ns % 1000000000);
    return b;
}

int64_t Ns(std::chrono::nanoseconds d) { return d.count(); }

// How far the clock puts the stamp outside the steady readings around it, in nanoseconds:
// a lower bound of its error, 0 when it is inside.
int64_t ConversionError(StampClock &clock, const BracketedStamp &b)
{
    const auto steady = clock.Steady(b.stamp);
    if (steady < b.before)
        return Ns(b.before - steady);
    if (steady > b.after)
        return Ns(steady - b.after);
    return 0;
}

// A clock whose first conversion is held up 1 ms before each of its three system readings.
StampClock ClockHeldUpAtItsFirstConversion()
{
    auto heldUp = std::make_shared<int>(3);
    return StampClock([heldUp] {
        if (*heldUp > 0) {
            --*heldUp;
            std::this_thread::sleep_for(Ms(1));
        }
        return std::chrono::system_clock::now();
    });
}

// A thread held up between the clock readings gives a poor offset; it holds for that
// conversion's stated tolerance, and the next readings replace it. Then equal stamps keep
// equal times.
TEST(StampClock, ABadFirstReadingIsReplaced)
{
    StampClock clock = ClockHeldUpAtItsFirstConversion();
    EXPECT_EQ(clock.Tolerance(), std::chrono::nanoseconds::max());
    const BracketedStamp first = ReadStamp();
    EXPECT_LE(ConversionError(clock, first), Ns(clock.Tolerance()));
    EXPECT_GE(Ns(clock.Tolerance()), Ns(Ms(1)));
    for (int i = 0; i < 5; ++i)
        clock.Steady(ReadStamp().stamp);
    const BracketedStamp later = ReadStamp();
    EXPECT_LE(ConversionError(clock, later), Ns(kStampTolerance));
    EXPECT_LE(ConversionError(clock, later), Ns(clock.Tolerance()));
    EXPECT_LT(Ns(clock.Tolerance()), Ns(kStampTolerance));
    EXPECT_EQ(clock.Steady(later.stamp), clock.Steady(later.stamp));
    // The stamp was taken before the call: never a time after it.
    const auto future = clock.Steady(ReadStamp(std::chrono::seconds(10)).stamp);
    EXPECT_LE(future, SteadyClock::now());
}

// The commands of one segment are read one by one and converted one by one from its one
// stamp, while a poor first offset settles: they keep one time, and the next segment's
// stamp does not come out before it.
TEST(StampClock, AStampConvertedAgainKeepsItsTimeWhileTheOffsetSettles)
{
    StampClock clock = ClockHeldUpAtItsFirstConversion();
    const BracketedStamp segment = ReadStamp();
    const auto first = clock.Steady(segment.stamp);
    // The second conversion reads a bracket far narrower than the first's 1 ms.
    EXPECT_EQ(clock.Steady(segment.stamp), first);
    EXPECT_EQ(clock.Steady(segment.stamp), first);
    const BracketedStamp next = ReadStamp();
    EXPECT_GE(clock.Steady(next.stamp), first);
}

// The system time set back or forward, by much or by less than a millisecond: the next
// conversion follows it.
TEST(StampClock, FollowsTheSystemTimeWhenItIsSet)
{
    using std::chrono::microseconds;
    std::chrono::nanoseconds step{};
    StampClock clock([&step] { return std::chrono::system_clock::now() + step; });
    for (int i = 0; i < 5; ++i)
        clock.Steady(ReadStamp().stamp);
    const std::chrono::nanoseconds steps[] = {std::chrono::seconds(3600), std::chrono::seconds(-2), Ms(5),
                                              microseconds(300), microseconds(-400), {}};
    for (const auto s : steps) {
        step = s;
        SCOPED_TRACE(Ns(s));
        EXPECT_LE(ConversionError(clock, ReadStamp(step)), Ns(kStampTolerance));
        EXPECT_LE(ConversionError(clock, ReadStamp(step)), Ns(kStampTolerance));
    }
}

// The expected values follow the ROI the containers report, and points that
// a wide ROI puts beyond the table's last knot come out as 0, as a correct
// reader reports them.
TEST(SimExpectedPoints, FollowTheRoiAndTheTableBounds)
{
    ContainerSpec spec;
    spec.pictureCounter = 5;
    spec.geometry.offsetX = 100;
    spec.geometry.stepX = 1;           // columns 100, 102, ... 4194
    spec.geometry.offsetZ = 10;
    const AffineMap &m = spec.map;
    const ExpectedPoint in = ExpectedPointAt(spec, 3);
    ASSERT_TRUE(in.measured && in.insideTable);
    EXPECT_EQ(in.column, 106.0);
    const RawSample s = RawSampleAt(spec.geometry, 5, 3);
    EXPECT_EQ(in.row, s.zRaw / 32.0 + 10);
    EXPECT_DOUBLE_EQ(in.xMm, m.X(106.0, in.row));
    EXPECT_DOUBLE_EQ(in.zMm, m.Z(106.0, in.row));
    const ExpectedPoint out = ExpectedPointAt(spec, 1000);   // column 2100 > 2048
    EXPECT_FALSE(out.insideTable);
    EXPECT_EQ(out.xMm, 0.0);
    EXPECT_EQ(out.zMm, 0.0);
    EXPECT_FALSE(ExpectedPointAt(spec, 92).measured);         // (92 + 5) % 97 == 0
}

// Built without a socket: what QueueDataContainers would send for this spec.
TEST(SimContainers, ExtraPartsSitBeforeTheProfileAndTheWalkStillCloses)
{
    ContainerSpec spec;
    spec.profileKind = ProfileKind::Linearised;
    spec.extraPartIds = {0x021A0301, 0x12345678};
    const Bytes c = BuildDataContainer(spec);
    ContainerView v;
    ASSERT_TRUE(WalkContainer(c, v));
    const std::vector<uint32_t> order = {0x021A0101, 0x021A0102, 0x021A0401, 0x021A0201, 0x021A0202,
                                         0x021A0301, 0x12345678, 0x021A0801, 0x021A0602, 0x021AFFFF};
    EXPECT_EQ(v.order, order);
    EXPECT_EQ(Le32(c.data() + v.parts[0x12345678] + 4), 16u);
}

TEST_F(SimulatorTest, AnswersSyncDescriptorAndSettingsRequests)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    c.Send("SetExposureTime=321\rSetROI1WidthX=1024\rget_xmldescriptorexpert\r");
    Frame f;
    ASSERT_TRUE(c.NextFrame(f));
    ContainerView v;
    ASSERT_TRUE(WalkContainer(f.bytes, v));
    ASSERT_TRUE(v.parts.count(0x021A0103));
    const uint8_t *rp = f.bytes.data() + v.parts[0x021A0103];
    std::string xml(reinterpret_cast<const char *>(rp + 8), Le32(rp + 4) - 8);
    EXPECT_EQ(xml.find("<?xml"), 0u);
    EXPECT_NE(xml.find("<exposuretime><current>321</current></exposuretime>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<x1><width><current>1024</current></width>"), std::string::npos);

    // The sensor's granularity: width down to 16, X offset down to 32.
    c.Send("SetROI1WidthX=100\rSetROI1OffsetX=50\rget_xmldescriptorexpert\r");
    ASSERT_TRUE(c.NextFrame(f));
    ContainerView vr;
    ASSERT_TRUE(WalkContainer(f.bytes, vr));
    ASSERT_TRUE(vr.parts.count(0x021A0103));
    const uint8_t *rr = f.bytes.data() + vr.parts[0x021A0103];
    const std::string rounded(reinterpret_cast<const char *>(rr + 8), Le32(rr + 4) - 8);
    EXPECT_NE(rounded.find("<x1><width><current>96</current></width><offset><current>32</current>"),
              std::string::npos)
        << rounded.substr(rounded.find("<x1>"), 120);

    c.Send("GetSettings=2\r");
    ASSERT_TRUE(c.NextFrame(f));
    ContainerView vs;
    ASSERT_TRUE(WalkContainer(f.bytes, vs));
    const uint8_t *sp = f.bytes.data() + vs.parts[0x021A0103];
    std::string text(reinterpret_cast<const char *>(sp + 8), Le32(sp + 4) - 8);
    EXPECT_NE(text.find("ExposureTime=321\r\n"), std::string::npos);
}

// A sensor gone wrong sends its table, then junk in place of every reply; settings it is
// sent are still taken. The junk holds no frame start, so nothing after the table is a frame.
TEST_F(SimulatorTest, JunkInsteadOfRepliesAfterTheTable)
{
    SimulatorConfig config;
    config.junkInsteadOfReplies = true;
    config.captureFrames = true;
    StartSim(config);
    RawClient c;
    ConnectReady(c);
    const std::string requests = "get_xmldescriptorexpert\rGetSettings=1\rSetRequestSyncContainer\r";
    c.Send("SetExposureTime=321\r" + requests);
    ASSERT_TRUE(sim->WaitForCommandCount(4, kTimeoutMs));
    ASSERT_TRUE(sim->Sync());
    EXPECT_EQ(sim->Setting("ExposureTime"), "321");

    std::string expected;
    const std::vector<SentFrame> frames = sim->SentFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].kind, FrameKind::Linearisation);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].kind, FrameKind::Raw);
        expected.append(frames[i].bytes.begin(), frames[i].bytes.end());
    }
    ASSERT_TRUE(c.Fill(expected.size()));
    EXPECT_EQ(std::string(c.buf.begin(), c.buf.end()), expected);
    EXPECT_NE(expected.find("junk instead of the reply to get_xmldescriptorexpert"), std::string::npos);
    Frame f;
    EXPECT_FALSE(c.NextFrame(f, 200));
}

// A lost reply never comes; a held one comes after its hold while the data containers go on,
// and the answers asked for behind it come after it, in the order they were asked for.
TEST_F(SimulatorTest, ALostReplyNeverComesAndAHeldOneComesLateWithTheAnswersBehindIt)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    c.Send("SetAcquisitionLineTime=5000\rSetAcquisitionStart\r");
    sim->LoseNextReply();
    c.Send("GetSettings=1\r");
    ASSERT_GE(sim->WaitForCommand("GetSettings=1\r", kTimeoutMs), 0);
    ASSERT_TRUE(sim->Sync());
    sim->HoldNextReply(300);
    const auto asked = SteadyClock::now();
    c.Send("GetSettings=2\rSetRequestSyncContainer\rGetSettings=3\r");

    std::vector<std::string> answers;
    int containersBefore = 0;
    SteadyClock::time_point firstAnswer;
    while (answers.size() < 3) {
        Frame f;
        ASSERT_TRUE(c.NextFrame(f)) << answers.size() << " answers came";
        if (f.kind == Frame::Sync) {
            answers.push_back("sync");
        } else {
            ASSERT_EQ(f.kind, Frame::Container);
            ContainerView v;
            ASSERT_TRUE(WalkContainer(f.bytes, v));
            if (!v.parts.count(0x021A0103)) {
                containersBefore += answers.empty() ? 1 : 0;
                continue;
            }
            const uint8_t *rp = f.bytes.data() + v.parts[0x021A0103];
            const std::string text(reinterpret_cast<const char *>(rp + 8), Le32(rp + 4) - 8);
            answers.push_back(text.substr(0, text.find('\r')));
        }
        if (answers.size() == 1)
            firstAnswer = SteadyClock::now();
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"[settings2]", "sync", "[settings3]"}));
    EXPECT_GE(firstAnswer - asked, Ms(300));
    EXPECT_GT(containersBefore, 0) << "the data containers go on while the reply is held";
}

// Pieces of fixed size wait until they are complete: a frame is cut exactly
// at the piece border (split) and several containers leave as one piece
// (coalesced).
TEST_F(SimulatorTest, SendPatternSplitsAndCoalescesAtExactBytes)
{
    const size_t linBytes = BuildLinearisationFrame(BuildLin1ddTable(AffineMap(), TableLayout())).size();
    StartSim();
    SendPattern split;
    split.pieceBytes = {1000};
    split.fillTimeoutMs = 60000;
    sim->SetSendPattern(split);
    RawClient c;
    ASSERT_EQ(c.Connect(sim->Port()), 0);
    const size_t held = linBytes % 1000;
    ASSERT_NE(held, 0u);
    ASSERT_TRUE(c.Fill(linBytes - held));
    EXPECT_TRUE(c.QuietFor(200)) << "the short last piece must wait";
    EXPECT_EQ(c.received, linBytes - held);
    sim->QueueRaw(Bytes(1000 - held, 0xAA));
    Frame f;
    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.kind, Frame::Lin);
    ASSERT_TRUE(c.Fill(1000 - held));
    c.buf.clear();

    const size_t containerBytes = BuildDataContainer(sim->CurrentSpec()).size();
    SendPattern coalesce;
    coalesce.pieceBytes = {uint32_t(3 * containerBytes)};
    coalesce.fillTimeoutMs = 60000;
    sim->SetSendPattern(coalesce);
    const uint64_t before = c.received;
    sim->QueueDataContainers(2);
    ASSERT_TRUE(sim->Sync());
    EXPECT_TRUE(c.QuietFor(200)) << "two containers are less than one piece";
    EXPECT_EQ(c.received, before);
    sim->QueueDataContainers(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.NextFrame(f));
        ContainerView v;
        EXPECT_TRUE(WalkContainer(f.bytes, v));
    }
}

// Random cuts change nothing in the byte stream: what arrives is exactly the
// frames the simulator reports, garbage and corruption included where asked.
TEST_F(SimulatorTest, FaultsLandWhereAsked)
{
    SimulatorConfig config;
    config.captureFrames = true;
    StartSim(config);
    SendPattern random;
    random.randomMinBytes = 1;
    random.randomMaxBytes = 700;
    random.seed = 42;
    sim->SetSendPattern(random);
    RawClient c;
    ConnectReady(c);
    sim->SetGarbageBeforeEachContainer(Bytes(5, 0xAA));
    sim->CorruptNextDataContainers(1, Corruption::Crc);
    sim->QueueDataContainers(1);
    ASSERT_TRUE(sim->Sync());
    sim->CorruptNextDataContainers(1, Corruption::PartBeyondTotal);
    sim->QueueDataContainers(1);
    ASSERT_TRUE(sim->Sync());
    sim->SetGarbageBeforeEachContainer(Bytes());
    sim->QueueDataContainers(3);

    Frame f;
    ContainerView v;
    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.garbageBefore, 5u);
    EXPECT_TRUE(WalkContainer(f.bytes, v, false));
    EXPECT_NE(Be32(f.bytes.data() + f.bytes.size() - 4), ReferenceCrc(f.bytes.data(), f.bytes.size() - 4));

    ASSERT_TRUE(c.NextFrame(f));
    EXPECT_EQ(f.garbageBefore, 5u);
    EXPECT_FALSE(WalkContainer(f.bytes, v)) << "a part must run past the total size";
    EXPECT_EQ(Be32(f.bytes.data() + f.bytes.size() - 4), ReferenceCrc(f.bytes.data(), f.bytes.size() - 4));

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.NextFrame(f));
        EXPECT_EQ(f.garbageBefore, 0u);
        ContainerView good;
        EXPECT_TRUE(WalkContainer(f.bytes, good));
    }

    Bytes stream;
    for (const SentFrame &s : sim->SentFrames())
        stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
    EXPECT_EQ(stream.size(), c.received);
    std::vector<SentFrame> frames = sim->SentFrames();
    ASSERT_EQ(frames.size(), 8u);   // table, garbage, bad CRC, garbage, bad walk, three good
    EXPECT_TRUE(frames[2].corrupted && frames[4].corrupted);
    EXPECT_FALSE(frames[5].corrupted);
}

TEST_F(SimulatorTest, DropsRefusesAndClosesConnections)
{
    StartSim();
    {
        // Mid-frame: the host gets exactly 100 bytes of the container, then the end.
        RawClient c;
        ConnectReady(c);
        const uint64_t before = c.received;
        sim->DropAfterBytes(100);
        sim->QueueDataContainers(1);
        EXPECT_EQ(c.WaitClosed(), 0);
        EXPECT_EQ(c.received - before, 100u);
        EXPECT_TRUE(sim->WaitForSessionCount(0, kTimeoutMs));
    }
    {
        RawClient c;
        ConnectReady(c);
        ASSERT_TRUE(sim->WaitForSessionCount(1, kTimeoutMs));
        sim->DropConnections(true);
        EXPECT_EQ(c.WaitClosed(), ECONNRESET);
        EXPECT_TRUE(sim->WaitForSessionCount(0, kTimeoutMs));
    }
    {
        ASSERT_TRUE(sim->SetAcceptPolicy(AcceptPolicy::Refuse));
        RawClient c;
        EXPECT_EQ(c.Connect(sim->Port()), ECONNREFUSED);
        ASSERT_TRUE(sim->SetAcceptPolicy(AcceptPolicy::CloseAtOnce));
        ASSERT_EQ(c.Connect(sim->Port()), 0);
        EXPECT_EQ(c.WaitClosed(), 0);
        EXPECT_EQ(c.received, 0u);
    }
    ASSERT_TRUE(sim->SetAcceptPolicy(AcceptPolicy::Accept));
    RawClient c;
    ConnectReady(c);
    EXPECT_EQ(sim->AcceptedCount(), 3u);
}

// Each connection gets its own table frame and acquisition state; the picture
// counter is the sensor's and goes on across connections.
TEST_F(SimulatorTest, ConnectionsAreIndependentButShareTheCounter)
{
    StartSim();
    auto counterOf = [](RawClient &c) {
        uint16_t pc = 0;
        EXPECT_TRUE(NextContainerCounter(c, pc));
        return pc;
    };
    {
        RawClient a;
        ConnectReady(a);
        sim->QueueDataContainers(2);
        EXPECT_EQ(counterOf(a), 0);
        EXPECT_EQ(counterOf(a), 1);
    }
    ASSERT_TRUE(sim->WaitForSessionCount(0, kTimeoutMs));
    RawClient b, c;
    ConnectReady(b);
    ConnectReady(c);
    EXPECT_EQ(sim->LinearisationFramesSent(), 3u);
    c.Send("SetAcquisitionLineTime=1000\rSetAcquisitionStart\r");
    const uint16_t first = counterOf(c);
    EXPECT_GE(first, 2);
    EXPECT_EQ(counterOf(c), uint16_t(first + 1));
    c.Send("SetAcquisitionStop\r");
    const long stop = sim->WaitForCommand("SetAcquisitionStop\r", kTimeoutMs);
    ASSERT_GE(stop, 0);
    b.Send("SetRequestSyncContainer\r");
    Frame f;
    ASSERT_TRUE(b.NextFrame(f));
    EXPECT_EQ(f.kind, Frame::Sync) << "a connection that did not start gets no data";
    EXPECT_EQ(f.garbageBefore, 0u);
    const long sync = sim->WaitForCommand("SetRequestSyncContainer\r", kTimeoutMs);
    ASSERT_GE(sync, 0);
    const std::vector<ReceivedCommand> commands = sim->Commands();
    EXPECT_NE(commands[size_t(sync)].session, commands[size_t(stop)].session);
}

TEST_F(SimulatorTest, StalledSensorNeitherReadsNorSends)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    c.Send("SetAcquisitionLineTime=1000\rSetAcquisitionStart\r");
    ASSERT_TRUE(sim->WaitForDataContainers(3, kTimeoutMs));
    ASSERT_TRUE(sim->SetStalled(true));
    const uint64_t sent = sim->BytesSent();
    ASSERT_TRUE(c.Fill(size_t(sent - c.received) + c.buf.size()));
    c.Send("SetAcquisitionStop\r");
    EXPECT_TRUE(c.QuietFor(200));
    EXPECT_EQ(sim->WaitForCommand("SetAcquisitionStop\r", 0), -1);
    EXPECT_EQ(sim->BytesSent(), sent);
    ASSERT_TRUE(sim->SetStalled(false));
    EXPECT_GE(sim->WaitForCommand("SetAcquisitionStop\r", kTimeoutMs), 0);
}

// A host that resets the connection right after its last commands: the
// sensor's next send fails, and still it takes the commands that arrived
// before the reset.
TEST_F(SimulatorTest, CommandsThatArrivedBeforeAResetAreTaken)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    c.Send("SetAcquisitionLineTime=1000\rSetAcquisitionStart\r");
    ASSERT_TRUE(sim->WaitForDataContainers(2, kTimeoutMs));
    // Stalled, the sensor makes the commands wait unread and a container due.
    ASSERT_TRUE(sim->SetStalled(true));
    c.Send("SetAcquisitionStop\rSetAcquisitionLineTime=4321\r");
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    c.Close();
    std::this_thread::sleep_for(Ms(20));
    ASSERT_TRUE(sim->SetStalled(false));
    ASSERT_TRUE(sim->WaitForSessionCount(0, kTimeoutMs));
    EXPECT_EQ(sim->Setting("AcquisitionLineTime"), "4321");
    EXPECT_GE(sim->WaitForCommand("SetAcquisitionStop\r", 0), 0);
}

// Images take long to make: a sensor behind its schedule makes one and reads
// the commands that came meanwhile before the next, as a sensor reads
// commands while it streams.
TEST_F(SimulatorTest, CommandsAreReadBetweenImages)
{
    StartSim();
    RawClient c;
    ConnectReady(c);
    // 2 MiB images every 20 ms.
    c.Send("SetCameraMode=1\rSetAcquisitionLineTime=20000\rSetAcquisitionStart\r");
    Frame f;
    ASSERT_TRUE(c.NextFrame(f));
    ASSERT_EQ(f.kind, Frame::Container);
    // A stall of 15 lines puts the sensor as far behind; the stop waits meanwhile.
    ASSERT_TRUE(sim->SetStalled(true));
    c.Send("SetAcquisitionStop\r");
    std::this_thread::sleep_for(Ms(300));
    const uint64_t before = sim->DataContainersSent();
    ASSERT_TRUE(sim->SetStalled(false));
    ASSERT_GE(sim->WaitForCommand("SetAcquisitionStop\r", kTimeoutMs), 0);
    ASSERT_TRUE(sim->Sync());
    EXPECT_LE(sim->DataContainersSent(), before + 1);
}

// UDP mode: the five control datagrams set up the stream, commands arrive as
// datagrams, and the stream comes from the sensor's address in datagrams.
TEST_F(SimulatorTest, UdpModeStreamsToTheNamedPort)
{
    StartSim();
    uint16_t localPort = 0;
    int fd = OpenLoopbackSocket(SOCK_DGRAM, localPort);
    ASSERT_GE(fd, 0);
    sockaddr_in sensor{};
    sensor.sin_family = AF_INET;
    sensor.sin_port = htons(sim->Port());
    sensor.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::string &t) {
        ASSERT_EQ(::sendto(fd, t.data(), t.size(), 0, reinterpret_cast<sockaddr *>(&sensor), sizeof(sensor)),
                  ssize_t(t.size()));
    };
    for (const std::string &t : {std::string("SetUDPSocketStart=0"), std::string("SetAcquisitionStop"),
                                 std::string("SetUDPSocketIP=127.0.0.1"),
                                 "SetUDPSocketPort=" + std::to_string(localPort),
                                 std::string("SetUDPSocketStart=1")})
        send(t);
    ASSERT_GE(sim->WaitForCommand("SetUDPSocketStart=1", kTimeoutMs), 4);
    EXPECT_EQ(sim->Commands()[0].session, 0u);
    send("SetAcquisitionLineTime=1000\r");
    send("SetAcquisitionStart\r");

    // Reassemble the datagrams into frames with the stream client's parser.
    RawClient stream;
    std::vector<Frame> frames;
    const auto deadline = SteadyClock::now() + Ms(kTimeoutMs);
    while (frames.size() < 4 && SteadyClock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        uint8_t d[65536];
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ssize_t r = ::recvfrom(fd, d, sizeof(d), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        ASSERT_GT(r, 0);
        EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        stream.buf.insert(stream.buf.end(), d, d + r);
        Frame f;
        while (stream.buf.size() >= 8 && stream.NextFrame(f, 0))
            frames.push_back(f);
    }
    ::close(fd);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].kind, Frame::Lin);
    for (size_t i = 1; i < frames.size(); ++i) {
        ContainerView v;
        EXPECT_TRUE(WalkContainer(frames[i].bytes, v));
    }
    EXPECT_GE(sim->WaitForCommand("SetAcquisitionStart\r", kTimeoutMs), 0);
    EXPECT_EQ(sim->Commands().back().session, 1u);
}

// A host that never reads fills the socket; stopping must still be prompt and
// the backlog bounded.
TEST_F(SimulatorTest, StopIsPromptWithAPeerThatDoesNotRead)
{
    SimulatorConfig config;
    config.sendBacklogLimitBytes = 8u << 20;
    StartSim(config);
    RawClient c;
    ASSERT_EQ(c.Connect(sim->Port()), 0);
    sim->SetSetting("CameraMode", "1");
    c.Send("SetAcquisitionLineTime=100\rSetAcquisitionStart\r");
    // 2 MiB images: four of them exceed the backlog limit, whatever the
    // socket buffers hold.
    ASSERT_TRUE(sim->WaitForDataContainers(4, kTimeoutMs));
    const auto t0 = SteadyClock::now();
    sim->Stop();
    EXPECT_LT(SteadyClock::now() - t0, Ms(5000));
    EXPECT_EQ(c.WaitClosed(), 0);
}

}  // namespace
