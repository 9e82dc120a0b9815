// Clients that are slow, silent or too many do not keep the control
// interface from others: 64 connections trickling their request head, its
// body or their TLS handshake a byte at a time hold no worker, so /status
// and the console page still answer, and each of them is closed once the
// deadline of its stage has passed; clients slow to read their reply hold
// no worker; connections over the caps per client address and in all are
// closed at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "msgserver/control_handler.h"
#include "msgserver/http_server.h"
#include "msgserver/tls_context.h"
#include "tests/msgserver/http_test_client.h"
#include "tests/msgserver/server_fixture.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

using testing::CallFrom;
using testing::ConnectFrom;
using testing::ReadToClose;

constexpr int kSlowClients = 64;
constexpr int kStageSeconds = 2;  // each deadline of the slow tests
constexpr int kGenerousMs = 20000;

int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

class ControlServer {
 public:
  ControlServer(const HttpLimits& limits, bool tls) : tls_(tls) {
    std::string error;
    server_ = std::make_unique<MessageServer>(testing::QuietServerOptions(data_.path().string()),
                                              testing::DemoSeed());
    EXPECT_TRUE(server_->Start(&error)) << error;
    HttpServerOptions options;
    options.limits = limits;
    if (tls) {
      std::string cert, key;
      EXPECT_TRUE(testing::MakeCertificate(data_.path().string(), &cert, &key));
      options.tls = TlsContext::Load(cert, key, &error);
      EXPECT_TRUE(options.tls) << error;
    }
    http_ = std::make_unique<HttpServer>(MakeControlHandler(*server_, ""), options);
    EXPECT_TRUE(http_->Start("127.0.0.1", 0, &error)) << error;
  }
  ~ControlServer() {
    http_->Stop();
    server_->Stop();
  }
  uint16_t port() const { return http_->port(); }
  std::string Get(const std::string& path) const {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return tls_ ? testing::HttpsCall(port(), request)
                : CallFrom("127.0.0.1", port(), request, kGenerousMs);
  }

 private:
  bool tls_;
  ScratchFolder data_{"msgserver-slow-"};
  std::unique_ptr<MessageServer> server_;
  std::unique_ptr<HttpServer> http_;
};

// How a slow client sends: `at_once` on connecting, then `trickled` a byte
// every quarter second (no single wait is long, only the whole stage is).
struct Slowness {
  const char* name;
  bool tls;
  std::string at_once;
  std::string trickled;
};

class SlowClients : public ::testing::TestWithParam<Slowness> {};

TEST_P(SlowClients, HoldNoWorkerAndAreClosedAtTheirDeadline) {
  const Slowness& c = GetParam();
  HttpLimits limits;
  limits.head_seconds = kStageSeconds;
  limits.body_seconds = kStageSeconds;
  ControlServer server(limits, c.tls);
  ASSERT_GT(c.trickled.size(), 100u);
  std::vector<Socket> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(ConnectFrom("127.0.0.1", server.port()));
    ASSERT_TRUE(slow.back().valid()) << i;
    ASSERT_EQ(::send(slow.back().fd(), c.at_once.data(), c.at_once.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.at_once.size()));
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (size_t i = 0; i < c.trickled.size() && !stop; ++i) {
      for (const Socket& s : slow) {
        (void)::send(s.fd(), &c.trickled[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto asked = std::chrono::steady_clock::now();
  const std::string status = server.Get("/status");
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(StatusOf(status), 200) << status;
  EXPECT_EQ(StatusOf(server.Get("/")), 200);
  std::cout << "/status answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count()
            << " ms with " << kSlowClients << " slow connections open (" << c.name << ")\n";

  for (size_t i = 0; i < slow.size(); ++i) {
    bool closed = false;
    const std::string reply = ReadToClose(slow[i].fd(), kGenerousMs, &closed);
    EXPECT_TRUE(closed) << "slow connection " << i << " still open";
    if (!c.tls && !reply.empty()) {
      EXPECT_EQ(StatusOf(reply), 408) << reply;
    }
  }
  stop = true;
  trickle.join();
}

INSTANTIATE_TEST_SUITE_P(
    HeadBodyAndHandshake, SlowClients,
    ::testing::Values(
        Slowness{"Head", false, "GET /status HTTP/1.1\r\n", "X-Slow: " + std::string(4096, 'a')},
        Slowness{"Body", false,
                 "POST /tables/videor/records HTTP/1.1\r\nContent-Length: 4096\r\n\r\n",
                 "{\"name\": \"" + std::string(4082, 'a') + "\"}"},
        Slowness{"TlsHandshake", true, "", testing::ClientHello()}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection over a cap is closed at once (a 503 at most), long before
// the head deadline of the ones it found; other addresses are still served
// while the cap per address is reached, and a slot comes back when its
// connection closes.
TEST(ConnectionCaps, OverTheCapIsClosedAtOnce) {
  HttpLimits limits;
  limits.head_seconds = 60;
  limits.max_per_address = 4;
  limits.max_connections = 6;
  ControlServer server(limits, false);
  const std::string status = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto refused = [&](const char* from) {
    Socket s = ConnectFrom(from, server.port());
    (void)::send(s.fd(), status.data(), status.size(), MSG_NOSIGNAL);
    bool closed = false;
    const std::string reply = ReadToClose(s.fd(), kGenerousMs, &closed);
    return closed && (reply.empty() || StatusOf(reply) == 503);
  };
  // Silent connections, each holding its slot until the head deadline.
  std::vector<Socket> held;
  auto hold = [&](const char* from) {
    held.push_back(ConnectFrom(from, server.port()));
    ASSERT_TRUE(held.back().valid());
  };
  for (int i = 0; i < 4; ++i) hold("127.0.0.2");
  EXPECT_TRUE(refused("127.0.0.2")) << "a fifth connection from one address";
  EXPECT_EQ(StatusOf(CallFrom("127.0.0.3", server.port(), status)), 200) << "another address";
  hold("127.0.0.3");
  hold("127.0.0.4");
  EXPECT_TRUE(refused("127.0.0.5")) << "a seventh connection in all";

  // A closed connection gives its slot back (as soon as the server sees it).
  held.front().Close();
  int answer = 0;
  for (int tries = 0; tries < 100 && answer != 200; ++tries) {
    answer = StatusOf(CallFrom("127.0.0.5", server.port(), status));
    if (answer != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answer, 200);
}

// Clients that take their reply slowly hold no worker either: while eight
// of them leave a 4 MiB reply unread, another request is answered, and then
// each of the eight still gets the whole of its reply.
TEST(SlowReaders, HoldNoWorkerAndGetTheWholeReply) {
  const std::string big(4 * 1024 * 1024, 'x');
  HttpServer http([&big](const HttpRequest& r) {
    return r.path == "/big" ? HttpResponse(200, big, "text/plain") : HttpResponse(200, "{}\n");
  });
  std::string error;
  ASSERT_TRUE(http.Start("127.0.0.1", 0, &error)) << error;
  std::vector<Socket> readers;
  for (int i = 0; i < 8; ++i) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;  // so that the server's sends fill up soon
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(http.port());
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /big HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    readers.push_back(std::move(s));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string small = CallFrom("127.0.0.1", http.port(), "GET /small HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusOf(small), 200) << small;
  for (const Socket& s : readers) {
    bool closed = false;
    const std::string reply = ReadToClose(s.fd(), kGenerousMs, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(StatusOf(reply), 200);
    EXPECT_EQ(reply.size() - (reply.find("\r\n\r\n") + 4), big.size());
  }
  http.Stop();
}

}  // namespace
}  // namespace korvel::msgserver
