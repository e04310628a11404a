#include "platform/SoundDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <QMetaObject>

#include <algorithm>
#include <memory>
#include <utility>

namespace platform {
namespace {

constexpr double TrailingSilenceSeconds = 0.5;

// Plays through Qt Multimedia's default output, with the contract SoundOutput.h states.
class QtSoundDevice final : public SoundDevice {
public:
    explicit QtSoundDevice(std::function<void()> finished) : Finished(std::move(finished)) {}
    ~QtSoundDevice() override;
    bool Available() const override;
    bool Play(std::vector<std::int16_t> samples, std::int32_t rate, std::int32_t channels) override;
    void Stop() override;
    bool Playing() const override;
    std::int64_t PlayedFrames() const override;

private:
    struct Sink;
    void End();
    std::function<void()> Finished;
    std::unique_ptr<Sink> Current;
    // Held while this object lives: an end told later finds it gone.
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

// One sound being played: its bytes, the buffer the sink reads them through, and the sink.
struct QtSoundDevice::Sink {
    QByteArray Bytes;
    QBuffer Buffer;
    std::unique_ptr<QAudioSink> Audio;
    std::int32_t Rate = 0;
    std::int64_t Frames = 0; // of the sound, the silence after it not counted
};

QtSoundDevice::~QtSoundDevice()
{
    if (Current && Current->Audio)
        Current->Audio->stop();
}

bool QtSoundDevice::Available() const
{
    // Without a sound server (or device) the list of outputs is empty and the default is null.
    return !QMediaDevices::defaultAudioOutput().isNull();
}

bool QtSoundDevice::Play(std::vector<std::int16_t> samples, std::int32_t rate, std::int32_t channels)
{
    Stop();
    QAudioDevice const device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || samples.empty() || rate <= 0 || channels <= 0)
        return false;
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    auto sink = std::make_unique<Sink>();
    sink->Rate = rate;
    // Silence after the sound: the sink is idle once it has handed the server its last bytes, and
    // the end that stop() then drops from the server's buffer is this, not the sound.
    auto const sound = static_cast<qsizetype>(samples.size() * sizeof(std::int16_t));
    auto const trail = static_cast<qsizetype>(TrailingSilenceSeconds * rate) * channels * static_cast<qsizetype>(sizeof(std::int16_t));
    sink->Bytes = QByteArray(sound + trail, '\0');
    std::copy_n(reinterpret_cast<char const*>(samples.data()), sound, sink->Bytes.data());
    sink->Frames = static_cast<std::int64_t>(samples.size()) / channels;
    sink->Buffer.setData(sink->Bytes);
    if (!sink->Buffer.open(QIODevice::ReadOnly))
        return false;
    sink->Audio = std::make_unique<QAudioSink>(device, format);
    QAudioSink* const audio = sink->Audio.get();
    // Idle once the buffer is played out: the end, told once the signal has returned, since the
    // sink that sent it goes with the end.
    std::weak_ptr<int> const alive = Alive;
    QObject::connect(audio, &QAudioSink::stateChanged, audio, [this, audio, alive](QAudio::State state) {
        if (state != QAudio::IdleState && !(state == QAudio::StoppedState && audio->error() != QAudio::NoError))
            return;
        QMetaObject::invokeMethod(
            audio, [this, audio, alive] {
                if (!alive.expired() && Current && Current->Audio.get() == audio)
                    End();
            },
            Qt::QueuedConnection);
    });
    audio->start(&sink->Buffer);
    if (audio->error() != QAudio::NoError || audio->state() == QAudio::StoppedState)
        return false;
    Current = std::move(sink);
    return true;
}

void QtSoundDevice::Stop()
{
    if (Current)
        End();
}

void QtSoundDevice::End()
{
    std::unique_ptr<Sink> ended = std::move(Current);
    ended->Audio->stop();
    // The sink goes later, outside any signal of its own.
    QAudioSink* const audio = ended->Audio.release();
    audio->deleteLater();
    ended.reset();
    if (Finished)
        Finished();
}

bool QtSoundDevice::Playing() const
{
    return Current != nullptr;
}

std::int64_t QtSoundDevice::PlayedFrames() const
{
    if (!Current)
        return 0;
    return std::min<std::int64_t>(Current->Audio->processedUSecs() * Current->Rate / 1000000, Current->Frames);
}

} // namespace
} // namespace platform

extern "C" platform::SoundDevice* PalquinMakeSoundDevice(std::function<void()> finished)
{
    return new platform::QtSoundDevice(std::move(finished));
}
