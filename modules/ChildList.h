#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/CopyInfoValue.h"
#include "core/GenTL.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

/**
 * \brief A module's children as the GenTL functions see them: the system's interfaces,
 * an interface's local devices, a local device's data streams.
 *
 * The list holds every child the module knows. After a publishing discovery the published
 * ones come first, and only the first PublishedCount() entries are visible to index-based
 * calls and ID lookups; the count never exceeds the list's length. A list without
 * discovery (the data streams) publishes what it appends. The selector is the one of the
 * module's registers that name a child.
 *
 * Child is a module class with GetID(), MatchesProbe(key, value), IsLost() and IsOpen().
 * Entries may be empty; every operation passes over them.
 *
 * \context No lock of its own: the owning module's lock guards the list, and the children's
 * operations called from here take their own locks inside (parent, then child).
 */
template <typename Child>
class ChildList
{
public:
    using Entry = SharedPtr<Child>;

    /// The log texts and the caller's name of one module's discovery.
    struct DiscoveryWords
    {
        const char *kind;             // "interface" or "device"
        const char *noIdentity;       // logged when a new candidate has an empty ID
        const char *caller;           // the discovery's name, for the out-of-memory log line
    };

    const std::vector<Entry> &Entries() const { return entries; }
    bool Empty() const { return entries.empty(); }
    uint32_t PublishedCount() const { return publishedCount; }

    /// Drops every child; count and selector 0.
    void Clear()
    {
        entries.clear();
        publishedCount = 0;
        selector = 0;
    }

    /// Appends a child and publishes it with the rest (lists without discovery).
    void AppendPublished(Entry child)
    {
        entries.push_back(std::move(child));
        publishedCount = static_cast<uint32_t>(entries.size());
    }

    /// True when a listed child has this ID.
    bool HoldsId(const std::string &id) const
    {
        for (const Entry &entry : entries)
            if (entry && entry->GetID() == id)
                return true;
        return false;
    }

    /// The published count into *count; GC_ERR_INVALID_PARAMETER with \a refusal for a
    /// null pointer.
    GC_ERROR CopyPublishedCount(uint32_t *count, const char *refusal) const
    {
        if (count == nullptr)
            return Refuse(GC_ERR_INVALID_PARAMETER, refusal);
        *count = publishedCount;
        return GC_ERR_SUCCESS;
    }

    /**
     * \brief The info answer of the published child that \a id names: \a answer (Child &)
     * gives it, its result passed on.
     * \return GC_ERR_INVALID_PARAMETER with \a noId for a null ID; GC_ERR_INVALID_ID with
     * \a unknown when no published child has it
     */
    template <typename Answer>
    GC_ERROR AnswerInfo(const char *id, const char *noId, const char *unknown, Answer answer) const
    {
        if (id == nullptr)
            return Refuse(GC_ERR_INVALID_PARAMETER, noId);
        if (Child *child = FindPublished(id))
            return answer(*child);
        return Refuse(GC_ERR_INVALID_ID, unknown);
    }

    /// The ID of the published child at \a index, with CopyIdString's size rules;
    /// GC_ERR_INVALID_INDEX with \a refusal past the published ones.
    GC_ERROR CopyPublishedId(uint32_t index, char *buffer, size_t *size, const char *refusal) const
    {
        if (index >= publishedCount || index >= entries.size())
            return Refuse(GC_ERR_INVALID_INDEX, refusal);
        const Entry &entry = entries[index];
        return CopyIdString(buffer, size, entry ? entry->GetID() : std::string());
    }

    /// The published child with this ID, for its info answers; null when none.
    Child *FindPublished(const std::string &id) const
    {
        for (size_t i = 0; i < publishedCount && i < entries.size(); ++i)
            if (entries[i] && entries[i]->GetID() == id)
                return entries[i].Get();
        return nullptr;
    }

    /// Position of the first listed child that \a id names, by ID or as a probe ID; the
    /// list's size when none does.
    size_t Find(const std::string &id) const
    {
        const bool probe = IsProbeId(id);
        std::string key, value;
        if (probe)
            SplitProbeId(id, key, value);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry &entry = entries[i];
            if (entry && (probe ? entry->MatchesProbe(key, value) : entry->GetID() == id))
                return i;
        }
        return entries.size();
    }

    /**
     * \brief The open calls' lookup: by ID or probe ID; when the child is not listed or is
     * lost, \a rediscover runs once and the lookup is repeated.
     * \return rediscover's failure as it is; GC_ERR_INVALID_ID with \a unknown when the
     * child is still not listed; GC_ERR_ACCESS_DENIED with \a lost when it is lost
     */
    template <typename Rediscover>
    GC_ERROR FindForOpen(const std::string &id, Rediscover rediscover, const char *unknown, const char *lost,
                         Entry &out)
    {
        size_t position = Find(id);
        if (position == entries.size() || entries[position]->IsLost()) {
            const GC_ERROR err = rediscover();
            if (err != GC_ERR_SUCCESS)
                return err;
            position = Find(id);
            if (position == entries.size())
                return Refuse(GC_ERR_INVALID_ID, unknown);
        }
        const Entry &entry = entries[position];
        if (entry->IsLost())
            return Refuse(GC_ERR_ACCESS_DENIED, lost);
        out = entry;
        return GC_ERR_SUCCESS;
    }

    /**
     * \brief Runs a publishing discovery and tells whether the published list changed.
     * \param changed Set (when not null and the run succeeded) to 1 when the published
     * children or their order differ from before, else 0.
     */
    template <typename Run>
    GC_ERROR UpdatePublished(bool8_t *changed, Run run)
    {
        // Held by reference, so that no child of the snapshot is freed and its address
        // reused by a new child, which would make a changed list look unchanged.
        const std::vector<Entry> before(entries.begin(),
                                        entries.begin() + std::min<size_t>(publishedCount, entries.size()));
        const GC_ERROR err = run();
        if (err != GC_ERR_SUCCESS || changed == nullptr)
            return err;
        bool same = before.size() == publishedCount;
        for (size_t i = 0; same && i < before.size(); ++i)
            same = entries[i] == before[i];
        *changed = same ? 0 : 1;
        return GC_ERR_SUCCESS;
    }

    /// The first two log lines of every discovery run, before the engine is asked.
    static void LogDiscoveryStart(bool publish, const DiscoveryWords &words)
    {
        TL_LOG("DevDisc", LogLevelInfo) << "Started new " << words.kind << " discovery procedure"
                                        << (publish ? " including" : " without") << " update of the published "
                                        << words.kind << " list" << std::endl;
        TL_LOG("DevDisc", LogLevelInfo) << "Asking the discovery engine for updated " << words.kind << " list"
                                        << std::endl;
    }

    /**
     * \brief Merges what a discovery engine reported into the list.
     *
     * Publishing drops the dead children first (lost and not open). A candidate that a
     * listed child stands for marks that child rediscovered; a new one with an ID is made
     * by \a create, initialised and appended. Afterwards the rediscovered children are
     * marked found; the others leave the list when publishing and not open, or are marked
     * lost unless \a markUnheardLost is false (a direct probe, which speaks of one child
     * only). Publishing then moves the rediscovered children to the front and publishes
     * them.
     *
     * \param candidateId (Tag &) -> the candidate's ID
     * \param standsFor (Child &, Tag *) -> true when the listed child is the candidate's
     * (it may take the candidate's values)
     * \param create (const SharedPtr<Tag> &) -> the new child, or empty
     * \return 0, or GC_ERR_OUT_OF_MEMORY when a child cannot be made (the list keeps what
     * the run did up to there, the count within it)
     */
    template <typename Tag, typename CandidateId, typename StandsFor, typename Create>
    GC_ERROR Merge(bool publish, const std::vector<SharedPtr<Tag>> &candidates, const DiscoveryWords &words,
                   CandidateId candidateId, StandsFor standsFor, Create create, bool markUnheardLost = true)
    {
        // Dead children may already have left the list when a later step fails; the count
        // must then still stay within the list, or index lookups would read past its end.
        struct CountClamp {
            ChildList *self;
            ~CountClamp() { self->ClampPublishedCount(); }
        } clamp{this};

        if (publish) {
            TL_LOG("DevDisc", LogLevelInfo) << "Checking for dead " << words.kind << " objects to be destroyed"
                                            << std::endl;
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [](const Entry &entry) {
                                             return entry && entry->IsLost() && !entry->IsOpen();
                                         }),
                          entries.end());
        }

        TL_LOG("DevDisc", LogLevelInfo) << "Inspecting candidates reported by discovery engine" << std::endl;
        std::set<std::string> rediscovered;
        for (const SharedPtr<Tag> &candidate : candidates) {
            if (!candidate)
                continue;
            const std::string id = candidateId(*candidate);
            TL_LOG("DevDisc", LogLevelInfo) << "Considering candidate tagged as " << id << std::endl;
            if (MarkListed(candidate.Get(), standsFor, words, rediscovered))
                continue;
            if (id.empty()) {
                TL_LOG("DevDisc", LogLevelError) << words.noIdentity << std::endl;
                continue;
            }
            Entry made;
            try {
                made = create(candidate);
                if (made)
                    made->EnsureInitialized();
            } catch (const std::bad_alloc &) {
                LogCaughtException(0, words.caller);
                made.Reset();
            }
            if (!made)
                return GC_ERR_OUT_OF_MEMORY;
            const std::string madeId = made->GetID();
            entries.push_back(std::move(made));
            rediscovered.insert(madeId);
            TL_LOG("DevDisc", LogLevelInfo) << "Added the " << words.kind << " to the list as " << madeId
                                            << std::endl;
        }

        TL_LOG("DevDisc", LogLevelInfo) << "Checking for existing " << words.kind
                                        << " objects that were not rediscovered" << std::endl;
        for (auto it = entries.begin(); it != entries.end();) {
            const Entry &entry = *it;
            if (!entry) {
                ++it;
                continue;
            }
            if (rediscovered.count(entry->GetID()) != 0) {
                entry->MarkFound();
            } else if (publish && !entry->IsOpen()) {
                it = entries.erase(it);
                continue;
            } else if (markUnheardLost) {
                entry->MarkLost();
            }
            ++it;
        }

        if (publish) {
            const auto firstUnpublished =
                std::stable_partition(entries.begin(), entries.end(), [&rediscovered](const Entry &entry) {
                    return entry && rediscovered.count(entry->GetID()) != 0;
                });
            publishedCount = static_cast<uint32_t>(firstUnpublished - entries.begin());
        }
        return GC_ERR_SUCCESS;
    }

    /// The selector, kept on a published child (0 with none).
    uint32_t ClampedSelector()
    {
        if (selector >= publishedCount)
            selector = publishedCount == 0 ? 0 : publishedCount - 1;
        return selector;
    }
    void SetSelector(uint32_t value) { selector = value; }
    /// The published child at the clamped selector; null with none.
    Child *Selected()
    {
        if (publishedCount == 0)
            return nullptr;
        const uint32_t index = ClampedSelector();
        return index < entries.size() ? entries[index].Get() : nullptr;
    }

private:
    void ClampPublishedCount()
    {
        if (publishedCount > entries.size())
            publishedCount = static_cast<uint32_t>(entries.size());
    }

    template <typename Tag, typename StandsFor>
    bool MarkListed(Tag *candidate, StandsFor &standsFor, const DiscoveryWords &words,
                    std::set<std::string> &rediscovered)
    {
        for (const Entry &entry : entries) {
            if (entry && standsFor(*entry, candidate)) {
                const std::string id = entry->GetID();
                TL_LOG("DevDisc", LogLevelInfo) << "The " << words.kind << " is already in the list as " << id
                                                << ", skipping." << std::endl;
                rediscovered.insert(id);
                return true;
            }
        }
        return false;
    }

    std::vector<Entry> entries;
    uint32_t publishedCount = 0;
    uint32_t selector = 0;
};

} // namespace GenTLCore
