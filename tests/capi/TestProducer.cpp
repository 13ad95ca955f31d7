// The product half of the tests' producer: the two factories the C interface's bootstrap
// calls at load, made of the fake product. A branding with the real product's variable
// names and its close-at-unload switch, and one scripted interface with one device whose
// stream is the fake streaming engine, filling every queued buffer without limit.
//
// When POVIX_TEST_PRODUCER_HOOK_LOG names a file, the fake product's hook log is written
// there once the library has been released at unload, so a consumer can see what ran
// after dlclose.
//
// Built with POVIX_TEST_PRODUCER_FAILING_FACTORY, the library factory runs out of memory:
// the library loads without a service.

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "capi/ProductFactories.h"
#include "core/SharedPtr.h"
#include "tests/fake/FakeBranding.h"
#include "tests/fake/FakeLibrary.h"
#include "tests/fake/FakeStream.h"
#include "tests/fake/FakeWorld.h"

namespace GenTLCore {

namespace {

class ProducerBranding : public Fake::FakeBranding
{
public:
    std::string GetLoggingEnvVar() const override { return "POVIXTL_LOGGING"; }
    std::string GetLogLevelEnvVar() const override { return "POVIXTL_LOG_LEVEL"; }
    bool CloseLibraryOnUnload() const override { return true; }
};

// Built before every initialiser of default priority, the bootstrap's among them, so it is
// destroyed after the bootstrap's release: the hook log then holds everything the unload ran.
struct HookLogAtUnload {
    SharedPtr<Fake::FakeWorld> world;
    const char *path = std::getenv("POVIX_TEST_PRODUCER_HOOK_LOG");

    ~HookLogAtUnload()
    {
        if (path == nullptr || !world)
            return;
        if (FILE *file = std::fopen(path, "w")) {
            for (const std::string &line : world->Calls())
                std::fprintf(file, "%s\n", line.c_str());
            std::fclose(file);
        }
    }
};

HookLogAtUnload hookLog __attribute__((init_priority(101)));

SharedPtr<Fake::FakeWorld> MakeWorld()
{
    SharedPtr<Fake::FakeWorld> world = MakeShared<Fake::FakeWorld>();
    Fake::FakeInterfaceInfo itf;
    itf.id = "IF0";
    itf.displayName = "Fake interface";
    Fake::FakeDeviceInfo device;
    device.id = "DEV0";
    device.serial = "S0";
    device.ip = "10.0.0.1";
    itf.devices.push_back(device);
    world->interfaces.push_back(itf);
    world->makeStreams = [](const std::string &deviceId) {
        SharedPtr<Fake::FakeDataStream> stream =
            MakeShared<Fake::FakeDataStream>(MakeShared<Fake::FakeEngineTag>(deviceId, "0"));
        stream->RequestFrames(GENTL_INFINITE);
        return std::vector<SharedPtr<GenTLDataStream>>{stream};
    };
    return world;
}

} // namespace

SharedPtr<GenTLBranding> CreateBranding()
{
    return MakeShared<ProducerBranding>();
}

SharedPtr<GenTLLibrary> CreateLibrary()
{
    hookLog.world = MakeWorld();
#ifdef POVIX_TEST_PRODUCER_FAILING_FACTORY
    throw std::bad_alloc();
#endif
    return MakeShared<Fake::FakeLibrary>(hookLog.world);
}

} // namespace GenTLCore
