// The working folder the program takes with --user-folder, as the desktop
// menu starts it: $XDG_DATA_HOME/korvel, by default ~/.local/share/korvel.
// It is created at the first start with a korvel.ini that names, in
// comments, what the operator has to set. Started without the option the
// program keeps working in its current folder.
#pragma once

#include <string>

namespace korvel {

// The folder for these values of XDG_DATA_HOME and HOME (either may be
// null): <XDG_DATA_HOME>/korvel when it is an absolute path, else
// <HOME>/.local/share/korvel; "" when HOME is not absolute either.
std::string UserFolderFor(const char* xdg_data_home, const char* home);

// The korvel.ini written at the first start: every key the operator is
// expected to set, with its default value, explained in comments.
std::string FirstStartSettings();

// Creates the user folder (with its parents) when missing, writes
// FirstStartSettings() into its korvel.ini unless that file exists, and
// makes the folder the current one. False with *error saying which step
// failed and why.
bool EnterUserFolder(std::string* folder, std::string* error);

}  // namespace korvel
