// The live player leaves no GStreamer element behind: the source of every
// connection of a camera that comes and goes is freed once it is replaced,
// and a stopped player's pipelines (display and recording) are freed
// altogether. GStreamer's leaks tracer, switched on before GStreamer starts
// (the test has an executable of its own), lists the elements alive.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "tests/video/video_test_support.h"
#include "video/gst/gst_video_player.h"

namespace korvel {
namespace {

using test::Fakecam;
using test::WaitUntil;

constexpr int kLimitMs = 40000;  // only keeps a broken build from hanging

std::mutex counts_mutex;
std::map<std::string, int>* counting = nullptr;  // guarded by counts_mutex

// Counts the tracer's "object-alive, type-name=(string)T, ..." lines by T.
void CountAliveLine(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint,
                    GObject*, GstDebugMessage* message, gpointer) {
  if (std::strcmp(gst_debug_category_get_name(category), "GST_TRACER") != 0) return;
  const std::string text = gst_debug_message_get(message);
  const std::string head = "object-alive, type-name=(string)";
  if (text.compare(0, head.size(), head) != 0) return;
  const std::string type = text.substr(head.size(), text.find(',', head.size()) - head.size());
  std::lock_guard lock(counts_mutex);
  if (counting != nullptr) ++(*counting)[type];
}

// The leaks tracer, started with GStreamer; null when it is missing.
GstTracer* StartWithLeaksTracer() {
  g_setenv("GST_TRACERS", "leaks(filters=GstElement)", TRUE);
  gst_init(nullptr, nullptr);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(CountAliveLine, nullptr, nullptr);
  gst_debug_set_threshold_for_name("GST_TRACER", GST_LEVEL_TRACE);
  GstTracer* found = nullptr;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* l = tracers; l != nullptr; l = l->next) {
    if (found == nullptr && g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer"))
      found = GST_TRACER(gst_object_ref(l->data));
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

// The elements alive now, counted by type name.
std::map<std::string, int> LiveElements(GstTracer* tracer) {
  std::map<std::string, int> counts;
  {
    std::lock_guard lock(counts_mutex);
    counting = &counts;
  }
  g_signal_emit_by_name(tracer, "log-live-objects");
  std::lock_guard lock(counts_mutex);
  counting = nullptr;
  return counts;
}

int Count(const std::map<std::string, int>& counts, const std::string& type) {
  const auto it = counts.find(type);
  return it == counts.end() ? 0 : it->second;
}

// The camera's RTSP sources: the program's own (H.264/H.265 over TCP) or
// GStreamer's.
int RtspSources(const std::map<std::string, int>& counts) {
  return Count(counts, "KorvelRtspTcpSource") + Count(counts, "GstRTSPSrc");
}

std::string Describe(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [type, n] : counts) text += type + " " + std::to_string(n) + "; ";
  return text;
}

TEST(LiveLeakTest, ReplacedConnectionsAndStoppedPipelinesAreFreed) {
  GstTracer* tracer = StartWithLeaksTracer();
  ASSERT_NE(tracer, nullptr) << "GStreamer's leaks tracer (its core tracers) is missing";
  Fakecam cams(1);
  ASSERT_TRUE(cams.Ready());
  QTemporaryDir dir;
  GstVideoPlayer player;
  player.resize(160, 120);
  int lost = 0;
  int back = 0;
  QString recording;
  QObject::connect(&player, &VideoPlayer::deviceLost, [&] { ++lost; });
  QObject::connect(&player, &VideoPlayer::logText,
                   [&](const QString& t) { back += t.startsWith("Device reconn") ? 1 : 0; });
  QObject::connect(&player, &VideoPlayer::recordingStarted,
                   [&](const QString& f) { recording = f; });
  player.OpenLive(cams.Url(0));
  player.StartRecording(dir.filePath("leak.mp4"));
  ASSERT_TRUE(WaitUntil([&] { return !recording.isEmpty(); }, kLimitMs));
  ASSERT_EQ(Count(LiveElements(tracer), "GstPipeline"), 2) << "display and recording";

  // Each stop and start of the camera replaces the player's RTSP source.
  constexpr int kReconnections = 3;
  for (int i = 1; i <= kReconnections; ++i) {
    ASSERT_TRUE(cams.Command("stop cam0"));
    ASSERT_TRUE(WaitUntil([&] { return lost == i; }, kLimitMs));
    ASSERT_TRUE(cams.Command("start cam0"));
    ASSERT_TRUE(WaitUntil([&] { return back == i; }, kLimitMs));
  }
  // The sources of the earlier connections (and of the attempts while the
  // camera was down) are shut down in the background, then freed.
  WaitUntil([&] { return RtspSources(LiveElements(tracer)) <= 1; }, kLimitMs);
  const auto live = LiveElements(tracer);
  EXPECT_EQ(RtspSources(live), 1) << Describe(live);
  EXPECT_EQ(Count(live, "GstPipeline"), 2) << "display and recording; " << Describe(live);

  player.Stop();
  ASSERT_TRUE(FinishStoppedVideo(kLimitMs));
  WaitUntil([&] { return LiveElements(tracer).empty(); }, kLimitMs);
  EXPECT_EQ(Describe(LiveElements(tracer)), "") << "elements alive after the player stopped";
  gst_object_unref(tracer);
}

}  // namespace
}  // namespace korvel
