/*
 * Stores probe records in a ring of fixed size and turns them into log lines only when a dump is
 * asked for. Record copies numbers and a text pointer under the mutex; Dump walks the ring by age
 * under the same mutex and hands each slot to PrintRecord, which finds the parameter names by
 * probe id. The constructor enters the shared built-in definitions, and further ids can be added
 * later.
 */
#include "core/CachedLogger.h"

#include <new>
#include <ostream>
#include <stdexcept>

#include "core/ScopedLock.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

const char *const kDefaultNames[4] = {"par1", "par2", "par3", "par4"};

std::map<uint32_t, ProbeDefinition> BuildDefinitionTable()
{
    std::map<uint32_t, ProbeDefinition> table;
    // For k = 2 the inner loop sets par1 and par2; k = 0 gives a kind that prints its text alone.
    for (uint32_t k = 0; k <= 4; ++k) {
        ProbeDefinition definition;
        definition.parameterCount = k;
        for (uint32_t i = 0; i < k; ++i)
            definition.parameterNames[i] = kDefaultNames[i];
        table.emplace(k, definition);
    }
    return table;
}

} // namespace

const std::map<uint32_t, ProbeDefinition> &ProbeDefinitionTable()
{
    static const std::map<uint32_t, ProbeDefinition> table = BuildDefinitionTable();
    return table;
}

CachedLogger::CachedLogger(bool enabled_, size_t capacity) : enabled(enabled_)
{
    RecursiveMutex::Create(mutex);
    if (enabled && capacity != 0) {
        try {
            ring.resize(capacity);
        } catch (const std::bad_alloc &) {
            // A ring that cannot be allocated turns the cache off instead of failing the
            // constructor; Record and Dump then return at their first check.
            enabled = false;
        } catch (const std::length_error &) {
            enabled = false;
        }
    }
    for (const auto &entry : ProbeDefinitionTable())
        AddProbeDefinition(static_cast<int32_t>(entry.first), entry.second);
    ready = true;
    // Entered last, once the mutex exists, because AfterForkInChild replaces it.
    EnterForkHandling(*this);
}

CachedLogger::~CachedLogger()
{
    // Left first, while the mutex still exists.
    LeaveForkHandling(*this);
    RecursiveMutex::Destroy(mutex);
}

void CachedLogger::AfterForkInChild() noexcept
{
    // The old mutex may be held by a thread that does not exist here: left as it is.
    RecursiveMutex::Create(mutex);
}

void CachedLogger::AddProbeDefinition(int32_t id, const ProbeDefinition &definition)
{
    ProbeDefinition copy = definition;
    if (copy.parameterCount > 4)
        copy.parameterCount = 4;
    for (uint64_t i = 0; i < copy.parameterCount; ++i) {
        if (copy.parameterNames[i].empty())
            copy.parameterNames[i] = kDefaultNames[i];
    }
    ScopedLock lock(mutex);
    probes.emplace(static_cast<uint32_t>(id), std::move(copy));
}

void CachedLogger::Record(uint32_t probeId, const char *text, uint64_t par1, uint64_t par2,
                          uint64_t par3, uint64_t par4)
{
    if (!enabled || ring.empty())
        return;
    ScopedLock lock(mutex);
    CachedProbeRecord &slot = ring[writeIndex];
    slot.probeId = probeId;
    slot.text = text;
    slot.parameters[0] = par1;
    slot.parameters[1] = par2;
    slot.parameters[2] = par3;
    slot.parameters[3] = par4;
    // With a capacity of 3, the third record takes writeIndex from 2 to 3, which resets it to 0
    // and sets wrapped; the fourth then overwrites slot 0, the oldest.
    if (++writeIndex == ring.size()) {
        writeIndex = 0;
        wrapped = true;
    }
}

void CachedLogger::PrintRecord(const CachedProbeRecord &record) const
{
    // Dump already holds this mutex when it calls here, so the lock has to be recursive.
    ScopedLock lock(mutex);
    const auto found = probes.find(record.probeId);
    if (found == probes.end())
        return;
    const ProbeDefinition &definition = found->second;
    if (record.text == nullptr || definition.parameterCount > 4)
        return;
    if (!IsLogLevelOn(LogLevelAlways))
        return;
    TLLogMessage message("Probe", LogLevelAlways);
    message << record.text;
    for (uint64_t i = 0; i < definition.parameterCount; ++i) {
        message << (i == 0 ? ": " : ", ") << definition.parameterNames[i] << "="
                << record.parameters[i];
    }
    message << std::endl;
}

void CachedLogger::Dump(const std::string &title) const
{
    if (!enabled || ring.empty())
        return;
    ScopedLock lock(mutex);
    if (IsLogLevelOn(LogLevelAlways)) {
        TLLogMessage message("Probe", LogLevelAlways);
        message << "Dumping cached logs: " << title << std::endl;
    }
    // After wrapping, writeIndex names the oldest slot. With capacity 3 and writeIndex 1, slots 1
    // and 2 are printed here and slot 0 by the next loop.
    if (wrapped) {
        for (size_t i = writeIndex; i < ring.size(); ++i)
            PrintRecord(ring[i]);
    }
    for (size_t i = 0; i < writeIndex; ++i)
        PrintRecord(ring[i]);
    if (IsLogLevelOn(LogLevelAlways)) {
        TLLogMessage message("Probe", LogLevelAlways);
        message << "Cached log dump end: " << title << std::endl;
    }
}

namespace {

// Made while the library loads, before any of its threads or calls can ask: made on first
// use, it would be built under the runtime's guard, which a fork made meanwhile inherits held
// for good. The function-local object still serves a static initialiser of another file.
[[maybe_unused]] const auto &probeDefinitionsAtLoad = ProbeDefinitionTable();

} // namespace

} // namespace GenTLCore
