// A small GenTL consumer: loads a producer (.cti) with dlopen, as any GenTL application does,
// finds the sensors on the interface's networks, opens one, sets the line rate and the frame
// height through the remote device's registers (found by name in its GenApi description),
// streams a few frames and prints the rates and some X, Z and intensity values read through
// the buffer and part information.
//
//   povix-consumer <PovixTL.cti> [--device ID | --device "#ip#A.B.C.D"] [--frames N]
//                  [--line-rate HZ] [--height PROFILES] [--discovery-ms MS]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "tests/tools/ConsumerSession.h"
#include "tests/tools/ConsumerArguments.h"

using namespace PovixConsumer;

namespace {

const char *AccessWord(int32_t status)
{
    switch (status) {
    case DEVICE_ACCESS_STATUS_READWRITE: return "free";
    case DEVICE_ACCESS_STATUS_READONLY: return "read-only";
    case DEVICE_ACCESS_STATUS_NOACCESS: return "not reachable";
    case DEVICE_ACCESS_STATUS_BUSY: return "busy";
    case DEVICE_ACCESS_STATUS_OPEN_READWRITE: return "open";
    case DEVICE_ACCESS_STATUS_OPEN_READONLY: return "open read-only";
    default: return "unknown";
    }
}

const char *FormatName(uint64_t pfnc)
{
    switch (pfnc) {
    case GENTL_PFNC_Mono8: return "Mono8";
    case GENTL_PFNC_Mono10: return "Mono10";
    case GENTL_PFNC_Mono16: return "Mono16";
    case GENTL_PFNC_Coord3D_ABC32f: return "Coord3D_ABC32f";
    case GENTL_PFNC_Coord3D_ABC16: return "Coord3D_ABC16";
    case GENTL_PFNC_Coord3D_C16: return "Coord3D_C16";
    default: return "other";
    }
}

/// The range part (3D data) and the intensity part (2D data) of a frame, by their types.
void PickParts(const FrameView &frame, const PartView *&range, const PartView *&intensity)
{
    range = intensity = nullptr;
    for (const PartView &p : frame.parts) {
        const bool is3d = p.dataType == PART_DATATYPE_3D_IMAGE || p.format == GENTL_PFNC_Coord3D_ABC32f ||
                          p.format == GENTL_PFNC_Coord3D_ABC16 || p.format == GENTL_PFNC_Coord3D_C16;
        if (is3d && range == nullptr)
            range = &p;
        else if (!is3d && intensity == nullptr)
            intensity = &p;
    }
}

/// Point \a column of the first row: X and Z (as the format carries them) and the intensity.
void PrintPoint(const PartView *range, const PartView *intensity, uint64_t column)
{
    std::printf("    column %5llu:", (unsigned long long)column);
    if (range != nullptr && range->base != nullptr) {
        if (range->format == GENTL_PFNC_Coord3D_ABC32f && (column + 1) * 12 <= range->size) {
            float p[3];
            std::memcpy(p, range->base + column * 12, sizeof p);
            std::printf("  X %9.3f mm  Z %9.3f mm", p[0], p[2]);
        } else if (range->format == GENTL_PFNC_Coord3D_ABC16 && (column + 1) * 6 <= range->size) {
            uint16_t p[3];
            std::memcpy(p, range->base + column * 6, sizeof p);
            std::printf("  X %6u  Z %6u (raw)", p[0], p[2]);
        } else if ((column + 1) * 2 <= range->size) {
            uint16_t z = 0;
            std::memcpy(&z, range->base + column * 2, sizeof z);
            std::printf("  Z %6u (raw)", z);
        }
    }
    if (intensity != nullptr && intensity->base != nullptr) {
        // A PFNC value carries its bits per pixel in bits 16 to 23.
        const uint64_t bits = (intensity->format >> 16) & 0xFF;
        if (bits == 16 && (column + 1) * 2 <= intensity->size) {
            uint16_t i = 0;
            std::memcpy(&i, intensity->base + column * 2, sizeof i);
            std::printf("  intensity %5u", i);
        } else if (column < intensity->size) {
            std::printf("  intensity %5u", intensity->base[column]);
        }
    }
    std::printf("\n");
}

// Device list updates before the consumer gives up on finding its sensor.
constexpr int kDiscoveryRounds = 5;

} // namespace

int main(int argc, char **argv)
{
    using namespace PovixTools;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string usage = ConsumerUsage();
    ConsumerCommandLine line;
    const std::vector<Argument> file = ConsumerFile(line), options = ConsumerOptions(line);
    // The producer's file comes first: an option there (or nothing) is refused, unless the
    // command line asks for the usage.
    bool help = false;
    for (int i = 1; i < argc; ++i)
        help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    if (!help && (argc < 2 || FindArgument(options, argv[1]) != nullptr))
        return RefuseArguments("the producer's file (PovixTL.cti) must come first", usage.c_str());
    const int status = ReadArguments(argc, argv, options, file, usage.c_str());
    if (status >= 0)
        return status;
    const std::string cti = line.cti;
    std::string wanted = line.device;
    const long long frames = line.frames, height = line.height, discoveryMs = line.discoveryMs;
    const double lineRate = line.lineRate;

    Session s(cti);
    auto fail = [&](const char *step) {
        std::fprintf(stderr, "povix-consumer: %s: %s\n", step, s.Error().c_str());
        return 1;
    };
    if (!s.Error().empty())
        return fail("loading");
    if (!s.OpenSystem() || !s.OpenInterface(0))
        return fail("system");

    // A discovery reply is a datagram and may come late on a busy host or network:
    // ask again a few times before saying that no sensor is there.
    std::vector<DeviceEntry> devices;
    auto found = [&] {
        if (wanted.rfind("#ip#", 0) == 0)
            return true;  // opened by its address: needs no discovery
        for (const DeviceEntry &d : devices)
            if (wanted.empty() ? d.accessStatus == DEVICE_ACCESS_STATUS_READWRITE : d.id == wanted)
                return true;
        return false;
    };
    for (int round = 0; round < kDiscoveryRounds; ++round) {
        if (!s.ListDevices(devices, uint64_t(discoveryMs)))
            return fail("device list");
        if (found())
            break;
    }
    std::printf("%zu device(s) found\n", devices.size());
    for (const DeviceEntry &d : devices)
        std::printf("  %s: %s %s, serial %s, name \"%s\", %s\n", d.id.c_str(), d.vendor.c_str(), d.model.c_str(),
                    d.serial.c_str(), d.userName.c_str(), AccessWord(d.accessStatus));
    if (wanted.empty()) {
        for (const DeviceEntry &d : devices)
            if (d.accessStatus == DEVICE_ACCESS_STATUS_READWRITE && wanted.empty())
                wanted = d.id;
        if (wanted.empty()) {
            std::fprintf(stderr, "povix-consumer: no free device found\n");
            return 1;
        }
    }
    if (!s.OpenDevice(wanted))
        return fail("open");
    std::printf("Opened %s\n", wanted.c_str());

    // Parts are read here through the multi-part buffer information, not as a GenDC
    // container: GenDC streaming off where the device offers it.
    RegisterFeature genDC;
    if (s.Feature("GenDCStreamingMode", genDC) && !s.SetEnumeration("GenDCStreamingMode", "Off"))
        return fail("GenDC streaming");
    // The frame height counts profiles in the profile region.
    double rate = 0;
    int64_t rows = 0;
    if (!s.SetEnumeration("RegionSelector", "Scan3dExtraction0") || !s.SetInteger("Height", height) ||
        !s.SetFloat("AcquisitionLineRate", lineRate) || !s.GetInteger("Height", rows) ||
        !s.GetFloat("AcquisitionLineRate", rate))
        return fail("features");
    std::printf("Line rate %.1f Hz, frame height %lld profiles\n", rate, (long long)rows);

    uint64_t payload = 0;
    if (!s.OpenStream() || !s.PayloadSize(payload) || !s.AnnounceAndQueue(4, payload) || !s.Start())
        return fail("stream");
    std::printf("Streaming, payload %llu bytes per frame\n", (unsigned long long)payload);

    FrameView frame;
    std::chrono::steady_clock::time_point first, last;
    long received = 0;
    uint64_t profiles = 0;
    for (long n = 0; n < frames; ++n) {
        if (!s.WaitFrame(frame, 10000))
            return fail("frame");
        last = std::chrono::steady_clock::now();
        if (received == 0) {
            first = last;
            std::printf("First frame %llu, payload type %llu, %zu part(s):\n", (unsigned long long)frame.frameId,
                        (unsigned long long)frame.payloadType, frame.parts.size());
            for (const PartView &p : frame.parts)
                std::printf("    %s (0x%08llx) %llu x %llu, %llu bytes\n", FormatName(p.format),
                            (unsigned long long)p.format, (unsigned long long)p.width,
                            (unsigned long long)p.height, (unsigned long long)p.size);
        } else {
            const PartView *range = nullptr, *intensity = nullptr;
            PickParts(frame, range, intensity);
            profiles += range != nullptr ? range->height : 0;
        }
        ++received;
        if (n + 1 == frames) {
            const PartView *range = nullptr, *intensity = nullptr;
            PickParts(frame, range, intensity);
            const uint64_t width = range != nullptr ? range->width : intensity != nullptr ? intensity->width : 0;
            std::printf("Frame %llu, first profile:\n", (unsigned long long)frame.frameId);
            for (uint64_t column : {uint64_t(0), width / 4, width / 2, 3 * width / 4, width ? width - 1 : 0})
                PrintPoint(range, intensity, column);
        }
        if (!s.Requeue(frame))
            return fail("requeue");
    }
    const double seconds = std::chrono::duration<double>(last - first).count();
    if (seconds > 0)
        std::printf("%ld frames: %.2f frames/s, %.0f profiles/s\n", received, (received - 1) / seconds,
                    double(profiles) / seconds);
    if (!s.Close())
        return fail("close");
    std::printf("Closed\n");
    return 0;
}
