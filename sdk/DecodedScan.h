#pragma once

#include <cstdint>
#include <cstring>

#include "sdk/ByteOrder.h"

/// Part ids of a data container besides those the reception names.
constexpr uint32_t PARTID_STATIC = 0x021A0102;
constexpr uint32_t PARTID_ROI_X = 0x021A0201;
constexpr uint32_t PARTID_ROI_Z = 0x021A0202;
constexpr uint32_t PARTID_CAMERA_REGISTER1 = 0x021A0301;
constexpr uint32_t PARTID_CAMERA_REGISTER2 = 0x021A0302;
constexpr uint32_t PARTID_FPGA_REGISTER1 = 0x021A0401;
constexpr uint32_t PARTID_FPGA_REGISTER2 = 0x021A0402;
constexpr uint32_t PARTID_SCALE = 0x021A0801;

/// How much of each part the decoder keeps (8-byte part header included).
constexpr uint32_t kGeneralPartKeepBytes = 52;
constexpr uint32_t kStaticPartKeepBytes = 60;
constexpr uint32_t kRoiXPartKeepBytes = 60;
constexpr uint32_t kRoiZPartKeepBytes = 64;
constexpr uint32_t kScalePartKeepBytes = 32;
constexpr uint32_t kImagePartKeepBytes = 4194320;
constexpr uint32_t kRawProfilePartKeepBytes = 720904;
constexpr uint32_t kLinProfilePartKeepBytes = 196672;
/// Image bytes start here in the image part.
constexpr uint32_t kImageDataOffset = 16;

/// Columns and echoes a decoded profile can hold.
constexpr int kMaxColumns = 2048;
constexpr int kMaxEchoes = 4;

/// One echo of one column.
struct _DECODEDECHO
{
    uint8_t present;
    uint32_t rawZ;
    double zPixel;     ///< row in pixels (raw z / 32)
    uint32_t strength;
    uint32_t width;
    double x;          ///< metric, after linearisation or scaling
    double z;
};

struct _DECODEDCOLUMN
{
    _DECODEDECHO echo[kMaxEchoes];
};

/// One user I/O group (EA1 to EA4) of the FPGA register part.
struct _DECODEDUSERIO
{
    uint8_t Function;
    uint8_t FunctionLaserOff;
    uint8_t FunctionProfileEnable;
    uint8_t FunctionResetCounter;
    uint8_t InputFunction;
    uint8_t InputLoad;
    int8_t Output;
    uint8_t OutputFunction;
    uint8_t ResetCounterRepeat;
    uint8_t ResetCounterSignaledge;
    uint8_t ResetCounterBaseTimeCounter;
    uint8_t ResetCounterPictureCounter;
    uint8_t ResetCounterEncoderHTL;
    uint8_t ResetCounterEncoderTTLRS422;
};

/**
 * \brief The connection's record of the last decoded container: what the
 * profile readers return and what the live properties report.
 *
 * Cleared before every decode (ContainerDecoder clears only the columns the
 * previous decode wrote: the rest are zero already).
 */
struct _DECODEDSCAN
{
    uint8_t valid;              ///< a profile was decoded
    uint8_t LinearizationMode;  ///< 1 linearised by the sensor, 0 linearised here
    uint32_t Encoder;
    uint8_t IOState;
    uint32_t ExposureTime;
    uint8_t zPresent;
    uint8_t xPresent;
    uint8_t strengthPresent;
    uint8_t widthPresent;
    uint8_t fourthPresent;
    // Linearisation window (sensor column and row of the ROI's first point and steps).
    uint32_t ColumnOffset;
    uint32_t RowOffset;
    uint32_t ColumnStep;
    uint32_t RowStep;
    uint8_t General[kGeneralPartKeepBytes];  ///< header included
    uint8_t Static[kStaticPartKeepBytes];

    // FPGA register values.
    uint8_t ScannerState;
    uint8_t LaserActive;
    uint32_t AcquisitionLineTime;
    uint32_t SyncOut;
    uint32_t SyncOutDelay;
    int8_t TriggerSource;
    int8_t TriggerAmountProfilesY;
    uint8_t CameraRunning;
    uint16_t AmountProfilesY;
    uint32_t TriggerDelay;
    uint16_t TriggerEncoderStep;
    int8_t EncoderCountDirection;
    int8_t EncoderTriggerFunction;
    uint32_t SignalEnable;
    uint32_t SignalContentZ;
    uint32_t SignalContentStrength;
    uint32_t SignalContentWidth;
    uint32_t SignalContentReserved;
    uint32_t SignalWidthMin;
    uint32_t SignalWidthMax;
    uint32_t SignalStrengthMin;
    uint32_t SignalSelection;
    _DECODEDUSERIO UserIO[4];
    int8_t PllLockStatus;
    uint32_t FpgaErrorCode;
    uint8_t OverTrigger;
    uint8_t FifoOverFlow;
    uint8_t CRCLVDS;
    uint8_t CRCLVDSOcc;
    uint8_t NoImage;

    uint8_t RoiX[kRoiXPartKeepBytes];  ///< header included
    uint8_t RoiZ[kRoiZPartKeepBytes];

    _DECODEDCOLUMN Column[kMaxColumns];
    int32_t ColumnCount;
};

struct _DECODEDIMAGE
{
    uint8_t valid;  ///< the container's last image-or-profile part was a usable image part
};

/// Values of the kept general and ROI copies.
inline uint16_t ScanPictureCounter(const _DECODEDSCAN &scan) { return ReadU16LE(scan.General + 8); }

/// Whether \a next follows \a last without a lost profile: the sensor's 16-bit
/// counter steps by one and wraps from 65535 to 0, which is no gap.
constexpr bool IsNextPictureCounter(uint32_t last, uint32_t next)
{
    return next == last + 1 || (last == 65535 && next == 0);
}
inline uint32_t ScanTimestamp(const _DECODEDSCAN &scan) { return ReadU32LE(scan.General + 10); }
inline uint32_t ScanEncoderHTL(const _DECODEDSCAN &scan) { return ReadU32LE(scan.General + 14); }
inline uint32_t ScanEncoderTTL(const _DECODEDSCAN &scan) { return ReadU32LE(scan.General + 22); }
inline uint8_t ScanUserIOCounter(const _DECODEDSCAN &scan) { return scan.General[51]; }
inline uint16_t ScanRoiXOffset(const _DECODEDSCAN &scan) { return ReadU16LE(scan.RoiX + 10); }
inline uint16_t ScanRoiXWidth(const _DECODEDSCAN &scan) { return ReadU16LE(scan.RoiX + 12); }
inline uint16_t ScanRoiXStep(const _DECODEDSCAN &scan) { return ReadU16LE(scan.RoiX + 14); }
inline uint16_t ScanRoiZOffset(const _DECODEDSCAN &scan) { return ReadU16LE(scan.RoiZ + 10); }
inline uint16_t ScanRoiZHeight(const _DECODEDSCAN &scan) { return ReadU16LE(scan.RoiZ + 12); }
inline uint16_t ScanRoiZStep(const _DECODEDSCAN &scan) { return ReadU16LE(scan.RoiZ + 14); }
