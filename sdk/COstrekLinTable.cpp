// The current linearisation table as the facade's table calls see it.

#include <cstring>

#include "sdk/COstrek.h"

int COstrek::GetLinDatType(void *out, int size)
{
    if (!out || size < static_cast<int>(sizeof(LinDatType)))
        return -1;
    // The transport thread replaces the table under this lock.
    std::lock_guard<std::mutex> lock(m_mtxLinDat);
    const LinDatType *table = m_pLinDat.load();
    if (!table)
        return -1;
    std::memcpy(out, table, sizeof(LinDatType));
    return 0;
}

int COstrek::Linearize2(double column, double row, double *x, double *z)
{
    // Outside the table the evaluation leaves what it did not compute as it was.
    double xv = x ? *x : 0.0;
    double zv = z ? *z : 0.0;
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(m_mtxLinDat);
        if (LinDatType *table = m_pLinDat.load())
            result = Linearize(column, row, &xv, &zv, table);
    }
    if (result == -1)
        xv = zv = 0.0;
    if (x)
        *x = xv;
    if (z)
        *z = zv;
    return result;
}

int COstrek::SetLinearizationFile(char *path)
{
    // Parsed aside: a missing or bad file must not take away the table in use.
    LinDatType loaded{};
    bool type7 = false;
    const int result = ReadLinDatFile(path, &loaded, type7);
    if (result != 0) {
        FreeLinDat(&loaded);  // what a failed parse allocated
        return result;
    }
    // Sized outside the lock: profile reads wait for it.
    LinDatWindow window;
    window.Reserve(loaded);
    {
        std::lock_guard<std::mutex> lock(m_mtxLinDat);
        FreeLinDat(&m_LinDat);
        m_LinDat = loaded;  // takes over the surfaces' arrays
        NoteRangeInformation();
        m_LinDatWindow = std::move(window);
        m_bType7 = type7;
        m_pLinDat = &m_LinDat;
        m_bLinDatLoaded = true;
    }
    BroadcastSdkEvent(ProfileDataEvent);  // every read waiting for a table looks again
    return 0;
}
