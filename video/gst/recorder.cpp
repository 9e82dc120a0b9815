/*
 * Writes one camera stream into a run of MP4 files, one Mp4Writer per file. The streaming thread
 * touches only RecordingTap, which keeps the current writer and the latest caps under its mutex
 * while the Recorder swaps writers in and out. OpenFile tags each writer with a generation and
 * hands its callbacks to anchor_.Post, so OnWritten and OnFailed can drop events from older
 * writers. A fault arms a backing-off retry, and room_timer_ moves the recording to the next file
 * before the reserved room runs out.
 */
#include "video/gst/recorder.h"

#include <QFile>
#include <QFileInfo>

namespace korvel {
namespace {

// Retries after a disk fault: 10 s, 20 s, 40 s, then every 60 s.
constexpr int kFirstRetryMs = 10000;
constexpr int kLongestRetryMs = 60000;
// A recording that nears the end of the room its muxer reserved for the
// index goes on in the next file, as the muxer would fail.
constexpr guint64 kRollOverRemainingNs = 120ull * GST_SECOND;
constexpr int kRoomCheckPeriodMs = 10000;

// Inserts -index before the last suffix: "/rec/cam.mp4" with 2 gives "/rec/cam-2.mp4", "a.b.mp4"
// gives "a.b-2.mp4", and a name with no suffix gets no trailing dot.
QString NumberedFileName(const QString& first, int index) {
  const QFileInfo info(first);
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  return info.path() + "/" + info.completeBaseName() + "-" + QString::number(index) + suffix;
}

}  // namespace

// ---- RecordingTap ------------------------------------------------------

RecordingTap::~RecordingTap() {
  if (caps_ != nullptr) gst_caps_unref(caps_);
}

// The writer is copied under the lock and used outside it, so the mutex is not held during the
// writer's work and a concurrent Attach(nullptr) cannot free the writer mid-push.
void RecordingTap::Push(GstBuffer* buffer) {
  std::shared_ptr<Mp4Writer> writer;
  {
    MutexLock lock(mutex_);
    writer = writer_;
  }
  if (writer) writer->Push(buffer);
}

void RecordingTap::SetCaps(GstCaps* caps) {
  std::shared_ptr<Mp4Writer> writer;
  {
    MutexLock lock(mutex_);
    gst_caps_replace(&caps_, caps);
    writer = writer_;
  }
  if (writer) writer->SetCaps(caps);
}

void RecordingTap::NewConnection() {
  MutexLock lock(mutex_);
  if (writer_) writer_->NewConnection();
}

void RecordingTap::Attach(std::shared_ptr<Mp4Writer> writer) {
  MutexLock lock(mutex_);
  writer_ = std::move(writer);
}

GstCaps* RecordingTap::Caps() {
  MutexLock lock(mutex_);
  return caps_ != nullptr ? gst_caps_ref(caps_) : nullptr;
}

// ---- Recorder ----------------------------------------------------------

Recorder::Recorder(QString first_file, Mp4Writer::Codec codec, GstCaps* caps, QObject* parent)
    : QObject(parent),
      first_file_(std::move(first_file)),
      codec_(codec),
      file_(first_file_),
      retry_backoff_(kFirstRetryMs, kLongestRetryMs) {
  tap_->SetCaps(caps);
  retry_timer_.setSingleShot(true);
  connect(&retry_timer_, &QTimer::timeout, this, [this] { OpenFile(); });
  room_timer_.setInterval(kRoomCheckPeriodMs);
  connect(&room_timer_, &QTimer::timeout, this, [this] { CheckRoom(); });
}

// The tap drops the writer before Finish, so the streaming thread stops feeding it; a push already
// holding its own copy keeps the writer alive until it returns.
Recorder::~Recorder() {
  anchor_.Detach();
  tap_->Attach(nullptr);
  if (writer_) writer_->Finish();
}

void Recorder::Start() {
  OpenFile();
  room_timer_.start();
}

void Recorder::ChangeFormat(Mp4Writer::Codec codec, GstCaps* caps) {
  codec_ = codec;
  tap_->SetCaps(caps);
  // A file that holds a keyframe is kept and the new format goes to the next name, while an empty
  // file is reused under its own name; any pending retry is cancelled so it cannot open the file a
  // second time.
  if (written_) NextFile();
  retry_timer_.stop();
  OpenFile();
}

void Recorder::OpenFile() {
  if (writer_) {
    tap_->Attach(nullptr);
    writer_->Finish();
    writer_.reset();
  }
  const unsigned generation = ++generation_;
  written_ = false;
  Mp4Writer::Events events;
  events.written = [this, generation] {
    anchor_.Post([generation](Recorder* r) { r->OnWritten(generation); });
  };
  events.failed = [this, generation](const std::string& reason) {
    const QString text = QString::fromStdString(reason);
    anchor_.Post([generation, text](Recorder* r) { r->OnFailed(generation, text); });
  };
  GstCaps* caps = tap_->Caps();
  writer_ =
      Mp4Writer::Create(QFile::encodeName(file_).toStdString(), codec_, caps, std::move(events));
  if (caps != nullptr) gst_caps_unref(caps);
  // No writer could be made: no failure event will follow and CheckRoom skips a missing writer, so
  // nothing retries from here.
  if (!writer_) {
    emit logText("Запись невозможна (нет модулей GStreamer): " + file_);
    return;
  }
  writer_->Start();
  tap_->Attach(writer_);
}

void Recorder::OnWritten(unsigned generation) {
  if (generation != generation_) return;
  written_ = true;
  retry_backoff_.Reset();
  if (failing_) emit logText("Запись возобновлена: " + file_);
  failing_ = false;
  emit started(file_);
}

void Recorder::OnFailed(unsigned generation, const QString& reason) {
  if (generation != generation_ || !writer_) return;
  // One line per fault, not one per retry.
  if (!failing_) emit logText("Ошибка записи " + file_ + ": " + reason);
  failing_ = true;
  tap_->Attach(nullptr);
  writer_->Finish();
  writer_.reset();
  // A file that received nothing is tried again under its own name.
  if (written_) NextFile();
  // With 10000 and 60000 the delays run 10000, 20000, 40000, then 60000 each time, until OnWritten
  // resets the series.
  retry_timer_.start(retry_backoff_.NextDelayMs());
}

void Recorder::NextFile() {
  do {
    // file_index_ starts at 1, so the first numbered name ends in -2; names already on disk are
    // skipped, so cam-3 follows if cam-2 exists.
    file_ = NumberedFileName(first_file_, ++file_index_);
  } while (QFileInfo::exists(file_));
}

void Recorder::CheckRoom() {
  if (!writer_ || !written_) return;
  const guint64 remaining_ns = writer_->ReservedRemainingNs();
  // An unknown remaining time never starts a new file; otherwise less than 120 s of room left
  // does.
  if (remaining_ns == GST_CLOCK_TIME_NONE || remaining_ns >= kRollOverRemainingNs) return;
  const QString finished = file_;
  NextFile();
  emit logText("Запись продолжена в файле " + file_ + " после " + finished);
  OpenFile();
}

}  // namespace korvel
