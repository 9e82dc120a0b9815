// The archive's day time line over a day of 20,000 real recordings of 16
// cameras (1,250 each, one every 69 s, 60 to 75 s long): short clips muxed
// as the recorder does (crash-safe, four hours of index room reserved at
// the head), copied sparsely under recording names into one day folder.
//
// Measures, on one DayTimelineStrip:
//   cold   SetDay with every duration unknown and the page cache dropped,
//          until the scanner has read them all (the model complete);
//   warm   SetDay again: the durations come from the cache, then the
//          scanner looks at every file (stat) in the background;
//   model  DayTimeline built from the 20,000 recordings, durations known;
//   paint  the strip with all of them drawn into an image, two widths.
//
// The page cache is dropped through /proc/sys/vm/drop_caches when that can
// be written, else each file's pages are evicted with
// posix_fadvise(POSIX_FADV_DONTNEED) after a syncfs (inodes and directory
// entries then stay cached); the run says which.
//
//   build-bench/bench/archive/bench_timeline [folder]
// With a folder, the files are made there once and kept for later runs;
// without, in a temporary folder removed at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "video/archive/day_timeline.h"
#include "video/archive/timeline_test_clips.h"
#include "video/archive_view/day_timeline_strip.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCameras = 16;
constexpr int kPerCamera = 1250;
constexpr int64_t kSpacingMs = 69'000;
constexpr int kClipSeconds[] = {60, 65, 70, 75};
constexpr size_t kBlock = 4096;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A clip's bytes and the ranges of whole blocks that are not all zero.
struct Clip {
  std::string bytes;
  std::vector<std::pair<size_t, size_t>> data;  // offset, length
};

bool LoadClip(const std::string& path, Clip* clip) {
  if (!ReadWholeFile(path, &clip->bytes)) return false;
  for (size_t at = 0; at < clip->bytes.size(); at += kBlock) {
    const size_t n = std::min(kBlock, clip->bytes.size() - at);
    if (clip->bytes.find_first_not_of('\0', at) >= at + n) continue;
    if (!clip->data.empty() && clip->data.back().first + clip->data.back().second == at) {
      clip->data.back().second += n;
    } else {
      clip->data.emplace_back(at, n);
    }
  }
  return true;
}

// Writes the clip's data blocks and leaves the zeros as a hole.
bool WriteSparse(const Clip& clip, const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  for (const auto& [offset, length] : clip.data) {
    if (::pwrite(fd.get(), clip.bytes.data() + offset, length, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(length)) {
      return false;
    }
  }
  return ::ftruncate(fd.get(), static_cast<off_t>(clip.bytes.size())) == 0 && fd.Close();
}

std::string TwoDigits(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The day's recordings, durations unknown; makes the files unless the
// folder holds them from an earlier run.
bool MakeDay(const std::string& folder, std::vector<TimelineRecording>* day) {
  const std::string day_folder = folder + "/2024/3/7";
  const bool ready = fs::exists(folder + "/bench_ready");
  std::vector<Clip> clips(std::size(kClipSeconds));
  if (!ready) {
    fs::create_directories(day_folder);
    for (size_t k = 0; k < clips.size(); ++k) {
      const std::string path = folder + "/clip" + std::to_string(k) + ".mp4";
      if (!test::MakeMp4muxClip(path, kClipSeconds[k] * 25, 25, "black", 4 * 3600) ||
          !LoadClip(path, &clips[k])) {
        std::fprintf(stderr, "bench_timeline: cannot make %s (gst-launch-1.0, x264enc)\n",
                     path.c_str());
        return false;
      }
    }
  }
  for (int c = 0; c < kCameras; ++c) {
    const std::string camera = "Камера " + TwoDigits(c + 1);
    for (int i = 0; i < kPerCamera; ++i) {
      const int64_t start_ms = i * kSpacingMs + c * 1700;
      const int64_t s = start_ms / 1000;
      const std::string path = day_folder + "/Склад №5-" + camera + "-" + TwoDigits(s / 3600) +
                               "-" + TwoDigits(s / 60 % 60) + "-" + TwoDigits(s % 60) + ".mp4";
      if (!ready && !WriteSparse(clips[(i + c) % clips.size()], path)) {
        std::fprintf(stderr, "bench_timeline: cannot write %s\n", path.c_str());
        return false;
      }
      day->push_back({camera, start_ms, path, 0});
    }
  }
  if (!ready) WriteWholeFile(folder + "/bench_ready", "");
  return true;
}

// Drops the page cache of the day's files; returns how.
std::string DropCaches(const std::vector<TimelineRecording>& day) {
  ::sync();
  {
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3" << std::flush;
    if (drop.good()) return "/proc/sys/vm/drop_caches (3)";
  }
  for (const TimelineRecording& r : day) {
    ScopedFd fd(::open(r.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  return "posix_fadvise(DONTNEED) per file (drop_caches refused)";
}

// SetDay, then the event loop until the scanner is done; prints the times.
void Scan(DayTimelineStrip* strip, const std::vector<TimelineRecording>& day, const char* name) {
  int batches = 0;
  double first_batch_ms = -1;
  QEventLoop loop;
  const auto start = Clock::now();
  const QMetaObject::Connection c =
      QObject::connect(strip, &DayTimelineStrip::durationsUpdated, [&] {
        ++batches;
        if (first_batch_ms < 0) first_batch_ms = MsSince(start);
        if (!strip->Scanning()) loop.quit();
      });
  strip->SetDay(2024, 3, 7, day);
  const double set_day_ms = MsSince(start);
  const int known_at_once = strip->Model().known_count();
  if (strip->Scanning()) loop.exec();
  const double done_ms = MsSince(start);
  QObject::disconnect(c);
  std::printf(
      "%-5s SetDay %8.1f ms (known at once: %d)   first batch %8.1f ms   complete %9.1f ms"
      "   %d batches, %d of %zu known\n",
      name, set_day_ms, known_at_once, first_batch_ms, done_ms, batches,
      strip->Model().known_count(), day.size());
}

void Paint(DayTimelineStrip* strip, int width) {
  strip->resize(width, strip->sizeHint().height());
  QImage image(strip->size(), QImage::Format_ARGB32_Premultiplied);
  constexpr int kRounds = 50;
  strip->render(&image);  // fonts and glyphs loaded once
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) strip->render(&image);
  std::printf("paint %d x %d px: %.2f ms a frame (mean of %d)\n", strip->width(), strip->height(),
              MsSince(start) / kRounds, kRounds);
  if (const char* shot = ::getenv("KORVEL_TIMELINE_SCREENSHOT")) image.save(shot);
}

int Run(int argc, char** argv) {
  std::string folder;
  bool temporary = argc < 2;
  if (temporary) {
    const char* tmp = ::getenv("TMPDIR");
    folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
             "/korvel_bench_timeline_XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 1;
  } else {
    folder = argv[1];
  }
  std::vector<TimelineRecording> day;
  const auto made = Clock::now();
  if (!MakeDay(folder, &day)) return 1;
  std::printf("%zu recordings of %d cameras in %s (ready in %.1f s)\n", day.size(), kCameras,
              folder.c_str(), MsSince(made) / 1000);

  DayTimelineStrip strip;
  strip.resize(1200, strip.sizeHint().height());
  std::printf("cache dropped with %s\n", DropCaches(day).c_str());
  Scan(&strip, day, "cold");
  Scan(&strip, day, "warm");

  std::vector<TimelineRecording> known;
  for (const TimelineRecording& r : strip.Model().recordings()) known.push_back(r);
  constexpr int kRounds = 20;
  const auto start = Clock::now();
  size_t spans = 0;
  for (int i = 0; i < kRounds; ++i) {
    const DayTimeline model(known);
    for (const TimelineLane& lane : model.lanes()) spans += lane.spans.size();
  }
  std::printf("model from %zu known recordings: %.2f ms (mean of %d, %zu spans)\n", known.size(),
              MsSince(start) / kRounds, kRounds, spans / kRounds);

  strip.SetPlaybackPosition(QString::fromStdString(day[day.size() / 2].file), 0);
  Paint(&strip, 1200);
  Paint(&strip, 1920);
  if (temporary) fs::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  return korvel::Run(argc, argv);
}
