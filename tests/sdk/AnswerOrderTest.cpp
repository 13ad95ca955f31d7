// Queries against a sensor of the test's own that answers every request in the order it
// came, 20 ms each, and names the request in each reply ("#7 GetSettings=1": the seventh
// request it got). The test plans which answers come late, which never, and what else the
// sensor sends. Whatever comes late or never, a query answers with its own request's answer
// or its failure code, never with another's; and a call waits no longer than Ostrek.h says.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/Ostrek.h"
#include "tests/LoopbackSocket.h"
#include "tests/ThreadState.h"
#include "tests/sdk/CallbackAction.h"
#include "tests/sdk/CommandTestUtil.h"
#include "tests/sdk/ConnectionLog.h"
#include "tests/sim/SimProtocol.h"
#include "tests/sim/SimScene.h"

using namespace CommandTest;
using PovixSim::Bytes;

namespace {

// The connection asks for a sync container the moment a link comes up: that request is the
// sensor's first of each link, before any query's.
constexpr int kLinkUpSyncRequests = 1;
const std::string kSyncRequestText = "SetRequestSyncContainer\r";

Bytes TableFrame()
{
    static const Bytes image = PovixSim::BuildLin1ddTable(PovixSim::AffineMap(), PovixSim::TableLayout());
    return PovixSim::BuildLinearisationFrame(image);
}

// What the sensor does with one request.
struct Fate
{
    enum What { Answer, DropRequest, DropAnswer } what = Answer;
    int extraMs = 0;          // more time it takes for it (the requests after it wait for it too); less below 0
    bool dataFirst = false;   // a profile container goes out the moment the request is in
    bool strayAfter = false;  // a reply no one asked for follows the answer, in the same send
    bool twice = false;       // the answer goes out twice, in the same send
};

/**
 * The sensor: one TCP client at a time. Sends the linearisation table for
 * "SetInitializeAcquisition". Takes every command naming "get_xmldescriptor",
 * "GetSettings=" or "SetRequestSyncContainer" as a request, numbers it (from 1)
 * and answers it after kProcessingMs, one request after the other in the order
 * they came, as \a plan says: a reply (an XML descriptor or a settings text)
 * that names the request and its number, or a sync container. A new link drops
 * the answers still to go out, as a sensor that restarts would.
 */
class OrderlySensor
{
public:
    using Plan = std::function<Fate(int number, const std::string &request)>;
    static constexpr int kProcessingMs = 20;

    explicit OrderlySensor(Plan plan = nullptr) : plan(std::move(plan))
    {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = LoopbackAddress(0);
        listening = bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listenFd, 4) == 0;
        socklen_t length = sizeof a;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &length);
        port = std::to_string(ntohs(a.sin_port));
        reader = std::thread([this] { ReadCommands(); });
        answerer = std::thread([this] { SendAnswers(); });
    }
    ~OrderlySensor()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        due.notify_all();
        shutdown(listenFd, SHUT_RDWR);
        reader.join();
        answerer.join();
        if (client >= 0)
            close(client);
        close(listenFd);
    }

    void *Connect() const { return Ostrek_Connect("127.0.0.1", port.c_str(), 0); }

    /// Requests received so far (the number the next one gets, less one).
    int Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    int SyncRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return syncRequests;
    }
    /// Whether the sync container answering one of the sync requests after the first
    /// \a before has gone out (marked before it goes out).
    bool AnsweredSyncAfter(int before)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int seen = 0;
        for (const Command &c : commands)
            if (c.sync && ++seen > before && c.answered)
                return true;
        return false;
    }
    /// The requests received so far, in the order they came (the first is number 1).
    std::vector<std::string> RequestTexts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> texts;
        for (const Command &c : commands)
            if (c.number > 0)
                texts.push_back(c.text);
        return texts;
    }
    /// Whether the answer to request \a number has gone out (marked before it goes out).
    bool Answered(int number)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Command &c : commands)
            if (c.number == number)
                return c.answered;
        return false;
    }
    /// Links the sensor took so far.
    int Accepts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return accepts;
    }
    /// Ends the link, as a sensor that restarts would; the connection makes it again.
    void DropLink()
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (client >= 0)
            shutdown(client, SHUT_RDWR);
    }
    /// A profile container, now.
    void SendProfile()
    {
        PovixSim::ContainerSpec spec;
        Send(PovixSim::BuildDataContainer(spec));
    }
    /// Bytes sent to the client so far (counted before they go out).
    uint64_t BytesSent()
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        return bytesSent;
    }
    /// Whether the answer to the first sync request after the command \a marker has gone out.
    bool AnsweredFirstSyncAfter(const std::string &marker)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto at = std::find_if(commands.begin(), commands.end(),
                                     [&](const Command &c) { return c.text == marker; });
        const auto sync = std::find_if(at, commands.end(), [](const Command &c) { return c.sync; });
        return sync != commands.end() && sync->answered;
    }

    bool listening = false;

private:
    struct Command
    {
        std::string text;
        bool sync = false;
        bool answered = false;
        int number = 0;  // its number among the requests; 0 for no request
    };
    struct Pending
    {
        size_t command;
        int number;
        std::chrono::steady_clock::time_point at;
        Fate fate;
    };

    void ReadCommands()
    {
        std::vector<char> block(1 << 16);
        std::string text;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop)
                    return;
            }
            pollfd p[2] = {{listenFd, POLLIN, 0}, {client, POLLIN, 0}};
            if (poll(p, client >= 0 ? 2 : 1, 50) <= 0)
                continue;
            if (p[0].revents) {
                const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    {
                        // The answers still to go out were the link's that went.
                        std::lock_guard<std::mutex> lock(mutex);
                        queue.clear();
                        busyUntil = {};
                        ++accepts;
                    }
                    due.notify_all();
                    std::lock_guard<std::mutex> lock(sendMutex);
                    if (client >= 0)
                        close(client);
                    client = c;
                    text.clear();
                }
                continue;
            }
            const ssize_t n = recv(client, block.data(), block.size(), 0);
            if (n <= 0) {
                std::lock_guard<std::mutex> lock(sendMutex);
                close(client);
                client = -1;
                continue;
            }
            text.append(block.data(), size_t(n));
            for (size_t end; (end = text.find('\r')) != std::string::npos;) {
                Take(text.substr(0, end + 1));
                text.erase(0, end + 1);
            }
        }
    }

    void Take(const std::string &command)
    {
        if (command == "SetInitializeAcquisition\r") {
            Send(TableFrame());
            return;
        }
        const bool sync = command.find("SetRequestSyncContainer") != std::string::npos;
        const bool request = sync || command.find("get_xmldescriptor") != std::string::npos ||
                             command.find("GetSettings=") != std::string::npos;
        std::unique_lock<std::mutex> lock(mutex);
        commands.push_back(Command{command, sync, false, request ? requests + 1 : 0});
        if (!request)
            return;
        const int number = ++requests;
        syncRequests += sync;
        const Fate fate = plan ? plan(number, command) : Fate();
        if (fate.dataFirst) {
            lock.unlock();
            PovixSim::ContainerSpec spec;
            spec.pictureCounter = uint16_t(number);
            Send(PovixSim::BuildDataContainer(spec));
            lock.lock();
        }
        if (fate.what == Fate::DropRequest)
            return;
        // One request after the other: each takes its time once the one before is answered.
        const auto now = std::chrono::steady_clock::now();
        busyUntil = std::max(busyUntil, now) + std::chrono::milliseconds(kProcessingMs + fate.extraMs);
        queue.push_back(Pending{commands.size() - 1, number, busyUntil, fate});
        due.notify_all();
    }

    void SendAnswers()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (stop)
                return;
            if (queue.empty()) {
                due.wait(lock);
                continue;
            }
            // Looked at again after every wake: a new link clears the queue.
            const auto at = queue.front().at;
            if (std::chrono::steady_clock::now() < at) {
                due.wait_until(lock, at);
                continue;
            }
            const Pending p = queue.front();
            queue.pop_front();
            if (p.fate.what == Fate::DropAnswer)
                continue;
            Command &command = commands[p.command];
            command.answered = true;
            Bytes answer = Answer(command.text, p.number, p.fate.strayAfter);
            if (p.fate.twice) {
                const Bytes once = answer;
                answer.insert(answer.end(), once.begin(), once.end());
            }
            lock.unlock();
            Send(answer);
            lock.lock();
        }
    }

    static Bytes Answer(const std::string &request, int number, bool stray)
    {
        const std::string name = request.substr(0, request.size() - 1);
        Bytes bytes;
        if (name.find("SetRequestSyncContainer") != std::string::npos)
            bytes = PovixSim::BuildSyncContainer(16, uint32_t(number));
        else if (name.find("get_xmldescriptor") != std::string::npos)
            bytes = PovixSim::BuildReplyContainer("<?xml version=\"1.0\"?><device><general><serialnumber>#" +
                                                  std::to_string(number) + " " + name +
                                                  "</serialnumber></general></device>");
        else
            bytes = PovixSim::BuildReplyContainer("[#" + std::to_string(number) + " " + name + "]");
        if (stray) {
            const Bytes more = PovixSim::BuildReplyContainer("[stray]");
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        return bytes;
    }

    void Send(const Bytes &bytes)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (client >= 0)
            bytesSent += bytes.size();
        for (size_t done = 0; client >= 0 && done < bytes.size();) {
            const ssize_t n = send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }

    const Plan plan;
    int listenFd = -1;
    std::string port;
    std::mutex sendMutex;  // guards client, bytesSent and the sends
    int client = -1;
    uint64_t bytesSent = 0;
    std::mutex mutex;  // guards everything below
    std::condition_variable due;
    bool stop = false;
    std::vector<Command> commands;
    std::deque<Pending> queue;
    std::chrono::steady_clock::time_point busyUntil;
    int requests = 0;
    int syncRequests = 0;
    int accepts = 0;
    std::thread reader;
    std::thread answerer;
};

// A plan that picks requests by what they ask: \a nth is the how-manieth time (from 1) the
// sensor got that exact text. A query may first ask for what settles the requests still
// owed, so its own request's number depends on what was owed; its text does not.
OrderlySensor::Plan ByText(std::function<Fate(int number, const std::string &request, int nth)> plan)
{
    // The sensor calls its plan for one request at a time, under its lock.
    return [plan = std::move(plan), seen = std::map<std::string, int>()](int number,
                                                                         const std::string &request) mutable {
        return plan(number, request, ++seen[request]);
    };
}

// A query the application makes, and the request whose answer it must give.
struct QueryKind
{
    const char *name;
    const char *asks;  // the request its text must name; null for the sync container
    int failure;
    int (*call)(void *handle, std::string &text);
};

int Info(void *handle, const char *kind, std::string &text)
{
    std::vector<char> buffer(1 << 17, 0);
    const int code = Ostrek_GetInfo(handle, buffer.data(), int(buffer.size()), kind);
    text = code >= 0 ? std::string(buffer.data()) : std::string();
    return code;
}

int Read(void *handle, const char *property, std::string &text)
{
    std::vector<char> buffer(1 << 17, 0);
    const int code = Ostrek_ReadData(handle, property, buffer.data(), int(buffer.size()), 0);
    text = code >= 0 ? std::string(buffer.data()) : std::string();
    return code;
}

const QueryKind kQueryKinds[] = {
    {"GetInfo xml", "get_xmldescriptor", -4, [](void *h, std::string &t) { return Info(h, "xml", t); }},
    {"GetInfo settings1", "GetSettings=1", -4, [](void *h, std::string &t) { return Info(h, "settings1", t); }},
    {"GetInfo settings2", "GetSettings=2", -4, [](void *h, std::string &t) { return Info(h, "settings2", t); }},
    {"GetInfo sync", nullptr, -5, [](void *h, std::string &t) { return Info(h, "sync", t); }},
    {"GetInfo settings3", "GetSettings=3", -4, [](void *h, std::string &t) { return Info(h, "settings3", t); }},
    {"GetInfo settingsdefault", "GetSettings=0", -4,
     [](void *h, std::string &t) { return Info(h, "settingsdefault", t); }},
    {"ReadData refreshing the cache", "get_xmldescriptorexpert", OSTREK_READDATAFAILED,
     [](void *h, std::string &t) { return Read(h, "SerialNumber", t); }},
    {"ReadData Settings=2", "GetSettings=2", OSTREK_READDATAFAILED,
     [](void *h, std::string &t) { return Read(h, "Settings=2", t); }},
    {"ReadData XmlDescriptor", "get_xmldescriptor", OSTREK_READDATAFAILED,
     [](void *h, std::string &t) { return Read(h, "XmlDescriptor", t); }},
};
constexpr size_t kKindCount = sizeof kQueryKinds / sizeof kQueryKinds[0];

const QueryKind &Kind(const std::string &name)
{
    for (const QueryKind &k : kQueryKinds)
        if (name == k.name)
            return k;
    std::abort();
}

// The text of the request a query sends for its own answer.
std::string RequestText(const QueryKind &kind)
{
    return kind.asks ? std::string(kind.asks) + "\r" : kSyncRequestText;
}

// Which arrival of \a text (ByText's nth) is the first the application's calls send: the
// link-up's own sync request comes before any.
int FirstCallsNth(const std::string &text)
{
    return text == kSyncRequestText ? kLinkUpSyncRequests + 1 : 1;
}

// "#<number> <request>" in an answer's text.
bool ParseAnswer(const std::string &text, int &number, std::string &request)
{
    const size_t hash = text.find('#');
    if (hash == std::string::npos)
        return false;
    char *end = nullptr;
    number = int(std::strtol(text.c_str() + hash + 1, &end, 10));
    if (end == text.c_str() + hash + 1 || *end != ' ')
        return false;
    const size_t from = size_t(end - text.c_str()) + 1;
    request = text.substr(from, text.find_first_of("<]", from) - from);
    return true;
}

enum class Verdict { Own, Failed, Wrong };

// What the sensor had got when a call began: a call's own request comes after it.
struct Before
{
    int requests;
    int syncRequests;
};

Before Look(OrderlySensor &sensor)
{
    return Before{sensor.Requests(), sensor.SyncRequests()};
}

// Whether a query answered with its own request's answer, its failure code, or anything else.
Verdict Judge(OrderlySensor &sensor, const QueryKind &kind, const Before &before, int code, const std::string &text,
              std::string &why)
{
    if (code == kind.failure)
        return Verdict::Failed;
    if (code < 0) {
        why = "answered " + std::to_string(code);
        return Verdict::Wrong;
    }
    if (!kind.asks) {
        // Its own sync request came after the ones before the call; with calls from one
        // thread, it is the first.
        if (sensor.AnsweredSyncAfter(before.syncRequests))
            return Verdict::Own;
        why = "returned before the sensor sent the sync container it asked for";
        return Verdict::Wrong;
    }
    int number = 0;
    std::string request;
    if (!ParseAnswer(text, number, request)) {
        why = "not an answer: \"" + text.substr(0, 80) + "\"";
        return Verdict::Wrong;
    }
    // The cache holds the newest descriptor, which another query may have asked for.
    const bool refresh = std::string(kind.asks) == "get_xmldescriptorexpert";
    const bool named = request == kind.asks || (refresh && request == "get_xmldescriptor");
    if (named && number > before.requests)
        return Verdict::Own;
    why = "the answer to request #" + std::to_string(number) + " " + request + " (the sensor had " +
          std::to_string(before.requests) + " requests before the call)";
    return Verdict::Wrong;
}

struct Tally
{
    int own = 0;
    int failed = 0;
    std::vector<std::string> wrong;

    void Add(Verdict verdict, const std::string &what)
    {
        if (verdict == Verdict::Own)
            ++own;
        else if (verdict == Verdict::Failed)
            ++failed;
        else
            wrong.push_back(what);
    }
    void Merge(const Tally &other)
    {
        own += other.own;
        failed += other.failed;
        wrong.insert(wrong.end(), other.wrong.begin(), other.wrong.end());
    }
    std::string Wrong() const
    {
        std::string all;
        for (size_t n = 0; n < wrong.size() && n < 5; ++n)
            all += "\n  " + wrong[n];
        return all;
    }
};

Verdict Ask(OrderlySensor &sensor, void *handle, const QueryKind &kind, Tally &tally)
{
    const Before before = Look(sensor);
    std::string text, why;
    const int code = kind.call(handle, text);
    const Verdict verdict = Judge(sensor, kind, before, code, text, why);
    tally.Add(verdict, std::string(kind.name) + ": " + why);
    return verdict;
}

// An echo-mode write of a marker of its own: it returns once the sensor has sent the sync
// container its own sync request asked for.
Verdict EchoWrite(OrderlySensor &sensor, void *handle, const std::string &marker, Tally &tally)
{
    const int code = Write(handle, marker);
    Verdict verdict = Verdict::Own;
    std::string why;
    if (code == -2)
        verdict = Verdict::Failed;
    else if (code != int(marker.size())) {
        verdict = Verdict::Wrong;
        why = "answered " + std::to_string(code);
    } else if (!sensor.AnsweredFirstSyncAfter(marker)) {
        verdict = Verdict::Wrong;
        why = "returned before the sensor sent the sync container it asked for";
    }
    tally.Add(verdict, "echo-mode write " + marker + ": " + why);
    return verdict;
}

// One call of a run: when it began and ended, the query, and how it went.
struct Call
{
    Clock::time_point start;
    Clock::time_point end;
    const QueryKind *kind;
    Verdict verdict;
};

// The calls of a run, from all its threads.
class CallLog
{
public:
    void Add(const Call &call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    /// Calls begun at \a from or later: of \a kind (null: any), that got their own answer
    /// when \a ownOnly.
    int CountFrom(Clock::time_point from, const QueryKind *kind = nullptr, bool ownOnly = false) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        int count = 0;
        for (const Call &c : calls)
            count += c.start >= from && (!kind || c.kind == kind) && (!ownOnly || c.verdict == Verdict::Own);
        return count;
    }

private:
    mutable std::mutex mutex;  // guards calls
    std::vector<Call> calls;
};

// Ask, and the call in \a log when there is one.
Verdict AskLogged(OrderlySensor &sensor, void *handle, const QueryKind &kind, Tally &tally, CallLog *log)
{
    Call call{Clock::now(), {}, &kind, Verdict::Failed};
    call.verdict = Ask(sensor, handle, kind, tally);
    call.end = Clock::now();
    if (log)
        log->Add(call);
    return call.verdict;
}

using KindList = std::vector<const QueryKind *>;

KindList Kinds(const std::vector<const char *> &names)
{
    KindList kinds;
    for (const char *name : names)
        kinds.push_back(&Kind(name));
    return kinds;
}

KindList AllKinds()
{
    KindList kinds;
    for (const QueryKind &kind : kQueryKinds)
        kinds.push_back(&kind);
    return kinds;
}

// \a kinds in turn from the \a first, back to back (or with a pause), while \a going says so.
void Cycle(OrderlySensor &sensor, void *handle, const KindList &kinds, const std::function<bool()> &going,
           int pauseMs, Tally &tally, size_t first = 0, CallLog *log = nullptr)
{
    for (size_t n = first; going(); ++n) {
        AskLogged(sensor, handle, *kinds[n % kinds.size()], tally, log);
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// Every kind in turn, back to back (or with a pause), until \a until.
void Cycle(OrderlySensor &sensor, void *handle, Clock::time_point until, int pauseMs, Tally &tally, size_t first = 0,
           CallLog *log = nullptr)
{
    Cycle(sensor, handle, AllKinds(), [until] { return Clock::now() < until; }, pauseMs, tally, first, log);
}

// Each kind once more, once every answer owed has come: each must get its own answer (a
// loaded machine may let one run out of time; it asks again, for up to \a patienceMs).
std::vector<std::string> KindsNeverAnswered(OrderlySensor &sensor, void *handle, Tally &tally, int patienceMs = 6000)
{
    std::vector<std::string> never;
    for (const QueryKind &kind : kQueryKinds) {
        const auto until = Clock::now() + std::chrono::milliseconds(patienceMs);
        Verdict verdict;
        do
            verdict = Ask(sensor, handle, kind, tally);
        while (verdict == Verdict::Failed && Clock::now() < until);
        if (verdict != Verdict::Own)
            never.push_back(kind.name);
    }
    return never;
}

// A connection to \a sensor, ready (the table has come).
void *ConnectReady(OrderlySensor &sensor)
{
    void *handle = sensor.Connect();
    if (handle && !WaitForStatus(handle, 3)) {
        Ostrek_Disconnect(handle);
        return nullptr;
    }
    return handle;
}

// Something that makes an answer come late, or never, or come unasked for; then queries of
// every kind back to back.
struct Fault
{
    const char *name;
    const char *first;    // the query whose request the fault hits
    const char *written;  // or: a request the application writes itself
    Fate fate;            // what becomes of the first request (and the second: twice)
    bool twice;
    int pastWaitMs;       // how long after the first query's wait the sensor has sent what it owes
};

Fate Late(int pastWaitMs)
{
    Fate f;
    f.extraMs = int(COstrek::kReplyWaitMs) + pastWaitMs - OrderlySensor::kProcessingMs;
    return f;
}

Fate Dropped(Fate::What what)
{
    Fate f;
    f.what = what;
    return f;
}

const Fault kFaults[] = {
    {"an answer 0.9 s after its query gave up", "GetInfo settings1", nullptr, Late(900), false, 900},
    {"an answer 1.1 s after its query gave up", "GetInfo xml", nullptr, Late(1100), false, 1100},
    {"an answer 1.5 s after its query gave up", "GetInfo settings1", nullptr, Late(1500), false, 1500},
    {"a sync container 1.5 s after its query gave up", "GetInfo sync", nullptr, Late(1500), false, 1500},
    {"an answer 2.5 s after its refresh gave up", "ReadData refreshing the cache", nullptr, Late(2500), false, 2500},
    {"an answer 10 s after its query gave up", "GetInfo settings2", nullptr, Late(10000), false, 10000},
    // The sensor takes its time for the second too, once it has sent the first: 4 s after.
    {"two answers in a row 1.5 s late", "GetInfo settings1", nullptr, Late(1500), true, 4000},
    {"a request the sensor never got", "GetInfo xml", nullptr, Dropped(Fate::DropRequest), false, 0},
    {"a reply that never came", "GetInfo settings3", nullptr, Dropped(Fate::DropAnswer), false, 0},
    {"a sync container that never came", "GetInfo sync", nullptr, Dropped(Fate::DropAnswer), false, 0},
    {"the application writes GetSettings=2", nullptr, "GetSettings=2\r", Fate(), false, 0},
    {"the application writes get_xmldescriptor", nullptr, "get_xmldescriptor\r", Fate(), false, 0},
    {"the application writes SetRequestSyncContainer", nullptr, "SetRequestSyncContainer\r", Fate(), false, 0},
    {"the application writes a request the sensor ignores", nullptr, "GetSettings=9\r",
     Dropped(Fate::DropRequest), false, 0},
};

struct FaultResult
{
    std::string setUp;  // empty when the connection came up
    std::string first;  // what the first query did, when it did not fail
    Tally tally;
    std::vector<std::string> neverAnswered;
};

FaultResult RunFault(const Fault &fault)
{
    FaultResult result;
    // The first query's own request (or the application's), and with twice the one after it.
    const std::string hitText = fault.first ? RequestText(Kind(fault.first)) : std::string(fault.written);
    OrderlySensor sensor(ByText([&fault, hitText, hit = 0](int number, const std::string &request, int nth) mutable {
        if (request == hitText && nth == FirstCallsNth(hitText))
            hit = number;
        return hit != 0 && (number == hit || (fault.twice && number == hit + 1)) ? fault.fate : Fate();
    }));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    size_t next = 0;
    if (fault.first) {
        const QueryKind &first = Kind(fault.first);
        Tally tally;
        if (Ask(sensor, handle, first, tally) != Verdict::Failed)
            result.first = tally.wrong.empty() ? "got an answer that never came" : tally.wrong[0];
        next = size_t(&first - kQueryKinds) + 1;
    } else {
        Write(handle, fault.written);
    }
    // Back to back until well after the late answer has come.
    Cycle(sensor, handle, Clock::now() + std::chrono::milliseconds(fault.pastWaitMs + 2500), 0, result.tally, next);
    result.neverAnswered = KindsNeverAnswered(sensor, handle, result.tally);
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// One fault per connection, all at once (the longest waits 10 s for its answer): a query
// whose answer comes 0.9, 1.1, 1.5, 2.5 or 10 s after it gave up, two such in a row, a
// request or an answer that never comes, a request the application writes itself; then
// queries of every kind back to back. None answers with another request's answer, the one
// the fault hits answers its failure code, and once the sensor has sent what it owed, every
// kind gets its own answer again. Catches counting the answers from each exchange's start: an
// answer too many (late, or asked for by the application) shifts every later query by one,
// for as long as they come back to back.
TEST(AnswerOrder, NoQueryTakesAnotherRequestsAnswer)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<FaultResult>> runs;
    for (const Fault &fault : kFaults)
        runs.push_back(std::async(std::launch::async, [&fault] { return RunFault(fault); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        SCOPED_TRACE(kFaults[n].name);
        const FaultResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_EQ(result.first, "") << "the query the fault hit";
        EXPECT_TRUE(result.tally.wrong.empty())
            << result.tally.wrong.size() << " of " << result.tally.wrong.size() + result.tally.own + result.tally.failed
            << " queries answered with another request's answer:" << result.tally.Wrong();
        EXPECT_TRUE(result.neverAnswered.empty()) << "never answered again: " << result.neverAnswered.front();
    }
}

// Queries of every kind from several threads at once, back to back and with pauses, on one
// connection beside an application thread that writes requests of its own, and on another in
// echo mode beside echo-mode writes; the sensor answers some requests 1.5 s after their wait,
// and some never. No call answers with another request's answer.
TEST(AnswerOrder, CallsFromSeveralThreadsTakeNoOtherAnswer)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::atomic<bool> faults{true};
    const auto plan = [&faults](int number, const std::string &) {
        if (!faults)
            return Fate();
        if (number % 53 == 17)
            return Late(1500);
        if (number % 31 == 7)
            return Dropped(Fate::DropAnswer);
        if (number % 37 == 11)
            return Dropped(Fate::DropRequest);
        return Fate();
    };
    OrderlySensor plain(plan), echo(plan);
    ASSERT_TRUE(plain.listening && echo.listening);
    void *p = ConnectReady(plain);
    void *e = ConnectReady(echo);
    ASSERT_TRUE(p && e);
    ASSERT_EQ(Write(e, "SetEchoMode=1\r"), 14);

    const auto until = Clock::now() + std::chrono::seconds(5);
    std::vector<std::future<Tally>> threads;
    for (void *handle : {p, e}) {
        OrderlySensor &sensor = handle == p ? plain : echo;
        threads.push_back(std::async(std::launch::async, [&, handle] {
            Tally t;
            Cycle(sensor, handle, until, 0, t);
            return t;
        }));
        threads.push_back(std::async(std::launch::async, [&, handle] {
            Tally t;
            Cycle(sensor, handle, until, 50, t, kKindCount / 2);
            return t;
        }));
    }
    threads.push_back(std::async(std::launch::async, [&] {
        Tally t;
        for (int n = 0; Clock::now() < until; ++n) {
            Write(p, n % 2 ? "GetSettings=3\r" : "SetRequestSyncContainer\r");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return t;
    }));
    threads.push_back(std::async(std::launch::async, [&] {
        Tally t;
        for (int n = 0; Clock::now() < until; ++n)
            EchoWrite(echo, e, "SetMarker=" + std::to_string(n) + "\r", t);
        return t;
    }));
    Tally all;
    for (auto &t : threads)
        all.Merge(t.get());
    faults = false;
    EXPECT_TRUE(all.wrong.empty()) << all.wrong.size() << " of " << all.wrong.size() + all.own + all.failed
                                   << " calls answered with another request's answer:" << all.Wrong();
    EXPECT_GT(all.own, 0);
    for (void *handle : {p, e}) {
        OrderlySensor &sensor = handle == p ? plain : echo;
        Tally again;
        const std::vector<std::string> never = KindsNeverAnswered(sensor, handle, again);
        EXPECT_TRUE(never.empty()) << (handle == p ? "plain" : "echo mode") << ": never answered again: "
                                   << never.front();
        EXPECT_TRUE(again.wrong.empty()) << again.Wrong();
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
}

// A sensor that answers nothing: each call waits what Ostrek.h says (1000 ms) and answers its
// failure code, the first and every one after it, whatever the one before left owed. Upper
// bounds with a margin for a loaded machine, summed over four calls. Catches a call that first
// waits for the answer the call before it left owed (a second each time, from the second on).
TEST(AnswerOrder, WithASilentSensorEachCallWaitsWhatTheHeaderSays)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    constexpr int kCalls = 4;
    constexpr long long kMarginMs = 1500;
    struct Timing
    {
        std::string name;
        std::vector<long long> ms;
        std::vector<bool> failed;
    };
    const auto run = [](const std::string &name, bool echoMode) {
        Timing timing{name, {}, {}};
        OrderlySensor sensor([](int, const std::string &) { return Dropped(Fate::DropRequest); });
        void *handle = ConnectReady(sensor);
        if (!handle)
            return timing;
        if (echoMode)
            Write(handle, "SetEchoMode=1\r");
        for (int n = 0; n < kCalls; ++n) {
            std::string text;
            const auto start = Clock::now();
            bool failed;
            if (echoMode)
                failed = Write(handle, "SetMarker=1\r") == -2;
            else
                failed = Kind(name).call(handle, text) == Kind(name).failure;
            timing.ms.push_back(MsSince(start));
            timing.failed.push_back(failed);
        }
        Ostrek_Disconnect(handle);
        return timing;
    };
    std::vector<std::future<Timing>> runs;
    for (const QueryKind &kind : kQueryKinds)
        runs.push_back(std::async(std::launch::async, run, std::string(kind.name), false));
    runs.push_back(std::async(std::launch::async, run, std::string("echo-mode write"), true));
    for (auto &r : runs) {
        const Timing timing = r.get();
        SCOPED_TRACE(timing.name);
        ASSERT_EQ(timing.ms.size(), size_t(kCalls)) << "no ready connection";
        long long total = 0;
        for (int n = 0; n < kCalls; ++n) {
            EXPECT_TRUE(timing.failed[size_t(n)]) << "call " << n;
            EXPECT_LT(timing.ms[size_t(n)], static_cast<long long>(COstrek::kReplyWaitMs) + kMarginMs) << "call " << n;
            total += timing.ms[size_t(n)];
        }
        EXPECT_LT(total, kCalls * static_cast<long long>(COstrek::kReplyWaitMs) + kMarginMs)
            << kCalls << " calls took " << total << " ms";
    }
}

// The sensor follows each answer at once, in the same send, with a reply no one asked for:
// it is stored while the query that was answered comes to copy its reply. The query copies
// the reply that answered its request, or answers its failure code, never the one stored
// after it. (The next query waits until that reply has been taken in: one that comes while a
// request waits for its reply cannot be told from that reply.) Catches a copy of whatever
// reply the area holds when the query gets to it.
TEST(AnswerOrder, AReplyNoOneAskedForIsNeverCopiedForAQuerysOwn)
{
    OrderlySensor sensor([](int number, const std::string &) {
        Fate f;
        // Not behind the link-up sync's answer: no query waits then, and the next request would
        // take that stray for its own answer, as Ostrek.h says.
        f.strayAfter = number > kLinkUpSyncRequests;
        return f;
    });
    ASSERT_TRUE(sensor.listening);
    struct Received
    {
        static void OnBlock(void *user, char *, int length) { static_cast<Received *>(user)->bytes += length; }
        std::atomic<uint64_t> bytes{0};
    } received;
    Ostrek_SetReadDataCallback(&received, reinterpret_cast<void *>(&Received::OnBlock));
    void *handle = sensor.Connect();
    Ostrek_SetReadDataCallback(nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitForStatus(handle, 3));
    Tally tally;
    for (int round = 0; round < 5; ++round) {
        for (const char *kind : {"GetInfo settings1", "GetInfo xml", "ReadData Settings=2", "ReadData XmlDescriptor"}) {
            Ask(sensor, handle, Kind(kind), tally);
            // The callback runs once the connection has taken in a block: then all is in.
            const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
            while (received.bytes.load() != sensor.BytesSent() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(received.bytes.load(), sensor.BytesSent());
        }
    }
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size() << " of " << tally.wrong.size() + tally.own + tally.failed
                                     << " queries copied another reply:" << tally.Wrong();
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
}

namespace {

// A call on a connection that waits for its answer, made by an application thread and, at
// the same time, by the connection's own read-data callback.
struct CallBeside
{
    const char *name;
    bool echoMode;
    int (*call)(void *handle, std::string &text);
    int callbackFailure;
    bool (*answered)(int code);  // whether the application thread's call got its answer
};

const CallBeside kCallsBeside[] = {
    {"Ostrek_GetInfo \"xml\"", false, [](void *h, std::string &t) { return Info(h, "xml", t); }, -4,
     [](int code) { return code > 0; }},
    {"Ostrek_GetInfo \"sync\"", false, [](void *h, std::string &t) { return Info(h, "sync", t); }, -5,
     [](int code) { return code == 1; }},
    {"Ostrek_ReadData refreshing the cache", false, [](void *h, std::string &t) { return Read(h, "SerialNumber", t); },
     OSTREK_READDATAFAILED, [](int code) { return code == 0; }},
    {"an echo-mode write", true, [](void *h, std::string &) { return Write(h, "SetMarker=1\r"); }, -2,
     [](int code) { return code == 12; }},
};

} // namespace

// An application thread is in a call that waits for the sensor's answer, holding its
// family's turn on the connection, when the connection's read-data callback makes the same
// call: the callback's call answers its failure code at once, and the application thread's
// gets its answer, which the transport takes in once the callback has returned. Catches a
// callback that first waits for the family's turn: the application's answer cannot arrive
// meanwhile, so its call runs out of time, and only then does the callback's return.
TEST(AnswerOrder, ACallbacksQueryOfItsOwnConnectionAnswersAtOnceBesideAnApplicationThreads)
{
    for (const CallBeside &c : kCallsBeside) {
        SCOPED_TRACE(c.name);
        // The application's request: a profile container goes out the moment it is in (the
        // callback runs on it), its answer 200 ms later.
        std::atomic<bool> armed{false};
        OrderlySensor sensor([&armed](int, const std::string &) {
            Fate f;
            if (armed.exchange(false)) {
                f.dataFirst = true;
                f.extraMs = 200;
            }
            return f;
        });
        ASSERT_TRUE(sensor.listening);
        CallbackAction callback;
        Ostrek_SetReadDataCallback(&callback, reinterpret_cast<void *>(&CallbackAction::OnBlock));
        void *handle = sensor.Connect();
        Ostrek_SetReadDataCallback(nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitForStatus(handle, 3));
        if (c.echoMode) {
            ASSERT_EQ(Write(handle, "SetEchoMode=1\r"), 14);
        }

        std::atomic<int> callbackResult{0};
        std::atomic<long long> callbackMs{-1};
        callback.Arm([&] {
            std::string text;
            const auto start = Clock::now();
            callbackResult = c.call(handle, text);
            callbackMs = MsSince(start);
        });
        armed = true;
        std::string text;
        const int applicationResult = c.call(handle, text);
        ASSERT_TRUE(callback.WaitDone()) << "the callback did not run";
        EXPECT_EQ(callbackResult.load(), c.callbackFailure);
        // Waiting for the application thread's call would take about the whole reply time-out.
        EXPECT_LT(callbackMs.load(), static_cast<long long>(COstrek::kReplyWaitMs) / 2) << "the callback's call waited";
        EXPECT_TRUE(c.answered(applicationResult)) << "the application thread's call answered " << applicationResult;
        EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    }
}

// The read-data callbacks of two connections each query the other connection at the same
// time: neither answer can be taken in while the other connection's transport runs its
// callback. Both callbacks return within their waits (1 to 2 s, a margin for a loaded
// machine on top), with their own answers or their failure codes, and afterwards each
// connection answers its queries again, none with an answer its callback's query left.
TEST(AnswerOrder, CallbacksQueryingEachOthersConnectionHangNothing)
{
    OrderlySensor sensors[2];
    ASSERT_TRUE(sensors[0].listening && sensors[1].listening);
    CallbackAction callbacks[2];
    void *handles[2] = {nullptr, nullptr};
    for (int n = 0; n < 2; ++n) {
        Ostrek_SetReadDataCallback(&callbacks[n], reinterpret_cast<void *>(&CallbackAction::OnBlock));
        handles[n] = sensors[n].Connect();
        Ostrek_SetReadDataCallback(nullptr, nullptr);
        ASSERT_NE(handles[n], nullptr);
    }
    for (void *handle : handles)
        ASSERT_TRUE(WaitForStatus(handle, 3));
    Tally tallies[2];
    std::atomic<long long> tookMs[2] = {{-1}, {-1}};
    for (int n = 0; n < 2; ++n) {
        callbacks[n].Arm([&, n] {
            const auto start = Clock::now();
            Ask(sensors[1 - n], handles[1 - n], Kind("GetInfo xml"), tallies[n]);
            tookMs[n] = MsSince(start);
        });
    }
    sensors[0].SendProfile();
    sensors[1].SendProfile();
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(callbacks[n].WaitDone()) << "callback " << n << " hangs";
        EXPECT_LT(tookMs[n].load(), 2 * static_cast<long long>(COstrek::kReplyWaitMs) + 1500) << "callback " << n;
        EXPECT_TRUE(tallies[n].wrong.empty()) << tallies[n].Wrong();
    }
    for (int n = 0; n < 2; ++n) {
        Tally again;
        const std::vector<std::string> never = KindsNeverAnswered(sensors[n], handles[n], again);
        EXPECT_TRUE(never.empty()) << "connection " << n << ": never answered again: " << never.front();
        EXPECT_TRUE(again.wrong.empty()) << again.Wrong();
        EXPECT_EQ(Ostrek_Disconnect(handles[n]), nullptr);
    }
}

namespace {

// A request lost on a sensor that never sends the kind of answer the queries' fences ask for.
struct LostWithoutFence
{
    const char *name;
    const char *first;     // the query whose request is lost
    bool repliesAnswered;  // which kind the sensor answers: replies (no sync container ever) or syncs
    const char *beside;    // a query of the other kind, made once a second meanwhile; null none
};

const LostWithoutFence kLostWithoutFence[] = {
    {"a sensor that never sends sync containers loses a reply request", "GetInfo settings1", true, nullptr},
    {"a sensor that never sends replies loses a sync request", "GetInfo sync", false, nullptr},
};

const LostWithoutFence kLostBesideTheOtherKind[] = {
    {"no sync containers ever, a reply request lost, a sync query once a second", "GetInfo settings1", true,
     "GetInfo sync"},
    {"no replies ever, a sync request lost, a settings query once a second", "GetInfo sync", false,
     "GetInfo settings1"},
};

// From the start of the query whose request is lost to the first own answer after it, as
// Ostrek.h says: that query's wait (1000 ms), the 15 s from the first query after it, the wait
// of the query then under way (1000 ms); a margin for a loaded machine on top. Literals, not
// the SDK's constants: a loss time changed there fails the test.
constexpr long long kLostCostMs = 1000 + 15000 + 1000 + 2000;
// With a query of the other kind beside, a turn behind it (1000 ms) on top.
constexpr long long kLostBesideCostMs = 1000 + 15000 + 1000 + 1000 + 2000;
// And not before those 15 s have passed since the lost request went out (less the clocks'
// rounding): no answer can tell the SDK earlier that it will never come.
constexpr long long kLostNotBeforeMs = 15000 - 500;

long long LostCostMs(const LostWithoutFence &c)
{
    return c.beside ? kLostBesideCostMs : kLostCostMs;
}

struct LostResult
{
    std::string setUp;
    bool firstFailed = false;
    long long firstOwnMs = -1;  // from the lost request's query to the first own answer after it
    Tally tally;
    std::vector<std::string> neverAnswered;
};

LostResult RunLostWithoutFence(const LostWithoutFence &c)
{
    LostResult result;
    const std::string lostText = RequestText(Kind(c.first));
    OrderlySensor sensor(ByText([&c, lostText](int, const std::string &request, int nth) {
        const bool sync = request == kSyncRequestText;
        if (request == lostText && nth == FirstCallsNth(lostText))
            return Dropped(Fate::DropRequest);
        return sync == c.repliesAnswered ? Dropped(Fate::DropAnswer) : Fate();
    }));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    // The queries of the kind the sensor answers, in turn, the lost one's first.
    std::vector<const QueryKind *> kinds;
    for (const QueryKind &kind : kQueryKinds)
        if ((kind.asks != nullptr) == c.repliesAnswered)
            kinds.push_back(&kind);
    std::rotate(kinds.begin(), std::find(kinds.begin(), kinds.end(), &Kind(c.first)), kinds.end());

    const auto start = Clock::now();
    result.firstFailed = Ask(sensor, handle, *kinds[0], result.tally) == Verdict::Failed;
    // The other kind's query, one begun each second, until the queries of the sensor's kind
    // answer again: its requests go unanswered, its fences are answered.
    std::promise<void> stopBeside;
    std::future<Tally> beside;
    if (c.beside) {
        beside = std::async(std::launch::async, [&, stopped = stopBeside.get_future()] {
            Tally t;
            for (auto next = Clock::now();; next += std::chrono::seconds(1)) {
                if (stopped.wait_until(next) == std::future_status::ready)
                    return t;
                Ask(sensor, handle, Kind(c.beside), t);
            }
        });
    }
    // Back to back, as an application that polls would: each fails while the lost request
    // is awaited, until it is taken for lost.
    const auto until = start + std::chrono::milliseconds(LostCostMs(c));
    for (size_t n = 1; Clock::now() < until; ++n) {
        if (Ask(sensor, handle, *kinds[n % kinds.size()], result.tally) == Verdict::Own) {
            result.firstOwnMs = MsSince(start);
            break;
        }
    }
    if (c.beside) {
        stopBeside.set_value();
        result.tally.Merge(beside.get());
    }
    // Then each of them gets its own answer again.
    for (const QueryKind *kind : kinds) {
        const auto patience = Clock::now() + std::chrono::milliseconds(6000);
        Verdict verdict;
        do
            verdict = Ask(sensor, handle, *kind, result.tally);
        while (verdict == Verdict::Failed && Clock::now() < patience);
        if (verdict != Verdict::Own)
            result.neverAnswered.push_back(kind->name);
    }
    Ostrek_Disconnect(handle);
    return result;
}

void ExpectBoundedLoss(const LostResult &result, long long boundMs)
{
    EXPECT_GE(result.firstOwnMs, 0) << "no query got its own answer within " << boundMs << " ms";
    if (result.firstOwnMs >= 0) {
        EXPECT_GE(result.firstOwnMs, kLostNotBeforeMs) << "the lost request was given up too early";
    }
    EXPECT_TRUE(result.tally.wrong.empty()) << result.tally.wrong.size() << " queries answered with another "
                                            << "request's answer:" << result.tally.Wrong();
    EXPECT_TRUE(result.neverAnswered.empty()) << "never answered again: " << result.neverAnswered.front();
}

} // namespace

// A request that never reaches the sensor, on a sensor that never sends the kind of answer
// each later query's fence asks for (no sync containers ever, or no replies ever): the queries
// fail while the lost request's answer may still come, for 15 s and no longer than Ostrek.h
// says (a margin for a loaded machine on top); then every kind the sensor answers gets its own
// answer again, and none ever takes another request's answer. Catches a lost request that
// stays pending until an answer of either kind comes: every later query asks for a fence that
// never comes and fails without sending its own request, for good; and a loss time other than
// the 15 s Ostrek.h gives, cut by more than a second and a half or stretched beyond the margin.
TEST(AnswerOrder, ALostRequestCostsABoundedTimeWhenTheFencesKindNeverComes)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<LostResult>> runs;
    for (const LostWithoutFence &c : kLostWithoutFence)
        runs.push_back(std::async(std::launch::async, [&c] { return RunLostWithoutFence(c); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        SCOPED_TRACE(kLostWithoutFence[n].name);
        const LostResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_TRUE(result.firstFailed) << "the query whose request was lost";
        ExpectBoundedLoss(result, LostCostMs(kLostWithoutFence[n]));
    }
}

// As above, while a query of the other kind, the one the sensor never answers, is made once a
// second beside the back-to-back queries: its own requests go unanswered, and the sensor
// answers the fences it may send first. The queries of the sensor's kind answer their own
// again within the same bound, with a turn behind the other kind's query on top (20 s from
// the lost query's start), and none takes another request's answer. Catches the SDK's own
// fences keeping a lost request alive: each fence's answer is taken for the lost request's,
// the fence then waits in its place, and as that kind keeps being answered the lost request
// never goes 15 s without an answer of its kind; the queries of its kind fail for good.
TEST(AnswerOrder, TheOtherKindsQueriesNeverKeepALostRequestAlive)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<LostResult>> runs;
    for (const LostWithoutFence &c : kLostBesideTheOtherKind)
        runs.push_back(std::async(std::launch::async, [&c] { return RunLostWithoutFence(c); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        SCOPED_TRACE(kLostBesideTheOtherKind[n].name);
        const LostResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_TRUE(result.firstFailed) << "the query whose request was lost";
        ExpectBoundedLoss(result, LostCostMs(kLostBesideTheOtherKind[n]));
    }
}

namespace {

// An answer the sensor holds longer than the 15 s after which a request may be given up where
// the other kind of answer never comes; this sensor sends both kinds.
struct HeldAnswer
{
    const char *name;
    int heldMs;
    // The held request is one the application writes first thing on the link, a sync request
    // behind it, and settings queries follow back to back from then on; else a settings query's
    // own, once both kinds came.
    bool written;
};

const HeldAnswer kHeldAnswers[] = {
    {"an answer held 15.6 s", 15600, false},
    {"an answer held 20 s", 20000, false},
    {"the application's GetSettings=1, its answer held 15.3 s, then its SetRequestSyncContainer", 15300, true},
    {"the application's GetSettings=1, its answer held 16.2 s, then its SetRequestSyncContainer", 16200, true},
};

// Which answer the sensor holds (the first of its sort once armed), and until when.
struct Hold
{
    std::mutex mutex;  // guards all below
    std::condition_variable seen;
    bool armed = false;
    int number = 0;  // the held request's, once it came
    Clock::time_point releaseAt;
};

struct HeldResult
{
    std::string setUp;
    std::string held;  // what the query whose answer is held got, when not its failure code
    std::string next;  // what the query made 300 ms before the release got, when wrong
    Tally tally;
    std::vector<std::string> neverAnswered;
};

HeldResult RunHeldAnswer(const HeldAnswer &c)
{
    HeldResult result;
    Hold hold;
    // Everything behind the held answer waits for it, as behind a stalled TCP link; the
    // answer after it takes 200 ms, so the held one is taken in alone.
    OrderlySensor sensor([&hold, &c](int number, const std::string &request) {
        Fate f;
        std::lock_guard<std::mutex> lock(hold.mutex);
        if (hold.armed && request == "GetSettings=1\r") {
            hold.armed = false;
            hold.number = number;
            hold.releaseAt = Clock::now() + std::chrono::milliseconds(c.heldMs);  // nothing waits before it
            f.extraMs = c.heldMs - OrderlySensor::kProcessingMs;
            hold.seen.notify_all();
        } else if (hold.number != 0 && number == hold.number + 1) {
            f.extraMs = 200 - OrderlySensor::kProcessingMs;
        }
        return f;
    });
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    // The sensor has sent both kinds of answer on this link. Where the application's request
    // is held, the answer to the link-up's sync request is the only answer before it: that
    // alone must show the connection that this sensor sends both kinds.
    Tally first;
    if (!c.written && (Ask(sensor, handle, Kind("GetInfo sync"), first) != Verdict::Own ||
                       Ask(sensor, handle, Kind("GetInfo xml"), first) != Verdict::Own)) {
        result.setUp = "a sync query and a descriptor query went without their own answers";
        Ostrek_Disconnect(handle);
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.armed = true;
    }
    Tally held;
    if (c.written) {
        if (Write(handle, "GetSettings=1\r") != 14 || Write(handle, "SetRequestSyncContainer\r") != 24) {
            result.setUp = "the application's requests were refused";
            Ostrek_Disconnect(handle);
            return result;
        }
    } else if (Ask(sensor, handle, Kind("GetInfo settings1"), held) != Verdict::Failed) {
        result.held = held.wrong.empty() ? "got the answer the sensor holds" : held.wrong[0];
    }
    Clock::time_point releaseAt;
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        if (!hold.seen.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&hold] { return hold.number != 0; })) {
            result.setUp = "the sensor never got the request whose answer it holds";
            lock.unlock();
            Ostrek_Disconnect(handle);
            return result;
        }
        releaseAt = hold.releaseAt;
    }
    const auto until = releaseAt + std::chrono::seconds(5);
    if (c.written) {
        const KindList settings = Kinds({"GetInfo settings1", "GetInfo settings2", "GetInfo settings3",
                                         "GetInfo settingsdefault", "ReadData Settings=2"});
        Cycle(sensor, handle, settings, [until] { return Clock::now() < until; }, 0, result.tally);
        result.neverAnswered = KindsNeverAnswered(sensor, handle, result.tally);
        Ostrek_Disconnect(handle);
        return result;
    }
    // Every kind, back to back from two threads, from just before the release until 5 s after.
    std::vector<std::future<Tally>> threads;
    for (size_t from : {size_t(0), kKindCount / 2}) {
        threads.push_back(std::async(std::launch::async, [&, from] {
            std::this_thread::sleep_until(releaseAt - std::chrono::milliseconds(200));
            Tally t;
            Cycle(sensor, handle, until, 0, t, from);
            return t;
        }));
    }
    std::this_thread::sleep_until(releaseAt - std::chrono::milliseconds(300));
    Tally next;
    if (Ask(sensor, handle, Kind("GetInfo settings2"), next) == Verdict::Wrong)
        result.next = next.wrong[0];
    for (auto &t : threads)
        result.tally.Merge(t.get());
    result.neverAnswered = KindsNeverAnswered(sensor, handle, result.tally);
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// On a sensor that has sent both kinds of answer, one answer comes 15.6 s or 20 s after its
// request, and everything behind it waits; a settings query made 300 ms before it comes, and
// queries of every kind from two threads from then until 5 s after, answer with their own
// answers or their failure codes, and afterwards every kind answers again. The same where the
// held request is the application's, 15.3 s or 16.2 s, written first thing on the link with its
// sync request behind it, and settings queries back to back from then until 5 s after the
// answer came: only the answer to the link-up's sync request shows that this sensor sends both
// kinds. Catches a request given up by time where the sensor answers both kinds: the late
// answer is taken for the next request of its kind (the settings query gets "GetSettings=1"'s
// text), and each answer behind it for the request after its own.
TEST(AnswerOrder, AnAnswerHeldPastFifteenSecondsIsNeverTakenForAnothers)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<HeldResult>> runs;
    for (const HeldAnswer &c : kHeldAnswers)
        runs.push_back(std::async(std::launch::async, [&c] { return RunHeldAnswer(c); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        SCOPED_TRACE(kHeldAnswers[n].name);
        const HeldResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_EQ(result.held, "") << "the query whose answer the sensor held";
        EXPECT_EQ(result.next, "") << "the query made 300 ms before the held answer came";
        EXPECT_TRUE(result.tally.wrong.empty())
            << result.tally.wrong.size() << " of " << result.tally.wrong.size() + result.tally.own + result.tally.failed
            << " queries answered with another request's answer:" << result.tally.Wrong();
        EXPECT_TRUE(result.neverAnswered.empty()) << "never answered again: " << result.neverAnswered.front();
    }
}

namespace {

// From the first query begun after the application's last write of a request to the first own
// answer, as Ostrek.h says (at most about 16 s); a margin for a loaded machine on top.
constexpr long long kWrittenCostMs = 16000 + 3000;

struct QueryAt
{
    Clock::time_point start;
    Clock::time_point end;
    Verdict verdict;
};

struct WrittenResult
{
    std::string setUp;
    bool lostFailed = false;
    int writes = 0;
    std::vector<int> refused;  // what writes answered other than their text's length
    Tally tally;
    long long firstOwnMs = -1;  // from the first query begun after the last write to its first own answer
};

WrittenResult RunWrittenBehindALoss()
{
    WrittenResult result;
    OrderlySensor sensor(ByText([](int, const std::string &request, int nth) {
        if (request == "GetSettings=1\r" && nth == 1)
            return Dropped(Fate::DropRequest);
        return request == kSyncRequestText ? Dropped(Fate::DropAnswer) : Fate();
    }));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    const QueryKind &query = Kind("GetInfo settings1");
    result.lostFailed = Ask(sensor, handle, query, result.tally) == Verdict::Failed;
    // The application writes its request every half second for 8 s.
    std::atomic<bool> written{false};
    Clock::time_point lastWriteEnd;  // the writer's until written is set
    std::thread writer([&] {
        for (const auto until = Clock::now() + std::chrono::seconds(8); Clock::now() < until;) {
            const int code = Write(handle, "GetSettings=2\r");
            lastWriteEnd = Clock::now();
            ++result.writes;
            if (code != 14)
                result.refused.push_back(code);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        written = true;
    });
    // Back to back, until one begun after the last write answers its own, or its time is up.
    std::vector<QueryAt> queries;
    std::optional<Clock::time_point> firstAfter;
    for (;;) {
        QueryAt q;
        q.start = Clock::now();
        q.verdict = Ask(sensor, handle, query, result.tally);
        q.end = Clock::now();
        queries.push_back(q);
        if (!written)
            continue;
        const auto after = std::find_if(queries.begin(), queries.end(),
                                        [&](const QueryAt &e) { return e.start >= lastWriteEnd; });
        if (after == queries.end())
            continue;
        firstAfter = after->start;
        if (q.verdict == Verdict::Own) {
            result.firstOwnMs = std::chrono::duration_cast<std::chrono::milliseconds>(q.end - *firstAfter).count();
            break;
        }
        if (MsSince(*firstAfter) >= kWrittenCostMs)
            break;
    }
    writer.join();
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// A sensor that never sends sync containers loses a reply request; then the application writes
// "GetSettings=2" every half second for 8 s while a thread queries settings back to back. The
// answer to each written request is taken for the one before it, so the queries fail meanwhile,
// but none answers with another request's answer; and after the last write a query gets its own
// answer again within the 16 s Ostrek.h gives (a margin on top). Catches a written request's
// answer taken for a query's (an answer that was the application's), and an application request
// that keeps the queries failing for good once the application has stopped writing.
TEST(AnswerOrder, TheApplicationsRequestsBehindALostOneDelayTheQueriesForABoundedTime)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    const WrittenResult result = RunWrittenBehindALoss();
    ASSERT_EQ(result.setUp, "");
    RecordProperty("firstOwnMs", std::to_string(result.firstOwnMs));
    EXPECT_TRUE(result.lostFailed) << "the query whose request was lost";
    EXPECT_GT(result.writes, 0);
    EXPECT_TRUE(result.refused.empty()) << result.refused.size() << " of " << result.writes
                                        << " writes refused, the first with " << result.refused.front();
    EXPECT_TRUE(result.tally.wrong.empty())
        << result.tally.wrong.size() << " of " << result.tally.wrong.size() + result.tally.own + result.tally.failed
        << " queries answered with another request's answer:" << result.tally.Wrong();
    EXPECT_GE(result.firstOwnMs, 0) << "no own answer within " << kWrittenCostMs
                                    << " ms of the first query after the last write";
    EXPECT_LE(result.firstOwnMs, kWrittenCostMs) << "from the first query after the last write";
}

namespace {

// One round: a lost request, a query that sends its fence, and 14.5 s later one query more.
struct WakeRound
{
    std::string setUp;
    std::string wrong;   // a query that answered with another request's answer
    std::string failed;  // how the query under way when the loss fell due did not go on at once
    std::string next;    // how the queries after it went without their own answers
};

// How soon after the loss falls due the waiting query's own request reaches the sensor: a
// wait that sleeps to its end sends it 500 ms after (the query began 14.5 s after the fence).
constexpr long long kGoesOnWithinMs = 300;

WakeRound RunWakeRound()
{
    WakeRound round;
    std::mutex mutex;  // guards the two below
    std::optional<Clock::time_point> fenceAt;  // when the sensor got the first sync request of a call
    std::optional<Clock::time_point> ownAt;    // when the sensor got the last "GetSettings=1"
    OrderlySensor sensor(ByText([&](int, const std::string &request, int nth) {
        std::lock_guard<std::mutex> lock(mutex);
        if (request == kSyncRequestText) {
            if (!fenceAt && nth > kLinkUpSyncRequests)
                fenceAt = Clock::now();
            return Dropped(Fate::DropAnswer);
        }
        if (request == "GetSettings=1\r")
            ownAt = Clock::now();
        return request == "GetSettings=2\r" && nth == 1 ? Dropped(Fate::DropRequest) : Fate();
    }));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        round.setUp = "no ready connection";
        return round;
    }
    const QueryKind &query = Kind("GetInfo settings1");
    Tally tally;
    // The lost request is the application's. The query right after it asks for a descriptor,
    // whose answer is taken for the lost one's (so the sensor is seen to skip the link-up sync
    // request), and then for a sync container: the descriptor request is given up 15 s after
    // that one went out.
    if (Write(handle, "GetSettings=2\r") != 14)
        round.setUp = "the application's request was refused";
    else if (Ask(sensor, handle, query, tally) == Verdict::Own)
        round.wrong = "the query right after the lost request answered while its answer could still come";
    Clock::time_point fence;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!fenceAt && round.setUp.empty())
            round.setUp = "no sync container was asked for after the lost request";
        fence = fenceAt.value_or(Clock::now());
    }
    if (round.setUp.empty() && round.wrong.empty()) {
        std::this_thread::sleep_until(fence + std::chrono::milliseconds(14500));
        const auto start = Clock::now();
        Ask(sensor, handle, query, tally);
        const long long tookMs = MsSince(start);
        // Its answer may still fail: the answer of a request given up may come yet, and the
        // query looks 500 ms behind its own for it, past its 1000 ms (Ostrek.h).
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto ms = [](Clock::duration d) {
                return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
            };
            const auto due = fence + std::chrono::milliseconds(15000);
            if (!ownAt || *ownAt < start || *ownAt > due + std::chrono::milliseconds(kGoesOnWithinMs))
                round.failed = "the query begun " + ms(start - fence) + " ms after the fence went out returned after " +
                               std::to_string(tookMs) + " ms; its request reached the sensor " +
                               (ownAt && *ownAt > start ? ms(*ownAt - due) + " ms after the loss fell due"
                                                        : "not before it returned");
        }
        // The next query of its kind answers (Ostrek.h: at most 17 s after the first one after
        // the loss); a loaded machine may let one run out of time.
        const auto patience = Clock::now() + std::chrono::milliseconds(6000);
        Verdict verdict;
        do
            verdict = Ask(sensor, handle, query, tally);
        while (verdict == Verdict::Failed && Clock::now() < patience);
        if (verdict != Verdict::Own)
            round.next = "no query after it got its own answer within 6 s";
    }
    if (!tally.wrong.empty())
        round.wrong = tally.wrong[0];
    Ostrek_Disconnect(handle);
    return round;
}

} // namespace

// A sensor that never sends sync containers loses a request the application wrote; a query
// right after it sends its fence and fails. No query for 14.5 s; then one: the loss falls due
// while it waits, and it goes on at once: its own request reaches the sensor within 300 ms of
// the loss (its answer may still fail: it looks 500 ms behind it for a late answer); the
// next query gets its own answer. Catches a wait that sleeps to its end past the moment a
// request is taken for lost: that query sends its own request only then, 500 ms after. One
// round more, on a fresh sensor, if the first was late: a loaded machine may delay the wake;
// the retry is counted and reported.
TEST(AnswerOrder, AQueryWaitingWhenALossFallsDueGoesOnAtOnce)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    int retries = 0;
    std::string firstRound;
    WakeRound round = RunWakeRound();
    if (round.setUp.empty() && round.wrong.empty() && !round.failed.empty()) {
        ++retries;
        firstRound = round.failed;
        round = RunWakeRound();
    }
    RecordProperty("retriedRounds", retries);
    if (retries > 0 && round.failed.empty())
        std::printf("retried once, the first round failed: %s\n", firstRound.c_str());
    ASSERT_EQ(round.setUp, "");
    EXPECT_EQ(round.wrong, "");
    EXPECT_EQ(round.failed, "") << "rounds retried: " << retries << (retries ? "; the first: " + firstRound : "");
    EXPECT_EQ(round.next, "");
}

namespace {

// A call that comes while a query thread holds the connection's turn; each asks for
// "GetSettings=3", which the query thread never asks for.
struct Waiting
{
    const char *name;
    bool (*call)(void *handle);  // whether it got its own answer (or, a write, went out)
};

const Waiting kWaiting[] = {
    {"Ostrek_GetInfo \"settings3\" (the query thread's GetInfo family)",
     [](void *h) {
         std::string text;
         return Info(h, "settings3", text) == 0 && text.find("GetSettings=3") != std::string::npos;
     }},
    {"Ostrek_ReadData \"Settings=3\" (its ReadData family)",
     [](void *h) {
         std::string text;
         return Read(h, "Settings=3", text) == 0 && text.find("GetSettings=3") != std::string::npos;
     }},
    {"Ostrek_WriteData \"GetSettings=3\" (a request the application writes itself)",
     [](void *h) { return Write(h, "GetSettings=3\r") == 14; }},
};

// Whether a thread that calls waits in the call: seen sleeping twice, a while apart.
bool WaitsInTheCall(pid_t tid)
{
    if (!WaitUntilThreadSleeps(tid))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ThreadState(tid) == 'S';
}

struct TurnResult
{
    std::string setUp;
    int conclusive = 0;            // rounds in which the call was seen waiting behind the thread's query
    std::vector<std::string> overtaken;
    std::vector<std::string> unanswered;
    long long longestMs = 0;       // the waiting call's
};

TurnResult RunTurns(const Waiting &waiting)
{
    constexpr int kRounds = 5;
    TurnResult result;
    // Each answer 400 ms after the one before: a query holds the turn that long.
    OrderlySensor sensor([](int, const std::string &) {
        Fate f;
        f.extraMs = 400;
        return f;
    });
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    // The query thread: GetInfo and ReadData in turn, back to back.
    std::atomic<bool> stop{false};
    std::thread queries([&] {
        Tally t;
        for (size_t n = 0; !stop; ++n)
            Ask(sensor, handle, Kind(n % 2 ? "ReadData Settings=2" : "GetInfo settings1"), t);
    });
    int last = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A query thread's own request (its last of the call), newer than the last round's,
        // whose answer is yet to come.
        int current = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < deadline) {
            const std::vector<std::string> texts = sensor.RequestTexts();
            if (int(texts.size()) > last &&
                (texts.back() == "GetSettings=1\r" || texts.back() == "GetSettings=2\r") &&
                !sensor.Answered(int(texts.size()))) {
                current = int(texts.size());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (current == 0)
            break;
        std::atomic<pid_t> tid{0};
        bool answered = false;
        long long tookMs = 0;
        std::thread call([&] {
            tid = gettid();
            const auto start = Clock::now();
            answered = waiting.call(handle);
            tookMs = MsSince(start);
        });
        while (tid.load() == 0)
            std::this_thread::yield();
        // Waiting while the query thread's call still holds the turn: it came first.
        const bool first = WaitsInTheCall(tid) && !sensor.Answered(current);
        call.join();
        result.longestMs = std::max(result.longestMs, tookMs);
        if (!answered)
            result.unanswered.push_back("round " + std::to_string(round));
        const std::vector<std::string> texts = sensor.RequestTexts();
        last = int(texts.size());
        if (!first)
            continue;
        ++result.conclusive;
        // The next request after the one under way is the waiting call's.
        for (size_t n = size_t(current); n < texts.size(); ++n) {
            if (texts[n].find("GetSettings=3") != std::string::npos)
                break;
            if (texts[n].find("GetSettings=") != std::string::npos) {
                result.overtaken.push_back("round " + std::to_string(round) + ": request #" + std::to_string(n + 1) +
                                           " " + texts[n].substr(0, texts[n].size() - 1) +
                                           " of the query thread went out first");
                break;
            }
        }
    }
    stop = true;
    queries.join();
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// A thread queries a connection back to back (GetInfo and ReadData in turn) while another
// call comes, of the same family, of another, or a request the application writes: the call
// that came while a query held the turn gets it next, before the query thread's next call,
// whose request goes out only after the waiting call's; so it waits only for the query under
// way (within the 2 s Ostrek.h gives two threads on one connection, a margin on top). Ordering
// evidence: the call is seen waiting while the query's answer is yet to come, and the sensor
// gets the requests in the order of the turns. Catches a turn that goes to whichever thread
// takes it first: the query thread, back at once, takes it again before the woken one.
TEST(AnswerOrder, TurnsGoToTheCallsInTheOrderTheyCame)
{
    std::vector<std::future<TurnResult>> runs;
    for (const Waiting &waiting : kWaiting)
        runs.push_back(std::async(std::launch::async, [&waiting] { return RunTurns(waiting); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        SCOPED_TRACE(kWaiting[n].name);
        const TurnResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_GT(result.conclusive, 0) << "the call was never seen waiting behind a query";
        EXPECT_TRUE(result.overtaken.empty()) << result.overtaken.size() << " of " << result.conclusive
                                              << " rounds: " << result.overtaken.front();
        EXPECT_TRUE(result.unanswered.empty()) << "the waiting call went without its answer in "
                                               << result.unanswered.front();
        EXPECT_LT(result.longestMs, 2 * static_cast<long long>(COstrek::kReplyWaitMs) + 1500);
    }
}

namespace {

// One call of an application thread's: when it began and ended.
struct TimedCall
{
    Clock::time_point start;
    Clock::time_point end;
};

// What one round of two connections whose callbacks query each other's found, per callback.
struct MutualResult
{
    std::string setUp;
    long long tookMs[2] = {-1, -1};           // the callback's query
    long long longestApplicationMs[2] = {0, 0};  // the application's queries on the connection it queried
    bool seenWaiting[2] = {false, false};
    int overtaking[2] = {0, 0};  // application queries that came after the callback's and ended before it
    Tally tallies[2];            // the callback's query and the application's on the connection it queried
    std::vector<std::string> neverAnswered;
};

MutualResult RunMutualRound()
{
    MutualResult result;
    std::atomic<bool> slowly{true};
    const auto slow = [&slowly](int, const std::string &) {
        Fate f;
        f.extraMs = slowly ? 280 : 0;  // each answer 300 ms after the one before
        return f;
    };
    OrderlySensor sensors[2] = {OrderlySensor(slow), OrderlySensor(slow)};
    CallbackAction callbacks[2];
    void *handles[2] = {nullptr, nullptr};
    for (int n = 0; n < 2; ++n) {
        Ostrek_SetReadDataCallback(&callbacks[n], reinterpret_cast<void *>(&CallbackAction::OnBlock));
        handles[n] = sensors[n].listening ? sensors[n].Connect() : nullptr;
        Ostrek_SetReadDataCallback(nullptr, nullptr);
    }
    for (void *handle : handles)
        if (!handle || !WaitForStatus(handle, 3))
            result.setUp = "no ready connection";
    if (!result.setUp.empty()) {
        for (void *handle : handles)
            Ostrek_Disconnect(handle);
        return result;
    }

    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards calls
    std::vector<TimedCall> calls[2];
    Tally applicationTallies[2];
    std::vector<std::thread> applications;
    for (int n = 0; n < 2; ++n) {
        applications.emplace_back([&, n] {
            while (!stop) {
                TimedCall call;
                call.start = Clock::now();
                Ask(sensors[n], handles[n], Kind("GetInfo settings1"), applicationTallies[n]);
                call.end = Clock::now();
                std::lock_guard<std::mutex> lock(mutex);
                calls[n].push_back(call);
            }
        });
    }
    for (OrderlySensor &sensor : sensors) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (sensor.Requests() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    Clock::time_point ends[2];
    for (int n = 0; n < 2; ++n) {
        callbacks[n].Arm([&, n] {
            const auto start = Clock::now();
            Ask(sensors[1 - n], handles[1 - n], Kind("GetInfo settings3"), result.tallies[n]);
            ends[n] = Clock::now();
            result.tookMs[n] = MsSince(start);
        });
    }
    sensors[0].SendProfile();
    sensors[1].SendProfile();
    // When each callback's query was seen waiting: it came before the application's calls
    // that begin afterwards.
    Clock::time_point waiting[2];
    bool done = true;
    for (int n = 0; n < 2; ++n) {
        const pid_t tid = callbacks[n].WaitStarted();
        result.seenWaiting[n] = tid != 0 && WaitsInTheCall(tid);
        waiting[n] = Clock::now();
    }
    for (int n = 0; n < 2; ++n)
        done = callbacks[n].WaitDone() && done;
    stop = true;
    for (std::thread &t : applications)
        t.join();
    if (!done) {
        result.setUp = "a callback hangs";
        return result;  // the connections stay: their callbacks' code is this function's
    }
    for (int n = 0; n < 2; ++n) {
        result.tallies[n].Merge(applicationTallies[1 - n]);
        for (const TimedCall &call : calls[1 - n]) {
            result.longestApplicationMs[n] =
                std::max<long long>(result.longestApplicationMs[n],
                                    std::chrono::duration_cast<std::chrono::milliseconds>(call.end - call.start).count());
            if (result.seenWaiting[n] && call.start > waiting[n] && call.end < ends[n])
                ++result.overtaking[n];
        }
    }
    slowly = false;
    for (int n = 0; n < 2; ++n) {
        Tally again;
        for (const std::string &kind : KindsNeverAnswered(sensors[n], handles[n], again))
            result.neverAnswered.push_back("connection " + std::to_string(n) + ": " + kind);
        result.tallies[n].Merge(again);
        Ostrek_Disconnect(handles[n]);
    }
    return result;
}

} // namespace

// The read-data callbacks of two connections query each other's connection while an
// application thread queries each connection back to back: both transports stand still while
// the callbacks wait. Each callback's query waits only for the application's query under way
// on that connection, then for its own answer; the application's next query waits for it.
// Within what Ostrek.h says (2 s beside one application thread, a margin for a loaded machine
// on top), for the callbacks' queries and for the application's; ordering evidence: every
// application query that began once the callback's query was seen waiting ends after it.
// Three rounds, each on new connections. Catches turns that go to whichever thread takes them
// first: the application thread, back at once, takes the connection again and again while the
// callback waits (3 to 5 s).
TEST(AnswerOrder, CallbacksQueryingEachOthersConnectionWaitOnlyForTheCallsBeforeThem)
{
    constexpr int kRounds = 3;
    constexpr long long kBoundMs = 2 * static_cast<long long>(COstrek::kReplyWaitMs) + 1500;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const MutualResult result = RunMutualRound();
        ASSERT_EQ(result.setUp, "");
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE("callback of connection " + std::to_string(n) + ", querying connection " +
                         std::to_string(1 - n));
            EXPECT_TRUE(result.seenWaiting[n]) << "the callback's query was not seen waiting";
            EXPECT_LT(result.tookMs[n], kBoundMs);
            EXPECT_LT(result.longestApplicationMs[n], kBoundMs) << "the application's query";
            EXPECT_EQ(result.overtaking[n], 0)
                << "application queries that came after the callback's and ended before it";
            EXPECT_TRUE(result.tallies[n].wrong.empty()) << result.tallies[n].Wrong();
        }
        EXPECT_TRUE(result.neverAnswered.empty()) << "never answered again: " << result.neverAnswered.front();
    }
}

namespace {

// When a sensor's faults are over, as the sensor sees them.
struct Faults
{
    // Made just before the sensor (whose threads then see it) and its connection.
    const Clock::time_point linkAt = Clock::now();

    long long Ms() const { return MsSince(linkAt); }
    void Over()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!overAt)
            overAt = Clock::now();
    }
    void OverAt(Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(mutex);
        overAt = at;
    }
    std::optional<Clock::time_point> OverAt()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return overAt;
    }

private:
    std::mutex mutex;  // guards overAt
    std::optional<Clock::time_point> overAt;
};

// Among the calls of \a kind begun at \a from or later, the how-manieth (from 1) got its own
// answer first; 0 when none did.
int FirstOwnFrom(std::vector<Call> calls, const QueryKind *kind, Clock::time_point from)
{
    std::sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) { return a.start < b.start; });
    int nth = 0;
    for (const Call &c : calls) {
        if (c.start < from || c.kind != kind)
            continue;
        ++nth;
        if (c.verdict == Verdict::Own)
            return nth;
    }
    return 0;
}

// From the first call begun at \a from or later to the end of the first of those that got its
// own answer; -1 when none did.
long long OwnAgainMs(const std::vector<Call> &calls, Clock::time_point from)
{
    std::optional<Clock::time_point> first, own;
    for (const Call &c : calls) {
        if (c.start < from)
            continue;
        if (!first || c.start < *first)
            first = c.start;
        if (c.verdict == Verdict::Own && (!own || c.end < *own))
            own = c.end;
    }
    if (!first || !own)
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*own - *first).count();
}

// The longest stretch of [from, to] in which no call got its own answer (calls end in it).
long long LongestWithoutOwnMs(const std::vector<Call> &calls, Clock::time_point from, Clock::time_point to)
{
    std::vector<Clock::time_point> owns{from, to};
    for (const Call &c : calls)
        if (c.verdict == Verdict::Own && c.end > from && c.end < to)
            owns.push_back(c.end);
    std::sort(owns.begin(), owns.end());
    long long longest = 0;
    for (size_t n = 1; n < owns.size(); ++n)
        longest = std::max<long long>(
            longest, std::chrono::duration_cast<std::chrono::milliseconds>(owns[n] - owns[n - 1]).count());
    return longest;
}

std::string WrongOf(const Tally &tally)
{
    return std::to_string(tally.wrong.size()) + " of " +
           std::to_string(tally.wrong.size() + size_t(tally.own) + size_t(tally.failed)) +
           " queries answered with another request's answer:" + tally.Wrong();
}

// A sensor that loses requests of both kinds for a while, and then answers every request;
// queries of two kinds, on one thread in turn or on one thread each.
struct Outage
{
    const char *name;
    std::vector<const char *> kinds;
    bool threadPerKind;
    std::vector<const char *> first;  // one thread: made before the kinds in turn
    int overAfterMs;                  // the faults end this long after the link came up; 0: the plan says when
    OrderlySensor::Plan (*plan)(Faults &faults);
};

// From a second after the link came up, the next \a replies reply requests and \a syncs sync
// requests, whichever queries send them.
template <int replies, int syncs>
OrderlySensor::Plan LostAtOnce(Faults &faults)
{
    return [&faults, left = std::array<int, 2>{replies, syncs}](int, const std::string &request) mutable {
        int &own = left[request == kSyncRequestText];
        if (faults.Ms() < 1000 || own == 0)
            return Fate();
        --own;
        if (left[0] + left[1] == 0)
            faults.Over();
        return Dropped(Fate::DropRequest);
    };
}

const Outage kOutages[] = {
    {"one thread: a sync query's request lost, a descriptor query's, a sync query's, and the sync request a "
     "settings query asked for first; then every answer in 1 to 16 ms",
     {"GetInfo sync", "GetInfo settings1"},
     false,
     {"GetInfo sync", "GetInfo xml", "GetInfo sync", "GetInfo settings1"},
     0,
     [](Faults &faults) {
         return ByText([&faults, random = std::mt19937(76)](int, const std::string &request, int nth) mutable {
             Fate f;
             f.extraMs = 1 + int(random() % 16) - OrderlySensor::kProcessingMs;
             // The sensor loses its sync requests after the link-up's up to the third, and its first
             // descriptor request: those the queries named send for their own answers (what
             // they ask for first is answered).
             const int syncs = nth - kLinkUpSyncRequests;
             if ((request == kSyncRequestText && syncs >= 1 && syncs <= 3) ||
                 (request == "get_xmldescriptor\r" && nth == 1))
                 f.what = Fate::DropRequest;
             if (request == kSyncRequestText && syncs == 3)
                 faults.Over();
             return f;
         });
     }},
    {"a thread for each kind: 1 reply and 3 sync requests lost at once", {"GetInfo sync", "GetInfo settings1"}, true,
     {}, 0, &LostAtOnce<1, 3>},
    {"a thread for each kind: 2 reply and 2 sync requests lost at once", {"GetInfo sync", "GetInfo settings1"}, true,
     {}, 0, &LostAtOnce<2, 2>},
    {"a thread for each kind: 3 reply and 1 sync requests lost at once", {"GetInfo sync", "GetInfo settings1"}, true,
     {}, 0, &LostAtOnce<3, 1>},
    {"one thread, a settings query first: no sync request answered for 8 s, the first reply request from 1 s on "
     "lost",
     {"GetInfo settings1", "GetInfo sync"},
     false,
     {},
     8000,
     [](Faults &faults) -> OrderlySensor::Plan {
         return [&faults, lost = false](int, const std::string &request) mutable {
             if (request == kSyncRequestText)
                 return faults.Ms() < 8000 ? Dropped(Fate::DropRequest) : Fate();
             if (lost || faults.Ms() < 1000)
                 return Fate();
             lost = true;
             return Dropped(Fate::DropRequest);
         };
     }},
};

struct OutageResult
{
    std::string setUp;
    std::optional<Clock::time_point> overAt;
    std::vector<Call> calls;
    Tally tally;
};

OutageResult RunOutage(const Outage &c)
{
    // Of each kind, begun once the faults are over.
    constexpr int kCallsAfter = 4;
    OutageResult result;
    Faults faults;
    OrderlySensor sensor(c.plan(faults));
    if (c.overAfterMs)
        faults.OverAt(faults.linkAt + std::chrono::milliseconds(c.overAfterMs));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    const KindList kinds = Kinds(c.kinds);
    CallLog log;
    // Faults that never end (the sensor never got the requests they hit) end the run too.
    const auto giveUpAt = faults.linkAt + std::chrono::seconds(40);
    const std::function<bool()> going = [&] {
        const std::optional<Clock::time_point> over = faults.OverAt();
        if (!over)
            return Clock::now() < giveUpAt;
        for (const QueryKind *kind : kinds)
            if (log.CountFrom(*over, kind) < kCallsAfter)
                return true;
        return false;
    };
    std::vector<std::future<Tally>> threads;
    if (c.threadPerKind) {
        for (const QueryKind *kind : kinds)
            threads.push_back(std::async(std::launch::async, [&, kind] {
                Tally t;
                Cycle(sensor, handle, {kind}, going, 0, t, 0, &log);
                return t;
            }));
    } else {
        threads.push_back(std::async(std::launch::async, [&] {
            Tally t;
            for (const char *name : c.first)
                AskLogged(sensor, handle, Kind(name), t, &log);
            Cycle(sensor, handle, kinds, going, 0, t, 0, &log);
            return t;
        }));
    }
    for (auto &t : threads)
        result.tally.Merge(t.get());
    result.overAt = faults.OverAt();
    result.calls = log.Calls();
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// Sensors that lose requests of both kinds, the queries' own and those they ask for first,
// and then answer every request again: one query after the other (a sync query's request, a
// descriptor query's, a sync query's and the sync request a settings query asks for first,
// lost in turn; or no sync container for the first 8 s, and one reply request lost at 1 s),
// or a thread for each kind when several requests of both kinds are lost at once. No query
// answers with another request's answer, and once the faults are over, each kind answers by
// its second query begun after them (Ostrek.h: nothing was given up by time, as both kinds
// come). Catches queries that ask first for an answer only time could settle, or whose fences
// are taken for the lost requests' answers: the queries of a kind then fail for good.
TEST(AnswerOrder, AfterLossesOfBothKindsEachKindAnswersByItsSecondQuery)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<OutageResult>> runs;
    for (const Outage &c : kOutages)
        runs.push_back(std::async(std::launch::async, [&c] { return RunOutage(c); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        const Outage &c = kOutages[n];
        SCOPED_TRACE(c.name);
        const OutageResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_TRUE(result.tally.wrong.empty()) << WrongOf(result.tally);
        ASSERT_TRUE(result.overAt) << "the faults never ended: the sensor never got the requests they hit";
        for (const char *name : c.kinds) {
            const int nth = FirstOwnFrom(result.calls, &Kind(name), *result.overAt);
            EXPECT_GE(nth, 1) << name << ": never answered again";
            EXPECT_LE(nth, 2) << name << ": the first own answer came with the query begun " << nth
                              << "th after the faults";
        }
        std::printf("%s: answered again %lld ms after the faults\n", c.name,
                    OwnAgainMs(result.calls, *result.overAt));
    }
}

namespace {

// Answers lost, held or sent twice at random, for a while; then every one comes at once.
struct RandomFaults
{
    const char *name;
    unsigned seed;
    int lostPerMille;   // answers the sensor never sends
    int heldPerMille;   // answers it holds up to kMostHeldMs, and everything behind them
    int twicePerMille;  // answers it sends twice
    bool rightOnly;     // every answer is the query's own (an answer sent twice may be taken for the next request's)
};

const RandomFaults kRandomFaults[] = {
    {"1% of the answers lost, 5% held up to 1.5 s", 7601, 10, 50, 0, true},
    {"1% of the answers lost, 5% held up to 1.5 s, 0.5% sent twice", 7602, 10, 50, 5, false},
    {"5% of the answers lost, 5% held up to 1.5 s", 104, 50, 50, 0, true},
};
constexpr int kMostHeldMs = 1500;
constexpr int kFaultyMs = 25000;
constexpr int kCalmMs = 8000;
// Once the faults are over, a query gets its own answer at least this often: the second query
// of each kind does (Ostrek.h), two threads query back to back, and each query waits 1000 ms at
// most, for its own turn as long again; a margin for a loaded machine on top.
constexpr long long kMostWithoutOwnMs = 5000;

struct RandomResult
{
    std::string setUp;
    Tally tally;
    long long longestWithoutOwnMs = -1;  // once the faults were over
    long long longestWhileFaultyMs = -1;
};

RandomResult RunRandomFaults(const RandomFaults &c)
{
    RandomResult result;
    Faults faults;
    OrderlySensor sensor([&faults, &c, random = std::mt19937(c.seed)](int, const std::string &) mutable {
        Fate f;
        if (faults.Ms() >= kFaultyMs)
            return f;
        const int roll = int(random() % 1000);
        if (roll < c.lostPerMille)
            f.what = Fate::DropAnswer;
        else if (roll < c.lostPerMille + c.heldPerMille)
            f.extraMs = 1 + int(random() % kMostHeldMs);
        else if (roll < c.lostPerMille + c.heldPerMille + c.twicePerMille)
            f.twice = true;
        return f;
    });
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (!handle) {
        result.setUp = "no ready connection";
        return result;
    }
    const auto calmAt = faults.linkAt + std::chrono::milliseconds(kFaultyMs);
    const auto until = calmAt + std::chrono::milliseconds(kCalmMs);
    CallLog log;
    std::vector<std::future<Tally>> threads;
    for (const char *name : {"GetInfo sync", "GetInfo settings1"})
        threads.push_back(std::async(std::launch::async, [&, name] {
            Tally t;
            Cycle(sensor, handle, Kinds({name}), [until] { return Clock::now() < until; }, 0, t, 0, &log);
            return t;
        }));
    for (auto &t : threads)
        result.tally.Merge(t.get());
    const std::vector<Call> calls = log.Calls();
    result.longestWithoutOwnMs = LongestWithoutOwnMs(calls, calmAt, until);
    result.longestWhileFaultyMs = LongestWithoutOwnMs(calls, faults.linkAt, calmAt);
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// A thread of sync queries and one of settings queries, back to back for 33 s while, for the
// first 25 s, the sensor loses 1% of its answers and holds 5% up to 1.5 s (everything behind
// them waiting); in a second run it also sends 0.5% twice, in a third it loses 5% (with that
// run's seed, losses of both kinds come close together). No query answers with another
// request's answer where no answer comes twice (one that does may be taken for the next
// request's, as Ostrek.h says), and once the faults are over, the queries keep getting their
// own answers: never 5 s in a row without one. Catches losses that leave a kind waiting for an
// answer that no query asks for, or that only time could settle where none can: its queries
// fail for good.
TEST(AnswerOrder, RandomLossesAndHoldsNeverStopTheQueries)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<RandomResult>> runs;
    for (const RandomFaults &c : kRandomFaults)
        runs.push_back(std::async(std::launch::async, [&c] { return RunRandomFaults(c); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        const RandomFaults &c = kRandomFaults[n];
        SCOPED_TRACE(c.name);
        const RandomResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        if (c.rightOnly) {
            EXPECT_TRUE(result.tally.wrong.empty()) << WrongOf(result.tally);
        }
        EXPECT_GT(result.tally.own, 0);
        EXPECT_LE(result.longestWithoutOwnMs, kMostWithoutOwnMs) << "once the faults were over";
        std::printf("%s: %d own, %d failed, %zu wrong; at most %lld ms without an own answer while faulty, "
                    "%lld ms after\n",
                    c.name, result.tally.own, result.tally.failed, result.tally.wrong.size(),
                    result.longestWhileFaultyMs, result.longestWithoutOwnMs);
    }
}

namespace {

// A reply held 20 s, everything behind it waiting (a link that stalls), while replies are
// queried back to back; then the sensor works off its backlog.
struct Stall
{
    const char *name;
    bool syncs;         // the sensor sends sync containers (else never)
    bool newLink;       // on the sensor's second connection: Disconnect, then Connect
    int threads;        // querying replies back to back
    int backlogEachMs;  // once the held reply is out, each answer behind it this long after the one before
};

const Stall kStalls[] = {
    {"both kinds, two threads, the backlog at once", true, false, 2, 1},
    {"both kinds, two threads, the backlog at 10 answers a second", true, false, 2, 100},
    {"both kinds, a second connection, two threads, the backlog at once", true, true, 2, 1},
    {"both kinds, a second connection, two threads, the backlog at 10 answers a second", true, true, 2, 100},
    {"no sync containers, two threads, the backlog at once", false, false, 2, 1},
    {"no sync containers, one thread, the backlog at 10 answers a second", false, false, 1, 100},
};
constexpr int kStallMs = 20000;
// From the first reply query begun after the stall to the first own answer: 17 s at most where
// a request was given up by time (Ostrek.h), less where none was; a margin for a loaded machine.
constexpr long long kStallAgainMs = 17000 + 2000;

struct StallResult
{
    std::string setUp;
    Tally tally;
    std::vector<Call> calls;
    Clock::time_point releaseAt;
    std::vector<int> ownAfter;  // each thread's own answers to queries begun after the stall
};

StallResult RunStall(const Stall &c)
{
    // Of each thread's queries begun after the stall, this many own answers end the run.
    constexpr int kOwnAfter = 2;
    StallResult result;
    Hold hold;  // the first reply request once armed
    OrderlySensor sensor([&hold, &c](int number, const std::string &request) {
        Fate f;
        const bool sync = request == kSyncRequestText;
        if (sync && !c.syncs)
            f.what = Fate::DropAnswer;
        std::lock_guard<std::mutex> lock(hold.mutex);
        if (hold.armed && !sync) {
            hold.armed = false;
            hold.number = number;
            hold.releaseAt = Clock::now() + std::chrono::milliseconds(kStallMs);  // nothing waits before it
            f.extraMs = kStallMs - OrderlySensor::kProcessingMs;
            hold.seen.notify_all();
        } else if (hold.number != 0 && Clock::now() < hold.releaseAt) {
            f.extraMs = c.backlogEachMs - OrderlySensor::kProcessingMs;
        }
        return f;
    });
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    if (handle && c.newLink) {
        Tally first;
        const bool own = Ask(sensor, handle, Kind("GetInfo settings1"), first) == Verdict::Own;
        Ostrek_Disconnect(handle);
        handle = own ? ConnectReady(sensor) : nullptr;
    }
    if (!handle) {
        result.setUp = "no ready connection that answered";
        return result;
    }
    const KindList threadKinds[] = {Kinds({"GetInfo settings1", "GetInfo xml"}),
                                    Kinds({"GetInfo settings2", "GetInfo settings3"})};
    CallLog logs[2];
    const auto begun = Clock::now();
    std::vector<std::future<Tally>> threads;
    for (int n = 0; n < c.threads; ++n) {
        threads.push_back(std::async(std::launch::async, [&, n] {
            Tally t;
            const auto going = [&] {
                std::lock_guard<std::mutex> lock(hold.mutex);
                if (hold.number == 0 || Clock::now() < hold.releaseAt)
                    return true;
                return Clock::now() < hold.releaseAt + std::chrono::seconds(40) &&
                       logs[n].CountFrom(hold.releaseAt, nullptr, true) < kOwnAfter;
            };
            Cycle(sensor, handle, threadKinds[n], going, 0, t, 0, &logs[n]);
            return t;
        }));
    }
    // The stall begins once each thread got a reply on this link.
    for (int n = 0; n < c.threads; ++n)
        while (logs[n].CountFrom(begun, nullptr, true) == 0 && MsSince(begun) < kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        hold.armed = true;
        if (!hold.seen.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&hold] { return hold.number != 0; })) {
            // The threads end at once: nothing is held.
            hold.number = -1;
            result.setUp = "no reply request came to hold";
        }
        result.releaseAt = hold.releaseAt;
    }
    for (auto &t : threads)
        result.tally.Merge(t.get());
    for (int n = 0; n < c.threads; ++n) {
        const std::vector<Call> calls = logs[n].Calls();
        result.calls.insert(result.calls.end(), calls.begin(), calls.end());
        result.ownAfter.push_back(logs[n].CountFrom(result.releaseAt, nullptr, true));
    }
    Ostrek_Disconnect(handle);
    return result;
}

} // namespace

// A link that stalls: a reply held 20 s, everything behind it waiting, while one or two
// threads query replies back to back; then the sensor works off its backlog at once, or at 10
// answers a second. On a sensor that sends both kinds (a link with no sync container yet but
// the link-up one's, on the first connection and on a second one) and on one that never sends
// sync containers (there the held request is given up by time while it waits, and its answer
// comes late). No query answers with another request's answer, and after the stall replies
// answer again within the 17 s Ostrek.h gives (a margin on top). Catches an answer of the
// backlog taken for a later request's: a request given up by time where the other kind came,
// or a late answer taken for the next query's own while more came behind it.
TEST(AnswerOrder, AStalledLinkThatWorksOffItsBacklogAnswersNoQueryWithAnothersAnswer)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    std::vector<std::future<StallResult>> runs;
    for (const Stall &c : kStalls)
        runs.push_back(std::async(std::launch::async, [&c] { return RunStall(c); }));
    for (size_t n = 0; n < runs.size(); ++n) {
        const Stall &c = kStalls[n];
        SCOPED_TRACE(c.name);
        const StallResult result = runs[n].get();
        ASSERT_EQ(result.setUp, "");
        EXPECT_TRUE(result.tally.wrong.empty()) << WrongOf(result.tally);
        const long long againMs = OwnAgainMs(result.calls, result.releaseAt);
        EXPECT_GE(againMs, 0) << "no reply query got its own answer after the stall";
        EXPECT_LE(againMs, kStallAgainMs) << "from the first reply query after the stall";
        for (size_t t = 0; t < result.ownAfter.size(); ++t)
            EXPECT_GT(result.ownAfter[t], 0) << "thread " << t << " got no own answer after the stall";
        std::printf("%s: %d own, %d failed, %zu wrong; answered again %lld ms after the stall\n", c.name,
                    result.tally.own, result.tally.failed, result.tally.wrong.size(), againMs);
    }
}

// A sensor whose replies stop after the descriptor it sent on the connection (a broken one),
// and which loses the first sync request of each link after it: the sync queries may fail from
// then on until the link is made again (Ostrek.h), never with another request's answer; on a
// new connection, a link without replies where the first sync request is lost again, they
// answer again within 17 s of the first (a margin on top), and go on answering. Catches sync
// queries that ask first for a reply where none will come on the link, or that wait for one:
// they fail for good.
TEST(AnswerOrder, SyncQueriesOfASensorWhoseRepliesStoppedAnswerAgainOnANewConnection)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    constexpr int kQueriesOnTheBrokenLink = 6;
    constexpr long long kAgainMs = 17000 + 2000;
    std::atomic<int> link{1};
    OrderlySensor sensor([&link, replied = false, lostOn = 0](int, const std::string &request) mutable {
        if (request != kSyncRequestText) {
            const bool answered = !replied && request == "get_xmldescriptor\r";
            replied = replied || answered;
            return answered ? Fate() : Dropped(Fate::DropAnswer);
        }
        if (!replied || lostOn == link)
            return Fate();
        lostOn = link;
        return Dropped(Fate::DropRequest);
    });
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    ASSERT_NE(handle, nullptr);
    Tally tally;
    ASSERT_EQ(Ask(sensor, handle, Kind("GetInfo xml"), tally), Verdict::Own) << "the one reply";
    const QueryKind &sync = Kind("GetInfo sync");
    for (int n = 0; n < kQueriesOnTheBrokenLink; ++n)
        Ask(sensor, handle, sync, tally);
    EXPECT_TRUE(tally.wrong.empty()) << "on the link the replies stopped on: " << WrongOf(tally);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);

    link = 2;
    handle = ConnectReady(sensor);
    ASSERT_NE(handle, nullptr);
    Tally again;
    const auto start = Clock::now();
    long long againMs = -1;
    while (againMs < 0 && MsSince(start) < kAgainMs)
        if (Ask(sensor, handle, sync, again) == Verdict::Own)
            againMs = MsSince(start);
    EXPECT_GE(againMs, 0) << "no sync query on the new connection got its own answer within " << kAgainMs << " ms";
    EXPECT_LE(againMs, kAgainMs);
    // And the ones after it (a loaded machine may let one run out of time: it asks again).
    for (int n = 0; againMs >= 0 && n < 3; ++n) {
        const auto patience = Clock::now() + std::chrono::milliseconds(6000);
        Verdict verdict;
        do
            verdict = Ask(sensor, handle, sync, again);
        while (verdict == Verdict::Failed && Clock::now() < patience);
        EXPECT_EQ(verdict, Verdict::Own) << "the sync query " << n + 1 << " after the first own answer";
    }
    EXPECT_TRUE(again.wrong.empty()) << "on the new connection: " << WrongOf(again);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    std::printf("the new connection's sync queries answered again after %lld ms\n", againMs);
}

// A sensor that never sends sync containers restarts (the link drops and comes up again): the
// descriptor the application reads comes from the cache the first link filled, and no reply
// came yet on the new link when the first settings query's request is lost. Sync queries then
// ask the sensor for no descriptor while that reply request is owed (a descriptor's answer
// would be taken for the lost request's, and the next settings query would have to wait for
// time to give its own request up), and the settings queries answer again at most 17 s after
// the first of them after the loss (Ostrek.h; a margin on top). Catches a sync query that asks
// for a descriptor first where no reply came on the link.
TEST(AnswerOrder, ASyncQueryAsksForNoDescriptorWhileAReplyIsOwedOnALinkWithoutReplies)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    constexpr long long kAgainMs = 17000 + 2000;
    std::atomic<bool> restarted{false};
    OrderlySensor sensor(ByText([&restarted](int, const std::string &request, int nth) {
        if (request == kSyncRequestText)
            return Dropped(Fate::DropAnswer);
        return restarted && request == "GetSettings=1\r" && nth == 1 ? Dropped(Fate::DropRequest) : Fate();
    }));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    ASSERT_NE(handle, nullptr);
    std::vector<char> buffer(1 << 16, 0);
    ASSERT_EQ(Ostrek_ReadData(handle, "SerialNumber", buffer.data(), int(buffer.size()), 0), 0)
        << "the cache filled on the first link";
    const std::string serial = buffer.data();

    restarted = true;
    sensor.DropLink();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (sensor.Accepts() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(sensor.Accepts(), 2) << "the connection did not make the link again";
    ASSERT_TRUE(WaitForStatus(handle, 3));
    const int requestsBefore = sensor.Requests();
    ASSERT_EQ(Ostrek_ReadData(handle, "SerialNumber", buffer.data(), int(buffer.size()), -2), 0);
    EXPECT_EQ(buffer.data(), serial) << "from the cache";
    EXPECT_EQ(sensor.Requests(), requestsBefore) << "the cache read asked the sensor";

    Tally tally;
    EXPECT_EQ(Ask(sensor, handle, Kind("GetInfo settings1"), tally), Verdict::Failed) << "its request was lost";
    // Two of them: the second finds a sync request of its own kind owed too, whatever the link
    // began with.
    const size_t before = sensor.RequestTexts().size();
    for (int n = 0; n < 2; ++n)
        EXPECT_NE(Ask(sensor, handle, Kind("GetInfo sync"), tally), Verdict::Own) << "no sync container ever comes";
    const std::vector<std::string> texts = sensor.RequestTexts();
    for (size_t n = before; n < texts.size(); ++n)
        EXPECT_EQ(texts[n].find("get_xmldescriptor"), std::string::npos)
            << "a sync query asked for " << texts[n].substr(0, texts[n].size() - 1);

    const auto start = Clock::now();
    long long againMs = -1;
    for (size_t n = 0; againMs < 0 && MsSince(start) < kAgainMs; ++n)
        if (Ask(sensor, handle, Kind(n % 2 ? "GetInfo settings2" : "GetInfo settings1"), tally) == Verdict::Own)
            againMs = MsSince(start);
    EXPECT_GE(againMs, 0) << "no settings query got its own answer within " << kAgainMs << " ms";
    EXPECT_LE(againMs, kAgainMs);
    EXPECT_TRUE(tally.wrong.empty()) << WrongOf(tally);
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);
    std::printf("the settings queries answered again after %lld ms\n", againMs);
}

namespace {

// Lines of \a text that contain \a part.
size_t CountLines(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

} // namespace

// The SDK's log on a sensor that never sends sync containers and loses a reply request: the
// failed queries name their call, kind and why; the loss is written when it falls due, with
// what the request asked, its kind and when it went out, while no call is under way; a query
// failing again for the same reason is counted, not written, and the count comes with the
// next answered query. Catches failed queries that leave no line, a loss logged only when
// the next call comes (or not named), and a line per failure.
TEST(AnswerOrder, TheLogNamesEachLossWhenItFallsDueAndEachFailedQueryOnce)
{
    const SmallestBuffers buffers;
    ASSERT_TRUE(buffers.applied);
    ConnectionLog log;
    OrderlySensor sensor(ByText([](int, const std::string &request, int nth) {
        if (request == "GetSettings=1\r" && nth == 1)
            return Dropped(Fate::DropRequest);
        return request == kSyncRequestText ? Dropped(Fate::DropAnswer) : Fate();
    }));
    void *handle = sensor.listening ? ConnectReady(sensor) : nullptr;
    log.Restore();
    ASSERT_NE(handle, nullptr);
    std::string text;
    EXPECT_EQ(Info(handle, "settings1", text), -4) << "its request never reached the sensor";
    // It asks for the descriptor behind it first (no reply came on the link yet), whose answer
    // is taken for the lost request's, and then for a sync container, which never comes.
    EXPECT_EQ(Info(handle, "settings2", text), -4) << "its sync container never comes";
    const auto fenceSent = Clock::now();
    // No call from here on until the loss is written: 15 s after the sync request went out.
    // Either the settings request or the descriptor's got no answer: the line names both.
    const std::string lost = "Request \"get_xmldescriptorexpert\" (reply, went out ";
    while (CountLines(log.Text(), lost) == 0 && MsSince(fenceSent) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long long writtenMs = MsSince(fenceSent);
    EXPECT_GE(writtenMs, 14000);
    EXPECT_LE(writtenMs, 20000) << "the loss was not written when it fell due";
    // Five sync queries, each failing for want of a sync container, between settings queries
    // that are answered: one line for them all.
    int answered = 0;
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(Info(handle, "sync", text), -5);
        const auto patience = Clock::now() + std::chrono::milliseconds(6000);
        int code = 0;
        do
            code = Info(handle, "settings2", text);
        while (code != 0 && Clock::now() < patience);
        answered += code == 0;
    }
    EXPECT_EQ(answered, 5) << "the reply queries answer again once the loss is taken";
    EXPECT_EQ(Ostrek_Disconnect(handle), nullptr);

    const std::string all = log.Text();
    EXPECT_EQ(CountLines(all, "GetInfo settings1 (reply) failed: no reply came for its request within 1000 ms"), 1u)
        << all;
    EXPECT_EQ(CountLines(all, "GetInfo settings2 (reply) failed: what it asked for first came, but an earlier "
                              "request's reply may still come"),
              1u)
        << all;
    EXPECT_EQ(CountLines(all, lost), 1u) << all;
    EXPECT_EQ(CountLines(all, ") taken for lost: no sync container came on this link, and the sensor skipped a "
                              "request for one; none came to the request that went out "),
              1u)
        << all;
    EXPECT_EQ(CountLines(all, "; the reply taken for the earlier request \"GetSettings=1\" may have been its own: "
                              "either of the two got none"),
              1u)
        << all;
    EXPECT_EQ(CountLines(all, "GetInfo sync (sync container) failed: "), 1u) << all;
    EXPECT_EQ(CountLines(all, "GetInfo settings2 (reply) answered again, after "), 1u) << all;
}
