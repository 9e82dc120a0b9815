// The control interface over real HTTP on loopback: requests reach the
// handler decoded, the server's limits refuse what is too large or
// malformed, and the console page is served.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "link/wire/frame_io.h"
#include "link/wire/tcp_socket.h"
#include "msgserver/control_handler.h"
#include "msgserver/http_server.h"
#include "tests/msgserver/server_fixture.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

// One request, the whole response back (the server closes after it).
std::string HttpCall(uint16_t port, const std::string& request) {
  Socket s = ConnectTcp("127.0.0.1", port, 2000);
  if (!s || !SendAll(s.fd(), request)) return {};
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(HttpServerTest, HandsTheHandlerTheDecodedRequest) {
  HttpRequest seen;
  HttpServer http([&seen](const HttpRequest& r) {
    seen = r;
    return HttpResponse(200, "{}\n");
  });
  std::string error;
  ASSERT_TRUE(http.Start("127.0.0.1", 0, &error)) << error;
  const std::string resp =
      HttpCall(http.port(),
               "PATCH /tables/%D0%B2/records/3?since=12&x=a+b HTTP/1.1\r\nHost: h\r\n"
               "X-Thing: v\r\nContent-Length: 17\r\n\r\n{\"mesto\": 12345}\n");
  EXPECT_EQ(StatusOf(resp), 200) << resp;
  EXPECT_NE(resp.find("Connection: close\r\n"), std::string::npos) << resp;
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.path, "/tables/\xD0\xB2/records/3");
  EXPECT_EQ(seen.query["since"], "12");
  EXPECT_EQ(seen.query["x"], "a b");
  EXPECT_EQ(seen.headers["x-thing"], "v");
  EXPECT_EQ(seen.body, "{\"mesto\": 12345}\n");
}

class ControlHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = testing::StartQuietServer(data_.path().string(), testing::DemoSeed(), &error);
    ASSERT_TRUE(server_) << error;
    http_ = std::make_unique<HttpServer>(MakeControlHandler(*server_, ""));
    ASSERT_TRUE(http_->Start("127.0.0.1", 0, &error)) << error;
  }
  void TearDown() override {
    if (http_) http_->Stop();
    if (server_) server_->Stop();
  }
  std::string Call(const std::string& request) { return HttpCall(http_->port(), request); }

  ScratchFolder data_{"msgserver-http-"};
  std::unique_ptr<MessageServer> server_;
  std::unique_ptr<HttpServer> http_;
};

TEST_F(ControlHttp, ServesControlRequests) {
  const std::string resp =
      Call("PATCH /tables/videor/records/1 HTTP/1.1\r\nContent-Length: 12\r\n\r\n{\"mesto\": 3}");
  ASSERT_EQ(StatusOf(resp), 200) << resp;
  EXPECT_NE(resp.find("Content-Type: application/json"), std::string::npos) << resp;
  EXPECT_EQ(json::parse(BodyOf(resp))["mesto"], 3);
  EXPECT_EQ(StatusOf(Call("GET /status HTTP/1.1\r\n\r\n")), 200);
  // A POST without a body is answered at once (no wait for one).
  EXPECT_EQ(StatusOf(Call("POST /workstations/all/resync HTTP/1.1\r\n\r\n")), 200);
}

// Each refusal answers its status with a JSON {"error": ...} body.
TEST_F(ControlHttp, RefusesWhatIsTooLargeOrMalformed) {
  const std::string big_header = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::string huge_head = "GET /status HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) huge_head += big_header;
  huge_head += "\r\n";
  // A body of exactly the largest size gets through to the handler.
  const std::string largest = "{\"x\": \"" + std::string(kMaxHttpBody - 9, 'a') + "\"}";
  ASSERT_EQ(largest.size(), kMaxHttpBody);
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"unknown table", "GET /tables/nosuch HTTP/1.1\r\n\r\n", 404},
      {"unknown route", "GET /no/such/route HTTP/1.1\r\n\r\n", 404},
      {"unknown route, POST", Post("/nothing", "{}"), 404},
      {"bad JSON", Post("/tables/videor/records", "{x}"), 400},
      {"head over 16 KiB", huge_head, 431},
      {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"declared body over 4 MiB",
       "POST /settings HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxHttpBody + 1) +
           "\r\n\r\n",
       413},
      {"body of 4 MiB", Post("/tables/nosuch/records", largest), 404},
      {"huge Content-Length", "POST /settings HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n",
       413},
      {"Content-Length not a number", "POST /settings HTTP/1.1\r\nContent-Length: 12x\r\n\r\n",
       400},
      {"chunked body", "POST /settings HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       411},
      {"no request line", "\r\n\r\n", 400},
      {"not HTTP", "GET / FTP/1\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const std::string resp = Call(c.request);
    EXPECT_EQ(StatusOf(resp), c.status) << c.what << ": " << resp.substr(0, 200);
    const json body = json::parse(BodyOf(resp), nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("error")) << c.what << ": " << resp;
  }
}

TEST_F(ControlHttp, ServesTheConsolePage) {
  const struct {
    const char* path;
    const char* type;
    const char* contains;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "console.js"},
      {"/console/index.html", "text/html; charset=utf-8", "console.css"},
      {"/console/console.css", "text/css; charset=utf-8", "{"},
      {"/console/console.js", "text/javascript; charset=utf-8", "fetch("},
  };
  for (const auto& c : cases) {
    const std::string resp = Call(std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(resp), 200) << c.path;
    EXPECT_NE(resp.find(std::string("Content-Type: ") + c.type), std::string::npos) << resp;
    EXPECT_NE(BodyOf(resp).find(c.contains), std::string::npos) << c.path;
  }
  EXPECT_EQ(StatusOf(Call("GET /console/nosuch.js HTTP/1.1\r\n\r\n")), 404);
  EXPECT_EQ(StatusOf(Call("GET /console/../status HTTP/1.1\r\n\r\n")), 404);
}

// Every reply, the handler's and the server's own refusals, forbids framing
// (clickjacking) and loading from elsewhere.
TEST_F(ControlHttp, EveryReplyCarriesTheSafetyHeaders) {
  const std::string big_header = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::string huge_head = "GET /status HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) huge_head += big_header;
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"status", "GET /status HTTP/1.1\r\n\r\n"},
      {"console page", "GET / HTTP/1.1\r\n\r\n"},
      {"console script", "GET /console/console.js HTTP/1.1\r\n\r\n"},
      {"unknown route", "GET /no/such/route HTTP/1.1\r\n\r\n"},
      {"another site's page", "GET /status HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n"},
      {"head over 16 KiB", huge_head + "\r\n"},
      {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
      {"not HTTP", "GET / FTP/1\r\n\r\n"},
      {"chunked body", "POST /settings HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const std::string resp = Call(c.request);
    const std::string head = resp.substr(0, resp.find("\r\n\r\n") + 2);
    for (const char* header :
         {"Content-Security-Policy: frame-ancestors 'none'; default-src 'self'\r\n",
          "X-Frame-Options: DENY\r\n", "X-Content-Type-Options: nosniff\r\n"}) {
      EXPECT_NE(head.find(header), std::string::npos) << c.what << ": " << head;
      EXPECT_EQ(head.find(header), head.rfind(header)) << c.what << ", twice: " << head;
    }
  }
}

}  // namespace
}  // namespace korvel::msgserver
