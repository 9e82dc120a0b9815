/*
 * Builds the short refusal replies sent before httplib sees a request, and finds the body length a
 * request head declares. RefusalReply assembles the status line, a JSON error body, its
 * Content-Length, Connection: close and kSafetyHeaders by hand. BufferedBodyLength walks the
 * header lines after the request line and returns the first Content-Length it accepts, or 0 for
 * anything doubtful.
 */
#include "msgserver/http_head.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "msgserver/http_server.h"

namespace korvel::msgserver {
namespace {

// Nineteen digits stay below 10^19, which fits in unsigned long long, so the stoull below cannot
// overflow.
constexpr size_t kMaxLengthDigits = 19;

// HTTP field names compare without regard to ASCII case, so "content-length" matches too.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs; a value of blanks alone becomes empty, which BufferedBodyLength
// treats as malformed.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Any status other than 408 or 431 gets the 503 reason and text, though the status line still
// carries the number given.
std::string RefusalReply(int status) {
  const char* reason = "Service Unavailable";
  const char* text = "too many connections; try again";
  if (status == 408) {
    reason = "Request Timeout";
    text = "the request did not arrive in time";
  } else if (status == 431) {
    reason = "Request Header Fields Too Large";
    text = "request head too large";
  }
  const std::string body = nlohmann::json{{"error", text}}.dump() + "\n";
  std::string reply =
      "HTTP/1.1 " + std::to_string(status) + " " + reason +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n";
  for (const auto& [name, value] : kSafetyHeaders) {
    reply += std::string(name) + ": " + value + "\r\n";
  }
  return reply + "\r\n" + body;
}

size_t BufferedBodyLength(std::string_view head) {
  size_t pos = head.find("\r\n");  // past the request line
  // Stops at the head's blank line: for "GET / HTTP/1.1\r\n\r\n" (18 bytes), pos is 14, the empty
  // line at 16 has no colon, then pos 16 + 2 is not below 18.
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, (pos == std::string_view::npos ? head.size() : pos) - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    // Whichever of Transfer-Encoding and Content-Length comes first in the head decides the
    // result.
    if (SameName(name, "Transfer-Encoding")) return 0;
    if (!SameName(name, "Content-Length")) continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (value.empty() || value.size() > kMaxLengthDigits ||
        !std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return 0;
    }
    const unsigned long long length = std::stoull(std::string(value));
    // A length above the limit buffers nothing here; the worker then answers 413 itself.
    return length > kMaxHttpBody ? 0 : static_cast<size_t>(length);
  }
  return 0;
}

}  // namespace korvel::msgserver
