// Device event packets and consumer event buffers are untrusted bytes: every check,
// split and read-back must stay inside them, and every packet split from an accepted one
// must itself be accepted as a single event.
//
// Input: one control byte (bits 0-1 packet maximum, bit 2 extended-ID flag forced), then
// the packet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/EventPackets.h"
#include "modules/GenTLErrorEvent.h"
#include "modules/GenTLFeatureChangeEvent.h"
#include "modules/GenTLFeatureInvalidateEvent.h"
#include "modules/GenTLModuleEvent.h"
#include "modules/GenTLRemoteDeviceEventGEV.h"
#include "modules/GenTLRemoteDeviceEventU3V.h"
#include "modules/GenTLVirtualRemoteDeviceEvent.h"

using namespace GenTLCore;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckGevSplit(const uint8_t *packet, size_t size, uint64_t maxSize)
{
    const bool valid = IsValidGevEventPacket(packet, size, maxSize, false);
    const bool single = IsValidGevEventPacket(packet, size, maxSize, true);
    Check(!single || valid);

    EventPacketList singles;
    const bool split = SplitGevEventPacket(packet, size, singles);
    Check(split || singles.empty());
    if (!valid)
        return;
    Check(split == !single);
    // EVENTDATA_CMD items carry their own sizes, so each single is one whole event;
    // EVENT_CMD items after the first are checked only when fired on their own.
    const bool selfSized = packet[3] == uint8_t(kGevEventDataCmd);
    uint64_t itemBytes = 0;
    for (const EventPacket &p : singles) {
        Check(p.size() >= kGevHeaderBytes && p.size() <= size);
        Check(std::memcmp(p.data(), packet, 4) == 0);
        if (selfSized)
            Check(IsValidGevEventPacket(p.data(), p.size(), maxSize, true));
        itemBytes += p.size() - kGevHeaderBytes;
    }
    if (split)
        Check(itemBytes == size - kGevHeaderBytes);
}

// Reads every data-info command back from the bytes as a consumer could pass them.
void ReadBack(GenTLEvent &event, const uint8_t *bytes, size_t size)
{
    for (EVENT_DATA_INFO_CMD command = 0; command <= 3; ++command) {
        uint8_t out[2048];
        size_t outSize = sizeof out;
        INFO_DATATYPE type = 0;
        event.GetEventDataInfo(bytes, size, command, &type, out, &outSize);
        outSize = 3; // too small for most answers
        event.GetEventDataInfo(bytes, size, command, &type, out, &outSize);
    }
}

void Drain(GenTLEvent &event)
{
    static std::vector<uint8_t> out(70000); // larger than any packet the input can carry
    for (;;) {
        size_t outSize = out.size();
        if (event.GetEventData(out.data(), &outSize, 0) != GC_ERR_SUCCESS)
            break;
        ReadBack(event, out.data(), outSize);
    }
    // Nothing may stay behind: a stuck head would mean an item no buffer can take.
    size_t left = 0;
    INFO_DATATYPE type = 0;
    size_t leftSize = sizeof left;
    event.GetEventInfo(EVENT_NUM_IN_QUEUE, &type, &left, &leftSize);
    Check(left == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint64_t kMaxSizes[] = {0, 24, 576, 65535};
    const uint64_t maxSize = kMaxSizes[data[0] & 3];
    std::vector<uint8_t> packet(data + 1, data + size);
    if ((data[0] & 4) && packet.size() > 1)
        packet[1] |= kGevExtendedIdFlag;

    CheckGevSplit(packet.data(), packet.size(), maxSize);
    IsValidU3vEventPacket(packet.data(), packet.size(), maxSize);
    IsValidVirtualEventPacket(packet.data(), packet.size(), maxSize, kMaxRemoteDeviceEventId);

    static GenTLRemoteDeviceEventGEV gev;
    static GenTLRemoteDeviceEventU3V u3v;
    static GenTLVirtualRemoteDeviceEvent virt(64);
    static GenTLModuleEvent module(64);
    static GenTLErrorEvent error;
    static GenTLFeatureInvalidateEvent invalidate;
    static GenTLFeatureChangeEvent change;
    static bool opened = false;
    if (!opened) {
        GenTLEvent *all[] = {&gev, &u3v, &virt, &module, &error, &invalidate, &change};
        for (GenTLEvent *e : all)
            e->OnOpen();
        opened = true;
    }
    gev.SetMaxSize(maxSize);
    u3v.SetMaxSize(maxSize);

    GenTLRemoteDeviceEvent *remotes[] = {&gev, &u3v, &virt};
    for (GenTLRemoteDeviceEvent *remote : remotes) {
        remote->FirePacket(packet.data(), packet.size());
        Drain(*remote);
        ReadBack(*remote, packet.data(), packet.size());
    }
    if (packet.size() >= 4) {
        uint32_t id;
        std::memcpy(&id, packet.data(), 4);
        module.Fire(id, packet.data() + 4, packet.size() - 4);
        Drain(module);
    }
    GenTLEvent *consumerOnly[] = {&module, &error, &invalidate, &change};
    for (GenTLEvent *event : consumerOnly)
        ReadBack(*event, packet.data(), packet.size());
    return 0;
}
