// The SDK's receive path beside a plain receiver, on loopback TCP, in the
// same run: a sender thread streams the same 12.8 KB profile containers
// (2048 linearised points) as fast as the receiver takes them.
//  - bare: one thread receives into a 64 KiB block and copies every byte once;
//  - SDK: a connection (Ostrek_Connect, the table sent first) receives them,
//    checks each CRC and stores each in its FIFO; a reader takes every entry
//    (Ostrek_GetXZIExtended with a 16-byte raw buffer, so no decoding).
// Reported: processor time per container of the receiving side (the
// process's time less the sender thread's), each side's, and their ratio.
// The goal is the ratio: what the SDK adds to the bare cost of the bytes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"
#include "tests/LoopbackSocket.h"
#include "tests/ProcessUsage.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

using namespace PovixSim;

namespace {

constexpr int kContainers = 20000;
constexpr size_t kBlock = 65536;

// 64 containers with picture counters 0 to 63, back to back.
struct Stream
{
    Bytes bytes;
    size_t containerBytes = 0;
    static constexpr int kCount = 64;

    Stream()
    {
        ContainerSpec spec;
        spec.profileKind = ProfileKind::Linearised;
        for (int n = 0; n < kCount; ++n) {
            spec.pictureCounter = uint16_t(n);
            const Bytes c = BuildDataContainer(spec);
            containerBytes = c.size();
            bytes.insert(bytes.end(), c.begin(), c.end());
        }
    }
};

class Listener
{
public:
    Listener()
    {
        fd = OpenLoopbackSocket(SOCK_STREAM, port);
        listen(fd, 1);
    }
    ~Listener() { close(fd); }
    int Accept() { return accept(fd, nullptr, nullptr); }

    int fd = -1;
    uint16_t port = 0;
};

bool SendAll(int fd, const uint8_t *data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= size_t(sent);
    }
    return true;
}

// Sends kContainers containers of the stream; the thread's processor time goes to cpu.
void SendContainers(int fd, const Stream &stream, double &cpu)
{
    const double start = ThreadCpuSeconds();
    for (int sent = 0; sent < kContainers; sent += Stream::kCount) {
        const int n = std::min(Stream::kCount, kContainers - sent);
        if (!SendAll(fd, stream.bytes.data(), size_t(n) * stream.containerBytes))
            break;
    }
    cpu = ThreadCpuSeconds() - start;
}

// Processor seconds of the receiving side for kContainers containers.
double BareReceive(const Stream &stream)
{
    Listener listener;
    double senderCpu = 0;
    std::thread sender([&] {
        const int fd = listener.Accept();
        SendContainers(fd, stream, senderCpu);
        close(fd);
    });
    const double before = ProcessCpuSeconds();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener.port);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    std::vector<uint8_t> block(kBlock), copy(kBlock);
    const size_t total = size_t(kContainers) * stream.containerBytes;
    size_t got = 0;
    while (got < total) {
        const ssize_t n = recv(fd, block.data(), kBlock, 0);
        if (n <= 0)
            break;
        std::memcpy(copy.data(), block.data(), size_t(n));
        benchmark::DoNotOptimize(copy.data());
        got += size_t(n);
    }
    close(fd);
    sender.join();
    return got == total ? ProcessCpuSeconds() - before - senderCpu : -1.0;
}

double SdkReceive(const Stream &stream)
{
    Listener listener;
    std::atomic<bool> ready{false};
    double senderCpu = 0;
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        const int fd = listener.Accept();
        AffineMap map;
        TableLayout layout;
        const Bytes frame = BuildLinearisationFrame(BuildLin1ddTable(map, layout));
        if (!SendAll(fd, frame.data(), frame.size()))
            failed = true;
        while (!ready.load() && !failed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!failed.load())
            SendContainers(fd, stream, senderCpu);
        // The link-up commands the connection sent sit unread; closing ends the stream.
        shutdown(fd, SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(fd);
    });
    std::string port = std::to_string(listener.port);
    const char ip[] = "127.0.0.1";
    void *handle = Ostrek_Connect(ip, port.data(), 0);
    bool up = false;
    for (int n = 0; handle && n < 5000 && !up; ++n) {
        int status = 0;
        up = Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3;
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!up) {
        failed = true;
        sender.join();
        if (handle)
            Ostrek_Disconnect(handle);
        return -1.0;
    }
    const double before = ProcessCpuSeconds();
    ready = true;
    unsigned char raw[16];
    int read = 0;
    while (read < kContainers) {
        const int n = Ostrek_GetXZIExtended(handle, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 10000,
                                            raw, int(sizeof raw), nullptr);
        if (n != int(sizeof raw))
            break;
        ++read;
    }
    const double cpu = ProcessCpuSeconds() - before;
    sender.join();
    Ostrek_Disconnect(handle);
    return read == kContainers ? cpu - senderCpu : -1.0;
}

void BM_LoopbackReceive(benchmark::State &state)
{
    const Stream stream;
    double bare = 0, sdk = 0;
    int runs = 0;
    for (auto _ : state) {
        const double b = BareReceive(stream);
        const double s = SdkReceive(stream);
        if (b < 0 || s < 0) {
            state.SkipWithError("a stream did not arrive whole");
            return;
        }
        bare += b;
        sdk += s;
        ++runs;
    }
    const double containers = double(runs) * kContainers;
    state.counters["bare_us"] = bare / containers * 1e6;
    state.counters["sdk_us"] = sdk / containers * 1e6;
    state.counters["ratio"] = bare > 0 ? sdk / bare : 0.0;
    state.counters["bytes"] = double(stream.containerBytes);
}

} // namespace

BENCHMARK(BM_LoopbackReceive)->Iterations(3)->Unit(benchmark::kMillisecond);
