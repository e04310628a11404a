#pragma once

#include "engine/AudioTags.h"
#include "engine/CutAmount.h"
#include "engine/FrameMarkerScan.h"
#include "engine/FramePlan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"

#include <optional>
#include <string_view>
#include <vector>

// What GO plans before it writes, shared by the trim and by what plays its output beforehand, so
// that both read the counts and lay out the output alike.

// How a way of counting reads its count texts: frame counts for the markers, counts or times else.
using CountParser = std::optional<CutAmount> (*)(std::string_view);
CountParser ParserOf(Counting count) noexcept;

// The planner of a way of counting by frames (Frames, Heard).
FramePlanner PlannerOf(Counting count) noexcept;

// What a marker trim writes, in order: with KeepTags the input's leading tags, whose markers were
// not counted, then the kept bytes, then the trailing tags (three pieces, some maybe empty);
// without, the kept bytes alone. The cuts must not cross.
std::vector<OutputPiece> MarkerPieces(CutPoints const& cuts, TagKeeping tags);
