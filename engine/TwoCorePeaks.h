#pragma once

#include "engine/SoundMap.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs walk on the calling thread and count on a second one, and returns once both have: the
// two passes of SoundMap::Read over a large file, each reading the file itself. Where no thread
// can be started, count runs after walk on the caller's.
void TwoCoreRead(std::function<void()> const& walk, std::function<void()> const& count) noexcept;

// Decodes the real peaks of map's file (fileName, which is map.FileName()) into map beside the caller, on `threads` threads (1 or 2),
// in chunks of ChunkFrames frames: the chunks of the range last given to Prefer first, in order,
// then outward from it, nearer ones first, after and before by turns; at first the range
// [firstPlayed, lastPlayed], by default the start. Each chunk's decoder is fed PrimingFrames frames before the chunk, their output
// thrown away, so that every chunk decodes as a decode of the whole stream does. After each chunk
// changed(first, last) is called on a decoding thread with the played samples of the chunk
// (first inclusive, last exclusive), after Finished() has counted it; it must be quick and must
// not destroy this object. A chunk whose frames cannot be read or decoded is left undecoded (its
// overview stays) and told all the same, so that a wait for Finished() ends. map outlives this.
class PeakDecoding {
public:
    PeakDecoding(SoundMap& map, std::string fileName, unsigned threads,
                 std::function<void(std::int64_t first, std::int64_t last)> changed,
                 std::int64_t firstPlayed = 0, std::int64_t lastPlayed = 0);
    // Stops at once (each thread within a frame) and joins; changed is not called after it returns.
    ~PeakDecoding();
    PeakDecoding(PeakDecoding const&) = delete;
    PeakDecoding& operator=(PeakDecoding const&) = delete;

    // The played samples [firstPlayed, lastPlayed] to decode first, from the next chunk a thread takes.
    void Prefer(std::int64_t firstPlayed, std::int64_t lastPlayed) noexcept;
    // Whether every chunk has been tried: decoded, or left undecoded because it could not be.
    bool Finished() const noexcept;

    // Frames per chunk: some 27 s of a 44.1 kHz stream, decoded in some 15 ms at 128 kbit/s (the
    // 1 GiB stream decodes at about 1700 times real time on one core), so that a Prefer is heeded
    // within that, and the dozen priming frames before each cost about 1 per cent.
    static constexpr std::int64_t ChunkFrames = 1024;

private:
    void Work(std::stop_token stop) noexcept;
    // The next chunk to decode, taken; -1 when none is left.
    std::int64_t TakeChunk() noexcept;

    SoundMap& Map;
    std::string FileName;
    std::function<void(std::int64_t, std::int64_t)> Changed;
    mutable std::mutex Lock; // guards what follows
    std::vector<unsigned char> ChunkState; // 0 to do, 1 taken, 2 done
    std::int64_t PreferredFirst = 0, PreferredLast = 0; // chunks
    std::int64_t Left = 0;                              // chunks not done
    std::vector<std::jthread> Threads;                  // last: they start once all else is set
};
