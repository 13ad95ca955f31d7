#include "core/ProcessLockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GenTLCore {

namespace {

constexpr const char *LockDirectory = "/var/tmp/";
constexpr mode_t LockFileMode = 0666;

} // namespace

ProcessLockFile::~ProcessLockFile()
{
    Release();
}

bool ProcessLockFile::Acquire()
{
    if (descriptor != -1)
        return false;
    // The name comes from the branding; a slash would let it reach outside the directory
    // (or into a directory another user controls).
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    const std::string path = std::string(LockDirectory) + name;

    // /var/tmp is world-writable: O_NOFOLLOW keeps another user's symbolic link from
    // redirecting the open, and O_CLOEXEC keeps the lock out of child programs. Create
    // exclusively first, so that only a file made here gets its mode set.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    bool created = false;
    int fd = -1;
    for (int attempt = 0; fd == -1 && attempt < 4; ++attempt) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, LockFileMode);
        if (fd != -1) {
            created = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return false;
        fd = ::open(path.c_str(), flags);
        if (fd == -1 && errno != ENOENT && errno != EINTR)
            return false;   // ENOENT: removed in between, create again
    }
    if (fd == -1)
        return false;

    // Every user of the producer must be able to open the file after whoever made it. The
    // mode is set on the descriptor rather than by clearing the umask, which is
    // process-wide and would race with other threads creating files.
    if (created)
        (void)::fchmod(fd, LockFileMode);

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_SETLK, &lock) == -1) {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

void ProcessLockFile::Release()
{
    if (descriptor == -1)
        return;
    ::close(descriptor);
    descriptor = -1;
}

} // namespace GenTLCore
