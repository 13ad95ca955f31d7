// The system module: TL information, publishing and non-publishing interface discovery,
// lost and found interfaces, TLOpenInterface's lookup, and the system registers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/EventPackets.h"
#include "tests/modules/TreeFixture.h"

using namespace GenTLCore;
using namespace GenTLCore::Fake;

namespace {

// Drives an opened system module against a fake world and checks how it lists, opens, loses and
// finds interfaces, and how its registers mirror that state. Tests edit the world's interface list
// and then run a discovery, by Update, by a register write, or by opening an unlisted ID, which
// does not publish. The system handle serves the consumer's GenTL calls, while object reaches the
// same module for port and info calls. SetUp runs no update, so a test starts with an empty list
// and must call Update before it relies on indexes or counts.
class SystemModule : public TreeFixture
{
protected:
    void SetUp() override
    {
        TreeFixture::SetUp();
        system = OpenSystem();
        object = Object<GenTLSystem>(system);
    }

    // The 0xFFFF start value exposes a successful call that wrote no count.
    uint32_t Count()
    {
        uint32_t count = 0xFFFF;
        EXPECT_EQ(consumer->TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
        return count;
    }

    // The flag starts at 7 so that an unwritten result matches neither 0 nor 1. The timeout of 100
    // is checked against the world's record in PublishingUpdateReportsChangesOnce.
    bool8_t Update()
    {
        bool8_t changed = 7;
        EXPECT_EQ(consumer->TLUpdateInterfaceList(system, &changed, 100), GC_ERR_SUCCESS);
        return changed;
    }

    uint32_t ReadWord(uint64_t address)
    {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(object->ReadPort(address, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    void WriteWord(uint64_t address, uint32_t value)
    {
        size_t size = sizeof value;
        EXPECT_EQ(object->WritePort(address, &value, &size), GC_ERR_SUCCESS);
    }
    // Cuts the register's text at its first NUL, so callers can compare against plain strings
    // whatever the register's length.
    std::string ReadText(uint64_t address, size_t length)
    {
        std::string text(length, '\0');
        size_t size = length;
        EXPECT_EQ(object->ReadPort(address, &text[0], &size), GC_ERR_SUCCESS);
        return text.c_str();
    }

    void *system = nullptr;
    SharedPtr<GenTLSystem> object;
};

TEST_F(SystemModule, TLInfoTypesAndValues)
{
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint32_t word = 0;
    size_t size = sizeof word;
    // Asked of the library, not the system, while the commands below go through the system object.
    EXPECT_EQ(library->GetLibInfo(TL_INFO_GENTL_VER_MINOR, &type, &word, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT32);
    EXPECT_EQ(word, 6u);
    // A signed variable, to match the INT32 type this command reports.
    int32_t encoding = 0;
    size = sizeof encoding;
    EXPECT_EQ(object->GetTLInfo(TL_INFO_CHAR_ENCODING, &type, &encoding, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(encoding, 1);
    char text[64] = {};
    size = sizeof text;
    EXPECT_EQ(object->GetTLInfo(3300, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "gentl_core");
    size = sizeof text;
    EXPECT_EQ(object->GetTLInfo(TL_INFO_VENDOR, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "FakeVendor");
    // Covers unknown commands on both sides of zero. The trace names the failing one, since the
    // checks share the same lines.
    for (TL_INFO_CMD bad : {11, 999, -1, 1000}) {
        SCOPED_TRACE(bad);
        size = sizeof text;
        EXPECT_EQ(object->GetTLInfo(bad, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(LastError().text, "GetTLInfo: unknown system info command requested");
    }
}

// Catches a changed flag that is always 1 (or 0), and interfaces re-created on each update.
TEST_F(SystemModule, PublishingUpdateReportsChangesOnce)
{
    std::string id;
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(consumer->TLGetInterfaceID(system, 0, id), GC_ERR_INVALID_INDEX);
    AddInterface("if0");
    AddInterface("if1");
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Count(), 2u);
    // Interfaces keep the order in which they were found, so if1 has index 1 here and moves to
    // index 0 once if0 is gone.
    ASSERT_EQ(consumer->TLGetInterfaceID(system, 1, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, InterfaceId("if1"));
    // Nothing changed since the last run, so the flag must drop back to 0.
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(world->lastInterfaceTimeoutMs, 100u);

    world->RemoveInterface("if0");
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Count(), 1u);
    ASSERT_EQ(consumer->TLGetInterfaceID(system, 0, id), GC_ERR_SUCCESS);
    EXPECT_EQ(id, InterfaceId("if1"));
}

// Catches a lost interface removed while its handle is open, or a found one kept lost.
TEST_F(SystemModule, InterfaceLostWhileOpenStaysUntilClosed)
{
    AddInterface("if0");
    AddInterface("if1");
    Update();
    void *itf = nullptr;
    ASSERT_EQ(consumer->TLOpenInterface(system, InterfaceId("if0").c_str(), &itf), GC_ERR_SUCCESS);
    SharedPtr<GenTLInterface> itfObject = Object<GenTLInterface>(itf);

    world->RemoveInterface("if0");
    // The published count falls to 1 at once, although the object behind the open handle lives on.
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Count(), 1u);
    EXPECT_TRUE(itfObject->IsLost());
    uint32_t devices = 0;
    EXPECT_EQ(consumer->IFGetNumDevices(itf, &devices), GC_ERR_SUCCESS) << "the open handle stays usable";

    ASSERT_EQ(consumer->IFClose(itf), GC_ERR_SUCCESS);
    void *again = nullptr;
    // The closed interface is still in the list and marked lost, hence access denied where an
    // unknown ID would give GC_ERR_INVALID_ID.
    EXPECT_EQ(consumer->TLOpenInterface(system, InterfaceId("if0").c_str(), &again), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(LastError().text,
              "ItfOpen: the requested interface exists in the list, but is marked as inaccessible");

    AddInterface("if0");
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Count(), 2u);
    ASSERT_EQ(consumer->TLOpenInterface(system, InterfaceId("if0").c_str(), &again), GC_ERR_SUCCESS);
    // itfObject still holds the old object, so a new one cannot happen to reuse its address and
    // make this comparison misleading.
    EXPECT_NE(Object<GenTLInterface>(again), itfObject) << "a removed interface comes back as a new object";
}

// Catches an open of an unlisted ID that publishes, or one that does not rediscover.
TEST_F(SystemModule, OpeningAnUnlistedIdDiscoversWithoutPublishing)
{
    AddInterface("if0");
    Update();
    AddInterface("late", "Late Port");
    void *itf = nullptr;
    ASSERT_EQ(consumer->TLOpenInterface(system, InterfaceId("late").c_str(), &itf), GC_ERR_SUCCESS);
    // An open takes no discovery timeout from the caller (it passes none), so the branding's value
    // is used.
    EXPECT_EQ(world->lastInterfaceTimeoutMs, branding->discoveryTimeoutMs);
    EXPECT_EQ(Count(), 1u);
    // The failed open must leave itf untouched, because the close below still needs the handle of
    // "late".
    EXPECT_EQ(consumer->TLOpenInterface(system, "nothing", &itf), GC_ERR_INVALID_ID);

    // The probe form matches through the tag, for the branding's interface keys only.
    ASSERT_EQ(consumer->IFClose(itf), GC_ERR_SUCCESS);
    EXPECT_EQ(consumer->TLOpenInterface(system, "#name#Late Port", &itf), GC_ERR_SUCCESS);
    EXPECT_EQ(Object<GenTLInterface>(itf)->GetID(), InterfaceId("late"));
    void *other = nullptr;
    // The value matches the display name, but "colour" is not an accepted key, so the open fails
    // like one for an unknown ID.
    EXPECT_EQ(consumer->TLOpenInterface(system, "#colour#Late Port", &other), GC_ERR_INVALID_ID);
}

// One unusable candidate does not fail the run: the update succeeds and publishes if1 alone.
TEST_F(SystemModule, CandidateWithoutIdentityIsSkipped)
{
    AddInterface("");
    AddInterface("if1");
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Count(), 1u);
}

// The fault: a publishing run that removed dead interfaces and then failed left the old
// count, so index lookups went past the list's end.
TEST_F(SystemModule, FailedPublishingRunKeepsTheCountWithinTheList)
{
    AddInterface("if0");
    AddInterface("if1");
    Update();
    ASSERT_EQ(Count(), 2u);
    // A non-publishing run (an open of an unknown ID) marks if0 lost, keeping the count.
    world->RemoveInterface("if0");
    void *itf = nullptr;
    ASSERT_EQ(consumer->TLOpenInterface(system, "unknown", &itf), GC_ERR_INVALID_ID);
    ASSERT_EQ(Count(), 2u);

    // The next publishing run drops if0, then a new interface cannot be made: -1021.
    AddInterface("broken");
    world->failCreateInterface.insert("broken");
    bool8_t changed = 7;
    // By now if0 has left the list, taking it from two to one, and creating "broken" fails the
    // run. The count must match the shortened list.
    EXPECT_EQ(consumer->TLUpdateInterfaceList(system, &changed, 0), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(changed, 7) << "a failed update leaves the flag alone";
    const uint32_t count = Count();
    EXPECT_LE(count, 2u);
    for (uint32_t i = 0; i < count; ++i) {
        std::string id;
        EXPECT_EQ(consumer->TLGetInterfaceID(system, i, id), GC_ERR_SUCCESS) << i;
    }
    std::string id;
    // The index equal to the count is the first one past the end and has to be refused.
    EXPECT_EQ(consumer->TLGetInterfaceID(system, count, id), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(count, 2u - 1u) << "one dead interface left the list, so one fewer is published";
    // The selector is clamped against the same count: with one interface left, 5 reads back as 0.
    WriteWord(0x10000008, 5);
    EXPECT_EQ(ReadWord(0x10000008), count - 1);
}

// Here the discovery itself fails, before its result can be applied. Even though if0 is gone from
// the world, the count stays 1 and the flag keeps its 7.
TEST_F(SystemModule, EngineFailureChangesNothing)
{
    AddInterface("if0");
    Update();
    world->discoverInterfacesError = GC_ERR_IO;
    world->RemoveInterface("if0");
    bool8_t changed = 7;
    EXPECT_EQ(consumer->TLUpdateInterfaceList(system, &changed, 0), GC_ERR_IO);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(Count(), 1u);
}

// Catches selector reads past the list and test registers that share their storage.
TEST_F(SystemModule, RegistersClampTheSelectorAndKeepTestValuesApart)
{
    AddInterface("if0");
    Update();
    // With one interface listed, 7 is clamped to index 0, and the ID register then shows if0.
    WriteWord(0x10000008, 7);
    EXPECT_EQ(ReadWord(0x10000008), 0u);
    EXPECT_EQ(ReadText(0x10000010, 128), InterfaceId("if0"));
    EXPECT_EQ(ReadWord(0x10000004), 1u);
    EXPECT_EQ(ReadWord(0x0F000000), 0u);
    EXPECT_EQ(ReadWord(0x494), 6u);

    // A value written at 0xE0000004 is read back at 0xE000000C, whereas 0xE0000008 returns what
    // was written to itself.
    WriteWord(0xE0000004, 5);
    EXPECT_EQ(ReadWord(0xE000000C), 5u);
    WriteWord(0xE0000008, 9);
    EXPECT_EQ(ReadWord(0xE0000008), 9u);
    char echo[32] = "echoed";
    char own[32] = "own";
    size_t size = 32;
    // Written first on purpose: if the echo write that follows shared this storage, "own" would be
    // overwritten. Both arrays are zero-filled past their text, so the 32-byte writes carry a
    // terminator.
    ASSERT_EQ(object->WritePort(0xE0000040, own, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(object->WritePort(0xE0000020, echo, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(0xE0000060, 32), "echoed");
    EXPECT_EQ(ReadText(0xE0000040, 32), "own");
}

TEST_F(SystemModule, UpdateRegisterUsesTheConfiguredTimeout)
{
    // No timeout has been written to 0x1000000C yet, so the branding's value applies.
    WriteWord(0x10000000, 1);
    EXPECT_EQ(world->lastInterfaceTimeoutMs, branding->discoveryTimeoutMs);
    WriteWord(0x1000000C, 0xFFFFFFFF);
    WriteWord(0x10000000, 1);
    // 0xFFFFFFFF is widened to the 64-bit all-ones value, not passed on as 4294967295
    // milliseconds.
    EXPECT_EQ(world->lastInterfaceTimeoutMs, ~uint64_t(0));
    WriteWord(0x1000000C, 250);
    // Added before the last write, so that the count also proves that the register publishes what
    // it finds.
    AddInterface("if0");
    WriteWord(0x10000000, 1);
    EXPECT_EQ(world->lastInterfaceTimeoutMs, 250u);
    EXPECT_EQ(Count(), 1u);
}

// Catches a module event whose data is not the written value.
TEST_F(SystemModule, TestRegisterFiresTheModuleEvent)
{
    void *event = nullptr;
    ASSERT_EQ(consumer->GCRegisterEvent(system, EVENT_MODULE, &event), GC_ERR_SUCCESS);
    WriteWord(0xE0000080, 0xA1B2C3D4);
    uint8_t data[64] = {};
    size_t size = sizeof data;
    ASSERT_EQ(Object<GenTLEvent>(event)->GetEventData(data, &size, 1000), GC_ERR_SUCCESS);
    // The size goes in as 64 and comes back as 12: the value's 4 bytes start at offset 8, after
    // the part that carries the event ID.
    ASSERT_EQ(size, 12u);
    EXPECT_EQ(VirtualEventId(data, size), SystemTestModuleEventId);
    uint32_t value = 0;
    // Copied bytewise because data is a plain byte buffer with no alignment promise for a
    // uint32_t.
    std::memcpy(&value, data + 8, 4);
    EXPECT_EQ(value, 0xA1B2C3D4u);
}

// The world still has if0, so the empty list comes from closing the system. TLOpen works again
// without another InitLib, since closing the system leaves the library initialized.
TEST_F(SystemModule, ReopenedSystemStartsWithAnEmptyList)
{
    AddInterface("if0");
    Update();
    ASSERT_EQ(consumer->TLClose(system), GC_ERR_SUCCESS);
    ASSERT_EQ(consumer->TLOpen(&system), GC_ERR_SUCCESS);
    EXPECT_EQ(Count(), 0u);
}

} // namespace
