#pragma once

#include "engine/TrimJobWindow.h"

#include <string>

// Runs the trim job (RunTrimJob) on a thread of its own while the calling thread, the window's,
// goes on painting. Each of the window operations the job asks for is carried to the calling
// thread and run on window there, while the job waits for it, so window sees the same calls in
// the same order as if the job ran here. Until the job ends, socket events wait in the calling
// thread's queue, as they would behind a job run here; paints, timers, posted events and user input
// go on, so the window must drop what input it does not take meanwhile. Returns when the job has
// ended, with trimmedFileName set as the job left it.
void RunTrimJobBeside(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName);
