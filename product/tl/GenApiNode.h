#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GenTLCore {
namespace PovixTL {

/// The node kinds the product's GenApi descriptions use.
enum class GenApiKind {
    Category,
    Integer,
    Float,
    Boolean,
    Enumeration,
    EnumEntry,
    Command,
    String,
    IntSwissKnife,
    SwissKnife,
    IntReg,
    FloatReg,
    StringReg,
    Register,
    Port,
};

/// The element name of a kind ("IntSwissKnife" ...).
const char *GenApiKindName(GenApiKind kind);

/**
 * \brief One node of a GenApi register description, set up field by field.
 *
 * The setters may be called in any order: GenApiDocument writes the elements in the order
 * the GenApi 1.1 schema demands for the node's kind. Texts are plain; the writer escapes
 * them. A setter that does not apply to the kind is a programming error the schema test
 * of every description catches.
 */
class GenApiNode
{
public:
    GenApiNode(GenApiKind kind, std::string name);

    /// \name Attributes and the elements every node may carry
    /// @{
    GenApiNode &Standard() { nameSpace = "Standard"; return *this; }
    GenApiNode &Custom() { nameSpace = "Custom"; return *this; }
    /// ToolTip, and the same text as Description.
    GenApiNode &Tip(std::string text);
    /// Description different from the ToolTip.
    GenApiNode &Desc(std::string text);
    /// Appends one blank and \a sentence to the Description.
    GenApiNode &More(const std::string &sentence);
    GenApiNode &Display(std::string text) { displayName = std::move(text); return *this; }
    GenApiNode &Visibility(const char *level) { visibility = level; return *this; }
    GenApiNode &Beginner() { return Visibility("Beginner"); }
    GenApiNode &Expert() { return Visibility("Expert"); }
    GenApiNode &Guru() { return Visibility("Guru"); }
    GenApiNode &Invisible() { return Visibility("Invisible"); }
    GenApiNode &EventId(std::string hex) { eventId = std::move(hex); return *this; }
    GenApiNode &Implemented(std::string node) { pIsImplemented = std::move(node); return *this; }
    GenApiNode &Available(std::string node) { pIsAvailable = std::move(node); return *this; }
    GenApiNode &Locked(std::string node) { pIsLocked = std::move(node); return *this; }
    /// ImposedAccessMode of a feature; AccessMode of a register node.
    GenApiNode &Access(const char *mode) { access = mode; return *this; }
    GenApiNode &RO() { return Access("RO"); }
    GenApiNode &WO() { return Access("WO"); }
    GenApiNode &RW() { return Access("RW"); }
    GenApiNode &Streamable() { streamable = true; return *this; }
    GenApiNode &Invalidator(std::string node) { invalidators.push_back(std::move(node)); return *this; }
    /// @}

    /// \name Values
    /// @{
    /// pValue.
    GenApiNode &Value(std::string node) { pValue = std::move(node); return *this; }
    /// A constant Value.
    GenApiNode &Const(std::string value) { constant = std::move(value); return *this; }
    /// pIndex with its ValueIndexed / pValueIndexed list and ValueDefault / pValueDefault.
    GenApiNode &Index(std::string node) { pIndex = std::move(node); return *this; }
    GenApiNode &Indexed(int index, std::string value);
    GenApiNode &PIndexed(int index, std::string node);
    GenApiNode &Default(std::string value) { valueDefault = std::move(value); return *this; }
    GenApiNode &PDefault(std::string node) { pValueDefault = std::move(node); return *this; }
    GenApiNode &Min(std::string value) { min = std::move(value); return *this; }
    GenApiNode &PMin(std::string node) { pMin = std::move(node); return *this; }
    GenApiNode &Max(std::string value) { max = std::move(value); return *this; }
    GenApiNode &PMax(std::string node) { pMax = std::move(node); return *this; }
    GenApiNode &Unit(std::string text) { unit = std::move(text); return *this; }
    GenApiNode &Representation(std::string text) { representation = std::move(text); return *this; }
    GenApiNode &Select(std::string node) { selected.push_back(std::move(node)); return *this; }
    GenApiNode &Feature(std::string node) { features.push_back(std::move(node)); return *this; }
    GenApiNode &Entry(GenApiNode entry) { entries.push_back(std::move(entry)); return *this; }
    GenApiNode &CommandValue(std::string value) { commandValue = std::move(value); return *this; }
    GenApiNode &Variable(std::string name, std::string node);
    GenApiNode &Formula(std::string text) { formula = std::move(text); return *this; }
    /// @}

    /// \name Registers and ports
    /// @{
    GenApiNode &Address(uint64_t value);
    GenApiNode &Length(uint64_t value) { length = std::to_string(value); return *this; }
    GenApiNode &PLength(std::string node) { pLength = std::move(node); return *this; }
    GenApiNode &Port(std::string node) { pPort = std::move(node); return *this; }
    GenApiNode &Cachable(const char *mode) { cachable = mode; return *this; }
    GenApiNode &PollingTime(uint32_t ms) { pollingTime = std::to_string(ms); return *this; }
    /// Sign of an IntReg (Unsigned unless told); NoSign leaves the element out.
    GenApiNode &Signed() { sign = "Signed"; return *this; }
    GenApiNode &NoSign() { sign.clear(); return *this; }
    GenApiNode &ChunkId(std::string hex) { chunkId = std::move(hex); return *this; }
    /// @}

    GenApiKind Kind() const { return kind; }
    const std::string &Name() const { return name; }

    /// Appends the node, laid out with its tags at \a indent blanks and its children deeper.
    void Write(std::string &out, size_t indent) const;

private:
    struct IndexedValue {
        std::string index;
        std::string value;
        bool pointer;
    };
    struct FormulaVariable {
        std::string name;
        std::string node;
    };

    bool IsRegisterKind() const;

    GenApiKind kind;
    std::string name;
    std::string nameSpace;
    std::string toolTip, description, displayName, visibility, eventId;
    std::string pIsImplemented, pIsAvailable, pIsLocked, access;
    bool streamable = false;
    std::vector<std::string> invalidators;
    std::string pValue, constant, pIndex, valueDefault, pValueDefault;
    std::vector<IndexedValue> indexed;
    std::string min, pMin, max, pMax, unit, representation;
    std::vector<std::string> selected, features;
    std::vector<GenApiNode> entries;
    std::string commandValue;
    std::vector<FormulaVariable> variables;
    std::string formula;
    std::string address, length, pLength, pPort, cachable, pollingTime, sign, chunkId;
};

/**
 * \brief One GenApi register description text: the root element with the product's header
 * and the nodes in the order they were added.
 *
 * Layout: the root's attributes one per line under the first, an empty line after the
 * opening tag and after every node, node tags indented by 4 blanks, their children by 6,
 * the children of an enumeration entry by 9; line feeds only; the text ends with the
 * closing root tag and one line feed.
 */
class GenApiDocument
{
public:
    /// \param versionGuid this text's own VersionGuid
    explicit GenApiDocument(const char *versionGuid);

    GenApiDocument &Add(const GenApiNode &node);
    /// The finished text.
    std::string Text() const;

private:
    std::string text;
};

/// ProductGuid of every description of the product.
extern const char *const GenApiProductGuid;

} // namespace PovixTL
} // namespace GenTLCore
