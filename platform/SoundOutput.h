#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class SoundDevice;

// Plays a sound of 16-bit samples on the default sound output (Qt Multimedia: PulseAudio, or
// PipeWire's server for it). Made and used on the GUI thread, with the application object made.
// Without a sound server or device, Available() is false and Play refuses; nothing else changes.
// The player is the sound module, palquin-sound.so, loaded at the first output made: from the
// program's own folder, else from its installed place (PREFIX/lib/palquin/). Without it, too,
// Available() is false.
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
    std::unique_ptr<SoundDevice> Device; // none without the module
};

} // namespace platform
