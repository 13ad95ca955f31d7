#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/GenTLPort.h"
#include "core/GenTLRegisterMap.h"

namespace GenTLCore {

/// The four standard commands every framework module declares as write-only uint32
/// registers, in address order.
enum StandardCommand : uint32_t {
    DeviceFeaturePersistenceStart = 0,
    DeviceFeaturePersistenceEnd = 1,
    DeviceRegistersStreamingStart = 2,
    DeviceRegistersStreamingEnd = 3,
};
/// Address of the register of StandardCommand c: StandardCommandBase + 4 * c.
constexpr uint64_t StandardCommandBase = 0x0E000000;

/**
 * \brief A port whose address space is its own register map: the base of every module.
 *
 * Reads and writes of the port go through ReadRegisters and WriteRegisters; port
 * information comes from the module and the installed branding. It also carries the four
 * standard commands (feature persistence and register streaming start and end) with the
 * framework (core) and product (TL) hooks behind them.
 *
 * \context Everything here runs under the module's handle lock, held by the GenTLPort
 * operation that reached it, on the calling consumer thread.
 */
class GenTLRegMapPort : public GenTLPort, public GenTLRegisterMap
{
public:
    GenTLRegMapPort();
    ~GenTLRegMapPort() override;

    /// Refuses with GC_ERR_NOT_IMPLEMENTED when HasPort() is false, else ReadRegisters.
    GC_ERROR ReadPortImpl(uint64_t address, void *buffer, size_t *size) override;
    /// Refuses with GC_ERR_NOT_IMPLEMENTED when HasPort() is false, else WriteRegisters.
    GC_ERROR WritePortImpl(uint64_t address, const void *buffer, size_t *size) override;
    /// The PORT_INFO commands 0 to 12; any other value (also negative) is not implemented.
    GC_ERROR GetPortInfoImpl(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size) override;

    /// The module has a usable port; default true (a buffer module answers false).
    virtual bool HasPort();
    /// Text of PORT_INFO_MODULE.
    virtual std::string GetModuleName() = 0;
    /// Text of PORT_INFO_PORTNAME.
    virtual std::string GetPortName() = 0;

    /**
     * \name Persistence and streaming hooks
     *
     * The core hooks belong to the framework's module classes, the TL hooks to the
     * product's. A Prepare hook answers whether its side agrees to start; an End hook
     * whether its cleanup succeeded. All default to true. On start the TL side is asked
     * first and a core refusal releases it again; on end the core side goes first.
     * @{
     */
    virtual bool PrepareCoreFeaturePersistence();
    virtual bool EndCoreFeaturePersistence();
    virtual bool PrepareCoreRegisterStreaming();
    virtual bool EndCoreRegisterStreaming();
    virtual bool PrepareTLFeaturePersistence();
    virtual bool EndTLFeaturePersistence();
    virtual bool PrepareTLRegisterStreaming();
    virtual bool EndTLRegisterStreaming();
    /** @} */

    /**
     * \name The four standard commands
     *
     * Called by a module's WriteUInt32Register for the registers at 0x0E000000,
     * 0x0E000004, 0x0E000008 and 0x0E00000C. The Prepare results are the results of the
     * write; failures at the end are only logged, on category "Control".
     * @{
     */
    GC_ERROR PrepareFeaturePersistence();
    void EndFeaturePersistence();
    GC_ERROR PrepareRegisterStreaming();
    void EndRegisterStreaming();
    /// For a module's WriteUInt32Register: runs \a command as above; the result of the
    /// register write (0 for the two End commands).
    GC_ERROR ExecuteStandardCommand(StandardCommand command);
    /** @} */
};

} // namespace GenTLCore
