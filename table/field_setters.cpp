// Typed setters of FieldKSB: they fill the edit buffer while the owning
// table is editing, converting by kind; the modified mark is set first,
// whatever the kind.
#include <algorithm>
#include <cmath>

#include "platform/cp1251_case.h"
#include "platform/date_time.h"
#include "table/ks_base_c.h"
#include "table/text_convert.h"

namespace korvel {

namespace {

// The edit buffer to write, with the mark set; nullptr when the field is
// missing or its table is not editing.
EditBuffer* Begin(FieldKSB* f) {
  // Returning nullptr here is what turns every setter into a no-op for a missing field or a table
  // that is not editing. Because the mark holds the kind, it is never 0 once set for a kind with
  // values.
  if (f == nullptr || !f->owner()->IsEditing()) return nullptr;
  EditBuffer& e = f->edit();
  e.modified = f->kind();
  return &e;
}

// Keeps at most 255 bytes, the longest counted text a 256-byte text slot holds: a 300-byte text
// keeps its first 255.
std::string Cut255(std::string_view text) {
  return std::string(text.substr(0, std::min<size_t>(text.size(), 255)));
}

// Kinds 15 and 16: the pending text, and the code of the first entry whose
// text equals it ignoring case (then the entry's own text).
void SetDictionaryText(FieldKSB* f, EditBuffer* e, std::string_view text) {
  // The code is reset first, so an empty text or one matching no entry leaves code 0 and the
  // pending text as given.
  const bool wide = f->kind() == kFieldDict16;
  if (wide)
    e->word = 0;
  else
    e->byte = 0;
  e->text = Cut255(text);
  if (text.empty()) return;
  // The first entry whose lowered text matches wins, so with duplicate texts the earliest key is
  // taken, and the stored text takes the dictionary's own spelling: "ABC" given, entry "Abc"
  // stored.
  const std::string wanted = LowerCp1251(text);
  const auto& keys = f->dictionary_keys();
  const auto& texts = f->dictionary_texts();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (LowerCp1251(texts[i]) != wanted) continue;
    // Keys are narrowed by cast: kind 15 keeps the low 16 bits, kind 16 the low byte.
    if (wide)
      e->word = static_cast<uint16_t>(keys[i]);
    else
      e->byte = static_cast<uint8_t>(keys[i]);
    e->text = texts[i];
    return;
  }
}

}  // namespace

// Kinds without a case here, such as kFieldInt32B..E and kFieldInt64, get only the mark. For
// kFieldBoolean only 1 is true, so 2 gives false.
void SetAsInteger(FieldKSB* f, int32_t p) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  switch (f->kind()) {
    case kFieldInt32:
    case kFieldHex:
      e->integer = p;
      break;
    case kFieldText:
      e->text = std::to_string(p);
      break;
    case kFieldByte:
      // Out-of-range values saturate to the top, negatives included: -1 and 300 both give 255.
      e->byte = (p < 0 || p > 255) ? 255 : static_cast<uint8_t>(p);
      break;
    case kFieldBoolean:
      e->boolean = p == 1;
      break;
    case kFieldWord:
      e->word = (p < 0 || p > 65535) ? 65535 : static_cast<uint16_t>(p);
      break;
    case kFieldSingle:
      e->single = static_cast<float>(p);
      break;
    case kFieldDouble:
      e->dbl = p;
      break;
    case kFieldUInt32:
    case kFieldSeconds2000:
      e->u32 = p < 0 ? 0 : static_cast<uint32_t>(p);
      break;
    case kFieldDateTime:
      e->date_time = p;
      break;
    default:
      break;  // mark only
  }
}

// Unlike SetAsInteger, byte and word clamp negatives to 0 (-1 gives byte 0, not 255), and
// kFieldHex has no case here, so it only gets the mark.
void SetAsInt64(FieldKSB* f, int64_t p) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  switch (f->kind()) {
    case kFieldInt32:
      // Keeps the low 32 bits: 4294967301 (2^32 + 5) stores 5.
      e->integer = static_cast<int32_t>(static_cast<uint32_t>(p));
      break;
    case kFieldText:
      e->text = std::to_string(p);
      break;
    case kFieldByte:
      e->byte = static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 255));
      break;
    case kFieldBoolean:
      e->boolean = p == 1;
      break;
    case kFieldWord:
      e->word = static_cast<uint16_t>(std::clamp<int64_t>(p, 0, 65535));
      break;
    case kFieldSingle:
      e->single = static_cast<float>(p);
      break;
    case kFieldDouble:
      e->dbl = static_cast<double>(p);
      break;
    case kFieldUInt32:
    case kFieldSeconds2000:
      // Wraps rather than clamps: -1 stores 4294967295.
      e->u32 = static_cast<uint32_t>(p);
      break;
    case kFieldDateTime:
      e->date_time = static_cast<double>(p);
      break;
    case kFieldInt64:
      e->int64 = p;
      break;
    default:
      break;
  }
}

void SetAsBoolean(FieldKSB* f, bool v) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  switch (f->kind()) {
    case kFieldInt32:
      e->integer = v ? 1 : 0;
      break;
    case kFieldText:
      // "T" and "F" match SetAsString, where only the text "T" reads as true.
      e->text.assign(1, v ? 'T' : 'F');
      break;
    case kFieldByte:
      e->byte = v ? 1 : 0;
      break;
    case kFieldBoolean:
      e->boolean = v;
      break;
    default:
      break;
  }
}

void SetAsString(FieldKSB* f, std::string_view text) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  switch (f->kind()) {
    case kFieldInt32:
      e->integer = table_text::ParseInt32Or0(text);
      break;
    case kFieldText:
    case kFieldHeap:
      e->text = Cut255(text);
      break;
    case kFieldByte:
      // Byte and word narrow the parsed value by cast, not by saturation: "300" stores byte 44.
      e->byte = static_cast<uint8_t>(table_text::ParseInt32Or0(text));
      break;
    case kFieldBoolean:
      e->boolean = text == "T";
      break;
    case kFieldWord:
      e->word = static_cast<uint16_t>(table_text::ParseInt32Or0(text));
      break;
    case kFieldSingle: {
      double v = 0;
      const bool parsed = table_text::ParseDouble(text, &v);
      // A finite value above the largest float becomes infinity of its sign instead of an
      // out-of-range conversion; an unparsed text stores 0.
      e->single = parsed && std::fabs(v) <= 3.4028234663852886e38 ? static_cast<float>(v)
                  : parsed                                        ? (v > 0 ? INFINITY : -INFINITY)
                                                                  : 0.0f;
      break;
    }
    // Only this kind clears the mark on a bad text; the other kinds keep the mark and store 0.
    case kFieldDouble: {
      double v = 0;
      if (table_text::ParseDouble(text, &v))
        e->dbl = v;
      else
        e->modified = 0;  // an unreadable text drops the assignment
      break;
    }
    case kFieldUInt32:
      e->u32 = static_cast<uint32_t>(table_text::ParseInt32Or0(text));
      break;
    case kFieldDateTime: {
      DateTime t = 0;
      // Only date_time is set; date_part and time_part keep earlier values, which SetDatePart and
      // SetTimePart then combine.
      e->date_time = ParseTimeOfDay(std::string(text), &t) ? t : 0;
      break;
    }
    case kFieldDict16:
    case kFieldDict8:
      SetDictionaryText(f, e, text);
      break;
    default:
      break;
  }
}

// Keeps all three members consistent for the part setters: 45000.75 gives date part 45000 and time
// part 0.75.
void SetAsDateTime(FieldKSB* f, DateTime x) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  if (f->kind() == kFieldDateTime) {
    e->date_time = x;
    e->date_part = std::trunc(x);
    e->time_part = x - std::trunc(x);
  } else if (f->kind() == kFieldSeconds2000) {
    e->u32 = Seconds2000FromDateTime(x);
  }
}

void SetDatePart(FieldKSB* f, DateTime x) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  if (f->kind() == kFieldDateTime) {
    e->date_part = x;
    // The whole days of the new date plus the fraction of the stored time: date 45001.3 with time
    // part 0.75 gives 45001.75.
    e->date_time = std::trunc(x) + (e->time_part - std::trunc(e->time_part));
  } else if (f->kind() == kFieldSeconds2000) {
    e->u32 = Seconds2000FromDateTime(DatePart(x));
  }
}

void SetTimePart(FieldKSB* f, DateTime x) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  if (f->kind() == kFieldDateTime) {
    e->time_part = x;
    // The fraction of x plus the whole days of date_part: 0.25 with date part 45000 gives
    // 45000.25.
    e->date_time = (x - std::trunc(x)) + std::trunc(e->date_part);
  } else if (f->kind() == kFieldSeconds2000) {
    // The time part is placed on day kDays1899To2000 before conversion, so the date is fixed to
    // that day.
    e->u32 = Seconds2000FromDateTime(kDays1899To2000 + TimePart(x));
  }
}

void SetAsBytes(FieldKSB* f, std::string_view block) {
  EditBuffer* e = Begin(f);
  if (e == nullptr) return;
  // For width 4, "ab" stores "ab\0\0" and "abcdef" stores "abcd"; other kinds get only the mark.
  if ((f->kind() == kFieldBlock || f->kind() == kFieldFlags) && f->entry_size() > 0) {
    e->block.assign(block.substr(0, std::min(block.size(), f->entry_size())));
    e->block.resize(f->entry_size(), '\0');
  }
}

// Needs no edit and checks no kind, and all three comparison values are set every time: "300"
// gives integer 300 and byte 44; a text of spaces is still active.
void SetFilterText(FieldKSB* f, std::string_view text) {
  if (f == nullptr) return;
  FieldCondition& c = f->condition();
  c.text.assign(text);
  c.active = !text.empty();
  c.compare_text = LowerCp1251(text);
  c.compare_integer = table_text::ParseInt32Or0(text);
  c.compare_byte = static_cast<uint8_t>(c.compare_integer);
}

void SetFilterMode(FieldKSB* f, uint8_t oper, uint8_t text_mode) {
  if (f == nullptr) return;
  // A value out of range keeps the previous operator or mode rather than resetting it.
  if (oper <= kCompareGreaterOrEqual) f->condition().oper = static_cast<FilterCompare>(oper);
  if (text_mode <= kTextWhole) f->condition().text_mode = static_cast<FilterTextMode>(text_mode);
}

}  // namespace korvel
