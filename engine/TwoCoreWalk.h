#pragma once

#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"

#include <cstdint>

// The walk from an anchor to the end of the audio, which an end cut is counted back in. A long
// one is shared: a second thread walks the far half from an anchor of its own while this one
// walks up to that anchor, and the two walks join where this one meets it exactly. Where it does
// not (the far anchor lay on chance headers), or the second thread could not run or read, this
// thread walks on alone, so the outcome is always that of one walk.
class TailWalk {
public:
    explicit TailWalk(TrimTuning const& tuning) : Tuning(tuning) {}

    // Walks from anchor to the end of walker's audio; false when a read failed.
    bool Run(FrameWalker& walker, std::int64_t anchor) noexcept;

    std::int64_t Count() const noexcept { return Near.Count() + (Joined ? Far.Count() : 0); }
    std::int64_t FirstPosition() const noexcept { return Near.FirstPosition(); }
    std::int64_t LastFrameEnd() const noexcept { return Joined ? Far.LastFrameEnd() : Near.LastFrameEnd(); }
    bool Unbroken() const noexcept { return Near.Unbroken() && (!Joined || Far.Unbroken()); }
    // Whether every frame walked is of the first one's stream (SameStream), and that first one's header.
    bool OneStream() const noexcept
    {
        return Near.OneStream() && (!Joined || (Far.OneStream() && SameStream(Far.FirstStream(), Near.FirstStream())));
    }
    FrameHeader const& FirstStream() const noexcept { return Near.FirstStream(); }
    std::int64_t PositionOf(FrameWalker& walker, std::int64_t index) const noexcept
    {
        return index < Near.Count() ? Near.PositionOf(walker, index) : Far.PositionOf(walker, index - Near.Count());
    }

private:
    TrimTuning const& Tuning;
    WalkRecord Near;
    WalkRecord Far;
    bool Joined = false;
};
