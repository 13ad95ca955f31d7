// Connects to a sensor through the SDK's flat functions, sets the line time,
// reads a few hundred profiles and reports the profile rate and a few points.
//
//   ostrek-demo [ip] [port] [profiles] [lineTimeUs]
//   (defaults 127.0.0.1 32001 500 500)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"

namespace {

constexpr int kColumns = 2048;

int Send(void *handle, const std::string &command)
{
    std::vector<char> text(command.begin(), command.end());
    text.push_back('\0');
    return Ostrek_WriteData(handle, text.data(), int(command.size()));
}

bool WaitReady(void *handle, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    std::string ip = argc > 1 ? argv[1] : "127.0.0.1";
    std::string port = argc > 2 ? argv[2] : "32001";
    const int wanted = argc > 3 ? std::atoi(argv[3]) : 500;
    const int lineTimeUs = argc > 4 ? std::atoi(argv[4]) : 500;
    if (wanted <= 0 || lineTimeUs <= 0) {
        std::fprintf(stderr, "usage: ostrek-demo [ip] [port] [profiles > 0] [lineTimeUs > 0]\n");
        return 2;
    }

    unsigned char version[16] = {};
    Ostrek_GetVersion(version, sizeof version);
    std::printf("Ostrek SDK %s, sensor %s:%s\n", reinterpret_cast<char *>(version), ip.c_str(), port.c_str());

    void *handle = Ostrek_Connect(ip.data(), port.data(), 0);
    if (!handle) {
        std::fprintf(stderr, "connect refused by the SDK\n");
        return 1;
    }
    // The link comes up on the transport thread; ready once the sensor's
    // linearisation table has arrived.
    if (!WaitReady(handle, 10000)) {
        std::fprintf(stderr, "sensor not ready within 10 s\n");
        Ostrek_Disconnect(handle);
        return 1;
    }
    std::printf("connected and ready\n");

    Send(handle, "SetAcquisitionLineTime=" + std::to_string(lineTimeUs) + "\r");
    Send(handle, "SetAcquisitionStart\r");

    std::vector<double> x(kColumns), z(kColumns);
    std::vector<int> intensity(kColumns), width(kColumns);
    int read = 0;
    int failures = 0;
    int firstCounter = -1;
    int lastCounter = -1;
    int points = 0;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
    while (read < wanted && failures < 5) {
        unsigned int encoder = 0;
        int counter = 0;
        const int n = Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), width.data(), kColumns,
                                            &encoder, nullptr, 1000, nullptr, 0, &counter);
        if (n <= 0) {
            ++failures;
            continue;
        }
        last = std::chrono::steady_clock::now();
        if (read == 0) {
            first = last;
            firstCounter = counter;
        }
        lastCounter = counter;
        points = n;
        if (read == 0 || read == wanted - 1) {
            std::printf("profile %d (picture counter %d, %d points):\n", read, counter, n);
            for (int c : {0, n / 4, n / 2, 3 * n / 4, n - 1})
                std::printf("  point %4d: X %9.4f mm  Z %9.4f mm  intensity %4d  width %2d\n", c, x[size_t(c)],
                            z[size_t(c)], intensity[size_t(c)], width[size_t(c)]);
        }
        ++read;
    }

    Send(handle, "SetAcquisitionStop\r");
    Ostrek_Disconnect(handle);

    if (read < 2) {
        std::fprintf(stderr, "only %d profiles received\n", read);
        return 1;
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    std::printf("%d profiles of %d points; %.0f profiles/s measured (line time %d us: %.0f/s expected); "
                "picture counters %d..%d\n",
                read, points, (read - 1) / seconds, lineTimeUs, 1e6 / lineTimeUs, firstCounter, lastCounter);
    return 0;
}
