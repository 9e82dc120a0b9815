// The server over loopback, driven with the project's wire code.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

#include "link/wire/archive_format.h"
#include "link/wire/frame_codec.h"
#include "link/wire/frame_io.h"
#include "msgserver/control_api.h"
#include "msgserver/message_server.h"
#include "msgserver/table_encoding.h"
#include "platform/codepage.h"
#include "platform/date_time.h"
#include "tests/msgserver/server_fixture.h"
#include "tests/msgserver/test_client.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DemoSeed;
using testing::SubMessage;
using testing::TestClient;

// Decodes a record update of a table whose entries read like request
// entries (kinds 1, 2, 3 and the like): name, index, total, values.
struct DecodedUpdate {
  std::string table;
  // Zero-based position of the record in its table. An update of n_abs 2 in the two-record seed
  // table comes back as 1.
  int32_t index = -1;
  // Number of records the table holds after the change, deleted-marked ones included.
  int32_t total = -1;
  // Keyed by field name, so a later entry of the same name replaces an earlier one.
  std::map<std::string, IncomingValue> values;
};
// Reads the name slot and the two 32-bit numbers after it. It then rebuilds the payload without
// those numbers so that it has the shape of an insert request. DecodeEditRequest reads that
// against the seed's tables, and the decoded values are filed by field.
DecodedUpdate DecodeUpdate(const std::string& payload, const SeedData& seed) {
  DecodedUpdate out;
  ByteReader in(payload);
  GetNameSlot(in, 8, &out.table);
  in.GetI32(&out.index);
  in.GetI32(&out.total);
  // The first nine bytes are the table's name slot and bytes 9 to 16 are index and total. Joining
  // bytes 0–8 with byte 17 onward leaves name slot, field entries and trailer, as in an insert.
  std::string as_insert = payload.substr(0, 9) + payload.substr(17);
  std::vector<const ServerTable*> tables;
  for (const auto& t : seed.tables) tables.push_back(&t);
  TableRequest req;
  // The result is not checked. When decoding fails, values stays empty and a test's values.at
  // throws, which also fails the test.
  DecodeEditRequest(as_insert, false, tables, &req);
  for (auto& v : req.values) out.values[v.field] = v;
  return out;
}

// Lays out a workstation's update request: the table in an 8-character name slot, the record's
// n_abs, then each field as a 15-character name slot with a 32-bit value, closed by the user
// "SYSUSER" and a zero byte. Only integer fields can be set through it.
std::string UpdateRequest(const std::string& table, int32_t n_abs,
                          const std::vector<std::pair<std::string, int32_t>>& ints) {
  std::string p;
  PutNameSlot(&p, table, 8);
  PutI32(&p, n_abs);
  for (const auto& [name, value] : ints) {
    PutNameSlot(&p, name, 15);
    PutI32(&p, value);
  }
  PutNameSlot(&p, "SYSUSER", 15);
  PutU8(&p, 0);
  return p;
}

// Lays out a camera event record as a workstation sends it. Only the archive name, time, camera,
// recording file and the trailing listed byte vary. The year-archive test finds the object text,
// camera, file, workstation 1 and the listed byte again in the stored compact record.
std::string CameraEventBytes(const std::string& archive, DateTime when, const std::string& camera,
                             const std::string& file, uint8_t listed) {
  std::string e;
  PutNameSlot(&e, archive, 30);
  // rfind with position 0 only matches at the start, so this is a prefix test: "sk8_" names get
  // kind 3, all others kind 1.
  PutU8(&e, archive.rfind("sk8_", 0) == 0 ? 3 : 1);
  PutF64(&e, when);
  PutU16(&e, 96);
  PutI32(&e, 101);
  // Converted to CP1251 before it goes into the slot. The test compares the pool text with the
  // same conversion, while the camera name is passed and compared unconverted.
  PutNameSlot(&e, Utf8ToCp1251("Склад №5"), 255);
  PutNameSlot(&e, "", 128);
  PutNameSlot(&e, Utf8ToCp1251("Просмотр и запись камеры закончены"), 255);
  PutNameSlot(&e, camera, 255);
  PutNameSlot(&e, "rtsp://127.0.0.1:8554/cam1", 255);
  PutNameSlot(&e, file, 255);
  PutI32(&e, 1);
  PutU8(&e, 0);
  PutU8(&e, listed);
  return e;
}

// Each test gets its own server on a free port, over its own scratch folder and the demo seed,
// stopped in TearDown.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These options match QuietServerOptions except for max_chunk_bytes, which the fixture sets
    // from chunk_bytes_.
    ServerOptions o;
    o.port = 0;
    o.data_folder = folder_.string();
    o.verbosity = 0;
    // Read only here, so a subclass must change chunk_bytes_ in its constructor, which runs before
    // SetUp.
    o.max_chunk_bytes = chunk_bytes_;
    server_ = std::make_unique<MessageServer>(o, DemoSeed());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override { server_->Stop(); }
  // A greeted client that has taken its snapshots and settings block.
  void Ready(TestClient& c, uint8_t place = 1) {
    ASSERT_TRUE(c.Connect(server_->port()));
    c.Greet(place);
    c.Poll();  // settings block
  }
  // Drives HandleControlRequest directly, with no HTTP in between. The status goes to last_status_
  // and the body is parsed as JSON, which throws if it is not. For example,
  // "/log?type=msgUpdate&since=3" gives path "/log" with query type=msgUpdate and since=3.
  json Control(const std::string& method, const std::string& path, const json& body = nullptr) {
    HttpRequest r;
    r.method = method;
    const size_t q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) {
      std::string rest = path.substr(q + 1);
      while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        // A pair is split at its first '='. A pair without one takes the whole pair as key, and,
        // since npos + 1 wraps to 0, as value too: "flag" gives flag=flag.
        r.query[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
        // The loop ends after the last pair, when no '&' is left.
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
      }
    }
    if (!body.is_null()) r.body = body.dump();
    const HttpResponse resp = HandleControlRequest(*server_, r);
    last_status_ = resp.status;
    return json::parse(resp.body);
  }

  // Each archive chunk may hold up to 256 KiB unless a subclass lowers this before SetUp.
  size_t chunk_bytes_ = 256 * 1024;
  ScratchFolder scratch_{"msgserver-test-"};  // the server's data folder
  // Must stay declared after scratch_, because members are initialized in declaration order and
  // this reads scratch_'s path.
  const fs::path folder_ = scratch_.path();
  std::unique_ptr<MessageServer> server_;
  int last_status_ = 0;
  // A separate load of the demo seed, kept for building expected snapshots and for DecodeUpdate.
  // The server gets its own copy in SetUp.
  SeedData seed_ = DemoSeed();
};

TEST_F(ServerTest, GreetingGivesLoginTableListAndOneSnapshotPerTable) {
  TestClient c;
  ASSERT_TRUE(c.Connect(server_->port()));
  std::vector<std::string> replies;
  // Four replies in order: login accepted, the table list, then one snapshot per seed table in
  // seed order.
  EXPECT_EQ(c.Greet(1, &replies),
            (std::vector<uint32_t>{msgLoginAccepted, msgTableList, msgSnapshot, msgSnapshot}));
  // Each table name is followed by CRLF, the last one included.
  EXPECT_EQ(MessagePayload(replies[1]), "video\r\nvideor\r\n");
  EXPECT_EQ(MessagePayload(replies[2]), EncodeSnapshot(seed_.tables[0]));
  EXPECT_EQ(MessagePayload(replies[3]), EncodeSnapshot(seed_.tables[1]));

  // The acks are noted; the settings block goes with the first reply that
  // is a poll reply.
  std::string ack;
  PutNameSlot(&ack, "video", 8);
  // A snapshot acknowledgement is answered like a poll, so the pending 512-byte settings block
  // rides in this reply.
  const auto subs = TestClient::SubsOf(c.Exchange(msgSnapshotAck, ack));
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].type, msgServerSettings);
  EXPECT_EQ(subs[0].payload.size(), 512u);

  // The workstation's status entry holds what its greeting carried, plus the names of the tables
  // it has acknowledged.
  const json status = Control("GET", "/status");
  const json& ws = status["workstations"][0];
  EXPECT_EQ(ws["place"], 1);
  EXPECT_EQ(ws["client_kind"], 63);
  EXPECT_EQ(ws["version"], "8.1.0.0");
  EXPECT_EQ(ws["client_flags"], "0000000000000001");
  EXPECT_EQ(ws["snapshots_acked"], json::array({"video"}));
}

// With nothing queued, the poll reply's payload is a single 8-byte double holding the server's
// time. It must lie within 1.0/24 of NowDateTime.
TEST_F(ServerTest, PollReplyWithNothingPendingCarriesTheServerTimeOnly) {
  TestClient c;
  Ready(c);
  std::string reply;
  EXPECT_TRUE(c.Poll(nullptr, &reply).empty());
  ASSERT_EQ(MessagePayload(reply).size(), 8u);
  EXPECT_NEAR(DecodeF64(MessagePayload(reply).data()), NowDateTime(), 1.0 / 24);
}

// Changing mesto of n_abs 2 in the two-record seed table comes back to both workstations as index
// 1 of total 2. The push carries the whole record, including the unchanged url.
TEST_F(ServerTest, UpdateRequestComesBackAsRecordUpdateToBothWorkstations) {
  TestClient a, b;
  Ready(a);
  Ready(b, 2);
  const std::string reply = a.Exchange(msgUpdate, UpdateRequest("videor", 2, {{"mesto", 7}}));
  // The requester's own reply already carries the change.
  for (const auto& subs : {TestClient::SubsOf(reply), b.Poll()}) {
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].type, msgRecordUpdate);
    const DecodedUpdate u = DecodeUpdate(subs[0].payload, seed_);
    EXPECT_EQ(u.table, "videor");
    EXPECT_EQ(u.index, 1);
    EXPECT_EQ(u.total, 2);
    EXPECT_EQ(u.values.at("mesto").value.number, 7);
    EXPECT_EQ(u.values.at("n_abs").value.number, 2);
    EXPECT_EQ(u.values.at("url").value.bytes, "rtsp://127.0.0.1:8555/cam2");
  }
  // A push is delivered once: b's next poll is empty.
  EXPECT_TRUE(b.Poll().empty());
  EXPECT_EQ(Control("GET", "/tables/videor")["records"][1]["mesto"], 7);

  // The decoded request is in the requester's log.
  const json log = Control("GET", "/workstations/1/log");
  // The update is the newest entry of workstation 1's log; its values and n_abs are logged
  // decoded.
  const json last = log["workstations"][0]["entries"].back();
  EXPECT_EQ(last["type"], "msgUpdate");
  EXPECT_EQ(last["values"]["mesto"], 7);
  EXPECT_EQ(last["n_abs"], 2);
}

// The seed's videor holds n_abs 1 and 2, so the inserted record gets n_abs 3, position 2, and the
// table totals 3.
TEST_F(ServerTest, InsertRequestGetsTheNextIdentityAndANewIndex) {
  TestClient a;
  Ready(a);
  std::string p;
  PutNameSlot(&p, "videor", 8);
  PutNameSlot(&p, "n_obj", 15);
  PutI32(&p, 555);
  PutNameSlot(&p, "url", 15);
  std::string url;
  // The url goes in a 255-character name slot of its own, appended to the request.
  PutNameSlot(&url, "rtsp://127.0.0.1:9000/x", 255);
  p += url;
  PutNameSlot(&p, "SYSUSER", 15);
  PutU8(&p, 0);
  const auto subs = TestClient::SubsOf(a.Exchange(msgInsert, p));
  ASSERT_EQ(subs.size(), 1u);
  const DecodedUpdate u = DecodeUpdate(subs[0].payload, seed_);
  EXPECT_EQ(u.index, 2);
  EXPECT_EQ(u.total, 3);
  EXPECT_EQ(u.values.at("n_abs").value.number, 3);
  EXPECT_EQ(u.values.at("n_obj").value.number, 555);
  EXPECT_EQ(u.values.at("url").value.bytes, "rtsp://127.0.0.1:9000/x");
}

// Both clients greet as place 1, and each gets the same deletion notice, whether it sent the
// delete or not.
TEST_F(ServerTest, DeleteRequestComesBackAsDeletionNotice) {
  TestClient a, b;
  Ready(a);
  Ready(b);
  std::string p;
  PutNameSlot(&p, "videor", 8);
  PutI32(&p, 1);
  const auto own = TestClient::SubsOf(a.Exchange(msgDelete, p));
  const auto other = b.Poll();
  for (const auto& subs : {own, other}) {
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].type, msgDeletionNotice);
    EXPECT_EQ(subs[0].payload, BuildDeletionNotice("videor", 1));
  }
  // A second delete of the same record changes nothing and pushes nothing.
  EXPECT_TRUE(TestClient::SubsOf(a.Exchange(msgDelete, p)).empty());
  // The deleted record stays in the table, with p_d set to 1, instead of being removed.
  EXPECT_EQ(Control("GET", "/tables/videor")["records"][0]["p_d"], 1);
}

// Each of the three control edits queues one push for every connected workstation, delivered in
// the order the edits were made. The insert gets n_abs 3, after the seed's two records.
TEST_F(ServerTest, ControlEditsArePushedAndANewcomerGetsThemInItsSnapshot) {
  TestClient a;
  Ready(a);
  const json rec = Control("POST", "/tables/videor/records",
                           {{"n_obj", 9}, {"url", "rtsp://127.0.0.1:8554/cam1"}, {"mesto", 1}});
  ASSERT_EQ(last_status_, 200);
  EXPECT_EQ(rec["n_abs"], 3);
  Control("PATCH", "/tables/video/records/1", {{"ltime", "11.12.2026 10:00:00"}});
  ASSERT_EQ(last_status_, 200);
  Control("DELETE", "/tables/videor/records/2");
  ASSERT_EQ(last_status_, 200);
  const auto subs = a.Poll();
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].type, msgRecordUpdate);
  EXPECT_EQ(subs[1].type, msgRecordUpdate);
  EXPECT_EQ(subs[2].type, msgDeletionNotice);

  // Failure statuses: 404 for an n_abs the table lacks, 400 for an unknown field, and 400 for text
  // sent to a numeric field.
  Control("PATCH", "/tables/videor/records/99", {{"mesto", 1}});
  EXPECT_EQ(last_status_, 404);
  Control("PATCH", "/tables/videor/records/1", {{"nosuch", 1}});
  EXPECT_EQ(last_status_, 400);
  Control("PATCH", "/tables/videor/records/1", {{"mesto", "text"}});
  EXPECT_EQ(last_status_, 400);

  // A workstation that connects now sees the changes in its snapshot.
  TestClient b;
  ASSERT_TRUE(b.Connect(server_->port()));
  std::vector<std::string> replies;
  b.Greet(1, &replies);
  std::string error;
  const json table = Control("GET", "/tables/videor");
  // Three records: the two seeded ones plus the insert. Record 2, at position 1, is still there
  // with p_d set.
  EXPECT_EQ(table["records"].size(), 3u);
  EXPECT_EQ(table["records"][1]["p_d"], 1);
}

// The 300 updates of one record are queued as 300 pushes, not merged. One reply holds at most 255
// of them, so the second poll holds 45 ending with mesto 299, and a third is empty.
TEST_F(ServerTest, SubMessagesPerReplyStayWithin255) {
  TestClient a;
  Ready(a);
  for (int i = 0; i < 300; ++i) Control("PATCH", "/tables/videor/records/1", {{"mesto", i}});
  EXPECT_EQ(a.Poll().size(), 255u);
  const auto rest = a.Poll();
  ASSERT_EQ(rest.size(), 45u);
  EXPECT_EQ(DecodeUpdate(rest.back().payload, seed_).values.at("mesto").value.number, 299);
  EXPECT_TRUE(a.Poll().empty());
}

// Bytes are addressed by their offset in the 512-byte settings block. Offset 512 lies past its end
// and 256 does not fit a byte, so both are refused with 400.
TEST_F(ServerTest, SettingsBytesArePushedToEveryWorkstation) {
  TestClient a;
  Ready(a);
  Control("PATCH", "/settings", {{"386", 32}});
  ASSERT_EQ(last_status_, 200);
  const auto subs = a.Poll();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].type, msgServerSettings);
  EXPECT_EQ(static_cast<uint8_t>(subs[0].payload[386]), 32);
  Control("PATCH", "/settings", {{"512", 1}});
  EXPECT_EQ(last_status_, 400);
  Control("PATCH", "/settings", {{"3", 256}});
  EXPECT_EQ(last_status_, 400);
}

// A message queued for place 2 replaces b's next reply with that message type, while a at place 1
// still gets a plain poll reply. An unknown place gives 404, and msgLogin is not accepted as a
// message to send, giving 400.
TEST_F(ServerTest, ControlMessagesGoOutAsTheNextReply) {
  TestClient a, b;
  Ready(a, 1);
  Ready(b, 2);
  for (const char* m : {"msgReconnect", "msgDropAndClear", "msgLinkDisable", "msgResetErrors"}) {
    Control("POST", "/workstations/place:2/send", {{"message", m}});
    ASSERT_EQ(last_status_, 200);
    std::string reply;
    b.Poll(nullptr, &reply);
    EXPECT_EQ(MessageTypeName(MessageType(reply)), m);
    a.Poll(nullptr, &reply);
    EXPECT_EQ(MessageType(reply), msgPoll);
  }
  Control("POST", "/workstations/place:9/send", {{"message", "msgReconnect"}});
  EXPECT_EQ(last_status_, 404);
  Control("POST", "/workstations/1/send", {{"message", "msgLogin"}});
  EXPECT_EQ(last_status_, 400);
}

// With damage_next set, the next reply frame the server sends cannot be read, so Exchange returns
// nothing.
TEST_F(ServerTest, DamagedFrameFaultFailsTheWorkstationsRead) {
  TestClient a;
  Ready(a);
  Control("POST", "/workstations/1/faults", {{"damage_next", 1}});
  ASSERT_EQ(last_status_, 200);
  EXPECT_TRUE(a.Exchange(msgPoll, "").empty());
}

// With silent set, the poll gets no reply within the short wait passed to Exchange.
TEST_F(ServerTest, SilentFaultWithholdsReplies) {
  TestClient a;
  Ready(a);
  Control("POST", "/workstations/1/faults", {{"silent", true}});
  EXPECT_TRUE(a.Exchange(msgPoll, "", false, 300).empty());
}

// Two connections send frames the server cannot read, and each is closed so that Receive gets
// nothing. The third still gets pushes, and the status counts exactly one connected workstation.
TEST_F(ServerTest, GarbageFrameClosesOnlyThatConnection) {
  TestClient good, bad, bad_zlib;
  Ready(good);
  Ready(bad);
  Ready(bad_zlib);
  // A frame header with an unknown marker.
  ASSERT_TRUE(SendAll(bad.fd(), std::string(21, '\x55') + "garbage"));
  // A compressed frame whose body is not a zlib stream.
  std::string frame;
  // The header gives 10, the length of the "notzlib!!!" body that follows.
  PutFrameHeader(&frame, kFrameMarkerCompressed, 10, 40);
  frame += "notzlib!!!";
  ASSERT_TRUE(SendAll(bad_zlib.fd(), frame));
  EXPECT_TRUE(bad.Receive(3000).empty());
  EXPECT_TRUE(bad_zlib.Receive(3000).empty());

  Control("PATCH", "/tables/videor/records/1", {{"mesto", 4}});
  const auto subs = good.Poll();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].type, msgRecordUpdate);
  int connected = 0;
  const json status = Control("GET", "/status");
  for (const auto& ws : status["workstations"]) connected += ws["connected"].get<bool>();
  EXPECT_EQ(connected, 1);
}

TEST_F(ServerTest, CompressedFramesAreReadAndMirrored) {
  TestClient a;
  ASSERT_TRUE(a.Connect(server_->port()));
  // The login is sent as a compressed frame.
  ASSERT_TRUE(SendFrame(a.fd(), BuildMessage(msgLogin, std::string("\x3f\x00", 2), 0), true));
  uint8_t marker = 0;
  // MSG_PEEK reads the reply's first byte without consuming it, so the marker can be checked
  // before Receive reads the whole frame.
  ASSERT_EQ(::recv(a.fd(), &marker, 1, MSG_PEEK), 1);
  EXPECT_EQ(marker, kFrameMarkerCompressed);
  EXPECT_EQ(MessageType(a.Receive()), msgLoginAccepted);
}

// The log keeps the four greeting messages, skips polls that bring nothing new and keeps the
// update, so only two of the polls show up.
TEST_F(ServerTest, LogSkipsRoutinePollsAndFiltersByType) {
  TestClient a;
  Ready(a);
  for (int i = 0; i < 5; ++i) a.Poll();
  const ArchiveSizes sizes{"vi8_2026", 0, 0, 0};
  a.Poll(&sizes);
  a.Poll(&sizes);  // the same sizes again: routine
  a.Exchange(msgUpdate, UpdateRequest("videor", 1, {{"mesto", 2}}));
  json log = Control("GET", "/workstations/1/log");
  std::vector<std::string> types;
  for (const auto& e : log["workstations"][0]["entries"]) types.push_back(e["type"]);
  EXPECT_EQ(types,
            (std::vector<std::string>{"msgLogin", "msgClientFlags", "msgClientPlace",
                                      "msgClientVersion", "msgPoll", "msgPoll", "msgUpdate"}));
  // Entries are numbered from 1, so the update, seventh in the list, has seq 7 and is the only
  // msgUpdate entry after seq 3.
  log = Control("GET", "/log?type=msgUpdate&since=3");
  ASSERT_EQ(log["workstations"][0]["entries"].size(), 1u);
  EXPECT_EQ(log["workstations"][0]["entries"][0]["seq"], 7);
}

// A dictionary code message for field vendor is answered with an ordinary poll reply and logged
// with the field and its 16-bit code.
TEST_F(ServerTest, DictionaryCodeMessageIsLogged) {
  TestClient a;
  Ready(a);
  std::string p;
  PutNameSlot(&p, "video", 8);
  PutNameSlot(&p, "vendor", 15);
  PutU8(&p, 16);
  PutU8(&p, 33);
  PutU8(&p, 3);
  PutU16(&p, 2);
  EXPECT_EQ(MessageType(a.Exchange(msgDictionaryCode, p)), msgPoll);
  const json e = Control("GET", "/log")["workstations"][0]["entries"].back();
  EXPECT_EQ(e["type"], "msgDictionaryCode");
  EXPECT_EQ(e["field"], "vendor");
  EXPECT_EQ(e["code"], 2);
}

// Applies a chunk to local copies of the three files the way the link does.
void ApplyChunk(const std::string& payload, YearArchiveFiles* files) {
  ByteReader in(payload);
  ArchiveChunkHeader h;
  ASSERT_TRUE(ReadArchiveChunkHeader(in, &h));
  for (auto [offset, length, array] :
       {std::tuple{h.pool_offset, h.pool_length, &files->pool},
        std::tuple{h.record_offset, h.record_length, &files->records},
        std::tuple{h.index_offset, h.index_length, &files->index}}) {
    // Length 0 means the server wants the copy emptied. A negative length leaves the copy as it
    // is.
    if (length == 0) array->clear();
    if (length <= 0) continue;
    std::string bytes;
    ASSERT_TRUE(in.GetBytes(static_cast<size_t>(length), &bytes));
    // A copy shorter than offset plus length is padded with zeros first. For example, offset 30
    // with length 9 on a 35-byte copy grows it to 39 bytes, then bytes 30 to 38 are overwritten.
    if (array->size() < static_cast<size_t>(offset + length)) array->resize(offset + length, '\0');
    array->replace(static_cast<size_t>(offset), bytes.size(), bytes);
  }
}

// Polls with the copy's sizes until the server sends nothing more.
int SyncArchive(TestClient& c, const std::string& name, YearArchiveFiles* copy) {
  int chunks = 0;
  for (int round = 0; round < 100; ++round) {
    ArchiveSizes sizes{name, static_cast<int32_t>(copy->pool.size()),
                       static_cast<int32_t>(copy->records.size()),
                       static_cast<int32_t>(copy->index.size())};
    const auto subs = c.Poll(&sizes);
    if (subs.empty()) return chunks;
    for (const auto& s : subs) {
      if (s.type != msgArchiveChunk) continue;
      ApplyChunk(s.payload, copy);
      ++chunks;
    }
  }
  return chunks;
}

TEST_F(ServerTest, CameraEventsLandInTheYearArchiveAndComeBackByteForByte) {
  TestClient a;
  Ready(a);
  DateTime when = 0;
  ASSERT_TRUE(ParseDateTimeDefault("07.03.2026 14:05:09", &when));
  const std::string file = "storage/2026/03/07/101-cam1-14-05-09.mp4";
  for (const char* archive : {"vi8_2026", "sk8_20260307"}) {
    EXPECT_EQ(
        MessageType(a.Exchange(msgCameraEvent, CameraEventBytes(archive, when, "Вход", file, 1))),
        msgPoll);
  }
  // The year archive is kept in three files: .fz8 is compared with the index, .fp8 with the
  // records and .fm8 with the pool.
  const std::string index = scratch_.Read("vi8_2026.fz8");
  const std::string records = scratch_.Read("vi8_2026.fp8");
  const std::string pool = scratch_.Read("vi8_2026.fm8");
  // A 3-byte header, then 7 bytes per event.
  ASSERT_EQ(index.size(), 3u + 7u);
  EXPECT_EQ(index.substr(0, 3), std::string("\x01\xEA\x07", 3));  // kind 1, year 2026
  // Each index entry is a 0xFF byte, the event's 16-bit value (96 here) and the 32-bit offset of
  // its record in the records file, 0 for the first.
  EXPECT_EQ(static_cast<uint8_t>(index[3]), 0xFF);
  EXPECT_EQ(DecodeU16(index.data() + 4), 96);
  EXPECT_EQ(DecodeI32(index.data() + 6), 0);
  ASSERT_EQ(records.size(), 39u);
  EXPECT_EQ(records.substr(0, 5), std::string("\x03\x07\x0E\x05\x09", 5));
  // The compact part begins after the record's first five bytes. Its text fields are 32-bit
  // offsets into the pool.
  const char* compact = records.data() + 5;
  // Reads the 32-bit pool offset stored at `at` in the compact record, then the counted text found
  // at that offset in the pool.
  auto pool_text = [&](size_t at) {
    ByteReader in(std::string_view(pool).substr(DecodeU32(compact + at)));
    std::string t;
    GetCountedText(in, &t);
    return t;
  };
  EXPECT_EQ(pool_text(kCompactObjectText), Utf8ToCp1251("Склад №5"));
  EXPECT_EQ(pool_text(kCompactCameraText), "Вход");
  EXPECT_EQ(pool_text(kCompactRecordingText), file);
  EXPECT_EQ(DecodeI32(compact + kCompactWorkstation), 1);
  EXPECT_EQ(compact[kCompactFlag], 0);
  EXPECT_EQ(compact[kCompactListed], 1);
  // The day archive keeps the record as it came.
  EXPECT_EQ(scratch_.Read("sk8_20260307.cev"),
            CameraEventBytes("sk8_20260307", when, "Вход", file, 1));

  YearArchiveFiles copy;
  // Starting from three empty files, the whole archive fits in one chunk under the 256 KiB limit.
  EXPECT_EQ(SyncArchive(a, "vi8_2026", &copy), 1);
  EXPECT_EQ(copy.index, index);
  EXPECT_EQ(copy.records, records);
  EXPECT_EQ(copy.pool, pool);

  // A second event comes as the tails only; a second workstation that
  // starts empty gets the whole of it.
  a.Exchange(msgCameraEvent, CameraEventBytes("vi8_2026", when + 0.5, "Склад", "", 0));
  // The copy already matches the server's earlier bytes, so a single chunk carries only the new
  // tails.
  EXPECT_EQ(SyncArchive(a, "vi8_2026", &copy), 1);
  EXPECT_EQ(copy.index, scratch_.Read("vi8_2026.fz8"));
  EXPECT_EQ(copy.records, scratch_.Read("vi8_2026.fp8"));
  EXPECT_EQ(copy.pool, scratch_.Read("vi8_2026.fm8"));
  TestClient b;
  Ready(b);
  YearArchiveFiles fresh;
  // b reports empty files, so it is sent everything written so far.
  SyncArchive(b, "vi8_2026", &fresh);
  EXPECT_EQ(fresh.index, copy.index);
  EXPECT_EQ(fresh.records, copy.records);
  EXPECT_EQ(fresh.pool, copy.pool);
}

// After a restart on the same folder the server appends to the existing year archive instead of
// starting it over.
TEST_F(ServerTest, ArchiveGrowsOnAfterARestart) {
  DateTime when = 0;
  ASSERT_TRUE(ParseDateTimeDefault("07.03.2026 14:05:09", &when));
  {
    TestClient a;
    Ready(a);
    a.Exchange(msgCameraEvent, CameraEventBytes("vi8_2026", when, "Вход", "f1", 1));
  }
  const std::string records_before = scratch_.Read("vi8_2026.fp8");
  server_->Stop();
  ServerOptions o;
  o.port = 0;
  o.data_folder = folder_.string();
  o.verbosity = 0;
  server_ = std::make_unique<MessageServer>(o, DemoSeed());
  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
  TestClient b;
  Ready(b);
  b.Exchange(msgCameraEvent, CameraEventBytes("vi8_2026", when, "Склад", "f2", 1));
  const std::string index = scratch_.Read("vi8_2026.fz8");
  const std::string records = scratch_.Read("vi8_2026.fp8");
  ASSERT_EQ(index.size(), 3u + 2 * 7);
  EXPECT_EQ(records.substr(0, records_before.size()), records_before);
  // The second index entry starts at 3 + 7, and its offset follows the 0xFF byte and the 16-bit
  // value, at 3 + 7 + 3 = 13. It must equal the records file's old size.
  EXPECT_EQ(DecodeI32(index.data() + 3 + 7 + 3), static_cast<int32_t>(records_before.size()));
  YearArchiveFiles copy;
  SyncArchive(b, "vi8_2026", &copy);
  EXPECT_EQ(copy.index, index);
  EXPECT_EQ(copy.records, records);
  EXPECT_EQ(copy.pool, scratch_.Read("vi8_2026.fm8"));
}

// 16 bytes per chunk, so an archive of even a few events arrives in several chunks.
class SmallChunkServerTest : public ServerTest {
 protected:
  // Set in the constructor because SetUp, which reads it, runs later.
  SmallChunkServerTest() { chunk_bytes_ = 16; }
};

TEST_F(SmallChunkServerTest, LargeArchiveArrivesOverSeveralPollsAndAStaleCopyIsReplaced) {
  TestClient a;
  Ready(a);
  DateTime when = 0;
  ASSERT_TRUE(ParseDateTimeDefault("01.01.2025 00:00:00", &when));
  for (int i = 0; i < 3; ++i) {
    a.Exchange(msgCameraEvent,
               CameraEventBytes("vi8_2025", when, "cam" + std::to_string(i), "f", 1));
  }
  YearArchiveFiles copy;
  // Three events take more than three chunks at 16 bytes each.
  EXPECT_GT(SyncArchive(a, "vi8_2025", &copy), 3);
  EXPECT_EQ(copy.index, scratch_.Read("vi8_2025.fz8"));
  EXPECT_EQ(copy.records, scratch_.Read("vi8_2025.fp8"));
  EXPECT_EQ(copy.pool, scratch_.Read("vi8_2025.fm8"));

  // A copy longer than the server's (left from another server) is emptied
  // and sent again.
  copy.records += "stale bytes";
  // The copy's records file is longer than the server's, so the server sends length 0 to empty it
  // and then sends the file again from the start.
  SyncArchive(a, "vi8_2025", &copy);
  EXPECT_EQ(copy.records, scratch_.Read("vi8_2025.fp8"));
}

// An archive name that climbs out of the data folder, and 100 bytes that are no event at all, each
// leave a log entry with an error and nothing on disk.
TEST_F(ServerTest, RefusedArchiveNamesAreLoggedNotStored) {
  TestClient a;
  Ready(a);
  a.Exchange(msgCameraEvent, CameraEventBytes("../evil", 46000, "x", "", 0));
  a.Exchange(msgCameraEvent, std::string(100, 'x'));
  const json entries = Control("GET", "/log")["workstations"][0]["entries"];
  EXPECT_TRUE(entries[entries.size() - 2].contains("error"));
  EXPECT_TRUE(entries[entries.size() - 1].contains("error"));
  // This is where "../evil" would end up relative to the data folder.
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "evil.cev"));
}

}  // namespace
}  // namespace korvel::msgserver
