#pragma once

#include "platform/BlockFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

// Copies a range of one open file into another. The way is chosen in RangeCopy.cpp, in one table.
namespace platform {

enum class RangeCopyOutcome {
    Copied,     // all count bytes are in the target
    InputEnded, // the source ended first; ReadPastEndError is pending
    Failed,     // a read or write failed; its error is pending
    Stopped,    // a stop was requested; copied says how far the copy got, nothing is pending
    Refused,    // only from CopyRangeBy: this way cannot copy between these files; nothing pending
};

// Whether the copy may take a core of its own (another thread reading ahead) or must keep to the
// one it runs on, say because another thread of the program works meanwhile.
enum class SpareCore { No, Yes };

// What decides the way, from the caller's tuning.
struct CopyTuning {
    std::int64_t ReadAheadMinimum; // a range shorter than this is not worth a thread
    std::int64_t WritePiece;       // the bytes each write of the pipe and the read-ahead moves
};

// Shown the bytes a copy moves through memory, in order, each piece once, with the source offset of
// its first byte, by one thread at a time (the copying one or its read-ahead), before the copy
// returns. Ways that move bytes inside the kernel show none.
using ByteWatch = std::function<void(std::int64_t sourceOffset, std::span<unsigned char const> bytes)>;

// Bytes that have reached a copy's target, counted on by each piece as it lands, for another
// thread to read while the copy runs. The copy only adds to it.
using CopiedBytes = std::atomic<std::int64_t>;

// What a copy heeds and tells while it runs, each part when set: a stop requested through Stop
// ends it between two pieces; each piece that reaches the target is added to Written; Seen is
// shown the bytes that pass through memory (the read-ahead and buffer ways), where they are read.
struct CopyWatch {
    std::stop_token Stop{};
    CopiedBytes* Written = nullptr;
    ByteWatch const* Seen = nullptr;
};

// Copies count bytes of source, from sourceOffset on, to target at its position, which is
// targetPosition; advances the target's position, not the source's. Each way goes on where the
// one before it was refused, the last (through buffer, BlockSize bytes) refusing nothing. copied
// is set to the bytes that reached the target, whatever the outcome; watch's Written counts on by
// the same bytes piece by piece.
RangeCopyOutcome CopyRange(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t targetPosition,
                           std::int64_t count, std::int64_t& copied, std::span<unsigned char> buffer, SpareCore spare,
                           CopyTuning const& tuning, CopyWatch const& watch = {}) noexcept;

enum class CopyWay {
    Clone,     // FICLONERANGE: a copy-on-write file system shares the whole blocks; the rest is left
    Kernel,    // copy_file_range: the kernel copies, or a copy-on-write file system shares the blocks
    Pipe,      // splice through a pipe, which holds the source's pages rather than copies of them
    ReadAhead, // a second thread reads into a few buffers while this one writes them out
    Buffer,    // read and write through the caller's buffer
};

// One way alone, as CopyRange would run it; Refused where it cannot copy between these files,
// moving nothing, or for Clone what is left past the whole blocks it shared. For the tests of
// each way.
RangeCopyOutcome CopyRangeBy(CopyWay way, BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                             std::int64_t count, std::int64_t& copied, std::span<unsigned char> buffer,
                             CopyTuning const& tuning, CopyWatch const& watch = {}) noexcept;

// Adds a piece that reached the target to the watch's counter, when there is one.
inline void CountCopied(CopyWatch const& watch, std::int64_t bytes) noexcept
{
    if (watch.Written != nullptr)
        watch.Written->fetch_add(bytes, std::memory_order_relaxed);
}

// Shows the watch's Seen the bytes read from sourceOffset on, when it is set.
inline void ShowRead(CopyWatch const& watch, std::int64_t sourceOffset, std::span<unsigned char const> bytes)
{
    if (watch.Seen != nullptr)
        (*watch.Seen)(sourceOffset, bytes);
}

} // namespace platform
