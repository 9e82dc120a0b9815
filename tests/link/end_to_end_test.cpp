// The coordinator and the link against the project's message server over
// loopback, headless, with a fake main window that runs a main thread of its
// own. Waits are generous upper bounds; the latencies seen are printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/close_request.h"
#include "app/core/datab.h"
#include "fake_window.h"
#include "link/wire/tcp_socket.h"
#include "msgserver/message_server.h"
#include "msgserver/seed_file.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using msgserver::MessageServer;
using msgserver::SeedData;
using msgserver::ServerOptions;
using test::FakeWindow;

using Clock = std::chrono::steady_clock;

// Seed for the message server: "video" holds probe targets by ip and port, into whose lasttime and
// ltime fields the probes test looks for written times, and "videor" holds camera requests; both
// tables start with no records.
json SeedJson() {
  return json::parse(R"({
    "tables": [
      {"name": "video", "fields": [
        {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
        {"name": "n_obj", "kind": 1}, {"name": "ip", "kind": 2, "width": 33},
        {"name": "port", "kind": 1}, {"name": "lasttime", "kind": 9},
        {"name": "ltime", "kind": 25}],
       "records": []},
      {"name": "videor", "fields": [
        {"name": "n_abs", "kind": 1}, {"name": "p_d", "kind": 3},
        {"name": "n_obj", "kind": 1}, {"name": "url", "kind": 2, "width": 256},
        {"name": "name", "kind": 2, "width": 65}, {"name": "mesto", "kind": 1},
        {"name": "nameobj", "kind": 2, "width": 129}],
       "records": []}
    ]})");
}

// Builds a videor record for camera `name` at workstation place `mesto`; n_abs is set only when
// positive, otherwise the server assigns it and Insert reads it back.
json Request(const std::string& name, int mesto, int n_abs = 0) {
  json r = {{"n_obj", 100},
            {"url", "rtsp://127.0.0.1/" + name},
            {"name", name},
            {"mesto", mesto},
            {"nameobj", "Объект"}};
  if (n_abs > 0) r["n_abs"] = n_abs;
  return r;
}

// A duration in milliseconds as a double, for the latency prints.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class EndToEndTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so concurrent runs and separate tests
  // never share a folder; leftovers of an earlier run are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korvel_e2e_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "temp");
  }
  // The coordinator is ended before the server it talks to is stopped, and the folder is removed
  // last.
  void TearDown() override {
    StopCoordinator();
    if (server_) server_->Stop();
    fs::remove_all(dir_);
  }

  // Port 0 lets the server take any free port, read back through port(); the restart test passes
  // the old port so the coordinator reaches the new server at the same address.
  void StartServer(const json& seed_json, uint16_t port = 0) {
    SeedData seed;
    std::string error;
    ASSERT_TRUE(msgserver::ParseSeed(seed_json, &seed, &error)) << error;
    ServerOptions o;
    o.port = port;
    o.data_folder = (dir_ / "server").string();
    o.verbosity = 0;
    server_ = std::make_unique<MessageServer>(o, std::move(seed));
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void StartCoordinator(int video_place = 1, bool compression = false) {
    // The ini, with CRLF line ends, points the coordinator at the server's loopback port and sets
    // both place keys to video_place, against which each request's mesto is matched.
    std::ofstream(dir_ / "korvel.ini")
        << "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" << server_->port()
        << "\r\nCompression=" << (compression ? 1 : 0) << "\r\n[main]\r\nVideoPlace=" << video_place
        << "\r\nPlace=" << video_place << "\r\n";
    datab::Options o;
    o.base_dir = dir_.string() + "/";
    o.calibration_ms = 0;
    coordinator_ = std::make_unique<datab>(window_, o);
    coordinator_->Start();
  }
  void StopCoordinator() {
    if (!coordinator_) return;
    // Termination is requested first; WaitForEnd then waits for the coordinator to finish.
    coordinator_->RequestTerminate();
    coordinator_->WaitForEnd(nullptr);  // the fake's main thread serves on its own
    coordinator_.reset();
  }
  // Waits until both tables have arrived (the server saw both acks).
  bool WaitForTables() {
    return FakeWindow::WaitFor(
        [&] {
          // A workstation counts once it is connected and has acknowledged two snapshots, one for
          // each seeded table.
          const json s = server_->Status();
          for (const auto& ws : s.value("workstations", json::array())) {
            if (ws.value("connected", false) &&
                ws.value("snapshots_acked", json::array()).size() == 2) {
              return true;
            }
          }
          return false;
        },
        8000);
  }
  // Inserts through the server itself and returns the n_abs it assigned, or 0 when the insert
  // failed.
  int32_t Insert(const std::string& table, const json& values) {
    const auto r = server_->InsertRecord(table, values);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? r.body().value("n_abs", 0) : 0;
  }
  void Delete(const std::string& table, int32_t n_abs) {
    const auto r = server_->DeleteRecord(table, n_abs);
    EXPECT_TRUE(r.ok()) << r.error().text;
  }
  // Flattens the log of all workstations into one array of entries.
  json Log() {
    const json out = server_->Log("all", 0, "").body();
    json entries = json::array();
    for (const auto& ws : out["workstations"]) {
      for (const auto& e : ws["entries"]) entries.push_back(e);
    }
    return entries;
  }
  // Returns the table's records, or an empty array when the server reports an error.
  json Table(const std::string& name) {
    const auto r = server_->GetTable(name);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return r.ok() ? r.body()["records"] : json::array();
  }

  fs::path dir_;
  FakeWindow window_;
  std::unique_ptr<MessageServer> server_;
  std::unique_ptr<datab> coordinator_;
};

TEST_F(EndToEndTest, GreetingSnapshotsAcknowledgedAndIdlePolls) {
  StartServer(SeedJson());
  StartCoordinator();
  ASSERT_TRUE(WaitForTables());
  // Idle: one poll per PollPeriod (the server logs no routine poll, so the
  // frames are counted).
  const auto frames_in = [&] {
    const json s = server_->Status();
    return s["workstations"][0].value("frames_in", 0);
  };
  // The first 1.1 s lets the greeting settle; over the next 3.2 s between 2 and 4 incoming frames
  // are accepted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const int before = frames_in();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  const int polls = frames_in() - before;
  std::printf("[ latency ] idle poll interval: %.0f ms\n",
              Ms(Clock::now() - t0) / std::max(polls, 1));
  EXPECT_LE(polls, 4);  // never sooner than PollPeriod after the last exchange
  EXPECT_GE(polls, 2);

  const json log = Log();
  std::vector<std::string> types;
  for (const auto& e : log) types.push_back(e["type"]);
  ASSERT_GE(types.size(), 6u);
  // The greeting is four messages with sequences 0 to 3, so the two snapshot acknowledgements take
  // 4 and 5.
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
            (std::vector<std::string>{"msgLogin", "msgClientFlags", "msgClientPlace",
                                      "msgClientVersion"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(log[i]["sequence"], i);
  // Both snapshots acknowledged, the acknowledgements numbered on; polls
  // carry sequence 0 and the archive sizes.
  std::vector<uint64_t> ack_sequences;
  for (const auto& e : log) {
    if (e["type"] == "msgSnapshotAck") ack_sequences.push_back(e["sequence"]);
    if (e["type"] == "msgPoll") {
      EXPECT_EQ(e["sequence"], 0);
      EXPECT_TRUE(e.contains("archive"));
    }
  }
  EXPECT_EQ(ack_sequences, (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(window_.link_up.load());
  EXPECT_FALSE(window_.wrong_thread.load());
  EXPECT_GT(window_.year_shown.load(), 2000);
}

TEST_F(EndToEndTest, RequestsOpenAndCloseTiles) {
  StartServer(SeedJson());
  StartCoordinator(1);
  ASSERT_TRUE(WaitForTables());
  auto t0 = Clock::now();
  // With place 1, "here" (mesto 1) and "any" (mesto 0) open while "elsewhere" (mesto 2) does not.
  const int32_t here = Insert("videor", Request("here", 1));
  const int32_t any = Insert("videor", Request("any", 0));
  Insert("videor", Request("elsewhere", 2));
  ASSERT_TRUE(
      FakeWindow::WaitFor([&] { return window_.Shows("here") && window_.Shows("any"); }, 5000));
  std::printf("[ latency ] request to OpenCamera: %.0f ms\n", Ms(Clock::now() - t0));
  EXPECT_FALSE(window_.Shows("elsewhere"));

  t0 = Clock::now();
  // Deleting the request on the server closes its tile and leaves "any" open.
  Delete("videor", here);
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return !window_.Shows("here"); }, 5000));
  std::printf("[ latency ] deletion to CloseTile: %.0f ms\n", Ms(Clock::now() - t0));
  EXPECT_TRUE(window_.Shows("any"));

  // The operator's close request: the server deletes the record, the
  // deletion comes back and the tile closes.
  t0 = Clock::now();
  // The close request names the tile by the same name, URL and n_obj that Request("any", 0) put
  // into the record.
  ASSERT_TRUE(coordinator_->PutInbound(BuildCloseRequest({"any", "rtsp://127.0.0.1/any", 100})));
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return !window_.Shows("any"); }, 5000));
  std::printf("[ latency ] close request to CloseTile: %.0f ms\n", Ms(Clock::now() - t0));
  // The server marks the record deleted (bit 0 of p_d).
  bool deleted = false;
  for (const auto& r : Table("videor")) {
    // The record stays in the table; only bit 0 of its p_d changes.
    if (r.value("n_abs", 0) == any) deleted = (r.value("p_d", 0) & 1) != 0;
  }
  EXPECT_TRUE(deleted);
  EXPECT_EQ(window_.Occupied(), 0);
  EXPECT_FALSE(window_.wrong_thread.load());
}

TEST_F(EndToEndTest, CompressedLinkCarriesTheSameExchange) {
  json seed = SeedJson();
  // One record: json::array, since a braced list of one json is a copy of it
  // under clang (and an array under g++).
  seed["tables"][1]["records"] = json::array({Request("a", 1, 1)});
  StartServer(seed);
  StartCoordinator(1, true);
  // The seeded record opens its tile once the greeting and snapshots have passed over the
  // compressed link.
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return window_.Shows("a"); }, 8000));
  const json log = Log();
  ASSERT_FALSE(log.empty());
  // Every logged message, greeting included, must be marked compressed.
  for (const auto& e : log) EXPECT_TRUE(e["compressed"].get<bool>()) << e.dump();
}

TEST_F(EndToEndTest, SeventeenRequestsFillSixteenTiles) {
  json seed = SeedJson();
  for (int i = 0; i < 17; ++i)
    seed["tables"][1]["records"].push_back(Request("cam" + std::to_string(i), 1, i + 1));
  StartServer(seed);
  StartCoordinator();
  // Sixteen tiles fill, and the seventeenth request finds no free tile.
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return window_.Occupied() == 16; }, 8000));
  EXPECT_FALSE(window_.Shows("cam16"));
  // Freeing one tile lets the waiting cam16 open: 17 opens in all, with the wall full again.
  Delete("videor", 4);  // cam3
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return window_.Shows("cam16"); }, 5000));
  EXPECT_FALSE(window_.Shows("cam3"));
  EXPECT_EQ(window_.Occupied(), 16);
  EXPECT_EQ(window_.opens_.load(), 17);
}

TEST_F(EndToEndTest, ProbesWriteTimesBackThroughTheServer) {
  uint16_t open_port = 0;
  // The listener stays open for the whole test, so connections to open_port succeed.
  Socket listener = ListenTcp("127.0.0.1", 0, 8, &open_port);
  // The inner socket closes at the end of its block, leaving closed_port with no listener.
  uint16_t closed_port = 0;
  { Socket gone = ListenTcp("127.0.0.1", 0, 1, &closed_port); }
  json seed = SeedJson();
  seed["tables"][0]["records"] = {
      {{"n_abs", 1}, {"n_obj", 5}, {"ip", "127.0.0.1"}, {"port", open_port}},
      {{"n_abs", 2}, {"n_obj", 6}, {"ip", "127.0.0.1"}, {"port", closed_port}}};
  StartServer(seed);
  StartCoordinator();
  // True once the row exists and its field holds neither 0 nor an empty string.
  const auto written = [&](int row, const char* field) {
    const json records = Table("video");
    return records.size() > static_cast<size_t>(row) && records[row][field] != 0 &&
           records[row][field] != "";
  };
  ASSERT_TRUE(
      FakeWindow::WaitFor([&] { return written(0, "lasttime") && written(1, "lasttime"); }, 10000));
  EXPECT_TRUE(written(0, "ltime"));
  EXPECT_FALSE(written(1, "ltime"));
}

TEST_F(EndToEndTest, ServerRestartReconnectsAndReconcilesAgain) {
  json seed = SeedJson();
  seed["tables"][1]["records"] = {Request("kept", 1, 1), Request("dropped", 1, 2)};
  StartServer(seed);
  StartCoordinator();
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return window_.Occupied() == 2; }, 8000));
  ASSERT_TRUE(WaitForTables());  // both acknowledgements are out
  const uint16_t port = server_->port();
  // Stopping and dropping the server makes the link lose its connection.
  server_->Stop();
  server_.reset();
  // Messages queued while the link is down go out first, in order, once it
  // is back.
  cl* link = coordinator_->link();
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return !link->Connected(); }, 5000));
  // NextSequence is the sequence the first queued message takes; the two posts while down get
  // first and first + 1.
  const uint64_t first = link->NextSequence();
  link->PostToServer(msgCameraEvent, std::string(kCameraEventSize, '\0'));
  link->PostToServer(msgCameraEvent, std::string(kCameraEventSize, '\0'));
  // The restarted server leaves "dropped" out and adds "new" with mesto 0.
  seed["tables"][1]["records"] = {Request("kept", 1, 1), Request("new", 0, 3)};
  const auto t0 = Clock::now();
  StartServer(seed, port);
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return window_.Shows("new") && !window_.Shows("dropped"); },
                                  12000));
  std::printf("[ latency ] server restart to reconciled wall: %.0f ms\n", Ms(Clock::now() - t0));
  EXPECT_TRUE(window_.Shows("kept"));
  // "kept" was never opened twice.
  int kept_opens = 0;
  // "kept" survived the reconnect in its tile, so the reconciliation opened it no second time.
  for (const auto& e : window_.Events()) kept_opens += e == "open kept" ? 1 : 0;
  EXPECT_EQ(kept_opens, 1);
  const json log = Log();
  ASSERT_GE(log.size(), 3u);
  // The fresh server's log begins with the two queued events in order, ahead of the new login.
  EXPECT_EQ(log[0]["type"], "msgCameraEvent");
  EXPECT_EQ(log[0]["sequence"], first);
  EXPECT_EQ(log[1]["type"], "msgCameraEvent");
  EXPECT_EQ(log[1]["sequence"], first + 1);
  EXPECT_EQ(log[2]["type"], "msgLogin");
}

TEST_F(EndToEndTest, DropAndClearRestoresTheWallWithoutDuplicateOpens) {
  json seed = SeedJson();
  seed["tables"][1]["records"] = {Request("a", 1, 1), Request("b", 0, 2)};
  StartServer(seed);
  StartCoordinator();
  ASSERT_TRUE(FakeWindow::WaitFor([&] { return window_.Occupied() == 2; }, 8000));
  // msgDropAndClear goes to every workstation and makes each one disconnect.
  const auto sent = server_->SendControl("all", "msgDropAndClear");
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  // The tables go; the wall keeps its tiles until fresh snapshots arrive.
  ASSERT_TRUE(FakeWindow::WaitFor(
      [&] {
        const json s = server_->Status();
        int connected = 0;
        for (const auto& ws : s.value("workstations", json::array()))
          connected += ws.value("connected", false);
        return connected == 0;
      },
      5000));
  // While disconnected the wall keeps both tiles.
  EXPECT_EQ(window_.Occupied(), 2);
  ASSERT_TRUE(WaitForTables());
  // 1.5 s after the fresh tables arrive, opens stay at 2 and closes at 0, so the requests were
  // matched to the tiles already open instead of being reopened.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(window_.Occupied(), 2);
  EXPECT_EQ(window_.opens_.load(), 2);
  EXPECT_EQ(window_.closes_.load(), 0);
}

}  // namespace
}  // namespace korvel
