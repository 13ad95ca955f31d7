#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "sdk/EthernetInterface.h"

/**
 * Datagram transport: binds to the host's address and port, tells the sensor
 * with five control datagrams where to stream, and then hands every datagram
 * from the sensor's address to the connection. Commands go out as single
 * datagrams from the bound socket, once the link is up (as over TCP, a send
 * before answers -1). There is no link to lose: the thread runs until Stop.
 *
 * Control datagrams (plain text, no carriage return): "SetUDPSocketStart=0",
 * "SetAcquisitionStop", "SetUDPSocketIP=" + host address, "SetUDPSocketPort="
 * + host port, "SetUDPSocketStart=1"; Stop sends the first two again.
 *
 * A datagram that is lost is not sent again by anyone: while the connection
 * still waits for the sensor's linearisation table (SetTableRequest), the
 * thread asks for it again once a kTableRequestMs.
 */
class OSTREK_API UdpInterface : public EthernetInterface
{
public:
    static constexpr unsigned int kReceiveBlockBytes = 65535;
    static constexpr int kSocketBufferBytes = 42025000;
    /// Pause between failed socket creations, binds and control-text sends.
    static constexpr unsigned int kRetryMs = 100;
    /// While the connection waits for its table, it is asked for this often.
    static constexpr unsigned int kTableRequestMs = 1000;
    /// The log line of each request after the link-up's.
    static constexpr const char *kTableRequestLine = "No linearisation table yet: asking the sensor again";

    UdpInterface() = default;
    /// Stops and joins a thread its owner forgot to stop.
    ~UdpInterface() override;

    void run() override;
    void Start(const std::string &ip, const std::string &port, unsigned int timeoutMs,
               const std::string &localIp, const std::string &localPort) override;

    /// Sends the five control texts in order; false at the first that fails.
    /// They go out whether the link is up or not: the link comes up after them.
    bool prepareUDPSocket();

    /**
     * \brief The table the sensor sends as its stream starts comes in one or
     * more datagrams, and on a lossy link it may never arrive whole, or the
     * control texts may not arrive at all. While \a waiting answers true (the
     * connection is not ready), the thread asks again once a kTableRequestMs
     * after the link up: it logs kTableRequestLine, tells the sensor again
     * where to stream (control texts 3 to 5: the stop of the link up is left
     * out, so an acquisition the application started goes on) and runs \a
     * askAgain, which sends the connection's own request for the table.
     * Once \a waiting has answered false it is not asked again: a ready
     * connection stays so for the thread's life (only the link-down at its
     * end takes it back). Without it (a default transport) nothing is asked.
     * \context Before Start; both run on the transport thread.
     */
    void SetTableRequest(std::function<bool()> waiting, std::function<void()> askAgain);

protected:
    /// Tells the sensor to stop streaming here (the first two control texts
    /// again) and shuts the socket down, which ends a receive in progress.
    void WakeForStop() override;
    const char *StopLine() const override { return "Stopping the UDP thread"; }
    /**
     * \brief One datagram of length bytes to the sensor, once the link is up.
     * \return length when the platform took all of it; -1 before the link is
     * up (the control texts are sent first), while closing or stopping, or
     * when the send failed.
     */
    int SendLocked(char *data, int length) override;

private:
    /// One datagram from the bound socket, link up or not. \return as
    /// SendLocked; -1 while no bound socket is published.
    int SendOnSocket(const char *data, size_t length);
    /**
     * \brief A socket bound to the host's address and port, a new one for
     * each attempt, every failure logged with its errno; -1 once stopped.
     * \context The transport thread, before the socket is published.
     */
    int BindSocket();
    /// The receive loop; returns when stopped.
    void ReceiveLoop(int fd, char *block);
    /// The request of SetTableRequest. \context The transport thread.
    void AskForTableAgain();
    /// Sends \a texts in order on the bound socket; false at the first that fails.
    bool SendControlTexts(const std::string *texts, size_t count);

    std::function<bool()> m_fnTableWaiting;
    std::function<void()> m_fnAskForTable;
    // Held across a table request (its control texts and the connection's own
    // request) and across Stop's texts: a request either goes out whole before
    // Stop's "SetUDPSocketStart=0" or not at all, so the sensor is never told
    // to stream again after the stop. Taken before the send lock.
    std::mutex m_mtxStreamTexts;
};
