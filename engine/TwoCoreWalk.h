#pragma once

#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"

#include <cstdint>
#include <vector>

// The walk from an anchor to the end of the audio, which an end cut is counted back in. A long
// one is shared: it is cut into parts at anchors of their own, each walked on a thread of its own
// (the first on this one) up to the next part's anchor, and the walks join where each meets the
// next anchor exactly. Where one does not (an anchor lay on chance headers), or a thread could not
// run or read, this thread walks on alone, so the outcome is always that of one walk.
class TailWalk {
public:
    explicit TailWalk(TrimTuning const& tuning) : Tuning(tuning) {}

    // Walks from anchor to the end of walker's audio; false when a read failed.
    bool Run(FrameWalker& walker, std::int64_t anchor) noexcept;

    std::int64_t Count() const noexcept;
    std::int64_t FirstPosition() const noexcept { return Parts.front().FirstPosition(); }
    std::int64_t LastFrameEnd() const noexcept { return Parts[Joined - 1].LastFrameEnd(); }
    bool Unbroken() const noexcept;
    // Whether every frame walked is of the first one's stream (SameStream), and that first one's header.
    bool OneStream() const noexcept;
    FrameHeader const& FirstStream() const noexcept { return Parts.front().FirstStream(); }
    std::int64_t PositionOf(FrameWalker& walker, std::int64_t index) const noexcept;

private:
    TrimTuning const& Tuning;
    // The walks of the parts, in order; the first Joined of them make the walk.
    std::vector<WalkRecord> Parts = std::vector<WalkRecord>(1);
    std::size_t Joined = 1;
};
