// The parts of HTTP the control interface handles by hand: the body length
// the reception gathers, and its refusals with the headers every reply
// carries.
#include "msgserver/http_head.h"

#include <gtest/gtest.h>

#include "msgserver/http_server.h"

namespace korvel::msgserver {
namespace {

// The cases fix the rules of BufferedBodyLength. The header name matches in any case and spaces
// around the value are trimmed. Of two Content-Length headers the first counts. Zero comes back
// for no body, for a value over kMaxHttpBody, for anything but plain digits, for a twenty-digit
// number, alongside Transfer-Encoding chunked, when the name only appears inside the request line,
// and when there is no request line.
TEST(HttpHead, BufferedBodyLength) {
  const struct {
    const char* what;
    std::string head;
    size_t length;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0},
      {"declared", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n", 12},
      {"name in any case, spaces", "POST /x HTTP/1.1\r\ncontent-LENGTH:   7 \r\n\r\n", 7},
      {"the first of two", "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", 3},
      {"largest",
       "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxHttpBody) + "\r\n\r\n",
       kMaxHttpBody},
      {"too large",
       "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxHttpBody + 1) + "\r\n\r\n", 0},
      {"not a number", "POST /x HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 0},
      {"negative", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0},
      {"twenty digits", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 0},
      {"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 0},
      {"in the request line only", "POST /Content-Length:5 HTTP/1.1\r\n\r\n", 0},
      {"no request line", "\r\n\r\n", 0},
  };
  // The case's `what` is streamed into each failure, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(BufferedBodyLength(c.head), c.length) << c.what;
}

// Each refusal status must give a reply that starts with its status line, carries every
// kSafetyHeaders pair as "name: value" with CRLF, and declares a Content-Length equal to the bytes
// after the blank line.
TEST(HttpHead, RefusalsCarryTheSafetyHeaders) {
  for (int status : {408, 431, 503}) {
    const std::string reply = RefusalReply(status);
    EXPECT_EQ(reply.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << reply;
    for (const auto& [name, value] : kSafetyHeaders) {
      EXPECT_NE(reply.find(std::string(name) + ": " + value + "\r\n"), std::string::npos)
          << status << " " << name;
    }
    // The body starts four bytes past the first blank line. For example, with "\r\n\r\n" at offset
    // 100 of a 120-byte reply, the body starts at 104, so Content-Length must read 16.
    const size_t body = reply.find("\r\n\r\n") + 4;
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(reply.size() - body) + "\r\n"),
              std::string::npos)
        << reply;
  }
}

}  // namespace
}  // namespace korvel::msgserver
