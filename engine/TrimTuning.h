#pragma once

#include "platform/RangeCopy.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sched.h>
#include <thread>

// Every size at which a trim changes how it works, each with the figure that set it. The product
// always runs with the defaults; tests and the bench set them to take a route on a small input,
// or to switch a mechanism off and measure it apart (Off).
struct TrimTuning {
    static constexpr std::int64_t Off = std::numeric_limits<std::int64_t>::max();

    // From this size the end is searched on one core while the other searches the start and copies
    // ahead. Below it a trim takes a few milliseconds on one core, and a second thread gains
    // nothing. Large end trim of 1 GiB: 0.48 s on one core, 0.38 s on two.
    std::int64_t TwoCoreMinimumSize = std::int64_t{ 16 } << 20;
    // A thread whose own part is over counts the markers of the other's scan, from its far end down,
    // when this many blocks of it are left; fewer save less than waking the other thread costs.
    // Scans to the middle of 1 GiB: 2.6-2.7 GB/s alone, 5.7-6.0 GB/s shared.
    std::int64_t MinimumSharedBlocks = 64;
    // The counts of at most this many blocks are kept (2 MiB of them, for scans of 64 GiB); the
    // owner of a longer scan reads the blocks below them itself.
    std::int64_t MaximumSharedBlocks = std::int64_t{ 1 } << 20;
    // On two cores the output is copied from the start cut while the end is still being searched,
    // up to the lowest end cut that search can find. Off: the copy waits for both cuts.
    bool CopyAhead = true;
    // The ways of copying a range (platform/RangeCopy.cpp). A read-ahead thread costs less than it
    // gains from 4 MiB on; writes of 64 KiB are what cp makes, 32 KiB made the copy a sixth slower,
    // and 256 KiB and more get page-cache folios that were often slow to allocate here (a pipe
    // with 1 MiB writes took 1.3-2.3 times cp, with 64 KiB 1.05-1.15).
    platform::CopyTuning Copy{ .ReadAheadMinimum = std::int64_t{ 4 } << 20, .WritePiece = std::int64_t{ 64 } << 10 };
    // A walk of real frames from the end (palquin-trim --exact) over more bytes than this is shared
    // by threads, each walking a part (SplitWalkThreads). The walk reads about 6 GB/s here: the large end trim of
    // 1 GiB behind a Xing frame (484 MB walked from the end) took 0.308 s walking on one thread,
    // 0.258 s on two (medians of 10). Below 8 MiB the walk takes a millisecond or two, which a
    // thread cannot halve.
    std::int64_t SplitWalkMinimum = std::int64_t{ 8 } << 20;
    // The threads that share such a walk, each part from an anchor of its own: as many as there
    // are cores, up to this many. That large end trim on 15 cores, medians of 15 interleaved (cp
    // 0.277 s): 0.187 s on one thread, 0.186 s on two, 0.171 s on four, 0.157 s on eight, 0.163 s
    // on fifteen; on two cores 0.185 s on one, 0.184 s on two (lower quartiles 0.179 s, 0.173 s).
    unsigned SplitWalkThreads = 8;
    // From this input size a trim by frames whose plan counts the kept frames for an info frame (an
    // input with one, and every gapless trim) writes the output before that count, the copy's
    // read-ahead walking the frames it reads, and the info frame last: the count costs no reading of
    // its own. 1 GiB behind a Xing frame, medians of 10: the small trim took 0.586 s counting
    // first, 0.364 s counting in the copy (cp 0.361 s); the large end trim 0.383 s and 0.258 s.
    // With the copy's writes on the output's page boundaries, the small trim took 0.257 s counting
    // in the copy and 0.326 s counting first on 15 cores (cp 0.273 s), 0.241 s and 0.320 s on two
    // (cp 0.272 s), medians of 11 interleaved.
    // Below 16 MiB the count takes a few milliseconds. Off: the plan, then the copy.
    std::int64_t CountInCopyMinimum = std::int64_t{ 16 } << 20;
    // The cores the trim may use; 0 for as many as the process may run on.
    unsigned Cores = 0;

    unsigned CoreCount() const noexcept { return Cores != 0 ? Cores : MachineCores(); }
    bool HasSpareCore() const noexcept { return CoreCount() >= 2; }
    // The threads a long walk from an anchor is shared by.
    std::int64_t WalkThreads() const noexcept
    {
        return HasSpareCore() ? std::max(1u, std::min(CoreCount(), SplitWalkThreads)) : 1;
    }

    // The cores this process may run on, which a cpuset or taskset makes fewer than the machine
    // has, asked once a run: a batch of 1,000 files of 4 MB asked 1,000 times.
    static unsigned MachineCores() noexcept
    {
        static unsigned const cores = [] {
            cpu_set_t allowed;
            if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
                return static_cast<unsigned>(CPU_COUNT(&allowed));
            return std::thread::hardware_concurrency();
        }();
        return cores;
    }
};
