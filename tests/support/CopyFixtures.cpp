/*
 * Builds the input files and byte streams that copy tests start from, and reads back the state
 * they check afterwards: open files, folder entries and file attributes. The contents follow fixed
 * formulas, so a test can tell where a byte came from. Problems met while preparing or reading
 * attributes are mostly reported as test failures, while inode flags and extended attributes,
 * which a file system may lack, are tried without one.
 */
#include "tests/support/CopyFixtures.h"

#include "tests/support/Shell.h"

#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/ioctl.h>
#include <unistd.h>

std::string PatternedInput(ScratchFolder const& folder, std::string const& name)
{
    std::string content(static_cast<std::size_t>(PatternedInputSize), '\0');
    // Values stay at 250 or below, so 0xFF cannot occur. The second term shifts the pattern by
    // block: block 0 starts with 0 and block 1 with (65536 * 7 + 1) % 251 = 176.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + i / 65536) % 251);
    std::string const fileName = folder / name;
    WriteWholeFile(fileName, content);
    return fileName;
}

std::string FrameStream(std::int64_t size)
{
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t at = 0; at < content.size(); ++at)
        content[at] = static_cast<char>((at * 7 + at / 65536) % 251);
    // A marker is written only where all four bytes fit, so the stream keeps its size. With 420
    // bytes, the one due at 417 would end at 421 and is left out.
    for (std::size_t at = 0; at + 4 <= content.size(); at += FrameStreamFrameBytes)
        content.replace(at, 4, "\xFF\xFB\x90\x64");
    return content;
}

void ExpectBothClosed()
{
    EXPECT_FALSE(SourceFile.IsOpen());
    EXPECT_FALSE(TrimmedFile.IsOpen());
    EXPECT_EQ(platform::TakeIoError(), 0);
}

CutPoints CutsIn(std::string const& fileName, std::int64_t startCut, std::int64_t endCut)
{
    platform::BlockFile file;
    platform::OpenForReading(file, fileName);
    CutPoints cuts{ startCut, endCut, platform::IdentityOf(file) };
    platform::CloseBlockFile(file);
    // Drops an error from opening or closing, so that it is not blamed on the code under test.
    platform::TakeIoError();
    return cuts;
}

std::set<std::string> Entries(ScratchFolder const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder.Path()))
        names.insert(entry.path().filename().string());
    return names;
}

namespace {

// Puts the flag on or off; false when the file system or the process refuses.
bool ChangeInodeFlag(std::string const& fileName, int flag, bool on)
{
    // Read access is enough to change flags, and it is needed: an immutable file cannot be opened
    // for writing, so its flag could not be taken off again.
    int const descriptor = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    bool changed = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
        // The call below replaces the whole set of flags, so the others are read first and passed
        // back unchanged.
        flags = on ? flags | flag : flags & ~flag;
        changed = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return changed;
}

} // namespace

InodeFlag::InodeFlag(std::string fileName, int flag) : FileName(std::move(fileName)), Flag(flag)
{
    Set = ChangeInodeFlag(FileName, Flag, true);
}

InodeFlag::~InodeFlag()
{
    // Where setting the flag failed there is nothing to undo.
    if (Set)
        ChangeInodeFlag(FileName, Flag, false);
}

namespace {

std::string AttributeOf(std::string const& fileName, char const* attribute)
{
    char value[256];
    ssize_t const size = ::lgetxattr(fileName.c_str(), attribute, value, sizeof value);
    // A missing attribute, an empty one and one longer than the 256 bytes all come out as an empty
    // string.
    return size < 0 ? "" : std::string(value, static_cast<std::size_t>(size));
}

} // namespace

bool FileAttributes::operator==(FileAttributes const& other) const
{
    return Owner == other.Owner && Group == other.Group && Permissions == other.Permissions && Acl == other.Acl
        && Note == other.Note;
}

std::ostream& operator<<(std::ostream& out, FileAttributes const& attributes)
{
    return out << attributes.Owner << ':' << attributes.Group << ' ' << std::oct << attributes.Permissions << std::dec
               << ", ACL of " << attributes.Acl.size() << " bytes, note \"" << attributes.Note << '"';
}

FileAttributes AttributesOf(std::string const& fileName)
{
    struct stat status {};
    EXPECT_EQ(::lstat(fileName.c_str(), &status), 0) << fileName;
    // The mask removes the file type from the mode: 0100640 becomes 0640.
    return { status.st_uid, status.st_gid, static_cast<unsigned>(status.st_mode & 07777),
             AttributeOf(fileName, "system.posix_acl_access"), AttributeOf(fileName, "user.note"), status.st_ino };
}

void GiveOwnAttributes(std::string const& fileName)
{
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(fileName.c_str(), 65534, 65534), 0);
    }
    // Comes before the ACL, because on a file with an ACL chmod changes the ACL's mask through the
    // group bits. Adding daemon with read access leaves the mode at 0640.
    EXPECT_EQ(::chmod(fileName.c_str(), 0640), 0);
    EXPECT_EQ(Shell("setfacl -m u:daemon:r " + Quoted(fileName)), 0);
    ::setxattr(fileName.c_str(), "user.note", "kept", 4, 0);
}
