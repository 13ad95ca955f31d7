#include "tests/netns/NetnsLab.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace PovixNetns {

namespace {

std::string ErrnoText(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

int OpenCurrentNetns()
{
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

const char *IpTool()
{
    static const char *const candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    for (const char *c : candidates) {
        if (access(c, X_OK) == 0)
            return c;
    }
    return nullptr;
}

/// Runs fn on a new thread and waits; keeps the caller's own namespace untouched.
void OnFreshThread(const std::function<void()> &fn)
{
    std::thread t(fn);
    t.join();
}

/// How long a new link may take to carry; the kernel's own delay is about a second.
constexpr int kCarrierWaitMs = 10000;

int64_t MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

/// Waits for the child's exit (blocking on a pidfd where the kernel has them).
bool WaitExit(pid_t pid, int timeoutMs, int &status)
{
    const int64_t deadline = MonotonicMs() + timeoutMs;
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            if (pidfd >= 0)
                close(pidfd);
            return r == pid;
        }
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, int(left));
        } else {
            usleep(10000);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return false;
}

/**
 * Forks a child that enters \a nsFd and execs argv. Only async-signal-safe
 * calls happen between fork and exec (the test process has threads).
 * stdinFd/stdoutFd/stderrFd: -1 keeps the parent's.
 */
pid_t SpawnIn(int nsFd, const std::vector<std::string> &argv, int stdinFd, int stdoutFd, int stderrFd,
              bool dieWithParent, std::string &error)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = ErrnoText("fork", errno);
        return -1;
    }
    if (pid == 0) {
        if (dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(126);
        }
        if (setns(nsFd, CLONE_NEWNET) != 0)
            _exit(125);
        if (stdinFd >= 0 && dup2(stdinFd, 0) < 0)
            _exit(124);
        if (stdoutFd >= 0 && dup2(stdoutFd, 1) < 0)
            _exit(124);
        if (stderrFd >= 0 && dup2(stderrFd, 2) < 0)
            _exit(124);
        // The test's signal mask may block SIGTERM; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

} // namespace

std::string NetnsUnavailable()
{
    static std::once_flag once;
    static std::string reason;
    std::call_once(once, [] {
        std::string error;
        if (!Netns::Create(error))
            reason = "cannot make a network namespace here (needs CAP_SYS_ADMIN, as in CI): " + error;
    });
    return reason;
}

std::unique_ptr<Netns> Netns::Create(std::string &error)
{
    int fd = -1;
    int failure = 0;
    OnFreshThread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            failure = errno;
            return;
        }
        fd = OpenCurrentNetns();
        if (fd < 0)
            failure = errno;
    });
    if (fd < 0) {
        error = ErrnoText("unshare(CLONE_NEWNET)", failure);
        return nullptr;
    }
    return std::unique_ptr<Netns>(new Netns(fd));
}

Netns::~Netns()
{
    close(fd);
}

std::string Netns::Path() const
{
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

bool Netns::Ip(const std::vector<std::string> &lines, std::string &error) const
{
    const char *tool = IpTool();
    if (!tool) {
        error = "the ip tool (iproute2) is not installed";
        return false;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = ErrnoText("pipe2", errno);
        return false;
    }
    const pid_t pid = SpawnIn(fd, {tool, "-batch", "-"}, in[0], out[1], out[1], true, error);
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    std::string script;
    for (const std::string &l : lines)
        script += l + "\n";
    const char *p = script.data();
    size_t left = script.size();
    while (left > 0) {
        const ssize_t n = write(in[1], p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    close(in[1]);
    std::string output;
    char chunk[512];
    for (;;) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(chunk, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    error = "ip -batch failed (status " + std::to_string(status) + ") on:\n" + script + output;
    return false;
}

bool Netns::Run(const std::function<void()> &fn) const
{
    bool entered = false;
    OnFreshThread([&] {
        if (setns(fd, CLONE_NEWNET) != 0)
            return;
        entered = true;
        fn();
    });
    return entered;
}

bool Netns::WaitForCarrier(const std::vector<std::string> &interfaces, int timeoutMs, std::string &error) const
{
    std::string problem = "no such interface";
    bool carrying = false;
    const bool entered = Run([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            problem = ErrnoText("socket", errno);
            return;
        }
        const int64_t deadline = MonotonicMs() + timeoutMs;
        for (;;) {
            std::string waiting;
            for (const std::string &name : interfaces) {
                ifreq request{};
                std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
                if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
                    problem = ErrnoText(name, errno);
                    close(fd);
                    return;
                }
                // Running: the kernel has seen the carrier and given the link its queue.
                if (!(request.ifr_flags & IFF_RUNNING))
                    waiting += " " + name;
            }
            if (waiting.empty()) {
                carrying = true;
                break;
            }
            if (MonotonicMs() >= deadline) {
                problem = "no carrier after " + std::to_string(timeoutMs) + " ms on" + waiting;
                break;
            }
            usleep(5000);
        }
        close(fd);
    });
    if (!entered)
        problem = "could not enter the namespace";
    if (!carrying)
        error = problem;
    return carrying;
}

ScopedNetns::ScopedNetns(const Netns &target)
{
    original = OpenCurrentNetns();
    if (original < 0)
        return;
    entered = setns(target.Fd(), CLONE_NEWNET) == 0;
}

ScopedNetns::~ScopedNetns()
{
    if (entered)
        setns(original, CLONE_NEWNET);
    if (original >= 0)
        close(original);
}

std::unique_ptr<NetnsChild> NetnsChild::Start(const Netns &ns, const std::vector<std::string> &argv,
                                              std::string &error)
{
    if (argv.empty()) {
        error = "no program";
        return nullptr;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = ErrnoText("pipe2", errno);
        return nullptr;
    }
    const pid_t pid = SpawnIn(ns.Fd(), argv, -1, out[1], -1, true, error);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return nullptr;
    }
    return std::unique_ptr<NetnsChild>(new NetnsChild(pid, out[0]));
}

NetnsChild::~NetnsChild()
{
    if (!reaped && Stop(SIGTERM, 5000) == -1)
        Stop(SIGKILL, 5000);
    close(out);
}

bool NetnsChild::ReadLine(std::string &line, int timeoutMs)
{
    const int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        pollfd p{out, POLLIN, 0};
        const int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char chunk[512];
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending.append(chunk, size_t(n));
    }
}

int NetnsChild::Stop(int signal, int timeoutMs)
{
    if (reaped)
        return 0;
    kill(pid, signal);
    int status = 0;
    if (!WaitExit(pid, timeoutMs, status))
        return -1;
    reaped = true;
    return status;
}

bool NetnsLab::Create(const LabOptions &options, std::string &error)
{
    segment = Netns::Create(error);
    if (!segment)
        return false;
    host = Netns::Create(error);
    if (!host)
        return false;
    if (!segment->Ip({"link add br0 type bridge", "link set br0 up",
                      "link add h0 type veth peer name eth0 netns " + host->Path(), "link set h0 master br0",
                      "link set h0 up"},
                     error))
        return false;
    std::vector<std::string> hostLines = {"link set lo up", "link set eth0 up"};
    for (const std::string &a : options.hostAddresses)
        hostLines.push_back("addr add " + a + " brd + dev eth0");
    if (!options.gateway.empty())
        hostLines.push_back("route add default via " + options.gateway + " dev eth0");
    return host->Ip(hostLines, error) && segment->WaitForCarrier({"h0"}, kCarrierWaitMs, error) &&
           host->WaitForCarrier({"eth0"}, kCarrierWaitMs, error);
}

int NetnsLab::AddSensor(const std::string &cidr, std::string &error)
{
    if (!segment) {
        error = "the lab is not created";
        return -1;
    }
    std::unique_ptr<Netns> ns = Netns::Create(error);
    if (!ns)
        return -1;
    const std::string port = "s" + std::to_string(sensors.size());
    if (!segment->Ip({"link add " + port + " type veth peer name eth0 netns " + ns->Path(),
                      "link set " + port + " master br0", "link set " + port + " up"},
                     error))
        return -1;
    if (!ns->Ip({"link set eth0 up", "addr add " + cidr + " brd + dev eth0"}, error))
        return -1;
    if (!segment->WaitForCarrier({port}, kCarrierWaitMs, error) || !ns->WaitForCarrier({"eth0"}, kCarrierWaitMs, error))
        return -1;
    sensors.push_back(std::move(ns));
    return int(sensors.size() - 1);
}

} // namespace PovixNetns
