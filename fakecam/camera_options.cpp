/*
 * Fills a CameraOptions from one fakecam camera argument. ParseHead splits off NAME=PORT.
 * ParseRtspCamera then reads an optional mount and comma-separated KEY=VALUE items, handing each
 * to ApplyKey only once. CheckTogether and CheckSubStream then judge the keys in combination. The
 * set of keys given is passed to the checks so they can tell a key written on the command line
 * from a default. The options passed in hold the defaults and are written in place, so some fields
 * may already be changed when a later step fails.
 */
#include "fakecam/camera_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace korvel::fakecam {
namespace {

// RTP/JPEG carries the picture's size in units of 8 pixels in one byte.
constexpr int kMaxJpegSide = 2040;
// A second stream's bit rate is the camera's scaled by the pixel count, but
// not below this (nor below the camera's own): a tiny picture still moves.
constexpr int kMinSubBitrateKbps = 64;

// Demanding a leading digit rejects what strtol would accept, such as "-5", " 5" or "+5". The
// range is checked on the long before narrowing, and an overflowing value clamps to LONG_MAX,
// which fails the high bound. For example, "0080" within 1..65535 gives 80.
bool ParseInt(const std::string& text, int low, int high, int* value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Where "NAME=PORT" ends, and its parts: the separating '=' is the first one
// followed by a port number and then the end, '/' or ','. A name may hold
// '=' and ',' itself.
bool ParseHead(const std::string& arg, CameraOptions* options, size_t* end) {
  // For "cam=a=8601/live", the first '=' is followed by 'a', so it is skipped. The second is
  // followed by 8601 and then '/', so the name is "cam=a" and the port is 8601. In "a=1=8601", the
  // '=' before "1" is skipped because '=' follows the digits.
  for (size_t eq = arg.find('='); eq != std::string::npos; eq = arg.find('=', eq + 1)) {
    size_t digits_end = eq + 1;
    while (digits_end < arg.size() && std::isdigit(static_cast<unsigned char>(arg[digits_end])))
      ++digits_end;
    // An empty name (eq == 0) does not fail here; the search moves on to the next '='.
    if (eq == 0 || digits_end == eq + 1) continue;
    if (digits_end < arg.size() && arg[digits_end] != '/' && arg[digits_end] != ',') continue;
    // Once a '=' followed by digits and a proper ending is found, an out-of-range port such as 0
    // or 70000 fails the whole argument. No later '=' is tried.
    if (!ParseInt(arg.substr(eq + 1, digits_end - eq - 1), 1, 65535, &options->port)) return false;
    options->name = arg.substr(0, eq);
    *end = digits_end;
    return true;
  }
  return false;
}

// A fixed word of a key's value set, looked up in a table.
template <typename T>
bool ParseWord(const std::string& value, const std::vector<std::pair<const char*, T>>& words,
               T* out) {
  // The match is exact and case-sensitive, and *out is left untouched when no word matches.
  for (const auto& [word, meaning] : words) {
    if (value == word) {
      *out = meaning;
      return true;
    }
  }
  return false;
}

// user and password take any value, even an empty one; CheckTogether judges them later. file and
// subfile are stored before their emptiness is checked.
bool ApplyKey(const std::string& key, const std::string& value, CameraOptions* options,
              std::string* error) {
  bool ok = true;
  if (key == "codec") {
    ok = ParseWord<Codec>(value,
                          {{"h264", Codec::kH264}, {"h265", Codec::kH265}, {"jpeg", Codec::kJpeg}},
                          &options->codec);
    if (!ok) *error = "codec must be h264, h265 or jpeg";
  } else if (key == "transport") {
    ok = ParseWord<Transport>(
        value, {{"any", Transport::kAny}, {"udp", Transport::kUdp}, {"tcp", Transport::kTcp}},
        &options->transport);
    if (!ok) *error = "transport must be any, udp or tcp";
  } else if (key == "auth") {
    ok = ParseWord<Auth>(
        value, {{"none", Auth::kNone}, {"basic", Auth::kBasic}, {"digest", Auth::kDigest}},
        &options->auth);
    if (!ok) *error = "auth must be none, basic or digest";
  } else if (key == "audio") {
    ok = ParseWord<Audio>(value,
                          {{"none", Audio::kNone}, {"pcma", Audio::kPcma}, {"aac", Audio::kAac}},
                          &options->audio);
    if (!ok) *error = "audio must be none, pcma or aac";
  } else if (key == "user") {
    options->user = value;
  } else if (key == "password") {
    options->password = value;
  } else if (key == "file") {
    options->file = value;
    ok = !value.empty();
    if (!ok) *error = "file needs a path";
  } else if (key == "size") {
    ok = ParseSize(value, &options->width, &options->height);
    if (!ok) *error = "size must be WxH, 16..4096 each";
  } else if (key == "fps") {
    ok = ParseInt(value, 1, 120, &options->fps);
    if (!ok) *error = "fps must be 1..120";
  } else if (key == "sub") {
    ok = ParseSize(value, &options->sub_width, &options->sub_height);
    if (!ok) *error = "sub must be WxH, 16..4096 each";
  } else if (key == "subfile") {
    options->sub_file = value;
    ok = !value.empty();
    if (!ok) *error = "subfile needs a path";
  } else if (key == "submount") {
    options->sub_mount = value;
    // A bare "/" is refused, as is anything not starting with '/'.
    ok = value.size() > 1 && value[0] == '/';
    if (!ok) *error = "submount must be /PATH";
  } else {
    *error = "unknown key " + key;
    return false;
  }
  return ok;
}

// True when `path` is `mount` or lies under it: the server answers a path
// with the longest mount it starts with up to a '/'.
bool Under(const std::string& path, const std::string& mount) {
  // With mount "/live", the path "/live/x" is under it, but "/live_sub" is not because the next
  // character is '_'. This is what lets the default "_sub" mount pass CheckSubStream.
  return path.compare(0, mount.size(), mount) == 0 &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

// Checks the second stream's keys against the others.
bool CheckSubStream(const std::set<std::string>& keys, const CameraOptions& options,
                    std::string* error) {
  if (keys.count("sub") && keys.count("subfile")) {
    *error = "subfile takes its size from the file: not with sub";
  } else if (keys.count("submount") && !keys.count("sub") && !keys.count("subfile")) {
    *error = "submount needs sub or subfile";
  } else if (options.codec == Codec::kJpeg &&
             (options.sub_width > kMaxJpegSide || options.sub_height > kMaxJpegSide)) {
    *error = "sub: jpeg pictures are at most 2040x2040";
  } else if (options.sub_mount == options.mount) {
    *error = "submount must differ from the mount";
  } else if (!options.sub_mount.empty() &&
             (Under(options.sub_mount, options.mount) || Under(options.mount, options.sub_mount))) {
    // A stopped stream's requests would reach the other.
    *error = "submount cannot lie under the mount, nor the mount under it";
  } else {
    return true;
  }
  return false;
}

// Checks the keys against each other once all are read.
bool CheckTogether(const std::set<std::string>& keys, const CameraOptions& options,
                   std::string* error) {
  // Credentials count by key, not by value, so "user=" with an empty value still clashes with
  // auth=none. With auth on, user must be non-empty, but password only has to be given, even
  // empty.
  const bool credentials = keys.count("user") != 0 || keys.count("password") != 0;
  if (options.auth == Auth::kNone && credentials) {
    *error = "user and password need auth=basic or auth=digest";
  } else if (options.auth != Auth::kNone && (options.user.empty() || keys.count("password") == 0)) {
    *error = "auth needs user and password";
  } else if (options.user.find(':') != std::string::npos) {
    *error = "user cannot hold ':'";
  } else if (!options.file.empty() &&
             (keys.count("codec") || keys.count("size") || keys.count("fps"))) {
    *error = "file takes its codec, size and rate from the file";
  } else if (options.codec == Codec::kJpeg &&
             (options.width > kMaxJpegSide || options.height > kMaxJpegSide)) {
    *error = "jpeg pictures are at most 2040x2040";
  } else {
    // The second stream is checked only once every camera-level check has passed; the first
    // failing check sets the error.
    return CheckSubStream(keys, options, error);
  }
  return false;
}

}  // namespace

// The text splits at the first 'x'. In "640x360x2", the height part "360x2" fails ParseInt because
// characters follow the digits.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), 16, 4096, width) &&
         ParseInt(text.substr(x + 1), 16, 4096, height);
}

bool ParseRtspCamera(const std::string& arg, CameraOptions* options, std::string* error) {
  size_t end = 0;
  if (!ParseHead(arg, options, &end)) {
    *error = "want NAME=PORT[/MOUNT][,KEY=VALUE...]";
    return false;
  }
  // The mount runs from '/' up to the next comma or the end of the argument.
  if (end < arg.size() && arg[end] == '/') {
    const size_t comma = arg.find(',', end);
    options->mount = arg.substr(end, comma == std::string::npos ? std::string::npos : comma - end);
    end = comma == std::string::npos ? arg.size() : comma;
    if (options->mount == "/") {
      *error = "empty mount";
      return false;
    }
  }
  std::set<std::string> keys;
  // A doubled or trailing comma gives an empty item with no '=', which is reported as a malformed
  // KEY=VALUE.
  while (end < arg.size()) {  // arg[end] is the ',' before a KEY=VALUE
    const size_t next = std::min(arg.find(',', end + 1), arg.size());
    const std::string item = arg.substr(end + 1, next - end - 1);
    end = next;
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    if (eq == std::string::npos || eq == 0) {
      *error = "want KEY=VALUE after a comma";
      return false;
    }
    // A repeated key fails before its value is applied, so the first value is not overwritten.
    if (!keys.insert(key).second) {
      *error = key + " given twice";
      return false;
    }
    if (!ApplyKey(key, item.substr(eq + 1), options, error)) return false;
  }
  // This default is set only after all keys are read, so an explicit submount wins. Mount "/live"
  // gives "/live_sub".
  if ((keys.count("sub") || keys.count("subfile")) && options->sub_mount.empty())
    options->sub_mount = options->mount + "_sub";
  return CheckTogether(keys, *options, error);
}

CameraOptions SubStreamOptions(const CameraOptions& camera) {
  CameraOptions sub = camera;
  sub.mount = camera.sub_mount;
  sub.file = camera.sub_file;
  // A file sub-stream keeps the camera's width, height and bit rate, because its picture comes
  // from the file.
  if (sub.file.empty()) {
    sub.width = camera.sub_width;
    sub.height = camera.sub_height;
    // The product is computed in int64_t, since 4096x4096 pixels times the bit rate would overflow
    // int. For a 640x360 camera at 600 kbps, sub=320x180 gives 600*57600/230400 = 150. sub=160x90
    // gives 37, raised to min(64, 600) = 64.
    const int64_t scaled = int64_t{camera.bitrate_kbps} * sub.width * sub.height /
                           (int64_t{camera.width} * camera.height);
    sub.bitrate_kbps = static_cast<int>(
        std::max<int64_t>(std::min(kMinSubBitrateKbps, camera.bitrate_kbps), scaled));
  }
  // With the sub fields cleared, the derived options describe a camera with no second stream of
  // its own.
  sub.sub_mount.clear();
  sub.sub_width = 0;
  sub.sub_height = 0;
  sub.sub_file.clear();
  return sub;
}

bool ParseMjpegCamera(const std::string& arg, CameraOptions* options, std::string* error) {
  size_t end = 0;
  // The head must end the argument, so "c=8601/x" or "c=8601,fps=5" is refused.
  if (!ParseHead(arg, options, &end) || end != arg.size()) {
    *error = "want NAME=PORT";
    return false;
  }
  return true;
}

std::string MaskPassword(const std::string& arg) {
  // Everything after "password=" goes: a malformed argument may hold a
  // password with a comma in it.
  const std::string key = "password=";
  // The first "password=" anywhere is used, even one inside the name. "c=8601,password=a,b"
  // becomes "c=8601,password=***".
  const size_t at = arg.find(key);
  return at == std::string::npos ? arg : arg.substr(0, at + key.size()) + "***";
}

}  // namespace korvel::fakecam
