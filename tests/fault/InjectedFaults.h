#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The system calls below the file services, wrapped at link time in the fault test programs only
// (-Wl,--wrap=read and so on), so that a test can log them and make them misbehave, on whichever
// thread they are made. Outside a logging span every wrapper is a plain pass-through.
namespace injected_faults {

enum class Fault {
    None,
    Fail,          // the call does nothing and fails with the chosen errno
    Interrupt,     // the call does nothing and fails with EINTR (close still releases the descriptor)
    ShortTransfer, // a read, write, copy_file_range or splice moves half of what was asked
    DiskFull,      // a write, copy_file_range or splice into a file moves half; every later one fails with ENOSPC
    Signal,        // the process is sent the signal chosen as the error, then the call is made
    Act,           // the action given runs (another program at work meanwhile), then the call is made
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
    bool Faulted = false;  // the call got the fault
};

inline constexpr std::size_t NoCall = static_cast<std::size_t>(-1);

// A call of one thread: thread 0 is the one that starts the span, the others are numbered in the
// order they first make a call in it.
struct CallAddress {
    std::size_t Thread = 0;
    std::size_t Index = NoCall; // from 0, in the thread's order
};

// Starts a fresh log. The call at faultAt gets the fault, with error as its errno for Fault::Fail
// or its signal for Fault::Signal, and action for Fault::Act; the refusals hold for the whole span,
// on every thread.
void StartLogging(CallAddress faultAt, Fault fault = Fault::None, int error = 0, std::vector<Refusal> refusals = {},
                  std::function<void()> action = {});
// The same with the fault on the starting thread's call faultAt.
void StartLogging(std::size_t faultAt = NoCall, Fault fault = Fault::None, int error = 0,
                  std::vector<Refusal> refusals = {}, std::function<void()> action = {});
// Ends the span and returns the calls of each thread that made any, thread 0 first.
std::vector<std::vector<Call>> StopLoggingEachThread();
// Ends the span and returns the calls of the thread that started it.
std::vector<Call> StopLogging();
// Descriptors opened inside the span and not closed yet, by any thread.
std::size_t OpenDescriptors();

} // namespace injected_faults
