#include "msgserver/control_edit.h"

#include <algorithm>
#include <string>

#include "msgserver/value_limits.h"
#include "platform/camera_url.h"
#include "platform/codepage.h"

namespace korvel::msgserver {
namespace {

ControlError Refusal(const std::string& field, const std::string& why) {
  return ControlError{400, "field " + Cp1251ToUtf8(field) + ": " + why};
}

std::optional<ControlError> CheckDictionary(const ServerTable& table, size_t fi,
                                            const IncomingValue& v) {
  const FieldDescriptor& f = table.fields()[fi];
  if (f.kind != kFieldDict16 && f.kind != kFieldDict8) return std::nullopt;
  const auto& dict = table.dictionary(fi);
  const bool known = v.text.empty() || std::any_of(dict.begin(), dict.end(),
                                                   [&](const auto& e) { return e.text == v.text; });
  const size_t codes = f.kind == kFieldDict8 ? 0xFF : 0xFFFF;
  if (known || dict.size() < codes) return std::nullopt;
  return Refusal(f.name, "a text of its dictionary, which is full (" + std::to_string(codes) +
                             " codes); this text is not in it");
}

// Checks that hold for inserts and updates alike.
std::optional<ControlError> CheckCommon(const ServerTable& table, const IncomingValue& v,
                                        int* field_index) {
  *field_index = table.FieldIndex(v.field);
  if (*field_index < 0) return Refusal(v.field, "no such field");
  return CheckDictionary(table, static_cast<size_t>(*field_index), v);
}

// `text` with a masked password taken from `stored`; false when the mask has
// no stored password to stand for.
bool KeepStoredPassword(std::string* text, const std::string& stored) {
  bool unresolved = false;
  // Addresses are ASCII where it matters ("://", ':', '@'), the same bytes
  // in Windows-1251 and UTF-8.
  *text = WithStoredPassword(*text, stored, &unresolved);
  return !unresolved;
}

std::optional<ControlError> RestorePasswords(const ServerTable& table, int32_t index, size_t fi,
                                             IncomingValue* v) {
  const FieldDescriptor& f = table.fields()[fi];
  if (f.kind != kFieldText && f.kind != kFieldHeap && f.kind != kFieldTextList) {
    return std::nullopt;
  }
  const FieldValue& stored = table.record(index)[fi];
  const ControlError unresolved =
      Refusal(f.name, "\"" + std::string(kMaskedPassword) +
                          "\" stands for the stored password, and the stored address has none "
                          "for this user; type the password in its place");
  bool ok = true;
  if (f.kind == kFieldText) {
    ok = KeepStoredPassword(&v->value.bytes, stored.bytes);
  } else if (f.kind == kFieldHeap) {
    ok = KeepStoredPassword(&v->text, table.ResolvedText(fi, stored));
  } else if (f.kind == kFieldTextList) {
    for (size_t i = 0; i < v->value.texts.size(); ++i) {
      const std::string none;
      ok = KeepStoredPassword(&v->value.texts[i],
                              i < stored.texts.size() ? stored.texts[i] : none) &&
           ok;
    }
  }
  if (!ok) return unresolved;
  // The stored password may be longer than the mask it replaced.
  const size_t limit = TextLimitOf(f);
  size_t longest = std::max(v->value.bytes.size(), v->text.size());
  for (const auto& t : v->value.texts) longest = std::max(longest, t.size());
  if (longest > limit) {
    return Refusal(f.name, "a text of at most " + std::to_string(limit) +
                               " bytes in Windows-1251, not " + std::to_string(longest) +
                               " with the stored password");
  }
  return std::nullopt;
}

}  // namespace

std::optional<ControlError> CheckControlInsert(const ServerTable& table,
                                               const std::vector<IncomingValue>& values) {
  for (const IncomingValue& v : values) {
    int fi = -1;
    if (auto refusal = CheckCommon(table, v, &fi)) return refusal;
    if (fi == 1 && v.value.number != 0) {
      return Refusal(v.field, "0 or left out: the server keeps it (DELETE deletes a record)");
    }
  }
  return std::nullopt;
}

std::optional<ControlError> PrepareControlUpdate(const ServerTable& table, int32_t index,
                                                 std::vector<IncomingValue>* values) {
  const std::vector<FieldValue>& record = table.record(index);
  for (IncomingValue& v : *values) {
    int fi = -1;
    if (auto refusal = CheckCommon(table, v, &fi)) return refusal;
    if (fi <= 1 && v.value.number != record[static_cast<size_t>(fi)].number) {
      return Refusal(v.field, "left as stored (" + std::to_string(record[fi].number) +
                                  "): the server keeps it (DELETE deletes a record)");
    }
    if (auto refusal = RestorePasswords(table, index, static_cast<size_t>(fi), &v)) return refusal;
  }
  return std::nullopt;
}

}  // namespace korvel::msgserver
