#include "platform/RangeCopy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Small enough to keep the resident memory low, large enough that mapping costs stay unseen.
constexpr std::int64_t MappingWindow = 256 * 1024;
// The pipe moves the range in pieces of this size, each written where the one before it ended,
// as cp writes. A larger write gets larger pages of the page cache, which cost more to allocate
// on a busy or virtual machine than the rounds they save.
constexpr std::int64_t PipePiece = 64 * 1024;
// A piece that starts and ends inside source pages takes one page more than it holds.
constexpr int PipeSize = 2 * PipePiece;
// copy_file_range moves at most about 2 GiB a call; ask for less and loop.
constexpr std::int64_t KernelPiece = std::int64_t{ 1 } << 30;

// The read-ahead's ring: the reader runs at most this many pieces ahead of the writer. Four
// pieces of 64 KiB stay in the core's cache. A piece is what cp writes at a time; pieces of
// 32 KiB made the copy slower by a sixth.
constexpr std::int64_t RingPieces = 4;
constexpr std::int64_t RingPiece = 64 * 1024;
// Ranges shorter than this are not worth a thread.
constexpr std::int64_t ReadAheadMinimum = 4 * 1024 * 1024;
// A piece takes the writer some microseconds. Waiting awake for that long costs less than
// sleeping and being woken for every piece; a thread that waits longer is held up by the disk or
// by other work, and sleeps. This many pauses take from about 0.1 to 1.5 ms, depending on the core.
constexpr int PausesBeforeSleeping = 1 << 15;
// While it waits awake it yields now and then to a thread that wants its core, such as the scan
// of a trim's other end.
constexpr int PausesBetweenYields = 64;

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

// For the ways that read the source at offsets: the outcome at once when there is nothing to
// copy, a file is not open, or the source is no regular file (a pipe's bytes have no offsets);
// nothing, with the source's status, when the copy can start.
std::optional<RangeCopyOutcome> Unstartable(BlockFile& source, BlockFile& target, std::int64_t count,
                                            struct stat& status) noexcept
{
    if (!BothOpen(source, target))
        return RangeCopyOutcome::Failed;
    if (count <= 0)
        return RangeCopyOutcome::Copied;
    if (::fstat(source.Descriptor, &status) != 0) {
        RecordIoError(errno);
        return RangeCopyOutcome::Failed;
    }
    if (!S_ISREG(status.st_mode))
        return RangeCopyOutcome::Refused;
    return std::nullopt;
}

// Tells the core that this thread only waits, so that it spends less on the loop.
inline void PauseAWhile() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until the counter is past seen, or stop is set.
void WaitPast(std::atomic<std::int64_t> const& counter, std::int64_t seen, std::atomic<bool> const& stop) noexcept
{
    for (int spin = 1; counter.load(std::memory_order_acquire) <= seen; ++spin) {
        if (stop.load(std::memory_order_acquire))
            return;
        if (spin >= PausesBeforeSleeping) {
            counter.wait(seen, std::memory_order_acquire);
        } else if (spin % PausesBetweenYields != 0) {
            PauseAWhile();
        } else {
            std::this_thread::yield();
        }
    }
}

// What the two threads of CopyWithReadAhead share. Piece i of the range is
// [i * RingPiece, (i + 1) * RingPiece) from the start of the copy and goes through buffer i % RingPieces.
struct ReadAheadRing {
    unsigned char* Buffers = nullptr;
    std::int64_t Pieces = 0;
    std::array<std::int64_t, RingPieces> Lengths{};
    // The reader's pending error after a short piece, which is always its last.
    int ReadError = 0;
    std::atomic<std::int64_t> Filled{ 0 };
    std::atomic<std::int64_t> Emptied{ 0 };
    std::atomic<bool> Stop{ false };
};

void ReadPieces(ReadAheadRing& ring, BlockFile& source, std::int64_t sourceOffset, std::int64_t count) noexcept
{
    for (std::int64_t piece = 0; piece < ring.Pieces; ++piece) {
        WaitPast(ring.Emptied, piece - RingPieces, ring.Stop);
        if (ring.Stop.load(std::memory_order_acquire))
            return;
        std::int64_t const start = piece * RingPiece;
        std::int64_t const wanted = std::min(RingPiece, count - start);
        std::int64_t const read = static_cast<std::int64_t>(ReadBlockAt(
            source, ring.Buffers + piece % RingPieces * RingPiece, static_cast<std::size_t>(wanted), sourceOffset + start));
        ring.Lengths[static_cast<std::size_t>(piece % RingPieces)] = read;
        if (read < wanted)
            ring.ReadError = TakeIoError();
        ring.Filled.store(piece + 1, std::memory_order_release);
        ring.Filled.notify_one();
        if (read < wanted)
            return;
    }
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
    struct stat status {};
    if (auto const early = Unstartable(source, target, count, status))
        return *early;
    if (sourceOffset < 0)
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
    // A pipe that keeps its default size takes a piece in two rounds.
    ::fcntl(ends[1], F_SETPIPE_SZ, PipeSize);
    off64_t position = sourceOffset;
    RangeCopyOutcome outcome = RangeCopyOutcome::Copied;
    while (copied < count && outcome == RangeCopyOutcome::Copied) {
        // Up to the end of the current piece, so that a short fill does not shift the ones after it.
        std::int64_t const wanted = std::min(count - copied, PipePiece - copied % PipePiece);
        ssize_t const filled = ::splice(source.Descriptor, &position, ends[1], nullptr,
                                        static_cast<std::size_t>(wanted), SPLICE_F_MORE);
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

RangeCopyOutcome CopyWithReadAhead(BlockFile& source, std::int64_t sourceOffset, BlockFile& target,
                                   std::int64_t count, std::int64_t& copied) noexcept
{
    copied = 0;
    struct stat status {};
    if (auto const early = Unstartable(source, target, count, status))
        return *early;
    ReadAheadRing ring;
    ring.Pieces = (count + RingPiece - 1) / RingPiece;
    // Mapped rather than allocated: the allocator would keep a heap for this thread, resident after the copy.
    void* const buffers = ::mmap(nullptr, RingPieces * RingPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffers == MAP_FAILED)
        return RangeCopyOutcome::Refused;
    std::unique_ptr<void, void (*)(void*)> const unmap(buffers, [](void* view) { ::munmap(view, RingPieces * RingPiece); });
    ring.Buffers = static_cast<unsigned char*>(buffers);
    std::thread reader;
    try {
        reader = std::thread(ReadPieces, std::ref(ring), std::ref(source), sourceOffset, count);
    } catch (std::exception const&) {
        return RangeCopyOutcome::Refused;
    }
    RangeCopyOutcome outcome = RangeCopyOutcome::Copied;
    for (std::int64_t piece = 0; piece < ring.Pieces; ++piece) {
        WaitPast(ring.Filled, piece, ring.Stop);
        std::int64_t const wanted = std::min(RingPiece, count - piece * RingPiece);
        std::int64_t const length = ring.Lengths[static_cast<std::size_t>(piece % RingPieces)];
        if (!WriteAll(target, ring.Buffers + piece % RingPieces * RingPiece, length, copied)) {
            outcome = RangeCopyOutcome::Failed;
            break;
        }
        if (length < wanted) {
            RecordIoError(ring.ReadError);
            outcome = ring.ReadError == ReadPastEndError ? RangeCopyOutcome::InputEnded : RangeCopyOutcome::Failed;
            break;
        }
        ring.Emptied.store(piece + 1, std::memory_order_release);
        ring.Emptied.notify_one();
    }
    // Past any piece the reader may wait for room for, so that it wakes and sees the stop.
    ring.Stop.store(true, std::memory_order_release);
    ring.Emptied.store(ring.Pieces + RingPieces, std::memory_order_release);
    ring.Emptied.notify_one();
    reader.join();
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
    // a page, as a trim's usually do; a pipe less so. With a second core reading ahead, the writes
    // come from whole buffers in the cache and run faster than cp's. On a page boundary the
    // kernel's copy comes first: a copy-on-write file system shares the blocks instead.
    using Way = RangeCopyOutcome (*)(BlockFile&, std::int64_t, BlockFile&, std::int64_t, std::int64_t&) noexcept;
    static constexpr Way alignedOrder[]{ &CopyInKernel, &CopyThroughPipe, &CopyThroughMapping };
    static constexpr Way unalignedOrder[]{ &CopyWithReadAhead, &CopyThroughPipe, &CopyThroughMapping, &CopyInKernel };
    bool const aligned = IsPageAligned(sourceOffset - targetPosition);
    bool const readAhead = count >= ReadAheadMinimum && std::thread::hardware_concurrency() >= 2;
    copied = 0;
    RangeCopyOutcome outcome = RangeCopyOutcome::Refused;
    for (Way const way : aligned ? std::span<Way const>(alignedOrder) : std::span<Way const>(unalignedOrder)) {
        if (way == &CopyWithReadAhead && !readAhead)
            continue;
        std::int64_t moved = 0;
        outcome = way(source, sourceOffset + copied, target, count - copied, moved);
        copied += moved;
        if (outcome != RangeCopyOutcome::Refused)
            break;
    }
    return outcome;
}

} // namespace platform
