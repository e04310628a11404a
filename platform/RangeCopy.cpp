#include "platform/RangeCopy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Small enough to keep the resident memory low, large enough that mapping costs stay unseen.
constexpr std::int64_t MappingWindow = 256 * 1024;
// As large as an unprivileged process may make a pipe: fewer rounds of filling and emptying it.
constexpr int PipeSize = 1 << 20;
// copy_file_range moves at most about 2 GiB a call; ask for less and loop.
constexpr std::int64_t KernelPiece = std::int64_t{ 1 } << 30;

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

// Writes all bytes at the target's position; false with the error pending when it cannot.
// EFAULT there means the source shrank under the mapping: a failed read.
bool WriteAll(BlockFile& target, unsigned char const* bytes, std::int64_t count, std::int64_t& copied) noexcept
{
    std::size_t const written = WriteBlock(target, bytes, static_cast<std::size_t>(count));
    copied += static_cast<std::int64_t>(written);
    return static_cast<std::int64_t>(written) == count;
}

} // namespace

RangeCopyOutcome CopyInKernel(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                              std::int64_t count, std::int64_t& copied) noexcept
{
    copied = 0;
    if (!BothOpen(source, target))
        return RangeCopyOutcome::Failed;
    off64_t position = sourceOffset;
    while (copied < count) {
        std::size_t const piece = static_cast<std::size_t>(std::min(count - copied, KernelPiece));
        ssize_t const moved = ::copy_file_range(source.Descriptor, &position, target.Descriptor, nullptr, piece, 0);
        if (moved < 0) {
            if (errno == EINTR) // interrupted before any byte moved: try again
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
                return RangeCopyOutcome::Refused;
            RecordIoError(errno);
            return RangeCopyOutcome::Failed;
        }
        if (moved == 0) {
            // Some file systems answer 0 instead of refusing; a plain read then tells for sure.
            if (copied == 0)
                return RangeCopyOutcome::Refused;
            RecordIoError(ReadPastEndError);
            return RangeCopyOutcome::InputEnded;
        }
        copied += moved;
    }
    return RangeCopyOutcome::Copied;
}

RangeCopyOutcome CopyThroughMapping(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                    std::int64_t count, std::int64_t& copied) noexcept
{
    copied = 0;
    if (!BothOpen(source, target))
        return RangeCopyOutcome::Failed;
    if (count <= 0)
        return RangeCopyOutcome::Copied;
    struct stat status {};
    if (::fstat(source.Descriptor, &status) != 0) {
        RecordIoError(errno);
        return RangeCopyOutcome::Failed;
    }
    if (!S_ISREG(status.st_mode) || sourceOffset < 0)
        return RangeCopyOutcome::Refused;
    // A page past the end of the file cannot be read through a mapping: map what is there now.
    std::int64_t const end = sourceOffset + std::min(count, std::max<std::int64_t>(0, status.st_size - sourceOffset));
    while (sourceOffset + copied < end) {
        std::int64_t const position = sourceOffset + copied;
        std::int64_t const mapStart = position - position % PageSize();
        std::int64_t const mapEnd = std::min(mapStart + MappingWindow, end);
        std::size_t const length = static_cast<std::size_t>(mapEnd - mapStart);
        // MAP_POPULATE maps the whole window at once instead of page by page as write() reads it.
        void* const view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, source.Descriptor,
                                  static_cast<off_t>(mapStart));
        if (view == MAP_FAILED)
            return RangeCopyOutcome::Refused;
        bool const written = WriteAll(target, static_cast<unsigned char const*>(view) + (position - mapStart),
                                      mapEnd - position, copied);
        ::munmap(view, length);
        if (!written)
            return RangeCopyOutcome::Failed;
    }
    if (copied < count) {
        RecordIoError(ReadPastEndError);
        return RangeCopyOutcome::InputEnded;
    }
    return RangeCopyOutcome::Copied;
}

RangeCopyOutcome CopyThroughPipe(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                 std::int64_t count, std::int64_t& copied) noexcept
{
    copied = 0;
    if (!BothOpen(source, target))
        return RangeCopyOutcome::Failed;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return RangeCopyOutcome::Refused;
    // A pipe that keeps its default size only costs more rounds.
    int const granted = ::fcntl(ends[1], F_SETPIPE_SZ, PipeSize);
    std::int64_t const capacity = granted > 0 ? granted : 65536;
    off64_t position = sourceOffset;
    RangeCopyOutcome outcome = RangeCopyOutcome::Copied;
    while (copied < count && outcome == RangeCopyOutcome::Copied) {
        ssize_t const filled = ::splice(source.Descriptor, &position, ends[1], nullptr,
                                        static_cast<std::size_t>(std::min(count - copied, capacity)), SPLICE_F_MORE);
        if (filled < 0 && errno == EINTR) // interrupted before any byte moved: try again
            continue;
        if (filled <= 0) {
            // A file the kernel cannot splice, or a source that came up empty at once: another way tells.
            if (copied == 0 && (filled == 0 || errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP))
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
                if (copied == 0 && moved < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                    outcome = RangeCopyOutcome::Refused;
                else {
                    RecordIoError(moved < 0 ? errno : ShortWriteError);
                    outcome = RangeCopyOutcome::Failed;
                }
                break;
            }
            emptied += moved;
            copied += moved;
        }
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return outcome;
}

bool IsPageAligned(std::int64_t offset) noexcept
{
    return offset % PageSize() == 0;
}

RangeCopyOutcome CopyWithoutBuffer(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                   std::int64_t targetPosition, std::int64_t count, std::int64_t& copied) noexcept
{
    // The kernel's copy slows down by a tenth and more when the two files' offsets differ within
    // a page, as a trim's usually do; a large pipe does not, and a mapping written out less so.
    // On a page boundary the kernel's copy is the fastest, and on a copy-on-write file system
    // it shares the blocks instead.
    using Way = RangeCopyOutcome (*)(BlockFile&, std::int64_t, BlockFile&, std::int64_t, std::int64_t&) noexcept;
    std::array<Way, 3> const alignedOrder{ &CopyInKernel, &CopyThroughPipe, &CopyThroughMapping };
    std::array<Way, 3> const unalignedOrder{ &CopyThroughPipe, &CopyThroughMapping, &CopyInKernel };
    bool const aligned = IsPageAligned(sourceOffset - targetPosition);
    copied = 0;
    RangeCopyOutcome outcome = RangeCopyOutcome::Refused;
    for (Way const way : aligned ? alignedOrder : unalignedOrder) {
        std::int64_t moved = 0;
        outcome = way(source, sourceOffset + copied, target, count - copied, moved);
        copied += moved;
        if (outcome != RangeCopyOutcome::Refused)
            break;
    }
    return outcome;
}

} // namespace platform
