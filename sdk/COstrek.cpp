#include "sdk/COstrek.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "sdk/TcpInterface.h"

namespace {

const char kHostLibraryVersionCommand[] = "SetHostLibraryVersion=1.15.0 x64\r";
const char kInitializeAcquisitionCommand[] = "SetInitializeAcquisition\r";

} // namespace

COstrek::COstrek()
{
    ProfileDataEvent = CreateSdkEvent(0, 0);
    XmlCacheEvent = CreateSdkEvent(1, 0);
    XmlReplyEvent = CreateSdkEvent(1, 0);
    SyncContainerEvent = CreateSdkEvent(1, 0);
    ImageDataEvent = CreateSdkEvent(0, 0);
    if (!ProfileDataEvent || !XmlCacheEvent || !XmlReplyEvent || !SyncContainerEvent || !ImageDataEvent)
        throw std::bad_alloc();  // the facade turns this into a refused connect
    m_ucXmlReply.reset(new unsigned char[kXmlReplyBytes]());
}

COstrek::~COstrek()
{
    if (m_pEthernet)
        m_pEthernet->Stop();  // only when Cleaning() did not run: never leave a thread behind
    CloseLoggingConfig(m_debugConfig);
    for (SdkEvent *event : {ProfileDataEvent, XmlCacheEvent, XmlReplyEvent, SyncContainerEvent, ImageDataEvent})
        if (event)
            DestroySdkEvent(event);
}

bool COstrek::InitVariablen(char *ip, char *port, unsigned int timeoutMs, void *user,
                            ReadDataCallback readDataCallback, unsigned int fifoSize,
                            unsigned int scannerBufferSize, int udpMode, char *localIp, char *localPort)
{
    m_strIp = ip ? ip : "";
    m_strPort = port ? port : "";
    if (localIp && localPort) {
        m_strLocalIp = localIp;
        m_strLocalPort = localPort;
    } else {
        m_strLocalIp.clear();
        m_strLocalPort.clear();
    }

    m_debugConfig = LoadLoggingConfig(m_strIp.c_str(), ObjectIdText(this));
    if (udpMode != 0) {
        // The datagram transport is not part of this library yet.
        Log("UDP transport not available");
        return false;
    }
    m_pEthernet = std::make_shared<TcpInterface>();

    Log("Size of SDK FifoBuffer: " + std::to_string(fifoSize));
    Log("Size of SDK ScannerBuffer: " + std::to_string(scannerBufferSize));

    m_bAcquisitionStopped = false;

    m_pEthernet->Init(m_debugConfig);
    m_pEthernet->SetFunctionsPointer([this] { EthTCPClientConnected(); }, [this] { EthTCPClientDisconnected(); },
                                     [this](const char *data, unsigned int length) {
                                         EthTCPClientReceivedData(data, length);
                                     },
                                     user, std::move(readDataCallback));

    m_pEthernet->Start(m_strIp, m_strPort, timeoutMs, m_strLocalIp, m_strLocalPort);
    return true;
}

void COstrek::EthTCPClientConnected()
{
    SendOwnCommand(kHostLibraryVersionCommand, sizeof kHostLibraryVersionCommand - 1);
    Log(kInitializeAcquisitionCommand);
    SendOwnCommand(kInitializeAcquisitionCommand, sizeof kInitializeAcquisitionCommand - 1);
}

void COstrek::EthTCPClientDisconnected()
{
    m_iConnectStatus = kStatusNotReady;
    m_bLinDatLoaded = false;
}

void COstrek::EthTCPClientReceivedData(const char *data, unsigned int length)
{
    (void)data;
    (void)length;
}

void COstrek::ClientConnected()
{
    m_iConnectStatus = kStatusReady;
    Log("scanner ready");
}

void COstrek::Cleaning()
{
    Log("Cleaning");
    if (m_pEthernet) {
        m_pEthernet->Stop();
        m_pEthernet.reset();
    }
}

int COstrek::SendOwnCommand(const char *text, unsigned int length)
{
    if (!m_pEthernet)
        return -1;
    // SendData takes a mutable pointer but never writes through it.
    return m_pEthernet->SendData(const_cast<char *>(text), static_cast<int>(length));
}

int COstrek::WriteData(char *text, unsigned int length)
{
    if (!text)
        return -2;
    const std::string command(text);
    Log(command);
    const int textLength = static_cast<int>(command.size());
    if (command == "SetAutoConnectMode=0" || command == "SetAutoConnectMode=0\r") {
        if (m_pEthernet)
            m_pEthernet->SetAutoConnectMode(false);
        return textLength;
    }
    if (command == "SetAutoConnectMode=1" || command == "SetAutoConnectMode=1\r") {
        if (m_pEthernet)
            m_pEthernet->SetAutoConnectMode(true);
        return textLength;
    }
    if (!m_pEthernet || length > 0x7fffffffu)
        return -1;
    return m_pEthernet->SendData(text, static_cast<int>(length));
}

void COstrek::WaitTime(unsigned int ms)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
