// Plays cut previews through SoundOutput, for the test under a sound server of its own:
//   play_cut_preview available
//     prints "available 0|1" and "play 0|1" (a short sound tried), never crashes;
//   play_cut_preview play FILE START END
//     plays the gapless trim's StartThenEnd preview, then its AroundStart preview (a second each
//     side), each to its end, printing "played PART FRAMES" as each finishes.
#include "engine/CutPreview.h"
#include "platform/SoundOutput.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Available()
{
    bool ended = false;
    platform::SoundOutput output([&ended] { ended = true; });
    bool const available = output.Available();
    bool const played = output.Play(std::vector<std::int16_t>(2 * 4410, 0), 44100, 2);
    std::printf("available %d\nplay %d\n", available ? 1 : 0, played ? 1 : 0);
    output.Stop();
    return 0;
}

int Play(char const* file, char const* start, char const* end)
{
    std::vector<PreviewPart> const parts{ PreviewPart::StartThenEnd, PreviewPart::AroundStart };
    std::size_t next = 0;
    int status = 0;
    std::int64_t lastPlayed = 0;
    platform::SoundOutput* current = nullptr;
    auto playNext = [&] {
        if (next == parts.size()) {
            QCoreApplication::quit();
            return;
        }
        PreviewSound sound;
        int failure = 0;
        PreviewOutcome const made = MakeCutPreview(file, Counting::Heard, start, end, TagKeeping::DropTags, parts[next],
                                                   1.0, sound, failure);
        if (made != PreviewOutcome::PreviewMade || !current->Play(sound.Samples, sound.SampleRate, sound.Channels)) {
            std::printf("could not play part %zu\n", next);
            status = 1;
            QCoreApplication::quit();
        }
    };
    platform::SoundOutput output([&] {
        std::printf("played %zu %lld\n", next, static_cast<long long>(lastPlayed));
        std::fflush(stdout);
        ++next;
        QTimer::singleShot(0, playNext);
    });
    current = &output;
    // The cursor's count, read while playing: the last one read before the end.
    QTimer cursor;
    QObject::connect(&cursor, &QTimer::timeout, [&] { lastPlayed = output.PlayedFrames(); });
    cursor.start(20);
    QTimer::singleShot(0, playNext);
    QCoreApplication::exec();
    return status;
}

int PlayThenStop(char const* file, char const* start, char const* end)
{
    PreviewSound sound;
    int failure = 0;
    if (MakeCutPreview(file, Counting::Heard, start, end, TagKeeping::DropTags, PreviewPart::StartThenEnd, 1.0, sound,
                       failure) != PreviewOutcome::PreviewMade)
        return 1;
    int finished = 0;
    platform::SoundOutput output([&finished] { ++finished; });
    if (!output.Play(sound.Samples, sound.SampleRate, sound.Channels))
        return 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (output.PlayedFrames() < sound.SampleRate / 2)
            return;
        poll.stop();
        std::int64_t const played = output.PlayedFrames();
        output.Stop();
        std::printf("stopped %lld playing %d\n", static_cast<long long>(played), output.Playing() ? 1 : 0);
        // An end told late would be among the events now waiting: after them, the count is final.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    });
    poll.start(10);
    QCoreApplication::exec();
    std::printf("finished %d\n", finished);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::string const mode = argc > 1 ? argv[1] : "";
    if (mode == "available" && argc == 2)
        return Available();
    if (mode == "play" && argc == 5)
        return Play(argv[2], argv[3], argv[4]);
    if (mode == "stop" && argc == 5)
        return PlayThenStop(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: play_cut_preview available | play|stop FILE START END\n");
    return 2;
}
