// A tile's streams against fakecam over loopback (offscreen): the second
// stream shown on a wall of several tiles and the main one full screen, with
// no gap and no new tile event at a switch; a second stream that fails or is
// missing gives way to the main one without a loss; the recording and the
// journal as without a second stream; and a decoder that cannot keep up,
// which is given whole runs of frames only.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>

#include "tests/video/video_test_support.h"
#include "video/gst/gst_video_player.h"
#include "video/gst/live_session.h"

namespace korvel {
namespace {

using test::Fakecam;
using Events = test::PlayerLog;
using test::ShowsPicture;
using test::WaitUntil;

constexpr int kStartLimitMs = 30000;

// Waits for `done`, checking at every step that the tile shows a picture;
// false when it did not come, or the tile went black on the way.
bool WaitShowingPictures(QWidget* tile, const std::function<bool()>& done, int* black_looks) {
  return WaitUntil(
      [&] {
        if (!ShowsPicture(tile)) ++*black_looks;
        return done();
      },
      kStartLimitMs);
}

// Opens the camera in `player` as one tile of several on the wall, with its
// second stream at `second`.
void OpenAsSharedTile(GstVideoPlayer& player, const QString& main, const QString& second) {
  player.OpenLive(main);
  player.SetSecondStream(second);
  player.SetPreferSecondStream(true);
}

QString Camera(int port, const char* keys) {
  return QString("cam0=%1/live,%2").arg(port).arg(keys);
}

TEST(WallStreamsTest, SwitchesBetweenStreamsWithoutAGapOrATileEvent) {
  Fakecam cams({Camera(test::FreePort(), "sub=160x96")}, {});
  ASSERT_TRUE(cams.Ready());
  QTemporaryDir dir;
  const QString file = dir.filePath("switch.mp4");
  GstVideoPlayer player;
  player.resize(320, 240);
  player.show();
  Events events(&player);
  OpenAsSharedTile(player, cams.Url(0), cams.Url(0) + "_sub");
  player.StartRecording(file);
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty() && ShowsPicture(&player); },
                        kStartLimitMs));
  EXPECT_TRUE(player.ShowsSecondStream());
  EXPECT_EQ(player.OpenStreams(), 2) << "the recording keeps the main stream open";

  int black_looks = 0;
  player.SetFullScreen(0);
  ASSERT_TRUE(WaitShowingPictures(
      &player, [&] { return !player.ShowsSecondStream(); }, &black_looks));
  EXPECT_EQ(player.OpenStreams(), 1) << "full screen: the main stream serves both";
  test::Spin(500);
  player.ExitFullScreen();
  ASSERT_TRUE(WaitShowingPictures(
      &player, [&] { return player.ShowsSecondStream(); }, &black_looks));
  EXPECT_EQ(black_looks, 0) << "the last picture stays until the other stream's first";
  test::Spin(1000);
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));

  EXPECT_EQ(events.preview, 1);
  EXPECT_EQ(events.lost, 0);
  EXPECT_EQ(events.recordings, QStringList{file});
  EXPECT_EQ(events.Count("Device"), 0);
  // The recording is the main stream's, whole, in one file.
  const test::ProbeResult probe = test::Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.stream.at("width"), "320");
  EXPECT_EQ(probe.stream.at("height"), "240");
  EXPECT_TRUE(test::DecodesCleanly(file));
}

TEST(WallStreamsTest, APreviewOfTheSecondStreamHoldsOnlyThatStreamOpen) {
  Fakecam cams({Camera(test::FreePort(), "sub=160x96")}, {});
  ASSERT_TRUE(cams.Ready());
  GstVideoPlayer player;
  player.resize(320, 240);
  Events events(&player);
  OpenAsSharedTile(player, cams.Url(0), cams.Url(0) + "_sub");
  player.StartPreview();
  ASSERT_TRUE(
      WaitUntil([&] { return events.preview == 1 && ShowsPicture(&player); }, kStartLimitMs));
  EXPECT_TRUE(player.ShowsSecondStream());
  EXPECT_EQ(player.OpenStreams(), 1);
  // Alone on the wall: the main stream, and the second one is let go.
  player.SetPreferSecondStream(false);
  ASSERT_TRUE(WaitUntil([&] { return !player.ShowsSecondStream(); }, kStartLimitMs));
  EXPECT_EQ(player.OpenStreams(), 1);
  EXPECT_EQ(events.preview, 1);
  EXPECT_EQ(events.lost, 0);
}

TEST(WallStreamsTest, AMissingSecondStreamGivesWayToTheMainOneWithoutALoss) {
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  GstVideoPlayer player;
  player.resize(320, 240);
  Events events(&player);
  OpenAsSharedTile(player, cams.Url(0), cams.Url(0) + "_none");  // 404
  player.StartPreview();
  ASSERT_TRUE(
      WaitUntil([&] { return events.preview == 1 && ShowsPicture(&player); }, kStartLimitMs));
  EXPECT_FALSE(player.ShowsSecondStream());
  EXPECT_EQ(player.OpenStreams(), 1);
  EXPECT_EQ(events.Count("Второй поток камеры недоступен"), 1);
  EXPECT_EQ(events.lost, 0);
  EXPECT_EQ(events.Count("Device"), 0);
}

TEST(WallStreamsTest, ASecondStreamThatFailsGivesWayAndComesBackWithoutALoss) {
  Fakecam cams({Camera(test::FreePort(), "sub=160x96")}, {});
  ASSERT_TRUE(cams.Ready());
  GstVideoPlayer player;
  player.resize(320, 240);
  Events events(&player);
  OpenAsSharedTile(player, cams.Url(0), cams.Url(0) + "_sub");
  player.StartPreview();
  ASSERT_TRUE(WaitUntil([&] { return events.preview == 1; }, kStartLimitMs));
  ASSERT_TRUE(player.ShowsSecondStream());

  ASSERT_TRUE(cams.Command("stop cam0/sub"));
  ASSERT_TRUE(WaitUntil([&] { return !player.ShowsSecondStream(); }, kStartLimitMs));
  EXPECT_TRUE(WaitUntil([&] { return ShowsPicture(&player); }, kStartLimitMs));
  EXPECT_EQ(events.Count("Второй поток камеры недоступен"), 1);
  ASSERT_TRUE(cams.Command("start cam0/sub"));
  // Tried again after 10 s.
  ASSERT_TRUE(WaitUntil([&] { return player.ShowsSecondStream(); }, 40000));
  EXPECT_EQ(player.OpenStreams(), 1);
  EXPECT_EQ(events.preview, 1);
  EXPECT_EQ(events.lost, 0);
  EXPECT_EQ(events.Count("Device"), 0);
  EXPECT_EQ(events.Count("Второй поток камеры недоступен"), 1);
}

TEST(WallStreamsTest, TheCamerasLossIsJournaledOnceFromTheRecordedStream) {
  Fakecam cams({Camera(test::FreePort(), "sub=160x96")}, {});
  ASSERT_TRUE(cams.Ready());
  QTemporaryDir dir;
  const QString file = dir.filePath("loss.mp4");
  GstVideoPlayer player;
  player.resize(320, 240);
  Events events(&player);
  OpenAsSharedTile(player, cams.Url(0), cams.Url(0) + "_sub");
  player.StartRecording(file);
  ASSERT_TRUE(WaitUntil([&] { return !events.recordings.isEmpty(); }, kStartLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return player.ShowsSecondStream(); }, kStartLimitMs));

  // The whole camera goes away (both streams) and comes back.
  ASSERT_TRUE(cams.Command("stop cam0"));
  ASSERT_TRUE(WaitUntil([&] { return events.lost == 1; }, kStartLimitMs));
  ASSERT_TRUE(cams.Command("start cam0"));
  ASSERT_TRUE(WaitUntil([&] { return events.Count("Device reconn") == 1; }, 40000));
  test::Spin(1500);
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  EXPECT_EQ(events.preview, 1);
  EXPECT_EQ(events.lost, 1);
  EXPECT_EQ(events.Count("Device lost"), 1);
  EXPECT_EQ(events.Count("Device reconn"), 1);
  EXPECT_EQ(events.recordings, QStringList{file});
  const test::ProbeResult probe = test::Probe(file);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.stream.at("width"), "320");
  EXPECT_TRUE(test::DecodesCleanly(file));
}

// A decoder of the highest rank that fails on its first frame, as a
// hardware decoder may (out of sessions, a profile it does not know).
struct BrokenDecoder {
  GstElement parent;
};
struct BrokenDecoderClass {
  GstElementClass parent_class;
};
GType broken_decoder_get_type();
G_DEFINE_TYPE(BrokenDecoder, broken_decoder, GST_TYPE_ELEMENT)

GstStaticPadTemplate kBrokenSink =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264"));
GstStaticPadTemplate kBrokenSrc =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

void broken_decoder_class_init(BrokenDecoderClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &kBrokenSink);
  gst_element_class_add_static_pad_template(element_class, &kBrokenSrc);
  gst_element_class_set_static_metadata(element_class, "Broken decoder", "Codec/Decoder/Video",
                                        "Fails on its first frame", "tests");
}

void broken_decoder_init(BrokenDecoder* self) {
  GstPad* sink = gst_pad_new_from_static_template(&kBrokenSink, "sink");
  gst_pad_set_chain_function(
      sink, +[](GstPad*, GstObject* parent, GstBuffer* buffer) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(parent, STREAM, DECODE, ("no decoding session left"), (nullptr));
        return GST_FLOW_ERROR;
      });
  gst_pad_set_event_function(
      sink, +[](GstPad*, GstObject*, GstEvent* event) -> gboolean {
        gst_event_unref(event);
        return TRUE;
      });
  gst_element_add_pad(GST_ELEMENT(self), sink);
  gst_element_add_pad(GST_ELEMENT(self), gst_pad_new_from_static_template(&kBrokenSrc, "src"));
}

TEST(WallStreamsTest, ADecoderThatFailsGivesWayToTheNextByRank) {
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  EnsureGstreamer();
  ASSERT_TRUE(gst_element_register(nullptr, "korvelbrokendec", GST_RANK_PRIMARY + 100,
                                   broken_decoder_get_type()));
  GstElementFactory* broken = gst_element_factory_find("korvelbrokendec");
  ASSERT_NE(broken, nullptr);
  gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(broken), GST_RANK_PRIMARY + 100);

  QTemporaryDir dir;
  const QString file = dir.filePath("decoder.mp4");
  GstVideoPlayer player;
  player.resize(320, 240);
  Events events(&player);
  player.OpenLive(cams.Url(0));
  player.StartRecording(file);
  const bool shown = WaitUntil([&] { return ShowsPicture(&player); }, kStartLimitMs);
  test::Spin(1000);
  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  // Later tests decode as usual.
  gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(broken), GST_RANK_NONE);
  gst_object_unref(broken);

  EXPECT_TRUE(shown) << events.logs.join("\n").toStdString();
  EXPECT_EQ(events.Count("Декодер korvelbrokendec не справился"), 1);
  EXPECT_EQ(events.Count("Декодер avdec_h264:"), 1);
  EXPECT_EQ(events.preview, 1);
  EXPECT_EQ(events.lost, 0);
  EXPECT_EQ(events.recordings, QStringList{file}) << "the recording is not touched";
  EXPECT_TRUE(test::DecodesCleanly(file));
}

// libav's reports of a picture decoded from missing references.
std::atomic<int> damaged_reports{0};

void CountDamage(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                 GObject*, GstDebugMessage* message, gpointer) {
  if (std::strcmp(gst_debug_category_get_name(category), "libav") != 0) return;
  const char* text = gst_debug_message_get(message);
  if (text == nullptr) return;
  for (const char* sign :
       {"Frame num gap", "error while decoding", "concealing", "reference picture missing",
        "decode_slice_header error", "co located POCs unavailable", "missing picture"}) {
    if (std::strstr(text, sign) != nullptr) {
      ++damaged_reports;
      return;
    }
  }
}

TEST(WallStreamsTest, ADecoderThatCannotKeepUpGetsWholeRunsOnly) {
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  EnsureGstreamer();
  gst_debug_set_threshold_for_name("libav", GST_LEVEL_LOG);
  gst_debug_add_log_function(CountDamage, nullptr, nullptr);

  // The camera sends 25 frames a second, a keyframe every second; the
  // decoder takes 100 ms more for each frame: 10 a second at most.
  FrameSlot frames;
  LiveSession::Options options;
  options.url = cams.Url(0);
  options.decode_delay_us = 100'000;
  LiveSession session(options, &frames);
  int shown = 0;
  QObject::connect(&session, &LiveSession::frameArrived, [&] { ++shown; });
  session.Start();
  ASSERT_TRUE(WaitUntil([&] { return shown > 0; }, kStartLimitMs));
  const int at_start = shown;
  test::Spin(8000);
  const int in_8s = shown - at_start;
  session.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  gst_debug_remove_log_function(CountDamage);
  gst_debug_set_threshold_for_name("libav", GST_LEVEL_NONE);

  EXPECT_EQ(damaged_reports.load(), 0) << "no picture decoded from missing references";
  // Keyframes at least, and a few frames of each run: not all 25 a second.
  EXPECT_GE(in_8s, 8);
  EXPECT_LE(in_8s, 8 * 12);
}

TEST(WallStreamsTest, ADecoderThatKeepsUpShowsEveryFrame) {
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  FrameSlot frames;
  LiveSession::Options options;
  options.url = cams.Url(0);
  options.decode_delay_us = 10'000;  // a decoder a little busy, with room to spare
  LiveSession session(options, &frames);
  int shown = 0;
  QObject::connect(&session, &LiveSession::frameArrived, [&] { ++shown; });
  session.Start();
  ASSERT_TRUE(WaitUntil([&] { return shown > 0; }, kStartLimitMs));
  const int at_start = shown;
  test::Spin(4000);
  const int in_4s = shown - at_start;
  session.Stop();
  ASSERT_TRUE(FinishStoppedVideo(30000));
  // 25 a second, less what the GUI thread coalesced on a busy machine (and
  // what a sanitizer build on a loaded one could not decode in time); a
  // policy that dropped runs to the next keyframe would show a few a second.
  EXPECT_GE(in_4s, 4 * 15);
}

}  // namespace
}  // namespace korvel
