#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The system calls below BlockFile, wrapped at link time in the fault test program only
// (-Wl,--wrap=read and so on), so that a test can log them and make one of them misbehave.
// Outside a logging span every wrapper is a plain pass-through.
namespace injected_faults {

enum class Fault {
    None,
    Fail,          // the call does nothing and fails with the chosen errno
    Interrupt,     // the call does nothing and fails with EINTR (close still releases the descriptor)
    ShortTransfer, // a read moves half of what was asked
    DiskFull,      // a write moves half of what was asked; every later write fails with ENOSPC
};

struct Call {
    std::string Name;     // "open", "read", ...
    std::string FileName; // the path the call names, or the one its descriptor was opened with
    std::size_t Count = 0; // bytes asked for by a read or write
    std::size_t Moved = 0; // bytes a read or write really moved
    bool Failed = false;   // the call returned -1
};

// Starts a fresh log. The call with index faultAt (from 0, in logging order) gets the fault,
// with error as its errno for Fault::Fail.
void StartLogging(std::size_t faultAt = static_cast<std::size_t>(-1), Fault fault = Fault::None, int error = 0);
// Ends the span and returns its calls.
std::vector<Call> StopLogging();
// Descriptors opened inside the span and not closed yet.
std::size_t OpenDescriptors();

} // namespace injected_faults
