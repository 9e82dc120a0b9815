// Fuzzes what a camera sends on its RTSP connection: the input is read as
// the connection's bytes (interleaved packets and messages, as they would
// arrive), every message goes to a client in the middle of its handshake,
// and the video channel's packets to a depayloader. Aborts when a chunk
// claims more bytes than it was given or a request could break its framing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "video/rtsp/rtp_depayloader.h"
#include "video/rtsp/rtsp_client.h"
#include "video/rtsp/rtsp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  RtspClient client("rtsp://192.0.2.1:554/live", "admin", "secret");
  (void)client.Begin();
  RtpDepayloader depayloader(RtpVideoCodec::kH264, 90000, {});
  std::vector<AccessUnit> units;
  std::span<const uint8_t> rest(data, size);
  uint64_t arrival = 0;
  while (!rest.empty()) {
    const RtspChunk chunk = ReadRtspChunk(rest);
    if (chunk.kind == RtspChunk::Kind::kNeedMore || chunk.kind == RtspChunk::Kind::kBad) break;
    if (chunk.size == 0 || chunk.size > rest.size()) std::abort();
    if (chunk.kind == RtspChunk::Kind::kPacket) {
      depayloader.Push(chunk.payload, arrival += 1000000, units);
      units.clear();
    } else if (chunk.kind == RtspChunk::Kind::kMessage) {
      const RtspClient::Step step = client.OnMessage(chunk.message);
      // A request the client sends ends with its blank line, once.
      if (step.kind == RtspClient::Step::Kind::kSend &&
          step.request.find("\r\n\r\n") != step.request.size() - 4)
        std::abort();
      if (step.kind == RtspClient::Step::Kind::kPlaying) (void)client.KeepAliveRequest();
    }
    rest = rest.subspan(chunk.size);
  }
  (void)client.TeardownRequest();
  return 0;
}
