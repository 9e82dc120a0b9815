/*
 * Tests the MP4 duration reader three ways: against real clips made by ffmpeg and GStreamer's
 * mp4mux, against a live mp4mux recording read through the cache while it grows, and against
 * hand-built box trees. The real clips are made once per suite in a shared scratch folder, and a
 * case whose tool is missing is skipped. Each hand-made file is written to disk and compared as a
 * whole RecordingDuration. Then every shorter prefix of it is read as well, so truncation at each
 * byte goes through the reader's bounds checks.
 */
#include "video/archive/recording_duration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mp4_test_boxes.h"
#include "tests/support/scratch_folder.h"
#include "video/archive/recording_duration_cache.h"
#include "video/archive/timeline_test_clips.h"
#include "video/record/mp4_compact.h"

namespace korvel {

// Lets gtest print a RecordingDuration in failure messages as its status name and tick count. The
// names are indexed by the enum's order (kKnown, kEmpty, kUnreadable), so this array must follow
// any reordering of the enum.
void PrintTo(const RecordingDuration& d, std::ostream* os) {
  static const char* const kNames[] = {"known", "empty", "unreadable"};
  *os << kNames[static_cast<int>(d.status)] << " " << d.duration_100ns;
}

namespace {

using namespace std::string_literals;
using Status = RecordingDuration::Status;

constexpr RecordingDuration kUnreadable{Status::kUnreadable, 0};
constexpr RecordingDuration kEmpty{Status::kEmpty, 0};
// Converts seconds to 100-ns ticks by truncation, so Seconds(2.5) gives 25'000'000. created_unix_s
// stays 0, which means a whole-struct == also requires the file to carry no creation date.
constexpr RecordingDuration Seconds(double s) {
  return {Status::kKnown, static_cast<int64_t>(s * 10'000'000)};
}

// ---- real recordings ---------------------------------------------------------

// The clips are made once for the suite; a case whose clip could not be made
// (no ffmpeg, no gst-launch-1.0 with x264enc) is skipped.
class RealFileTest : public ::testing::Test {
 protected:
  // have_ffmpeg_ is true only when both ffmpeg clips were made: a 3 s one with the index after the
  // media, and a 2 s one with the index moved to the head by +faststart.
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder("korvel_duration_");
    const std::string ff = folder_->File("ffmpeg.mp4");
    const std::string gst = folder_->File("mp4mux.mp4");
    have_ffmpeg_ =
        test::MakeFfmpegClip(ff, 3) &&
        test::MakeFfmpegClip(folder_->File("faststart.mp4"), 2, {"-movflags", "+faststart"});
    have_mp4mux_ = test::MakeMp4muxClip(gst, 50);
    if (have_ffmpeg_) {
      // Halving the ffmpeg file loses its trailing index entirely; cutting off the last 100 bytes
      // ends the file inside the index.
      std::filesystem::copy_file(ff, folder_->File("ffmpeg_cut_in_media.mp4"));
      std::filesystem::resize_file(folder_->File("ffmpeg_cut_in_media.mp4"),
                                   std::filesystem::file_size(ff) / 2);
      std::filesystem::copy_file(ff, folder_->File("ffmpeg_cut_in_index.mp4"));
      std::filesystem::resize_file(folder_->File("ffmpeg_cut_in_index.mp4"),
                                   std::filesystem::file_size(ff) - 100);
    }
    if (have_mp4mux_) {
      // Dropping 1000 bytes keeps mp4mux's head index whole but leaves the media it covers short,
      // so the last top-level box runs past the end of the file.
      std::filesystem::copy_file(gst, folder_->File("mp4mux_cut_in_media.mp4"));
      std::filesystem::resize_file(folder_->File("mp4mux_cut_in_media.mp4"),
                                   std::filesystem::file_size(gst) - 1000);
      std::filesystem::copy_file(gst, folder_->File("compacted.mp4"));
      // The compaction result is only stored here; the test body checks it, so a failed compaction
      // shows up as a test failure rather than a setup error.
      compacted_ = CompactMp4(folder_->File("compacted.mp4"), 1).outcome ==
                   CompactResult::Outcome::kCompacted;
    }
    // These foreign inputs need no tool: a zero-byte file, plain text, and a directory under an
    // .mp4 name.
    folder_->Write("empty.mp4", "");
    folder_->Write("text.mp4", "not a recording at all, only words\n");
    std::filesystem::create_directory(folder_->File("folder.mp4"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Static members, because every test in the suite shares the clips made once in SetUpTestSuite.
  static ScratchFolder* folder_;
  static bool have_ffmpeg_;
  static bool have_mp4mux_;
  static bool compacted_;
};
ScratchFolder* RealFileTest::folder_ = nullptr;
bool RealFileTest::have_ffmpeg_ = false;
bool RealFileTest::have_mp4mux_ = false;
bool RealFileTest::compacted_ = false;

TEST_F(RealFileTest, FinishedCutAndForeignFiles) {
  enum Needs { kNothing, kFfmpeg, kMp4mux };
  const struct {
    const char* file;
    Needs needs;
    RecordingDuration expected;
  } cases[] = {
      // ffmpeg: the index after the media, an edit list for the B-frames.
      {"ffmpeg.mp4", kFfmpeg, Seconds(3)},
      {"faststart.mp4", kFfmpeg, Seconds(2)},
      // The index lost with the end of the file.
      {"ffmpeg_cut_in_media.mp4", kFfmpeg, kUnreadable},
      {"ffmpeg_cut_in_index.mp4", kFfmpeg, kUnreadable},
      // The recorder's layout: the index inside its reserved room at the head.
      {"mp4mux.mp4", kMp4mux, Seconds(2)},
      {"compacted.mp4", kMp4mux, Seconds(2)},
      // The index promises media the file no longer has.
      {"mp4mux_cut_in_media.mp4", kMp4mux, kUnreadable},
      {"empty.mp4", kNothing, kUnreadable},
      {"text.mp4", kNothing, kUnreadable},
      {"folder.mp4", kNothing, kUnreadable},
      {"missing.mp4", kNothing, kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A case whose tool is missing is skipped, but the remaining cases still run.
    if ((c.needs == kFfmpeg && !have_ffmpeg_) || (c.needs == kMp4mux && !have_mp4mux_)) continue;
    const RecordingDuration read = ReadRecordingDuration(folder_->File(c.file));
    EXPECT_EQ(read.status, c.expected.status);
    EXPECT_EQ(read.duration_100ns, c.expected.duration_100ns);
    // The muxer dates its file from the clock (made during this suite);
    // ffmpeg leaves the date unset.
    if (c.needs == kMp4mux && read.status == RecordingDuration::Status::kKnown) {
      // mp4mux stamps the file from the clock during this suite, so its date must fall within 600
      // s of now. Every other case, including the unreadable ones, must report 0.
      EXPECT_NEAR(read.created_unix_s, static_cast<int64_t>(::time(nullptr)), 600);
    } else {
      EXPECT_EQ(read.created_unix_s, 0);
    }
  }
  if (have_mp4mux_) {
    EXPECT_TRUE(compacted_);
  }
  // The skip comes after the loop so the cases that could run are still counted.
  if (!have_ffmpeg_ || !have_mp4mux_) GTEST_SKIP() << "clips missing (ffmpeg, gst-launch-1.0)";
}

// What ffprobe says the file lasts, in 100-ns units; -1 without ffprobe.
int64_t ProbeDuration(const std::string& path) {
  // The path is wrapped in single quotes and stderr is discarded. ffprobe prints the duration as
  // decimal seconds.
  const std::string command =
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  ::pclose(pipe);
  // Rounds to the nearest tick: 2.00000004 s gives 20'000'000.
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds * 10'000'000 + 0.5);
}

// Turns until `done` holds; the limit only keeps a broken build from hanging.
bool WaitUntil(const std::function<bool()>& done) {
  // Polls done() every 50 ms, for at most 30 s.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A recording that mp4mux is still writing, read through the cache: each
// read gives what the index covers so far, a grown file is read again, and
// once the writer is killed the file keeps the duration of its last index.
TEST(RecordingBeingWrittenTest, GrowsWhileWrittenAndKeepsItsIndexWhenTheWriterIsKilled) {
  ScratchFolder folder("korvel_duration_live_");
  const std::string path = folder.File("live.mp4");
  const pid_t writer = test::StartTool(test::Mp4muxCommand(path, 0));
  // StartTool gives a non-positive pid when it cannot launch the writer.
  if (writer <= 0) GTEST_SKIP() << "no gst-launch-1.0";
  RecordingDurationCache cache;
  RecordingDurationCache::Lookup first;
  // Polls until an index rewrite covers media. Before that, reads may be kUnreadable or kEmpty.
  const bool started = WaitUntil([&] {
    first = cache.Get(path);
    return first.duration.status == Status::kKnown;
  });
  RecordingDurationCache::Lookup later;
  // This wait ends only once the cache rereads the grown file and finds a longer duration, which
  // is why later.read must be true.
  const bool grew = started && WaitUntil([&] {
                      later = cache.Get(path);
                      return later.duration.duration_100ns > first.duration.duration_100ns;
                    });
  ::kill(writer, SIGKILL);
  test::WaitTool(writer);
  // The test is skipped only when the writer produced no file at all. A file that exists but never
  // became readable is a failure.
  if (!started && !std::filesystem::exists(path)) GTEST_SKIP() << "gst-launch-1.0 wrote nothing";
  ASSERT_TRUE(started);
  ASSERT_TRUE(grew);
  EXPECT_TRUE(later.read);

  const RecordingDuration killed = ReadRecordingDuration(path);
  ASSERT_EQ(killed.status, Status::kKnown);
  // The writer may have rewritten its index after the last cached read, so the final duration can
  // only be equal or longer.
  EXPECT_GE(killed.duration_100ns, later.duration.duration_100ns);
  // Whether or not the file's stamp changed after the kill, the cache's answer must match a direct
  // read.
  EXPECT_EQ(cache.Get(path).duration, killed);
  const int64_t probed = ProbeDuration(path);
  if (probed >= 0) {
    // The tolerance of 10'000 ticks is 1 ms.
    EXPECT_NEAR(killed.duration_100ns, probed, 10'000);
  }
}

// ---- hand-made indexes -------------------------------------------------------

using test::Be32;
using test::Be64;
using test::Box;
using test::FullBox;
// mvhd or mdhd with the rest of their fields zero.
std::string TimeBox(const char* type, int version, uint32_t timescale, uint64_t duration) {
  // The padding gives each box its full standard length: 80 bytes after duration in mvhd (rate,
  // volume, matrix and the fields after them), and 4 in mdhd (language and pre_defined). Creation
  // and modification are written as 0, so created_unix_s reads as 0.
  const size_t rest = std::string(type) == "mvhd" ? 80 : 4;
  if (version == 1) {
    return FullBox(type, 1,
                   Be64(0) + Be64(0) + Be32(timescale) + Be64(duration) + std::string(rest, '\0'));
  }
  return FullBox(type, 0,
                 Be32(0) + Be32(0) + Be32(timescale) + Be32(duration) + std::string(rest, '\0'));
}
std::string Mvhd(uint32_t timescale, uint64_t duration, int version = 0) {
  return TimeBox("mvhd", version, timescale, duration);
}
std::string Elst(std::vector<uint64_t> segments, uint32_t count_error = 0) {
  std::string entries;
  // Version 0 entries: segment duration, media_time 0, and media_rate 0x10000, which is 1.0 in
  // 16.16 fixed point.
  for (uint64_t s : segments) entries += Be32(s) + Be32(0) + Be32(0x10000);
  // count_error is added to the stored entry_count, so the count can claim more entries than the
  // box holds.
  return Box("edts", FullBox("elst", 0, Be32(segments.size() + count_error) + entries));
}
std::string Trak(const char* handler, uint32_t timescale, uint64_t duration,
                 const std::string& edits = "") {
  // handler must be exactly four characters, so that it lands at body offset 8, where ReadTrack
  // reads the handler type.
  const std::string hdlr = FullBox("hdlr", 0, Be32(0) + handler + std::string(13, '\0'));
  // The tkhd box is one the reader passes over, and edts comes before mdia, as in real files.
  return Box("trak", FullBox("tkhd", 0, std::string(80, '\0')) + edits +
                         Box("mdia", TimeBox("mdhd", 0, timescale, duration) + hdlr));
}
std::string Repeat(const std::string& box, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += box;
  return all;
}
std::string Moov(const std::string& children) { return Box("moov", children); }
// ftyp, then the index, then by default a small mdat. Tests replace `after` to put a trailing box
// or a bare header after the index.
std::string File(const std::string& moov, const std::string& after = Box("mdat", "frames")) {
  return Box("ftyp", "isom\0\0\0\0isomavc1"s) + moov + after;
}

TEST(HandMadeIndexTest, DurationFromTheFirstPlaceThatGivesOne) {
  // 38400 ticks at 12800 per second is 3 s.
  const std::string video3s = Trak("vide", 12800, 38400);
  // Worked cases: "movie zero: the edit list" sums 1500+1000 in the movie timescale of 1000 to
  // give 2.5 s, ignoring mdhd's 9000/90000. With no mvhd, or an mvhd of timescale 0, the movie
  // timescale is 0, so the Elst({5000}) is skipped and mdhd's 180000/90000 gives 2 s. 65 edits
  // exceed the cap of 64, so mdhd's 3 s stands.
  const struct {
    // The trailing Be32(100000) header claims bytes the file lacks. That turns a covering index
    // (7500/2500 = 3 s) into kUnreadable, yet leaves an all-zero index kEmpty. Three hundred free
    // boxes plus ftyp and moov pass the 256-box top-level cap.
    const char* name;
    std::string file;
    // The overflow case sums ~0 and 5 in a version 1 elst. "beyond the longest believed" gives
    // about 2^64 seconds, past the seven-day cap.
    RecordingDuration expected;
  } cases[] = {
      {"movie header", File(Moov(Mvhd(2500, 7500) + video3s)), Seconds(3)},
      {"64-bit movie header", File(Moov(Mvhd(2500, 7500, 1) + video3s)), Seconds(3)},
      {"movie header after the track", File(Moov(video3s + Mvhd(1000, 4000))), Seconds(4)},
      {"rounded down to 100 ns", File(Moov(Mvhd(3, 1))), {Status::kKnown, 3'333'333}},
      {"movie zero: the edit list",
       File(Moov(Mvhd(1000, 0) + Trak("vide", 90000, 9000, Elst({1500, 1000})))), Seconds(2.5)},
      {"movie zero: the media header", File(Moov(Mvhd(1000, 0) + video3s)), Seconds(3)},
      {"movie unknown: the media header", File(Moov(Mvhd(1000, 0xffffffffu) + video3s)),
       Seconds(3)},
      {"no movie header: the media header", File(Moov(Trak("vide", 90000, 180000, Elst({5000})))),
       Seconds(2)},
      {"movie timescale 0: the media header",
       File(Moov(Mvhd(0, 5) + Trak("vide", 90000, 180000, Elst({5000})))), Seconds(2)},
      {"the video track before a longer one",
       File(Moov(Mvhd(1000, 0) + Trak("soun", 8000, 40000) + video3s)), Seconds(3)},
      {"the longest track without video",
       File(Moov(Mvhd(1000, 0) + Trak("soun", 8000, 40000) + Trak("soun", 8000, 8000))),
       Seconds(5)},
      {"an overlong edit list: the media header",
       File(
           Moov(Mvhd(1000, 0) + Trak("vide", 12800, 38400, Elst(std::vector<uint64_t>(65, 1000))))),
       Seconds(3)},
      {"64-bit moov size", File(Be32(1) + "moov" + Be64(16 + Mvhd(10, 20).size()) + Mvhd(10, 20)),
       Seconds(2)},
      // A recording just started: nothing covered yet, the room after its
      // index not written yet.
      {"all zero", File(Moov(Mvhd(2500, 0) + Trak("vide", 2500, 0))), kEmpty},
      {"all zero, the rest not written", File(Moov(Mvhd(2500, 0)), Be32(100000) + "free"), kEmpty},
      {"a covering index in a cut file", File(Moov(Mvhd(2500, 7500)), Be32(100000) + "mdat"),
       kUnreadable},
      {"no index", File("", Box("mdat", "frames")), kUnreadable},
      {"index after media of size 0", File("", Be32(0) + "mdat" + Moov(Mvhd(1, 1))), kUnreadable},
      {"beyond the longest believed", File(Moov(Mvhd(1, ~uint64_t{0} - 1, 1))), kUnreadable},
      {"movie header cut short", File(Moov(Box("mvhd", std::string(10, '\0')))), kUnreadable},
      {"child past its moov", File(Box("moov", Be32(1000) + "mvhd")), kUnreadable},
      {"box smaller than its header", File(Moov(Mvhd(1, 1)), Be32(4) + "free"), kUnreadable},
      {"edit count past its box",
       File(Moov(Mvhd(1000, 0) + Trak("vide", 12800, 38400, Elst({1000}, 0x7fffffff)))),
       kUnreadable},
      {"edit sum overflowing",
       File(Moov(Mvhd(1000, 0) +
                 Trak("vide", 1, 1,
                      Box("edts", FullBox("elst", 1,
                                          Be32(2) + Be64(~uint64_t{0}) + Be64(0) + Be32(0) +
                                              Be64(5) + Be64(0) + Be32(0)))))),
       kUnreadable},
      {"hundreds of boxes", File(Moov(Mvhd(1, 1)), Repeat(Box("free", ""), 300)), kUnreadable},
  };
  // Each case overwrites index.mp4 in turn.
  ScratchFolder folder("korvel_duration_made_");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(folder.Write("index.mp4", c.file));
    EXPECT_EQ(ReadRecordingDuration(folder.File("index.mp4")), c.expected);
    // Every shorter file is read without harm (the sanitizers' builds watch).
    for (size_t cut = 0; cut < c.file.size(); ++cut) {
      ASSERT_TRUE(folder.Write("cut.mp4", c.file.substr(0, cut)));
      ReadRecordingDuration(folder.File("cut.mp4"));
    }
  }
}

}  // namespace
}  // namespace korvel
