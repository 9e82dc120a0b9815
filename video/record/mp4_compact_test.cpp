/*
 * Builds miniature MP4 files byte by byte from a Shape, runs CompactMp4 on them and compares each
 * result with the same Shape built without its free space. Cases() pairs shapes with the expected
 * outcome and a piece of the reason. The table test writes every case to one path with fixed mode
 * and times, then checks the bytes, the saving, the mode, the mtime and that no temporary is left.
 * Further tests cover a stale temporary, files that must be refused, CopyFileBytes within and
 * across file systems, and a real mp4mux recording checked with ffprobe and ffmpeg, skipped when
 * those tools are missing.
 */
#include "video/record/mp4_compact.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "tests/support/mp4_test_boxes.h"
#include "tests/support/scratch_folder.h"
#include "video/record/fd_io.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Outcome = CompactResult::Outcome;

// ---- hand-made boxes -------------------------------------------------------

using test::Be32;
using test::Be64;
using test::Box;
using test::FullBox;
// `whole` is the box's size with its 8-byte header, so it must be at least 8; Free(8) is an empty
// free box.
std::string Free(size_t whole) { return Box("free", std::string(whole - 8, '\0')); }
// Filled with 'S' rather than zeros, so a skip box's payload differs from a free box's.
std::string Skip(size_t whole) { return Box("skip", std::string(whole - 8, 'S')); }

// One trak's chunk offset table; chunk values are relative to the mdat payload and may be negative
// to point into the mdat header.
struct Track {
  bool co64 = false;
  std::vector<int64_t> chunks = {0, 40};  // from the start of the mdat's payload
  // Raised only in the stored entry count, so the table claims entries it does not hold.
  uint32_t extra_count = 0;               // entries claimed beyond those present
  std::string stbl_extra;                 // more boxes in the sample table
};

// k32 stores the size in the 32-bit field, k64 stores 1 there and the size in a 64-bit field after
// the type (a 16-byte header), kToEnd stores 0 so the box runs to the end of the file.
enum class MdatSize { k32, k64, kToEnd };

// A recording as mp4mux lays it out, in miniature. `order` spells the
// top-level parts: f ftyp, b free space before the moov, m moov, a free
// space after it, d mdat, t what follows the mdat.
struct Shape {
  // Any letter other than f, b, m, a or d, not only t, appends after_mdat, which is empty by
  // default.
  std::string order = "fbmadt";
  std::vector<std::string> before_moov = {Free(8)};
  // With the Free(8) before the moov, the default shape holds 8 + 3000 + 8 = 3016 bytes of free
  // space, the figure the minimum-saving case expects in its reason.
  std::vector<std::string> after_moov = {Free(3000), Free(8)};
  std::vector<Track> tracks = {Track{}};
  std::string moov_extra;
  MdatSize mdat = MdatSize::k32;
  // A positive error makes the mdat claim bytes past the end of the file: the default 108-byte
  // mdat then claims 109.
  int64_t mdat_size_error = 0;  // added to the mdat's stored size
  std::string after_mdat;
};

// 100 bytes of i * 7; as 7 is odd and i stays below 256, no byte repeats, so a payload copied from
// the wrong place shows up.
const std::string kPayload = [] {
  std::string p;
  for (int i = 0; i < 100; ++i) p.push_back(static_cast<char>(i * 7));
  return p;
}();

// Writes each chunk entry as an absolute file offset, `mdat_data` being where the mdat payload
// starts, so the offsets are right only once the mdat's position is known.
std::string Moov(const Shape& shape, uint64_t mdat_data) {
  std::string traks;
  for (const Track& t : shape.tracks) {
    std::string entries;
    for (int64_t c : t.chunks) {
      // Goes through int64_t so a chunk of -1 lands one byte before the payload, inside the mdat
      // header; with the payload at P, the default chunks {0, 40} become P and P + 40.
      const auto at = static_cast<uint64_t>(static_cast<int64_t>(mdat_data) + c);
      entries += t.co64 ? Be64(at) : Be32(at);
    }
    const std::string table =
        FullBox(t.co64 ? "co64" : "stco", Be32(t.chunks.size() + t.extra_count) + entries);
    // The stsz claims no samples; only the stco or co64 carries positions.
    const std::string stbl = Box("stbl", FullBox("stsz", Be32(0) + Be32(0)) + table + t.stbl_extra);
    traks +=
        Box("trak", FullBox("tkhd", std::string(80, '\0')) + Box("edts", FullBox("elst", Be32(0))) +
                        Box("mdia", Box("minf", FullBox("vmhd", std::string(8, '\0')) + stbl)));
  }
  // Ends with moov_extra, so cases can append boxes at the end of the index.
  return Box("moov", FullBox("mvhd", std::string(96, '\0')) + traks +
                         Box("udta", Box("meta", std::string(12, 'm'))) + shape.moov_extra);
}

// Stores header + 100 + mdat_size_error, e.g. 16 + 100 + 2^40 for the 64-bit case that runs past
// the end; kToEnd writes 0 and ignores the size.
std::string Mdat(const Shape& shape) {
  const uint64_t header = shape.mdat == MdatSize::k64 ? 16 : 8;
  const uint64_t size = header + kPayload.size() + shape.mdat_size_error;
  switch (shape.mdat) {
    case MdatSize::k32:
      return Be32(size) + "mdat" + kPayload;
    case MdatSize::k64:
      return Be32(1) + "mdat" + Be64(size) + kPayload;
    case MdatSize::kToEnd:
      return Be32(0) + "mdat" + kPayload;
  }
  return "";
}

// Concatenates the parts in the order `order` spells, so cases can drop, repeat or reorder parts.
std::string Build(const Shape& shape) {
  auto join = [](const std::vector<std::string>& boxes) {
    std::string all;
    for (const auto& b : boxes) all += b;
    return all;
  };
  auto lay_out = [&](uint64_t mdat_data) {
    std::string file;
    for (char part : shape.order) {
      // The payload starts right after this mdat's header, 8 or 16 bytes after the bytes laid out
      // so far. With no 'd' in `order`, the passed-in value stays.
      if (part == 'd') mdat_data = file.size() + (shape.mdat == MdatSize::k64 ? 16 : 8);
      // The s suffix keeps the four embedded zero bytes of the minor version; a plain literal
      // would end at the first of them.
      file += part == 'f'   ? Box("ftyp", "isom\0\0\0\0isomavc1"s)
              : part == 'b' ? join(shape.before_moov)
              : part == 'm' ? Moov(shape, mdat_data)
              : part == 'a' ? join(shape.after_moov)
              : part == 'd' ? Mdat(shape)
                            : shape.after_mdat;
    }
    return std::make_pair(file, mdat_data);
  };
  // The moov's size does not depend on the offsets in it: lay out twice.
  return lay_out(lay_out(0).second).first;
}

// What compaction must make of `shape`: the same file without free space.
std::string Compacted(Shape shape) {
  // Build recomputes the mdat's position, so the chunk offsets drop by exactly the removed bytes,
  // and what follows the mdat stays as it was.
  shape.before_moov.clear();
  shape.after_moov.clear();
  return Build(shape);
}

// `depth` trak boxes around an stco with no entries; Nested(12) must be refused as too deep.
std::string Nested(int depth) {
  return depth == 0 ? FullBox("stco", Be32(0)) : Box("trak", Nested(depth - 1));
}

// ---- files -----------------------------------------------------------------

class Mp4CompactTest : public ::testing::Test {
 protected:
  // Capped at 1 GiB; EXPECT rather than ASSERT so a failed read names the path and the test
  // carries on with whatever was read.
  static std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadRegularFile(path, uint64_t{1} << 30, &bytes)) << path;
    return bytes;
  }
  ScratchFolder scratch_{"korvel_mp4_compact_"};
  // Declared after scratch_, so scratch_ exists when this initializer runs.
  const std::string dir_ = scratch_.path().string() + "/";
};

struct Case {
  const char* name;
  Shape shape;
  Outcome outcome;
  // An empty piece always matches, since find of an empty string gives 0.
  const char* reason_part = "";  // a piece of the reason when not compacted
  uint64_t min_saving = 1;
};

std::vector<Case> Cases() {
  // Applies `change` to a default Shape, so each case states only how it differs.
  auto with = [](auto change) {
    Shape s;
    change(s);
    return s;
  };
  return {
      {"as mp4mux lays it out", {}, Outcome::kCompacted},
      {"free space only after the moov", with([](Shape& s) { s.before_moov.clear(); }),
       Outcome::kCompacted},
      {"a second track with 64-bit offsets", with([](Shape& s) {
         // Unsorted offsets; 99 is the payload's last byte and still inside the media data.
         s.tracks.push_back(
             {.co64 = true, .chunks = {99, 10, 0}, .extra_count = 0, .stbl_extra = ""});
       }),
       Outcome::kCompacted},
      {"mdat to the end of the file", with([](Shape& s) { s.mdat = MdatSize::kToEnd; }),
       Outcome::kCompacted},
      {"mdat with a 64-bit size", with([](Shape& s) { s.mdat = MdatSize::k64; }),
       Outcome::kCompacted},
      {"skip boxes, user data after the mdat", with([](Shape& s) {
         // Skip(9) holds a single byte, the smallest non-empty skip box.
         s.after_moov = {Skip(500), Free(8), Skip(9)};
         s.after_mdat = Box("udta", "x") + Free(20);
       }),
       Outcome::kCompacted},
      {"udta ending in a zero word, unknown boxes in the index", with([](Shape& s) {
         // A zero word after the name box sits inside the udta, and the unknown 'abcd' box and the
         // sdtp are expected to be carried along untouched.
         s.moov_extra = Box("udta", Box("name", "cam") + Be32(0)) + Box("abcd", "?");
         s.tracks[0].stbl_extra = FullBox("sdtp", "xyz");
       }),
       Outcome::kCompacted},
      {"no free space", with([](Shape& s) { s.before_moov = s.after_moov = {}; }),
       Outcome::kNothingToDo, "0 bytes of free space"},
      {"less free space than the minimum", {}, Outcome::kNothingToDo, "3016 bytes", 3017},

      {"empty file", with([](Shape& s) { s.order = ""; }), Outcome::kNotOurLayout, "no index"},
      {"box past the end of the file",
       with([](Shape& s) { s.after_mdat = Be32(1000) + "free" + "0123"; }), Outcome::kNotOurLayout,
       "runs past"},
      {"mdat past the end of the file", with([](Shape& s) { s.mdat_size_error = 1; }),
       Outcome::kNotOurLayout, "'mdat' of 109 bytes runs past"},
      {"64-bit mdat past the end of the file", with([](Shape& s) {
         s.mdat = MdatSize::k64;
         s.mdat_size_error = int64_t{1} << 40;
       }),
       Outcome::kNotOurLayout, "runs past"},
      {"trailing bytes after the mdat", with([](Shape& s) { s.after_mdat = "abc"; }),
       Outcome::kNotOurLayout, "cut short"},
      {"box smaller than its header", with([](Shape& s) { s.after_moov = {Be32(4) + "free"}; }),
       Outcome::kNotOurLayout, "smaller than its header"},
      {"64-bit size smaller than its header",
       with([](Shape& s) { s.after_moov = {Be32(1) + "free" + Be64(15)}; }), Outcome::kNotOurLayout,
       "smaller than its header"},
      {"stco claims one entry more than it holds",
       with([](Shape& s) { s.tracks[0].extra_count = 1; }), Outcome::kNotOurLayout,
       "claims 3 entries but holds 2"},
      {"co64 claims a billion entries", with([](Shape& s) {
         // 2^30 + 1 entries claimed against one present.
         s.tracks = {{.co64 = true, .chunks = {0}, .extra_count = 1u << 30, .stbl_extra = ""}};
       }),
       Outcome::kNotOurLayout, "claims"},
      {"chunk offset at the end of the mdat", with([](Shape& s) {
         // 100 is one past the payload's last byte, the end of the mdat, so it counts as outside.
         s.tracks[0].chunks = {0, 100};
       }),
       Outcome::kNotOurLayout, "outside the media data"},
      {"chunk offset in the mdat's header", with([](Shape& s) { s.tracks[0].chunks = {-1}; }),
       Outcome::kNotOurLayout, "outside the media data"},
      {"box running past the end of the index",
       with([](Shape& s) { s.moov_extra = Be32(100) + "trak"; }), Outcome::kNotOurLayout,
       "'trak' of 100 bytes runs past"},
      {"size 0 inside the index", with([](Shape& s) { s.moov_extra = Be32(0) + "free"; }),
       Outcome::kNotOurLayout, "size 0"},
      {"tracks nested deep", with([](Shape& s) { s.moov_extra = Nested(12); }),
       Outcome::kNotOurLayout, "nested deeper"},
      {"no mdat", with([](Shape& s) { s.order = "fbma"; }), Outcome::kNotOurLayout,
       "no media data"},
      {"no moov", with([](Shape& s) { s.order = "fbad"; }), Outcome::kNotOurLayout,
       "before the index"},
      {"mdat before the moov", with([](Shape& s) { s.order = "fdbma"; }), Outcome::kNotOurLayout,
       "before the index"},
      {"free space first", with([](Shape& s) { s.order = "bfmad"; }), Outcome::kNotOurLayout,
       "does not start with a file type box"},
      {"two moovs", with([](Shape& s) { s.order = "fbmmad"; }), Outcome::kNotOurLayout,
       "a second index"},
      {"two mdats", with([](Shape& s) { s.after_mdat = Box("mdat", "x"); }), Outcome::kNotOurLayout,
       "'mdat' after the media data"},
      {"movie fragment", with([](Shape& s) { s.after_moov.push_back(Box("moof", "")); }),
       Outcome::kNotOurLayout, "movie fragment"},
      {"fragments announced in the index", with([](Shape& s) { s.moov_extra = Box("mvex", ""); }),
       Outcome::kNotOurLayout, "mvex"},
      {"sample auxiliary offsets",
       with([](Shape& s) { s.tracks[0].stbl_extra = FullBox("saio", Be32(0)); }),
       Outcome::kNotOurLayout, "saio"},
      {"unknown box before the mdat",
       with([](Shape& s) { s.after_moov.push_back(Box("uuid", "0123456789abcdef")); }),
       Outcome::kNotOurLayout, "'uuid' before the media data"},
  };
}

// Compacted files are exactly the layout without free space; any other file
// keeps its bytes. Permission bits and times stay; no temporary is left.
TEST_F(Mp4CompactTest, CompactsOurLayoutAndLeavesAnythingElseAlone) {
  const std::string path = dir_ + "rec.mp4";
  // Access and modification times with nanoseconds, so rounded or reset times show up.
  const struct timespec times[2] = {{1700000000, 5}, {1700000100, 7}};
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string original = Build(c.shape);
    // The same path is rewritten for every case, so each case starts from its own original.
    ASSERT_TRUE(WriteWholeFile(path, original));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const CompactResult r = CompactMp4(path, c.min_saving);

    EXPECT_EQ(r.outcome, c.outcome) << r.reason;
    const std::string now = Read(path);
    if (c.outcome == Outcome::kCompacted) {
      const std::string expected = Compacted(c.shape);
      EXPECT_EQ(now, expected);
      // The saving must be exactly the bytes dropped, 3016 for the default shape.
      EXPECT_EQ(r.bytes_saved, original.size() - expected.size());
      EXPECT_EQ(r.reason, "");
    } else {
      EXPECT_EQ(now, original);
      EXPECT_EQ(r.bytes_saved, 0u);
      EXPECT_NE(r.reason.find(c.reason_part), std::string::npos) << r.reason;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so any change in them fails too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_FALSE(fs::exists(path + ".compact-tmp"));
  }
}

// A temporary left by a killed compaction must not block the next one or leak into the result.
TEST_F(Mp4CompactTest, ReplacesATemporaryLeftByACrash) {
  const std::string path = dir_ + "rec.mp4";
  ASSERT_TRUE(WriteWholeFile(path, Build({})));
  ASSERT_TRUE(WriteWholeFile(path + ".compact-tmp", "half a file"));
  EXPECT_EQ(CompactMp4(path, 1).outcome, Outcome::kCompacted);
  EXPECT_EQ(Read(path), Compacted({}));
  EXPECT_FALSE(fs::exists(path + ".compact-tmp"));
}

// Files it cannot or must not work on: missing, a link, a folder, one that
// another compaction holds.
TEST_F(Mp4CompactTest, FailsWithoutTouchingWhatItCannotWorkOn) {
  const std::string path = dir_ + "rec.mp4";
  const std::string bytes = Build({});
  ASSERT_TRUE(WriteWholeFile(path, bytes));
  // A link to a valid recording and a folder named like one, both of which must give kFailed.
  fs::create_symlink(path, dir_ + "link.mp4");
  fs::create_directory(dir_ + "folder.mp4");
  for (const char* name : {"missing.mp4", "link.mp4", "folder.mp4"}) {
    const CompactResult r = CompactMp4(dir_ + name, 1);
    EXPECT_EQ(r.outcome, Outcome::kFailed) << name;
    EXPECT_NE(r.reason, "") << name;
  }
  // flock locks belong to the open file description, so this lock conflicts with one CompactMp4
  // takes on its own descriptor even within this process.
  ScopedFd held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  const CompactResult r = CompactMp4(path, 1);
  EXPECT_EQ(r.outcome, Outcome::kFailed);
  EXPECT_NE(r.reason.find("being compacted"), std::string::npos) << r.reason;
  EXPECT_EQ(Read(path), bytes);
  // The link itself must still be a link, not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(dir_ + "link.mp4"));
}

// Within one file system the kernel copies; /dev/shm (tmpfs) is another one,
// where copy_file_range refuses and the bytes go through a buffer.
TEST_F(Mp4CompactTest, CopiesWithinAndAcrossFileSystems) {
  // 3 MiB + 5 bytes, not a multiple of a power-of-two buffer; the i >> 16 term changes the pattern
  // every 64 KiB, so a block copied from the wrong place shows.
  std::string bytes(3 << 20 | 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 16));
  const std::string source = dir_ + "source";
  ASSERT_TRUE(WriteWholeFile(source, bytes));
  std::vector<std::string> folders = {dir_};
  std::string shm = "/dev/shm/korvel_mp4_compact_XXXXXX";
  // Without /dev/shm only the scratch folder is tested.
  if (::mkdtemp(shm.data())) folders.push_back(shm + "/");
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ScopedFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ScopedFd out(::open((folder + "target").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    std::string why;
    // Copies from source offset 7 to target offset 3, so the target's first 3 bytes were never
    // written and read back as zeros.
    ASSERT_TRUE(CopyFileBytes(in.get(), 7, out.get(), 3, bytes.size() - 7, &why)) << why;
    EXPECT_EQ(Read(folder + "target"), std::string(3, '\0') + bytes.substr(7));
    // Asks for 7 bytes more than remain after source offset 7, which must fail and say it ended
    // early.
    EXPECT_FALSE(CopyFileBytes(in.get(), 7, out.get(), 0, bytes.size(), &why));
    EXPECT_NE(why.find("ended early"), std::string::npos) << why;
  }
  // The /dev/shm folder lies outside the scratch folder and is removed by hand.
  if (folders.size() > 1) fs::remove_all(shm);
}

// ---- a real recording ----------------------------------------------------------

struct ShellRun {
  int status;
  std::string out;  // stdout and stderr
};

ShellRun Shell(const std::string& command) {
  // status stays -1 when popen fails; otherwise it holds pclose's wait status, 0 for an exit code
  // of 0.
  ShellRun run{-1, ""};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return run;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
  run.status = ::pclose(p);
  return run;
}

bool Have(const std::string& tool) { return Shell("command -v " + tool).status == 0; }

// The top-level boxes as (type, size).
std::vector<std::pair<std::string, uint64_t>> TopLevel(const std::string& f) {
  std::vector<std::pair<std::string, uint64_t>> boxes;
  // Stops when fewer than 8 bytes remain or a size below 8 turns up; a size of 1 without room for
  // its 64-bit size stays 1 and stops the walk.
  for (uint64_t at = 0; at + 8 <= f.size();) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(f[at + i]);
    if (size == 1 && at + 16 <= f.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<uint8_t>(f[at + i]);
    }
    // Size 0 runs to the end of the file, as an mdat written to the end does.
    if (size == 0) size = f.size() - at;
    if (size < 8) break;
    boxes.emplace_back(f.substr(at + 4, 4), size);
    at += size;
  }
  return boxes;
}

TEST_F(Mp4CompactTest, CompactsARecordingOfTheMuxer) {
  if (!Have("gst-launch-1.0") || !Have("ffprobe") || !Have("ffmpeg") ||
      Shell("gst-inspect-1.0 x264enc && gst-inspect-1.0 mp4mux").status != 0) {
    GTEST_SKIP() << "needs gst-launch-1.0 with x264enc and mp4mux, ffprobe and ffmpeg";
  }
  const std::string path = dir_ + "rec.mp4";
  // -e ends the stream properly so mp4mux finishes the file; the reservation is one hour and the
  // index rewrite period one second, both in nanoseconds; bframes=2 makes the composition offsets
  // checked below.
  const ShellRun mux = Shell(
      "gst-launch-1.0 -q -e videotestsrc num-buffers=100 ! x264enc bframes=2 ! h264parse ! "
      "mp4mux reserved-max-duration=3600000000000 reserved-moov-update-period=1000000000 ! "
      "filesink location=" +
      path);
  ASSERT_EQ(mux.status, 0) << mux.out;
  const std::string before = Read(path);
  ASSERT_GT(before.size(), 3u << 20);  // an hour's reservation: megabytes of nothing
  const auto boxes = TopLevel(before);
  uint64_t kept = 0;
  std::vector<std::pair<std::string, uint64_t>> expected;
  // Only "free" boxes are dropped here, so a skip box from the muxer would fail the count of
  // three.
  for (const auto& box : boxes) {
    if (box.first == "free") continue;
    expected.push_back(box);
    kept += box.second;
  }
  ASSERT_EQ(expected.size(), 3u) << "not ftyp, moov, mdat and free space";
  EXPECT_NE(before.find("ctts"), std::string::npos);  // the B-frames' composition offsets

  const std::string probe =
      "ffprobe -v error -show_entries "
      "stream=codec_name,nb_frames,duration:packet=pts,dts,duration,size,flags "
      "-of compact " +
      path;
  // An MD5 over the video packets copied out unchanged, so any changed byte of media data shows.
  const std::string packet_md5 = "ffmpeg -v error -i " + path + " -map 0:v -c copy -f md5 -";
  const ShellRun probe_before = Shell(probe);
  const ShellRun md5_before = Shell(packet_md5);
  ASSERT_EQ(probe_before.status, 0) << probe_before.out;
  ASSERT_NE(probe_before.out.find("codec_name=h264|duration="), std::string::npos)
      << probe_before.out;
  ASSERT_NE(probe_before.out.find("nb_frames=100"), std::string::npos) << probe_before.out;

  // A minimum of 1 MiB, well below the megabytes of reservation, so the recording must be
  // compacted.
  const CompactResult r = CompactMp4(path, 1 << 20);

  ASSERT_EQ(r.outcome, Outcome::kCompacted) << r.reason;
  const std::string after = Read(path);
  EXPECT_EQ(after.size(), kept);
  EXPECT_EQ(after.size(), before.size() - r.bytes_saved);
  EXPECT_EQ(TopLevel(after), expected);
  // Identical timestamps, durations, sizes and flags for every packet mean the chunk offsets still
  // point at the same samples.
  EXPECT_EQ(Shell(probe).out, probe_before.out);
  EXPECT_EQ(Shell(packet_md5).out, md5_before.out);
  const ShellRun decode = Shell("ffmpeg -v error -i " + path + " -f null -");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.out, "");
  // With the free space gone, a second call finds nothing to remove.
  EXPECT_EQ(CompactMp4(path, 1).outcome, Outcome::kNothingToDo);
  std::printf("recording: %zu bytes before, %zu after\n", before.size(), after.size());
}

}  // namespace
}  // namespace korvel
