#include "platform/OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Names are tried with another random part when taken; this many takers at once is no accident.
constexpr int NameAttempts = 100;
// Freeing a file's blocks can keep its file system busy a while: 0.4 s a GiB on ext4 mounted with
// discard, which trims the freed blocks there and then. An old file this large is let go by a
// process of its own, below this it goes at once (a process costs about what 0.5 MB do).
constexpr off_t LetGoApartSize = 16 << 20;

// The signals whose default action ends the process and that come from outside it: sent by others
// (a terminal's Ctrl-C, a session's end, kill), or raised by a limit (SIGXFSZ, SIGXCPU) or a
// reader gone (SIGPIPE). A fault of the program's own (SIGSEGV, SIGBUS, SIGABRT ...) is left
// alone: its memory, the names below included, can no longer be trusted.
bool EndsTheProcess(int signal) noexcept
{
    switch (signal) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGTERM: case SIGUSR1: case SIGUSR2: case SIGPIPE:
    case SIGALRM: case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGIO: case SIGPWR:
        return true;
    default:
        return signal >= SIGRTMIN && signal <= SIGRTMAX;
    }
}

sigset_t EndingSignals() noexcept
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (EndsTheProcess(signal))
            sigaddset(&signals, signal);
    }
    return signals;
}

// Where a signal handler finds the temporary names to remove. A slot is written only by the thread
// of the new file it watches, and only while Held; the handler reads a name only once it has taken
// an Armed slot for itself, so no name it reads is ever half written.
enum SlotState : std::uint64_t {
    Free,     // no name
    Held,     // a step on the name is under way: a handler on another thread waits for its end
    Armed,    // a handler removes the name
    Removing, // a handler is removing the name; the process is ending
};

// A slot's state and, while Held, the thread that holds it, in one word that changes at once.
std::uint64_t HeldBy(pid_t thread) noexcept
{
    return static_cast<std::uint64_t>(thread) << 8 | Held;
}

SlotState StateOf(std::uint64_t word) noexcept
{
    return static_cast<SlotState>(word & 0xFF);
}

struct NameSlot {
    std::atomic<std::uint64_t> Word{ Free };
    std::atomic<NewFile const*> Owner{ nullptr }; // the file whose name it is
    char Path[PATH_MAX] {};
};

// A process has one or two new files at once (an output, the window's settings file).
NameSlot NameSlots[8];
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// A handler waits this long at most for a step under way on another thread (1 ms each).
constexpr int MostWaits = 5000;

extern "C" void RemoveTemporaryNamesAndEnd(int signal)
{
    int const savedErrno = errno;
    std::uint64_t const ownStep = HeldBy(::gettid());
    for (NameSlot& slot : NameSlots) {
        // A step on another thread (an exchange of names, say) is over in a moment, and that thread
        // holds the signals back meanwhile; this thread's own step cannot be waited for.
        std::uint64_t word = slot.Word.load(std::memory_order_acquire);
        for (int waited = 0; waited < MostWaits && StateOf(word) == Held && word != ownStep; ++waited) {
            timespec const pause{ 0, 1'000'000 };
            ::nanosleep(&pause, nullptr);
            word = slot.Word.load(std::memory_order_acquire);
        }
        std::uint64_t armed = Armed;
        if (slot.Word.compare_exchange_strong(armed, Removing, std::memory_order_acq_rel))
            ::unlink(slot.Path);
    }
    // SA_RESETHAND has put the default action back: raised again, the signal ends the process as
    // it would have, once this handler returns.
    ::raise(signal);
    errno = savedErrno;
}

// Installs the handler for each ending signal whose action is the default one; one that is ignored
// or handled otherwise (nohup's SIGHUP, a background job's SIGINT) stays so.
void CatchEndingSignals() noexcept
{
    static bool const caught = [] {
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryNamesAndEnd;
        action.sa_mask = EndingSignals();
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction current {};
            if (EndsTheProcess(signal) && ::sigaction(signal, nullptr, &current) == 0
                && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
                ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)caught;
}

NameSlot* SlotOf(NewFile const& file) noexcept
{
    for (NameSlot& slot : NameSlots) {
        if (StateOf(slot.Word.load(std::memory_order_acquire)) != Free && slot.Owner.load(std::memory_order_relaxed) == &file)
            return &slot;
    }
    return nullptr;
}

// Holds the slot of file's temporary name, taking a free one when it has none, and writes path
// there, "" for a name still to come. More temporary names at once than slots go unwatched.
void HoldName(NewFile const& file, std::string const& path) noexcept
{
    std::uint64_t const held = HeldBy(::gettid());
    NameSlot* slot = SlotOf(file);
    if (slot != nullptr) {
        std::uint64_t armed = Armed;
        if (!slot->Word.compare_exchange_strong(armed, held, std::memory_order_acq_rel) && StateOf(armed) == Removing) {
            // A handler on another thread is removing the name, and the process ends in a moment:
            // whatever this thread did now could leave a file behind.
            for (;;)
                ::pause();
        }
    } else {
        CatchEndingSignals();
        for (NameSlot& candidate : NameSlots) {
            std::uint64_t free = Free;
            if (candidate.Word.compare_exchange_strong(free, held, std::memory_order_acq_rel)) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr)
            return;
        slot->Owner.store(&file, std::memory_order_relaxed);
    }
    std::size_t const length = std::min(path.size(), sizeof slot->Path - 1);
    std::memcpy(slot->Path, path.data(), length);
    slot->Path[length] = '\0';
}

// Lets a handler remove file's temporary name, which holds nothing but the new file.
void ArmName(NewFile const& file) noexcept
{
    if (NameSlot* const slot = SlotOf(file))
        slot->Word.store(Armed, std::memory_order_release);
}

// file has no temporary name any more, or one that must stay.
void ReleaseName(NewFile const& file) noexcept
{
    if (NameSlot* const slot = SlotOf(file)) {
        slot->Owner.store(nullptr, std::memory_order_relaxed);
        slot->Word.store(Free, std::memory_order_release);
    }
}

// Holds the ending signals back from this thread: one arriving meanwhile is taken once the step is
// over. Other threads' handlers wait for a Held slot, so none acts in the middle of the step.
class SignalsHeld {
public:
    SignalsHeld() noexcept
    {
        sigset_t const held = EndingSignals();
        ::pthread_sigmask(SIG_BLOCK, &held, &Before);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
    SignalsHeld(SignalsHeld const&) = delete;
    SignalsHeld& operator=(SignalsHeld const&) = delete;

private:
    sigset_t Before {};
};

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

// The name through which the new file of that inode exchanges names with the file at name: after
// the exchange it holds the old file. Being the new file's own, it tells a later GiveName to name
// which file an exchange left behind there.
std::string SwapNameBeside(std::string const& name, ino_t inode)
{
    char part[17];
    std::snprintf(part, sizeof part, "%llx", static_cast<unsigned long long>(inode));
    return ParentFolder(name) + "/.palquin-swap-" + part;
}

// The /proc link of a descriptor: naming an unnamed file by its descriptor alone takes a
// privilege, naming it through this link does not.
std::string ProcLinkOf(BlockFile const& file)
{
    return "/proc/self/fd/" + std::to_string(file.Descriptor);
}

// Whatever the entry at name is, whether a new file may replace it; 0, or the error to refuse with.
int ReplaceableError(mode_t mode) noexcept
{
    if (S_ISREG(mode) || S_ISLNK(mode))
        return 0;
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}

bool IsFile(dev_t device, ino_t inode, FileIdentity const& file) noexcept
{
    return static_cast<std::uint64_t>(device) == file.Device && static_cast<std::uint64_t>(inode) == file.Inode;
}

// Extended attributes that are the old bytes' alone: they grant privileges (as a set-user-ID bit
// does) or vouch for the bytes, which the new file does not have.
bool BelongsToTheOldBytes(std::string_view attribute) noexcept
{
    return attribute == "security.capability" || attribute == "security.ima" || attribute == "security.evm";
}

// Copies the extended attributes of from (not followed, should it be a link) to the open file to,
// the ACL among them (system.posix_acl_access); each that cannot be read or set is left out.
// Returns 0 when every one was copied, else the error of the first that was not.
int CopyExtendedAttributes(char const* from, int to) noexcept
{
    try {
        std::vector<char> names;
        ssize_t listed = ::llistxattr(from, nullptr, 0);
        if (listed <= 0)
            return listed == 0 ? 0 : errno;
        names.resize(static_cast<std::size_t>(listed));
        // Fewer or more now than a moment ago (ERANGE): the file changed, and is left as it is.
        listed = ::llistxattr(from, names.data(), names.size());
        if (listed <= 0)
            return listed == 0 ? 0 : errno;
        std::vector<char> value;
        int error = 0;
        for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
            char const* const attribute = names.data() + at;
            at += std::strlen(attribute) + 1;
            if (BelongsToTheOldBytes(attribute))
                continue;
            ssize_t size = ::lgetxattr(from, attribute, nullptr, 0);
            if (size >= 0) {
                value.resize(static_cast<std::size_t>(size) + 1);
                size = ::lgetxattr(from, attribute, value.data(), value.size());
            }
            if (size < 0 || ::fsetxattr(to, attribute, value.data(), static_cast<std::size_t>(size), 0) != 0)
                error = error != 0 ? error : errno;
        }
        return error;
    } catch (std::bad_alloc const&) {
        // Left out, as an attribute that cannot be read.
        return ENOMEM;
    }
}

// TakeOverAttributes for a file already looked at: status is what lstat found at from. Returns 0
// when everything was taken over (or there was nothing to take), else the error of the first
// attribute that was not.
int TakeOverFrom(NewFile& file, std::string const& from, struct stat const& status) noexcept
{
    if (!S_ISREG(status.st_mode) || !file.IsOpen())
        return 0;
    int const descriptor = file.File.Descriptor;
    // The bits first: the ACL, set next, then puts in the group bits it holds.
    int error = ::fchmod(descriptor, status.st_mode & 0777) == 0 ? 0 : errno;
    if (int const copied = CopyExtendedAttributes(from.c_str(), descriptor); error == 0)
        error = copied;
    // The owner last, so that the process still owns the file for the steps before. One that may
    // not give the file away may still give it a group it belongs to.
    if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        error = error != 0 ? error : errno;
        ::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid);
    }
    return error;
}

// Whether the name holds exactly input, as identified when it was scanned: 0, or why not.
int InputStandsAt(std::string const& name, FileIdentity const& input, struct stat& status) noexcept
{
    if (::lstat(name.c_str(), &status) != 0)
        return errno == ENOENT ? InputChangedError : errno;
    if (S_ISLNK(status.st_mode))
        return InputIsLinkError;
    return IdentityOf(status) == input ? 0 : InputChangedError;
}

// Closes the new file: 0, or the error of the close. On Linux the descriptor is gone either way,
// and the error (EIO on NFS, say) means data that may never reach the disk. A file closed already
// gives 0.
int CloseNewFile(NewFile& file) noexcept
{
    if (!file.IsOpen())
        return 0;
    int const result = ::close(file.File.Descriptor);
    file.File.Descriptor = -1;
    return result != 0 && errno != EINTR ? errno : 0;
}

// file keeps no temporary name: its file is gone from it, or must stay there.
void ForgetTemporaryName(NewFile& file) noexcept
{
    file.TemporaryName.clear();
    ReleaseName(file);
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

// Removes the old file from its temporary name; 0, or the error. A name already gone was taken
// by another GiveName to the same name, as the leftover of this one.
int RemoveOld(char const* name, struct stat const& old) noexcept
{
    if (!S_ISREG(old.st_mode) || old.st_size < LetGoApartSize)
        return ::unlink(name) == 0 || errno == ENOENT ? 0 : errno;
    // Held open, the file outlives its name, and freeing it waits for the last hold to go.
    int const held = ::open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    int const error = ::unlink(name) == 0 || errno == ENOENT ? 0 : errno;
    if (held >= 0) {
        if (error == 0)
            LetGo(held);
        else
            ::close(held);
    }
    return error;
}

// Removes what the exchange put at the temporary name: 0, or the error that puts it back.
int RemoveSwappedOut(char const* from, FileIdentity const& input, NameHolds holds) noexcept
{
    struct stat old {};
    if (::lstat(from, &old) != 0)
        return errno == ENOENT ? 0 : errno; // gone: another GiveName to the name took it as its leftover
    if (holds == NameHolds::TheInput) {
        // The exchange moved the change time; nothing else may have moved.
        FileIdentity swapped = IdentityOf(old);
        swapped.Changed = input.Changed;
        if (swapped != input)
            return InputChangedError;
    } else if (IsFile(old.st_dev, old.st_ino, input)) {
        return OutputIsInputError; // renamed to the name since it was last looked at
    }
    if (int const error = ReplaceableError(old.st_mode))
        return error;
    return RemoveOld(from, old);
}

// Removes what an earlier exchange to name left at the swap name of the file at name (the process
// ended by SIGKILL before removing it): only a regular file or link there, on the same device,
// that is neither that file nor input. Anything else is left alone, and no error is recorded.
void RemoveLeftover(std::string const& name, struct stat const& at, FileIdentity const& input) noexcept
{
    if (!S_ISREG(at.st_mode))
        return;
    std::string const leftover = SwapNameBeside(name, at.st_ino);
    struct statx found {};
    if (::statx(AT_FDCWD, leftover.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &found) != 0)
        return;
    dev_t const device = makedev(found.stx_dev_major, found.stx_dev_minor);
    if (device != at.st_dev || found.stx_ino == at.st_ino || IsFile(device, found.stx_ino, input)
        || (!S_ISREG(found.stx_mode) && !S_ISLNK(found.stx_mode)))
        return;
    ::unlink(leftover.c_str());
}

// The new file, still open, takes the swap name of its inode, so that an exchange that is never
// finished leaves a file a later GiveName knows. Where that name is taken (a leftover of a file
// that had this inode before), or the inode cannot be read, it keeps or takes a random name.
// False, with the error pending, when the unnamed file can take no name at all.
bool TakeSwapName(NewFile& file, std::string const& name) noexcept
{
    struct stat own {};
    std::string swap = ::fstat(file.File.Descriptor, &own) == 0 ? SwapNameBeside(name, own.st_ino) : std::string();
    if (!file.TemporaryName.empty()) {
        if (!swap.empty()
            && ::renameat2(AT_FDCWD, file.TemporaryName.c_str(), AT_FDCWD, swap.c_str(), RENAME_NOREPLACE) == 0)
            file.TemporaryName = std::move(swap);
        return true;
    }
    std::string const link = ProcLinkOf(file.File);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::string temporary = swap.empty() || attempt > 0 ? TemporaryNameBeside(name) : swap;
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file.TemporaryName = std::move(temporary);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    RecordIoError(errno);
    return false;
}

// Moves the file at its temporary name to name, and closes it. Exchanging the two names first,
// then removing the old file, does not make ext4 force the new data out to disk, as a rename over
// an existing file does (3.4 to 11 times the cost of writing a fresh 1 GiB file, against 1.66).
// The exchange is the first step after the file took its temporary name, so that a SIGKILL finds
// the least time between the two; the file is closed right after it, while the old entry can
// still come back. It comes back whenever anything after the exchange fails, and so does input,
// should it be what the exchange took away when another file was expected there, or should it
// not be when input was.
void MoveOver(NewFile& file, std::string const& name, FileIdentity const& input, NameHolds holds) noexcept
{
    char const* const from = file.TemporaryName.c_str();
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        // The input replaced is looked at whole once more, the change time included, as late as
        // can be: after the exchange, its change time is the exchange's.
        struct stat at {};
        if (int const error = holds == NameHolds::TheInput ? InputStandsAt(name, input, at) : 0) {
            RecordIoError(error);
            break;
        }
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) {
            int error = CloseNewFile(file);
            if (error == 0)
                error = RemoveSwappedOut(from, input, holds);
            if (error == 0) {
                ForgetTemporaryName(file);
                return;
            }
            RecordIoError(error);
            // Should the way back fail, the temporary name holds the old file: it must stay.
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0) {
                ForgetTemporaryName(file);
                return;
            }
            break;
        }
        if (errno == ENOENT && holds == NameHolds::TheInput) {
            // The input left its name a moment ago: the name is not the trim's to take.
            RecordIoError(InputChangedError);
            break;
        }
        if (errno == ENOENT) {
            // Nothing at the name (any more): take it unless something came meanwhile.
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
                ForgetTemporaryName(file);
                if (int const error = CloseNewFile(file)) {
                    ::unlink(name.c_str());
                    RecordIoError(error);
                }
                return;
            }
            if (errno == EEXIST)
                continue;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // No exchange here (NFS, some FUSE file systems): a plain rename replaces the file just
            // as atomically, only without a way back, so the file is closed before.
            int const error = CloseNewFile(file);
            if (error == 0 && ::rename(from, name.c_str()) == 0) {
                ForgetTemporaryName(file);
                return;
            }
            // A folder at the name is refused by the rename itself.
            RecordIoError(error != 0 ? error : errno);
            break;
        }
        RecordIoError(errno);
        break;
    }
    ::unlink(from);
    ForgetTemporaryName(file);
    DiscardNewFile(file);
}

// GiveName with the ending signals held back and the temporary name's slot held.
void NameNewFile(NewFile& file, std::string const& name, FileIdentity const& input, NameHolds holds) noexcept
{
    bool const inPlace = holds == NameHolds::TheInput;
    // The input replaced in place is always at the name: there is no empty name to link to.
    if (file.TemporaryName.empty() && !inPlace) {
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
    }
    // Something may be there: the file takes over what a file there had, and an earlier
    // exchange's leftover goes; then the file takes a temporary name and is moved over from there.
    // The input replaced in place must be there, and hand over all it had.
    struct stat old {};
    int error = inPlace ? InputStandsAt(name, input, old) : ::lstat(name.c_str(), &old) == 0 ? 0 : errno;
    if (error == 0 && TakeOverFrom(file, name, old) != 0 && inPlace) {
        // An attribute that went or changed while it was read is the input changed, not one the
        // new file could not take.
        error = InputStandsAt(name, input, old);
        error = error != 0 ? error : AttributesNotKeptError;
    }
    if (error == 0)
        RemoveLeftover(name, old, input);
    if (inPlace && error != 0) {
        RecordIoError(error);
        DiscardNewFile(file);
        return;
    }
    if (!TakeSwapName(file, name)) {
        DiscardNewFile(file);
        return;
    }
    MoveOver(file, name, input, holds);
}

} // namespace

NewFile::~NewFile()
{
    DiscardNewFile(*this);
}

void CheckReplaceable(std::string const& name, FileIdentity const& input, NameHolds holds) noexcept
{
    bool const inPlace = holds == NameHolds::TheInput;
    struct statx status {};
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &status) != 0) {
        if (errno != ENOENT || inPlace)
            RecordIoError(errno == ENOENT ? InputChangedError : errno);
        return;
    }
    if (inPlace && S_ISLNK(status.stx_mode)) {
        RecordIoError(InputIsLinkError);
        return;
    }
    if (int const error = ReplaceableError(status.stx_mode)) {
        RecordIoError(error);
        return;
    }
    bool const isInput = IsFile(makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, input);
    if (inPlace && !isInput) {
        RecordIoError(InputChangedError);
        return;
    }
    struct stat target {};
    if (!inPlace && (isInput
        || (S_ISLNK(status.stx_mode) && ::stat(name.c_str(), &target) == 0 && IsFile(target.st_dev, target.st_ino, input)))) {
        RecordIoError(OutputIsInputError);
        return;
    }
    if (!S_ISREG(status.stx_mode))
        return;
    // A file its owner keeps from being written is not replaced either, as it is not rewritten;
    // nor one that no one may change (immutable) or only add to (append-only), which the file
    // system also refuses to rename.
    if ((status.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) {
        RecordIoError(EPERM);
        return;
    }
    if (::access(name.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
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
    auto const mode = static_cast<mode_t>(permissions & 0777);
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
    // The name is watched from before it exists, so that no signal finds it unwatched.
    SignalsHeld const held;
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        std::string temporary = TemporaryNameBeside(name);
        HoldName(file, temporary);
        int descriptor;
        do {
            descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0) {
            file.File.Descriptor = descriptor;
            file.TemporaryName = std::move(temporary);
            // Made with O_EXCL, the name holds nothing but the new file.
            ArmName(file);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    RecordIoError(errno);
    ReleaseName(file);
}

void TakeOverAttributes(NewFile& file, std::string const& from) noexcept
{
    struct stat status {};
    if (::lstat(from.c_str(), &status) == 0)
        TakeOverFrom(file, from, status);
}

void GiveName(NewFile& file, std::string const& name, FileIdentity const& input, NameHolds holds) noexcept
{
    if (!file.IsOpen()) {
        RecordIoError(NotOpenError);
        return;
    }
    // The whole step is one for the signals: a handler on another thread waits for its end, when
    // the file has its name or is gone, and finds nothing left to remove.
    SignalsHeld const held;
    HoldName(file, file.TemporaryName);
    NameNewFile(file, name, input, holds);
    ReleaseName(file);
}

void DiscardNewFile(NewFile& file) noexcept
{
    if (!file.TemporaryName.empty()) {
        SignalsHeld const held;
        HoldName(file, file.TemporaryName);
        ::unlink(file.TemporaryName.c_str());
        ForgetTemporaryName(file);
    }
    if (file.File.IsOpen()) {
        ::close(file.File.Descriptor);
        file.File.Descriptor = -1;
    }
}

} // namespace platform
