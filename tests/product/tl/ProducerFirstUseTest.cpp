// Whatever the real PovixTL.cti sets up once (tables, constants, the processor's features,
// singletons, descriptions) is set up while it loads, so no call and no thread of the library
// ever meets a first-use initialisation. Such an initialisation holds a lock of the C++ runtime
// (the guard of a function-local static, a once flag) while it runs: a process forked by
// another thread meanwhile inherits it held for good, and the first of its threads that needs
// the same object waits for ever (a new connection's transport thread at its first frame
// check, and the Disconnect and exit() that join it).
//
// Three views of it: right after the load, the guard variable of every function-local static
// in the library's symbol table says "made"; the test program interposes the runtime's entries
// to those locks (__cxa_guard_acquire, pthread_once), and a consumer's and an application's
// whole use of the library makes no call of them; and a fork test holds such an
// initialisation open on purpose, should there be one, as an unlucky moment would.

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/Ostrek.h"
#include "tests/ForkedChild.h"
#include "tests/ThreadState.h"
#include "tests/product/tl/ConsumerSteps.h"
#include "tests/product/tl/SensorLab.h"
#include "tests/sim/SensorSimulator.h"
#include "tests/tools/ConsumerSession.h"

using namespace GenTLCore::Testing;
using namespace PovixConsumer;

namespace {

const char *const kProducer = POVIX_PRODUCER_PATH;

using Clock = std::chrono::steady_clock;

// ---- The interposed entries ------------------------------------------------------------------
// Nothing here may itself need a first-use initialisation, allocate or take a lock: the entries
// run inside the runtime's own one-time set-ups, on any thread, in forks too.

using GuardAcquire = int (*)(__cxxabiv1::__guard *);
using Once = int (*)(pthread_once_t *, void (*)());

std::atomic<GuardAcquire> g_nextGuardAcquire{nullptr};
std::atomic<Once> g_nextOnce{nullptr};

// The library's mapping (the span of its loaded segments); 0, 0 until it is known.
std::atomic<uintptr_t> g_libraryStart{0};
std::atomic<uintptr_t> g_libraryEnd{0};

/// One entry the library made after its load.
struct Entry
{
    const char *kind;  // "static" or "once"
    uintptr_t offset;  // the return address in the library, from its start
    pid_t tid;
};

constexpr size_t kEntryRoom = 256;
Entry g_entries[kEntryRoom];
std::atomic<size_t> g_entryCount{0};
std::atomic<bool> g_recording{false};

// The hold: the first guard a thread of the library (not \a g_holdExempt) takes after the load
// is kept, and its thread waits on \a g_holdPipe until the test lets it go.
std::atomic<bool> g_holdArmed{false};
std::atomic<pid_t> g_holdExempt{0};
std::atomic<pid_t> g_heldTid{0};
int g_holdPipe[2] = {-1, -1};

bool InLibrary(uintptr_t address)
{
    return address >= g_libraryStart.load() && address < g_libraryEnd.load();
}

void Record(const char *kind, void *returnAddress)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(returnAddress);
    if (!g_recording.load() || !InLibrary(address))
        return;
    const size_t n = g_entryCount.fetch_add(1);
    if (n < kEntryRoom)
        g_entries[n] = Entry{kind, address - g_libraryStart.load(), gettid()};
}

void HoldIfArmed(void *returnAddress, int acquired)
{
    if (acquired == 0 || ForkedChild::g_inFork.load() || !InLibrary(reinterpret_cast<uintptr_t>(returnAddress)) ||
        gettid() == g_holdExempt.load())
        return;
    bool armed = true;
    if (!g_holdArmed.compare_exchange_strong(armed, false))
        return;
    g_heldTid = gettid();
    char released = 0;
    while (read(g_holdPipe[0], &released, 1) < 0 && errno == EINTR) {
    }
}

} // namespace

// Bound in place of the C++ runtime's: the library's references resolve to the program first.
extern "C" __attribute__((visibility("default"))) int __cxa_guard_acquire(__cxxabiv1::__guard *guard)
{
    void *const caller = __builtin_return_address(0);
    GuardAcquire next = g_nextGuardAcquire.load();
    if (next == nullptr) {
        next = reinterpret_cast<GuardAcquire>(dlsym(RTLD_NEXT, "__cxa_guard_acquire"));
        g_nextGuardAcquire = next;
    }
    Record("static", caller);
    const int acquired = next(guard);
    HoldIfArmed(caller, acquired);
    return acquired;
}

extern "C" __attribute__((visibility("default"))) int pthread_once(pthread_once_t *control, void (*routine)())
{
    void *const caller = __builtin_return_address(0);
    Once next = g_nextOnce.load();
    if (next == nullptr) {
        next = reinterpret_cast<Once>(dlsym(RTLD_NEXT, "pthread_once"));
        g_nextOnce = next;
    }
    Record("once", caller);
    return next(control, routine);
}

namespace {

/// The span of the loaded object that holds \a address, and the address its file's virtual
/// address 0 is loaded at (\a base).
bool FindMapping(const void *address, uintptr_t &start, uintptr_t &end, uintptr_t *base = nullptr)
{
    struct Search
    {
        uintptr_t address, start, end, base;
        bool found;
    } search = {reinterpret_cast<uintptr_t>(address), 0, 0, 0, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            Search &s = *static_cast<Search *>(data);
            uintptr_t low = UINTPTR_MAX, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &h = info->dlpi_phdr[i];
                if (h.p_type != PT_LOAD)
                    continue;
                low = std::min<uintptr_t>(low, info->dlpi_addr + h.p_vaddr);
                high = std::max<uintptr_t>(high, info->dlpi_addr + h.p_vaddr + h.p_memsz);
            }
            if (s.address < low || s.address >= high)
                return 0;
            s.start = low;
            s.end = high;
            s.base = info->dlpi_addr;
            s.found = true;
            return 1;
        },
        &search);
    start = search.start;
    end = search.end;
    if (base != nullptr)
        *base = search.base;
    return search.found;
}

/// The library loaded by this test (and kept loaded until its end); what it does after
/// Watch() is recorded.
class LoadedLibrary
{
public:
    LoadedLibrary() : handle(dlopen(kProducer, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary()
    {
        g_recording = false;
        g_holdArmed = false;
        if (handle != nullptr)
            dlclose(handle);
    }
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    void *Handle() const { return handle; }

    template <typename F>
    F Function(const char *name) const
    {
        return reinterpret_cast<F>(dlsym(handle, name));
    }

    /// From now on, records the library's first-use entries.
    bool Watch()
    {
        if (handle == nullptr)
            return false;
        uintptr_t start = 0, end = 0;
        if (!FindMapping(dlsym(handle, "GCInitLib"), start, end))
            return false;
        g_libraryStart = start;
        g_libraryEnd = end;
        g_entryCount = 0;
        g_recording = true;
        return true;
    }

    /// What was recorded, one line each, with the offsets addr2line takes.
    static std::string Recorded()
    {
        std::ostringstream text;
        const size_t n = std::min(g_entryCount.load(), kEntryRoom);
        for (size_t i = 0; i < n; ++i)
            text << "  " << g_entries[i].kind << " from PovixTL.cti+0x" << std::hex << g_entries[i].offset
                 << std::dec << " on thread " << g_entries[i].tid << "\n";
        if (g_entryCount.load() > n)
            text << "  ... " << g_entryCount.load() - n << " more\n";
        return text.str();
    }

private:
    void *handle;
};

/// A guard variable of a function-local static, from the library file's symbol table.
struct GuardVariable
{
    std::string name;  // mangled
    uint64_t address;  // virtual address in the file
};

/// Every guard variable the file at \a path defines; false when it has no symbol table.
bool GuardVariablesOf(const char *path, std::vector<GuardVariable> &guards)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr))
        return false;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    const uint64_t sectionsEnd = header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr);
    if (header.e_shentsize != sizeof(Elf64_Shdr) || sectionsEnd > file.size())
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    bool found = false;
    for (const Elf64_Shdr &table : sections) {
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr &names = sections[table.sh_link];
        if (table.sh_offset + table.sh_size > file.size() || names.sh_offset + names.sh_size > file.size())
            return false;
        found = true;
        for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + at, sizeof symbol);
            if (ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT || symbol.st_shndx == SHN_UNDEF ||
                symbol.st_name >= names.sh_size)
                continue;
            const char *name = file.data() + names.sh_offset + symbol.st_name;
            if (std::strncmp(name, "_ZGV", 4) == 0)
                guards.push_back(GuardVariable{name, symbol.st_value});
        }
    }
    return found;
}

std::string Demangled(const std::string &name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   std::free);
    return status == 0 && text ? text.get() : name;
}

/// The SDK's functions, found in the loaded library as an application finds them.
struct Sdk
{
    explicit Sdk(const LoadedLibrary &l)
        : Connect(l.Function<decltype(&Ostrek_Connect)>("Ostrek_Connect")),
          Disconnect(l.Function<decltype(&Ostrek_Disconnect)>("Ostrek_Disconnect")),
          GetConnectStatus(l.Function<decltype(&Ostrek_GetConnectStatus)>("Ostrek_GetConnectStatus")),
          WriteData(l.Function<decltype(&Ostrek_WriteData)>("Ostrek_WriteData")),
          ReadData(l.Function<decltype(&Ostrek_ReadData)>("Ostrek_ReadData")),
          GetXZIExtended(l.Function<decltype(&Ostrek_GetXZIExtended)>("Ostrek_GetXZIExtended"))
    {
    }
    bool Complete() const
    {
        return Connect && Disconnect && GetConnectStatus && WriteData && ReadData && GetXZIExtended;
    }

    /// Waits (generously) until the connection reports ready.
    bool WaitReady(void *handle, int timeoutMs) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (GetConnectStatus(handle, &status) == 0 && status == 3)
                return true;
            if (Clock::now() > end)
                return false;
            usleep(5000);
        }
    }

    decltype(&Ostrek_Connect) Connect;
    decltype(&Ostrek_Disconnect) Disconnect;
    decltype(&Ostrek_GetConnectStatus) GetConnectStatus;
    decltype(&Ostrek_WriteData) WriteData;
    decltype(&Ostrek_ReadData) ReadData;
    decltype(&Ostrek_GetXZIExtended) GetXZIExtended;
};

constexpr int kReadyMs = 20000;

/// A stream of \a frames frames (\a buffers buffers), then stopped.
void StreamFrames(Session &s, int frames, uint32_t buffers = 3)
{
    ASSERT_NO_FATAL_FAILURE(StartStreamAsSet(s, buffers));
    for (int n = 0; n < frames; ++n) {
        FrameView frame;
        ASSERT_TRUE(s.WaitFrame(frame, 10000)) << s.Error();
        ASSERT_TRUE(s.Requeue(frame)) << s.Error();
    }
    ASSERT_TRUE(s.Stop()) << s.Error();
}

/// Everything a consumer does on one device: profiles as GenDC containers with chunk data,
/// as multi-part buffers, and camera images.
void UseTheDevice(Session &s)
{
    ASSERT_TRUE(s.SetEnumeration("RegionSelector", "Scan3dExtraction0")) << s.Error();
    ASSERT_TRUE(s.SetInteger("Height", 10)) << s.Error();
    ASSERT_TRUE(s.SetFloat("AcquisitionLineRate", 1000)) << s.Error();
    ASSERT_TRUE(s.SetEnumeration("GenDCStreamingMode", "On")) << s.Error();
    ASSERT_TRUE(s.SetInteger("ChunkModeActive", 1)) << s.Error();
    ASSERT_NO_FATAL_FAILURE(StreamFrames(s, 3));
    ASSERT_TRUE(s.SetEnumeration("GenDCStreamingMode", "Off")) << s.Error();
    ASSERT_NO_FATAL_FAILURE(StreamFrames(s, 3));
    ASSERT_TRUE(s.SetEnumeration("RegionSelector", "Region0")) << s.Error();
    ASSERT_TRUE(s.SetInteger("Height", 100)) << s.Error();
    ASSERT_TRUE(s.SetEnumeration("RegionMode", "On")) << s.Error();
    ASSERT_NO_FATAL_FAILURE(StreamFrames(s, 1, 2));
}

class ProducerAfterLoad : public LabHostTest
{
};

// The function-local statics the library has (each made by a load-time initialiser of its
// file). Any other guard found is checked as well.
const char *const kKnownGuards[] = {
    "guard variable for GenTLCore::ProbeDefinitionTable()::table",
    "guard variable for GenTLCore::GetPlanarFormatTable()::table",
    "guard variable for LinkCloser::Instance()::closer",
    "guard variable for GenTLCore::PovixTL::GenApiTexts()::texts",
    "guard variable for GenTLCore::PovixTL::SystemKovaWaiter()::waiter",
    "guard variable for GenTLCore::PovixTL::(anonymous namespace)::RegisterExtras()::extras",
    "guard variable for GenTLCore::PovixTL::RemoteDeviceRegisterSettingUses()::uses",
    "guard variable for GenTLCore::PovixTL::RemoteDeviceConditions()::conditions",
    "guard variable for GenTLCore::PovixTL::RemoteDeviceRegisterDomains()::domains",
    "guard variable for GenTLCore::PovixTL::SystemSensorClock()::clock",
    "guard variable for GenTLCore::PovixTL::SystemSensorSdk()::sdk",
};

// Right after the load, the guard of every function-local static the library has says "made"
// (its first byte is set once the object is whole): whatever thread or call asks first, none
// makes anything. Read from the library's own symbol table, so it holds for every static, also
// those on paths no test here walks.
TEST(ProducerLoad, LeavesNoStaticToBeMadeOnFirstUse)
{
    std::vector<GuardVariable> guards;
    ASSERT_TRUE(GuardVariablesOf(kProducer, guards)) << kProducer << " has no symbol table";
    // Every known guard must be found: a build without symbols or a changed mangling would
    // otherwise leave nothing to check and pass.
    for (const char *known : kKnownGuards) {
        const bool found = std::any_of(guards.begin(), guards.end(),
                                       [&](const GuardVariable &g) { return Demangled(g.name) == known; });
        EXPECT_TRUE(found) << "no \"" << known << "\" in the symbol table of " << kProducer
                           << " (made constexpr or renamed? then update the list)";
    }
    LoadedLibrary library;
    ASSERT_NE(library.Handle(), nullptr) << dlerror();
    uintptr_t start = 0, end = 0, base = 0;
    ASSERT_TRUE(FindMapping(dlsym(library.Handle(), "GCInitLib"), start, end, &base));
    for (const GuardVariable &g : guards) {
        const uintptr_t address = base + g.address;
        ASSERT_TRUE(address >= start && address < end) << g.name;
        EXPECT_NE(*reinterpret_cast<const volatile uint8_t *>(address), 0)
            << Demangled(g.name) << " is made on its first use, not at the load";
    }
}

// After the load, a consumer's whole life with the library (two sessions of GCInitLib to
// GCCloseLib: discovery, opens by ID and by probe ID, features, streams of every payload kind)
// and an application's SDK connection (connect, link-up, commands, profiles, property reads,
// disconnect) make the library enter no first-use initialisation, on any of its threads.
TEST_F(ProducerAfterLoad, NoCallAndNoThreadOfTheLibrarySetsUpAnythingOnFirstUse)
{
    POVIX_SKIP_WITHOUT_NETNS();
    // The third sensor is the application's (the consumer leaves the others in camera mode).
    ASSERT_TRUE(MakeLab({MakeLabSensor("10.77.0.11", "0B"), MakeLabSensor("10.77.0.12", "0C"),
                         MakeLabSensor("10.77.0.13", "0D")}));

    // The entries are bound to the program's: the library's own load sets up its statics
    // through them (otherwise this test could see nothing).
    const size_t beforeLoad = g_entryCount.load();
    g_libraryStart = 0;
    g_libraryEnd = UINTPTR_MAX;
    g_recording = true;
    LoadedLibrary library;
    g_recording = false;
    ASSERT_NE(library.Handle(), nullptr) << dlerror();
    EXPECT_GT(g_entryCount.load(), beforeLoad) << "the interposed entries are not reached";

    ASSERT_TRUE(library.Watch());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("session " + std::to_string(round + 1));
        Session s(kProducer);
        OpenToDevices(s, {"7730_10000B", "7730_10000C", "7730_10000D"});
        ASSERT_TRUE(s.OpenDevice(round == 0 ? "7730_10000B" : "#ip#10.77.0.12")) << s.Error();
        ASSERT_NO_FATAL_FAILURE(UseTheDevice(s));
        ASSERT_TRUE(s.Close()) << s.Error();
    }

    Sdk sdk(library);
    ASSERT_TRUE(sdk.Complete());
    void *handle = sdk.Connect("10.77.0.13", "32001", 5000);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(sdk.WaitReady(handle, kReadyMs));
    const char start[] = "SetAcquisitionStart\r";
    EXPECT_EQ(sdk.WriteData(handle, start, int(sizeof start - 1)), int(sizeof start - 1));
    std::vector<double> x(4096), z(4096);
    int profiles = 0;
    for (int n = 0; n < 200 && profiles < 5; ++n) {
        if (sdk.GetXZIExtended(handle, x.data(), z.data(), nullptr, nullptr, int(x.size()), nullptr, nullptr, 100,
                               nullptr, 0, nullptr) > 0)
            ++profiles;
    }
    EXPECT_EQ(profiles, 5);
    char value[256] = {};
    EXPECT_EQ(sdk.ReadData(handle, "ExposureTime", value, int(sizeof value), 0), 0);
    EXPECT_NE(value[0], 0);
    EXPECT_EQ(sdk.Disconnect(handle), nullptr);

    g_recording = false;
    EXPECT_EQ(g_entryCount.load(), 0u) << "first-use initialisations after the load:\n"
                                        << LoadedLibrary::Recorded();
}

// A thread of the application connects (its first connection after the load) while another
// forks; the fork connects on its own. Should the library still set something up on first use,
// the test holds that initialisation open at the fork, as an unlucky moment would: the fork's
// own connection must still become ready, and its Disconnect and exit must return.
TEST(ProducerFork, AForkDuringTheFirstConnectionStillConnectsAndEnds)
{
    PovixSim::SimulatorConfig config;
    config.port = 0;
    PovixSim::SensorSimulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    ASSERT_EQ(pipe(g_holdPipe), 0);

    LoadedLibrary library;
    ASSERT_NE(library.Handle(), nullptr) << dlerror();
    Sdk sdk(library);
    ASSERT_TRUE(sdk.Complete());
    ASSERT_TRUE(library.Watch());
    g_holdExempt = gettid();
    g_heldTid = 0;
    g_holdArmed = true;

    // The connection's transport thread makes its first frame check as the sensor's table
    // arrives; the connection is ready only after it.
    const char *ip = "127.0.0.1";
    const std::string port = std::to_string(sim.Port());
    void *handle = sdk.Connect(ip, port.c_str(), 5000);
    ASSERT_NE(handle, nullptr);
    const auto end = Clock::now() + std::chrono::milliseconds(kReadyMs);
    int status = 0;
    while (g_heldTid.load() == 0 && !(sdk.GetConnectStatus(handle, &status) == 0 && status == 3) &&
           Clock::now() < end)
        usleep(5000);
    const bool held = g_heldTid.load() != 0;
    g_holdArmed = false;
    // A sanitizer's allocator is not made whole at a fork: nothing but the held thread may be
    // amid work then.
    ASSERT_TRUE(WaitUntilTheOtherThreadsSleep()) << "a thread does not wait";

    const pid_t fork = ForkedChild::Fork(60, [&] {
        const std::string forkPort = std::to_string(sim.Port());
        void *own = sdk.Connect(ip, forkPort.c_str(), 5000);
        EXPECT_NE(own, nullptr);
        if (own != nullptr) {
            EXPECT_TRUE(sdk.WaitReady(own, 10000)) << "the fork's connection never became ready";
            const auto start = Clock::now();
            EXPECT_EQ(sdk.Disconnect(own), nullptr);
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
        }
        ForkedChild::ExitWithTestResult();
    });
    ASSERT_GT(fork, 0);
    const int forkStatus = ForkedChild::WaitForFork(fork, 40000);
    // Let the held thread go on before anything can fail out of this test.
    const char release = 1;
    ASSERT_EQ(write(g_holdPipe[1], &release, 1), 1);

    EXPECT_FALSE(held) << "a first-use initialisation on thread " << g_heldTid.load()
                       << " was open at the fork:\n"
                       << LoadedLibrary::Recorded();
    EXPECT_GE(forkStatus, 0) << "the fork hung (killed after 40 s)";
    EXPECT_TRUE(forkStatus < 0 || (WIFEXITED(forkStatus) && WEXITSTATUS(forkStatus) == 0))
        << "the fork ended with status " << forkStatus;
    EXPECT_TRUE(sdk.WaitReady(handle, kReadyMs));
    EXPECT_EQ(sdk.Disconnect(handle), nullptr);
}

} // namespace
