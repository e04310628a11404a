#pragma once

#include "engine/SoundMap.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Decodes the real peaks of map's file into map beside the caller, on `threads` threads (1 or 2),
// in chunks of ChunkFrames frames: the chunks of the range last given to Prefer first, in order,
// then outward from it, nearer ones first, after and before by turns; with no range preferred,
// from the start. Each chunk's decoder is fed PrimingFrames frames before the chunk, their output
// thrown away, so that every chunk decodes as a decode of the whole stream does. After each chunk
// changed(first, last) is called on a decoding thread with the played samples the chunk filled
// (first inclusive, last exclusive); it must be quick and must not destroy this object. A chunk
// whose frames cannot be read or decoded is left undecoded (its overview stays). map outlives this.
class PeakDecoding {
public:
    PeakDecoding(SoundMap& map, std::string fileName, unsigned threads,
                 std::function<void(std::int64_t first, std::int64_t last)> changed);
    // Stops at once (each thread within a frame) and joins; changed is not called after it returns.
    ~PeakDecoding();
    PeakDecoding(PeakDecoding const&) = delete;
    PeakDecoding& operator=(PeakDecoding const&) = delete;

    // The played samples [firstPlayed, lastPlayed] to decode first, from the next chunk a thread takes.
    void Prefer(std::int64_t firstPlayed, std::int64_t lastPlayed) noexcept;
    // Whether every chunk has been tried: decoded, or left undecoded because it could not be.
    bool Finished() const noexcept;

    // Frames per chunk: some 27 s of a 44.1 kHz stream, decoded in about 60 ms, with the priming
    // frames a few per cent more.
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
