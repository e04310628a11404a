#pragma once

#include "engine/TrimJobWindow.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

// palquin-trim's progress on a terminal: once a file's trim has run half a second, one line that
// a thread of its own rewrites in place a few times a second, "[3/120] NAME: writing 45%, 312 MB/s"
// ("processing" before the copy), and that is cleared when the file ends. The trim never waits for
// it: the job only hands over what it copies, and the line is drawn from that.
class ProgressLine {
public:
    // err writes to the terminal open on descriptor; files is how many the run has.
    ProgressLine(std::ostream& err, int descriptor, std::size_t files);
    ProgressLine(ProgressLine const&) = delete;
    ProgressLine& operator=(ProgressLine const&) = delete;
    // Stops the thread; the line is left cleared.
    ~ProgressLine();

    // A file begins: its number, from 1, and its name as printed.
    void BeginFile(std::size_t number, std::string name);
    // Its copy is under way; called on the job's thread.
    void Watch(std::shared_ptr<CopyProgress const> progress);
    // The file has ended: the line is cleared if it shows, and stays so until the next file.
    void EndFile();
    // Writes text (whole lines) to err, on a line of its own: the progress line is cleared first
    // and comes back at its next drawing.
    void Say(std::string const& text);

    // A trim shows no line before it has run this long.
    static constexpr std::chrono::milliseconds ShowAfter{ 500 };
    // And then redraws it this often.
    static constexpr std::chrono::milliseconds RedrawEvery{ 250 };

private:
    using Clock = std::chrono::steady_clock;

    void Run(std::stop_token const& stop);
    std::string Line(Clock::time_point now) const;
    // Clears the line if it shows; with Lock held and no drawing under way.
    void ClearShown();

    std::ostream& Err;
    int Descriptor;
    std::size_t Files;

    std::mutex Lock; // guards what follows; never held while the thread writes
    std::condition_variable_any Changed;
    bool FileUnderWay = false;
    std::size_t Number = 0;
    std::string Name;
    Clock::time_point FileStart;
    std::shared_ptr<CopyProgress const> Copy;
    Clock::time_point CopyStart;
    bool Drawing = false;       // the thread is writing a line, without the lock
    std::size_t ShownColumns = 0; // what the terminal shows of the line; 0 when it is clear

    std::jthread Thread; // last: stopped and joined before the rest goes
};
