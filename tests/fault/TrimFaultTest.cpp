#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/fault/InjectedFaults.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>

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

// The ways the copy can go, as the file system allows them: through a pipe (StartCut lies inside
// a page), a mapping where no pipe can be had, the kernel's copy where no mapping can be had
// either, BlockBuffer where the kernel refuses too.
enum class Route { Pipe, Mapping, Kernel, BlockBuffer };

// How the new output reaches its name: made without one; made under a temporary name where the
// file system makes no file without a name; or moved there by a plain rename where the file system
// cannot exchange two names.
enum class Naming { Unnamed, TemporaryName, NoExchange };

// What stands at the output's name before the trim.
enum class Old {
    Nothing,
    File,         // an earlier output, to be replaced whole
    HardLink,     // a name of another file, other.mp3, which must never be written
    SymbolicLink, // a link to other.mp3, which must never be written through
};

struct Scenario {
    Route Way;
    Old Output;
    Naming Name = Naming::Unnamed;
};

Scenario const Scenarios[] = {
    { Route::Pipe, Old::Nothing },  { Route::Mapping, Old::Nothing }, { Route::Kernel, Old::Nothing },
    { Route::BlockBuffer, Old::Nothing }, { Route::Pipe, Old::File }, { Route::Mapping, Old::File },
    { Route::Kernel, Old::File },   { Route::BlockBuffer, Old::File }, { Route::Pipe, Old::HardLink },
    { Route::Pipe, Old::SymbolicLink }, { Route::Pipe, Old::Nothing, Naming::TemporaryName },
    { Route::Pipe, Old::File, Naming::TemporaryName }, { Route::Pipe, Old::File, Naming::NoExchange },
    { Route::Pipe, Old::SymbolicLink, Naming::NoExchange },
};

std::vector<Refusal> RefusalsOf(Scenario scenario)
{
    std::vector<Refusal> refusals;
    switch (scenario.Way) {
    case Route::BlockBuffer: refusals.push_back({ "copy_file_range", EXDEV }); [[fallthrough]];
    case Route::Kernel: refusals.push_back({ "mmap", ENODEV }); [[fallthrough]];
    case Route::Mapping: refusals.push_back({ "pipe2", EMFILE }); [[fallthrough]];
    case Route::Pipe: break;
    }
    switch (scenario.Name) {
    case Naming::Unnamed: break;
    case Naming::TemporaryName: refusals.push_back({ "open(O_TMPFILE)", EOPNOTSUPP }); break;
    case Naming::NoExchange: refusals.push_back({ "renameat2", EINVAL }); break;
    }
    return refusals;
}

bool IsRefused(Scenario scenario, Call const& call)
{
    auto const refusals = RefusalsOf(scenario);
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
    std::set<std::string> EntriesBefore;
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
        EntriesBefore = Entries(Folder);
        RecordingWindow window("1", "1");
        std::string trimmedFileName;
        injected_faults::StartLogging(faultAt, fault, error, RefusalsOf(scenario));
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
// other.mp3 unchanged, and at the output's name exactly the trimmed bytes when the trim says
// "done", else exactly what was there before (a link still a link). Nothing else is left behind.
void ExpectSafeAftermath(TrimRun const& run)
{
    EXPECT_FALSE(SourceFile.IsOpen());
    EXPECT_FALSE(TrimmedFile.IsOpen());
    EXPECT_EQ(injected_faults::OpenDescriptors(), 0u);
    EXPECT_EQ(platform::TakeIoError(), 0);
    EXPECT_TRUE(SameBytes(ReadWholeFile(run.Input), run.Before));
    EXPECT_TRUE(SameBytes(ReadWholeFile(run.Other), OldOutputContent));
    if (run.Status == Done) {
        EXPECT_FALSE(std::filesystem::is_symlink(run.Output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(run.Output), run.Before.substr(StartCut, EndCut - StartCut)));
        std::set<std::string> entries = run.EntriesBefore;
        entries.insert("clip (trimmed).mp3");
        EXPECT_EQ(Entries(run.Folder), entries);
        return;
    }
    EXPECT_EQ(Entries(run.Folder), run.EntriesBefore) << "a file was left behind, or the output's name lost";
    switch (run.OutputWas) {
    case Old::Nothing:
        break;
    case Old::File:
        EXPECT_TRUE(SameBytes(ReadWholeFile(run.Output), OldOutputContent));
        break;
    case Old::HardLink:
        EXPECT_TRUE(std::filesystem::equivalent(run.Output, run.Other));
        break;
    case Old::SymbolicLink:
        EXPECT_EQ(std::filesystem::read_symlink(run.Output), "other.mp3");
        break;
    }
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
    char const* const namings[] = { "", ", temporary name", ", no exchange" };
    std::string const file = std::filesystem::path(calls[k].FileName).filename().string();
    return std::string(ways[static_cast<int>(scenario.Way)]) + olds[static_cast<int>(scenario.Output)] +
           namings[static_cast<int>(scenario.Name)] + ", call " + std::to_string(k) + ": " + calls[k].Name + " on \"" +
           file + "\"";
}

// Runs check on a trim whose call k gets the fault, for every call of every scenario that want picks.
template <typename Want, typename Check>
void WalkTrims(Want want, Fault fault, int error, Check check)
{
    for (Scenario const scenario : Scenarios) {
        std::vector<Call> const calls = CleanTrimCalls(scenario);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (IsRefused(scenario, calls[k]) || !want(calls[k]))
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

enum class Role { Input, Output, Temporary, None };

// Which file a call is about: the new output is opened by its folder when it has no name, and is
// named after its folder in the log then; a temporary name is one of the program's own.
Role RoleOf(Call const& call, std::string const& input)
{
    std::filesystem::path const folder = std::filesystem::path(input).parent_path();
    std::filesystem::path const name(call.FileName);
    if (call.FileName == input)
        return Role::Input;
    if (name == folder / "clip (trimmed).mp3" || name == folder)
        return Role::Output;
    if (name.parent_path() == folder && name.filename().string().starts_with(".palquin-"))
        return Role::Temporary;
    return Role::None;
}

// A call that puts bytes into the new output: a splice is named after it when it empties the pipe.
bool Writes(Call const& call, std::string const& input)
{
    Role const role = RoleOf(call, input);
    return (role == Role::Output || role == Role::Temporary) && Named(call, { "write", "copy_file_range", "splice" });
}

} // namespace

TEST(TrimUnderFaults, EachFailingCallEndsInItsStatusText)
{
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
        { "open", Role::Input, Phase::Copy, EACCES, ReadError },
        { "fcntl", Role::Input, Phase::Copy, EBADF, ReadError },
        { "fstat", Role::Input, Phase::Copy, EIO, ReadError },   // is it still the file scanned, and its size for the mapping
        { "lstat", Role::Output, Phase::Copy, EACCES, ReadError }, // what is at the name
        { "stat", Role::Output, Phase::Copy, EACCES, Done },      // where a link at the name leads: a guard only
        { "access", Role::Output, Phase::Copy, EACCES, ReadError }, // an old output that may not be written
        { "access", Role::None, Phase::Copy, ENOENT, Done },       // no /proc: a temporary name instead
        { "open(O_TMPFILE)", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "open", Role::Temporary, Phase::Copy, ENOSPC, ReadError },
        { "pipe2", Role::None, Phase::Copy, EMFILE, Done },   // the mapping takes over
        { "fcntl", Role::None, Phase::Copy, EPERM, Done },    // a pipe of the default size
        { "splice", Role::Input, Phase::Copy, EIO, ReadError },
        { "splice", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "splice", Role::Temporary, Phase::Copy, ENOSPC, ReadError },
        { "mmap", Role::Input, Phase::Copy, ENOMEM, Done },    // the kernel's copy takes over
        { "copy_file_range", Role::Output, Phase::Copy, EIO, ReadError },
        { "lseek", Role::Input, Phase::Copy, EIO, ReadError },
        { "read", Role::Input, Phase::Copy, EIO, ReadError },
        { "write", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "close", Role::None, Phase::Finish, EIO, Done },    // the pipe, emptied already
        { "munmap", Role::None, Phase::Finish, EINVAL, Done }, // the bytes were written already
        { "fstat", Role::Input, Phase::Finish, EIO, ReadError }, // still the file scanned?
        { "close", Role::Input, Phase::Finish, EIO, ReadError },
        { "lstat", Role::Output, Phase::Finish, EACCES, ReadError }, // nothing that may not be replaced came meanwhile
        { "stat", Role::Output, Phase::Finish, EACCES, Done },
        { "access", Role::Output, Phase::Finish, EACCES, ReadError },
        { "linkat", Role::Output, Phase::Finish, EACCES, WriteError },
        { "linkat", Role::Temporary, Phase::Finish, EACCES, WriteError },
        { "close", Role::Output, Phase::Finish, EIO, WriteError },    // the new file: its bytes may be lost
        { "close", Role::Temporary, Phase::Finish, EIO, WriteError },
        { "renameat2", Role::Output, Phase::Finish, EIO, WriteError },
        { "rename", Role::Output, Phase::Finish, EIO, WriteError },
        { "lstat", Role::Temporary, Phase::Finish, EIO, WriteError }, // what the exchange took away, put back
        { "unlink", Role::Temporary, Phase::Finish, EIO, WriteError },
    };
    std::vector<bool> used(std::size(rows), false);
    std::size_t trims = 0;
    for (Scenario const scenario : Scenarios) {
        std::vector<Call> const calls = CleanTrimCalls(scenario);
        std::string const input = calls.front().FileName;
        std::size_t const scanEnd = static_cast<std::size_t>(
            std::find_if(calls.begin(), calls.end(), [](Call const& call) { return call.Name == "close"; }) - calls.begin());
        std::size_t const lastWrite = static_cast<std::size_t>(
            calls.rend() - std::find_if(calls.rbegin(), calls.rend(), [&](Call const& call) { return Writes(call, input); }) - 1);
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (IsRefused(scenario, calls[k]))
                continue;
            SCOPED_TRACE(Describe(scenario, calls, k));
            Role const file = RoleOf(calls[k], input);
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
        return Named(call, { "open", "open(O_TMPFILE)", "read", "write", "copy_file_range", "splice", "ftruncate", "close" });
    };
    WalkTrims(interruptible, Fault::Interrupt, 0, done);
    WalkTrims([](Call const& call) { return Named(call, { "read", "write", "copy_file_range", "splice" }); },
              Fault::ShortTransfer, 0, done);
}

TEST(TrimUnderFaults, ADiskFullMidWriteLeavesTheNameAsItWas)
{
    WalkTrims([](Call const& call) { return Named(call, { "write", "copy_file_range", "splice" }) && call.Count > 1; },
              Fault::DiskFull, 0, [](TrimRun const& run, Call const& clean) {
                  // A splice that fills the pipe from the input writes no file.
                  if (std::filesystem::path(clean.FileName).filename() != "clip.mp3") {
                      EXPECT_EQ(run.Status, ReadError);
                  }
              });
}

TEST(TrimUnderFaults, AnOldOutputTheExchangeTookComesBack)
{
    // After the two names are exchanged the old output stands at the temporary name; should it
    // not go, it must go back, and the new output with it.
    for (Old const old : { Old::File, Old::SymbolicLink }) {
        Scenario const scenario{ Route::Pipe, old };
        std::vector<Call> const calls = CleanTrimCalls(scenario);
        auto const unlink = std::find_if(calls.rbegin(), calls.rend(), [](Call const& call) { return call.Name == "unlink"; });
        ASSERT_NE(unlink, calls.rend());
        TrimRun const run(scenario, static_cast<std::size_t>(calls.rend() - unlink - 1), Fault::Fail, EIO);
        EXPECT_EQ(run.Status, WriteError);
        ExpectSafeAftermath(run); // the old output as it was, and no temporary name
    }
}
