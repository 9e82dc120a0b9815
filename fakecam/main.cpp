// fakecam: several RTSP test cameras in one process, for trying the driver
// and for its end-to-end tests. Usage is in usage_text below and in the
// README.
#include <getopt.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakecam/camera_options.h"
#include "fakecam/control.h"
#include "fakecam/mjpeg_camera.h"
#include "fakecam/rtsp_camera.h"

namespace korvel::fakecam {
namespace {

constexpr char kUsage[] =
    "usage: fakecam [options] NAME=PORT[/MOUNT][,KEY=VALUE...] ...\n"
    "  each NAME=PORT[/MOUNT] serves one camera at rtsp://ADDRESS:PORT/MOUNT\n"
    "  (MOUNT defaults to live); keys (values without commas):\n"
    "    codec=h264|h265|jpeg    encoding of the test picture (default h264)\n"
    "    transport=any|udp|tcp   RTSP transports offered (default any)\n"
    "    auth=none|basic|digest  ask for user=U and password=P (default none)\n"
    "    audio=none|pcma|aac     also a test tone, first in the SDP (default none)\n"
    "    file=PATH               serve an MP4/MKV file's H.264/H.265 video as stored,\n"
    "                            looped, in real time (codec, size, fps from the file)\n"
    "    size=WxH, fps=N         this camera's picture size and rate\n"
    "    sub=WxH                 also a second stream: the test picture at that size\n"
    "    subfile=PATH            also a second stream: a file's video, as file= serves it\n"
    "    submount=/M             the second stream's mount (default MOUNT_sub)\n"
    "options:\n"
    "  --address A       listen address (default 127.0.0.1)\n"
    "  --size WxH        picture size (default 640x360)\n"
    "  --fps N           frames per second (default 25)\n"
    "  --bitrate KBPS    H.264/H.265 bit rate (default 600)\n"
    "  --mjpeg NAME=PORT also serve one HTTP MJPEG camera at http://ADDRESS:PORT/\n"
    "  --control PORT    accept control commands on ADDRESS:PORT (TCP, one per line)\n"
    "  -h, --help        this text; --version: the version\n"
    "control commands (standard input or control port): list, stop NAME, start NAME,\n"
    "  refuse NAME, quit; NAME may be * for every camera, NAME/sub for its second\n"
    "  stream alone (stop and start)\n";

// State shared by every callback through its user data. loop is set in Main only after all cameras
// have started.
struct App {
  GMainLoop* loop = nullptr;
  std::vector<std::unique_ptr<RtspCamera>> cameras;
  std::unique_ptr<MjpegCamera> mjpeg;
};

// Flushed after each text, because stdout is block-buffered when it is a pipe. A reading process
// sees each line as soon as it is said.
void Say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Both stdin and the control port go through here, so quit from either ends the main loop. The
// caller still writes the reply before the loop returns.
CommandResult Run(App* app, const std::string& line) {
  CommandResult result = RunCommand(line, app->cameras);
  if (result.quit) g_main_loop_quit(app->loop);
  return result;
}

// Reads one line per wake-up. On end of input or an error the watch is removed, and the cameras
// keep running.
gboolean OnStdin(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* app = static_cast<App*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    return G_SOURCE_REMOVE;  // no more commands; the cameras keep running
  }
  // line stays null for other statuses, such as G_IO_STATUS_AGAIN, and then there is nothing to
  // answer.
  if (line != nullptr) {
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Say(Run(app, text).reply);
  }
  return G_SOURCE_CONTINUE;
}

// One control connection: reads lines, answers each.
struct ControlClient {
  App* app;
  GSocketConnection* connection;
  GDataInputStream* input;
};

// Declared ahead because OnControlLine and ReadNextLine call each other, one read in flight at a
// time.
void ReadNextLine(ControlClient* client);

void OnControlLine(GObject* source, GAsyncResult* res, gpointer data) {
  auto* client = static_cast<ControlClient*>(data);
  gsize length = 0;
  gchar* line =
      g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, &length, nullptr);
  // A null line means end of stream or a read error. The client's references are released and it
  // is freed, ending this connection's reads.
  if (line == nullptr) {
    g_object_unref(client->input);
    g_object_unref(client->connection);
    delete client;
    return;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  const CommandResult result = Run(client->app, text);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
  // The whole reply is written before the next read is requested, so replies come back in the
  // order of the commands.
  g_output_stream_write_all(out, result.reply.data(), result.reply.size(), nullptr, nullptr,
                            nullptr);
  ReadNextLine(client);
}

void ReadNextLine(ControlClient* client) {
  g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT, nullptr, OnControlLine,
                                      client);
}

gboolean OnControlIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                           gpointer data) {
  // Takes a reference of its own, because the connection must outlive this handler. Returning TRUE
  // tells the service the connection is handled.
  auto* client = new ControlClient{static_cast<App*>(data),
                                   G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
  client->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  // A control line longer than this is not a command.
  g_buffered_input_stream_set_buffer_size(G_BUFFERED_INPUT_STREAM(client->input), 4096);
  ReadNextLine(client);
  return TRUE;
}

// SIGINT and SIGTERM arrive as main-loop sources, so quitting happens on the loop thread and
// Main's teardown runs afterwards. Returning CONTINUE keeps the handler, so a second signal only
// quits again.
gboolean OnQuitSignal(gpointer data) {
  g_main_loop_quit(static_cast<App*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

// What the command line asks for.
struct CommandLine {
  // Applied to every camera before that camera's own keys. A control_port of 0 means no control
  // port.
  CameraOptions defaults;
  int control_port = 0;
  std::string mjpeg_arg;
  std::vector<std::string> camera_args;
};

// Reads argv into `line`: -1 to go on, else the exit status (0 after --help
// or --version, 2 after a bad command line, said on stderr).
int ParseCommandLine(int argc, char** argv, CommandLine* line) {
  // Values start at 256 so they never clash with short option characters such as 'h'.
  enum : int { kAddress = 256, kSize, kFps, kBitrate, kMjpeg, kControl, kVersion };
  static const option kOptions[] = {
      {"address", required_argument, nullptr, kAddress},
      {"size", required_argument, nullptr, kSize},
      {"fps", required_argument, nullptr, kFps},
      {"bitrate", required_argument, nullptr, kBitrate},
      {"mjpeg", required_argument, nullptr, kMjpeg},
      {"control", required_argument, nullptr, kControl},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  CameraOptions& defaults = line->defaults;
  int opt;
  while ((opt = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    switch (opt) {
      case kAddress:
        defaults.address = optarg;
        break;
      case kSize:
        if (!ParseSize(optarg, &defaults.width, &defaults.height)) {
          std::fprintf(stderr, "fakecam: bad --size\n");
          return 2;
        }
        break;
      case kFps:
        // atoi gives 0 for text that is not a number. For fps that 0 is caught by the range check
        // below. For --control it leaves the port off.
        defaults.fps = std::atoi(optarg);
        break;
      case kBitrate:
        defaults.bitrate_kbps = std::atoi(optarg);
        break;
      case kMjpeg:
        line->mjpeg_arg = optarg;
        break;
      case kControl:
        line->control_port = std::atoi(optarg);
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case kVersion:
        std::printf("fakecam %s\n", KORVEL_VERSION_TEXT);
        return 0;
      default:  // getopt_long has said what is wrong
        std::fputs(kUsage, stderr);
        return 2;
    }
  }
  // Whatever getopt_long leaves after optind is camera arguments, each a
  // NAME=PORT[/MOUNT][,KEY=VALUE...].
  line->camera_args.assign(argv + optind, argv + argc);
  // Checked only after every option is read, so the order of --fps and --bitrate does not matter.
  // Example: --fps 0 or --bitrate 8 exits with status 2.
  if (defaults.fps < 1 || defaults.fps > 120 || defaults.bitrate_kbps < 16) {
    std::fprintf(stderr, "fakecam: bad --fps or --bitrate\n");
    return 2;
  }
  // At least one RTSP camera or an --mjpeg camera is needed.
  if (line->camera_args.empty() && line->mjpeg_arg.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return -1;
}

// Starts every camera the command line names, each said on stdout: -1 when
// all run, else the exit status.
int StartCameras(const CommandLine& line, App* app) {
  for (const std::string& arg : line.camera_args) {
    // Each camera starts as a copy of the defaults, so its keys never leak into the next camera.
    CameraOptions options = line.defaults;
    std::string why;
    if (!ParseRtspCamera(arg, &options, &why)) {
      std::fprintf(stderr, "fakecam: bad camera %s: %s\n", MaskPassword(arg).c_str(), why.c_str());
      return 2;
    }
    // The camera is pushed before Start. A camera that fails, and every earlier one, is destroyed
    // with App when Main returns.
    app->cameras.push_back(std::make_unique<RtspCamera>(options));
    std::string error;
    if (!app->cameras.back()->Start(&error)) {
      std::fprintf(stderr, "fakecam: camera %s: %s\n", options.name.c_str(), error.c_str());
      return 1;
    }
    // Lines come in order: "camera", an optional "substream", then "mjpeg" and "control", and
    // "ready" last once everything listens.
    Say("camera " + options.name + " " + app->cameras.back()->Url() + "\n");
    if (app->cameras.back()->HasSubStream())
      Say("substream " + options.name + " " + app->cameras.back()->SubStreamUrl() + "\n");
  }
  if (!line.mjpeg_arg.empty()) {
    CameraOptions options = line.defaults;
    std::string why;
    if (!ParseMjpegCamera(line.mjpeg_arg, &options, &why)) {
      std::fprintf(stderr, "fakecam: bad --mjpeg %s: %s\n", line.mjpeg_arg.c_str(), why.c_str());
      return 2;
    }
    app->mjpeg = std::make_unique<MjpegCamera>(options);
    std::string error;
    if (!app->mjpeg->Start(&error)) {
      std::fprintf(stderr, "fakecam: mjpeg camera %s: %s\n", options.name.c_str(), error.c_str());
      return 1;
    }
    Say("mjpeg " + options.name + " " + app->mjpeg->Url() + "\n");
  }
  return -1;
}

// The control port's listener, serving `app`; null (said on stderr) when it
// cannot listen.
GSocketService* StartControl(const std::string& address_text, int port, App* app) {
  GSocketService* control = g_socket_service_new();
  GInetAddress* inet = g_inet_address_new_from_string(address_text.c_str());
  // An address text that does not parse leaves address null. listening is then false and the
  // message is "bad address".
  GSocketAddress* address = inet != nullptr ? g_inet_socket_address_new(inet, port) : nullptr;
  GError* error = nullptr;
  const bool listening =
      address != nullptr &&
      g_socket_listener_add_address(G_SOCKET_LISTENER(control), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, nullptr, &error);
  if (address != nullptr) g_object_unref(address);
  if (inet != nullptr) g_object_unref(inet);
  if (!listening) {
    std::fprintf(stderr, "fakecam: control port %d: %s\n", port,
                 error != nullptr ? error->message : "bad address");
    g_clear_error(&error);
    g_object_unref(control);
    return nullptr;
  }
  // The handler is connected before the service starts, so no incoming connection goes unanswered.
  g_signal_connect(control, "incoming", G_CALLBACK(OnControlIncoming), app);
  g_socket_service_start(control);
  Say("control " + address_text + ":" + std::to_string(port) + "\n");
  return control;
}

// gst_init runs first so GStreamer removes its own options from argv before getopt_long sees them.
// Cameras start before the loop exists; their sources are attached to the default context and
// dispatched once g_main_loop_run starts.
int Main(int argc, char** argv) {
  gst_init(&argc, &argv);
  CommandLine line;
  if (const int status = ParseCommandLine(argc, argv, &line); status >= 0) return status;
  App app;
  if (const int status = StartCameras(line, &app); status >= 0) return status;

  app.loop = g_main_loop_new(nullptr, FALSE);
  GSocketService* control = nullptr;
  // A port of 0 or less, including one atoi could not read, leaves the control port off.
  if (line.control_port > 0) {
    control = StartControl(line.defaults.address, line.control_port, &app);
    if (control == nullptr) return 1;
  }
  GIOChannel* in = g_io_channel_unix_new(0);
  // HUP and ERR are watched too, so a closed stdin reaches OnStdin, which removes the watch.
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnStdin, &app);
  g_unix_signal_add(SIGINT, OnQuitSignal, &app);
  g_unix_signal_add(SIGTERM, OnQuitSignal, &app);
  Say("ready\n");

  g_main_loop_run(app.loop);

  // Teardown after the loop returns: the control listener stops, then cameras are destroyed,
  // removing their sources while the default context is still there, and the loop is released
  // last.
  if (control != nullptr) {
    g_socket_service_stop(control);
    g_object_unref(control);
  }
  g_io_channel_unref(in);
  app.cameras.clear();
  app.mjpeg.reset();
  g_main_loop_unref(app.loop);
  return 0;
}

}  // namespace
}  // namespace korvel::fakecam

int main(int argc, char** argv) { return korvel::fakecam::Main(argc, argv); }
