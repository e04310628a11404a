#include "platform/OutputFile.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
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
    case Before::LargeFile: // sparse: no disk space taken
        WriteWholeFile(name, "");
        std::filesystem::resize_file(name, 64 << 20);
        break;
    case Before::SymbolicLink: std::filesystem::create_symlink(other, name); break;
    case Before::DanglingLink: std::filesystem::create_symlink("missing", name); break;
    case Before::HardLink: std::filesystem::create_hard_link(other, name); break;
    case Before::Folder: std::filesystem::create_directory(name); break;
    case Before::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); break;
    }
}

// A new file holding bytes, not named yet.
void WriteNewFile(NewFile& file, std::string const& name, std::string const& bytes, unsigned permissions = 0666)
{
    CreateNewFileBeside(file, name, permissions);
    ASSERT_EQ(TakeIoError(), 0);
    ASSERT_EQ(WriteBlock(file.File, bytes.data(), bytes.size()), bytes.size());
}

} // namespace

TEST(GiveName, ReplacesAFileOrLinkWholeAndNeverWritesThroughIt)
{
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
        EXPECT_FALSE(std::filesystem::is_symlink(name));
        EXPECT_EQ(ReadWholeFile(name), "new");
        EXPECT_EQ(ReadWholeFile(other), "other's bytes");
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
        Place(c.Kind, name, "");
        CheckReplaceable(name, {});
        EXPECT_EQ(TakeIoError(), c.Error);
        GiveName(file, name);
        EXPECT_EQ(TakeIoError(), c.Error);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(std::filesystem::is_directory(name), c.Kind == Before::Folder);
        EXPECT_EQ(std::filesystem::is_fifo(name), c.Kind == Before::Fifo);
        EXPECT_EQ(Entries(folder), std::set<std::string>{ "output" }) << "the new file or a temporary name was left";
    }
}

TEST(NewFile, VanishesUnlessNamed)
{
    ScratchFolder folder;
    {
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
    GiveName(file, folder / "output");
    EXPECT_EQ(TakeIoError(), NotOpenError);
    EXPECT_TRUE(Entries(folder).empty());
}

TEST(NewFile, HasThePermissionsAskedForLessTheUmask)
{
    ScratchFolder folder;
    mode_t const umask = ::umask(022);
    NewFile file;
    WriteNewFile(file, folder / "output", "new", 0666);
    GiveName(file, folder / "output");
    WriteNewFile(file, folder / "private", "new", 0600);
    GiveName(file, folder / "private");
    ::umask(umask);
    EXPECT_EQ(TakeIoError(), 0);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(folder / "output").permissions(),
              perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    EXPECT_EQ(std::filesystem::status(folder / "private").permissions(), perms::owner_read | perms::owner_write);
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
        CheckFolderTakesNewFile(c.Name);
        EXPECT_EQ(TakeIoError(), c.Error);
        NewFile made;
        CreateNewFileBeside(made, c.Name, 0644);
        EXPECT_EQ(TakeIoError(), c.Error) << "the check and the making disagree";
    }
    if (mounted)
        ::umount((folder / "read-only").c_str());
    std::filesystem::permissions(folder / "closed", std::filesystem::perms::owner_all);
}
