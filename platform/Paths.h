#pragma once

#include <string>

// Where the program, its argument, its user and its settings live. Names are 8-bit texts as the
// file system holds them; folders always end in '/'.
namespace platform {

// The full name of the running program's file; "" when it cannot be read.
std::string ExecutablePath();

// The text up to and including its last '/'; "" when there is none.
std::string FolderOf(std::string const& path);

// The first command-line argument after the program's name, exactly as given (a relative name
// stays relative); "" when there is none. Qt's own options (-platform, -style, ...) do not count.
std::string FirstArgument();

// Whether an entry of that name exists and is not a folder, following links.
bool FileIsPresent(std::string const& name);

// The user's home folder, where a file dialog starts when no other folder is remembered.
std::string HomeFolder();

enum class FolderUse { Reading, Writing };

// The folder that keeps the settings file fileName. programFolder when it already holds that file
// or can be written, so a program kept in a folder of its own keeps its settings beside it;
// otherwise the user's configuration folder $XDG_CONFIG_HOME/palquin/ (~/.config/palquin/ when
// that variable is unset, empty or relative). For Writing that folder is created when missing; a
// failure to create it is left for the file operations that follow to meet.
std::string SettingsFolder(std::string const& programFolder, std::string const& fileName, FolderUse use);

} // namespace platform
