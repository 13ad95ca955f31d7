#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/EventPackets.h"
#include "modules/GenTLEventImpl.h"

namespace GenTLCore {

/**
 * \brief EVENT_MODULE of a module: each item a virtual event packet (magic, 32-bit event
 * ID, payload), such as device lost 0xBBBBBB01 or the frame marker 0xDDDDDD01.
 */
class GenTLModuleEvent : public GenTLEventImpl<EventPacket>
{
public:
    /// \param maxPayloadBytes Largest payload Fire accepts.
    explicit GenTLModuleEvent(size_t maxPayloadBytes);
    ~GenTLModuleEvent() override;

    GC_ERROR GetEventDataInfo(const void *eventBuffer, size_t eventSize, EVENT_DATA_INFO_CMD command,
                              INFO_DATATYPE *type, void *outBuffer, size_t *outSize) override;
    EVENT_TYPE GetEventType() override;
    size_t GetEventSizeMax() override;
    size_t GetInfoDataSizeMax() override;

    /**
     * \brief Build a packet of \a eventId and the payload and queue it.
     * \return true when queued; false for a payload longer than the maximum or null with a
     *         non-zero size (an Error line on "Event"), an unregistered event or no memory.
     * \context Any thread (consumer register writes, the product's watchdog and
     *          acquisition threads); takes the event lock only.
     */
    bool Fire(uint32_t eventId, const void *payload, size_t payloadBytes);

protected:
    GC_ERROR CopyItemData(const EventPacket &item, void *buffer, size_t *size) override;

private:
    const uint64_t maxSize; // largest payload
};

} // namespace GenTLCore
