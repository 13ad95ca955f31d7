/*
 * Pins the GenTL header's binary contract: static assertions fix record sizes, field offsets and
 * function pointer types, so a changed layout or prototype stops the build before a test can run.
 * One list of exports feeds both the type check and the count check. The run-time tests then
 * compare the C++ layout with numbers a C compiler produced, through GenTLHeaderCLayout, measure
 * real arrays of the stacked records, and check error codes and pixel format values against
 * literals. The tests share no state and can run in any order.
 */
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/GenTL.h"
#include "tests/core/GenTLHeaderC.h"

// Consumers compiled against any GenTL 1.6 header pass these records in
// arrays; one byte of difference shifts every element after the first.
static_assert(sizeof(bool8_t) == 1);
// The sign needs its own check: an unsigned type of four bytes would have the right size, yet turn
// a code such as -1001 into a large positive number.
static_assert(sizeof(GC_ERROR) == 4 && std::is_signed<GC_ERROR>::value);
// The offsets below, such as 8 for the second pointer of S_EVENT_NEW_BUFFER, assume 8-byte
// pointers, so these assertions hold on 64-bit builds only.
static_assert(sizeof(TL_HANDLE) == sizeof(void *));
static_assert(GENTL_INFINITE == UINT64_MAX);

static_assert(sizeof(S_EVENT_NEW_BUFFER) == 16);
static_assert(offsetof(S_EVENT_NEW_BUFFER, BufferHandle) == 0);
static_assert(offsetof(S_EVENT_NEW_BUFFER, pUserPointer) == 8);

// An 8-byte address, an 8-byte pointer and an 8-byte size give 24 with no gaps.
static_assert(sizeof(PORT_REGISTER_STACK_ENTRY) == 24);
static_assert(offsetof(PORT_REGISTER_STACK_ENTRY, Address) == 0);
static_assert(offsetof(PORT_REGISTER_STACK_ENTRY, pBuffer) == 8);
static_assert(offsetof(PORT_REGISTER_STACK_ENTRY, Size) == 16);

static_assert(sizeof(SINGLE_CHUNK_DATA) == 24);
static_assert(offsetof(SINGLE_CHUNK_DATA, ChunkID) == 0);
static_assert(offsetof(SINGLE_CHUNK_DATA, ChunkOffset) == 8);
static_assert(offsetof(SINGLE_CHUNK_DATA, ChunkLength) == 16);
// Signed and unsigned 64-bit integers have the same size and offset, so only this line notices a
// change of sign.
static_assert(std::is_signed<decltype(SINGLE_CHUNK_DATA::ChunkOffset)>::value);

// 4 + 4 + 8 + 8 + 4 = 28. With natural alignment the pointer would make the compiler round this up
// to 32, so the assertion fails as soon as the packing is lost.
static_assert(sizeof(DS_BUFFER_INFO_STACKED) == 28);
static_assert(offsetof(DS_BUFFER_INFO_STACKED, iInfoCmd) == 0);
static_assert(offsetof(DS_BUFFER_INFO_STACKED, iType) == 4);
static_assert(offsetof(DS_BUFFER_INFO_STACKED, pBuffer) == 8);
static_assert(offsetof(DS_BUFFER_INFO_STACKED, iSize) == 16);
static_assert(offsetof(DS_BUFFER_INFO_STACKED, iResult) == 24);

// Four 4-byte fields and two 8-byte ones make 32 with or without packing. The size alone therefore
// proves little here, and the offsets below carry the check.
static_assert(sizeof(DS_BUFFER_PART_INFO_STACKED) == 32);
static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, iPartIndex) == 0);
static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, iInfoCmd) == 4);
// The result code comes before the type here, while DS_BUFFER_INFO_STACKED has it last. Both
// fields take four bytes, so swapping them would leave the size at 32.
static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, iResult) == 8);
static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, iType) == 12);
static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, pBuffer) == 16);
static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, iSize) == 24);

// Every export, in the standard's order. decltype does not reference the
// symbol, so this needs no library; a prototype that drifts from its pointer
// type (what dlsym users cast to) fails to compile.
#define GENTL_EXPORTS(X)                                                                     \
    X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort)   \
    X(GCGetPortURL) X(GCGetPortInfo) X(GCRegisterEvent) X(GCUnregisterEvent)                 \
    X(EventGetData) X(EventGetDataInfo) X(EventGetInfo) X(EventFlush) X(EventKill)           \
    X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID)              \
    X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLUpdateInterfaceList)                        \
    X(IFClose) X(IFGetInfo) X(IFGetNumDevices) X(IFGetDeviceID) X(IFUpdateDeviceList)        \
    X(IFGetDeviceInfo) X(IFOpenDevice)                                                       \
    X(DevGetPort) X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevOpenDataStream)         \
    X(DevGetInfo) X(DevClose)                                                                \
    X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition)    \
    X(DSStopAcquisition) X(DSGetInfo) X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer)          \
    X(DSQueueBuffer) X(DSGetBufferInfo)                                                      \
    X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCReadPortStacked) X(GCWritePortStacked)       \
    X(DSGetBufferChunkData)                                                                  \
    X(IFGetParentTL) X(DevGetParentIF) X(DSGetParentDev)                                     \
    X(DSGetNumBufferParts) X(DSGetBufferPartInfo)                                            \
    X(DSAnnounceCompositeBuffer) X(DSGetBufferInfoStacked) X(DSGetBufferPartInfoStacked)     \
    X(DSGetNumFlows) X(DSGetFlowInfo) X(DSGetNumBufferSegments) X(DSGetBufferSegmentInfo)

// Pastes a P before the name, so GCReadPort is compared with PGCReadPort. The semicolon belongs to
// the macro because the list puts its entries side by side without separators.
#define SAME_TYPE(fn) static_assert(std::is_same<decltype(&fn), P##fn>::value, #fn);
// The count below expands the same list to 0 +1 +1 and so on, so an entry dropped from this check
// also breaks the total of 64.
GENTL_EXPORTS(SAME_TYPE)
#undef SAME_TYPE

#define COUNT_ONE(fn) +1
static_assert(0 GENTL_EXPORTS(COUNT_ONE) == 64, "GenTL 1.6 has 64 exports");
#undef COUNT_ONE

// Spot checks of argument order where two arguments share a type and a swap
// would still compile in a consumer.
static_assert(std::is_same<PGCReadPort, GC_ERROR (*)(PORT_HANDLE, uint64_t, void *, size_t *)>::value);
static_assert(std::is_same<PEventGetData, GC_ERROR (*)(EVENT_HANDLE, void *, size_t *, uint64_t)>::value);
static_assert(std::is_same<PDSAnnounceBuffer,
                           GC_ERROR (*)(DS_HANDLE, void *, size_t, void *, BUFFER_HANDLE *)>::value);

TEST(GenTLHeader, CAndCppAgreeOnRecordLayout)
{
    const CLayout c = GenTLHeaderCLayout();
    // The C side measured EVENT_NEW_BUFFER_DATA, so this also ties the two names of the record to
    // one size.
    EXPECT_EQ(c.eventNewBuffer, sizeof(S_EVENT_NEW_BUFFER));
    EXPECT_EQ(c.portEntry, sizeof(PORT_REGISTER_STACK_ENTRY));
    EXPECT_EQ(c.chunk, sizeof(SINGLE_CHUNK_DATA));
    EXPECT_EQ(c.infoStacked, sizeof(DS_BUFFER_INFO_STACKED));
    EXPECT_EQ(c.partInfoStacked, sizeof(DS_BUFFER_PART_INFO_STACKED));
    // Offsets are compared as well as sizes, since two fields can trade places without changing
    // the size of the record.
    EXPECT_EQ(c.infoStackedResult, offsetof(DS_BUFFER_INFO_STACKED, iResult));
    EXPECT_EQ(c.partInfoStackedSize, offsetof(DS_BUFFER_PART_INFO_STACKED, iSize));
    EXPECT_EQ(c.chunkLength, offsetof(SINGLE_CHUNK_DATA, ChunkLength));
    // The C value travels in a uint64_t. A constant that C took for a 32-bit unsigned one would
    // arrive as 4294967295 and fail here.
    EXPECT_EQ(c.infinite, GENTL_INFINITE);
    EXPECT_EQ(c.customError, GC_ERR_CUSTOM_ID);
}

// An array of packed records: the second element must start right after the
// first, with no padding a consumer's compiler would not add.
TEST(GenTLHeader, StackedArraysArePacked)
{
    DS_BUFFER_INFO_STACKED infos[2] = {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(infos);
    // iInfoCmd is at offset 0, so the distance in bytes is exactly the stride of the array: 28
    // when packed, 32 if the compiler padded each element.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&infos[1].iInfoCmd) - bytes, 28);
    DS_BUFFER_PART_INFO_STACKED parts[2] = {};
    bytes = reinterpret_cast<const unsigned char *>(parts);
    // 32 bytes skip the first element and 24 more reach iSize, 56 in all.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&parts[1].iSize) - bytes, 32 + 24);
}

TEST(GenTLHeader, ErrorCodesAreContiguous)
{
    // The order matters: the position in this array decides the value the loop expects.
    const GC_ERROR codes[] = {
        GC_ERR_ERROR,          GC_ERR_NOT_INITIALIZED,   GC_ERR_NOT_IMPLEMENTED,
        GC_ERR_RESOURCE_IN_USE, GC_ERR_ACCESS_DENIED,    GC_ERR_INVALID_HANDLE,
        GC_ERR_INVALID_ID,     GC_ERR_NO_DATA,           GC_ERR_INVALID_PARAMETER,
        GC_ERR_IO,             GC_ERR_TIMEOUT,           GC_ERR_ABORT,
        GC_ERR_INVALID_BUFFER, GC_ERR_NOT_AVAILABLE,     GC_ERR_INVALID_ADDRESS,
        GC_ERR_BUFFER_TOO_SMALL, GC_ERR_INVALID_INDEX,   GC_ERR_PARSING_CHUNK_DATA,
        GC_ERR_INVALID_VALUE,  GC_ERR_RESOURCE_EXHAUSTED, GC_ERR_OUT_OF_MEMORY,
        GC_ERR_BUSY,           GC_ERR_AMBIGUOUS,
    };
    // Index 0 must be -1001, GC_ERR_IO at index 9 must be -1010, and the last of the 23 codes,
    // GC_ERR_AMBIGUOUS, must be -1023.
    for (size_t i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
        EXPECT_EQ(codes[i], -1001 - static_cast<GC_ERROR>(i));
}

// Values a consumer compares against what we deliver; a typo here mislabels
// every buffer.
TEST(GenTLHeader, PixelFormatValuesFollowPfnc)
{
    struct Format { const char *name; uint32_t value; uint32_t bitsPerPixel; };
    const Format formats[] = {
        {"Mono8", GENTL_PFNC_Mono8, 8},
        {"Mono16", GENTL_PFNC_Mono16, 16},
        {"Coord3D_C16", GENTL_PFNC_Coord3D_C16, 16},
        {"Coord3D_ABC16", GENTL_PFNC_Coord3D_ABC16, 48},
        {"Coord3D_ABC32f", GENTL_PFNC_Coord3D_ABC32f, 96},
        {"Coord3D_ABC32f_Planar", GENTL_PFNC_Coord3D_ABC32f_Planar, 96},
    };
    for (const Format &f : formats) {
        SCOPED_TRACE(f.name);
        // Bits 16 to 23 hold the pixel size. For 0x023000B9 the shift gives 0x0230 and the mask
        // 0x30, which is 48, or three 16-bit coordinates.
        EXPECT_EQ((f.value >> 16) & 0xFFu, f.bitsPerPixel);
    }
    // The loop can't tell Mono16 from Coord3D_C16, as both take 16 bits. Whole values also cover
    // the top byte and the low 16 bits that the mask drops.
    EXPECT_EQ(GENTL_PFNC_Mono8, 0x01080001u);
    EXPECT_EQ(GENTL_PFNC_Mono16, 0x01100007u);
    EXPECT_EQ(GENTL_PFNC_Coord3D_ABC16, 0x023000B9u);
    EXPECT_EQ(GENTL_PFNC_Coord3D_ABC32f, 0x026000C0u);
}
