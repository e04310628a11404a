#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include <filesystem>

bool platform::ShellOpen(std::string const& fileName)
{
    // A name from the command line may be relative to our working folder, and a relative
    // "file:" URL means nothing to the opener, which may run elsewhere.
    std::error_code error;
    std::filesystem::path const absolute = std::filesystem::absolute(fileName, error);
    if (error)
        return false;
    // fromLocalFile, not a hand-built "file://" string, so names with blanks, quotes or '#'
    // survive; the URL then travels to the opener as one argument, never through a shell.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(absolute.c_str())));
}
