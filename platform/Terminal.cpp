/*
 * Asks the kernel about a descriptor, and turns failure into false or 0.
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

bool IsTerminal(int descriptor) noexcept
{
    return ::isatty(descriptor) == 1;
}

int TerminalColumns(int descriptor) noexcept
{
    winsize size {};
    if (::ioctl(descriptor, TIOCGWINSZ, &size) != 0)
        return 0;
    // Still 0 where the call succeeds but no size was set.
    return size.ws_col;
}

} // namespace platform
