#pragma once

#include <string>

namespace GenTLCore {

/**
 * \brief The naming record of one data stream, made by the product and handed to the
 * stream's constructor; the product's buffers of that stream receive the same tag.
 *
 * Shared through SharedPtr, which deletes through the virtual destructor. No lock of its
 * own: called on consumer threads under the lock of the stream or buffer being built or
 * asked.
 */
class StreamTag
{
public:
    virtual ~StreamTag() = default;

    /// First input of the stream ID and of the buffers' log names.
    virtual std::string GetID() = 0;
    /// Second input of the stream ID and of the buffers' log names.
    virtual std::string GetStreamNumber() = 0;
    /// Display text of the stream.
    virtual std::string GetDisplayName() = 0;
    /// Whether the stream fits a probe key/value pair.
    virtual bool MatchesProbe(const std::string &key, const std::string &value) = 0;
};

} // namespace GenTLCore
