#include "video/gst/gst_video_player.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QUrl>
#include <algorithm>
#include <atomic>

#include "platform/camera_url.h"
#include "video/gst/file_session.h"
#include "video/gst/gst_worker.h"
#include "video/gst/live_session.h"
#include "video/gst/paint_stats.h"
#include "video/player/player_log_text.h"

namespace korvel {

namespace {

// The second stream is tried again after a failure with growing delays.
constexpr int kSecondRetryFirstMs = 10'000;
constexpr int kSecondRetryLongestMs = 300'000;

}  // namespace

GstVideoPlayer::GstVideoPlayer(QWidget* parent) : VideoPlayer(parent) {
  EnsureGstreamer();
  // Every pixel is painted in paintEvent.
  setAttribute(Qt::WA_OpaquePaintEvent);
  second_retry_.setSingleShot(true);
  connect(&second_retry_, &QTimer::timeout, this, [this] {
    second_down_ = false;
    Reconcile();
  });
}

GstVideoPlayer::~GstVideoPlayer() { StopAll(); }

void GstVideoPlayer::StopAll() {
  StopLive();
  file_.reset();
  frames_.Clear();
  state_ = PlayerState::kIdle;
  update();
}

void GstVideoPlayer::StopLive() {
  started_ = false;
  second_retry_.stop();
  Retire(live_);  // a recording is finished in the background
  Retire(second_);
  second_frames_.Clear();
  main_live_ = second_live_ = false;
  journal_ = Journal::kNone;
  shown_ = Stream::kMain;
}

void GstVideoPlayer::OpenLive(const QString& url) {
  StopAll();
  url_ = url;
  masked_url_ = QString::fromStdString(MaskedCameraAddress(url.toStdString()));
  // A second stream belongs to the camera opened before.
  VideoPlayer::SetSecondStream({});
}

void GstVideoPlayer::SetSecondStream(const QString& url) {
  VideoPlayer::SetSecondStream(url);
  second_down_ = second_down_logged_ = false;
  Reconcile();
}

void GstVideoPlayer::SetPreferSecondStream(bool prefer) {
  VideoPlayer::SetPreferSecondStream(prefer);
  Reconcile();
}

void GstVideoPlayer::SetFullScreen(int monitor_index) {
  VideoPlayer::SetFullScreen(monitor_index);
  Reconcile();
}

void GstVideoPlayer::ExitFullScreen() {
  VideoPlayer::ExitFullScreen();
  Reconcile();
}

void GstVideoPlayer::SetStreamTimeoutMs(int timeout_ms) {
  stream_timeout_ms_ = std::max(timeout_ms, kMinStreamTimeoutMs);
}

void GstVideoPlayer::StartPreview() { StartLive({}); }

void GstVideoPlayer::StartRecording(const QString& file_path) { StartLive(file_path); }

void GstVideoPlayer::StartLive(const QString& record_file) {
  StopAll();
  if (url_.isEmpty()) return;
  record_file_ = record_file;
  started_ = true;
  second_down_ = second_down_logged_ = false;
  second_retry_ms_ = kSecondRetryFirstMs;
  shown_ = last_target_ = Target();
  state_ = PlayerState::kConnecting;
  Reconcile();
  if (!live_ && !second_) {
    started_ = false;
    state_ = PlayerState::kIdle;
  }
}

GstVideoPlayer::Stream GstVideoPlayer::Target() const {
  const bool second =
      PrefersSecondStream() && !IsFullScreen() && !SecondStream().isEmpty() && !second_down_;
  return second ? Stream::kSecond : Stream::kMain;
}

GstVideoPlayer::Stream GstVideoPlayer::Depended() const {
  if (!record_file_.isEmpty() || second_down_) return Stream::kMain;
  return shown_;
}

void GstVideoPlayer::Retire(std::unique_ptr<LiveSession>& session) {
  if (!session) return;
  if (in_session_signal_ == 0) {
    session.reset();
    return;
  }
  disconnect(session.get(), nullptr, this, nullptr);
  session->Abandon();
  session.release()->deleteLater();
}

std::unique_ptr<LiveSession> GstVideoPlayer::NewSession(Stream stream) {
  LiveSession::Options options;
  options.url = stream == Stream::kMain ? url_ : SecondStream();
  options.stream_timeout_ms = stream_timeout_ms_;
  if (stream == Stream::kMain) options.record_file = record_file_;
  options.frame_size = size();
  auto session = std::make_unique<LiveSession>(options, &SlotOf(stream));
  LiveSession* s = session.get();
  // Each handler may close a session (this one included): see Retire.
  auto handle = [this](auto work) {
    ++in_session_signal_;
    work();
    --in_session_signal_;
  };
  connect(s, &LiveSession::frameArrived, this,
          [this, handle, stream] { handle([&] { OnSessionFrame(stream); }); });
  // A frame of the stream (shown or not) makes it live.
  connect(s, &LiveSession::firstFrame, this,
          [this, handle, stream] { handle([&] { OnSessionLive(stream); }); });
  connect(s, &LiveSession::streamBack, this,
          [this, handle, stream] { handle([&] { OnSessionLive(stream); }); });
  connect(s, &LiveSession::streamLost, this, [this, handle, stream](const QString& reason) {
    handle([&] { OnSessionDown(stream, reason); });
  });
  connect(s, &LiveSession::connectFailed, this, [this, handle, stream](const QString& reason) {
    handle([&] { OnSessionDown(stream, reason); });
  });
  if (stream == Stream::kMain) {
    // The recording reports its own start when its first keyframe is on
    // the disk.
    connect(s, &LiveSession::recordingStarted, this,
            [this, handle](const QString& file) { handle([&] { emit recordingStarted(file); }); });
  }
  connect(s, &LiveSession::logText, this,
          [this, handle](const QString& text) { handle([&] { emit logText(text); }); });
  return session;
}

void GstVideoPlayer::Reconcile() {
  if (!started_) return;
  const Stream target = Target();
  if (target != last_target_) {
    last_target_ = target;
    switch_clock_.start();
  }
  const bool recording = !record_file_.isEmpty();
  const bool need_main = recording || target == Stream::kMain || shown_ == Stream::kMain;
  // The stream shown keeps its picture moving until the other one delivers.
  const bool need_second =
      !SecondStream().isEmpty() &&
      (target == Stream::kSecond || (shown_ == Stream::kSecond && !second_down_));
  if (!need_second && second_) {
    Retire(second_);
    second_live_ = false;
  }
  if (!need_main && live_) {
    Retire(live_);
    main_live_ = false;
  }
  if (need_main && !live_) {
    live_ = NewSession(Stream::kMain);
    // A tile put out of sight (the wall hides its tiles behind the archive
    // view, or a tile full screen covers them) starts without decoding.
    live_->SetDisplayActive(InSight() && (target == Stream::kMain || shown_ == Stream::kMain));
    live_->Start();
    if (!live_->IsRunning()) Retire(live_);
  }
  if (need_second && !second_) {
    second_ = NewSession(Stream::kSecond);
    second_->SetDisplayActive(InSight());
    second_->Start();
    if (!second_->IsRunning()) {
      Retire(second_);
      SecondStreamFailed(QStringLiteral("pipeline not built"));
      return;
    }
  }
  // The main stream is decoded while it is shown or about to be; a tile
  // that shows the second stream only records the main one.
  if (live_)
    live_->SetDisplayActive(InSight() && (target == Stream::kMain || shown_ == Stream::kMain));
  if (second_) second_->SetDisplayActive(InSight());
}

void GstVideoPlayer::OnSessionFrame(Stream stream) {
  if (stream == last_target_ && shown_ != stream) {
    // The other stream's first picture: the switch is done, and the stream
    // shown before is let go (or only recorded).
    shown_ = stream;
    if (PaintStatsEnabled() && switch_clock_.isValid()) {
      NoteStreamSwitch(TileNumber(), stream == Stream::kMain ? "main" : "second",
                       switch_clock_.elapsed());
    }
    if (stream == Stream::kSecond && second_retry_ms_ != kSecondRetryFirstMs) {
      second_retry_ms_ = kSecondRetryFirstMs;
    }
    if (stream == Stream::kSecond) second_down_logged_ = false;
    Reconcile();
    UpdateJournal();
  }
  if (stream == shown_) update();
}

void GstVideoPlayer::OnSessionLive(Stream stream) {
  (stream == Stream::kMain ? main_live_ : second_live_) = true;
  UpdateJournal();
}

void GstVideoPlayer::OnSessionDown(Stream stream, const QString& reason) {
  (stream == Stream::kMain ? main_live_ : second_live_) = false;
  if (stream == Stream::kSecond) {
    SecondStreamFailed(reason);
    return;
  }
  // The main stream the tile depends on is gone, or cannot be reached
  // while the tile counts as live (its second stream was lost first): a
  // loss, once. A camera never reached at all is retried without one.
  if (Depended() != Stream::kMain || journal_ != Journal::kLive) return;
  journal_ = Journal::kLost;
  state_ = PlayerState::kReconnecting;
  emit deviceLost();
  emit logText(QLatin1String(kDeviceLostText) + ": " + masked_url_ + " (" + reason + ")");
}

void GstVideoPlayer::SecondStreamFailed(const QString& reason) {
  if (second_down_ || !started_) return;
  second_down_ = true;
  second_live_ = false;
  if (!second_down_logged_) {
    second_down_logged_ = true;
    emit logText(QString("Второй поток камеры недоступен (%1), показан основной: %2")
                     .arg(reason, QString::fromStdString(
                                      MaskedCameraAddress(SecondStream().toStdString()))));
  }
  second_retry_.start(second_retry_ms_);
  second_retry_ms_ = std::min(second_retry_ms_ * 2, kSecondRetryLongestMs);
  Reconcile();
  UpdateJournal();
}

void GstVideoPlayer::UpdateJournal() {
  if (!started_) return;
  const bool live = Depended() == Stream::kMain ? main_live_ : second_live_;
  if (!live) return;
  if (journal_ == Journal::kNone) {
    journal_ = Journal::kLive;
    state_ = PlayerState::kLive;
    emit previewStarted();
  } else if (journal_ == Journal::kLost) {
    journal_ = Journal::kLive;
    state_ = PlayerState::kLive;
    emit logText(QLatin1String(kDeviceReconnectedText) + ": " + masked_url_);
  }
}

int GstVideoPlayer::TileNumber() const {
  const QString name = objectName();
  bool ok = false;
  const int n = name.startsWith('v') ? name.mid(1).toInt(&ok) : -1;
  return ok ? n : -1;
}

bool GstVideoPlayer::InSight() const {
  return !IsCovered() && !(isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide));
}

void GstVideoPlayer::SetCovered(bool covered) {
  VideoPlayer::SetCovered(covered);
  Reconcile();
}

QString GstVideoPlayer::RecordingFile() const { return live_ ? live_->RecordingFile() : QString(); }

void GstVideoPlayer::Stop() {
  StopLive();
  frames_.Clear();
  if (!file_) state_ = PlayerState::kIdle;
  update();
}

void GstVideoPlayer::OpenFile(const QString& path) {
  StopAll();
  const QUrl url(path);
  const QString local = url.isLocalFile() ? url.toLocalFile() : path;
  file_ = std::make_unique<FileSession>(local, size(), &frames_);
  FileSession* session = file_.get();
  connect(session, &FileSession::frameArrived, this, qOverload<>(&QWidget::update));
  connect(session, &FileSession::opened, this, [this] {
    if (state_ == PlayerState::kFileOpening) state_ = PlayerState::kPlaying;
    emit opened();
  });
  connect(session, &FileSession::positionChanged, this, &VideoPlayer::positionChanged);
  connect(session, &FileSession::ended, this, [this] {
    state_ = PlayerState::kPaused;
    emit playbackEnded();
  });
  connect(session, &FileSession::logText, this, &VideoPlayer::logText);
  state_ = PlayerState::kFileOpening;
  if (!session->Open()) {
    file_.reset();
    state_ = PlayerState::kIdle;
  }
}

void GstVideoPlayer::Play() {
  if (!file_) return;
  file_->Play();
  state_ = file_->IsOpened() ? PlayerState::kPlaying : PlayerState::kFileOpening;
}

void GstVideoPlayer::Pause() {
  if (!file_) return;
  file_->Pause();
  state_ = PlayerState::kPaused;
}

void GstVideoPlayer::Resume() {
  if (!file_) return;
  file_->Resume();
  state_ = file_->IsOpened() ? PlayerState::kPlaying : PlayerState::kFileOpening;
}

void GstVideoPlayer::StopPlayback() {
  if (!file_) return;
  file_->Stop();
  state_ = PlayerState::kIdle;
}

void GstVideoPlayer::SeekToFrame(qint64 frame) {
  if (file_) file_->SeekToFrame(frame);
}

qint64 GstVideoPlayer::FrameCount() const { return file_ ? file_->FrameCount() : 0; }
qint64 GstVideoPlayer::Duration100ns() const { return file_ ? file_->Duration100ns() : 0; }
qint64 GstVideoPlayer::Position100ns() const { return file_ ? file_->Position100ns() : 0; }
qint64 GstVideoPlayer::PositionFrame() const { return file_ ? file_->PositionFrame() : 0; }

QImage GstVideoPlayer::LiveDecodedFrame() const {
  const LiveSession* shown = shown_ == Stream::kSecond && second_ ? second_.get() : live_.get();
  return shown != nullptr ? shown->DecodedFrame() : QImage();
}

void GstVideoPlayer::SeekTo100ns(qint64 position) {
  if (file_) file_->SeekToNs(position * 100);
}

void GstVideoPlayer::SetPlaybackRate(double rate) {
  if (file_) file_->SetRate(rate);
}

double GstVideoPlayer::PlaybackRate() const { return file_ ? file_->Rate() : 1.0; }

void GstVideoPlayer::StepFrame(int direction) {
  if (file_ && state_ == PlayerState::kPaused) file_->Step(direction);
}

QImage GstVideoPlayer::DecodedFrame(qint64* position_100ns) const {
  if (position_100ns != nullptr) *position_100ns = 0;
  if (file_) return file_->DecodedFrame(position_100ns);
  return live_ || second_ ? LiveDecodedFrame() : QImage();
}

namespace {
std::atomic<quint64> painted_frames{0};
}  // namespace

quint64 PaintedVideoFrames() { return painted_frames.load(std::memory_order_relaxed); }

void GstVideoPlayer::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const FrameSlot::Frame shown = SlotOf(file_ ? Stream::kMain : shown_).TakeFrame();
  const QImage& frame = shown.image;
  if (frame.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painted_frames.fetch_add(1, std::memory_order_relaxed);
  if (PaintStatsEnabled() && shown.sequence != painted_sequence_) {
    painted_sequence_ = shown.sequence;
    NotePaint(TileNumber(), shown.arrival_us > 0 ? g_get_monotonic_time() - shown.arrival_us : -1);
  }
  // The pipeline scales to the tile, rounded down to even sizes: such a
  // frame is drawn as it is, centred. A frame of the previous size (the tile
  // was just resized) is fitted until the next one arrives; scaling here
  // costs a pass through the toolkit's span blending and its thread pool.
  const QSize slack = size() - frame.size();
  const bool as_is =
      slack.width() >= 0 && slack.height() >= 0 && slack.width() <= 1 && slack.height() <= 1;
  QSize target = as_is ? frame.size() : frame.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect where(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2),
                    target);
  // Only the margins around the picture are filled: sixteen tiles repainted
  // 25 times a second would otherwise write every pixel twice.
  const QRegion margins = QRegion(rect()).subtracted(where);
  for (const QRect& margin : margins) painter.fillRect(margin, Qt::black);
  if (where.size() != frame.size()) {
    painter.drawImage(where, frame);
    return;
  }
  // A plain copy, one rectangle of the exposed region at a time: the
  // caption lying over the tile makes that region ragged, and an image
  // drawn through a ragged clip is blended span by span, with the spans
  // handed to the toolkit's thread pool; within one rectangle it is a
  // straight copy of its lines.
  for (const QRect& part : event->region()) {
    const QRect piece = part & where;
    if (piece.isEmpty()) continue;
    painter.setClipRect(piece);
    painter.drawImage(piece.topLeft(), frame, piece.translated(-where.topLeft()));
  }
}

void GstVideoPlayer::showEvent(QShowEvent* event) {
  VideoPlayer::showEvent(event);
  Reconcile();
}

void GstVideoPlayer::hideEvent(QHideEvent* event) {
  VideoPlayer::hideEvent(event);
  // A tile that cannot be seen decodes nothing (its recording goes on).
  if (live_) live_->SetDisplayActive(false);
  if (second_) second_->SetDisplayActive(false);
}

void GstVideoPlayer::resizeEvent(QResizeEvent* event) {
  VideoPlayer::resizeEvent(event);
  if (live_) live_->SetFrameSize(event->size());
  if (second_) second_->SetFrameSize(event->size());
  if (file_) file_->SetFrameSize(event->size());
}

bool FinishStoppedVideo(int limit_ms) {
  return GstWorker::Instance().WaitIdle(std::chrono::milliseconds(limit_ms));
}

VideoPlayerFactory MakeGstVideoPlayerFactory() {
  return [](QWidget* parent) -> VideoPlayer* { return new GstVideoPlayer(parent); };
}

}  // namespace korvel
