#pragma once

#include <functional>
#include <string>

#include "sdk/ISensor.h"
#include "sdk/LinDat.h"
#include "sdk/Ostrek.h"
#include "sdk/SdkLog.h"

class COstrek;
class Singelton;

/// The connection the object interface remembers.
struct OSTREK_API TransferAttr
{
    void *handle = nullptr;
    std::string ip;
    std::string port;
    int timeoutMs = 0;
};

/**
 * The facade behind the flat functions: validates handles against the
 * connection table, serialises calls of one family on one connection and
 * forwards to the connection. The one global instance is m_cDll.
 *
 * Its methods keep the signatures the library has always exported, with
 * texts as char *; none writes or keeps a text it is given (the flat
 * functions of Ostrek.h take the same texts as const char *).
 */
class OSTREK_API OstrekDLL : public ISensor
{
public:
    OstrekDLL();
    /// EndConnections: every connection of the table ends (m_cDll's at the
    /// library's unload or the process's exit; calls after it find no
    /// connection, -1000, and after m_cDll's no connect is made).
    ~OstrekDLL() override;

    OstrekDLL(const OstrekDLL &) = delete;
    OstrekDLL &operator=(const OstrekDLL &) = delete;

    /// Null for an ip that is no dotted-decimal IPv4 address or a port that
    /// is no decimal 1 to 65535 (also the local pair of a UDP connect).
    /// \context Any thread; connects run one after the other on the connect mutex.
    void *Connect(char *ip, char *port, int timeoutMs, int udpMode, char *localIp, char *localPort);
    /**
     * \brief Connect's TCP connection for the library's own GenTL devices: it never runs
     * the application's read-data callback. A device's close holds the library lock while
     * it waits for its connection's thread, and an application callback running there may
     * call the library; the callback belongs to the application's own connections.
     */
    void *ConnectDevice(char *ip, char *port, int timeoutMs);
    /// Refuses the same texts as Connect, silently.
    void ConnectEx(void *reserved, char *ip, char *port, int timeoutMs);
    /// Wakes the calls that wait on the handle (reads answer -1000), waits
    /// until every call in progress has returned, then destroys the connection.
    /// Refused (the handle comes back) on a transport thread when the
    /// connection runs the application's read-data callback. A connection of
    /// the process this one was forked from: only this process's copy goes
    /// (its descriptors), at once, without a lock of that connection's.
    void *Disconnect(void *handle);
    int GetConnectStatus(void *handle, int *status);
    int GetVersion(unsigned char *buffer, int bufferSize);
    int GetRawData(void *handle, unsigned char *buffer, int bufferSize, int reserved);
    int ResetDllFiFo(void *handle);
    int GetDllFiFoState(void *handle);
    void SetReadDataCallback(void *user, void *callback);
    int WriteData(void *handle, char *text, int length);
    // Profile, image and range-image readers.
    int GetXZIExtended(void *handle, double *x, double *z, int *intensity, int *peakWidth, int capacity,
                       unsigned int *encoder, unsigned char *userIO, int timeoutMs, unsigned char *rawBuffer,
                       int rawBufferSize, int *pictureCounter);
    int GetImage(void *handle, char *buffer, int bufferSize, unsigned int *widthX, unsigned int *heightZ,
                 unsigned int *offsetX, unsigned int *offsetZ, unsigned int *stepX, unsigned int *stepZ,
                 unsigned int timeoutMs);
    int GetRangeImage(void *handle, unsigned short *image, int imageSize, int timeoutMs, bool *pictureCounterGap,
                      int *pictureCounters, int *encoders, unsigned int *timestamps);

    // Info queries and property reads.
    int GetInfo(void *handle, char *buffer, int bufferSize, char *kind);
    int ReadData(void *handle, char *name, char *buffer, int bufferSize, int cacheMode);

    // Linearisation table calls, pixel conversion and the object interface.
    int Linearize(void *handle, double column, double row, double *x, double *z);
    int SetLinearizationFile(void *handle, char *path);
    int GetLinDatType(void *handle, void *out, int size);
    /**
     * \brief The sensor pixel window (columns, rows) covering a window in
     * millimetres, by searching the connection's table.
     * \return 0; -1 no window can be found (no point of the table inside,
     * or a table whose range or size cannot be used); a failure of
     * GetLinDatType (-1 no table, -1000).
     */
    int ConvertMmToPix(void *handle, double x1, double z1, double x2, double z2, int *columnStart, int *rowStart,
                       int *columnEnd, int *rowEnd);
    /// Half width of the trapezoidal field of view at depth below its start.
    double GetPointOnTrapezEdgeCorrected(double widthAtStart, double widthAtEnd, double range, double depth);

    void setOpenTransferAttributes(const std::string &ip, const std::string &port, int timeoutMs);
    void *getActiveOstrek() const { return m_transferAttr.handle; }
    int getDllFiFoState();
    std::string getLibraryVersion() override;
    int type() override;
    bool openTransfer() override;
    bool closeTransfer() override;
    int getConnectStatus(int *status) override;
    int getXmlDescription(char *buffer, int size) override;
    int getData(double *x, double *z, int *intensity, int *peakWidth, int capacity, int timeoutMs) override;
    int writeData(const char *text) override;
    int writeData(const std::vector<unsigned char> &bytes) override;
    int readData(const char *name, char *buffer, int size, int cacheMode) override;

private:
    /**
     * \brief Ends every connection still open as Ostrek_Disconnect does, in
     * its steps: the closing mark (every call answers -1000 at once) and
     * every wait woken, for all of them first; then, one connection after
     * the other, those that run no read-data callback of the application
     * first, the transport stopped (a read-data callback running on one is
     * waited for, as Disconnect waits for it: its code returns into the
     * library) and the connection cleaned and freed once no call is in it,
     * which lets go of its disconnect lock. A call that has not returned
     * within TcpInterface::kCloseMs keeps its connection, which is left as it
     * is: nothing is freed under a caller. A connect in progress is waited
     * for (within the same bound) and its connection never freed under it.
     * A connection that an Ostrek_Disconnect is ending is left to it and the
     * disconnect waited for (within the same bound), once the others have
     * ended.
     * m_cDll's end then returns only once every call that began before it has
     * left the library (SdkCall) and no read-data callback runs, within the
     * same bound: a call woken while it waited for a family lock still looks
     * at its slot afterwards, and at an unload the library's code and data go
     * next. For m_cDll's end no read-data callback starts from its start on,
     * and the bound does not pass while one runs (EndBound), however long: a
     * call may be waiting for it (a disconnect of its connection), and leaves
     * only after it. So the end waits as long as a callback that ran at its
     * start runs, and for any other call at most kCloseMs (counted anew from
     * when the last callback was seen running).
     * While it waits for a callback it holds no lock the callback can need:
     * the connect mutex is let go of first, and the disconnect locks it holds
     * then are of connections that run the callback, whose disconnect a
     * callback's thread is refused. So only a callback that never returns
     * holds it up for good.
     * Connections that a fork copied from another process are let go of as
     * Disconnect lets go of them. After m_cDll's end no connect is made.
     * \context The library's unload or the process's exit, or an object
     * interface's end; other threads may still call (at the exit).
     */
    __attribute__((visibility("hidden"))) void EndConnections();
    /// Library-wide settings written with a null handle; the text is the
    /// first length bytes, cut at a NUL among them.
    __attribute__((visibility("hidden"))) int WriteLibrarySetting(char *text, int length);
    /// Connect's checks, then ConnectUnlocked under the connect mutex.
    __attribute__((visibility("hidden"))) void *ConnectChecked(char *ip, char *port, int timeoutMs, int udpMode,
                                                               char *localIp, char *localPort, bool withReadData);
    __attribute__((visibility("hidden"))) void *ConnectUnlocked(char *ip, char *port, int timeoutMs, int udpMode, char *localIp, char *localPort,
                          bool extended, bool withReadData);

    Singelton *m_pSingelton;
    std::function<void(char *, int)> m_fnReadData;
    void *m_pUser = nullptr;
    debugConfigType m_debugConfig;
    TransferAttr m_transferAttr;
};

/// The SDK's global facade, built when the library loads.
extern OSTREK_API OstrekDLL m_cDll;
