// msgserver's options for the control interface: a non-loopback address
// needs TLS or an explicit --control-insecure, the two TLS files go
// together and must hold a matching certificate and key; with them the
// interface answers over HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/app/e2e_support.h"
#include "tests/msgserver/http_test_client.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

constexpr const char* kToken = "s3cret-Token_42";

// Runs msgserver with `options` (which make it stop before it serves);
// its exit status and what it wrote.
std::pair<int, std::string> RunMsgserver(const std::string& data, const std::string& options) {
  const std::string out =
      e2e::Capture(std::string(KORVEL_MSGSERVER) + " --data '" + data +
                   "' --port 0 --control-port 0 " + options + " 2>&1; echo \"exit=$?\"");
  const size_t at = out.rfind("exit=");
  if (at == std::string::npos) return {-1, out};
  return {std::atoi(out.c_str() + at + 5), out.substr(0, at)};
}

TEST(ControlOptions, RefusesToStart) {
  const ScratchFolder dir("msgserver-options-");
  std::string cert, key, other_cert, other_key;
  ASSERT_TRUE(testing::MakeCertificate(dir.path().string(), &cert, &key));
  std::filesystem::create_directories(dir.File("other"));
  ASSERT_TRUE(testing::MakeCertificate(dir.File("other"), &other_cert, &other_key));
  ASSERT_TRUE(dir.Write("garbage.pem", "not a certificate\n"));
  const std::string token = std::string(" --control-token ") + kToken;
  const struct {
    const char* what;
    std::string options;
    const char* says;
  } cases[] = {
      {"all interfaces, plain", "--control-address 0.0.0.0" + token, "--control-insecure"},
      {"another address, plain", "--control-address 192.0.2.1" + token, "--control-tls-cert"},
      {"certificate without key", "--control-tls-cert " + cert, "go together"},
      {"key without certificate", "--control-tls-key " + key, "go together"},
      {"missing certificate",
       "--control-tls-cert " + dir.File("none.pem") + " --control-tls-key " + key,
       "cannot use the TLS certificate"},
      {"not a certificate",
       "--control-tls-cert " + dir.File("garbage.pem") + " --control-tls-key " + key,
       "cannot use the TLS certificate"},
      {"not a key", "--control-tls-cert " + cert + " --control-tls-key " + dir.File("garbage.pem"),
       "cannot use the TLS key"},
      {"another certificate's key",
       "--control-tls-cert " + cert + " --control-tls-key " + other_key, "does not belong"},
  };
  for (const auto& c : cases) {
    const auto [status, output] = RunMsgserver(dir.File("data"), c.options);
    EXPECT_NE(status, 0) << c.what << ": " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
  }
}

// Waits (generously) until msgserver's log holds `text`.
bool LogShows(const ScratchFolder& dir, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (dir.Read("msgserver.log").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(ControlOptions, StartsWithTlsOrWhenToldInsecure) {
  const ScratchFolder dir("msgserver-options-");
  std::string cert, key;
  ASSERT_TRUE(testing::MakeCertificate(dir.path().string(), &cert, &key));
  const int port = e2e::FreePort();
  {
    e2e::Child tls({KORVEL_MSGSERVER, "--data", dir.File("data"), "--port", "0", "--control-port",
                    std::to_string(port), "--control-tls-cert", cert, "--control-tls-key", key},
                   dir.path().string(), {}, dir.File("msgserver.log"));
    ASSERT_TRUE(LogShows(dir, "control interface on https://127.0.0.1:"))
        << dir.Read("msgserver.log");
    const std::string reply = testing::HttpsCall(static_cast<uint16_t>(port),
                                                 "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  }
  e2e::Child insecure(
      {KORVEL_MSGSERVER, "--data", dir.File("data"), "--port", "0", "--control-port", "0",
       "--control-address", "0.0.0.0", "--control-insecure", "--control-token", kToken},
      dir.path().string(), {}, dir.File("msgserver.log"));
  EXPECT_TRUE(LogShows(dir, "control interface on http://0.0.0.0:")) << dir.Read("msgserver.log");
}

}  // namespace
}  // namespace korvel::msgserver
