// The registry: table list, snapshots with their acknowledgement, the
// positions of "video" and "videor", the reset and the message handlers.
#include <gtest/gtest.h>

#include <climits>

#include "platform/byte_io.h"
#include "platform/codepage.h"
#include "platform/counted_text.h"
#include "table/record_update_writer.h"
#include "table/table_format.h"
#include "table/table_registry.h"
#include "table/table_test_util.h"

namespace korvel {
namespace {

using namespace testing;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every acknowledgement must use kCmdSnapshotAck; its payload is kept for comparison.
    reg_.SetAckSender([this](int32_t command, const std::string& payload) {
      EXPECT_EQ(command, table_format::kCmdSnapshotAck);
      acks_.push_back(payload);
    });
    reg_.SetLog([this](const std::string& line) { log_.push_back(line); });
    // Keeps only the command of each message that any registered table sends.
    reg_.SetSendHook(
        [this](TKSBaseC*, int32_t command, const uint8_t*, int32_t) { sent_.push_back(command); });
  }
  TableRegistry reg_;
  std::vector<std::string> acks_;
  std::vector<std::string> log_;
  std::vector<int32_t> sent_;
};

TEST_F(Registry, TableListLines) {
  // Lines may end in CRLF, CR or LF; empty lines, the repeated "video" and names that start with a
  // digit or contain '-' are dropped, leaving 4 tables.
  reg_.AddTables("video\r\nvideor\rextra\nvideo\n\n9bad\nbad-name\n_ok1");
  ASSERT_EQ(reg_.size(), 4);
  EXPECT_EQ(reg_.Table(0)->Name(), "video");
  EXPECT_EQ(reg_.Table(1)->NameTable(), "videor");
  EXPECT_EQ(reg_.Table(2)->Name(), "extra");
  EXPECT_EQ(reg_.Table(3)->Name(), "_ok1");
  EXPECT_EQ(reg_.VideoPosition(), -1);  // only a snapshot sets the positions
  // A nine-character name is refused.
  EXPECT_EQ(reg_.AddTable("toolong_9"), nullptr);
}

TEST_F(Registry, SnapshotSetsPositionsAndAcknowledges) {
  reg_.AddTables("other\nvideo");
  // "video" is second in the list, so its position is 1.
  const auto r = reg_.LoadSnapshot(WriteSnapshot(MakeTable("video", 2, {})));
  ASSERT_NE(r.table, nullptr);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(reg_.VideoPosition(), 1);
  EXPECT_EQ(reg_.Video(), r.table);
  EXPECT_EQ(reg_.VideoRPosition(), -1);
  EXPECT_TRUE(r.table->FlagRefresh());
  EXPECT_EQ(r.table->Count(), 2);
  std::string slot;
  PutNameSlot(&slot, "video", 8);
  ASSERT_EQ(acks_.size(), 1u);
  // The acknowledgement is just the table's 9-byte name slot.
  EXPECT_EQ(acks_[0], slot);

  reg_.LoadSnapshot(WriteSnapshot(MakeTable("videor", 0, {Column(Desc("url", 2, 64), {})})));
  // "videor" is not in the list, so its snapshot adds it at position 2; its one listed column
  // gives three columns in all.
  EXPECT_EQ(reg_.VideoRPosition(), 2);
  EXPECT_EQ(reg_.VideoR()->FieldCount(), 3);
  EXPECT_EQ(acks_.size(), 2u);  // an empty table is acknowledged too

  // The send hook reaches every registered table.
  reg_.VideoR()->Insert();
  reg_.VideoR()->Post();
  EXPECT_EQ(sent_, (std::vector<int32_t>{table_format::kCmdInsert}));
}

TEST_F(Registry, SecondSnapshotReplacesTable) {
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("video", 3, {Column(Desc("gone", 1), {})})));
  TKSBaseC* t = reg_.Find("video");
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("video", 1, {Column(Desc("ip", 2, 16), {Text("x")})})));
  // A second snapshot reuses the same table object and replaces its columns.
  EXPECT_EQ(reg_.Find("video"), t);
  EXPECT_FALSE(t->FieldExists("gone"));
  EXPECT_EQ(AsString(t->FieldOfRecord("ip", 1)), "x");
  EXPECT_EQ(t->Count(), 1);
}

TEST_F(Registry, RejectedAndInvalidSnapshots) {
  std::string bad = WriteSnapshot(MakeTable("video", 1, {}));
  bad[9] = '\xff';
  bad[10] = '\xff';
  bad[11] = '\xff';
  // Bytes 9 to 12, after the name slot, hold the record count; -1 refuses the snapshot with no
  // table and no acknowledgement.
  bad[12] = '\xff';  // N = -1
  auto r = reg_.LoadSnapshot(bad);
  EXPECT_EQ(r.table, nullptr);
  EXPECT_EQ(reg_.size(), 0);
  EXPECT_TRUE(acks_.empty());

  const std::string invalid = WriteSnapshot(MakeTable("1abc", 2, {}));
  r = reg_.LoadSnapshot(invalid + "tail");
  EXPECT_EQ(r.table, nullptr);
  // A snapshot with an invalid name is still read to its end, so bytes_read lets the caller carry
  // on at "tail".
  EXPECT_EQ(r.bytes_read, invalid.size());  // read through to its end
  EXPECT_EQ(reg_.size(), 0);
  EXPECT_TRUE(acks_.empty());
}

TEST_F(Registry, NegativeFieldCountLoadsNoFields) {
  // F < 0: the field loop runs zero times; the rest of the load goes on.
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("video", 1, {Column(Desc("ip", 2, 16), {Text("x")})})));
  const struct {
    const char* label;
    const char* name;
    int32_t fields;
  } cases[] = {{"loaded table", "video", -1}, {"new table", "videor", INT32_MIN}};
  for (const auto& c : cases) {
    acks_.clear();
    std::string payload = WriteSnapshot(MakeTable(c.name, 3, {}));
    // Offset 13, after the name slot and the record count, holds the field count.
    PatchU32(&payload, 13, static_cast<uint32_t>(c.fields));
    const auto r = reg_.LoadSnapshot(payload + "tail");
    ASSERT_NE(r.table, nullptr) << c.label;
    EXPECT_EQ(r.table, reg_.Find(c.name)) << c.label;
    // Only the 17-byte header is consumed, yet the table keeps its 3 records and is acknowledged.
    EXPECT_EQ(r.bytes_read, 17u) << c.label;  // the header only
    EXPECT_EQ(r.table->FieldCount(), 0) << c.label;
    EXPECT_EQ(r.table->Count(), 3) << c.label;
    EXPECT_TRUE(r.table->FlagRefresh()) << c.label;
    std::string slot;
    PutNameSlot(&slot, c.name, 8);
    EXPECT_EQ(acks_, std::vector<std::string>{slot}) << c.label;
  }
  // "video" was loaded first at position 0 and "videor" added at 1.
  EXPECT_EQ(reg_.VideoPosition(), 0);
  EXPECT_EQ(reg_.VideoRPosition(), 1);
}

TEST_F(Registry, ResetClearsPositions) {
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("video", 1, {})));
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("videor", 1, {})));
  reg_.Reset();
  EXPECT_EQ(reg_.size(), 0);
  EXPECT_EQ(reg_.VideoPosition(), -1);
  EXPECT_EQ(reg_.VideoRPosition(), -1);
  EXPECT_EQ(reg_.Video(), nullptr);
}

TEST_F(Registry, RecordUpdateBeyondRecordsIsLogged) {
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("videor", 2, {})));
  // Index 5 lies past the 2 rows; the update is still applied, the count grows to 6, and one line
  // is logged.
  reg_.HandleRecordUpdate(WriteRecordUpdate("videor", 5, 6, {{Desc("n_abs", 1), Num(6)}}));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], Utf8ToCp1251("Превышение count -5 videor"));
  EXPECT_EQ(reg_.VideoR()->Count(), 6);
  // Index 2 equals the row count; the total of 3 admits it without a log line.
  reg_.HandleRecordUpdate(WriteRecordUpdate("videor", 2, 3, {}));  // index = rows: not logged
  EXPECT_EQ(log_.size(), 1u);
  // An unknown table and a payload too short to hold a header are dropped without logging.
  reg_.HandleRecordUpdate(WriteRecordUpdate("nosuch", 0, 1, {}));
  reg_.HandleRecordUpdate("short");
  EXPECT_EQ(log_.size(), 1u);
  reg_.HandleRecordUpdate(WriteRecordUpdate("videor", 0, -3, {}));
  EXPECT_EQ(log_.size(), 2u);  // a bad total is dropped and logged
}

TEST_F(Registry, MalformedRecordUpdatesAreLoggedInRussian) {
  SnapshotField heap = Column(Desc("h", 24, 0), {Num(0)});
  heap.heap = "\x03old";
  // "odd" has no value slot, and the heap field starts with the counted text "old".
  reg_.LoadSnapshot(WriteSnapshot(MakeTable("videor", 1, {Column(Desc("odd", 17, 4), {}), heap})));
  TableValue bad_heap = Num(-1);  // offset outside the heap
  bad_heap.heap_size = 10;
  bad_heap.bytes = "abc";
  const struct {
    const char* label;
    std::string payload;
    const char* line;  // UTF-8
  } cases[] = {
      {"bad total", WriteRecordUpdate("videor", 0, -3, {}),
       "Обновление отброшено, записей -3 videor"},
      {"header cut", WriteRecordUpdate("videor", 0, 1, {}).substr(0, 15),
       "Обновление обрезано videor"},
      {"unknown field", WriteRecordUpdate("videor", 0, 1, {{Desc("nosuch", 1), Num(1)}}),
       "Обновление прервано, нет поля videor"},
      {"field without a value",
       WriteRecordUpdate("videor", 0, 1,
                         {{Desc("odd", 17, 4), Num(1)}, {Desc("n_abs", 1), Num(1)}}),
       "Обновление прервано, поле без значения videor"},
      {"bad heap entry", WriteRecordUpdate("videor", 0, 1, {{Desc("h", 24, 0), bad_heap}}),
       "Обновление прервано, неверный текст videor"},
  };
  // Each refused update yields exactly one log line, compared after conversion to code page 1251.
  for (const auto& c : cases) {
    log_.clear();
    reg_.HandleRecordUpdate(c.payload);
    ASSERT_EQ(log_.size(), 1u) << c.label;
    EXPECT_EQ(log_[0], Utf8ToCp1251(c.line)) << c.label;
  }
}

TEST_F(Registry, EditDoneCountsTables) {
  reg_.AddTables("video");
  // The result counts registered tables of that name: 1 for "video", 0 for a name never added.
  EXPECT_EQ(reg_.HandleEditDone("video"), 1);
  EXPECT_EQ(reg_.HandleEditDone("other"), 0);
}

}  // namespace
}  // namespace korvel
