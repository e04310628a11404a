#include "platform/ShellOpen.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <filesystem>
#include <string_view>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Whether the opener, xdg-open, ended saying that it opened nothing: the exit statuses it documents
// are 1 for a wrong call, 2 for a file it cannot find, 3 for no way to open it (no application, no
// tool), 4 for an application that it ran and that failed, and 5 for a file it may not read.
// Without a desktop environment xdg-open waits for the application it started and ends with 4
// when that one ends with a failure, as a player may after playing: that application ran, and
// what became of it is its own. An opener stopped by a signal said nothing either way.
bool OpenerRefused(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 4;
}

// Calls refused once the opener has ended saying that it opened nothing. A pidfd becomes readable
// when its process ends, so the event loop sees the end without a signal handler; the opener is
// reaped here, and no other code waits for it.
void WatchOpener(pid_t opener, std::function<void()> refused)
{
    // The system call itself: Debian 12's <sys/pidfd.h> declares its wrapper without C linkage.
    int const watch = static_cast<int>(::syscall(SYS_pidfd_open, opener, 0));
    if (watch < 0)
        return; // a kernel without pidfds: the opener runs unwatched, as a detached one would
    auto* notifier = new QSocketNotifier(watch, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, opener, watch, refused] {
        notifier->setEnabled(false);
        notifier->deleteLater();
        int status = 0;
        pid_t const ended = ::waitpid(opener, &status, WNOHANG);
        ::close(watch);
        if (ended == opener && OpenerRefused(status))
            refused();
    });
}

} // namespace

std::string platform::FileUrl(std::string const& absoluteName)
{
    static char const kept[] = "-._~!$&'()*+,;=:@/";
    static char const hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (char c : absoluteName) {
        auto const byte = static_cast<unsigned char>(c);
        bool const plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::string_view(kept).find(c) != std::string_view::npos;
        if (plain) {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(hex[byte >> 4]);
            url.push_back(hex[byte & 0x0F]);
        }
    }
    return url;
}

void platform::ShellOpen(std::string const& fileName, std::function<void()> refused)
{
    // A name from the command line may be relative to our working folder, and a relative URL
    // means nothing to the opener.
    std::error_code error;
    std::filesystem::path const absolute = std::filesystem::absolute(fileName, error);
    if (error) {
        refused();
        return;
    }
    // One argument, never through a shell, so no character of the name is taken as syntax.
    std::string const url = FileUrl(absolute.string());
    std::string program = "xdg-open";
    char* const arguments[] = { program.data(), const_cast<char*>(url.c_str()), nullptr };
    pid_t opener = 0;
    // posix_spawnp searches PATH and reports an opener that cannot be run (ENOENT, EACCES).
    if (::posix_spawnp(&opener, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        refused();
        return;
    }
    WatchOpener(opener, std::move(refused));
}
