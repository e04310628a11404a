#include "platform/OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

// Names are tried with another random part when taken; this many takers at once is no accident.
constexpr int NameAttempts = 100;
// Freeing a file's blocks can keep its file system busy a while: 0.4 s a GiB on ext4 mounted with
// discard, which trims the freed blocks there and then. An old file this large is let go by a
// process of its own, below this it goes at once (a process costs about what 0.5 MB do).
constexpr off_t LetGoApartSize = 16 << 20;

std::string ParentFolder(std::string const& name)
{
    std::size_t const slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// A name in the folder of name that nothing else uses: short, so that it fits wherever name does.
std::string TemporaryNameBeside(std::string const& name)
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        random = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(::getpid());
    }
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random));
    return ParentFolder(name) + "/.palquin-" + part;
}

// The /proc link of a descriptor: naming an unnamed file by its descriptor alone takes a
// privilege, naming it through this link does not.
std::string ProcLinkOf(BlockFile const& file)
{
    return "/proc/self/fd/" + std::to_string(file.Descriptor);
}

// Whatever the entry at name is, whether a new file may replace it; 0, or the error to refuse with.
int ReplaceableError(struct stat const& status) noexcept
{
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
        return 0;
    return S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
}

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back from this thread while the name changes hands:
// one arriving then is taken once the step is over, and finds no temporary name to leave behind.
class SignalsHeld {
public:
    SignalsHeld() noexcept
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
            sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &Before);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;

private:
    sigset_t Before {};
};

// Closes the new file: 0, or the error of the close. On Linux the descriptor is gone either way,
// and the error (EIO on NFS, say) means data that may never reach the disk.
int CloseNewFile(NewFile& file) noexcept
{
    int const result = ::close(file.File.Descriptor);
    file.File.Descriptor = -1;
    return result != 0 && errno != EINTR ? errno : 0;
}

// Drops the last hold on a file no name leads to any more, in a short-lived process of its own
// that keeps nothing else open: the caller goes on while the file system frees the file.
void LetGo(int descriptor) noexcept
{
    pid_t const child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls here. The grandchild, which nobody waits for, frees the file.
        if (::fork() == 0)
            ::close_range(0, ~0U, 0);
        ::_exit(0);
    }
    ::close(descriptor);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

// Removes the old file from its temporary name; 0, or the error.
int RemoveOld(char const* name, struct stat const& old) noexcept
{
    if (!S_ISREG(old.st_mode) || old.st_size < LetGoApartSize)
        return ::unlink(name) == 0 ? 0 : errno;
    // Held open, the file outlives its name, and freeing it waits for the last hold to go.
    int const held = ::open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int const error = ::unlink(name) == 0 ? 0 : errno;
    if (held >= 0) {
        if (error == 0)
            LetGo(held);
        else
            ::close(held);
    }
    return error;
}

// Moves the closed file at its temporary name to name. Exchanging the two names first, then
// removing the old file, does not make ext4 force the new data out to disk, as a rename over an
// existing file does (3.4 to 11 times the cost of writing a fresh 1 GiB file, against 1.66).
// The old entry comes back whenever anything after the exchange fails.
void MoveOver(NewFile& file, std::string const& name) noexcept
{
    char const* const from = file.TemporaryName.c_str();
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) {
            // The temporary name now holds what was at the name.
            struct stat old {};
            int error = ::lstat(from, &old) != 0 ? errno : ReplaceableError(old);
            if (error == 0)
                error = RemoveOld(from, old);
            if (error == 0) {
                file.TemporaryName.clear();
                return;
            }
            RecordIoError(error);
            // Should the way back fail, the temporary name holds the old file: it must stay.
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0) {
                file.TemporaryName.clear();
                return;
            }
            break;
        }
        if (errno == ENOENT) {
            // Nothing at the name (any more): take it unless something came meanwhile.
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
                file.TemporaryName.clear();
                return;
            }
            if (errno == EEXIST)
                continue;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // No exchange here (NFS, some FUSE file systems): a plain rename replaces the file just
            // as atomically, only without a way back. It refuses a folder at the name itself.
            if (::rename(from, name.c_str()) == 0) {
                file.TemporaryName.clear();
                return;
            }
            RecordIoError(errno);
            break;
        }
        RecordIoError(errno);
        break;
    }
    ::unlink(from);
    file.TemporaryName.clear();
}

} // namespace

NewFile::~NewFile()
{
    DiscardNewFile(*this);
}

void CheckReplaceable(std::string const& name, FileIdentity const& keep) noexcept
{
    auto const isKept = [&](struct stat const& status) {
        return static_cast<std::uint64_t>(status.st_dev) == keep.Device && static_cast<std::uint64_t>(status.st_ino) == keep.Inode;
    };
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) {
        if (errno != ENOENT)
            RecordIoError(errno);
        return;
    }
    if (int const error = ReplaceableError(status)) {
        RecordIoError(error);
        return;
    }
    struct stat target {};
    if (isKept(status) || (S_ISLNK(status.st_mode) && ::stat(name.c_str(), &target) == 0 && isKept(target))) {
        RecordIoError(OutputIsInputError);
        return;
    }
    // A file its owner keeps from being written is not replaced either, as it is not rewritten.
    if (S_ISREG(status.st_mode) && ::access(name.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS))
        RecordIoError(errno);
}

unsigned PermissionsAt(std::string const& name, unsigned otherwise) noexcept
{
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return otherwise;
    return static_cast<unsigned>(status.st_mode & 07777);
}

void CheckFolderTakesNewFile(std::string const& name) noexcept
{
    std::string const folder = ParentFolder(name);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        RecordIoError(errno);
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        RecordIoError(ENOTDIR);
        return;
    }
    // The effective ids decide, as they do for the file the copy makes.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        RecordIoError(errno);
}

bool IsFolder(std::string const& name) noexcept
{
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CreateNewFileBeside(NewFile& file, std::string const& name, unsigned permissions) noexcept
{
    DiscardNewFile(file);
    auto const mode = static_cast<mode_t>(permissions & 07777);
    // Without /proc an unnamed file could not be named later.
    if (::access("/proc/self/fd", F_OK) == 0) {
        int descriptor;
        do {
            descriptor = ::open(ParentFolder(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        } while (descriptor < 0 && errno == EINTR); // interrupted before opening: try again
        if (descriptor >= 0) {
            file.File.Descriptor = descriptor;
            return;
        }
        // EOPNOTSUPP: a file system without unnamed files (NFS, many FUSE ones); EISDIR: a kernel
        // before 3.11, which reads O_TMPFILE as O_DIRECTORY. Every other error is the folder's.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            RecordIoError(errno);
            return;
        }
    }
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::string temporary = TemporaryNameBeside(name);
        int descriptor;
        do {
            descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0) {
            file.File.Descriptor = descriptor;
            file.TemporaryName = std::move(temporary);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    RecordIoError(errno);
}

void GiveName(NewFile& file, std::string const& name) noexcept
{
    if (!file.IsOpen()) {
        RecordIoError(NotOpenError);
        return;
    }
    SignalsHeld const held;
    if (file.TemporaryName.empty()) {
        std::string const link = ProcLinkOf(file.File);
        // Where nothing is at the name, the link itself is the one step.
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (int const error = CloseNewFile(file)) {
                ::unlink(name.c_str());
                RecordIoError(error);
            }
            return;
        }
        if (errno != EEXIST) {
            RecordIoError(errno);
            DiscardNewFile(file);
            return;
        }
        // Something is there: the file takes a temporary name and is moved over it from there.
        for (int attempt = 0; attempt < NameAttempts && file.TemporaryName.empty(); ++attempt) {
            std::string temporary = TemporaryNameBeside(name);
            if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
                file.TemporaryName = std::move(temporary);
            else if (errno != EEXIST)
                break;
        }
        if (file.TemporaryName.empty()) {
            RecordIoError(errno);
            DiscardNewFile(file);
            return;
        }
    }
    if (int const error = CloseNewFile(file)) {
        RecordIoError(error);
        DiscardNewFile(file);
        return;
    }
    MoveOver(file, name);
}

void DiscardNewFile(NewFile& file) noexcept
{
    if (!file.TemporaryName.empty()) {
        ::unlink(file.TemporaryName.c_str());
        file.TemporaryName.clear();
    }
    if (file.File.IsOpen()) {
        ::close(file.File.Descriptor);
        file.File.Descriptor = -1;
    }
}

} // namespace platform
