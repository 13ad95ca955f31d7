#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTL.h"
#include "core/SharedPtr.h"
#include "modules/DeviceTag.h"
#include "modules/GenTLVirtualRemoteDevice.h"
#include "product/device/ScanConfig.h"
#include "product/device/SensorControl.h"

namespace GenTLCore {
namespace PovixTL {

/**
 * \brief The sensor's remote device: a port whose registers (RemoteDeviceRegisterTable,
 * ids 15001-15105) exist only inside the producer and are answered by sensor commands,
 * values of the scan configuration or constants.
 *
 * The framework's register map splits every port access into whole registers and checks
 * access modes and gaps before a handler runs; the handlers below serve one register each.
 * A raw port write does not pass through the description's limits, so every write handler
 * checks its value against the values the description offers for the register (the entries,
 * 0 and 1, Min and Max of RemoteDeviceRegisterDomains, the table the description is made
 * from) and refuses what lies outside with GC_ERR_INVALID_PARAMETER, before anything reaches
 * the sensor or the scan configuration. Writes that change the frame layout are refused with
 * GC_ERR_ACCESS_DENIED while the layout is locked for an acquisition. A value the
 * description does not offer now (its entry or its feature unavailable, or its feature
 * locked, by the conditions of the same table) is refused with GC_ERR_INVALID_PARAMETER.
 *
 * Failed sensor reads become GC_ERR_NO_DATA or GC_ERR_ABORT with the text of ReportReadError;
 * the register map then hands nothing to the consumer. A write the sensor refuses answers
 * GC_ERR_ERROR "Sending Command to Sensor failed." and leaves the scan configuration as the
 * sensor has it.
 *
 * \context Handlers run on the consumer thread of the port access, under this port's handle
 * lock, which the framework holds for the whole access; they take no lock of their own.
 * SensorControl and ScanConfig lock as they document. The stream's acquisition thread uses
 * the same two objects at the same time.
 */
class GenTLRemoteDevicePovix : public GenTLVirtualRemoteDevice
{
public:
    /**
     * \param tag The device's record; the device type text (model, "_", serial number) is
     *        made from it and handed to \a control for error texts and the model check.
     * \param control, config Shared with the local device and the data stream; both kept.
     */
    GenTLRemoteDevicePovix(SharedPtr<DeviceTag> tag, SharedPtr<SensorControl> control, SharedPtr<ScanConfig> config);
    /// Releases the scan configuration first, then the sensor control.
    ~GenTLRemoteDevicePovix() override;

    /// The 105 registers of RemoteDeviceRegisterTable.
    void AddTLRegisters() override;

    GC_ERROR ReadCustomStringRegister(uint32_t id, std::string &value) override;
    GC_ERROR ReadCustomUInt32Register(uint32_t id, uint32_t &value) override;
    GC_ERROR ReadCustomInt32Register(uint32_t id, int32_t &value) override;
    GC_ERROR ReadCustomFloat32Register(uint32_t id, float &value) override;
    GC_ERROR ReadCustomRawRegister(uint32_t id, std::vector<uint8_t> &value) override;
    GC_ERROR WriteCustomStringRegister(uint32_t id, const std::string &value) override;
    GC_ERROR WriteCustomUInt32Register(uint32_t id, uint32_t value) override;
    GC_ERROR WriteCustomInt32Register(uint32_t id, int32_t value) override;
    GC_ERROR WriteCustomFloat32Register(uint32_t id, float value) override;
    /// The current byte count of the GenDC flow mapping table (15104) or descriptor (15105).
    GC_ERROR QueryVariableCustomRegisterSize(uint32_t id, uint64_t &size) override;

    /**
     * \brief Turns the status of a SensorControl read into the register's answer.
     *
     * 0 gives 0. Otherwise the last error becomes "Read <label> from <device type> failed with
     * code <code text>" and the result GC_ERR_NO_DATA (SDK codes -2, -4, -5: the sensor had
     * nothing to give now) or GC_ERR_ABORT (the read-back time-out -6, -1, -3 and any other).
     */
    GC_ERROR ReportReadError(int32_t code, const std::string &label);

private:
    bool ReadSensorUInt32(uint32_t id, uint32_t &value, GC_ERROR &result);
    GC_ERROR ReadLocalUInt32(uint32_t id, uint32_t &value);
    /// Float registers answered from the scan configuration or constants.
    GC_ERROR ReadLocalFloat32(uint32_t id, float &value);
    /// A limit register's value as its read answers it, from the scan configuration only;
    /// false for the limits only the sensor knows (see CheckDomainValue).
    bool StoredValue(uint32_t id, double &value);
    /// The value against RemoteDeviceRegisterDomains: 0, or GC_ERR_INVALID_PARAMETER recorded.
    GC_ERROR CheckDomain(uint32_t id, double value);
    /// A register a condition of the description reads, as its read answers it (a uint32
    /// read of the port, which may ask the sensor); false when that read fails.
    bool ReadConditionRegister(uint32_t id, int64_t &value);
    /**
     * \brief Everything a numeric write must pass before it reaches the sensor or the scan
     * configuration, in this order: the value against the register's entries and limits
     * (CheckDomain), the frame layout lock of a layout register (CheckLayoutUnlocked, which
     * keeps its GC_ERR_ACCESS_DENIED), then the description's availability and lock
     * conditions now (CheckDomainConditions), whose register reads send the sensor nothing
     * (SensorControl::ReadsOnly). 0, or the first refusal, recorded.
     */
    GC_ERROR CheckWrite(uint32_t id, double value);
    /**
     * \brief The answer of a write access: \a result, or RefuseSensorWrite's GC_ERR_ERROR
     * when \a result is success while the sensor refused one of the access's commands (the
     * refusal count of this thread moved on from \a refusedBefore). Every command goes
     * through SensorControl's one write primitive, so no handler can report a refused write
     * as done; a handler's own error (RegionMode's) is kept.
     */
    GC_ERROR AnswerSensorWrites(uint64_t refusedBefore, GC_ERROR result);
    GC_ERROR WriteUInt32(uint32_t id, uint32_t value);
    GC_ERROR WriteFloat32(uint32_t id, float value);
    GC_ERROR WriteString(uint32_t id, const std::string &value);
    /// GC_ERR_ACCESS_DENIED (recorded) when the frame layout may not change now, else 0.
    GC_ERROR CheckLayoutUnlocked(const char *feature);
    GC_ERROR UnknownRegister(uint32_t id, const char *typeWord, bool write);

    // Member order matters: the destructor releases scanConfig before sensorControl.
    SharedPtr<SensorControl> sensorControl;
    SharedPtr<ScanConfig> scanConfig;
};

} // namespace PovixTL
} // namespace GenTLCore
