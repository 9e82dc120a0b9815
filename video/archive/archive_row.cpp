// One grid row of the archive list, read straight from the entry's arrays.
#include <sys/stat.h>

#include <cstdio>

#include "link/wire/archive_reader.h"
#include "platform/codepage.h"
#include "video/archive/archive_list.h"

namespace korvel {
namespace {

// " АРМ №" in Windows-1251.
constexpr std::string_view kWorkstationSuffix = " \xC0\xD0\xCC \xB9";

// The index entry grid row `row` shows, when the row is listed and its
// whole 7-byte entry, starting with its marker, lies in the index.
bool RowEntry(const ArchiveEntry& entry, int row, ArchiveIndexEntry* out) {
  if (row < 1 || entry.archive_rows.empty() || entry.index.empty()) return false;
  if (static_cast<size_t>(row) > entry.archive_rows.size()) return false;
  return ReadArchiveIndexEntry(entry.index, entry.archive_rows[static_cast<size_t>(row) - 1], out);
}

}  // namespace

bool ReadArchiveRow(const ArchiveEntry& entry, int row, ArchiveRowView* out) {
  ArchiveIndexEntry index_entry;
  if (!RowEntry(entry, row, &index_entry)) return false;
  if (index_entry.type != kCameraEventType) return false;
  ArchiveEventRecord event;
  if (!ReadArchiveEvent(entry.records, index_entry.record_offset, &event)) return false;
  out->month = event.month;
  out->day = event.day;
  out->hour = event.hour;
  out->minute = event.minute;
  out->second = event.second;
  out->object = ArchivePoolText(entry.pool, event.object_text);
  out->camera = ArchivePoolText(entry.pool, event.camera_text);
  out->recording_path = ArchivePoolText(entry.pool, event.recording_text);
  out->workstation = event.workstation;
  out->show_workstation = event.flag == 0;
  return true;
}

std::string ArchiveRowTimeText(const ArchiveRowView& row) {
  // Each byte printed with at least two digits; a damaged prefix (a byte
  // above 99) prints in full rather than being cut.
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u %02u:%02u:%02u", unsigned{row.day},
                unsigned{row.month}, unsigned{row.hour}, unsigned{row.minute},
                unsigned{row.second});
  return text;
}

std::string ArchiveRowCameraText(const ArchiveRowView& row) {
  std::string text(row.camera);
  if (row.show_workstation) {
    text += kWorkstationSuffix;
    text += std::to_string(row.workstation);
  }
  return text;
}

std::string_view ArchiveColumnTitle(int column) {
  switch (column) {
    case 0:
      return "Дата время";
    case 1:
      return "Объект";
    case 2:
      return "Камера";
    default:
      return {};
  }
}

std::string LocalRecordingFile(std::string_view recording_path_cp1251, std::string_view base_dir) {
  if (recording_path_cp1251.empty()) return {};
  if (recording_path_cp1251.find('\0') != std::string_view::npos) return {};
  std::string path = Cp1251ToUtf8(recording_path_cp1251);
  if (path.find("://") != std::string::npos) return {};  // a URL, not a file
  if (path.front() != '/') {
    std::string dir(base_dir.empty() ? std::string_view("./") : base_dir);
    if (dir.back() != '/') dir.push_back('/');
    path = dir + path;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return path;
}

PlayButtonState SelectArchiveRow(const ArchiveEntry& entry, int row, std::string_view base_dir) {
  ArchiveIndexEntry index_entry;
  if (!RowEntry(entry, row, &index_entry)) return PlayButtonState::kDisabled;
  if (index_entry.type != kCameraEventType) return PlayButtonState::kKeep;
  ArchiveRowView view;
  if (!ReadArchiveRow(entry, row, &view)) return PlayButtonState::kDisabled;
  return LocalRecordingFile(view.recording_path, base_dir).empty() ? PlayButtonState::kDisabled
                                                                   : PlayButtonState::kEnabled;
}

}  // namespace korvel
