#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/Ostrek.h"

/**
 * Linearisation tables ("LIN1DD"): a bicubic patch surface for X and one for
 * Z over the sensor's (column, row) plane, from the sensor's linearisation
 * frame or from a file. These functions are part of the SDK's exported API.
 *
 * Every size in a table image is checked in 64-bit arithmetic against the
 * bytes present before anything is allocated or read; negative dimensions and
 * knots that do not ascend are refused (the cell search needs ascending knots).
 */

// The records are declared for C and C++ alike in Ostrek.h; their layout is
// part of the API (Ostrek_GetLinDatType copies the record whole).
static_assert(sizeof(MatType) == 48, "MatType layout is part of the API");
static_assert(sizeof(LinDatType) == 152, "LinDatType layout is part of the API");

#define LINDAT_API __attribute__((visibility("default")))

/// Results of the table readers.
enum LinDatResult {
    LINDAT_OK = 0,
    LINDAT_BAD_SERIAL = 1,      ///< serial record not 8 bytes
    LINDAT_SHORT_RANGE = 2,     ///< range record under 44 bytes
    LINDAT_SHORT_SURFACE = 3,   ///< surface block truncated or malformed
    LINDAT_NO_MEMORY = 13,
    LINDAT_CANNOT_OPEN = -1,
    LINDAT_SHORT_FILE = -2,
    LINDAT_FILE_NO_MEMORY = -3,
    LINDAT_BAD_MAGIC = -4,
    LINDAT_SHORT_HEADER = -5,   ///< a record header runs past the end
    LINDAT_SHORT_PAYLOAD = -6,  ///< a record payload runs past the end
};

/**
 * \brief Read a table file and parse it (ReadLinDatBuffer).
 *
 * The magic is read and checked first, and the file's size against the
 * largest table (kMaxLinTableBytes, the most a linearisation frame carries);
 * only a file that passes both is read whole, so a file of any size that is
 * no table is refused at once, with nothing more read or allocated.
 * \return 0; -1 cannot open, or not a regular file (a directory, a named
 * pipe, a device: none is read or waited for); -2 empty or short read; -3 no
 * memory, or larger than any table; -4 no "LIN1DD" magic; else the parse
 * result.
 */
LINDAT_API int ReadLinDatFile(char *path, LinDatType *table, bool &type7);

/**
 * \brief Parse a "LIN1DD" table image into \a table.
 * \return 0; -2 8 bytes or less (no table at all); -4 bad magic; -5 a
 * record header runs past the end; -6 a payload runs past the end; 1, 2, 3, 13
 * from the record readers. \a type7 tells whether a type-7 record was seen.
 *
 * The surfaces' arrays of an earlier parse must have been freed (FreeLinDat)
 * or never allocated (a zeroed record); after a failure the valid flags say
 * which parts are complete and FreeLinDat frees what was allocated.
 */
LINDAT_API int ReadLinDatBuffer(char *data, size_t size, LinDatType *table, bool &type7);

LINDAT_API int read_dru_sn(char *data, size_t size, LinDatType *table);
LINDAT_API int read_RangeInfo(char *data, size_t size, LinDatType *table);
LINDAT_API int read_Mat_buff(char *data, size_t size, LinDatType *table);
LINDAT_API int read_Mat_XZ(char *data, size_t size, int *consumed, MatType *surface);

/// Free both surfaces' arrays and mark them empty; null is ignored.
LINDAT_API void FreeLinDat(LinDatType *table);

/**
 * \brief Metric X and Z of a (column, row) point.
 * \return 0; 1 outside the surface (x set only when Z is outside); -1 no valid
 * X surface (x and z unchanged).
 */
LINDAT_API int Linearize(double column, double row, double *x, double *z, LinDatType *table);

/// Evaluate one surface at (u, v). 0, or 1 outside (value not written).
LINDAT_API int biceval(int nx, int ny, double **rowTable, double *columnKnots, double *rowKnots,
                       double u, double v, double *value);

/// Find the cell (i, j) of (u, v) and the distances from its knots. 0, or 1 outside.
LINDAT_API int xyintv1(int nx, int ny, double *columnKnots, double *rowKnots, int *i, int *j,
                       double *du, double *dv, double u, double v);
