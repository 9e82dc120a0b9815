// Record values through the control interface: what does not fit its
// field's kind and width, or what only the server may change, is a 400
// naming the field and the limit with nothing stored; values at the limits
// are stored as given. Camera passwords never leave the interface, and an
// address sent back masked keeps the stored one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "msgserver/control_api.h"
#include "msgserver/seed_file.h"
#include "tests/msgserver/server_fixture.h"
#include "tests/support/scratch_folder.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

constexpr const char* kKinds1 = "/tables/kinds/records/1";
constexpr const char* kVideo1 = "/tables/video/records/1";
constexpr const char* kSecretUrl = "rtsp://admin:p@ss/w0rd@10.0.0.5:554/Streaming/Channels/101";

// Every kind, with small widths, and a dictionary with every code taken.
json KindsSeed() {
  json full = json::object();
  for (int code = 1; code <= 255; ++code) full[std::to_string(code)] = "v" + std::to_string(code);
  const json fields = {
      {{"name", "n_abs"}, {"kind", 1}},
      {{"name", "p_d"}, {"kind", 3}},
      {{"name", "i32"}, {"kind", 1}},
      {{"name", "b"}, {"kind", 3}},
      {{"name", "flag"}, {"kind", 4}},
      {{"name", "w"}, {"kind", 5}},
      {{"name", "f"}, {"kind", 6}},
      {{"name", "d"}, {"kind", 7}},
      {{"name", "u"}, {"kind", 8}},
      {{"name", "dt"}, {"kind", 9}},
      {{"name", "blk"}, {"kind", 11}, {"width", 4}},
      {{"name", "i64"}, {"kind", 13}},
      {{"name", "full"}, {"kind", 16}, {"text_width", 5}, {"dictionary", full}},
      {{"name", "c"}, {"kind", 18}},
      {{"name", "lst"}, {"kind", 23}, {"width", 2}, {"text_width", 33}},
      {{"name", "hp"}, {"kind", 24}},
      {{"name", "sec"}, {"kind", 25}},
      {{"name", "txt"}, {"kind", 2}, {"width", 9}},
      {{"name", "url"}, {"kind", 2}, {"width", 256}},
      {{"name", "cam"}, {"kind", 2}, {"width", 33}},
  };
  const json record = {{"n_abs", 1},
                       {"url", kSecretUrl},
                       {"cam", "rtsp://u:0123456789abcdef@h/1"},
                       {"lst", {"rtsp://u:pw@h/1"}},
                       {"hp", "rtsp://u:heap-pw@h/1"}};
  return {{"tables", {{{"name", "kinds"}, {"fields", fields}, {"records", {record}}}}}};
}

class ControlValues : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedData seed = testing::DemoSeed();
    std::string error;
    SeedData kinds;
    ASSERT_TRUE(ParseSeed(KindsSeed(), &kinds, &error)) << error;
    seed.tables.push_back(std::move(kinds.tables[0]));
    server_ = testing::StartQuietServer(data_.path().string(), std::move(seed), &error);
    ASSERT_TRUE(server_) << error;
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // The answer as the control port gives it.
  HttpResponse Call(const std::string& method, const std::string& path, const json& body) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.body = body.is_null() ? std::string() : body.dump();
    return HandleControlRequest(*server_, r);
  }
  // A table as stored (the server's own view, passwords unmasked).
  json Stored(const std::string& table) { return server_->GetTable(table).body(); }

  ScratchFolder data_{"msgserver-values-"};
  std::unique_ptr<MessageServer> server_;
};

TEST_F(ControlValues, BadValuesAreRefusedNamingFieldAndLimitAndNothingIsStored) {
  const struct {
    const char* method;
    const char* path;
    json body;
    const char* field;  // the error names it
    const char* limit;  // ... and this
  } cases[] = {
      {"POST",
       "/tables/video/records",
       {{"name", std::string(4'000'000, 'a')}},
       "field name",
       "at most 64 bytes"},
      {"PATCH", kVideo1, {{"name", std::string(65, 'a')}}, "field name", "at most 64 bytes"},
      {"PATCH", kVideo1, {{"port", 1e300}}, "field port", "from -2147483648 to 2147483647"},
      {"PATCH", kVideo1, {{"port", 3.7}}, "field port", "from -2147483648 to 2147483647"},
      {"PATCH", kVideo1, {{"port", 2147483648LL}}, "field port", "from -2147483648 to 2147483647"},
      {"PATCH", kVideo1, {{"vendor", std::string(33, 'x')}}, "field vendor", "at most 32 bytes"},
      {"PATCH", kKinds1, {{"full", "new"}}, "field full", "full (255 codes)"},
      {"POST", "/tables/videor/records", {{"p_d", 1}, {"n_obj", 5}}, "field p_d", "0 or left out"},
      {"PATCH", "/tables/videor/records/1", {{"p_d", 1}}, "field p_d", "left as stored (0)"},
      {"PATCH", "/tables/videor/records/1", {{"n_abs", 99}}, "field n_abs", "left as stored (1)"},
      {"PATCH", kKinds1, {{"b", 256}}, "field b", "from 0 to 255"},
      {"PATCH", kKinds1, {{"b", -1}}, "field b", "from 0 to 255"},
      {"PATCH", kKinds1, {{"flag", 2}}, "field flag", "true, false, 0 or 1"},
      {"PATCH", kKinds1, {{"w", 65536}}, "field w", "from 0 to 65535"},
      {"PATCH", kKinds1, {{"u", 4294967296LL}}, "field u", "from 0 to 4294967295"},
      {"PATCH",
       kKinds1,
       {{"i64", 9223372036854775808ULL}},
       "field i64",
       "from -9223372036854775808 to 9223372036854775807"},
      {"PATCH", kKinds1, {{"i64", 1e19}}, "field i64", "to 9223372036854775807"},
      {"PATCH", kKinds1, {{"f", 1e39}}, "field f", "float range"},
      {"PATCH", kKinds1, {{"dt", 1e300}}, "field dt", "years 1..9999"},
      {"PATCH", kKinds1, {{"c", "ab"}}, "field c", "single character"},
      {"PATCH", kKinds1, {{"c", 256}}, "field c", "from 0 to 255"},
      {"PATCH", kKinds1, {{"blk", {1, 2, 3, 4, 5}}}, "field blk", "at most 4 byte values"},
      {"PATCH", kKinds1, {{"blk", {256}}}, "field blk", "byte values 0..255"},
      {"PATCH", kKinds1, {{"lst", {"a", "b", "c"}}}, "field lst", "at most 2 strings"},
      {"PATCH", kKinds1, {{"lst", {std::string(33, 'l')}}}, "field lst", "at most 32 bytes"},
      {"PATCH", kKinds1, {{"hp", std::string(256, 'h')}}, "field hp", "at most 255 bytes"},
      {"PATCH", kKinds1, {{"sec", "31.12.1999 23:59:59"}}, "field sec", "from 01.01.2000"},
      {"PATCH", kKinds1, {{"sec", -1}}, "field sec", "from 0 to 4294967295"},
      {"PATCH", kKinds1, {{"txt", "\xF0\x9F\x98\x80"}}, "field txt", "Windows-1251"},
      // The mask stands for a stored password of the same user only.
      {"PATCH",
       kKinds1,
       {{"url", "rtsp://root:***@10.0.0.5/1"}},
       "field url",
       "stands for the stored password"},
      {"PATCH",
       kKinds1,
       {{"hp", "rtsp://x:***@h/1"}},
       "field hp",
       "stands for the stored password"},
      // The stored password is longer than the mask it takes the place of.
      {"PATCH",
       kKinds1,
       {{"cam", "rtsp://u:***@h/1234567890123"}},
       "field cam",
       "at most 32 bytes"},
      // A refused value refuses the whole request.
      {"PATCH", kVideo1, {{"n_obj", 5}, {"port", 0.5}}, "field port", "whole number"},
  };
  const json before_video = Stored("video");
  const json before_videor = Stored("videor");
  const json before_kinds = Stored("kinds");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.dump().substr(0, 80));
    const HttpResponse r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400);
    const std::string error = json::parse(r.body).value("error", "");
    EXPECT_NE(error.find(c.field), std::string::npos) << error;
    EXPECT_NE(error.find(c.limit), std::string::npos) << error;
    EXPECT_LT(error.size(), 400u);
  }
  EXPECT_EQ(Stored("video"), before_video);
  EXPECT_EQ(Stored("videor"), before_videor);
  EXPECT_EQ(Stored("kinds"), before_kinds);
}

TEST_F(ControlValues, ValuesAtTheLimitsAreStoredAsGiven) {
  // Whole numbers written with a fraction part of zero count as whole.
  const struct {
    json body;
    json stored;  // the values as GET /tables shows them afterwards
  } cases[] = {
      {{{"txt", "12345678"}}, {{"txt", "12345678"}}},
      {{{"txt", "Ёжик в т"}}, {{"txt", "Ёжик в т"}}},  // 8 bytes in Windows-1251
      {{{"i32", 2147483647}}, {{"i32", 2147483647}}},
      {{{"i32", -2147483648LL}}, {{"i32", -2147483648LL}}},
      {{{"i32", 5.0}, {"b", 255}, {"w", 65535.0}}, {{"i32", 5}, {"b", 255}, {"w", 65535}}},
      {{{"u", 4294967295LL}, {"c", "Я"}}, {{"u", 4294967295LL}, {"c", 0xDF}}},
      {{{"i64", INT64_MIN}}, {{"i64", INT64_MIN}}},
      {{{"i64", INT64_MAX}}, {{"i64", INT64_MAX}}},
      {{{"i64", -9223372036854775808.0}}, {{"i64", INT64_MIN}}},
      {{{"flag", 1}}, {{"flag", true}}},
      {{{"f", 3.4e38}, {"d", 1e300}}, {{"f", 3.4e38}, {"d", 1e300}}},
      {{{"dt", "31.12.9999 23:59:59"}}, {{"dt", "31.12.9999 23:59:59"}}},
      {{{"sec", 4294967295LL}}, {{"sec", "07.02.2136 06:28:15"}}},
      {{{"blk", {1, 2, 3, 255}}}, {{"blk", {1, 2, 3, 255}}}},
      {{{"blk", {7}}}, {{"blk", {7, 0, 0, 0}}}},
      {{{"lst", {std::string(32, 'l'), "Ёжик"}}}, {{"lst", {std::string(32, 'l'), "Ёжик"}}}},
      {{{"hp", std::string(255, 'h')}}, {{"hp", std::string(255, 'h')}}},
      {{{"full", "v255"}}, {{"full", "v255"}}},
      {{{"p_d", 0}, {"n_abs", 1}}, {{"p_d", 0}, {"n_abs", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump().substr(0, 80));
    const HttpResponse r = Call("PATCH", kKinds1, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const json record = Stored("kinds")["records"][0];
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) {
      EXPECT_EQ(record[it.key()], it.value()) << it.key();
    }
  }
  const HttpResponse name = Call("POST", "/tables/video/records",
                                 {{"name", std::string(64, 'n')}, {"p_d", 0}, {"vendor", "Dahua"}});
  ASSERT_EQ(name.status, 200) << name.body;
  EXPECT_EQ(json::parse(name.body)["name"], std::string(64, 'n'));
}

TEST_F(ControlValues, TheClockOffsetIsHeldTo100Years) {
  for (const double offset : {1e300, -1e300, 3155760001.0, -3155760001.0}) {
    const HttpResponse r = Call("PUT", "/clock", {{"offset_seconds", offset}});
    EXPECT_EQ(r.status, 400) << offset;
    EXPECT_NE(r.body.find("offset_seconds"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("3155760000"), std::string::npos) << r.body;
  }
  EXPECT_EQ(Call("PUT", "/clock", {{"offset_seconds", -3155760000.0}}).status, 200);
  EXPECT_EQ(Call("PUT", "/clock", {{"offset_seconds", 3155760000.0}}).status, 200);
  // "dd.MM.yyyy HH:mm:ss": the server's time is shown, not blanked.
  EXPECT_EQ(server_->Status()["server_time"].get<std::string>().size(), 19u);
}

TEST_F(ControlValues, PasswordsStayOnTheServerAndAMaskedAddressKeepsTheStoredOne) {
  // Every answer shows the address masked.
  const HttpResponse table = Call("GET", "/tables/kinds", json());
  const HttpResponse updated = Call("PATCH", kKinds1, {{"i32", 1}});
  for (const HttpResponse& r : {table, updated}) {
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("w0rd"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("heap-pw"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("rtsp://admin:***@10.0.0.5:554/Streaming/Channels/101"),
              std::string::npos)
        << r.body;
  }
  // Changing the channel of the masked address keeps the password; so do
  // the heap and the text list.
  const HttpResponse edit = Call("PATCH", kKinds1,
                                 {{"url", "rtsp://admin:***@10.0.0.5:554/Streaming/Channels/102"},
                                  {"hp", "rtsp://u:***@h/2"},
                                  {"lst", {"rtsp://u:***@h/2", "plain"}}});
  ASSERT_EQ(edit.status, 200) << edit.body;
  json record = Stored("kinds")["records"][0];
  EXPECT_EQ(record["url"], "rtsp://admin:p@ss/w0rd@10.0.0.5:554/Streaming/Channels/102");
  EXPECT_EQ(record["hp"], "rtsp://u:heap-pw@h/2");
  EXPECT_EQ(record["lst"], json::array({"rtsp://u:pw@h/2", "plain"}));
  // A new password is typed in place of the mask.
  ASSERT_EQ(Call("PATCH", kKinds1, {{"url", "rtsp://admin:N3w%2F@h/1"}}).status, 200);
  record = Stored("kinds")["records"][0];
  EXPECT_EQ(record["url"], "rtsp://admin:N3w%2F@h/1");
}

}  // namespace
}  // namespace korvel::msgserver
