// palquin-trim's trim with mechanisms switched off, so that the bench can measure what each one
// earns. Writes "NAME (trimmed).EXT" beside INPUT as palquin-trim does.
//
//     tuned_trim [--exact | --gapless] [--one-core] [--no-sharing] [--no-copy-ahead] [--no-read-ahead]
//                [--no-split-walk] [--walk-threads N] [--no-count-in-copy] START END INPUT
//
// --exact and --gapless count as palquin-trim's options of those names do; the marker count is the
// default.
// Exits 0 when the trim is done, 1 when not, 2 for a usage error.
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

class CountsOnly final : public TrimJobWindow {
public:
    CountsOnly(std::string start, std::string end) : Start(std::move(start)), End(std::move(end)) {}
    std::string GetStartCountText() override { return Start; }
    std::string GetEndCountText() override { return End; }
    void SetStatusText(std::string const&) override {}
    void RepaintWindowNow() override {}
    void RepaintStatusNow() override {}
    void SetControlsCursor(ControlsCursor) override {}
    void ShowWarning(std::string const&) override {}
    void WatchCopy(std::shared_ptr<CopyProgress const>) override {}

private:
    std::string Start;
    std::string End;
};

} // namespace

int main(int argc, char** argv)
{
    TrimTuning tuning;
    Counting counting = Counting::Markers;
    int at = 1;
    for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
        std::string_view const option = argv[at];
        if (option == "--one-core")
            tuning.TwoCoreMinimumSize = TrimTuning::Off;
        else if (option == "--no-sharing")
            tuning.MinimumSharedBlocks = TrimTuning::Off;
        else if (option == "--no-copy-ahead")
            tuning.CopyAhead = false;
        else if (option == "--no-read-ahead")
            tuning.Copy.ReadAheadMinimum = TrimTuning::Off;
        else if (option == "--exact")
            counting = Counting::Frames;
        else if (option == "--gapless")
            counting = Counting::Heard;
        else if (option == "--no-split-walk")
            tuning.SplitWalkMinimum = TrimTuning::Off;
        else if (option == "--walk-threads" && at + 1 < argc)
            tuning.SplitWalkThreads = static_cast<unsigned>(std::stoul(argv[++at]));
        else if (option == "--no-count-in-copy")
            tuning.CountInCopyMinimum = TrimTuning::Off;
        else
            return 2;
    }
    if (argc - at != 3) {
        std::fprintf(stderr, "usage: tuned_trim [--exact | --gapless] [--one-core] [--no-sharing] [--no-copy-ahead]"
                             " [--no-read-ahead] [--no-split-walk] [--walk-threads N] [--no-count-in-copy] START END INPUT\n");
        return 2;
    }
    PrepareBlockBuffer();
    CountsOnly window(argv[at], argv[at + 1]);
    std::string trimmedFileName;
    TrimReport const report = RunTrimJob(window, argv[at + 2], trimmedFileName, TrimOptions{ counting, TagKeeping::DropTags, tuning });
    std::printf("%s\n", report.Status.c_str());
    return report.Status == status_text::Done ? 0 : 1;
}
