/*
 * Passes the arguments after the program name to RunTrimCommand and exits with its result.
 */
#include "cli/TrimCommand.h"
#include "platform/Terminal.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    // With argc 0 there is no name to skip, and the list is empty.
    std::vector<std::string> const arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunTrimCommand(arguments, std::cout, std::cerr, platform::IsTerminal(STDERR_FILENO) ? STDERR_FILENO : -1);
}
