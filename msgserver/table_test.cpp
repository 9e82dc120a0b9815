// The server's tables: seed file, request decoding, snapshots and record
// updates in bytes.
#include <gtest/gtest.h>

#include "msgserver/seed_file.h"
#include "msgserver/table_encoding.h"
#include "msgserver/value_json.h"
#include "platform/byte_io.h"
#include "platform/codepage.h"
#include "platform/counted_text.h"

namespace korvel::msgserver {
namespace {

using nlohmann::json;

// Builds a seed holding one table named "t" from the given field and record JSON and returns it;
// when parsing fails the test records the error and an empty table is returned, so later lines do
// not index an empty `seed.tables`.
ServerTable MakeTable(const json& fields, const json& records = json::array()) {
  SeedData seed;
  std::string error;
  EXPECT_TRUE(ParseSeed({{"tables", {{{"name", "t"}, {"fields", fields}, {"records", records}}}}},
                        &seed, &error))
      << error;
  return seed.tables.empty() ? ServerTable("t", {}) : seed.tables[0];
}

// The two leading fields each test table starts with: "n_abs" of kind 1 must come first (see the
// "n_abs not first" case), followed by "p_d" of kind 3; the snapshot test shows they encode 4 and
// 1 bytes wide.
const json kBase = json::array({{{"name", "n_abs"}, {"kind", 1}}, {{"name", "p_d"}, {"kind", 3}}});

// Appends extra field definitions after `kBase`, so the first extra field sits at index 2 of the
// table.
json WithFields(std::initializer_list<json> extra) {
  json f = kBase;
  for (const auto& e : extra) f.push_back(e);
  return f;
}

// Loads the demo seed from the path the build supplies and checks only what the program relies on:
// two tables in order, their named fields, a date-time kind (9 or 25) for both time fields, and
// "mesto" equal to 1 in every "videor" record.
TEST(SeedFile, DemoSeedHoldsTheTablesTheProgramUses) {
  SeedData seed;
  std::string error;
  ASSERT_TRUE(LoadSeedFile(KORVEL_MSGSERVER_DEMO_SEED, &seed, &error)) << error;
  ASSERT_EQ(seed.tables.size(), 2u);
  const ServerTable& video = seed.tables[0];
  const ServerTable& videor = seed.tables[1];
  EXPECT_EQ(video.name(), "video");
  EXPECT_EQ(videor.name(), "videor");
  for (const char* f : {"n_obj", "ip", "port", "lasttime", "ltime"})
    EXPECT_GE(video.FieldIndex(f), 0) << f;
  for (const char* f : {"n_obj", "url", "name", "mesto", "nameobj"})
    EXPECT_GE(videor.FieldIndex(f), 0) << f;
  // Looks up the kind of a named field through its index in the table's field list.
  const auto kind = [](const ServerTable& t, const char* f) {
    return t.fields()[t.FieldIndex(f)].kind;
  };
  EXPECT_TRUE(kind(video, "lasttime") == 9 || kind(video, "lasttime") == 25);
  EXPECT_TRUE(kind(video, "ltime") == 9 || kind(video, "ltime") == 25);
  EXPECT_GE(videor.record_count(), 1);
  for (int32_t r = 0; r < videor.record_count(); ++r) {
    EXPECT_EQ(videor.record(r)[videor.FieldIndex("mesto")].number, 1);
  }
}

// Each case must make ParseSeed return false and leave a non-empty error. Table names fill a
// one-byte-length slot of 8 bytes, so "toolongname" (11 bytes) is refused; field names get 15
// bytes, so the 16-byte name fails. Kind 16 stores one-byte codes, so dictionary key 256 cannot
// fit. The two INT32_MAX cases show that INT32_MAX itself is never a usable n_abs: neither as a
// given value nor as the one handed to a record without n_abs after 2147483646.
TEST(SeedFile, RejectsBadDefinitions) {
  const struct {
    const char* what;
    json seed;
  } cases[] = {
      {"no tables", json::object()},
      {"n_abs not first",
       {{"tables",
         {{{"name", "t"},
           {"fields", {{{"name", "p_d"}, {"kind", 3}}, {{"name", "n_abs"}, {"kind", 1}}}}}}}}},
      {"name too long", {{"tables", {{{"name", "toolongname"}, {"fields", kBase}}}}}},
      {"name not identifier", {{"tables", {{{"name", "1x"}, {"fields", kBase}}}}}},
      {"kind 17",
       {{"tables", {{{"name", "t"}, {"fields", WithFields({{{"name", "x"}, {"kind", 17}}})}}}}}},
      {"text width 300",
       {{"tables",
         {{{"name", "t"},
           {"fields", WithFields({{{"name", "x"}, {"kind", 2}, {"width", 300}}})}}}}}},
      {"field twice",
       {{"tables", {{{"name", "t"}, {"fields", WithFields({{{"name", "p_d"}, {"kind", 3}}})}}}}}},
      {"field name 16 bytes",
       {{"tables",
         {{{"name", "t"},
           {"fields", WithFields({{{"name", "abcdefghijklmnop"}, {"kind", 1}}})}}}}}},
      {"dictionary key 256 on kind 16",
       {{"tables",
         {{{"name", "t"},
           {"fields",
            WithFields({{{"name", "d"}, {"kind", 16}, {"dictionary", {{"256", "x"}}}}})}}}}}},
      {"duplicate n_abs",
       {{"tables",
         {{{"name", "t"}, {"fields", kBase}, {"records", {{{"n_abs", 4}}, {{"n_abs", 4}}}}}}}}},
      {"unknown record field",
       {{"tables", {{{"name", "t"}, {"fields", kBase}, {"records", {{{"zz", 4}}}}}}}}},
      {"settings offset 512", {{"settings", {{"512", 1}}}, {"tables", json::array()}}},
      {"n_abs INT32_MAX",
       {{"tables", {{{"name", "t"}, {"fields", kBase}, {"records", {{{"n_abs", 2147483647}}}}}}}}},
      {"no identity left after INT32_MAX-1",
       {{"tables",
         {{{"name", "t"},
           {"fields", kBase},
           {"records", {{{"n_abs", 2147483646}}, json::object()}}}}}}},
  };
  // The same checks apply to every case; `c.what` names the failing one.
  for (const auto& c : cases) {
    SeedData seed;
    std::string error;
    EXPECT_FALSE(ParseSeed(c.seed, &seed, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// The second seed record has no n_abs and gets 11, one past the 10 before it. The insert takes
// slot 2 and identity 12. MarkDeleted returns the slot (1) the first time and -1 once the record
// is already deleted. The record count stays 3 until Compact removes the one deleted record, which
// moves identity 12 down to slot 1.
TEST(ServerTable, IdentitiesFollowTheSeedAndDeletedRecordsKeepTheirSlot) {
  ServerTable t = MakeTable(WithFields({{{"name", "v"}, {"kind", 1}}}),
                            {{{"n_abs", 10}, {"v", 1}}, {{"v", 2}}});
  EXPECT_EQ(t.record(1)[0].number, 11);
  // Value for field "v" with its other parts empty; only the number is set below.
  IncomingValue v{"v", {}, {}};
  v.value.number = 3;
  const int32_t index = t.Insert({v});
  EXPECT_EQ(index, 2);
  EXPECT_EQ(t.record(2)[0].number, 12);
  EXPECT_EQ(t.MarkDeleted(11), 1);
  EXPECT_EQ(t.MarkDeleted(11), -1);
  EXPECT_EQ(t.record_count(), 3);
  EXPECT_EQ(t.Update(12, {v}), 2);
  EXPECT_EQ(t.Compact(), 1);
  EXPECT_EQ(t.record_count(), 2);
  EXPECT_EQ(t.FindRecord(12), 1);
}

// A seed ending at 2147483646 leaves next_n_abs at INT32_MAX, which no record may take. Inserts
// therefore fail both without values and with n_abs given explicitly as INT32_MAX, and neither the
// record count nor the counter moves.
TEST(ServerTable, TheLastIdentityIsBelowINT32MAXAndASpentCounterRefusesInserts) {
  ServerTable t = MakeTable(kBase, {{{"n_abs", 2147483646}}});
  EXPECT_EQ(t.next_n_abs(), INT32_MAX);
  const int32_t count = t.record_count();
  EXPECT_EQ(t.Insert({}), -1);
  IncomingValue id{"n_abs", {}, {}};
  id.value.number = INT32_MAX;
  EXPECT_EQ(t.Insert({id}, true), -1);
  EXPECT_EQ(t.record_count(), count);
  EXPECT_EQ(t.next_n_abs(), INT32_MAX);
}

// With no records the snapshot is the 9-byte name slot, the record count (0), the field count (2)
// and one 33-byte descriptor per field: 4 + 16 (name slot) + 1 (kind) + 4 + 4 + 4. Offsets 17 + 4,
// 17 + 20 and 17 + 21 land on the first descriptor's name length, kind and width.
TEST(TableEncoding, SnapshotOfAnEmptyTableIsTheHeaderAndDescriptors) {
  const ServerTable t = MakeTable(kBase);
  const std::string s = EncodeSnapshot(t);
  ASSERT_EQ(s.size(), 9u + 4 + 4 + 2 * 33);
  EXPECT_EQ(DecodeI32(s.data() + 9), 0);
  EXPECT_EQ(DecodeI32(s.data() + 13), 2);
  EXPECT_EQ(s[17 + 4], 5);   // "n_abs" length byte
  EXPECT_EQ(s[17 + 20], 1);  // kind
  EXPECT_EQ(DecodeI32(s.data() + 17 + 21), 4);
}

// One record crosses every column shape. The seed cuts "hello!" to the text width of 5 (a length
// byte plus "hell"). "blk" is zero-padded to 3 bytes, and each "lst" item fills a 4-byte slot. The
// dictionary columns write the record's code first, then the entry count and each key with its
// text. "hp" writes the record's offset, the heap size and the heap bytes themselves.
TEST(TableEncoding, SnapshotColumnsOfEveryShape) {
  const ServerTable t = MakeTable(
      WithFields({{{"name", "txt"}, {"kind", 2}, {"width", 5}},
                  {{"name", "dt"}, {"kind", 9}},
                  {{"name", "blk"}, {"kind", 11}, {"width", 3}},
                  {{"name", "lst"}, {"kind", 23}, {"width", 2}, {"text_width", 4}},
                  {{"name", "d8"}, {"kind", 16}, {"text_width", 4}, {"dictionary", {{"7", "ab"}}}},
                  {{"name", "d16"}, {"kind", 15}, {"text_width", 3}},
                  {{"name", "hp"}, {"kind", 24}}}),
      {{{"n_abs", 1},
        {"txt", "hello!"},
        {"dt", 2.5},
        {"blk", {1, 2}},
        {"lst", {"x", "yz"}},
        {"d8", "ab"},
        {"d16", "q"},
        {"hp", "heap"}}});
  // Expected bytes built by hand: table name slot, one record, nine fields.
  std::string expect;
  PutNameSlot(&expect, "t", 8);
  PutI32(&expect, 1);
  PutI32(&expect, 9);
  // A field descriptor in the snapshot: a leading and a trailing zero word around name, kind,
  // width and text width.
  auto desc = [&](const char* name, uint8_t kind, int32_t w, int32_t tw) {
    PutI32(&expect, 0);
    PutNameSlot(&expect, name, 15);
    PutU8(&expect, kind);
    PutI32(&expect, w);
    PutI32(&expect, tw);
    PutI32(&expect, 0);
  };
  desc("n_abs", 1, 4, 0);
  PutI32(&expect, 1);
  desc("p_d", 3, 1, 0);
  PutU8(&expect, 0);
  desc("txt", 2, 5, 0);
  expect += std::string("\x04hell", 5);
  desc("dt", 9, 8, 0);
  PutF64(&expect, 2.5);
  desc("blk", 11, 3, 0);
  expect += std::string("\x01\x02\x00", 3);
  desc("lst", 23, 2, 4);
  expect += std::string("\x01x\0\0\x02yz\0", 8);
  desc("d8", 16, 1, 4);
  // "ab" takes code 7 from the seed's dictionary. The record's code is one byte, while the
  // dictionary key below is written as two bytes.
  PutU8(&expect, 7);
  PutI32(&expect, 1);
  PutU16(&expect, 7);
  expect += std::string(
      "\x02"
      "ab\0",
      4);
  desc("d16", 15, 2, 3);
  PutU16(&expect, 1);  // a new text gets the next free code
  PutI32(&expect, 1);
  PutU32(&expect, 1);
  expect += std::string("\x01q\0", 3);
  desc("hp", 24, 4, 0);
  PutI32(&expect, 1);  // offset 0 is the empty text
  PutI32(&expect, 6);
  expect += std::string("\0\x04heap", 6);
  EXPECT_EQ(EncodeSnapshot(t), expect);
}

// An update for record 0 names each field and gives its value without widths. "ok" is new to the
// empty dictionary and gets code 1, with its text following the code. For "hp" the update holds 3,
// the record's offset 1 and only the record's own entry.
TEST(TableEncoding, RecordUpdateCarriesCodesTextsAndHeapEntries) {
  ServerTable t = MakeTable(WithFields({{{"name", "d8"}, {"kind", 16}, {"text_width", 4}},
                                        {{"name", "hp"}, {"kind", 24}}}),
                            {{{"n_abs", 5}, {"d8", "ok"}, {"hp", "a"}}});
  std::string expect;
  PutNameSlot(&expect, "t", 8);
  PutI32(&expect, 0);
  PutI32(&expect, 1);
  PutNameSlot(&expect, "n_abs", 15);
  PutI32(&expect, 5);
  PutNameSlot(&expect, "p_d", 15);
  PutU8(&expect, 0);
  PutNameSlot(&expect, "d8", 15);
  PutU8(&expect, 1);
  expect += std::string("\x02ok\0", 4);
  PutNameSlot(&expect, "hp", 15);
  // 3 matches the heap's end: the empty text at offset 0 plus the two bytes of "a" at offset 1.
  PutI32(&expect, 3);  // heap: empty text, then "a"
  PutI32(&expect, 1);
  expect += std::string(
      "\x01"
      "a",
      2);
  EXPECT_EQ(EncodeRecordUpdate(t, 0), expect);
}

// The payload is the table slot and n_abs 42 (13 bytes), followed by entries of a field name slot
// and a value encoded by that field's kind. The "SYSUSER" entry fills `sys_user` and is not
// counted among the four values. Text fields decode into `value.bytes`, and dictionary and heap
// fields into `text`.
TEST(TableEncoding, EditRequestsDecodeByTheTablesKinds) {
  const ServerTable t = MakeTable(WithFields({{{"name", "txt"}, {"kind", 2}, {"width", 6}},
                                              {{"name", "d8"}, {"kind", 16}, {"text_width", 4}},
                                              {{"name", "hp"}, {"kind", 24}},
                                              {{"name", "sec"}, {"kind", 25}}}));
  std::string p;
  PutNameSlot(&p, "t", 8);
  PutI32(&p, 42);
  PutNameSlot(&p, "txt", 15);
  PutNameSlot(&p, "abc", 5);
  PutNameSlot(&p, "d8", 15);
  PutNameSlot(&p, "no", 3);
  PutNameSlot(&p, "hp", 15);
  PutCountedText(&p, "heap text");
  PutNameSlot(&p, "sec", 15);
  PutU32(&p, 86400);
  PutNameSlot(&p, "SYSUSER", 15);
  PutCountedText(&p, "op");
  TableRequest r;
  // The slot widths follow the field definitions: "abc" in 6 bytes for width 6, and "no" in 4
  // bytes for text width 4.
  ASSERT_TRUE(DecodeEditRequest(p, true, {&t}, &r));
  EXPECT_EQ(r.n_abs, 42);
  ASSERT_EQ(r.values.size(), 4u);
  EXPECT_EQ(r.values[0].value.bytes, "abc");
  EXPECT_EQ(r.values[1].text, "no");
  EXPECT_EQ(r.values[2].text, "heap text");
  EXPECT_EQ(r.values[3].value.number, 86400);
  EXPECT_EQ(r.sys_user, "op");

  // Every cut of the payload decodes without reading past it; entries
  // that do not fit are left out.
  for (size_t n = 0; n < p.size(); ++n) {
    TableRequest cut;
    const bool ok = DecodeEditRequest(p.substr(0, n), true, {&t}, &cut);
    // Only prefixes shorter than the 13-byte header fail; longer cuts succeed and drop the entry
    // they break.
    EXPECT_EQ(ok, n >= 13) << n;
    EXPECT_LE(cut.values.size(), 4u);
  }
  // An unknown field stops the entries.
  std::string u = p.substr(0, 13);
  PutNameSlot(&u, "zzz", 15);
  PutI32(&u, 1);
  // `r` still held four values from the first decode, so the empty list also shows the decoder
  // resets its output.
  ASSERT_TRUE(DecodeEditRequest(u, true, {&t}, &r));
  EXPECT_EQ(r.unknown_field, "zzz");
  EXPECT_TRUE(r.values.empty());
  // Unknown table.
  std::string w;
  // Only the name slot is needed to refuse a table that is not in the list.
  PutNameSlot(&w, "other", 8);
  EXPECT_FALSE(DecodeEditRequest(w, false, {&t}, &r));
}

// Text dates go in and come back unchanged. "01.01.2000 00:01:00" is stored for kind 25 as 60
// seconds (field index 3). The Cyrillic text is stored in Windows-1251 at index 5 and returned as
// UTF-8.
TEST(ValueJson, DateTimesAndBytesRoundTrip) {
  ServerTable t = MakeTable(WithFields({{{"name", "dt"}, {"kind", 9}},
                                        {{"name", "sec"}, {"kind", 25}},
                                        {{"name", "f"}, {"kind", 22}, {"width", 2}},
                                        {{"name", "s"}, {"kind", 2}}}),
                            {{{"dt", "07.03.2026 14:05:09"},
                              {"sec", "01.01.2000 00:01:00"},
                              {"f", {1, 0}},
                              {"s", "Склад"}}});
  const json rec = RecordToJson(t, 0);
  EXPECT_EQ(rec["dt"], "07.03.2026 14:05:09");
  EXPECT_EQ(rec["sec"], "01.01.2000 00:01:00");
  EXPECT_EQ(t.record(0)[3].number, 60);
  EXPECT_EQ(rec["f"], json::array({1, 0}));
  EXPECT_EQ(rec["s"], "Склад");
  EXPECT_EQ(t.record(0)[5].bytes, Utf8ToCp1251("Склад"));
}

}  // namespace
}  // namespace korvel::msgserver
