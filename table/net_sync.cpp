// Network synchronisation: the edit cycle and the change messages it sends,
// and the application of the server's record updates and deletion notices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/byte_io.h"
#include "platform/counted_text.h"
#include "table/ks_base_c.h"
#include "table/snapshot_writer.h"
#include "table/table_format.h"

namespace korvel {

namespace {

using namespace table_format;

// Appends the first `slot` bytes of a little-endian value of `n` bytes,
// zero-filled when the slot is wider.
void PutSized(std::string* out, const std::string& value, size_t slot) {
  // Example: a 4-byte value in an 8-byte slot gives the 4 value bytes then 4 zeros, and in a
  // 2-byte slot only its first 2 bytes go out, so the receiver always reads exactly `slot` bytes.
  out->append(value.data(), std::min(value.size(), slot));
  if (slot > value.size()) out->append(slot - value.size(), '\0');
}

// Bytes of a fixed-size value slot: the field's width when it is sane.
bool FixedSlotSize(const FieldKSB* f, size_t* slot) {
  // A negative width or one above kMaxBlockBytes yields no slot, and callers then skip the field
  // or refuse the update rather than emit or consume a size they cannot bound.
  if (f->width() < 0 || f->width() > kMaxBlockBytes) return false;
  *slot = static_cast<size_t>(f->width());
  return true;
}

}  // namespace

void TKSBaseC::SendNetData(int32_t command, const std::string& bytes) {
  // Without a registered handler the message is dropped with no error, so the edit cycle still
  // completes locally.
  if (on_net_data_send_)
    on_net_data_send_(this, command, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int32_t>(bytes.size()));
}

void TKSBaseC::Insert() {
  // No identity is captured here, so Post sends kCmdInsert with the entries right after the table
  // name; modified flags are left as they are.
  editing_ = true;
  edit_existing_ = false;
  ready_ = false;
}

bool TKSBaseC::Edit() {
  editing_ = true;
  ready_ = false;
  edit_existing_ = true;
  // The identity is read once, from the current record's "n_abs", and is what Post later sends for
  // an update.
  captured_identity_ = AsInteger(FieldByName("n_abs"));
  // Clearing every flag first means Post sends only the fields assigned after this call.
  for (auto& f : fields_) f->edit_.modified = 0;
  for (auto& f : fields_) {
    if (f->kind() != kFieldDateTime) continue;
    // A null entry is read as 0. Example: a stored 45000.75 splits into date 45000 and time 0.75,
    // and -1.25 into -1 and -0.25.
    const uint8_t* e = f->Entry(current_record_);
    const double stored = e ? DecodeF64(e) : 0;
    f->edit_.date_part = std::trunc(stored);
    f->edit_.time_part = stored - std::trunc(stored);
  }
  return true;
}

void TKSBaseC::Cancel() {
  ready_ = true;
  editing_ = false;
  for (auto& f : fields_) f->edit_.modified = 0;
}

void TKSBaseC::AppendEntry(std::string* out, FieldKSB* f) {
  const EditBuffer& e = f->edit_;
  size_t slot = 0;
  std::string value;
  // First pass: fixed-size kinds are encoded into `value` from the edit buffer, while text-like
  // kinds leave it empty and are written in the second switch.
  switch (f->kind()) {
    case kFieldInt32:
    case kFieldInt32B:
    case kFieldInt32C:
    case kFieldInt32D:
    case kFieldInt32E:
    case kFieldHex:
      PutI32(&value, e.integer);
      break;
    case kFieldByte:
      PutU8(&value, e.byte);
      break;
    case kFieldBoolean:
      PutU8(&value, e.boolean ? 1 : 0);
      break;
    case kFieldWord:
      PutU16(&value, e.word);
      break;
    case kFieldSingle:
      PutF32(&value, e.single);
      break;
    case kFieldDouble:
      PutF64(&value, e.dbl);
      break;
    case kFieldUInt32:
    case kFieldSeconds2000:
      PutU32(&value, e.u32);
      break;
    case kFieldDateTime:
      PutF64(&value, e.date_time);
      break;
    case kFieldInt64:
    case kFieldInt64B:
      PutI64(&value, e.int64);
      break;
    case kFieldChar:
      PutU8(&value, static_cast<uint8_t>(e.character));
      break;
    case kFieldBlock:
    case kFieldFlags:
      value = e.block;
      break;
    default:
      break;
  }
  switch (f->kind()) {
    case kFieldText:
      // A width that is negative or above kMaxTextSlot skips the field entirely, name included, so
      // the stream never holds a name without its value.
      if (f->width() < 0 || f->width() > kMaxTextSlot) return;
      PutNameSlot(out, f->name(), kFieldNameCapacity);
      PutTextSlot(out, e.text, f->width());
      return;
    case kFieldDict16:
    // Dictionary fields send their text, not their code, in a slot of text_width bytes.
    case kFieldDict8:
      if (f->text_width() < 0 || f->text_width() > kMaxTextSlot) return;
      PutNameSlot(out, f->name(), kFieldNameCapacity);
      PutTextSlot(out, e.text, f->text_width());
      return;
    case kFieldHeap:
      PutNameSlot(out, f->name(), kFieldNameCapacity);
      // Heap text has no fixed slot: it goes as counted text, whose own length tells the server
      // where the next entry starts.
      PutCountedText(out, e.text);
      return;
    case kFieldTextList: {
      if (f->entry_size() == 0 && f->width() != 0) return;  // widths beyond the ceilings
      PutNameSlot(out, f->name(), kFieldNameCapacity);
      // Exactly width items are written; positions beyond e.texts go out as empty text so the
      // entry keeps its fixed size.
      for (int32_t k = 0; k < f->width(); ++k) {
        const std::string_view text =
            static_cast<size_t>(k) < e.texts.size() ? std::string_view(e.texts[k]) : "";
        PutTextSlot(out, text, f->text_width());
      }
      return;
    }
    default:
      // A kind without a value slot would leave the server misreading every
      // entry after it: such a field is not sent.
      if (!IsValueKind(f->kind()) || !FixedSlotSize(f, &slot)) return;
      PutNameSlot(out, f->name(), kFieldNameCapacity);
      // Example: width 8 on a 32-bit field sends the 4 value bytes then 4 zeros.
      PutSized(out, value, slot);
      return;
  }
}

void TKSBaseC::Post() {
  // With no Edit or Insert in progress, Post only restores the ready state and sends nothing.
  if (!editing_) {
    ready_ = true;
    return;
  }
  editing_ = false;
  std::string payload;
  PutNameSlot(&payload, name_table_, kTableNameCapacity);
  // Updates carry the identity captured in Edit right after the table name; inserts go straight to
  // the entries.
  if (edit_existing_) PutI32(&payload, captured_identity_);
  for (auto& fp : fields_) {
    FieldKSB* f = fp.get();
    // The slave link field takes the master's current value of master_field_, or 0 without a
    // master, and is marked so it is sent whether or not it was assigned.
    if (!slave_field_.empty() && f->name() == slave_field_ && f->kind() == kFieldInt32) {
      f->edit_.integer = master_table_ ? AsInteger(master_table_->FieldByName(master_field_)) : 0;
      f->edit_.modified = f->kind();
    }
    // Unmodified fields are left out, and each sent field's flag is reset so a second Post does
    // not resend it.
    if (f->edit_.modified == 0) continue;
    AppendEntry(&payload, f);
    f->edit_.modified = 0;
  }
  // Every message ends with this user-name entry; with nothing modified an update is 30 bytes, 9
  // for the table slot, 4 for the identity and 17 for this trailer.
  PutNameSlot(&payload, kSysUserName, kFieldNameCapacity);
  PutCountedText(&payload, "");  // the user name: none
  // Local records are not changed here; they change only when the server sends a record update
  // back.
  SendNetData(edit_existing_ ? kCmdUpdate : kCmdInsert, payload);
  ready_ = true;
}

void TKSBaseC::Delete() {
  // The edit state and local records are untouched: only the table slot and the current record's
  // "n_abs" identity are sent.
  std::string payload;
  PutNameSlot(&payload, name_table_, kTableNameCapacity);
  PutI32(&payload, AsInteger(FieldByName("n_abs")));
  SendNetData(kCmdDelete, payload);
}

void TKSBaseC::SendDictionaryCode(std::string_view field_name, int32_t code) {
  std::string payload;
  PutNameSlot(&payload, name_table_, kTableNameCapacity);
  PutNameSlot(&payload, field_name, kFieldNameCapacity);
  const uint8_t kind = FieldKind(field_name);
  PutU8(&payload, kind);
  // The text width is cut to one byte, so a width of 256 is sent as 0.
  PutU8(&payload, static_cast<uint8_t>(FieldTextWidth(field_name)));
  PutU8(&payload, kDictionaryCodeConstant);
  // The code always takes two bytes. Example: 0x1234 goes out as 34 12 for a 16-bit dictionary, 34
  // 00 for an 8-bit one, and 00 00 for any other kind.
  if (kind == kFieldDict16) {
    PutU16(&payload, static_cast<uint16_t>(code));
  } else if (kind == kFieldDict8) {
    PutU8(&payload, static_cast<uint8_t>(code));
    PutU8(&payload, 0);
  } else {
    PutU16(&payload, 0);
  }
  SendNetData(kCmdDictionaryCode, payload);
}

RecordUpdateResult TKSBaseC::StoreUpdateValue(FieldKSB* f, int32_t index, ByteReader& in) {
  // Update indexes count from 0 while column entries count from 1.
  const int64_t r = int64_t{index} + 1;
  // A null entry is not written, but each branch still consumes the value's bytes so the next
  // field name is read from the right place.
  uint8_t* entry = f->MutableEntry(r);
  const size_t es = f->entry_size();
  switch (f->kind()) {
    case kFieldText:
    case kFieldBlock:
    case kFieldFlags:
    case kFieldTextList: {
      // The entry is exactly the value slot (w, or w x t bytes).
      if (es == 0 && (f->width() != 0 && !(f->kind() == kFieldTextList && f->text_width() == 0))) {
        return RecordUpdateResult::kNoValueSlot;  // widths beyond the ceilings
      }
      if (in.remaining() < es) return RecordUpdateResult::kTruncated;
      if (entry) std::memcpy(entry, in.current(), es);
      in.Skip(es);
      return RecordUpdateResult::kApplied;
    }
    case kFieldDict16:
    case kFieldDict8: {
      size_t slot = 0;
      const int32_t t = f->text_width();
      // The code slot is the field width and the text slot is text_width bytes; both are checked
      // before any byte is read.
      if (!FixedSlotSize(f, &slot) || t < 0 || t > kMaxTextSlot) {
        return RecordUpdateResult::kNoValueSlot;
      }
      if (in.remaining() < slot + static_cast<size_t>(t)) return RecordUpdateResult::kTruncated;
      uint8_t code_bytes[2] = {0, 0};
      // For an 8-bit dictionary only the first byte counts. Example: a code of 0x105 travels in a
      // 1-byte slot as 05 and is stored as 5.
      std::memcpy(code_bytes, in.current(), std::min(slot, es));
      const uint32_t code = f->kind() == kFieldDict16 ? DecodeU16(code_bytes) : code_bytes[0];
      if (entry) std::memcpy(entry, code_bytes, es);
      in.Skip(slot);
      const std::string text = t > 0 ? DecodeSlotText(in.current(), static_cast<size_t>(t)) : "";
      in.Skip(static_cast<size_t>(t));
      auto& keys = f->dict_keys_;
      const auto it = std::find(keys.begin(), keys.end(), code);
      // A known code has its text replaced, an unknown nonzero code is appended with its text, and
      // code 0 reaches the entry but never the dictionary.
      if (it != keys.end()) {
        f->dict_texts_[it - keys.begin()] = text;
      } else if (code != 0) {
        keys.push_back(code);
        f->dict_texts_.push_back(text);
      }
      return RecordUpdateResult::kApplied;
    }
    case kFieldHeap: {
      int32_t heap_size = 0, offset = 0;
      // The entry is an 8-byte header, heap size then offset, followed, when the size is positive,
      // by a length byte and that many text bytes.
      if (in.remaining() < 8) return RecordUpdateResult::kTruncated;
      heap_size = DecodeI32(in.current());
      offset = DecodeI32(in.current() + 4);
      if (heap_size < 0 || heap_size > kMaxHeapBytes) return RecordUpdateResult::kBadHeap;
      size_t text_size = 0;
      if (heap_size > 0) {
        if (in.remaining() < 9) return RecordUpdateResult::kTruncated;
        // text_size counts the length byte too: "abc" gives 4.
        text_size = 1 + size_t{in.current()[8]};
        if (in.remaining() < 8 + text_size) return RecordUpdateResult::kTruncated;
        // The text must lie inside the heap.
        if (offset < 0 || int64_t{offset} + static_cast<int64_t>(text_size) > heap_size) {
          return RecordUpdateResult::kBadHeap;
        }
      }
      // The heap takes the server's size and keeps its bytes up to that size; size 0 empties it
      // and only the 8 header bytes are consumed.
      f->heap_.resize(static_cast<size_t>(heap_size), '\0');
      // The entry keeps the text's offset within the heap.
      if (entry) std::memcpy(entry, in.current() + 4, 4);
      if (heap_size > 0) std::memcpy(f->heap_.data() + offset, in.current() + 8, text_size);
      in.Skip(8 + text_size);
      return RecordUpdateResult::kApplied;
    }
    default: {
      size_t slot = 0;
      if (!IsValueKind(f->kind()) || !FixedSlotSize(f, &slot)) {
        return RecordUpdateResult::kNoValueSlot;
      }
      if (in.remaining() < slot) return RecordUpdateResult::kTruncated;
      if (entry) {
        // A slot wider than the value stores what fits; a narrower one is
        // zero-extended.
        std::memset(entry, 0, es);
        std::memcpy(entry, in.current(), std::min(slot, es));
        // Booleans are stored as exactly 0 or 1 whatever nonzero byte arrives.
        if (f->kind() == kFieldBoolean) entry[0] = entry[0] != 0 ? 1 : 0;
      }
      in.Skip(slot);
      return RecordUpdateResult::kApplied;
    }
  }
}

RecordUpdateResult TKSBaseC::ApplyRecordUpdate(int32_t index, std::string_view payload) {
  if (payload.size() < kRecordUpdateEntriesOffset) return RecordUpdateResult::kTruncated;
  // The total comes from a fixed header offset; the header's table name is not checked here.
  const int32_t total = DecodeI32(payload.data() + kRecordUpdateTotalOffset);
  if (total < 0 || total > kMaxRecords) return RecordUpdateResult::kBadTotal;
  const int32_t rows = IdentityRows();
  // The index is accepted if it lies inside the current rows or inside the new total. Example:
  // with 5 rows, index 7 with total 7 is refused, while index 5 with total 6 is accepted and grows
  // the table to 6.
  if (index < 0 || (rows <= index && total <= index)) return RecordUpdateResult::kNoRoom;
  // Every column must hold both the new total and the record written.
  const int64_t needed = std::max<int64_t>(total, int64_t{index} + 1);
  if (needed > kMaxRecords || needed * BytesPerRecord() > kMaxTableBytes)
    return RecordUpdateResult::kBadTotal;

  // The new total and the column growth stay even if an entry later fails; columns only ever grow
  // here.
  total_ = total;
  for (auto& f : fields_)
    if (f->rows() < static_cast<size_t>(needed)) f->ResizeColumn(static_cast<size_t>(needed));

  ByteReader in(payload);
  in.Skip(kRecordUpdateEntriesOffset);
  // Entries are read one after another until no more than a name slot's bytes remain.
  while (in.remaining() > kFieldSlotSize) {
    std::string name;
    GetNameSlot(in, kFieldNameCapacity, &name);
    FieldKSB* f = FindField(name);
    // Without the field its value's size is unknown: reading on would take
    // value bytes for names, so the rest of the update is dropped.
    if (f == nullptr) return RecordUpdateResult::kUnknownField;
    const RecordUpdateResult stored = StoreUpdateValue(f, index, in);
    // A failed entry ends the update, and entries stored before it stay applied.
    if (stored != RecordUpdateResult::kApplied) return stored;
  }
  return RecordUpdateResult::kApplied;
}

bool TKSBaseC::MarkDeleted(int32_t identity) {
  const FieldKSB* n_abs = FindField("n_abs");
  if (n_abs == nullptr || !IsInt32Kind(n_abs->kind())) return false;
  // Only records 1 up to the smaller of the column length and the total are searched; a negative
  // total searches none.
  const size_t limit = std::min(n_abs->rows(), static_cast<size_t>(total_ > 0 ? total_ : 0));
  for (size_t r = 1; r <= limit; ++r) {
    if (DecodeI32(n_abs->Entry(static_cast<int64_t>(r))) != identity) continue;
    for (auto& f : fields_) {
      // Bit 0 is set in every byte-kind "p_d" field of the first matching record; a match returns
      // true even when no such field exists.
      if (f->name() != "p_d" || f->kind() != kFieldByte) continue;
      if (uint8_t* e = f->MutableEntry(static_cast<int64_t>(r))) e[0] |= 1;
    }
    return true;
  }
  return false;
}

void TKSBaseC::EditDone() {}

}  // namespace korvel
