// RangeExport on recordings made with gst-launch-1.0 (x264enc, x265enc, the
// recorder's crash-safe mp4mux settings) and checked with ffprobe: the copy
// holds the source's own packets from the keyframe at or before the start
// mark, none shown at or after the end mark, and lasts as long as its frames;
// a cancelled or failed export leaves the folder as it was. Skipped without
// the tools.
#include "video/gst/range_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "video/gst/gst_support.h"
#include "video/record/mp4_compact.h"

namespace korvel {
namespace {

using Outcome = RangeExportResult::Outcome;

constexpr int64_t kSecond = 10'000'000;  // 100-ns units
constexpr int64_t kFrame = kSecond / 25;

// Runs a program to its end: its standard output, or nothing when it did not
// run or exit with 0.
std::optional<std::string> RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &out, &err, &status, &error);
  std::optional<std::string> result;
  if (ran && g_spawn_check_wait_status(status, nullptr)) {
    result = out;
  } else {
    std::fprintf(stderr, "%s failed: %s%s\n", args[0].c_str(), error ? error->message : "",
                 err ? err : "");
  }
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  return result;
}

// gst-launch-1.0 arguments of 25 frames a second of 320x240 with a keyframe
// every second; `encoder` ends with the parser.
std::vector<std::string> Launch(const std::string& encoder, const std::string& tail) {
  std::vector<std::string> args = {"gst-launch-1.0", "-q"};
  std::istringstream words("videotestsrc pattern=ball " + tail +
                           " ! video/x-raw,width=320,height=240,framerate=25/1 ! " + encoder);
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

const char kX264[] = "x264enc key-int-max=25 option-string=scenecut=0 speed-preset=ultrafast";
// The recorder's muxer settings: room for the index at the head, rewritten every second.
const char kRecorderMux[] =
    "mp4mux reserved-max-duration=14400000000000 reserved-moov-update-period=1000000000";
const std::map<std::string, std::string> kEncoders = {
    {"h264", std::string(kX264) + " bframes=0 ! h264parse ! mp4mux"},
    {"h264-bframes", std::string(kX264) + " bframes=2 b-adapt=false ! h264parse ! mp4mux"},
    // Finished as the recorder finishes a file: compacted.
    {"h264-compacted", std::string(kX264) + " bframes=0 ! h264parse ! " + kRecorderMux},
    {"h265",
     "x265enc key-int-max=25 option-string=scenecut=0:bframes=0:open-gop=0 "
     "speed-preset=ultrafast ! h265parse ! mp4mux"},
};

struct Packet {
  int64_t pts_100ns = 0;
  bool key = false;
  std::string md5;
};

struct Probe {
  bool ok = false;
  int64_t read_frames = -1;  // decoded by ffprobe
  int64_t duration_100ns = -1;
  std::vector<Packet> packets;  // in decoding order
};

// ffprobe prints "N/A" for what it cannot tell yet (a file whose index is
// still empty): -1 then.
int64_t Units(const std::string& seconds) {
  char* end = nullptr;
  const double value = std::strtod(seconds.c_str(), &end);
  return end == seconds.c_str() ? -1 : std::llround(value * kSecond);
}
int64_t Count(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? -1 : value;
}

Probe ProbeFile(const std::string& path) {
  Probe probe;
  const auto stream =
      RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=nb_read_frames:format=duration", "-of", "default=nw=1", path});
  const auto packets =
      RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_data_hash", "MD5",
               "-show_entries", "packet=pts_time,flags,data_hash", "-of", "csv=p=0", path});
  if (!stream || !packets) return probe;
  std::istringstream lines(*stream);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (line.rfind("nb_read_frames=", 0) == 0) probe.read_frames = Count(line.substr(eq + 1));
    if (line.rfind("duration=", 0) == 0) probe.duration_100ns = Units(line.substr(eq + 1));
  }
  std::istringstream rows(*packets);
  for (std::string row; std::getline(rows, row);) {
    const size_t a = row.find(',');
    const size_t b = row.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    probe.packets.push_back({Units(row.substr(0, a)), row[a + 1] == 'K', row.substr(b + 1)});
  }
  probe.ok = probe.read_frames >= 0 && !probe.packets.empty();
  return probe;
}

// Runs one export to its end (the limit only keeps a broken build from
// hanging); `on_progress` may act on the export.
struct ExportRun {
  RangeExportResult result;
  std::vector<int> progress;
  bool started = false;
};
ExportRun RunExport(const std::string& source, const std::string& target, int64_t start,
                    int64_t end, std::function<void(RangeExport*)> on_progress = nullptr,
                    bool destroy_at_once = false) {
  ExportRun run;
  std::promise<RangeExportResult> done;
  std::future<RangeExportResult> result = done.get_future();
  RangeExport* job_seen = nullptr;
  std::promise<void> job_set;
  std::shared_future<void> job_ready = job_set.get_future().share();
  auto job = RangeExport::Start(
      source, target, start, end,
      [&](int permille) {
        run.progress.push_back(permille);
        job_ready.wait();
        if (on_progress) on_progress(job_seen);
      },
      [&](const RangeExportResult& r) { done.set_value(r); });
  job_seen = job.get();
  job_set.set_value();
  run.started = job != nullptr;
  if (!job) return run;
  if (destroy_at_once) job.reset();
  if (result.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the export did not end";
    return run;
  }
  run.result = result.get();
  return run;
}

class RangeExportTest : public ::testing::Test {
 protected:
  // The recordings are made once for the suite: 20 s each.
  static void SetUpTestSuite() {
    EnsureGstreamer();
    for (const char* tool : {"gst-launch-1.0", "ffprobe"}) {
      if (gchar* found = g_find_program_in_path(tool)) {
        g_free(found);
      } else {
        return;
      }
    }
    folder_ = new ScratchFolder("korvel_export_");
    for (const auto& [name, encoder] : kEncoders) {
      const std::string encoder_element = encoder.substr(0, encoder.find(' '));
      GstElementFactory* factory = gst_element_factory_find(encoder_element.c_str());
      if (factory == nullptr) continue;  // x265enc may be missing: its cases are skipped
      gst_object_unref(factory);
      std::vector<std::string> args =
          Launch(encoder + " ! filesink location=" + Clip(name), "num-buffers=500");
      if (!RunTool(args)) std::filesystem::remove(Clip(name));
      if (name == "h264-compacted" &&
          CompactMp4(Clip(name), 1).outcome != CompactResult::Outcome::kCompacted) {
        std::filesystem::remove(Clip(name));
      }
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Clip(const std::string& name) {
    return folder_ == nullptr ? std::string() : folder_->File(name + ".mp4");
  }
  static bool HaveClip(const std::string& name) {
    return folder_ != nullptr && std::filesystem::exists(Clip(name));
  }

  void SetUp() override {
    if (!HaveClip("h264")) GTEST_SKIP() << "no gst-launch-1.0/x264enc or ffprobe";
  }

  // The names in the scratch folder, for "nothing left behind".
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The export of [start, end) of `source` is the source's own packets from
  // the keyframe at or before `start`, ends before `end`, and lasts as long
  // as its frames (ffprobe's view of both files).
  void ExpectCopyOf(const std::string& source, const std::string& target, int64_t start,
                    int64_t end, const RangeExportResult& result, int max_missing) {
    const Probe in = ProbeFile(source);
    const Probe out = ProbeFile(target);
    ASSERT_TRUE(in.ok && out.ok);
    size_t key = 0;  // the keyframe at or before the start, in decoding order
    for (size_t i = 0; i < in.packets.size(); ++i) {
      if (in.packets[i].key && in.packets[i].pts_100ns <= start) key = i;
    }
    const int64_t key_pts = in.packets[key].pts_100ns;
    EXPECT_EQ(result.first_frame_100ns, key_pts);
    end = std::min(end, in.duration_100ns);
    const int64_t before_end = (end - key_pts + kFrame - 1) / kFrame;  // frames shown in range
    ASSERT_EQ(static_cast<int64_t>(out.packets.size()), result.frames);
    EXPECT_EQ(out.read_frames, result.frames);
    EXPECT_LE(result.frames, before_end);
    EXPECT_GE(result.frames, before_end - max_missing);
    ASSERT_TRUE(out.packets.front().key);
    std::set<int64_t> shown;
    for (size_t i = 0; i < out.packets.size(); ++i) {
      ASSERT_LT(key + i, in.packets.size());
      EXPECT_EQ(out.packets[i].md5, in.packets[key + i].md5) << "packet " << i;
      EXPECT_LT(in.packets[key + i].pts_100ns, end) << "packet " << i;
      shown.insert(out.packets[i].pts_100ns);
    }
    // Shown one after another from 0: no frame missing inside the copy.
    EXPECT_EQ(*shown.begin(), 0);
    EXPECT_EQ(*shown.rbegin(), (result.frames - 1) * kFrame);
    EXPECT_EQ(result.duration_100ns, result.frames * kFrame);
    EXPECT_NEAR(out.duration_100ns, result.frames * kFrame, kFrame / 100);
  }

  static ScratchFolder* folder_;
  ScratchFolder out_{"korvel_export_out_"};
};

ScratchFolder* RangeExportTest::folder_ = nullptr;

TEST_F(RangeExportTest, CopiesFromTheKeyframeBeforeTheStartToTheEndMark) {
  struct Case {
    const char* clip;
    int64_t start;
    int64_t end;
    int max_missing;  // frames before the end mark that need a reference after it
  };
  const Case cases[] = {
      {"h264", 55 * kSecond / 10, 93 * kSecond / 10, 0},
      {"h264", 0, 2 * kSecond, 0},
      {"h264", 3 * kSecond, 31 * kSecond / 10, 0},      // the keyframe and two frames
      {"h264", 199 * kSecond / 10, 3600 * kSecond, 0},  // past the end: clamped
      {"h264-bframes", 55 * kSecond / 10, 93 * kSecond / 10, 2},
      {"h264-bframes", 55 * kSecond / 10, 937 * kSecond / 100, 2},
      {"h264-bframes", 3 * kSecond, 31 * kSecond / 10, 2},
      {"h264-bframes", 12 * kSecond, 3600 * kSecond, 0},
      {"h264-compacted", 71 * kSecond / 10, 113 * kSecond / 10, 0},
      {"h265", 71 * kSecond / 10, 113 * kSecond / 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " [" << c.start << ", " << c.end << ")");
    if (!HaveClip(c.clip) && std::string(c.clip) == "h265") continue;  // no x265enc
    ASSERT_TRUE(HaveClip(c.clip));
    const std::string target = out_.File(std::string(c.clip) + ".mp4");
    const ExportRun run = RunExport(Clip(c.clip), target, c.start, c.end);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.result.outcome, Outcome::kDone) << run.result.reason;
    ASSERT_FALSE(run.progress.empty());
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_EQ(run.progress.back(), 1000);
    ExpectCopyOf(Clip(c.clip), target, c.start, c.end, run.result, c.max_missing);
    EXPECT_EQ(Names().size(), 1u);  // the target alone
    std::filesystem::remove(target);
  }
}

TEST_F(RangeExportTest, CancelLeavesTheFolderAsItWas) {
  const std::string target = out_.File("kept.mp4");
  ASSERT_TRUE(out_.Write("kept.mp4", "an earlier export"));
  // Cancelled from its first progress report (on its own thread), and by
  // the destructor right after the start.
  const ExportRun in_progress =
      RunExport(Clip("h264"), target, 0, 20 * kSecond, [](RangeExport* job) { job->Cancel(); });
  EXPECT_EQ(in_progress.result.outcome, Outcome::kCancelled);
  EXPECT_EQ(Names(), std::set<std::string>{"kept.mp4"});
  EXPECT_EQ(out_.Read("kept.mp4"), "an earlier export");
  // The destructor cancels wherever the export is (it may have finished):
  // never a temporary left, the earlier file replaced only by a whole one.
  const ExportRun destroyed = RunExport(Clip("h264"), target, 0, 20 * kSecond, nullptr, true);
  EXPECT_EQ(Names(), std::set<std::string>{"kept.mp4"});
  if (destroyed.result.outcome == Outcome::kCancelled) {
    EXPECT_EQ(out_.Read("kept.mp4"), "an earlier export");
  } else {
    EXPECT_EQ(destroyed.result.outcome, Outcome::kDone);
    EXPECT_EQ(ProbeFile(target).read_frames, 500);
  }
  // A finished export replaces it.
  const ExportRun replaced = RunExport(Clip("h264"), target, 0, 2 * kSecond);
  ASSERT_EQ(replaced.result.outcome, Outcome::kDone) << replaced.result.reason;
  EXPECT_EQ(ProbeFile(target).read_frames, 50);
  EXPECT_EQ(Names(), std::set<std::string>{"kept.mp4"});
}

TEST_F(RangeExportTest, FailuresLeaveNothingBehind) {
  ASSERT_TRUE(out_.Write("not_video.mp4", "not an MP4 file at all"));
  ASSERT_TRUE(out_.Write("old.mp4", "an earlier export"));
  const std::string target = out_.File("old.mp4");
  struct Case {
    const char* what;
    std::string source;
    std::string target;
    int64_t start;
    int64_t end;
  };
  const Case cases[] = {
      {"no such folder", Clip("h264"), out_.File("missing/out.mp4"), 0, kSecond},
      {"no such source", out_.File("missing.mp4"), target, 0, kSecond},
      {"not an MP4", out_.File("not_video.mp4"), target, 0, kSecond},
      {"empty range", Clip("h264"), target, 5 * kSecond, 5 * kSecond},
      {"past the end", Clip("h264"), target, 30 * kSecond, 40 * kSecond},
      {"onto the source", Clip("h264"), Clip("h264"), 0, kSecond},
  };
  const std::set<std::string> before = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExportRun run = RunExport(c.source, c.target, c.start, c.end);
    EXPECT_EQ(run.result.outcome, Outcome::kFailed);
    EXPECT_FALSE(run.result.reason.empty());
    EXPECT_EQ(Names(), before);
  }
  EXPECT_EQ(RunExport(Clip("h264"), target, 30 * kSecond, 40 * kSecond).result.reason,
            RangeExport::kNoFramesReason);
  EXPECT_EQ(out_.Read("old.mp4"), "an earlier export");
  EXPECT_TRUE(std::filesystem::exists(Clip("h264")));

  // A disk that fills up midway: writes past 64 KB fail (EFBIG) as they
  // would with ENOSPC.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ExportRun full = RunExport(Clip("h264"), target, 0, 20 * kSecond);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(full.result.outcome, Outcome::kFailed);
  EXPECT_NE(full.result.reason.find("Не удалось записать"), std::string::npos)
      << full.result.reason;
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(out_.Read("old.mp4"), "an earlier export");
}

// A recording as the recorder writes it (the index at the head rewritten
// every second), exported while it is written and after its writer was
// killed: what the index covers is copied.
TEST_F(RangeExportTest, ExportsWhatARecordingBeingWrittenHolds) {
  const std::string live = out_.File("live.mp4");
  std::vector<std::string> args = Launch(std::string(kX264) + " bframes=0 ! h264parse ! " +
                                             kRecorderMux + " ! filesink location=" + live,
                                         "is-live=true");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid writer = 0;
  ASSERT_TRUE(
      g_spawn_async(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                    nullptr, nullptr, &writer, nullptr));
  // The writer ends with the test whatever fails: left running, it would
  // hold ctest's output pipe open until ctest's own timeout.
  struct KillOnExit {
    GPid pid;
    void Kill() {
      if (pid == 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
      pid = 0;
    }
    ~KillOnExit() { Kill(); }
  } writer_guard{writer};
  // Until its index holds three seconds (the limit only keeps a broken
  // writer from hanging the test).
  Probe growing;
  for (int i = 0; i < 300 && growing.duration_100ns < 3 * kSecond; ++i) {
    g_usleep(100 * 1000);
    if (std::filesystem::exists(live)) growing = ProbeFile(live);
  }
  ASSERT_GE(growing.duration_100ns, 3 * kSecond);

  const std::string during = out_.File("during.mp4");
  const ExportRun run = RunExport(live, during, kSecond + kFrame, 3600 * kSecond);
  writer_guard.Kill();
  ASSERT_EQ(run.result.outcome, Outcome::kDone) << run.result.reason;
  EXPECT_EQ(run.result.first_frame_100ns, kSecond);
  EXPECT_GE(run.result.frames, 50);  // at least what the index held before
  const Probe copy = ProbeFile(during);
  EXPECT_EQ(copy.read_frames, run.result.frames);
  EXPECT_NEAR(copy.duration_100ns, run.result.frames * kFrame, kFrame / 100);

  const std::string after = out_.File("after.mp4");
  const ExportRun killed = RunExport(live, after, kSecond + kFrame, 3600 * kSecond);
  ASSERT_EQ(killed.result.outcome, Outcome::kDone) << killed.result.reason;
  ExpectCopyOf(live, after, kSecond + kFrame, 3600 * kSecond, killed.result, 0);
  EXPECT_GE(killed.result.frames, run.result.frames);
}

}  // namespace
}  // namespace korvel
