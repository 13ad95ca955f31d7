#pragma once

#include <string>

/*
 * The SDK's own commands that take a value ("Name=value"): the SDK handles
 * them itself and never sends them to the sensor. Ostrek_WriteData
 * recognises them from this table, and a value that is missing, empty, blank
 * or no number is refused for every one of them with nothing changed: -2 on
 * a connection, -1 for a library setting. A number outside the command's
 * bounds is refused the same way, with kSdkValueOutOfBounds for both.
 *
 * The switches ("SetSortingX=1" and the like) are not here: their whole text
 * is the command, and any other text goes to the sensor.
 */

/// Where a value command acts, and so which handle it is written with.
enum class SdkCommandScope {
    Connection,  ///< with a handle: the connection's range-image settings
    Library,     ///< with a null handle: settings that later connections take over
};

struct SdkValueCommand
{
    const char *name;
    SdkCommandScope scope;
};

/// Ostrek_WriteData's answer to a value command whose number lies outside its bounds.
constexpr int kSdkValueOutOfBounds = -3;

/// Every value command. Within a scope, a text is matched against the names in this order.
inline constexpr SdkValueCommand kSdkValueCommands[] = {
    {"SetRangeImageNrProfiles", SdkCommandScope::Connection},
    {"SetRangeImageXScale", SdkCommandScope::Connection},
    {"SetRangeImageZScale", SdkCommandScope::Connection},
    {"SetRangeImageXOffset", SdkCommandScope::Connection},
    {"SetRangeImageZOffset", SdkCommandScope::Connection},
    {"SetScannerBufferSize", SdkCommandScope::Library},
    {"SetLibraryScannerFiFoSize", SdkCommandScope::Library},
    {"SetDllFiFoSize", SdkCommandScope::Library},
    {"SetProductionMode", SdkCommandScope::Library},
};

/// Whether \a name is the name of a value command of \a scope.
inline bool IsSdkValueCommand(SdkCommandScope scope, const std::string &name)
{
    for (const SdkValueCommand &command : kSdkValueCommands)
        if (command.scope == scope && name == command.name)
            return true;
    return false;
}
