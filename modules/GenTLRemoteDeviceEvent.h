#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "modules/EventPackets.h"
#include "modules/GenTLEventImpl.h"

namespace GenTLCore {

/**
 * \brief EVENT_REMOTE_DEVICE of a local device: each item one device event packet.
 *
 * The kinds (GigE Vision, USB3 Vision, the framework's virtual packets) say which bytes
 * form a packet, whether it must be split into one packet per event, and where the event
 * ID and value lie. Packets come from the device (through the product's message channel)
 * and, for GetEventDataInfo, back from the consumer: both are checked before any read.
 */
class GenTLRemoteDeviceEvent : public GenTLEventImpl<EventPacket>
{
public:
    GenTLRemoteDeviceEvent();
    ~GenTLRemoteDeviceEvent() override = 0;

    GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize, EVENT_DATA_INFO_CMD command,
                              INFO_DATATYPE *type, void *outBuffer, size_t *outSize) override;
    EVENT_TYPE GetEventType() override;

    /**
     * \brief Whether the bytes form a packet this kind accepts.
     * \param single Accept only a packet that carries exactly one event.
     */
    virtual bool ValidatePacket(const void *packet, size_t size, bool single) = 0;
    /**
     * \brief Split a packet that carries several events.
     * \return false when it needs no splitting; true after appending one single-event
     *         packet per event to \a out. \throws std::bad_alloc
     */
    virtual bool SplitPacket(const void *packet, size_t size, EventPacketList &out) = 0;
    /// The event identifier of a validated packet.
    virtual uint16_t GetEventID(const void *packet, size_t size) = 0;
    /// Offset and length of EVENT_DATA_VALUE in a validated packet.
    virtual std::pair<size_t, size_t> GetValueLocation(const void *packet, size_t size) = 0;

    /**
     * \brief Validate, split when needed and queue one packet per event.
     * \return true when every packet was queued; false for a refused packet (an Error line
     *         on "Event"), an unregistered event or no memory. Split packets are queued in
     *         order up to the first that fails.
     * \context Any thread (the product's message channel); takes the event lock only.
     */
    bool FirePacket(const void *packet, size_t size);
    /// Validate as a single-event packet and queue a copy.
    bool FireSinglePacket(const void *packet, size_t size);

    /// Replaces maxSize (the GEV and U3V kinds reject every packet while it is 0).
    void SetMaxSize(size_t size);

protected:
    GC_ERROR CopyItemData(const EventPacket &item, void *buffer, size_t *size) override;

    uint64_t GetMaxSize() const;

private:
    // Largest packet (GEV, U3V) or payload (virtual) accepted. Atomic: SetMaxSize may meet
    // a fire on another thread, and validation reads it without the event lock.
    std::atomic<uint64_t> maxSize{0};
};

} // namespace GenTLCore
