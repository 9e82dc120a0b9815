/*
 * Tests ParseCommandLine through a helper that builds a C-style argv with the program name in
 * front and captures the standard output and error text. One test gives every option, mixing the
 * "--name value" and "--name=value" forms, and expects status -1 with each field filled. The other
 * runs help, version and malformed lines and expects each one's status and message.
 */
#include "msgserver/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvel::msgserver {
namespace {

// One parse's result: the status returned, the filled CommandLine, and the text written to the
// output and error streams.
struct Parsed {
  int status;
  CommandLine line;
  std::string out, err;
};

// args is taken by value so its strings can hand out mutable char pointers through data(); they
// stay valid while args lives, which covers the call. argv ends in nullptr, as main's does.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "msgserver");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed run;
  std::ostringstream out, err;
  // The count passed is args.size(), which includes the inserted program name but not the trailing
  // nullptr.
  run.status = ParseCommandLine(static_cast<int>(args.size()), argv.data(), &run.line, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(CommandLine, ReadsEveryOptionInBothLongForms) {
  const Parsed r = Parse({"--seed",
                          "s.json",
                          "--data=d",
                          "--db",
                          "t.sqlite",
                          "--address",
                          "0.0.0.0",
                          "--port",
                          "0",
                          "--control-address",
                          "10.0.0.1",
                          "--control-port=-1",
                          "--control-token",
                          "tok-12345",
                          "--control-token-file",
                          "f",
                          "--control-tls-cert",
                          "c.pem",
                          "--control-tls-key",
                          "k.pem",
                          "--control-insecure",
                          "--compress",
                          "always",
                          "-q"});
  // -1 is the status of a line the program should run with; help and version give 0 and bad lines
  // give 2, as the next test checks.
  ASSERT_EQ(r.status, -1) << r.err;
  EXPECT_EQ(r.line.seed_path, "s.json");
  EXPECT_EQ(r.line.options.data_folder, "d");
  EXPECT_EQ(r.line.db_path, "t.sqlite");
  EXPECT_EQ(r.line.options.address, "0.0.0.0");
  EXPECT_EQ(r.line.options.port, 0);
  EXPECT_EQ(r.line.control_address, "10.0.0.1");
  // --control-port accepts -1 here, while -2 is refused in the next test, so -1 is the lowest
  // value it takes; --port 0 is accepted and 70000 refused.
  EXPECT_EQ(r.line.control_port, -1);
  EXPECT_EQ(r.line.control_token, "tok-12345");
  EXPECT_EQ(r.line.control_token_file, "f");
  EXPECT_EQ(r.line.control_tls_cert, "c.pem");
  EXPECT_EQ(r.line.control_tls_key, "k.pem");
  EXPECT_TRUE(r.line.control_insecure);
  EXPECT_EQ(r.line.options.compress, CompressMode::kAlways);
  // After -q the verbosity reads 0.
  EXPECT_EQ(r.line.options.verbosity, 0);
}

TEST(CommandLine, HelpVersionAndBadLinesEndWithTheirStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* said;  // in the output (status 0) or the error text
  } cases[] = {
      {{"--help"}, 0, "usage: msgserver"},
      {{"-h"}, 0, "usage: msgserver"},
      {{"--version"}, 0, "msgserver "},
      {{"--seed"}, 2, "--seed needs a value"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"stray"}, 2, "unknown option stray"},
      {{"--port", "70000"}, 2, "bad --port"},
      {{"--control-port", "-2"}, 2, "bad --control-port"},
      {{"--compress", "sometimes"}, 2, "never, always or mirror"},
  };
  for (const auto& c : cases) {
    const Parsed r = Parse(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    // For status 0 the text is searched in the standard output, otherwise in the error text; a
    // failure prints the first argument and both texts.
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos)
        << c.args[0] << ": " << r.out << r.err;
  }
}

}  // namespace
}  // namespace korvel::msgserver
