/* The GenTL header must compile as C, and C must lay the records out exactly
 * as C++ does: a consumer written in C shares the arrays with the producer. */
#include <stddef.h>

#include "core/GenTL.h"
#include "GenTLHeaderC.h"

_Static_assert(sizeof(bool8_t) == 1, "bool8_t");
_Static_assert(sizeof(GC_ERROR) == 4, "GC_ERROR");
_Static_assert(sizeof(EVENT_NEW_BUFFER_DATA) == 16, "S_EVENT_NEW_BUFFER");
_Static_assert(sizeof(PORT_REGISTER_STACK_ENTRY) == 24, "PORT_REGISTER_STACK_ENTRY");
_Static_assert(sizeof(SINGLE_CHUNK_DATA) == 24, "SINGLE_CHUNK_DATA");
_Static_assert(sizeof(DS_BUFFER_INFO_STACKED) == 28, "DS_BUFFER_INFO_STACKED");
_Static_assert(sizeof(DS_BUFFER_PART_INFO_STACKED) == 32, "DS_BUFFER_PART_INFO_STACKED");

/* A prototype and its pointer type must agree for C consumers too; the
 * builtin compares the types without referencing the export. */
#define SAME_TYPE(fn) _Static_assert(__builtin_types_compatible_p(__typeof__(&fn), P##fn), #fn)
SAME_TYPE(GCGetInfo);
SAME_TYPE(GCWritePort);
SAME_TYPE(EventGetDataInfo);
SAME_TYPE(IFOpenDevice);
SAME_TYPE(DSRevokeBuffer);
SAME_TYPE(DSAnnounceCompositeBuffer);
SAME_TYPE(DSGetBufferPartInfoStacked);
SAME_TYPE(DSGetBufferSegmentInfo);

struct CLayout GenTLHeaderCLayout(void)
{
    struct CLayout l;
    l.eventNewBuffer = sizeof(EVENT_NEW_BUFFER_DATA);
    l.portEntry = sizeof(PORT_REGISTER_STACK_ENTRY);
    l.chunk = sizeof(SINGLE_CHUNK_DATA);
    l.infoStacked = sizeof(DS_BUFFER_INFO_STACKED);
    l.partInfoStacked = sizeof(DS_BUFFER_PART_INFO_STACKED);
    l.infoStackedResult = offsetof(DS_BUFFER_INFO_STACKED, iResult);
    l.partInfoStackedSize = offsetof(DS_BUFFER_PART_INFO_STACKED, iSize);
    l.chunkLength = offsetof(SINGLE_CHUNK_DATA, ChunkLength);
    l.infinite = GENTL_INFINITE;
    l.customError = GC_ERR_CUSTOM_ID;
    return l;
}
