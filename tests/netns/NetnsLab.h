#pragma once

// Network namespaces for tests whose traffic must not leave the machine but
// cannot stay on loopback (broadcasts, interface enumeration that skips "lo").
//
// Every namespace here is anonymous: it is made by unshare(2) on a short-lived
// thread and held only by a file descriptor of the test process. Nothing gets a
// name under /run/netns and nothing is added to the namespace the test started
// in, so parallel tests (ctest -j) cannot collide, and when the process ends in
// any way (a failed assertion, a crash, a kill) the kernel frees the namespaces
// together with their veth pairs and bridges. `ip netns list` never shows them.
//
// Code runs inside a namespace in one of three ways:
//  - ScopedNetns moves the calling thread in and back out (setns(2) changes
//    only the calling thread); sockets made meanwhile stay in that namespace,
//    and threads started meanwhile start there.
//  - Netns::Run runs a function on a fresh thread inside the namespace.
//  - NetnsChild starts a program inside it (fork, setns, exec).
// Making namespaces needs CAP_SYS_ADMIN; NetnsUnavailable() tells a test when
// to skip.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PovixNetns {

/// Empty when this process may make network namespaces; otherwise why not (a
/// test skips with this text). Decided once per process.
std::string NetnsUnavailable();

/// In a GoogleTest test: skips it, with the reason, where namespaces cannot be made.
#define POVIX_SKIP_WITHOUT_NETNS()                                 \
    do {                                                           \
        const std::string why = ::PovixNetns::NetnsUnavailable(); \
        if (!why.empty())                                          \
            GTEST_SKIP() << why;                                   \
    } while (0)

/// One anonymous network namespace.
class Netns
{
public:
    /// A new namespace with nothing in it but a down "lo"; null with \a error set on failure.
    static std::unique_ptr<Netns> Create(std::string &error);
    ~Netns();
    Netns(const Netns &) = delete;
    Netns &operator=(const Netns &) = delete;

    int Fd() const { return fd; }
    /// "/proc/<pid>/fd/<fd>": names this namespace to another process, e.g. in
    /// `ip link add a type veth peer name b netns <Path()>`.
    std::string Path() const;

    /// Runs `ip -batch -` inside the namespace with these lines (one command
    /// each, without the leading "ip"). False with ip's error output in \a error
    /// when a command fails; later lines are not run then.
    bool Ip(const std::vector<std::string> &lines, std::string &error) const;

    /// Runs \a fn on a new thread inside the namespace and waits for it. Sockets
    /// and threads \a fn makes live in the namespace. False when entering failed
    /// (\a fn did not run).
    bool Run(const std::function<void()> &fn) const;

private:
    explicit Netns(int fd) : fd(fd) {}
    int fd;
};

/// Moves the calling thread into a namespace for the object's life.
class ScopedNetns
{
public:
    explicit ScopedNetns(const Netns &target);
    ~ScopedNetns();
    ScopedNetns(const ScopedNetns &) = delete;
    ScopedNetns &operator=(const ScopedNetns &) = delete;
    /// False when the thread could not enter (it stays where it was).
    bool Entered() const { return entered; }

private:
    int original = -1;
    bool entered = false;
};

/**
 * \brief A program running inside a namespace, ended with its object.
 *
 * The destructor sends SIGTERM and reaps the child, with SIGKILL after 5 s.
 * The child also gets SIGKILL when the thread that started it ends, so nothing
 * outlives a crashed test: start it from a thread that lives as long as the
 * object (the test's own thread). Its standard output is readable through
 * ReadLine; its standard error goes where the test's goes.
 */
class NetnsChild
{
public:
    static std::unique_ptr<NetnsChild> Start(const Netns &ns, const std::vector<std::string> &argv,
                                             std::string &error);
    ~NetnsChild();
    NetnsChild(const NetnsChild &) = delete;
    NetnsChild &operator=(const NetnsChild &) = delete;

    pid_t Pid() const { return pid; }
    /// The next line of the child's standard output without its line feed;
    /// false at its end or after \a timeoutMs without a whole line.
    bool ReadLine(std::string &line, int timeoutMs);
    /// Reads lines until one contains \a part (true), or the output ends or a
    /// line takes longer than \a timeoutMs (false); \a last is the last line read.
    bool WaitForLine(const std::string &part, int timeoutMs, std::string &last);
    /// Sends \a signal and waits up to \a timeoutMs for the exit; the exit
    /// status as waitpid gives it, or -1 when it did not end in time.
    int Stop(int signal, int timeoutMs);

private:
    NetnsChild(pid_t pid, int out) : pid(pid), out(out) {}
    pid_t pid;
    int out;
    std::string pending;
    bool reaped = false;
};

/// How a lab's host side looks.
struct LabOptions
{
    /// Addresses (CIDR) on the host's "eth0", each with its broadcast address.
    std::vector<std::string> hostAddresses = {"10.77.0.1/24"};
    /// The host's default route goes via this address; empty for none.
    std::string gateway = "10.77.0.254";
};

/**
 * \brief One Ethernet segment between a host and sensors, each in a namespace.
 *
 * A bridge "br0" in a namespace of its own joins the host's "eth0" and each
 * sensor's "eth0" (veth pairs whose other ends are bridge ports). The host's
 * "lo" is up. Everything goes away with the object (see above).
 *
 * Create and AddSensor return once every link they made is up with carrier and
 * operstate up, as the kernel announces it (waiting up to 30 s): a link whose
 * carrier came on is usable only after a deferred step of the kernel, which a
 * machine busy with other namespaces delays, and drops what is sent through it
 * until then. So a datagram sent right after they return is not lost on the way.
 */
class NetnsLab
{
public:
    /// False with \a error set when the segment or the host could not be made, or
    /// their links did not come up.
    bool Create(const LabOptions &options, std::string &error);
    /// A sensor namespace on the segment with "eth0" up at \a cidr (e.g.
    /// "10.77.0.11/24"); its "lo" stays down. Returns its index, -1 on failure.
    int AddSensor(const std::string &cidr, std::string &error);

    const Netns &Host() const { return *host; }
    const Netns &Segment() const { return *segment; }
    const Netns &Sensor(size_t index) const { return *sensors.at(index); }
    size_t SensorCount() const { return sensors.size(); }

private:
    std::unique_ptr<Netns> segment;
    std::unique_ptr<Netns> host;
    std::vector<std::unique_ptr<Netns>> sensors;
};

} // namespace PovixNetns
