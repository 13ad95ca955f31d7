#pragma once

#include <string>

#include "stream/StreamTag.h"

namespace GenTLCore {
namespace PovixTL {

/// The naming record of a sensor's one data stream: its ID is the device ID, its number "0".
class StreamTagPovix : public StreamTag
{
public:
    explicit StreamTagPovix(std::string id) : id_(std::move(id)) {}

    std::string GetID() override { return id_; }
    std::string GetStreamNumber() override { return "0"; }
    std::string GetDisplayName() override { return "Primary data stream of the device"; }
    bool MatchesProbe(const std::string &, const std::string &) override { return false; }

private:
    std::string id_;
};

} // namespace PovixTL
} // namespace GenTLCore
