// msgserver as a child process on one data folder across restarts: every
// answered change survives a SIGKILL, the seed fills only an empty
// database, and a damaged database stops the start with a clear error.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "msgserver/seed_file.h"
#include "msgserver/table_encoding.h"
#include "msgserver/value_json.h"
#include "platform/codepage.h"
#include "tests/app/e2e_support.h"
#include "tests/msgserver/server_fixture.h"
#include "tests/msgserver/test_client.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DemoSeed;
using testing::TestClient;

std::vector<IncomingValue> Values(const ServerTable& t, const json& j) {
  std::vector<IncomingValue> out;
  std::string error;
  EXPECT_TRUE(RecordValuesFromJson(t, j, &out, &error)) << error;
  return out;
}

// A workstation's insert request for "videor": n_obj and url.
std::string InsertRequest(int32_t n_obj, const std::string& url) {
  std::string p;
  PutNameSlot(&p, "videor", 8);
  PutNameSlot(&p, "n_obj", 15);
  PutI32(&p, n_obj);
  PutNameSlot(&p, "url", 15);
  PutNameSlot(&p, url, 255);
  PutNameSlot(&p, "SYSUSER", 15);
  PutU8(&p, 0);
  return p;
}

class RestartTest : public ::testing::Test {
 protected:
  // Starts msgserver on the data folder with `extra` options; true once its
  // control interface answers. With `file_limit_kib`, no file it writes may
  // grow past that size.
  bool Start(const std::vector<std::string>& extra = {"--seed", KORVEL_MSGSERVER_DEMO_SEED},
             int file_limit_kib = 0) {
    port_ = e2e::FreePort();
    control_ = e2e::FreePort();
    std::vector<std::string> argv = {
        KORVEL_MSGSERVER,        "--data", data_, "--port", std::to_string(port_), "--control-port",
        std::to_string(control_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (file_limit_kib > 0) {
      // A write past the limit fails with EFBIG instead of raising SIGXFSZ.
      argv.insert(argv.begin(), {"/bin/bash", "-c",
                                 "trap '' XFSZ; ulimit -f " + std::to_string(file_limit_kib) +
                                     "; exec \"$0\" \"$@\""});
    }
    server_ = e2e::Child(argv, "", {}, log_);
    for (int i = 0; i < 400; ++i) {
      if (!e2e::Http(control_, "GET", "/status").empty()) return true;
      if (!server_.Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  json Call(const std::string& method, const std::string& path, const json& body = nullptr) {
    return json::parse(e2e::Http(control_, method, path, body.is_null() ? "" : body.dump()),
                       nullptr, false);
  }
  // Runs msgserver on the data folder until it ends by itself; its output
  // and "exit=<status>".
  std::string RunToEnd() {
    return e2e::Capture("timeout 60 " + std::string(KORVEL_MSGSERVER) + " --data " + data_ +
                        " --port 0 --control-port -1 -q 2>&1; echo exit=$?");
  }

  ScratchFolder scratch_{"msgserver-restart-"};
  const std::string data_ = scratch_.File("data");
  const std::string db_ = scratch_.File("data/tables.sqlite");
  const std::string log_ = scratch_.File("msgserver.log");
  e2e::Child server_;
  int port_ = 0, control_ = 0;
};

TEST_F(RestartTest, AnsweredChangesSurviveAKillAndTheCounterGoesOn) {
  ASSERT_TRUE(Start());
  // The same changes, made to the seed's tables here.
  SeedData expected = DemoSeed();
  ServerTable& video = expected.tables[0];
  ServerTable& videor = expected.tables[1];

  // A workstation inserts over the wire.
  TestClient ws;
  ASSERT_TRUE(ws.Connect(static_cast<uint16_t>(port_)));
  ws.Greet(1);
  ws.Poll();
  const std::string insert = InsertRequest(555, "rtsp://127.0.0.1:9000/x");
  const auto subs = TestClient::SubsOf(ws.Exchange(msgInsert, insert));
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].type, msgRecordUpdate);
  TableRequest req;
  ASSERT_TRUE(DecodeEditRequest(insert, false, {&videor}, &req));
  videor.Insert(req.values);

  // The control interface inserts, updates, deletes, compacts, sets a byte.
  const json added = {{"n_obj", 700}, {"name", "Двор"}, {"mesto", 2}};
  EXPECT_EQ(Call("POST", "/tables/videor/records", added)["n_abs"], 4);
  videor.Insert(Values(videor, added));
  EXPECT_EQ(Call("PATCH", "/tables/videor/records/1", {{"mesto", 9}})["mesto"], 9);
  videor.Update(1, Values(videor, {{"mesto", 9}}));
  const json vendor = {{"vendor", "Новый"}, {"port", 9000}};
  EXPECT_EQ(Call("PATCH", "/tables/video/records/2", vendor)["vendor"], "Новый");
  video.Update(2, Values(video, vendor));
  EXPECT_EQ(Call("DELETE", "/tables/videor/records/2")["deleted"], 2);
  videor.MarkDeleted(2);
  EXPECT_EQ(Call("DELETE", "/tables/videor/records/4")["deleted"], 4);
  videor.MarkDeleted(4);
  EXPECT_EQ(Call("POST", "/tables/videor/compact")["dropped"], 2);
  videor.Compact();
  EXPECT_EQ(Call("PATCH", "/settings", {{"386", 32}})["bytes"]["386"], 32);
  server_.Stop(SIGKILL, 5000);  // right after the last answer

  ASSERT_TRUE(Start());
  // A workstation's snapshots hold every change, byte for byte.
  TestClient again;
  ASSERT_TRUE(again.Connect(static_cast<uint16_t>(port_)));
  std::vector<std::string> replies;
  again.Greet(1, &replies);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(MessagePayload(replies[2]), EncodeSnapshot(video));
  EXPECT_EQ(MessagePayload(replies[3]), EncodeSnapshot(videor));
  bool settings_seen = false;
  for (const auto& s : again.Poll()) {
    if (s.type != msgServerSettings) continue;
    settings_seen = true;
    ASSERT_EQ(s.payload.size(), kSettingsBlockSize);
    EXPECT_EQ(static_cast<uint8_t>(s.payload[386]), 32);
  }
  EXPECT_TRUE(settings_seen);

  // So does the control interface.
  const json table = Call("GET", "/tables/videor");
  ASSERT_EQ(table["records"].size(), 2u) << table.dump();
  EXPECT_EQ(table["records"][0]["n_abs"], 1);
  EXPECT_EQ(table["records"][0]["mesto"], 9);
  EXPECT_EQ(table["records"][1]["n_abs"], 3);
  EXPECT_EQ(table["records"][1]["n_obj"], 555);
  EXPECT_EQ(table["records"][1]["url"], "rtsp://127.0.0.1:9000/x");
  EXPECT_EQ(Call("GET", "/tables/video")["records"][1]["vendor"], "Новый");
  EXPECT_EQ(Call("GET", "/settings")["bytes"]["386"], 32);
  // Identity 4 went with the compaction; it is not given again.
  EXPECT_EQ(Call("POST", "/tables/videor/records", {{"n_obj", 1}})["n_abs"], 5);
}

TEST_F(RestartTest, AChangeTheDatabaseCannotTakeIsRefusedAndUndone) {
  ASSERT_TRUE(Start({"--seed", KORVEL_MSGSERVER_DEMO_SEED, "-q"}, 200));
  int answered = 0;
  json refused;
  for (int i = 0; i < 500 && refused.is_null(); ++i) {
    const json r =
        Call("POST", "/tables/videor/records", {{"n_obj", i}, {"nameobj", std::string(120, 'x')}});
    if (r.contains("n_abs")) {
      EXPECT_EQ(r["n_abs"], 3 + answered);
      ++answered;
    } else {
      refused = r;
    }
  }
  ASSERT_GT(answered, 0);
  ASSERT_FALSE(refused.is_null()) << "the write-ahead log never filled";
  EXPECT_NE(refused.value("error", "").find("not stored"), std::string::npos) << refused.dump();
  // Undone: the table holds the answered inserts only.
  EXPECT_EQ(Call("GET", "/tables/videor")["records"].size(), 2u + answered);
  server_.Stop(SIGKILL, 5000);

  ASSERT_TRUE(Start());
  const json records = Call("GET", "/tables/videor")["records"];
  ASSERT_EQ(records.size(), 2u + answered);
  EXPECT_EQ(records.back()["n_abs"], 2 + answered);
  EXPECT_EQ(Call("POST", "/tables/videor/records", {{"n_obj", 1}})["n_abs"], 3 + answered);
}

TEST_F(RestartTest, TheSeedFillsOnlyAnEmptyDatabase) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Call("PATCH", "/tables/videor/records/1", {{"mesto", 6}})["mesto"], 6);
  server_.Stop(SIGTERM, 5000);

  // Without --seed the server would offer empty tables: the database wins.
  ASSERT_TRUE(Start({}));
  json records = Call("GET", "/tables/videor")["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["mesto"], 6);
  server_.Stop(SIGTERM, 5000);
  EXPECT_NE(scratch_.Read("msgserver.log").find("the seed is ignored"), std::string::npos);

  // --db puts a database of its own elsewhere, filled from the seed.
  const std::string other = scratch_.File("elsewhere/t.sqlite");
  ASSERT_TRUE(Start({"--db", other, "--seed", KORVEL_MSGSERVER_DEMO_SEED}));
  EXPECT_EQ(Call("GET", "/tables/videor")["records"][0]["mesto"], 1);
  server_.Stop(SIGTERM, 5000);
  EXPECT_TRUE(fs::exists(other));

  // Deleting the file starts afresh.
  ASSERT_TRUE(fs::remove(db_));
  ASSERT_TRUE(Start({}));
  EXPECT_EQ(Call("GET", "/tables/videor")["records"].size(), 0u);
}

TEST_F(RestartTest, ADamagedDatabaseStopsTheStartWithAClearError) {
  ASSERT_TRUE(Start());
  server_.Stop(SIGTERM, 5000);
  const std::string good = scratch_.Read("data/tables.sqlite");
  ASSERT_GT(good.size(), 8192u);
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"garbage", std::string(good.size(), '\x5A'), "file is not a database"},
      {"cut to two pages", good.substr(0, 8192), "malformed"},
      {"cut in a page", good.substr(0, good.size() - 100), "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(scratch_.Write("data/tables.sqlite", c.bytes));
    const std::string out = RunToEnd();
    EXPECT_NE(out.find("exit=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find(db_), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("delete it to start afresh"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace korvel::msgserver
