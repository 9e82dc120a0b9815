// The program's own command-line options, looked at before the toolkit
// starts, so that they answer without a display: --help and --version print
// to standard output and end the process; --user-folder (the desktop
// menu's way of starting) makes the user's data folder the working folder.
// Every other argument is the toolkit's (-platform offscreen, -display :1,
// ...) and is left to it.
#pragma once

#include <string>

namespace korvel {

enum class CommandLineRequest { kRun, kRunInUserFolder, kHelp, kVersion };

// The first of -h/--help or --version among the arguments, skipping the
// values of the toolkit's options that take one (so "-title --help" runs the
// program with that title); else kRunInUserFolder when --user-folder is
// among them; else kRun.
CommandLineRequest ReadCommandLine(int argc, const char* const* argv);

// The --help text.
std::string CommandLineHelpText();

// The --version line: "korvel <version>".
std::string VersionLine();

}  // namespace korvel
