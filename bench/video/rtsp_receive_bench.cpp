// CPU of the program's own RTSP receiver alone: one RtspTcpSource into a
// fakesink per camera address given, for the seconds given, then the
// process's user and system time as a percent of one core, and the frames
// received. Feed it fakecam's cameras on loopback (fakecam runs in its own
// process, so its encoding is not counted):
//
//   fakecam --fps 25 --bitrate 2000 c1=8601 c2=8602 ... &
//   video_rtsp_receive_bench 30 rtsp://127.0.0.1:8601/live rtsp://127.0.0.1:8602/live ...
#include <gst/gst.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "video/gst/rtsp_tcp_source.h"

namespace {

std::atomic<long> g_frames{0};

void OnPadAdded(GstElement*, GstPad* pad, gpointer sink) {
  GstPad* sink_pad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
}

GstPadProbeReturn CountFrame(GstPad*, GstPadProbeInfo*, gpointer) {
  g_frames.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: video_rtsp_receive_bench SECONDS URL...\n");
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  GstElement* pipeline = gst_pipeline_new("bench");
  for (int i = 2; i < argc; ++i) {
    GstElement* source = korvel::NewRtspTcpSource(argv[i], "", "");
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    g_signal_connect(source, "pad-added", G_CALLBACK(OnPadAdded), sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sink_pad, GST_PAD_PROBE_TYPE_BUFFER, CountFrame, nullptr, nullptr);
    gst_object_unref(sink_pad);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_usleep(3 * G_USEC_PER_SEC);  // the handshakes and the first frames
  const long frames_before = g_frames.load();
  const double cpu_before = CpuSeconds();
  const gint64 start = g_get_monotonic_time();
  g_usleep(static_cast<gulong>(seconds) * G_USEC_PER_SEC);
  const double wall = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
  const double cpu = CpuSeconds() - cpu_before;
  const long frames = g_frames.load() - frames_before;
  std::printf("cameras %d seconds %.1f cpu %.2f%% frames %ld (%.1f/s)\n", argc - 2, wall,
              100.0 * cpu / wall, frames, static_cast<double>(frames) / wall);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return 0;
}
