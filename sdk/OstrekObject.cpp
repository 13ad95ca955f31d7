// The facade's object interface (ISensor): one remembered connection.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/COstrek.h"
#include "sdk/OstrekDLL.h"
#include "sdk/Singelton.h"

void OstrekDLL::setOpenTransferAttributes(const std::string &ip, const std::string &port, int timeoutMs)
{
    const SdkCall call(*m_pSingelton);
    m_transferAttr.ip = ip;
    m_transferAttr.port = port;
    m_transferAttr.timeoutMs = timeoutMs;
}

std::string OstrekDLL::getLibraryVersion()
{
    const SdkCall call(*m_pSingelton);
    return COstrek::kLibraryVersion;
}

int OstrekDLL::type()
{
    const SdkCall call(*m_pSingelton);
    return 0;
}

bool OstrekDLL::openTransfer()
{
    const SdkCall call(*m_pSingelton);
    // Connect takes mutable texts; give it copies so the attributes stay as set.
    std::string ip = m_transferAttr.ip;
    std::string port = m_transferAttr.port;
    m_transferAttr.handle = Connect(&ip[0], &port[0], m_transferAttr.timeoutMs, 0, nullptr, nullptr);
    return m_transferAttr.handle != nullptr;
}

bool OstrekDLL::closeTransfer()
{
    const SdkCall call(*m_pSingelton);
    void *handle = m_transferAttr.handle;
    // A disconnect refused from a read-data callback leaves the connection
    // open (the handle still names one): not closed.
    return Disconnect(handle) == nullptr || m_pSingelton->FindSlot(handle) < 0;
}

int OstrekDLL::getConnectStatus(int *status)
{
    const SdkCall call(*m_pSingelton);
    return GetConnectStatus(m_transferAttr.handle, status);
}

int OstrekDLL::getXmlDescription(char *buffer, int size)
{
    const SdkCall call(*m_pSingelton);
    char kind[] = "xml";
    return GetInfo(m_transferAttr.handle, buffer, size, kind);
}

int OstrekDLL::getData(double *x, double *z, int *intensity, int *peakWidth, int capacity, int timeoutMs)
{
    const SdkCall call(*m_pSingelton);
    return GetXZIExtended(m_transferAttr.handle, x, z, intensity, peakWidth, capacity, nullptr, nullptr, timeoutMs,
                          nullptr, 0, nullptr);
}

int OstrekDLL::writeData(const char *text)
{
    const SdkCall call(*m_pSingelton);
    if (!text)
        return WriteData(m_transferAttr.handle, nullptr, 0);
    // The write never changes the text; the flat interface just predates const.
    return WriteData(m_transferAttr.handle, const_cast<char *>(text), static_cast<int>(std::strlen(text)));
}

int OstrekDLL::writeData(const std::vector<unsigned char> &bytes)
{
    const SdkCall call(*m_pSingelton);
    // The write reads no byte beyond the length it is given and changes none;
    // an empty vector may have no storage, so it is an empty text instead.
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return -1;
    char empty = '\0';
    char *text = bytes.empty() ? &empty : reinterpret_cast<char *>(const_cast<unsigned char *>(bytes.data()));
    return WriteData(m_transferAttr.handle, text, static_cast<int>(bytes.size()));
}

int OstrekDLL::readData(const char *name, char *buffer, int size, int cacheMode)
{
    const SdkCall call(*m_pSingelton);
    return ReadData(m_transferAttr.handle, const_cast<char *>(name), buffer, size, cacheMode);
}

int OstrekDLL::getDllFiFoState()
{
    const SdkCall call(*m_pSingelton);
    return GetDllFiFoState(m_transferAttr.handle);
}
