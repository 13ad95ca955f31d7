#pragma once

// The SDK's flat functions from the real PovixTL.cti loaded with dlopen, as an application
// binds them, and the reads that wait on a handle for long or for good: for the tests of the
// library's end (the process's exit, the library's unload), which link no layer.

#include <dlfcn.h>

#include <functional>
#include <vector>

namespace LoadedSdk {

constexpr int kInvalidHandle = -1000;

// The flat functions the tests use, from the loaded library.
struct Sdk
{
    void *(*connect)(const char *, const char *, int) = nullptr;
    void *(*connectUDP)(const char *, const char *, const char *, const char *) = nullptr;
    void *(*disconnect)(void *) = nullptr;
    int (*writeData)(void *, const char *, int) = nullptr;
    int (*getXZIExtended)(void *, double *, double *, int *, int *, int, unsigned int *, unsigned char *, int,
                          unsigned char *, int, int *) = nullptr;
    int (*getImage)(void *, char *, int, unsigned int *, unsigned int *, unsigned int *, unsigned int *,
                    unsigned int *, unsigned int *, unsigned int) = nullptr;
    int (*getRangeImage)(void *, unsigned short *, int, int, bool *, int *, int *, unsigned int *) = nullptr;
    int (*getInfo)(void *, char *, int, const char *) = nullptr;
    void (*setReadDataCallback)(void *, void *) = nullptr;
    int (*getConnectStatus)(void *, int *) = nullptr;

    /// False when a function is missing.
    bool Load(void *library)
    {
        Bind(library, connect, "Ostrek_Connect");
        Bind(library, connectUDP, "Ostrek_ConnectUDP");
        Bind(library, disconnect, "Ostrek_Disconnect");
        Bind(library, writeData, "Ostrek_WriteData");
        Bind(library, getXZIExtended, "Ostrek_GetXZIExtended");
        Bind(library, getImage, "Ostrek_GetImage");
        Bind(library, getRangeImage, "Ostrek_GetRangeImage");
        Bind(library, getInfo, "Ostrek_GetInfo");
        Bind(library, setReadDataCallback, "Ostrek_SetReadDataCallback");
        Bind(library, getConnectStatus, "Ostrek_GetConnectStatus");
        return connect && connectUDP && disconnect && writeData && getXZIExtended && getImage && getRangeImage && getInfo &&
               setReadDataCallback && getConnectStatus;
    }

private:
    template <typename Function>
    static void Bind(void *library, Function &function, const char *name)
    {
        function = reinterpret_cast<Function>(dlsym(library, name));
    }
};

// A read that waits for long, or for good, on a sensor that sends no data: it answers only when
// something ends its wait. The range-image read waits for a table while there is none, and once
// there is one it needs the sensor's descriptor fetched (else it answers -5 at once).
struct WaitingRead
{
    const char *name;
    std::function<int(const Sdk &, void *)> read;
};

inline const WaitingRead kProfileRead{
    "Ostrek_GetXZIExtended without a time-out", [](const Sdk &sdk, void *h) {
        std::vector<double> x(2048), z(2048);
        return sdk.getXZIExtended(h, x.data(), z.data(), nullptr, nullptr, 2048, nullptr, nullptr, -1, nullptr, 0,
                                  nullptr);
    }};
inline const WaitingRead kImageRead{
    "Ostrek_GetImage without a time-out", [](const Sdk &sdk, void *h) {
        std::vector<char> image(1 << 20);
        unsigned int w = 0, hz = 0, ox = 0, oz = 0, sx = 0, sz = 0;
        return sdk.getImage(h, image.data(), int(image.size()), &w, &hz, &ox, &oz, &sx, &sz, 0xFFFFFFFFu);
    }};
inline const WaitingRead kRangeImageRead{
    "Ostrek_GetRangeImage with a 600 s time-out", [](const Sdk &sdk, void *h) {
        std::vector<unsigned short> image(2048 * 16);
        return sdk.getRangeImage(h, image.data(), int(image.size()), 600000, nullptr, nullptr, nullptr, nullptr);
    }};

/// Every kind of read that waits.
inline const WaitingRead *const kWaitingReads[] = {&kProfileRead, &kImageRead, &kRangeImageRead};

} // namespace LoadedSdk
