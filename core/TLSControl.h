#pragma once

#include <set>

#include <pthread.h>

#include "core/ForkHandling.h"
#include "core/LastError.h"
#include "core/RecursiveMutex.h"
#include "core/StaticInitializationHelper.h"

namespace GenTLCore {

/**
 * \brief The store of every thread's last error: a thread-specific key whose value is the
 * thread's ThreadErrorRecord, and the set of all live records.
 *
 * Lock: mutex guards records and the contents of every record. It is the innermost lock
 * of the framework: taken after any module or library lock, nothing is locked under it.
 *
 * In a forked process (core/ForkHandling.h) the lock is a fresh one and records holds only
 * the record of the thread that forked: the other threads' records, which their threads may
 * have been changing at the fork, are left alone.
 */
class TLSControl : public StaticInitializationHelper, private ForkParticipant
{
public:
    /**
     * \brief The process-wide instance, made on first call (thread-safe).
     * \return null only when memory runs out; a later call tries again
     */
    static TLSControl *Instance();
    /// The instance when it exists; never makes one.
    static TLSControl *Existing();

    /// Deletes the key first (so no thread-exit destructor runs any more), then every
    /// record, then the mutex.
    ~TLSControl() override;

    void Initialize(const StaticInitContext &) override {}
    /// Sets StaticsShutDown.
    void Finalize() override;

    /// Key destructor: a thread that holds a record has ended.
    static void DestroyThreadRecord(void *record);

private:
    friend bool SetLastError(GC_ERROR code, const std::string &text);
    friend bool GetLastError(ThreadErrorRecord &out);
    friend void ResetLastErrors();

    TLSControl();

    void AfterForkInChild() noexcept override;

    pthread_key_t key{};
    bool keyCreated = false;
    std::set<ThreadErrorRecord *> records;  // owned, with the key
    RecursiveMutex mutex;                   // guards records and their contents
};

} // namespace GenTLCore
