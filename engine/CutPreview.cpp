#include "engine/CutPreview.h"

PreviewOutcome MakeCutPreview(std::string const& /*fileName*/, Counting /*count*/, std::string const& /*startText*/,
                              std::string const& /*endText*/, TagKeeping /*tags*/, PreviewPart /*part*/,
                              double /*seconds*/, PreviewSound& sound, int& failure, std::stop_token /*stop*/) noexcept
{
    sound = PreviewSound{};
    failure = 0;
    return PreviewOutcome::InputUnreadable;
}
