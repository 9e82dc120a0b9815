// Fuzzes the message server's control interface: a request as it arrives
// on the control port is read as the HTTP server reads it (the head up to
// the blank line through ParseRequestHead, the body by its Content-Length)
// and handled (HandleControlRequest) by a server holding the demo seed's
// tables. The server is not started: no workstation is connected, so the
// workstation requests answer that none is found.
//
// Input: the bytes of up to 8 requests, one after the other (each head,
// the blank line and its body), handled by the same server.
//
// Checked: every answer is a JSON document with a status the server knows;
// nothing a client sends may throw out of the handler (the HTTP server's
// thread has no catch: an exception would end msgserver).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "msgserver/control_api.h"
#include "msgserver/http_server.h"
#include "msgserver/message_server.h"
#include "msgserver/seed_file.h"

namespace korvel::msgserver {
namespace {

// Mirrors HttpServer's limit on a body.
constexpr size_t kMaxBody = 4 * 1024 * 1024;

const SeedData& DemoSeed() {
  static const SeedData seed = [] {
    SeedData s;
    std::string error;
    if (!LoadSeedFile(KORVEL_DEMO_SEED, &s, &error)) std::abort();
    return s;
  }();
  return seed;
}

const std::string& DataFolder() {
  static const std::string dir = [] {
    // Under $TMPDIR (scripts/fuzz.sh points it at memory).
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "korvel_fuzz_control_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

}  // namespace
}  // namespace korvel::msgserver

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel::msgserver;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ServerOptions options;
  options.data_folder = DataFolder();
  options.verbosity = 0;
  MessageServer server(options, DemoSeed());

  // One request after the other, as separate connections would bring them.
  size_t pos = 0;
  for (int requests = 0; requests < 8; ++requests) {
    const size_t head_end = bytes.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    HttpRequest request;
    size_t length = 0;
    const bool parsed = ParseRequestHead(bytes.substr(pos, head_end - pos), &request, &length);
    pos = head_end + 4;
    if (!parsed) continue;                   // answered 400 by the HTTP server
    if (length > kMaxBody) continue;         // answered 413
    if (bytes.size() - pos < length) break;  // the server waits for the rest
    request.body = bytes.substr(pos, length);
    pos += length;

    const HttpResponse response = HandleControlRequest(server, request);
    switch (response.status) {
      case 200:
      case 400:
      case 404:
      case 405:
      case 409:
        break;
      default:
        __builtin_trap();
    }
    if (nlohmann::json::parse(response.body, nullptr, false).is_discarded()) __builtin_trap();
  }
  return 0;
}
