#include "tests/support/ProgramRun.h"

#include "tests/support/ScratchFolder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ProgramRun RunProgram(std::vector<std::string> const& command, std::string const& folder, std::int64_t fileSizeLimit)
{
    ScratchFolder capture;
    std::string const outName = capture / "out";
    std::string const errName = capture / "err";
    int const out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> arguments;
    for (std::string const& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    rlimit const limit{ static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit) };
    pid_t const child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(folder.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        if (fileSizeLimit > 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    int status = 0;
    ::waitpid(child, &status, 0);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
             ReadWholeFile(outName), ReadWholeFile(errName) };
}

int StartProgram(std::vector<std::string> const& command, std::string const& folder)
{
    std::vector<char*> arguments;
    for (std::string const& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    int const nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t const child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0 || ::dup2(nothing, 1) < 0 || ::dup2(nothing, 2) < 0)
            ::_exit(126);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(nothing);
    return child;
}

ProgramRun WaitForProgram(int process)
{
    int status = 0;
    ::waitpid(process, &status, 0);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0, {}, {} };
}
