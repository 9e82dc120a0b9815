// What the control interface may write into a table's records, beyond what
// each field's kind and width allow (value_limits.h):
//
//   - `p_d` belongs to the server: an insert gives it as 0 or not at all, an
//     update leaves it as stored (DELETE deletes a record).
//   - An update leaves `n_abs` as stored (giving the record's own is fine).
//   - A dictionary text (kinds 15, 16) not yet in a full dictionary is
//     refused: no code is left for it.
//   - The console never sees a camera's password: it shows and sends back
//     addresses masked, "rtsp://user:***@host/..." (platform/camera_url.h).
//     In an update, a text whose password is that mask takes the stored
//     password of the same field of the record (text lists: of the text at
//     the same place), provided the user name is the same; the mask with no
//     stored password of that user is refused. A new password is written
//     in place of the mask. (So "***" itself cannot be set as a password by
//     an update.)
#pragma once

#include <optional>
#include <vector>

#include "msgserver/control_result.h"
#include "msgserver/table_model.h"

namespace korvel::msgserver {

// The refusal of an insert of `values` into `table`, if any.
std::optional<ControlError> CheckControlInsert(const ServerTable& table,
                                               const std::vector<IncomingValue>& values);

// The refusal of an update of record `index` with `values`, if any;
// otherwise masked passwords in `values` are replaced by the stored ones.
std::optional<ControlError> PrepareControlUpdate(const ServerTable& table, int32_t index,
                                                 std::vector<IncomingValue>* values);

}  // namespace korvel::msgserver
