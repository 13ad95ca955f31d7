#pragma once

// Texts the simulated sensor answers requests with: the XML descriptor and the
// settings texts. Both are built from the sensor's current settings, so every
// Set command the sensor received shows up in the next reply.

#include <map>
#include <string>

#include "tests/sim/SimIdentity.h"
#include "tests/sim/SimScene.h"

namespace PovixSim {

/**
 * \brief Settings a freshly powered sensor has (command names without "Set"): its identity
 * (OrderNumber, SerialNumber, Producer, MAC, UserString), the field its map and table state
 * (WorkingRangeZStart, MeasuringRangeZ, FieldWidthXStart and FieldWidthXEnd, RangesOf;
 * PixelXMax and PixelZMax, the table's width and height) and the settings every simulated
 * sensor starts with.
 */
std::map<std::string, std::string> DefaultSettings(const SensorIdentity &identity, const AffineMap &map,
                                                   const TableLayout &table);
/** \brief The settings of a sensor made with the default identity, map and table. */
std::map<std::string, std::string> DefaultSettings();

/**
 * \brief The descriptor: <device><general>...</general><settings>...</settings></device>.
 * Known settings sit at their fixed paths with a <current> element; every other
 * setting appears under <settings><other><Name><current>value</current>.
 */
std::string BuildDescriptorXml(const std::map<std::string, std::string> &settings, bool expert);

/** \brief Settings text n (0 to 3): "Name=Value\r\n" per setting, sorted by name. */
std::string BuildSettingsText(const std::map<std::string, std::string> &settings, int n);

}  // namespace PovixSim
