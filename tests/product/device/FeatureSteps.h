#pragma once

// Features of the remote device's description through a GenApi engine: written by name and
// read back by name, for the tables of feature steps, and all read at once. A step type has
// the fields feature, op, value (the text to write) and readBack (the text expected back;
// null: value).

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "tests/genapi/GenApiEngine.h"

namespace GenTLCore {
namespace Testing {

enum class FeatureOp { Integer, Float, Boolean, Enumeration, String };

/// Writes the step's value; "" when the engine took it, else the engine's error.
template <typename Step>
std::string SetFeatureStep(GenApiEngine &e, const Step &s)
{
    switch (s.op) {
    case FeatureOp::Integer: return e.SetInteger(s.feature, std::stoll(s.value));
    case FeatureOp::Float: return e.SetFloat(s.feature, std::stod(s.value));
    case FeatureOp::Boolean: return e.SetBoolean(s.feature, std::string(s.value) == "1");
    case FeatureOp::Enumeration: return e.SetEnumeration(s.feature, s.value);
    case FeatureOp::String: return e.SetString(s.feature, s.value);
    }
    return "unknown op";
}

/// Reads the step's feature, which asks the device again, and expects its read-back text.
template <typename Step>
void ExpectFeatureStepReadBack(GenApiEngine &e, const Step &s)
{
    const std::string expected = s.readBack != nullptr ? s.readBack : s.value;
    switch (s.op) {
    case FeatureOp::Integer: EXPECT_EQ(e.Integer(s.feature), std::stoll(expected)); break;
    case FeatureOp::Float: EXPECT_FLOAT_EQ(float(e.Float(s.feature)), std::stof(expected)); break;
    case FeatureOp::Boolean: EXPECT_EQ(e.Boolean(s.feature), expected == "1"); break;
    case FeatureOp::Enumeration: EXPECT_EQ(e.Enumeration(s.feature), expected); break;
    case FeatureOp::String: EXPECT_EQ(e.String(s.feature), expected); break;
    }
}

/**
 * \brief Reads every feature of the remote device's description: each read succeeds but
 * the chunk values', which have no buffer attached.
 * \return the number of features read
 */
inline size_t ExpectEveryRemoteFeatureReads(GenApiEngine &engine)
{
    const std::set<std::string> chunkValues = {
        "ChunkCounterValue",     "ChunkEncoderValue", "ChunkLineStatusAll",  "ChunkPictureCounter_Val",
        "ChunkEncoder_Val",      "ChunkUserIO_Val",   "ChunkScan3dDummy_Val", "ChunkScan3dFeatures_AvailCalc",
    };
    size_t reads = 0;
    for (const GenApiEngine::FeatureReading &r : engine.ReadAllFeatures()) {
        if (!r.read)
            continue;
        ++reads;
        if (chunkValues.count(r.name) != 0)
            EXPECT_NE(r.error, "") << r.name << " read without a buffer";
        else
            EXPECT_EQ(r.error, "") << r.name;
    }
    return reads;
}

} // namespace Testing
} // namespace GenTLCore
