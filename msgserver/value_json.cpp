/*
 * Converts field values between their JSON form and the stored form, chosen by the field's kind.
 * ValueFromJson holds each JSON value to the kind's integer range, finiteness, date range and
 * widths, filling an IncomingValue; RecordValuesFromJson applies it to each member of an object
 * after mapping the UTF-8 key to a field. ValueToJson is the reverse and drives RecordToJson.
 * Dictionary and heap fields travel as text in both directions, and the table resolves or assigns
 * their codes. LogText and RequestValuesJson render the same values for the server log.
 */
#include "msgserver/value_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "msgserver/value_limits.h"
#include "platform/camera_url.h"
#include "platform/codepage.h"
#include "platform/date_time.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

std::string ToUtf8(const std::string& cp1251) { return Cp1251ToUtf8(cp1251); }

// Non-positive values, and NaN (which fails `dt > 0`), become 0.
json DateTimeJson(DateTime dt) {
  if (!(dt > 0)) return 0;
  const std::string text = FormatShortDate(dt) + " " + FormatLongTime(dt);
  // A formatted text of at most one character falls back to the plain number of days.
  return text.size() > 1 ? json(text) : json(dt);
}

}  // namespace

// `out->field` is set before any check, so it names the field even when conversion fails.
bool ValueFromJson(const FieldDescriptor& field, const json& j, IncomingValue* out,
                   std::string* error, TextFit fit) {
  out->field = field.name;
  FieldValue& v = out->value;
  auto fail = [&](const std::string& what) {
    *error = "field " + ToUtf8(field.name) + ": expected " + what;
    return false;
  };
  const IntegerRange range = IntegerRangeOf(field.kind);
  // Accepts only whole JSON numbers inside the kind's range; fractions and out-of-range values are
  // refused, not rounded.
  auto whole = [&](int64_t* n) {
    return WholeNumberFromJson(j, n) && *n >= range.min && *n <= range.max;
  };
  const std::string whole_text = "a whole number " + RangeText(range);
  std::string why;
  // Texts of a field, cut to it by the table when `fit` says so.
  auto text = [&](const json& t, std::string* bytes) {
    if (fit == TextFit::kRefuse) return TextWithin(t, TextLimitOf(field), bytes, &why);
    why = "a string";
    if (!t.is_string()) return false;
    *bytes = Utf8ToCp1251(t.get<std::string>());
    return true;
  };
  // Item limit for arrays: the field width (a negative width counts as 0) under kRefuse, no limit
  // under kCut.
  const size_t most_items =
      fit == TextFit::kRefuse ? static_cast<size_t>(std::max(field.width, 0)) : SIZE_MAX;
  switch (field.kind) {
    case kFieldText:
      return text(j, &v.bytes) || fail(why);
    case kFieldDict16:
    case kFieldDict8:
    case kFieldHeap:
      // Dictionary and heap texts go to `out->text`, not the value, since the table assigns their
      // code or offset.
      return text(j, &out->text) || fail(why);
    case kFieldSingle:
    case kFieldDouble: {
      // A kind-6 value such as 1e39 exceeds the float maximum and is refused instead of becoming
      // infinite.
      const double limit = field.kind == kFieldSingle ? std::numeric_limits<float>::max()
                                                      : std::numeric_limits<double>::max();
      if (!j.is_number() || !std::isfinite(j.get<double>()) || std::fabs(j.get<double>()) > limit) {
        return fail(field.kind == kFieldSingle ? "a number within the float range"
                                               : "a finite number");
      }
      v.real = j.get<double>();
      return true;
    }
    case kFieldDateTime: {
      CalendarFields calendar;
      // A number is taken as days only if DecodeDateTime accepts it.
      if (j.is_number() && DecodeDateTime(j.get<double>(), &calendar)) {
        v.real = j.get<double>();
        return true;
      }
      if (j.is_string() && ParseDateTimeDefault(j.get<std::string>(), &v.real)) return true;
      return fail(
          "a date-time \"dd.MM.yyyy HH:mm:ss\" or a number of days, within the years 1..9999");
    }
    case kFieldSeconds2000: {
      DateTime dt = 0;
      // The upper bound is 2^32 / 86400 days past 2000, so the seconds always fit the unsigned
      // 32-bit store; e.g. "01.01.2000 00:01:00" gives 60.
      if (j.is_string() && ParseDateTimeDefault(j.get<std::string>(), &dt) &&
          dt >= kDays1899To2000 &&
          dt < kDays1899To2000 + (static_cast<double>(UINT32_MAX) + 1) / 86400) {
        v.number = Seconds2000FromDateTime(dt);
        return true;
      }
      // A string that failed to parse is not retried as a number.
      if (!j.is_string() && whole(&v.number)) return true;
      return fail("a date-time \"dd.MM.yyyy HH:mm:ss\" from 01.01.2000 or a number of seconds " +
                  RangeText(range));
    }
    case kFieldChar:
      if (j.is_string()) {
        std::string s;
        if (!TextWithin(j, 1, &s, &why)) return fail("a single character in Windows-1251");
        // Stores the character's Windows-1251 byte; an empty string stores 0.
        v.number = s.empty() ? 0 : static_cast<uint8_t>(s[0]);
        return true;
      }
      return whole(&v.number) || fail("a character or " + whole_text);
    case kFieldBlock:
    case kFieldFlags: {
      const std::string bytes_text =
          "an array of at most " + std::to_string(field.width) + " byte values 0..255";
      // Arrays longer than the width are refused only under kRefuse, and each element must be a
      // whole number 0..255.
      if (!j.is_array() || j.size() > most_items) return fail(bytes_text);
      v.bytes.clear();
      for (const auto& b : j) {
        int64_t n = 0;
        if (!WholeNumberFromJson(b, &n) || n < 0 || n > 255) return fail(bytes_text);
        v.bytes.push_back(static_cast<char>(n));
      }
      return true;
    }
    case kFieldTextList: {
      const std::string list_text = "an array of at most " + std::to_string(field.width) +
                                    " strings of at most " + std::to_string(TextLimitOf(field)) +
                                    " bytes in Windows-1251";
      if (!j.is_array() || j.size() > most_items) return fail(list_text);
      v.texts.clear();
      for (const auto& t : j) {
        std::string s;
        if (!text(t, &s)) return fail(list_text);
        v.texts.push_back(std::move(s));
      }
      return true;
    }
    // The remaining kinds are whole numbers within IntegerRangeOf; the message names the boolean
    // forms for kind 4.
    default:
      return whole(&v.number) ||
             fail(field.kind == kFieldBoolean ? "true, false, 0 or 1" : whole_text);
  }
}

json ValueToJson(const ServerTable& table, size_t fi, const FieldValue& v) {
  const FieldDescriptor& f = table.fields()[fi];
  switch (f.kind) {
    case kFieldText:
      return ToUtf8(v.bytes);
    case kFieldDict16:
    case kFieldDict8:
    case kFieldHeap:
      return ToUtf8(table.ResolvedText(fi, v));
    case kFieldSingle:
    case kFieldDouble:
      return v.real;
    case kFieldDateTime:
      return DateTimeJson(v.real);
    // Zero is written as 0 directly, not as the date 01.01.2000.
    case kFieldSeconds2000:
      return v.number == 0 ? json(0)
                           : DateTimeJson(DateTimeFromSeconds2000(static_cast<uint32_t>(v.number)));
    case kFieldBoolean:
      return v.number != 0;
    case kFieldBlock:
    case kFieldFlags: {
      json a = json::array();
      // The cast keeps bytes above 127 as 128..255 instead of negative numbers.
      for (char c : v.bytes) a.push_back(static_cast<uint8_t>(c));
      return a;
    }
    case kFieldTextList: {
      json a = json::array();
      for (const auto& t : v.texts) a.push_back(ToUtf8(t));
      return a;
    }
    default:
      return v.number;
  }
}

json RecordToJson(const ServerTable& table, int32_t index) {
  json rec = json::object();
  const auto& values = table.record(index);
  for (size_t fi = 0; fi < table.fields().size(); ++fi) {
    // Keys are the field names converted to UTF-8.
    rec[ToUtf8(table.fields()[fi].name)] = ValueToJson(table, fi, values[fi]);
  }
  return rec;
}

json FieldsToJson(const ServerTable& table) {
  json a = json::array();
  for (size_t fi = 0; fi < table.fields().size(); ++fi) {
    const FieldDescriptor& f = table.fields()[fi];
    json jf = {{"name", ToUtf8(f.name)},
               {"kind", f.kind},
               {"width", f.width},
               {"text_width", f.text_width},
               {"tag", f.tag}};
    if (f.kind == kFieldDict16 || f.kind == kFieldDict8) {
      json d = json::object();
      // JSON object keys must be strings, so dictionary codes are written in decimal.
      for (const auto& e : table.dictionary(fi)) d[std::to_string(e.key)] = ToUtf8(e.text);
      jf["dictionary"] = d;
    }
    a.push_back(jf);
  }
  return a;
}

// Members are handled in the JSON object's iteration order and stop at the first unknown field or
// unfitting value; values converted before the failure stay in `out`.
bool RecordValuesFromJson(const ServerTable& table, const json& obj,
                          std::vector<IncomingValue>* out, std::string* error, TextFit fit) {
  if (!obj.is_object()) {
    *error = "record values must be a JSON object";
    return false;
  }
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // Field names are stored in Windows-1251, so the UTF-8 key is converted before the lookup.
    const int fi = table.FieldIndex(Utf8ToCp1251(it.key()));
    if (fi < 0) {
      *error = "table " + ToUtf8(table.name()) + " has no field " + it.key();
      return false;
    }
    IncomingValue v;
    if (!ValueFromJson(table.fields()[static_cast<size_t>(fi)], it.value(), &v, error, fit)) {
      return false;
    }
    out->push_back(std::move(v));
  }
  return true;
}

std::string LogText(const std::string& cp1251) {
  // The camera password is masked on the UTF-8 text before control bytes are replaced.
  return ReplaceControlBytes(MaskedCameraAddress(Cp1251ToUtf8(cp1251)));
}

json RequestValuesJson(const ServerTable& table, const std::vector<IncomingValue>& values) {
  json out = json::object();
  for (const auto& v : values) {
    // The index is used unchecked, so every value must name a field of `table`.
    const int fi = table.FieldIndex(v.field);
    const FieldDescriptor& f = table.fields()[static_cast<size_t>(fi)];
    // Dictionary and heap values are logged by their request text, as they carry no code or offset
    // yet.
    if (f.kind == kFieldDict16 || f.kind == kFieldDict8 || f.kind == kFieldHeap) {
      out[LogText(v.field)] = LogText(v.text);
    } else {
      out[LogText(v.field)] = ValueToJson(table, static_cast<size_t>(fi), v.value);
    }
  }
  return out;
}

}  // namespace korvel::msgserver
