#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {

/*
 * Names every module goes by: GenTL IDs, log names, the "local:" URL of its
 * GenApi XML, and the probe IDs a consumer may open instead of a known ID.
 * Composed names start with the branding's ID prefix, asked at each call, so
 * they follow the product branding once it is installed. Any thread may call
 * these at any time.
 */

/// The producer's full path when \a usePath and it is known, else prefix + "_SYSTEM".
std::string MakeSystemId(bool usePath);
/// prefix + "_" + the interface tag's ID.
std::string MakeInterfaceId(const std::string &interfaceTagId);
/// The branding's custom device ID when it gives one, else prefix + "_DEV_" + device ID.
std::string MakeDeviceId(const std::string &deviceId, const std::string &vendor,
                         const std::string &model);
/// The branding's custom stream ID when it gives one, else
/// prefix + "_STM" + stream number + "_" + stream tag ID.
std::string MakeStreamId(const std::string &streamTagId, const std::string &streamNumber);
/// prefix + "_RMT_" + device ID.
std::string MakeRemoteDeviceLogName(const std::string &deviceId);
/// prefix + "_EVT" + the event word ("err", "newbuf", ..., "unknown" past EVENT_MODULE).
std::string MakeEventName(uint32_t eventType);
/// MakeStreamId + "_BUF" + \a serial in decimal.
std::string MakeBufferName(const std::string &streamTagId, const std::string &streamNumber,
                           uint64_t serial);

/// "local:" + file name + ";" + address + ";" + XML length in bytes, both
/// numbers in lower-case hexadecimal without prefix or leading zeros.
std::string MakeLocalPortUrl(const std::string &fileName, const std::string &xml,
                             uint64_t address);

/// Absolute, canonical path of the loaded file holding this code; the loader's
/// own name when it cannot be resolved; empty when the loader cannot tell.
std::string GetProducerPath();
/// Text after the last '/' or '\\'; the whole path without either.
std::string FileNameOfPath(const std::string &path);
/// Text before the last '/' or '\\'; empty without either.
std::string DirectoryOfPath(const std::string &path);
/// Register values cross the ports in host order; the target is little-endian.
bool IsHostLittleEndian();

/// True when \a id is not empty and starts with the branding's probe separator.
bool IsProbeId(const std::string &id);
/// Reads separator, key, separator, value. Both outputs end empty unless
/// \a id starts with the separator and holds a second one; further separators
/// stay in the value.
void SplitProbeId(const std::string &id, std::string &key, std::string &value);

/// Copy with each byte lower-cased by the C library (C locale rules).
std::string ToLowerCopy(const std::string &text);
/// The characters before the first NUL within \a length bytes; empty for a
/// null pointer or a length of 0 or less.
std::string StringFromCharBuffer(const char *characters, int64_t length);
/// The non-empty pieces of \a text between delimiters, in order (replaces \a pieces).
void SplitNonEmpty(const std::string &text, char delimiter, std::vector<std::string> &pieces);
/// "{ " + up to eight bytes as "xx " + "... " when longer + "}"; "{ null }" for null.
std::string FormatBytePreview(const void *bytes, size_t length);
/// The branding's remote-device XML file prefix + each digest byte in
/// lower-case hexadecimal without leading zeros.
std::string MakeRemoteDeviceXmlFileName(const std::vector<uint8_t> &digest);

} // namespace GenTLCore
