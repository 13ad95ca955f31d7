/*
 * Answers the framework's questions about this product in two ways: switches, names and version
 * numbers are literals, while the XML texts, digests and file names are copied out of what
 * GenApiTexts() returns. No answer depends on an earlier call, so the framework may ask in
 * whatever order it likes. Several answers must agree with other classes here: the probe keys with
 * GenTLInterfacePovix, and the lock file with GenTLLibraryPovix.
 */
#include "product/tl/GenTLBrandingPovix.h"

#include "product/tl/GenApiDescriptions.h"

namespace GenTLCore {
namespace PovixTL {

// "Custom" is the GenTL standard's type name for a transport layer that is none of its named
// technologies.
std::string GenTLBrandingPovix::GetTLType() const { return "Custom"; }
bool GenTLBrandingPovix::SpareFlagA() const { return true; }
bool GenTLBrandingPovix::SpareFlagB() const { return true; }
bool GenTLBrandingPovix::IsMultiPartSupported() const { return true; }
bool GenTLBrandingPovix::IsCompositeBufferSupported() const { return false; }
bool GenTLBrandingPovix::HasTLSpecificStreamThreadPriority() const { return true; }
bool GenTLBrandingPovix::HasTLSpecificEventThreadPriority() const { return false; }
uint32_t GenTLBrandingPovix::GetInterfaceTLVersionMajor() const { return 0; }
uint32_t GenTLBrandingPovix::GetInterfaceTLVersionMinor() const { return 0; }
std::string GenTLBrandingPovix::GetLoggingEnvVar() const { return "POVIXTL_LOGGING"; }
std::string GenTLBrandingPovix::GetLogLevelEnvVar() const { return "POVIXTL_LOG_LEVEL"; }
std::string GenTLBrandingPovix::GetVendorName() const { return "Tarvik Dru GmbH"; }
std::string GenTLBrandingPovix::GetModelName() const { return "Povix3D"; }
std::string GenTLBrandingPovix::GetTLVersion() const { return "1.0.1"; }
std::string GenTLBrandingPovix::GetIdPrefix() const { return "Povix3D_GenTL"; }

// Vendor and model are ignored, so two sensors of the same model are told apart by the tag's ID
// alone, which therefore has to be unique.
std::string GenTLBrandingPovix::GetCustomDeviceId(const std::string &deviceId, const std::string &,
                                                  const std::string &) const
{
    return deviceId;
}

// Both arguments are ignored; the stream tag made in GenTLLocalDevicePovix::CreateDataStreams()
// already carries the device ID.
std::string GenTLBrandingPovix::GetCustomStreamId(const std::string &, const std::string &) const { return {}; }
std::string GenTLBrandingPovix::GetDisplayName() const { return "Povix3D GenTL Producer"; }

std::string GenTLBrandingPovix::GetInterfaceDisplayName(const std::string &, const std::string &) const
{
    return {};
}

std::string GenTLBrandingPovix::GetDeviceDisplayName(const std::string &, const std::string &,
                                                     const std::string &) const
{
    return {};
}

// GenTLLibraryPovix::UsesProcessLock() answers false, so GCInitLib does not take this file.
std::string GenTLBrandingPovix::GetLockFileName() const { return "PovixTL.lock"; }
bool GenTLBrandingPovix::IsParameterCheckRelaxed() const { return false; }
bool GenTLBrandingPovix::CloseLibraryOnUnload() const { return true; }
bool GenTLBrandingPovix::AllowAnnounceDuringAcquisition() const { return false; }
bool GenTLBrandingPovix::AcceptStopWhenNotStarted() const { return false; }
// Adding anything to this value wraps around: UINT64_MAX + 1 is 0.
// GenTLInterfacePovix::EnumerateDevices() ignores its time-out, so this does not set how long its
// discovery lasts.
uint64_t GenTLBrandingPovix::GetDiscoveryTimeout() const { return UINT64_MAX; }
uint32_t GenTLBrandingPovix::GetDefaultAuxBufferCount() const { return 0; }
bool GenTLBrandingPovix::CallsBufferFilledHook() const { return false; }

// Text, digest and file name of a module come from the same GenApiTexts() record and have to
// change together. "Device" here means the local device; the remote device has fields of its own.
std::string GenTLBrandingPovix::GetSystemXml() const { return GenApiTexts().SystemXml; }
std::string GenTLBrandingPovix::GetInterfaceXml() const { return GenApiTexts().InterfaceXml; }
std::string GenTLBrandingPovix::GetDeviceXml() const { return GenApiTexts().LocalDeviceXml; }
std::string GenTLBrandingPovix::GetDataStreamXml() const { return GenApiTexts().DataStreamXml; }
std::string GenTLBrandingPovix::GetRemoteDeviceXml() const { return GenApiTexts().RemoteDeviceXml; }
// Together these give 1.0.0. They are literals, not read from the texts, so a version change in
// the XML has to be repeated here.
int32_t GenTLBrandingPovix::GetXmlVersionMajor() const { return 1; }
int32_t GenTLBrandingPovix::GetXmlVersionMinor() const { return 0; }
int32_t GenTLBrandingPovix::GetXmlVersionSubMinor() const { return 0; }
std::vector<uint8_t> GenTLBrandingPovix::GetSystemXmlSha1() const { return GenApiTexts().systemSha1; }
std::vector<uint8_t> GenTLBrandingPovix::GetInterfaceXmlSha1() const { return GenApiTexts().interfaceSha1; }
std::vector<uint8_t> GenTLBrandingPovix::GetDeviceXmlSha1() const { return GenApiTexts().localDeviceSha1; }
std::vector<uint8_t> GenTLBrandingPovix::GetDataStreamXmlSha1() const { return GenApiTexts().dataStreamSha1; }
std::vector<uint8_t> GenTLBrandingPovix::GetRemoteDeviceXmlSha1() const { return GenApiTexts().remoteDeviceSha1; }
std::string GenTLBrandingPovix::GetSystemXmlFileName() const { return GenApiTexts().systemFileName; }
std::string GenTLBrandingPovix::GetInterfaceXmlFileName() const { return GenApiTexts().interfaceFileName; }
std::string GenTLBrandingPovix::GetDeviceXmlFileName() const { return GenApiTexts().localDeviceFileName; }
std::string GenTLBrandingPovix::GetDataStreamXmlFileName() const { return GenApiTexts().dataStreamFileName; }
std::string GenTLBrandingPovix::GetRemoteDeviceXmlFileName() const { return GenApiTexts().remoteDeviceFileName; }
std::string GenTLBrandingPovix::GetRemoteDeviceXmlFilePrefix() const { return GenApiTexts().remoteDeviceFileStem; }
// In a probe of the form "#ip#<address>" this character sets off the key "ip" from the value, the
// two strings ProbeSpecificDevice() receives.
char GenTLBrandingPovix::GetProbeIdSeparator() const { return '#'; }

// A key listed for direct probing must also be accepted by
// GenTLInterfacePovix::ProbeSpecificDevice(), which refuses everything but "ip".
std::vector<std::string> GenTLBrandingPovix::GetDeviceProbeKeys(bool direct) const
{
    if (direct)
        return {"ip"};
    return {};
}

std::vector<std::string> GenTLBrandingPovix::GetInterfaceProbeKeys() const { return {}; }
std::vector<std::string> GenTLBrandingPovix::GetStreamProbeKeys() const { return {}; }

} // namespace PovixTL
} // namespace GenTLCore
