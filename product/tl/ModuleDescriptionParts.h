#pragma once

#include <cstdint>
#include <string>

#include "product/tl/GenApiNode.h"

namespace GenTLCore {
namespace PovixTL {

/*
 * Pieces the system, interface, local device and data stream descriptions share: their
 * port, the type enumeration, the selector pattern over a child list, the four top-level
 * persistence and register-streaming commands, and register nodes on the module's port.
 */

/// The module's port (Standard, Invisible), e.g. ModulePort("TLPort", "System").
GenApiNode ModulePort(const std::string &name, const std::string &moduleWord);

/// TLType, InterfaceType, DeviceType or StreamType: read-only, constant 0, one entry
/// "Custom".
GenApiNode TypeEnumeration(const std::string &name, const std::string &displayName, const std::string &toolTip);

/// Entry \a name ("Unknown", "ReadWrite" ... "OpenReadOnly") of a DeviceAccessStatus
/// enumeration, with its value and texts.
GenApiNode DeviceAccessStatusEntry(const std::string &name);

/// Integer register node on \a port: Invisible, 4 bytes, unsigned unless told otherwise,
/// little-endian.
GenApiNode IntRegNode(const std::string &name, uint64_t address, const char *access, const std::string &port);
/// String register node on \a port, Invisible.
GenApiNode StringRegNode(const std::string &name, uint64_t address, uint64_t length, const char *access,
                         const std::string &port);

/**
 * \brief Adds the four auxiliary nodes of a selector over a child list.
 * \param child "Interface", "Device" or "Stream": names AnyInterfaceExists_Calc,
 *        InterfaceSelector_MaxCalc, SelectedInterfaceValid_Calc, InterfaceSelector_ValDisp
 * \param countRegister the register that counts the children
 * \param variable the count's formula variable (NRINTS ...)
 */
void AddSelectorPattern(GenApiDocument &doc, const std::string &child, const std::string &countRegister,
                        const std::string &variable);

/// The four commands DeviceFeaturePersistenceStart ... DeviceRegistersStreamingEnd
/// (Standard, Invisible, in no category) on registers of the same name with "_Val".
void AddPersistenceCommands(GenApiDocument &doc);
/// Their four write-only registers at 0x0E000000 to 0x0E00000C on \a port.
void AddPersistenceRegisters(GenApiDocument &doc, const std::string &port);

/**
 * \brief Adds the registers of a module thread's scheduling: <thread>ThreadSchedulingPolicy_Impl
 * (RO) at \a address, then <thread>ThreadSchedulingPolicy_Val and <thread>ThreadPriority_Val
 * (RW, signed, invalidated by the apply) and <thread>ThreadApplyPriority_Val (WO), 4 bytes
 * apart, on \a port.
 * \param thread "Stream" or "DeviceEvents"
 */
void AddThreadPriorityRegisters(GenApiDocument &doc, const std::string &thread, uint64_t address,
                                const std::string &port);

/// Texts of the four commands, shared with the remote device description.
struct PersistenceCommandText {
    const char *name;
    const char *displayName;
    const char *toolTip;
};
extern const PersistenceCommandText PersistenceCommandTexts[4];

} // namespace PovixTL
} // namespace GenTLCore
