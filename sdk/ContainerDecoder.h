#pragma once

#include <cstdint>

#include "sdk/DecodedScan.h"
#include "sdk/ProfilePoints.h"

/**
 * \brief The arrays a profile read wants its points in, for the decoder to
 * fill in the same pass as the record where it can.
 *
 * The decode of a linearised profile of one echo per column writes each
 * point into the arrays while its values are at hand, so the read does not
 * walk the record's 2048 columns a second time; the points are those
 * WriteProfilePointsInOrder writes. Any other profile leaves them to the read.
 */
struct DirectPoints
{
    ProfilePointArrays arrays;
    int capacity = 0;
    int written = -1;  ///< points the decode wrote; -1: it left them to the read
};

/**
 * \brief Decodes one data container into a _DECODEDSCAN and a _DECODEDIMAGE
 * (COstrek::ZephScannerContainerDecode and its helpers).
 *
 * Keeps a copy of the last scale part, which outlives the container (the
 * scale of an earlier container applies to later ones that carry none).
 * Profile and image parts are used where they lie in the container (the
 * reader's FIFO entry, which the reader holds meanwhile): a profile's points
 * go straight into the record, each touched once, and the image reader
 * copies the image bytes straight to its caller, so neither part is copied
 * into an area of its own first.
 *
 * Every length read from a container is checked in 64 bits against the bytes
 * really given and against the kept length of its part: a part that runs past
 * the container or is shorter than its header ends the walk, a profile part
 * longer than its kept length is decoded only up to it, an image part longer
 * than its kept length is refused, and no column beyond the record's 2048 is
 * written.
 *
 * \context The reader's thread, under the FIFO read mutex; not thread-safe.
 * Nothing is allocated after construction.
 */
class ContainerDecoder
{
public:
    ContainerDecoder() = default;
    ContainerDecoder(const ContainerDecoder &) = delete;
    ContainerDecoder &operator=(const ContainerDecoder &) = delete;

    /**
     * \brief Decode one container. Nothing changes when it does not start with
     * CONTAINERID or holds 15 bytes or less; otherwise both records are reset
     * first and stay empty when the part walk fails.
     */
    void ZephScannerContainerDecode(const uint8_t *container, uint64_t size, _DECODEDSCAN *scan,
                                    _DECODEDIMAGE *image, DirectPoints *direct = nullptr);

    /**
     * \brief Decode a raw profile part (linearisation aside) into the columns.
     * \param part The part from its header on; \a length at most
     * kRawProfilePartKeepBytes.
     */
    void DecodeScanNonLinData(_DECODEDSCAN *scan, const uint8_t *part, uint32_t length);
    /// Decode a linearised profile part (\a length at most
    /// kLinProfilePartKeepBytes) into the columns, and into \a direct where
    /// it can (see DirectPoints). x and z are the raw values times the scale
    /// plus its offset, except that an echo whose raw z is 0 (the sensor's
    /// "no measurement") has x = z = 0, as a raw profile's does once
    /// linearised.
    void DecodeScanLinData(_DECODEDSCAN *scan, const uint8_t *part, uint32_t length,
                           DirectPoints *direct = nullptr);
    /**
     * \brief Fill the FPGA register values from the register bytes (the part's
     * payload); bytes beyond \a length read as 0.
     */
    static void DecodeFPGARegister(const uint8_t *registers, uint64_t length, _DECODEDSCAN *scan);

    /// Clear the whole record (as far as an earlier decode wrote it).
    void ResetDecodedFrameScan(_DECODEDSCAN *scan);
    /// Clear the record but its columns, which the decode that follows settles.
    void ResetScanHeader(_DECODEDSCAN *scan);
    /**
     * \brief Clear what earlier decodes wrote in the columns, except columns
     * [0, \a columns) of the echoes in \a echoes, which the caller is about
     * to write whole; those become the written area.
     */
    void ClearColumnsOutside(_DECODEDSCAN *scan, int32_t columns, uint8_t echoes);
    static void ResetDecodedFrameImage(_DECODEDIMAGE *image) { image->valid = 0; }

    /// The strength-width word of the older firmware (set from the descriptor).
    void SetLegacyLayout(bool on) { m_bZeph2LegacyLayout = on; }

    /// Which echoes of a column the last profile gives (bits 0 to 3 for echoes 1 to 4).
    uint8_t EchoSelection() const { return m_ucEchoSelection; }

    /**
     * \brief The usable image part of the container given to the last
     * ZephScannerContainerDecode (header included; null when it had none or
     * was not decoded) and its length (at most kImagePartKeepBytes): inside
     * that container, so valid only while its bytes are.
     */
    const uint8_t *ImagePart() const { return m_pImagePart; }
    uint32_t ImagePartLength() const { return m_uiImagePartLength; }
    /**
     * \brief The image part length a decode of this container would give
     * (ImagePartLength with a valid image record), or 0 when it gives no
     * image; decodes nothing and changes no state, so a reader can refuse a
     * buffer too small for the image before the container becomes the one
     * read last.
     */
    static uint32_t DeliverableImagePartLength(const uint8_t *container, uint64_t size);
    /// Bytes of the last raw profile part decoded (cut to kRawProfilePartKeepBytes).
    uint32_t RawProfilePartLength() const { return m_uiRawProfilePartLength; }

private:
    const uint8_t *m_pImagePart = nullptr;  // in the container decoded last
    uint8_t m_ucScalePart[kScalePartKeepBytes] = {};
    uint32_t m_uiImagePartLength = 0;
    uint32_t m_uiRawProfilePartLength = 0;
    bool m_bScaleReceived = false;
    bool m_bZeph2LegacyLayout = false;
    uint8_t m_ucEchoSelection = 0;

    // Columns and echoes of the last record decoded that may be non-zero: a
    // reset clears only those, not the whole 320 KB record, for every profile.
    const _DECODEDSCAN *m_pLastScan = nullptr;
    int32_t m_iDirtyColumns = 0;
    uint8_t m_ucDirtyEchoes = 0;
    bool m_bColumnsSettled = true;  ///< the columns hold nothing of an earlier decode
};
