/* The SDK's public header must compile as C99, and a C program must see the
 * linearisation table record as the SDK copies it. */
#include <stddef.h>
#include <string.h>

#include "sdk/Ostrek.h"
#include "tests/sdk/LinDatTypeC.h"

/* Works out the layout from sizeof and offsetof alone, so no handle or table is needed. The struct
   starts uninitialised, so a member added to it needs its own assignment here or it returns
   garbage. */
struct LinDatTypeLayoutC LinDatTypeLayoutInC(void)
{
    struct LinDatTypeLayoutC l;
    l.size = sizeof(LinDatType);
    l.serialNumber = offsetof(LinDatType, serialNumber);
    l.x = offsetof(LinDatType, x);
    l.z = offsetof(LinDatType, z);
    l.rangeInfoValid = offsetof(LinDatType, rangeInfoValid);
    l.zStart = offsetof(LinDatType, z_start);
    l.zRange = offsetof(LinDatType, z_range);
    l.xRangeAtStart = offsetof(LinDatType, x_range_at_start);
    l.xRangeAtEnd = offsetof(LinDatType, x_range_at_end);
    l.rangeValues = offsetof(LinDatType, rangeValues);
    /* Surface offsets count from the start of MatType, which serves both x and z: x.nx lies at l.x
       + l.matNx in the whole record. */
    l.matSize = sizeof(MatType);
    l.matValid = offsetof(MatType, valid);
    l.matNx = offsetof(MatType, nx);
    l.matNy = offsetof(MatType, ny);
    l.matColumnKnots = offsetof(MatType, columnKnots);
    l.matRowKnots = offsetof(MatType, rowKnots);
    l.matRowTable = offsetof(MatType, rowTable);
    l.matCoefficients = offsetof(MatType, coefficients);
    return l;
}

/* A nonzero answer returns before the first assignment, leaving *fields as the caller had it. */
int LinDatTypeFieldsInC(void *handle, struct LinDatTypeFieldsC *fields)
{
    LinDatType table;
    int result;
    /* Fields the call leaves unwritten then read as zero rather than stack garbage. */
    memset(&table, 0, sizeof table);
    result = Ostrek_GetLinDatType(handle, &table, (int)sizeof table);
    if (result != 0)
        return result;
    fields->serialNumber = table.serialNumber;
    fields->xValid = table.x.valid;
    fields->xNx = table.x.nx;
    fields->xNy = table.x.ny;
    fields->zValid = table.z.valid;
    fields->zNx = table.z.nx;
    fields->zNy = table.z.ny;
    /* Only the addresses are passed on; the knots and coefficients themselves are not copied. */
    fields->xColumnKnots = table.x.columnKnots;
    fields->xRowKnots = table.x.rowKnots;
    fields->xRowTable = table.x.rowTable;
    fields->xCoefficients = table.x.coefficients;
    fields->zColumnKnots = table.z.columnKnots;
    fields->zRowKnots = table.z.rowKnots;
    fields->zRowTable = table.z.rowTable;
    fields->zCoefficients = table.z.coefficients;
    /* A null knot array gives -1.0 instead of being dereferenced, which differs from a first knot
       of 0. */
    fields->xFirstColumnKnot = table.x.columnKnots ? table.x.columnKnots[0] : -1.0;
    fields->zFirstRowKnot = table.z.rowKnots ? table.z.rowKnots[0] : -1.0;
    fields->rangeInfoValid = table.rangeInfoValid;
    fields->zStart = table.z_start;
    fields->zRange = table.z_range;
    fields->xRangeAtStart = table.x_range_at_start;
    fields->xRangeAtEnd = table.x_range_at_end;
    /* The destination sets the length: seven int32_t, 28 bytes. */
    memcpy(fields->rangeValues, table.rangeValues, sizeof fields->rangeValues);
    return 0;
}
