#include "platform/ReadAheadCopy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// The reader runs at most this many pieces ahead of the writer: four pieces of 64 KiB stay in the
// core's cache.
constexpr std::int64_t RingPieces = 4;

// What the two threads share. Piece i of the range goes through buffer i % RingPieces; each ends on
// a multiple of Piece in the target, the first as soon as it can, so that every write but the
// first and last covers whole pages. Each side waits on the other's counter.
struct Ring {
    unsigned char* Buffers = nullptr;
    std::int64_t Piece = 0;
    std::int64_t Lead = 0; // the first piece's bytes: up to the target's first multiple of Piece
    std::int64_t Count = 0;
    std::int64_t Pieces = 0;
    std::array<std::int64_t, RingPieces> Lengths{};
    int ReadError = 0; // the reader's error after a short piece, which is always its last
    std::atomic<std::int64_t> Filled{ 0 };
    std::atomic<std::int64_t> Emptied{ 0 };

    // Where piece i starts, from the start of the copy, and its bytes.
    std::int64_t StartOf(std::int64_t i) const noexcept { return i == 0 ? 0 : Lead + (i - 1) * Piece; }
    std::int64_t LengthOf(std::int64_t i) const noexcept { return std::min(i == 0 ? Lead : Piece, Count - StartOf(i)); }
};

// A piece takes the other side some microseconds: waiting awake that long costs less than sleeping
// and being woken for each piece. A 1 GiB copy off a page boundary took 0.248 s (median of 10)
// against 0.279 s sleeping at once. A side that waits longer is held up by the disk or by other
// work, and sleeps: this many pauses take from about 0.1 to 1.5 ms, depending on the core.
constexpr int PausesBeforeSleeping = 1 << 15;
// While it waits awake it yields now and then to a thread that wants its core, such as the scan
// of a trim's other end.
constexpr int PausesBetweenYields = 64;

// Tells the core that this thread only waits, so that it spends less on the loop.
inline void PauseAWhile() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until the counter is past seen.
void WaitPast(std::atomic<std::int64_t> const& counter, std::int64_t seen) noexcept
{
    for (int spin = 1;; ++spin) {
        std::int64_t const now = counter.load(std::memory_order_acquire);
        if (now > seen)
            return;
        if (spin >= PausesBeforeSleeping)
            counter.wait(now, std::memory_order_acquire);
        else if (spin % PausesBetweenYields != 0)
            PauseAWhile();
        else
            std::this_thread::yield();
    }
}

void ReadPieces(std::stop_token const& stop, Ring& ring, BlockFile& source, std::int64_t sourceOffset,
                CopyWatch const& watch) noexcept
{
    for (std::int64_t piece = 0; piece < ring.Pieces; ++piece) {
        WaitPast(ring.Emptied, piece - RingPieces);
        if (stop.stop_requested())
            return;
        std::int64_t const start = ring.StartOf(piece);
        std::int64_t const wanted = ring.LengthOf(piece);
        std::size_t const slot = static_cast<std::size_t>(piece % RingPieces);
        std::int64_t const read = static_cast<std::int64_t>(
            ReadBlockAt(source, ring.Buffers + static_cast<std::int64_t>(slot) * ring.Piece, static_cast<std::size_t>(wanted),
                        sourceOffset + start));
        ring.Lengths[slot] = read;
        if (read < wanted)
            ring.ReadError = TakeIoError();
        else
            ShowRead(watch, sourceOffset + start,
                     std::span(ring.Buffers + static_cast<std::int64_t>(slot) * ring.Piece, static_cast<std::size_t>(read)));
        ring.Filled.store(piece + 1, std::memory_order_release);
        ring.Filled.notify_one();
        if (read < wanted)
            return;
    }
}

} // namespace

RangeCopyOutcome CopyWithReadAhead(BlockFile& source, std::int64_t sourceOffset, BlockFile& target, std::int64_t count,
                                   std::int64_t& copied, std::int64_t piece, CopyWatch const& watch) noexcept
{
    struct stat status {};
    if (::fstat(source.Descriptor, &status) != 0) {
        RecordIoError(errno);
        return RangeCopyOutcome::Failed;
    }
    if (!S_ISREG(status.st_mode))
        return RangeCopyOutcome::Refused;
    // The pieces end on the target's multiples of piece: writes that start and end inside pages
    // are slow. 1 GiB in writes of 64 KiB, all 417 bytes past a page boundary, took 0.34 s against
    // 0.22 s on boundaries (dd, ext4, medians of 10).
    std::int64_t const position = TargetPosition(target);
    if (position < 0)
        return RangeCopyOutcome::Failed;
    Ring ring;
    ring.Piece = piece;
    ring.Lead = piece - position % piece;
    ring.Count = count;
    ring.Pieces = count <= ring.Lead ? 1 : 1 + (count - ring.Lead + piece - 1) / piece;
    std::size_t const ringBytes = static_cast<std::size_t>(RingPieces * piece);
    // Mapped rather than allocated: the allocator would keep a heap for the reader, resident after the copy.
    void* const buffers = ::mmap(nullptr, ringBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffers == MAP_FAILED)
        return RangeCopyOutcome::Refused;
    auto const unmap = [ringBytes](void* view) { ::munmap(view, ringBytes); };
    std::unique_ptr<void, decltype(unmap)> const mapped(buffers, unmap);
    ring.Buffers = static_cast<unsigned char*>(buffers);
    std::jthread reader;
    try {
        reader = std::jthread(ReadPieces, std::ref(ring), std::ref(source), sourceOffset, std::cref(watch));
    } catch (std::exception const&) {
        return RangeCopyOutcome::Refused;
    }
    RangeCopyOutcome outcome = RangeCopyOutcome::Copied;
    for (std::int64_t at = 0; at < ring.Pieces; ++at) {
        if (watch.Stop.stop_requested()) {
            outcome = RangeCopyOutcome::Stopped;
            break;
        }
        WaitPast(ring.Filled, at);
        std::int64_t const wanted = ring.LengthOf(at);
        std::size_t const slot = static_cast<std::size_t>(at % RingPieces);
        std::int64_t const length = ring.Lengths[slot];
        std::size_t const put =
            WriteBlock(target, ring.Buffers + static_cast<std::int64_t>(slot) * piece, static_cast<std::size_t>(length));
        copied += static_cast<std::int64_t>(put);
        CountCopied(watch, static_cast<std::int64_t>(put));
        if (static_cast<std::int64_t>(put) != length) {
            outcome = RangeCopyOutcome::Failed;
            break;
        }
        if (length < wanted) {
            RecordIoError(ring.ReadError);
            outcome = ring.ReadError == ReadPastEndError ? RangeCopyOutcome::InputEnded : RangeCopyOutcome::Failed;
            break;
        }
        ring.Emptied.store(at + 1, std::memory_order_release);
        ring.Emptied.notify_one();
    }
    // Past any piece the reader may wait for room for, so that it wakes and sees the stop.
    reader.request_stop();
    ring.Emptied.store(ring.Pieces + RingPieces, std::memory_order_release);
    ring.Emptied.notify_one();
    return outcome;
}

} // namespace platform
