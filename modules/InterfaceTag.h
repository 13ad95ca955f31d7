#pragma once

#include <string>

namespace GenTLCore {

/**
 * \brief What a discovery engine reports for one interface, before and after an interface
 * module exists for it.
 *
 * The product's system engine makes these as candidates; an interface module keeps the tag
 * it was made from for its whole life, shared through SharedPtr (which deletes through the
 * virtual destructor). The framework never makes a tag itself.
 *
 * \context No lock of its own: called on consumer threads, under the lock of the module that
 * holds the tag unless stated. A tag shared with product threads guards its changing values
 * itself.
 */
class InterfaceTag
{
public:
    virtual ~InterfaceTag() = default;

    /**
     * \brief The interface's identity, from which the interface ID is made once, when the
     * module is built. An empty text keeps the candidate from becoming a module.
     */
    virtual std::string GetID() = 0;
    /// Display text of the interface; the front part of its default display name.
    virtual std::string GetDisplayName() = 0;
    /**
     * \brief Whether \a other describes the same interface as this tag.
     *
     * Called on each listed interface's tag, in list order, with a candidate of the same
     * engine (never null) and without the module's lock; the first true keeps the listed
     * module and drops the candidate.
     */
    virtual bool IsSameInterface(InterfaceTag *other) = 0;
    /// Whether the interface fits a probe key/value pair; only asked for the branding's
    /// interface probe keys, under the interface's lock.
    virtual bool MatchesProbe(const std::string &key, const std::string &value) = 0;
};

} // namespace GenTLCore
