#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The system calls below the file services, wrapped at link time in the fault test programs only
// (-Wl,--wrap=read and so on), so that a test can log them and make them misbehave.
// Outside a logging span every wrapper is a plain pass-through.
namespace injected_faults {

enum class Fault {
    None,
    Fail,          // the call does nothing and fails with the chosen errno
    Interrupt,     // the call does nothing and fails with EINTR (close still releases the descriptor)
    ShortTransfer, // a read, write, copy_file_range or splice moves half of what was asked
    DiskFull,      // a write, copy_file_range or splice into a file moves half; every later one fails with ENOSPC
};

// Every call of that name fails with that errno, as on a system or file that does not allow it.
struct Refusal {
    std::string Name;
    int Error;
};

struct Call {
    std::string Name;      // "open", "read", ...
    std::string FileName;  // the path the call names, or the one its descriptor was opened with
    std::size_t Count = 0; // bytes asked for by a read, write, copy_file_range, splice or mmap
    std::size_t Moved = 0; // bytes a read, write, copy_file_range or splice really moved
    bool Failed = false;   // the call reported a failure
};

inline constexpr std::size_t NoCall = static_cast<std::size_t>(-1);

// Starts a fresh log. The call with index faultAt (from 0, in logging order) gets the fault,
// with error as its errno for Fault::Fail; the refusals hold for the whole span.
void StartLogging(std::size_t faultAt = NoCall, Fault fault = Fault::None, int error = 0,
                  std::vector<Refusal> refusals = {});
// Ends the span and returns its calls.
std::vector<Call> StopLogging();
// Descriptors opened inside the span and not closed yet.
std::size_t OpenDescriptors();

} // namespace injected_faults
