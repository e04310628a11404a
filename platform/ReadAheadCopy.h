#pragma once

#include "platform/RangeCopy.h"

namespace platform {

// The read-ahead way of CopyRange, the one way with a thread of its own, started and joined within
// the call: it reads the source at offsets into a few buffers of piece bytes while the calling
// thread writes them out in order. Refused where the source is no regular file (a pipe's bytes
// have no offsets), or no thread or buffer can be had. copied counts on from its value, and so
// does watch's Written, piece by piece as the writes land; watch's Seen is shown each piece on the
// reading thread as soon as it is read whole.
RangeCopyOutcome CopyWithReadAhead(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t count,
                                   std::int64_t& copied, std::int64_t piece, CopyWatch const& watch = {}) noexcept;

// Where the next write to target lands, for a copy to lay its writes on the target's pages; 0 for
// a target without positions (a pipe). -1 with the error pending where it cannot be asked.
std::int64_t TargetPosition(BlockFile& target) noexcept;

} // namespace platform
