#include "platform/SoundOutput.h"

namespace platform {

struct SoundOutput::Sink {};

SoundOutput::SoundOutput(std::function<void()> finished) : Finished(std::move(finished)) {}

SoundOutput::~SoundOutput() = default;

bool SoundOutput::Available() const
{
    return false;
}

bool SoundOutput::Play(std::vector<std::int16_t> /*samples*/, std::int32_t /*rate*/, std::int32_t /*channels*/)
{
    return false;
}

void SoundOutput::Stop() {}

bool SoundOutput::Playing() const
{
    return false;
}

std::int64_t SoundOutput::PlayedFrames() const
{
    return 0;
}

} // namespace platform
