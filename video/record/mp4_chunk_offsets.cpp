/*
 * Walks a moov box held in memory and rewrites in place each entry of the stco and co64 tables
 * that sit directly inside an stbl, subtracting the distance the media data moves.
 * ShiftChunkOffsets first checks that the buffer is exactly one moov and that the shift cannot
 * reach below offset 0. A Walker then recurses through the container boxes, bounded by kMaxDepth,
 * and reads each header against its parent's end. An mvex or saio box, or an entry outside the
 * mdat payload, stops the walk with a message that names the box's file offset.
 */
#include "video/record/mp4_chunk_offsets.h"

#include "video/record/mp4_box.h"

namespace korvel::mp4 {
namespace {

// moov/trak/mdia/minf/stbl is five levels; room for a little more.
constexpr int kMaxDepth = 8;

bool IsContainer(uint32_t type) {
  // udta stays closed: it holds no positions, and a QuickTime-style one may
  // end in four zero bytes that are not a box.
  return type == FourCc("trak") || type == FourCc("mdia") || type == FourCc("minf") ||
         type == FourCc("stbl") || type == FourCc("edts") || type == FourCc("dinf");
}

class Walker {
 public:
  Walker(const ChunkShift& shift, uint8_t* base, std::string* why)
      : shift_(shift), base_(base), why_(why) {}

  // The boxes in [begin, end) of the moov buffer, children of `parent`.
  bool Walk(size_t begin, size_t end, uint32_t parent, int depth) {
    // Depth 1 is moov's children, so an stco under trak/mdia/minf/stbl is at depth 5, which leaves
    // three levels to spare.
    if (depth > kMaxDepth) {
      *why_ = "boxes nested deeper than " + std::to_string(kMaxDepth) + " levels in the index";
      return false;
    }
    for (size_t pos = begin; pos < end;) {
      BoxHeader h;
      // Passing end - pos as both available and room keeps a child from running past its parent.
      // At(pos) turns the buffer position into the file offset for the message.
      if (!ReadBoxHeader(base_ + pos, end - pos, end - pos, SizeZero::kRefuse, At(pos), &h, why_)) {
        return false;
      }
      const size_t body = pos + static_cast<size_t>(h.header_size);
      const size_t box_end = pos + static_cast<size_t>(h.size);
      // mvex is refused at every level the walk reaches, not only directly under moov.
      if (h.type == FourCc("mvex")) {
        *why_ = "movie fragments announced (mvex) in the index";
        return false;
      }
      if (IsContainer(h.type)) {
        if (!Walk(body, box_end, h.type, depth + 1)) return false;
      } else if (parent == FourCc("stbl")) {
        if (h.type == FourCc("saio")) {
          *why_ = "sample auxiliary offsets (saio) in the index" + Where(pos);
          return false;
        }
        if ((h.type == FourCc("stco") || h.type == FourCc("co64")) &&
            !ShiftTable(body, box_end, h.type == FourCc("co64") ? 8 : 4, pos)) {
          return false;
        }
      }
      // The header check ensures size >= header_size >= 8, so pos always advances and the loop
      // ends.
      pos = box_end;
    }
    return true;
  }

 private:
  uint64_t At(size_t pos) const { return shift_.moov_offset + pos; }
  std::string Where(size_t pos) const { return " at offset " + std::to_string(At(pos)); }

  // A chunk offset table: version and flags, an entry count, the entries.
  bool ShiftTable(size_t body, size_t end, size_t width, size_t box_pos) {
    const char* name = width == 8 ? "co64" : "stco";
    // The table opens with 4 bytes of version and flags and then a 4-byte entry count.
    if (end - body < 8) {
      *why_ = std::string("chunk offset table (") + name + ") cut short" + Where(box_pos);
      return false;
    }
    const uint32_t count = LoadBe32(base_ + body + 4);
    // Dividing instead of computing count * width avoids overflow. A 100-byte stco body holds (100
    // - 8) / 4 = 23 entries, so a count of 24 fails.
    const size_t room = (end - body - 8) / width;
    if (count > room) {
      *why_ = std::string("chunk offset table (") + name + ") claims " + std::to_string(count) +
              " entries but holds " + std::to_string(room) + Where(box_pos);
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      uint8_t* p = base_ + body + 8 + i * width;
      const uint64_t offset = width == 8 ? LoadBe64(p) : LoadBe32(p);
      // Every accepted offset is at least data_begin, and ShiftChunkOffsets has checked down_by <=
      // data_begin, so the subtraction below cannot wrap.
      if (offset < shift_.data_begin || offset >= shift_.data_end) {
        *why_ = "chunk offset " + std::to_string(offset) + " outside the media data [" +
                std::to_string(shift_.data_begin) + ", " + std::to_string(shift_.data_end) + ")" +
                Where(box_pos);
        return false;
      }
      const uint64_t moved = offset - shift_.down_by;
      if (width == 8) {
        StoreBe64(p, moved);
      } else {
        // A 32-bit entry only gets smaller, so narrowing keeps its value: 5000 with down_by 1200
        // becomes 3800.
        StoreBe32(p, static_cast<uint32_t>(moved));
      }
    }
    return true;
  }

  const ChunkShift& shift_;
  uint8_t* base_;
  std::string* why_;
};

}  // namespace

bool ShiftChunkOffsets(const ChunkShift& shift, std::string* moov, std::string* why) {
  auto* base = reinterpret_cast<uint8_t*>(moov->data());
  BoxHeader h;
  if (!ReadBoxHeader(base, moov->size(), moov->size(), SizeZero::kRefuse, shift.moov_offset, &h,
                     why)) {
    return false;
  }
  // The header's size must equal the buffer's length, so no bytes after the box go unchecked.
  if (h.type != FourCc("moov") || h.size != moov->size()) {
    *why = "the index read is not one whole moov box";
    return false;
  }
  if (shift.down_by > shift.data_begin) {
    *why = "the media data cannot move before the start of the file";
    return false;
  }
  // The walk starts right after moov's own header, with moov's children at depth 1.
  return Walker(shift, base, why).Walk(static_cast<size_t>(h.header_size), moov->size(), h.type, 1);
}

}  // namespace korvel::mp4
