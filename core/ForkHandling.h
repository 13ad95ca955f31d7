#pragma once

namespace GenTLCore {

/**
 * \file
 * The framework's one rule for a process forked from the one that uses the library (a
 * consumer that forks while devices are open, streams run and its threads wait in GenTL
 * calls).
 *
 * The child gets a copy of every object but only the thread that forked. A lock that another
 * thread held at the fork stays held for good, and destroying, signalling or broadcasting a
 * condition that threads of the other process waited on may block for good (glibc). So in
 * the child nothing inherited is ever unlocked, signalled, joined or destroyed: whatever a
 * call of the child could meet is made whole at the fork itself, by the child's fork handler,
 * while the child has exactly one thread. Each participant replaces its locks with fresh ones
 * and forgets (leaks) whatever belongs to the other process's threads.
 *
 * The handlers are registered with pthread_atfork while the library loads; glibc drops them
 * when the library is unloaded.
 */

/**
 * \brief An object that is made whole in a process forked from the one it lives in.
 *
 * The library object, the error store and the probe cache are participants: each enters in
 * its constructor, once its locks exist, and leaves first thing in its destructor.
 */
class ForkParticipant
{
public:
    /**
     * \brief Make the object usable in the new process: fresh locks in place of the
     * inherited ones, which are never unlocked, signalled or destroyed; what belongs to the
     * other process forgotten without running a destructor or reading it.
     *
     * \context The child's fork handler, on the child's only thread, right after the fork,
     * with the participants' registry locked: must not enter or leave the registry, nor take
     * any lock that a thread of the other process may have held. May allocate.
     */
    virtual void AfterForkInChild() noexcept = 0;

protected:
    ForkParticipant() = default;
    ~ForkParticipant() = default;
    ForkParticipant(const ForkParticipant &) = delete;
    ForkParticipant &operator=(const ForkParticipant &) = delete;

private:
    friend class ForkRegistry;
    // The registry's list, under its mutex.
    ForkParticipant *previousParticipant = nullptr;
    ForkParticipant *nextParticipant = nullptr;
};

/**
 * \brief Enters \a participant: from now on every fork runs its AfterForkInChild in the
 * child.
 * \context Any thread; takes the registry's mutex briefly (a fork in progress waits for it,
 * and this waits for the fork's handlers).
 */
void EnterForkHandling(ForkParticipant &participant) noexcept;
/// Takes \a participant out again; nothing when it is not in.
void LeaveForkHandling(ForkParticipant &participant) noexcept;

} // namespace GenTLCore
