/*
 * Fills a SoundMap with decoded peaks on background threads, and runs two passes over a file side
 * by side. Each decoding thread loops: it takes a chunk under Lock, decodes it with the lock free,
 * stores the result in the map, then counts the chunk and reports it. Taking marks the chunk at
 * once, so two threads never decode the same one. Prefer only moves the range that the next take
 * starts from.
 */
#include "engine/TwoCorePeaks.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

void TwoCoreRead(std::function<void()> const& walk, std::function<void()> const& count) noexcept
{
    // Its destructor joins, so the function cannot return while count still runs.
    std::optional<std::jthread> beside;
    try {
        beside.emplace(count);
    } catch (std::system_error const&) {
        // No thread: count runs here after the walk.
    } catch (std::bad_alloc const&) {
    }
    walk();
    if (!beside)
        count();
}

PeakDecoding::PeakDecoding(SoundMap& map, std::string fileName, unsigned threads,
                           std::function<void(std::int64_t first, std::int64_t last)> changed,
                           std::int64_t firstPlayed, std::int64_t lastPlayed)
    : Map(map), FileName(std::move(fileName)), Changed(std::move(changed))
{
    PreferredFirst = map.FrameHolding(firstPlayed) / ChunkFrames;
    PreferredLast = map.FrameHolding(std::max(firstPlayed, lastPlayed)) / ChunkFrames;
    // Rounded up so that a short tail gets its own chunk: 2500 frames make 3, the last holding
    // frames 2048 to 2499.
    std::int64_t const chunks = (map.Shape().Frames + ChunkFrames - 1) / ChunkFrames;
    ChunkState.assign(static_cast<std::size_t>(chunks), 0);
    Left = chunks;
    for (unsigned i = 0; i < std::clamp(threads, 1u, 2u); ++i)
        Threads.emplace_back([this](std::stop_token stop) { Work(stop); });
}

PeakDecoding::~PeakDecoding()
{
    // All are asked to stop before the first join, so they wind down together.
    for (std::jthread& thread : Threads)
        thread.request_stop();
    Threads.clear();
}

void PeakDecoding::Prefer(std::int64_t firstPlayed, std::int64_t lastPlayed) noexcept
{
    std::lock_guard const lock(Lock);
    PreferredFirst = Map.FrameHolding(firstPlayed) / ChunkFrames;
    PreferredLast = Map.FrameHolding(std::max(firstPlayed, lastPlayed)) / ChunkFrames;
}

bool PeakDecoding::Finished() const noexcept
{
    std::lock_guard const lock(Lock);
    return Left == 0;
}

std::int64_t PeakDecoding::TakeChunk() noexcept
{
    std::lock_guard const lock(Lock);
    auto const count = static_cast<std::int64_t>(ChunkState.size());
    auto const take = [&](std::int64_t chunk) {
        if (chunk < 0 || chunk >= count || ChunkState[static_cast<std::size_t>(chunk)] != 0)
            return false;
        ChunkState[static_cast<std::size_t>(chunk)] = 1;
        return true;
    };
    // With 10 chunks and 3 to 4 preferred, the order is 3, 4, 5, 2, 6, 1, 7, 0, 8, 9; take refuses
    // indexes past either end.
    for (std::int64_t chunk = PreferredFirst; chunk <= PreferredLast; ++chunk)
        if (take(chunk))
            return chunk;
    // Outward, after and before by turns.
    for (std::int64_t distance = 1; PreferredLast + distance < count || PreferredFirst - distance >= 0; ++distance) {
        if (take(PreferredLast + distance))
            return PreferredLast + distance;
        if (take(PreferredFirst - distance))
            return PreferredFirst - distance;
    }
    return -1;
}

void PeakDecoding::Work(std::stop_token stop) noexcept
{
    std::vector<float> lowHigh;
    while (!stop.stop_requested()) {
        std::int64_t const chunk = TakeChunk();
        if (chunk < 0)
            return;
        std::int64_t const first = chunk * ChunkFrames;
        std::int64_t const last = std::min(first + ChunkFrames, Map.Shape().Frames);
        bool const decoded = Map.FramePeaks(first, last, lowHigh, stop);
        // A stopped chunk stays taken and uncounted, so Finished() remains false.
        if (stop.stop_requested())
            return;
        if (decoded)
            Map.StoreDecoded(first, lowHigh);
        {
            // The lock is released before Changed runs, so the callback may call Finished() or
            // Prefer() without deadlock.
            std::lock_guard const lock(Lock);
            ChunkState[static_cast<std::size_t>(chunk)] = 2;
            --Left;
        }
        if (Changed) {
            std::int64_t const played = Map.Shape().PlayedSamples;
            Changed(std::clamp<std::int64_t>(Map.FirstPlayedOf(first), 0, played),
                    std::clamp<std::int64_t>(Map.FirstPlayedOf(last), 0, played));
        }
    }
}
