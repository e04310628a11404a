/*
 * Hands command lines to the system shell and reads the exit code from its wait status.
 */
#include "tests/support/Shell.h"

#include <cstdlib>
#include <sys/wait.h>

int Shell(std::string const& command)
{
    int const status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(std::string const& text)
{
    return "'" + text + "'";
}
