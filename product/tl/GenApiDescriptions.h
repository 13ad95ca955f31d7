#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The product's GenApi descriptions with their file names and digests.
 *
 * Built once while the library loads, in the order file names, remote device file-name
 * stem, then SystemXml, InterfaceXml, LocalDeviceXml, DataStreamXml, RemoteDeviceXml, and
 * never changed afterwards; every thread may read them without a lock. Each digest is the
 * SHA-1 of its text exactly as served (every byte, no terminator).
 */
struct GenApiTextSet {
    std::string systemFileName;
    std::string interfaceFileName;
    std::string localDeviceFileName;
    std::string dataStreamFileName;
    std::string remoteDeviceFileName;
    std::string remoteDeviceFileStem;

    std::string SystemXml;
    std::string InterfaceXml;
    std::string LocalDeviceXml;
    std::string DataStreamXml;
    std::string RemoteDeviceXml;

    std::vector<uint8_t> systemSha1;
    std::vector<uint8_t> interfaceSha1;
    std::vector<uint8_t> localDeviceSha1;
    std::vector<uint8_t> dataStreamSha1;
    std::vector<uint8_t> remoteDeviceSha1;
};

/// The texts; built by a static initialiser of the library, or by the first call should
/// another initialiser ask earlier. Never fails once built (building throws only
/// std::bad_alloc, which ends the load).
const GenApiTextSet &GenApiTexts();

/// \name Builders of the five texts (each call makes the text anew; GenApiTexts keeps one)
/// @{
std::string BuildSystemXml();
std::string BuildInterfaceXml();
std::string BuildLocalDeviceXml();
std::string BuildDataStreamXml();
std::string BuildRemoteDeviceXml();
/// @}

} // namespace PovixTL
} // namespace GenTLCore
