/*
 * Wraps one IPv4 UDP socket for tests: the constructor binds it and stores the resulting port,
 * which a peer passes to SendTo. Failures to open or bind do not throw; they leave bound false.
 * Receive blocks for a limited time, so a lost datagram cannot hang the test.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

// A datagram socket on a loopback address, closed with the object.
class Datagram
{
public:
    explicit Datagram(const char *address = "127.0.0.1", uint16_t port = 0)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(address);
        a.sin_port = htons(port);
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        socklen_t length = sizeof a;
        // With port 0 the kernel picks a free port at bind, so the actual number has to be read
        // back.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        this->port = ntohs(a.sin_port);
        timeval tv{10, 0};  // generous: a receive that times out fails the test
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Datagram()
    {
        if (fd >= 0)
            close(fd);
    }
    void SendTo(uint16_t toPort, const std::string &text)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        a.sin_port = htons(toPort);
        // ASSERT_EQ leaves only this function on failure; the calling test carries on.
        ASSERT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  static_cast<ssize_t>(text.size()));
    }
    // One datagram, or "<none>" after the time-out; the sender's port in from.
    std::string Receive(uint16_t *from = nullptr)
    {
        // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
        char buffer[65536];
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&a), &length);
        if (n < 0)
            return "<none>";
        if (from)
            *from = ntohs(a.sin_port);
        return std::string(buffer, static_cast<size_t>(n));
    }

    int fd = -1;
    bool bound = false;
    uint16_t port = 0;
};
