#pragma once

#include <cstddef>
#include <cstdint>

/// Start value of every container and frame CRC; no final XOR is applied, so
/// CalculateCRC(kContainerCrcInit, ...) is CRC-32/MPEG-2.
constexpr uint32_t kContainerCrcInit = 0xFFFFFFFFu;

/**
 * \brief Continue a CRC-32/MPEG-2 (polynomial 0x04C11DB7, most significant
 * bit first) over \a length bytes.
 * \param crc The register so far: kContainerCrcInit for a new frame.
 * \return The new register. The sensor stores it most significant byte first.
 *
 * \context Any thread; no state. Uses carry-less multiply folding when the
 * processor has it, slicing tables otherwise; the result equals
 * CalculateCRCBytewise() for every input.
 */
uint32_t CalculateCRC(uint32_t crc, const uint8_t *data, size_t length);

/// The plain one-table form, one byte per step: the reference the fast forms
/// are checked against.
uint32_t CalculateCRCBytewise(uint32_t crc, const uint8_t *data, size_t length);

/// The slicing form without the carry-less multiply path (for tests and
/// benchmarks on machines that have both).
uint32_t CalculateCRCSliced(uint32_t crc, const uint8_t *data, size_t length);

/**
 * \brief Check the CRC that closes a frame of \a size bytes: the last four
 * bytes, most significant first, must equal the CRC over all bytes before them.
 * \return false for frames of 4 bytes or less.
 */
bool FrameCheck(const uint8_t *frame, size_t size);
