#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise in a fuzz target: says which, then aborts, so libFuzzer keeps the input.
inline void Check(bool holds, char const* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}
