#include "sdk/LinDat.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/ByteOrder.h"
#include "sdk/ContainerReception.h"
#include "sdk/LinDatCell.h"
#include "sdk/RegularFile.h"

namespace {

constexpr size_t kMagicBytes = 8;
constexpr size_t kRecordHeaderBytes = 8;
constexpr size_t kRangeInfoBytes = 44;
constexpr size_t kPatchBytes = 16 * sizeof(double);

void ClearSurface(MatType &m)
{
    m.valid = 0;
    m.nx = 0;
    m.ny = 0;
    m.columnKnots = nullptr;
    m.rowKnots = nullptr;
    m.rowTable = nullptr;
    m.coefficients = nullptr;
}

void FreeSurface(MatType &m)
{
    std::free(m.columnKnots);
    std::free(m.rowKnots);
    std::free(m.rowTable);
    std::free(m.coefficients);
    ClearSurface(m);
}

// "LIN1DD" and its terminating zero; the eighth byte is free.
bool HasMagic(const char *data)
{
    return std::memcmp(data, "LIN1DD", 7) == 0;
}

// Reads up to length bytes; the number read (short at the end of the file or on an error).
uint64_t ReadUpTo(int fd, char *to, uint64_t length)
{
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, to + got, size_t(length - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += uint64_t(n);
    }
    return got;
}

// The cell search only ends on ascending knots; NaN fails the test too.
bool Ascending(const double *knots, uint64_t count)
{
    for (uint64_t k = 1; k < count; ++k)
        if (!(knots[k - 1] <= knots[k]))
            return false;
    return true;
}

} // namespace

int read_dru_sn(char *data, size_t size, LinDatType *table)
{
    if (size != sizeof(uint64_t))
        return LINDAT_BAD_SERIAL;
    std::memcpy(&table->serialNumber, data, sizeof(uint64_t));
    return LINDAT_OK;
}

int read_RangeInfo(char *data, size_t size, LinDatType *table)
{
    float *floats[4] = {&table->z_start, &table->z_range, &table->x_range_at_start, &table->x_range_at_end};
    for (size_t v = 0; v < 11; ++v) {
        if ((v + 1) * 4 > size)
            break;
        if (v < 4)
            std::memcpy(floats[v], data + v * 4, 4);
        else
            std::memcpy(&table->rangeValues[v - 4], data + v * 4, 4);
    }
    if (size < kRangeInfoBytes)
        return LINDAT_SHORT_RANGE;
    table->rangeInfoValid = 1;
    return LINDAT_OK;
}

int read_Mat_XZ(char *data, size_t size, int *consumed, MatType *surface)
{
    *consumed = 0;
    surface->nx = 0;
    surface->ny = 0;
    if (size < 4)
        return LINDAT_SHORT_SURFACE;
    int32_t nx = ReadI32LE(data);
    if (size < 8)
        return LINDAT_SHORT_SURFACE;
    int32_t ny = ReadI32LE(data + 4);
    if (nx < 0 || ny < 0)
        return LINDAT_SHORT_SURFACE;

    // Every size is checked against the bytes present before anything is
    // allocated: nx and ny come from a network peer or a file. The patch
    // count is compared by division, as its byte count can pass 64 bits.
    const uint64_t columns = uint64_t(nx) + 1;
    const uint64_t rows = uint64_t(ny) + 1;
    const uint64_t patches = columns * rows;
    uint64_t need = 8 + (columns + rows) * sizeof(double);
    if (need > size || patches > (size - need) / kPatchBytes)
        return LINDAT_SHORT_SURFACE;
    need += patches * kPatchBytes;
    if (need > uint64_t(INT_MAX))
        return LINDAT_SHORT_SURFACE;

    const char *p = data + 8;
    double *cols = static_cast<double *>(std::malloc(columns * sizeof(double)));
    if (!cols)
        return LINDAT_NO_MEMORY;
    std::memcpy(cols, p, columns * sizeof(double));
    p += columns * sizeof(double);
    double *rowKnots = static_cast<double *>(std::malloc(rows * sizeof(double)));
    if (!rowKnots) {
        std::free(cols);
        return LINDAT_NO_MEMORY;
    }
    std::memcpy(rowKnots, p, rows * sizeof(double));
    p += rows * sizeof(double);
    if (!Ascending(cols, columns) || !Ascending(rowKnots, rows)) {
        std::free(cols);
        std::free(rowKnots);
        return LINDAT_SHORT_SURFACE;
    }
    double **rowTable = static_cast<double **>(std::malloc(columns * sizeof(double *)));
    double *coefficients = static_cast<double *>(std::malloc(patches * kPatchBytes));
    if (!rowTable || !coefficients) {
        std::free(cols);
        std::free(rowKnots);
        std::free(rowTable);
        std::free(coefficients);
        return LINDAT_NO_MEMORY;
    }
    std::memcpy(coefficients, p, patches * kPatchBytes);
    for (uint64_t i = 0; i < columns; ++i)
        rowTable[i] = coefficients + i * rows * 16;

    // A table image may carry a surface record twice; the later one wins and the arrays of
    // the earlier one go. (valid is only set by this parse: ReadLinDatBuffer clears it first,
    // so a caller's uninitialised surface is never freed here.)
    if (surface->valid)
        FreeSurface(*surface);
    surface->nx = nx;
    surface->ny = ny;
    surface->columnKnots = cols;
    surface->rowKnots = rowKnots;
    surface->rowTable = rowTable;
    surface->coefficients = coefficients;
    surface->valid = 1;
    *consumed = static_cast<int>(need);
    return LINDAT_OK;
}

int read_Mat_buff(char *data, size_t size, LinDatType *table)
{
    int consumed = 0;
    int result = read_Mat_XZ(data, size, &consumed, &table->x);
    if (result != LINDAT_OK)
        return result;
    int rest = 0;
    return read_Mat_XZ(data + consumed, size - size_t(consumed), &rest, &table->z);
}

int ReadLinDatBuffer(char *data, size_t size, LinDatType *table, bool &type7)
{
    type7 = false;
    table->serialNumber = 0;
    table->x.valid = 0;
    table->z.valid = 0;
    table->rangeInfoValid = 0;
    // Too short for the magic and one record: no table at all, refused as a
    // short read rather than taken for an empty table.
    if (size <= kMagicBytes)
        return LINDAT_SHORT_FILE;
    if (!HasMagic(data))
        return LINDAT_BAD_MAGIC;

    size_t offset = kMagicBytes;
    while (size - offset >= kRecordHeaderBytes) {
        const int32_t type = ReadI32LE(data + offset);
        const uint64_t payload = ReadU32LE(data + offset + 4);
        const size_t start = offset + kRecordHeaderBytes;
        if (payload > size - start)
            return LINDAT_SHORT_PAYLOAD;
        int result = LINDAT_OK;
        switch (type) {
        case 1: result = read_dru_sn(data + start, payload, table); break;
        case 2: result = read_RangeInfo(data + start, payload, table); break;
        case 3: result = read_Mat_buff(data + start, payload, table); break;
        case 7: type7 = true; break;
        default: break;
        }
        if (result != LINDAT_OK)
            return result;
        offset = start + payload;
        if (offset == size)
            return LINDAT_OK;
    }
    return LINDAT_SHORT_HEADER;
}

namespace {

// The file behind ReadLinDatFile: its first bytes decide whether the rest is
// read. Whatever a file holds, no more than the largest table is read or
// allocated, and a file that is no table costs the read of its magic.
int ReadLinDatDescriptor(int fd, uint64_t length, LinDatType *table, bool &type7)
{
    if (length == 0)
        return LINDAT_SHORT_FILE;
    char magic[kMagicBytes];
    const uint64_t head = length < kMagicBytes ? length : kMagicBytes;
    if (ReadUpTo(fd, magic, head) != head)
        return LINDAT_SHORT_FILE;
    if (length > kMagicBytes && !HasMagic(magic))
        return LINDAT_BAD_MAGIC;
    if (length > kMaxLinTableBytes)
        return LINDAT_FILE_NO_MEMORY;
    char *bytes = static_cast<char *>(std::malloc(size_t(length)));
    if (!bytes)
        return LINDAT_FILE_NO_MEMORY;
    std::memcpy(bytes, magic, size_t(head));
    const uint64_t got = head + ReadUpTo(fd, bytes + head, length - head);
    const int result = got == length ? ReadLinDatBuffer(bytes, size_t(got), table, type7) : LINDAT_SHORT_FILE;
    std::free(bytes);
    return result;
}

} // namespace

int ReadLinDatFile(char *path, LinDatType *table, bool &type7)
{
    // Only a regular file: a named pipe would hold the open or the read, and
    // a directory has no length to read.
    int fd = -1;
    uint64_t length = 0;
    if (OpenRegularFile(path, fd, length) != RegularFileOpen::Opened)
        return LINDAT_CANNOT_OPEN;
    const int result = ReadLinDatDescriptor(fd, length, table, type7);
    close(fd);
    return result;
}

void FreeLinDat(LinDatType *table)
{
    if (!table)
        return;
    FreeSurface(table->x);
    FreeSurface(table->z);
}

int xyintv1(int nx, int ny, double *columnKnots, double *rowKnots, int *i, int *j, double *du, double *dv,
            double u, double v)
{
    if (nx < 1 || ny < 1 || !columnKnots || !rowKnots)
        return 1;
    // Written as "not inside" so that NaN, which compares false with
    // everything, is outside too rather than searched for.
    if (!(u >= columnKnots[0] && u <= columnKnots[nx] && v >= rowKnots[0] && v <= rowKnots[ny]))
        return 1;
    *i = FindKnotCell(nx, columnKnots, u);
    *du = u - columnKnots[*i];
    *j = FindKnotCell(ny, rowKnots, v);
    *dv = v - rowKnots[*j];
    return 0;
}

int biceval(int nx, int ny, double **rowTable, double *columnKnots, double *rowKnots, double u, double v,
            double *value)
{
    int i = 0;
    int j = 0;
    double du = 0.0;
    double dv = 0.0;
    if (!rowTable || xyintv1(nx, ny, columnKnots, rowKnots, &i, &j, &du, &dv, u, v) != 0)
        return 1;
    const double *c = rowTable[i] + size_t(j) * 16;
    // Horner in both directions: sum of c[4k + l] du^k dv^l.
    double sum = 0.0;
    for (int k = 3; k >= 0; --k) {
        const double *r = c + 4 * k;
        sum = sum * du + (((r[3] * dv + r[2]) * dv + r[1]) * dv + r[0]);
    }
    *value = sum;
    return 0;
}

int Linearize(double column, double row, double *x, double *z, LinDatType *table)
{
    // A table whose Z surface failed to parse has no Z arrays; evaluating it
    // would read through null pointers, so it counts as no table.
    if (!table || !table->x.valid || !table->z.valid)
        return -1;
    double xv = 0.0;
    int result = biceval(table->x.nx, table->x.ny, table->x.rowTable, table->x.columnKnots, table->x.rowKnots,
                         column, row, &xv);
    if (result != 0)
        return result;
    *x = xv;
    double zv = 0.0;
    result = biceval(table->z.nx, table->z.ny, table->z.rowTable, table->z.columnKnots, table->z.rowKnots, column,
                     row, &zv);
    if (result == 0)
        *z = zv;
    return result;
}
