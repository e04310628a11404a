#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// What SoundOutput asks of the player in the sound module (palquin-sound.so), which alone links
// Qt Multimedia; SoundOutput.h states the contract of each call.
namespace platform {

class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    virtual bool Available() const = 0;
    virtual bool Play(std::vector<std::int16_t> samples, std::int32_t rate, std::int32_t channels) = 0;
    virtual void Stop() = 0;
    virtual bool Playing() const = 0;
    virtual std::int64_t PlayedFrames() const = 0;
};

} // namespace platform

// The module's one entry point, found by name once it is loaded: a new player whose finished is
// told as SoundOutput's is.
extern "C" platform::SoundDevice* PalquinMakeSoundDevice(std::function<void()> finished);
inline constexpr char PalquinMakeSoundDeviceName[] = "PalquinMakeSoundDevice";
