/*
 * Answers reads, writes and information queries on a module's port, and runs the start and end of
 * feature persistence and register streaming. Port requests first ask HasPort; reads and writes
 * then go on to the register map, while information is put together from the module's own virtual
 * texts, the installed branding and the host byte order. A value written to a standard command
 * register reaches ExecuteStandardCommand, which picks one of four sequences over paired core and
 * TL hooks. No flag records that a start succeeded, so pairing each start with its end is left to
 * the caller.
 */
#include "core/GenTLRegMapPort.h"

#include <ostream>

#include "core/BrandingControl.h"
#include "core/CopyInfoValue.h"
#include "core/GenTLBranding.h"
#include "core/Identifiers.h"
#include "core/LastError.h"
#include "core/TLLogMessage.h"

namespace GenTLCore {

namespace {

const char *const NoPortText = "Port functionality not implemented for this module.";

} // namespace

GenTLRegMapPort::GenTLRegMapPort() = default;
GenTLRegMapPort::~GenTLRegMapPort() = default;

GC_ERROR GenTLRegMapPort::ReadPortImpl(uint64_t address, void *buffer, size_t *size)
{
    // HasPort is virtual and asked on each call, so a module without a port is turned away before
    // its register map is touched.
    if (!HasPort())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, NoPortText);
    return ReadRegisters(address, buffer, size);
}

GC_ERROR GenTLRegMapPort::WritePortImpl(uint64_t address, const void *buffer, size_t *size)
{
    if (!HasPort())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, NoPortText);
    return WriteRegisters(address, buffer, size);
}

GC_ERROR GenTLRegMapPort::GetPortInfoImpl(PORT_INFO_CMD command, INFO_DATATYPE *type, void *buffer, size_t *size)
{
    // Without a port even the identification texts, such as the ID and the vendor, are refused.
    if (!HasPort())
        return Refuse(GC_ERR_NOT_IMPLEMENTED, NoPortText);
    // The cast makes a negative command a large unsigned value, so -1 becomes 0xFFFFFFFF and ends
    // in the default case.
    switch (static_cast<uint32_t>(command)) {
    case PORT_INFO_ID:
        return CopyInfoString(type, buffer, size, GetID());
    case PORT_INFO_VENDOR:
        return CopyInfoString(type, buffer, size, GetBranding()->GetVendorName());
    case PORT_INFO_MODEL:
        return CopyInfoString(type, buffer, size, GetBranding()->GetModelName());
    case PORT_INFO_TLTYPE:
        return CopyInfoString(type, buffer, size, GetBranding()->GetTLType());
    case PORT_INFO_MODULE:
        return CopyInfoString(type, buffer, size, GetModuleName());
    // Numeric registers are converted in host byte order, so the port's endianness is that of the
    // host; the two endian commands give opposite answers.
    case PORT_INFO_LITTLE_ENDIAN:
        return CopyInfoBool8(type, buffer, size, IsHostLittleEndian());
    case PORT_INFO_BIG_ENDIAN:
        return CopyInfoBool8(type, buffer, size, !IsHostLittleEndian());
    // These answers describe the port as a whole; a single register can still refuse a read or
    // write through its own access mode.
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE:
        return CopyInfoBool8(type, buffer, size, true);
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI:
        return CopyInfoBool8(type, buffer, size, false);
    case PORT_INFO_VERSION:
        return CopyInfoString(type, buffer, size, GetBranding()->GetTLVersion());
    case PORT_INFO_PORTNAME:
        return CopyInfoString(type, buffer, size, GetPortName());
    default:
        return Refuse(GC_ERR_NOT_IMPLEMENTED, "GetPortInfo: unknown port info command requested");
    }
}

bool GenTLRegMapPort::HasPort()
{
    return true;
}

bool GenTLRegMapPort::PrepareCoreFeaturePersistence()
{
    return true;
}
bool GenTLRegMapPort::EndCoreFeaturePersistence()
{
    return true;
}
bool GenTLRegMapPort::PrepareCoreRegisterStreaming()
{
    return true;
}
bool GenTLRegMapPort::EndCoreRegisterStreaming()
{
    return true;
}
bool GenTLRegMapPort::PrepareTLFeaturePersistence()
{
    return true;
}
bool GenTLRegMapPort::EndTLFeaturePersistence()
{
    return true;
}
bool GenTLRegMapPort::PrepareTLRegisterStreaming()
{
    return true;
}
bool GenTLRegMapPort::EndTLRegisterStreaming()
{
    return true;
}

GC_ERROR GenTLRegMapPort::PrepareFeaturePersistence()
{
    // A TL refusal returns before the core hook is asked, so there is nothing to release.
    if (!PrepareTLFeaturePersistence())
        return Refuse(GC_ERR_ACCESS_DENIED,
                      "TL-specific features refused to prepare for feature persistence operation.");
    if (PrepareCoreFeaturePersistence())
        return GC_ERR_SUCCESS;
    // The TL side has already agreed and must be released. The core side refused, so its End hook
    // is not called, and the result of this cleanup does not change the refusal returned below.
    EndTLFeaturePersistence();
    return Refuse(GC_ERR_ACCESS_DENIED, "Core features refused to prepare for feature persistence operation.");
}

void GenTLRegMapPort::EndFeaturePersistence()
{
    // The core side is released first; the TL side only when the core side ended cleanly.
    bool ok = EndCoreFeaturePersistence();
    if (ok)
        ok = EndTLFeaturePersistence();
    if (!ok) {
        TL_LOG("Control", LogLevelWarning)
            << "Failure reported during cleanup at the end of feature persistence operation." << std::endl;
    }
}

GC_ERROR GenTLRegMapPort::PrepareRegisterStreaming()
{
    if (!PrepareTLRegisterStreaming())
        return Refuse(GC_ERR_ACCESS_DENIED,
                      "TL-specific registers refused to prepare for register streaming operation.");
    if (PrepareCoreRegisterStreaming())
        return GC_ERR_SUCCESS;
    EndTLRegisterStreaming();
    return Refuse(GC_ERR_ACCESS_DENIED, "Core registers refused to prepare for register streaming operation.");
}

void GenTLRegMapPort::EndRegisterStreaming()
{
    // As with feature persistence, a false result from the core hook skips the TL hook.
    bool ok = EndCoreRegisterStreaming();
    if (ok)
        ok = EndTLRegisterStreaming();
    // The function returns void, so the log entry is the one trace of a failed cleanup. It is
    // logged as an error here, but as a warning for feature persistence.
    if (!ok) {
        TL_LOG("Control", LogLevelError)
            << "Failure reported during cleanup at the end of register streaming operation." << std::endl;
    }
}

GC_ERROR GenTLRegMapPort::ExecuteStandardCommand(StandardCommand command)
{
    switch (command) {
    case DeviceFeaturePersistenceStart:
        return PrepareFeaturePersistence();
    case DeviceFeaturePersistenceEnd:
        EndFeaturePersistence();
        return GC_ERR_SUCCESS;
    case DeviceRegistersStreamingStart:
        return PrepareRegisterStreaming();
    case DeviceRegistersStreamingEnd:
        EndRegisterStreaming();
        return GC_ERR_SUCCESS;
    }
    // Reached when the value matches none of the four enumerators, which a cast from a register
    // offset can produce.
    return Refuse(GC_ERR_ERROR, "Internal register access error");
}

} // namespace GenTLCore
