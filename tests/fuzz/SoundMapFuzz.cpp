// SoundMap on any bytes, most of them the frames of a real stream with damage laid in: reading
// must end in an outcome, and a map read must agree with itself and with the trim it stands for.
// Its marker cuts are FindCutPoints' own, its peaks lie in full scale, and the frames it names
// hold the samples it names.
//
// Input: a start count and an end count (1 byte each, their low 6 bits: 0 to 63), then the file's
// bytes. Where the end count's byte has its bit 6 set, the file is those bytes again and again up
// to past MinimumInputSize, so that the marker scans run (a stream repeated is a stream, its
// damage repeated with it). The seeds are small streams lame encoded.
#include "engine/FrameMarkerScan.h"
#include "engine/SoundMap.h"
#include "tests/fuzz/FuzzCheck.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace {

std::string Folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Folder = MakeScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::int32_t const startCount = data[0] & 63;
    std::int32_t const endCount = data[1] & 63;
    std::string const input = Folder + "/in.mp3";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        std::int64_t const repeats = (data[1] & 64) != 0 && size > 2 ? MinimumInputSize / static_cast<std::int64_t>(size - 2) + 2 : 1;
        for (std::int64_t i = 0; i < repeats; ++i)
            out.write(reinterpret_cast<char const*>(data + 2), static_cast<std::streamsize>(size - 2));
        Check(out.good(), "the fuzz target can write its input file");
    }
    std::unique_ptr<SoundMap> map;
    int failure = 0;
    SoundMapOutcome const outcome = SoundMap::Read(input, map, failure);
    Check(outcome != SoundMapOutcome::InputUnreadable, "a file that reads is never unreadable");
    if (outcome != SoundMapOutcome::MapRead)
        return 0;
    SoundShape const& shape = map->Shape();
    Check(shape.Frames > 0 && shape.PlayedSamples >= 0 && shape.SampleRate > 0 && shape.Channels > 0,
          "a map read has frames, a rate and channels");

    std::array<PeakColumn, 32> columns;
    map->Peaks(0, static_cast<double>(std::max<std::int64_t>(shape.PlayedSamples, 1)) / columns.size(), columns);
    for (PeakColumn const& column : columns)
        Check(column.Low >= -1.0f && column.High <= 1.0f && column.Low <= column.High, "peaks lie in full scale");
    if (shape.PlayedSamples > 0) {
        for (std::int64_t const sample : { std::int64_t{ 0 }, shape.PlayedSamples / 2, shape.PlayedSamples - 1 }) {
            std::int64_t const frame = map->FrameHolding(sample);
            Check(frame >= 0 && frame < shape.Frames, "a played sample lies in a frame");
            Check(map->FirstPlayedOf(frame) <= sample, "the frame holding a sample starts at or before it");
        }
    }

    // The marker cuts the view draws are the ones GO's trim would cut at.
    if (startCount == 0 && endCount == 0)
        return 0;
    CutPoints cuts;
    if (FindCutPoints(input, startCount, endCount, cuts, failure) != CutSearchOutcome::CutsFound)
        return 0;
    std::int64_t const startCut = map->StartMarkerCut(startCount);
    std::int64_t const endCut = map->EndMarkerCut(endCount);
    Check(startCut == cuts.StartCut, "the start marker cut is FindCutPoints' start cut");
    Check(endCut == cuts.EndCut, "the end marker cut is FindCutPoints' end cut");
    Check(map->StartMarkersBefore(startCut) == startCount, "the start cut's count is the start count");
    Check(map->EndMarkersAfter(endCut) == endCount, "the end cut's count is the end count");
    return 0;
}
