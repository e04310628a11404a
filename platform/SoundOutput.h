#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Plays a sound of 16-bit samples on the default sound output (Qt Multimedia: PulseAudio, or
// PipeWire's server for it). Made and used on the GUI thread, with the application object made.
// Without a sound server or device, Available() is false and Play refuses; nothing else changes.
class SoundOutput {
public:
    // finished: on the GUI thread when playing ends or stops, once a sound; Play while a sound
    // plays stops that one first, and tells of it. Destroying the output stops the sound untold.
    explicit SoundOutput(std::function<void()> finished);
    ~SoundOutput();
    SoundOutput(SoundOutput const&) = delete;
    SoundOutput& operator=(SoundOutput const&) = delete;

    bool Available() const; // a sound output device exists
    bool Play(std::vector<std::int16_t> samples, std::int32_t rate, std::int32_t channels); // false: could not start
    void Stop();
    bool Playing() const;
    // Sample frames played so far of the current sound (for a cursor), as Qt Multimedia counts what
    // it processed: within the sound server's latency of what is heard (a PulseAudio null sink
    // had some 600 frames more at 44.1 kHz when stopped).
    std::int64_t PlayedFrames() const;

private:
    struct Sink;
    void End();
    std::function<void()> Finished;
    std::unique_ptr<Sink> Current;
    // Held while this object lives: an end told later finds it gone.
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

} // namespace platform
