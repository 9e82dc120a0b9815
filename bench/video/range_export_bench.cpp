// video_range_export_bench: the time to export a range of a recording with
// RangeExport, beside ffmpeg's stream copy of the same range
// (`ffmpeg -ss S -to E -i IN -c copy OUT`, alone and followed by an fsync of
// its file, as RangeExport flushes its own). Not a test.
//
//   video_range_export_bench [--rounds N] [--start S] [--end E] [CLIP]
//
// CLIP defaults to bench/video/.clips/testsrc2-1920x1080-4M-90s.mp4, made
// once with ffmpeg and libx264 (1080p, 25 fps, 4 Mbit/s, a keyframe every
// second, no B-frames: a camera's main stream) when missing. The range
// defaults to [10 s, 70 s). The methods take turns for N rounds (default 5)
// on the page-cached clip; one line per method with the median wall time,
// MB/s of the file written (MB = 10^6 bytes), its size and the spread.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "video/gst/range_export.h"

namespace {

constexpr int64_t kSecond100ns = 10'000'000;

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, nullptr, nullptr, &status, &error);
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
    std::fprintf(stderr, "%s failed%s%s\n", args[0].c_str(), error ? ": " : "",
                 error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

bool MakeClip(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::printf("making %s ...\n", path.c_str());
  std::fflush(stdout);
  const std::string partial = path + ".part.mp4";
  if (!Run({"nice",
            "-n",
            "10",
            "ffmpeg",
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "testsrc2=size=1920x1080:rate=25",
            "-t",
            "90",
            "-c:v",
            "libx264",
            "-profile:v",
            "main",
            "-pix_fmt",
            "yuv420p",
            "-preset",
            "veryfast",
            "-b:v",
            "4M",
            "-maxrate",
            "4M",
            "-bufsize",
            "8M",
            "-g",
            "25",
            "-keyint_min",
            "25",
            "-sc_threshold",
            "0",
            "-bf",
            "0",
            "-an",
            partial})) {
    return false;
  }
  std::filesystem::rename(partial, path);
  return true;
}

struct Round {
  double seconds = 0;
  uintmax_t bytes = 0;
};

double Now() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

bool ExportOnce(const std::string& clip, const std::string& out, double start, double end,
                Round* round, int64_t* frames) {
  std::promise<korvel::RangeExportResult> done;
  auto result = done.get_future();
  const double t0 = Now();
  auto job =
      korvel::RangeExport::Start(clip, out, static_cast<int64_t>(start * kSecond100ns),
                                 static_cast<int64_t>(end * kSecond100ns), nullptr,
                                 [&](const korvel::RangeExportResult& r) { done.set_value(r); });
  if (!job) return false;
  const korvel::RangeExportResult r = result.get();
  round->seconds = Now() - t0;
  if (r.outcome != korvel::RangeExportResult::Outcome::kDone) {
    std::fprintf(stderr, "export failed: %s\n", r.reason.c_str());
    return false;
  }
  *frames = r.frames;
  round->bytes = std::filesystem::file_size(out);
  return true;
}

bool FfmpegOnce(const std::string& clip, const std::string& out, double start, double end,
                Round* round, Round* synced) {
  const double t0 = Now();
  if (!Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", std::to_string(start), "-to",
            std::to_string(end), "-i", clip, "-c", "copy", out})) {
    return false;
  }
  round->seconds = Now() - t0;
  const int fd = ::open(out.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  synced->seconds = Now() - t0;
  round->bytes = synced->bytes = std::filesystem::file_size(out);
  return true;
}

void Report(const char* name, std::vector<Round> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const Round& a, const Round& b) { return a.seconds < b.seconds; });
  const Round& median = rounds[rounds.size() / 2];
  std::printf("%-14s median %7.3f s  %7.1f MB/s  %6.1f MB  (min %.3f s, max %.3f s)\n", name,
              median.seconds, static_cast<double>(median.bytes) / 1e6 / median.seconds,
              static_cast<double>(median.bytes) / 1e6, rounds.front().seconds,
              rounds.back().seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double start = 10;
  double end = 70;
  std::string clip = KORVEL_BENCH_CLIPS "/testsrc2-1920x1080-4M-90s.mp4";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--start" && i + 1 < argc) {
      start = std::atof(argv[++i]);
    } else if (arg == "--end" && i + 1 < argc) {
      end = std::atof(argv[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr,
                   "usage: video_range_export_bench [--rounds N] [--start S] [--end E] [CLIP]\n");
      return 2;
    } else {
      clip = arg;
    }
  }
  if (!std::filesystem::exists(clip) && !MakeClip(clip)) return 1;
  char folder[] = "/tmp/korvel_export_bench_XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::string out = std::string(folder) + "/range.mp4";
  const std::string ff_out = std::string(folder) + "/ffmpeg.mp4";
  std::printf("clip %s (%.1f MB), range [%.1f s, %.1f s), %d rounds\n", clip.c_str(),
              static_cast<double>(std::filesystem::file_size(clip)) / 1e6, start, end, rounds);

  std::vector<Round> exports;
  std::vector<Round> ffmpegs;
  std::vector<Round> ffmpegs_synced;
  int64_t frames = 0;
  bool ok = true;
  // One untimed turn of each reads the clip into the page cache.
  Round warm;
  Round warm_synced;
  ok = ExportOnce(clip, out, start, end, &warm, &frames) &&
       FfmpegOnce(clip, ff_out, start, end, &warm, &warm_synced);
  for (int i = 0; ok && i < rounds; ++i) {
    Round r;
    Round f;
    Round fs;
    ok = ExportOnce(clip, out, start, end, &r, &frames) &&
         FfmpegOnce(clip, ff_out, start, end, &f, &fs);
    exports.push_back(r);
    ffmpegs.push_back(f);
    ffmpegs_synced.push_back(fs);
  }
  std::filesystem::remove_all(folder);
  if (!ok) return 1;
  std::printf("RangeExport wrote %lld frames\n", static_cast<long long>(frames));
  Report("RangeExport", exports);
  Report("ffmpeg", ffmpegs);
  Report("ffmpeg+fsync", ffmpegs_synced);
  return 0;
}
