#pragma once

#include "engine/TrimJobWindow.h"

#include <functional>

// Runs job on a thread of its own while the calling thread, the window's, goes on painting, and
// returns when it has ended. The job is handed a display through which each of window's operations
// is carried to the calling thread and run on window there, in the order the job asked for them:
// the job waits for each, but for WatchCopy, which it only hands over, so that a copy never waits
// for the display. window thus sees the same calls in the same order as if the job ran here. Until
// the job ends, socket events wait in the calling thread's queue, as they would behind a job run
// here; paints, timers, posted events and user input go on, so the window must drop what input it
// does not take meanwhile.
void RunBeside(TrimJobWindow& window, std::function<void(TrimJobWindow& display)> const& job);
