#include "video/wall/snapshot_saver.h"

#include <QFile>
#include <QImageWriter>
#include <cstdio>

#include "platform/thread_failure.h"
#include "video/wall/recording_path.h"

namespace korvel {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SnapshotSaver::SnapshotSaver(QObject* parent) : QObject(parent) {
  thread_.setObjectName("snapshot");
  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start(QThread::LowPriority);
}

SnapshotSaver::~SnapshotSaver() {
  // Quit after the pictures already queued have been written.
  QMetaObject::invokeMethod(worker_, [this] { thread_.quit(); });
  thread_.wait();
}

void SnapshotSaver::Save(SnapshotRequest request) {
  QMetaObject::invokeMethod(worker_, [this, request = std::move(request)] {
    QString why;
    QString path;
    // The worker's one catch: a failure of one picture is reported as such.
    try {
      path = WriteSnapshot(request, &why);
    } catch (...) {
      why = "Снимок не сохранён: " + Utf8(CurrentFailureText());
    }
    QMetaObject::invokeMethod(this, [this, path, why] {
      if (path.isEmpty()) {
        emit failed(why);
      } else {
        emit saved(path);
      }
    });
  });
}

QString SnapshotSaver::WriteSnapshot(const SnapshotRequest& request, QString* why) {
  const std::string prefix = SnapshotFolderPrefix(request.storage_prefix);
  const std::string day_folder = DayFolderPath(prefix, request.year, request.month, request.day);
  if (request.image.isNull()) {
    *why = "Снимок не сохранён: нет кадра";
    return {};
  }
  if (!CreateDayFolders(prefix, request.year, request.month, request.day)) {
    *why = "Снимок не сохранён: нельзя создать папку " + Utf8(day_folder);
    return {};
  }
  const std::string path =
      UniqueRecordingPath(day_folder, request.base_name, &PathExists, kSnapshotExtension);
  const std::string part = path + ".part";
  QFile file(Utf8(part));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *why = "Снимок не сохранён: " + Utf8(path) + ": " + file.errorString();
    return {};
  }
  QImageWriter writer(&file, "png");
  const bool written = writer.write(request.image);
  // A full disk may show only when the last bytes are flushed.
  const bool flushed = written && file.flush() && file.error() == QFileDevice::NoError;
  file.close();
  if (!flushed || file.error() != QFileDevice::NoError) {
    const QString error = !written ? writer.errorString() : file.errorString();
    QFile::remove(Utf8(part));
    *why = "Снимок не сохранён: " + Utf8(path) + ": " + error;
    return {};
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    QFile::remove(Utf8(part));
    *why = "Снимок не сохранён: " + Utf8(path) + ": не удалось переименовать";
    return {};
  }
  return Utf8(path);
}

}  // namespace korvel
