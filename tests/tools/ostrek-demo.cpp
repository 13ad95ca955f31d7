// Connects to a sensor through the SDK's flat functions, sets the line time,
// reads the asked number of profiles and reports the rate they arrived at, a
// few points and any profiles lost on the way.
//
//   ostrek-demo [ip] [port] [profiles] [lineTimeUs]
//   (defaults 127.0.0.1 32001 500 500)
//
// Exit status 0 only when every asked profile came; 1 otherwise (the reason
// is printed); 2 for bad arguments.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sdk/Ostrek.h"

// Beside this file, not installed: found from here also when the demo is built on its own.
#include "OstrekDemoArguments.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kColumns = 2048;
constexpr int kReadTimeoutMs = 1000;
// Time-outs are retried while data flow; this long without any profile is a
// sensor that stopped delivering.
constexpr int kStallMs = 5000;

int Send(void *handle, const std::string &command)
{
    return Ostrek_WriteData(handle, command.c_str(), int(command.size()));
}

bool WaitReady(void *handle, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        if (Ostrek_GetConnectStatus(handle, &status) == 0 && status == 3)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Profile
{
    std::vector<double> x = std::vector<double>(kColumns);
    std::vector<double> z = std::vector<double>(kColumns);
    std::vector<int> intensity = std::vector<int>(kColumns);
    std::vector<int> width = std::vector<int>(kColumns);
    int counter = 0;

    int Read(void *handle, int timeoutMs)
    {
        unsigned int encoder = 0;
        return Ostrek_GetXZIExtended(handle, x.data(), z.data(), intensity.data(), width.data(), kColumns, &encoder,
                                     nullptr, timeoutMs, nullptr, 0, &counter);
    }

    void Print(int index, int points) const
    {
        std::printf("profile %d (picture counter %d, %d points):\n", index, counter, points);
        for (int c : {0, points / 4, points / 2, 3 * points / 4, points - 1})
            std::printf("  point %4d: X %9.4f mm  Z %9.4f mm  intensity %4d  width %2d\n", c, x[size_t(c)],
                        z[size_t(c)], intensity[size_t(c)], width[size_t(c)]);
    }
};

constexpr int kReadyTimeoutMs = 10000;

} // namespace

int main(int argc, char **argv)
{
    // The arguments are all read before anything is started: a bad one is named and nothing
    // connects.
    const std::string usage = PovixTools::DemoUsage();
    PovixTools::DemoCommandLine line;
    const int status = PovixTools::ReadArguments(argc, argv, {}, PovixTools::DemoArguments(line), usage.c_str());
    if (status >= 0)
        return status;   // --help, or a refused command line
    const std::string &ip = line.ip;
    const std::string &port = line.port;
    const int wanted = line.profiles;
    const int lineTimeUs = line.lineTimeUs;

    unsigned char version[16] = {};
    Ostrek_GetVersion(version, sizeof version);
    // Said before the wait, and at once even into a pipe: the wait may last its whole time-out.
    std::printf("Ostrek SDK %s: connecting to the sensor at %s, TCP port %s (waiting up to %d s for it)\n",
                reinterpret_cast<char *>(version), ip.c_str(), port.c_str(), kReadyTimeoutMs / 1000);
    std::fflush(stdout);

    void *handle = Ostrek_Connect(ip.c_str(), port.c_str(), 0);
    if (!handle) {
        std::fprintf(stderr, "connect to %s:%s refused by the SDK (an IPv4 address and a port 1 to 65535 are needed)\n",
                     ip.c_str(), port.c_str());
        return 1;
    }
    // The link comes up on the transport thread; ready once the sensor's
    // linearisation table has arrived.
    if (!WaitReady(handle, kReadyTimeoutMs)) {
        std::fprintf(stderr,
                     "no sensor ready at %s:%s within %d s: is a sensor (or povix-sim) listening there?\n",
                     ip.c_str(), port.c_str(), kReadyTimeoutMs / 1000);
        Ostrek_Disconnect(handle);
        return 1;
    }
    std::printf("connected and ready\n");

    Send(handle, "SetAcquisitionLineTime=" + std::to_string(lineTimeUs) + "\r");
    Ostrek_ResetDllFiFo(handle);  // nothing from before this acquisition
    Send(handle, "SetAcquisitionStart\r");

    // Arrival times: a profile read after the FIFO was found empty (the read
    // had to wait) arrived when the read returned; profiles read at once
    // were buffered and are counted, not timed. The picture counter counts
    // what the sensor sent in between, also profiles lost on the way.
    Profile p;
    int read = 0;
    int invalid = 0;
    long lost = 0;
    long sent = 0;           // the sensor's profiles since the first one read
    int lastCounter = -1;
    long firstTimed = -1;    // sent at the first and the last timed arrival
    long lastTimed = -1;
    Clock::time_point firstArrival;
    Clock::time_point lastArrival;
    Clock::time_point lastProgress = Clock::now();
    std::string failure;
    int points = 0;
    while (read < wanted) {
        int n = p.Read(handle, 0);
        bool timed = false;
        if (n == -1) {
            n = p.Read(handle, kReadTimeoutMs);
            timed = n > 0;
        }
        const Clock::time_point now = Clock::now();
        if (n == -1) {
            // A time-out is no failure while profiles come.
            if (now - lastProgress >= std::chrono::milliseconds(kStallMs)) {
                failure = "no profile for " + std::to_string(kStallMs / 1000) + " s";
                break;
            }
            continue;
        }
        if (n == 0) {
            ++invalid;  // an entry without a valid profile
            lastProgress = now;
            continue;
        }
        if (n < 0) {
            failure = "profile read failed with " + std::to_string(n) +
                      (n == -2 ? " (the sensor's table is gone: link lost?)" : "");
            break;
        }
        lastProgress = now;
        if (lastCounter >= 0) {
            const int step = (p.counter - lastCounter) & 0xFFFF;
            lost += step - 1;
            sent += step;
        }
        lastCounter = p.counter;
        if (timed) {
            if (firstTimed < 0) {
                firstTimed = sent;
                firstArrival = now;
            }
            lastTimed = sent;
            lastArrival = now;
        }
        points = n;
        if (read == 0 || read == wanted - 1)
            p.Print(read, n);
        ++read;
    }

    Send(handle, "SetAcquisitionStop\r");
    Ostrek_Disconnect(handle);

    std::printf("%d of %d profiles of %d points received", read, wanted, points);
    if (lost > 0)
        std::printf(", %ld lost on the way (picture counter gaps: this program read slower than they came)", lost);
    if (invalid > 0)
        std::printf(", %d entries without a valid profile", invalid);
    std::printf("\n");

    const double asked = 1e6 / lineTimeUs;
    const double seconds = std::chrono::duration<double>(lastArrival - firstArrival).count();
    if (lastTimed > firstTimed && seconds > 0.0) {
        const double rate = (lastTimed - firstTimed) / seconds;
        std::printf("%.0f profiles/s came (line time %d us asks for %.0f/s)\n", rate, lineTimeUs, asked);
        if (rate < 0.9 * asked)
            std::printf("fewer profiles per second reached this program than the line time of %d us asks "
                        "for: %.0f/s instead of %.0f/s (measured where it read them: a busy host, the network "
                        "or the sensor can each hold them back)\n",
                        lineTimeUs, rate, asked);
    } else if (read > 1) {
        // Every profile was already waiting when it was read: they came
        // faster than this program read them.
        std::printf("profiles came faster than they were read; their arrival rate is unknown\n");
    }

    if (!failure.empty())
        std::fprintf(stderr, "stopped after %d of %d profiles: %s\n", read, wanted, failure.c_str());
    if (read < wanted)
        return 1;
    return 0;
}
