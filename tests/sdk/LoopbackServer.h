/*
 * Runs a background thread that polls a listening socket and at most one client, appending what
 * arrives to a string. Test threads wait on a condition variable that the loop signals after each
 * accept, receive or disconnect. The client descriptor, the counters and the recorded bytes are
 * shared under one mutex, which the loop releases while it polls and receives. The destructor
 * stops and joins the thread before it closes the sockets.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/**
 * A tiny TCP server on 127.0.0.1 for transport and connection tests: accepts
 * one client at a time, records every byte it receives and lets the test send
 * bytes or drop the client. Every wait has a generous time-out.
 */
class LoopbackServer
{
public:
    LoopbackServer()
    {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the kernel for a free port, so servers in parallel tests do not collide.
        addr.sin_port = 0;
        bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        listen(listenFd, 8);
        // Started last: the loop uses listenFd, and port is not written again, so Port() can read
        // it without the lock.
        thread = std::thread([this] { Run(); });
    }

    ~LoopbackServer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        // Wakes a poll on the listening socket; the loop then sees stop. The descriptor is closed
        // only after the join, so the loop never polls a closed number.
        shutdown(listenFd, SHUT_RDWR);
        thread.join();
        close(listenFd);
        if (clientFd >= 0)
            close(clientFd);
    }

    std::string Port() const { return std::to_string(port); }

    /// Waits until pred (called under the lock) holds; false after timeoutMs.
    bool WaitFor(const std::function<bool()> &pred, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
    bool WaitForAccepts(int count, int timeoutMs = 10000)
    {
        // Counts accepts since construction, so a test for a reconnect waits for 2, not 1.
        return WaitFor([&] { return acceptCount >= count; }, timeoutMs);
    }
    bool WaitForReceived(size_t bytes, int timeoutMs = 10000)
    {
        // The total runs on across clients until ClearReceived empties it.
        return WaitFor([&] { return received.size() >= bytes; }, timeoutMs);
    }
    bool WaitForClientGone(int timeoutMs = 10000)
    {
        // Also true at once when no client has been accepted yet.
        return WaitFor([&] { return clientFd < 0; }, timeoutMs);
    }

    std::string Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    int Accepts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return acceptCount;
    }
    void ClearReceived()
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
    }

    /// Sends all bytes to the current client; false when there is none.
    bool Send(const std::string &bytes)
    {
        // Held for the whole transfer, so neither DropClient nor the loop can close the descriptor
        // halfway. Recording waits meanwhile.
        std::lock_guard<std::mutex> lock(mutex);
        if (clientFd < 0)
            return false;
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed
            // peer into an error instead of a SIGPIPE that would end the test process.
            ssize_t n = send(clientFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    /// Closes the current client connection (a dropped link).
    void DropClient()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (clientFd >= 0) {
            close(clientFd);
            clientFd = -1;
        }
        cv.notify_all();
    }

private:
    void Run()
    {
        std::vector<char> block(1 << 16);
        for (;;) {
            int fd;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop)
                    return;
                fd = clientFd;
            }
            // With no client fd is -1, an entry poll ignores, leaving its revents 0.
            pollfd p[2] = {{listenFd, POLLIN, 0}, {fd, POLLIN, 0}};
            // The 20 ms limit bounds how long a change of stop or clientFd goes unnoticed.
            if (poll(p, 2, 20) <= 0)
                continue;
            if (p[0].revents) {
                int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                std::lock_guard<std::mutex> lock(mutex);
                if (stop) {
                    close(c);
                    return;
                }
                // A new connection replaces the current client; the old one is closed here.
                if (clientFd >= 0)
                    close(clientFd);
                clientFd = c;
                ++acceptCount;
                cv.notify_all();
                // p[1] still describes the previous client, so the next round polls afresh.
                continue;
            }
            if (p[1].revents) {
                ssize_t n = recv(fd, block.data(), block.size(), 0);
                std::lock_guard<std::mutex> lock(mutex);
                if (n <= 0) {
                    // DropClient may have run since fd was copied; then clientFd is no longer fd,
                    // and the result is ignored rather than closing or recording for the wrong
                    // connection.
                    if (clientFd == fd) {
                        close(clientFd);
                        clientFd = -1;
                    }
                } else if (clientFd == fd) {
                    received.append(block.data(), size_t(n));
                }
                cv.notify_all();
            }
        }
    }

    int listenFd = -1;
    int port = 0;
    std::thread thread;
    std::mutex mutex;  // guards everything below
    std::condition_variable cv;
    bool stop = false;
    int clientFd = -1;
    int acceptCount = 0;
    std::string received;
};
