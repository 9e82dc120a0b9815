#include "video/wall/snapshot_saver.h"

#include <unistd.h>

#include <QBuffer>
#include <QImageWriter>
#include <cstdio>
#include <string_view>

#include "platform/file_io.h"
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
  // Encoded in memory first: the file is then written by plain writes
  // whose failure (a full disk) is reported, and the encoder never sees a
  // failing device (Qt's PNG writer leaks its row buffer when one fails).
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(request.image)) {
    *why = "Снимок не сохранён: " + Utf8(path) + ": " + writer.errorString();
    return {};
  }
  const std::string part = path + ".part";
  ::unlink(part.c_str());  // a temporary left by a crash
  std::string error;
  if (!WriteFileAt(part, 0, std::string_view(png.constData(), static_cast<size_t>(png.size())),
                   &error)) {
    ::unlink(part.c_str());
    *why = "Снимок не сохранён: " + Utf8(path) + ": " + Utf8(error);
    return {};
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    *why = "Снимок не сохранён: " + Utf8(path) + ": не удалось переименовать";
    return {};
  }
  return Utf8(path);
}

}  // namespace korvel
