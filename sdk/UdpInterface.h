#pragma once

#include <condition_variable>
#include <mutex>

#include "sdk/EthernetInterface.h"

/**
 * Datagram transport: binds to the host's address and port, tells the sensor
 * with five control datagrams where to stream, and then hands every datagram
 * from the sensor's address to the connection. Commands go out as single
 * datagrams. There is no link to lose: the thread runs until Stop.
 *
 * Control datagrams (plain text, no carriage return): "SetUDPSocketStart=0",
 * "SetAcquisitionStop", "SetUDPSocketIP=" + host address, "SetUDPSocketPort="
 * + host port, "SetUDPSocketStart=1"; Stop sends the first two again.
 */
class OSTREK_API UdpInterface : public EthernetInterface
{
public:
    static constexpr unsigned int kReceiveBlockBytes = 65535;
    static constexpr int kSocketBufferBytes = 42025000;
    /// Pause between failed socket creations, binds and control-text sends.
    static constexpr unsigned int kRetryMs = 100;

    UdpInterface() = default;
    /// Stops and joins a thread its owner forgot to stop.
    ~UdpInterface() override;

    void run() override;
    void Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
               const std::string &localIp, const std::string &localPort) override;

    /// Sends the five control texts in order; false at the first that fails.
    bool prepareUDPSocket();

protected:
    /// Tells the sensor to stop streaming here (the first two control texts
    /// again) and shuts the socket down, which ends a receive in progress.
    void WakeForStop() override;
    const char *StopLine() const override { return "Stopping the UDP thread"; }
    /**
     * \brief One datagram of length bytes to the sensor, linked up or not.
     * \return length when the platform took all of it; -1 without a socket or
     * when the send failed.
     */
    int SendLocked(char *data, int length) override;

private:
    int SendText(const std::string &text);
    /// The receive loop; returns when stopped.
    void ReceiveLoop(int fd, char *block);
};
