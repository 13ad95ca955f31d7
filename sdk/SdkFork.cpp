#include "sdk/SdkFork.h"

#include <pthread.h>

#include <atomic>

#include "sdk/EthernetInterface.h"
#include "sdk/LinkCloser.h"
#include "sdk/Singelton.h"

namespace {

// Constant-initialised and trivially destroyed: valid at every point of the
// load and the unload.
std::atomic<uint64_t> g_generation{0};

void BeforeFork()
{
    Singelton::getInstance().m_mtxConnect.lock();
    LinkCloser::LockForFork();
}

void AfterForkInParent()
{
    LinkCloser::UnlockAfterForkInParent();
    Singelton::getInstance().m_mtxConnect.unlock();
}

void AfterForkInChild()
{
    EthernetInterface::ForgetTransportThreadInFork();
    g_generation.fetch_add(1);
    LinkCloser::StartAfreshInFork();
    // The calls in progress were the other process's threads' (none of them runs here).
    Singelton::getInstance().m_iCallsInProgress = 0;
    Singelton::getInstance().m_mtxConnect.unlock();
}

// Registers the handlers as the library loads. Not later, on first use: the
// system holds its own lock while it runs prepare handlers, so a first
// registration made under the connect lock could wait for a fork that waits
// for the connect lock. Should the registration fail, a fork finds the SDK
// as it was: what it inherited then counts as its own.
struct HandlersAtLoad
{
    HandlersAtLoad()
    {
        // Made before the handlers can run: the prepare handler takes its lock.
        Singelton::getInstance();
        pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    }
};

const HandlersAtLoad handlersAtLoad;

} // namespace

namespace SdkFork {

uint64_t Generation()
{
    return g_generation.load(std::memory_order_relaxed);
}

} // namespace SdkFork
