#pragma once

// The sensor's side of the wire: frame constants, the CRC, and writers for data
// containers, sync containers, reply containers and the linearisation frame.
// Written for the simulator only; it shares nothing with the SDK's reception so
// that a misreading on either side shows up as a test failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PovixSim {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kContainerId = 0x021A01FF;
constexpr uint32_t kSyncContainerId = 0x021A0100;
constexpr uint32_t kPartGeneral = 0x021A0101;
constexpr uint32_t kPartStatic = 0x021A0102;
constexpr uint32_t kPartReply = 0x021A0103;
constexpr uint32_t kPartRoiX = 0x021A0201;
constexpr uint32_t kPartRoiZ = 0x021A0202;
constexpr uint32_t kPartFpgaRegisters = 0x021A0401;
constexpr uint32_t kPartImage = 0x021A0501;
constexpr uint32_t kPartProfileRaw = 0x021A0601;
constexpr uint32_t kPartProfileLinearised = 0x021A0602;
constexpr uint32_t kPartScale = 0x021A0801;
constexpr uint32_t kPartEnd = 0x021AFFFF;
constexpr uint32_t kEndPartBytes = 12;
constexpr uint8_t kLinFrameByte0 = 0x07;
constexpr uint8_t kLinFrameByte1 = 0x19;
// Header (2 marker bytes + u32 length) and trailing CRC of the linearisation frame.
constexpr uint32_t kLinFrameOverheadBytes = 10;

/**
 * \brief CRC-32/MPEG-2: polynomial 0x04C11DB7, MSB first, start 0xFFFFFFFF,
 * no reflection, no final XOR. Check value 0x0376E6E7 for "123456789".
 * \param crc The running value; start with 0xFFFFFFFF.
 */
uint32_t Crc32Mpeg2(const uint8_t *data, size_t length, uint32_t crc = 0xFFFFFFFFu);

void PutU8(Bytes &out, uint8_t v);
void PutU16(Bytes &out, uint16_t v);
void PutU32(Bytes &out, uint32_t v);
void PutU32BigEndian(Bytes &out, uint32_t v);
void PutI32(Bytes &out, int32_t v);
void PutU64(Bytes &out, uint64_t v);
void PutF32(Bytes &out, float v);
void PutF64(Bytes &out, double v);
void SetU16At(Bytes &out, size_t offset, uint16_t v);
void SetU24At(Bytes &out, size_t offset, uint32_t v);
void SetU32At(Bytes &out, size_t offset, uint32_t v);
void SetF32At(Bytes &out, size_t offset, float v);
uint16_t GetU16At(const uint8_t *p);
uint32_t GetU32At(const uint8_t *p);
uint32_t GetU32BigEndianAt(const uint8_t *p);

/**
 * \brief Builds one data container part by part and closes it with the end part.
 *
 * Usage: BeginPart(id, payloadBytes) returns the payload offset to fill (the
 * payload is zeroed), or AddPart(id, payload); then Finish() writes the total
 * size, the end part and the CRC and hands the bytes back.
 */
class ContainerWriter
{
public:
    explicit ContainerWriter(uint32_t containerId = kContainerId);

    /** \return offset of the zeroed payload within Bytes(). */
    size_t BeginPart(uint32_t partId, size_t payloadBytes);
    void AddPart(uint32_t partId, const uint8_t *payload, size_t payloadBytes);
    Bytes &Buffer() { return bytes; }
    /** \brief Writes total size, end part and CRC; the writer is empty afterwards. */
    Bytes Finish();

private:
    Bytes bytes;
};

/** \brief A sync container: id, total size, a u32 sequence number, zero fill. */
Bytes BuildSyncContainer(uint32_t totalBytes, uint32_t sequence);

/** \brief A container holding only a reply part with the text (no NUL added) and the end part. */
Bytes BuildReplyContainer(const std::string &text);

/** \brief The linearisation frame around a table image: 07 19, u32 length, table, CRC. */
Bytes BuildLinearisationFrame(const Bytes &tableImage);

/**
 * \brief Finds the part with the given id in a whole container.
 * \return offset of the part header, or SIZE_MAX when absent or the walk fails.
 */
size_t FindPart(const uint8_t *container, size_t size, uint32_t partId);

}  // namespace PovixSim
