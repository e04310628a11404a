/*
 * Turns window calls into text lines appended to one shared transcript, so a test can check their
 * order by comparing a single vector of strings.
 */
#include "tests/support/RecordingWindow.h"

std::string RecordingWindow::GetStartCountText()
{
    Calls.push_back("start?");
    return StartText;
}

std::string RecordingWindow::GetEndCountText()
{
    Calls.push_back("end?");
    return EndText;
}

void RecordingWindow::SetStatusText(std::string const& text)
{
    Calls.push_back("status: " + text);
}

void RecordingWindow::RepaintWindowNow()
{
    Calls.push_back("repaint window");
}

void RecordingWindow::RepaintStatusNow()
{
    Calls.push_back("repaint status");
}

void RecordingWindow::SetControlsCursor(ControlsCursor cursor)
{
    Calls.push_back(cursor == ControlsCursor::crHourGlass ? "cursor: crHourGlass" : "cursor: crDefault");
}

void RecordingWindow::ShowWarning(std::string const& text)
{
    Calls.push_back("warning: " + text);
}

void RecordingWindow::WatchCopy(std::shared_ptr<CopyProgress const> progress)
{
    // With three lines already in Calls, AfterCalls is 3, which places the watch between the third
    // and fourth lines.
    Watches.push_back({ std::move(progress), Calls.size() });
}
