#include "cli/ProgressLine.h"

#include "cli/Utf8.h"
#include "platform/Terminal.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// A terminal that does not say its width is taken to be this wide.
constexpr std::size_t UsualColumns = 80;

// The columns text takes at most: every character that is not ASCII is counted as two, as a wide
// one takes, so that the line never wraps and a carriage return always finds its start.
std::size_t ColumnsOf(std::string_view text)
{
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const length = std::max<std::size_t>(Utf8SequenceLength(text.substr(at)), 1);
        columns += length == 1 ? 1 : 2;
        at += length;
    }
    return columns;
}

// The end of text that fits in columns, whole characters only.
std::string_view TailWithin(std::string_view text, std::size_t columns)
{
    std::size_t from = text.size();
    std::size_t used = 0;
    while (from > 0) {
        std::size_t start = from - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && from - start < 4)
            --start;
        std::size_t const width = ColumnsOf(text.substr(start, from - start));
        if (used + width > columns)
            break;
        used += width;
        from = start;
    }
    return text.substr(from);
}

} // namespace

ProgressLine::ProgressLine(std::ostream& err, int descriptor, std::size_t files)
    : Err(err), Descriptor(descriptor), Files(files), Thread([this](std::stop_token stop) { Run(stop); })
{
}

ProgressLine::~ProgressLine()
{
    Thread.request_stop();
    Thread.join();
    std::lock_guard const guard(Lock);
    ClearShown();
}

void ProgressLine::BeginFile(std::size_t number, std::string name)
{
    {
        std::lock_guard const guard(Lock);
        FileUnderWay = true;
        Number = number;
        Name = std::move(name);
        FileStart = Clock::now();
        Copy.reset();
    }
    Changed.notify_all();
}

void ProgressLine::Watch(std::shared_ptr<CopyProgress const> progress)
{
    {
        std::lock_guard const guard(Lock);
        Copy = std::move(progress);
        CopyStart = Clock::now();
    }
    Changed.notify_all();
}

void ProgressLine::EndFile()
{
    std::unique_lock lock(Lock);
    FileUnderWay = false;
    Copy.reset();
    Changed.wait(lock, [this] { return !Drawing; });
    ClearShown();
}

void ProgressLine::Say(std::string const& text)
{
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return !Drawing; });
    ClearShown();
    Err << text << std::flush;
}

void ProgressLine::ClearShown()
{
    if (ShownColumns == 0)
        return;
    Err << '\r' << std::string(ShownColumns, ' ') << '\r' << std::flush;
    ShownColumns = 0;
}

std::string ProgressLine::Line(Clock::time_point now) const
{
    // Formatted with snprintf: GCC 12 at -O3 takes "[" + std::to_string(...) for an overlapping copy.
    char prefix[48] = "";
    if (Files > 1)
        std::snprintf(prefix, sizeof prefix, "[%zu/%zu] ", Number, Files);
    char state[64] = ": processing";
    if (Copy) {
        std::int64_t const written = Copy->Written.load(std::memory_order_relaxed);
        std::int64_t const percent = Copy->Total > 0 ? std::clamp<std::int64_t>(written * 100 / Copy->Total, 0, 100) : 100;
        double const seconds = std::chrono::duration<double>(now - CopyStart).count();
        double const rate = seconds >= 0.1 ? static_cast<double>(written) / seconds / 1e6 : -1;
        // The rate once it means something: a tenth of a second of copying.
        if (rate < 0)
            std::snprintf(state, sizeof state, ": writing %lld%%", static_cast<long long>(percent));
        else
            std::snprintf(state, sizeof state, rate < 10 ? ": writing %lld%%, %.1f MB/s" : ": writing %lld%%, %.0f MB/s",
                          static_cast<long long>(percent), rate);
    }
    int const reported = platform::TerminalColumns(Descriptor);
    // One column is left free: a line that fills the last one wraps on some terminals.
    std::size_t const room = (reported > 0 ? static_cast<std::size_t>(reported) : UsualColumns) - 1;
    std::size_t const fixed = ColumnsOf(prefix) + ColumnsOf(state);
    if (fixed >= room)
        return std::string(TailWithin(std::string(prefix).append(state), room));
    if (ColumnsOf(Name) <= room - fixed)
        return std::string(prefix).append(Name).append(state);
    // The end of a name says the most: its own part, after the folders.
    std::size_t const dots = std::min<std::size_t>(3, room - fixed);
    return std::string(prefix).append(dots, '.').append(TailWithin(Name, room - fixed - dots)).append(state);
}

void ProgressLine::Run(std::stop_token const& stop)
{
    std::unique_lock lock(Lock);
    Clock::time_point nextDrawing{};
    while (!stop.stop_requested()) {
        if (!FileUnderWay) {
            Changed.wait(lock, stop, [this] { return FileUnderWay; });
            nextDrawing = FileStart + ShowAfter;
            continue;
        }
        Clock::time_point const due = std::max(nextDrawing, FileStart + ShowAfter);
        Clock::time_point const file = FileStart;
        if (Clock::now() < due) {
            // Woken early by a new file, a copy under way or the stop: look again.
            Changed.wait_until(lock, stop, due, [&] { return !FileUnderWay || FileStart != file; });
            continue;
        }
        Clock::time_point const now = Clock::now();
        std::string const line = Line(now);
        std::size_t const columns = ColumnsOf(line);
        std::size_t const covered = ShownColumns;
        Drawing = true;
        lock.unlock();
        // Spaces over what the longer line before left.
        Err << '\r' << line << std::string(covered > columns ? covered - columns : 0, ' ') << std::flush;
        lock.lock();
        Drawing = false;
        ShownColumns = std::max(columns, covered);
        Changed.notify_all();
        nextDrawing = now + RedrawEvery;
    }
}
