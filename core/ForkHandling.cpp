#include "core/ForkHandling.h"

#include <mutex>

#include <pthread.h>

namespace GenTLCore {

// The participants of this load of the library and the fork handlers that visit them.
class ForkRegistry
{
public:
    static void Enter(ForkParticipant &participant) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (participant.previousParticipant != nullptr || first == &participant)
            return;
        participant.nextParticipant = first;
        if (first != nullptr)
            first->previousParticipant = &participant;
        first = &participant;
    }

    static void Leave(ForkParticipant &participant) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (participant.previousParticipant == nullptr && first != &participant)
            return;
        if (participant.previousParticipant != nullptr)
            participant.previousParticipant->nextParticipant = participant.nextParticipant;
        else
            first = participant.nextParticipant;
        if (participant.nextParticipant != nullptr)
            participant.nextParticipant->previousParticipant = participant.previousParticipant;
        participant.previousParticipant = participant.nextParticipant = nullptr;
    }

private:
    // The mutex is held across the fork, so the child's copy of the list is whole. It is the
    // registry's own and only ever held briefly, so a fork waits for it at most that long.
    static void Prepare() noexcept { mutex.lock(); }

    static void InParent() noexcept { mutex.unlock(); }

    static void InChild() noexcept
    {
        for (ForkParticipant *p = first; p != nullptr; p = p->nextParticipant)
            p->AfterForkInChild();
        // Locked by the prepare handler on the thread that forked, which is this one's origin.
        mutex.unlock();
    }

    static std::mutex mutex;  // guards the list (first and every participant's links)
    static ForkParticipant *first;
    static const bool handlersRegistered;
};

// Both constant-initialised: whole before any static initialiser of the library enters.
std::mutex ForkRegistry::mutex;
ForkParticipant *ForkRegistry::first = nullptr;

// Registered as the library loads, before any of its threads exists, not by a first entry: a
// once-only registration made by a call could be met half done by a fork. Registered with this
// library's handle (pthread_atfork passes the caller's), so an unload takes the handlers away
// with the code they point to. A participant entered by an earlier static initialiser of
// another file is visited all the same: the handlers walk the list as it is at the fork.
// Should the registration fail (no memory), forks find the library as it was without it.
const bool ForkRegistry::handlersRegistered = pthread_atfork(&Prepare, &InParent, &InChild) == 0;

void EnterForkHandling(ForkParticipant &participant) noexcept
{
    ForkRegistry::Enter(participant);
}

void LeaveForkHandling(ForkParticipant &participant) noexcept
{
    ForkRegistry::Leave(participant);
}

} // namespace GenTLCore
