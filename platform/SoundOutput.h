#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Plays a sound of 16-bit samples on the default sound output. Lives on the GUI thread.
class SoundOutput {
public:
    explicit SoundOutput(std::function<void()> finished); // finished: on the GUI thread when playing ends or stops
    ~SoundOutput();
    SoundOutput(SoundOutput const&) = delete;
    SoundOutput& operator=(SoundOutput const&) = delete;

    bool Available() const; // a sound output device exists
    bool Play(std::vector<std::int16_t> samples, std::int32_t rate, std::int32_t channels); // false: could not start
    void Stop();
    bool Playing() const;
    std::int64_t PlayedFrames() const; // sample frames played so far of the current sound (for a cursor)

private:
    struct Sink;
    void End();
    std::function<void()> Finished;
    std::unique_ptr<Sink> Current;
    // Held while this object lives: an end told later finds it gone.
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

} // namespace platform
