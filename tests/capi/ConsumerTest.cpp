// A GenTL consumer's view of the C interface: the tests' producer (framework, this C
// interface and the fake product) is loaded with dlopen and driven only through the 64
// exported functions.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/capi/ProducerLoader.h"
#include "tests/fake/FakeStream.h"

using CapiTest::Producer;

namespace {

// Both paths are set by the build. The second library is used only by the test of a producer whose
// service does not exist.
const char kProducer[] = POVIX_TEST_PRODUCER_PATH;
const char kNoServiceProducer[] = POVIX_TEST_PRODUCER_NOSERVICE_PATH;

// A text the producer hands out with the GenTL size protocol: size query, then the value.
std::string QueryString(const std::function<GC_ERROR(char *, size_t *)> &query)
{
    size_t size = 0;
    // Failure comes back as a marker text, because the function can return nothing but a string. A
    // test then fails on its comparison, or on the open call that is given the marker as an ID.
    if (query(nullptr, &size) != GC_ERR_SUCCESS || size == 0)
        return "<size query failed>";
    std::string text(size, '\0');
    if (query(&text[0], &size) != GC_ERR_SUCCESS)
        return "<query failed>";
    // The size counts the terminator, so the string is cut back to the characters before the first
    // NUL. Otherwise it would never equal a plain literal.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Counts the entries under /proc/self/task, one for each live thread with the caller included. An
// unreadable directory gives 0.
size_t ThreadCount()
{
    size_t count = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// The threads of this process before the producer is loaded. A sanitizer runtime may start
// a helper thread of its own at the first thread creation (ThreadSanitizer does): one
// thread kept blocked while the count is taken makes sure that helper already exists,
// so it is not taken for a thread the producer left behind.
size_t BaselineThreadCount()
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::thread probe([&] {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is checked before sleeping, so a release that happens before the probe
        // gets here is not lost.
        released.wait(hold, [&] { return release; });
    });
    // Counted while the probe is blocked and so surely alive. With the caller, the probe and one
    // sanitizer helper this is 3, and the function returns 2.
    const size_t withProbe = ThreadCount();
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set under the lock, so the change cannot slip in between the probe's check of the flag
        // and its going to sleep.
        release = true;
    }
    released.notify_one();
    probe.join();
    return withProbe - 1;
}

// Joined threads leave /proc a moment after their join returned: wait for the count.
bool ThreadCountReturnsTo(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count has to match exactly: fewer threads than expected also run into the ten-second
    // limit.
    while (ThreadCount() != expected) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// The handles of a consumer that has walked down to an open data stream.
struct OpenTree {
    // Null means not opened. The handles are plain values and nothing is closed when the struct
    // goes away, so each test closes the tree itself or leaves that to GCCloseLib or the unload.
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE remote = nullptr;
    DS_HANDLE stream = nullptr;
};

// Opens system, interface, device, remote port and stream; false (with failures recorded)
// when a step does not succeed.
void OpenDown(Producer &p, OpenTree &t)
{
    // A failing ASSERT leaves only this function, and the handles not yet opened stay null. The
    // calling test learns of it through HasFatalFailure().
    ASSERT_EQ(p.TLOpen(&t.system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    // The ID queries take an index into the list that the update fills, so the update comes first,
    // here and for the devices below.
    ASSERT_EQ(p.TLUpdateInterfaceList(t.system, &changed, 1000), GC_ERR_SUCCESS);
    const std::string ifaceId =
        QueryString([&](char *b, size_t *s) { return p.TLGetInterfaceID(t.system, 0, b, s); });
    ASSERT_EQ(p.TLOpenInterface(t.system, ifaceId.c_str(), &t.iface), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFUpdateDeviceList(t.iface, &changed, 1000), GC_ERR_SUCCESS);
    const std::string deviceId =
        QueryString([&](char *b, size_t *s) { return p.IFGetDeviceID(t.iface, 0, b, s); });
    ASSERT_EQ(p.IFOpenDevice(t.iface, deviceId.c_str(), DEVICE_ACCESS_CONTROL, &t.device), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevGetPort(t.device, &t.remote), GC_ERR_SUCCESS);
    const std::string streamId =
        QueryString([&](char *b, size_t *s) { return p.DevGetDataStreamID(t.device, 0, b, s); });
    ASSERT_EQ(p.DevOpenDataStream(t.device, streamId.c_str(), &t.stream), GC_ERR_SUCCESS);
}

GC_ERROR LastErrorCode(Producer &p)
{
    // Starts at 1, which is no GenTL error code, so an output that was never written shows up in
    // the caller's comparison.
    GC_ERROR code = 1;
    char text[512];
    size_t size = sizeof text;
    // Asking does not clear the error: tests call this repeatedly and expect the same code. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(p.GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    return code;
}

} // namespace

TEST(CApiConsumer, WalksTheModuleTreeAndAcquires)
{
    Producer p(kProducer);
    ASSERT_TRUE(p.loaded()) << p.error();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(QueryString([&](char *b, size_t *s) {
                  INFO_DATATYPE type = 0;
                  return p.GCGetInfo(TL_INFO_VENDOR, &type, b, s);
              }),
              "FakeVendor");

    TL_HANDLE system = nullptr;
    ASSERT_EQ(p.TLOpen(&system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(p.TLUpdateInterfaceList(system, &changed, 1000), GC_ERR_SUCCESS);
    // The first update after the open must report a change, since the consumer has seen no list
    // yet.
    EXPECT_NE(changed, 0);
    uint32_t count = 0;
    ASSERT_EQ(p.TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    const std::string ifaceId = QueryString([&](char *b, size_t *s) { return p.TLGetInterfaceID(system, 0, b, s); });
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(p.TLOpenInterface(system, ifaceId.c_str(), &iface), GC_ERR_SUCCESS);
    // Also receives the device's parent interface further down, which works because the handle
    // types are interchangeable pointers.
    TL_HANDLE parent = nullptr;
    EXPECT_EQ(p.IFGetParentTL(iface, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, system);

    ASSERT_EQ(p.IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(p.IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    const std::string deviceId = QueryString([&](char *b, size_t *s) { return p.IFGetDeviceID(iface, 0, b, s); });
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(p.IFOpenDevice(iface, deviceId.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevGetParentIF(device, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, iface);

    // The remote device's XML, found through the port URL as a GenApi consumer finds it.
    PORT_HANDLE remote = nullptr, again = nullptr;
    ASSERT_EQ(p.DevGetPort(device, &remote), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DevGetPort(device, &again), GC_ERR_SUCCESS);
    // Asking again gives the same port handle, not a second one for the same port.
    EXPECT_EQ(again, remote);
    uint32_t urls = 0;
    ASSERT_EQ(p.GCGetNumPortURLs(remote, &urls), GC_ERR_SUCCESS);
    ASSERT_GE(urls, 1u);
    const std::string url = QueryString([&](char *b, size_t *s) {
        INFO_DATATYPE type = 0;
        return p.GCGetPortURLInfo(remote, 0, URL_INFO_URL, &type, b, s);
    });
    ASSERT_EQ(url.rfind("local:", 0), 0u) << url;
    // The URL has the form "local:name;address;length" with both numbers in hexadecimal. If there
    // is no semicolon at all, first + 1 wraps to 0, the second search fails too, and the check
    // below catches both cases.
    const size_t first = url.find(';'), second = url.find(';', first + 1);
    ASSERT_NE(second, std::string::npos) << url;
    const uint64_t address = std::stoull(url.substr(first + 1, second - first - 1), nullptr, 16);
    // With a length field of 21, for example, this gives 33, the number of characters in the XML
    // expected below. Parsing stops at the first character that is not a hex digit, so anything
    // after the length is ignored.
    size_t length = std::stoull(url.substr(second + 1), nullptr, 16);
    std::string xml(length, '\0');
    ASSERT_EQ(p.GCReadPort(remote, address, &xml[0], &length), GC_ERR_SUCCESS);
    EXPECT_EQ(xml, "<RemoteDevice>fake</RemoteDevice>");

    // Stream: announce, queue, acquire through new-buffer events, stop, revoke.
    const std::string streamId =
        QueryString([&](char *b, size_t *s) { return p.DevGetDataStreamID(device, 0, b, s); });
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(p.DevOpenDataStream(device, streamId.c_str(), &stream), GC_ERR_SUCCESS);
    DEV_HANDLE streamParent = nullptr;
    EXPECT_EQ(p.DSGetParentDev(stream, &streamParent), GC_ERR_SUCCESS);
    EXPECT_EQ(streamParent, device);

    constexpr size_t kBuffers = 3, kBytes = 4096;
    std::vector<std::vector<uint8_t>> memory(kBuffers, std::vector<uint8_t>(kBytes));
    std::vector<BUFFER_HANDLE> buffers(kBuffers);
    for (size_t i = 0; i < kBuffers; ++i) {
        // The user pointer carries the buffer's index plus one, so that the first buffer's is not
        // null.
        ASSERT_EQ(p.DSAnnounceBuffer(stream, memory[i].data(), kBytes, reinterpret_cast<void *>(i + 1), &buffers[i]),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSQueueBuffer(stream, buffers[i]), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE event = nullptr;
    // Registered before the start, so that the first filled buffer already has an event to arrive
    // at.
    ASSERT_EQ(p.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // Runs until it is stopped. Ten frames from three buffers are possible only because the loop
    // queues each buffer again.
    ASSERT_EQ(p.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    for (int frame = 0; frame < 10; ++frame) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        ASSERT_EQ(p.EventGetData(event, &data, &size, 5000), GC_ERR_SUCCESS) << "frame " << frame;
        ASSERT_EQ(size, sizeof data);
        // Turns the user pointer back into an index. A null pointer would wrap to the largest
        // value and fail the range check before it is used to index the vectors.
        const uintptr_t index = reinterpret_cast<uintptr_t>(data.pUserPointer) - 1;
        ASSERT_LT(index, kBuffers);
        EXPECT_EQ(data.BufferHandle, buffers[index]);
        uint64_t frameId = 0;
        INFO_DATATYPE type = 0;
        size = sizeof frameId;
        // The frame ID has to be read while the buffer is still the consumer's, since the expected
        // pattern is computed from it.
        ASSERT_EQ(p.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &size),
                  GC_ERR_SUCCESS);
        // Looks at the first two bytes, one past offset 255 and the last of the 4096, so a short
        // fill or a pattern that restarts wrongly is noticed.
        for (size_t offset : {size_t(0), size_t(1), size_t(300), kBytes - 1})
            ASSERT_EQ(memory[index][offset], GenTLCore::Fake::FakePatternByte(frameId, offset)) << offset;
        // Comes last in the loop: once queued, the buffer may be filled with the next frame at any
        // moment, and the checks above would read changing memory.
        ASSERT_EQ(p.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(p.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Takes the remaining buffers out of the queues, so that each can be revoked below.
    ASSERT_EQ(p.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (size_t i = 0; i < kBuffers; ++i) {
        void *base = nullptr, *user = nullptr;
        // The revoke hands back the pointers given at announcement, by which a consumer finds the
        // memory it may now free.
        ASSERT_EQ(p.DSRevokeBuffer(stream, buffers[i], &base, &user), GC_ERR_SUCCESS);
        EXPECT_EQ(base, memory[i].data());
        EXPECT_EQ(user, reinterpret_cast<void *>(i + 1));
    }
    EXPECT_EQ(p.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);

    // Closed from the bottom up, each object before its parent, so every close meets a handle that
    // is still valid.
    EXPECT_EQ(p.DSClose(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(p.DevClose(device), GC_ERR_SUCCESS);
    EXPECT_EQ(p.IFClose(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(p.TLClose(system), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.Unload(), 0);
}

// A handle, once closed, is unknown for good: opened again, the same kind of object (the same
// device, a new buffer in the old one's place) gets a handle of its own, and every handle closed
// before it answers -1006 to a query and to a second close (common in cleanup code) instead of
// reaching it. Handles that were addresses came back with the next open and closed it.
struct ReopenCase {
    // More than a label for the trace: the test compares this text to choose the first handle and
    // to treat "system" and "event" specially, so a new name has to be changed there too.
    const char *kind;
    // Opens one more object of the kind beneath the handles in the tree and writes its handle to
    // the last argument.
    std::function<GC_ERROR(Producer &, OpenTree &, void **)> open;
    std::function<GC_ERROR(Producer &, OpenTree &, void *)> close;
    // Any harmless read through the handle. Only its return code is used, to tell whether the
    // handle is known.
    std::function<GC_ERROR(Producer &, OpenTree &, void *)> query;
};

GC_ERROR QueryInfo(const std::function<GC_ERROR(INFO_DATATYPE *, void *, size_t *)> &query)
{
    INFO_DATATYPE type = 0;
    // Large enough for the values queried here. The content is dropped.
    char buffer[512];
    size_t size = sizeof buffer;
    return query(&type, buffer, &size);
}

std::string FirstId(const std::function<GC_ERROR(char *, size_t *)> &query)
{
    return QueryString(query);
}

TEST(CApiConsumer, AClosedHandleNeverServesTheObjectOpenedAfterIt)
{
    // Declared outside the loop, so it outlives each producer that has it announced.
    std::vector<uint8_t> memory(4096);
    const ReopenCase cases[] = {
        {"system", [](Producer &p, OpenTree &, void **h) { return p.TLOpen(h); },
         [](Producer &p, OpenTree &, void *h) { return p.TLClose(h); },
         [](Producer &p, OpenTree &, void *h) {
             return QueryInfo([&](INFO_DATATYPE *t, void *b, size_t *s) { return p.TLGetInfo(h, TL_INFO_ID, t, b, s); });
         }},
        {"interface",
         [](Producer &p, OpenTree &t, void **h) {
             const std::string id = FirstId([&](char *b, size_t *s) { return p.TLGetInterfaceID(t.system, 0, b, s); });
             return p.TLOpenInterface(t.system, id.c_str(), h);
         },
         [](Producer &p, OpenTree &, void *h) { return p.IFClose(h); },
         [](Producer &p, OpenTree &, void *h) {
             return QueryInfo(
                 [&](INFO_DATATYPE *t, void *b, size_t *s) { return p.IFGetInfo(h, INTERFACE_INFO_ID, t, b, s); });
         }},
        {"device",
         [](Producer &p, OpenTree &t, void **h) {
             const std::string id = FirstId([&](char *b, size_t *s) { return p.IFGetDeviceID(t.iface, 0, b, s); });
             return p.IFOpenDevice(t.iface, id.c_str(), DEVICE_ACCESS_CONTROL, h);
         },
         [](Producer &p, OpenTree &, void *h) { return p.DevClose(h); },
         [](Producer &p, OpenTree &, void *h) {
             return QueryInfo(
                 [&](INFO_DATATYPE *t, void *b, size_t *s) { return p.DevGetInfo(h, DEVICE_INFO_ID, t, b, s); });
         }},
        {"stream",
         [](Producer &p, OpenTree &t, void **h) {
             const std::string id = FirstId([&](char *b, size_t *s) { return p.DevGetDataStreamID(t.device, 0, b, s); });
             return p.DevOpenDataStream(t.device, id.c_str(), h);
         },
         [](Producer &p, OpenTree &, void *h) { return p.DSClose(h); },
         [](Producer &p, OpenTree &, void *h) {
             return QueryInfo(
                 [&](INFO_DATATYPE *t, void *b, size_t *s) { return p.DSGetInfo(h, STREAM_INFO_ID, t, b, s); });
         }},
        {"buffer",
         [&memory](Producer &p, OpenTree &t, void **h) {
             // The same memory is announced in every round, which makes it the hardest case for
             // handles: the base address is equal each time and the handle must still be new.
             return p.DSAnnounceBuffer(t.stream, memory.data(), memory.size(), nullptr, h);
         },
         [](Producer &p, OpenTree &t, void *h) { return p.DSRevokeBuffer(t.stream, h, nullptr, nullptr); },
         [](Producer &p, OpenTree &t, void *h) {
             return QueryInfo([&](INFO_DATATYPE *type, void *b, size_t *s) {
                 return p.DSGetBufferInfo(t.stream, h, BUFFER_INFO_BASE, type, b, s);
             });
         }},
        {"event", [](Producer &p, OpenTree &t, void **h) { return p.GCRegisterEvent(t.stream, EVENT_NEW_BUFFER, h); },
         [](Producer &p, OpenTree &t, void *) { return p.GCUnregisterEvent(t.stream, EVENT_NEW_BUFFER); },
         [](Producer &p, OpenTree &, void *h) {
             return QueryInfo(
                 [&](INFO_DATATYPE *t, void *b, size_t *s) { return p.EventGetInfo(h, EVENT_EVENT_TYPE, t, b, s); });
         }},
    };
    // The stale handles add up: one is tried in the first round and eight in the last, 36 tries
    // for each kind.
    constexpr int kRounds = 8;
    for (const ReopenCase &c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh load for each kind, so no handle or open object carries over from the case
        // before.
        Producer p(kProducer);
        ASSERT_TRUE(p.loaded()) << p.error();
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        OpenTree tree;
        OpenDown(p, tree);
        void *first = nullptr;
        // Four kinds were opened by OpenDown and begin with the tree's own handle. A second open
        // of the system, for one, would be refused as in use. Buffer and event are not part of the
        // tree, so first stays null and they are opened below.
        if (std::string(c.kind) == "system") first = tree.system;
        if (std::string(c.kind) == "interface") first = tree.iface;
        if (std::string(c.kind) == "device") first = tree.device;
        if (std::string(c.kind) == "stream") first = tree.stream;
        if (!first) {
            ASSERT_EQ(c.open(p, tree, &first), GC_ERR_SUCCESS);
        }
        std::vector<void *> closed;
        int reached = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Closing comes before reopening, so the new object could take the place of the old
            // one, which is the situation under test.
            ASSERT_EQ(c.close(p, tree, first), GC_ERR_SUCCESS);
            closed.push_back(first);
            void *live = nullptr;
            ASSERT_EQ(c.open(p, tree, &live), GC_ERR_SUCCESS);
            // The system's close closed the tree beneath it: the next round opens the same kind
            // only, and the other kinds' stale handles are not looked at.
            if (std::string(c.kind) == "system")
                tree.system = live;
            for (void *stale : closed) {
                // The second close is tried only after the query has found the handle unknown.
                // Events skip it, because their close ignores the handle and would unregister the
                // live event.
                const bool unknown = c.query(p, tree, stale) == GC_ERR_INVALID_HANDLE &&
                                     (std::string(c.kind) == "event" || c.close(p, tree, stale) == GC_ERR_INVALID_HANDLE);
                reached += !unknown;
            }
            // Asked after all the stale closes, so it also shows that none of them closed the live
            // object.
            EXPECT_EQ(c.query(p, tree, live), GC_ERR_SUCCESS) << "round " << round;
            first = live;
        }
        EXPECT_EQ(reached, 0) << "closed handles reached the object opened after them " << reached << " times";
        EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        EXPECT_EQ(p.Unload(), 0);
    }
}

// One call per row on a tree opened down to the stream; each row's code, and the same code
// as the thread's last error.
struct CodeCase {
    // Shown in the trace when a row fails.
    const char *why;
    std::function<GC_ERROR(Producer &, OpenTree &)> call;
    GC_ERROR code;
};

TEST(CApiConsumer, AnswersTheCodesOfTheTable)
{
    Producer p(kProducer);
    ASSERT_TRUE(p.loaded()) << p.error();

    // Before GCInitLib: nothing is written through the outputs.
    TL_HANDLE untouched = reinterpret_cast<TL_HANDLE>(0x1234);
    EXPECT_EQ(p.TLOpen(&untouched), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(untouched, reinterpret_cast<TL_HANDLE>(0x1234));
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(p.GCGetInfo(TL_INFO_VENDOR, &type, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    // The handle is made up and the output is null, yet the answer is about initialisation: that
    // check comes before any look at the arguments.
    EXPECT_EQ(p.TLGetNumInterfaces(reinterpret_cast<TL_HANDLE>(0x1234), nullptr), GC_ERR_NOT_INITIALIZED);

    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(p.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    OpenTree t;
    OpenDown(p, t);
    ASSERT_FALSE(HasFatalFailure());
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(t.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);

    // Static, so the lambda of the stacked read can use it without a capture.
    static char id[256];
    const CodeCase cases[] = {
        {"a device handle as system", [](Producer &p, OpenTree &t) {
             // The handle is valid but belongs to another kind of module. A lookup that ignored
             // the kind would go on to treat a device as a system.
             uint32_t n = 0;
             return p.TLGetNumInterfaces(t.device, &n);
         }, GC_ERR_INVALID_HANDLE},
        {"an event is not a port", [&](Producer &p, OpenTree &) {
             uint32_t n = 0;
             return p.GCGetNumPortURLs(event, &n);
         }, GC_ERR_INVALID_HANDLE},
        {"an interface handle as stream", [](Producer &p, OpenTree &t) {
             return p.DSStartAcquisition(t.iface, ACQ_START_FLAGS_DEFAULT, 1);
         }, GC_ERR_INVALID_HANDLE},
        {"closing a stream through DevClose", [](Producer &p, OpenTree &t) { return p.DevClose(t.stream); },
         GC_ERR_INVALID_HANDLE},
        {"a handle never handed out", [](Producer &p, OpenTree &) {
             return p.EventFlush(reinterpret_cast<EVENT_HANDLE>(0x10));
         }, GC_ERR_INVALID_HANDLE},
        {"a null handle", [](Producer &p, OpenTree &) { return p.DevClose(nullptr); }, GC_ERR_INVALID_HANDLE},
        {"stacked read through an unknown port", [](Producer &p, OpenTree &) {
             PORT_REGISTER_STACK_ENTRY entry{0, id, 4};
             size_t n = 1;
             GC_ERROR err = p.GCReadPortStacked(reinterpret_cast<PORT_HANDLE>(0x10), &entry, &n);
             // The count is both input and output. It goes from 1 to 0, since no entry was read.
             EXPECT_EQ(n, 0u);
             return err;
         }, GC_ERR_INVALID_HANDLE},
        {"the system opened a second time", [](Producer &p, OpenTree &) {
             TL_HANDLE h = nullptr;
             return p.TLOpen(&h);
         }, GC_ERR_RESOURCE_IN_USE},
        {"an event type registered twice", [](Producer &p, OpenTree &t) {
             EVENT_HANDLE h = nullptr;
             return p.GCRegisterEvent(t.stream, EVENT_NEW_BUFFER, &h);
         }, GC_ERR_RESOURCE_IN_USE},
        {"unregistering a type the module has not", [](Producer &p, OpenTree &t) {
             // The system does not offer this event type at all, which gives a different code from
             // the last row, where the device offers the type but nothing is registered.
             return p.GCUnregisterEvent(t.system, EVENT_NEW_BUFFER);
         }, GC_ERR_NOT_IMPLEMENTED},
        {"a null parent output", [](Producer &p, OpenTree &t) { return p.DSGetParentDev(t.stream, nullptr); },
         GC_ERR_INVALID_PARAMETER},
        {"unregistering a type the consumer never registered", [](Producer &p, OpenTree &t) {
             return p.GCUnregisterEvent(t.device, EVENT_ERROR);
         }, GC_ERR_INVALID_HANDLE},
    };
    // The rows share one tree and run in order, so a row must leave the handles that later rows
    // and checks use as it found them.
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.call(p, t), c.code);
        // Read directly after the call and on the same thread, because the last error is kept per
        // thread.
        EXPECT_EQ(LastErrorCode(p), c.code);
    }

    // The parent queries take any pooled handle; the system has none.
    DEV_HANDLE parent = reinterpret_cast<DEV_HANDLE>(0x1234);
    EXPECT_EQ(p.DSGetParentDev(t.system, &parent), GC_ERR_SUCCESS);
    // Having no parent is a success with a null handle. The value set above shows that the null
    // was really written.
    EXPECT_EQ(parent, nullptr);
    // Although named for interfaces, the call accepts a device handle and answers with the
    // interface above it.
    EXPECT_EQ(p.IFGetParentTL(t.device, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, t.iface);

    // Null output handle pointers: refused, and nothing is left registered or announced.
    EXPECT_EQ(p.GCRegisterEvent(t.device, EVENT_ERROR, nullptr), GC_ERR_INVALID_PARAMETER);
    EVENT_HANDLE errorEvent = nullptr;
    // Succeeds only if the refused call before it left nothing behind. Otherwise the type would
    // count as registered twice and be answered with GC_ERR_RESOURCE_IN_USE.
    EXPECT_EQ(p.GCRegisterEvent(t.device, EVENT_ERROR, &errorEvent), GC_ERR_SUCCESS);
    std::vector<uint8_t> memory(1024);
    EXPECT_EQ(p.DSAnnounceBuffer(t.stream, memory.data(), memory.size(), nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // Starts at 99, so the 0 expected below must have come from the producer.
    size_t announced = 99;
    size = sizeof announced;
    ASSERT_EQ(p.DSGetInfo(t.stream, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 0u);
    EXPECT_EQ(p.DSAllocAndAnnounceBuffer(t.stream, 1024, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(p.DSGetInfo(t.stream, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 0u);

    // A stale handle: the device closed, with everything beneath it.
    const DEV_HANDLE staleDevice = t.device;
    const DS_HANDLE staleStream = t.stream;
    ASSERT_EQ(p.DevClose(t.device), GC_ERR_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(p.DevGetNumDataStreams(staleDevice, &n), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.DSGetInfo(staleStream, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_INVALID_HANDLE);
    // The event belonged to the stream, so closing the device two levels up ended it as well.
    EXPECT_EQ(p.EventKill(event), GC_ERR_INVALID_HANDLE);

    // A device open with a null output handle opens nothing: the next open succeeds.
    const std::string deviceId = QueryString([&](char *b, size_t *s) { return p.IFGetDeviceID(t.iface, 0, b, s); });
    EXPECT_EQ(p.IFOpenDevice(t.iface, deviceId.c_str(), DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_PARAMETER);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(p.IFOpenDevice(t.iface, deviceId.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);

    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    // The system handle is stale too, but the closed library is reported first, as it was before
    // GCInitLib.
    EXPECT_EQ(p.TLGetNumInterfaces(t.system, &n), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.IFClose(t.iface), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
}

TEST(CApiConsumer, LastErrorIsPerThreadWithSizeRules)
{
    Producer p(kProducer);
    ASSERT_TRUE(p.loaded()) << p.error();
    GC_ERROR code = 1;
    size_t size = 0;
    // Before GCInitLib the product's branding refuses the query, writing nothing.
    EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);

    // Provoke an error on this thread.
    uint32_t n = 0;
    // The handle was never given out, which leaves GC_ERR_INVALID_HANDLE as this thread's last
    // error. The rest of the test relies on it.
    ASSERT_EQ(p.TLGetNumInterfaces(reinterpret_cast<TL_HANDLE>(0x10), &n), GC_ERR_INVALID_HANDLE);

    // Another thread has had no error.
    std::thread other([&] {
        GC_ERROR otherCode = 1;
        char text[64] = {};
        size_t otherSize = sizeof text;
        EXPECT_EQ(p.GCGetLastError(&otherCode, text, &otherSize), GC_ERR_SUCCESS);
        EXPECT_EQ(otherCode, GC_ERR_SUCCESS);
        EXPECT_STREQ(text, "No Error");
        // Eight characters of "No Error" and the terminator.
        EXPECT_EQ(otherSize, 9u);
    });
    // Joined before this thread asks, so the check below also shows that the other thread's query
    // left this thread's error alone.
    other.join();

    // Size query, then exactly that size.
    size = 0;
    ASSERT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
    const std::string expected = "Requested handle not found in the pool";
    std::string text(size, 'x');
    // Guards the arithmetic below, where one byte is taken off the size.
    ASSERT_GT(size, 1u);
    size_t exact = size;
    ASSERT_EQ(p.GCGetLastError(&code, &text[0], &exact), GC_ERR_SUCCESS);
    EXPECT_EQ(exact, size);
    // Compared through c_str() because the string itself also holds the terminator as its last
    // character.
    EXPECT_EQ(text.c_str(), expected);
    // The text has 38 characters, so the reported size is 39.
    EXPECT_EQ(size, expected.size() + 1);

    // One byte too small: refused, outputs untouched, and the error asked about stays.
    GC_ERROR untouchedCode = 77;
    // One less than needed, 38 here: the text would fit but its terminator would not, and it is
    // refused rather than cut.
    size_t small = size - 1;
    std::vector<char> room(small, 'y');
    EXPECT_EQ(p.GCGetLastError(&untouchedCode, room.data(), &small), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(untouchedCode, 77);
    EXPECT_EQ(small, size - 1);
    // The refusal does not become the last error itself. A consumer can retry with more room and
    // still get the error it asked about.
    EXPECT_EQ(LastErrorCode(p), GC_ERR_INVALID_HANDLE);

    // A null code pointer is refused under the product's strict branding.
    exact = size;
    EXPECT_EQ(p.GCGetLastError(nullptr, &text[0], &exact), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(p.GCGetLastError(&code, &text[0], nullptr), GC_ERR_INVALID_PARAMETER);
    // The same holds for the null arguments refused just above.
    EXPECT_EQ(LastErrorCode(p), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}

// No global API lock: consumer threads read ports, ask for device information and their own
// last errors while the main thread acquires. Run under ThreadSanitizer too.
TEST(CApiConsumer, ServesSeveralThreadsAtOnce)
{
    Producer p(kProducer);
    ASSERT_TRUE(p.loaded()) << p.error();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    OpenTree t;
    OpenDown(p, t);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> memory(2 * 1024);
    std::vector<BUFFER_HANDLE> buffers(2);
    for (size_t i = 0; i < buffers.size(); ++i) {
        // One block serves both buffers, the first at offset 0 and the second at 1024.
        ASSERT_EQ(p.DSAnnounceBuffer(t.stream, &memory[i * 1024], 1024, nullptr, &buffers[i]), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSQueueBuffer(t.stream, buffers[i]), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(p.GCRegisterEvent(t.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(p.DSStartAcquisition(t.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    // The readers count their failures here and the main thread checks the sum after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // The loop variable is captured by value because it changes while the thread runs. The
        // rest is shared by reference and must stay alive until the join.
        readers.emplace_back([&, r] {
            for (int i = 0; i < 100; ++i) {
                char xml[8];
                // Asks for eight bytes only, so the comparison is with the first eight characters
                // of the XML.
                size_t size = sizeof xml;
                if (p.GCReadPort(t.remote, 0xF0000000, xml, &size) != GC_ERR_SUCCESS ||
                    std::memcmp(xml, "<RemoteD", 8) != 0)
                    ++failures;
                char vendor[64];
                INFO_DATATYPE type = 0;
                size = sizeof vendor;
                if (p.DevGetInfo(t.device, DEVICE_INFO_VENDOR, &type, vendor, &size) != GC_ERR_SUCCESS)
                    ++failures;
                // Each thread sees only its own refusals.
                uint32_t n = 0;
                // Each reader uses its own made-up handle, 0x100 to 0x103.
                const TL_HANDLE bogus = reinterpret_cast<TL_HANDLE>(0x100 + r);
                if (p.TLGetNumInterfaces(bogus, &n) != GC_ERR_INVALID_HANDLE || LastErrorCode(p) != GC_ERR_INVALID_HANDLE)
                    ++failures;
            }
        });
    }
    // No early return before the readers are joined: they use the producer.
    int delivered = 0;
    // Counts only the frames that were both delivered and queued again, so an early break leaves a
    // number below 20 that tells how far it got.
    for (; delivered < 20; ++delivered) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (p.EventGetData(event, &data, &size, 5000) != GC_ERR_SUCCESS ||
            p.DSQueueBuffer(t.stream, data.BufferHandle) != GC_ERR_SUCCESS)
            break;
    }
    // Has to come before the library is closed, or the readers would run into a closed library and
    // count false failures.
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(delivered, 20);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(p.DSStopAcquisition(t.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The stream, its buffers and the event are still open. Closing the library here, while the
    // memory still exists, ends them.
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}

TEST(CApiUnload, ClosesAnOpenDeviceOnceAndLeavesNoThread)
{
    char logPath[] = "/tmp/povix_capi_hooksXXXXXX";
    // Reserves a unique name. The descriptor is closed at once because the producer is given the
    // path and not the open file.
    const int fd = mkstemp(logPath);
    ASSERT_GE(fd, 0);
    close(fd);
    // Set before the load, so the producer has the path from its very start.
    ASSERT_EQ(setenv("POVIX_TEST_PRODUCER_HOOK_LOG", logPath, 1), 0);
    // Taken before the producer is loaded, so that any extra thread seen later belongs to it.
    const size_t threadsBefore = BaselineThreadCount();
    {
        Producer p(kProducer);
        ASSERT_TRUE(p.loaded()) << p.error();
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        OpenTree t;
        OpenDown(p, t);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<uint8_t> memory(2048);
        BUFFER_HANDLE buffer = nullptr;
        ASSERT_EQ(p.DSAnnounceBuffer(t.stream, memory.data(), memory.size(), nullptr, &buffer), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSQueueBuffer(t.stream, buffer), GC_ERR_SUCCESS);
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(p.GCRegisterEvent(t.stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        ASSERT_EQ(p.DSStartAcquisition(t.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        ASSERT_EQ(p.EventGetData(event, &data, &size, 5000), GC_ERR_SUCCESS);
        // Proves that the acquisition does run a thread. Without that, the count after the unload
        // would show nothing.
        EXPECT_GT(ThreadCount(), threadsBefore);
        // The consumer leaves everything open and acquiring, and unloads.
        ASSERT_EQ(p.Unload(), 0);
        // With RTLD_NOLOAD, dlopen gives a handle only for a library that is still loaded. A
        // dlclose that returns 0 proves less, since another reference could keep the library in
        // place.
        EXPECT_EQ(dlopen(kProducer, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    }
    // Cleared so that producers loaded by later tests do not write to this path.
    unsetenv("POVIX_TEST_PRODUCER_HOOK_LOG");
    EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore)) << ThreadCount() << " threads, " << threadsBefore << " before";

    // Read only after the unload, because the hooks of interest run during it.
    std::ifstream log(logPath);
    std::vector<std::string> hooks;
    for (std::string line; std::getline(log, line);)
        hooks.push_back(line);
    std::remove(logPath);
    size_t deviceCloses = 0, tlCloses = 0;
    for (const std::string &line : hooks) {
        // Adds 1 for a line that starts with the prefix. The rest of such a line is not compared.
        deviceCloses += line.rfind("CloseDevice:", 0) == 0;
        tlCloses += line == "CloseTLSpecific";
    }
    // A count of 0 would mean that the unload left the device open, 2 that it was closed twice.
    EXPECT_EQ(deviceCloses, 1u);
    EXPECT_EQ(tlCloses, 1u);
}

TEST(CApiUnload, AConsumerThatClosedTheLibraryUnloadsWithoutASecondClose)
{
    char logPath[] = "/tmp/povix_capi_hooksXXXXXX";
    const int fd = mkstemp(logPath);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(setenv("POVIX_TEST_PRODUCER_HOOK_LOG", logPath, 1), 0);
    {
        Producer p(kProducer);
        ASSERT_TRUE(p.loaded()) << p.error();
        ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
        OpenTree t;
        OpenDown(p, t);
        ASSERT_FALSE(HasFatalFailure());
        // Closes the whole open tree, so the unload that follows must find nothing left to close.
        ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(p.Unload(), 0);
    }
    unsetenv("POVIX_TEST_PRODUCER_HOOK_LOG");
    std::ifstream log(logPath);
    size_t deviceCloses = 0, tlCloses = 0;
    for (std::string line; std::getline(log, line);) {
        deviceCloses += line.rfind("CloseDevice:", 0) == 0;
        tlCloses += line == "CloseTLSpecific";
    }
    std::remove(logPath);
    // The same counts as without GCCloseLib: whichever of the two comes first does the closing,
    // and does it once.
    EXPECT_EQ(deviceCloses, 1u);
    EXPECT_EQ(tlCloses, 1u);
}

TEST(CApiNoService, EveryExportAnswersNotInitialised)
{
    Producer p(kNoServiceProducer);
    ASSERT_TRUE(p.loaded()) << p.error();
    // The one call here that answers with the general error: with no service behind it,
    // initialising cannot succeed, while the others merely find the library not initialised.
    EXPECT_EQ(p.GCInitLib(), GC_ERR_ERROR);
    TL_HANDLE untouched = reinterpret_cast<TL_HANDLE>(0x1234);
    EXPECT_EQ(p.TLOpen(&untouched), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(untouched, reinterpret_cast<TL_HANDLE>(0x1234));
    GC_ERROR code = 5;
    size_t size = 0;
    EXPECT_EQ(p.GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(p.GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    // Null for every pointer is fine here, as the missing service is noticed before any argument
    // is used.
    EXPECT_EQ(p.DSGetBufferSegmentInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(p.Unload(), 0);
}

namespace {

// The names of the symbols a shared object defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const char *path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    // The file is opened at its end, so the position is its size. A failed open reports -1, which
    // becomes 0 and ends in an empty set that cannot match the expected names.
    std::vector<char> image(static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(image.data(), static_cast<std::streamsize>(image.size()));
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    // Only 64-bit ELF files are understood, since the structures below have the 64-bit layout.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section that holds the symbols' names.
        const Elf64_Shdr &strings = sections[sections[i].sh_link];
        const auto *symbols = reinterpret_cast<const Elf64_Sym *>(image.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (size_t s = 1; s < count; ++s) {
            // An undefined symbol is one the library imports, such as a C library function, and
            // not one it offers.
            if (symbols[s].st_shndx == SHN_UNDEF)
                continue;
            if (ELF64_ST_BIND(symbols[s].st_info) == STB_LOCAL)
                continue;
            // A symbol stores its name as an offset into the string section, where the text ends
            // with a NUL.
            names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
        }
    }
    return names;
}

} // namespace

TEST(CApiExports, OnlyTheGenTLFunctionsLeaveTheLibrary)
{
    // The function list is expanded with a macro that turns each entry into a string, so a
    // function added to the list is expected here without further change.
    const std::set<std::string> expected = {
#define POVIX_NAME(name) #name,
        POVIX_GENTL_FUNCTIONS(POVIX_NAME)
#undef POVIX_NAME
    };
    // Because a set drops duplicates, a name listed twice shows up here as a smaller count.
    ASSERT_EQ(expected.size(), 64u);
    // Comparing whole sets catches both directions: a GenTL function that is not exported and an
    // internal symbol that is.
    EXPECT_EQ(DefinedDynamicSymbols(kProducer), expected);
}
