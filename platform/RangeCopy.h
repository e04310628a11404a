#pragma once

#include "platform/BlockFile.h"

#include <cstdint>

// Copies a range of one open file into another without passing it through the caller's buffer.
// Each way copies count bytes of source, from sourceOffset on, to target at its position, and
// advances the target's position but not the source's. copied is set to the bytes that reached
// the target, also when the copy stops early, so that another way can go on from there.
namespace platform {

enum class RangeCopyOutcome {
    Copied,     // all count bytes are in the target
    InputEnded, // the source ended first; ReadPastEndError is pending
    Failed,     // a read or write failed; its error is pending
    Refused,    // this way cannot copy between these files; nothing pending, try another way
};

// In the kernel (copy_file_range); a copy-on-write file system shares the blocks instead.
// Refused where the kernel cannot copy between the two files (another file system, no support).
RangeCopyOutcome CopyInKernel(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                              std::int64_t count, std::int64_t& copied) noexcept;
// Through a small read-only mapping of the source moved along the range and written out: faster
// than the kernel's copy when sourceOffset does not fall on a page boundary. Maps only what the
// source holds when it starts; Refused where the source cannot be mapped.
RangeCopyOutcome CopyThroughMapping(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                    std::int64_t count, std::int64_t& copied) noexcept;
// The ways above, fastest first for this range, each going on from where the one before it was
// refused. Refused only when all are. targetPosition is the target's position, which decides
// the order.
RangeCopyOutcome CopyWithoutBuffer(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                   std::int64_t targetPosition, std::int64_t count, std::int64_t& copied) noexcept;
// Through a pipe of the kernel's (splice), which holds the source's pages rather than copies of
// them: the fastest way on one thread when sourceOffset does not fall on a page boundary. Refused where either
// file cannot be spliced, or no pipe can be made.
RangeCopyOutcome CopyThroughPipe(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                 std::int64_t count, std::int64_t& copied) noexcept;
// Reads the source on a second thread into a few buffers while the calling thread writes them
// out: the fastest way on two cores or more when sourceOffset does not fall on a page boundary.
// The target is written in pieces of 64 KiB from its position on. Refused where the source is
// no regular file, or no thread or buffer can be had.
RangeCopyOutcome CopyWithReadAhead(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                   std::int64_t count, std::int64_t& copied) noexcept;
// Whether the offset falls on a boundary of the system's memory pages.
bool IsPageAligned(std::int64_t offset) noexcept;

} // namespace platform
