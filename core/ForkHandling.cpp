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
        RegisterHandlersOnce();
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
    // Registered with this library's handle (pthread_atfork passes the caller's), so an unload
    // takes the handlers away with the code they point to. Outside the registry's mutex: the
    // registration waits while another thread forks, and that fork's prepare handler waits for
    // the mutex. Should it fail (no memory), forks find the library as it was without it.
    static void RegisterHandlersOnce() noexcept
    {
        static const bool registered = pthread_atfork(&Prepare, &InParent, &InChild) == 0;
        (void)registered;
    }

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
};

std::mutex ForkRegistry::mutex;
ForkParticipant *ForkRegistry::first = nullptr;

void EnterForkHandling(ForkParticipant &participant) noexcept
{
    ForkRegistry::Enter(participant);
}

void LeaveForkHandling(ForkParticipant &participant) noexcept
{
    ForkRegistry::Leave(participant);
}

} // namespace GenTLCore
