// The process lock file: one holder across processes, the file's mode whatever the umask,
// no following of planted links, and no leak of the lock into child programs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ProcessLockFile.h"

using namespace GenTLCore;

namespace {

// A name of its own per test process, removed again afterwards.
class LockFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = "povix-lock-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        path = "/var/tmp/" + name;
        ::unlink(path.c_str());
    }
    void TearDown() override { ::unlink(path.c_str()); }

    // Runs \a body in a forked child and returns its exit status (or -1 when it died).
    template <typename Body>
    static int InChild(Body body)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(body());
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::string name;
    std::string path;
};

// Catches a lock that is per process instead of per file, or one that is never dropped.
TEST_F(LockFileTest, SecondProcessIsRefusedUntilTheHolderReleases)
{
    ProcessLockFile lock;
    lock.SetName(name);
    ASSERT_TRUE(lock.Acquire());
    EXPECT_FALSE(lock.Acquire()) << "the holder itself must not take it twice";

    const std::string fileName = name;
    auto tryInChild = [fileName] {
        ProcessLockFile other;
        other.SetName(fileName);
        return other.Acquire() ? 1 : 0;
    };
    EXPECT_EQ(InChild(tryInChild), 0) << "another process took a held lock";

    lock.Release();
    EXPECT_EQ(InChild(tryInChild), 1) << "the lock stayed taken after Release";
    EXPECT_TRUE(lock.Acquire());
}

// Catches a lock file made with the caller's umask (others could not open it later) and
// a mask that is not restored for the rest of the process.
TEST_F(LockFileTest, FileIsWorldWritableAndUmaskIsUntouched)
{
    const mode_t previous = ::umask(077);
    ProcessLockFile lock;
    lock.SetName(name);
    const bool taken = lock.Acquire();
    const mode_t during = ::umask(previous);
    ASSERT_TRUE(taken);
    EXPECT_EQ(during, mode_t(077));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode_t(0666));
}

// Catches an open that follows a link planted in the shared directory.
TEST_F(LockFileTest, RefusesASymbolicLink)
{
    const std::string target = path + "-target";
    ::unlink(target.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ProcessLockFile lock;
    lock.SetName(name);
    EXPECT_FALSE(lock.Acquire());
    struct stat info {};
    EXPECT_NE(::lstat(target.c_str(), &info), 0) << "the link's target was created";
    ::unlink(target.c_str());
}

// Catches a descriptor inherited by programs the consumer starts, which would keep the
// producer locked after the consumer ends.
TEST_F(LockFileTest, DescriptorIsClosedOnExec)
{
    ProcessLockFile lock;
    lock.SetName(name);
    ASSERT_TRUE(lock.Acquire());
    bool found = false;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64];
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = '\0';
        if (path == link) {
            found = true;
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(LockFileTest, NameThatLeavesTheDirectoryIsRefused)
{
    for (const char *bad : {"", "..", "sub/dir", "../etc/x"}) {
        SCOPED_TRACE(bad);
        ProcessLockFile lock;
        lock.SetName(bad);
        EXPECT_FALSE(lock.Acquire());
    }
}

} // namespace
