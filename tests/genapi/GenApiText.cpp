/*
 * Parses a GenICam register description with tinyxml2 into plain copied structs, then answers
 * questions about its text without evaluating a feature. The constructor fills the top-level nodes
 * in text order, each holding its child elements and, separately, its enumeration entries. The
 * queries then scan that list afresh on each call, so nothing is cached. When parsing fails, the
 * error text is set and the list stays empty, so the queries return empty results. Schema
 * validation stands apart: it takes raw XML and hands it to the external xmllint tool through a
 * temporary file.
 */
#include "tests/genapi/GenApiText.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include <tinyxml2.h>

namespace GenTLCore {
namespace Testing {

namespace {

// Goes by spelling alone: "pPort" and "pLength" match, while "p" or a tag with a lowercase second
// letter does not.
bool IsReferenceTag(const std::string &tag)
{
    return tag.size() > 1 && tag[0] == 'p' && tag[1] >= 'A' && tag[1] <= 'Z';
}

GenApiTextNode ReadNode(const tinyxml2::XMLElement *element)
{
    GenApiTextNode node;
    node.kind = element->Name();
    if (const char *name = element->Attribute("Name"))
        node.name = name;
    if (const char *nameSpace = element->Attribute("NameSpace"))
        node.nameSpace = nameSpace;
    for (const tinyxml2::XMLElement *child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        // Entries are nodes themselves, so they recurse into their own list. Kept out of children,
        // an entry's Value can't be mistaken for one of the enumeration.
        if (std::string(child->Name()) == "EnumEntry") {
            node.entries.push_back(ReadNode(child));
            continue;
        }
        GenApiElement e;
        e.tag = child->Name();
        // GetText gives null for an empty element, which leaves the text empty.
        if (const char *text = child->GetText())
            e.text = text;
        for (const tinyxml2::XMLAttribute *a = child->FirstAttribute(); a != nullptr; a = a->Next())
            e.attributes[a->Name()] = a->Value();
        node.children.push_back(e);
    }
    return node;
}

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

// Compares the trimmed text but reports it as written. An entry's owner is a path, so a line can
// read "Mode/On.pIsAvailable -> Missing".
void CollectUnresolved(const GenApiTextNode &node, const std::string &owner, const std::set<std::string> &names,
                       std::vector<std::string> &out)
{
    for (const GenApiElement &e : node.children) {
        if (IsReferenceTag(e.tag) && names.count(Trimmed(e.text)) == 0)
            out.push_back(owner + "." + e.tag + " -> " + e.text);
    }
    for (const GenApiTextNode &entry : node.entries)
        CollectUnresolved(entry, owner + "/" + entry.name, names, out);
}

} // namespace

// The first match wins. An element that is present but empty returns "", not the fallback, which
// is only for an absent tag.
std::string GenApiTextNode::Child(const std::string &tag, const std::string &fallback) const
{
    for (const GenApiElement &e : children) {
        if (e.tag == tag)
            return e.text;
    }
    return fallback;
}

bool GenApiTextNode::Has(const std::string &tag) const
{
    for (const GenApiElement &e : children) {
        if (e.tag == tag)
            return true;
    }
    return false;
}

std::vector<std::string> GenApiTextNode::Children(const std::string &tag) const
{
    std::vector<std::string> out;
    for (const GenApiElement &e : children) {
        if (e.tag == tag)
            out.push_back(e.text);
    }
    return out;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "16" gives 16. Empty text gives 0,
// so a missing element reads as zero.
int64_t ParseGenApiNumber(const std::string &text)
{
    return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 0));
}

GenApiText::GenApiText(const std::string &xml)
{
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS) {
        error = std::string("not well-formed: ") + (doc.ErrorStr() != nullptr ? doc.ErrorStr() : "?");
        return;
    }
    const tinyxml2::XMLElement *root = doc.RootElement();
    if (root == nullptr || std::string(root->Name()) != "RegisterDescription") {
        error = "the root element is not RegisterDescription";
        return;
    }
    // Names and values are copied into strings because the tinyxml2 document, which owns the
    // originals, is destroyed when the constructor returns.
    for (const tinyxml2::XMLAttribute *a = root->FirstAttribute(); a != nullptr; a = a->Next())
        rootAttributes[a->Name()] = a->Value();
    for (const tinyxml2::XMLElement *e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
        nodes.push_back(ReadNode(e));
}

// The pointer refers into this object's own list, so it must not outlive the object. With
// duplicate names the first node is returned.
const GenApiTextNode *GenApiText::Find(const std::string &name) const
{
    for (const GenApiTextNode &n : nodes) {
        if (n.name == name)
            return &n;
    }
    return nullptr;
}

std::map<std::string, int> GenApiText::CountByKind() const
{
    std::map<std::string, int> counts;
    for (const GenApiTextNode &n : nodes)
        ++counts[n.kind];
    return counts;
}

std::vector<std::string> GenApiText::DuplicateNames() const
{
    std::set<std::string> seen;
    std::vector<std::string> duplicates;
    for (const GenApiTextNode &n : nodes) {
        // The insert fails for a name already seen, so a name used three times is listed twice.
        if (!seen.insert(n.name).second)
            duplicates.push_back(n.name);
    }
    return duplicates;
}

std::vector<std::string> GenApiText::UnresolvedReferences() const
{
    // All names are gathered before any check, so a reference to a node further down resolves.
    // Entry names are not included.
    std::set<std::string> names;
    for (const GenApiTextNode &n : nodes)
        names.insert(n.name);
    std::vector<std::string> out;
    for (const GenApiTextNode &n : nodes)
        CollectUnresolved(n, n.name, names, out);
    return out;
}

std::vector<GenApiRegisterNode> GenApiText::RegisterNodes() const
{
    std::vector<GenApiRegisterNode> out;
    for (const GenApiTextNode &n : nodes) {
        if (n.kind != "IntReg" && n.kind != "FloatReg" && n.kind != "StringReg" && n.kind != "Register")
            continue;
        GenApiRegisterNode r;
        r.name = n.name;
        r.kind = n.kind;
        r.port = n.Child("pPort");
        // A node without an Address gets 0, and one with several gets the first.
        r.address = static_cast<uint64_t>(ParseGenApiNumber(n.Child("Address")));
        // Length may be a literal or come from another node through pLength; both are recorded,
        // and nothing is resolved here.
        if (n.Has("Length"))
            r.length = static_cast<uint64_t>(ParseGenApiNumber(n.Child("Length")));
        r.lengthNode = n.Child("pLength");
        r.access = n.Child("AccessMode", "RO");
        if (n.kind == "IntReg")
            r.sign = n.Child("Sign", "Unsigned");
        if (n.kind == "IntReg" || n.kind == "FloatReg")
            r.endianess = n.Child("Endianess");
        out.push_back(r);
    }
    return out;
}

// Values come in text order. An unknown enumeration gives an empty list, and an entry without a
// Value counts as 0.
std::vector<int64_t> GenApiText::EntryValues(const std::string &enumeration) const
{
    std::vector<int64_t> values;
    if (const GenApiTextNode *n = Find(enumeration)) {
        for (const GenApiTextNode &entry : n->entries)
            values.push_back(ParseGenApiNumber(entry.Child("Value")));
    }
    return values;
}

std::string GenApiSchemaPath()
{
    return std::string(POVIX_SOURCE_DIR) + "/../shared/genapi/GenApiSchema_Version_1_1.xsd";
}

// A missing schema or missing xmllint sets skipped, so callers can tell "could not check here"
// from a failed validation. Temporary file or pipe failures don't set it; they only leave a
// message in output.
SchemaCheck ValidateAgainstGenApiSchema(const std::string &xml)
{
    SchemaCheck check;
    const std::string schema = GenApiSchemaPath();
    struct stat info;
    if (stat(schema.c_str(), &info) != 0) {
        check.skipped = true;
        check.output = "no GenApi schema at " + schema;
        return check;
    }
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        check.skipped = true;
        check.output = "xmllint is not installed";
        return check;
    }
    // mkstemp replaces the X characters in place, so this must be a writable array, and path
    // afterwards holds the real file name.
    char path[] = "/tmp/povix_genapi_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        check.output = "cannot create a temporary file";
        return check;
    }
    // A short write counts as failure, so xmllint is not run on truncated XML.
    const bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    if (written) {
        // Stderr is merged into stdout because popen captures only the latter, and xmllint reports
        // its errors on stderr.
        const std::string command = "xmllint --noout --schema '" + schema + "' '" + path + "' 2>&1";
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            // Reads until end of file before pclose, so xmllint can't block on a full pipe and its
            // whole report is kept.
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                check.output.append(buffer, n);
            const int status = pclose(pipe);
            // Valid needs a normal exit with code 0; a process ended by a signal doesn't count.
            check.valid = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        } else {
            check.output = "cannot run xmllint";
        }
    } else {
        check.output = "cannot write the temporary file";
    }
    // Reached on each path after mkstemp succeeds, so the temporary file is removed even when
    // writing or popen fails.
    unlink(path);
    return check;
}

} // namespace Testing
} // namespace GenTLCore
