#include "tests/netns/NetnsLab.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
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

/// How long a lab waits for its links to come up: far longer than it takes even on a
/// machine busy with other namespaces; reached only when something is broken.
constexpr int kLinkUpTimeoutMs = 30000;

/**
 * The link announcements of one namespace: a route netlink socket made inside it and
 * subscribed to link events.
 *
 * A veth end that gets its carrier is not usable at once: the kernel takes the change
 * in a deferred step (later still on a machine busy making and ending namespaces), and
 * only there sets the operational state to up, attaches the transmit queue and lets a
 * bridge port forward; until then what is sent through the link is dropped. The step
 * ends with an announcement of the link, up with carrier and operstate up. A watch is
 * opened before the links it waits for are brought up, so it cannot miss it.
 */
class LinkWatch
{
public:
    static std::unique_ptr<LinkWatch> Open(const Netns &ns, std::string &error)
    {
        int fd = -1;
        int failure = 0;
        const bool entered = ns.Run([&] {
            fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
            if (fd < 0) {
                failure = errno;
                return;
            }
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            local.nl_groups = RTMGRP_LINK;
            if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
                failure = errno;
                close(fd);
                fd = -1;
            }
        });
        if (fd < 0) {
            error = entered ? ErrnoText("netlink socket for link events", failure) : "cannot enter the namespace";
            return nullptr;
        }
        return std::unique_ptr<LinkWatch>(new LinkWatch(fd));
    }
    ~LinkWatch() { close(fd); }
    LinkWatch(const LinkWatch &) = delete;
    LinkWatch &operator=(const LinkWatch &) = delete;

    /// Waits until each link in \a names was announced up with carrier (IFF_UP,
    /// IFF_LOWER_UP, operstate up); false with the links still missing in \a error
    /// after \a timeoutMs.
    bool WaitUp(const std::vector<std::string> &names, int timeoutMs, std::string &error)
    {
        const int64_t deadline = MonotonicMs() + timeoutMs;
        for (;;) {
            std::string missing;
            for (const std::string &name : names) {
                auto it = links.find(name);
                if (it == links.end() || !it->second.ready)
                    missing += " " + name + " (" + (it == links.end() ? "not announced" : it->second.state) + ")";
            }
            if (missing.empty())
                return true;
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0) {
                error = "links not up with carrier after " + std::to_string(timeoutMs) + " ms:" + missing;
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left)) < 0 && errno != EINTR) {
                error = ErrnoText("poll on link events", errno);
                return false;
            }
            if (!Read(error))
                return false;
        }
    }

private:
    struct Link
    {
        bool ready = false;
        std::string state;   // as last announced, for the error text
    };

    explicit LinkWatch(int fd) : fd(fd) {}

    /// Takes in every announcement waiting on the socket.
    bool Read(std::string &error)
    {
        alignas(nlmsghdr) char buffer[32768];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                // Announcements were lost: ask for the state of every link instead.
                if (errno == ENOBUFS)
                    return RequestDump(error);
                error = ErrnoText("reading link events", errno);
                return false;
            }
            int length = int(n);
            for (const nlmsghdr *h = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(h, length);
                 h = NLMSG_NEXT(h, length)) {
                if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK)
                    Take(h);
            }
        }
    }

    void Take(const nlmsghdr *h)
    {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const ifinfomsg *info = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
        if (info->ifi_family != AF_UNSPEC)
            return;   // a bridge's own view of its port
        std::string name;
        int operstate = -1;
        int length = int(IFLA_PAYLOAD(h));
        for (const rtattr *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == IFLA_IFNAME) {
                const char *text = static_cast<const char *>(RTA_DATA(a));
                name.assign(text, strnlen(text, RTA_PAYLOAD(a)));
            } else if (a->rta_type == IFLA_OPERSTATE && RTA_PAYLOAD(a) >= 1) {
                operstate = *static_cast<const uint8_t *>(RTA_DATA(a));
            }
        }
        if (name.empty())
            return;
        Link &link = links[name];
        const unsigned flags = info->ifi_flags;
        link.ready = h->nlmsg_type == RTM_NEWLINK && (flags & IFF_UP) && (flags & IFF_LOWER_UP) &&
                     operstate == IF_OPER_UP;
        link.state = h->nlmsg_type == RTM_DELLINK ? std::string("removed")
                                                   : std::string((flags & IFF_UP) ? "up" : "down") +
                                                         ((flags & IFF_LOWER_UP) ? ", carrier" : ", no carrier") +
                                                         ", operstate " + std::to_string(operstate);
    }

    bool RequestDump(std::string &error)
    {
        struct
        {
            nlmsghdr header;
            ifinfomsg info;
        } request{};
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = RTM_GETLINK;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = 1;
        request.info.ifi_family = AF_UNSPEC;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
            error = ErrnoText("asking for the links", errno);
            return false;
        }
        return true;
    }

    int fd;
    std::map<std::string, Link> links;
};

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

bool NetnsChild::WaitForLine(const std::string &part, int timeoutMs, std::string &last)
{
    while (ReadLine(last, timeoutMs))
        if (last.find(part) != std::string::npos)
            return true;
    return false;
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
    const std::unique_ptr<LinkWatch> segmentLinks = LinkWatch::Open(*segment, error);
    const std::unique_ptr<LinkWatch> hostLinks = segmentLinks ? LinkWatch::Open(*host, error) : nullptr;
    if (!hostLinks)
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
    // "lo" has no carrier to wait for: it works once it is up. The bridge forwards between
    // its ports once they forward (h0's announcement comes after that); br0's own state,
    // which the kernel updates at most once a second, matters only to traffic of br0
    // itself, and the lab has none.
    return host->Ip(hostLines, error) && segmentLinks->WaitUp({"h0"}, kLinkUpTimeoutMs, error) &&
           hostLinks->WaitUp({"eth0"}, kLinkUpTimeoutMs, error);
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
    const std::unique_ptr<LinkWatch> segmentLinks = LinkWatch::Open(*segment, error);
    const std::unique_ptr<LinkWatch> sensorLinks = segmentLinks ? LinkWatch::Open(*ns, error) : nullptr;
    if (!sensorLinks)
        return -1;
    const std::string port = "s" + std::to_string(sensors.size());
    if (!segment->Ip({"link add " + port + " type veth peer name eth0 netns " + ns->Path(),
                      "link set " + port + " master br0", "link set " + port + " up"},
                     error))
        return -1;
    if (!ns->Ip({"link set eth0 up", "addr add " + cidr + " brd + dev eth0"}, error))
        return -1;
    if (!segmentLinks->WaitUp({port}, kLinkUpTimeoutMs, error) ||
        !sensorLinks->WaitUp({"eth0"}, kLinkUpTimeoutMs, error))
        return -1;
    sensors.push_back(std::move(ns));
    return int(sensors.size() - 1);
}

} // namespace PovixNetns
