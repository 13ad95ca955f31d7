#pragma once

#include <condition_variable>
#include <mutex>

#include "sdk/EthernetInterface.h"

/**
 * TCP client transport: connects to the sensor on its own thread, retries
 * every 100 ms, keeps the link alive, reconnects after a loss while
 * auto-connect is on and hands every received block to the connection.
 */
class OSTREK_API TcpInterface : public EthernetInterface
{
public:
    static constexpr unsigned int kReceiveBlockBytes = 65535;
    static constexpr int kSocketBufferBytes = 42025000;
    static constexpr unsigned int kConnectRetryMs = 100;

    TcpInterface() = default;
    /// Stops and joins a thread its owner forgot to stop: a joinable thread
    /// must never reach its destructor.
    ~TcpInterface() override;

    void run() override;
    void Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
               const std::string &localIp, const std::string &localPort) override;
    void Stop() override;
    int SendData(char *data, int length) override;

private:
    enum class Loss { Select, Recv };

    /// Shuts the descriptor down (waking a blocked sender) and closes it once.
    void CloseSocket();
    void ApplySocketOptions(int fd);
    /// Connect loop on the current socket. Returns false when stopped.
    bool ConnectLoop(int fd);

    std::mutex m_mtxSend;               // one command's bytes go out contiguously
};
