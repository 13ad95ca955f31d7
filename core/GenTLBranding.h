#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {

/**
 * \brief Everything the framework learns about the product: texts, switches, numbers, the
 * five GenApi XML texts with their file names and digests, and the probe-ID vocabulary.
 *
 * The framework keeps no product values of its own; it asks GetBranding() each time it
 * needs one. Every operation only answers, and is called from consumer and acquisition
 * threads at once: an implementation answers without shared mutable state. Results are
 * returned by value. The answers of DefaultBranding are given in brackets.
 */
class GenTLBranding
{
public:
    virtual ~GenTLBranding() = default;

    /// TL type text of every TL-type info command and port info [empty].
    virtual std::string GetTLType() const = 0;
    /// Spare switches; the framework reads neither [false].
    virtual bool SpareFlagA() const = 0;
    virtual bool SpareFlagB() const = 0;
    /// Buffers describe their payload as multi-part; read when a buffer is made [false].
    virtual bool IsMultiPartSupported() const = 0;
    /// Composite (segmented) buffers, flows and the GenDC flow table are offered [false].
    virtual bool IsCompositeBufferSupported() const = 0;
    /// Stream thread scheduling also goes through the product's stream hooks [false].
    virtual bool HasTLSpecificStreamThreadPriority() const = 0;
    /// The local device offers event-thread scheduling through the product's hooks [false].
    virtual bool HasTLSpecificEventThreadPriority() const = 0;
    /// Values of the interface's TL-version registers [0].
    virtual uint32_t GetInterfaceTLVersionMajor() const = 0;
    virtual uint32_t GetInterfaceTLVersionMinor() const = 0;
    /// Name of the environment variable that switches logging on [empty].
    virtual std::string GetLoggingEnvVar() const = 0;
    /// Name of the environment variable that holds the log level [empty].
    virtual std::string GetLogLevelEnvVar() const = 0;
    virtual std::string GetVendorName() const = 0;
    virtual std::string GetModelName() const = 0;
    virtual std::string GetTLVersion() const = 0;
    /// First part of every composed module ID and log name [empty].
    virtual std::string GetIdPrefix() const = 0;
    /// Device ID to use instead of the composed one; empty: the composed one [empty].
    virtual std::string GetCustomDeviceId(const std::string &deviceId, const std::string &vendor,
                                          const std::string &model) const = 0;
    /// Data stream ID to use instead of the composed one; empty: the composed one [empty].
    virtual std::string GetCustomStreamId(const std::string &streamTagId, const std::string &streamNumber) const = 0;
    /// TL display name [empty].
    virtual std::string GetDisplayName() const = 0;
    /// Interface display name; empty: the framework's own [empty].
    virtual std::string GetInterfaceDisplayName(const std::string &interfaceId,
                                                const std::string &tagDisplayName) const = 0;
    /// Device display name; empty: the framework's own [empty].
    virtual std::string GetDeviceDisplayName(const std::string &deviceId, const std::string &vendor,
                                             const std::string &model) const = 0;
    /// File name of the process lock file taken by InitLib [empty].
    virtual std::string GetLockFileName() const = 0;
    /// Null output pointers of get-info calls are tolerated, and GCGetLastError answers
    /// before the library is initialised [false].
    virtual bool IsParameterCheckRelaxed() const = 0;
    /// The service closes a still-initialised library at unload [false].
    virtual bool CloseLibraryOnUnload() const = 0;
    /// Buffers may be announced and revoked while the stream acquires [false].
    virtual bool AllowAnnounceDuringAcquisition() const = 0;
    /// Stopping a stream that does not acquire succeeds [false].
    virtual bool AcceptStopWhenNotStarted() const = 0;
    /// Default discovery time-out in milliseconds; all bits set: infinite [0].
    virtual uint64_t GetDiscoveryTimeout() const = 0;
    /// Auxiliary buffer count set when a data stream is opened [0].
    virtual uint32_t GetDefaultAuxBufferCount() const = 0;
    /// A buffer's filled hook runs each time it is marked filled [false].
    virtual bool CallsBufferFilledHook() const = 0;
    /// GenApi XML texts of the five modules [empty].
    virtual std::string GetSystemXml() const = 0;
    virtual std::string GetInterfaceXml() const = 0;
    virtual std::string GetDeviceXml() const = 0;
    virtual std::string GetDataStreamXml() const = 0;
    virtual std::string GetRemoteDeviceXml() const = 0;
    /// File version of every module XML in its port URL record [0].
    virtual int32_t GetXmlVersionMajor() const = 0;
    virtual int32_t GetXmlVersionMinor() const = 0;
    virtual int32_t GetXmlVersionSubMinor() const = 0;
    /// SHA-1 digests of the five XML texts [20 zero bytes].
    virtual std::vector<uint8_t> GetSystemXmlSha1() const = 0;
    virtual std::vector<uint8_t> GetInterfaceXmlSha1() const = 0;
    virtual std::vector<uint8_t> GetDeviceXmlSha1() const = 0;
    virtual std::vector<uint8_t> GetDataStreamXmlSha1() const = 0;
    virtual std::vector<uint8_t> GetRemoteDeviceXmlSha1() const = 0;
    /// File names of the five XML texts in their "local:" URLs [empty].
    virtual std::string GetSystemXmlFileName() const = 0;
    virtual std::string GetInterfaceXmlFileName() const = 0;
    virtual std::string GetDeviceXmlFileName() const = 0;
    virtual std::string GetDataStreamXmlFileName() const = 0;
    virtual std::string GetRemoteDeviceXmlFileName() const = 0;
    /// Text put before the digest digits of the remote device's XML file name [empty].
    virtual std::string GetRemoteDeviceXmlFilePrefix() const = 0;
    /// First character of a probe ID and separator of its key and value [NUL].
    virtual char GetProbeIdSeparator() const = 0;
    /// Probe keys for device IDs: \a direct true gives the keys searched for directly when
    /// a device is opened, false the keys that only select among listed devices [empty].
    virtual std::vector<std::string> GetDeviceProbeKeys(bool direct) const = 0;
    virtual std::vector<std::string> GetInterfaceProbeKeys() const = 0;
    virtual std::vector<std::string> GetStreamProbeKeys() const = 0;
};

} // namespace GenTLCore
