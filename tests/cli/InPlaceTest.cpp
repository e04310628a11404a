// palquin-trim --in-place on a stream lame encoded: the input replaced by exactly what the same
// trim writes beside it, with all the input had; or, whatever stops it, left exactly as it was.
#include "tests/support/CopyFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// 20 s of a tone, encoded by lame at 128 kbit/s behind an ID3v2 tag and before an ID3v1 tag.
std::string const& Stream()
{
    static std::string const bytes = [] {
        ScratchFolder folder;
        EXPECT_EQ(Shell("sox -q -n -r 44100 -c 2 " + Quoted(folder / "tone.wav") + " synth 20 sine 440"), 0);
        EXPECT_EQ(Shell("lame --quiet -b 128 --tt Tone --add-id3v2 " + Quoted(folder / "tone.wav") + " " +
                        Quoted(folder / "tone.mp3")), 0);
        return ReadWholeFile(folder / "tone.mp3");
    }();
    return bytes;
}

std::vector<std::string> Command(std::vector<std::string> const& options, std::vector<std::string> const& files,
                                 std::string const& program = PALQUIN_TRIM_PATH)
{
    std::vector<std::string> command{ program };
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), files.begin(), files.end());
    return command;
}

std::vector<std::string> With(std::vector<std::string> options, std::string const& option)
{
    options.push_back(option);
    return options;
}

std::set<std::string> EntriesOf(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Each way of counting, with and without the tags.
struct Way {
    char const* What;
    std::vector<std::string> Options;
};
Way const Ways[] = {
    { "markers", { "--start", "100", "--end", "100" } },
    { "markers, tags kept", { "--keep-tags", "--start", "100", "--end", "100" } },
    { "real frames", { "--exact", "--start", "100", "--end", "100" } },
    { "real frames, tags kept", { "--exact", "--keep-tags", "--start", "2.5s", "--end", "0:03" } },
    { "what is heard", { "--gapless", "--start", "1.2345s", "--end", "2s" } },
    { "what is heard, tags kept", { "--gapless", "--keep-tags", "--start", "100", "--end", "100" } },
};

// A tmpfs of that size on a scratch folder, read-only once the files are in when asked, unmounted
// when done; needs the privilege.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes)
    {
        Mounted = ::mount("tmpfs", Folder.Path().c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (Mounted)
            ::umount(Folder.Path().c_str());
    }
    bool MakeReadOnly() { return ::mount(nullptr, Folder.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    ScratchFolder Folder;
    bool Mounted = false;
};

} // namespace

TEST(PalquinTrimInPlace, ReplacesEachFileWithItsTrimAndAllItHad)
{
    // The reference is the same trim beside the input, which the tests of each way of counting
    // check against decoders: in place must give exactly its bytes, under the input's own name.
    for (Way const& way : Ways) {
        SCOPED_TRACE(way.What);
        ScratchFolder folder;
        std::filesystem::create_directory(folder / "beside");
        std::filesystem::create_directory(folder / "sub");
        WriteWholeFile(folder / "beside/x.mp3", Stream());
        ProgramRun const beside = RunProgram(Command(way.Options, { "beside/x.mp3" }), folder.Path());
        ASSERT_EQ(beside.Status, 0) << beside.Err;
        std::string const trimmed = ReadWholeFile(folder / "beside/x (trimmed).mp3");
        ASSERT_LT(trimmed.size(), Stream().size());

        // Two files, each in its own place; the first with a second name, which keeps the old bytes.
        std::vector<std::string> const files = { "x.mp3", "sub/y.mp3" };
        std::vector<FileAttributes> had;
        for (std::string const& file : files) {
            WriteWholeFile(folder / file, Stream());
            GiveOwnAttributes(folder / file);
            had.push_back(AttributesOf(folder / file));
        }
        std::filesystem::create_hard_link(folder / "x.mp3", folder / "second name.mp3");
        ProgramRun const run = RunProgram(Command(With(way.Options, "--in-place"), files), folder.Path());
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, "x.mp3: done\nsub/y.mp3: done\n");
        EXPECT_EQ(run.Err.find(": error: "), std::string::npos) << run.Err;
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            EXPECT_TRUE(SameBytes(ReadWholeFile(folder / files[i]), trimmed));
            FileAttributes const now = AttributesOf(folder / files[i]);
            EXPECT_EQ(now, had[i]);
            EXPECT_NE(now.Inode, had[i].Inode);
        }
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "second name.mp3"), Stream()));
        EXPECT_EQ(AttributesOf(folder / "second name.mp3").Inode, had[0].Inode);
        EXPECT_EQ(EntriesOf(folder.Path()), (std::set<std::string>{ "beside", "second name.mp3", "sub", "x.mp3" }));
        EXPECT_EQ(EntriesOf(folder / "sub"), std::set<std::string>{ "y.mp3" });
    }
}

TEST(PalquinTrimInPlace, ADryRunSaysWhatWouldTakeTheInputsPlaceAndTouchesNothing)
{
    // The reference is the dry run beside the input: the same lines, the input's own name for the output's.
    for (Way const& way : Ways) {
        SCOPED_TRACE(way.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "x.mp3", Stream());
        GiveOwnAttributes(folder / "x.mp3");
        struct stat before {};
        ASSERT_EQ(::stat((folder / "x.mp3").c_str(), &before), 0);
        std::vector<std::string> const options = With(way.Options, "--dry-run");
        ProgramRun const beside = RunProgram(Command(options, { "x.mp3" }), folder.Path());
        ProgramRun const run = RunProgram(Command(With(options, "--in-place"), { "x.mp3" }), folder.Path());
        std::string expected = beside.Out;
        expected.replace(expected.find("as x (trimmed).mp3:"), 19, "as x.mp3:");
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, expected);
        EXPECT_NE(run.Out.find("x.mp3: would keep bytes "), std::string::npos);
        EXPECT_EQ(run.Err, beside.Err);
        struct stat after {};
        ASSERT_EQ(::stat((folder / "x.mp3").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
            << "the input was touched";
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "x.mp3"), Stream()));
        EXPECT_EQ(EntriesOf(folder.Path()), std::set<std::string>{ "x.mp3" });
    }
}

TEST(PalquinTrimInPlace, WhateverStopsItLeavesTheInputExactlyAsItWas)
{
    enum class Stop {
        SymbolicLink, Immutable, AnotherUsersFile, AnotherUsersFileTried, FullDisk, FileSizeLimit, ReadOnlyFileSystem,
        OpenForWriting, AppendOnlyFolder,
    };
    struct Case {
        char const* What;
        Stop Kind;
        std::string File; // as named on the command line
        std::string Out;
        std::string Err;
    };
    std::string const readError = ": read error (sharing? moved?)\n";
    Case const cases[] = {
        { "a symbolic link to the file", Stop::SymbolicLink, "link.mp3", "link.mp3" + readError,
          "link.mp3: error: the name is a symbolic link: give the name of the file it leads to\n" },
        { "an immutable file", Stop::Immutable, "x.mp3", "x.mp3" + readError, "x.mp3: error: Operation not permitted\n" },
        // Another user's file that this one may write but not give away: its owner would change.
        { "another user's file", Stop::AnotherUsersFile, "x.mp3", "x.mp3: write error\n",
          "x.mp3: error: the trimmed file could not keep the input's owner, group, permissions, ACL, extended attributes or flags\n" },
        { "a full disk", Stop::FullDisk, "x.mp3", "x.mp3" + readError, "x.mp3: error: No space left on device\n" },
        { "a file size limit", Stop::FileSizeLimit, "x.mp3", "", "" },
        { "a read-only file system", Stop::ReadOnlyFileSystem, "x.mp3", "x.mp3" + readError,
          "x.mp3: error: Read-only file system\n" },
        // The dry run tells what the trim would end in: the owner is checked before anything is written.
        { "another user's file, in a dry run", Stop::AnotherUsersFileTried, "x.mp3",
          "x.mp3: would keep bytes 0 to 316916 of the input as x.mp3: 316916 bytes\nx.mp3: write error\n",
          "x.mp3: error: the trimmed file could not keep the input's owner, group, permissions, ACL, extended attributes or flags\n" },
        // A recorder still writing the file would go on writing into the old one, lost.
        { "a file another program has open for writing", Stop::OpenForWriting, "x.mp3", "x.mp3" + readError,
          "x.mp3: error: in use by another program\n" },
        // A folder that takes new names but lets none go cannot take the exchange, nor give the
        // trim's file back: refused before anything is written.
        { "an append-only folder", Stop::AppendOnlyFolder, "x.mp3", "x.mp3" + readError,
          "x.mp3: error: Operation not permitted\n" },
    };
    bool const root = ::geteuid() == 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        // Room for the input and a little, not for its trim beside it.
        SmallFileSystem disk(Stream().size() + 64 * 1024);
        bool const mounted = c.Kind == Stop::FullDisk || c.Kind == Stop::ReadOnlyFileSystem;
        if (mounted && !disk.Mounted)
            continue; // mounting a tmpfs takes CAP_SYS_ADMIN, which CI has

        ScratchFolder plain;
        std::filesystem::path const folder = mounted ? disk.Folder.Path() : plain.Path();
        std::string const input = folder / "x.mp3";
        WriteWholeFile(input, Stream());
        GiveOwnAttributes(input);
        std::vector<std::string> command = Command({ "--in-place", "--gapless", "--start", "1s", "--end", "1s" }, { c.File });
        std::int64_t fileSizeLimit = 0;
        std::optional<InodeFlag> flag;
        std::ofstream writer;
        switch (c.Kind) {
        case Stop::SymbolicLink:
            std::filesystem::create_symlink("x.mp3", folder / "link.mp3");
            break;
        case Stop::Immutable:
            flag.emplace(input, FS_IMMUTABLE_FL);
            break;
        case Stop::AnotherUsersFile:
        case Stop::AnotherUsersFileTried:
            // Root's file, which anyone may write, in a folder anyone may write, trimmed by nobody
            // (65534) with a copy of the program where nobody can reach it.
            ASSERT_EQ(::chown(input.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(input.c_str(), 0666), 0);
            std::filesystem::permissions(folder, std::filesystem::perms::all);
            std::filesystem::copy_file(PALQUIN_TRIM_PATH, folder / "palquin-trim");
            command = Command({ "--in-place", "--end", "10" }, { c.File }, folder / "palquin-trim");
            if (c.Kind == Stop::AnotherUsersFileTried)
                command.insert(command.begin() + 1, "--dry-run");
            command.insert(command.begin(), { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" });
            break;
        case Stop::OpenForWriting:
            writer.open(input, std::ios::binary | std::ios::app);
            break;
        case Stop::AppendOnlyFolder:
            flag.emplace(folder, FS_APPEND_FL);
            break;
        case Stop::FullDisk:
            break;
        case Stop::FileSizeLimit:
            fileSizeLimit = 100'000;
            break;
        case Stop::ReadOnlyFileSystem:
            ASSERT_TRUE(disk.MakeReadOnly());
            break;
        }
        bool const anotherUser = c.Kind == Stop::AnotherUsersFile || c.Kind == Stop::AnotherUsersFileTried;
        if ((flag && !flag->Set) || (anotherUser && !root))
            continue; // these take root, as CI runs
        FileAttributes const had = AttributesOf(input);
        std::set<std::string> const entries = EntriesOf(folder);
        ProgramRun const run = RunProgram(command, folder, fileSizeLimit);
        flag.reset();
        writer.close();
        if (c.Kind == Stop::FileSizeLimit) {
            EXPECT_EQ(run.Signal, SIGXFSZ);
        } else {
            EXPECT_EQ(run.Status, 1);
            EXPECT_EQ(run.Out, c.Out);
            EXPECT_EQ(run.Err, c.Err);
        }
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), Stream())) << "the input's bytes changed";
        FileAttributes const now = AttributesOf(input);
        EXPECT_EQ(now, had);
        EXPECT_EQ(now.Inode, had.Inode) << "the input was replaced";
        EXPECT_EQ(EntriesOf(folder), entries) << "a file was left behind";
        EXPECT_EQ(std::filesystem::is_symlink(folder / "link.mp3"), c.Kind == Stop::SymbolicLink);
    }
}

TEST(PalquinTrimInPlace, AKilledTrimLeavesTheInputOrItsWholeTrim)
{
    // One size for the trim on one thread, one past the size where a second thread copies ahead.
    for (std::int64_t const size : { std::int64_t{ 8 } << 20, std::int64_t{ 32 } << 20 }) {
        ScratchFolder source;
        // Markers at 100 and 1000 and 12000 and 2000 bytes from the end: counts of 1 keep [1000, size - 12000).
        std::string const before = ReadWholeFile(WriteInput(source, size, { 100, 1000, size - 12000, size - 2000 }));
        std::string const trimmed = before.substr(1000, static_cast<std::size_t>(size - 13000));
        for (int const signal : { SIGTERM, SIGKILL }) {
            for (int const delay : { 0, 1, 3, 10, 30, 100 }) {
                SCOPED_TRACE(testing::Message() << size << " bytes, signal " << signal << " after " << delay << " ms");
                ScratchFolder folder;
                WriteWholeFile(folder / "clip.mp3", before);
                GiveOwnAttributes(folder / "clip.mp3");
                FileAttributes const had = AttributesOf(folder / "clip.mp3");
                int const trim = StartProgram(Command({ "--in-place", "--start", "1", "--end", "1" }, { "clip.mp3" }), folder.Path());
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                ::kill(trim, signal);
                ProgramRun const run = WaitForProgram(trim);
                std::string const now = ReadWholeFile(folder / "clip.mp3");
                EXPECT_TRUE(now == before || now == trimmed) << "a mix of the input and its trim, " << now.size() << " bytes";
                if (run.Status == 0) {
                    EXPECT_EQ(now, trimmed);
                }
                EXPECT_EQ(AttributesOf(folder / "clip.mp3"), had);
                // SIGKILL, which cannot be caught, may leave the other of the two at the swap name.
                std::set<std::string> left = EntriesOf(folder.Path());
                left.erase("clip.mp3");
                EXPECT_LE(left.size(), signal == SIGKILL ? 1u : 0u);
                for (std::string const& name : left) {
                    EXPECT_TRUE(name.starts_with(".palquin-swap-")) << name;
                    EXPECT_EQ(ReadWholeFile(folder / name), now == before ? trimmed : before);
                }
            }
        }
    }
}

TEST(PalquinTrimInPlace, TrimsAFileNamedTwiceInOneRunOnce)
{
    for (bool const dryRun : { true, false }) {
        SCOPED_TRACE(dryRun ? "a dry run" : "a trim");
        ScratchFolder folder;
        std::filesystem::create_directory(folder / "sub");
        WriteWholeFile(folder / "x.mp3", Stream());
        std::vector<std::string> options = { "--in-place", "--start", "100", "--end", "100" };
        if (dryRun)
            options.push_back("-n");
        ProgramRun const once = RunProgram(Command(With(options, "-n"), { "x.mp3" }), folder.Path());
        ProgramRun const run = RunProgram(Command(options, { "x.mp3", "./x.mp3", "sub/../x.mp3" }), folder.Path());
        std::string const again = ", and is trimmed in place once\n";
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, (dryRun ? once.Out : "x.mp3: done\n") + "./x.mp3: write error\nsub/../x.mp3: write error\n");
        EXPECT_EQ(run.Err, "./x.mp3: error: the file was named earlier in the run, as x.mp3" + again +
                           "sub/../x.mp3: error: the file was named earlier in the run, as x.mp3" + again);
        // Once: the markers the first trim counts keep bytes as its dry run said.
        std::string const kept = "would keep bytes ";
        std::size_t const from = once.Out.find(kept) + kept.size();
        std::int64_t const start = std::stoll(once.Out.substr(from));
        std::int64_t const end = std::stoll(once.Out.substr(once.Out.find(" to ", from) + 4));
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "x.mp3"), dryRun ? Stream() : Stream().substr(start, end - start)));
    }
}

namespace {

// The file flags (chattr) of the file at name, or -1 where the file system has none.
int FlagsOf(std::string const& name)
{
    int const descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = -1;
    if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (descriptor >= 0)
        ::close(descriptor);
    return flags;
}

} // namespace

TEST(PalquinTrimInPlace, KeepsTheInputsOwnAttributesAndNoneOfTheFolders)
{
    // A new file takes its folder's default ACL and the folder's inheritable flags (here no dump);
    // the file it replaces had neither. The replacement has that file's attributes alone: its
    // permissions, no ACL, and in place its own flags (here no access times).
    ScratchFolder folder;
    WriteWholeFile(folder / "x.mp3", Stream());
    WriteWholeFile(folder / "y (trimmed).mp3", "an earlier output");
    WriteWholeFile(folder / "y.mp3", Stream());
    for (char const* name : { "x.mp3", "y (trimmed).mp3" })
        ASSERT_EQ(::chmod((folder / name).c_str(), 0640), 0);
    if (Shell("setfacl -d -m u:nobody:rw " + Quoted(folder.Path())) != 0)
        GTEST_SKIP() << "no ACLs on this file system";
    InodeFlag const noAccessTimes(folder / "x.mp3", FS_NOATIME_FL);
    InodeFlag const noDump(folder.Path(), FS_NODUMP_FL);
    ASSERT_TRUE(noAccessTimes.Set && noDump.Set) << "the file system keeps no such flags";
    FileAttributes const had = AttributesOf(folder / "x.mp3");
    ASSERT_TRUE(had.Acl.empty());

    ProgramRun const inPlace = RunProgram(Command({ "--in-place", "--start", "100" }, { "x.mp3" }), folder.Path());
    ProgramRun const replacing = RunProgram(Command({ "--start", "100" }, { "y.mp3" }), folder.Path());
    EXPECT_EQ(inPlace.Out, "x.mp3: done\n");
    EXPECT_EQ(replacing.Out, "y.mp3: done\n");
    FileAttributes now = AttributesOf(folder / "x.mp3");
    EXPECT_NE(now.Inode, had.Inode);
    now.Inode = had.Inode;
    EXPECT_EQ(now, had) << "the folder's default ACL was added";
    EXPECT_EQ(FlagsOf(folder / "x.mp3") & (FS_NOATIME_FL | FS_NODUMP_FL), FS_NOATIME_FL);
    FileAttributes const output = AttributesOf(folder / "y (trimmed).mp3");
    EXPECT_TRUE(output.Acl.empty()) << "the folder's default ACL was added to the output";
    EXPECT_EQ(output.Permissions, 0640u);
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "y.mp3"), Stream()));
}

TEST(PalquinTrimInPlace, APowerCutAfterDoneLeavesTheWholeTrim)
{
    // An ext4 file system on a loop device, its disk copied as it stands right after "done", then
    // checked and read as a machine starting again after a power cut would: the name holds the
    // whole trim, in place and where a trim replaced an earlier output.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a loop device takes root";
    ScratchFolder folder;
    std::string const image = folder / "disk.img";
    std::string const mounted = folder / "m";
    std::filesystem::create_directory(mounted);
    if (Shell("truncate -s 64M " + Quoted(image) + " && mkfs.ext4 -q -F " + Quoted(image) + " 2>/dev/null") != 0
        || Shell("mount -o loop " + Quoted(image) + " " + Quoted(mounted) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no loop device or no ext4 here";
    struct Unmount {
        std::string Folder;
        ~Unmount() { Shell("umount " + Quoted(Folder)); }
    } const unmount{ mounted };

    // The reference: the same trim beside a copy outside the disk.
    WriteWholeFile(folder / "f.mp3", Stream());
    ASSERT_EQ(RunProgram(Command({ "--start", "1" }, { "f.mp3" }), folder.Path()).Status, 0);
    std::string const trimmed = ReadWholeFile(folder / "f (trimmed).mp3");
    WriteWholeFile(mounted + "/f.mp3", Stream());
    WriteWholeFile(mounted + "/g.mp3", Stream());
    WriteWholeFile(mounted + "/g (trimmed).mp3", "an earlier output");
    ASSERT_EQ(Shell("sync -f " + Quoted(mounted + "/f.mp3")), 0); // the files as they were, on the disk

    struct Case { char const* What; std::vector<std::string> Command; char const* Name; };
    Case const cases[] = {
        { "in place", Command({ "--in-place", "--start", "1" }, { "f.mp3" }), "f.mp3" },
        { "over an earlier output", Command({ "--start", "1" }, { "g.mp3" }), "g (trimmed).mp3" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ProgramRun const run = RunProgram(c.Command, mounted);
        ASSERT_EQ(run.Status, 0) << run.Err;
        std::string const cut = folder / "cut.img";
        ASSERT_EQ(Shell("cp --sparse=always " + Quoted(image) + " " + Quoted(cut)), 0);
        // e2fsck replays the journal as a mount would; 1 means it mended something, no failure.
        int const checked = Shell("e2fsck -fy " + Quoted(cut) + " >/dev/null 2>&1");
        EXPECT_TRUE(checked == 0 || checked == 1) << "e2fsck ended " << checked;
        std::string const found = folder / "found.mp3";
        std::filesystem::remove(found);
        ASSERT_EQ(Shell("debugfs -R " + Quoted(std::string("dump \"/") + c.Name + "\" " + found) + " " + Quoted(cut) +
                        " >/dev/null 2>&1"), 0);
        EXPECT_TRUE(SameBytes(ReadWholeFile(found), trimmed)) << "the trim did not survive the power cut";
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(mounted + "/g.mp3"), Stream()));
}
