#include "platform/SoundOutput.h"

#include "platform/Paths.h"
#include "platform/SoundDevice.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace platform {
namespace {

using MakeDevice = SoundDevice* (*)(std::function<void()>);

// Qt Multimedia and the sound server's client bring some twenty libraries, whose loading at every
// start cost the window's first paint 2 ms of its 34: they come with the module, at the first
// sound view. The module stays loaded for the rest of the run, as Qt's own plugins do.
MakeDevice LoadModule()
{
    static MakeDevice const make = [] () -> MakeDevice {
        std::string const folder = FolderOf(ExecutablePath());
        if (folder.empty())
            return nullptr;
        for (std::string const& name : { folder + "palquin-sound.so", folder + PALQUIN_SOUND_MODULE_FROM_PROGRAM }) {
            if (void* const module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
                return reinterpret_cast<MakeDevice>(dlsym(module, PalquinMakeSoundDeviceName));
        }
        return nullptr;
    }();
    return make;
}

} // namespace

SoundOutput::SoundOutput(std::function<void()> finished)
{
    if (MakeDevice const make = LoadModule())
        Device.reset(make(std::move(finished)));
}

SoundOutput::~SoundOutput() = default;

bool SoundOutput::Available() const
{
    return Device && Device->Available();
}

bool SoundOutput::Play(std::vector<std::int16_t> samples, std::int32_t rate, std::int32_t channels)
{
    return Device && Device->Play(std::move(samples), rate, channels);
}

void SoundOutput::Stop()
{
    if (Device)
        Device->Stop();
}

bool SoundOutput::Playing() const
{
    return Device && Device->Playing();
}

std::int64_t SoundOutput::PlayedFrames() const
{
    return Device ? Device->PlayedFrames() : 0;
}

} // namespace platform
