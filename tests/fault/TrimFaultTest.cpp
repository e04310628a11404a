#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/fault/InjectedFaults.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

using injected_faults::Call;
using injected_faults::Fault;
using injected_faults::NoCall;
using injected_faults::Refusal;

namespace {

// A frame FF FB 90 64 every 417 bytes from 0, so every block either scan reads holds markers and a
// failed read that leaves a stale block behind still finds cut points, with the error pending.
// The bytes between headers never repeat with the frames and are never FF, so they add no
// marker and bytes copied from the wrong place show.
constexpr std::int64_t Size = MinimumInputSize;
constexpr std::int64_t StartCut = 417;  // start count 1: the second frame, inside a memory page
constexpr std::int64_t EndCut = 261459; // end count 1: 627 * 417, the frame below the last whole one
std::string const Done = status_text::Done;
std::string const ReadError = status_text::ReadError;
std::string const WriteError = status_text::WriteError;
std::string const FileTooSmall = status_text::FileTooSmall;

// The ways the copy can go: a mapping of the input written out (StartCut lies inside a page), the
// kernel's copy where the input cannot be mapped, BlockBuffer where the kernel refuses too.
enum class Route { Pipe, Mapping, Kernel, BlockBuffer };

// What stands at the output's name before the trim.
enum class Old {
    Nothing,
    File,         // an earlier, longer output, rewritten in place
    HardLink,     // a name of another file, other.mp3, which must never be written
    SymbolicLink, // a link to other.mp3, which must never be written through
};

struct Scenario {
    Route Way;
    Old Output;
};

Scenario const Scenarios[] = {
    { Route::Pipe, Old::Nothing },  { Route::Mapping, Old::Nothing }, { Route::Kernel, Old::Nothing },
    { Route::BlockBuffer, Old::Nothing }, { Route::Pipe, Old::File }, { Route::Mapping, Old::File },
    { Route::Kernel, Old::File },   { Route::BlockBuffer, Old::File }, { Route::Pipe, Old::HardLink },
    { Route::Pipe, Old::SymbolicLink },
};

std::vector<Refusal> RefusalsOf(Route way)
{
    switch (way) {
    case Route::Pipe:
        return {};
    case Route::Mapping:
        return { { "pipe2", EMFILE } };
    case Route::Kernel:
        return { { "pipe2", EMFILE }, { "mmap", ENODEV } };
    case Route::BlockBuffer:
        return { { "pipe2", EMFILE }, { "mmap", ENODEV }, { "copy_file_range", EXDEV } };
    }
    return {};
}

bool IsRefused(Route way, Call const& call)
{
    auto const refusals = RefusalsOf(way);
    return std::any_of(refusals.begin(), refusals.end(), [&](Refusal const& r) { return r.Name == call.Name; });
}

std::string FrameStream()
{
    std::string content(static_cast<std::size_t>(Size), '\0');
    for (std::size_t at = 0; at < content.size(); ++at)
        content[at] = static_cast<char>((at * 7 + at / 65536) % 251);
    for (std::size_t at = 0; at + 4 <= content.size(); at += 417)
        content.replace(at, 4, "\xFF\xFB\x90\x64");
    return content;
}

std::string const OldOutputContent(300000, 'x');

// One trim in a fresh folder, with the calls logged and the call faultAt given the fault.
struct TrimRun {
    ScratchFolder Folder;
    std::string Input = Folder / "clip.mp3";
    std::string Output = Folder / "clip (trimmed).mp3";
    std::string Other = Folder / "other.mp3";
    Old OutputWas;
    std::string Before = FrameStream();
    std::optional<std::string> OutputBefore;
    std::string Status;
    std::vector<Call> Calls;

    TrimRun(Scenario scenario, std::size_t faultAt = NoCall, Fault fault = Fault::None, int error = 0)
        : OutputWas(scenario.Output)
    {
        WriteWholeFile(Input, Before);
        WriteWholeFile(Other, OldOutputContent);
        if (scenario.Output == Old::File)
            WriteWholeFile(Output, OldOutputContent);
        if (scenario.Output == Old::HardLink)
            std::filesystem::create_hard_link(Other, Output);
        if (scenario.Output == Old::SymbolicLink)
            std::filesystem::create_symlink("other.mp3", Output);
        if (scenario.Output != Old::Nothing)
            OutputBefore = OldOutputContent;
        RecordingWindow window("1", "1");
        std::string trimmedFileName;
        injected_faults::StartLogging(faultAt, fault, error, RefusalsOf(scenario.Way));
        RunTrimJob(window, Input, trimmedFileName);
        Calls = injected_faults::StopLogging();
        for (std::string const& call : window.Calls) {
            if (call.starts_with("status: "))
                Status = call.substr(8);
            EXPECT_FALSE(call.starts_with("warning: ")) << call;
        }
        EXPECT_EQ(window.Calls.back(), "cursor: crDefault");
    }
};

// Whatever failed: both files closed at the system too, no error pending, the input and
// other.mp3 unchanged, and the output either as it was before the trim or nothing but the input's
// bytes from StartCut on, never a mix; exactly the trimmed bytes when the trim says "done".
// A link at the output's name may be gone: it is removed to be replaced, and its file keeps its name.
void ExpectSafeAftermath(TrimRun const& run)
{
    EXPECT_FALSE(SourceFile.IsOpen());
    EXPECT_FALSE(TrimmedFile.IsOpen());
    EXPECT_EQ(injected_faults::OpenDescriptors(), 0u);
    EXPECT_EQ(platform::TakeIoError(), 0);
    EXPECT_TRUE(SameBytes(ReadWholeFile(run.Input), run.Before));
    EXPECT_TRUE(SameBytes(ReadWholeFile(run.Other), OldOutputContent));
    std::string const wanted = run.Before.substr(StartCut, EndCut - StartCut);
    if (run.Status == Done) {
        EXPECT_TRUE(SameBytes(ReadWholeFile(run.Output), wanted));
        return;
    }
    if (!std::filesystem::exists(run.Output)) {
        EXPECT_TRUE(run.OutputWas == Old::Nothing || run.OutputWas == Old::HardLink || run.OutputWas == Old::SymbolicLink)
            << "the output was deleted";
        return;
    }
    std::string const output = ReadWholeFile(run.Output);
    if (run.OutputBefore && output == *run.OutputBefore)
        return;
    std::string const tail = run.Before.substr(StartCut);
    EXPECT_TRUE(SameBytes(output, tail.substr(0, output.size())));
}

// The calls of an undisturbed trim, in order.
std::vector<Call> CleanTrimCalls(Scenario scenario)
{
    PrepareBlockBuffer();
    TrimRun const clean(scenario);
    EXPECT_EQ(clean.Status, Done);
    ExpectSafeAftermath(clean);
    return clean.Calls;
}

std::string Describe(Scenario scenario, std::vector<Call> const& calls, std::size_t k)
{
    char const* const ways[] = { "pipe", "mapping", "kernel", "block buffer" };
    char const* const olds[] = { "", ", old output", ", old output a hard link", ", old output a symbolic link" };
    std::string const file = std::filesystem::path(calls[k].FileName).filename().string();
    return std::string(ways[static_cast<int>(scenario.Way)]) + olds[static_cast<int>(scenario.Output)] + ", call " +
           std::to_string(k) + ": " + calls[k].Name + " on \"" + file + "\"";
}

// Runs check on a trim whose call k gets the fault, for every call of every scenario that want picks.
template <typename Want, typename Check>
void WalkTrims(Want want, Fault fault, int error, Check check)
{
    for (Scenario const scenario : Scenarios) {
        std::vector<Call> const calls = CleanTrimCalls(scenario);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (IsRefused(scenario.Way, calls[k]) || !want(calls[k]))
                continue;
            SCOPED_TRACE(Describe(scenario, calls, k));
            TrimRun const run(scenario, k, fault, error);
            ASSERT_GT(run.Calls.size(), k) << "the faulted trim never reached the call";
            ExpectSafeAftermath(run);
            check(run, calls[k]);
        }
    }
}

bool Named(Call const& call, std::initializer_list<char const*> names)
{
    return std::any_of(names.begin(), names.end(), [&](char const* name) { return call.Name == name; });
}

// A call that puts bytes into the output: a splice is named after the output when it empties the pipe.
bool Writes(Call const& call)
{
    return Named(call, { "write", "copy_file_range" }) ||
           (call.Name == "splice" && std::filesystem::path(call.FileName).filename() == "clip (trimmed).mp3");
}

} // namespace

TEST(TrimUnderFaults, EachFailingCallEndsInItsStatusText)
{
    enum class Role { Input, Output, None };
    // The copy starts once the scan has closed the input; its finish after the last byte is written.
    enum class Phase { Scan, Copy, Finish };
    struct Row { std::string Call; Role File; Phase During; int Error; std::string Status; };
    Row const rows[] = {
        { "open", Role::Input, Phase::Scan, EACCES, ReadError },
        { "fcntl", Role::Input, Phase::Scan, EBADF, ReadError },
        { "fstat", Role::Input, Phase::Scan, EIO, FileTooSmall }, // a size that cannot be read counts as too small
        { "lseek", Role::Input, Phase::Scan, EINVAL, ReadError },
        { "read", Role::Input, Phase::Scan, EIO, ReadError },
        { "close", Role::Input, Phase::Scan, EIO, ReadError },
        { "stat", Role::Input, Phase::Copy, EACCES, Done }, // the same-file test only guards
        { "stat", Role::Output, Phase::Copy, EACCES, Done },
        { "open", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "fstat", Role::Output, Phase::Copy, EIO, ReadError }, // other names, or the old output's length
        { "lseek", Role::Output, Phase::Copy, EIO, ReadError },     // a longer old output cut to the new length
        { "ftruncate", Role::Output, Phase::Copy, EFBIG, ReadError },
        { "unlink", Role::Output, Phase::Copy, EACCES, ReadError }, // a link in the way of the new output
        { "open", Role::Input, Phase::Copy, EACCES, ReadError },
        { "fcntl", Role::Input, Phase::Copy, EBADF, ReadError },
        { "fstat", Role::Input, Phase::Copy, EIO, ReadError }, // the size the mapping may reach
        { "pipe2", Role::None, Phase::Copy, EMFILE, Done },   // the mapping takes over
        { "fcntl", Role::None, Phase::Copy, EPERM, Done },    // a pipe of the default size
        { "splice", Role::Input, Phase::Copy, EIO, ReadError },
        { "splice", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "close", Role::None, Phase::Finish, EIO, Done },    // the pipe, emptied already
        { "mmap", Role::Input, Phase::Copy, ENOMEM, Done },    // the kernel's copy takes over
        { "close", Role::Output, Phase::Copy, EIO, Done }, // a linked old output, dropped unwritten
        { "munmap", Role::None, Phase::Finish, EINVAL, Done }, // the bytes were written already
        { "copy_file_range", Role::Output, Phase::Copy, EIO, ReadError },
        { "lseek", Role::Input, Phase::Copy, EIO, ReadError },
        { "read", Role::Input, Phase::Copy, EIO, ReadError },
        { "write", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "lseek", Role::Output, Phase::Finish, EIO, WriteError },
        { "ftruncate", Role::Output, Phase::Finish, EFBIG, WriteError },
        { "close", Role::Input, Phase::Finish, EIO, WriteError },
        { "close", Role::Output, Phase::Finish, EIO, WriteError },
    };
    std::vector<bool> used(std::size(rows), false);
    std::size_t trims = 0;
    for (Scenario const scenario : Scenarios) {
        std::vector<Call> const calls = CleanTrimCalls(scenario);
        std::string const input = calls.front().FileName;
        std::string const output = std::filesystem::path(input).replace_filename("clip (trimmed).mp3").string();
        std::size_t const scanEnd = static_cast<std::size_t>(
            std::find_if(calls.begin(), calls.end(), [](Call const& call) { return call.Name == "close"; }) - calls.begin());
        std::size_t const lastWrite = static_cast<std::size_t>(
            calls.rend() - std::find_if(calls.rbegin(), calls.rend(), [](Call const& call) { return Writes(call); }) - 1);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (IsRefused(scenario.Way, calls[k]))
                continue;
            SCOPED_TRACE(Describe(scenario, calls, k));
            Role const file = calls[k].FileName == input ? Role::Input : calls[k].FileName == output ? Role::Output : Role::None;
            Phase const during = k <= scanEnd ? Phase::Scan : k <= lastWrite ? Phase::Copy : Phase::Finish;
            auto const row = std::find_if(std::begin(rows), std::end(rows), [&](Row const& r) {
                return r.Call == calls[k].Name && r.File == file && r.During == during;
            });
            if (row == std::end(rows)) {
                ADD_FAILURE() << "no row for this call";
                continue;
            }
            used[static_cast<std::size_t>(row - std::begin(rows))] = true;
            TrimRun const run(scenario, k, Fault::Fail, row->Error);
            ++trims;
            ASSERT_GT(run.Calls.size(), k) << "the faulted trim never reached the call";
            EXPECT_EQ(run.Status, row->Status);
            ExpectSafeAftermath(run);
        }
    }
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_TRUE(used[i]) << "row " << i << " (" << rows[i].Call << ") matched no call of any trim";
    RecordProperty("FaultedTrims", static_cast<int>(trims));
}

TEST(TrimUnderFaults, AReadErrorWithTheEndOfFileCodeIsNoEnd)
{
    // ENETDOWN is 100 on Linux, the number BlockFile also gives a read that reached the end.
    static_assert(ENETDOWN == platform::ReadPastEndError);
    WalkTrims([](Call const& call) { return call.Name == "read"; }, Fault::Fail, ENETDOWN, [](TrimRun const& run, Call const& clean) {
        // Only the read that would have found the end anyway may fail so: every byte is in by then.
        EXPECT_EQ(run.Status, clean.Moved == 0 ? Done : ReadError);
    });
}

TEST(TrimUnderFaults, InterruptedAndShortCallsAreCarriedThrough)
{
    auto const done = [](TrimRun const& run, Call const&) { EXPECT_EQ(run.Status, Done); };
    auto const interruptible = [](Call const& call) {
        return Named(call, { "open", "read", "write", "copy_file_range", "splice", "ftruncate", "close" });
    };
    WalkTrims(interruptible, Fault::Interrupt, 0, done);
    WalkTrims([](Call const& call) { return Named(call, { "read", "write", "copy_file_range", "splice" }); },
              Fault::ShortTransfer, 0, done);
}

TEST(TrimUnderFaults, ADiskFullMidWriteKeepsThePartialOutput)
{
    WalkTrims([](Call const& call) { return Writes(call) && call.Count > 1; }, Fault::DiskFull, 0,
              [](TrimRun const& run, Call const&) {
                  EXPECT_EQ(run.Status, ReadError);
                  std::size_t written = 0;
                  for (Call const& call : run.Calls)
                      written += Writes(call) ? call.Moved : 0;
                  EXPECT_GT(written, 0u);
                  EXPECT_TRUE(SameBytes(ReadWholeFile(run.Output), run.Before.substr(StartCut, written)));
              });
}

TEST(TrimUnderFaults, AFailedCutLeavesNoBytesOfTheOldOutput)
{
    Scenario const scenario{ Route::Pipe, Old::File };
    std::vector<Call> const calls = CleanTrimCalls(scenario);
    // The last cut is the one at the end; an earlier one shortens the old output first.
    auto const cut = std::find_if(calls.rbegin(), calls.rend(), [](Call const& call) { return call.Name == "ftruncate"; });
    ASSERT_NE(cut, calls.rend());
    TrimRun const run(scenario, static_cast<std::size_t>(calls.rend() - cut - 1), Fault::Fail, EIO);
    EXPECT_EQ(run.Status, WriteError);
    ExpectSafeAftermath(run); // the old output as it was, or input bytes from StartCut on only
}
