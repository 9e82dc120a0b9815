// msgserver started on a data folder (or database folder) it cannot use:
// it names the folder and the system's reason, exits with status 1, and
// does not send the operator off to delete a database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/e2e_support.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string what;
  std::vector<std::string> options;  // NAME stands for the scratch folder
  std::string expected;              // in the error line, NAME likewise
};

std::string InScratch(std::string text, const std::string& scratch) {
  for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at)) {
    text.replace(at, 4, scratch);
    at += scratch.size();
  }
  return text;
}

TEST(DataFolder, AFolderThatCannotBeUsedIsNamedWithItsReasonAndStopsTheStart) {
  ScratchFolder scratch("msgserver-data-folder-");
  ASSERT_TRUE(scratch.Write("file", "not a folder"));
  fs::create_directories(scratch.File("read-only"));
  fs::permissions(scratch.File("read-only"), fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<Case> cases = {
      {"parent is a file",
       {"--data", "NAME/file/data"},
       "msgserver: cannot create the data folder NAME/file/data: Not a directory"},
      {"the folder is a file",
       {"--data", "NAME/file"},
       "msgserver: cannot create the data folder NAME/file: Not a directory"},
      {"database folder under a file",
       {"--data", "NAME/data", "--db", "NAME/file/db/tables.sqlite"},
       "msgserver: cannot create the database's folder NAME/file/db: Not a directory"},
  };
  // The superuser writes into any folder.
  if (geteuid() != 0) {
    cases.push_back({"read-only folder",
                     {"--data", "NAME/read-only"},
                     "msgserver: cannot write into the data folder NAME/read-only: "
                     "Permission denied"});
  }
  for (const Case& c : cases) {
    std::string command = std::string(KORVEL_MSGSERVER) + " --port 0 --control-port -1";
    for (const std::string& option : c.options) {
      command += " '" + InScratch(option, scratch.path().string()) + "'";
    }
    const std::string out = e2e::Capture(command + " 2>&1 </dev/null; echo \"status=$?\"");
    EXPECT_NE(out.find(InScratch(c.expected, scratch.path().string()) + "\n"), std::string::npos)
        << c.what << ": " << out;
    EXPECT_NE(out.find("status=1\n"), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find("delete"), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << c.what << ": " << out;
  }
  fs::permissions(scratch.File("read-only"), fs::perms::owner_all);
}

}  // namespace
}  // namespace korvel::msgserver
