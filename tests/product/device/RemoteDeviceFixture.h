#pragma once

// A remote device over a scripted sensor, driven through its port by register id: the
// register map's byte handling, the handlers and SensorControl are the real ones. With the
// checks a test makes after a write: the store against a fresh open of the sensor, and the
// sensor's settings against what the write meant to change.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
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
 * its value of \a before \a now. What the write meant to change may stand either way, and so
 * may the settings named in \a excused.
 */
inline void ExpectSettingsTheWriteDidNotMeanKept(const SensorSettings &before, const SensorSettings &whole,
                                                 const SensorSettings &now,
                                                 const std::set<std::string> &excused = {})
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
        if (was == valueIn(whole, name) && excused.count(name) == 0) {
            EXPECT_EQ(valueIn(now, name), was) << "the sensor's " << name << ", which the write did not mean to change";
        }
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

/// What the sensor holds, as an open of it reads it, and as the reads of AcquisitionActive and
/// EncoderResetSource find it, which read again what the open read of them.
struct SensorView
{
    explicit SensorView(ScriptedSdk &sdk) : control(sdk.Handle(), config, sdk, sdk.Clock())
    {
        control.ReadAcquisitionActiveConfig();
        control.ReadEncoderResetSource();
    }

    SharedPtr<ScanConfig> config{new ScanConfig};
    SensorControl control;
};

using Shown = std::vector<std::pair<std::string, double>>;

/// The values of a store that stand for the sensor's settings; a trigger's source only while
/// it is on, a line's source only while it is an output (else -1).
inline Shown SensorValues(const ScanConfig &c, bool profileMode)
{
    Shown shown = {{"profile mode", profileMode},
                   {"Region0 mode", c.regions[0].mode},
                   {"Scan3dExtraction0 mode", c.regions[1].mode},
                   {"DecimationHorizontal", c.decimationHorizontal},
                   {"DecimationVertical", c.decimationVertical},
                   {"Width", c.regions[0].width},
                   {"profile width", c.regions[1].width},
                   {"Height", c.regions[0].height},
                   {"profiles", c.regions[1].height},
                   {"OffsetX", c.regions[0].offsetX},
                   {"OffsetY", c.regions[0].offsetY},
                   {"SignalEnable", c.signalEnable},
                   {"EncoderResetSource", c.encoderResetLine}};
    const char *const triggers[] = {"LineStart", "FrameStart", "AcquisitionActive"};
    for (int s = 0; s < kTriggerCount; ++s) {
        shown.push_back({std::string(triggers[s]) + " mode", c.triggers[s].mode});
        shown.push_back({std::string(triggers[s]) + " source", c.triggers[s].mode ? c.triggers[s].source : -1});
    }
    for (int i = 0; i < kLineCount; ++i) {
        const std::string line = "Line" + std::to_string(i + 1);
        shown.push_back({line + " function", c.lineFunctions[i]});
        shown.push_back({line + " mode", c.lines[i].mode});
        shown.push_back({line + " source", c.lines[i].mode == 1 ? c.lines[i].source : -1});
    }
    return shown;
}

/// The store of \a d says what the sensor holds: an open of the sensor reads the same, and
/// needs to correct nothing unless \a correctable (a sensor that refused the write's undo too).
inline void ExpectStoreTrueToSensor(RemoteDeviceOnScript &d, bool correctable)
{
    d.sdk.FailWriteAt(1, 0, 0);  // the open's own commands go through
    const size_t before = d.sdk.WriteTexts().size();
    SensorView view(d.sdk);
    const std::vector<std::string> texts = d.sdk.WriteTexts();
    for (size_t i = before; i < texts.size() && !correctable; ++i)
        EXPECT_EQ(texts[i], "SetAcquisitionStop\r") << "the open had to correct the sensor";
    const Shown store = SensorValues(*d.config, d.control->IsProfileMode());
    const Shown sensor = SensorValues(*view.config, view.control.IsProfileMode());
    for (size_t i = 0; i < store.size(); ++i)
        EXPECT_EQ(store[i].second, sensor[i].second) << store[i].first;
    // The open takes a line time of its own; the store's is the sensor's in the profile mode.
    if (d.control->IsProfileMode()) {
        EXPECT_FLOAT_EQ(d.config->lineTime, std::stof(d.sdk.Property("AcquisitionLineTime")));
    }
}

} // namespace Scripted
} // namespace PovixTL
} // namespace GenTLCore
