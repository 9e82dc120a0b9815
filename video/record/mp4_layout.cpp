/*
 * Walks the file's top-level box headers once, front to back, reading at most 16 bytes per box and
 * parsing them with ReadBoxHeader. Each box is checked against its place: ftyp at offset 0;
 * free/skip, whose sizes are summed, and the first moov before the mdat; the mdat only after the
 * moov; then only free, skip or udta. Any other box, an oversized ftyp or moov, too many boxes or
 * a missing moov or mdat gives kNotOurs with a reason, and a read error gives kReadFailed.
 */
#include "video/record/mp4_layout.h"

#include <algorithm>

#include "video/record/fd_io.h"
#include "video/record/mp4_box.h"

namespace korvel::mp4 {
namespace {

// mp4mux writes seven; anything near this is not one of our recordings.
constexpr int kMaxTopLevelBoxes = 1000;

bool IsFree(uint32_t type) { return type == FourCc("free") || type == FourCc("skip"); }

// Why a box of `type` cannot stand before the media data.
std::string Misplaced(uint32_t type) {
  if (type == FourCc("moov")) return "a second index (moov)";
  if (type == FourCc("mdat")) return "media data (mdat) before the index (moov)";
  if (type == FourCc("moof")) return "a movie fragment (moof)";
  return "box '" + FourCcText(type) + "' before the media data";
}

}  // namespace

ScanOutcome ScanMp4Layout(int fd, uint64_t file_size, Mp4Layout* out, std::string* why) {
  Mp4Layout layout;
  layout.file_size = file_size;
  bool have_moov = false;
  bool have_mdat = false;
  int boxes = 0;
  for (uint64_t offset = 0; offset < file_size;) {
    if (++boxes > kMaxTopLevelBoxes) {
      *why = "more than " + std::to_string(kMaxTopLevelBoxes) + " top-level boxes";
      return ScanOutcome::kNotOurs;
    }
    uint8_t head[16];
    // Near the end of the file fewer than 16 bytes remain; ReadBoxHeader also gets the bytes left
    // so it can refuse a size running past the end.
    const size_t available =
        static_cast<size_t>(std::min<uint64_t>(sizeof head, file_size - offset));
    if (!PreadExact(fd, offset, head, available, why)) return ScanOutcome::kReadFailed;
    BoxHeader h;
    if (!ReadBoxHeader(head, available, file_size - offset, SizeZero::kToEnd, offset, &h, why)) {
      return ScanOutcome::kNotOurs;
    }
    const BoxPlace place{offset, h.size, h.header_size};
    const std::string name = "'" + FourCcText(h.type) + "'";
    const std::string where = " at offset " + std::to_string(offset);
    if (offset == 0) {
      if (h.type != FourCc("ftyp")) {
        *why = "the file does not start with a file type box (ftyp) but with " + name;
        return ScanOutcome::kNotOurs;
      }
      if (h.size > kMaxFtypBytes) {
        *why = "file type box (ftyp) of " + std::to_string(h.size) + " bytes";
        return ScanOutcome::kNotOurs;
      }
      layout.ftyp = place;
    } else if (have_mdat) {
      // A second mdat also ends up here, reported as after the media data.
      if (!IsFree(h.type) && h.type != FourCc("udta")) {
        *why = "box " + name + " after the media data" + where;
        return ScanOutcome::kNotOurs;
      }
    } else if (IsFree(h.type)) {
      // Reached only before the mdat, so free space after the mdat is never counted as a saving.
      layout.free_bytes += h.size;
    } else if (h.type == FourCc("moov") && !have_moov) {
      if (h.size > kMaxMoovBytes) {
        *why = "index (moov) of " + std::to_string(h.size) + " bytes, more than a recording has";
        return ScanOutcome::kNotOurs;
      }
      layout.moov = place;
      have_moov = true;
    } else if (h.type == FourCc("mdat") && have_moov) {
      layout.mdat = place;
      have_mdat = true;
    } else {
      *why = Misplaced(h.type) + where;
      return ScanOutcome::kNotOurs;
    }
    offset += h.size;
  }
  // An empty file never enters the loop and is reported as having no index.
  if (!have_mdat) {
    *why = have_moov ? "no media data box (mdat)" : "no index box (moov)";
    return ScanOutcome::kNotOurs;
  }
  *out = layout;
  return ScanOutcome::kOurs;
}

}  // namespace korvel::mp4
