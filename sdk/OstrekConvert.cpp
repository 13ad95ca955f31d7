// The facade's millimetre-to-pixel conversion.

#include "sdk/OstrekDLL.h"
#include "sdk/PixelConversion.h"
#include "sdk/Singelton.h"

double OstrekDLL::GetPointOnTrapezEdgeCorrected(double widthAtStart, double widthAtEnd, double range, double depth)
{
    const SdkCall call(*m_pSingelton);
    return TrapezHalfWidth(widthAtStart, widthAtEnd, range, depth);
}

int OstrekDLL::ConvertMmToPix(void *handle, double x1, double z1, double x2, double z2, int *columnStart,
                              int *rowStart, int *columnEnd, int *rowEnd)
{
    const SdkCall call(*m_pSingelton);
    LinDatType table{};
    const int result = GetLinDatType(handle, &table, static_cast<int>(sizeof table));
    if (result != 0)
        return result;
    // Each point goes through the locked facade call: the table may be
    // replaced (or the connection closed) between points, and then the
    // evaluation answers for the current table or -1000, never a freed one.
    // Once the handle is closing, the search has no table left to search:
    // the conversion answers -1000, not "no window".
    bool closed = false;
    const LinearizePoint linearize = [this, handle, &closed](double column, double row, double *x, double *z) {
        if (closed)
            return OSTREK_INVALIDHANDLE;
        const int result = Linearize(handle, column, row, x, z);
        closed = result == OSTREK_INVALIDHANDLE;
        return result;
    };
    PixelWindow window;
    const int found = ConvertMmToPixWindow(table, linearize, x1, z1, x2, z2, window);
    if (closed)
        return OSTREK_INVALIDHANDLE;
    if (found != 0)
        return -1;
    if (columnStart)
        *columnStart = window.columnStart;
    if (rowStart)
        *rowStart = window.rowStart;
    if (columnEnd)
        *columnEnd = window.columnEnd;
    if (rowEnd)
        *rowEnd = window.rowEnd;
    return 0;
}
