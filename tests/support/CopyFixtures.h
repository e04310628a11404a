#pragma once

#include "tests/support/ScratchFolder.h"

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>

// The size of PatternedInput's file: four and a half blocks.
inline constexpr std::int64_t PatternedInputSize = 300000;

// Writes PatternedInputSize bytes that differ from block to block and from the block buffer's
// 0xFF fill, so a stale or misplaced block shows; returns the file's name.
std::string PatternedInput(ScratchFolder const& folder, std::string const& name = "clip.mp3");

// The bytes of a frame between two markers in FrameStream.
inline constexpr std::int64_t FrameStreamFrameBytes = 417;
// size bytes of frames: FF FB 90 64 every 417 bytes from offset 0, and between them bytes that are
// never 0xFF, so they add no marker, and differ from block to block, so a misplaced byte shows.
std::string FrameStream(std::int64_t size);

// Both files of the trim closed and no file error left pending.
void ExpectBothClosed();

struct CutPoints;
// Cut points in the file of that name as it is now, as a scan of it would give them.
CutPoints CutsIn(std::string const& fileName, std::int64_t startCut, std::int64_t endCut);

// The names in a folder.
std::set<std::string> Entries(ScratchFolder const& folder);

// An inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL: chattr +i, +a) on a file for as long as this
// lives, taken off again so that the scratch folder can be removed. Set is false where the file
// system has no such flag or the process may not set it (it takes CAP_LINUX_IMMUTABLE).
class InodeFlag {
public:
    InodeFlag(std::string fileName, int flag);
    ~InodeFlag();
    InodeFlag(InodeFlag const&) = delete;
    InodeFlag& operator=(InodeFlag const&) = delete;

    bool Set = false;

private:
    std::string FileName;
    int Flag;
};

// What a file trimmed in place keeps: its owner, group, permissions, ACL and one extended
// attribute, user.note. Inode is the file's own, which tells the input from its replacement, and
// is not compared.
struct FileAttributes {
    unsigned Owner = 0;
    unsigned Group = 0;
    unsigned Permissions = 0;
    std::string Acl;  // system.posix_acl_access as the file system holds it
    std::string Note; // user.note
    std::uint64_t Inode = 0;
    bool operator==(FileAttributes const& other) const;
};
std::ostream& operator<<(std::ostream& out, FileAttributes const& attributes);

FileAttributes AttributesOf(std::string const& fileName);

// Gives a file attributes of its own, as a trim in place must keep them: another user's (nobody's,
// 65534, when the test runs as root), mode 0640, an ACL that lets daemon read it, and user.note
// "kept" where the file system takes user attributes.
void GiveOwnAttributes(std::string const& fileName);
