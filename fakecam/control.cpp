/*
 * Parses one control line into a verb and a camera name, and answers it against the camera list.
 * list and quit are answered directly. stop, start and refuse first match the name, or "*",
 * against whole cameras, and only when nothing matched is a name ending in "/sub" tried as the
 * second streams of its base camera. Failures from several cameras collect in one string, so each
 * command gets a single "ok" or "error" line.
 */
#include "fakecam/control.h"

#include <sstream>

namespace korvel::fakecam {
namespace {

// "NAME/sub" is the second stream of camera NAME (a camera called so itself
// comes first).
constexpr char kSubSuffix[] = "/sub";

// Runs stop, start or refuse on the camera, or on its second stream; a
// failure is added to *error.
void Apply(const std::string& verb, RtspCamera* camera, bool sub, std::string* error) {
  std::string why;
  bool ok = true;
  if (verb == "stop" && sub) {
    camera->StopSubStream();
  } else if (verb == "stop") {
    camera->Stop();
  } else if (verb == "refuse") {
    camera->Refuse();
  } else {
    ok = sub ? camera->StartSubStream(&why) : camera->Start(&why);
  }
  // Only start can fail, because Stop, StopSubStream and Refuse return nothing. A failing
  // StartSubStream on camera "cam" adds, for example, "cam/sub: its port is closed; ".
  if (!ok) *error += camera->Options().name + (sub ? kSubSuffix : "") + ": " + why + "; ";
}

}  // namespace

CommandResult RunCommand(const std::string& line,
                         const std::vector<std::unique_ptr<RtspCamera>>& cameras) {
  CommandResult result;
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string name;
  // The name is everything after the verb and its following whitespace, so it may hold inner
  // spaces. Only a trailing '\r' or trailing spaces are trimmed.
  std::getline(in >> std::ws, name);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();

  // A blank line gets an empty reply, with no "ok".
  if (verb.empty()) return result;
  if (verb == "list") {
    for (const auto& camera : cameras) {
      const std::string& camera_name = camera->Options().name;
      result.reply += camera_name + " " + camera->StateName() + " " + camera->Url() + "\n";
      if (camera->HasSubStream()) {
        result.reply += camera_name + kSubSuffix + " " + camera->SubStreamStateName() + " " +
                        camera->SubStreamUrl() + "\n";
      }
    }
    result.reply += "ok\n";
    return result;
  }
  if (verb == "quit") {
    result.reply = "ok\n";
    result.quit = true;
    return result;
  }
  if (verb != "stop" && verb != "start" && verb != "refuse") {
    result.reply = "error unknown command " + verb + "\n";
    return result;
  }
  bool found = false;
  std::string error;
  for (const auto& camera : cameras) {
    if (name != "*" && camera->Options().name != name) continue;
    found = true;
    Apply(verb, camera.get(), /*sub=*/false, &error);
  }
  const size_t suffix = sizeof kSubSuffix - 1;
  // The suffix is tried only when no whole camera matched. A camera literally named "cam/sub" wins
  // over cam's second stream. "/sub" alone has four characters, not more than four, so it is never
  // taken as a second stream.
  const bool sub =
      !found && name.size() > suffix && name.compare(name.size() - suffix, suffix, kSubSuffix) == 0;
  if (sub && verb == "refuse") {
    result.reply = "error a second stream shares its camera's port: refuse the camera\n";
    return result;
  }
  if (sub) {
    const std::string base = name.substr(0, name.size() - suffix);
    for (const auto& camera : cameras) {
      if (!camera->HasSubStream() || (base != "*" && camera->Options().name != base)) continue;
      found = true;
      Apply(verb, camera.get(), /*sub=*/true, &error);
    }
  }
  if (!found) {
    result.reply = (sub ? "error no second stream " : "error no camera ") + name + "\n";
  } else if (!error.empty()) {
    result.reply = "error " + error + "\n";
  } else {
    result.reply = "ok\n";
  }
  return result;
}

}  // namespace korvel::fakecam
