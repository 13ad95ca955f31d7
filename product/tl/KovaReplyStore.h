#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace GenTLCore {
namespace PovixTL {

/// The bytes of a successful network-setting reply (searched without the leading "<").
extern const char kKovaSetNetworkOk[];

/**
 * \brief The replies of one collection, filed by the IP address each claims.
 *
 * A reply is the received bytes as text (any bytes). Discovery and network
 * setting file differently; see the two File operations. Not thread-safe: one
 * KovaDiscovery owns it.
 */
class KovaReplyStore
{
public:
    /// The IPADDR value: after the first `IPADDR="` up to the next double quote
    /// (or the end of the text); empty without the marker.
    static std::string ExtractIpAddress(const std::string &reply);
    /// The same for `ETHADDR="`.
    static std::string ExtractMacAddress(const std::string &reply);

    void Clear();

    /**
     * \brief Files a scan reply.
     * \param senderAddress The datagram's source address (network byte order),
     *        0 when unknown.
     *
     * A reply without an IP address is dropped. An address is filed in the form
     * FormatIpAddress gives (leading zeros dropped), other text as it stands. A reply whose sender is not the
     * address it claims is logged and still filed under the claimed address. In
     * a free place it is stored. Over a reply with the same MAC address, one
     * that carries "USERSTRING=" replaces it, one without does not. Over a reply
     * with another MAC address (another device claiming the same address) it
     * replaces only when it comes from the address it claims and the stored one
     * did not; otherwise it is logged and dropped, so an impostor never takes
     * a device's place.
     */
    void FileScanReply(const char *bytes, size_t length, uint32_t senderAddress);

    /// Files a network-setting reply: under its IP address (the empty text
    /// without one), replacing what is stored there.
    void FileSetNetworkReply(const char *bytes, size_t length);

    /**
     * \brief Whether a stored reply confirms the setting for the device \a mac.
     *
     * A confirming reply holds the success mark and either names no MAC
     * address or names \a mac (in either letter case). A confirmation that
     * names another device's MAC is no confirmation.
     */
    bool IsSetNetworkConfirmed(uint64_t mac) const;

    const std::unordered_map<std::string, std::string> &Replies() const { return replies; }

private:
    struct Origin
    {
        std::string mac;       // the ETHADDR text of the stored reply
        bool fromClaimedAddress;
    };

    std::unordered_map<std::string, std::string> replies;   // IP text -> reply text
    std::unordered_map<std::string, Origin> origins;        // IP text -> who sent the stored reply
};

} // namespace PovixTL
} // namespace GenTLCore
