/*
 * Carries out the shared steps of the acceptance tests: build a simulated lab, load the producer
 * inside it, list and open sensors, stream and stop. StartLab comes first because it fills the lab
 * and consumer members the later steps use; OpenTree then opens the interface and waits for the
 * sensors to be listed. The handle from OpenSensor leads to RemoteFeatures, and both feed
 * PrepareStream, StartAcquisition and StopAcquisition. LossRound runs that whole path and cuts the
 * connection in the middle. Helpers that return a value record a failure without ending the test,
 * so callers check the result.
 */
#include "tests/e2e/AcceptanceFixture.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace PovixE2e {

LabSensor MakeSensor(int index)
{
    const int host = 11 + index;
    char tag[8];
    std::snprintf(tag, sizeof tag, "%02X", host);
    LabSensor s = GenTLCore::Testing::MakeLabSensor("10.77.0." + std::to_string(host), tag);
    s.kova.identity.articleNumber = "7730";
    s.kova.identity.userString = "line " + std::to_string(host);
    return s;
}

std::string E2eTest::DeviceId(size_t i) const
{
    // at() throws for an index outside the lab. The text must equal the producer's ID exactly:
    // discovery compares it and OpenSensor opens by it.
    return specs.at(i).kova.identity.articleNumber + "_" + specs.at(i).kova.identity.serialNumber;
}

std::string E2eTest::Address(size_t i) const
{
    // Without a slash find() gives npos, and the whole text is returned.
    return specs.at(i).cidr.substr(0, specs.at(i).cidr.find('/'));
}

void E2eTest::StartLab(const std::vector<LabSensor> &sensors)
{
    std::string error;
    specs = sensors;
    ASSERT_TRUE(lab.Create(sensors, error)) << error;
    // A socket belongs to the network namespace of the thread that creates it, and new threads
    // inherit that namespace, so this thread enters the lab's host before the producer is loaded.
    // Members are destroyed in reverse order of declaration: consumer, namespace, lab.
    inHost.reset(new PovixNetns::ScopedNetns(lab.Host()));
    ASSERT_TRUE(inHost->Entered());
    gentl.reset(new Consumer());
    ASSERT_TRUE(gentl->Loaded()) << gentl->LoadError();
}

void E2eTest::OpenTree(const std::vector<size_t> &listed)
{
    E2E_ASSERT_OK(gentl->OpenSystem());
    E2E_ASSERT_OK(gentl->OpenInterface());
    ASSERT_TRUE(DiscoverUntilListed(DeviceIds(listed)));
}

std::set<std::string> E2eTest::DeviceIds(const std::vector<size_t> &listed) const
{
    std::set<std::string> ids;
    // An empty argument stands for the whole lab, so a test that expects no sensors has to pass an
    // empty set to DiscoverUntilListed itself.
    if (listed.empty()) {
        for (size_t i = 0; i < specs.size(); ++i)
            ids.insert(DeviceId(i));
    }
    for (size_t i : listed)
        ids.insert(DeviceId(i));
    return ids;
}

bool E2eTest::DiscoverUntilListed(const std::set<std::string> &expected, bool *changed, bool unchangedSince)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Starting from true lets a first matching update succeed at once. After a miss two matches in
    // a row are needed: miss, match, match returns on the third update, whose change flag then
    // describes an unchanged list. With unchangedSince false the first match is enough.
    bool before = unchangedSince;
    std::set<std::string> listed;
    // The clock is read after an update, so at least one runs and the last may end past the
    // deadline.
    do {
        bool c = false;
        const GC_ERROR rc = gentl->UpdateDevices(1000, &c);
        if (rc != GC_ERR_SUCCESS) {
            ADD_FAILURE() << "IFUpdateDeviceList: " << rc << " " << gentl->LastError();
            return false;
        }
        if (changed != nullptr)
            *changed = c;
        const std::vector<std::string> ids = gentl->DeviceIds();
        listed = std::set<std::string>(ids.begin(), ids.end());
        // Equality, not inclusion: an unexpected sensor keeps the loop going just as a missing one
        // does.
        const bool all = listed == expected;
        if (all && (before || !unchangedSince))
            return true;
        before = all;
    } while (std::chrono::steady_clock::now() < deadline);
    std::string text;
    for (const std::string &id : listed)
        text += " " + id;
    ADD_FAILURE() << "the device list holds" << text;
    return false;
}

DEV_HANDLE E2eTest::OpenSensor(size_t i, DEVICE_ACCESS_FLAGS flags)
{
    DEV_HANDLE device = nullptr;
    const GC_ERROR rc = gentl->OpenDevice(DeviceId(i), flags, device);
    EXPECT_EQ(rc, GC_ERR_SUCCESS) << "IFOpenDevice " << DeviceId(i) << ": " << gentl->LastError();
    return rc == GC_ERR_SUCCESS ? device : nullptr;
}

// Goes from device handle to port, from port to description text, and from that to a loaded
// engine; a failure at any step gives null. It changes no fixture member, and a stream test also
// calls it from a second thread.
std::unique_ptr<Features> E2eTest::RemoteFeatures(DEV_HANDLE device)
{
    PORT_HANDLE port = nullptr;
    if (gentl->G().DevGetPort(device, &port) != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "DevGetPort: " << gentl->LastError();
        return nullptr;
    }
    const Description d = gentl->ReadDescription(port);
    if (d.code != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "remote description: " << d.code << " " << gentl->LastError();
        return nullptr;
    }
    std::unique_ptr<Features> f(new Features(*gentl, port, d.text));
    if (!f->Loaded()) {
        ADD_FAILURE() << "the engine does not take the remote description: " << f->LoadError();
        return nullptr;
    }
    return f;
}

uint64_t E2eTest::PayloadSize(Features &remote, Stream &stream)
{
    GC_ERROR rc = GC_ERR_SUCCESS;
    // Needs an open stream, since the question goes to the stream's handle.
    const bool8_t defines = gentl->StreamValue<bool8_t>(stream.Handle(), STREAM_INFO_DEFINES_PAYLOADSIZE, &rc);
    if (rc != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "STREAM_INFO_DEFINES_PAYLOADSIZE: " << gentl->LastError();
        return 0;
    }
    if (defines != 0)
        return stream.PayloadSize();
    int64_t size = 0;
    const std::string problem = remote.Engine().GetInteger("PayloadSize", size);
    if (!problem.empty()) {
        ADD_FAILURE() << "PayloadSize: " << problem;
        return 0;
    }
    return uint64_t(size);
}

std::unique_ptr<Stream> E2eTest::PrepareStream(DEV_HANDLE device, Features &remote, uint32_t count)
{
    std::unique_ptr<Stream> s(new Stream(*gentl, device));
    GC_ERROR rc = s->Open();
    if (rc != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "DevOpenDataStream: " << gentl->LastError();
        return nullptr;
    }
    // The size is read here, so features that change the payload must be set before this call: a
    // start with buffers that are too small is refused.
    const uint64_t size = PayloadSize(remote, *s);
    if (size == 0) {
        ADD_FAILURE() << "no payload size";
        return nullptr;
    }
    rc = s->Announce(count, size);
    // Queues only what was announced; the check below reports a failure of either call.
    if (rc == GC_ERR_SUCCESS)
        rc = s->QueueAll();
    if (rc != GC_ERR_SUCCESS) {
        ADD_FAILURE() << "announce and queue: " << gentl->LastError();
        return nullptr;
    }
    return s;
}

void E2eTest::StartAcquisition(Features &remote, Stream &stream)
{
    // Parameters are locked before the stream starts, and the sensor is started last, so the host
    // is ready when the first data arrive.
    E2E_ASSERT_FEATURE(remote.Engine().SetInteger("TLParamsLocked", 1));
    E2E_ASSERT_OK(stream.Start());
    E2E_ASSERT_FEATURE(remote.Engine().Execute("AcquisitionStart"));
}

void E2eTest::StopAcquisition(Features &remote, Stream &stream)
{
    // Turns the engine's problem text into a return code for the macro. The checks here are
    // non-fatal, so a failed step does not keep the later ones from running.
    E2E_EXPECT_OK(remote.Engine().Execute("AcquisitionStop").empty() ? GC_ERR_SUCCESS : GC_ERR_ERROR);
    E2E_EXPECT_OK(stream.Stop());
    EXPECT_EQ(remote.Engine().SetInteger("TLParamsLocked", 0), "");
}

namespace {

size_t CountEntries(const char *dir)
{
    size_t n = 0;
    if (DIR *d = opendir(dir)) {
        // Skips "." and "..". A directory that cannot be opened counts as 0.
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace

// The directory's own descriptor is counted each time, so it cancels out.
size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
size_t Threads() { return CountEntries("/proc/self/task"); }

bool Eventually(const std::function<bool()> &done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so it runs at least once, and once more after a
    // sleep that passes the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ExpectEveryBufferBack(Consumer &gentl, Stream &stream, size_t held)
{
    const DS_HANDLE ds = stream.Handle();
    EXPECT_EQ(gentl.StreamValue<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED), stream.Buffers().size());
    // With 4 buffers announced and 1 held, queued and awaiting delivery must add up to 3.
    EXPECT_EQ(gentl.StreamValue<size_t>(ds, STREAM_INFO_NUM_QUEUED) +
                  gentl.StreamValue<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY) + held,
              stream.Buffers().size());
    EXPECT_EQ(gentl.StreamValue<bool8_t>(ds, STREAM_INFO_IS_GRABBING), 0);
    for (BUFFER_HANDLE b : stream.Buffers())
        EXPECT_EQ(gentl.BufferValue<bool8_t>(ds, b, BUFFER_INFO_IS_ACQUIRING), 0);
}

void E2eTest::LossRound(size_t i, uint64_t cutAfterBytes)
{
    PovixSim::SensorSimulator &sim = *lab.Sim(i);
    DEV_HANDLE device = OpenSensor(i);
    ASSERT_NE(device, nullptr);
    EVENT_HANDLE lost = nullptr;
    // Registered before streaming starts, so the loss cannot come ahead of the registration.
    E2E_ASSERT_OK(gentl->G().GCRegisterEvent(device, EVENT_MODULE, &lost));
    std::unique_ptr<Features> remote = RemoteFeatures(device);
    ASSERT_NE(remote, nullptr);
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 4);
    ASSERT_NE(stream, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    Delivered d;
    E2E_ASSERT_OK(stream->Wait(d, 10000));
    E2E_ASSERT_OK(stream->Queue(d.buffer));
    E2E_ASSERT_OK(stream->Wait(d, 10000));   // held by the consumer through the loss
    // Buffers completed and not yet taken when the sensor goes are delivered after the event.
    size_t waiting = 0;
    const auto filled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing is taken from the stream here, so finished buffers pile up until at least one is
    // waiting.
    while ((waiting = gentl->StreamValue<size_t>(stream->Handle(), STREAM_INFO_NUM_AWAIT_DELIVERY)) == 0 &&
           std::chrono::steady_clock::now() < filled)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(waiting, 1u);

    // Refusing comes before the cut; otherwise a new connection could be accepted in between.
    ASSERT_TRUE(sim.SetAcceptPolicy(PovixSim::AcceptPolicy::Refuse));
    sim.DropAfterBytes(cutAfterBytes, true);
    uint8_t event[512] = {};
    // In and out: the buffer's capacity goes in, and the event's size comes back for the
    // EventGetDataInfo calls.
    size_t size = sizeof event;
    E2E_ASSERT_OK(gentl->G().EventGetData(lost, event, &size, 10000));
    uint64_t id = 0;
    size_t idSize = sizeof id;
    INFO_DATATYPE type = 0;
    E2E_EXPECT_OK(gentl->G().EventGetDataInfo(lost, event, size, EVENT_DATA_NUMID, &type, &id, &idSize));
    EXPECT_EQ(id, 0xBBBBBB01u);
    uint8_t value[64] = {};
    size_t valueSize = sizeof value;
    E2E_EXPECT_OK(gentl->G().EventGetDataInfo(lost, event, size, EVENT_DATA_VALUE, &type, value, &valueSize));
    // Keeps the read of the last four bytes inside the array; a size of 12 reads bytes 8 to 11.
    ASSERT_GE(valueSize, 4u);
    EXPECT_EQ(LoadLE<uint32_t>(value + valueSize - 4), 0u) << "the device-lost event carries four zero bytes";
    for (size_t n = 0; n < waiting; ++n) {
        SCOPED_TRACE("buffer " + std::to_string(n + 1) + " of " + std::to_string(waiting) + " filled before the loss");
        Delivered before;
        E2E_ASSERT_OK(stream->Wait(before, 1000));
        EXPECT_FALSE(before.incomplete);
        E2E_EXPECT_OK(stream->Queue(before.buffer));
    }

    (void)remote->Engine().Execute("AcquisitionStop");   // the sensor is gone: may fail
    const auto start = std::chrono::steady_clock::now();
    E2E_EXPECT_OK(stream->Stop());
    EXPECT_LT(MsSince(start), 3000);
    ExpectEveryBufferBack(*gentl, *stream, 1);
    // Starts at a value other than the expected 0, so a call that writes nothing fails the check.
    uint64_t queued = 9;
    size_t queuedSize = sizeof queued;
    E2E_EXPECT_OK(gentl->G().EventGetInfo(lost, EVENT_NUM_IN_QUEUE, &type, &queued, &queuedSize));
    EXPECT_EQ(queued, 0u) << "one loss, one event";
    (void)remote->Engine().SetInteger("TLParamsLocked", 0);
    E2E_EXPECT_OK(stream->Close());
    stream.reset();
    remote.reset();
    E2E_EXPECT_OK(gentl->G().GCUnregisterEvent(device, EVENT_MODULE));
    E2E_EXPECT_OK(gentl->G().DevClose(device));
    EXPECT_EQ(sim.SessionCount(), 0u);
    // Lets the sensor be opened again, which the caller does right after this round.
    ASSERT_TRUE(sim.SetAcceptPolicy(PovixSim::AcceptPolicy::Accept));
}

PovixSim::ExpectedPoint E2eTest::Expected(size_t sensor, uint16_t pc, uint32_t column)
{
    // A local copy, so setting the counter leaves the simulator alone. Settings are read at each
    // call and must still be those the compared frame was made with.
    PovixSim::ContainerSpec spec = lab.Sim(sensor)->CurrentSpec();
    spec.pictureCounter = pc;
    return PovixSim::ExpectedPointAt(spec, column);
}

} // namespace PovixE2e
