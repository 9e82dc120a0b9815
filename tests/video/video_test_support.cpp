/*
 * Helpers for the video tests: they run a camera simulator (fakecam) and the ffprobe and ffmpeg
 * tools, wait while Qt events are handled, and read facts back out of recorded files. Each probe
 * helper calls RunTool with its own QProcess and then parses that process's captured output line
 * by line. Fakecam starts the simulator and reads its output until a "ready" line, collecting
 * camera URLs as it goes; Url depends on that collection. WaitUntil and Spin handle pending Qt
 * events, so PlayerLog counters and paints move on while a test waits.
 */
#include "tests/video/video_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace korvel::test {

namespace {

// Runs a tool to its end and says why when it did not end well. The limit only
// keeps a hung tool from hanging the suite; a loaded machine must stay well
// inside it.
constexpr int kToolLimitMs = 120000;
// How long fakecam may take to print a line or answer a command.
constexpr int kReplyLimitMs = 30000;

// Succeeds on a normal exit with code 0, or with any code when any_exit is set. On any other
// outcome it prints the program, its arguments, the elapsed time, the exit status and the tool's
// stderr. The caller owns the process, so it can still read stdout afterwards.
bool RunTool(QProcess& process, const QString& program, const QStringList& args,
             bool any_exit = false) {
  QElapsedTimer timer;
  timer.start();
  process.start(program, args);
  const bool finished = process.waitForFinished(kToolLimitMs);
  if (finished && process.exitStatus() == QProcess::NormalExit &&
      (any_exit || process.exitCode() == 0))
    return true;
  // Only a tool still running at the limit is killed; one that ended badly has already exited.
  if (!finished) {
    process.kill();
    process.waitForFinished(5000);
  }
  std::fprintf(stderr, "%s %s: %s after %lld ms (%s, exit status %s, code %d)\n%s\n",
               qPrintable(program), qPrintable(args.join(' ')),
               finished ? "ended badly" : "did not finish", static_cast<long long>(timer.elapsed()),
               qPrintable(process.errorString()),
               process.exitStatus() == QProcess::NormalExit ? "normal" : "crash",
               process.exitCode(), process.readAllStandardError().constData());
  return false;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free loopback port, which getsockname then reads
// back. The result is 0 if bind or the lookup fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Each counter changes only when its signal is delivered, which happens while the Qt event loop
// runs, as it does inside WaitUntil.
PlayerLog::PlayerLog(VideoPlayer* player) {
  QObject::connect(player, &VideoPlayer::previewStarted, [this] { ++preview; });
  QObject::connect(player, &VideoPlayer::recordingStarted,
                   [this](const QString& f) { recordings << f; });
  QObject::connect(player, &VideoPlayer::deviceLost, [this] { ++lost; });
  QObject::connect(player, &VideoPlayer::logText, [this](const QString& t) { logs << t; });
}

// Matches at the start of each line only: with logs {"Device lost x", "x Device lost"} and prefix
// "Device lost", the result is 1.
int PlayerLog::Count(const QString& prefix) const {
  int n = 0;
  for (const QString& t : logs) n += t.startsWith(prefix) ? 1 : 0;
  return n;
}

// Samples every 7th pixel in both directions: a 320x240 widget gives 46 by 35 samples. The first
// sample with gray above 40 counts as a picture, so a widget with every sample at or below 40
// returns false.
bool ShowsPicture(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) {
      if (qGray(image.pixel(x, y)) > 40) return true;
    }
  }
  return false;
}

// The condition is checked before the clock, so a condition that already holds returns true even
// with a limit of 0. Between checks, queued events are handled for up to 20 ms and the thread then
// sleeps 5 ms.
bool WaitUntil(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// The condition never holds, so this handles events for ms and then returns.
void Spin(int ms) {
  WaitUntil([] { return false; }, ms);
}

// Each camera is given "camN=port" on a free loopback port, after the fixed size, the frame rate
// and extra_args. With 2 cameras it adds cam0=… and cam1=…
Fakecam::Fakecam(int cameras, const QStringList& extra_args) {
  QStringList args = {"--size", "320x240", "--fps", "25"};
  args += extra_args;
  for (int i = 0; i < cameras; ++i) args << QString("cam%1=%2").arg(i).arg(FreePort());
  Launch(args);
}

Fakecam::~Fakecam() {
  // terminate asks the process to exit first; kill follows only if it has not ended within 3 s.
  if (process_.state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);  // in case a test froze it
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
}

// Returns an empty string for an index at or past the number of cameras fakecam announced.
QString Fakecam::Url(int camera) const {
  return camera < static_cast<int>(urls_.size()) ? urls_[camera] : QString();
}

// Output still unread is dropped first, so an earlier "ok" cannot be taken as this command's
// reply. Output is then gathered until it holds "ok\n" (true) or "error" (false). If nothing
// arrives for 30 s, the result is false.
bool Fakecam::Command(const QString& line) {
  process_.readAllStandardOutput();
  process_.write((line + "\n").toUtf8());
  QString reply;
  while (process_.waitForReadyRead(kReplyLimitMs)) {
    reply += QString::fromUtf8(process_.readAllStandardOutput());
    if (reply.contains("ok\n")) return true;
    if (reply.contains("error")) return false;
  }
  return false;
}

pid_t Fakecam::Pid() const { return static_cast<pid_t>(process_.processId()); }

// The key=value lines cover the first video stream's codec, profile, size and frame count, plus
// the container duration. The duration goes into duration_s and every other key into stream. ok
// requires at least one stream key, so a failed run or a file with no video stream gives false.
ProbeResult Probe(const QString& file) {
  ProbeResult result;
  QProcess probe;
  if (!RunTool(probe, "ffprobe",
               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=codec_name,profile,width,height,nb_frames:format=duration", "-of",
                "default=noprint_wrappers=1", file})) {
    return result;
  }
  for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
    const int eq = line.indexOf('=');
    // Skips lines that have no '=' or have an empty key.
    if (eq <= 0) continue;
    const std::string key = line.left(eq).toStdString();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == "duration") {
      result.duration_s = value.toDouble();
    } else {
      result.stream[key] = value.toStdString();
    }
  }
  result.ok = !result.stream.empty();
  return result;
}

bool DecodesCleanly(const QString& file) {
  QProcess ffmpeg;
  // Frames are passed through as stamped: a live stream's jitter is no decoding
  // error.
  if (!RunTool(ffmpeg, "ffmpeg",
               {"-nostdin", "-v", "error", "-xerror", "-i", file, "-fps_mode", "passthrough", "-f",
                "null", "-"},
               /*any_exit=*/true)) {
    return false;
  }
  // The null output re-stamps frames in units of the nominal frame rate,
  // where two frames of a jittery live stream may meet; that is no fault of
  // the file (DtsIncrease checks the file's own stamps).
  QByteArray errors;
  // Drops blank lines and the two known messages. Any other stderr line fails the check, even when
  // ffmpeg exited with code 0.
  for (const QByteArray& line : ffmpeg.readAllStandardError().split('\n')) {
    if (line.trimmed().isEmpty() || line.contains("non monotonically increasing dts") ||
        line.contains("Last message repeated")) {
      continue;
    }
    errors += line + '\n';
  }
  if (ffmpeg.exitCode() == 0 && errors.isEmpty()) return true;
  std::fprintf(stderr, "ffmpeg on %s: exit %d\n%s\n", qPrintable(file), ffmpeg.exitCode(),
               errors.constData());
  return false;
}

}  // namespace korvel::test

namespace korvel::test {

// Packet dts values must rise strictly. A line that is not a number, or a dts equal to or below
// the previous one, is printed and fails the check. A file with no packets also gives false.
bool DtsIncrease(const QString& file) {
  QProcess probe;
  if (!RunTool(probe, "ffprobe",
               {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=dts", "-of",
                "csv=p=0", file})) {
    return false;
  }
  // A file with B-frames starts decoding before its first picture: its
  // first decoding times are negative.
  qint64 last = std::numeric_limits<qint64>::min();
  int packets = 0;
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    bool ok = false;
    const qint64 dts = line.trimmed().toLongLong(&ok);
    if (!ok || dts <= last) {
      std::fprintf(stderr, "%s: packet %d has dts %s after %lld\n", qPrintable(file), packets,
                   line.constData(), static_cast<long long>(last));
      return false;
    }
    last = dts;
    ++packets;
  }
  return packets > 0;
}

// The end is the largest pts_time plus duration_time over all video packets. A duration that
// cannot be read adds 0: a packet at 9.96 s lasting 0.04 s gives 10.0. The result is -1 if ffprobe
// fails or no pts parses.
double MediaEndS(const QString& file) {
  QProcess probe;
  if (!RunTool(probe, "ffprobe",
               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                "packet=pts_time,duration_time", "-of", "csv=p=0", file})) {
    return -1;
  }
  double end = -1;
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    bool ok = false;
    const double pts = fields.value(0).toDouble(&ok);
    if (!ok) continue;
    end = std::max(end, pts + fields.value(1).toDouble());
  }
  return end;
}

}  // namespace korvel::test

namespace korvel::test {

// Each camera_args entry is a full camera spec passed to fakecam as it stands. urls_[i] is paired
// with camera_args[i] by position.
Fakecam::Fakecam(const QStringList& camera_args, const QStringList& extra_args) {
  QStringList args = {"--size", "320x240", "--fps", "25"};
  args += extra_args;
  args += camera_args;
  Launch(args);
  // fakecam prints "USER:***@"; the tests need the password itself.
  for (int i = 0; i < static_cast<int>(urls_.size()) && i < camera_args.size(); ++i) {
    const QString key = "password=";
    for (const QString& item : camera_args[i].split(',')) {
      if (!item.startsWith(key)) continue;
      // Percent-encoding keeps characters such as '@' or ':' in the password from breaking the
      // URL.
      const QByteArray password = QUrl::toPercentEncoding(item.mid(key.size()));
      urls_[i].replace(":***@", ":" + QString::fromUtf8(password) + "@");
    }
  }
}

// In the output, the third word of a "camera" line is that camera's URL and the third word of an
// "mjpeg" line is the MJPEG URL. ready_ stays false if the start fails or if 30 s pass with no
// output before "ready"; only the silent case prints stderr.
void Fakecam::Launch(const QStringList& args) {
  process_.setProgram(KORVEL_FAKECAM_PATH);
  process_.setArguments(args);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start();
  if (!process_.waitForStarted(kToolLimitMs)) return;
  QString pending;
  while (process_.waitForReadyRead(kReplyLimitMs)) {
    pending += QString::fromUtf8(process_.readAllStandardOutput());
    // Output can arrive in pieces, so a partial last line waits in pending until its newline
    // arrives.
    while (pending.contains('\n')) {
      const int end = pending.indexOf('\n');
      const QString line = pending.left(end);
      pending.remove(0, end + 1);
      const QStringList words = line.split(' ');
      if (words.value(0) == "camera") urls_.push_back(words.value(2));
      if (words.value(0) == "mjpeg") mjpeg_url_ = words.value(2);
      if (line == "ready") {
        ready_ = true;
        return;
      }
    }
  }
  std::fprintf(stderr, "fakecam %s: no ready line\n%s\n", qPrintable(args.join(' ')),
               process_.readAllStandardError().constData());
}

// The GOP equals fps, which gives one keyframe per second, and scene-cut keyframes are turned off.
// bframes chooses 2 B-frames or none. Any codec other than "h264" or "h265" returns false without
// running ffmpeg, and -y overwrites path.
bool MakeTestClip(const QString& path, const QString& codec, int width, int height, int fps,
                  double seconds, bool bframes) {
  const QString gop = QString::number(fps);
  const QString b_frames = bframes ? "2" : "0";
  QStringList args = {
      "-nostdin", "-v",
      "error",    "-y",
      "-f",       "lavfi",
      "-i",       QString("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(fps),
      "-t",       QString::number(seconds),
      "-pix_fmt", "yuv420p"};
  if (codec == "h264") {
    args += {"-c:v", "libx264", "-profile:v",  "high", "-bf",           b_frames,
             "-g",   gop,       "-keyint_min", gop,    "-sc_threshold", "0"};
  } else if (codec == "h265") {
    args += {"-c:v", "libx265", "-x265-params",
             QString("keyint=%1:min-keyint=%1:scenecut=0:bframes=%2:log-level=error")
                 .arg(gop, b_frames)};
  } else {
    return false;
  }
  args << path;
  QProcess ffmpeg;
  return RunTool(ffmpeg, "ffmpeg", args);
}

// Packets come in decode order, so a pts below the largest pts seen so far means a reordered
// picture: pts 0, 3, 1 returns true at 1.
bool HasBFrames(const QString& file) {
  QProcess probe;
  if (!RunTool(probe, "ffprobe",
               {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,dts", "-of",
                "csv=p=0", file})) {
    return false;
  }
  qint64 latest_pts = 0;
  bool first = true;
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
    bool ok = false;
    const qint64 pts = line.trimmed().split(',').value(0).toLongLong(&ok);
    if (!ok) continue;
    // A picture shown before one decoded ahead of it.
    if (!first && pts < latest_pts) return true;
    latest_pts = first ? pts : std::max(latest_pts, pts);
    first = false;
  }
  return false;
}

// Sums the packet sizes of the first video stream. A line that cannot be parsed adds 0, and a
// failed ffprobe run gives -1.
qint64 FrameBytes(const QString& file) {
  QProcess probe;
  if (!RunTool(probe, "ffprobe",
               {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of",
                "csv=p=0", file})) {
    return -1;
  }
  qint64 total = 0;
  for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
    total += line.trimmed().toLongLong();
  return total;
}

}  // namespace korvel::test
