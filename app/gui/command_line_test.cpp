/*
 * Checks the argument scan against a table of argument lists and expected requests. Also checks
 * that the version line is built from the program name and the version text, and that the help
 * text names the settings file.
 */
#include "app/gui/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/version_text.h"

namespace korvel {
namespace {

struct Case {
  std::vector<const char*> args;  // after the program name
  CommandLineRequest expected;
};

TEST(CommandLine, FindsHelpAndVersionAndLeavesTheToolkitsOptions) {
  const std::vector<Case> cases = {
      {{}, CommandLineRequest::kRun},
      {{"-platform", "offscreen"}, CommandLineRequest::kRun},
      {{"--help"}, CommandLineRequest::kHelp},
      {{"-h"}, CommandLineRequest::kHelp},
      {{"--version"}, CommandLineRequest::kVersion},
      {{"-platform", "offscreen", "--version"}, CommandLineRequest::kVersion},
      {{"--version", "--help"}, CommandLineRequest::kVersion},
      // A toolkit option's value is not an option of the program.
      {{"-title", "--help"}, CommandLineRequest::kRun},
      {{"--platform", "--version"}, CommandLineRequest::kRun},
      {{"-display", ":1", "-h"}, CommandLineRequest::kHelp},
      // Unknown arguments are the toolkit's to judge.
      {{"-reverse", "extra"}, CommandLineRequest::kRun},
      {{"-version", "help"}, CommandLineRequest::kRun},
  };
  for (const Case& c : cases) {
    // The program name goes at index 0 because ReadCommandLine starts reading at index 1.
    std::vector<const char*> argv = {"korvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The failing argument list is printed with the message, so the broken case can be told apart.
    EXPECT_EQ(ReadCommandLine(static_cast<int>(argv.size()), argv.data()), c.expected)
        << testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end()));
  }
}

TEST(CommandLine, VersionLineNamesTheProgramAndTheProjectVersion) {
  EXPECT_EQ(VersionLine(), std::string("korvel ") + ProgramVersionText() + "\n");
  // Guards against an empty version text, which the first check alone would accept.
  EXPECT_NE(std::string(ProgramVersionText()), "");
  EXPECT_NE(CommandLineHelpText().find("korvel.ini"), std::string::npos);
}

}  // namespace
}  // namespace korvel
