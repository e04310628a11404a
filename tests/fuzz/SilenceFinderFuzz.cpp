// FindSound on any bytes, most of them the frames of a real stream with damage laid in: it must
// end in an outcome with figures that agree with each other, whatever the decoder makes of them.
//
// Input: the rule (1 byte: its low bits pick the threshold, the shortest sound and which ends are
// looked at), then the file's bytes as they are. The seeds are small streams lame encoded.
#include "engine/SilenceFinder.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <fstream>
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
    if (size < 1)
        return 0;
    SilenceRule rule;
    rule.ThresholdDbfs = -20.0 - 10.0 * (data[0] & 3);
    rule.ShortestSoundMilliseconds = (data[0] & 4) != 0 ? 0 : 20;
    rule.AtStart = (data[0] & 0x10) == 0;
    rule.AtEnd = (data[0] & 0x20) == 0 || !rule.AtStart;
    std::string const input = Folder + "/in.mp3";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data + 1), static_cast<std::streamsize>(size - 1));
        Check(out.good(), "the fuzz target can write its input file");
    }
    platform::BlockFile file;
    platform::OpenForReading(file, input);
    SoundFound found;
    int failure = 0;
    SoundOutcome const outcome = FindSound(file, static_cast<std::int64_t>(size - 1), rule, found, failure);
    platform::CloseBlockFile(file);
    platform::TakeIoError();
    Check(outcome != SoundOutcome::InputUnreadable, "a file that reads is never unreadable");
    if (outcome != SoundOutcome::SoundFound)
        return 0;
    Check((found.LeadingSilence >= 0) == rule.AtStart, "the start is told where it was looked at");
    Check((found.TrailingSilence >= 0) == rule.AtEnd, "the end is told where it was looked at");
    Check(found.StartSamples >= 0 && found.StartSamples <= std::max<std::int64_t>(found.LeadingSilence, 0),
          "the start cut lies in the leading silence");
    Check(found.EndSamples >= 0 && found.EndSamples <= std::max<std::int64_t>(found.TrailingSilence, 0),
          "the end cut lies in the trailing silence");
    if (found.First.Layer != 3 || found.First.FreeFormat)
        Check(found.StartSamples % found.First.Samples == 0 && found.EndSamples % found.First.Samples == 0,
              "whole frames are cut where whole frames are cut");
    return 0;
}
