// Fuzzes what a camera's DESCRIBE and 401 answers carry: the input is read
// as a session description (media, controls, parameter sets) and, line by
// line, as WWW-Authenticate values whose chosen challenge is answered.
// Aborts when an Authorization value could break its header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/rtsp/rtsp_auth.h"
#include "video/rtsp/session_description.h"

namespace korvel {
namespace {

void FuzzSessionDescription(std::string_view text) {
  std::optional<SessionDescription> sdp = ParseSessionDescription(text);
  if (!sdp) return;
  const std::string base = ResolveControl("rtsp://192.0.2.1:554/live", sdp->control);
  for (const SdpMedia& media : sdp->media) {
    ResolveControl(base, media.control);
    for (const std::vector<unsigned char>& set : ParameterSets(media)) {
      if (set.empty()) std::abort();
    }
  }
}

void FuzzChallenges(std::string_view text) {
  std::vector<std::string> values;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    values.emplace_back(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  std::optional<AuthChallenge> chosen = ChooseChallenge(values);
  if (!chosen) return;
  std::string value = AuthorizationValue(*chosen, "user", "password", "DESCRIBE",
                                         "rtsp://192.0.2.1/", 1, "0a4f113b");
  if (value.find_first_of("\r\n") != std::string::npos) std::abort();
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korvel::FuzzSessionDescription(text);
  korvel::FuzzChallenges(text);
  return 0;
}
