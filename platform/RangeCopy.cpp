#include "platform/RangeCopy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Small enough to keep the resident memory low, large enough that mapping costs stay unseen.
constexpr std::int64_t MappingWindow = 256 * 1024;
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

bool IsPageAligned(std::int64_t offset) noexcept
{
    return offset % PageSize() == 0;
}

RangeCopyOutcome CopyWithoutBuffer(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                   std::int64_t targetPosition, std::int64_t count, std::int64_t& copied) noexcept
{
    // The kernel's copy slows down by a fifth when the two files' offsets differ within a page,
    // as a trim's usually do; writing out a mapping does not. On a page boundary the kernel's
    // copy is as fast, and on a copy-on-write file system it shares the blocks instead.
    bool const aligned = IsPageAligned(sourceOffset - targetPosition);
    auto* const first = aligned ? &CopyInKernel : &CopyThroughMapping;
    auto* const second = aligned ? &CopyThroughMapping : &CopyInKernel;
    copied = 0;
    RangeCopyOutcome outcome = RangeCopyOutcome::Refused;
    for (auto* const way : { first, second }) {
        std::int64_t moved = 0;
        outcome = way(source, sourceOffset + copied, target, count - copied, moved);
        copied += moved;
        if (outcome != RangeCopyOutcome::Refused)
            break;
    }
    return outcome;
}

} // namespace platform
