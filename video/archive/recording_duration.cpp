#include "video/archive/recording_duration.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/file_io.h"
#include "video/record/fd_io.h"
#include "video/record/mp4_box.h"

namespace korvel {
namespace {

using mp4::BoxHeader;
using mp4::FourCc;
using mp4::LoadBe32;
using mp4::LoadBe64;
using Status = RecordingDuration::Status;

// The boxes read, as ISO/IEC 14496-12 lays them out (all big-endian). mvhd
// and mdhd begin alike:
//
//   version (1) flags (3)
//   version 0: creation (4) modification (4) timescale (4) duration (4)
//   version 1: creation (8) modification (8) timescale (4) duration (8)
//
// hdlr:  version+flags (4) pre_defined (4) handler_type (4) ...
// elst:  version+flags (4) entry_count (4), then per entry
//   version 0: segment_duration (4) media_time (4) media_rate (4)
//   version 1: segment_duration (8) media_time (8) media_rate (4)
// A segment's duration is in the movie's (mvhd) timescale.
constexpr size_t kTimeHeaderV0Bytes = 4 + 4 + 4 + 4 + 4;
constexpr size_t kTimeHeaderV1Bytes = 4 + 8 + 8 + 4 + 8;
constexpr size_t kHandlerBytes = 12;
constexpr size_t kEditListHeadBytes = 8;
constexpr size_t kEditV0Bytes = 12;
constexpr size_t kEditV1Bytes = 20;

// Caps on what an index may hold before it is taken as malformed. mp4mux
// writes about seven top-level boxes, a few under moov and one track.
constexpr int kMaxTopLevelBoxes = 256;
constexpr int kMaxChildBoxes = 64;
constexpr int kMaxTracks = 16;
// An edit list longer than this is not summed (the media header is used).
constexpr uint32_t kMaxEdits = 64;

// The bytes of the file are read through one window of this size: a box
// header, a movie header and a short edit list each fit, and the headers
// of neighbouring boxes usually come with one read.
constexpr size_t kWindowBytes = 4096;

constexpr uint64_t kTicksPerSecond = 10'000'000;

// Positioned reads through a small window over the file.
class WindowReader {
 public:
  WindowReader(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  uint64_t file_size() const { return file_size_; }

  // The `n` (at most kWindowBytes) bytes at `offset`, valid until the next
  // call; nullptr when they lie past the end of the file or the read failed.
  const uint8_t* Get(uint64_t offset, size_t n) {
    if (n > kWindowBytes || offset > file_size_ || n > file_size_ - offset) return nullptr;
    if (offset >= start_ && offset - start_ + n <= length_) return window_ + (offset - start_);
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(kWindowBytes, file_size_ - offset));
    std::string why;
    if (!PreadExact(fd_, offset, window_, length, &why)) {
      length_ = 0;
      return nullptr;
    }
    start_ = offset;
    length_ = length;
    return window_;
  }

 private:
  int fd_;
  uint64_t file_size_;
  uint64_t start_ = 0;
  size_t length_ = 0;
  uint8_t window_[kWindowBytes];
};

struct Box {
  uint32_t type = 0;
  uint64_t body = 0;  // the first byte after the header
  uint64_t end = 0;   // one past the last byte
  uint64_t body_size() const { return end - body; }
};

enum class Walk { kDone, kStopped, kBroken };

// Calls `visit(box)` for each box in [begin, end), in order, until it
// returns false (kStopped). kBroken when a header is cut short, a box runs
// past `end` or is smaller than its header, or there are more than
// `max_boxes`. `zero` says what a stored size 0 means.
template <typename Visit>
Walk ForEachBox(WindowReader& r, uint64_t begin, uint64_t end, int max_boxes, mp4::SizeZero zero,
                Visit&& visit) {
  int boxes = 0;
  for (uint64_t offset = begin; offset < end;) {
    if (++boxes > max_boxes) return Walk::kBroken;
    const size_t available = static_cast<size_t>(std::min<uint64_t>(16, end - offset));
    const uint8_t* head = r.Get(offset, available);
    BoxHeader h;
    std::string why;
    if (head == nullptr ||
        !mp4::ReadBoxHeader(head, available, end - offset, zero, offset, &h, &why)) {
      return Walk::kBroken;
    }
    if (!visit(Box{h.type, offset + h.header_size, offset + h.size})) return Walk::kStopped;
    offset += h.size;
  }
  return Walk::kDone;
}

// The timescale and duration of a movie (mvhd) or media (mdhd) header.
struct TimeHeader {
  bool present = false;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  bool unknown = false;   // the duration was all ones: "not known"
  uint64_t creation = 0;  // seconds since 1904, UTC; 0: not set
};

// Seconds from 1904 (the MP4 epoch) to 1970, and the latest creation time
// believed (the year 2200); anything outside reads as "not set".
constexpr uint64_t kMp4EpochTo1970s = 2'082'844'800;
constexpr uint64_t kLatestCreation1970s = 7'258'118'400;

int64_t CreatedUnixSeconds(uint64_t creation) {
  if (creation <= kMp4EpochTo1970s || creation - kMp4EpochTo1970s > kLatestCreation1970s) return 0;
  return static_cast<int64_t>(creation - kMp4EpochTo1970s);
}

bool ReadTimeHeader(WindowReader& r, const Box& box, TimeHeader* out) {
  if (box.body_size() < kTimeHeaderV0Bytes) return false;
  const uint8_t* p =
      r.Get(box.body, static_cast<size_t>(std::min<uint64_t>(kTimeHeaderV1Bytes, box.body_size())));
  if (p == nullptr) return false;
  TimeHeader t;
  t.present = true;
  if (p[0] == 1) {
    if (box.body_size() < kTimeHeaderV1Bytes) return false;
    t.creation = LoadBe64(p + 4);
    t.timescale = LoadBe32(p + 20);
    t.duration = LoadBe64(p + 24);
    t.unknown = t.duration == ~uint64_t{0};
  } else {
    t.creation = LoadBe32(p + 4);
    t.timescale = LoadBe32(p + 12);
    t.duration = LoadBe32(p + 16);
    t.unknown = t.duration == 0xffffffffu;
  }
  *out = t;
  return true;
}

// `duration` ticks of `timescale` per second in 100-ns units, rounded
// down; -1 when the timescale is 0 or the result is past the cap.
int64_t To100ns(uint64_t duration, uint32_t timescale) {
  if (timescale == 0) return -1;
  const uint64_t seconds = duration / timescale;
  if (seconds > static_cast<uint64_t>(kMaxRecordingDuration100ns) / kTicksPerSecond) return -1;
  // The remainder is below 2^32, so its product stays below 2^56.
  const uint64_t ticks =
      seconds * kTicksPerSecond + duration % timescale * kTicksPerSecond / timescale;
  return ticks > static_cast<uint64_t>(kMaxRecordingDuration100ns) ? -1
                                                                   : static_cast<int64_t>(ticks);
}

// What a track (trak) says of its length.
struct Track {
  uint32_t handler = 0;
  TimeHeader media;        // mdhd
  bool has_edits = false;  // an edit list with entries, summed
  uint64_t edit_sum = 0;   // in the movie's timescale
};

// The sum of an edit list's segment durations, into `track`. An overlong
// list is left out (the media header stands); false when the box does not
// hold together.
bool ReadEditList(WindowReader& r, const Box& elst, Track* track) {
  if (elst.body_size() < kEditListHeadBytes) return false;
  const uint8_t* head = r.Get(elst.body, kEditListHeadBytes);
  if (head == nullptr) return false;
  const size_t entry_bytes = head[0] == 1 ? kEditV1Bytes : kEditV0Bytes;
  const uint32_t count = LoadBe32(head + 4);
  if (count > (elst.body_size() - kEditListHeadBytes) / entry_bytes) return false;
  if (count == 0 || count > kMaxEdits) return true;
  const uint8_t* p = r.Get(elst.body + kEditListHeadBytes, count * entry_bytes);
  if (p == nullptr) return false;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i, p += entry_bytes) {
    const uint64_t segment = entry_bytes == kEditV1Bytes ? LoadBe64(p) : LoadBe32(p);
    if (segment > ~uint64_t{0} - sum) return false;
    sum += segment;
  }
  track->has_edits = true;
  track->edit_sum = sum;
  return true;
}

bool ReadTrack(WindowReader& r, const Box& trak, Track* out) {
  Track t;
  bool ok = true;
  auto in_mdia = [&](const Box& b) {
    if (b.type == FourCc("mdhd")) {
      ok = ReadTimeHeader(r, b, &t.media);
    } else if (b.type == FourCc("hdlr")) {
      const uint8_t* p = b.body_size() >= kHandlerBytes ? r.Get(b.body, kHandlerBytes) : nullptr;
      ok = p != nullptr;
      if (ok) t.handler = LoadBe32(p + 8);
    }
    return ok;
  };
  auto in_edts = [&](const Box& b) {
    if (b.type == FourCc("elst")) ok = ReadEditList(r, b, &t);
    return ok;
  };
  auto in_trak = [&](const Box& b) {
    if (b.type == FourCc("mdia")) {
      ok = ForEachBox(r, b.body, b.end, kMaxChildBoxes, mp4::SizeZero::kRefuse, in_mdia) ==
           Walk::kDone;
    } else if (b.type == FourCc("edts")) {
      ok = ForEachBox(r, b.body, b.end, kMaxChildBoxes, mp4::SizeZero::kRefuse, in_edts) ==
           Walk::kDone;
    }
    return ok;
  };
  if (ForEachBox(r, trak.body, trak.end, kMaxChildBoxes, mp4::SizeZero::kRefuse, in_trak) !=
          Walk::kDone ||
      !ok) {
    return false;
  }
  *out = t;
  return true;
}

// A track's length in 100-ns units: its edit list in the movie's
// timescale, else its media header; 0 when neither says; -1 when malformed.
int64_t TrackDuration(const Track& t, const TimeHeader& movie) {
  if (t.has_edits && t.edit_sum > 0 && movie.timescale > 0) {
    return To100ns(t.edit_sum, movie.timescale);
  }
  if (t.media.present && !t.media.unknown && t.media.duration > 0) {
    return To100ns(t.media.duration, t.media.timescale);
  }
  return 0;
}

RecordingDuration Known(int64_t ticks) {
  if (ticks < 0) return {};
  if (ticks == 0) return {Status::kEmpty, 0};
  return {Status::kKnown, ticks};
}

// The duration the index (moov) says: the movie header's when it gives one,
// else the tracks'.
RecordingDuration ReadMoov(WindowReader& r, const Box& moov) {
  TimeHeader movie;
  Track tracks[kMaxTracks];
  int track_count = 0;
  bool ok = true;
  bool known = false;
  const Walk walk =
      ForEachBox(r, moov.body, moov.end, kMaxChildBoxes, mp4::SizeZero::kRefuse, [&](const Box& b) {
        if (b.type == FourCc("mvhd")) {
          ok = ReadTimeHeader(r, b, &movie);
          known = ok && !movie.unknown && movie.duration > 0 && movie.timescale > 0;
          return ok && !known;
        }
        if (b.type == FourCc("trak")) {
          ok = track_count < kMaxTracks && ReadTrack(r, b, &tracks[track_count]);
          if (ok) ++track_count;
        }
        return ok;
      });
  if (!ok) return {};
  const auto dated = [&movie](RecordingDuration d) {
    if (d.status != Status::kUnreadable) d.created_unix_s = CreatedUnixSeconds(movie.creation);
    return d;
  };
  if (known) return dated(Known(To100ns(movie.duration, movie.timescale)));
  if (walk != Walk::kDone) return {};
  // No movie duration: the longest video track, else the longest track.
  int64_t video = 0;
  int64_t any = 0;
  for (int i = 0; i < track_count; ++i) {
    const int64_t d = TrackDuration(tracks[i], movie);
    if (d < 0) return {};
    any = std::max(any, d);
    if (tracks[i].handler == FourCc("vide")) video = std::max(video, d);
  }
  return dated(Known(video > 0 ? video : any));
}

}  // namespace

RecordingDuration ReadMp4Duration(int fd, uint64_t file_size) {
  WindowReader r(fd, file_size);
  bool have_moov = false;
  RecordingDuration d;
  // Every top-level box is visited, the first moov read while the window
  // holds its start: a box that runs past the end of the file marks the
  // file as cut short.
  const Walk walk =
      ForEachBox(r, 0, file_size, kMaxTopLevelBoxes, mp4::SizeZero::kToEnd, [&](const Box& b) {
        if (b.type == FourCc("moov") && !have_moov) {
          have_moov = true;
          d = ReadMoov(r, b);
        }
        return true;
      });
  if (!have_moov) return {};
  // A recording just started has an index of zero durations and the rest of
  // its reserved room not yet written: it is empty, not broken. An index
  // that covers media in a file cut short promises more than the file has.
  if (d.status == Status::kKnown && walk != Walk::kDone) return {};
  return d;
}

RecordingDuration ReadRecordingDuration(const std::string& path) {
  // Non-blocking: a FIFO in a recording's place must not hold the reader.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return ReadMp4Duration(fd.get(), static_cast<uint64_t>(st.st_size));
}

}  // namespace korvel
