#include "platform/RangeCopy.h"

#include "platform/ReadAheadCopy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// copy_file_range moves at most about 2 GiB a call; pieces of this size also let a stop come
// through within some milliseconds.
constexpr std::int64_t KernelPiece = std::int64_t{ 32 } << 20;

std::int64_t PageSize() noexcept
{
    static std::int64_t const size = ::sysconf(_SC_PAGESIZE);
    return size;
}

bool BothOpen(BlockFile const& source, BlockFile const& target) noexcept
{
    if (source.IsOpen() && target.IsOpen())
        return true;
    RecordIoError(NotOpenError);
    return false;
}

RangeCopyOutcome CloneBlocks(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t count,
                             std::int64_t& copied, CopyWatch const& watch) noexcept
{
    // A clone takes whole blocks at offsets that fall on them, and moves no position.
    std::int64_t const block = PageSize();
    std::int64_t const length = count - count % block;
    if (sourceOffset % block != 0 || length == 0 || watch.Stop.stop_requested())
        return RangeCopyOutcome::Refused;
    off_t const position = ::lseek(target.Descriptor, 0, SEEK_CUR);
    if (position < 0 || position % block != 0)
        return RangeCopyOutcome::Refused;
    file_clone_range range{};
    range.src_fd = source.Descriptor;
    range.src_offset = static_cast<std::uint64_t>(sourceOffset);
    range.src_length = static_cast<std::uint64_t>(length);
    range.dest_offset = static_cast<std::uint64_t>(position);
    if (::ioctl(target.Descriptor, FICLONERANGE, &range) != 0) {
        // EOPNOTSUPP: a file system that shares no blocks (ext4, tmpfs); EXDEV: two file systems;
        // EINVAL: blocks larger than a page, or a source shorter than the range; ENOTTY: a file
        // that takes no such request (a device).
        if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY || errno == ENOSYS)
            return RangeCopyOutcome::Refused;
        RecordIoError(errno);
        return RangeCopyOutcome::Failed;
    }
    if (::lseek(target.Descriptor, static_cast<off_t>(position + length), SEEK_SET) < 0) {
        RecordIoError(errno);
        return RangeCopyOutcome::Failed;
    }
    copied = length;
    CountCopied(watch, length);
    // Less than a block is left, for the next way.
    return length == count ? RangeCopyOutcome::Copied : RangeCopyOutcome::Refused;
}

RangeCopyOutcome CopyInKernel(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t count,
                              std::int64_t& copied, CopyWatch const& watch) noexcept
{
    off64_t position = sourceOffset;
    while (copied < count) {
        if (watch.Stop.stop_requested())
            return RangeCopyOutcome::Stopped;
        std::size_t const piece = static_cast<std::size_t>(std::min(count - copied, KernelPiece));
        ssize_t const moved = ::copy_file_range(source.Descriptor, &position, target.Descriptor, nullptr, piece, 0);
        if (moved < 0) {
            if (errno == EINTR) // interrupted before any byte moved: try again
                continue;
            // EXDEV: two file systems (kernels before 5.3, and since 5.19 unless both are of one
            // type that copies across); ENOSYS: a kernel before 4.5; EOPNOTSUPP: a file system
            // that cannot (NFS before 4.2, FUSE without copy_file_range); EINVAL: a file that is
            // no regular file, such as a device or a FIFO.
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
                return RangeCopyOutcome::Refused;
            RecordIoError(errno);
            return RangeCopyOutcome::Failed;
        }
        if (moved == 0) {
            // Files of /proc and /sys say 0 instead of refusing (Linux up to 5.6 at least); a
            // plain read tells for sure.
            if (copied == 0)
                return RangeCopyOutcome::Refused;
            RecordIoError(ReadPastEndError);
            return RangeCopyOutcome::InputEnded;
        }
        copied += moved;
        CountCopied(watch, moved);
    }
    return RangeCopyOutcome::Copied;
}

RangeCopyOutcome CopyThroughPipe(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t count,
                                 std::int64_t& copied, CopyTuning const& tuning, CopyWatch const& watch) noexcept
{
    // Pieces end on the target's multiples of WritePiece, as the read-ahead's do: writes that start
    // inside a page are slow.
    std::int64_t const targetStart = TargetPosition(target);
    if (targetStart < 0)
        return RangeCopyOutcome::Failed;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return RangeCopyOutcome::Refused;
    // A piece that starts and ends inside source pages takes one page more than it holds; a pipe
    // that keeps its default size would take a piece in two rounds.
    ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(2 * tuning.WritePiece));
    off64_t position = sourceOffset;
    RangeCopyOutcome outcome = RangeCopyOutcome::Copied;
    std::int64_t const start = copied;
    while (copied < count && outcome == RangeCopyOutcome::Copied) {
        if (watch.Stop.stop_requested()) {
            outcome = RangeCopyOutcome::Stopped;
            break;
        }
        // Up to the end of the current piece, so that a short fill does not shift the ones after it.
        std::int64_t const at = targetStart + copied - start;
        std::int64_t const wanted = std::min(count - copied, tuning.WritePiece - at % tuning.WritePiece);
        ssize_t const filled = ::splice(source.Descriptor, &position, ends[1], nullptr, static_cast<std::size_t>(wanted),
                                        SPLICE_F_MORE);
        if (filled < 0 && errno == EINTR) // interrupted before any byte moved: try again
            continue;
        if (filled <= 0) {
            // EINVAL: a file system without splice, or a target opened to append; ESPIPE: a source
            // without offsets (a FIFO); 0 at once: a source that cannot say (some of /proc).
            if (copied == start && (filled == 0 || errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP))
                outcome = RangeCopyOutcome::Refused;
            else if (filled == 0) {
                RecordIoError(ReadPastEndError);
                outcome = RangeCopyOutcome::InputEnded;
            } else {
                RecordIoError(errno);
                outcome = RangeCopyOutcome::Failed;
            }
            break;
        }
        for (ssize_t emptied = 0; emptied < filled;) {
            ssize_t const moved = ::splice(ends[0], nullptr, target.Descriptor, nullptr,
                                           static_cast<std::size_t>(filled - emptied), SPLICE_F_MORE);
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved <= 0) {
                // EINVAL: a target the kernel cannot splice into (opened to append, or on such a
                // file system); nothing has been written yet, so another way starts afresh.
                if (copied == start && moved < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                    outcome = RangeCopyOutcome::Refused;
                else {
                    RecordIoError(moved < 0 ? errno : ShortWriteError);
                    outcome = RangeCopyOutcome::Failed;
                }
                break;
            }
            emptied += moved;
            copied += moved;
            CountCopied(watch, moved);
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return outcome;
}

// Whole blocks read through buffer at their offsets, writing only the bytes read and wanted.
// Needs nothing of the kernel but reading and writing: it copies from a device or /proc, where
// every other way is refused.
RangeCopyOutcome CopyThroughBuffer(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t count,
                                   std::int64_t& copied, std::span<unsigned char> buffer, CopyWatch const& watch) noexcept
{
    while (copied < count) {
        if (watch.Stop.stop_requested())
            return RangeCopyOutcome::Stopped;
        std::size_t const got = ReadBlockAt(source, buffer.data(), buffer.size(), sourceOffset + copied);
        int const readError = TakeIoError();
        if (readError != 0 && readError != ReadPastEndError) {
            RecordIoError(readError);
            return RangeCopyOutcome::Failed;
        }
        std::int64_t const wanted = std::min(static_cast<std::int64_t>(got), count - copied);
        ShowRead(watch, sourceOffset + copied, std::span<unsigned char const>(buffer.data(), static_cast<std::size_t>(wanted)));
        WriteBlock(target, buffer.data(), static_cast<std::size_t>(wanted));
        if (IoErrorPending())
            return RangeCopyOutcome::Failed;
        copied += wanted;
        CountCopied(watch, wanted);
        if (readError != 0) {
            if (copied == count)
                return RangeCopyOutcome::Copied;
            RecordIoError(readError);
            return RangeCopyOutcome::InputEnded;
        }
    }
    return RangeCopyOutcome::Copied;
}

// The ranges a copy may be asked for. A trim's cut points fall anywhere in a page, so most of its
// ranges are off a page boundary; a trim of the end alone starts on one.
enum class RangeKind {
    WithSpareCore,  // a range of ReadAheadMinimum or more, with a core to spare
    OnPageBoundary, // source and target offsets the same modulo the page size
    OffBoundary,
};

// Which ways a range is copied by, first to last; each goes on where the one before was refused,
// and the buffer, last, refuses nothing. Figures: 1 GiB into a new file, medians of 5 to 10 runs.
// A copy-on-write file system shares whole blocks at once: a page-aligned GiB took under a
// millisecond on XFS and btrfs, against 0.19 s and 0.48 s read ahead. Elsewhere (ext4 here) writes
// from whole buffers in the cache, read on the other core, are the fastest, on a page boundary or
// off it: 0.257 s, against 0.290 s and 0.339 s for the kernel's copy, 0.300 s and 0.304 s for the pipe.
constexpr CopyWay SpareCoreWays[] = { CopyWay::Clone, CopyWay::ReadAhead, CopyWay::Pipe, CopyWay::Kernel, CopyWay::Buffer };
// On one core the kernel's copy on a page boundary, the pipe off it, where the kernel slows down.
constexpr CopyWay OnPageBoundaryWays[] = { CopyWay::Clone, CopyWay::Kernel, CopyWay::Pipe, CopyWay::Buffer };
constexpr CopyWay OffBoundaryWays[] = { CopyWay::Pipe, CopyWay::Kernel, CopyWay::Buffer };

struct WayRule {
    RangeKind Kind;
    std::span<CopyWay const> Ways;
};

constexpr WayRule WayRules[] = {
    { RangeKind::WithSpareCore, SpareCoreWays },
    { RangeKind::OnPageBoundary, OnPageBoundaryWays },
    { RangeKind::OffBoundary, OffBoundaryWays },
};

} // namespace

std::int64_t TargetPosition(BlockFile& target) noexcept
{
    off_t const position = ::lseek(target.Descriptor, 0, SEEK_CUR);
    if (position >= 0)
        return position;
    if (errno == ESPIPE)
        return 0;
    RecordIoError(errno);
    return -1;
}

RangeCopyOutcome CopyRangeBy(CopyWay way, BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                             std::int64_t count, std::int64_t& copied, std::span<unsigned char> buffer,
                             CopyTuning const& tuning, CopyWatch const& watch) noexcept
{
    copied = 0;
    if (!BothOpen(source, target))
        return RangeCopyOutcome::Failed;
    if (count <= 0)
        return RangeCopyOutcome::Copied;
    switch (way) {
    case CopyWay::Clone:
        return CloneBlocks(source, sourceOffset, target, count, copied, watch);
    case CopyWay::Kernel:
        return CopyInKernel(source, sourceOffset, target, count, copied, watch);
    case CopyWay::Pipe:
        return CopyThroughPipe(source, sourceOffset, target, count, copied, tuning, watch);
    case CopyWay::ReadAhead:
        return CopyWithReadAhead(source, sourceOffset, target, count, copied, tuning.WritePiece, watch);
    case CopyWay::Buffer:
        return CopyThroughBuffer(source, sourceOffset, target, count, copied, buffer, watch);
    }
    return RangeCopyOutcome::Refused;
}

RangeCopyOutcome CopyRange(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t targetPosition,
                           std::int64_t count, std::int64_t& copied, std::span<unsigned char> buffer, SpareCore spare,
                           CopyTuning const& tuning, CopyWatch const& watch) noexcept
{
    RangeKind const kind = spare == SpareCore::Yes && count >= tuning.ReadAheadMinimum ? RangeKind::WithSpareCore
                         : (sourceOffset - targetPosition) % PageSize() == 0        ? RangeKind::OnPageBoundary
                                                                                    : RangeKind::OffBoundary;
    WayRule const& rule =
        *std::find_if(std::begin(WayRules), std::end(WayRules), [&](WayRule const& r) { return r.Kind == kind; });
    copied = 0;
    RangeCopyOutcome outcome = RangeCopyOutcome::Refused;
    for (CopyWay const way : rule.Ways) {
        std::int64_t moved = 0;
        outcome = CopyRangeBy(way, source, sourceOffset + copied, target, count - copied, moved, buffer, tuning, watch);
        copied += moved;
        if (outcome != RangeCopyOutcome::Refused)
            break;
    }
    return outcome;
}

} // namespace platform
