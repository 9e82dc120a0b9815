// fakecam over loopback, read with plain GStreamer: every kind of camera
// serves what it says (codec, size, audio first, B-frames of a file as
// stored, transports, credentials), the stream ends when the camera is
// stopped and comes back when it is started, and a refusing camera's port
// refuses connections. A camera's second stream is served at its own size
// on a second mount, and stops and starts alone; its keys are checked.
#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gobject_ref.h"
#include "tests/video/video_test_support.h"
#include "video/gst/gst_support.h"

namespace korvel {
namespace {

using test::Fakecam;

// How a test reads a camera: rtspsrc's lower transports, the video chain up
// to raw pictures and, when the audio is read too, its chain. The profile is
// read from the element named "parse".
struct ReadAs {
  const char* protocols = "tcp";
  const char* video = "rtph264depay ! h264parse name=parse ! avdec_h264";
  const char* audio = nullptr;  // nullptr: the audio stream is not set up
};

constexpr char kH265[] = "rtph265depay ! h265parse name=parse ! avdec_h265";
constexpr char kJpeg[] = "rtpjpegdepay ! jpegdec";
// H.264, H.265 and JPEG over RTP all count time in 90 kHz ticks.
constexpr double kVideoTicksPerS = 90000;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// rtspsrc -> video chain -> appsink (and audio chain -> appsink), the
// address set as a property. Watches the video's RTP timestamps as sent.
class Reader {
 public:
  explicit Reader(const QString& url, ReadAs how = {}) {
    EnsureGstreamer();
    pipeline_.Reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* src = gst_element_factory_make("rtspsrc", nullptr);
    g_object_set(src, "location", url.toUtf8().constData(), "latency", 100, nullptr);
    gst_util_set_object_arg(G_OBJECT(src), "protocols", how.protocols);
    gst_bin_add(GST_BIN(pipeline_.get()), src);
    video_ = AddBranch(std::string(how.video) +
                       " ! appsink name=sink sync=false max-buffers=4 drop=true");
    if (how.audio != nullptr) {
      audio_ = AddBranch(std::string(how.audio) +
                         " ! appsink name=audio sync=false max-buffers=4 drop=true");
    }
    g_signal_connect(src, "select-stream", G_CALLBACK(OnSelectStream), this);
    g_signal_connect(src, "pad-added", G_CALLBACK(OnPadAdded), this);
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink");
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  }
  ~Reader() {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    gst_object_unref(sink_);
  }
  // Pulls frames until `count` arrived; false when the stream ends first or
  // nothing comes for 20 s (a bound for a loaded machine, not a speed).
  bool Frames(int count) { return Pull(sink_, count); }
  bool AudioArrives() {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "audio");
    const bool arrived = sink != nullptr && Pull(sink, 5);
    if (sink != nullptr) gst_object_unref(sink);
    return arrived;
  }
  // True when the stream has ended (end of stream or an error) within 30 s.
  // Frames still queued are taken first: the sink holds the end of stream
  // back until they are.
  bool Ends() {
    GstBus* bus = gst_element_get_bus(pipeline_.get());
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      if (GstSample* sample =
              gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 100 * GST_MSECOND)) {
        gst_sample_unref(sample);
      }
      ended = gst_app_sink_is_eos(GST_APP_SINK(sink_));
      if (GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_unref(error);
        ended = true;
      }
    }
    gst_object_unref(bus);
    return ended;
  }
  // The error the pipeline posts within 30 s, or null.
  ErrorPtr Error() {
    GstBus* bus = gst_element_get_bus(pipeline_.get());
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (message == nullptr) return nullptr;
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    gst_message_unref(message);
    return ErrorPtr(error);
  }
  // The media of the SDP's first stream ("audio", "video").
  std::string FirstStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_stream_;
  }
  QSize PictureSize() const { return picture_size_; }
  // The profile the parser found in the video ("" without a parser).
  std::string Profile() const {
    std::string profile;
    GstElement* parse = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "parse");
    if (parse == nullptr) return profile;
    GstPad* pad = gst_element_get_static_pad(parse, "src");
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
      if (const char* value = gst_structure_get_string(gst_caps_get_structure(caps, 0), "profile"))
        profile = value;
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    gst_object_unref(parse);
    return profile;
  }
  // From the first video packet to the latest one in presentation time, and
  // the furthest a packet went back behind the latest before it: B-frames
  // are sent after the later picture they refer to.
  double RtpSpanS() const { return rtp_span_ticks_ / kVideoTicksPerS; }
  double RtpWorstBackstepS() const { return rtp_backstep_ticks_ / kVideoTicksPerS; }

 private:
  GstElement* AddBranch(const std::string& description) {
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline_.get()), bin);
    return bin;
  }
  static gboolean OnSelectStream(GstElement*, guint num, GstCaps* caps, gpointer self) {
    auto* reader = static_cast<Reader*>(self);
    const std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    if (num == 0) {
      std::lock_guard<std::mutex> lock(reader->mutex_);
      reader->first_stream_ = media;
    }
    return media == "video" || (media == "audio" && reader->audio_ != nullptr);
  }
  static void OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
    auto* reader = static_cast<Reader*>(self);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) return;
    const std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    gst_caps_unref(caps);
    GstElement* branch = media == "video"   ? reader->video_
                         : media == "audio" ? reader->audio_
                                            : nullptr;
    if (branch == nullptr) return;
    if (media == "video")
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnRtpPacket, reader, nullptr);
    GstPad* sink_pad = gst_element_get_static_pad(branch, "sink");
    if (!gst_pad_is_linked(sink_pad)) gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
  }
  static GstPadProbeReturn OnRtpPacket(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* reader = static_cast<Reader*>(self);
    guint8 header[8];
    if (gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), 0, header, sizeof header) !=
        sizeof header) {
      return GST_PAD_PROBE_OK;
    }
    const uint32_t ticks = (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) |
                           (uint32_t{header[6]} << 8) | header[7];
    // Differences of 32-bit timestamps, so a wrap-around does no harm.
    if (!reader->rtp_started_) {
      reader->rtp_started_ = true;
      reader->rtp_latest_ = ticks;
    }
    const auto ahead = static_cast<int32_t>(ticks - reader->rtp_latest_);
    if (ahead > 0) {
      reader->rtp_latest_ = ticks;
      reader->rtp_span_ticks_ += ahead;
    } else {
      reader->rtp_backstep_ticks_ = std::max<int64_t>(reader->rtp_backstep_ticks_, -int64_t{ahead});
    }
    return GST_PAD_PROBE_OK;
  }
  bool Pull(GstElement* sink, int count) {
    for (int i = 0; i < count; ++i) {
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
      if (sample == nullptr) return false;
      if (sink == sink_) {
        const GstStructure* picture = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0;
        int height = 0;
        gst_structure_get_int(picture, "width", &width);
        gst_structure_get_int(picture, "height", &height);
        picture_size_ = QSize(width, height);
      }
      gst_sample_unref(sample);
    }
    return true;
  }

  GObjectRef<GstElement> pipeline_;
  GstElement* video_ = nullptr;  // owned by pipeline_
  GstElement* audio_ = nullptr;  // owned by pipeline_, null when not read
  GstElement* sink_ = nullptr;
  QSize picture_size_;
  std::mutex mutex_;
  std::string first_stream_;
  // Written by the RTP probe on one streaming thread; read after frames came.
  std::atomic<int64_t> rtp_span_ticks_{0};
  std::atomic<int64_t> rtp_backstep_ticks_{0};
  bool rtp_started_ = false;
  uint32_t rtp_latest_ = 0;
};

bool PortAccepts(const QString& url) {
  const QUrl parsed(url);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(parsed.port()));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(FakecamTest, StreamEndsWhenStoppedAndComesBackWhenStarted) {
  Fakecam cams(2);
  ASSERT_TRUE(cams.Ready());
  Reader first(cams.Url(0));
  ASSERT_TRUE(first.Frames(10));
  Reader other(cams.Url(1));
  ASSERT_TRUE(other.Frames(5));

  ASSERT_TRUE(cams.Command("stop cam0"));
  EXPECT_TRUE(first.Ends());
  EXPECT_TRUE(other.Frames(5)) << "stopping one camera leaves the others running";
  EXPECT_TRUE(PortAccepts(cams.Url(0))) << "a stopped camera's port stays open";

  ASSERT_TRUE(cams.Command("start cam0"));
  Reader again(cams.Url(0));
  EXPECT_TRUE(again.Frames(10));
}

TEST(FakecamTest, RefusingCameraClosesItsPortUntilStarted) {
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  EXPECT_TRUE(PortAccepts(cams.Url(0)));
  ASSERT_TRUE(cams.Command("refuse cam0"));
  EXPECT_FALSE(PortAccepts(cams.Url(0)));
  ASSERT_TRUE(cams.Command("start cam0"));
  EXPECT_TRUE(PortAccepts(cams.Url(0)));
  Reader reader(cams.Url(0));
  EXPECT_TRUE(reader.Frames(5));
}

TEST(FakecamTest, UnknownCameraAndCommandAreErrors) {
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  EXPECT_FALSE(cams.Command("stop nosuch"));
  EXPECT_FALSE(cams.Command("explode cam0"));
  EXPECT_FALSE(cams.Command("stop cam0/sub")) << "cam0 has no second stream";
  EXPECT_TRUE(cams.Command("list"));
}

// "camN=PORT" on a free port, then the camera's options.
QString CameraArg(int index, const QString& options) {
  const QString head = QString("cam%1=%2").arg(index).arg(test::FreePort());
  return options.isEmpty() ? head : head + "," + options;
}

TEST(FakecamTest, EveryKindOfCameraServesWhatItSays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString h264 = dir.filePath("bframes.h264.mp4");
  const QString h265 = dir.filePath("bframes.h265.mp4");
  ASSERT_TRUE(test::MakeTestClip(h264, "h264", 256, 144, 25, 2, /*bframes=*/true));
  ASSERT_TRUE(test::MakeTestClip(h265, "h265", 256, 144, 25, 2, /*bframes=*/true));
  ASSERT_TRUE(test::HasBFrames(h264) && test::HasBFrames(h265));

  struct Kind {
    const char* name;
    QString options;
    ReadAs read;
    int width;  // of the decoded picture
    int height;
    const char* profile;  // as the parser found it; "" for JPEG
    bool bframes;         // sent after the pictures they refer to
  };
  const char* h264_chain = ReadAs{}.video;
  const Kind kinds[] = {
      {"h264", "", {}, 320, 240, "constrained-baseline", false},
      {"h265 of its own size",
       "codec=h265,size=176x144,fps=10",
       {"tcp", kH265},
       176,
       144,
       "main",
       false},
      {"jpeg", "codec=jpeg", {"tcp", kJpeg}, 320, 240, "", false},
      {"udp only, over udp", "transport=udp", {"udp"}, 320, 240, "constrained-baseline", false},
      {"tcp only, udp tried first",
       "transport=tcp",
       {"udp+tcp"},
       320,
       240,
       "constrained-baseline",
       false},
      {"basic auth",
       "auth=basic,user=viewer,password=s3cret",
       {},
       320,
       240,
       "constrained-baseline",
       false},
      {"digest auth over udp",
       "auth=digest,user=viewer,password=s3cret",
       {"udp"},
       320,
       240,
       "constrained-baseline",
       false},
      {"pcma audio first",
       "audio=pcma",
       {"tcp", h264_chain, "rtppcmadepay ! alawdec"},
       320,
       240,
       "constrained-baseline",
       false},
      {"aac audio first",
       "audio=aac",
       {"tcp", h264_chain, "rtpmp4gdepay ! avdec_aac"},
       320,
       240,
       "constrained-baseline",
       false},
      {"h264 file", "file=" + h264, {}, 256, 144, "high", true},
      {"h265 file with audio, over udp",
       "file=" + h265 + ",audio=pcma",
       {"udp", kH265, "rtppcmadepay ! alawdec"},
       256,
       144,
       "main",
       true},
  };
  QStringList args;
  for (int i = 0; i < int(std::size(kinds)); ++i) args << CameraArg(i, kinds[i].options);
  Fakecam cams(args, {});
  ASSERT_TRUE(cams.Ready());

  for (int i = 0; i < int(std::size(kinds)); ++i) {
    const Kind& kind = kinds[i];
    SCOPED_TRACE(kind.name);
    Reader reader(cams.Url(i), kind.read);
    if (!reader.Frames(10)) {
      ADD_FAILURE() << "no frames";
      continue;
    }
    EXPECT_EQ(reader.PictureSize().width(), kind.width);
    EXPECT_EQ(reader.PictureSize().height(), kind.height);
    EXPECT_EQ(reader.Profile(), kind.profile);
    EXPECT_EQ(reader.FirstStream(), kind.read.audio != nullptr ? "audio" : "video");
    if (kind.read.audio != nullptr) {
      EXPECT_TRUE(reader.AudioArrives());
    }
    EXPECT_EQ(reader.RtpWorstBackstepS() > 0, kind.bframes) << reader.RtpWorstBackstepS() << " s";
  }
}

TEST(FakecamTest, CamerasRefuseTransportsAndCredentialsTheyDoNotTake) {
  Fakecam cams(
      {CameraArg(0, "transport=udp"), CameraArg(1, "auth=basic,user=viewer,password=s3cret"),
       CameraArg(2, "auth=digest,user=viewer,password=s3cret"), CameraArg(3, "transport=tcp"),
       CameraArg(4, "auth=digest,user=viewer,password=s3cret,transport=udp,sub=64x64")},
      {});
  ASSERT_TRUE(cams.Ready());
  struct Refusal {
    const char* name;
    int camera;
    const char* user_info;  // replaces the URL's credentials; nullptr keeps them
    const char* protocols;
    GQuark domain;
    int code;
    const char* mount_suffix = "";  // "_sub": the camera's second stream
  };
  const GQuark resource = GST_RESOURCE_ERROR;
  const int unauthorized = GST_RESOURCE_ERROR_NOT_AUTHORIZED;
  const Refusal refusals[] = {
      // rtspsrc's word for a SETUP answered 461 Unsupported transport.
      {"udp only, over tcp", 0, nullptr, "tcp", GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND},
      {"tcp only, over udp", 3, nullptr, "udp", GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND},
      {"basic, wrong password", 1, "viewer:wrong", "tcp", resource, unauthorized},
      {"basic, no credentials", 1, "", "tcp", resource, unauthorized},
      {"digest, wrong password", 2, "viewer:wrong", "udp", resource, unauthorized},
      {"digest, wrong user", 2, "someone:s3cret", "tcp", resource, unauthorized},
      {"second stream, no credentials", 4, "", "udp", resource, unauthorized, "_sub"},
      {"second stream, udp only, over tcp", 4, nullptr, "tcp", GST_STREAM_ERROR,
       GST_STREAM_ERROR_CODEC_NOT_FOUND, "_sub"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    QUrl url(cams.Url(refusal.camera));
    url.setPath(url.path() + refusal.mount_suffix);
    if (refusal.user_info != nullptr)
      url.setUserInfo(*refusal.user_info ? refusal.user_info : QString());
    Reader reader(url.toString(), {refusal.protocols});
    const ErrorPtr error = reader.Error();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->domain == refusal.domain && error->code == refusal.code)
        << g_quark_to_string(error->domain) << " " << error->code << ": " << error->message;
  }
}

TEST(FakecamTest, FileCameraLoopsOnAndLateViewersDecode) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = dir.filePath("one-second.mp4");
  ASSERT_TRUE(test::MakeTestClip(clip, "h264", 320, 240, 25, 1, /*bframes=*/true));
  Fakecam cams({CameraArg(0, "file=" + clip)}, {});
  ASSERT_TRUE(cams.Ready());

  Reader first(cams.Url(0));
  ASSERT_TRUE(first.Frames(30));
  // Joins the shared stream somewhere in a pass: its decoder needs a
  // keyframe with its parameter sets before it gives a picture.
  Reader late(cams.Url(0));
  EXPECT_TRUE(late.Frames(5));
  ASSERT_TRUE(first.Frames(40));
  // Past two passes of the clip the presentation times went on increasing;
  // only B-frames step back, by a frame or two, never to a pass's start.
  EXPECT_GT(first.RtpSpanS(), 2.0);
  EXPECT_LT(first.RtpWorstBackstepS(), 0.5);
  EXPECT_GT(first.RtpWorstBackstepS(), 0.0);
}

// The camera's second stream: its address from the camera's, at `submount`
// or, when null, at the camera's mount with "_sub" appended.
QString SubStreamUrl(const QString& camera_url, const char* submount = nullptr) {
  QUrl url(camera_url);
  url.setPath(submount != nullptr ? QString(submount) : url.path() + "_sub");
  return url.toString();
}

TEST(FakecamTest, SecondStreamServesItsOwnSizeBesideTheMainOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = dir.filePath("small.mp4");
  ASSERT_TRUE(test::MakeTestClip(clip, "h264", 256, 144, 25, 1, /*bframes=*/false));

  struct Camera {
    const char* name;
    QString options;
    const char* submount;  // null: the default
    ReadAs read;
    QSize main;
    QSize sub;
  };
  const Camera cameras[] = {
      {"h264", "size=640x360,sub=320x180", nullptr, {}, {640, 360}, {320, 180}},
      {"h265 in both", "codec=h265,sub=176x144", nullptr, {"tcp", kH265}, {320, 240}, {176, 144}},
      {"a file's, behind the camera's credentials, at its own mount",
       "auth=digest,user=viewer,password=s3cret,subfile=" + clip + ",submount=/low/res",
       "/low/res",
       {},
       {320, 240},
       {256, 144}},
  };
  QStringList args;
  for (int i = 0; i < int(std::size(cameras)); ++i) args << CameraArg(i, cameras[i].options);
  Fakecam cams(args, {});
  ASSERT_TRUE(cams.Ready());

  for (int i = 0; i < int(std::size(cameras)); ++i) {
    const Camera& camera = cameras[i];
    SCOPED_TRACE(camera.name);
    Reader main(cams.Url(i), camera.read);
    Reader sub(SubStreamUrl(cams.Url(i), camera.submount), camera.read);
    ASSERT_TRUE(main.Frames(10));
    ASSERT_TRUE(sub.Frames(10));
    EXPECT_EQ(main.PictureSize(), camera.main);
    EXPECT_EQ(sub.PictureSize(), camera.sub);
  }
}

TEST(FakecamTest, SecondStreamStopsAndStartsAloneWhileTheMainRuns) {
  Fakecam cams({CameraArg(0, "sub=160x96"), CameraArg(1, "sub=160x96")}, {});
  ASSERT_TRUE(cams.Ready());
  const QString sub_url = SubStreamUrl(cams.Url(0));
  Reader main(cams.Url(0));
  Reader sub(sub_url);
  Reader other_sub(SubStreamUrl(cams.Url(1)));
  ASSERT_TRUE(main.Frames(5));
  ASSERT_TRUE(sub.Frames(5));
  ASSERT_TRUE(other_sub.Frames(5));

  ASSERT_TRUE(cams.Command("stop cam0/sub"));
  EXPECT_TRUE(sub.Ends());
  EXPECT_TRUE(main.Frames(10)) << "the main stream runs on";
  EXPECT_TRUE(other_sub.Frames(5)) << "another camera's second stream runs on";
  {
    Reader gone(sub_url);
    const ErrorPtr error = gone.Error();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND)
        << error->message;
  }
  EXPECT_FALSE(cams.Command("refuse cam0/sub")) << "its port is the camera's";

  ASSERT_TRUE(cams.Command("start cam0/sub"));
  Reader again(sub_url);
  EXPECT_TRUE(again.Frames(5));
  EXPECT_EQ(again.PictureSize(), QSize(160, 96));
  EXPECT_TRUE(main.Frames(5));

  // The camera's own commands take its second stream along.
  ASSERT_TRUE(cams.Command("stop cam0"));
  EXPECT_TRUE(again.Ends());
  ASSERT_TRUE(cams.Command("start cam0"));
  Reader back(sub_url);
  EXPECT_TRUE(back.Frames(5));
}

// What fakecam says when started with one camera: its exit code (0 when it
// got to "ready", then was ended), standard output and standard error.
struct Said {
  int exit_code = -1;
  QString out;
  QString err;
};

Said StartCamera(const QString& camera_arg) {
  Said said;
  QProcess process;
  process.start(KORVEL_FAKECAM_PATH, {camera_arg});
  if (!process.waitForStarted(10000)) return said;
  while (!said.out.endsWith("ready\n") && process.waitForReadyRead(10000))
    said.out += QString::fromUtf8(process.readAllStandardOutput());
  if (said.out.endsWith("ready\n")) {
    process.terminate();
    said.exit_code = 0;
  }
  process.waitForFinished(10000);
  said.out += QString::fromUtf8(process.readAllStandardOutput());
  said.err = QString::fromUtf8(process.readAllStandardError());
  if (said.exit_code != 0) said.exit_code = process.exitCode();
  return said;
}

TEST(FakecamTest, SecondStreamKeysAreCheckedAndItsAddressPrinted) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clip = dir.filePath("small.mp4");
  ASSERT_TRUE(test::MakeTestClip(clip, "h264", 128, 96, 25, 1, /*bframes=*/false));
  const QString secret = "s3cret";
  const QString auth = "auth=basic,user=viewer,password=" + secret;

  struct Case {
    QString after_port;  // "/MOUNT,KEY=VALUE..."
    int exit_code;       // 2: usage error, 1: cannot serve
    const char* key;     // named by the error; accepted: nullptr
    const char* sub;     // accepted: the second stream's path, "" for none
  };
  const Case cases[] = {
      {",sub=320x180", 0, nullptr, "/live_sub"},
      {"/cam1,sub=320x180", 0, nullptr, "/cam1_sub"},
      {"/main,sub=320x180,submount=/second", 0, nullptr, "/second"},
      {"/cam1," + auth + ",subfile=" + clip, 0, nullptr, "/cam1_sub"},
      {",file=" + clip + ",sub=64x64", 0, nullptr, "/live_sub"},
      {"/cam1,sub=320x180,submount=/cam10", 0, nullptr, "/cam10"},
      {"/cam1", 0, nullptr, ""},
      {",sub=320", 2, "sub", nullptr},
      {"," + auth + ",sub=8x8", 2, "sub", nullptr},
      {",codec=jpeg,sub=4096x64", 2, "sub", nullptr},
      {",subfile=", 2, "subfile", nullptr},
      {",sub=320x180,subfile=" + clip, 2, "subfile", nullptr},
      {"," + auth + ",submount=/second", 2, "submount", nullptr},
      {",sub=320x180,submount=second", 2, "submount", nullptr},
      {"/cam1,sub=320x180,submount=/cam1", 2, "submount", nullptr},
      {"/cam1,sub=320x180,submount=/cam1/low", 2, "submount", nullptr},
      {"/cam1/low,sub=320x180,submount=/cam1", 2, "submount", nullptr},
      {"," + auth + ",subfile=" + dir.filePath("missing.mp4"), 1, "subfile", nullptr},
  };
  for (const Case& c : cases) {
    const int port = test::FreePort();
    const QString arg = QString("door=%1").arg(port) + c.after_port;
    SCOPED_TRACE(arg.toStdString());
    const Said said = StartCamera(arg);
    EXPECT_EQ(said.exit_code, c.exit_code) << said.err.toStdString();
    EXPECT_FALSE(said.out.contains(secret) || said.err.contains(secret));
    if (c.key != nullptr) {
      const QRegularExpression names_key(QString("\\b%1[ :]").arg(c.key));
      EXPECT_TRUE(said.err.contains(names_key)) << said.err.toStdString();
      continue;
    }
    const QStringList lines = said.out.split('\n');
    const QString user = c.after_port.contains(auth) ? "viewer:***@" : "";
    const QString address = "rtsp://" + user + "127.0.0.1:" + QString::number(port);
    const QString mount = c.after_port.startsWith('/') ? c.after_port.section(',', 0, 0) : "/live";
    EXPECT_EQ(lines.value(0).toStdString(), ("camera door " + address + mount).toStdString());
    EXPECT_EQ(lines.value(1).toStdString(),
              (*c.sub ? "substream door " + address + c.sub : "ready").toStdString());
  }
}

}  // namespace
}  // namespace korvel
