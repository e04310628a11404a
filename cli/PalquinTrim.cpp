#include "cli/TrimCommand.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> const arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunTrimCommand(arguments, std::cout, std::cerr);
}
