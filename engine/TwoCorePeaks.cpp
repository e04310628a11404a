#include "engine/TwoCorePeaks.h"

PeakDecoding::PeakDecoding(SoundMap& map, std::string fileName, unsigned,
                           std::function<void(std::int64_t first, std::int64_t last)> changed)
    : Map(map), FileName(std::move(fileName)), Changed(std::move(changed))
{
}

PeakDecoding::~PeakDecoding() = default;

void PeakDecoding::Prefer(std::int64_t, std::int64_t) noexcept {}

// FIXME: nothing is decoded yet.
bool PeakDecoding::Finished() const noexcept { return true; }

void PeakDecoding::Work(std::stop_token) noexcept {}

std::int64_t PeakDecoding::TakeChunk() noexcept { return -1; }
