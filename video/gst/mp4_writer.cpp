#include "video/gst/mp4_writer.h"

#include <gst/app/gstappsrc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "video/gst/gst_support.h"
#include "video/gst/gst_worker.h"
#include "video/record/mp4_compact.h"

namespace korvel {
namespace {

// Room at the head of the file for the index of this much recording (the
// recorder goes on in a next file before it runs out), rewritten this often.
constexpr guint64 kReservedMaxDurationNs = 4ull * 3600 * GST_SECOND;
constexpr guint64 kMoovUpdatePeriodNs = 1 * GST_SECOND;
// The muxer asks for an fsync after every index update. A killed process
// needs none (what was written is in the page cache), only a power cut
// does; one fsync a second for each of sixteen cameras costs as much CPU as
// the rest of the recording and keeps a small machine's disk seeking. The
// file is made durable at most this often instead.
constexpr gint64 kDurableEveryUs = 10 * G_USEC_PER_SEC;
// Frames waiting for a slow disk beyond this are dropped, and the recording
// goes on from the next keyframe once the disk keeps up again.
constexpr guint64 kMaxQueuedBytes = 64ull * 1024 * 1024;
// H.264/H.265 frames go from the camera's streaming thread straight into the
// muxer's queue, which takes this much before it would hold that thread up
// (its "latency"); the frames not yet in the file are kept well below it,
// so a slow or stalled disk never holds up the picture.
constexpr guint64 kMuxQueueNs = 6 * GST_SECOND;
constexpr gint64 kMaxBehindNs = 2 * static_cast<gint64>(GST_SECOND);
// A copied stream's frames go to the muxer a few at a time: its thread wakes
// once for them rather than once a frame, which for sixteen cameras cost
// more than the rest of the recording. A killed program loses them with
// the last second the index does not cover yet.
constexpr size_t kBatchFrames = 8;
constexpr gint64 kBatchSpanNs = 200 * static_cast<gint64>(GST_MSECOND);
// How long the end of a file may take to drain into it.
constexpr GstClockTime kDrainTimeout = 10 * GST_SECOND;
constexpr GstClockTime kDefaultFrameDuration = GST_SECOND / 25;
// A finished file is compacted when the unused room for its index is at
// least 1 MB and more than a twentieth of the file.
constexpr uint64_t kMinCompactSaving = 1024 * 1024;
constexpr uint64_t kCompactWhenWasteOver = 20;

GstClockTime FrameDurationOf(GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return GST_CLOCK_TIME_NONE;
  gint num = 0;
  gint den = 0;
  if (!gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) ||
      num <= 0 || den <= 0) {
    return GST_CLOCK_TIME_NONE;
  }
  return gst_util_uint64_scale_int(GST_SECOND, den, num);
}

}  // namespace

Mp4Writer::Mp4Writer(std::string path, Events events)
    : path_(std::move(path)), events_(std::move(events)) {}

Mp4Writer::~Mp4Writer() {
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  if (feed_) gst_pad_set_active(feed_.get(), FALSE);
  for (GstBuffer* frame : batch_) gst_buffer_unref(frame);
}

std::shared_ptr<Mp4Writer> Mp4Writer::Create(const std::string& path, Codec codec, GstCaps* caps,
                                             Events events) {
  EnsureGstreamer();
  std::shared_ptr<Mp4Writer> writer(new Mp4Writer(path, std::move(events)));
  if (!writer->Build(codec, caps)) return nullptr;
  return writer;
}

bool Mp4Writer::Build(Codec codec, GstCaps* caps) {
  // Named so that the recording's threads ("rec-src:src", "rec-mux:src")
  // can be told apart in top -H and by the benchmarks. A stream copied as it
  // is needs no thread of its own in front of the muxer (a hand-over per
  // frame): the feed pad takes appsrc's place.
  std::vector<GstElement*> chain;
  if (codec == Codec::kH264) {
    chain = MakeElements({{"h264parse"},
                          {"capsfilter"},
                          {"h264timestamper"},
                          {"mp4mux", "rec-mux"},
                          {"filesink", "rec-file"}});
  } else if (codec == Codec::kH265) {
    chain = MakeElements({{"h265parse"},
                          {"capsfilter"},
                          {"h265timestamper"},
                          {"mp4mux", "rec-mux"},
                          {"filesink", "rec-file"}});
  } else {
    chain = MakeElements({{"appsrc", "rec-src"},
                          {"decodebin"},
                          {"videoconvert"},
                          {"x264enc"},
                          {"h264parse"},
                          {"mp4mux", "rec-mux"},
                          {"filesink", "rec-file"}});
  }
  if (chain.empty()) return false;
  raw_timestamps_ = codec == Codec::kOther;
  pipeline_.Reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  mux_ = chain[chain.size() - 2];
  GstElement* sink = chain.back();
  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_.get()), e);
  if (codec == Codec::kOther) {
    appsrc_ = chain.front();
  } else {
    feed_.Reset(GST_PAD(gst_object_ref_sink(gst_pad_new("rec-feed", GST_PAD_SRC))));
    g_object_set(mux_, "latency", kMuxQueueNs, nullptr);
    // The parser makes a camera's byte stream into the form the file
    // holds (parameter sets in the header); the timestamper in between
    // would let a byte stream through to the muxer, which refuses it.
    const CapsHolder stored(
        codec == Codec::kH264
            ? gst_caps_from_string("video/x-h264, stream-format=avc, alignment=au")
            : gst_caps_from_string("video/x-h265, stream-format=hvc1, alignment=au"));
    g_object_set(chain[1], "caps", stored.get(), nullptr);
  }
  // Caps that are not fixed yet (the stream's were only queried) come again
  // with the stream itself (SetCaps).
  if (caps != nullptr && gst_caps_is_fixed(caps)) {
    if (appsrc_ != nullptr) {
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    } else {
      MutexLock lock(feed_caps_mutex_);
      feed_caps_.reset(gst_caps_ref(caps));
      feed_caps_pending_ = true;
    }
    caps_frame_duration_ = FrameDurationOf(caps);
  }
  if (appsrc_ != nullptr) {
    // The frames keep the camera's timestamps (rebased); nothing waits on a clock.
    g_object_set(appsrc_, "format", GST_FORMAT_TIME, "is-live", FALSE, "do-timestamp", FALSE,
                 "max-bytes", guint64{0}, "block", FALSE, nullptr);
  }
  g_object_set(mux_, "reserved-max-duration", kReservedMaxDurationNs, "reserved-moov-update-period",
               kMoovUpdatePeriodNs, nullptr);
  // Unbuffered: a write that fails (full disk) fails at once, for the frame
  // that caused it, so "written" is only reported for data the disk took.
  g_object_set(sink, "location", path_.c_str(), "async", FALSE, "sync", FALSE, nullptr);
  gst_util_set_object_arg(G_OBJECT(sink), "buffer-mode", "unbuffered");

  bool linked = true;
  if (codec == Codec::kOther) {
    gst_util_set_object_arg(G_OBJECT(chain[3]), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(chain[3]), "speed-preset", "veryfast");
    g_object_set(chain[3], "key-int-max", 50u, nullptr);  // a keyframe every 2 s or so, for seeking
    linked = gst_element_link(appsrc_, chain[1]) &&
             gst_element_link_many(chain[2], chain[3], chain[4], mux_, sink, nullptr);
    LinkDecodedVideoTo(chain[1], chain[2]);
  } else {
    linked = gst_pad_link(feed_.get(), StaticPad(chain[0], "sink").get()) == GST_PAD_LINK_OK &&
             gst_element_link_many(chain[0], chain[1], chain[2], mux_, sink, nullptr);
  }
  if (!linked) {
    pipeline_.Reset();
    return false;
  }
  gst_pad_add_probe(StaticPad(sink, "sink").get(), GST_PAD_PROBE_TYPE_BUFFER, OnFileBuffer, this,
                    nullptr);
  gst_bus_set_sync_handler(BusOf(pipeline_.get()).get(), OnBusMessage, this, nullptr);
  return true;
}

void Mp4Writer::Start() {
  GstWorker::Instance().Post([self = shared_from_this()] {
    if (self->finished_) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(self->path_).parent_path(), ignored);
    const GstStateChangeReturn result =
        gst_element_set_state(self->pipeline_.get(), GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_FAILURE) {
      // The sink has normally said why on the bus already.
      self->Report(true, "the file cannot be opened");
      return;
    }
    if (self->feed_) {
      // The stream's start, caps and segment go ahead of its frames (and of
      // the end of a file that gets none); caps not known yet (a camera's
      // byte stream, until its parser has seen the parameter sets) and the
      // segment behind them go with the first frame, later caps with theirs.
      GstPad* feed = self->feed_.get();
      gst_pad_set_active(feed, TRUE);
      gst_pad_push_event(feed, gst_event_new_stream_start(self->path_.c_str()));
      self->PushPendingCaps();
    }
    self->started_ = true;
  });
}

void Mp4Writer::SetCaps(GstCaps* caps) {
  if (caps == nullptr || !gst_caps_is_fixed(caps)) return;
  if (feed_) {
    MutexLock lock(feed_caps_mutex_);
    if (feed_caps_ && gst_caps_is_equal(feed_caps_.get(), caps)) return;
    feed_caps_.reset(gst_caps_ref(caps));
    feed_caps_pending_ = true;
  } else {
    const CapsHolder current(gst_app_src_get_caps(GST_APP_SRC(appsrc_)));
    if (current && gst_caps_is_equal(current.get(), caps)) return;
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
  }
  const GstClockTime duration = FrameDurationOf(caps);
  if (GST_CLOCK_TIME_IS_VALID(duration)) caps_frame_duration_ = duration;
}

GstClockTime Mp4Writer::FrameDuration() const {
  if (frames_ >= 2 && last_pts_ > first_pts_) return (last_pts_ - first_pts_) / (frames_ - 1);
  return GST_CLOCK_TIME_IS_VALID(caps_frame_duration_) ? caps_frame_duration_
                                                       : kDefaultFrameDuration;
}

void Mp4Writer::Push(GstBuffer* buffer) {
  if (!started_ || finished_ || failed_) return;
  if (new_connection_.exchange(false)) gate_open_ = false;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
  const bool keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (DiskBehind()) {
    gate_open_ = false;  // the disk fell behind: on from the next keyframe
    return;
  }
  if (!gate_open_) {
    if (!keyframe) return;
    gate_open_ = true;
    // The first keyframe of the file at 0; that of a later connection one
    // frame after the latest frame written.
    const gint64 target = any_frame_ ? last_pts_ + static_cast<gint64>(FrameDuration()) : 0;
    offset_ = target - static_cast<gint64>(pts);
    gate_pts_ = target;
  }
  const gint64 out_pts = static_cast<gint64>(pts) + offset_;
  // Frames shown before the keyframe that opened the gate (leading B-frames
  // of an open GOP) refer to what was not recorded.
  if (out_pts < gate_pts_) return;
  GstBuffer* out = gst_buffer_copy(buffer);  // shares the frame's memory
  GST_BUFFER_PTS(out) = static_cast<GstClockTime>(out_pts);
  const GstClockTime dts = GST_BUFFER_DTS(buffer);
  if (raw_timestamps_ && GST_CLOCK_TIME_IS_VALID(dts) && static_cast<gint64>(dts) + offset_ >= 0) {
    GST_BUFFER_DTS(out) = static_cast<GstClockTime>(static_cast<gint64>(dts) + offset_);
  } else {
    // The timestamper derives decoding times from the presentation times.
    GST_BUFFER_DTS(out) = raw_timestamps_ ? GST_BUFFER_PTS(out) : GST_CLOCK_TIME_NONE;
  }
  if (!any_frame_) first_pts_ = out_pts;
  any_frame_ = true;
  if (out_pts > last_pts_) last_pts_ = out_pts;
  ++frames_;
  if (!feed_) {
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), out);
    return;
  }
  pushed_pts_ = out_pts;
  MutexLock lock(batch_mutex_);
  if (feed_caps_pending_) {
    // The frames before new caps go with the caps they came with.
    PushBatch();
    PushPendingCaps();
  }
  if (batch_.empty()) batch_first_pts_ = out_pts;
  batch_.push_back(out);
  if (batch_.size() >= kBatchFrames || out_pts - batch_first_pts_ >= kBatchSpanNs) PushBatch();
}

void Mp4Writer::PushBatch() {
  for (GstBuffer* frame : batch_) gst_pad_push(feed_.get(), frame);
  batch_.clear();
}

bool Mp4Writer::DiskBehind() const {
  if (!feed_) return gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc_)) > kMaxQueuedBytes;
  if (!any_frame_) return false;
  // Frames reach the file in decoding order, a few frames behind their
  // presentation times at most; until the first one is in, the file's
  // opening frame counts.
  const gint64 in_file = file_pts_ >= 0 ? file_pts_.load() : first_pts_;
  return pushed_pts_ - in_file > kMaxBehindNs;
}

void Mp4Writer::PushPendingCaps() {
  if (!feed_caps_pending_) return;
  if (GstEvent* caps = TakePendingCaps()) gst_pad_push_event(feed_.get(), caps);
  if (segment_sent_) return;
  segment_sent_ = true;
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(feed_.get(), gst_event_new_segment(&segment));
}

GstEvent* Mp4Writer::TakePendingCaps() {
  MutexLock lock(feed_caps_mutex_);
  if (!feed_caps_pending_.exchange(false) || !feed_caps_) return nullptr;
  return gst_event_new_caps(feed_caps_.get());
}

void Mp4Writer::Finish() {
  {
    MutexLock lock(events_mutex_);
    detached_ = true;
  }
  if (finished_.exchange(true)) return;
  GstWorker::Instance().Post([self = shared_from_this()] {
    GstElement* pipeline = self->pipeline_.get();
    bool drained = false;
    if (self->started_ && !self->failed_) {
      if (self->feed_) {
        MutexLock lock(self->batch_mutex_);
        self->PushBatch();
        gst_pad_push_event(self->feed_.get(), gst_event_new_eos());
      } else {
        gst_app_src_end_of_stream(GST_APP_SRC(self->appsrc_));
      }
      const GstMessagePtr end = TakeMessage(gst_bus_timed_pop_filtered(
          BusOf(pipeline).get(), kDrainTimeout,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
      drained = end && GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_EOS;
      if (!drained)
        g_printerr("video: the recording %s did not finish in time\n", self->path_.c_str());
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (self->feed_) gst_pad_set_active(self->feed_.get(), FALSE);
    if (drained && self->written_) self->Compact();
    // Opened and closed before a keyframe came (a camera lost or a tile
    // closed first): never announced, unplayable, and as large as the room
    // reserved for its index.
    if (!self->keyframe_at_file_ && ::unlink(self->path_.c_str()) != 0 && errno != ENOENT)
      g_printerr("video: the empty recording %s stays: %s\n", self->path_.c_str(),
                 g_strerror(errno));
  });
}

void Mp4Writer::Compact() {
  // What is left of the room for the index goes, unless it is little beside
  // the recording (a copy of a long recording would cost more than it saves).
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path_, error);
  if (error) return;
  const uint64_t worth = std::max<uint64_t>(kMinCompactSaving, size / kCompactWhenWasteOver);
  const CompactResult result = CompactMp4(path_, worth);
  if (result.outcome == CompactResult::Outcome::kFailed ||
      result.outcome == CompactResult::Outcome::kNotOurLayout) {
    g_printerr("video: the recording %s keeps its reserved room: %s\n", path_.c_str(),
               result.reason.c_str());
  }
}

guint64 Mp4Writer::ReservedRemainingNs() const {
  guint64 remaining_ns = GST_CLOCK_TIME_NONE;
  if (mux_ != nullptr) g_object_get(mux_, "reserved-duration-remaining", &remaining_ns, nullptr);
  return remaining_ns;
}

void Mp4Writer::Report(bool failed, const std::string& reason) {
  MutexLock lock(events_mutex_);
  if (detached_) return;
  if (failed) {
    if (events_.failed) events_.failed(reason);
  } else if (events_.written) {
    events_.written();
  }
}

GstBusSyncReply Mp4Writer::OnBusMessage(GstBus*, GstMessage* message, gpointer self) {
  auto* writer = static_cast<Mp4Writer*>(self);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      if (!writer->failed_.exchange(true)) writer->Report(true, DescribeError(message));
      return GST_BUS_PASS;  // also ends the drain's wait
    case GST_MESSAGE_EOS:
      return GST_BUS_PASS;
    default:
      return DropBusMessage(message);
  }
}

GstPadProbeReturn Mp4Writer::OnFileBuffer(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto* writer = static_cast<Mp4Writer*>(self);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // How far the file has got, for the feed's bound on frames not yet in it.
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    const gint64 pts = static_cast<gint64>(GST_BUFFER_PTS(buffer));
    if (pts > writer->file_pts_) writer->file_pts_ = pts;
  }
  // The sink writes unbuffered: once the buffer after the first keyframe
  // arrives, the keyframe is on the disk.
  if (!writer->written_) {
    if (writer->keyframe_at_file_) {
      writer->written_ = true;
      writer->Report(false, {});
    } else if (GST_BUFFER_PTS_IS_VALID(buffer) &&
               !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
      writer->keyframe_at_file_ = true;
    }
  }
  // Lets the muxer's fsync requests through at most every few seconds.
  if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_SYNC_AFTER)) {
    const gint64 now = g_get_monotonic_time();
    if (writer->last_sync_us_ == 0 || now - writer->last_sync_us_ >= kDurableEveryUs) {
      writer->last_sync_us_ = now;
    } else {
      buffer = gst_buffer_make_writable(buffer);
      GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_SYNC_AFTER);
      GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace korvel
