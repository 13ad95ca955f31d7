#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

/// 127.0.0.1 and \a port (0: any), as bind and sendto take it.
inline sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

/**
 * \brief A socket of \a type (SOCK_STREAM or SOCK_DGRAM, close-on-exec) bound to
 * 127.0.0.1 on a port the kernel chooses.
 * \param[out] port The port it is bound to.
 * \return The descriptor, the caller's to close; -1 when the socket cannot be made or bound.
 */
inline int OpenLoopbackSocket(int type, uint16_t &port)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = LoopbackAddress(0);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}
