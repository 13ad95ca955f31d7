// How the profile, image and range-image reads wait, against the sensor
// simulator: a read answers "nothing" only when its time-out has run out
// (never at a stale wake-up, never at once without a table), and a
// disconnect ends every wait at once.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "sdk/SdkEvent.h"
#include "sdk/Singelton.h"
#include "tests/sdk/SimLinkTestUtil.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/sim/SimDescriptor.h"
#include "tests/sim/SimScene.h"

using namespace PovixSim;

namespace {

using simlinktest::kColumns;
using simlinktest::kWaitMs;
using simlinktest::WaitUntil;

// The shared link, and whether another thread is inside a call of a family.
class Link : public simlinktest::Link
{
public:
    using simlinktest::Link::Link;

    // True once another thread is inside a call of this family on the handle
    // (it holds the family's mutex).
    bool CallInProgress(ScannerSlotLocks::Family family)
    {
        Singelton &table = Singelton::getInstance();
        const int slot = table.FindSlot(handle);
        if (slot < 0)
            return false;
        std::mutex &m = table.m_pSlotLocks[slot].load()->family[family];
        if (!m.try_lock())
            return true;
        m.unlock();
        return false;
    }
};

bool IsSignalled(SdkEvent *event)
{
    pthread_mutex_lock(&event->mutex);
    const bool set = event->signalled;
    pthread_mutex_unlock(&event->mutex);
    return set;
}

int ReadProfile(void *handle, int timeoutMs)
{
    static thread_local std::vector<double> x(kColumns), z(kColumns);
    return Ostrek_GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, kColumns, nullptr, nullptr, timeoutMs,
                                 nullptr, 0, nullptr);
}

int ReadImage(void *handle, unsigned int timeoutMs)
{
    static thread_local std::vector<char> image(size_t(2048) * 1024);
    return Ostrek_GetImage(handle, image.data(), int(image.size()), nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, timeoutMs);
}

// A sensor of linearised profiles, for the tests that act as its transport.
SimulatorConfig LinearisedSensor()
{
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    return config;
}

// Whether the thread \a tid of this process is asleep (state S: blocked in a
// wait), from /proc.
bool IsAsleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');  // the name may hold blanks and parentheses
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A data container of the link's sensor: one profile of 64 points (quick to decode),
// \a pictureCounterStep after the sensor's current counter.
Bytes NarrowContainer(Link &link, uint16_t pictureCounterStep = 0)
{
    ContainerSpec spec = link.sim->CurrentSpec();
    spec.geometry.widthX = 64;
    spec.pictureCounter = uint16_t(spec.pictureCounter + pictureCounterStep);
    return BuildDataContainer(spec);
}

// Hands \a bytes to the connection as its transport thread hands a received block.
void Deliver(Link &link, const Bytes &bytes)
{
    link.Connection().EthTCPClientReceivedData(reinterpret_cast<const char *>(bytes.data()), unsigned(bytes.size()));
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Catches a read that answers -1 when its wake-up finds the FIFO empty (the
// event was set for an entry another call had already taken): the call must
// wait on and deliver the entry that comes later, within its time-out.
TEST(ReaderWait, StaleWakeUpWaitsOnForTheNextEntry)
{
    struct Case
    {
        const char *name;
        bool image;
    };
    for (const Case c : {Case{"profile", false}, Case{"image", true}}) {
        SCOPED_TRACE(c.name);
        Link link;
        ASSERT_TRUE(link.ready);
        if (c.image) {
            ASSERT_GT(link.Command("SetROI1WidthX=64\r"), 0);
            ASSERT_GT(link.Command("SetROI1HeightZ=32\r"), 0);
            ASSERT_GT(link.Command("SetCameraMode=1\r"), 0);
            ASSERT_TRUE(WaitUntil([&] { return link.sim->CurrentSpec().imageMode; }));
        }
        SdkEvent *event = c.image ? link.Connection().ImageDataEvent : link.Connection().ProfileDataEvent;
        SetSdkEvent(event);  // stale: the FIFO is empty

        auto reader = std::async(std::launch::async, [&] {
            return c.image ? ReadImage(link.handle, kWaitMs) : ReadProfile(link.handle, kWaitMs);
        });
        // The reader has taken the stale setting and found nothing.
        ASSERT_TRUE(WaitUntil([&] { return !IsSignalled(event); }));
        link.sim->QueueDataContainers(1);
        ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(2 * kWaitMs)), std::future_status::ready);
        EXPECT_GT(reader.get(), 0) << "the read gave up at the stale wake-up";
    }
}

// The check as a test: a stream of profiles read with a generous
// time-out gives a profile on every call (narrow profiles keep it quick).
TEST(ReaderWait, ProfilesFlowWithoutFalseTimeOuts)
{
    SimulatorConfig config;
    config.profileKind = ProfileKind::Linearised;
    Link link(config);
    ASSERT_TRUE(link.ready);
    ASSERT_GT(link.Command("SetROI1WidthX=64\r"), 0);
    ASSERT_GT(link.Command("SetAcquisitionLineTime=100\r"), 0);
    ASSERT_GT(link.Command("SetAcquisitionStart\r"), 0);
    constexpr int kProfiles = 20000;
    int failures = 0;
    int firstFailure = 0;
    for (int n = 0; n < kProfiles; ++n) {
        const int result = ReadProfile(link.handle, 5000);
        if (result <= 0 && failures++ == 0)
            firstFailure = result;
    }
    link.Command("SetAcquisitionStop\r");
    EXPECT_EQ(failures, 0) << "first failed read answered " << firstFailure;
}

// Catches a reader loop that spins while no table is there (link down, or
// the sensor's table not yet received): each call waits out its time-out
// before it answers -2, and a table that comes meanwhile ends the wait.
TEST(ReaderWait, WithoutATableTheReadWaitsForOne)
{
    SimulatorConfig silent;
    silent.sendLinearisationFrame = false;
    Link link(silent, false);
    ASSERT_GE(link.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);

    // Lower bounds only: a loaded machine can make the calls longer, never shorter.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadProfile(link.handle, 300), -2);
    EXPECT_GE(MillisecondsSince(start), 300.0);
    unsigned short image[16];
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image, 16, 300, nullptr, nullptr, nullptr, nullptr), -2);
    EXPECT_GE(MillisecondsSince(start), 300.0);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadProfile(link.handle, 0), -2);  // a poll still answers at once
    EXPECT_LT(MillisecondsSince(start), 5000.0);

    auto reader = std::async(std::launch::async, [&] { return ReadProfile(link.handle, kWaitMs); });
    ASSERT_TRUE(WaitUntil([&] { return link.CallInProgress(ScannerSlotLocks::kProfile); }));
    link.sim->QueueLinearisationFrame();
    link.sim->QueueDataContainers(1);
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(2 * kWaitMs)), std::future_status::ready);
    EXPECT_EQ(reader.get(), kColumns);
}

// Catches a disconnect that waits for a reader's time-out (forever for one
// that waits without limit): every waiting read wakes and answers -1000, and
// the disconnect returns.
TEST(ReaderWait, DisconnectWakesEveryWaitingRead)
{
    struct Case
    {
        const char *name;
        ScannerSlotLocks::Family family;
        std::function<int(void *)> read;
    };
    const Case cases[] = {
        {"profile without limit", ScannerSlotLocks::kProfile, [](void *h) { return ReadProfile(h, -1); }},
        {"profile for an hour", ScannerSlotLocks::kProfile, [](void *h) { return ReadProfile(h, 3600000); }},
        {"image for 49 days", ScannerSlotLocks::kImage, [](void *h) { return ReadImage(h, 0xFFFFFFFFu); }},
        {"range image without limit", ScannerSlotLocks::kProfile,
         [](void *h) {
             std::vector<unsigned short> image(size_t(kColumns) * 4);
             return Ostrek_GetRangeImage(h, image.data(), int(image.size()), -1, nullptr, nullptr, nullptr,
                                         nullptr);
         }},
        {"profile while no table", ScannerSlotLocks::kProfile, [](void *h) { return ReadProfile(h, -1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorConfig config;
        const bool noTable = std::string(c.name) == "profile while no table";
        config.sendLinearisationFrame = !noTable;
        Link link(config, !noTable);
        ASSERT_TRUE(link.ready);
        ASSERT_GE(link.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
        if (c.family == ScannerSlotLocks::kProfile && !noTable) {
            // The range image needs the sensor's width and depth range.
            ASSERT_GT(link.Command("get_xmldescriptorexpert\r"), 0);
            ASSERT_TRUE(WaitUntil([&] { return !link.Connection().XmlDataCash().m_strPixelXMax.empty(); }));
        }
        void *handle = link.handle;
        auto reader = std::async(std::launch::async, [&c, handle] { return c.read(handle); });
        ASSERT_TRUE(WaitUntil([&] { return link.CallInProgress(c.family); }));

        auto disconnect = std::async(std::launch::async, [handle] { return Ostrek_Disconnect(handle); });
        ASSERT_EQ(disconnect.wait_for(std::chrono::milliseconds(2 * kWaitMs)), std::future_status::ready)
            << "the disconnect waits for the reader";
        EXPECT_EQ(disconnect.get(), nullptr);
        link.handle = nullptr;
        ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(2 * kWaitMs)), std::future_status::ready);
        EXPECT_EQ(reader.get(), OSTREK_INVALIDHANDLE);
    }
}

// A range image of a connection that is being disconnected answers -1000, also when the
// sensor's width and depth range are missing (its descriptor never came): the connection is
// going, and that is what the caller must learn, not that the sensor's values are unusable.
TEST(ReaderWait, ARangeImageOfAClosingConnectionAnswersMinus1000WithoutTheDescriptor)
{
    Link link;
    ASSERT_TRUE(link.ready);
    std::vector<unsigned short> image(size_t(kColumns) * 4);
    EXPECT_EQ(Ostrek_GetRangeImage(link.handle, image.data(), int(image.size()), 0, nullptr, nullptr, nullptr,
                                   nullptr),
              -5);
    COstrek &connection = link.Connection();
    connection.BeginClosing();  // what Ostrek_Disconnect does first
    EXPECT_EQ(connection.GetRangeImage(link.handle, image.data(), int(image.size()), 0, nullptr, nullptr, nullptr,
                                       nullptr),
              OSTREK_INVALIDHANDLE);
}

// Catches a writer that sets the profile event for every container: with no
// read waiting, the stored containers set no event (each setting would cost
// the writer and wake a later read for nothing), and a read then takes every
// one of them, in order, without waiting.
TEST(ReaderWait, StoresSetTheEventOnlyForAWaitingRead)
{
    SimulatorConfig config;
    config.firstPictureCounter = 300;
    Link link(config);
    ASSERT_TRUE(link.ready);
    SdkEvent *event = link.Connection().ProfileDataEvent;
    ResetSdkEvent(event);  // the table's arrival sets it for reads waiting for a table
    constexpr int kStored = 6;
    ASSERT_TRUE(link.Queue(kStored));
    EXPECT_FALSE(IsSignalled(event)) << "no read waited, yet a store set the event";
    std::vector<double> x(kColumns), z(kColumns);
    for (int n = 0; n < kStored; ++n) {
        int pictureCounter = -1;
        ASSERT_EQ(Ostrek_GetXZIExtended(link.handle, x.data(), z.data(), nullptr, nullptr, kColumns, nullptr,
                                        nullptr, 0, nullptr, 0, &pictureCounter),
                  kColumns)
            << "entry " << n << " was not there without a wake-up";
        EXPECT_EQ(pictureCounter, 300 + n);
    }
    EXPECT_EQ(ReadProfile(link.handle, 0), -1);
}

// Catches a lost wake-up between a read that finds the FIFO empty and its
// wait: the reader thread reads one profile at a time with a long time-out,
// and this thread, acting as the transport, stores the next container as
// soon as the last one was read, so each lands while the read looks, is
// about to wait or waits. A store that neither the read's look nor its wait
// notices leaves the read waiting to its time-out and the test fails.
TEST(ReaderWait, EveryContainerWakesTheReadThatWaitsForIt)
{
    Link link(LinearisedSensor());
    ASSERT_TRUE(link.ready);
    const Bytes container = NarrowContainer(link);
    constexpr int kRounds = 3000;
    std::atomic<int> read{0};
    std::atomic<int> failure{0};
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "profile-reader");
        for (int n = 0; n < kRounds; ++n) {
            const int result = ReadProfile(link.handle, kWaitMs);
            if (result != 64) {
                failure = result == 0 ? -9999 : result;
                return;
            }
            read.fetch_add(1);
        }
    });
    int done = 0;
    for (; done < kRounds && !failure.load(); ++done) {
        // A few yields more or less shift the store over the read's steps.
        for (int n = done % 5; n > 0; --n)
            std::this_thread::yield();
        Deliver(link, container);
        // The read gets the container at once when it notices it; only a
        // read that missed it waits out its time-out, twice this deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs / 2);
        while (read.load() <= done && !failure.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (read.load() <= done)
            break;
    }
    reader.join();
    EXPECT_EQ(failure.load(), 0);
    EXPECT_EQ(done, kRounds) << "the read of container " << done << " never returned";
    EXPECT_EQ(read.load(), kRounds);
}

// Catches a FIFO reset that erases the wake-up of an entry stored right
// after it: a reset (Ostrek_ResetDllFiFo, or the SDK itself after each
// command in echo mode) may run while a read waits and the transport stores
// the next container. Either the reset gives that container up (it came
// first) or the waiting read gets it at once; a read that sleeps while the
// container waits in the FIFO is the fault. The reset and the store start
// together, the store shifted by a few steps more each round, so the store's
// wake-up falls before, inside and after the reset.
TEST(ReaderWait, AResetBesideAStoreNeverLeavesTheReadAsleep)
{
    Link link(LinearisedSensor());
    ASSERT_TRUE(link.ready);
    const Bytes container = NarrowContainer(link);
    auto store = [&] { Deliver(link, container); };
    constexpr int kRounds = 2000;
    constexpr int kShiftSteps = 64;
    std::atomic<int> read{0};
    std::atomic<int> failure{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "profile-reader");
        while (!stop.load()) {
            const int result = ReadProfile(link.handle, kWaitMs);
            if (result == 64) {
                read.fetch_add(1);
            } else if (!stop.load()) {
                failure = result == 0 ? -9999 : result;
                return;
            }
        }
    });
    // The resetter runs one reset per round, at the same start as the store.
    std::atomic<int> armed{-1};
    std::atomic<int> resetDone{-1};
    std::thread resetter([&] {
        for (int round = 0; round < kRounds && !stop.load(); ++round) {
            while (armed.load() < round && !stop.load())
                std::this_thread::yield();
            Ostrek_ResetDllFiFo(link.handle);
            resetDone = round;
        }
    });
    auto spin = [](int steps) {
        for (volatile int n = 0; n < steps; n = n + 1) {
        }
    };
    int round = 0;
    for (; round < kRounds && !failure.load(); ++round) {
        const int before = read.load();
        // The read is inside its call: waiting, or about to.
        if (!WaitUntil([&] { return link.CallInProgress(ScannerSlotLocks::kProfile) || failure.load(); })) {
            ADD_FAILURE() << "the read did not call again";
            break;
        }
        armed = round;
        spin((round % kShiftSteps) * 40);
        store();
        if (!WaitUntil([&] { return resetDone.load() >= round; })) {
            ADD_FAILURE() << "the reset of round " << round << " did not return";
            break;
        }
        if (link.Connection().Fifo().EntryCount() == 0 && read.load() == before)
            store();  // the reset gave the container up: the read still waits for one
        // The read gets it at once when it was woken; only a read whose
        // wake-up was lost waits to its time-out, twice this deadline.
        if (!WaitUntil([&] { return read.load() > before || failure.load(); }, kWaitMs / 2))
            break;
    }
    stop = true;
    store();  // ends the read in progress
    resetter.join();
    reader.join();
    EXPECT_EQ(failure.load(), 0);
    EXPECT_EQ(round, kRounds) << "the read in round " << round << " slept while the container waited";
}

// Catches one wake-up for two reads waiting at once: the SDK's flat functions
// take one profile read of a connection at a time, but the connection object
// (COstrek.h, installed) lets two threads read at once. Both wait; one block
// brings two containers and sets the event once. Each read must get one at
// once; a read that sleeps while the other container waits is the fault.
TEST(ReaderWait, TwoReadsWaitingAtOnceBothGetTheirContainerOfOneBlock)
{
    Link link(LinearisedSensor());
    ASSERT_TRUE(link.ready);
    Bytes block = NarrowContainer(link);
    const Bytes second = NarrowContainer(link, 1);
    block.insert(block.end(), second.begin(), second.end());

    std::atomic<pid_t> tids[2] = {{0}, {0}};
    auto read = [&](int n) {
        tids[n] = pid_t(syscall(SYS_gettid));
        std::vector<double> x(64), z(64);
        return link.Connection().GetXZIExtended(x.data(), z.data(), nullptr, nullptr, 64, nullptr, nullptr, kWaitMs,
                                                nullptr, 0, nullptr, nullptr);
    };
    auto first = std::async(std::launch::async, read, 0);
    auto other = std::async(std::launch::async, read, 1);
    // Both reads asleep in their wait (were one still on its way, it would
    // find its container by its own look: the test would pass without
    // showing the fault, never fail wrongly).
    WaitUntil([&] { return tids[0].load() && tids[1].load() && IsAsleep(tids[0]) && IsAsleep(tids[1]); }, 2000);
    const auto stored = std::chrono::steady_clock::now();
    Deliver(link, block);
    for (auto *r : {&first, &other}) {
        ASSERT_EQ(r->wait_for(std::chrono::milliseconds(2 * kWaitMs)), std::future_status::ready);
        EXPECT_EQ(r->get(), 64);
        EXPECT_LT(MillisecondsSince(stored), kWaitMs / 2) << "a read slept while its container waited";
    }
    EXPECT_EQ(link.Connection().Fifo().EntryCount(), 0u);
}

namespace {

enum class ReadKind { Profile, Image, RangeImage };
enum class Waker { Data, Table, Closing };

const char *KindName(ReadKind kind)
{
    return kind == ReadKind::Profile ? "profile" : kind == ReadKind::Image ? "image" : "range image";
}

const char *WakerName(Waker waker)
{
    return waker == Waker::Data ? "data" : waker == Waker::Table ? "table" : "closing";
}

// Reads waiting on one connection, what wakes them, their time-out and
// whether FIFO resets run meanwhile.
struct WakeCase
{
    std::vector<ReadKind> reads;
    int timeoutMs;  // -1: without limit
    Waker waker;
    bool resets;

    std::string Name() const
    {
        std::string name;
        for (ReadKind kind : reads)
            name += std::string(name.empty() ? "" : " + ") + KindName(kind);
        return name + (timeoutMs < 0 ? ", no time-out" : ", time-out " + std::to_string(timeoutMs) + " ms") +
               ", woken by " + WakerName(waker) + (resets ? ", resets running" : "");
    }
    bool Images() const { return reads[0] == ReadKind::Image; }
    bool Has(ReadKind kind) const { return std::find(reads.begin(), reads.end(), kind) != reads.end(); }
};

std::vector<WakeCase> WakeCases()
{
    const std::vector<std::vector<ReadKind>> readSets = {
        {ReadKind::Profile},
        {ReadKind::Image},
        {ReadKind::RangeImage},
        {ReadKind::Profile, ReadKind::Profile},
        {ReadKind::Image, ReadKind::Image},
        {ReadKind::RangeImage, ReadKind::Profile},
        {ReadKind::Profile, ReadKind::RangeImage},
    };
    std::vector<WakeCase> cases;
    for (const auto &reads : readSets)
        for (Waker waker : {Waker::Data, Waker::Table, Waker::Closing})
            for (int timeoutMs : {-1, 60000})
                for (bool resets : {false, true}) {
                    // An image read waits for no table.
                    if (waker == Waker::Table && reads[0] == ReadKind::Image)
                        continue;
                    cases.push_back({reads, timeoutMs, waker, resets});
                }
    return cases;
}

// One read of \a kind on the connection. A single read goes through the
// flat functions, as an application calls them; two reads of one family
// call the connection object, as its installed header allows (the flat
// functions take one read of a family at a time).
int WaitingRead(ReadKind kind, bool flat, void *handle, int timeoutMs)
{
    COstrek &connection = *Singelton::getInstance().ConnectionOf(handle);
    std::vector<double> x(kColumns), z(kColumns);
    switch (kind) {
    case ReadKind::Profile:
        return flat ? ReadProfile(handle, timeoutMs)
                    : connection.GetXZIExtended(x.data(), z.data(), nullptr, nullptr, kColumns, nullptr, nullptr,
                                                timeoutMs, nullptr, 0, nullptr, nullptr);
    case ReadKind::Image: {
        std::vector<char> image(size_t(2048) * 1024);
        return flat ? ReadImage(handle, unsigned(timeoutMs))
                    : connection.GetImage(image.data(), int(image.size()), nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, unsigned(timeoutMs));
    }
    case ReadKind::RangeImage: {
        std::vector<unsigned short> image(size_t(kColumns) * 4);
        return flat ? Ostrek_GetRangeImage(handle, image.data(), int(image.size()), timeoutMs, nullptr, nullptr,
                                           nullptr, nullptr)
                    : connection.GetRangeImage(handle, image.data(), int(image.size()), timeoutMs, nullptr, nullptr,
                                               nullptr, nullptr);
    }
    }
    return -9999;
}

// What the read answers once woken: a closed connection, a profile of the
// narrow containers, an image of some bytes, or a range image (of no rows
// when the table wakes it, one row when data does).
void ExpectWokenAnswer(ReadKind kind, Waker waker, int result)
{
    if (waker == Waker::Closing) {
        EXPECT_EQ(result, OSTREK_INVALIDHANDLE) << KindName(kind);
    } else if (kind == ReadKind::Profile) {
        EXPECT_EQ(result, 64) << KindName(kind);
    } else if (kind == ReadKind::Image) {
        EXPECT_GT(result, 0) << KindName(kind);
    } else {
        EXPECT_EQ(result, 0) << KindName(kind);
    }
}

} // namespace

// Catches a wake-up that misses a read it is meant for. Reads wait on one
// connection (one or two; profile, image and range image; with and without
// a time-out), then what they wait for comes: data, the sensor's table, or
// the connection's closing, while FIFO resets run (Ostrek_ResetDllFiFo, or
// the SDK's own after each command in echo mode) or not. A reset must not
// erase the closing's or the table's wake-up, and the closing and a table
// reach every read that waits for them, not only one. Each read must
// answer within a bound far below its time-out (without one, it would
// never answer).
TEST(ReaderWait, EveryWakeUpReachesEveryReadItIsMeantFor)
{
    constexpr int kBoundMs = 5000;
    for (const WakeCase &c : WakeCases()) {
        SCOPED_TRACE(c.Name());
        const bool flat = c.reads.size() == 1;
        SimulatorConfig config = LinearisedSensor();
        config.sendLinearisationFrame = c.waker != Waker::Table;
        Link link(config, c.waker != Waker::Table);
        ASSERT_TRUE(link.ready);
        ASSERT_GE(link.sim->WaitForCommand("SetInitializeAcquisition\r", kWaitMs), 0);
        COstrek &connection = link.Connection();
        if (c.Images()) {
            ASSERT_GT(link.Command("SetROI1WidthX=64\r"), 0);
            ASSERT_GT(link.Command("SetROI1HeightZ=32\r"), 0);
            ASSERT_GT(link.Command("SetCameraMode=1\r"), 0);
            ASSERT_TRUE(WaitUntil([&] { return link.sim->CurrentSpec().imageMode; }));
        }
        if (c.Has(ReadKind::RangeImage)) {
            // The range image needs the sensor's width and depth range. Before
            // its table the sensor's replies are not taken, so the descriptor
            // goes in as its reply would bring it. Woken by the table alone,
            // the range image reads no row.
            if (c.waker == Waker::Table) {
                const std::string xml = BuildDescriptorXml(link.sim->Settings(), true);
                connection.RefreshCashFromXML(reinterpret_cast<const unsigned char *>(xml.data()), xml.size());
                ASSERT_GT(link.Command("SetRangeImageNrProfiles=0\r"), 0);
            } else {
                ASSERT_GT(link.Command("get_xmldescriptorexpert\r"), 0);
            }
            ASSERT_TRUE(WaitUntil([&] { return !connection.XmlDataCash().m_strPixelXMax.empty(); }));
        }

        // The reads, in their order, each asleep in its wait before the next
        // sets out, so the first waits longest (were one still on its way,
        // it would find the news by its own look: the case would pass
        // without showing a fault, never fail wrongly).
        void *handle = link.handle;
        std::vector<std::atomic<pid_t>> tids(c.reads.size());
        std::vector<std::future<int>> reads;
        for (size_t n = 0; n < c.reads.size(); ++n) {
            reads.push_back(std::async(std::launch::async, [&, n, handle] {
                tids[n] = pid_t(syscall(SYS_gettid));
                return WaitingRead(c.reads[n], flat, handle, c.timeoutMs);
            }));
            WaitUntil([&] { return tids[n].load() && IsAsleep(tids[n]); }, 2000);
        }

        std::atomic<bool> stopResets{false};
        std::atomic<bool> dataComing{false};
        std::thread resetter;
        if (c.resets)
            resetter = std::thread([&] {
                while (!stopResets.load()) {
                    Ostrek_ResetDllFiFo(handle);  // -1000 once a disconnect took the handle
                    // Back to back, resets would give every container up
                    // before a read could take it.
                    if (dataComing.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    else
                        std::this_thread::yield();
                }
            });

        // Data: a block with a container for each read that takes one; a
        // reset may give it up, so it comes again until every read is back.
        const Bytes container = NarrowContainer(link);
        auto deliverData = [&](size_t readsTakingData) {
            dataComing = true;
            Bytes block;
            for (size_t n = 0; n < readsTakingData; ++n)
                block.insert(block.end(), container.begin(), container.end());
            Deliver(link, block);
        };
        auto allBack = [&] {
            for (auto &r : reads)
                if (r.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return false;
            return true;
        };
        std::future<void *> disconnect;
        const auto woken = std::chrono::steady_clock::now();
        switch (c.waker) {
        case Waker::Data:
            deliverData(c.reads.size());
            while (c.resets && !allBack() && MillisecondsSince(woken) < kBoundMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                deliverData(c.reads.size());
            }
            break;
        case Waker::Table: {
            link.sim->QueueLinearisationFrame();
            // The profile reads need data as well: it comes once every range
            // read, which needs only the table, is back.
            ASSERT_TRUE(WaitUntil([&] { return connection.IsTableLoaded(); }));
            for (size_t n = 0; n < reads.size(); ++n)
                if (c.reads[n] == ReadKind::RangeImage && reads[n].wait_for(std::chrono::milliseconds(kBoundMs)) !=
                                                              std::future_status::ready)
                    ADD_FAILURE() << "the range image read slept past " << kBoundMs << " ms after its table";
            const size_t profiles = size_t(std::count(c.reads.begin(), c.reads.end(), ReadKind::Profile));
            if (profiles == 0)
                break;
            deliverData(profiles);
            while (c.resets && !allBack() && MillisecondsSince(woken) < kBoundMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                deliverData(profiles);
            }
            break;
        }
        case Waker::Closing:
            if (flat)
                disconnect = std::async(std::launch::async, [handle] { return Ostrek_Disconnect(handle); });
            else
                connection.BeginClosing();
            break;
        }

        bool back = true;
        for (size_t n = 0; n < reads.size(); ++n) {
            const double left = kBoundMs - MillisecondsSince(woken);
            back = reads[n].wait_for(std::chrono::milliseconds(int64_t(std::max(left, 1.0)))) ==
                       std::future_status::ready &&
                   back;
            EXPECT_TRUE(back) << "the " << KindName(c.reads[n]) << " read slept past " << kBoundMs << " ms";
        }
        if (disconnect.valid()) {
            EXPECT_EQ(disconnect.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready)
                << "the disconnect waits for a read";
        }
        stopResets = true;
        if (resetter.joinable())
            resetter.join();
        if (!back) {
            // A read the fault left asleep: the sensor's table and data end
            // its wait (after a closing, it then sees the closing).
            while (!allBack()) {
                link.sim->QueueLinearisationFrame();
                link.sim->QueueDataContainers(uint32_t(c.reads.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        for (size_t n = 0; n < reads.size(); ++n)
            if (reads[n].valid())
                ExpectWokenAnswer(c.reads[n], c.waker, reads[n].get());
        if (disconnect.valid()) {
            EXPECT_EQ(disconnect.get(), nullptr);
            link.handle = nullptr;
        }
    }
}
