#include "main_window/SettingsFile.h"
#include "platform/BlockFile.h"
#include "tests/fault/InjectedFaults.h"
#include "tests/main_window/WindowTestSupport.h"


#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <filesystem>
#include <utility>

using injected_faults::Call;
using injected_faults::Fault;

namespace {

// Left 100, top 50, folder "/music/", and what an earlier run left: left 1, top 2, folder "old/".
std::string const Stored = std::string("\x64\0\0\0\x32\0\0\0\x07\0/music/", 17);
std::string const Older = std::string("\x01\0\0\0\x02\0\0\0\x04\0old/", 14);

int ErrorFor(Call const& call)
{
    for (auto const& [name, error] : { std::pair{ "open", EACCES }, { "fcntl", EBADF }, { "write", ENOSPC } }) {
        if (call.Name == name)
            return error;
    }
    return EIO;
}

// A window run from a program file in a scratch folder, so its settings file is Folder/palquin.cfg.
class SettingsUnderFaults : public testing::Test {
protected:
    ScratchFolder Folder;
    ScopedEnvironment Home{ "HOME", Folder / "home" };
    ScopedEnvironment ConfigHome{ "XDG_CONFIG_HOME", std::nullopt };
    std::string const SettingsFile = Folder / "palquin.cfg";
    std::unique_ptr<TMainForm> Form = MakeForm(Folder);
    Settings const Defaults = [] {
        ApplyDefaultSettings();
        return Current();
    }();

    void ExpectNothingLeftOpen()
    {
        EXPECT_EQ(injected_faults::OpenDescriptors(), 0u);
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
};

} // namespace

TEST_F(SettingsUnderFaults, ALoadThatFailsAnywhereGivesTheDefaults)
{
    WriteWholeFile(SettingsFile, Stored);
    injected_faults::StartLogging();
    LoadSettings();
    std::vector<Call> const calls = injected_faults::StopLogging();
    ASSERT_EQ(Current(), (Settings{ 100, 50, "/music/" }));
    ASSERT_FALSE(calls.empty());

    std::string names;
    for (Call const& call : calls)
        names += call.Name + " ";
    RecordProperty("LoadCalls", names);
    struct Case { Fault Kind; bool Loads; };
    Case const cases[] = { { Fault::Fail, false }, { Fault::Interrupt, true }, { Fault::ShortTransfer, true } };
    for (auto const& c : cases) {
        for (std::size_t k = 0; k < calls.size(); ++k) {
            bool const interruptible = calls[k].Name == "open" || calls[k].Name == "read" || calls[k].Name == "close";
            if ((c.Kind == Fault::Interrupt && !interruptible) || (c.Kind == Fault::ShortTransfer && calls[k].Name != "read"))
                continue;
            SCOPED_TRACE(testing::Message() << "call " << k << ": " << calls[k].Name << ", fault " << static_cast<int>(c.Kind));
            SavedLeft = -1;
            SavedTop = -2;
            LastFolder = "left from before";
            injected_faults::StartLogging(k, c.Kind, ErrorFor(calls[k]));
            LoadSettings();
            injected_faults::StopLogging();
            Settings const stored{ 100, 50, "/music/" };
            EXPECT_EQ(Current(), c.Loads ? stored : Defaults);
            ExpectNothingLeftOpen();
        }
    }
}

TEST_F(SettingsUnderFaults, ASaveThatFailsAnywhereLeavesTheOldFileWhole)
{
    enum class Next { Older, Saved }; // what the next start reads
    // A call, or with "#n" its n-th of the save (from 0) where the same call does two jobs.
    struct Row { std::string Call; Fault Kind; Next Reads; };
    // The new settings are written to a file of their own and take the name only once whole, so
    // every failure leaves the old file as it was; a call only interrupted or cut short is retried.
    Row const rows[] = {
        { "access", Fault::Fail, Next::Saved }, // /proc seems missing: a temporary name serves instead
        { "open(O_TMPFILE)", Fault::Fail, Next::Older },
        { "open(O_TMPFILE)", Fault::Interrupt, Next::Saved },
        { "write", Fault::Fail, Next::Older },
        { "write", Fault::DiskFull, Next::Older },
        { "write", Fault::Interrupt, Next::Saved },
        { "write", Fault::ShortTransfer, Next::Saved },
        { "linkat", Fault::Fail, Next::Older },
        { "close#0", Fault::Fail, Next::Older },
        { "close", Fault::Interrupt, Next::Saved }, // the descriptor is released all the same
        { "renameat2", Fault::Fail, Next::Older },
        { "lstat#0", Fault::Fail, Next::Saved }, // the old file's permissions: a new file's serve instead
        { "lstat#1", Fault::Fail, Next::Saved }, // whether a file is to be replaced: the exchange tells
        { "lstat#2", Fault::Fail, Next::Saved }, // the old file's owner and the rest: the new file's serve
        { "fchmod", Fault::Fail, Next::Saved },
        { "llistxattr", Fault::Fail, Next::Saved },
        { "fchown", Fault::Fail, Next::Saved },
        { "fstat", Fault::Fail, Next::Saved },  // the new file's inode: a random name to exchange through
        { "statx", Fault::Fail, Next::Saved },  // an earlier save's leftover, looked for
        { "lstat#3", Fault::Fail, Next::Older }, // the old file, looked at after the exchange, goes back
        { "unlink", Fault::Fail, Next::Older },
        // The new file replaces the old one only once on the disk; the folder follows, and should
        // it not, nothing the name holds changes.
        { "fdatasync", Fault::Fail, Next::Older },
        { "open(O_DIRECTORY)", Fault::Fail, Next::Saved },
        { "fsync", Fault::Fail, Next::Saved },
        { "close#1", Fault::Fail, Next::Saved },
    };
    auto const save = [&] {
        Form->move(100, 50);
        LastFolder = "/music/";
        SaveSettings();
    };
    WriteWholeFile(SettingsFile, Older);
    injected_faults::StartLogging();
    save();
    std::vector<Call> const calls = injected_faults::StopLogging();
    ASSERT_EQ(ReadWholeFile(SettingsFile), Stored);
    std::string names;
    for (Call const& call : calls)
        names += call.Name + " ";
    RecordProperty("SaveCalls", names);

    std::vector<bool> used(std::size(rows), false);
    for (std::size_t k = 0; k < calls.size(); ++k) {
        bool seen = false;
        std::size_t const earlier = static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(k), [&](Call const& call) { return call.Name == calls[k].Name; }));
        std::string const nth = calls[k].Name + "#" + std::to_string(earlier);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            Row const& row = rows[i];
            if ((row.Call != calls[k].Name && row.Call != nth) ||
                ((row.Kind == Fault::DiskFull || row.Kind == Fault::ShortTransfer) && calls[k].Count < 2))
                continue;
            seen = used[i] = true;
            SCOPED_TRACE(testing::Message() << "call " << k << ": " << calls[k].Name << ", fault " << static_cast<int>(row.Kind));
            WriteWholeFile(SettingsFile, Older);
            injected_faults::StartLogging(k, row.Kind, ErrorFor(calls[k]));
            save();
            injected_faults::StopLogging();
            ExpectNothingLeftOpen();
            // Nothing temporary is left beside the settings.
            std::vector<std::string> names;
            for (auto const& entry : std::filesystem::directory_iterator(Folder.Path()))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{ "palquin.cfg" });
            LoadSettings();
            Settings const expected[] = { { 1, 2, "old/" }, { 100, 50, "/music/" } };
            EXPECT_EQ(Current(), expected[static_cast<int>(row.Reads)]);
        }
        EXPECT_TRUE(seen) << "no row for call " << k << ": " << calls[k].Name;
    }
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_TRUE(used[i]) << "row " << i << " (" << rows[i].Call << ") matched no call of the save";
}
