/*
 * Gives GetBranding an object to return while BrandingControl holds no branding, so its callers
 * need no null check. The overrides ignore their arguments and return constants, and the class
 * adds no data members, so calls from several threads need no lock and repeat the same answers.
 * Strings and vectors are returned by value: a caller owns its copy and may keep it after another
 * branding takes over.
 */
#pragma once

#include "core/GenTLBranding.h"

namespace GenTLCore {

/**
 * \brief The branding that answers until the product's is installed: every text empty,
 * every switch false, every number zero, digests 20 zero bytes, the probe separator NUL
 * and every probe key list empty.
 */
class DefaultBranding : public GenTLBranding
{
public:
    /// The process-wide instance: whole from the library's load, never destroyed.
    static DefaultBranding *Instance();

    std::string GetTLType() const override { return {}; }
    bool SpareFlagA() const override { return false; }
    bool SpareFlagB() const override { return false; }
    bool IsMultiPartSupported() const override { return false; }
    bool IsCompositeBufferSupported() const override { return false; }
    bool HasTLSpecificStreamThreadPriority() const override { return false; }
    bool HasTLSpecificEventThreadPriority() const override { return false; }
    uint32_t GetInterfaceTLVersionMajor() const override { return 0; }
    uint32_t GetInterfaceTLVersionMinor() const override { return 0; }
    std::string GetLoggingEnvVar() const override { return {}; }
    std::string GetLogLevelEnvVar() const override { return {}; }
    std::string GetVendorName() const override { return {}; }
    std::string GetModelName() const override { return {}; }
    std::string GetTLVersion() const override { return {}; }
    std::string GetIdPrefix() const override { return {}; }
    // The parameters stay unnamed because the answer does not depend on them; named ones would
    // draw unused-parameter warnings where those are enabled.
    std::string GetCustomDeviceId(const std::string &, const std::string &, const std::string &) const override
    {
        return {};
    }
    std::string GetCustomStreamId(const std::string &, const std::string &) const override { return {}; }
    std::string GetDisplayName() const override { return {}; }
    std::string GetInterfaceDisplayName(const std::string &, const std::string &) const override { return {}; }
    std::string GetDeviceDisplayName(const std::string &, const std::string &, const std::string &) const override
    {
        return {};
    }
    std::string GetLockFileName() const override { return {}; }
    // False selects the strict checks in CopyInfoValue.cpp: while this branding answers, a
    // get-info copy with a null type or null size pointer is refused with
    // GC_ERR_INVALID_PARAMETER.
    bool IsParameterCheckRelaxed() const override { return false; }
    bool CloseLibraryOnUnload() const override { return false; }
    bool AllowAnnounceDuringAcquisition() const override { return false; }
    bool AcceptStopWhenNotStarted() const override { return false; }
    uint64_t GetDiscoveryTimeout() const override { return 0; }
    uint32_t GetDefaultAuxBufferCount() const override { return 0; }
    bool CallsBufferFilledHook() const override { return false; }
    std::string GetSystemXml() const override { return {}; }
    std::string GetInterfaceXml() const override { return {}; }
    std::string GetDeviceXml() const override { return {}; }
    std::string GetDataStreamXml() const override { return {}; }
    std::string GetRemoteDeviceXml() const override { return {}; }
    int32_t GetXmlVersionMajor() const override { return 0; }
    int32_t GetXmlVersionMinor() const override { return 0; }
    int32_t GetXmlVersionSubMinor() const override { return 0; }
    std::vector<uint8_t> GetSystemXmlSha1() const override { return ZeroDigest(); }
    std::vector<uint8_t> GetInterfaceXmlSha1() const override { return ZeroDigest(); }
    std::vector<uint8_t> GetDeviceXmlSha1() const override { return ZeroDigest(); }
    std::vector<uint8_t> GetDataStreamXmlSha1() const override { return ZeroDigest(); }
    std::vector<uint8_t> GetRemoteDeviceXmlSha1() const override { return ZeroDigest(); }
    std::string GetSystemXmlFileName() const override { return {}; }
    std::string GetInterfaceXmlFileName() const override { return {}; }
    std::string GetDeviceXmlFileName() const override { return {}; }
    std::string GetDataStreamXmlFileName() const override { return {}; }
    std::string GetRemoteDeviceXmlFileName() const override { return {}; }
    std::string GetRemoteDeviceXmlFilePrefix() const override { return {}; }
    // The return type is a single char, so there is no empty answer; a NUL appended to a
    // std::string still adds one character to its length.
    char GetProbeIdSeparator() const override { return '\0'; }
    // An empty list counts as an answer for KeptBrandingList: if its first Get is served from
    // here, the list stays empty for the process even after the product's branding is installed.
    std::vector<std::string> GetDeviceProbeKeys(bool) const override { return {}; }
    std::vector<std::string> GetInterfaceProbeKeys() const override { return {}; }
    std::vector<std::string> GetStreamProbeKeys() const override { return {}; }

private:
    // The parentheses matter: they ask for 20 elements of value 0, the length of a SHA-1 digest,
    // whereas braces around the same two numbers would make a vector of two bytes, 20 and 0.
    static std::vector<uint8_t> ZeroDigest() { return std::vector<uint8_t>(20, 0); }
};

} // namespace GenTLCore
