// LiveSession: one opening of a live camera stream (RTSP or HTTP MJPEG),
// shown in a tile and optionally recorded to MP4.
//
// Display pipeline, built once per session:
//
//   [source bin, one of:
//      RTSP, H.264/H.265 over TCP (the program's own receiver, RtspTcpSource):
//        rtsp_tcp_source -> h26Xparse -> stream check
//      RTSP over UDP, over TLS, or video the own receiver cannot take
//      (GStreamer's RTSP source):
//        rtspsrc -> rtph26Xdepay -> capsfilter (whole access units) -> h26Xparse
//          -> stream check
//        rtspsrc -> stream check -> parsebin           (other codecs)
//      HTTP MJPEG:
//        souphttpsrc -> stream check -> parsebin]
//     --> [display gate] queue -> decodebin (one decoding thread) -> videoscale
//     -> videoconvert -> BGRx -> appsink
//
// The display gate in front of the queue decides which frames the decoder
// gets (DisplayDropPolicy): all of them while it keeps up; when it falls
// behind, frames nothing refers to, then the rest of a run up to the next
// keyframe, so that every picture shown decodes from whole references.
//
// The recording has a pipeline of its own (Recorder, Mp4Writer), fed with
// the parsed frames at the display queue's input, so that a disk fault never
// touches the picture. The source bin is the only part replaced on a
// reconnection; its loss is an error inside it, the end of its stream, or
// no data through its stream check for the stream timeout. A connection
// whose stream has another format than the first one rebuilds the display
// pipeline, and the recording goes on in the next file.
//
// RTSP runs over TCP first, through the program's own receiver (a camera
// that goes away ends the stream at once); video that is neither H.264 nor
// H.265 goes to GStreamer's RTSP source over TCP, and rtsps:// addresses go
// to it from the start. A camera that refuses TCP, or sets up no stream over
// it, is asked for UDP (GStreamer's RTSP source), and what worked is
// remembered for the camera's later connections (AfterSetupFailure). The
// address's user and password go to the source as properties; every text
// this class emits shows the address with its password masked.
//
// Threads: constructed, driven and destroyed on the GUI thread; nothing here
// waits for a camera or a disk (pipelines are stopped on the GstWorker).
// GStreamer's threads only hand over to the GUI thread through `shared_`.
#pragma once

#include <gst/gst.h>

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ref.h"
#include "video/decode/display_drop_policy.h"
#include "video/decode/non_reference_frames.h"
#include "video/gst/decoded_frame_tap.h"
#include "video/gst/frame_slot.h"
#include "video/gst/gst_support.h"
#include "video/gst/gui_anchor.h"
#include "video/gst/paint_stats.h"
#include "video/gst/reconnect_backoff.h"
#include "video/gst/recorder.h"
#include "video/gst/stream_failure_error.h"

namespace korvel {

class LiveSession : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString url;
    int stream_timeout_ms = 10000;
    QString record_file;  // empty: preview only
    QSize frame_size{320, 240};
    // Tests: every decoded frame holds up its decoder this much longer.
    int decode_delay_us = 0;
  };

  LiveSession(Options options, FrameSlot* frames, QObject* parent = nullptr);
  // Stops like Stop().
  ~LiveSession() override;

  void Start();
  // Ends the session at once: the recording (if any) is drained into its
  // file and the pipelines are stopped in the background.
  void Stop();
  // Stops like Stop(), and from now on hands nothing to the GUI thread or
  // the frame slot: the session may then be deleted later (deleteLater),
  // also from inside one of its own signals.
  void Abandon();
  void SetFrameSize(QSize size);
  // False while the tile cannot be seen (hidden behind the archive view):
  // frames are not decoded; the recording and the live state go on. Back
  // on, the picture returns at the next keyframe.
  void SetDisplayActive(bool active);
  // The file recorded into now; empty when not recording.
  QString RecordingFile() const;
  // The last decoded picture at its own resolution; null when none yet.
  QImage DecodedFrame() const { return shared_->tap->Image(); }
  bool IsLive() const { return live_; }
  // False when Start() could not build the pipeline (or after Stop()).
  bool IsRunning() const { return static_cast<bool>(pipeline_); }

 signals:
  // A new frame is in the FrameSlot.
  void frameArrived();
  // The first frame of the session.
  void firstFrame();
  // A connection failed before it delivered a frame (it is retried by
  // itself); not sent for a transport switch.
  void connectFailed(const QString& reason);
  // The recording into `file` has begun (its first keyframe is on the disk).
  void recordingStarted(const QString& file);
  // A stream that delivered frames is lost / delivers frames again.
  void streamLost(const QString& reason);
  void streamBack();
  void logText(const QString& text);

 private:
  // What GStreamer's threads may reach; it outlives the session as long as a
  // callback still holds it.
  struct Shared {
    Shared(LiveSession* session, FrameSlot* frames) : anchor(session), frames(frames) {}
    GuiAnchor<LiveSession> anchor;
    FrameSlot* frames;  // used under the anchor only
    std::atomic<unsigned> pipeline_generation{0};
    std::atomic<unsigned> source_generation{0};
    std::atomic<bool> frame_pending{false};
    std::atomic<bool> awaiting_frame{false};  // this connection has shown no frame yet
    std::atomic<bool> display_active{true};   // the tile can be seen: frames are decoded
    std::atomic<bool> display_resync{false};  // streaming thread: wait for a keyframe
    std::atomic<gint64> last_data_us{0};      // monotonic time data last passed the check
    DisplayDropPolicy drop_policy;
    // The last decoded picture, unscaled, for snapshots.
    std::shared_ptr<DecodedFrameTap> tap = std::make_shared<DecodedFrameTap>();
    ArrivalLedger arrivals;  // noted for the benchmark's paint delays only
    // The decoded picture's size (0 until known) and the tile's.
    std::atomic<int> picture_width{0};
    std::atomic<int> picture_height{0};
    std::atomic<int> tile_width{0};
    std::atomic<int> tile_height{0};
    // Which of the recognisers below applies to the stream (0: none, the
    // stream is not an H.264/H.265 byte stream).
    std::atomic<int> non_reference_codec{0};
    NonReferenceFrames h264_frames{NonReferenceFrames::Codec::kH264};
    NonReferenceFrames h265_frames{NonReferenceFrames::Codec::kH265};
  };

  bool BuildPipeline();
  void TearDownPipeline();
  // The display pipeline and the connection start over (another decoder, a
  // stream of another format); the recording goes on.
  void RebuildDisplay();
  // The scaler's method for the decoded picture's and the tile's sizes: the
  // cheapest one to shrink (a wall of many tiles), a smooth one to enlarge
  // (a small second stream in a large tile). Any thread.
  static void ChooseScaling(Shared* shared, GstElement* scaler);
  bool ConnectSource();
  void DropSource();
  void ScheduleReconnect(const QString& reason);
  void StartRecorder(Mp4Writer::Codec codec, GstCaps* caps);
  // `text` with the camera's password masked.
  QString Masked(const QString& text) const;

  // GUI-thread halves of streaming-thread events.
  void OnSourceError(unsigned pipeline_generation, unsigned source_generation, const QString& text,
                     StreamFailure failure, const QString& failed_decoder);
  void OnDecoderChosen(const QString& factory);
  void OnSourcePad(GstPad* pad, GstCaps* caps, gulong block_probe, unsigned source_generation);
  void OnSourceEnded(unsigned source_generation, const QString& reason, StreamFailure failure);
  void OnFrame();
  // Fails the connection when no data passed its check for the stream timeout.
  void CheckStall();
  // A frame of the camera arrived (shown or not).
  void OnStreamFrame();

  // Streaming-thread callbacks (user data: Shared*).
  static GstBusSyncReply BusSyncHandler(GstBus* bus, GstMessage* message, gpointer shared);
  static void OnRtspPadAdded(GstElement* src, GstPad* pad, gpointer shared);
  static void OnRtspNewManager(GstElement* src, GstElement* manager, gpointer);
  static gboolean OnRtspSelectStream(GstElement* src, guint num, GstCaps* caps, gpointer shared);
  static void OnParsebinPadAdded(GstElement* parsebin, GstPad* pad, gpointer shared);
  // Fails the connection whose stream `element` could not link (streaming thread).
  static void FailLink(GstElement* element);
  // Blocks the source bin's stream pad and hands it to OnSourcePad.
  static void HandOverSourcePad(Shared* shared, GstObject* bin, GstPad* pad);
  static GstPadProbeReturn SourceEventProbe(GstPad* pad, GstPadProbeInfo* info, gpointer shared);
  // Notes in `shared` the moment each buffer passes `pad`.
  static void WatchStream(const std::shared_ptr<Shared>& shared, GstPad* pad);
  static GstFlowReturn OnNewSample(GstElement* appsink, gpointer shared);
  // Drops the frames of a tile that cannot be seen before they are decoded.
  static GstPadProbeReturn DisplayGateProbe(GstPad* pad, GstPadProbeInfo* info, gpointer shared);

  // Tells the display's drop policy of every buffer that passes `pad`,
  // after `delay_us` (a test's slow decoder).
  void AddPolicyProbe(GstPad* pad, void (DisplayDropPolicy::*note)(int64_t), int delay_us = 0);
  // Connects `callback` to `signal` of `instance`; its user data holds a
  // reference to `shared` for as long as the connection lasts.
  static void ConnectShared(const std::shared_ptr<Shared>& shared, gpointer instance,
                            const char* signal, GCallback callback);

  Options options_;
  std::shared_ptr<Shared> shared_;

  GObjectRef<GstElement> pipeline_;
  GstElement* display_queue_ = nullptr;  // owned by pipeline_
  GstElement* frame_caps_ = nullptr;     // owned by pipeline_
  GstElement* scaler_ = nullptr;         // owned by pipeline_
  GstElement* source_bin_ = nullptr;     // owned by pipeline_; null between connections
  GstPad* source_pad_ = nullptr;         // source_bin_'s ghost pad once linked (owned by it)
  gulong source_event_probe_ = 0;
  CapsHolder first_caps_;  // format of the first connection
  Mp4Writer::Codec codec_ = Mp4Writer::Codec::kOther;

  // Decoder factories that failed in this session (a hardware decoder that
  // cannot take the stream): the display pipeline is built again without.
  std::vector<std::string> failed_decoders_;

  std::unique_ptr<Recorder> recorder_;
  QString recording_started_early_;  // announced before the first frame was shown

  TransportChoice transport_;  // TCP first; UDP where the camera needs it
  bool connected_ = false;     // this connection delivered a frame
  bool ever_live_ = false;     // the session delivered a frame
  bool live_ = false;
  ReconnectBackoff backoff_;
  QTimer reconnect_timer_;
  QTimer stall_timer_;
};

}  // namespace korvel
