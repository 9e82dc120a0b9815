// The program end to end over loopback: msgserver, fakecam and the korvel
// executable (offscreen) in a working folder of its own. A request opens a
// live, recording tile; the recording is H.264 as the camera sends it; a
// camera that stops and comes back is journaled; deleting the request
// closes the tile with the file's path; killing the program mid-recording
// leaves a playable file; a camera reached over UDP brings in no GIO proxy
// modules and their threads.
//
// The waits below are bounds for slow machines, not measurements.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/app/e2e_stack.h"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel_e2e_" + std::to_string(getpid()));
    ASSERT_TRUE(peers_.Start(dir_)) << "msgserver or fakecam did not answer";
  }

  void TearDown() override {
    program_.Stop(SIGTERM, 15000);
    peers_.Stop();
    if (!HasFailure() && !getenv("KORVEL_KEEP")) fs::remove_all(dir_);
  }

  void StartProgram() {
    program_ = Child({KORVEL_PROGRAM}, peers_.work_dir().string(),
                     {{"QT_QPA_PLATFORM", "offscreen"}}, (dir_ / "korvel.log").string());
  }

  std::vector<json> Events() { return peers_.Events(); }
  int Count(const std::string& text, const std::string& archive_prefix = "vi8_") {
    return peers_.Count(text, archive_prefix);
  }

  std::vector<fs::path> Recordings() {
    std::vector<fs::path> files;
    if (!fs::exists(dir_ / "work/storage")) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "work/storage")) {
      if (entry.path().extension() == ".mp4") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::string Probe(const fs::path& file, const std::string& what) {
    return Capture("ffprobe -v error -select_streams v:0 -show_entries " + what +
                   " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "' 2>/dev/null");
  }

  fs::path dir_;
  PeerStack peers_;
  Child program_;
};

// The whole content of a file (empty when it cannot be read).
std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kStarted = PeerStack::kStarted;
const std::string kLost = "Потеря связи с камерой";
const std::string kClosed = PeerStack::kClosed;

TEST_F(EndToEnd, RequestRecordLoseReconnectClose) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) >= 1; }, 60)) << "the tile never went live";
  // The journal went to the year and the day archive; the place is 1.
  // (the day archive's copy may come with the next poll).
  EXPECT_TRUE(WaitUntil([&] { return Count(kStarted, "sk8_") >= 1; }, 10));

  // The recording: storage/Y/M/D/Склад-Вход-HH-mm-ss.mp4, H.264 as sent.
  ASSERT_TRUE(WaitUntil([&] { return !Recordings().empty(); }, 20));
  const fs::path file = Recordings().front();
  const fs::path rel = fs::relative(file, dir_ / "work/storage");
  auto part = rel.begin();
  EXPECT_EQ(std::stoi(part->string()), std::stoi(Capture("date +%Y")));
  EXPECT_EQ((++part)->string(), std::to_string(std::stoi(Capture("date +%m"))));
  EXPECT_EQ((++part)->string(), std::to_string(std::stoi(Capture("date +%d"))));
  EXPECT_TRUE(file.filename().string().starts_with("Склад-Вход-"));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Probe(file, "stream=codec_name"), "h264\n");
  EXPECT_EQ(Probe(file, "stream=width,height"), "640\n360\n");

  // The camera stops: "lost" with the recording path; it comes back.
  const int started_before = Count(kStarted);
  peers_.CameraCommand("stop cam1");
  ASSERT_TRUE(WaitUntil([&] { return Count(kLost) >= 1; }, 60)) << "the loss was not journaled";
  for (const json& e : Events()) {
    if (e.value("text", "") == kLost) {
      EXPECT_EQ(e.value("listed", -1), 0);
      EXPECT_FALSE(e.value("recording_file", "").empty());
    }
  }
  peers_.CameraCommand("start cam1");
  ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) > started_before; }, 90))
      << "the reconnection was not journaled";

  // The request goes: the tile closes and journals the file's path.
  peers_.DeleteRequest();
  ASSERT_TRUE(WaitUntil([&] { return Count(kClosed) >= 1; }, 30));
  for (const json& e : Events()) {
    if (e.value("text", "") == kClosed) {
      EXPECT_EQ(e.value("listed", -1), 1);
      const fs::path journaled = dir_ / "work" / e.value("recording_file", "");
      EXPECT_TRUE(fs::exists(journaled)) << journaled;
      EXPECT_EQ(fs::canonical(journaled), fs::canonical(file));
    }
  }
  // A closed recording is a complete file.
  EXPECT_GT(std::stod("0" + Probe(file, "format=duration")), 1.0);
}

TEST_F(EndToEnd, KilledDuringRecordingLeavesAPlayableFile) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) >= 1; }, 60));
  ASSERT_TRUE(WaitUntil([&] { return !Recordings().empty(); }, 20));
  std::this_thread::sleep_for(std::chrono::seconds(4));
  program_.Stop(SIGKILL, 5000);
  const fs::path file = Recordings().front();
  EXPECT_EQ(Probe(file, "stream=codec_name"), "h264\n");
  const double duration = std::stod("0" + Capture("ffprobe -v error -show_entries format=duration "
                                                  "-of default=noprint_wrappers=1:nokey=1 '" +
                                                  file.string() + "' 2>/dev/null"));
  EXPECT_GT(duration, 1.0);
  // Its frames decode (the tail written at the kill may be cut short, and
  // a live stream's time stamps jitter: frames are counted, not warnings).
  const std::string frames = Capture(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of default=noprint_wrappers=1:nokey=1 '" +
      file.string() + "' 2>/dev/null");
  EXPECT_GE(std::stoi("0" + frames), 25);
}

// Everything the program writes on its own: data.log, its standard output
// and error, and whatever is in its working folder but the recordings and
// the server's archive copies (which hold the address as the server sent it).
std::string EverythingTheProgramWrote(const fs::path& dir) {
  std::string all;
  auto add = [&](const fs::path& file) { all += FileText(file); };
  add(dir / "korvel.log");
  for (const auto& entry : fs::recursive_directory_iterator(dir / "work")) {
    const std::string rel = fs::relative(entry.path(), dir / "work").string();
    if (entry.is_regular_file() && !rel.starts_with("storage") && !rel.starts_with("temp"))
      add(entry.path());
  }
  return all;
}

class CameraPassword : public EndToEnd {
 protected:
  static constexpr const char* kPassword = "Pa55-w0rd-77";
  void SetUp() override {}  // each test sets its camera up first
  void StartWith(const std::string& url_password) {
    dir_ = fs::temp_directory_path() / ("korvel_e2e_pw_" + std::to_string(getpid()));
    peers_.SetCamera(std::string(",auth=digest,user=admin,password=") + kPassword,
                     "admin:" + url_password + "@");
    ASSERT_TRUE(peers_.Start(dir_)) << "msgserver or fakecam did not answer";
    StartProgram();
  }
  std::string DataLog() { return FileText(dir_ / "work/data.log"); }
};

TEST_F(CameraPassword, RightPasswordReachesTheCameraAndNoTextShowsIt) {
  StartWith(kPassword);
  ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) >= 2; }, 60)) << "the camera never showed";
  peers_.CameraCommand("stop cam1");
  ASSERT_TRUE(WaitUntil([&] { return DataLog().find("admin:***@") != std::string::npos; }, 60));
  peers_.CameraCommand("start cam1");
  ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) >= 3; }, 90));
  EXPECT_EQ(EverythingTheProgramWrote(dir_).find(kPassword), std::string::npos);
}

TEST_F(CameraPassword, WrongPasswordIsLoggedWithoutItAndRetriedWithGrowingDelays) {
  StartWith("Wr0ng-Secret-99");
  // 1 s, 2 s, 4 s: three failed attempts within about 10 s.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = DataLog();
        size_t n = 0;
        for (size_t at = log.find("admin:***@"); at != std::string::npos;
             at = log.find("admin:***@", at + 1))
          ++n;
        return n >= 3;
      },
      60))
      << DataLog();
  EXPECT_EQ(Count(kStarted), 0);
  const std::string all = EverythingTheProgramWrote(dir_);
  EXPECT_EQ(all.find("Wr0ng-Secret-99"), std::string::npos);
  EXPECT_NE(all.find("401"), std::string::npos)
      << "the log says why: the camera refused the credentials";
}

// The threads' names and the mapped files of a running process.
std::string ThreadNames(pid_t pid) {
  std::string names;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    names += FileText(task.path() / "comm");
  return names;
}
std::string MappedFiles(pid_t pid) { return FileText("/proc/" + std::to_string(pid) + "/maps"); }

class UdpCamera : public EndToEnd {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel_e2e_udp_" + std::to_string(getpid()));
    peers_.SetCamera(",transport=udp", "");
    ASSERT_TRUE(peers_.Start(dir_)) << "msgserver or fakecam did not answer";
  }
};

// GStreamer's UDP source would otherwise ask GIO's default proxy resolver,
// which loads the proxy modules once for the process's life, reads
// GSettings through dconf and leaves threads of its own running.
TEST_F(UdpCamera, IsReachedWithoutLoadingProxyModulesOrTheirThreads) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return Count(kStarted) >= 1; }, 90)) << "the tile never went live";
  ASSERT_TRUE(WaitUntil([&] { return !Recordings().empty(); }, 20));
  const std::string threads = ThreadNames(program_.pid());
  EXPECT_EQ(threads.find("dconf"), std::string::npos) << threads;
  EXPECT_EQ(threads.find("gmain"), std::string::npos) << threads;
  // (GIO opens the modules of the resolvers it does not use only to list
  // them, and closes them again.)
  const std::string maps = MappedFiles(program_.pid());
  EXPECT_EQ(maps.find("/gio/modules/"), std::string::npos);
}

}  // namespace
}  // namespace korvel::e2e
