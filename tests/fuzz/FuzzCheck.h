#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <stdlib.h> // mkdtemp

// A broken promise in a fuzz target: says which, then aborts, so libFuzzer keeps the input.
inline void Check(bool holds, char const* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// A folder of the target's own, made once from LLVMFuzzerInitialize; at exit it goes with
// everything in it, the files Qt keeps under a home folder there included.
inline std::string MakeScratchFolder()
{
    static char folder[] = "/tmp/palquin-fuzz-XXXXXX";
    Check(::mkdtemp(folder) != nullptr, "the fuzz target can make its folder");
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return folder;
}
