#pragma once

// The product data stream on a scripted sensor, for the tests that drive it through the
// framework's data stream operations.

// First (see there).
#include "tests/product/device/PayloadTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "product/device/GenTLDataStreamPovix.h"
#include "product/device/PayloadLayout.h"
#include "product/device/SensorControl.h"
#include "product/device/StreamTagPovix.h"
#include "tests/product/device/ScriptedSdk.h"
#include "tests/product/device/SensorScript.h"

namespace GenTLCore {
namespace PovixTL {
namespace Testing {

/**
 * \brief A scripted sensor under the payload branding whose profile reads block (real time)
 * until the test queues profiles: frames of W 4 x H 3, Mono10 + Coord3D_ABC32f, line time 0.
 * SetUp leaves the stream to OpenStream, so a derived fixture may change the configuration
 * first.
 */
class ScriptedStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GenTLCore::Testing::InstallBranding(MakeShared<PayloadBranding>());
        Scripted::ScriptDefaultSensor(sdk);
        control = MakeShared<SensorControl>(sdk.Handle(), config, sdk, sdk.Clock());
        ConfigureProfiles(*config, LayoutChoice{});
        config->lineTime = 0;
        sdk.SetWaitForProfiles(true);
    }

    void TearDown() override
    {
        CloseStream();
        control = {};
        GenTLCore::Testing::RemoveBranding();
    }

    /// Makes the product stream with this ID on the sensor and opens it.
    void OpenStream(const std::string &id)
    {
        stream = MakeShared<GenTLDataStreamPovix>(MakeShared<StreamTagPovix>(id), control, config);
        stream->EnsureInitialized();
        ASSERT_EQ(stream->OpenHandle(), GC_ERR_SUCCESS);
    }

    /// Closes the stream when it is open and lets go of it.
    void CloseStream()
    {
        if (stream && stream->IsOpen())
            stream->CloseHandle();
        stream = {};
    }

    /// Announces \a count buffers of \a size bytes over poisoned memory of the test's.
    void Announce(size_t count, size_t size)
    {
        for (size_t i = 0; i < count; ++i) {
            memory.emplace_back(new std::vector<uint8_t>(size, kPoison));
            SharedPtr<GenTLBuffer> buffer;
            ASSERT_EQ(stream->AnnounceBuffer(memory.back()->data(), size, nullptr, buffer), GC_ERR_SUCCESS);
            buffers.push_back(buffer);
        }
    }

    Scripted::ScriptedSdk sdk;
    SharedPtr<ScanConfig> config{new ScanConfig};
    SharedPtr<SensorControl> control;
    SharedPtr<GenTLDataStreamPovix> stream;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory;
    std::vector<SharedPtr<GenTLBuffer>> buffers;
};

} // namespace Testing
} // namespace PovixTL
} // namespace GenTLCore
