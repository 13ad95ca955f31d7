/*
 * Builds a linked ifaddrs list in memory, so that code which walks such a list can be given fixed
 * interfaces. The Add methods create a socket address where one is needed, and Push appends an
 * entry and links it to the one before. The object owns all entries, names and addresses, so the
 * list is valid only while it lives and must not go to freeifaddrs.
 */
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace PovixTest {

/// A canned interface address list, as getifaddrs would give it.
class CannedIfaddrs
{
public:
    void Add(const char *name, const char *ipv4) { Push(name, V4(ipv4)); }
    /// An address whose list entry carries its own netmask and broadcast.
    void AddWithMask(const char *name, const char *ipv4, const char *netmask, const char *broadcast)
    {
        Push(name, V4(ipv4));
        // Push has just appended this entry; those from plain Add keep a null netmask and zero
        // flags.
        entries.back()->ifa_netmask = V4(netmask);
        entries.back()->ifa_broadaddr = V4(broadcast);
        entries.back()->ifa_flags = IFF_BROADCAST | IFF_UP;
    }
    void AddIpv6(const char *name)
    {
        auto a = std::make_unique<sockaddr_in6>();
        std::memset(a.get(), 0, sizeof *a);
        a->sin6_family = AF_INET6;
        a->sin6_addr.s6_addr[15] = 1;
        Push(name, reinterpret_cast<sockaddr *>(a.get()));
        v6.push_back(std::move(a));
    }
    void AddWithoutAddress(const char *name) { Push(name, nullptr); }
    const ifaddrs *List() const { return entries.empty() ? nullptr : entries.front().get(); }

private:
    sockaddr *V4(const char *text)
    {
        auto a = std::make_unique<sockaddr_in>();
        std::memset(a.get(), 0, sizeof *a);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, text, &a->sin_addr);
        v4.push_back(std::move(a));
        return reinterpret_cast<sockaddr *>(v4.back().get());
    }
    void Push(const char *name, sockaddr *address)
    {
        auto e = std::make_unique<ifaddrs>();
        std::memset(e.get(), 0, sizeof *e);
        names.push_back(std::make_unique<std::string>(name));
        // The separately allocated string keeps this pointer valid when names grows, even for
        // short names stored inside the string object.
        e->ifa_name = &(*names.back())[0];
        e->ifa_addr = address;
        if (!entries.empty())
            entries.back()->ifa_next = e.get();
        entries.push_back(std::move(e));
    }
    std::vector<std::unique_ptr<ifaddrs>> entries;
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<sockaddr_in>> v4;
    std::vector<std::unique_ptr<sockaddr_in6>> v6;
};

} // namespace PovixTest
