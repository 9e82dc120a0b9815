// Setters: conversions and clamps into the edit buffer, and nothing outside
// an edit.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "table/table_test_util.h"

namespace korvel {
namespace {

using namespace testing;

class Setters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The k15 dictionary holds two texts that differ only in case (keys 7 and 9), so
    // DictionaryMatchIgnoresCase can check that the first line, key 7, wins.
    SnapshotField dict = Column(Desc("k15", kFieldDict16, 2, 16), {Num(0)});
    dict.dictionary = {{"a", 3}, {Utf8ToCp1251("Камера"), 7}, {Utf8ToCp1251("КАМЕРА"), 9}};
    SnapshotField dict8 = Column(Desc("k16", kFieldDict8, 1, 16), {Num(0)});
    // The only k16 key is wider than 8 bits, so the test can see which bits the byte keeps: 0x1234
    // gives 0x34.
    dict8.dictionary = {{"Zone", 0x1234}};
    // Only dt gets a stored value (40000.25), which Edit splits into date_part 40000 and time_part
    // 0.25; every other column is empty.
    Load(&t_,
         MakeTable("t", 1,
                   {Column(Desc("i", 1), {}), Column(Desc("s", 2, 11), {}),
                    Column(Desc("b", 3), {}), Column(Desc("l", 4), {}), Column(Desc("w", 5), {}),
                    Column(Desc("f", 6), {}), Column(Desc("d", 7), {}), Column(Desc("u", 8), {}),
                    Column(Desc("dt", 9), {Real(40000.25)}), Column(Desc("i64", 13), {}), dict,
                    dict8, Column(Desc("h", 21), {}), Column(Desc("sec", 25), {}),
                    Column(Desc("blk", 11, 3), {})}));
    // Edit opens the buffer on the first record, so every test starts with setters acting on a
    // pending edit; NothingOutsideEdit leaves that state with Cancel.
    t_.First();
    t_.Edit();
  }
  FieldKSB* F(const char* name) { return t_.FieldByName(name); }
  // Returns the buffer by reference, so the assertions read pending values, not stored ones.
  EditBuffer& E(const char* name) { return F(name)->edit(); }
  TKSBaseC t_;
};

// SetAsInteger saturates rather than truncates: 300 gives byte 255 (truncation would give 44), and
// 70000 gives word 65535. A negative value saturates byte and word to their maximum but gives 0
// for u32.
TEST_F(Setters, IntegerClamps) {
  const struct {
    int32_t p;
    uint8_t byte;
    uint16_t word;
    uint32_t u32;
  } cases[] = {{-1, 255, 65535, 0}, {300, 255, 300, 300}, {70000, 255, 65535, 70000}, {7, 7, 7, 7}};
  for (const auto& c : cases) {
    SetAsInteger(F("b"), c.p);
    SetAsInteger(F("w"), c.p);
    SetAsInteger(F("u"), c.p);
    // sec (kind 25) is expected to clamp exactly like u (kind 8).
    SetAsInteger(F("sec"), c.p);
    EXPECT_EQ(E("b").byte, c.byte) << c.p;
    EXPECT_EQ(E("w").word, c.word) << c.p;
    EXPECT_EQ(E("u").u32, c.u32) << c.p;
    EXPECT_EQ(E("sec").u32, c.u32) << c.p;
  }
}

// From int64, -1 gives byte 0 and word 0 but u32 0xFFFFFFFF. 0x100000005 saturates byte and word,
// yet integer and u32 keep only the low 32 bits (5).
TEST_F(Setters, Int64Clamps) {
  const struct {
    int64_t p;
    uint8_t byte;
    uint16_t word;
    int32_t integer;
    uint32_t u32;
  } cases[] = {
      {-1, 0, 0, -1, 0xFFFFFFFF}, {300, 255, 300, 300, 300}, {0x100000005LL, 255, 65535, 5, 5}};
  for (const auto& c : cases) {
    SetAsInt64(F("b"), c.p);
    SetAsInt64(F("w"), c.p);
    SetAsInt64(F("i"), c.p);
    SetAsInt64(F("u"), c.p);
    SetAsInt64(F("i64"), c.p);
    EXPECT_EQ(E("b").byte, c.byte);
    EXPECT_EQ(E("w").word, c.word);
    EXPECT_EQ(E("i").integer, c.integer);
    EXPECT_EQ(E("u").u32, c.u32);
    // The i64 column stores the input unchanged in every case.
    EXPECT_EQ(E("i64").int64, c.p);
  }
}

// A setter that a kind does not accept still sets modified to that kind but leaves the value at 0.
// h (kind 21) ignores SetAsInt64 but takes SetAsInteger.
TEST_F(Setters, MarkOnlyKinds) {
  SetAsInteger(F("i64"), 5);  // kind 13 takes no 32-bit value
  EXPECT_EQ(E("i64").modified, kFieldInt64);
  EXPECT_EQ(E("i64").int64, 0);
  SetAsInt64(F("h"), 5);
  EXPECT_EQ(E("h").modified, kFieldHex);
  EXPECT_EQ(E("h").integer, 0);
  SetAsInteger(F("h"), 5);
  EXPECT_EQ(E("h").integer, 5);
}

// A non-number into f is marked with 0.0, and into i it gives 0. "257" into a byte keeps 257-256 =
// 1. Text is cut to 255 characters although s is 11 wide. "10:30" becomes 10.5/24 of a day, and
// junk gives 0.
TEST_F(Setters, StringConversions) {
  SetAsString(F("d"), "abc");
  EXPECT_EQ(E("d").modified, 0);  // kind 7: an unreadable text drops the assignment
  SetAsString(F("f"), "abc");
  EXPECT_EQ(E("f").modified, kFieldSingle);
  EXPECT_EQ(E("f").single, 0.0f);
  SetAsString(F("d"), "2.5");
  EXPECT_DOUBLE_EQ(E("d").dbl, 2.5);
  SetAsString(F("b"), "257");
  EXPECT_EQ(E("b").byte, 1);
  SetAsString(F("i"), "x");
  EXPECT_EQ(E("i").integer, 0);
  SetAsString(F("l"), "T");
  EXPECT_TRUE(E("l").boolean);
  SetAsString(F("s"), std::string(300, 'x'));
  EXPECT_EQ(E("s").text.size(), 255u);
  SetAsString(F("dt"), "10:30");
  EXPECT_NEAR(E("dt").date_time, 10.5 / 24, 1e-9);
  SetAsString(F("dt"), "junk");
  EXPECT_EQ(E("dt").date_time, 0.0);
}

// Matching ignores case for Windows-1251 Cyrillic, and the buffer text becomes the dictionary's
// own spelling. An unmatched text keeps what was typed, with key 0.
TEST_F(Setters, DictionaryMatchIgnoresCase) {
  SetAsString(F("k15"), Utf8ToCp1251("кАмЕрА"));
  EXPECT_EQ(E("k15").word, 7);
  EXPECT_EQ(E("k15").text, Utf8ToCp1251("Камера"));
  SetAsString(F("k15"), "none");
  EXPECT_EQ(E("k15").word, 0);
  EXPECT_EQ(E("k15").text, "none");
  SetAsString(F("k16"), "zone");
  EXPECT_EQ(E("k16").byte, 0x34);  // low 8 bits of the key
  EXPECT_EQ(E("k16").text, "Zone");
}

// SetDatePart keeps the current time and takes only the whole days: 42000.1 with 0.75 gives
// 42000.75. SetTimePart keeps the date and takes only the fraction: 5.5 gives .5.
TEST_F(Setters, DateTimes) {
  SetAsDateTime(F("dt"), 41000.75);
  EXPECT_DOUBLE_EQ(E("dt").date_time, 41000.75);
  EXPECT_DOUBLE_EQ(E("dt").date_part, 41000);
  EXPECT_DOUBLE_EQ(E("dt").time_part, 0.75);
  SetDatePart(F("dt"), 42000.1);
  EXPECT_DOUBLE_EQ(E("dt").date_time, 42000.75);
  SetTimePart(F("dt"), 5.5);
  EXPECT_DOUBLE_EQ(E("dt").date_time, 42000.5);

  // sec counts seconds from day 36526. 36527.5 is one day plus half a day, 86400+43200.
  // SetDatePart(36528.25) gives 2 days and drops the time. SetTimePart(36528.25) gives 0.25*86400
  // = 21600 and drops the date.
  SetAsDateTime(F("sec"), 36527.5);  // 2 January 2000 12:00
  EXPECT_EQ(E("sec").u32, 86400u + 43200u);
  SetDatePart(F("sec"), 36528.25);
  EXPECT_EQ(E("sec").u32, 2u * 86400u);
  SetTimePart(F("sec"), 36528.25);
  EXPECT_EQ(E("sec").u32, 6u * 3600u);
  SetAsDateTime(F("i"), 5);  // other kinds: mark only
  EXPECT_EQ(E("i").modified, kFieldInt32);
}

TEST_F(Setters, EditLoadsDateAndTimeParts) {
  EXPECT_DOUBLE_EQ(E("dt").date_part, 40000);
  EXPECT_DOUBLE_EQ(E("dt").time_part, 0.25);
  EXPECT_EQ(E("dt").date_time, 0.0);  // the pending value itself is not loaded
}

// blk is 3 wide, so "ab" gets one zero byte of padding. A true boolean writes "T" into a text
// field, while a word field is only marked.
TEST_F(Setters, BytesAndBooleans) {
  SetAsBytes(F("blk"), "ab");
  EXPECT_EQ(E("blk").block, std::string("ab\0", 3));
  SetAsBoolean(F("s"), true);
  EXPECT_EQ(E("s").text, "T");
  SetAsBoolean(F("w"), true);
  EXPECT_EQ(E("w").modified, kFieldWord);
  EXPECT_EQ(E("w").word, 0);
}

// After Cancel no edit is open, so the setters change neither the values nor the modified flags.
TEST_F(Setters, NothingOutsideEdit) {
  t_.Cancel();
  SetAsInteger(F("i"), 5);
  SetAsString(F("s"), "x");
  SetAsBytes(F("blk"), "abc");
  EXPECT_EQ(E("i").modified, 0);
  EXPECT_EQ(E("i").integer, 0);
  EXPECT_EQ(E("s").modified, 0);
  EXPECT_EQ(E("blk").block, "");
}

}  // namespace
}  // namespace korvel
