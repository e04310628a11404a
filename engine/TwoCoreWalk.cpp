#include "engine/TwoCoreWalk.h"

#include <exception>
#include <functional>
#include <thread>

namespace {

// Runs far on a second thread while near runs on the calling thread, telling near whether far
// runs beside it, and returns once both are over; where no second thread can be had, far does not
// run.
void RunBeside(std::function<void()> const& far, std::function<void(bool farRuns)> const& near) noexcept
{
    std::jthread second;
    try {
        second = std::jthread([&far] { far(); });
    } catch (std::exception const&) {
        // No second thread: near does all of it.
    }
    near(second.joinable());
}

} // namespace

bool TailWalk::Run(FrameWalker& walker, std::int64_t anchor) noexcept
{
    Joined = false;
    std::int64_t const length = walker.End() - anchor;
    bool const split = length >= Tuning.SplitWalkMinimum && Tuning.HasSpareCore();
    std::int64_t const farAnchor = split ? walker.Anchor(anchor + length / 2).value_or(-1) : -1;
    if (walker.Source().Failed())
        return false;
    bool farWalked = false;
    bool nearWalked = false;
    bool shared = false;
    auto const walkNear = [&](bool farRuns) {
        shared = farRuns;
        nearWalked = Near.Run(walker, anchor, farRuns ? farAnchor : walker.End());
    };
    if (farAnchor >= 0) {
        auto const walkFar = [&walker, &farWalked, this, farAnchor] {
            StreamBytes bytes(walker.Source().File(), walker.Source().Size(), walker.Source().Stop());
            FrameWalker far(bytes, walker.End());
            farWalked = Far.Run(far, farAnchor);
        };
        RunBeside(walkFar, walkNear);
    } else {
        walkNear(false);
    }
    if (!shared || !nearWalked)
        return nearWalked;
    Joined = farWalked && Near.Unbroken();
    return Joined || Near.Run(walker, anchor);
}
