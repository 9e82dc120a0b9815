// link_idle_cpu [seconds]: CPU of the idle coordinator and link.
//
// Starts the project's message server in this process (tables "video" and
// "videor", no records), a coordinator with a headless main window, waits
// until the link is registered and the snapshots are in, then reads the CPU
// time of the threads named datab, cl and pingc from /proc/self/task over
// the given number of seconds (default 60) and prints it as a share of one
// core.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "app/core/datab.h"
#include "msgserver/message_server.h"
#include "msgserver/seed_file.h"
#include "tests/link/fake_window.h"

namespace {

using namespace korvel;

// utime + stime in clock ticks per thread name.
std::map<std::string, long> ThreadTicks() {
  std::map<std::string, long> out;
  // Each entry of /proc/self/task is one thread of this process. If the folder cannot be opened,
  // the map stays empty, and main then counts every thread as zero ticks.
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    // Skips the "." and ".." entries, which are not threads.
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(in, line);
    // The name sits in parentheses and may hold spaces or ')', so it ends at the last ')', not at
    // the first space.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    // close + 2 steps over ")" and the space after it, so the first token read is field 3 of the
    // stat line, counting from 1.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Counting starts at 3 to match. Fields 14 and 15 are utime and stime in clock ticks. A short
    // line stops the loop and leaves both at 0.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    // Threads of the same name are summed into one entry.
    out[name] += utime + stime;
  }
  ::closedir(d);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  namespace fs = std::filesystem;
  // The process id in the folder name keeps runs at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("korvel_idle_" + std::to_string(::getpid()));
  fs::create_directories(dir / "temp");

  msgserver::SeedData seed;
  std::string error;
  // The seed gives only the two table layouts and no records, so the link has nothing to carry
  // while idle.
  const auto seed_json = nlohmann::json::parse(R"({"tables": [
      {"name": "video", "fields": [{"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
        {"name": "n_obj", "kind": 1}, {"name": "ip", "kind": 2, "width": 33},
        {"name": "port", "kind": 1}, {"name": "lasttime", "kind": 9}, {"name": "ltime", "kind": 9}]},
      {"name": "videor", "fields": [{"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
        {"name": "n_obj", "kind": 1}, {"name": "url", "kind": 2, "width": 256},
        {"name": "name", "kind": 2, "width": 65}, {"name": "mesto", "kind": 1},
        {"name": "nameobj", "kind": 2, "width": 129}]}]})");
  if (!msgserver::ParseSeed(seed_json, &seed, &error)) {
    std::fprintf(stderr, "seed: %s\n", error.c_str());
    return 1;
  }
  msgserver::ServerOptions so;
  // Port 0 lets the server pick a free port. server.port() reports it, which is why korvel.ini is
  // written only after Start.
  so.port = 0;
  so.data_folder = (dir / "server").string();
  so.verbosity = 0;
  msgserver::MessageServer server(so, std::move(seed));
  if (!server.Start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.c_str());
    return 1;
  }
  // The temporary stream is flushed and closed at the end of the statement, before the coordinator
  // is made and reads the file from base_dir.
  std::ofstream(dir / "korvel.ini")
      << "[ServerHost]\nAddress=127.0.0.1\nPort=" << server.port() << "\n";

  test::FakeWindow window;
  datab::Options o;
  // base_dir holds korvel.ini and temp/ and is given with a trailing "/".
  o.base_dir = dir.string() + "/";
  datab coordinator(window, o);
  coordinator.Start();
  // The link counts as up once any workstation in the server's status has acknowledged two
  // snapshots, the number of seeded tables. After the 15000 limit the program exits with the
  // status dump.
  const bool up = test::FakeWindow::WaitFor(
      [&] {
        const nlohmann::json status = server.Status();
        for (const auto& ws : status["workstations"]) {
          if (ws.value("snapshots_acked", nlohmann::json::array()).size() == 2) return true;
        }
        return false;
      },
      15000);
  if (!up) {
    std::fprintf(stderr, "the link did not come up: %s\n", server.Status().dump().c_str());
    return 1;
  }
  // The pause lets start-up work settle, so it stays out of the idle figure.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // Only the difference between the two samples counts, so CPU spent before this point is
  // excluded.
  const auto before = ThreadTicks();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = ThreadTicks();
  // The measured wall time is used rather than the requested seconds, since the sleep can overrun.
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Ticks per second of utime and stime. For example, at 100 Hz, 30 ticks over 60 s gives 100 * 30
  // / 100 / 60 = 0.5 % of one core.
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));

  double total = 0;
  for (const char* name : {"datab", "cl", "pingc"}) {
    // A thread missing from either sample counts as 0 ticks there.
    const long ticks =
        (after.count(name) ? after.at(name) : 0) - (before.count(name) ? before.at(name) : 0);
    const double pct = 100.0 * ticks / hz / wall_s;
    total += pct;
    std::printf("%-6s %6.3f %% of one core (%ld ticks)\n", name, pct, ticks);
  }
  std::printf("total  %6.3f %% of one core over %.1f s, link %s\n", total, wall_s,
              coordinator.link() && coordinator.link()->Connected() ? "connected" : "down");

  // The coordinator is stopped and waited for before the server stops and the folder is removed.
  coordinator.RequestTerminate();
  coordinator.WaitForEnd(nullptr);
  server.Stop();
  fs::remove_all(dir);
  return 0;
}
