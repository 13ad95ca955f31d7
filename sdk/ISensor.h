#pragma once

#include <string>
#include <vector>

/**
 * The SDK's object interface: one remembered connection behind a transfer
 * object, for applications that prefer an object to a handle. Implemented by
 * OstrekDLL; results are those of the flat functions.
 */
class __attribute__((visibility("default"))) ISensor
{
public:
    /// "1.15.0 x64".
    virtual std::string getLibraryVersion() = 0;
    /// 0.
    virtual int type() = 0;
    /// Connects with the remembered attributes; true when a handle came back
    /// (the link comes up later: see getConnectStatus).
    virtual bool openTransfer() = 0;
    /// Disconnects: true, also when there was no connection; false when the
    /// disconnect was refused (from a read-data callback) and it stays.
    virtual bool closeTransfer() = 0;
    virtual int getConnectStatus(int *status) = 0;
    /// The sensor's XML descriptor (Ostrek_GetInfo kind "xml").
    virtual int getXmlDescription(char *buffer, int size) = 0;
    /// The next profile (Ostrek_GetXZIExtended without encoder, IO or raw data).
    virtual int getData(double *x, double *z, int *intensity, int *peakWidth, int capacity, int timeoutMs) = 0;
    /// A command text up to its NUL.
    virtual int writeData(const char *text) = 0;
    /// A command of exactly these bytes.
    virtual int writeData(const std::vector<unsigned char> &bytes) = 0;
    virtual int readData(const char *name, char *buffer, int size, int cacheMode) = 0;
    virtual ~ISensor() {}
};
