// Small real recordings for the time line's tests and benchmark, made with
// ffmpeg and gst-launch-1.0 (each maker returns false when its tool is
// missing or fails, and the caller skips).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace korvel::test {

// Starts `argv[0]` (looked up in PATH) with its output discarded; -1 when it
// cannot be started.
inline pid_t StartTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// Waits for `pid`; true when it exited with status 0.
inline bool WaitTool(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool RunTool(const std::vector<std::string>& argv) {
  const pid_t pid = StartTool(argv);
  return pid > 0 && WaitTool(pid);
}

// An H.264 MP4 of `seconds` at 25 frames per second from ffmpeg (its index
// after the media, an edit list for the B-frames), with `extra` output
// options before the path.
inline bool MakeFfmpegClip(const std::string& path, double seconds,
                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=160x120:rate=25",
                                   "-t",
                                   std::to_string(seconds),
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:v",
                                   "libx264",
                                   "-bf",
                                   "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  return RunTool(argv);
}

// The gst-launch-1.0 command line of a recording muxed as the recorder does
// (crash-safe: room for the index of `reserved_s` seconds at the head,
// rewritten every second), from a test source of `frames` frames at `fps`
// (0 frames: endless, in real time, for a recording still being written).
inline std::vector<std::string> Mp4muxCommand(const std::string& path, int frames, int fps = 25,
                                              const std::string& pattern = "smpte",
                                              int reserved_s = 600) {
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "videotestsrc", "pattern=" + pattern};
  if (frames > 0) {
    argv.push_back("num-buffers=" + std::to_string(frames));
  } else {
    argv.push_back("is-live=true");
  }
  const std::vector<std::string> rest = {
      "!",
      "video/x-raw,width=64,height=48,framerate=" + std::to_string(fps) + "/1",
      "!",
      "x264enc",
      "tune=zerolatency",
      "speed-preset=ultrafast",
      "key-int-max=" + std::to_string(fps),
      "!",
      "h264parse",
      "!",
      "mp4mux",
      "reserved-max-duration=" + std::to_string(reserved_s) + "000000000",
      "reserved-moov-update-period=1000000000",
      "!",
      "filesink",
      "location=" + path};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

inline bool MakeMp4muxClip(const std::string& path, int frames, int fps = 25,
                           const std::string& pattern = "smpte", int reserved_s = 600) {
  return RunTool(Mp4muxCommand(path, frames, fps, pattern, reserved_s));
}

}  // namespace korvel::test
