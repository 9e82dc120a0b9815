// Helpers of the video tests: a fakecam process on free loopback ports, event
// waits that keep the Qt event loop turning, and ffprobe.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "video/player/video_player.h"

class QWidget;

namespace korvel::test {

// What a player reported: its start, recordings, losses and log texts.
struct PlayerLog {
  explicit PlayerLog(VideoPlayer* player);
  // The log texts beginning with `prefix`.
  int Count(const QString& prefix) const;
  int preview = 0;
  int lost = 0;
  QStringList recordings;
  QStringList logs;
};

// True when the widget shows something other than black.
bool ShowsPicture(QWidget* widget);

// A free TCP port on 127.0.0.1 (free when asked; the OS may hand it out
// again later, which a test on loopback can live with).
int FreePort();

// Turns the event loop until `done` holds or `limit_ms` passes; returns
// `done()`. The limit only keeps a broken build from hanging.
bool WaitUntil(const std::function<bool()>& done, int limit_ms);
// Turns the event loop for `ms`.
void Spin(int ms);

class Fakecam {
 public:
  // Starts fakecam with cameras "cam0".."cam<n-1>", each on a free port.
  explicit Fakecam(int cameras = 1, const QStringList& extra_args = {});
  // Starts fakecam with the given camera arguments as they are
  // ("door=8555/main,codec=h265,auth=digest,user=u,password=p"). Url(i) of a
  // camera with credentials holds them: rtsp://USER:PASSWORD@ADDRESS:PORT/MOUNT.
  Fakecam(const QStringList& camera_args, const QStringList& extra_args);
  ~Fakecam();
  bool Ready() const { return ready_; }
  QString Url(int camera = 0) const;
  QString MjpegUrl() const { return mjpeg_url_; }
  // Sends a control command ("stop cam0") and waits for its "ok".
  bool Command(const QString& line);
  pid_t Pid() const;

 private:
  // Starts the process and reads its camera lines up to "ready".
  void Launch(const QStringList& args);

  QProcess process_;
  std::vector<QString> urls_;
  QString mjpeg_url_;
  bool ready_ = false;
};

// ffprobe's view of a file: entries of its "-show_entries" output
// ("codec_name", "profile", "width", "height", "duration" of the format...).
struct ProbeResult {
  bool ok = false;
  std::map<std::string, std::string> stream;
  double duration_s = 0;
};
ProbeResult Probe(const QString& file);
// True when ffmpeg decodes the whole file without an error.
bool DecodesCleanly(const QString& file);
// True when the file's video packets have strictly increasing decoding times.
bool DtsIncrease(const QString& file);
// Where the file's video packets end (the latest presentation time plus that
// packet's duration), in seconds; -1 when ffprobe cannot say. A file whose
// index states its duration right reports about this much.
double MediaEndS(const QString& file);

// Makes a clip of ffmpeg's moving test picture: "h264" (High profile) or
// "h265", a keyframe every second, with two B-frames between references when
// `bframes`. True when ffmpeg made it.
bool MakeTestClip(const QString& path, const QString& codec, int width, int height, int fps,
                  double seconds, bool bframes);
// True when the file's video packets, in decoding order, are not in
// presentation order (the file has B-frames).
bool HasBFrames(const QString& file);
// The bytes of the file's video frames (the sum of its packets' sizes); -1
// when ffprobe cannot say.
qint64 FrameBytes(const QString& file);

}  // namespace korvel::test
