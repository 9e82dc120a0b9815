/*
 * Drives one playbin over a local file. Open builds a video-only playbin whose video sink is a bin
 * that scales the pictures, converts them to BGRx and hands each sample to an appsink; a
 * decoded-frame tap sits on the scaler's input. Streaming-thread callbacks store frames in the
 * shared FrameSlot and queue OnFrame, and the bus sync handler queues four message types to
 * OnBusMessage, so session state only changes on the GUI thread. The flags playing_, stopped_,
 * at_end_ and segment_follows_rate_ decide whether a play, a rate change or a step must seek
 * first. Steps are serialised: one is in flight at a time, and later presses are held until
 * OnFrame or the guard timer settles it.
 */
#include "video/gst/file_session.h"

#include <gst/app/gstappsink.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>

#include "video/player/video_player.h"

namespace korvel {

FileSession::FileSession(QString path, QSize frame_size, FrameSlot* frames, QObject* parent)
    : QObject(parent), path_(std::move(path)), frame_size_(frame_size), frames_(frames) {
  // GStreamer has to be initialised before Open makes any element.
  EnsureGstreamer();
  position_timer_.setInterval(kPositionPeriodMs);
  step_guard_.setSingleShot(true);
  step_guard_.setInterval(kStepGuardMs);
  // A step whose picture never comes would block stepping for good, so the guard forgets the held
  // steps and settles the step in flight.
  connect(&step_guard_, &QTimer::timeout, this, [this] {
    held_steps_ = 0;
    StepSettled();
  });
  connect(&position_timer_, &QTimer::timeout, this,
          [this] { emit positionChanged(PositionFrame()); });
}

FileSession::~FileSession() {
  position_timer_.stop();
  if (playbin_) {
    // The sync handler goes first so the streaming threads queue nothing more to this object;
    // calls already queued are discarded by Qt together with the object.
    gst_bus_set_sync_handler(BusOf(playbin_.get()).get(), nullptr, nullptr, nullptr);
    gst_element_set_state(playbin_.get(), GST_STATE_NULL);
  }
}

bool FileSession::Open() {
  const QFileInfo info(path_);
  if (!info.isFile() || !info.isReadable()) {
    emit logText("Файл не воспроизводится: " + path_);
    return false;
  }
  // The order matters, since the indices below pick each element out. An empty result means a
  // factory was missing, and the elements made before it have already been dropped.
  const std::vector<GstElement*> e = MakeElements({{"playbin"},
                                                   {"bin"},
                                                   {"videoscale"},
                                                   {"videoconvert"},
                                                   {"capsfilter"},
                                                   {"appsink"},
                                                   {"capsfilter"}});
  if (e.empty()) {
    emit logText("Воспроизведение невозможно (нет модулей GStreamer)");
    return false;
  }
  GstElement* bin = e[1];
  GstElement* scale = e[2];
  GstElement* convert = e[3];
  frame_caps_ = e[4];
  appsink_ = e[5];
  GstElement* format = e[6];
  // This filter after the converter fixes the format to BGRx, the only format FrameSlot::Put
  // accepts; frame_caps_ constrains only the size.
  g_object_set(format, "caps", CapsHolder(NewFrameFormatCaps()).get(), nullptr);
  // Sinks the floating reference, so playbin_ holds the pipeline.
  playbin_.Reset(GST_ELEMENT(gst_object_ref_sink(e[0])));
  // Applies the size given to the constructor now that frame_caps_ exists.
  SetFrameSize(frame_size_);
  // One queued buffer with older ones dropped, because the slot only wants the newest frame; sync
  // presents frames by the pipeline clock.
  g_object_set(appsink_, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, "enable-last-sample", FALSE,
               nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer self) {
    return OnNewSample(GST_ELEMENT(sink), self);
  };
  // The first frame of a paused (prerolled) pipeline is shown too.
  callbacks.new_preroll = [](GstAppSink* sink, gpointer self) {
    auto* session = static_cast<FileSession*>(self);
    if (GstSample* sample = gst_app_sink_pull_preroll(sink)) {
      const bool stored = session->frames_->Put(sample);
      gst_sample_unref(sample);
      // frame_pending_ coalesces wake-ups: only the first stored frame since the last OnFrame
      // queues a call, and later ones just replace the slot's picture.
      if (stored && !session->frame_pending_.exchange(true)) {
        QMetaObject::invokeMethod(
            session, [session] { session->OnFrame(); }, Qt::QueuedConnection);
      }
    }
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink_), &callbacks, this, nullptr);
  gst_bin_add_many(GST_BIN(bin), scale, frame_caps_, convert, format, appsink_, nullptr);
  gst_element_link_many(scale, frame_caps_, convert, format, appsink_, nullptr);
  const GObjectRef<GstPad> scale_in = StaticPad(scale, "sink");
  // The ghost pad exposes the scaler's sink as the bin's sink, so playbin links the decoded video
  // there.
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", scale_in.get()));
  // The tap watches that same pad, in front of the scaler, to keep the pictures at full
  // resolution.
  DecodedFrameTap::Watch(tap_, scale_in.get());

  gchar* uri = gst_filename_to_uri(QFile::encodeName(info.absoluteFilePath()).constData(), nullptr);
  g_object_set(playbin_.get(), "uri", uri, "video-sink", bin, nullptr);
  g_free(uri);
  // Only what our own bin converts and scales: the tap before its scaler
  // sees the pictures as decoded (playbin would otherwise scale them to
  // the tile in front of the bin).
  gst_util_set_object_arg(G_OBJECT(playbin_.get()), "flags", "video+native-video");

  gst_bus_set_sync_handler(BusOf(playbin_.get()).get(), BusSyncHandler, this, nullptr);
  // Starts in PLAYING; opened() follows from the first ASYNC_DONE.
  SetPlaying(true);
  return true;
}

void FileSession::SetPlaying(bool playing) {
  if (!playbin_) return;
  playing_ = playing;
  // Any play or pause ends stepping and forgets the held steps.
  stepping_ = false;
  held_steps_ = 0;
  step_guard_.stop();
  if (playing && at_end_) {
    // Played to the end: play again from the start.
    at_end_ = false;
    Seek(0);
  } else if (playing && !segment_follows_rate_ && !stopped_) {
    // After a step at a keyframes-only speed: back to that speed.
    Seek(PositionNs());
  }
  // Cleared only after the checks above, so coming out of Stop makes no seek.
  stopped_ = false;
  gst_element_set_state(playbin_.get(), playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  // Before the first ASYNC_DONE the timer stays off; OnBusMessage starts it then if still playing.
  if (playing && opened_) {
    position_timer_.start();
  } else {
    position_timer_.stop();
  }
}

void FileSession::Play() { SetPlaying(true); }
void FileSession::Resume() { SetPlaying(true); }
void FileSession::Pause() { SetPlaying(false); }

void FileSession::Stop() {
  if (!playbin_) return;
  position_timer_.stop();
  step_guard_.stop();
  stepping_ = false;
  held_steps_ = 0;
  playing_ = false;
  stopped_ = true;
  at_end_ = false;
  rate_ = 1.0;
  segment_follows_rate_ = true;
  // READY drops the stream position, so the next start begins at 0. The slot and the tap are
  // cleared, and frameArrived lets the view repaint without a picture.
  gst_element_set_state(playbin_.get(), GST_STATE_READY);
  frames_->Clear();
  tap_->Clear();
  emit frameArrived();
}

void FileSession::SeekToFrame(qint64 frame) {
  if (!playbin_ || fps_num_ <= 0) return;
  const qint64 last = frame_count_ > 0 ? frame_count_ - 1 : 0;
  frame = std::clamp<qint64>(frame, 0, last);
  // The position is frame * den / num seconds: frame 50 at 25/1 fps is 2 s. With no known frame
  // count every request clamps to frame 0.
  const gint64 position = static_cast<gint64>(
      gst_util_uint64_scale(static_cast<guint64>(frame), GST_SECOND * fps_den_, fps_num_));
  if (stopped_) SetPlaying(false);  // a seek needs a paused or playing pipeline
  Seek(position);
}

void FileSession::SeekToNs(qint64 position_ns) {
  if (!playbin_) return;
  position_ns = std::max<qint64>(position_ns, 0);
  // Clamped into [0, duration] when the duration is known.
  if (duration_ns_ > 0) position_ns = std::min(position_ns, duration_ns_);
  if (stopped_) SetPlaying(false);
  Seek(position_ns);
}

void FileSession::SetRate(double rate) {
  rate = std::clamp(rate, kMinPlaybackRate, kMaxPlaybackRate);
  if (rate == rate_) return;
  rate_ = rate;
  // Before the file is open, or while stopped, the next seek or start
  // takes the rate along.
  if (!playbin_ || !opened_ || stopped_) {
    segment_follows_rate_ = false;
    return;
  }
  // Re-seeking at the current position is how the new rate takes effect.
  Seek(PositionNs());
}

void FileSession::Seek(qint64 position_ns, bool exact) {
  // Above kFullDecodeMaxRate only keyframes are decoded; an exact seek, as a step makes, always
  // runs at rate 1 and lands accurately.
  const bool keyframes_only = rate_ > kFullDecodeMaxRate && !exact;
  const double rate = exact ? 1.0 : rate_;
  int flags = GST_SEEK_FLAG_FLUSH;
  flags |= keyframes_only ? GST_SEEK_FLAG_TRICKMODE | GST_SEEK_FLAG_TRICKMODE_KEY_UNITS
                          : GST_SEEK_FLAG_ACCURATE;
  at_end_ = false;
  // An exact seek leaves a rate-1 segment, which matches rate_ only when rate_ is 1; SetPlaying
  // and StartStep read this flag.
  segment_follows_rate_ = !exact || rate_ == 1.0;
  // No stop position, so the segment runs to the end of the file.
  gst_element_seek(playbin_.get(), rate, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET,
                   std::max<qint64>(position_ns, 0), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

qint64 FileSession::FrameDurationNs() const {
  const gint64 shown = tap_->DurationNs();
  if (shown > 0) return shown;
  if (fps_num_ > 0)
    return static_cast<qint64>(gst_util_uint64_scale(GST_SECOND, fps_den_, fps_num_));
  // Falls back to 40 ms when neither the buffer nor the frame rate tells; for example 30000/1001
  // fps gives 33366666 ns.
  return GST_SECOND / 25;
}

void FileSession::Step(int direction) {
  // Steps are only taken while paused, open and not stopped.
  if (!playbin_ || !opened_ || playing_ || stopped_ || direction == 0) return;
  direction = direction > 0 ? 1 : -1;
  if (stepping_) {
    // A step is already in flight: presses are summed, so one forward and one back cancel out.
    held_steps_ = std::clamp(held_steps_ + direction, -kMaxHeldSteps, kMaxHeldSteps);
    return;
  }
  if (StartStep(direction)) {
    stepping_ = true;
    step_guard_.start();
  }
}

bool FileSession::StartStep(int direction) {
  const gint64 shown = tap_->StreamTimeNs();
  if (direction < 0) {
    // An exact seek to where the previous frame begins decodes up to it
    // from its keyframe. (A target inside a frame would show that frame
    // with its time cut to the target.)
    if (shown <= 0) return false;
    // For example, shown at 1000 ms with 40 ms frames, the seek goes to 960 ms, where the previous
    // frame starts.
    Seek(std::max<qint64>(shown - FrameDurationNs(), 0), true);
    return true;
  }
  // Nothing follows the last frame.
  if (at_end_) return false;
  if (segment_follows_rate_ && rate_ <= kFullDecodeMaxRate) {
    // When the segment matches rate_ at a fully decoded speed, a one-buffer step event advances
    // without a seek.
    gst_element_send_event(playbin_.get(),
                           gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
    return true;
  }
  if (shown < 0) return false;
  // A keyframes-only segment would step to the next keyframe.
  Seek(shown + FrameDurationNs(), true);
  return true;
}

void FileSession::StepSettled() {
  // Called after every picture from OnFrame and on guard timeout; with no step in flight it does
  // nothing.
  if (!stepping_) return;
  stepping_ = false;
  step_guard_.stop();
  if (held_steps_ == 0 || playing_ || stopped_) {
    held_steps_ = 0;
    return;
  }
  // Each settled step consumes one held step: with 3 held forward, one step starts and 2 stay
  // held.
  const int direction = held_steps_ > 0 ? 1 : -1;
  held_steps_ -= direction;
  Step(direction);
}

QImage FileSession::DecodedFrame(qint64* position_100ns) const {
  gint64 time_ns = -1;
  QImage image = tap_->Image(&time_ns);
  // Converts ns to 100-ns units; when the tap has no time, the pipeline position is reported.
  if (position_100ns != nullptr) *position_100ns = time_ns >= 0 ? time_ns / 100 : Position100ns();
  return image;
}

void FileSession::SetFrameSize(QSize size) {
  frame_size_ = size;
  // Before Open there is no filter; the size is kept and applied there.
  if (frame_caps_ != nullptr)
    g_object_set(frame_caps_, "caps", CapsHolder(NewFrameSizeCaps(size)).get(), nullptr);
}

qint64 FileSession::PositionNs() const {
  // A stopped session counts as being at the start.
  if (!playbin_ || stopped_) return 0;
  // Played to the end: the end (a keyframes-only speed stops short of it).
  if (at_end_ && duration_ns_ > 0) return duration_ns_;
  gint64 position = 0;
  // Paused, the position is the shown frame's own time (after a step or an
  // exact seek the pipeline reports the target, not the frame).
  if (!playing_ && opened_ && !at_end_) {
    const gint64 shown = tap_->StreamTimeNs();
    if (shown >= 0) return duration_ns_ > 0 ? std::min<qint64>(shown, duration_ns_) : shown;
  }
  // A failed query or a negative position reads as 0.
  if (!gst_element_query_position(playbin_.get(), GST_FORMAT_TIME, &position) || position < 0)
    return 0;
  return duration_ns_ > 0 ? std::min<qint64>(position, duration_ns_) : position;
}

qint64 FileSession::Position100ns() const { return PositionNs() / 100; }

qint64 FileSession::PositionFrame() const {
  if (fps_num_ <= 0) return 0;
  // For example, 2 s at 25/1 fps is frame 50; when the count is known, the result never passes the
  // last frame.
  const qint64 frame = static_cast<qint64>(
      gst_util_uint64_scale(static_cast<guint64>(PositionNs()), fps_num_, GST_SECOND * fps_den_));
  return frame_count_ > 0 ? std::min(frame, frame_count_ - 1) : frame;
}

void FileSession::ReadStreamFacts() {
  gint64 duration = 0;
  // A failed query keeps the previous duration.
  if (gst_element_query_duration(playbin_.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
    duration_ns_ = duration;
  }
  // The appsink's caps carry the decoded stream's frame rate, which scaling and converting leave
  // as it was.
  GstPad* pad = gst_element_get_static_pad(appsink_, "sink");
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int num = 0;
    int den = 1;
    if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0) {
      fps_num_ = num;
      fps_den_ = den;
    }
    gst_caps_unref(caps);
  }
  gst_object_unref(pad);
  // Rounded: 10 s at 25/1 fps gives 250 frames, and no frame rate or no duration gives 0.
  frame_count_ = fps_num_ > 0
                     ? static_cast<qint64>(gst_util_uint64_scale_round(
                           static_cast<guint64>(duration_ns_), fps_num_, GST_SECOND * fps_den_))
                     : 0;
}

void FileSession::OnBusMessage(const GstMessagePtr& message) {
  if (!playbin_) return;
  switch (GST_MESSAGE_TYPE(message.get())) {
    case GST_MESSAGE_ASYNC_DONE:
      // Every flushing seek ends in ASYNC_DONE too; only the first one opens the session.
      if (!opened_) {
        ReadStreamFacts();
        opened_ = true;
        emit opened();
        if (playing_) position_timer_.start();
        if (!segment_follows_rate_) Seek(PositionNs());  // a rate set while opening
      }
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      if (opened_) ReadStreamFacts();
      break;
    case GST_MESSAGE_EOS:
      // At the end the pipeline is paused so the last picture stays; SetPlaying then restarts from
      // 0.
      at_end_ = true;
      playing_ = false;
      position_timer_.stop();
      gst_element_set_state(playbin_.get(), GST_STATE_PAUSED);
      // Reports the last frame when the count is known.
      emit positionChanged(frame_count_ > 0 ? frame_count_ - 1 : PositionFrame());
      emit ended();
      break;
    case GST_MESSAGE_ERROR:
      position_timer_.stop();
      playing_ = false;
      emit logText("Ошибка воспроизведения: " +
                   QString::fromStdString(DescribeError(message.get())));
      break;
    default:
      break;
  }
}

void FileSession::OnFrame() {
  // Cleared before emitting, so a frame stored meanwhile queues the next call.
  frame_pending_ = false;
  emit frameArrived();
  // Paused, a new picture comes from a step or a seek: the position moved.
  if (opened_ && !playing_ && !stopped_) emit positionChanged(PositionFrame());
  // A new picture settles any step in flight.
  StepSettled();
}

GstBusSyncReply FileSession::BusSyncHandler(GstBus*, GstMessage* message, gpointer self) {
  // Runs on the posting thread. Only these four types are handed on, each kept alive by its own
  // reference until the queued call runs.
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_DURATION_CHANGED:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR: {
      auto* session = static_cast<FileSession*>(self);
      GstMessagePtr held = TakeMessage(gst_message_ref(message));
      QMetaObject::invokeMethod(
          session, [session, held] { session->OnBusMessage(held); }, Qt::QueuedConnection);
      break;
    }
    default:
      break;
  }
  return DropBusMessage(message);
}

GstFlowReturn FileSession::OnNewSample(GstElement* appsink, gpointer self) {
  auto* session = static_cast<FileSession*>(self);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
  // No sample, when flushing or at end of stream, is not treated as an error.
  if (sample == nullptr) return GST_FLOW_OK;
  const bool stored = session->frames_->Put(sample);
  gst_sample_unref(sample);
  if (stored && !session->frame_pending_.exchange(true)) {
    QMetaObject::invokeMethod(
        session, [session] { session->OnFrame(); }, Qt::QueuedConnection);
  }
  return GST_FLOW_OK;
}

}  // namespace korvel
