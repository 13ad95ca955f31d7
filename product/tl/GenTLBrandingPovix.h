#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTLBranding.h"

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The product's identity and framework switches: fixed answers, no data members.
 *
 * The five GenApi texts, their file names and digests come from GenApiTexts(), built once
 * while the library loads; each text operation returns a copy. Every operation only
 * answers, in constant time, from any thread.
 */
class GenTLBrandingPovix : public GenTLBranding
{
public:
    std::string GetTLType() const override;
    bool SpareFlagA() const override;
    bool SpareFlagB() const override;
    bool IsMultiPartSupported() const override;
    bool IsCompositeBufferSupported() const override;
    bool HasTLSpecificStreamThreadPriority() const override;
    bool HasTLSpecificEventThreadPriority() const override;
    uint32_t GetInterfaceTLVersionMajor() const override;
    uint32_t GetInterfaceTLVersionMinor() const override;
    std::string GetLoggingEnvVar() const override;
    std::string GetLogLevelEnvVar() const override;
    std::string GetVendorName() const override;
    std::string GetModelName() const override;
    std::string GetTLVersion() const override;
    std::string GetIdPrefix() const override;
    /// The device tag's ID unchanged, so a local device's ID is its tag's ID.
    std::string GetCustomDeviceId(const std::string &deviceId, const std::string &vendor,
                                  const std::string &model) const override;
    std::string GetCustomStreamId(const std::string &streamTagId, const std::string &streamNumber) const override;
    std::string GetDisplayName() const override;
    std::string GetInterfaceDisplayName(const std::string &interfaceId,
                                        const std::string &tagDisplayName) const override;
    std::string GetDeviceDisplayName(const std::string &deviceId, const std::string &vendor,
                                     const std::string &model) const override;
    std::string GetLockFileName() const override;
    bool IsParameterCheckRelaxed() const override;
    bool CloseLibraryOnUnload() const override;
    bool AllowAnnounceDuringAcquisition() const override;
    bool AcceptStopWhenNotStarted() const override;
    /// All bits set: rediscoveries without a register time-out wait without limit.
    uint64_t GetDiscoveryTimeout() const override;
    uint32_t GetDefaultAuxBufferCount() const override;
    bool CallsBufferFilledHook() const override;
    std::string GetSystemXml() const override;
    std::string GetInterfaceXml() const override;
    std::string GetDeviceXml() const override;
    std::string GetDataStreamXml() const override;
    std::string GetRemoteDeviceXml() const override;
    int32_t GetXmlVersionMajor() const override;
    int32_t GetXmlVersionMinor() const override;
    int32_t GetXmlVersionSubMinor() const override;
    std::vector<uint8_t> GetSystemXmlSha1() const override;
    std::vector<uint8_t> GetInterfaceXmlSha1() const override;
    std::vector<uint8_t> GetDeviceXmlSha1() const override;
    std::vector<uint8_t> GetDataStreamXmlSha1() const override;
    std::vector<uint8_t> GetRemoteDeviceXmlSha1() const override;
    std::string GetSystemXmlFileName() const override;
    std::string GetInterfaceXmlFileName() const override;
    std::string GetDeviceXmlFileName() const override;
    std::string GetDataStreamXmlFileName() const override;
    std::string GetRemoteDeviceXmlFileName() const override;
    std::string GetRemoteDeviceXmlFilePrefix() const override;
    char GetProbeIdSeparator() const override;
    /// {"ip"} for the keys probed directly on open, none for selecting among listed devices.
    std::vector<std::string> GetDeviceProbeKeys(bool direct) const override;
    std::vector<std::string> GetInterfaceProbeKeys() const override;
    std::vector<std::string> GetStreamProbeKeys() const override;
};

} // namespace PovixTL
} // namespace GenTLCore
