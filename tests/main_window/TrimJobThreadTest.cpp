#include "engine/TrimJob.h"
#include "main_window/TrimJobThread.h"
#include "tests/main_window/WindowTestSupport.h"
#include "tests/support/RecordingWindow.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A recording window that also notes whether each call ran on the window's thread inside an
// event loop, where paints go on.
class WhereCalled final : public TrimJobWindow {
public:
    WhereCalled(std::string startText, std::string endText) : Recorder(std::move(startText), std::move(endText)) {}

    RecordingWindow Recorder;
    std::vector<std::string> Elsewhere; // calls made off the window's thread or outside a loop

    std::string GetStartCountText() override { return Note(), Recorder.GetStartCountText(); }
    std::string GetEndCountText() override { return Note(), Recorder.GetEndCountText(); }
    void SetStatusText(std::string const& text) override { Note(), Recorder.SetStatusText(text); }
    void RepaintWindowNow() override { Note(), Recorder.RepaintWindowNow(); }
    void RepaintStatusNow() override { Note(), Recorder.RepaintStatusNow(); }
    void SetControlsCursor(ControlsCursor cursor) override { Note(), Recorder.SetControlsCursor(cursor); }
    void ShowWarning(std::string const& text) override { Note(), Recorder.ShowWarning(text); }
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override { Note(), Recorder.WatchCopy(std::move(progress)); }

private:
    void Note()
    {
        QThread* const here = QThread::currentThread();
        if (here != QCoreApplication::instance()->thread() || here->loopLevel() == 0)
            Elsewhere.push_back("call " + std::to_string(Recorder.Calls.size()));
    }
};

} // namespace

// The reference is the job run right here, on one thread: beside it, the job must make the same
// calls in the same order, every one on the window's thread while its event loop runs, and leave
// the same output name.
TEST(RunBeside, MakesTheTrimJobsCallsOnTheWindowsThread)
{
    ScratchFolder folder;
    // Three markers near each end of the inputs, as in the window's GO tests.
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    std::string const plain = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 }, "plain");
    std::string const small = WriteInput(folder, 1000, {}, "small.mp3");
    std::string const before = ReadWholeFile(input);
    struct Case {
        char const* What;
        std::string Source;
        char const* Start;
        char const* End;
    };
    Case const cases[] = {
        { "no file", "", "1", "1" },
        { "invalid start", input, "x", "1" },
        { "invalid end", input, "1", "" },
        { "both zero", input, "0", "$0" },
        { "too small", small, "1", "1" },
        { "too many at the end", input, "0", "9" },
        { "too many at the start", input, "9", "0" },
        { "missing input", folder / "gone.mp3", "1", "1" },
        { "done", input, "2", "1" },
        { "done, no extension", plain, "1", "1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        RecordingWindow reference(c.Start, c.End);
        std::string referenceName = "from before";
        RunTrimJob(reference, c.Source, referenceName);

        WhereCalled beside(c.Start, c.End);
        std::string besideName = "from before";
        RunBeside(beside, [&](TrimJobWindow& display) { RunTrimJob(display, c.Source, besideName); });
        EXPECT_EQ(beside.Recorder.Calls, reference.Calls);
        EXPECT_EQ(besideName, referenceName);
        EXPECT_EQ(beside.Elsewhere, std::vector<std::string>{});
    }
    EXPECT_EQ(ReadWholeFile(input), before);
    EXPECT_EQ(ReadWholeFile(folder / "input (trimmed).mp3"), before.substr(3000, 295000 - 3000));
}
