#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/ForkHandling.h"
#include "core/RecursiveMutex.h"

namespace GenTLCore {

/// What the numbers of one probe kind are called.
struct ProbeDefinition
{
    uint64_t parameterCount = 0;    ///< 0 to 4
    std::string parameterNames[4];  ///< names of the first parameterCount numbers
};

/// One slot of the ring.
struct CachedProbeRecord
{
    uint32_t probeId = 0;
    const char *text = nullptr;     ///< label, not owned (a literal); null marks an empty slot
    uint64_t parameters[4] = {};
};

/// The five built-in kinds: id k has k numbers named "par1" to "park".
const std::map<uint32_t, ProbeDefinition> &ProbeDefinitionTable();

/**
 * \brief Keeps the latest probe records in a fixed ring and logs them only on Dump().
 *
 * Storing a record costs a lock and a copy of six words, so a hot path can
 * leave a trace that is printed after the fact (category "Probe", level 1)
 * without logging each event as it happens. Records beyond the capacity
 * overwrite the oldest.
 *
 * Every operation may be called from any thread; \c mutex guards the ring,
 * the write position and the definitions. In a forked process (core/ForkHandling.h) the
 * mutex is a fresh one; a record another thread was writing at the fork may be torn.
 */
class CachedLogger : private ForkParticipant
{
public:
    /// A disabled cache, a capacity of 0 or one that cannot be allocated records nothing.
    CachedLogger(bool enabled, size_t capacity);
    virtual ~CachedLogger();

    CachedLogger(const CachedLogger &) = delete;
    CachedLogger &operator=(const CachedLogger &) = delete;

    /// Enters a probe kind; an id already entered keeps its first definition.
    /// A count above 4 becomes 4, and an empty name among the first count
    /// becomes "par1" to "par4" by position.
    void AddProbeDefinition(int32_t id, const ProbeDefinition &definition);

    /// Stores one record at the write position, overwriting the oldest once the ring is full.
    /// \a text must outlive the cache (a string literal).
    void Record(uint32_t probeId, const char *text, uint64_t par1 = 0, uint64_t par2 = 0,
                uint64_t par3 = 0, uint64_t par4 = 0);

    /// Logs one record as "text: par1=v1, par2=v2"; nothing for an unknown probe id or a null text.
    void PrintRecord(const CachedProbeRecord &record) const;

    /// Logs every stored record, oldest first, between two framing lines naming \a title.
    void Dump(const std::string &title) const;

    bool IsEnabled() const { return enabled; }
    bool IsReady() const { return ready; }

protected:
    void AfterForkInChild() noexcept override;

    bool enabled = false;
    std::vector<CachedProbeRecord> ring;  // sized once, in the constructor
    bool wrapped = false;                 // the ring was filled once; writing goes round
    uint64_t writeIndex = 0;              // next slot to write
    std::map<uint32_t, ProbeDefinition> probes;
    bool ready = false;
    RecursiveMutex mutex;                 // guards ring, wrapped, writeIndex and probes
};

} // namespace GenTLCore
