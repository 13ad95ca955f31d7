#include "sdk/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFileOpen OpenRegularFile(const char *path, int &fd, uint64_t &size)
{
    if (!path)
        return RegularFileOpen::CannotOpen;
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer; on a
    // regular file it changes nothing.
    const int opened = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0)
        return RegularFileOpen::CannotOpen;
    struct stat info {};
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        close(opened);
        return RegularFileOpen::NotRegular;
    }
    fd = opened;
    size = static_cast<uint64_t>(info.st_size);
    return RegularFileOpen::Opened;
}
