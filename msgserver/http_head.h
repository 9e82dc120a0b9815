// What the control interface reads and writes of HTTP by hand, outside
// httplib's parser: the headers every reply carries, the short refusals
// sent before a request reaches httplib, and the body length the
// reception gathers before it hands a request on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::msgserver {

// On every reply: no other site may frame the console (clickjacking), the
// page loads scripts and styles from this server only, and a browser takes
// each reply's Content-Type as given.
inline constexpr std::pair<const char*, const char*> kSafetyHeaders[] = {
    {"Content-Security-Policy", "frame-ancestors 'none'; default-src 'self'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
};

// A whole reply with status 408, 431 or 503 and a JSON {"error": ...}
// body, closing the connection.
std::string RefusalReply(int status);

// The body a request head (up to and with its blank line) declares, for
// the reception to read before a worker takes the request: its
// Content-Length, or 0 when there is none, it is malformed or above
// kMaxHttpBody, or the body is sent chunked (the worker refuses those).
size_t BufferedBodyLength(std::string_view head);

}  // namespace korvel::msgserver
