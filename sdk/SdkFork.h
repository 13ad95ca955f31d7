#pragma once

#include <cstdint>

/**
 * \file
 * The SDK's one rule for a process that forks.
 *
 * A fork copies the SDK's memory but only the forking thread: the other
 * process's transport threads, readers and callbacks do not run in the copy,
 * and every lock or event they held or waited on at the fork stays so there
 * for good. So the SDK tells apart what this process made from what it
 * inherited by the process generation: 0 in the process that loaded the
 * library, one more in each fork (the fork's child steps it before any of its
 * code runs). Whatever records the generation it was made in (a transport's
 * thread, a slot's lock block) is inherited once the generation differs, and
 * every call looks at that before it takes any lock the thing owns: a call on
 * an inherited connection answers at once, and the end of one lets go of the
 * fork's copy (its descriptors) without stopping, joining, signalling or
 * freeing anything.
 *
 * Around the fork, the SDK's handlers (registered with pthread_atfork as the
 * library loads, before any of its threads can run; dropped by the system
 * when the library is unloaded):
 * - prepare: the connection table's connect lock, then the link closer's
 *   lock, so both are whole in the fork (neither is held for long: no
 *   connect waits for the network, the library's end holds the connect lock
 *   at most its one-second bound, and the closer only looks at its lists);
 * - parent: both released;
 * - child: the forking thread is no transport thread here (it may have been
 *   one, forking from a read-data callback), the generation steps, the link
 *   closer starts afresh, no SDK call is in progress (the library's end waits
 *   for none of the other process's), and both locks are released.
 */
namespace SdkFork {

/// The generation of the calling process. Lock-free; any thread.
uint64_t Generation();

/// Whether something made in \a generation belongs to another process, of
/// which this one is a fork.
inline bool Inherited(uint64_t generation)
{
    return generation != Generation();
}

} // namespace SdkFork
