// Reliability of the real PovixTL.cti: sensors lost mid-stream and back, round after round;
// a bounded soak of several sensors streaming while other consumer threads use their
// features; and an open device with a stopped stream that costs no processor time.
//
// Sizes: POVIX_E2E_LOSS_ROUNDS (default 5) rounds of loss and return, POVIX_E2E_SOAK_SECONDS
// (default 60) seconds of soak; the full runs use 50 rounds and longer soaks.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/ProcessUsage.h"
#include "tests/e2e/AcceptanceFixture.h"

namespace PovixE2e {
namespace {

int EnvCount(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    const int n = std::atoi(v);
    return n > 0 ? n : fallback;
}

class Reliability : public E2eTest
{
protected:
    void SetUp() override { POVIX_SKIP_WITHOUT_NETNS(); }
};

// Loss and return, round after round: each round opens the sensor, streams, has its TCP side
// cut at a different point of the stream, and checks the one device-lost event, the prompt
// stop with every buffer in one place and the close (LossRound). Between rounds the process
// keeps the threads and descriptors it had after the first round, and no connection stays.
TEST_F(Reliability, LossAndReturnRounds)
{
    const int rounds = EnvCount("POVIX_E2E_LOSS_ROUNDS", 5);
    ASSERT_NO_FATAL_FAILURE(StartLab({MakeSensor(0)}));
    ASSERT_NO_FATAL_FAILURE(OpenTree());
    PovixSim::SensorSimulator &sim = *lab.Sim(0);
    size_t threads = 0, descriptors = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Cuts fall anywhere in a container: its header, a part, the CRC.
        ASSERT_NO_FATAL_FAILURE(LossRound(0, 1 + uint64_t(round) * 7919 % 40000));
        EXPECT_TRUE(sim.WaitForSessionCount(0, 5000));
        if (round == 0) {
            threads = Threads();
            descriptors = OpenDescriptors();
            continue;
        }
        EXPECT_TRUE(Eventually([&] { return Threads() == threads; })) << Threads() << " threads, " << threads;
        EXPECT_EQ(OpenDescriptors(), descriptors);
        if (HasFailure())
            return;
    }
    std::printf("%d rounds of loss and return in %.1f s\n", rounds, double(MsSince(start)) / 1000);
}

// What one sensor's streaming thread saw.
struct StreamTally
{
    uint64_t runs = 0;
    uint64_t frames = 0;       // received by the consumer
    uint64_t idGaps = 0;       // frame IDs skipped: frames the producer acquired and dropped
    uint64_t acquired = 0;     // STREAM_INFO_NUM_STARTED at the end
    uint64_t dropped = 0;      // STREAM_INFO_NUM_UNDERRUN at the end
    std::string firstProblem;
};

// A bounded soak: three sensors stream; for each one a thread starts, receives frames and
// stops the stream again and again, while another thread reads and writes features of the
// same device through an engine of its own. Nothing may be lost: after every stop every
// buffer is in one place, every frame the producer acquired reaches the consumer or is
// counted as dropped (a consumer too slow for the frame rate, which a loaded machine can
// make), and every feature access succeeds.
TEST_F(Reliability, SoakOfSensorsStreamingWhileFeaturesAreUsed)
{
    const int seconds = EnvCount("POVIX_E2E_SOAK_SECONDS", 60);
    const size_t sensors = 3;
    std::vector<LabSensor> spec;
    for (size_t i = 0; i < sensors; ++i)
        spec.push_back(MakeSensor(int(i)));
    ASSERT_NO_FATAL_FAILURE(StartLab(spec));
    ASSERT_NO_FATAL_FAILURE(OpenTree());
    std::vector<DEV_HANDLE> devices;
    for (size_t i = 0; i < sensors; ++i) {
        devices.push_back(OpenSensor(i));
        ASSERT_NE(devices.back(), nullptr);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<StreamTally> tallies(sensors);
    std::vector<uint64_t> featureAccesses(sensors, 0);
    std::vector<std::string> featureProblems(sensors);
    std::vector<std::thread> threads;
    const PovixNetns::Netns &host = lab.Host();
    for (size_t i = 0; i < sensors; ++i) {
        threads.emplace_back([&, i] {
            PovixNetns::ScopedNetns in(host);
            StreamTally &t = tallies[i];
            auto problem = [&t](const std::string &what) {
                if (t.firstProblem.empty())
                    t.firstProblem = what;
            };
            std::unique_ptr<Features> remote = RemoteFeatures(devices[i]);
            if (remote == nullptr)
                return problem("no remote features");
            GenTLCore::Testing::GenApiEngine &e = remote->Engine();
            // The profiles' width follows Region0's, where Width is not locked.
            if (!e.SetEnumeration("RegionSelector", "Region0").empty() || !e.SetInteger("Width", 1024).empty() ||
                !e.SetEnumeration("RegionSelector", "Scan3dExtraction0").empty() ||
                !e.SetInteger("Height", 4).empty() || !e.SetFloat("AcquisitionLineRate", 500).empty())
                return problem("set-up: " + gentl->LastError());
            std::unique_ptr<Stream> stream = PrepareStream(devices[i], *remote, 16);
            if (stream == nullptr)
                return problem("no stream");
            const DS_HANDLE ds = stream->Handle();
            uint64_t lastId = 0;
            auto take = [&](const Delivered &d) {
                if (d.frameId <= lastId)
                    problem("frame ID " + std::to_string(d.frameId) + " after " + std::to_string(lastId));
                t.idGaps += d.frameId - lastId - 1;
                lastId = d.frameId;
                ++t.frames;
                if (stream->Queue(d.buffer) != GC_ERR_SUCCESS)
                    problem("queue: " + gentl->LastError());
            };
            while (std::chrono::steady_clock::now() < deadline && t.firstProblem.empty()) {
                if (!e.SetInteger("TLParamsLocked", 1).empty() || stream->Start() != GC_ERR_SUCCESS ||
                    !e.Execute("AcquisitionStart").empty()) {
                    problem("start: " + gentl->LastError());
                    break;
                }
                ++t.runs;
                lastId = 0;
                for (int f = 0; f < 25 && t.firstProblem.empty(); ++f) {
                    Delivered d;
                    if (stream->Wait(d, 10000) != GC_ERR_SUCCESS)
                        problem("frame " + std::to_string(f) + ": " + gentl->LastError());
                    else
                        take(d);
                }
                if (!e.Execute("AcquisitionStop").empty() || stream->Stop() != GC_ERR_SUCCESS)
                    problem("stop: " + gentl->LastError());
                // Frames delivered before the stop are still the consumer's to take.
                for (Delivered d; stream->Wait(d, 0) == GC_ERR_SUCCESS;)
                    take(d);
                const size_t queued = gentl->StreamValue<size_t>(ds, STREAM_INFO_NUM_QUEUED);
                if (queued != stream->Buffers().size())
                    problem(std::to_string(queued) + " of " + std::to_string(stream->Buffers().size()) +
                            " buffers queued again after a stop");
                e.SetInteger("TLParamsLocked", 0);
            }
            t.acquired = gentl->StreamValue<uint64_t>(ds, STREAM_INFO_NUM_STARTED);
            t.dropped = gentl->StreamValue<uint64_t>(ds, STREAM_INFO_NUM_UNDERRUN);
            stream->Close();
        });
        threads.emplace_back([&, i] {
            PovixNetns::ScopedNetns in(host);
            std::unique_ptr<Features> remote = RemoteFeatures(devices[i]);
            if (remote == nullptr) {
                featureProblems[i] = "no remote features";
                return;
            }
            GenTLCore::Testing::GenApiEngine &e = remote->Engine();
            double value = 0;
            int64_t integer = 0;
            std::string text;
            for (int n = 0; std::chrono::steady_clock::now() < deadline && featureProblems[i].empty(); ++n) {
                std::string p = e.GetFloat("ExposureTime", value);
                if (p.empty())
                    p = e.SetFloat("ExposureTime", 100 + n % 50);
                if (p.empty())
                    p = e.GetFloat("DeviceTemperature", value);
                if (p.empty())
                    p = e.GetInteger("PayloadSize", integer);
                if (p.empty())
                    p = e.GetString("DeviceSerialNumber", text);
                if (p.empty())
                    p = e.SetInteger("SignalStrengthMin", 10 + n % 20);
                if (!p.empty())
                    featureProblems[i] = p + " (" + gentl->LastError() + ")";
                featureAccesses[i] += 6;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    for (size_t i = 0; i < sensors; ++i) {
        SCOPED_TRACE("sensor " + std::to_string(i));
        const StreamTally &t = tallies[i];
        EXPECT_EQ(t.firstProblem, "");
        EXPECT_EQ(featureProblems[i], "");
        EXPECT_EQ(t.acquired, t.frames + t.dropped) << "a frame neither delivered nor counted as dropped";
        EXPECT_LE(t.idGaps, t.dropped);
        EXPECT_GT(t.runs, 1u);
        EXPECT_GT(featureAccesses[i], 6u);
        std::printf("sensor %zu: %llu runs, %llu frames acquired, %llu received, %llu dropped (no buffer queued), "
                    "%llu feature accesses in %d s\n",
                    i, (unsigned long long)t.runs, (unsigned long long)t.acquired, (unsigned long long)t.frames,
                    (unsigned long long)t.dropped, (unsigned long long)featureAccesses[i], seconds);
        E2E_EXPECT_OK(gentl->G().DevClose(devices[i]));
    }
}

// An open device with an open, stopped stream and announced buffers costs no processor time:
// the watchdog, transport and stream threads block. Over three seconds the whole process
// (producer and simulated sensor) uses well under a tenth of that.
TEST_F(Reliability, IdleDeviceCostsNoProcessorTime)
{
    ASSERT_NO_FATAL_FAILURE(StartLab({MakeSensor(0)}));
    ASSERT_NO_FATAL_FAILURE(OpenTree());
    DEV_HANDLE device = OpenSensor(0);
    ASSERT_NE(device, nullptr);
    std::unique_ptr<Features> remote = RemoteFeatures(device);
    ASSERT_NE(remote, nullptr);
    std::unique_ptr<Stream> stream = PrepareStream(device, *remote, 4);
    ASSERT_NE(stream, nullptr);
    // One run first, so every thread the stream has made has run and stopped.
    ASSERT_NO_FATAL_FAILURE(StartAcquisition(*remote, *stream));
    Delivered d;
    E2E_ASSERT_OK(stream->Wait(d, 10000));
    E2E_ASSERT_OK(stream->Queue(d.buffer));
    StopAcquisition(*remote, *stream);

    const double before = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = ProcessCpuSeconds() - before;
    const double wall = double(MsSince(start)) / 1000;
    std::printf("idle: %.1f ms of processor time in %.2f s (%.3f %% of one core)\n", cpu * 1000, wall,
                100 * cpu / wall);
    EXPECT_LT(cpu, 0.3) << "an idle device must not use the processor";
    E2E_EXPECT_OK(stream->Close());
    E2E_EXPECT_OK(gentl->G().DevClose(device));
}

} // namespace
} // namespace PovixE2e
