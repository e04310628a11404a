#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace platform {
namespace {

std::string WithTrailingSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

std::string UserConfigurationFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored, so we never write beside the
    // working folder by accident.
    char const* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/')
        return WithTrailingSlash(configHome) + "palquin/";
    return HomeFolder() + ".config/palquin/";
}

std::string UserFolderFor(FolderUse use)
{
    std::string const folder = UserConfigurationFolder();
    std::error_code error;
    if (use == FolderUse::Writing)
        std::filesystem::create_directories(folder, error);
    return folder;
}

} // namespace

std::string ExecutablePath()
{
    std::error_code error;
    std::filesystem::path const path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string FolderOf(std::string const& path)
{
    std::string::size_type const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FirstArgument(int argc, char const* const* argv)
{
    // argv itself, not QCoreApplication::arguments(): that list has lost Qt's options and turns
    // bytes that are not UTF-8 into U+FFFD.
    return argc < 2 || argv[1] == nullptr ? std::string() : std::string(argv[1]);
}

bool FileIsPresent(std::string const& name)
{
    std::error_code error;
    std::filesystem::file_status const status = std::filesystem::status(name, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string HomeFolder()
{
    return WithTrailingSlash(QFile::encodeName(QDir::homePath()).toStdString());
}

bool IsInstalledProgram(std::string const& programFolder)
{
    // The desktop entry's place relative to the program's, as the build installs them.
    std::error_code error;
    return std::filesystem::is_regular_file(programFolder + PALQUIN_DESKTOP_ENTRY_FROM_PROGRAM, error);
}

std::string SettingsFolder(std::string const& programFolder, std::string const& fileName, FolderUse use)
{
    std::error_code error;
    if (IsInstalledProgram(programFolder))
        return UserFolderFor(use);
    if (std::filesystem::exists(programFolder + fileName, error))
        return programFolder;
    // An empty folder name means the working folder, as it does for the file name after it.
    std::string const probe = programFolder.empty() ? std::string(".") : programFolder;
    if (::access(probe.c_str(), W_OK) == 0)
        return programFolder;
    return UserFolderFor(use);
}

} // namespace platform
