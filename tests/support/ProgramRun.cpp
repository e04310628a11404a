/*
 * Runs other programs as child processes and hands back their exit code, ending signal and output.
 * A program can run to its end with its output captured in files, be started and waited for
 * separately with its output thrown away, or run on a pseudo-terminal whose text is collected. In
 * each case the argument array is built before the fork, and the child only redirects its output,
 * changes folder and executes. A process from StartProgram has to be passed to WaitForProgram to
 * be reaped.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

ProgramRun RunProgram(std::vector<std::string> const& command, std::string const& folder, std::int64_t fileSizeLimit)
{
    ScratchFolder capture;
    std::string const outName = capture / "out";
    std::string const errName = capture / "err";
    // Files take any amount of output, whereas a pipe could fill and block the child while the
    // parent waits for it. The close-on-exec flag does not pass to the copies dup2 makes, so the
    // program keeps only 1 and 2.
    int const out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> arguments;
    for (std::string const& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    // execvp finds the end of the arguments by this null. The pointers lead into command, which
    // must stay unchanged until the fork.
    arguments.push_back(nullptr);
    rlimit const limit{ static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit) };
    pid_t const child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(folder.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        // Zero or less means no limit. The limit also covers the captured output, as that goes to
        // files; exceeding it raises SIGXFSZ, which by default ends the program and appears as the
        // signal in the result.
        if (fileSizeLimit > 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code and signal exclude each other: exit 3 gives 3 and 0, death by signal 9 gives -1
    // and 9. The output is read before the capture folder goes away.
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

ProgramRun RunOnTerminal(std::vector<std::string> const& command, std::string const& folder, OnTerminal on, int columns)
{
    // O_NOCTTY keeps the terminal from becoming the test program's own controlling terminal.
    int const master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return { -1, 0, {}, {} };
    }
    std::string const terminal = ::ptsname(master);
    // The size is set before the fork, so the program finds its width from the start.
    winsize const size{ 24, static_cast<unsigned short>(columns), 0, 0 };
    ::ioctl(master, TIOCSWINSZ, &size);
    ScratchFolder capture;
    std::string const outName = capture / "out";
    int const out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> arguments;
    for (std::string const& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::setsid() < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        // Opened after setsid and without O_NOCTTY, so it becomes the new session's controlling
        // terminal. The parent never opens this side, as the loop below would then see no end.
        int const slave = ::open(terminal.c_str(), O_RDWR);
        if (slave < 0 || ::dup2(on == OnTerminal::Both ? slave : out, 1) < 0 || ::dup2(slave, 2) < 0)
            ::_exit(126);
        ::close(slave);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(out);
    // Read until every end of the terminal's other side is closed: then the master reads EIO.
    std::string shown;
    char buffer[4096];
    // Reading comes before waitpid: a terminal buffers little, and a child blocked on a full one
    // would never exit.
    for (;;) {
        ssize_t const got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            shown.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The terminal sends each line break as CR LF.
    for (std::size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at))
        shown.erase(at, 1);
    // The terminal's text takes the place of the error output. With OnTerminal::Both it includes
    // standard output as well, and the captured file stays empty.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
             ReadWholeFile(outName), shown };
}
