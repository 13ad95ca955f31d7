#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief One IPv4 address of a host network interface.
 *
 * The three fields are held in network byte order, as the interface requests
 * return them; a new record is all zero. A zero netmask or broadcast address
 * means the interface did not tell it (its request failed), never "any".
 */
class NicAddress
{
public:
    uint32_t Address() const { return address; }
    uint32_t Netmask() const { return netmask; }
    uint32_t Broadcast() const { return broadcast; }
    void SetAddress(uint32_t networkOrder) { address = networkOrder; }
    void SetNetmask(uint32_t networkOrder) { netmask = networkOrder; }
    void SetBroadcast(uint32_t networkOrder) { broadcast = networkOrder; }

    /// Set a field from dotted text (inet_pton). Text that is not a dotted quad
    /// leaves the field unchanged and answers false.
    bool SetAddressText(const std::string &text);
    bool SetNetmaskText(const std::string &text);
    bool SetBroadcastText(const std::string &text);

    /// The field as dotted text ("192.168.100.20").
    std::string AddressText() const;
    std::string NetmaskText() const;
    std::string BroadcastText() const;

    /// The n-th address of this address's subnet as dotted text: the subnet's
    /// first address (address AND netmask) plus n, wrapping in 32 bits.
    std::string SubnetAddressText(uint32_t n) const;

private:
    uint32_t address = 0;
    uint32_t netmask = 0;
    uint32_t broadcast = 0;
};

/**
 * \brief One host network interface with its IPv4 addresses.
 *
 * The name is kept widened byte by byte (each byte 0-255 becomes one wide
 * character of that value), so NameText() gives back the kernel's bytes
 * whatever the locale. Interface names are at most 15 bytes.
 */
class NicEntry
{
public:
    int32_t Mtu() const { return mtu; }
    /// The host's gateway (network byte order), the same in every entry of a
    /// scan; 0 when the routing table has none.
    uint32_t Gateway() const { return gateway; }
    const uint8_t *Mac() const { return mac; }
    const std::wstring &Name() const { return name; }
    const std::vector<NicAddress> &Addresses() const { return addresses; }

    void SetMtu(int32_t value) { mtu = value; }
    void SetGateway(uint32_t networkOrder) { gateway = networkOrder; }
    /// Copies the first 6 bytes of \a hardwareAddress.
    void SetMac(const uint8_t *hardwareAddress);
    /// Widens \a text byte by byte.
    void SetName(const std::string &text);
    void AddAddress(const NicAddress &address) { addresses.push_back(address); }

    /// The six MAC bytes as upper-case hexadecimal pairs joined by colons
    /// ("00:1A:2B:3C:4D:5E").
    std::string MacText() const;
    /// The name back as narrow text, at most 63 bytes.
    std::string NameText() const;
    /// The MTU in decimal.
    std::string MtuText() const;
    /// The gateway as dotted text.
    std::string GatewayText() const;

private:
    int32_t mtu = 0;
    uint32_t gateway = 0;
    uint8_t mac[6] = {};
    std::wstring name;
    std::vector<NicAddress> addresses;
};

/// A network-order IPv4 value as dotted text (inet_ntop).
std::string Ipv4ToText(uint32_t networkOrder);

/// The host interface list as a scan leaves it.
class inetwork_config
{
public:
    virtual std::vector<NicEntry> GetInterfaces() const = 0;
    virtual ~inetwork_config() = default;
};

/// The list that ScanNetworkInterfaces fills.
class network_config : public inetwork_config
{
public:
    /// A copy of the list, in scan order.
    std::vector<NicEntry> GetInterfaces() const override { return interfaces; }

    /// The list itself, for the scan that fills it.
    std::vector<NicEntry> &Interfaces() { return interfaces; }

private:
    std::vector<NicEntry> interfaces;
};

} // namespace PovixTL
} // namespace GenTLCore
