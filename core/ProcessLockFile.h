#pragma once

#include <string>

namespace GenTLCore {

/**
 * \brief A lock file below "/var/tmp/" that keeps a second process from initialising the
 * same producer while this one has it initialised.
 *
 * The lock is an exclusive fcntl record lock over the whole file; the kernel drops it when
 * the descriptor is closed or the process ends, so a crashed holder never blocks the next
 * one. The file itself is never truncated, written or deleted.
 *
 * \context No lock of its own: the library calls it under the library lock.
 */
class ProcessLockFile
{
public:
    ProcessLockFile() = default;
    ~ProcessLockFile();

    ProcessLockFile(const ProcessLockFile &) = delete;
    ProcessLockFile &operator=(const ProcessLockFile &) = delete;

    /// The file name below "/var/tmp/"; takes effect at the next Acquire.
    void SetName(const std::string &fileName) { name = fileName; }
    const std::string &GetName() const { return name; }

    /**
     * \brief Opens (creating it with mode 0666 when missing) and locks the file.
     * \return false when this object already holds the lock, when the name would leave
     *         "/var/tmp/", when the file cannot be opened (a symbolic link is refused) or
     *         when another process holds the lock
     */
    bool Acquire();
    /// Closes the descriptor, which drops the lock. Nothing when not held.
    void Release();
    bool IsHeld() const { return descriptor != -1; }

private:
    std::string name;
    int descriptor = -1;
};

} // namespace GenTLCore
