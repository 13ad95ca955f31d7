#pragma once

// A remote device over a scripted sensor, driven through its port by register id: the
// register map's byte handling, the handlers and SensorControl are the real ones.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/LastError.h"
#include "core/SharedPtr.h"
#include "product/device/GenTLRemoteDevicePovix.h"
#include "product/device/RemoteDeviceRegisterTable.h"
#include "tests/fake/FakeTags.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace Scripted {

/// A healthy scripted sensor (ScriptDefaultSensor, plus a value for every feature that only a
/// register reads) behind an initialised remote device; the SDK log starts empty.
/// \a beforeOpen changes the sensor before the open reads it.
struct RemoteDeviceOnScript
{
    explicit RemoteDeviceOnScript(const std::string &model = "Zeph2-100", const std::string &serial = "678",
                                  const std::function<void(ScriptedSdk &)> &beforeOpen = nullptr)
    {
        ScriptDefaultSensor(sdk);
        const char *const features[][2] = {
            {"Producer", "Tarvik"},       {"OrderNumber", model.c_str()}, {"ProductVersion", "1.0"},
            {"FirmwareVersion", "1.0.0"}, {"SerialNumber", serial.c_str()}, {"Temperature", "35"},
            {"SyncOut", "100"},           {"SyncOutDelay", "0"},           {"EncoderTriggerFunction", "0"},
            {"SignalSelection", "0"},     {"SignalWidthMin", "0"},         {"SignalWidthMax", "63"},
            {"SignalStrengthMin", "0"},   {"TriggerDelay", "0"},           {"TriggerEncoderStep", "0"},
            {"UserString", ""},
        };
        for (const auto &f : features)
            sdk.SetProperty(f[0], f[1]);
        if (beforeOpen)
            beforeOpen(sdk);
        control = MakeShared<SensorControl>(sdk.Handle(), config, sdk, sdk.Clock());
        Fake::FakeDeviceInfo info;
        info.id = model + "_" + serial;
        info.model = model;
        info.serial = serial;
        remote = MakeShared<GenTLRemoteDevicePovix>(MakeShared<Fake::FakeDeviceTag>(info), control, config);
        remote->Init();
        sdk.ClearLog();
        sdk.Clock().ClearSleeps();
    }

    static const RegisterDescriptor &Reg(uint32_t id) { return FindRemoteDeviceRegister(id)->descriptor; }

    GC_ERROR ReadBytes(uint32_t id, std::vector<uint8_t> &bytes)
    {
        bytes.assign(size_t(Reg(id).length), 0xEE);
        size_t size = bytes.size();
        return remote->ReadPort(Reg(id).address, bytes.data(), &size);
    }
    GC_ERROR ReadWord(uint32_t id, uint32_t &value)
    {
        size_t size = 4;
        return remote->ReadPort(Reg(id).address, &value, &size);
    }
    GC_ERROR ReadFloat(uint32_t id, float &value)
    {
        size_t size = 4;
        return remote->ReadPort(Reg(id).address, &value, &size);
    }
    /// The register's text up to its first NUL.
    GC_ERROR ReadText(uint32_t id, std::string &text)
    {
        std::vector<uint8_t> bytes;
        GC_ERROR err = ReadBytes(id, bytes);
        text.assign(reinterpret_cast<const char *>(bytes.data()), strnlen(reinterpret_cast<const char *>(bytes.data()),
                                                                          bytes.size()));
        return err;
    }
    GC_ERROR WriteWord(uint32_t id, uint32_t value)
    {
        size_t size = 4;
        return remote->WritePort(Reg(id).address, &value, &size);
    }
    GC_ERROR WriteFloat(uint32_t id, float value)
    {
        size_t size = 4;
        return remote->WritePort(Reg(id).address, &value, &size);
    }
    /// The whole register: the text, NUL-padded to the register's length.
    GC_ERROR WriteText(uint32_t id, const std::string &text)
    {
        std::vector<char> bytes(size_t(Reg(id).length), '\0');
        std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
        size_t size = bytes.size();
        return remote->WritePort(Reg(id).address, bytes.data(), &size);
    }

    static ThreadErrorRecord LastError()
    {
        ThreadErrorRecord record;
        GetLastError(record);
        return record;
    }

    ScriptedSdk sdk;
    SharedPtr<ScanConfig> config{new ScanConfig};
    SharedPtr<SensorControl> control;
    SharedPtr<GenTLRemoteDevicePovix> remote;
};

/// The settings a scripted sensor holds, by name (ScriptedSdk::Settings).
using SensorSettings = std::map<std::string, std::string>;

/**
 * \brief After a write the sensor refused partway: every setting of the sensor that the same
 * write leaves as it was when nothing is refused (\a before and \a whole agree on it) holds
 * its value of \a before \a now. What the write meant to change may stand either way.
 */
inline void ExpectSettingsTheWriteDidNotMeanKept(const SensorSettings &before, const SensorSettings &whole,
                                                 const SensorSettings &now)
{
    std::set<std::string> names;
    for (const SensorSettings *s : {&before, &whole, &now})
        for (const auto &setting : *s)
            names.insert(setting.first);
    const auto valueIn = [](const SensorSettings &s, const std::string &name) {
        const auto it = s.find(name);
        return it == s.end() ? std::string("(none)") : it->second;
    };
    for (const std::string &name : names) {
        const std::string was = valueIn(before, name);
        if (was == valueIn(whole, name))
            EXPECT_EQ(valueIn(now, name), was) << "the sensor's " << name << ", which the write did not mean to change";
    }
}

/// What a refused write must leave as it was: every selector, switch, format, region,
/// trigger, line and Scan3d value of the store, and the line time.
inline std::vector<double> StoreFingerprint(ScanConfig &c)
{
    std::vector<double> f = {double(c.GetRegionSelector()),
                             double(c.GetComponentSelector()),
                             double(c.GetChunkComponentSelector()),
                             double(c.GetTriggerSelector()),
                             double(c.GetScan3dCoordinateSelector()),
                             double(c.GetScan3dCoordinateSource()),
                             double(c.GetLineSelector()),
                             double(c.GetEncoderSelector()),
                             double(c.encoderResetLine),
                             double(c.encoderResetActivation),
                             double(c.signalEnable),
                             double(c.lineTime),
                             double(c.decimationHorizontal),
                             double(c.decimationVertical),
                             double(c.IsChunkModeActive()),
                             double(c.IsChunkPictureCounterEnabled()),
                             double(c.IsChunkEncoderEnabled()),
                             double(c.IsChunkUserIOEnabled()),
                             double(c.IsGenDCStreaming())};
    for (const RegionSettings &r : c.regions) {
        f.insert(f.end(), {double(r.mode), double(r.width), double(r.height), double(r.offsetX), double(r.offsetY)});
        for (const ComponentSettings &comp : r.components)
            f.insert(f.end(), {double(comp.enable), double(comp.pixelFormat)});
    }
    for (const TriggerSettings &t : c.triggers)
        f.insert(f.end(), {double(t.mode), double(t.source)});
    for (const LineSettings &l : c.lines)
        f.insert(f.end(), {double(l.mode), double(l.source), double(l.outputFunction), double(l.userOutputValue),
                           double(l.inverter), double(l.inputLoad)});
    for (int32_t function : c.lineFunctions)
        f.push_back(double(function));
    for (auto &format : c.scan3d)
        for (const Scan3dAxisSettings &a : format)
            f.insert(f.end(), {double(a.scale), double(a.offset)});
    return f;
}

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
