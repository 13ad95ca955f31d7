#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes and offsets as the C compiler sees them, for the C++ test to compare. */
struct CLayout {
    size_t eventNewBuffer;
    size_t portEntry;
    size_t chunk;
    size_t infoStacked;
    size_t partInfoStacked;
    size_t infoStackedResult;
    size_t partInfoStackedSize;
    size_t chunkLength;
    uint64_t infinite;
    int32_t customError;
};

struct CLayout GenTLHeaderCLayout(void);

#ifdef __cplusplus
}
#endif
