#pragma once

#include <new>
#include <thread>

/**
 * \brief Lets go of the handle of a thread that another process started,
 * without joining or detaching it.
 *
 * In a process forked from the one that started the thread, the handle is a
 * copy and the thread does not exist: a join would wait for good or fail, a
 * detach would act on the other process's bookkeeping, and a joinable handle
 * must never reach its destructor. The handle's storage is reused for an
 * empty handle instead (the copy needs no destructor: it owns nothing here).
 */
inline void ForgetThreadOfAnotherProcess(std::thread &thread)
{
    new (&thread) std::thread();
}
