#pragma once

#include <cstddef>

namespace GenTLCore {

/// The result of one fill of a buffer, as the product reports it (SetFilled,
/// SetFilledParts); all zero and false while the buffer holds none.
struct BufferFillInfo
{
    size_t sizeFilled = 0;          // bytes written (BUFFER_INFO_SIZE_FILLED)
    size_t dataSize = 0;            // bytes of payload data (BUFFER_INFO_DATA_SIZE)
    bool complete = false;          // BUFFER_INFO_IS_INCOMPLETE answers the negation
    bool dataLargerThanBuffer = false;
};

/// The fill of one part or segment. For a one-block buffer the pieces are its virtual
/// segments, laid out back to back from the block's start, each extent bytes long.
struct BufferPartFill
{
    size_t sizeFilled = 0;
    size_t dataSize = 0;
    size_t extent = 0;              // bytes the piece takes; the step to the next piece
    bool complete = false;
    bool dataLargerThanPiece = false;
    bool completenessUnknown = false; // SEGMENT_INFO_IS_INCOMPLETE cannot be answered
};

} // namespace GenTLCore
