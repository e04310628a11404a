#include "tests/fault/InjectedFaults.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Wrapping happens at link time, only for the references of the objects linked into the program,
// so the shared C++ and Qt libraries and the test's own file reading run untouched.
extern "C" {
// The linker's wrap option sends a reference to open to __wrap_open and resolves __real_open to
// the true function. Each wrapped call therefore needs both names here and its own entry in the
// link options.
int __real_open(char const* path, int flags, ...);
int __real_openat(int folder, char const* path, int flags, ...);
ssize_t __real_read(int descriptor, void* buffer, size_t count);
ssize_t __real_write(int descriptor, void const* buffer, size_t count);
off_t __real_lseek(int descriptor, off_t offset, int whence);
int __real_ftruncate(int descriptor, off_t length);
int __real_close(int descriptor);
int __real_fstat(int descriptor, struct stat* status);
int __real_stat(char const* path, struct stat* status);
int __real_fcntl(int descriptor, int command, ...);
ssize_t __real_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);
ssize_t __real_splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);
int __real_pipe2(int ends[2], int flags);
void* __real_mmap(void* address, size_t length, int protection, int flags, int descriptor, off_t offset);
int __real_munmap(void* address, size_t length);
int __real_rename(char const* from, char const* to);
int __real_renameat(int fromFolder, char const* from, int toFolder, char const* to);
int __real_unlink(char const* path);
int __real_fsync(int descriptor);
int __real_fdatasync(int descriptor);
ssize_t __real_pread(int descriptor, void* buffer, size_t count, off_t offset);
int __real_linkat(int fromFolder, char const* from, int toFolder, char const* to, int flags);
int __real_renameat2(int fromFolder, char const* from, int toFolder, char const* to, unsigned flags);
int __real_lstat(char const* path, struct stat* status);
int __real_access(char const* path, int mode);
int __real_ioctl(int descriptor, unsigned long request, ...);
int __real_statx(int folder, char const* path, int flags, unsigned mask, struct statx* status);
int __real_fchmod(int descriptor, mode_t mode);
int __real_fchown(int descriptor, uid_t owner, gid_t group);
ssize_t __real_llistxattr(char const* path, char* list, size_t size);
ssize_t __real_lgetxattr(char const* path, char const* name, void* value, size_t size);
int __real_fsetxattr(int descriptor, char const* name, void const* value, size_t size, int flags);
}

namespace injected_faults {
namespace {

// Calls come from the trim's threads at once: this guards everything below.
std::mutex Guard;
// Set only between StartLogging and a stop. While false, Enter returns no fault and nothing is
// noted.
bool Logging = false;
std::vector<std::vector<Call>> Logs; // one per thread
// Numbers threads in the order of their first logged call, the thread that called StartLogging
// being 0. The number is the thread's index in Logs.
std::map<std::thread::id, std::size_t> ThreadNumbers;
// Thread number and position in that thread's own log, so the other threads' timing does not shift
// the position.
CallAddress FaultAt;
Fault ChosenFault = Fault::None;
int ChosenError = 0;
// Refused by call name: every call of that name fails during the span, whichever thread makes it.
std::vector<Refusal> Refusals;
std::function<void()> Action;
// Set by the first write that meets Fault::DiskFull and cleared only by the next StartLogging, as
// a full disk stays full for all threads.
bool DiskIsFull = false;
// Holds only descriptors opened during a span. Pipe ends and files opened earlier have no entry,
// so NameOf gives an empty string for them.
std::map<int, std::string> OpenNames; // descriptor -> the path it was opened with

// What the name of a descriptor with a read lease ends in.
constexpr char const Leased[] = " (leased)";

// This thread's call under way, for the notes its wrapper adds once the call is made.
thread_local CallAddress Current;
// For Fault::Signal it carries the signal's number instead.
thread_local int CallError = 0; // the errno the current call fails with

// Takes Guard itself, and std::mutex is not recursive, so it must not be called with Guard held.
// The wrappers call it while building Enter's arguments, before Enter locks.
std::string NameOf(int descriptor)
{
    std::lock_guard const guard(Guard);
    auto const found = OpenNames.find(descriptor);
    return found == OpenNames.end() ? std::string() : found->second;
}

// Logs the call and says what it must do; every call outside a span runs normally.
Fault Enter(char const* name, std::string fileName, std::size_t count = 0)
{
    std::lock_guard const guard(Guard);
    // Cleared first, so that a call made outside a span cannot add notes to an earlier call's
    // line.
    Current = {};
    if (!Logging)
        return Fault::None;
    // A new thread is offered Logs.size() as its number. With only thread 0 known that is 1, and
    // the emplace_back below then creates Logs[1], so the two must stay together. A thread already
    // known keeps its number.
    auto [number, added] = ThreadNumbers.try_emplace(std::this_thread::get_id(), Logs.size());
    if (added)
        Logs.emplace_back();
    // Taken only after the emplace_back, which may move the logs and leave an older reference
    // dangling.
    std::vector<Call>& log = Logs[number->second];
    log.push_back({ name, std::move(fileName), count, 0, false, false });
    Current = { number->second, log.size() - 1 };
    // Tested before the refusals, so the chosen fault wins when both match. Faulted marks this
    // call even if the fault then changes nothing.
    if (Current.Thread == FaultAt.Thread && Current.Index == FaultAt.Index) {
        log.back().Faulted = true;
        CallError = ChosenError;
        return ChosenFault;
    }
    // A refused call is not marked Faulted; it shows as Failed once its wrapper has run. Names are
    // matched whole, so refusing "open(O_TMPFILE)" leaves "open" working.
    auto const refusal = std::find_if(Refusals.begin(), Refusals.end(), [&](Refusal const& r) { return r.Name == name; });
    if (refusal != Refusals.end()) {
        CallError = refusal->Error;
        return Fault::Fail;
    }
    return Fault::None;
}

// The log line of this thread's call under way, while Guard is held; null outside a span.
Call* CurrentCall()
{
    // Guard was released after Enter, so a stop may have taken the logs while the call was
    // running. The sizes are checked before either index is used.
    if (!Logging || Current.Index == NoCall || Current.Thread >= Logs.size() || Current.Index >= Logs[Current.Thread].size())
        return nullptr;
    return &Logs[Current.Thread][Current.Index];
}

// Locks Guard, so code that already holds it has to set Failed directly, as Transfer does for a
// full disk.
void NoteFailed()
{
    std::lock_guard const guard(Guard);
    if (Call* const call = CurrentCall())
        call->Failed = true;
}

// Notes a transfer's result in its log line and passes it on.
ssize_t Transferred(ssize_t moved)
{
    // On failure Moved keeps the 0 it was logged with.
    if (moved < 0) {
        NoteFailed();
        return moved;
    }
    std::lock_guard const guard(Guard);
    if (Call* const call = CurrentCall())
        call->Moved = static_cast<std::size_t>(moved);
    return moved;
}

// What a failing call leaves: -1 and errno.
template <typename Result>
Result Failed(int error)
{
    errno = error;
    NoteFailed();
    // Fits the integer results of the calls; mmap returns a pointer and builds its failure itself.
    return static_cast<Result>(-1);
}

// What comes before the call itself: the signal or the action of its fault, outside the guard, as
// they come from outside. Returns the fault left for the call, None after those two.
Fault Prelude(Fault fault)
{
    // The signal goes to the whole process, and afterwards the call runs normally, which is why
    // None is returned.
    if (fault == Fault::Signal) {
        ::kill(::getpid(), CallError);
        return Fault::None;
    }
    if (fault == Fault::Act) {
        std::function<void()> action;
        {
            // Copied under the lock and run without it: an action that makes wrapped calls comes
            // back into Enter, which would block on a Guard still held here.
            std::lock_guard const guard(Guard);
            action = Action;
        }
        if (action)
            action();
        return Fault::None;
    }
    return fault;
}

// A call that can only fail or run; Interrupt fails with EINTR.
template <typename Run>
auto Simple(Fault fault, Run run) -> decltype(run())
{
    using Result = decltype(run());
    // ShortTransfer and DiskFull run the call as it is, since a call without a byte count cannot
    // be cut short. Transfer relies on this, as it has already halved the count when it comes
    // here.
    switch (Prelude(fault)) {
    case Fault::Fail:
        return Failed<Result>(CallError);
    case Fault::Interrupt:
        return Failed<Result>(EINTR);
    case Fault::None:
    case Fault::ShortTransfer:
    case Fault::DiskFull:
    case Fault::Signal:
    case Fault::Act:
        break;
    }
    Result const result = run();
    // A real failure is noted as well, so Failed without Faulted can mean that the system itself
    // said no.
    if (result == static_cast<Result>(-1))
        NoteFailed();
    return result;
}

// A read, write or copy: Fail and Interrupt as Simple, ShortTransfer and DiskFull move half.
template <typename Run>
ssize_t Transfer(Fault fault, bool writes, std::size_t count, Run run)
{
    // Runs the signal or action before the disk is checked. Both come back as None, so the second
    // Prelude inside Simple does not repeat them.
    fault = Prelude(fault);
    {
        std::lock_guard const guard(Guard);
        // Checked before the flag is set below, so the write that fills the disk still moves its
        // half and the next one fails: of 65536 bytes 32768 are asked for, then comes ENOSPC.
        // Reads go on working.
        if (writes && DiskIsFull && Logging) {
            errno = ENOSPC;
            if (Call* const call = CurrentCall())
                call->Failed = true;
            return -1;
        }
        if (fault == Fault::DiskFull && writes)
            DiskIsFull = true;
    }
    // A count of 1 is kept, because half of it would be 0, and a read of 0 bytes looks like the
    // end of the file. DiskFull on a read changes nothing.
    if (fault == Fault::ShortTransfer || (fault == Fault::DiskFull && writes))
        count = count > 1 ? count / 2 : count;
    // Called with Guard released, as the notes lock it again and a blocking transfer would
    // otherwise hold up every other thread's calls.
    return Transferred(Simple(fault, [&] { return run(count); }));
}

// Passes the descriptor through so it can wrap the real call. A failed open is not recorded.
int Opened(int descriptor, std::string const& path)
{
    std::lock_guard const guard(Guard);
    if (Logging && descriptor >= 0)
        OpenNames[descriptor] = path;
    return descriptor;
}

// Works after the span too, so files closed later still leave OpenDescriptors; an unknown
// descriptor is ignored.
void Closed(int descriptor)
{
    std::lock_guard const guard(Guard);
    OpenNames.erase(descriptor);
}

// The mode argument exists only when the flags can create a file.
mode_t ModeArgument(int flags, va_list arguments)
{
    // O_TMPFILE consists of several bits, one of them shared with O_DIRECTORY, so all of them must
    // be compared. Reading an argument the caller did not pass would be undefined.
    bool const creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

// Resets everything from the span before and makes the calling thread number 0. The names are
// cleared too, so a descriptor opened earlier is logged without a name.
void StartLogging(CallAddress faultAt, Fault fault, int error, std::vector<Refusal> refusals, std::function<void()> action)
{
    std::lock_guard const guard(Guard);
    Logging = true;
    // One empty log for thread 0, matching the single entry in ThreadNumbers; Enter numbers the
    // next thread from this size.
    Logs.assign(1, {});
    ThreadNumbers = { { std::this_thread::get_id(), 0 } };
    OpenNames.clear();
    FaultAt = faultAt;
    ChosenFault = fault;
    ChosenError = error;
    Refusals = std::move(refusals);
    Action = std::move(action);
    DiskIsFull = false;
}

// For tests that place the fault on the calling thread, which is always number 0.
void StartLogging(std::size_t faultAt, Fault fault, int error, std::vector<Refusal> refusals, std::function<void()> action)
{
    StartLogging(CallAddress{ 0, faultAt }, fault, error, std::move(refusals), std::move(action));
}

// Hands the logs over rather than copying them, so it can be called once for each StartLogging.
// OpenNames is kept, so OpenDescriptors can still be asked afterwards.
std::vector<std::vector<Call>> StopLoggingEachThread()
{
    std::lock_guard const guard(Guard);
    Logging = false;
    return std::move(Logs);
}

std::vector<Call> StopLogging()
{
    // Gives the calling thread's log and drops the others. It needs a StartLogging before it, as
    // only that guarantees a first log.
    return std::move(StopLoggingEachThread().front());
}

// The descriptors opened in the span and not yet closed, which is how a test can find a leak.
// Duplicates made through fcntl count, pipe ends do not.
std::size_t OpenDescriptors()
{
    std::lock_guard const guard(Guard);
    return OpenNames.size();
}

} // namespace injected_faults

namespace faults = injected_faults;
using injected_faults::Fault;

extern "C" {

int __wrap_open(char const* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t const mode = faults::ModeArgument(flags, arguments);
    va_end(arguments);
    // A file without a name is opened by its folder: a call of its own, so that it can be refused
    // alone. A folder opened as such (to force its entries out to the disk) is a call of its own
    // too, and its descriptor is named with a trailing '/', so that its calls tell it from that file.
    bool const unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    bool const folder = !unnamed && (flags & O_DIRECTORY) != 0;
    char const* const name = unnamed ? "open(O_TMPFILE)" : folder ? "open(O_DIRECTORY)" : "open";
    std::string const opened = folder ? std::string(path) + "/" : std::string(path);
    return faults::Simple(faults::Enter(name, opened), [&] { return faults::Opened(__real_open(path, flags, mode), opened); });
}

int __wrap_openat(int folder, char const* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t const mode = faults::ModeArgument(flags, arguments);
    va_end(arguments);
    return faults::Simple(faults::Enter("openat", path),
                          [&] { return faults::Opened(__real_openat(folder, path, flags, mode), path); });
}

ssize_t __wrap_read(int descriptor, void* buffer, size_t count)
{
    Fault const fault = faults::Enter("read", faults::NameOf(descriptor), count);
    return faults::Transfer(fault, false, count, [&](size_t asked) { return __real_read(descriptor, buffer, asked); });
}

ssize_t __wrap_pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    Fault const fault = faults::Enter("pread", faults::NameOf(descriptor), count);
    return faults::Transfer(fault, false, count, [&](size_t asked) { return __real_pread(descriptor, buffer, asked, offset); });
}

ssize_t __wrap_write(int descriptor, void const* buffer, size_t count)
{
    Fault const fault = faults::Enter("write", faults::NameOf(descriptor), count);
    return faults::Transfer(fault, true, count, [&](size_t asked) { return __real_write(descriptor, buffer, asked); });
}

ssize_t __wrap_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags)
{
    // Logged under the output and treated as a write, so a full disk stops it like write.
    Fault const fault = faults::Enter("copy_file_range", faults::NameOf(out), count);
    return faults::Transfer(fault, true, count, [&](size_t asked) {
        return __real_copy_file_range(in, inOffset, out, outOffset, asked, flags);
    });
}

ssize_t __wrap_splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags)
{
    // Named after its file end: the input while filling the pipe, the output while emptying it.
    std::string const source = faults::NameOf(in);
    // An unnamed source is taken to be the pipe, so the input has to be opened within the span for
    // its splices to count as reads.
    bool const writes = source.empty();
    Fault const fault = faults::Enter("splice", writes ? faults::NameOf(out) : source, count);
    return faults::Transfer(fault, writes, count, [&](size_t asked) {
        return __real_splice(in, inOffset, out, outOffset, asked, flags);
    });
}

int __wrap_pipe2(int ends[2], int flags)
{
    // The ends are deliberately given no names, since splice tells its direction by that.
    return faults::Simple(faults::Enter("pipe2", ""), [&] { return __real_pipe2(ends, flags); });
}

off_t __wrap_lseek(int descriptor, off_t offset, int whence)
{
    return faults::Simple(faults::Enter("lseek", faults::NameOf(descriptor)),
                          [&] { return __real_lseek(descriptor, offset, whence); });
}

int __wrap_ftruncate(int descriptor, off_t length)
{
    return faults::Simple(faults::Enter("ftruncate", faults::NameOf(descriptor)),
                          [&] { return __real_ftruncate(descriptor, length); });
}

int __wrap_close(int descriptor)
{
    // The name is read before Closed removes it, and removed before the real close: once that
    // returns, another thread may be given the same number, and a late erase would drop the new
    // file's name.
    Fault const fault = faults::Prelude(faults::Enter("close", faults::NameOf(descriptor)));
    faults::Closed(descriptor);
    int const result = __real_close(descriptor);
    // Linux releases the descriptor even when close reports an error.
    return faults::Simple(fault, [&] { return result; });
}

int __wrap_fstat(int descriptor, struct stat* status)
{
    return faults::Simple(faults::Enter("fstat", faults::NameOf(descriptor)),
                          [&] { return __real_fstat(descriptor, status); });
}

int __wrap_stat(char const* path, struct stat* status)
{
    return faults::Simple(faults::Enter("stat", path), [&] { return __real_stat(path, status); });
}

int __wrap_fcntl(int descriptor, int command, ...)
{
    // Passed on as glibc itself reads it: one pointer-sized argument, whatever the command.
    va_list arguments;
    va_start(arguments, command);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    std::string const name = faults::NameOf(descriptor);
    return faults::Simple(faults::Enter("fcntl", name), [&] {
        int const result = __real_fcntl(descriptor, command, argument);
        // A second descriptor of a file is named after it; a leased one is named apart from the
        // file's other descriptors, so that its calls can be told from theirs.
        if (command == F_SETLEASE && result == 0 && reinterpret_cast<std::intptr_t>(argument) == F_RDLCK
            && !name.ends_with(faults::Leased))
            faults::Opened(descriptor, name + faults::Leased);
        return command == F_DUPFD || command == F_DUPFD_CLOEXEC ? faults::Opened(result, name) : result;
    });
}

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int descriptor, off_t offset)
{
    Fault const fault = faults::Prelude(faults::Enter("mmap", faults::NameOf(descriptor), length));
    // Done by hand because Simple reports failure as an integer -1, which cannot be cast to a
    // pointer this way. Prelude has already dealt with signals and actions, and the remaining
    // faults let the mapping run.
    if (fault == Fault::Fail || fault == Fault::Interrupt) {
        errno = fault == Fault::Fail ? faults::CallError : EINTR;
        faults::NoteFailed();
        return MAP_FAILED;
    }
    void* const mapped = __real_mmap(address, length, protection, flags, descriptor, offset);
    if (mapped == MAP_FAILED)
        faults::NoteFailed();
    return mapped;
}

int __wrap_munmap(void* address, size_t length)
{
    return faults::Simple(faults::Enter("munmap", ""), [&] { return __real_munmap(address, length); });
}

int __wrap_rename(char const* from, char const* to)
{
    // Logged under the new name, as are the other rename calls and linkat, so the log shows which
    // name was about to appear.
    return faults::Simple(faults::Enter("rename", to), [&] { return __real_rename(from, to); });
}

int __wrap_renameat(int fromFolder, char const* from, int toFolder, char const* to)
{
    return faults::Simple(faults::Enter("renameat", to), [&] { return __real_renameat(fromFolder, from, toFolder, to); });
}

int __wrap_linkat(int fromFolder, char const* from, int toFolder, char const* to, int flags)
{
    return faults::Simple(faults::Enter("linkat", to), [&] { return __real_linkat(fromFolder, from, toFolder, to, flags); });
}

int __wrap_renameat2(int fromFolder, char const* from, int toFolder, char const* to, unsigned flags)
{
    return faults::Simple(faults::Enter("renameat2", to),
                          [&] { return __real_renameat2(fromFolder, from, toFolder, to, flags); });
}

int __wrap_lstat(char const* path, struct stat* status)
{
    return faults::Simple(faults::Enter("lstat", path), [&] { return __real_lstat(path, status); });
}

int __wrap_access(char const* path, int mode)
{
    return faults::Simple(faults::Enter("access", path), [&] { return __real_access(path, mode); });
}

int __wrap_ioctl(int descriptor, unsigned long request, ...)
{
    // Passed on as glibc itself reads it: one pointer-sized argument.
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    return faults::Simple(faults::Enter("ioctl", faults::NameOf(descriptor)),
                          [&] { return __real_ioctl(descriptor, request, argument); });
}

int __wrap_statx(int folder, char const* path, int flags, unsigned mask, struct statx* status)
{
    return faults::Simple(faults::Enter("statx", path), [&] { return __real_statx(folder, path, flags, mask, status); });
}

int __wrap_fchmod(int descriptor, mode_t mode)
{
    return faults::Simple(faults::Enter("fchmod", faults::NameOf(descriptor)), [&] { return __real_fchmod(descriptor, mode); });
}

int __wrap_fchown(int descriptor, uid_t owner, gid_t group)
{
    return faults::Simple(faults::Enter("fchown", faults::NameOf(descriptor)),
                          [&] { return __real_fchown(descriptor, owner, group); });
}

ssize_t __wrap_llistxattr(char const* path, char* list, size_t size)
{
    return faults::Simple(faults::Enter("llistxattr", path), [&] { return __real_llistxattr(path, list, size); });
}

// A missing attribute also returns -1, so an ordinary lookup can stand in the log as Failed with
// no fault chosen. The size is not logged, since this goes through Simple.
ssize_t __wrap_lgetxattr(char const* path, char const* name, void* value, size_t size)
{
    return faults::Simple(faults::Enter("lgetxattr", path), [&] { return __real_lgetxattr(path, name, value, size); });
}

int __wrap_fsetxattr(int descriptor, char const* name, void const* value, size_t size, int flags)
{
    return faults::Simple(faults::Enter("fsetxattr", faults::NameOf(descriptor)),
                          [&] { return __real_fsetxattr(descriptor, name, value, size, flags); });
}

int __wrap_unlink(char const* path)
{
    return faults::Simple(faults::Enter("unlink", path), [&] { return __real_unlink(path); });
}

int __wrap_fsync(int descriptor)
{
    return faults::Simple(faults::Enter("fsync", faults::NameOf(descriptor)), [&] { return __real_fsync(descriptor); });
}

int __wrap_fdatasync(int descriptor)
{
    return faults::Simple(faults::Enter("fdatasync", faults::NameOf(descriptor)),
                          [&] { return __real_fdatasync(descriptor); });
}

} // extern "C"
