// SnapshotSaver: writes snapshots (PNG pictures of a tile or of the archive
// player) into the storage folder's snapshots/ tree, off the GUI thread.
//
// Encoding a 4-megapixel picture as PNG takes a few hundred milliseconds,
// and the disk may be slow or full: the GUI thread only hands the picture
// over. One worker thread writes the pictures in the order they came, so
// two snapshots of the same millisecond get distinct names. Each picture is
// encoded in memory, written under a temporary name beside its final one
// and renamed when complete: a full disk or an I/O error leaves no partial picture behind,
// and is reported; nothing else stops.
//
// Threads: Save() on the GUI thread; saved() and failed() are emitted on it.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QThread>
#include <string>

namespace korvel {

struct SnapshotRequest {
  QImage image;
  std::string storage_prefix;  // StorageFolderPrefix of StoragePath (UTF-8)
  std::string base_name;       // RecordingBaseName(object, camera, SnapshotTimeText(...))
  int year = 0;                // the picture's date: the day folder
  int month = 0;
  int day = 0;
};

class SnapshotSaver : public QObject {
  Q_OBJECT

 public:
  explicit SnapshotSaver(QObject* parent = nullptr);
  // Waits for the pictures handed over so far.
  ~SnapshotSaver() override;

  void Save(SnapshotRequest request);

  // Writes one picture now, on the calling thread: its path, or empty with
  // `*why` (Russian, for the operator and the log) on failure.
  static QString WriteSnapshot(const SnapshotRequest& request, QString* why);

 signals:
  void saved(const QString& path);
  void failed(const QString& why);

 private:
  QThread thread_;
  QObject* worker_ = nullptr;  // lives on thread_
};

}  // namespace korvel
