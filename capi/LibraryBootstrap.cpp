#include "capi/LibraryBootstrap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capi/GenTLSrvDirect.h"
#include "capi/GenTLSrvLogged.h"
#include "core/BrandingControl.h"
#include "core/LoggerInit.h"
#include "core/TLSControl.h"
#include "modules/GenTLLibrary.h"

// This library's handle for exit handlers (from the C runtime's start files).
extern "C" void *__dso_handle __attribute__((visibility("hidden")));
extern "C" int __cxa_atexit(void (*function)(void *), void *argument, void *dso);

namespace GenTLCore {

namespace {

// Registers \a function to run when this library is unloaded, or at exit if it stays loaded.
// Said explicitly with the library's own handle: a plain atexit can bind to a sanitizer's
// or another library's atexit, whose handlers run only at process exit, after the library's
// code is gone.
bool RunAtUnload(void (*function)(void *))
{
    return __cxa_atexit(function, nullptr, &__dso_handle) == 0;
}

// The bootstrap's state. The pointers are written only by the first InitLibraryStatics and
// the first GetGenTLSrv (while the library loads) and read by the unload handlers, when no
// consumer call runs: they need no lock.
std::atomic<uint64_t> usersCount{0};
std::atomic<uint64_t> serviceFactoryCount{0};
std::atomic<bool> unloadCloseArmed{false};
BrandingControl *brandingControl = nullptr;
LoggerInit *loggerInit = nullptr;
TLSControl *tlsControl = nullptr;
StaticInitializationHelper *extraSingleton = nullptr;
GenTLSrvDirect *directService = nullptr;
GenTLSrvLogged *loggingService = nullptr;
GenTLSrv *activeService = nullptr;

// Runs first at unload: registered by the first successful GCInitLib, after every static
// object of the library was built, so before any of them is destroyed. Exports answer "not
// initialised" from here on; the close writes no log line and records no last error.
void CloseLibraryBeforeTeardown(void *)
{
    GenTLSrvInstance.store(nullptr, std::memory_order_release);
    if (loggerInit != nullptr)
        loggerInit->Finalize();
    if (tlsControl != nullptr)
        tlsControl->Finalize();
    if (directService != nullptr)
        directService->CloseAtUnload();
}

void ArmUnloadClose()
{
    if (unloadCloseArmed.exchange(true))
        return;
    // Should this fail, the release still closes the library, only later.
    if (!RunAtUnload(&CloseLibraryBeforeTeardown))
        unloadCloseArmed.store(false);
}

void DropServices() noexcept
{
    activeService = nullptr;
    delete loggingService;  // releases nothing; the direct service is ours
    loggingService = nullptr;
    delete directService;
    directService = nullptr;
}

void ReleaseAtUnload(void *)
{
    ReleaseLibraryStatics();
}

// Builds the service while the library loads, before any export can be called.
struct ExportsInitializer {
    ExportsInitializer() noexcept
    {
        InitLibraryStatics();
        RunAtUnload(&ReleaseAtUnload);
        ProductFactories factories;
        factories.createBranding = &CreateBranding;
        factories.createLibrary = &CreateLibrary;
        GenTLSrvInstance.store(GetGenTLSrv(factories), std::memory_order_release);
    }
};

const ExportsInitializer exportsInitializer;

} // namespace

void InitLibraryStatics() noexcept
{
    if (usersCount.fetch_add(1, std::memory_order_acq_rel) != 0)
        return;
    // Each getter answers null without memory; a missing one means no service.
    try {
        brandingControl = BrandingControl::Instance();
        if (brandingControl == nullptr)
            return;
        loggerInit = LoggerInit::Instance();
        if (loggerInit == nullptr)
            return;
        tlsControl = TLSControl::Instance();
    } catch (...) {
        // A getter's lock could not be taken: treated like missing memory.
    }
}

GenTLSrv *GetGenTLSrv(const ProductFactories &factories) noexcept
{
    if (serviceFactoryCount.fetch_add(1, std::memory_order_acq_rel) != 0)
        return activeService;
    if (brandingControl == nullptr || loggerInit == nullptr || tlsControl == nullptr ||
        factories.createBranding == nullptr || factories.createLibrary == nullptr)
        return nullptr;
    try {
        if (factories.createExtraSingleton != nullptr) {
            extraSingleton = factories.createExtraSingleton();
            if (extraSingleton == nullptr)
                return nullptr;
        }
        StaticInitContext context;
        context.branding = factories.createBranding();
        context.library = factories.createLibrary();
        if (!context.branding || !context.library)
            return nullptr;
        const bool closeOnUnload = context.branding->CloseLibraryOnUnload();
        directService = new GenTLSrvDirect(context.library, closeOnUnload, &ArmUnloadClose);
        activeService = directService;
        // Presence alone selects the logging service, whatever the value; the level is the
        // logger's business.
        const std::string loggingVariable = context.branding->GetLoggingEnvVar();
        if (!loggingVariable.empty() && std::getenv(loggingVariable.c_str()) != nullptr) {
            loggingService = new GenTLSrvLogged(directService);
            activeService = loggingService;
        }
        brandingControl->Initialize(context);
        loggerInit->Initialize(context);
        tlsControl->Initialize(context);
        if (extraSingleton != nullptr)
            extraSingleton->Initialize(context);
        return activeService;
    } catch (...) {
        // Out of memory (or a factory's failure) while building: no service, for good.
        DropServices();
        return nullptr;
    }
}

void ReleaseLibraryStatics() noexcept
{
    if (usersCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Late calls must not reach the services deleted below.
    GenTLSrvInstance.store(nullptr, std::memory_order_release);
    if (loggerInit != nullptr)
        loggerInit->Finalize();
    if (tlsControl != nullptr)
        tlsControl->Finalize();
    if (brandingControl != nullptr)
        brandingControl->Finalize();
    if (extraSingleton != nullptr)
        extraSingleton->Finalize();
    // The direct service closes a library the consumer left initialised, unless the early
    // close at unload has done so already.
    DropServices();
    delete extraSingleton;
    extraSingleton = nullptr;
    delete tlsControl;
    tlsControl = nullptr;
    delete loggerInit;
    loggerInit = nullptr;
    delete brandingControl;
    brandingControl = nullptr;
}

} // namespace GenTLCore
