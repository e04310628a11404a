/*
 * Splits a long walk at anchors spaced roughly evenly, runs the parts at once and keeps them only
 * if all of them join; otherwise one walk from the first anchor replaces them. Run fills Parts and
 * sets Joined, and the queries then read just the first Joined records as one sequence, so they
 * need a Run that returned true.
 */
#include "engine/TwoCoreWalk.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

bool TailWalk::Run(FrameWalker& walker, std::int64_t anchor) noexcept
{
    Joined = 1;
    std::int64_t const length = walker.End() - anchor;
    std::int64_t const threads = length >= Tuning.SplitWalkMinimum ? Tuning.WalkThreads() : 1;
    // The parts' anchors in order, the end of the audio last; a part whose anchor is not found is
    // left to the one before.
    std::vector<std::int64_t> anchors;
    // Char rather than bool: vector<bool> packs its flags into shared words, which threads could
    // not write at the same time without a race.
    std::vector<char> walked;
    try {
        anchors.push_back(anchor);
        for (std::int64_t part = 1; part < threads; ++part) {
            // With anchor 1000, length 9000 and 3 threads, the searches start at 4000 and 7000;
            // the max keeps anchors strictly rising when a search ran past the next start.
            std::int64_t const from = std::max(anchor + length / threads * part, anchors.back() + 1);
            std::int64_t const found = walker.Anchor(from).value_or(-1);
            if (walker.Source().Failed())
                return false;
            if (found < 0)
                break;
            anchors.push_back(found);
        }
        Parts.assign(anchors.size(), WalkRecord{});
        walked.assign(anchors.size(), false);
        anchors.push_back(std::numeric_limits<std::int64_t>::max());
    } catch (std::exception const&) {
        // No room for the parts: one walk.
        Parts.resize(1);
        return Parts[0].Run(walker, anchor);
    }
    bool started = true;
    {
        std::vector<std::jthread> others;
        for (std::size_t part = 1; part < Parts.size() && started; ++part) {
            try {
                others.emplace_back([&walker, &walked, &anchors, this, part] {
                    // Each thread reads through its own StreamBytes and FrameWalker, since this
                    // thread is using walker meanwhile.
                    StreamBytes bytes(walker.Source().File(), walker.Source().Size(), walker.Source().Stop());
                    FrameWalker far(bytes, walker.End());
                    walked[part] = Parts[part].Run(far, anchors[part], anchors[part + 1]);
                });
            } catch (std::exception const&) {
                started = false; // a part without its thread: this one walks it all
            }
        }
        walked[0] = Parts[0].Run(walker, anchor, started ? anchors[1] : walker.End());
        // The other threads are joined here.
    }
    if (!walked[0])
        return false;
    if (!started || Parts.size() == 1)
        return true;
    std::size_t joined = 1;
    // The last part's own Unbroken is not asked here, as no anchor follows it to be met.
    while (joined < Parts.size() && walked[joined] && Parts[joined - 1].Unbroken())
        ++joined;
    if (joined == Parts.size()) {
        Joined = joined;
        return true;
    }
    return Parts[0].Run(walker, anchor);
}

std::int64_t TailWalk::Count() const noexcept
{
    std::int64_t count = 0;
    for (std::size_t part = 0; part < Joined; ++part)
        count += Parts[part].Count();
    return count;
}

bool TailWalk::Unbroken() const noexcept
{
    return std::all_of(Parts.begin(), Parts.begin() + static_cast<std::ptrdiff_t>(Joined),
                       [](WalkRecord const& part) { return part.Unbroken(); });
}

bool TailWalk::OneStream() const noexcept
{
    FrameHeader const& first = Parts.front().FirstStream();
    return std::all_of(Parts.begin(), Parts.begin() + static_cast<std::ptrdiff_t>(Joined), [&first](WalkRecord const& part) {
        return part.OneStream() && SameStream(part.FirstStream(), first);
    });
}

std::int64_t TailWalk::PositionOf(FrameWalker& walker, std::int64_t index) const noexcept
{
    // With counts 100 and 80, index 130 becomes index 30 of the second part; an index beyond the
    // total goes to the last part.
    for (std::size_t part = 0; part + 1 < Joined; ++part) {
        if (index < Parts[part].Count())
            return Parts[part].PositionOf(walker, index);
        index -= Parts[part].Count();
    }
    return Parts[Joined - 1].PositionOf(walker, index);
}
