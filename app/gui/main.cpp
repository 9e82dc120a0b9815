// korvel: the video-surveillance driver's program. Its options are --help
// and --version, answered before the toolkit starts, and --user-folder,
// which makes the user's data folder the working folder (the toolkit's
// own, such as -platform, still apply).
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/gui/close_password_dialog.h"
#include "app/gui/command_line.h"
#include "app/gui/main_window.h"
#include "app/gui/termination_signals.h"
#include "app/gui/user_folder.h"
#include "video/gst/gst_support.h"
#include "video/gst/gst_video_player.h"
#include "video/gst/paint_stats.h"

int main(int argc, char** argv) {
  switch (korvel::ReadCommandLine(argc, argv)) {
    case korvel::CommandLineRequest::kHelp:
      std::fputs(korvel::CommandLineHelpText().c_str(), stdout);
      return 0;
    case korvel::CommandLineRequest::kVersion:
      std::fputs(korvel::VersionLine().c_str(), stdout);
      return 0;
    case korvel::CommandLineRequest::kRunInUserFolder: {
      std::string folder, error;
      if (!korvel::EnterUserFolder(&folder, &error)) {
        std::fprintf(stderr, "korvel: %s\n", error.c_str());
        return 1;
      }
      break;
    }
    case korvel::CommandLineRequest::kRun:
      break;
  }
  // The wall's pipelines start and stop streaming threads all the time, and
  // glibc gives threads arenas of their own (up to eight per core) whose
  // freed memory the other threads never reuse: with cameras coming and
  // going the program grew by 4.4 MiB a minute, by 1.2 with two arenas.
  // MALLOC_ARENA_MAX in the environment still decides when it is set.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
  korvel::ReachCamerasWithoutProxy();
  QApplication app(argc, argv);
  // KORVEL_PAINT_STATS=1: the benchmark's figures of frames painted (per tile every
  // second, and in all at exit).
  const bool paint_stats = qEnvironmentVariableIsSet("KORVEL_PAINT_STATS");
  QElapsedTimer running;
  running.start();
  korvel::QuitOnTerminationSignals();
  korvel::MainWindow::Options options;
  options.player_factory = korvel::MakeGstVideoPlayerFactory();
  int result = 0;
  {
    korvel::MainWindow window(std::move(options));
    korvel::ClosePasswordDialog password_dialog;
    window.SetPasswordDialog(&password_dialog);
    // Maximized; without a window manager (a bare X server) the window
    // takes the screen's available area itself.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      window.setGeometry(screen->availableGeometry());
    }
    window.showMaximized();
    // Once a second: frames painted per tile, and their delays.
    QTimer paint_seconds;
    if (paint_stats) {
      QObject::connect(&paint_seconds, &QTimer::timeout, [&running] {
        std::fprintf(stderr, "%s\n",
                     korvel::TakePaintStatsLine(running.elapsed() / 1000.0).c_str());
      });
      paint_seconds.start(1000);
    }
    result = app.exec();
    if (paint_stats) {
      std::fprintf(stderr, "painted_frames=%llu seconds=%.1f\n",
                   static_cast<unsigned long long>(korvel::PaintedVideoFrames()),
                   running.elapsed() / 1000.0);
    }
  }  // the window's destruction ends the coordinator
  // The recordings the closed window stopped are drained into their files
  // in the background; the process waits for them (bounded).
  korvel::FinishStoppedVideo(20000);
  return result;
}
