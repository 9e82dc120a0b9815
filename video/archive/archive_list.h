// The archive list: the events of the archive entry's year that this
// workstation may play, filtered as the archive view asks, and the grid's
// rows read straight from the entry's arrays.
//
// Everything in the arrays comes from the message server and is untrusted:
// every function here checks each offset against the array it points into
// (through link/wire/archive_reader.h) and reads nothing out of bounds,
// whatever the bytes hold. Main thread, like the entry's other changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "video/archive/archive_entry.h"

namespace korvel {

// The filters of the archive view. Texts are Windows-1251 (the view converts
// what the operator typed); case does not matter.
struct ArchiveFilter {
  std::string text1;        // the first filter field
  std::string text2;        // the second filter field
  bool and_mode = true;     // the radio button "И"; false: "ИЛИ"
  int32_t video_place = 1;  // this workstation; events of others are hidden
};

// Refills `archive_rows` from the index, in index order. An index whose kind
// is not 1, or whose header is cut short, lists nothing. Scan: from the end
// of the header, find the next 0xFF marker; the entry is the 7 bytes there
// (a cut-off entry ends the scan); the event is listed when its time prefix
// and compact record lie inside the record file, its type is 96, its listed
// byte is 1, its recording path is not empty, its workstation is 0 or
// `video_place`, its date is a real one (month 13 skips only that event),
// and the filters pass: a filter matches when it is not empty and occurs
// (FindTextNoCase) in the object text, the camera text, "dd.mm hh:nn:ss" or
// "dd.mm.yyyy hh:nn:ss" (the time left out at midnight). With both filters
// empty every event passes; AND mode needs each non-empty filter to match;
// OR mode needs one of them to match. The new rows replace the old under
// `mutex`. Main thread. False when memory ran out while listing: the rows
// found so far are the list.
bool RebuildArchiveRows(const ArchiveFilter& filter, ArchiveEntry* entry);

// Rows of the grid including its header row: the listed events + 1, but at
// least 2, so an empty list shows one blank row.
int ArchiveGridRowCount(const ArchiveEntry& entry);

// ---- one grid row, straight from the arrays ---------------------------------

// The fields of the event a grid row shows. Texts are views into the
// entry's pool (Windows-1251), valid until the entry next changes.
struct ArchiveRowView {
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string_view object;          // "Объект" column
  std::string_view camera;          // "Камера" column, before the suffix
  std::string_view recording_path;  // as journaled
  int32_t workstation = 0;
  bool show_workstation = false;  // flag byte 0: append " АРМ №" + number
};

// Reads grid row `row` (1 = first data row). False when the row is not in
// `archive_rows`, its position lies outside the index, the entry is cut
// off, its type is not 96, or its event does not lie inside the record
// file: the cells then stay empty. Checked again on every call, since the
// arrays and the list can change between a rebuild and a repaint.
bool ReadArchiveRow(const ArchiveEntry& entry, int row, ArchiveRowView* out);

// Column 0: "dd.mm hh:nn:ss" with two digits each ("07.03 14:05:09").
std::string ArchiveRowTimeText(const ArchiveRowView& row);
// Column 2, Windows-1251: the camera text, followed, when the flag byte is
// 0, by " АРМ №" and the workstation number ("Подъезд 2 АРМ №1").
std::string ArchiveRowCameraText(const ArchiveRowView& row);

// The header row's texts (UTF-8): "Дата время", "Объект", "Камера".
std::string_view ArchiveColumnTitle(int column);

// What selecting a row does to the play button ("Просмотр").
enum class PlayButtonState {
  kDisabled,  // no list, or the row lies outside the index
  kEnabled,   // a type-96 row whose recording exists as a local regular file
  kKeep,      // an entry of another type: the button keeps its state
};
// `base_dir` is the working folder a relative recording path is taken from.
PlayButtonState SelectArchiveRow(const ArchiveEntry& entry, int row, std::string_view base_dir);

// The file to play for a recording path from the archive: converted from
// Windows-1251 to UTF-8, a relative path taken from `base_dir`. Empty when
// the path is empty, names a URL ("scheme://...") rather than a file, or
// does not lead to a regular file.
std::string LocalRecordingFile(std::string_view recording_path_cp1251, std::string_view base_dir);

}  // namespace korvel
