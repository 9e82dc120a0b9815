#include "video/gst/range_export.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/file_io.h"
#include "platform/thread_failure.h"
#include "video/gst/gst_support.h"

namespace korvel {

const char* const RangeExport::kNoFramesReason = "Нет кадров в выбранном отрезке";

namespace {

using Outcome = RangeExportResult::Outcome;

// How often the export looks at its progress while it waits on the bus.
constexpr GstClockTime kPollNs = 100 * GST_MSECOND;
// The demuxer is asked to stop this far past the end mark: the copy itself
// ends at the first frame shown at or after the mark (decoding order), which
// the demuxer must still deliver when B-frames put it behind later ones.
constexpr gint64 kStopMarginNs = static_cast<gint64>(GST_SECOND);
// The structure name of the export's own bus messages.
constexpr char kMessageName[] = "korvel-range-export";

gint64 NsOf100ns(int64_t value) {
  constexpr int64_t kMax = std::numeric_limits<gint64>::max() / 200;  // room for the margin
  return static_cast<gint64>(std::clamp<int64_t>(value, 0, kMax)) * 100;
}

RangeExportResult Ended(Outcome outcome, std::string reason = {}) {
  RangeExportResult result;
  result.outcome = outcome;
  result.reason = std::move(reason);
  return result;
}

std::string ErrnoText(int error) { return g_strerror(error); }

// The file the export writes: created under a hidden temporary name beside
// the target, removed on destruction unless it was renamed over the target.
class TempFile {
 public:
  ~TempFile() {
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }

  bool Create(const std::string& target, std::string* why) {
    const std::filesystem::path where(target);
    const std::filesystem::path folder =
        where.has_parent_path() ? where.parent_path() : std::filesystem::path(".");
    std::string name = (folder / ("." + where.filename().string() + ".part-XXXXXX")).string();
    // Mode 0666 less the umask, as the target would get from a plain open.
    const int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      *why = "Не удалось создать файл в папке " + folder.string() + ": " + ErrnoText(errno);
      return false;
    }
    fd_ = std::make_unique<ScopedFd>(fd);
    path_ = std::move(name);
    return true;
  }

  // Flushes the file to the disk and renames it over `target`.
  bool Commit(const std::string& target, std::string* why) {
    if (::fsync(fd_->get()) != 0) {
      *why = "Не удалось записать файл " + target + ": " + ErrnoText(errno);
      return false;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      *why = "Не удалось сохранить файл " + target + ": " + ErrnoText(errno);
      return false;
    }
    kept_ = true;
    // The new name on the disk too; the file is complete either way.
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    ScopedFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<ScopedFd> fd_;  // kept open for the final fsync
  bool kept_ = false;
};

}  // namespace

// One run of the pipeline: the demuxer's video pad is held at its first data
// until the seek to the range is made, and a probe on it passes the range's
// frames and ends the stream at the cut.
class RangeExport::Copy {
 public:
  explicit Copy(RangeExport* owner) : owner_(owner) {
    gst_segment_init(&segment_, GST_FORMAT_TIME);
  }
  ~Copy() {
    owner_->SetBus(nullptr);
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }

  bool Build(const std::string& source, const std::string& temp, std::string* why);
  // Copies [start_ns, end_ns); kDone when the muxer has finished the file.
  RangeExportResult Run(gint64 start_ns, gint64 end_ns);

  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

 private:
  enum class Event { kReady, kEnded, kFailed, kCancelled };

  // Waits on the bus for the video pad to be held (kReady) or the stream's
  // end, reporting progress meanwhile.
  Event Wait(bool copying);
  void Post(const char* what);
  // An error message as the operator's reason: writing the file or reading the recording.
  std::string Describe(GstMessage* error) const;
  void ReportProgress();
  // Streaming thread: whether `frame` goes into the file.
  bool Take(GstPad* pad, GstBuffer* frame);

  static void OnPadAdded(GstElement* demux, GstPad* pad, gpointer self);
  static void OnNoMorePads(GstElement* demux, gpointer self);
  static GstPadProbeReturn OnHeld(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn OnData(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  RangeExport* const owner_;
  GObjectRef<GstElement> pipeline_;
  GstElement* mux_ = nullptr;   // owned by pipeline_
  GstElement* sink_ = nullptr;  // owned by pipeline_
  std::string reason_;          // of kFailed, by the export's thread
  int reported_permille_ = -1;  // export's thread

  // Set on the demuxer's thread when it adds the pad, used by the export's.
  Mutex pad_mutex_;
  GObjectRef<GstPad> video_pad_ KORVEL_GUARDED_BY(pad_mutex_);
  gulong hold_probe_ KORVEL_GUARDED_BY(pad_mutex_) = 0;
  std::atomic<bool> held_{false};

  // The range in the stream's time: set before the pad is let go, read by
  // the demuxer's thread after.
  std::atomic<gint64> end_ns_{0};
  std::atomic<gint64> span_ns_{1};  // from the keyframe to the end, for the progress
  std::atomic<int> permille_{0};

  // The demuxer's thread; read by the export's thread once the pipeline has
  // stopped.
  GstSegment segment_;
  bool started_ = false;          // a keyframe opened the copy
  bool cut_ = false;              // the stream ended at the cut
  GstClockTime key_pts_ = 0;      // the first keyframe's, in the file's media time
  GstClockTime key_time_ns_ = 0;  // the same in the stream's time
  GstClockTime end_pts_ = 0;      // where the latest frame shown ends, media time
  int64_t frames_ = 0;
};

bool RangeExport::Copy::Build(const std::string& source, const std::string& temp,
                              std::string* why) {
  const std::vector<GstElement*> chain =
      MakeElements({{"filesrc"}, {"qtdemux"}, {"mp4mux"}, {"filesink"}});
  if (chain.empty()) {
    *why = "Нет модулей GStreamer для сохранения отрезка (qtdemux, mp4mux)";
    return false;
  }
  pipeline_.Reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("range-export"))));
  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline_.get()), e);
  GstElement* demux = chain[1];
  mux_ = chain[2];
  sink_ = chain[3];
  g_object_set(chain[0], "location", source.c_str(), nullptr);
  // No clock to wait on and no preroll: the file is written as fast as it is read.
  g_object_set(sink_, "location", temp.c_str(), "sync", FALSE, "async", FALSE, nullptr);
  if (!gst_element_link(chain[0], demux) || !gst_element_link(mux_, sink_)) {
    *why = "Не удалось собрать конвейер GStreamer";
    return false;
  }
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), this);
  g_signal_connect(demux, "no-more-pads", G_CALLBACK(OnNoMorePads), this);
  owner_->SetBus(BusOf(pipeline_.get()).get());
  return true;
}

void RangeExport::Copy::OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
  auto* copy = static_cast<Copy*>(self);
  const CapsHolder caps = PadCaps(pad);
  if (!caps || gst_caps_get_size(caps.get()) == 0) return;
  const char* media = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
  const char* parser_name = g_str_equal(media, "video/x-h264")   ? "h264parse"
                            : g_str_equal(media, "video/x-h265") ? "h265parse"
                                                                 : nullptr;
  MutexLock lock(copy->pad_mutex_);
  // Only the first H.264/H.265 track is copied; other pads stay unlinked.
  if (parser_name == nullptr || copy->video_pad_) return;
  GstElement* parser = MakeElement(parser_name);
  if (parser == nullptr) return;
  gst_bin_add(GST_BIN(copy->pipeline_.get()), parser);
  if (!gst_element_link(parser, copy->mux_) ||
      gst_pad_link(pad, StaticPad(parser, "sink").get()) != GST_PAD_LINK_OK) {
    return;  // no video pad: OnNoMorePads says so
  }
  gst_element_sync_state_with_parent(parser);
  copy->video_pad_.Reset(GST_PAD(gst_object_ref(pad)));
  copy->hold_probe_ =
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, OnHeld, copy, nullptr);
  gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      OnData, copy, nullptr);
}

void RangeExport::Copy::OnNoMorePads(GstElement*, gpointer self) {
  auto* copy = static_cast<Copy*>(self);
  bool any = false;
  {
    MutexLock lock(copy->pad_mutex_);
    any = static_cast<bool>(copy->video_pad_);
  }
  if (!any) copy->Post("no-video");
}

GstPadProbeReturn RangeExport::Copy::OnHeld(GstPad*, GstPadProbeInfo*, gpointer self) {
  auto* copy = static_cast<Copy*>(self);
  if (!copy->held_.exchange(true)) copy->Post("ready");
  return GST_PAD_PROBE_OK;  // stays held until the probe is removed
}

GstPadProbeReturn RangeExport::Copy::OnData(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
  auto* copy = static_cast<Copy*>(self);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) == 0) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment->format == GST_FORMAT_TIME) gst_segment_copy_into(segment, &copy->segment_);
    }
    return GST_PAD_PROBE_OK;
  }
  return copy->Take(pad, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

bool RangeExport::Copy::Take(GstPad* pad, GstBuffer* frame) {
  if (cut_) return false;
  const GstClockTime pts = GST_BUFFER_PTS(frame);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) return false;
  const GstClockTime time = gst_segment_to_stream_time(&segment_, GST_FORMAT_TIME, pts);
  if (!started_) {
    // The copy opens at a keyframe inside the segment; the frames before it
    // cannot be decoded.
    if (GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_DELTA_UNIT) ||
        !GST_CLOCK_TIME_IS_VALID(time)) {
      return false;
    }
    if (static_cast<gint64>(time) < end_ns_) {
      started_ = true;
      key_pts_ = pts;
      key_time_ns_ = time;
      end_pts_ = pts;
      span_ns_ = std::max<gint64>(1, end_ns_ - static_cast<gint64>(time));
    }
  }
  // Shown before the opening keyframe: an open GOP's leading frames, which
  // refer to what is not copied.
  if (started_ && pts < key_pts_) return false;
  if (!started_ || !GST_CLOCK_TIME_IS_VALID(time) || static_cast<gint64>(time) >= end_ns_) {
    // The cut: this frame and every later one stay out, also B-frames shown
    // before the mark that refer to this one.
    cut_ = true;
    const GObjectRef<GstPad> peer(gst_pad_get_peer(pad));
    if (peer) gst_pad_send_event(peer.get(), gst_event_new_eos());
    return false;
  }
  const GstClockTime duration = GST_BUFFER_DURATION(frame);
  end_pts_ = std::max(end_pts_, pts + (GST_CLOCK_TIME_IS_VALID(duration) ? duration : 0));
  ++frames_;
  const gint64 done_ns = static_cast<gint64>(time - key_time_ns_);
  permille_ = static_cast<int>(std::min<gint64>(999, done_ns * 1000 / span_ns_));
  return true;
}

std::string RangeExport::Copy::Describe(GstMessage* error) const {
  const bool writing =
      GST_MESSAGE_SRC(error) == GST_OBJECT(sink_) || GST_MESSAGE_SRC(error) == GST_OBJECT(mux_);
  return (writing ? "Не удалось записать файл: " : "Не удалось прочитать запись: ") +
         DescribeError(error);
}

void RangeExport::Copy::Post(const char* what) {
  GstStructure* s = gst_structure_new(kMessageName, "what", G_TYPE_STRING, what, nullptr);
  gst_element_post_message(pipeline_.get(), gst_message_new_application(nullptr, s));
}

void RangeExport::Copy::ReportProgress() {
  const int permille = permille_;
  if (permille <= reported_permille_ || !owner_->request_.progress) return;
  reported_permille_ = permille;
  owner_->request_.progress(permille);
}

RangeExport::Copy::Event RangeExport::Copy::Wait(bool copying) {
  const GObjectRef<GstBus> bus = BusOf(pipeline_.get());
  for (;;) {
    if (owner_->cancelled_) return Event::kCancelled;
    if (copying) ReportProgress();
    const GstMessagePtr message = TakeMessage(
        gst_bus_timed_pop_filtered(bus.get(), kPollNs,
                                   static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                                               GST_MESSAGE_APPLICATION)));
    if (!message) continue;
    GstMessage* m = message.get();
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      reason_ = Describe(m);
      return Event::kFailed;
    }
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
      if (copying) return Event::kEnded;
      // The stream ended before its video pad was held: nothing to copy.
      reason_ = kNoFramesReason;
      return Event::kFailed;
    }
    const GstStructure* s = gst_message_get_structure(m);
    if (s == nullptr || !gst_structure_has_name(s, kMessageName)) continue;
    const char* what = gst_structure_get_string(s, "what");
    if (g_strcmp0(what, "ready") == 0 && !copying) return Event::kReady;
    if (g_strcmp0(what, "no-video") == 0) {
      reason_ = "В записи нет видео H.264 или H.265";
      return Event::kFailed;
    }
    // "wake": Cancel, looked at on the next turn.
  }
}

RangeExportResult RangeExport::Copy::Run(gint64 start_ns, gint64 end_ns) {
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The element that failed has normally said why on the bus.
    const GstMessagePtr error =
        TakeMessage(gst_bus_pop_filtered(BusOf(pipeline_.get()).get(), GST_MESSAGE_ERROR));
    return Ended(Outcome::kFailed, error ? Describe(error.get()) : "Не удалось открыть файлы");
  }
  switch (Wait(false)) {
    case Event::kReady:
      break;
    case Event::kCancelled:
      return Ended(Outcome::kCancelled);
    default:
      return Ended(Outcome::kFailed, reason_);
  }
  GObjectRef<GstPad> pad;
  gulong hold = 0;
  {
    MutexLock lock(pad_mutex_);
    pad.Reset(GST_PAD(gst_object_ref(video_pad_.get())));
    hold = hold_probe_;
  }
  // What the index covers (of a recording still being written, what is on
  // the disk): a range past it is clamped to it.
  gint64 duration_ns = -1;
  if (gst_pad_query_duration(pad.get(), GST_FORMAT_TIME, &duration_ns) && duration_ns > 0) {
    end_ns = std::min(end_ns, duration_ns);
  }
  if (start_ns >= end_ns) return Ended(Outcome::kFailed, kNoFramesReason);
  end_ns_ = end_ns;
  span_ns_ = std::max<gint64>(1, end_ns - start_ns);
  // The copy starts at the keyframe at or before the start; the demuxer
  // stops a little past the end, where the probe has cut the stream.
  const gboolean seeked = gst_pad_send_event(
      pad.get(),
      gst_event_new_seek(1.0, GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                                   GST_SEEK_FLAG_SNAP_BEFORE),
                         GST_SEEK_TYPE_SET, start_ns, GST_SEEK_TYPE_SET, end_ns + kStopMarginNs));
  gst_pad_remove_probe(pad.get(), hold);
  if (!seeked) return Ended(Outcome::kFailed, "Не удалось перейти к началу отрезка в записи");
  if (owner_->request_.progress) {
    reported_permille_ = 0;
    owner_->request_.progress(0);
  }
  const Event end = Wait(true);
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  if (end == Event::kCancelled) return Ended(Outcome::kCancelled);
  if (end != Event::kEnded) return Ended(Outcome::kFailed, reason_);
  if (frames_ == 0) return Ended(Outcome::kFailed, kNoFramesReason);
  RangeExportResult result = Ended(Outcome::kDone);
  result.first_frame_100ns = static_cast<int64_t>(key_time_ns_ / 100);
  result.duration_100ns = static_cast<int64_t>((end_pts_ - key_pts_) / 100);
  result.frames = frames_;
  return result;
}

RangeExport::RangeExport(Request request) : request_(std::move(request)) {}

std::unique_ptr<RangeExport> RangeExport::Start(
    std::string source, std::string target, int64_t start_100ns, int64_t end_100ns,
    std::function<void(int permille)> progress,
    std::function<void(const RangeExportResult&)> done) {
  std::unique_ptr<RangeExport> job(
      new RangeExport(Request{std::move(source), std::move(target), start_100ns, end_100ns,
                              std::move(progress), std::move(done)}));
  try {
    job->thread_ = std::thread([raw = job.get()] { raw->Run(); });
  } catch (const std::system_error&) {
    return nullptr;  // no thread: nothing started, done is not called
  }
  return job;
}

RangeExport::~RangeExport() {
  Cancel();
  if (thread_.joinable()) thread_.join();
  SetBus(nullptr);
}

void RangeExport::Cancel() {
  cancelled_ = true;
  MutexLock lock(bus_mutex_);
  if (bus_ == nullptr) return;
  GstStructure* s = gst_structure_new(kMessageName, "what", G_TYPE_STRING, "wake", nullptr);
  gst_bus_post(bus_, gst_message_new_application(nullptr, s));
}

void RangeExport::SetBus(GstBus* bus) {
  MutexLock lock(bus_mutex_);
  if (bus_ != nullptr) gst_object_unref(bus_);
  bus_ = bus != nullptr ? GST_BUS(gst_object_ref(bus)) : nullptr;
}

void RangeExport::Run() {
  pthread_setname_np(pthread_self(), "range-export");
  RangeExportResult result;
  try {
    result = Export();
  } catch (...) {
    // The thread's one catch (platform/thread_failure.h): the export fails;
    // its temporary file went with the unwinding.
    result = Ended(Outcome::kFailed, "Ошибка при сохранении отрезка: " + CurrentFailureText());
  }
  if (!request_.done) return;
  try {
    request_.done(result);
  } catch (...) {
    std::fprintf(stderr, "video: the export's report failed: %s\n", CurrentFailureText().c_str());
  }
}

RangeExportResult RangeExport::Export() {
  const Request& r = request_;
  if (r.end_100ns <= r.start_100ns || r.end_100ns <= 0) {
    return Ended(Outcome::kFailed, "Пустой отрезок: конец не позже начала");
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(r.source, error)) {
    return Ended(Outcome::kFailed, "Не удалось прочитать запись " + r.source + ": " +
                                       (error ? error.message() : "это не файл"));
  }
  // The recording itself must not be replaced by a part of it.
  if (std::filesystem::equivalent(r.source, r.target, error)) {
    return Ended(Outcome::kFailed, "Отрезок нельзя сохранить поверх самой записи");
  }
  if (cancelled_) return Ended(Outcome::kCancelled);
  EnsureGstreamer();
  TempFile temp;
  std::string why;
  if (!temp.Create(r.target, &why)) return Ended(Outcome::kFailed, why);
  RangeExportResult result;
  {
    Copy copy(this);
    if (!copy.Build(r.source, temp.path(), &why)) return Ended(Outcome::kFailed, why);
    result = copy.Run(NsOf100ns(r.start_100ns), NsOf100ns(r.end_100ns));
  }
  if (result.outcome != Outcome::kDone) return result;
  if (cancelled_) return Ended(Outcome::kCancelled);
  if (!temp.Commit(r.target, &why)) return Ended(Outcome::kFailed, why);
  if (r.progress) r.progress(1000);
  return result;
}

}  // namespace korvel
