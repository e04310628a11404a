// Scan throughput of FindCutPoints on cached data, each direction on its own, with a count no
// block holds so that the scan runs to the middle of the file: on one thread, and as a trim runs
// it, with the second thread sharing the scan. And the search inside one block against a test at
// every offset, with no reading at all.
//
//     scan_benchmark STREAM [Google Benchmark options]
#include "engine/FrameMarkerScan.h"
#include "engine/TwoCoreTrim.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

std::string Stream;
constexpr std::int32_t MoreThanAnyFile = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t Block = static_cast<std::int64_t>(BlockSize);

void ScanToTheMiddle(benchmark::State& state, ScanDirection direction, bool shared)
{
    PrepareBlockBuffer();
    bool const forward = direction == ScanDirection::Forward;
    CutPoints cuts;
    std::int32_t const startCount = forward ? MoreThanAnyFile : 0;
    std::int32_t const endCount = forward ? 0 : MoreThanAnyFile;
    for (auto _ : state) {
        int failure = 0;
        TwoCoreTrim trim(OutputTarget{ "" }, TrimTuning{}); // no output name: the scans only, no copy
        CutSearchOutcome const outcome = shared ? trim.FindCutPoints(Stream, startCount, endCount, cuts, failure)
                                                : FindCutPoints(Stream, startCount, endCount, cuts, failure);
        benchmark::DoNotOptimize(outcome);
    }
    auto const size = static_cast<std::int64_t>(std::filesystem::file_size(Stream));
    state.SetBytesProcessed(state.iterations() * ScanBlocks{ direction, size }.Count() * Block);
}

// A block from a quarter into the stream, for the search without the reading.
void LoadBlock()
{
    PrepareBlockBuffer();
    std::ifstream in(Stream, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(std::filesystem::file_size(Stream) / 4));
    in.read(reinterpret_cast<char*>(BlockBuffer.data()), static_cast<std::streamsize>(BlockSize));
}

void SearchOneBlock(benchmark::State& state)
{
    LoadBlock();
    for (auto _ : state) {
        std::int32_t remaining = MoreThanAnyFile;
        benchmark::DoNotOptimize(FindCutInBlock(BlockBuffer.data(), ScanDirection::Forward, remaining));
        benchmark::DoNotOptimize(remaining);
    }
    state.SetBytesProcessed(state.iterations() * Block);
}

void TestEveryOffsetOfOneBlock(benchmark::State& state)
{
    LoadBlock();
    for (auto _ : state) {
        std::int32_t seen = 0;
        for (std::size_t offset = 0; offset < BlockSize; ++offset)
            seen += IsFrameMarkerAt(offset) ? 1 : 0;
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(state.iterations() * Block);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_benchmark STREAM [benchmark options]\n");
        return 2;
    }
    Stream = argv[1];
    for (bool const shared : { true, false }) {
        char const* const threads = shared ? "/TwoThreads" : "/OneThread";
        benchmark::RegisterBenchmark((std::string("ScanForwardToTheMiddle") + threads).c_str(), ScanToTheMiddle,
                                     ScanDirection::Forward, shared)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("ScanBackwardToTheMiddle") + threads).c_str(), ScanToTheMiddle,
                                     ScanDirection::Backward, shared)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("SearchOneBlock", SearchOneBlock);
    benchmark::RegisterBenchmark("TestEveryOffsetOfOneBlock", TestEveryOffsetOfOneBlock);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
