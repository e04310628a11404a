#include "platform/OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <utility>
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

// The ReportOwed span, in one word that changes at once: no span, a span open, a file named in it,
// or a file named and the signal (above the low byte) that waits for the span's end.
enum SpanState : int { NoSpan, SpanOpen, NameGiven, SignalWaits };
std::atomic<int> ReportSpan{ NoSpan };
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RemoveTemporaryNamesAndEnd(int signal);

// The handler's action: every ending signal held back while it runs, its own default put back
// once it is called.
struct sigaction HandlerAction() noexcept
{
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryNamesAndEnd;
    action.sa_mask = EndingSignals();
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    return action;
}

// Lets the signal wait for the end of the span, where a file named in it is still owed its
// report; false when none is.
bool WaitForReport(int signal) noexcept
{
    int span = ReportSpan.load(std::memory_order_acquire);
    while ((span & 0xFF) == NameGiven || (span & 0xFF) == SignalWaits) {
        // The first signal is the one the process ends by.
        int const waiting = (span & 0xFF) == SignalWaits ? span : signal << 8 | SignalWaits;
        if (ReportSpan.compare_exchange_weak(span, waiting, std::memory_order_acq_rel)) {
            struct sigaction const action = HandlerAction();
            ::sigaction(signal, &action, nullptr); // SA_RESETHAND took it away
            return true;
        }
    }
    return false;
}

extern "C" void RemoveTemporaryNamesAndEnd(int signal)
{
    int const savedErrno = errno;
    std::uint64_t const ownStep = HeldBy(::gettid());
    // A step on another thread (an exchange of names, say) is over in a moment, and that thread
    // holds the signals back meanwhile; this thread's own step cannot be waited for.
    for (NameSlot& slot : NameSlots) {
        std::uint64_t word = slot.Word.load(std::memory_order_acquire);
        for (int waited = 0; waited < MostWaits && StateOf(word) == Held && word != ownStep; ++waited) {
            timespec const pause{ 0, 1'000'000 };
            ::nanosleep(&pause, nullptr);
            word = slot.Word.load(std::memory_order_acquire);
        }
    }
    if (WaitForReport(signal)) {
        errno = savedErrno;
        return;
    }
    for (NameSlot& slot : NameSlots) {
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
        struct sigaction const action = HandlerAction();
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

// The names of the extended attributes of the file at path (not followed, should it be a link),
// or with path null of the open file descriptor, one after another, each ending in a NUL; 0, or
// the error.
int ListAttributes(char const* path, int descriptor, std::vector<char>& names)
{
    auto const list = [&](char* into, std::size_t size) {
        return path != nullptr ? ::llistxattr(path, into, size) : ::flistxattr(descriptor, into, size);
    };
    names.clear();
    ssize_t listed = list(nullptr, 0);
    if (listed <= 0)
        return listed == 0 ? 0 : errno;
    names.resize(static_cast<std::size_t>(listed));
    // Fewer or more now than a moment ago (ERANGE): the file changed, and is left as it is.
    listed = list(names.data(), names.size());
    if (listed < 0)
        return errno;
    names.resize(static_cast<std::size_t>(listed));
    return 0;
}

bool Lists(std::vector<char> const& names, std::string_view attribute) noexcept
{
    for (std::size_t at = 0; at < names.size();) {
        std::string_view const name(names.data() + at);
        if (name == attribute)
            return true;
        at += name.size() + 1;
    }
    return false;
}

// Gives the open file to exactly the extended attributes of from (not followed, should it be a
// link), its ACL among them (system.posix_acl_access): each of from's is copied, and each the new
// file got from its folder that from lacks (a default ACL's) is removed, but for the security
// labels the system gives a new file. Each that cannot be read, set or removed is left as it is.
// Returns 0 when all went, else the error of the first that did not.
int CopyExtendedAttributes(char const* from, int to) noexcept
{
    try {
        std::vector<char> names;
        std::vector<char> own;
        if (int const error = ListAttributes(from, -1, names))
            return error;
        int error = ListAttributes(nullptr, to, own);
        for (std::size_t at = 0; at < own.size();) {
            std::string_view const attribute(own.data() + at);
            at += attribute.size() + 1;
            if (!Lists(names, attribute) && !attribute.starts_with("security.")
                && ::fremovexattr(to, attribute.data()) != 0 && errno != ENODATA)
                error = error != 0 ? error : errno;
        }
        std::vector<char> value;
        for (std::size_t at = 0; at < names.size();) {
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

// The file flags (chattr) that a new file may take over from the one it replaces: no dump (d),
// no access times (A), synchronous writes (S), compression (c, m), data journalling (j), no tail
// merging (t), secure deletion and undeletion (s, u). The others a new file cannot take: the file
// system's own (extents e, inline data N, encryption E, verity V, indexed I), no copy on write (C,
// only while the file is empty), the folders' (D, T, P, F), and immutable and append-only (i, a),
// whose file is never replaced.
constexpr int KeptFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL
                        | FS_NOTAIL_FL | FS_SECRM_FL | FS_UNRM_FL;

// Gives the open file to the kept flags of the open file from, and drops those it got from its
// folder that from lacks; 0, or the error. A file system without flags has none to keep.
int TakeOverFlags(int from, int to) noexcept
{
    int old = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? 0 : errno;
    int flags = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0)
        return errno;
    int const wanted = (flags & ~KeptFlags) | (old & KeptFlags);
    if (wanted != flags && ::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0)
        return errno;
    return 0;
}

// TakeOverAttributes for a file already looked at: status is what lstat found at from. Returns 0
// when everything was taken over (or there was nothing to take), else the error of the first
// attribute that was not.
int TakeOverFrom(NewFile& file, std::string const& from, struct stat const& status) noexcept
{
    if (!S_ISREG(status.st_mode) || !file.IsOpen())
        return 0;
    int const descriptor = file.File.Descriptor;
    // The bits first: the ACL, set next, then puts in the group bits it holds, and one that goes
    // leaves the bits as set here.
    int error = ::fchmod(descriptor, status.st_mode & 0777) == 0 ? 0 : errno;
    if (int const copied = CopyExtendedAttributes(from.c_str(), descriptor); error == 0)
        error = copied;
    // Only the input's lease is the same file as from for sure: an old output may be another by now.
    if (file.InputLease >= 0) {
        if (int const flagged = TakeOverFlags(file.InputLease, descriptor); error == 0)
            error = flagged;
    }
    // The owner last, so that the process still owns the file for the steps before. One that may
    // not give the file away may still give it a group it belongs to.
    if (::fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        error = error != 0 ? error : errno;
        if (::fchown(descriptor, static_cast<uid_t>(-1), status.st_gid) != 0) {
            // The group stays the process's own: the error above is the one to tell.
        }
    }
    return error;
}

// Whether the process may give a new file of its own this owner and group, as TakeOverFrom must
// for a file in place. Root is taken to hold the privilege.
bool MayGive(uid_t owner, gid_t group) noexcept
{
    if (::geteuid() == 0)
        return true;
    if (owner != ::geteuid())
        return false;
    if (group == ::getegid())
        return true;
    gid_t groups[NGROUPS_MAX];
    int const count = ::getgroups(NGROUPS_MAX, groups);
    return std::find(groups, groups + std::max(count, 0), group) != groups + std::max(count, 0);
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

// What steps that failed left behind for the user, for TakeLeftBehind.
std::mutex LeftBehindGuard;
std::vector<std::string> LeftBehind;

void Leave(std::string const& name, std::string const& reason) noexcept
{
    try {
        std::lock_guard const lock(LeftBehindGuard);
        LeftBehind.push_back(name + ": " + reason);
    } catch (...) {
        // Untold, as a name the system could not tell either.
    }
}

// Removes a temporary name that holds nothing the user had; one that cannot go is told.
void RemoveTemporaryName(std::string const& name) noexcept
{
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        Leave(name, std::strerror(errno));
}

// Forces the new file's bytes out to the disk, once; 0, or the error (EIO, ENOSPC, EDQUOT: bytes
// that may never get there). A file that the system keeps nowhere it could force out to (EINVAL)
// has nothing to wait for.
int ForceOut(NewFile& file) noexcept
{
    if (file.DataOnDisk)
        return 0;
    if (::fdatasync(file.File.Descriptor) != 0 && errno != EINVAL)
        return errno;
    file.DataOnDisk = true;
    return 0;
}

// Forces the folder of name out to the disk once its names changed. A failure leaves nothing to
// undo: the name holds the new file, and a power cut leaves there the old file or the new one,
// whole, for the exchange and the removal reach the disk together or not at all.
void ForceOutFolderOf(std::string const& name) noexcept
{
    int const folder = ::open(ParentFolder(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    if (::fsync(folder) != 0) {
        // As above: nothing to undo.
    }
    ::close(folder);
}

// Whether the lease on the input replaced in place still stands: 0, or why not. With no lease
// nothing can be told.
int LeaseBroken(NewFile const& file) noexcept
{
    if (file.InputLease < 0)
        return 0;
    int const lease = ::fcntl(file.InputLease, F_GETLEASE);
    if (lease < 0)
        return errno;
    return lease == F_RDLCK ? 0 : InputInUseError;
}

// Lets the input's lease go; 0, or the error of the close.
int EndLease(NewFile& file) noexcept
{
    if (file.InputLease < 0)
        return 0;
    int const result = ::close(file.InputLease);
    file.InputLease = -1;
    return result != 0 && errno != EINTR ? errno : 0;
}

// Takes a read lease on the open file: 0, InputInUseError when a process holds it open for
// writing, or -1 where no lease can be had (a file system without leases, leases turned off).
int TakeReadLease(int descriptor) noexcept
{
    // The lease's break is signalled to the process, by SIGIO, which would end it. SIGURG, whose
    // default is to be ignored, and then no owner to signal at all, spare it.
    if (::fcntl(descriptor, F_SETSIG, SIGURG) != 0)
        return errno;
    if (::fcntl(descriptor, F_SETLEASE, F_RDLCK) != 0) {
        // EINVAL: a file system that keeps no leases (NFS, FUSE), or fs.leases-enable off; EACCES:
        // another user's file, which the process cannot replace in place anyway.
        if (errno == EAGAIN)
            return InputInUseError;
        return errno == EINVAL || errno == EACCES || errno == ENOLCK ? -1 : errno;
    }
    // The break is read off the lease before and after the names change.
    return ::fcntl(descriptor, F_SETOWN, 0) == 0 ? 0 : errno;
}

int OpenToLook(std::string const& name) noexcept;

// Whether a process holds the file at name open for writing: 0, InputInUseError, or the error
// that keeps it from being told.
int WrittenElsewhere(char const* name) noexcept
{
    int const descriptor = OpenToLook(name);
    if (descriptor < 0)
        return errno;
    int error = TakeReadLease(descriptor);
    if (::close(descriptor) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error < 0 ? 0 : error;
}

// Opens the regular file at name for reading without waiting for a peer or following a link:
// the descriptor, or -1 with errno set.
int OpenToLook(std::string const& name) noexcept
{
    int descriptor;
    do {
        descriptor = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR); // interrupted before opening: try again
    return descriptor;
}

// Whether a new file may replace what is in the folder of name: 0, or EPERM for a folder whose
// names may only be added (append-only) or not changed at all (immutable), where an exchange or a
// removal would fail once the new file is written.
int FolderTakesSwap(std::string const& name) noexcept
{
    struct statx folder {};
    if (::statx(AT_FDCWD, ParentFolder(name).c_str(), 0, STATX_TYPE, &folder) != 0)
        return errno;
    std::uint64_t const refusing = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    return (folder.stx_attributes & folder.stx_attributes_mask & refusing) != 0 ? EPERM : 0;
}

// Removes what earlier processes, ended before their exchange of names (by SIGKILL, a power cut),
// left in the folder of name at the swap names of their new files: each ".palquin-swap-<inode>"
// that is a regular file of that very inode on device, with no other name, and that no process
// holds open (only then is a write lease had on it), so that a new file still on its way to its
// name is never taken. Each folder is looked through once in a process.
void RemoveUnexchanged(std::string const& name, dev_t device) noexcept
{
    std::string const folder = ParentFolder(name);
    try {
        static std::mutex guard;
        static std::vector<std::string> seen;
        std::lock_guard const lock(guard);
        if (std::find(seen.begin(), seen.end(), folder) != seen.end())
            return;
        seen.push_back(folder);
    } catch (...) {
        return;
    }
    DIR* const entries = ::opendir(folder.c_str());
    if (entries == nullptr)
        return;
    constexpr std::string_view Prefix = ".palquin-swap-";
    while (dirent const* const entry = ::readdir(entries)) {
        std::string_view const own(entry->d_name);
        if (!own.starts_with(Prefix) || own.size() > Prefix.size() + 16)
            continue;
        char* end = nullptr;
        unsigned long long const inode = std::strtoull(entry->d_name + Prefix.size(), &end, 16);
        std::string leftover;
        try {
            leftover = folder + "/" + entry->d_name;
        } catch (...) {
            break;
        }
        struct statx found {};
        if (*end != '\0'
            || ::statx(AT_FDCWD, leftover.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_NLINK, &found) != 0
            || !S_ISREG(found.stx_mode) || found.stx_ino != inode || found.stx_nlink != 1
            || makedev(found.stx_dev_major, found.stx_dev_minor) != device)
            continue;
        int const held = OpenToLook(leftover);
        if (held < 0)
            continue;
        if (::fcntl(held, F_SETLEASE, F_WRLCK) == 0) {
            ::fcntl(held, F_SETOWN, 0);
            RemoveTemporaryName(leftover);
        }
        ::close(held);
    }
    ::closedir(entries);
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
// then removing the old file, gives a way back until the old file is gone. The exchange is the
// first step after the file took its temporary name, so that a SIGKILL finds the least time
// between the two; the file is closed right after it, while the old entry can still come back.
// It comes back whenever anything after the exchange fails, and so does input, should it be what
// the exchange took away when another file was expected there, or should it not be when input
// was, or should a process have opened it for writing meanwhile (its lease broken). A file that
// replaces another has its bytes on the disk before the exchange, and the folder after.
void MoveOver(NewFile& file, std::string const& name, FileIdentity const& input, NameHolds holds) noexcept
{
    char const* const from = file.TemporaryName.c_str();
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        int error = LeaseBroken(file);
        // Something came to an empty name since GiveName looked: its bytes must reach the disk too.
        if (error == 0)
            error = ForceOut(file);
        // The input replaced is looked at whole once more, the change time included, as late as
        // can be: after the exchange, its change time is the exchange's.
        struct stat at {};
        if (error == 0 && holds == NameHolds::TheInput)
            error = InputStandsAt(name, input, at);
        if (error != 0) {
            RecordIoError(error);
            break;
        }
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) {
            // A writer that opened the input between the last look and the exchange broke the lease.
            bool const leased = file.InputLease >= 0;
            error = LeaseBroken(file);
            if (error == 0)
                error = EndLease(file);
            // One that found the input by its name before the exchange, and opened it only after the
            // look, has it open now, and a lease is refused.
            if (error == 0 && leased)
                error = WrittenElsewhere(from);
            if (error == 0)
                error = CloseNewFile(file);
            if (error == 0)
                error = RemoveSwappedOut(from, input, holds);
            if (error == 0) {
                ForgetTemporaryName(file);
                ForceOutFolderOf(name);
                return;
            }
            RecordIoError(error);
            // Should the way back fail, the temporary name holds the old file: it must stay.
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0) {
                Leave(file.TemporaryName, "holds what was at " + name + " before");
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
                if (int const closed = CloseNewFile(file)) {
                    ::unlink(name.c_str());
                    RecordIoError(closed);
                }
                return;
            }
            if (errno == EEXIST)
                continue;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // No exchange here (NFS, some FUSE file systems): a plain rename replaces the file just
            // as atomically, only without a way back, so the file is closed before.
            error = EndLease(file);
            if (error == 0)
                error = CloseNewFile(file);
            if (error == 0 && ::rename(from, name.c_str()) == 0) {
                ForgetTemporaryName(file);
                ForceOutFolderOf(name);
                return;
            }
            // A folder at the name is refused by the rename itself.
            RecordIoError(error != 0 ? error : errno);
            break;
        }
        RecordIoError(errno);
        break;
    }
    RemoveTemporaryName(file.TemporaryName);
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
    if (error == 0) {
        RemoveLeftover(name, old, input);
        RemoveUnexchanged(name, old.st_dev);
    }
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
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_UID | STATX_GID, &status) != 0) {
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
    if (int const error = FolderTakesSwap(name)) {
        RecordIoError(error);
        return;
    }
    if (inPlace && !MayGive(status.stx_uid, status.stx_gid)) {
        RecordIoError(AttributesNotKeptError);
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
    // Forced out before the signals are held: a stop meanwhile ends it at once.
    struct stat there {};
    if (holds == NameHolds::TheInput || ::lstat(name.c_str(), &there) == 0) {
        if (int const error = ForceOut(file)) {
            RecordIoError(error);
            DiscardNewFile(file);
            return;
        }
    }
    // The whole step is one for the signals: a handler on another thread waits for its end, when
    // the file has its name or is gone, and finds nothing left to remove.
    SignalsHeld const held;
    HoldName(file, file.TemporaryName);
    NameNewFile(file, name, input, holds);
    if (!IoErrorPending()) {
        int open = SpanOpen;
        ReportSpan.compare_exchange_strong(open, NameGiven, std::memory_order_acq_rel);
    }
    ReleaseName(file);
}

void DiscardNewFile(NewFile& file) noexcept
{
    if (!file.TemporaryName.empty()) {
        SignalsHeld const held;
        HoldName(file, file.TemporaryName);
        RemoveTemporaryName(file.TemporaryName);
        ForgetTemporaryName(file);
    }
    if (file.File.IsOpen()) {
        ::close(file.File.Descriptor);
        file.File.Descriptor = -1;
    }
    EndLease(file);
    file.DataOnDisk = false;
}

void LeaseInput(NewFile& file, std::string const& name, FileIdentity const& input) noexcept
{
    EndLease(file);
    int const descriptor = OpenToLook(name);
    if (descriptor < 0) {
        RecordIoError(errno == ELOOP ? InputIsLinkError : errno == ENOENT ? InputChangedError : errno);
        return;
    }
    struct stat status {};
    int error = ::fstat(descriptor, &status) != 0 ? errno : IsFile(status.st_dev, status.st_ino, input) ? 0 : InputChangedError;
    if (error == 0)
        error = TakeReadLease(descriptor);
    if (error == 0) {
        file.InputLease = descriptor;
        return;
    }
    ::close(descriptor);
    if (error > 0)
        RecordIoError(error);
}

void CheckNotInUse(std::string const& name) noexcept
{
    int const descriptor = OpenToLook(name);
    if (descriptor < 0)
        return;
    if (TakeReadLease(descriptor) == InputInUseError)
        RecordIoError(InputInUseError);
    ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
    ::close(descriptor);
}

std::vector<std::string> TakeLeftBehind()
{
    std::lock_guard const lock(LeftBehindGuard);
    return std::exchange(LeftBehind, {});
}

ReportOwed::ReportOwed() noexcept
{
    ReportSpan.store(SpanOpen, std::memory_order_release);
}

ReportOwed::~ReportOwed()
{
    int const span = ReportSpan.exchange(NoSpan, std::memory_order_acq_rel);
    if ((span & 0xFF) == SignalWaits)
        ::raise(span >> 8);
}

} // namespace platform
