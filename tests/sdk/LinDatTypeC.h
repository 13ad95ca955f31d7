#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The linearisation table record as a C program lays it out: its sizes and
 * the offset of every field, for the C++ test to compare with its own. */
struct LinDatTypeLayoutC {
    size_t size;
    size_t serialNumber, x, z, rangeInfoValid, zStart, zRange, xRangeAtStart, xRangeAtEnd, rangeValues;
    size_t matSize;
    size_t matValid, matNx, matNy, matColumnKnots, matRowKnots, matRowTable, matCoefficients;
};

/* The fields of a record Ostrek_GetLinDatType copied into a C program's
 * LinDatType, each read by name, and the first knot of each surface read
 * through the copied pointers. */
struct LinDatTypeFieldsC {
    uint64_t serialNumber;
    int32_t xValid, xNx, xNy, zValid, zNx, zNy;
    const void *xColumnKnots, *xRowKnots, *xRowTable, *xCoefficients;
    const void *zColumnKnots, *zRowKnots, *zRowTable, *zCoefficients;
    double xFirstColumnKnot, zFirstRowKnot;
    int32_t rangeInfoValid;
    float zStart, zRange, xRangeAtStart, xRangeAtEnd;
    int32_t rangeValues[7];
};

struct LinDatTypeLayoutC LinDatTypeLayoutInC(void);

/* Ostrek_GetLinDatType(handle) into a C LinDatType of sizeof (LinDatType)
 * bytes; its answer, with *fields filled when it is 0. */
int LinDatTypeFieldsInC(void *handle, struct LinDatTypeFieldsC *fields);

#ifdef __cplusplus
}
#endif
