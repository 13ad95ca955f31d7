/*
 * Turns GenApi nodes into the XML text of a register description. The setters only fill fields;
 * Write later emits them in one fixed sequence and leaves out the empty ones, so an unset field
 * simply means an absent element. GenApiDocument opens the root element on construction, appends
 * each node's text as it is added, and closes the root in Text. Names, element contents and index
 * attributes are escaped on the way out, whereas formulas and the version GUID are written as
 * given.
 */
#include "product/tl/GenApiNode.h"

#include <cstdio>
#include <utility>

namespace GenTLCore {
namespace PovixTL {

const char *const GenApiProductGuid = "502E1F8D-6E1A-49B1-BFC8-5ED122622576";

namespace {

// Markup characters as entities; in attribute values (quotes true) the quotation mark too,
// while element content keeps its quotation marks as they are.
std::string Escaped(const std::string &text, bool quotes = true)
{
    // A single pass over the input, so the ampersand of an inserted entity is never escaped again.
    // Bytes outside the four markup characters pass unchanged, which keeps UTF-8 text intact.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (quotes)
                out += "&quot;";
            else
                out += c;
            break;
        default: out += c; break;
        }
    }
    return out;
}

std::string EscapedContent(const std::string &text) { return Escaped(text, false); }

void Element(std::string &out, size_t indent, const char *tag, const std::string &value)
{
    // Lets Write call this for each field without testing it first. An element with empty content
    // therefore cannot be produced this way.
    if (value.empty())
        return;
    out.append(indent, ' ');
    out += '<';
    out += tag;
    out += '>';
    out += EscapedContent(value);
    out += "</";
    out += tag;
    out += ">\n";
}

void Elements(std::string &out, size_t indent, const char *tag, const std::vector<std::string> &values)
{
    for (const std::string &value : values)
        Element(out, indent, tag, value);
}

void AttributedElement(std::string &out, size_t indent, const char *tag, const char *attribute,
                       const std::string &attributeValue, const std::string &value)
{
    // Unlike Element, this writes the element even when the value is empty. The attribute value
    // has its quotation marks escaped because it stands between quotation marks itself.
    out.append(indent, ' ');
    out += '<';
    out += tag;
    out += ' ';
    out += attribute;
    out += "=\"";
    out += Escaped(attributeValue);
    out += "\">";
    out += EscapedContent(value);
    out += "</";
    out += tag;
    out += ">\n";
}

} // namespace

const char *GenApiKindName(GenApiKind kind)
{
    // These strings become the tags, so they must match the schema's spelling exactly. A new kind
    // needs a case here, or its node is written with an empty tag name.
    switch (kind) {
    case GenApiKind::Category: return "Category";
    case GenApiKind::Integer: return "Integer";
    case GenApiKind::Float: return "Float";
    case GenApiKind::Boolean: return "Boolean";
    case GenApiKind::Enumeration: return "Enumeration";
    case GenApiKind::EnumEntry: return "EnumEntry";
    case GenApiKind::Command: return "Command";
    case GenApiKind::String: return "String";
    case GenApiKind::IntSwissKnife: return "IntSwissKnife";
    case GenApiKind::SwissKnife: return "SwissKnife";
    case GenApiKind::IntReg: return "IntReg";
    case GenApiKind::FloatReg: return "FloatReg";
    case GenApiKind::StringReg: return "StringReg";
    case GenApiKind::Register: return "Register";
    case GenApiKind::Port: return "Port";
    }
    return "";
}

GenApiNode::GenApiNode(GenApiKind kind, std::string name) : kind(kind), name(std::move(name))
{
    // Set only for this kind; NoSign can clear it again, and Write then leaves the element out.
    if (kind == GenApiKind::IntReg)
        sign = "Unsigned";
}

GenApiNode &GenApiNode::Tip(std::string text)
{
    // Copied before the move, as text is no longer usable afterwards. This replaces the whole
    // description, so Desc and More keep their effect only when called after Tip.
    description = text;
    toolTip = std::move(text);
    return *this;
}

GenApiNode &GenApiNode::Desc(std::string text)
{
    description = std::move(text);
    return *this;
}

GenApiNode &GenApiNode::More(const std::string &sentence)
{
    // Expects a description to be there already; on an empty one the result starts with the blank.
    description += ' ';
    description += sentence;
    return *this;
}

GenApiNode &GenApiNode::Indexed(int index, std::string value)
{
    // Constants and pointers share one list, so they are written in the order of the calls,
    // whatever their index. A repeated index is not rejected: both entries are written.
    indexed.push_back({std::to_string(index), std::move(value), false});
    return *this;
}

GenApiNode &GenApiNode::PIndexed(int index, std::string node)
{
    indexed.push_back({std::to_string(index), std::move(node), true});
    return *this;
}

GenApiNode &GenApiNode::Variable(std::string variableName, std::string node)
{
    variables.push_back({std::move(variableName), std::move(node)});
    return *this;
}

GenApiNode &GenApiNode::Address(uint64_t value)
{
    // At least eight upper-case digits, padded with zeros: 0x1A0 gives 0x000001A0, and a larger
    // value simply takes more digits. The longest needs 19 characters with its terminator, so 24
    // are enough. The cast makes the argument match the format on platforms where uint64_t is
    // another type.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    address = text;
    return *this;
}

bool GenApiNode::IsRegisterKind() const
{
    // Selects the branch in Write. Port is not included, so a port node is written like a feature.
    return kind == GenApiKind::IntReg || kind == GenApiKind::FloatReg || kind == GenApiKind::StringReg ||
           kind == GenApiKind::Register;
}

void GenApiNode::Write(std::string &out, size_t indent) const
{
    // An entry's children stand three blanks deeper than its tags, a node's two.
    const size_t inner = indent + (kind == GenApiKind::EnumEntry ? 3 : 2);
    out.append(indent, ' ');
    out += '<';
    out += GenApiKindName(kind);
    out += " Name=\"" + Escaped(name) + "\"";
    // Written without escaping, as Standard and Custom are the only setters and both store plain
    // words.
    if (!nameSpace.empty())
        out += " NameSpace=\"" + nameSpace + "\"";
    out += ">\n";

    // The order of the calls is the order in the text, and the schema fixes it. A new element must
    // be inserted at its schema position, not appended at the end.
    Element(out, inner, "ToolTip", toolTip);
    Element(out, inner, "Description", description);
    Element(out, inner, "DisplayName", displayName);
    Element(out, inner, "Visibility", visibility);
    Element(out, inner, "EventID", eventId);
    Element(out, inner, "pIsImplemented", pIsImplemented);
    Element(out, inner, "pIsAvailable", pIsAvailable);
    Element(out, inner, "pIsLocked", pIsLocked);

    // The two branches place shared elements such as Streamable and pInvalidator differently. A
    // field that only the other branch writes, for example Min on a register, is dropped without
    // notice.
    if (IsRegisterKind()) {
        if (streamable)
            Element(out, inner, "Streamable", "Yes");
        Element(out, inner, "Address", address);
        Element(out, inner, "Length", length);
        Element(out, inner, "pLength", pLength);
        Element(out, inner, "AccessMode", access);
        Element(out, inner, "pPort", pPort);
        Element(out, inner, "Cachable", cachable);
        Element(out, inner, "PollingTime", pollingTime);
        Elements(out, inner, "pInvalidator", invalidators);
        if (kind == GenApiKind::IntReg)
            Element(out, inner, "Sign", sign);
        // Only numeric registers have a byte order, and it is fixed to little endian here. The tag
        // follows the schema's own spelling.
        if (kind == GenApiKind::IntReg || kind == GenApiKind::FloatReg)
            Element(out, inner, "Endianess", "LittleEndian");
    } else {
        Element(out, inner, "ImposedAccessMode", access);
        Elements(out, inner, "pInvalidator", invalidators);
        if (streamable)
            Element(out, inner, "Streamable", "Yes");
        Elements(out, inner, "pFeature", features);
        // Entries are complete nodes and recurse through Write. For an enumeration at indent 4,
        // the entry tags stand at 6 and their children at 9.
        for (const GenApiNode &entry : entries)
            entry.Write(out, inner);
        for (const FormulaVariable &v : variables)
            AttributedElement(out, inner, "pVariable", "Name", v.name, v.node);
        // CDATA lets operators such as less-than and ampersand stand unescaped. The formula itself
        // must not contain the sequence that ends a CDATA section.
        if (!formula.empty()) {
            out.append(inner, ' ');
            out += "<Formula><![CDATA[ " + formula + " ]]></Formula>\n";
        }
        // Constant and pointer forms are separate fields, here and for the default and the limits.
        // If both are set, both are written, so the caller has to choose one.
        Element(out, inner, "Value", constant);
        Element(out, inner, "pValue", pValue);
        Element(out, inner, "pIndex", pIndex);
        for (const IndexedValue &v : indexed)
            AttributedElement(out, inner, v.pointer ? "pValueIndexed" : "ValueIndexed", "Index", v.index, v.value);
        Element(out, inner, "ValueDefault", valueDefault);
        Element(out, inner, "pValueDefault", pValueDefault);
        Element(out, inner, "Min", min);
        Element(out, inner, "pMin", pMin);
        Element(out, inner, "Max", max);
        Element(out, inner, "pMax", pMax);
        Element(out, inner, "CommandValue", commandValue);
        Element(out, inner, "Unit", unit);
        Element(out, inner, "Representation", representation);
        Elements(out, inner, "pSelected", selected);
        Element(out, inner, "ChunkID", chunkId);
    }

    out.append(indent, ' ');
    out += "</";
    out += GenApiKindName(kind);
    out += ">\n";
}

GenApiDocument::GenApiDocument(const char *versionGuid)
{
    // Every attribute after the first lines up under it: 21 blanks, the width of
    // "<RegisterDescription ".
    const std::string pad(21, ' ');
    text = "<RegisterDescription xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"\n";
    text += pad + "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n";
    text += pad +
            "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
            "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\"\n";
    text += pad + "ModelName=\"Velmoq\"\n";
    text += pad + "VendorName=\"Tarvik\"\n";
    text += pad + "ToolTip=\"\"\n";
    text += pad + "StandardNameSpace=\"None\"\n";
    text += pad + "SchemaMajorVersion=\"1\"\n";
    text += pad + "SchemaMinorVersion=\"1\"\n";
    text += pad + "SchemaSubMinorVersion=\"0\"\n";
    text += pad + "MajorVersion=\"1\"\n";
    text += pad + "MinorVersion=\"0\"\n";
    text += pad + "SubMinorVersion=\"0\"\n";
    text += pad + "ProductGuid=\"" + GenApiProductGuid + "\"\n";
    // The GUID goes in unescaped and must not be null. This line also closes the opening tag, so
    // further root attributes belong above it.
    text += pad + "VersionGuid=\"" + versionGuid + "\">\n\n";
}

GenApiDocument &GenApiDocument::Add(const GenApiNode &node)
{
    // The node is turned into text at once, so changes made to it afterwards do not reach the
    // document.
    node.Write(text, 4);
    text += '\n';
    return *this;
}

std::string GenApiDocument::Text() const
{
    // The closing tag goes on a copy, so Text can be called repeatedly and more nodes can still be
    // added after it.
    return text + "</RegisterDescription>\n";
}

} // namespace PovixTL
} // namespace GenTLCore
