// The data stream module's description: stream information, buffer handling and the
// stream engine's thread control.

#include "product/tl/GenApiDescriptions.h"
#include "product/tl/ModuleDescriptionParts.h"

namespace GenTLCore {
namespace PovixTL {

namespace {

const char *const DataStreamVersionGuid = "44E11AED-A3E4-40A8-9211-1ED8C48FD10D";
// Every register below names this port, and the port node added last carries the same name; the
// two must stay equal for a register access to find its way to the module.
const char *const Port = "StreamPort";

} // namespace

// Builds the description from the top down: categories list features, features take their values
// from nodes ending in _Val, and the registers behind those sit on the port. The links are made by
// name alone, so a renamed node has to be renamed wherever it is referred to. The document is
// local, so each call produces a fresh text.
std::string BuildDataStreamXml()
{
    GenApiDocument doc(DataStreamVersionGuid);

    // Consumers browse the feature tree from Root, so a new category has to be listed here, and a
    // new feature in one of the categories, to be shown to a user.
    doc.Add(GenApiNode(GenApiKind::Category, "Root")
                .Standard()
                .Beginner()
                .Feature("StreamInformation")
                .Feature("BufferHandlingControl")
                .Feature("StreamEngineControl"));
    doc.Add(GenApiNode(GenApiKind::Category, "StreamInformation")
                .Standard()
                .Tip("Category that contains all Stream Information features of the Data Stream module.")
                .Display("Stream Information")
                .Expert()
                .Feature("StreamID")
                .Feature("StreamType"));
    doc.Add(GenApiNode(GenApiKind::Category, "BufferHandlingControl")
                .Standard()
                .Tip("Contains all features of the Data Stream module that control the used buffers.")
                .Display("Buffer Handling Control")
                .Beginner()
                .Feature("StreamAnnouncedBufferCount")
                .Feature("StreamBufferHandlingMode")
                .Feature("StreamAnnounceBufferMinimum")
                .Feature("PayloadSize"));
    doc.Add(GenApiNode(GenApiKind::Category, "StreamEngineControl")
                .Custom()
                .Tip("Contains all features for detailed control of the streaming engine.")
                .Display("Stream Engine Control")
                .Guru()
                .Feature("StreamThreadSchedulingPolicy")
                .Feature("StreamThreadPriority")
                .Feature("StreamThreadApplyPriority")
                .Feature("StreamAuxiliaryBufferCount"));

    doc.Add(GenApiNode(GenApiKind::String, "StreamID")
                .Standard()
                .Tip("Device unique ID for the data stream, e.")
                .Desc("Device unique ID for the data stream, e.g. a GUID.")
                .Display("Stream ID")
                .Expert()
                .RO()
                .Value("StreamID_Val"));
    // The shared helper supplies this node from its name, display name and tip; unlike the other
    // features here, it has no register added under its own name below.
    doc.Add(TypeEnumeration("StreamType", "Stream Type", "Transport layer type of the Data Stream."));
    doc.Add(GenApiNode(GenApiKind::Integer, "StreamAnnouncedBufferCount")
                .Standard()
                .Tip("Number of announced (known) buffers on this stream.")
                .More("This value is volatile. It may change if additional buffers are announced and/or buffers are "
                      "revoked by the GenTL Consumer.")
                .Display("Stream Announced Buffer Count")
                .Expert()
                .RO()
                .Value("StreamAnnouncedBufferCount_Val"));
    // The mode is locked while StreamAcquisitionActive_Val reads nonzero, so it can be changed
    // only between acquisitions. The entries' constants are the numbers exchanged with the
    // register: choosing NewestOnly writes 2 to StreamBufferHandlingMode_Val. They must therefore
    // agree with what the module behind the port understands.
    doc.Add(GenApiNode(GenApiKind::Enumeration, "StreamBufferHandlingMode")
                .Standard()
                .Tip("Available buffer handling modes of this Data Stream.")
                .Display("Stream Buffer Handling Mode")
                .Beginner()
                .Locked("StreamAcquisitionActive_Val")
                .Streamable()
                .Entry(GenApiNode(GenApiKind::EnumEntry, "OldestFirst")
                           .Standard()
                           .Tip("The application always gets the acquired buffers first-in first-out (oldest first), "
                                "no buffers are overwriten.")
                           .More("When a new data is acquired and there are no queued buffers, the data is dropped.")
                           .Display("Oldest First")
                           .Const("0"))
                .Entry(GenApiNode(GenApiKind::EnumEntry, "OldestFirstOverwrite")
                           .Standard()
                           .Tip("The application always gets the acquired buffers first-in first-out (oldest first), "
                                "while oldest buffers might be overwrittedn by new data.")
                           .Desc("The application always gets the acquired buffers first-in first-out (oldest "
                                 "first). When a new data is acquired and there are no queued buffers, the new data "
                                 "will overwrite the oldest buffer in the output queue.")
                           .Display("Oldest First Overwrite")
                           .Const("1"))
                .Entry(GenApiNode(GenApiKind::EnumEntry, "NewestOnly")
                           .Standard()
                           .Tip("The application always gets the the newest acquired buffer.")
                           .Desc("The application always gets the the newest buffer. Whenever a new buffer is "
                                 "acquired, the previous not yet delivered one(s) are discared and internally "
                                 "requeued.")
                           .Display("Newest Only")
                           .Const("2"))
                .Value("StreamBufferHandlingMode_Val"));
    doc.Add(GenApiNode(GenApiKind::Integer, "StreamAnnounceBufferMinimum")
                .Standard()
                .Tip("Minimal number of buffers to announce to enable selected buffer handling mode.")
                .Display("Stream Announce Buffer Minimum")
                .Expert()
                .RO()
                .Value("StreamAnnounceBufferMinimum_Val"));
    // Available only while ModifiesPayload_Val reads nonzero. When it reads zero, the consumer
    // finds no usable payload size here and has to take the remote device's.
    doc.Add(GenApiNode(GenApiKind::Integer, "PayloadSize")
                .Standard()
                .Tip("Size of the expected data in bytes.")
                .More("Note that this feature \"overwrites\" the PayloadSize of the remote device, see "
                      "corresponding sections of the GenICam GenTL standard")
                .Display("Payload Size")
                .Expert()
                .Available("ModifiesPayload_Val")
                .RO()
                .Value("PayloadSize_Val")
                .Unit("Byte"));
    // Shown as implemented only where StreamThreadSchedulingPolicy_Impl is nonzero, so a system
    // without a choice of policy can hide this feature while the priority below stays, which has
    // no such condition.
    doc.Add(GenApiNode(GenApiKind::Integer, "StreamThreadSchedulingPolicy")
                .Custom()
                .Tip("Scheduling policy of the stream handling thread.")
                .More("Expressed as pure number expressing the scheduling policy on given system.")
                .Display("Stream Thread Scheduling Policy")
                .Guru()
                .Implemented("StreamThreadSchedulingPolicy_Impl")
                .Streamable()
                .Value("StreamThreadSchedulingPolicy_Val")
                .Representation("PureNumber"));
    doc.Add(GenApiNode(GenApiKind::Integer, "StreamThreadPriority")
                .Custom()
                .Tip("Priority of the stream handling thread.")
                .More("Expressed as pure number expressing the priority on given system.")
                .Display("Stream Thread Priority")
                .Guru()
                .Streamable()
                .Value("StreamThreadPriority_Val")
                .Representation("PureNumber"));
    // Executing the command writes 1 to its register. It is write-only and, unlike the policy and
    // the priority, not streamable, so a stored set of features carries those two values but not
    // the act of applying them.
    doc.Add(GenApiNode(GenApiKind::Command, "StreamThreadApplyPriority")
                .Custom()
                .Tip("Applies thread priority parameter(s).")
                .Desc("Applies thread priority parameter(s) and triggers re-read of the actual values.")
                .Display("Stream Thread Apply Priority")
                .Guru()
                .WO()
                .Value("StreamThreadApplyPriority_Val")
                .CommandValue("1"));
    // Locked during acquisition like the handling mode. Both limits are included: 0 asks for no
    // auxiliary buffers and 20 is the most a consumer can set.
    doc.Add(GenApiNode(GenApiKind::Integer, "StreamAuxiliaryBufferCount")
                .Custom()
                .Tip("Number of auxiliary buffers the acquisition engine will allocate to keep the stream going "
                     "when not enough user buffers is available.")
                .Desc("Number of auxiliary buffers the acquisition engine will allocate to keep the stream going "
                      "when no user buffers are available.")
                .Display("Stream Auxiliary Buffer Count")
                .Guru()
                .Locked("StreamAcquisitionActive_Val")
                .Streamable()
                .Value("StreamAuxiliaryBufferCount_Val")
                .Min("0")
                .Max("20"));
    // These commands belong with the AddPersistenceRegisters call further down; keep the two calls
    // together when changing either.
    AddPersistenceCommands(doc);

    // From here on come the registers behind the features. Their addresses are an agreement with
    // the code that answers reads and writes on the port, so neither side can move one alone. The
    // ID takes 128 bytes from address 0, that is 0x0 to 0x7F, and a longer ID does not fit.
    doc.Add(StringRegNode("StreamID_Val", 0x0, 128, "RO", Port));
    // Announcing and revoking buffers changes the count without any write through this
    // description, so a cached value would go stale. Besides not being cached, it is polled every
    // 10000 ms, which lets a consumer that polls the node map notice changes.
    doc.Add(IntRegNode("StreamAnnouncedBufferCount_Val", 0x10000000, "RO", Port)
                .Cachable("NoCache")
                .PollingTime(10000));
    doc.Add(IntRegNode("StreamAnnounceBufferMinimum_Val", 0x10000004, "RO", Port));
    doc.Add(IntRegNode("StreamBufferHandlingMode_Val", 0x10000008, "RW", Port));
    // Not cached because two features take their lock from it: an old 0 kept after acquisition
    // starts would leave the handling mode and the auxiliary buffer count writable.
    doc.Add(IntRegNode("StreamAcquisitionActive_Val", 0x1000000C, "RO", Port).Cachable("NoCache"));
    doc.Add(IntRegNode("ModifiesPayload_Val", 0x10000010, "RO", Port));
    // Read afresh each time, since the expected size can change between two reads and a consumer
    // allocates its buffers by it.
    doc.Add(IntRegNode("PayloadSize_Val", 0x10000014, "RO", Port).Cachable("NoCache"));
    // The prefix "Stream" has to match the start of the thread feature names above, which refer to
    // these registers. The block begins at 0x20000000 and the auxiliary buffer count follows at
    // 0x20000010, so it has 16 bytes to fill before the two would overlap.
    AddThreadPriorityRegisters(doc, "Stream", 0x20000000, Port);
    doc.Add(IntRegNode("StreamAuxiliaryBufferCount_Val", 0x20000010, "RW", Port));
    doc.Add(IntRegNode("MagicReadZero_Val", 0x0F000000, "RO", Port));
    AddPersistenceRegisters(doc, Port);

    // Closes the chain from feature to register to port; the second argument is the module's name
    // for readers.
    doc.Add(ModulePort(Port, "Data Stream"));
    return doc.Text();
}

} // namespace PovixTL
} // namespace GenTLCore
