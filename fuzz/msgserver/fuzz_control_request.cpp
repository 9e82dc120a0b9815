// Fuzzes the message server's control requests as the HTTP server hands
// them over (cpp-httplib parses the HTTP itself): a method, a path, query
// parameters and a body, handled (HandleControlRequest) by a server holding
// the demo seed's tables. The server is not started: no workstation is connected, so the
// workstation requests answer that none is found.
//
// Input: up to 8 requests, one after the other, each a line
// "METHOD PATH?K=V&K=V" and a body up to "\r\n\r\n", handled by the same
// server.
//
// Checked: every answer is a JSON document with a status the server knows;
// nothing a client sends may throw out of the handler (the HTTP server's
// thread has no catch: an exception would end msgserver).
#include <unistd.h>

#include <algorithm>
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

// Splits "PATH?K=V&K=V" into the request's path and query.
void SplitTarget(const std::string& target, HttpRequest* r) {
  const size_t q = target.find('?');
  r->path = target.substr(0, q);
  if (q == std::string::npos) return;
  size_t pos = q + 1;
  while (pos <= target.size()) {
    const size_t amp = std::min(target.find('&', pos), target.size());
    const std::string pair = target.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    r->query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    pos = amp + 1;
  }
}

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
  for (int requests = 0; requests < 8 && pos < bytes.size(); ++requests) {
    const size_t line_end = std::min(bytes.find('\n', pos), bytes.size());
    const std::string line = bytes.substr(pos, line_end - pos);
    pos = std::min(line_end + 1, bytes.size());
    const size_t body_end = std::min(bytes.find("\r\n\r\n", pos), bytes.size());
    HttpRequest request;
    const size_t space = line.find(' ');
    request.method = line.substr(0, space);
    SplitTarget(space == std::string::npos ? "/" : line.substr(space + 1), &request);
    request.body = bytes.substr(pos, std::min(body_end - pos, kMaxHttpBody));
    pos = std::min(body_end + 4, bytes.size());

    const HttpResponse response = HandleControlRequest(server, request);
    switch (response.status) {
      case 200:
      case 400:
      case 404:
      case 405:
      case 409:
      case 500:  // the table store could not keep a change
      case 507:  // a table's identities are spent
        break;
      default:
        __builtin_trap();
    }
    if (nlohmann::json::parse(response.body, nullptr, false).is_discarded()) __builtin_trap();
  }
  return 0;
}
