// JSON forms of field values, used by the seed file and the control
// interface. JSON texts are UTF-8; stored texts are Windows-1251.
//
//   kinds 1 3 5 8 10 12 13 14 19 20 21   number
//   4                                     true/false (or 0/1)
//   6 7                                   number
//   9                                     "dd.MM.yyyy HH:mm:ss" (or a number
//                                         of days since 30.12.1899)
//   25                                    "dd.MM.yyyy HH:mm:ss" (or a number
//                                         of seconds since 01.01.2000)
//   18                                    one-character string (or a number)
//   2, 24, 15, 16                         string (for 15 and 16 the
//                                         dictionary text; the server
//                                         assigns the code)
//   11, 22                                array of byte numbers
//   23                                    array of strings
//
// Written values use the first form; date-times that are not positive are
// written as 0. Values read are held to their field's kind (value_limits.h):
// a number out of its range, a fraction for a whole number, is refused,
// never rounded or cut. Texts, byte blocks and text lists wider than the
// field are refused as well, except in seed files (TextFit::kCut), which
// the table cuts to its widths.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "msgserver/table_model.h"

namespace korvel::msgserver {

// What happens to a text (a byte block, a text list) wider than its field.
enum class TextFit {
  kRefuse,  // refused (the control interface)
  kCut,     // cut to the field by the table (seed files)
};

// Converts a JSON value for a field. False, with *error set (naming the
// field and the limit), when the JSON type or the value does not fit the
// field's kind and width.
bool ValueFromJson(const FieldDescriptor& field, const nlohmann::json& j, IncomingValue* out,
                   std::string* error, TextFit fit = TextFit::kRefuse);

// The JSON form of the value of field `fi` in `record`.
nlohmann::json ValueToJson(const ServerTable& table, size_t fi, const FieldValue& value);

// A whole record as a JSON object, fields in table order.
nlohmann::json RecordToJson(const ServerTable& table, int32_t index);

// Field definitions as JSON (name, kind, width, text_width, tag; the
// dictionary for kinds 15 and 16).
nlohmann::json FieldsToJson(const ServerTable& table);

// Converts a JSON object {field: value} for a table. Unknown field names
// and unfitting values fail with *error set.
bool RecordValuesFromJson(const ServerTable& table, const nlohmann::json& obj,
                          std::vector<IncomingValue>* out, std::string* error,
                          TextFit fit = TextFit::kRefuse);

// A stored text as the server's log shows it: UTF-8, control bytes replaced,
// a camera address's password masked (platform/camera_url.h).
std::string LogText(const std::string& cp1251);

// The values of a workstation's insert or update request as the log shows
// them: dictionary and heap fields by their text, the others by their JSON
// form.
nlohmann::json RequestValuesJson(const ServerTable& table,
                                 const std::vector<IncomingValue>& values);

}  // namespace korvel::msgserver
