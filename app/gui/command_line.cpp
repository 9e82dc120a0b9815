/*
 * Sorts the arguments before the toolkit sees them. ReadCommandLine scans left to right, returns
 * at the first help or version flag and remembers --user-folder. It also skips the value of each
 * toolkit option in the table, so that value is never read as one of the program's own options.
 * The help and version texts are built here as plain strings for the caller to print.
 */
#include "app/gui/command_line.h"

#include <array>
#include <string_view>

#include "platform/version_text.h"

namespace korvel {
namespace {

// Qt's own options that take the next argument as their value. Qt accepts
// them with one dash or two.
constexpr std::array<std::string_view, 13> kToolkitOptionsWithValue = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
    "-display",     "-geometry",           "-title"};

bool TakesValue(std::string_view arg) {
  // Drops one dash so "--style" and "-style" both match; "---style" becomes "--style" and matches
  // nothing.
  if (arg.substr(0, 2) == "--") arg.remove_prefix(1);
  for (std::string_view option : kToolkitOptionsWithValue) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

CommandLineRequest ReadCommandLine(int argc, const char* const* argv) {
  bool user_folder = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry is read as an empty argument, which matches no option.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help") return CommandLineRequest::kHelp;
    if (arg == "--version") return CommandLineRequest::kVersion;
    if (arg == "--user-folder") user_folder = true;
    // The next argument is skipped even when none follows; i then passes argc and the loop ends.
    // For example, "-title --help" skips "--help" and returns kRun.
    if (TakesValue(arg)) ++i;
  }
  return user_folder ? CommandLineRequest::kRunInUserFolder : CommandLineRequest::kRun;
}

std::string CommandLineHelpText() {
  return "usage: korvel [Qt options]\n"
         "\n"
         "The video-surveillance workstation: shows the cameras the message server\n"
         "requests for this video place on a wall of up to 16 tiles, records them and\n"
         "journals what happens to each back to the server.\n"
         "\n"
         "It works in the current folder: settings from korvel.ini, the year archive\n"
         "files in temp/, its log data.log, recordings below storage/ (Main/StoragePath).\n"
         "With --user-folder (as the desktop menu starts it) it works in\n"
         "$XDG_DATA_HOME/korvel (default ~/.local/share/korvel) instead, created at the\n"
         "first start with a korvel.ini that says what to set.\n"
         "Closing the window asks for the password shown in the status bar; SIGTERM\n"
         "and SIGINT end it in order. See korvel(1).\n"
         "\n"
         "  -h, --help       this text\n"
         "  --version        the version\n"
         "  --user-folder    work in $XDG_DATA_HOME/korvel, not the current folder\n"
         "Qt's own options apply as well, e.g. -platform offscreen or -display :1.\n";
}

std::string VersionLine() { return std::string("korvel ") + ProgramVersionText() + "\n"; }

}  // namespace korvel
