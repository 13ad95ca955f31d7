// The five GenApi descriptions as texts: the schema, the conventions they share, their
// references, the remote device's inventory and register nodes, the enumerations' entries,
// and, served by the framework's modules under the product branding, their register nodes
// and port URL information.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/GenTLRegMapPort.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "product/tl/GenApiDescriptions.h"
#include "product/tl/Sha1.h"
#include "tests/genapi/GenApiText.h"
#include "tests/product/tl/EnumerationDomains.h"
#include "tests/product/tl/ProductBrandedTree.h"
#include "product/tl/ProductModuleRegisters.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::Testing;

namespace {

// One GenApi text and the name of the Port node that its module's own registers lie on. The text
// is a pointer to member, so a row only says which string to take; TextOf applies it to the text
// set when a test runs.
struct Description {
    const char *module;
    const std::string GenApiTextSet::*text;
    const char *port;
};

// The loops over all descriptions take their rows from here. A further row also changes the number
// of distinct VersionGuids that FollowTheSharedConventions expects.
const Description kDescriptions[] = {
    {"system", &GenApiTextSet::SystemXml, "TLPort"},
    {"interface", &GenApiTextSet::InterfaceXml, "InterfacePort"},
    {"local device", &GenApiTextSet::LocalDeviceXml, "DevicePort"},
    {"data stream", &GenApiTextSet::DataStreamXml, "StreamPort"},
    {"remote device", &GenApiTextSet::RemoteDeviceXml, "Device"},
};

// Gives a reference into the set that GenApiTexts() returns, without copying the text.
const std::string &TextOf(const Description &d)
{
    return GenApiTexts().*d.text;
}

// Puts each item on a line of its own. An empty list gives an empty string, so comparing the
// result with "" both tests for no findings and prints the names when there are some.
std::string Joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += item + "\n";
    return out;
}

// Addresses are compared in this form so that a failure prints them in hexadecimal: 255 becomes
// "0xFF". The longest result is "0x" with 16 digits and the terminator, 19 characters, which fits
// the buffer.
std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

TEST(GenApiDescriptions, ValidateAgainstTheGenApiSchema)
{
    for (const Description &d : kDescriptions) {
        SCOPED_TRACE(d.module);
        const SchemaCheck check = ValidateAgainstGenApiSchema(TextOf(d));
        // The skip returns from the whole test, so the descriptions after this one are not
        // validated either. It is tested before the validity, since a check that did not run has
        // no verdict to judge.
        if (check.skipped)
            GTEST_SKIP() << check.output;
        EXPECT_TRUE(check.valid) << check.output;
    }
}

// The root element, its attribute order and layout, and the plain-text rules every text
// follows; the digest covers every byte, so these are what consumers hash.
TEST(GenApiDescriptions, FollowTheSharedConventions)
{
    // The order matters here, not only the presence: the loop below expects the n-th attribute on
    // the n-th line of the text.
    const char *const attributeOrder[] = {
        "xmlns", "xmlns:xsi", "xsi:schemaLocation", "ModelName", "VendorName", "ToolTip", "StandardNameSpace",
        "SchemaMajorVersion", "SchemaMinorVersion", "SchemaSubMinorVersion", "MajorVersion", "MinorVersion",
        "SubMinorVersion", "ProductGuid", "VersionGuid",
    };
    // The attributes whose values are the same in all five texts. The two GUIDs are left out
    // because they are compared across the texts after the loop.
    const std::map<std::string, std::string> fixedAttributes = {
        {"xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
        {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"xsi:schemaLocation",
         "http://www.genicam.org/GenApi/Version_1_1 http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd"},
        {"ModelName", "Velmoq"},
        {"VendorName", "Tarvik"},
        {"ToolTip", ""},
        {"StandardNameSpace", "None"},
        {"SchemaMajorVersion", "1"},
        {"SchemaMinorVersion", "1"},
        {"SchemaSubMinorVersion", "0"},
        {"MajorVersion", "1"},
        {"MinorVersion", "0"},
        {"SubMinorVersion", "0"},
    };
    // Both sets outlive the loop and collect one value per text. Equal values collapse, so their
    // final sizes tell how many different GUIDs there are.
    std::set<std::string> productGuids;
    std::set<std::string> versionGuids;
    for (const Description &d : kDescriptions) {
        SCOPED_TRACE(d.module);
        const std::string &text = TextOf(d);
        EXPECT_EQ(text.rfind("<RegisterDescription xmlns=", 0), 0u) << "no declaration before the root";
        const std::string end = "</RegisterDescription>\n";
        // This has to stop the test when it fails: with a shorter text the subtraction in the next
        // check would wrap around, as the sizes are unsigned.
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find("<?xml"), std::string::npos);
        EXPECT_EQ(text.find("<!--"), std::string::npos);
        // Rejects NUL and 127 as well as non-ASCII bytes. A byte above 127 is negative where char
        // is signed and too large where it is not, so both kinds of platform refuse it.
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 127; })) << "ASCII only";

        // One attribute per line, each after the first under it (21 blanks), in order.
        size_t line = 0;
        for (const char *attribute : attributeOrder) {
            // The offset 0 marks the first attribute, which shares its line with the element name.
            // "<RegisterDescription " is 21 characters long, hence the 21 blanks that align the
            // other attributes under it.
            const std::string start = line == 0 ? std::string("<RegisterDescription ") : std::string(21, ' ');
            // The 2 counts the equals sign and the opening quote. For xmlns the compared piece is
            // 21 + 5 + 2 = 28 characters; the attribute's value is not looked at here.
            EXPECT_EQ(text.compare(line, start.size() + std::strlen(attribute) + 2,
                                   start + attribute + "=\""),
                      0)
                << attribute;
            // Moves to the start of the next line. After the last attribute this is the line below
            // the opening tag, which the check after the loop expects to be empty.
            line = text.find('\n', line) + 1;
        }
        EXPECT_EQ(text[line], '\n') << "an empty line after the root's opening tag";

        const GenApiText parsed(text);
        ASSERT_TRUE(parsed.Ok()) << parsed.Error();
        // A missing attribute makes at() throw, which GoogleTest reports as a failure of this
        // test.
        for (const auto &a : fixedAttributes)
            EXPECT_EQ(parsed.RootAttributes().at(a.first), a.second) << a.first;
        productGuids.insert(parsed.RootAttributes().at("ProductGuid"));
        versionGuids.insert(parsed.RootAttributes().at("VersionGuid"));
    }
    EXPECT_EQ(productGuids.size(), 1u) << "one ProductGuid for all five";
    // Two texts with the same VersionGuid would leave 4 in the set.
    EXPECT_EQ(versionGuids.size(), 5u) << "a VersionGuid of its own for each";
}

TEST(GenApiDescriptions, EveryReferenceNamesANodeOfTheSameText)
{
    for (const Description &d : kDescriptions) {
        SCOPED_TRACE(d.module);
        const GenApiText parsed(TextOf(d));
        ASSERT_TRUE(parsed.Ok()) << parsed.Error();
        // A reference is looked up within its own text only, so a node that exists just in another
        // module's description does not resolve it.
        EXPECT_EQ(Joined(parsed.UnresolvedReferences()), "");
        EXPECT_EQ(Joined(parsed.DuplicateNames()), "");
    }
}

// Every register node lies on the module's port or on one of the text's event and chunk
// ports, and is little-endian where the kind has a byte order.
TEST(GenApiDescriptions, RegisterNodesNameTheirPortsAndByteOrder)
{
    for (const Description &d : kDescriptions) {
        SCOPED_TRACE(d.module);
        const GenApiText parsed(TextOf(d));
        for (const GenApiRegisterNode &r : parsed.RegisterNodes()) {
            SCOPED_TRACE(r.name);
            const GenApiTextNode *port = parsed.Find(r.port);
            // Checked fatally because the port node is dereferenced right after.
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->kind, "Port");
            // A register outside the module's own port is accepted only if its port carries an
            // EventID or a ChunkID; a plain second port fails.
            if (r.port != d.port) {
                EXPECT_TRUE(port->Has("EventID") || port->Has("ChunkID")) << "a second port serves events or chunks";
            }
            // Only these two kinds are numbers with a byte order; string and raw register nodes
            // are not asked for one.
            if (r.kind == "IntReg" || r.kind == "FloatReg") {
                EXPECT_EQ(r.endianess, "LittleEndian");
            }
        }
    }
}

TEST(RemoteDeviceDescription, NodeInventory)
{
    const GenApiText parsed(GenApiTexts().RemoteDeviceXml);
    ASSERT_TRUE(parsed.Ok()) << parsed.Error();
    // The whole map is compared, so a kind that is new or gone fails just as a changed count does.
    // Adding a node means raising the count of its kind and the total below, which is the sum of
    // these counts: 11 + 43 + 38 + ... + 5 = 259.
    const std::map<std::string, int> expected = {
        {"Category", 11}, {"Integer", 43},   {"Enumeration", 38}, {"Float", 15},    {"Command", 9},
        {"Boolean", 8},   {"String", 7},     {"IntSwissKnife", 13}, {"SwissKnife", 1}, {"IntReg", 84},
        {"FloatReg", 16}, {"StringReg", 7},  {"Register", 2},     {"Port", 5},
    };
    EXPECT_EQ(parsed.CountByKind(), expected);
    EXPECT_EQ(parsed.Nodes().size(), 259u);
}

// The register nodes are generated from the register table; this guards the generator:
// each node on the device port equals its table entry, and each entry has exactly one node.
TEST(RemoteDeviceDescription, RegisterNodesEqualTheRegisterTableBothWays)
{
    const GenApiText parsed(GenApiTexts().RemoteDeviceXml);
    ASSERT_TRUE(parsed.Ok()) << parsed.Error();
    // Index of the register table by node name. Two entries with the same name would share one
    // slot, and the final count of seen nodes would then fall short of the table's size.
    std::map<std::string, const RemoteDeviceRegister *> table;
    for (const RemoteDeviceRegister &r : RemoteDeviceRegisterTable)
        table[r.nodeName] = &r;
    std::set<std::string> seen;
    for (const GenApiRegisterNode &node : parsed.RegisterNodes()) {
        // Registers on the event and chunk ports have no entry in the table and are passed over.
        if (node.port != "Device")
            continue;
        SCOPED_TRACE(node.name);
        // Must be fatal and come before the lookups with []: for an unknown name, operator[] would
        // insert a null pointer that the next lines dereference.
        ASSERT_EQ(table.count(node.name), 1u) << "a register node the table does not have";
        EXPECT_TRUE(seen.insert(node.name).second) << "two nodes for one register";
        const RegisterDescriptor &d = table[node.name]->descriptor;
        EXPECT_EQ(Hex(node.address), Hex(d.address));
        // Any access other than read-only or write-only counts as "RW" here, unlike in AccessWord,
        // which has a word of its own for the rest.
        const char *access = d.access == RegAccessRO ? "RO" : d.access == RegAccessWO ? "WO" : "RW";
        EXPECT_EQ(node.access, access);
        // The register's type decides which node kind, length and sign the description must show.
        // Numbers are 4 bytes wide, while a string takes its length from the table.
        switch (d.type) {
        case RegTypeUInt32:
        case RegTypeInt32:
            EXPECT_EQ(node.kind, "IntReg");
            EXPECT_EQ(node.length, 4u);
            EXPECT_EQ(node.sign, d.type == RegTypeInt32 ? "Signed" : "Unsigned");
            break;
        case RegTypeFloat32:
            EXPECT_EQ(node.kind, "FloatReg");
            EXPECT_EQ(node.length, 4u);
            break;
        case RegTypeString:
            EXPECT_EQ(node.kind, "StringReg");
            EXPECT_EQ(node.length, d.length);
            break;
        case RegTypeRaw:
            // A block of variable size: its current length is a register of the table.
            EXPECT_EQ(node.kind, "Register");
            EXPECT_EQ(d.variableSize, 1);
            // The length node is itself looked up in the table, fatally for the same reason as
            // above, and must be a 32-bit unsigned register. The raw node's own fixed length is
            // not compared.
            ASSERT_EQ(table.count(node.lengthNode), 1u) << node.lengthNode;
            EXPECT_EQ(table[node.lengthNode]->descriptor.type, RegTypeUInt32);
            break;
        // A type without a case above fails the test, so a table entry of a new type needs its
        // node rules written here first.
        default:
            ADD_FAILURE() << "type " << d.type;
        }
    }
    // Closes the other direction: each node seen is in the table and is counted once, so equal
    // sizes leave no entry without a node.
    EXPECT_EQ(seen.size(), RemoteDeviceRegisterCount) << "every table entry has its node";
}

// A value of the register without an entry makes a consumer's read of the feature fail.
TEST(GenApiDescriptions, EnumerationsHaveAnEntryForEveryValueOfTheirRegister)
{
    // One description with its list of domains; a domain names an enumeration, the register node
    // behind it and the values that register can hold.
    struct Case {
        const char *module;
        const std::string GenApiTextSet::*text;
        const std::vector<EnumerationDomain> &domains;
    };
    const Case cases[] = {
        {"interface", &GenApiTextSet::InterfaceXml, InterfaceEnumerationDomains()},
        {"local device", &GenApiTextSet::LocalDeviceXml, LocalDeviceEnumerationDomains()},
        {"data stream", &GenApiTextSet::DataStreamXml, DataStreamEnumerationDomains()},
        {"remote device", &GenApiTextSet::RemoteDeviceXml, RemoteDeviceEnumerationDomains()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        const GenApiText parsed(GenApiTexts().*c.text);
        std::set<std::string> covered;
        for (const EnumerationDomain &domain : c.domains) {
            SCOPED_TRACE(domain.enumeration);
            const GenApiTextNode *node = parsed.Find(domain.enumeration);
            ASSERT_NE(node, nullptr);
            // The enumeration must point straight at the register the domain was written for;
            // otherwise its values would be checked against the wrong register.
            EXPECT_EQ(node->Child("pValue"), domain.registerNode);
            const std::vector<int64_t> entries = parsed.EntryValues(domain.enumeration);
            // The check goes one way. With register values 0, 1 and 2, entries 0, 1, 2 and 5 pass,
            // while entries 0 and 1 fail with "no entry for 2".
            for (int64_t value : domain.values)
                EXPECT_NE(std::find(entries.begin(), entries.end(), value), entries.end()) << "no entry for " << value;
            covered.insert(domain.enumeration);
        }
        // The table must know every enumeration that reads a register.
        for (const GenApiTextNode &node : parsed.Nodes()) {
            // An enumeration without a pValue has no register behind it, so it needs no domain.
            if (node.kind != "Enumeration" || !node.Has("pValue"))
                continue;
            const GenApiTextNode *target = parsed.Find(node.Child("pValue"));
            // Only a pValue that leads directly to an IntReg demands a domain. One that leads to a
            // node of another kind, such as a computed value, is not followed further.
            if (target != nullptr && target->kind == "IntReg") {
                EXPECT_EQ(covered.count(node.name), 1u) << node.name << " reads a register the table does not cover";
            }
        }
    }
}

namespace {

// What the register comparison needs for one module: the text, its port node's name, the register
// map the module serves and the product's own registers in it. The pointers are borrowed from the
// fixture and hold only while its tree is open.
struct ModuleCase {
    const char *module;
    const std::string GenApiTextSet::*text;
    const char *port;
    GenTLRegisterMap *map;
    std::vector<ProductRegister> productRegisters;
    GenTLPort *modulePort;
};

// The word a description uses for an access. A register with none of the three gives "NA", which
// then fails against a node that says "RO", "WO" or "RW".
const char *AccessWord(RegisterAccess access)
{
    switch (access) {
    case RegAccessRO: return "RO";
    case RegAccessWO: return "WO";
    case RegAccessRW: return "RW";
    default: return "NA";
    }
}

} // namespace

class ModuleDescriptions : public ProductBrandedTree
{
protected:
    // The base set-up runs first, then the tree is opened, because Cases() and the URL test take
    // the module pointers from the fixture's members.
    void SetUp() override
    {
        ProductBrandedTree::SetUp();
        OpenTree();
    }

    // Call it only after SetUp: the pointers are read at the time of the call. The system and the
    // data stream have no registers of the product's own, so their lists are empty.
    std::vector<ModuleCase> Cases()
    {
        return {
            {"system", &GenApiTextSet::SystemXml, "TLPort", system.Get(), {}, system.Get()},
            {"interface", &GenApiTextSet::InterfaceXml, "InterfacePort", itf.Get(),
             {std::begin(kInterfaceProductRegisters), std::end(kInterfaceProductRegisters)}, itf.Get()},
            {"local device", &GenApiTextSet::LocalDeviceXml, "DevicePort", device.Get(),
             {std::begin(kLocalDeviceProductRegisters), std::end(kLocalDeviceProductRegisters)}, device.Get()},
            {"data stream", &GenApiTextSet::DataStreamXml, "StreamPort", stream.Get(), {}, stream.Get()},
        };
    }
};

// Each register node on a module's port is a register the port really answers, with the
// node's address, length, access and sign; and each register the module declares has a
// node (except the description's own text, and the system's test registers, which the
// description leaves out on purpose). The product's own registers also carry the node
// names of their table.
TEST_F(ModuleDescriptions, RegisterNodesAreRegistersOfTheModulesPort)
{
    for (const ModuleCase &c : Cases()) {
        SCOPED_TRACE(c.module);
        const GenApiText parsed(GenApiTexts().*c.text);
        ASSERT_TRUE(parsed.Ok()) << parsed.Error();
        // Addresses of the nodes on this module's port, gathered in the first loop and used after
        // it to find registers that no node describes.
        std::set<uint64_t> described;
        for (const GenApiRegisterNode &node : parsed.RegisterNodes()) {
            if (node.port != c.port)
                continue;
            SCOPED_TRACE(node.name);
            described.insert(node.address);
            // Stays null for a register that comes from the framework; the node is then compared
            // with the module's map alone.
            const ProductRegister *product = nullptr;
            for (const ProductRegister &p : c.productRegisters) {
                if (p.descriptor.address == node.address)
                    product = &p;
            }
            if (product != nullptr) {
                EXPECT_STREQ(product->nodeName, node.name.c_str());
                // The product's registers are taken as unsigned numbers of 8 or 4 bytes. A
                // register of another sort in those tables would need its own length and sign rule
                // here.
                const uint64_t length = product->descriptor.type == RegTypeUInt64 ? 8 : 4;
                EXPECT_EQ(node.length, length);
                EXPECT_EQ(node.access, AccessWord(static_cast<RegisterAccess>(product->descriptor.access)));
                EXPECT_EQ(node.sign, "Unsigned");
            }
            const Register *found = nullptr;
            // Searches what the module really serves, not the product's table, so a table entry
            // that never reached the map is noticed. Entries that are not real registers are
            // ignored, even at the same address.
            for (const auto &r : c.map->GetRegisters()) {
                if (r->IsRealRegister() && r->address == node.address)
                    found = r.get();
            }
            ASSERT_NE(found, nullptr) << "no register of the port at " << Hex(node.address);
            EXPECT_EQ(found->length, node.length);
            EXPECT_EQ(node.access, AccessWord(found->access));
            // Two sorts of node are provided for: an IntReg over a number and anything else over a
            // string. A FloatReg or raw node on a module's port would therefore fail the string
            // check.
            if (node.kind == "IntReg") {
                const bool isSigned = found->type == RegTypeInt32 || found->type == RegTypeInt64;
                EXPECT_EQ(node.sign, isSigned ? "Signed" : "Unsigned");
                EXPECT_NE(found->type, RegTypeString);
            } else {
                EXPECT_EQ(found->type, RegTypeString);
            }
        }
        for (const auto &r : c.map->GetRegisters()) {
            // The range includes both ends, eight ids in all. The address 0xF0000000 skipped below
            // is where the port serves the description text itself, as the URL test reads it.
            const bool systemTestRegister = r->id >= 1021 && r->id <= 1028;
            if (!r->IsRealRegister() || r->address == 0xF0000000 || systemTestRegister)
                continue;
            EXPECT_EQ(described.count(r->address), 1u) << "register " << r->id << " at " << Hex(r->address)
                                                      << " has no node";
        }
        // Checks the product's table on its own as well, so an entry without a node is reported by
        // its node name rather than by an id.
        for (const ProductRegister &p : c.productRegisters)
            EXPECT_EQ(described.count(p.descriptor.address), 1u) << p.nodeName << " has no node";
    }
}

// The port URL a consumer follows: "local:" + file name + ";f0000000;" + length in
// lower-case hexadecimal; what it reads there is the description, whose SHA-1 the URL
// information carries.
TEST_F(ModuleDescriptions, PortUrlInfoLeadsToTheTextAndItsDigest)
{
    // The remote device takes part here too, which is why this test has a list of its own instead
    // of using Cases().
    struct Port {
        const char *module;
        GenTLPort *port;
        const std::string GenApiTextSet::*text;
        const std::string GenApiTextSet::*fileName;
    };
    const Port ports[] = {
        {"system", system.Get(), &GenApiTextSet::SystemXml, &GenApiTextSet::systemFileName},
        {"interface", itf.Get(), &GenApiTextSet::InterfaceXml, &GenApiTextSet::interfaceFileName},
        {"local device", device.Get(), &GenApiTextSet::LocalDeviceXml, &GenApiTextSet::localDeviceFileName},
        {"data stream", stream.Get(), &GenApiTextSet::DataStreamXml, &GenApiTextSet::dataStreamFileName},
        {"remote device", remote.Get(), &GenApiTextSet::RemoteDeviceXml, &GenApiTextSet::remoteDeviceFileName},
    };
    for (const Port &p : ports) {
        SCOPED_TRACE(p.module);
        const std::string &expectedText = GenApiTexts().*p.text;
        const std::string &fileName = GenApiTexts().*p.fileName;
        uint32_t count = 0;
        ASSERT_EQ(p.port->GetNumPortURLs(&count), GC_ERR_SUCCESS);
        ASSERT_EQ(count, 1u);

        char url[512] = {};
        // The size goes in as the buffer's capacity and comes back as the length written, so it is
        // set anew before each call that reuses it.
        size_t size = sizeof url;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        ASSERT_EQ(p.port->GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
        char length[24];
        // The length is written without a prefix or leading zeros: a text of 4096 bytes ends the
        // URL with ";1000".
        std::snprintf(length, sizeof length, "%zx", expectedText.size());
        EXPECT_EQ(std::string(url), "local:" + fileName + ";f0000000;" + length);

        char name[256] = {};
        size = sizeof name;
        ASSERT_EQ(p.port->GetPortURLInfo(0, URL_INFO_FILENAME, &type, name, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(name), fileName);

        const struct {
            URL_INFO_CMD command;
            int32_t value;
        } versions[] = {
            {URL_INFO_SCHEMA_VER_MAJOR, 1}, {URL_INFO_SCHEMA_VER_MINOR, 1}, {URL_INFO_FILE_VER_MAJOR, 1},
            {URL_INFO_FILE_VER_MINOR, 0},   {URL_INFO_FILE_VER_SUBMINOR, 0},
        };
        for (const auto &v : versions) {
            // No expected value is -1, so a call that reports success without writing the value
            // still fails the comparison.
            int32_t value = -1;
            size = sizeof value;
            ASSERT_EQ(p.port->GetPortURLInfo(0, v.command, &type, &value, &size), GC_ERR_SUCCESS);
            EXPECT_EQ(value, v.value) << "URL info " << v.command;
        }

        // The buffer has exactly the length the URL announces. If the port filled less of it, the
        // zero bytes left over would differ from the text, which contains no NUL.
        std::string read(expectedText.size(), '\0');
        size = read.size();
        ASSERT_EQ(p.port->ReadPort(0xF0000000, &read[0], &size), GC_ERR_SUCCESS);
        EXPECT_EQ(read, expectedText);
        uint8_t digest[20] = {};
        size = sizeof digest;
        ASSERT_EQ(p.port->GetPortURLInfo(0, URL_INFO_FILE_SHA1_HASH, &type, digest, &size), GC_ERR_SUCCESS);
        // The digest is computed over the bytes read from the port, as a consumer would do it, and
        // not over the text in memory.
        EXPECT_EQ(std::vector<uint8_t>(digest, digest + 20), Sha1Of(read));
    }
}
