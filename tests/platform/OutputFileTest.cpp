/*
 * Checks that a finished new file takes an output's name whole or not at all. A test writes a
 * NewFile, which shows under no name yet, and GiveName then puts it at the name and leaves the
 * NewFile closed, whether that worked or not. CheckReplaceable and CheckFolderTakesNewFile look
 * for the same obstacles beforehand. A FileIdentity taken from the opened input says which file
 * must not be replaced or, with NameHolds::TheInput, which file must be at the name. Failures wait
 * in one pending code until TakeIoError takes it, and listing the folder shows up leftovers.
 */
#include "platform/OutputFile.h"
#include "tests/support/CopyFixtures.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <linux/fs.h>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace platform;

namespace {

enum class Before { Nothing, File, LargeFile, SymbolicLink, DanglingLink, HardLink, Folder, Fifo };

// Puts the kind of entry at name; other is a file a link may lead to.
void Place(Before kind, std::string const& name, std::string const& other)
{
    switch (kind) {
    case Before::Nothing: break;
    case Before::File: WriteWholeFile(name, "old bytes"); break;
    // The new size is 64 << 20 = 67,108,864 bytes, all of it a hole behind an empty file.
    case Before::LargeFile: // sparse: no disk space taken
        WriteWholeFile(name, "");
        std::filesystem::resize_file(name, 64 << 20);
        break;
    case Before::SymbolicLink: std::filesystem::create_symlink(other, name); break;
    // The target is never created, so the link itself exists while anything that follows it finds
    // no file.
    case Before::DanglingLink: std::filesystem::create_symlink("missing", name); break;
    case Before::HardLink: std::filesystem::create_hard_link(other, name); break;
    case Before::Folder: std::filesystem::create_directory(name); break;
    case Before::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
    }
}

// A new file holding bytes, not named yet.
void WriteNewFile(NewFile& file, std::string const& name, std::string const& bytes, unsigned permissions = 0666)
{
    // The pending error is taken here, so what a test takes after GiveName is not left over from
    // the writing. A failed ASSERT leaves only this function; the calling test goes on.
    CreateNewFileBeside(file, name, permissions);
    ASSERT_EQ(TakeIoError(), 0);
    ASSERT_EQ(WriteBlock(file.File, bytes.data(), bytes.size()), bytes.size());
}

// Uses lstat, so a link is described as itself and not as the file it leads to. The function
// returns a value, which rules out ASSERT: a failure is reported with the name, and the zeroed
// status goes back to the caller.
struct stat StatusOf(std::string const& name)
{
    struct stat status {};
    EXPECT_EQ(::lstat(name.c_str(), &status), 0) << name;
    return status;
}

// The value of an extended attribute, std::nullopt when the file has none of that name.
std::optional<std::string> AttributeOf(std::string const& name, char const* attribute)
{
    // Room for the short values used here. A value over 256 bytes makes the call fail and would
    // read as no attribute at all.
    char value[256];
    ssize_t const size = ::lgetxattr(name.c_str(), attribute, value, sizeof value);
    if (size < 0)
        return std::nullopt;
    // The size has to be passed on: attribute values carry no closing zero, and an ACL's bytes may
    // contain zeros.
    return std::string(value, static_cast<std::size_t>(size));
}

// The name an exchange to a name goes through, for the new file of that inode: its inode in hex.
std::string SwapName(ScratchFolder const& folder, ino_t inode)
{
    // Inode 255, for example, gives .palquin-swap-ff. The spelling must match the one GiveName
    // uses, or the files the tests plant there would not be found and removed.
    std::ostringstream name;
    name << ".palquin-swap-" << std::hex << inode;
    return folder / name.str();
}

} // namespace

TEST(GiveName, ReplacesAFileOrLinkWholeAndNeverWritesThroughIt)
{
    // AppearsMeanwhile puts the entry there after the new file is written instead of before, so
    // that GiveName meets a name that was free when the writing began.
    struct Case { char const* What; Before Kind; bool AppearsMeanwhile; };
    Case const cases[] = {
        { "nothing at the name", Before::Nothing, false },
        { "a file", Before::File, false },
        { "a file made while the new one was written", Before::File, true },
        { "a file large enough to be freed apart", Before::LargeFile, false },
        { "a symbolic link to another file", Before::SymbolicLink, false },
        { "a symbolic link to nothing", Before::DanglingLink, false },
        { "a second name of another file", Before::HardLink, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const name = folder / "output";
        std::string const other = folder / "other";
        // The link cases lead to this file. Writing through the output's name instead of replacing
        // the entry would change these bytes.
        WriteWholeFile(other, "other's bytes");
        if (!c.AppearsMeanwhile)
            Place(c.Kind, name, other);
        NewFile file;
        WriteNewFile(file, name, "new");
        // Until it is named, the name holds what it held, and the new file is nowhere to be seen.
        EXPECT_EQ(Entries(folder).size(), c.Kind == Before::Nothing || c.AppearsMeanwhile ? 1u : 2u);
        if (c.AppearsMeanwhile)
            Place(c.Kind, name, other);
        GiveName(file, name);
        EXPECT_EQ(TakeIoError(), 0);
        EXPECT_FALSE(file.IsOpen());
        // Needed beside the content check: reading follows links, so new would also be read if the
        // link were still there and its target had been overwritten.
        EXPECT_FALSE(std::filesystem::is_symlink(name));
        EXPECT_EQ(ReadWholeFile(name), "new");
        EXPECT_EQ(ReadWholeFile(other), "other's bytes");
        // Both names must be left and nothing else, which also catches a swap name that was not
        // cleaned up.
        EXPECT_EQ(Entries(folder), (std::set<std::string>{ "other", "output" })) << "a temporary name was left";
    }
}

TEST(GiveName, RefusesWhatIsNoFileAndLeavesIt)
{
    struct Case { char const* What; Before Kind; int Error; };
    Case const cases[] = {
        { "a folder", Before::Folder, EISDIR },
        { "a FIFO", Before::Fifo, ENXIO },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const name = folder / "output";
        NewFile file;
        WriteNewFile(file, name, "new");
        // The entry arrives after the new file is written, so GiveName has to refuse it by itself
        // and cannot count on an earlier check.
        Place(c.Kind, name, "");
        // The empty identity means there is no input to protect here; only the kind of entry
        // decides.
        CheckReplaceable(name, {});
        // Taking the code between the two calls keeps them apart: the next take shows what
        // GiveName found, not what the check left behind.
        EXPECT_EQ(TakeIoError(), c.Error);
        GiveName(file, name);
        EXPECT_EQ(TakeIoError(), c.Error);
        EXPECT_FALSE(file.IsOpen());
        // With the line below, each case checks both kinds: the folder must still be a folder and
        // no FIFO, and the other way round.
        EXPECT_EQ(std::filesystem::is_directory(name), c.Kind == Before::Folder);
        EXPECT_EQ(std::filesystem::is_fifo(name), c.Kind == Before::Fifo);
        EXPECT_EQ(Entries(folder), std::set<std::string>{ "output" }) << "the new file or a temporary name was left";
    }
}

TEST(NewFile, VanishesUnlessNamed)
{
    ScratchFolder folder;
    {
        // The block ends the life of a file that was never named. That and the explicit discard
        // below are two ways to the same result, an empty folder, checked once after both.
        NewFile file;
        WriteNewFile(file, folder / "output", "lost");
    }
    NewFile discarded;
    WriteNewFile(discarded, folder / "output", "lost");
    DiscardNewFile(discarded);
    EXPECT_FALSE(discarded.IsOpen());
    EXPECT_TRUE(Entries(folder).empty());

    // A folder that is not there fails, and so does naming what was never made.
    NewFile file;
    CreateNewFileBeside(file, folder / "missing/output", 0666);
    EXPECT_EQ(TakeIoError(), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    // The failed creation left the handle closed, so there is nothing to name: the call must
    // record NotOpenError and create no entry.
    GiveName(file, folder / "output");
    EXPECT_EQ(TakeIoError(), NotOpenError);
    EXPECT_TRUE(Entries(folder).empty());
}

TEST(NewFile, HasThePermissionsAskedForLessTheUmask)
{
    ScratchFolder folder;
    // A fixed mask makes the expected modes independent of the environment the tests run in. It
    // holds for the whole process, so the old one is kept and put back.
    mode_t const umask = ::umask(022);
    NewFile file;
    WriteNewFile(file, folder / "output", "new", 0666);
    // Naming closes the new file, which is why the same variable can hold the next one.
    GiveName(file, folder / "output");
    WriteNewFile(file, folder / "private", "new", 0600);
    GiveName(file, folder / "private");
    // Never a set-user-ID, set-group-ID or sticky bit.
    WriteNewFile(file, folder / "program", "new", 07755);
    GiveName(file, folder / "program");
    ::umask(umask);
    EXPECT_EQ(TakeIoError(), 0);
    // The mask 022 takes the write bits of group and others: 0666 becomes 0644. It takes nothing
    // from 0600, and 07755 loses only its three special bits and becomes 0755.
    EXPECT_EQ(StatusOf(folder / "output").st_mode & 07777, 0644u);
    EXPECT_EQ(StatusOf(folder / "private").st_mode & 07777, 0600u);
    EXPECT_EQ(StatusOf(folder / "program").st_mode & 07777, 0755u);
}

TEST(GiveName, AReplacedFileHandsOverItsOwnerPermissionsAclAndAttributes)
{
    ScratchFolder folder;
    std::string const name = folder / "output";
    WriteWholeFile(name, "old");
    // Root trimming another user's output: the user's file, with what only root may set.
    bool const root = ::geteuid() == 0;
    if (root) {
        // The owner is set first, because a change of owner can clear a set-user-ID bit and drop a
        // file capability, both of which are set further down.
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::setxattr(name.c_str(), "trusted.note", "root's", 6, 0), 0);
        // A file capability (version 2, CAP_NET_RAW permitted) belongs to the old bytes alone.
        unsigned char const capability[20] = { 0, 0, 0, 2, 0, 0x20, 0, 0 };
        ASSERT_EQ(::setxattr(name.c_str(), "security.capability", capability, sizeof capability, 0), 0);
    }
    ASSERT_EQ(::chmod(name.c_str(), 04754), 0); // a set-user-ID bit does not come along
    ASSERT_EQ(Shell("setfacl -m u:daemon:r " + Quoted(name)), 0);
    if (::setxattr(name.c_str(), "user.note", "the user's", 10, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    std::optional<std::string> const acl = AttributeOf(name, "system.posix_acl_access");
    // Without an ACL on the old file, the later comparison would hold between two missing values
    // and prove nothing.
    ASSERT_TRUE(acl);

    NewFile file;
    // The new file starts with 0600, so the 0754 expected below can only have come from the old
    // file.
    WriteNewFile(file, name, "new", 0600);
    GiveName(file, name);
    EXPECT_EQ(TakeIoError(), 0);
    EXPECT_EQ(ReadWholeFile(name), "new");
    struct stat const status = StatusOf(name);
    // 04754 without its set-user-ID bit is 0754. With an ACL the group digit shows the mask, which
    // setfacl works out from the group's r-x and daemon's r as r-x, so it stays 5.
    EXPECT_EQ(status.st_mode & 07777, 0754u);
    EXPECT_EQ(AttributeOf(name, "system.posix_acl_access"), acl);
    EXPECT_EQ(AttributeOf(name, "user.note"), "the user's");
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
        EXPECT_EQ(AttributeOf(name, "trusted.note"), "root's");
        EXPECT_EQ(AttributeOf(name, "security.capability"), std::nullopt);
    }
    EXPECT_EQ(Entries(folder), std::set<std::string>{ "output" });
}

TEST(TakeOverAttributes, TakesNothingFromWhatIsNoRegularFile)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "other", "");
    // 0751 differs from the new file's 0600, so following the link to this file would show in the
    // mode.
    ASSERT_EQ(::chmod((folder / "other").c_str(), 0751), 0);
    std::filesystem::create_symlink("other", folder / "link");
    // A link that leads to a regular file, a name with nothing at it, and the folder itself.
    for (char const* from : { "link", "missing", "." }) {
        SCOPED_TRACE(from);
        NewFile file;
        WriteNewFile(file, folder / "output", "new", 0600);
        TakeOverAttributes(file, folder / from);
        // Asked through the descriptor, since the new file has no name yet by which it could be
        // looked up.
        struct stat status {};
        ASSERT_EQ(::fstat(file.File.Descriptor, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        // Having nothing to take over is no failure, so no code may be pending.
        EXPECT_EQ(TakeIoError(), 0);
    }
}

TEST(GiveName, PutsBackTheKeptFileAnExchangeTookAway)
{
    // The input came to the output's name after it was last checked, as a second name or renamed
    // there: the new file must not take the name, and the input's bytes must not go.
    for (bool const renamed : { false, true }) {
        SCOPED_TRACE(renamed ? "renamed to the name" : "a second name");
        ScratchFolder folder;
        std::string const input = folder / "input";
        std::string const name = folder / "output";
        WriteWholeFile(input, "the input's bytes");
        BlockFile opened;
        OpenForReading(opened, input);
        // Taken before the input gets to the output's name. A rename or a new hard link can move
        // the change time, so the input must be recognised as the same file even when that time
        // differs.
        FileIdentity const keep = IdentityOf(opened);
        CloseBlockFile(opened);
        if (renamed)
            std::filesystem::rename(input, name);
        else
            std::filesystem::create_hard_link(input, name);
        NewFile file;
        WriteNewFile(file, name, "new");
        GiveName(file, name, keep);
        EXPECT_EQ(TakeIoError(), OutputIsInputError);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ReadWholeFile(name), "the input's bytes");
        // The same inode shows that the input itself is back at the name, not a copy of its bytes.
        EXPECT_EQ(StatusOf(name).st_ino, keep.Inode);
        // After a rename the input has only the output's name; after a hard link it has both. The
        // refused new file adds no entry in either case.
        std::set<std::string> const left = renamed ? std::set<std::string>{ "output" } : std::set<std::string>{ "input", "output" };
        EXPECT_EQ(Entries(folder), left) << "the new file or a temporary name was left";
    }
}

TEST(GiveName, RemovesWhatAnEarlierExchangeLeftAndNothingElse)
{
    // A trim killed between the exchange of names and the removal of the old file left that old
    // file at the swap name of the file that took the name. Only such a file goes.
    enum class Left { File, SymbolicLink, SecondNameOfTheOutput, SecondNameOfTheKeptFile, Folder, NamedAfterAnother };
    // Removed tells whether the entry planted at the swap name must be gone once the new file has
    // taken the output's name.
    struct Case { char const* What; Left Kind; bool Removed; };
    Case const cases[] = {
        { "the old file", Left::File, true },
        { "an old symbolic link", Left::SymbolicLink, true },
        { "a second name of the file at the name", Left::SecondNameOfTheOutput, false },
        { "a second name of the input", Left::SecondNameOfTheKeptFile, false },
        { "a folder, which no exchange to a file's name leaves", Left::Folder, false },
        { "a file at the swap name of another file", Left::NamedAfterAnother, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const name = folder / "output";
        WriteWholeFile(name, "the output an exchange left");
        WriteWholeFile(folder / "input", "input");
        BlockFile opened;
        OpenForReading(opened, folder / "input");
        FileIdentity const keep = IdentityOf(opened);
        CloseBlockFile(opened);
        // The swap name is built from the inode of the file now at the output's name, which must
        // be read before GiveName replaces that file. The last case uses the input's inode
        // instead, so its leftover does not belong to this output.
        std::string const leftover = SwapName(folder, c.Kind == Left::NamedAfterAnother ? keep.Inode : StatusOf(name).st_ino);
        switch (c.Kind) {
        case Left::File: WriteWholeFile(leftover, "the old output"); break;
        // The link leads to the input, so removing it must take away the link alone; the input's
        // content is checked below.
        case Left::SymbolicLink: std::filesystem::create_symlink("input", leftover); break;
        case Left::SecondNameOfTheOutput: std::filesystem::create_hard_link(name, leftover); break;
        case Left::SecondNameOfTheKeptFile: std::filesystem::create_hard_link(folder / "input", leftover); break;
        case Left::Folder: std::filesystem::create_directory(leftover); break;
        case Left::NamedAfterAnother: WriteWholeFile(leftover, "another's"); break;
        }
        NewFile file;
        WriteNewFile(file, name, "new");
        GiveName(file, name, keep);
        EXPECT_EQ(TakeIoError(), 0);
        EXPECT_EQ(ReadWholeFile(name), "new");
        EXPECT_EQ(ReadWholeFile(folder / "input"), "input");
        // symlink_status looks at the entry itself. A check that follows links would judge the
        // symbolic link by its target, the input, and report that it still exists after its
        // removal.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(leftover)), !c.Removed);
        // Output and input make 2 entries; a leftover that has to stay makes 3.
        EXPECT_EQ(Entries(folder).size(), c.Removed ? 2u : 3u) << "a temporary name was left";
    }
}

TEST(CheckReplaceable, RefusesTheKeptFileByAnyName)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "a", "x");
    WriteWholeFile(folder / "b", "x");
    std::filesystem::create_symlink("a", folder / "link to a");
    std::filesystem::create_symlink("missing", folder / "dangling");
    std::filesystem::create_hard_link(folder / "a", folder / "second name of a");
    BlockFile file;
    OpenForReading(file, folder / "a");
    FileIdentity const a = IdentityOf(file);
    struct Case { std::string Name; int Error; };
    // A link to the input is refused although replacing the link would not touch the input. Names
    // with nothing behind them pass, even missing/x, whose folder does not exist:
    // CheckFolderTakesNewFile reports that with ENOENT. For a/x the walk meets a regular file
    // where a folder is needed, hence ENOTDIR.
    Case const cases[] = {
        { folder / "a", OutputIsInputError }, { folder / "link to a", OutputIsInputError },
        { folder / "second name of a", OutputIsInputError }, { folder / "b", 0 }, { folder / "dangling", 0 },
        { folder / "missing", 0 }, { folder / "missing/x", 0 },
        { folder / "a/x", ENOTDIR },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        CheckReplaceable(c.Name, a);
        EXPECT_EQ(TakeIoError(), c.Error);
    }
}

TEST(CheckReplaceable, RefusesAFileNoOneMayChangeOrOnlyAddTo)
{
    for (int const flag : { FS_IMMUTABLE_FL, FS_APPEND_FL }) {
        SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
        ScratchFolder folder;
        std::string const name = folder / "output";
        WriteWholeFile(name, "old");
        InodeFlag const held(name, flag);
        // Setting these flags takes a file system that has them and a privileged process; without
        // both there is nothing to test.
        if (!held.Set)
            GTEST_SKIP() << "the file system or the process cannot set the flag";
        // Linux refuses to rename over or remove a file with either flag, with EPERM, so the check
        // has to give that code before any work is done.
        CheckReplaceable(name, {});
        EXPECT_EQ(TakeIoError(), EPERM);
    }
}

// The reference is CreateNewFileBeside itself: the check must meet the error making the file meets.
TEST(CheckFolderTakesNewFile, MeetsWhatMakingTheFileWouldMeet)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "file", "x");
    std::filesystem::create_directory(folder / "sub");
    std::filesystem::create_directory(folder / "closed");
    std::filesystem::permissions(folder / "closed", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A read-only file system, where the machine lets a test mount one.
    std::filesystem::create_directory(folder / "read-only");
    // Mounting needs privileges an ordinary test run lacks. A failed mount is no test failure: the
    // EROFS case is then left out, and nothing is unmounted at the end.
    bool const mounted = ::mount("tmpfs", (folder / "read-only").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    struct Case { std::string Name; int Error; };
    std::vector<Case> cases = {
        { folder / "new", 0 },
        { folder / "sub/new", 0 },
        { folder / "missing/new", ENOENT },
        { folder / "file/new", ENOTDIR },
        // Root may write any folder whose permissions say no.
        { folder / "closed/new", ::geteuid() == 0 ? 0 : EACCES },
    };
    if (mounted)
        cases.push_back({ folder / "read-only/new", EROFS });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both calls get the same name in turn, with the code taken after each. The new file is
        // never named and goes at the end of the round.
        CheckFolderTakesNewFile(c.Name);
        EXPECT_EQ(TakeIoError(), c.Error);
        NewFile made;
        CreateNewFileBeside(made, c.Name, 0644);
        EXPECT_EQ(TakeIoError(), c.Error) << "the check and the making disagree";
    }
    // A mount does not end with the process that made it, so it has to be undone here.
    if (mounted)
        ::umount((folder / "read-only").c_str());
    std::filesystem::permissions(folder / "closed", std::filesystem::perms::owner_all);
}

namespace {

// The identity of the file at name now, as a scan that opened it would have taken it.
FileIdentity IdentityAt(std::string const& name)
{
    BlockFile opened;
    OpenForReading(opened, name);
    FileIdentity const identity = IdentityOf(opened);
    CloseBlockFile(opened);
    // Checks and clears the pending code in one step, so a failed open or identity shows here and
    // does not turn up in the caller's next check.
    EXPECT_EQ(TakeIoError(), 0);
    return identity;
}

} // namespace

TEST(GiveName, ReplacesTheInputInPlaceWithAllItHad)
{
    ScratchFolder folder;
    std::string const input = folder / "input";
    WriteWholeFile(input, "the input's bytes");
    // Root trimming another user's file in place: the user's, with what only root may set.
    bool const root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(input.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::setxattr(input.c_str(), "trusted.note", "root's", 6, 0), 0);
    }
    ASSERT_EQ(::chmod(input.c_str(), 0640), 0);
    ASSERT_EQ(Shell("setfacl -m u:daemon:r " + Quoted(input)), 0);
    if (::setxattr(input.c_str(), "user.note", "the user's", 10, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    std::optional<std::string> const acl = AttributeOf(input, "system.posix_acl_access");
    ASSERT_TRUE(acl);
    // A second name of the input is a file of its own once the input's name is given to another.
    std::filesystem::create_hard_link(input, folder / "second name");
    // Taken only after the attributes, the ACL and the second name are in place. Each of those
    // steps moves the input's change time, and with NameHolds::TheInput a later change would make
    // GiveName refuse with InputChangedError.
    FileIdentity const scanned = IdentityAt(input);

    NewFile file;
    WriteNewFile(file, input, "trimmed", 0600);
    // The last argument turns the rule round: without it, finding the scanned file at the name is
    // an error (OutputIsInputError); with it, finding anything else is.
    GiveName(file, input, scanned, NameHolds::TheInput);
    EXPECT_EQ(TakeIoError(), 0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadWholeFile(input), "trimmed");
    struct stat const status = StatusOf(input);
    // A different inode shows that the new file took the name and the old one was not rewritten.
    // That is why the second name still reads the old bytes below.
    EXPECT_NE(status.st_ino, scanned.Inode);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(AttributeOf(input, "system.posix_acl_access"), acl);
    EXPECT_EQ(AttributeOf(input, "user.note"), "the user's");
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
        EXPECT_EQ(AttributeOf(input, "trusted.note"), "root's");
    }
    EXPECT_EQ(ReadWholeFile(folder / "second name"), "the input's bytes");
    EXPECT_EQ(Entries(folder), (std::set<std::string>{ "input", "second name" })) << "a temporary name was left";
}

TEST(GiveName, ReplacesTheInputInPlaceOnlyWhileItIsThereUnchanged)
{
    // Another program at work on the input after it was scanned and before its name is given: the
    // new file must not take the name, and what the other program left there stays.
    enum class Change { Appended, RewrittenTimesPutBack, AttributeSet, PermissionsChanged, RenamedAway, ReplacedByAnother, LinkInItsPlace };
    // Left lists the entries expected at the end, so it also proves that the refused new file and
    // the swap name are gone.
    struct Case { char const* What; Change Kind; int Error; std::set<std::string> Left; };
    Case const cases[] = {
        { "a byte appended", Change::Appended, InputChangedError, { "input", "other" } },
        { "rewritten, its modification time put back", Change::RewrittenTimesPutBack, InputChangedError, { "input", "other" } },
        { "an extended attribute set: only its change time tells", Change::AttributeSet, InputChangedError, { "input", "other" } },
        { "its permissions changed", Change::PermissionsChanged, InputChangedError, { "input", "other" } },
        { "renamed away", Change::RenamedAway, InputChangedError, { "moved", "other" } },
        { "another file renamed over it", Change::ReplacedByAnother, InputChangedError, { "input" } },
        { "moved away, a link to it at its name", Change::LinkInItsPlace, InputIsLinkError, { "input", "moved", "other" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = folder / "input";
        WriteWholeFile(input, "the input's bytes");
        WriteWholeFile(folder / "other", "other's bytes");
        // The scan comes first, then the new file, then the change, the order in which another
        // program would get in the way of a running trim.
        FileIdentity const scanned = IdentityAt(input);
        NewFile file;
        WriteNewFile(file, input, "trimmed");
        // The clock moves on by more than a file system's time step.
        ::usleep(20000);
        std::string expected = "the input's bytes";
        switch (c.Kind) {
        case Change::Appended:
            // The addition also updates expected, so the file's 18 bytes and the later comparison
            // stay the same text.
            WriteWholeFile(input, expected += "!");
            break;
        case Change::RewrittenTimesPutBack: {
            expected = "THE INPUT'S BYTES";
            WriteWholeFile(input, expected);
            // Modified counts nanoseconds, split here into seconds and the rest: 1,500,000,000
            // becomes 1 second and 500,000,000 nanoseconds. UTIME_OMIT leaves the access time
            // alone. The new text has the same 17 bytes, so size and modification time both match
            // the scan, and only the change time, which this call cannot set back, differs.
            timespec const times[2] = { { 0, UTIME_OMIT }, { scanned.Modified / 1'000'000'000, scanned.Modified % 1'000'000'000 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
            break;
        }
        case Change::AttributeSet:
            if (::setxattr(input.c_str(), "user.note", "tagged", 6, 0) != 0)
                GTEST_SKIP() << "no user attributes on this file system";
            break;
        case Change::PermissionsChanged:
            ASSERT_EQ(::chmod(input.c_str(), 0600), 0);
            break;
        case Change::RenamedAway:
            std::filesystem::rename(input, folder / "moved");
            break;
        case Change::ReplacedByAnother:
            // The rename takes away the name other as well as the old input's only name, so input
            // is the one entry left.
            std::filesystem::rename(folder / "other", input);
            expected = "other's bytes";
            break;
        case Change::LinkInItsPlace:
            std::filesystem::rename(input, folder / "moved");
            // The link leads to the very file that was scanned. Following it would find the right
            // inode, so the entry itself has to be examined to give InputIsLinkError.
            std::filesystem::create_symlink("moved", input);
            break;
        }
        CheckReplaceable(input, scanned, NameHolds::TheInput);
        // Kept aside so that the code taken after GiveName is its own.
        int const checked = TakeIoError();
        GiveName(file, input, scanned, NameHolds::TheInput);
        EXPECT_EQ(TakeIoError(), c.Error);
        EXPECT_FALSE(file.IsOpen());
        // The check before the copy looks at which file is there, not at what became of it.
        bool const sameFile = c.Kind != Change::RenamedAway && c.Kind != Change::ReplacedByAnother && c.Kind != Change::LinkInItsPlace;
        // For the first four changes the check passes and only GiveName refuses. For the other
        // three the name no longer holds the scanned file, and both report the same code.
        EXPECT_EQ(checked, sameFile ? 0 : c.Error);
        if (c.Kind == Change::RenamedAway) {
            EXPECT_EQ(ReadWholeFile(folder / "moved"), expected);
        } else {
            // For the link case this reads through the link to moved, which still has the input's
            // bytes.
            EXPECT_EQ(ReadWholeFile(input), expected);
            EXPECT_EQ(std::filesystem::is_symlink(input), c.Kind == Change::LinkInItsPlace);
        }
        EXPECT_EQ(Entries(folder), c.Left) << "the new file or a temporary name was left";
    }
}

TEST(CheckReplaceable, InPlaceWantsTheInputItselfAtItsName)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "a", "x");
    WriteWholeFile(folder / "b", "x");
    std::filesystem::create_symlink("a", folder / "link to a");
    std::filesystem::create_hard_link(folder / "a", folder / "second name of a");
    // Taken after the hard link is made, so the identity matches the file as the checks below find
    // it.
    FileIdentity const a = IdentityAt(folder / "a");
    struct Case { std::string Name; int Error; };
    // A second name is the same file and passes, while a link to it does not. A free name, which
    // is fine for an ordinary output, is an error here because the input should be at it.
    Case const cases[] = {
        { folder / "a", 0 }, { folder / "second name of a", 0 }, { folder / "link to a", InputIsLinkError },
        { folder / "b", InputChangedError }, { folder / "missing", InputChangedError }, { folder / "a/x", ENOTDIR },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        CheckReplaceable(c.Name, a, NameHolds::TheInput);
        EXPECT_EQ(TakeIoError(), c.Error);
    }
}
