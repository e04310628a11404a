// Times the sound view's engine on one file: SoundMap::Read (the overview), then the decode of
// the whole file's real peaks on one thread and on two, and prints the peak resident memory.
//     sound_map_bench FILE [ROUNDS [overview]]
// With "overview" it stops after the overview.
// The file is read once first, so that the page cache holds it as it does for a user who just
// chose it. Reports, never asserts.
#include "engine/SoundMap.h"
#include "engine/TwoCorePeaks.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sound_map_bench FILE [ROUNDS]\n");
        return 2;
    }
    std::string const file = argv[1];
    int const rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::unique_ptr<SoundMap> map;
    int failure = 0;
    // Warms the page cache.
    if (SoundMap::Read(file, map, failure) != SoundMapOutcome::MapRead) {
        std::fprintf(stderr, "cannot read %s (error %d)\n", file.c_str(), failure);
        return 1;
    }
    SoundShape const& shape = map->Shape();
    double const playSeconds = static_cast<double>(shape.PlayedSamples) / shape.SampleRate;
    std::printf("file: %s, %lld frames, %.0f s of sound\n", file.c_str(), static_cast<long long>(shape.Frames), playSeconds);
    for (bool const twoCores : { true, false }) {
        SoundMapTuning tuning;
        if (!twoCores)
            tuning.TwoCoreMinimumSize = SoundMapTuning::Off;
        std::vector<double> reads;
        for (int i = 0; i < rounds; ++i) {
            map.reset();
            auto const start = std::chrono::steady_clock::now();
            SoundMap::Read(file, map, failure, {}, tuning);
            // The overview is ready when its first whole-file paint can be made.
            std::vector<PeakColumn> columns(1000);
            map->Peaks(0, static_cast<double>(map->Shape().PlayedSamples) / 1000.0, columns);
            reads.push_back(Seconds(start));
        }
        std::sort(reads.begin(), reads.end());
        std::printf("overview (Read + a 1000-column paint), %s: median %.1f ms, best %.1f ms of %d\n",
                    twoCores ? "markers counted on a second core" : "one core", reads[reads.size() / 2] * 1000,
                    reads.front() * 1000, rounds);
    }
    {
        // A zoom to 1000 columns of a frame each, in the middle, decoded exactly and at once.
        std::vector<PeakColumn> columns(1000);
        std::vector<double> zooms;
        for (int i = 0; i < rounds; ++i) {
            auto const start = std::chrono::steady_clock::now();
            map->ExactPeaks(static_cast<double>(shape.PlayedSamples / 2 + i * 5000000), shape.SamplesPerFrame, columns);
            zooms.push_back(Seconds(start));
        }
        std::sort(zooms.begin(), zooms.end());
        std::printf("exact peaks of 1000 frames (a zoom): median %.1f ms\n", zooms[zooms.size() / 2] * 1000);
    }
    {
        // A marker dragged: both inverses and the cut they give, at 1000 places over the file.
        auto const start = std::chrono::steady_clock::now();
        std::int64_t sum = 0;
        for (int i = 0; i < 1000; ++i) {
            std::int64_t const position = shape.FileSize / 1000 * i;
            sum += map->StartMarkerCut(map->StartMarkersBefore(position)) + map->EndMarkerCut(map->EndMarkersAfter(position));
        }
        // The sum keeps the calls from being left out.
        std::printf("a marker's drag step (both counts and both cuts): %.1f us%s\n", Seconds(start) * 1000, sum == 42 ? " " : "");
    }
    std::printf("peak RSS after Read: %.1f MiB\n", static_cast<double>(PeakRssKiB()) / 1024);
    if (argc > 3 && std::string(argv[3]) == "overview")
        return 0;
    for (unsigned threads = 1; threads <= 2; ++threads) {
        map.reset();
        SoundMap::Read(file, map, failure);
        auto const start = std::chrono::steady_clock::now();
        PeakDecoding decoding(*map, file, threads, {});
        // A poll every millisecond costs nothing beside the decode and needs no wake-up from it.
        while (!decoding.Finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double const took = Seconds(start);
        std::printf("real peaks, %u thread%s: %.2f s, %.0f x real time\n", threads, threads == 1 ? "" : "s", took,
                    playSeconds / took);
    }
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(PeakRssKiB()) / 1024);
    return 0;
}
