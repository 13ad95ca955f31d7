#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace GenTLCore {
namespace Testing {

/// One child element of a node: its tag, its text and its attributes.
struct GenApiElement {
    std::string tag;
    std::string text;
    std::map<std::string, std::string> attributes;
};

/// One node of a description as written (a top-level node or an enumeration entry).
struct GenApiTextNode {
    std::string kind;       ///< element name: "Integer", "IntReg", "EnumEntry" ...
    std::string name;
    std::string nameSpace;  ///< empty when the attribute is absent
    std::vector<GenApiElement> children;  ///< in text order, EnumEntry elements excluded
    std::vector<GenApiTextNode> entries;  ///< an enumeration's entries

    /// Text of the first child \a tag, or \a fallback when there is none.
    std::string Child(const std::string &tag, const std::string &fallback = "") const;
    bool Has(const std::string &tag) const;
    /// Texts of every child \a tag, in order.
    std::vector<std::string> Children(const std::string &tag) const;
};

/// A register node as a port sees it.
struct GenApiRegisterNode {
    std::string name;
    std::string kind;       ///< IntReg, FloatReg, StringReg or Register
    std::string port;       ///< pPort
    uint64_t address = 0;
    uint64_t length = 0;    ///< 0 when the length comes from a node (pLength)
    std::string lengthNode; ///< pLength, or empty
    std::string access;     ///< RO, WO or RW
    std::string sign;       ///< IntReg only: Signed or Unsigned (the schema's default when absent)
    std::string endianess;  ///< IntReg and FloatReg
};

/**
 * \brief A GenApi description parsed into its nodes, for the checks every description
 * must pass: node inventory, references, register nodes, enumeration entries.
 *
 * Test code; parses with tinyxml2, independent of how the product writes its texts.
 */
class GenApiText
{
public:
    /// Parses \a xml; Error() says what went wrong, if anything.
    explicit GenApiText(const std::string &xml);

    bool Ok() const { return error.empty(); }
    const std::string &Error() const { return error; }

    /// The root element's attributes.
    const std::map<std::string, std::string> &RootAttributes() const { return rootAttributes; }
    const std::vector<GenApiTextNode> &Nodes() const { return nodes; }
    const GenApiTextNode *Find(const std::string &name) const;
    /// Top-level nodes per kind.
    std::map<std::string, int> CountByKind() const;
    /// Node names that occur more than once.
    std::vector<std::string> DuplicateNames() const;
    /**
     * Every reference (a child element whose tag is "p" and a capital letter: pValue,
     * pIsAvailable, pVariable, pInvalidator, pPort, pValueIndexed ...) of every node and
     * entry that names no node of the text, as "Node.pTag -> Target".
     */
    std::vector<std::string> UnresolvedReferences() const;
    /// The register nodes (IntReg, FloatReg, StringReg, Register), in text order.
    std::vector<GenApiRegisterNode> RegisterNodes() const;
    /// Values of an enumeration's entries (empty for an unknown name).
    std::vector<int64_t> EntryValues(const std::string &enumeration) const;

private:
    std::string error;
    std::map<std::string, std::string> rootAttributes;
    std::vector<GenApiTextNode> nodes;
};

/// A number as GenApi writes it: decimal or 0x-prefixed hexadecimal.
int64_t ParseGenApiNumber(const std::string &text);

/// What the schema check found.
struct SchemaCheck {
    bool skipped = false;  ///< the schema or xmllint is missing; output says which
    bool valid = false;
    std::string output;    ///< xmllint's report, or why the check was skipped
};

/// Where the GenApi 1.1 schema lies: ../shared/genapi beside the project root.
std::string GenApiSchemaPath();
/// Validates \a xml against the GenApi 1.1 schema with `xmllint --noout --schema`.
SchemaCheck ValidateAgainstGenApiSchema(const std::string &xml);

} // namespace Testing
} // namespace GenTLCore
