#include "engine/SoundMap.h"

#include <cerrno>

struct SoundMap::Table {
};

SoundMap::SoundMap() = default;
SoundMap::~SoundMap() = default;

// FIXME: the walk is not written yet; every file reads as unreadable.
SoundMapOutcome SoundMap::Read(std::string const&, std::unique_ptr<SoundMap>& map, int& failure,
                               std::stop_token) noexcept
{
    map.reset();
    failure = ENOSYS;
    return SoundMapOutcome::InputUnreadable;
}

void SoundMap::Peaks(double, double, std::span<PeakColumn> columns) const noexcept
{
    for (PeakColumn& column : columns)
        column = PeakColumn{};
}

bool SoundMap::ExactPeaks(double, double, std::span<PeakColumn>) const noexcept { return false; }
bool SoundMap::DecodeSamples(std::int64_t, std::int64_t, std::vector<float>&) const noexcept { return false; }
std::int64_t SoundMap::FrameHolding(std::int64_t) const noexcept { return 0; }
std::int64_t SoundMap::FirstPlayedOf(std::int64_t) const noexcept { return 0; }
std::int64_t SoundMap::FramePosition(std::int64_t) const noexcept { return -1; }
std::int64_t SoundMap::PlayedSampleAt(std::int64_t) const noexcept { return 0; }
std::int64_t SoundMap::NextSilenceEdge(std::int64_t, int, SilenceRule const&) const noexcept { return -1; }
std::int64_t SoundMap::StartMarkerCut(std::int64_t, TagKeeping) const noexcept { return -1; }
std::int64_t SoundMap::EndMarkerCut(std::int64_t, TagKeeping) const noexcept { return -1; }
std::int64_t SoundMap::StartMarkersBefore(std::int64_t, TagKeeping) const noexcept { return 0; }
std::int64_t SoundMap::EndMarkersAfter(std::int64_t, TagKeeping) const noexcept { return 0; }
void SoundMap::StoreDecoded(std::int64_t, std::span<float const>) const noexcept {}
bool SoundMap::FramesDecoded(std::int64_t, std::int64_t) const noexcept { return false; }
