#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "modules/ChildList.h"
#include "modules/GenTLInterface.h"
#include "modules/GenTLModule.h"
#include "modules/InterfaceTag.h"

namespace GenTLCore {

/// Module event id the system's test register fires.
constexpr uint32_t SystemTestModuleEventId = 0x11111101;

/**
 * \brief The framework's system (TL) module: TL information, the interface list and its
 * discovery, TLOpenInterface's lookup, and the "TLPort" registers (with the test
 * registers reachable by raw port access only).
 *
 * The library makes the one system through its CreateSystem hook and keeps it while the
 * consumer closes and reopens the system handle. The product derives from it and supplies
 * the interface discovery engine (DiscoverInterfaces) and the interface factory
 * (CreateInterface).
 *
 * The interface list holds every interface the system knows; after a publishing update the
 * published ones come first and only the first GetNumInterfaces entries are visible to
 * index-based calls. The published count never exceeds the list's length.
 *
 * \context The GenTL operations and the register handlers run under the system's module
 * lock, and the hooks run under it; calls into interfaces take the interface's lock inside
 * (system, then interface).
 */
class GenTLSystem : public GenTLModule
{
public:
    GenTLSystem();
    ~GenTLSystem() override;

    /// The producer's path when it can be found, else the branding prefix + "_SYSTEM".
    std::string GetID() override;
    /// Branding prefix + "_SYSTEM".
    std::string GetLogName() override;
    /// Drops every interface (the library has closed the open ones); count and selector 0.
    GC_ERROR OnClose() override;
    /// Register map, port URL, error and module events.
    void Init() override;
    std::string GetModuleName() override;
    std::string GetPortName() override;

    GC_ERROR ReadStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR WriteStringRegister(uint32_t id, const std::string &value) override;
    GC_ERROR WriteUInt32Register(uint32_t id, uint32_t value) override;

    /**
     * \name Product hooks (under the system lock)
     * @{
     */
    /// TL info commands from 1000 up other than 3300 and 3301. Default: -1003.
    virtual GC_ERROR GetCustomTLInfo(TL_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    /**
     * \brief The interface discovery engine: append one non-null tag per interface present.
     * \return 0; any other code is passed on and leaves list, flags and count untouched
     */
    virtual GC_ERROR DiscoverInterfaces(std::vector<SharedPtr<InterfaceTag>> &candidates, uint64_t timeoutMs) = 0;
    /// A new interface made from \a candidate; empty when it cannot be made.
    virtual SharedPtr<GenTLInterface> CreateInterface(SharedPtr<InterfaceTag> candidate) = 0;
    /** @} */

    /**
     * \name GenTL operations (each takes the module lock)
     * @{
     */
    /// TLGetInfo, and GCGetInfo through the library.
    GC_ERROR GetTLInfo(TL_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size);
    GC_ERROR GetNumInterfaces(uint32_t *count);
    GC_ERROR GetInterfaceID(uint32_t index, char *buffer, size_t *size);
    GC_ERROR GetInterfaceInfo(const char *id, INTERFACE_INFO_CMD command, INFO_DATATYPE *type, void *buffer,
                              size_t *size);
    /// Publishing discovery; *changed (when not null) tells whether the published list
    /// differs from before. Untouched on failure.
    GC_ERROR UpdateInterfaceList(bool8_t *changed, uint64_t timeoutMs);
    /// TLOpenInterface's lookup by ID or probe ID; rediscovers (without publishing) when
    /// the interface is not listed or is lost. The caller opens what it returns.
    GC_ERROR ItfOpen(const char *id, SharedPtr<GenTLInterface> &out);
    /** @} */

    /// The discovery core; the system lock must be held.
    GC_ERROR RunInterfaceDiscovery(bool publish, uint64_t timeoutMs);
    /// The published interface at the clamped selector; null with none.
    GenTLInterface *GetSelectedInterface();
    std::string GetDisplayName();
    uint32_t GetModuleEventDataSize() const { return 4; }
    void FireTestModuleEvent(uint32_t value);

protected:
    void BuildRegisterMap();

private:
    std::string systemId;
    ChildList<GenTLInterface> interfaces;
    uint32_t interfaceUpdateTimeoutMs = 0;
    uint32_t testWord = 0;
    uint32_t echoedTestWord = 0;
    std::string testText;
    std::string echoedTestText;
};

} // namespace GenTLCore
