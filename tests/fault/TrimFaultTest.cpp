#include "cli/TrimCommand.h"
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/fault/InjectedFaults.h"
#include "tests/support/CopyFixtures.h"
#include "tests/support/RecordingWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <linux/fs.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using injected_faults::Call;
using injected_faults::CallAddress;
using injected_faults::Fault;
using injected_faults::NoCall;
using injected_faults::Refusal;

namespace {

// Frames every 417 bytes from 0 (FrameStream), so every block either scan reads holds markers.
constexpr std::int64_t Size = MinimumInputSize;
constexpr std::int64_t StartCut = 417;  // start count 1: the second frame, inside a memory page
constexpr std::int64_t EndCut = 261459; // end count 1: 627 * 417, the frame below the last whole one
std::string const Done = status_text::Done;
std::string const ReadError = status_text::ReadError;
std::string const WriteError = status_text::WriteError;
std::string const FileTooSmall = status_text::FileTooSmall;

// The ways a trim can go. On one thread the copy goes through a pipe (StartCut lies inside a page),
// the kernel's copy where no pipe can be had, the block buffer where the kernel refuses too, or a
// reader thread ahead of the writer. On two cores the second thread scans the start and copies
// ahead. The small input takes the threaded routes with their thresholds set to 0.
enum class Route { Pipe, Kernel, BlockBuffer, ReadAhead, TwoCores };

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
    TheInput,     // the input itself: the trim in place, whose output replaces it
};

struct Scenario {
    Route Way;
    Old Output;
    Naming Name = Naming::Unnamed;
    Counting Count = Counting::Markers;
    TagKeeping Tags = TagKeeping::DropTags;
};

bool IsThreaded(Scenario scenario)
{
    return scenario.Way == Route::ReadAhead || scenario.Way == Route::TwoCores;
}

Scenario const Scenarios[] = {
    { Route::Pipe, Old::Nothing }, { Route::Kernel, Old::Nothing }, { Route::BlockBuffer, Old::Nothing },
    { Route::Pipe, Old::File }, { Route::Kernel, Old::File }, { Route::BlockBuffer, Old::File },
    { Route::Pipe, Old::HardLink }, { Route::Pipe, Old::SymbolicLink }, { Route::Pipe, Old::Nothing, Naming::TemporaryName },
    { Route::Pipe, Old::File, Naming::TemporaryName }, { Route::Pipe, Old::File, Naming::NoExchange },
    { Route::Pipe, Old::SymbolicLink, Naming::NoExchange }, { Route::ReadAhead, Old::Nothing },
    { Route::ReadAhead, Old::File }, { Route::TwoCores, Old::Nothing }, { Route::TwoCores, Old::File },
    { Route::TwoCores, Old::SymbolicLink },
    // The exact job and the gapless one, which keep the input open from the plan to the name,
    // with and without the tags.
    { Route::Pipe, Old::Nothing, Naming::Unnamed, Counting::Frames },
    { Route::Kernel, Old::File, Naming::Unnamed, Counting::Frames, TagKeeping::KeepTags },
    { Route::Pipe, Old::SymbolicLink, Naming::Unnamed, Counting::Heard },
    { Route::BlockBuffer, Old::Nothing, Naming::TemporaryName, Counting::Heard, TagKeeping::KeepTags },
    // The output written before the plan counts the kept frames, its read-ahead walking them, the
    // info frame last.
    { Route::TwoCores, Old::File, Naming::Unnamed, Counting::Heard },
    { Route::TwoCores, Old::Nothing, Naming::Unnamed, Counting::Heard, TagKeeping::KeepTags },
    // In place: the output replaces the input, which has attributes of its own to hand over.
    { Route::Pipe, Old::TheInput }, { Route::BlockBuffer, Old::TheInput, Naming::TemporaryName },
    { Route::Pipe, Old::TheInput, Naming::NoExchange }, { Route::TwoCores, Old::TheInput },
    { Route::Kernel, Old::TheInput, Naming::Unnamed, Counting::Frames, TagKeeping::KeepTags },
    { Route::TwoCores, Old::TheInput, Naming::Unnamed, Counting::Heard },
};

TrimTuning TuningOf(Route way)
{
    TrimTuning tuning;
    tuning.Cores = 2;
    if (way == Route::ReadAhead || way == Route::TwoCores)
        tuning.Copy.ReadAheadMinimum = 0;
    if (way == Route::TwoCores) {
        tuning.TwoCoreMinimumSize = 0;
        tuning.MinimumSharedBlocks = 0;
        tuning.CountInCopyMinimum = 0;
    }
    return tuning;
}

std::vector<Refusal> RefusalsOf(Scenario scenario)
{
    std::vector<Refusal> refusals;
    switch (scenario.Way) {
    case Route::BlockBuffer: refusals.push_back({ "copy_file_range", EXDEV }); [[fallthrough]];
    case Route::Kernel: refusals.push_back({ "pipe2", EMFILE }); [[fallthrough]];
    case Route::Pipe:
    case Route::ReadAhead:
    case Route::TwoCores: break;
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

std::string const OldOutputContent(300000, 'x');

// The threads of this process.
std::size_t Threads()
{
    auto const tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether the threads come down to that many: a joined thread leaves /proc a moment after.
bool ThreadsComeDownTo(std::size_t threads)
{
    for (int wait = 0; wait < 100 && Threads() > threads; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Threads() == threads;
}

// A fresh folder for a trim: the input, other.mp3, and at the output's name what the scenario
// says was there before. An input trimmed in place has attributes of its own to keep: another
// user's (when the test runs as root), read-only for others, with an ACL and a user attribute.
struct TrimSetup {
    ScratchFolder Folder;
    std::string Input = Folder / "clip.mp3";
    std::string Output;
    std::string Other = Folder / "other.mp3";
    Old OutputWas;
    std::string Before = FrameStream(Size);
    std::set<std::string> EntriesBefore;
    FileAttributes InputHad;

    explicit TrimSetup(Old output)
        : Output(output == Old::TheInput ? Input : Folder / "clip (trimmed).mp3"), OutputWas(output)
    {
        WriteWholeFile(Input, Before);
        WriteWholeFile(Other, OldOutputContent);
        if (output == Old::TheInput)
            GiveOwnAttributes(Input);
        InputHad = AttributesOf(Input);
        if (output == Old::File)
            WriteWholeFile(Output, OldOutputContent);
        if (output == Old::HardLink)
            std::filesystem::create_hard_link(Other, Output);
        if (output == Old::SymbolicLink)
            std::filesystem::create_symlink("other.mp3", Output);
        EntriesBefore = Entries(Folder);
    }

    std::string Trimmed() const { return Before.substr(StartCut, EndCut - StartCut); }
};

// Runs the trim of the scenario in setup's folder with the calls of each thread logged and the
// call at faultAt given the fault; returns the final status.
std::string RunLoggedTrim(TrimSetup const& setup, Scenario scenario, CallAddress faultAt, Fault fault, int error,
                          std::vector<std::vector<Call>>& calls, std::function<void()> action = {})
{
    RecordingWindow window("1", "1");
    std::string trimmedFileName;
    std::size_t const threads = Threads();
    TrimOptions options{ scenario.Count, scenario.Tags, TuningOf(scenario.Way) };
    if (scenario.Output == Old::TheInput)
        options.Place = Placing::InPlace;
    injected_faults::StartLogging(faultAt, fault, error, RefusalsOf(scenario), std::move(action));
    RunTrimJob(window, setup.Input, trimmedFileName, options);
    calls = injected_faults::StopLoggingEachThread();
    EXPECT_TRUE(ThreadsComeDownTo(threads)) << "a thread outlived the trim";
    std::string status;
    for (std::string const& call : window.Calls) {
        if (call.starts_with("status: "))
            status = call.substr(8);
        EXPECT_FALSE(call.starts_with("warning: ")) << call;
    }
    EXPECT_EQ(window.Calls.back(), Idle);
    return status;
}

// One trim in a fresh folder, with the calls of each thread logged and the call at faultAt given
// the fault.
struct TrimRun : TrimSetup {
    Scenario Kind;
    std::string Status;
    std::vector<std::vector<Call>> Calls; // each thread's, the trim's own thread first

    TrimRun(Scenario scenario, CallAddress faultAt = {}, Fault fault = Fault::None, int error = 0,
            std::function<void()> action = {})
        : TrimSetup(scenario.Output), Kind(scenario)
    {
        Status = RunLoggedTrim(*this, scenario, faultAt, fault, error, Calls, std::move(action));
    }

    // The call that got the fault, if the trim made it.
    Call const* Faulted() const
    {
        for (auto const& thread : Calls) {
            for (Call const& call : thread) {
                if (call.Faulted)
                    return &call;
            }
        }
        return nullptr;
    }
};

// What a trim of the scenario's job writes: by markers the input's bytes between the two cuts
// (the input has no tags to keep); by frames what the same job writes undisturbed, for the fault
// walk asks only that a fault never change it.
std::string ExpectedOutput(Scenario scenario)
{
    if (scenario.Count == Counting::Markers)
        return FrameStream(Size).substr(StartCut, EndCut - StartCut);
    static std::map<std::pair<Counting, TagKeeping>, std::string> written;
    auto const key = std::pair(scenario.Count, scenario.Tags);
    if (!written.contains(key)) {
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", FrameStream(Size));
        RecordingWindow window("1", "1");
        std::string trimmedFileName;
        RunTrimJob(window, folder / "clip.mp3", trimmedFileName, TrimOptions{ scenario.Count, scenario.Tags, {} });
        written[key] = ReadWholeFile(folder / "clip (trimmed).mp3");
    }
    return written[key];
}

// Whatever failed: both files closed at the system too, no error pending, other.mp3 unchanged,
// and at the output's name exactly the trimmed bytes when the trim says "done", else exactly what
// was there before (a link still a link). The input is unchanged, but for its replacement after a
// trim in place that says "done", which holds all the input had (and is another file). Nothing
// else is left behind.
void ExpectSafeAftermath(TrimRun const& run)
{
    EXPECT_FALSE(SourceFile.IsOpen());
    EXPECT_FALSE(TrimmedFile.IsOpen());
    EXPECT_EQ(injected_faults::OpenDescriptors(), 0u);
    EXPECT_EQ(platform::TakeIoError(), 0);
    EXPECT_TRUE(SameBytes(ReadWholeFile(run.Other), OldOutputContent));
    bool const inPlace = run.OutputWas == Old::TheInput;
    if (inPlace) {
        FileAttributes const now = AttributesOf(run.Input);
        EXPECT_EQ(now, run.InputHad) << "the input's owner, group, permissions, ACL or attribute changed";
        EXPECT_EQ(now.Inode != run.InputHad.Inode, run.Status == Done) << "the input replaced though not done, or done in it";
    }
    if (!inPlace || run.Status != Done) {
        EXPECT_TRUE(SameBytes(ReadWholeFile(run.Input), run.Before));
    }
    if (run.Status == Done) {
        EXPECT_FALSE(std::filesystem::is_symlink(run.Output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(run.Output), ExpectedOutput(run.Kind)));
        std::set<std::string> entries = run.EntriesBefore;
        entries.insert(std::filesystem::path(run.Output).filename().string());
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
    case Old::TheInput:
        break;
    }
}

// The calls of each thread of an undisturbed trim, in order.
std::vector<std::vector<Call>> CleanTrimCalls(Scenario scenario)
{
    PrepareBlockBuffer();
    TrimRun const clean(scenario);
    EXPECT_EQ(clean.Status, Done);
    ExpectSafeAftermath(clean);
    return clean.Calls;
}

std::string Describe(Scenario scenario, Call const& call, CallAddress at)
{
    char const* const ways[] = { "pipe", "kernel", "block buffer", "read-ahead", "two cores" };
    char const* const olds[] = { "", ", old output", ", old output a hard link", ", old output a symbolic link", ", in place" };
    char const* const namings[] = { "", ", temporary name", ", no exchange" };
    char const* const countings[] = { "", ", frames", ", frames heard" };
    std::string const file = std::filesystem::path(call.FileName).filename().string();
    return std::string(ways[static_cast<int>(scenario.Way)]) + olds[static_cast<int>(scenario.Output)] +
           namings[static_cast<int>(scenario.Name)] + countings[static_cast<int>(scenario.Count)] +
           (scenario.Tags == TagKeeping::KeepTags ? ", tags kept" : "") + ", thread " + std::to_string(at.Thread) + " call " +
           std::to_string(at.Index) + ": " + call.Name + " on \"" + file + "\"";
}

bool Named(Call const& call, std::initializer_list<char const*> names)
{
    return std::any_of(names.begin(), names.end(), [&](char const* name) { return call.Name == name; });
}

enum class Role { Input, Output, Temporary, Folder, Lease, None };

// Which file a call is about: the new output is opened by its folder when it has no name, and is
// named after its folder in the log then; a temporary name is one of the program's own. The input
// is read through descriptors: a call that names the input's own name, but to open it, is about
// the name a trim in place gives its output.
Role RoleOf(Call const& call, std::string const& input)
{
    std::filesystem::path const folder = std::filesystem::path(input).parent_path();
    std::filesystem::path const name(call.FileName);
    // The output's folder opened as a folder (see the wrapper of open).
    if (call.FileName == folder.string() + "/")
        return Role::Folder;
    // A descriptor that holds a lease, of the input or of what the exchange took away, in a trim
    // in place (see the wrapper of fcntl).
    if (call.FileName.ends_with(" (leased)"))
        return Role::Lease;
    if (call.FileName == input)
        return Named(call, { "statx", "stat", "lstat", "access", "llistxattr", "lgetxattr", "renameat2", "rename", "linkat", "unlink" })
                   ? Role::Output : Role::Input;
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

// Runs check on a trim whose call gets the fault, for every call of every thread of every scenario
// that want picks.
template <typename Want, typename Check>
void WalkTrims(Want want, Fault fault, int error, Check check)
{
    for (Scenario const scenario : Scenarios) {
        std::vector<std::vector<Call>> const calls = CleanTrimCalls(scenario);
        for (std::size_t thread = 0; thread < calls.size(); ++thread) {
            for (std::size_t k = 0; k < calls[thread].size(); ++k) {
                Call const& call = calls[thread][k];
                if (IsRefused(scenario, call) || !want(call))
                    continue;
                SCOPED_TRACE(Describe(scenario, call, { thread, k }));
                TrimRun const run(scenario, { thread, k }, fault, error);
                ExpectSafeAftermath(run);
                // Threads interleave anew in each run: the fault may meet another call there.
                Call const* const faulted = run.Faulted();
                if (!IsThreaded(scenario)) {
                    ASSERT_NE(faulted, nullptr) << "the faulted trim never reached the call";
                }
                if (faulted != nullptr && want(*faulted))
                    check(run, *faulted);
            }
        }
    }
}

// Runs the trim of the scenario in setup's folder in a child process of its own, whose call at of
// the trim's thread gets the fault, and returns how the child ended (waitpid's status). The child
// exits 0 when the trim ends.
int TrimInChildProcess(TrimSetup const& setup, Scenario scenario, std::size_t at, Fault fault, int error)
{
    pid_t const child = ::fork();
    if (child == 0) {
        std::vector<std::vector<Call>> calls;
        RunLoggedTrim(setup, scenario, { 0, at }, fault, error, calls);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// The trim's own thread's calls in an undisturbed trim, and the index of the call that gave the
// output its name over what was there (the exchange), or NoCall.
struct CleanLog {
    std::vector<Call> Calls;
    std::size_t Exchange = NoCall;
};

CleanLog CleanLogOf(Scenario scenario)
{
    CleanLog log{ CleanTrimCalls(scenario).front(), NoCall };
    for (std::size_t k = 0; k < log.Calls.size(); ++k) {
        Call const& call = log.Calls[k];
        if (call.Name == "renameat2" && !call.Failed && RoleOf(call, log.Calls.front().FileName) == Role::Output)
            log.Exchange = k;
    }
    return log;
}

// Whether the process writer has ended, or waits in its open for a lease to be let go, within
// ten seconds; writer is looked at each millisecond.
bool AddsOrWaitsForLease(pid_t writer)
{
    std::string const waitsIn = "/proc/" + std::to_string(writer) + "/wchan";
    for (int waited = 0; waited < 10'000; ++waited) {
        siginfo_t ended {};
        if (::waitid(P_PID, static_cast<id_t>(writer), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == writer)
            return true;
        std::string where;
        std::ifstream(waitsIn) >> where;
        if (where == "__break_lease")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What a trim ended from outside leaves: the input and other.mp3 as they were, at the output's
// name what was there before or the whole new output, and besides at most the names in allowed.
// In place the input's name holds the input or the whole new output, with all the input had.
void ExpectWholeOutputAndNothingElse(TrimSetup const& setup, std::size_t allowed = 0)
{
    if (setup.OutputWas == Old::TheInput) {
        std::string const now = ReadWholeFile(setup.Input);
        EXPECT_TRUE(now == setup.Before || now == setup.Trimmed()) << "a mix of the input and its trim, " << now.size() << " bytes";
        EXPECT_EQ(AttributesOf(setup.Input), setup.InputHad);
    } else {
        EXPECT_TRUE(SameBytes(ReadWholeFile(setup.Input), setup.Before));
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(setup.Other), OldOutputContent));
    std::set<std::string> const now = Entries(setup.Folder);
    std::set<std::string> expected = setup.EntriesBefore;
    expected.insert("clip (trimmed).mp3");
    std::size_t extra = 0;
    for (std::string const& name : now)
        extra += expected.contains(name) ? 0 : 1;
    EXPECT_LE(extra, allowed) << "a temporary name was left";
    if (std::filesystem::is_symlink(setup.Output)) {
        EXPECT_EQ(std::filesystem::read_symlink(setup.Output), "other.mp3");
    } else if (setup.OutputWas == Old::TheInput) {
        // Looked at above.
    } else if (std::filesystem::exists(setup.Output)) {
        std::string const output = ReadWholeFile(setup.Output);
        EXPECT_TRUE(output == setup.Trimmed() || (setup.OutputWas == Old::File && output == OldOutputContent))
            << "a mix of outputs, " << output.size() << " bytes";
    } else {
        EXPECT_EQ(setup.OutputWas, Old::Nothing) << "the earlier output was lost";
    }
}

} // namespace

TEST(TrimUnderFaults, EachFailingCallEndsInItsStatusText)
{
    // The copy starts once the scan has closed the input; its finish after the last byte is written.
    // In place a failure can end otherwise: InPlace then says how.
    enum class Phase { Scan, Copy, Finish };
    struct Row { std::string Call; Role File; Phase During; int Error; std::string Status; std::string InPlace{}; };
    Row const rows[] = {
        { "open", Role::Input, Phase::Scan, EACCES, ReadError },
        { "fcntl", Role::Input, Phase::Scan, EBADF, ReadError },   // and the second thread's handle
        { "fstat", Role::Input, Phase::Scan, EIO, FileTooSmall }, // a size that cannot be read counts as too small
        { "lseek", Role::Input, Phase::Scan, EINVAL, ReadError },
        { "read", Role::Input, Phase::Scan, EIO, ReadError },
        { "pread", Role::Input, Phase::Scan, EIO, ReadError },    // the scans on two cores
        { "close", Role::Input, Phase::Scan, EIO, ReadError },
        { "open", Role::Input, Phase::Copy, EACCES, ReadError },
        { "fcntl", Role::Input, Phase::Copy, EBADF, ReadError },
        { "fstat", Role::Input, Phase::Copy, EIO, ReadError },   // is it still the file scanned, and a regular file
        { "statx", Role::Output, Phase::Copy, EACCES, ReadError }, // what is at the name
        { "stat", Role::Output, Phase::Copy, EACCES, Done },      // where a link at the name leads: a guard only
        { "access", Role::Output, Phase::Copy, EACCES, ReadError }, // an old output that may not be written
        { "access", Role::None, Phase::Copy, ENOENT, Done },       // no /proc: a temporary name instead
        { "open(O_TMPFILE)", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "open", Role::Temporary, Phase::Copy, ENOSPC, ReadError },
        { "pipe2", Role::None, Phase::Copy, EMFILE, Done },   // the kernel's copy takes over
        { "fcntl", Role::None, Phase::Copy, EPERM, Done },    // a pipe of the default size
        { "mmap", Role::None, Phase::Copy, ENOMEM, Done },    // no buffers to read ahead into: the pipe
        { "splice", Role::Input, Phase::Copy, EIO, ReadError },
        { "splice", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "splice", Role::Temporary, Phase::Copy, ENOSPC, ReadError },
        { "copy_file_range", Role::Output, Phase::Copy, EIO, ReadError },
        { "pread", Role::Input, Phase::Copy, EIO, ReadError }, // the block buffer and the read-ahead
        { "write", Role::Output, Phase::Copy, ENOSPC, ReadError },
        { "lseek", Role::Output, Phase::Copy, EINVAL, ReadError }, // where the copy's writes land; back to the info frame
        { "lseek", Role::Temporary, Phase::Copy, EINVAL, ReadError },
        { "write", Role::Temporary, Phase::Copy, ENOSPC, ReadError },
        { "close", Role::None, Phase::Finish, EIO, Done },    // the pipe, emptied already
        { "munmap", Role::None, Phase::Finish, EINVAL, Done }, // the read-ahead's buffers, emptied already
        { "fstat", Role::Input, Phase::Finish, EIO, ReadError }, // still the file scanned?
        { "close", Role::Input, Phase::Finish, EIO, ReadError },
        { "statx", Role::Output, Phase::Finish, EACCES, ReadError }, // nothing that may not be replaced came meanwhile
        { "stat", Role::Output, Phase::Finish, EACCES, Done },
        { "access", Role::Output, Phase::Finish, EACCES, ReadError },
        { "linkat", Role::Output, Phase::Finish, EACCES, WriteError },
        // What the old output had is taken over where it can be, and an earlier run's leftover
        // looked for; neither is a condition of the new name. In place both are: the name must
        // hold the input unchanged, and the input's replacement must have all the input had.
        { "lstat", Role::Output, Phase::Finish, EIO, Done, WriteError },
        { "llistxattr", Role::Output, Phase::Finish, EIO, Done, WriteError },
        { "lgetxattr", Role::Output, Phase::Finish, EIO, Done, WriteError }, // old outputs here have none
        { "fsetxattr", Role::Output, Phase::Finish, EPERM, Done, WriteError },
        { "fsetxattr", Role::Temporary, Phase::Finish, EPERM, Done, WriteError },
        { "fchmod", Role::Output, Phase::Finish, EPERM, Done, WriteError },
        { "fchmod", Role::Temporary, Phase::Finish, EPERM, Done, WriteError },
        { "fchown", Role::Output, Phase::Finish, EPERM, Done, WriteError },
        { "fchown", Role::Temporary, Phase::Finish, EPERM, Done, WriteError },
        { "statx", Role::Temporary, Phase::Finish, EIO, Done },
        // The new file's inode names the name it exchanges through; unknown, a random name does.
        { "fstat", Role::Output, Phase::Finish, EIO, Done },
        { "fstat", Role::Temporary, Phase::Finish, EIO, Done },
        { "renameat2", Role::Temporary, Phase::Finish, EIO, Done },
        { "linkat", Role::Temporary, Phase::Finish, EACCES, WriteError },
        { "close", Role::Output, Phase::Finish, EIO, WriteError },    // the new file: its bytes may be lost
        { "close", Role::Temporary, Phase::Finish, EIO, WriteError },
        { "renameat2", Role::Output, Phase::Finish, EIO, WriteError },
        { "rename", Role::Output, Phase::Finish, EIO, WriteError },
        { "lstat", Role::Temporary, Phase::Finish, EIO, WriteError }, // what the exchange took away, put back
        { "unlink", Role::Temporary, Phase::Finish, EIO, WriteError },
        // A file that replaces another reaches the disk before it takes the name, and the folder
        // after; the folder's entries failing to follow changes nothing the name holds.
        { "fdatasync", Role::Output, Phase::Finish, EIO, WriteError },
        { "fdatasync", Role::Temporary, Phase::Finish, EIO, WriteError },
        { "open(O_DIRECTORY)", Role::Folder, Phase::Finish, EACCES, Done },
        { "fsync", Role::Folder, Phase::Finish, EIO, Done },
        { "close", Role::Folder, Phase::Finish, EIO, Done },
        // In place the input is leased from the start of the copy to the name: its owner is no
        // one to be signalled, the lease is looked at before and after the exchange, its file
        // flags read, and it is let go before the old file goes. Any of them failing is the
        // naming failing.
        { "fcntl", Role::Lease, Phase::Copy, EBADF, ReadError },
        { "fcntl", Role::Lease, Phase::Finish, EBADF, WriteError },
        { "ioctl", Role::Lease, Phase::Finish, EIO, WriteError },
        { "ioctl", Role::Output, Phase::Finish, EPERM, WriteError },
        { "ioctl", Role::Temporary, Phase::Finish, EPERM, WriteError },
        { "close", Role::Lease, Phase::Finish, EIO, WriteError },
        // After the exchange, what it took away is leased once more: a writer that had found it by
        // its name just before has it open by then.
        { "open", Role::Temporary, Phase::Finish, EACCES, WriteError },
        { "fcntl", Role::Temporary, Phase::Finish, EBADF, WriteError },
    };
    std::vector<bool> used(std::size(rows), false);
    std::size_t trims = 0;
    for (Scenario const scenario : Scenarios) {
        auto const statusOf = [inPlace = scenario.Output == Old::TheInput](Row const& r) {
            return inPlace && !r.InPlace.empty() ? r.InPlace : r.Status;
        };
        std::vector<std::vector<Call>> const calls = CleanTrimCalls(scenario);
        std::string const input = calls.front().front().FileName;
        for (std::size_t thread = 0; thread < calls.size(); ++thread) {
            std::vector<Call> const& own = calls[thread];
            // On the marker trim's own thread the scan ends when it closes the input; another
            // thread, and a job that keeps the input open from its plan to the name, scans until
            // it first works on anything else.
            bool const closesAfterScan = thread == 0 && scenario.Count == Counting::Markers;
            std::size_t const scanEnd = static_cast<std::size_t>(
                std::find_if(own.begin(), own.end(), [&](Call const& call) {
                    return closesAfterScan ? call.Name == "close" : RoleOf(call, input) != Role::Input;
                }) - own.begin()) - (thread == 0 && !closesAfterScan ? 1 : 0);
            std::size_t const lastWrite = static_cast<std::size_t>(
                own.rend() - std::find_if(own.rbegin(), own.rend(), [&](Call const& call) { return Writes(call, input); }) - 1);
            for (std::size_t k = 0; k < own.size(); ++k) {
                if (IsRefused(scenario, own[k]))
                    continue;
                SCOPED_TRACE(Describe(scenario, own[k], { thread, k }));
                Phase const during = k <= scanEnd ? Phase::Scan : k <= lastWrite || thread != 0 ? Phase::Copy : Phase::Finish;
                auto const rowOf = [&](Call const& call, Phase phase) {
                    return std::find_if(std::begin(rows), std::end(rows), [&](Row const& r) {
                        return r.Call == call.Name && r.File == RoleOf(call, input) && r.During == phase;
                    });
                };
                // Where threads overlap, a call's phase is not its place in the log: any row of
                // its call and file gives the error.
                auto row = rowOf(own[k], during);
                for (Phase const phase : { Phase::Scan, Phase::Copy, Phase::Finish }) {
                    if (row == std::end(rows) && IsThreaded(scenario))
                        row = rowOf(own[k], phase);
                }
                if (row == std::end(rows)) {
                    ADD_FAILURE() << "no row for this call";
                    continue;
                }
                used[static_cast<std::size_t>(row - std::begin(rows))] = true;
                TrimRun const run(scenario, { thread, k }, Fault::Fail, row->Error);
                ++trims;
                ExpectSafeAftermath(run);
                if (!IsThreaded(scenario)) {
                    ASSERT_NE(run.Faulted(), nullptr) << "the faulted trim never reached the call";
                    // Counting frames, an input whose size cannot be read is no input to read.
                    bool const sizeUnread = row->Status == FileTooSmall && scenario.Count != Counting::Markers;
                    EXPECT_EQ(run.Status, sizeUnread ? ReadError : statusOf(*row));
                    continue;
                }
                // Threads interleave anew in each run, so the fault may meet another call than in
                // the clean one. It ends as that call's failure ends on one thread, or, where the
                // call was only help (counting the other thread's blocks) or is made again later
                // (the new file, the second handle), in "done"; never so after a failed write.
                Call const* const faulted = run.Faulted();
                if (faulted == nullptr) {
                    EXPECT_EQ(run.Status, Done);
                    continue;
                }
                std::set<std::string> allowed;
                for (Row const& r : rows) {
                    if (r.Call == faulted->Name && r.File == RoleOf(*faulted, run.Input))
                        allowed.insert(statusOf(r));
                }
                if (!Writes(*faulted, run.Input))
                    allowed.insert(Done);
                EXPECT_TRUE(allowed.contains(run.Status))
                    << run.Status << " after a failed " << faulted->Name << " on \"" << faulted->FileName << "\"";
            }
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
    WalkTrims([](Call const& call) { return Named(call, { "read", "pread" }); }, Fault::Fail, ENETDOWN,
              [](TrimRun const& run, Call const&) {
                  // A read that fails may end the trim, never give a wrong output: the aftermath tells.
                  EXPECT_TRUE(run.Status == Done || run.Status == ReadError) << run.Status;
              });
}

TEST(TrimUnderFaults, InterruptedAndShortCallsAreCarriedThrough)
{
    auto const done = [](TrimRun const& run, Call const&) { EXPECT_EQ(run.Status, Done); };
    auto const interruptible = [](Call const& call) {
        return Named(call, { "open", "open(O_TMPFILE)", "read", "pread", "write", "copy_file_range", "splice", "ftruncate", "close" });
    };
    WalkTrims(interruptible, Fault::Interrupt, 0, done);
    WalkTrims([](Call const& call) { return Named(call, { "read", "pread", "write", "copy_file_range", "splice" }); },
              Fault::ShortTransfer, 0, done);
}

TEST(TrimUnderFaults, ADiskFullMidWriteLeavesTheNameAsItWas)
{
    WalkTrims([](Call const& call) { return Named(call, { "write", "copy_file_range", "splice" }) && call.Count > 1; },
              Fault::DiskFull, 0, [](TrimRun const& run, Call const& faulted) {
                  // A splice that fills the pipe from the input writes no file.
                  if (std::filesystem::path(faulted.FileName).filename() != "clip.mp3") {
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
        std::vector<Call> const calls = CleanTrimCalls(scenario).front();
        auto const unlink = std::find_if(calls.rbegin(), calls.rend(), [](Call const& call) { return call.Name == "unlink"; });
        ASSERT_NE(unlink, calls.rend());
        TrimRun const run(scenario, { 0, static_cast<std::size_t>(calls.rend() - unlink - 1) }, Fault::Fail, EIO);
        EXPECT_EQ(run.Status, WriteError);
        ExpectSafeAftermath(run); // the old output as it was, and no temporary name
    }
}

TEST(TrimUnderFaults, ASignalAnywhereLeavesNoTemporaryName)
{
    // Where the file system makes no file without a name, the new output has a temporary name from
    // the start of the copy: a signal that can be caught removes it before the process ends,
    // whenever it comes, also while the names change hands. In place the input's name then holds
    // the input, or its whole trim.
    Scenario const scenarios[] = {
        { Route::Pipe, Old::Nothing, Naming::TemporaryName }, { Route::Pipe, Old::File, Naming::TemporaryName },
        { Route::Pipe, Old::SymbolicLink, Naming::TemporaryName }, { Route::Pipe, Old::File, Naming::Unnamed },
        { Route::Pipe, Old::TheInput, Naming::TemporaryName }, { Route::Pipe, Old::TheInput, Naming::Unnamed },
    };
    for (Scenario const scenario : scenarios) {
        CleanLog const clean = CleanLogOf(scenario);
        for (std::size_t k = 0; k < clean.Calls.size(); ++k) {
            if (IsRefused(scenario, clean.Calls[k]))
                continue;
            for (int const signal : { SIGINT, SIGTERM, SIGHUP }) {
                SCOPED_TRACE(Describe(scenario, clean.Calls[k], { 0, k }) + ", signal " + std::to_string(signal));
                TrimSetup const setup(scenario.Output);
                int const status = TrimInChildProcess(setup, scenario, k, Fault::Signal, signal);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal did not end the trim";
                ExpectWholeOutputAndNothingElse(setup);
            }
        }
    }
}

TEST(TrimUnderFaults, AStopWhileTheInputIsReplacedWaitsForItsStatusLine)
{
    // palquin-trim --in-place, stopped at any call from the end of the copy on: the process ends
    // by the signal, and the input's name holds the input, or its trim and a status line saying
    // "done" for it, so that a second run never trims a trimmed file unknowingly.
    for (Naming const naming : { Naming::Unnamed, Naming::TemporaryName }) {
        Scenario const scenario{ Route::Pipe, Old::TheInput, naming };
        CleanLog const clean = CleanLogOf(scenario);
        ASSERT_NE(clean.Exchange, NoCall);
        std::string const input = clean.Calls.front().FileName;
        std::size_t const lastWrite = static_cast<std::size_t>(
            clean.Calls.rend() - std::find_if(clean.Calls.rbegin(), clean.Calls.rend(), [&](Call const& call) { return Writes(call, input); }) - 1);
        for (std::size_t k = lastWrite + 1; k < clean.Calls.size(); ++k) {
            if (IsRefused(scenario, clean.Calls[k]))
                continue;
            SCOPED_TRACE(Describe(scenario, clean.Calls[k], { 0, k }));
            TrimSetup const setup(Old::TheInput);
            ScratchFolder lines;
            std::string const said = lines / "out";
            pid_t const child = ::fork();
            if (child == 0) {
                std::ofstream out(said);
                std::ostringstream err;
                PrepareBlockBuffer();
                injected_faults::StartLogging(k, Fault::Signal, SIGTERM, RefusalsOf(scenario));
                RunTrimCommand({ "--in-place", "--start", "1", "--end", "1", setup.Input }, out, err, -1);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the signal did not end the run";
            std::string const now = ReadWholeFile(setup.Input);
            bool const replaced = now == setup.Trimmed();
            EXPECT_TRUE(replaced || SameBytes(now, setup.Before)) << "a mix of the input and its trim";
            if (replaced) {
                EXPECT_EQ(ReadWholeFile(said), setup.Input + ": done\n") << "the input was replaced unsaid";
            }
            EXPECT_EQ(AttributesOf(setup.Input), setup.InputHad);
            EXPECT_EQ(Entries(setup.Folder), setup.EntriesBefore) << "a file was left behind";
        }
    }
}

TEST(TrimUnderFaults, WhatAKillAfterTheExchangeLeavesTheNextTrimRemoves)
{
    // SIGKILL cannot be caught. Killed between the exchange of names and the removal of the old
    // output, a trim leaves that old output at the swap name of the new one; the next trim of the
    // same output finds it through the file at the name, and removes it. Killed before the
    // exchange, once the new file has its swap name, it leaves the new file there, which the next
    // trim over a file in that folder removes too. Killed earlier, once the new file has a random
    // temporary name of its own, the trim leaves that name with what it wrote; nothing tells a
    // later trim about it, but the name is never the output's.
    Scenario const scenarios[] = {
        { Route::Pipe, Old::File, Naming::Unnamed }, { Route::Pipe, Old::File, Naming::TemporaryName },
    };
    for (Scenario const scenario : scenarios) {
        CleanLog const clean = CleanLogOf(scenario);
        ASSERT_NE(clean.Exchange, NoCall);
        for (std::size_t k = 0; k < clean.Calls.size(); ++k) {
            if (IsRefused(scenario, clean.Calls[k]))
                continue;
            SCOPED_TRACE(Describe(scenario, clean.Calls[k], { 0, k }));
            TrimSetup const setup(scenario.Output);
            int const status = TrimInChildProcess(setup, scenario, k, Fault::Signal, SIGKILL);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ExpectWholeOutputAndNothingElse(setup, 1);

            std::vector<std::vector<Call>> calls;
            EXPECT_EQ(RunLoggedTrim(setup, scenario, {}, Fault::None, 0, calls), Done);
            EXPECT_TRUE(SameBytes(ReadWholeFile(setup.Output), setup.Trimmed()));
            std::set<std::string> left = Entries(setup.Folder);
            for (char const* name : { "clip.mp3", "other.mp3", "clip (trimmed).mp3" })
                left.erase(name);
            if (k > clean.Exchange) {
                EXPECT_TRUE(left.empty()) << "the next trim left " << *left.begin();
            } else if (!left.empty()) {
                EXPECT_EQ(left.size(), 1u);
                EXPECT_FALSE(left.begin()->starts_with(".palquin-swap-")) << "the next trim left " << *left.begin();
                // The new file as far as it was written: never the old output.
                EXPECT_TRUE(setup.Trimmed().starts_with(ReadWholeFile(setup.Folder / *left.begin())));
            }
        }
    }
}

TEST(TrimUnderFaults, ATemporaryNameThatCannotGoIsTold)
{
    // Where the file system makes no file without a name, the output has a temporary one from the
    // start of the copy. Should its folder become append-only meanwhile, the output can take its
    // name no more, nor can the temporary name go: the trim fails, and a warning names what is
    // left for the user to remove.
    Scenario const scenario{ Route::Pipe, Old::Nothing, Naming::TemporaryName };
    CleanLog const clean = CleanLogOf(scenario);
    std::string const input = clean.Calls.front().FileName;
    auto const write = std::find_if(clean.Calls.begin(), clean.Calls.end(), [&](Call const& call) { return Writes(call, input); });
    ASSERT_NE(write, clean.Calls.end());
    TrimSetup const setup(Old::Nothing);
    std::optional<InodeFlag> appendOnly;
    RecordingWindow window("1", "1");
    std::string trimmedFileName;
    TrimOptions const options{ scenario.Count, scenario.Tags, TuningOf(scenario.Way) };
    injected_faults::StartLogging(static_cast<std::size_t>(write - clean.Calls.begin()), Fault::Act, 0, RefusalsOf(scenario),
                                  [&] { appendOnly.emplace(setup.Folder.Path(), FS_APPEND_FL); });
    RunTrimJob(window, setup.Input, trimmedFileName, options);
    injected_faults::StopLogging();
    if (!appendOnly || !appendOnly->Set)
        GTEST_SKIP() << "no append-only flag here, or not the privilege to set it";
    appendOnly.reset();
    std::set<std::string> left = Entries(setup.Folder);
    for (std::string const& name : setup.EntriesBefore)
        left.erase(name);
    ASSERT_EQ(left.size(), 1u);
    std::string const temporary = *left.begin();
    EXPECT_TRUE(temporary.starts_with(".palquin-")) << temporary;
    std::string const warning = std::string("warning: ") + warning_text::TemporaryLeft + (setup.Folder / temporary) +
                                ": Operation not permitted";
    EXPECT_NE(std::find(window.Calls.begin(), window.Calls.end(), warning), window.Calls.end()) << "no warning of " << temporary;
    EXPECT_EQ(window.Calls[window.Calls.size() - 2], "status: " + WriteError);
    EXPECT_FALSE(std::filesystem::exists(setup.Output));
    EXPECT_TRUE(SameBytes(ReadWholeFile(setup.Input), setup.Before));
    EXPECT_EQ(platform::TakeIoError(), 0);
}

TEST(TrimUnderFaults, AnInputRenamedToTheOutputsNameIsNeverLost)
{
    // Another program renames the input to the output's name at any moment of the trim, up to the
    // moment the names are exchanged: the trim ends in a read error and the input keeps its bytes
    // at the output's name, whatever the trim had checked before. Later, the rename itself puts
    // the input over the new output.
    for (Old const old : { Old::Nothing, Old::File }) {
        for (Naming const naming : { Naming::Unnamed, Naming::TemporaryName }) {
            Scenario const scenario{ Route::Pipe, old, naming };
            CleanLog const clean = CleanLogOf(scenario);
            // The output took its name at the exchange, or where nothing was there at the link or rename.
            std::size_t named = clean.Exchange;
            for (std::size_t k = 0; k < clean.Calls.size() && named == NoCall; ++k) {
                Call const& call = clean.Calls[k];
                if (Named(call, { "linkat", "renameat2" }) && !call.Failed && RoleOf(call, clean.Calls.front().FileName) == Role::Output)
                    named = k;
            }
            ASSERT_NE(named, NoCall);
            for (std::size_t k = 0; k < clean.Calls.size(); ++k) {
                if (IsRefused(scenario, clean.Calls[k]))
                    continue;
                SCOPED_TRACE(Describe(scenario, clean.Calls[k], { 0, k }));
                ScratchFolder const* folder = nullptr;
                auto const rename = [&folder] { std::filesystem::rename(*folder / "clip.mp3", *folder / "clip (trimmed).mp3"); };
                TrimSetup const setup(old);
                folder = &setup.Folder;
                std::vector<std::vector<Call>> calls;
                std::string const status = RunLoggedTrim(setup, scenario, { 0, k }, Fault::Act, 0, calls, rename);
                if (k <= named) {
                    EXPECT_EQ(status, ReadError);
                }
                EXPECT_TRUE(SameBytes(ReadWholeFile(setup.Output), setup.Before)) << "the input's bytes are lost";
                EXPECT_EQ(Entries(setup.Folder), (std::set<std::string>{ "other.mp3", "clip (trimmed).mp3" }));
                EXPECT_FALSE(SourceFile.IsOpen());
                EXPECT_FALSE(TrimmedFile.IsOpen());
                EXPECT_EQ(injected_faults::OpenDescriptors(), 0u);
                EXPECT_EQ(platform::TakeIoError(), 0);
            }
        }
    }
}

TEST(TrimUnderFaults, AnInputChangedMeanwhileIsNeverReplacedInPlace)
{
    // Another program changes the input at any moment from the start of the copy up to the
    // exchange of names: a byte added, an attribute set (which moves nothing but the change time),
    // or another file renamed over it. The trim in place ends in a read error, and the name holds
    // what the other program left there. The one change no look can see is one that moves the
    // change time alone between the last look and the exchange, which moves the change time too.
    // (Where the file system cannot exchange two names, the plain rename has no way back.)
    enum class Change { ByteAdded, AttributeSet, ReplacedByAnother };
    for (Naming const naming : { Naming::Unnamed, Naming::TemporaryName }) {
        Scenario const scenario{ Route::Pipe, Old::TheInput, naming };
        CleanLog const clean = CleanLogOf(scenario);
        ASSERT_NE(clean.Exchange, NoCall);
        std::string const input = clean.Calls.front().FileName;
        std::size_t const copyStart = static_cast<std::size_t>(
            std::find_if(clean.Calls.begin(), clean.Calls.end(), [&](Call const& call) { return RoleOf(call, input) == Role::Output; })
            - clean.Calls.begin());
        for (std::size_t k = copyStart; k <= clean.Exchange; ++k) {
            if (IsRefused(scenario, clean.Calls[k]))
                continue;
            for (Change const change : { Change::ByteAdded, Change::AttributeSet, Change::ReplacedByAnother }) {
                char const* const changes[] = { "a byte added", "an attribute set", "another file renamed over it" };
                SCOPED_TRACE(Describe(scenario, clean.Calls[k], { 0, k }) + ", " + changes[static_cast<int>(change)]);
                TrimSetup const setup(Old::TheInput);
                std::string left = setup.Before;
                std::set<std::string> entries = setup.EntriesBefore;
                std::function<void()> act;
                pid_t writer = -1;
                switch (change) {
                case Change::ByteAdded:
                    // By another process, whose open waits while the trim holds its lease: the
                    // trim goes on once the byte is added or the open waits.
                    act = [&setup, &writer] {
                        writer = ::fork();
                        if (writer == 0) {
                            // Not through the trim's descriptors: the lease's own would hold it.
                            ::close_range(3, ~0U, 0);
                            std::ofstream(setup.Input, std::ios::binary | std::ios::app) << '!';
                            ::_exit(0);
                        }
                        EXPECT_TRUE(AddsOrWaitsForLease(writer));
                    };
                    left += "!";
                    break;
                case Change::AttributeSet:
                    act = [&setup] { ::setxattr(setup.Input.c_str(), "user.note", "changed", 7, 0); };
                    break;
                case Change::ReplacedByAnother:
                    act = [&setup] { std::filesystem::rename(setup.Other, setup.Input); };
                    left = OldOutputContent;
                    entries.erase("other.mp3");
                    break;
                }
                std::vector<std::vector<Call>> calls;
                std::string const status = RunLoggedTrim(setup, scenario, { 0, k }, Fault::Act, 0, calls, act);
                if (writer > 0)
                    ::waitpid(writer, nullptr, 0);
                bool const unseen = change == Change::AttributeSet && k == clean.Exchange;
                EXPECT_EQ(status, unseen ? Done : ReadError);
                if (!unseen) {
                    EXPECT_TRUE(SameBytes(ReadWholeFile(setup.Input), left)) << "what the other program left is lost";
                }
                EXPECT_EQ(Entries(setup.Folder), entries) << "a file was left behind";
                EXPECT_FALSE(SourceFile.IsOpen());
                EXPECT_FALSE(TrimmedFile.IsOpen());
                EXPECT_EQ(injected_faults::OpenDescriptors(), 0u);
                EXPECT_EQ(platform::TakeIoError(), 0);
            }
        }
    }
}
