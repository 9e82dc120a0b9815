/*
 * Tests TKSDataS by loading byte images built here and checking what it reports: header values,
 * groups and their parameters, byte offsets of fields inside a record, counted text values,
 * records appended on demand, and how truncated or damaged images load. ImageBuilder writes an
 * image in the order the loader reads it: a 24-byte header ending with the claimed group count,
 * then for each group its id, auto number, counted name, parameter table and length-prefixed
 * records. LocateField takes the record index through a pointer, so the tests check both its
 * returned offset and the index and CurrentRecord it leaves behind.
 */
#include "link/container/ks_data_s.h"

#include <gtest/gtest.h>

#include "platform/byte_io.h"
#include "platform/counted_text.h"

namespace korvel {
namespace {

// One parameter table row: the type code, the declared size in bytes, and the name written into
// the row's fixed name slot.
struct Param {
  uint8_t type;
  int32_t size;
  std::string name = "p";
};

// Builds container images for the tests, in image order.
class ImageBuilder {
 public:
  // Writes the 24-byte header as HeaderA, HeaderB, 8 bytes of HeaderD, HeaderC, then the claimed
  // group count, which need not match the number of groups added later.
  explicit ImageBuilder(int32_t groups) {
    PutI32(&bytes_, 0x0A);         // HeaderA
    PutI32(&bytes_, 0x0B);         // HeaderB
    bytes_.append("DDDDDDDD", 8);  // HeaderD
    PutI32(&bytes_, 0x0C);         // HeaderC
    PutI32(&bytes_, groups);
  }
  // Appends one group. Parameter ids are numbered from 1 in table order. Each row is id, name
  // slot, type byte, size and a zero int32, which the sum in DamagedImagesKeepWhatWasRead counts
  // as 29 bytes. Each record is an int32 length followed by its bytes.
  ImageBuilder& Group(int32_t id, int32_t auto_number, std::string_view name,
                      const std::vector<Param>& params, const std::vector<std::string>& records) {
    PutI32(&bytes_, id);
    PutI32(&bytes_, auto_number);
    PutCountedText(&bytes_, name);
    PutI32(&bytes_, static_cast<int32_t>(params.size()));
    int32_t pid = 1;
    for (const Param& p : params) {
      PutI32(&bytes_, pid++);
      PutNameSlot(&bytes_, p.name, kFieldNameCapacity);
      PutU8(&bytes_, p.type);
      PutI32(&bytes_, p.size);
      PutI32(&bytes_, 0);
    }
    PutI32(&bytes_, static_cast<int32_t>(records.size()));
    for (const std::string& r : records) {
      PutI32(&bytes_, static_cast<int32_t>(r.size()));
      bytes_ += r;
    }
    return *this;
  }
  // Raw and I32 write bytes with no structure, for images whose claimed counts or lengths disagree
  // with what follows them.
  ImageBuilder& Raw(std::string_view b) {
    bytes_ += b;
    return *this;
  }
  ImageBuilder& I32(int32_t v) {
    PutI32(&bytes_, v);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Ten bytes matching kExampleParams: the int32 7, then a type-24 text stored as a length byte 3
// followed by abc, then a 2-byte value 9. The fields therefore start at 0, 4 and 4 + 1 + 3 = 8.
const std::string kExampleRecord(
    "\x07\x00\x00\x00\x03"
    "abc"
    "\x09\x00",
    10);
// Types 1, 24 and 5 with sizes 4, 1 and 2. For type 24 the size covers only the length byte, and
// the text follows it.
const std::vector<Param> kExampleParams = {{1, 4}, {24, 1}, {5, 2}};

// With zero groups, LastGroupIndex reports -1 and any LocateField answers -1, while the header
// values come back as they were written.
TEST(KsDataSTest, EmptyImageOf24Bytes) {
  ImageBuilder b(0);
  ASSERT_EQ(b.bytes().size(), kContainerHeaderSize);
  TKSDataS c;
  c.LoadFromBytes(b.bytes());
  EXPECT_EQ(c.GroupCount(), 0);
  EXPECT_EQ(c.LastGroupIndex(), -1);
  EXPECT_EQ(c.HeaderA(), 0x0A);
  EXPECT_EQ(c.HeaderB(), 0x0B);
  EXPECT_EQ(c.HeaderC(), 0x0C);  // read after HeaderD
  EXPECT_EQ(c.HeaderD(), "DDDDDDDD");
  int32_t r = 0;
  EXPECT_EQ(c.LocateField(0, 0, &r), -1);
}

TEST(KsDataSTest, ExampleRecordOffsetsAndText) {
  TKSDataS c;
  // A freshly loaded group starts with CurrentRecord 0. ReadText returns text only for the type-24
  // parameter; it gives an empty string for the int32 and for the 2-byte value.
  c.LoadFromBytes(ImageBuilder(1).Group(7, 1, "", kExampleParams, {kExampleRecord}).bytes());
  ASSERT_EQ(c.GroupCount(), 1);
  const stru_ksdata_group& g = c.Groups()[0];
  EXPECT_EQ(g.GroupId, 7);
  EXPECT_EQ(g.GroupName, "");
  EXPECT_EQ(g.ParamCount, 3);
  EXPECT_EQ(g.CurrentRecord, 0);
  int32_t r = 0;
  EXPECT_EQ(c.LocateField(0, 0, &r), 0);
  r = 0;
  EXPECT_EQ(c.LocateField(0, 1, &r), 4);
  r = 0;
  EXPECT_EQ(c.LocateField(0, 2, &r), 8);
  EXPECT_EQ(c.ReadText(0, 1, 0), "abc");
  EXPECT_EQ(c.ReadText(0, 2, 0), "");  // not a text parameter
  EXPECT_EQ(c.ReadText(0, 0, 0), "");
}

// With no records and r = -1, LocateField appends one record of initial values and returns the
// offset within it. The record is 4 + 1 + 3 = 8 bytes, and its first field holds the group's auto
// number 5. The counter then moves on to 6, and r and CurrentRecord end at 0.
TEST(KsDataSTest, AppendGivesInitialValuesAndAutoNumber) {
  TKSDataS c;
  c.LoadFromBytes(
      ImageBuilder(1).Group(1, 5, "g", {{1, 4, "dn_abs"}, {24, 1}, {11, 3}}, {}).bytes());
  int32_t r = -1;
  EXPECT_EQ(c.LocateField(0, 1, &r), 4);
  EXPECT_EQ(r, 0);
  const stru_ksdata_group& g = c.Groups()[0];
  ASSERT_EQ(g.Records.size(), 1u);
  EXPECT_EQ(g.Records[0], std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(g.AutoNumber, 6);
  EXPECT_EQ(g.CurrentRecord, 0);
}

// Each type adds its size to the appended record. Type 11 uses its declared size (2 here, 3 in the
// test above), type 24 adds one empty length byte, and type 99 adds nothing although it declares
// 50.
TEST(KsDataSTest, AppendRecordOfEveryType) {
  const std::vector<Param> params = {{1, 4}, {3, 1},  {4, 1},  {5, 2},  {6, 4},  {7, 8},  {8, 4},
                                     {9, 8}, {11, 2}, {13, 8}, {24, 1}, {25, 4}, {26, 4}, {99, 50}};
  TKSDataS c;
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", params, {}).bytes());
  int32_t r = -1;
  EXPECT_EQ(c.LocateField(0, 0, &r), 0);
  // 4+1+1+2+4+8+4+8+2+8+1+4+4, the unknown type contributing nothing.
  EXPECT_EQ(c.Groups()[0].Records[0], std::string(51, '\0'));
}

// A record whose total size would be negative (a type-11 size of -1) or would overflow (INT32_MAX)
// is not appended at all, and LocateField answers -1.
TEST(KsDataSTest, AppendThatWouldBeHugeOrNegativeIsRefused) {
  for (int32_t size : {-1, INT32_MAX}) {
    TKSDataS c;
    c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", {{1, 4}, {11, size}}, {}).bytes());
    int32_t r = -1;
    EXPECT_EQ(c.LocateField(0, 1, &r), -1) << size;
    EXPECT_TRUE(c.Groups()[0].Records.empty()) << size;
  }
}

TEST(KsDataSTest, EmptyRecordAndCurrentRecord) {
  TKSDataS c;
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", kExampleParams, {kExampleRecord, ""}).bytes());
  // Record 0 located: r = -2 then uses it.
  int32_t r = 0;
  ASSERT_EQ(c.LocateField(0, 2, &r), 8);
  r = -2;
  EXPECT_EQ(c.LocateField(0, 1, &r), 4);
  EXPECT_EQ(r, 0);
  // The empty record answers -1 for every k but 0.
  r = 1;
  // Offset 0 needs no walk, so even the empty record answers it. Any later field would start past
  // the record's end.
  EXPECT_EQ(c.LocateField(0, 0, &r), 0);
  for (int32_t k : {1, 2}) {
    r = 1;
    EXPECT_EQ(c.LocateField(0, k, &r), -1) << k;
  }
  // A failed lookup resets CurrentRecord to -1. After that, r = -2 answers -1 and writes -1 back
  // into r, and unlike r = -1 on a group with no records, it appends nothing.
  EXPECT_EQ(c.Groups()[0].CurrentRecord, -1);
  r = -2;
  EXPECT_EQ(c.LocateField(0, 1, &r), -1);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c.Groups()[0].Records.size(), 2u);  // nothing was appended
}

TEST(KsDataSTest, IndicesOutOfRange) {
  TKSDataS c;
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", kExampleParams, {kExampleRecord}).bytes());
  // Group 1 and parameter 3 are one past the last, record 1 is past the single record, and -3 is
  // below the -1 and -2 values used in the tests above.
  struct Case {
    int32_t g, k, r;
  } cases[] = {{-1, 1, 0}, {1, 1, 0}, {0, -1, 0}, {0, 3, 0}, {0, 1, 1}, {0, 1, -3}};
  for (const Case& x : cases) {
    int32_t r = x.r;
    EXPECT_EQ(c.LocateField(x.g, x.k, &r), -1) << x.g << " " << x.k << " " << x.r;
    EXPECT_EQ(c.ReadText(x.g, x.k, x.r), "");
  }
}

TEST(KsDataSTest, WalkNeverLeavesTheRecord) {
  // Seven bytes in all: the int32 7, then a length byte claiming 200 with only two bytes after it.
  const std::string text_too_long(
      "\x07\x00\x00\x00\xC8"
      "ab",
      7);  // text claims 200 bytes
  struct Case {
    const char* name;
    std::vector<Param> params;
    std::string record;
    int32_t k;
  } cases[] = {
      {"text runs past", kExampleParams, text_too_long, 2},
      {"negative size", {{1, -4}, {24, 1}}, kExampleRecord, 1},
      {"huge size", {{1, INT32_MAX}, {1, INT32_MAX}, {24, 1}}, kExampleRecord, 2},
      {"value starts at the end", {{11, 10}, {24, 1}}, kExampleRecord, 1},
  };
  // Each case would place field k outside the record: after the too-long text, after a negative
  // size, after 2 × INT32_MAX (which overflows 32 bits), or at offset 10 of a 10-byte record. Each
  // must give -1 and leave CurrentRecord at -1.
  for (const Case& x : cases) {
    TKSDataS c;
    c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", x.params, {x.record}).bytes());
    int32_t r = 0;
    EXPECT_EQ(c.LocateField(0, x.k, &r), -1) << x.name;
    EXPECT_EQ(c.Groups()[0].CurrentRecord, -1) << x.name;
  }
  // A text whose own length byte runs past the record reads as empty.
  TKSDataS c;
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", kExampleParams, {text_too_long}).bytes());
  EXPECT_EQ(c.ReadText(0, 1, 0), "");
}

TEST(KsDataSTest, DamagedImagesKeepWhatWasRead) {
  const std::string two = ImageBuilder(2)
                              .Group(1, 0, "first", kExampleParams, {kExampleRecord})
                              .Group(2, 0, "second", kExampleParams, {kExampleRecord})
                              .bytes();
  // Every cut of the image loads without harm; the first group is whole as
  // soon as its bytes are.
  const size_t first_end = kContainerHeaderSize + 4 + 4 + 6 + 4 + 3 * 29 + 4 + 4 + 10;
  // Every prefix from 0 bytes up to the whole image is loaded, so each truncation point is tried
  // once.
  for (size_t cut = 0; cut <= two.size(); ++cut) {
    TKSDataS c;
    c.LoadFromBytes(std::string_view(two).substr(0, cut));
    if (cut >= first_end) {
      ASSERT_GE(c.GroupCount(), 1) << cut;
      EXPECT_EQ(c.ReadText(0, 1, 0), "abc") << cut;
    }
    if (cut == two.size()) {
      ASSERT_EQ(c.GroupCount(), 2);
      EXPECT_EQ(c.Groups()[1].GroupName, "second");
    }
  }
}

TEST(KsDataSTest, ClaimedCountsAreCappedByTheBytes) {
  {
    // Two billion groups claimed in 30 bytes: one group, cut short.
    TKSDataS c;
    // 24 header bytes plus 6 make 30. The six bytes start one group, whose id reads '1' to '4' as
    // a little-endian int32.
    c.LoadFromBytes(ImageBuilder(INT32_MAX).Raw("123456").bytes());
    ASSERT_EQ(c.GroupCount(), 1);
    EXPECT_EQ(c.Groups()[0].GroupId, 0x34333231);
  }
  {
    // Parameters and records claimed beyond the image.
    const std::string image =
        ImageBuilder(1).I32(1).I32(0).Raw(std::string("\x01g", 2)).I32(INT32_MAX).bytes();
    // Group id 1, auto number 0, the counted name g, then a parameter count of INT32_MAX with no
    // rows after it. The group is kept, but its ParamCount is 0 rather than the claimed count.
    TKSDataS c;
    c.LoadFromBytes(image);
    ASSERT_EQ(c.GroupCount(), 1);
    EXPECT_EQ(c.Groups()[0].ParamCount, 0);
    EXPECT_TRUE(c.Groups()[0].Params.empty());
  }
  {
    std::string image = ImageBuilder(1).Group(1, 0, "g", kExampleParams, {}).bytes();
    image.resize(image.size() - 4);  // drop R = 0 and claim many records instead
    PutI32(&image, 1 << 30);
    PutI32(&image, 1 << 30);  // one record claiming 1 GiB
    TKSDataS c;
    c.LoadFromBytes(image);
    ASSERT_EQ(c.GroupCount(), 1);
    EXPECT_EQ(c.Groups()[0].ParamCount, 3);
    // The record whose bytes are missing stays empty; no more are added.
    ASSERT_EQ(c.Groups()[0].Records.size(), 1u);
    EXPECT_TRUE(c.Groups()[0].Records[0].empty());
  }
}

TEST(KsDataSTest, NegativeCountsStopLoading) {
  for (int32_t which = 0; which < 3; ++which) {
    // Case 0 claims -1 groups, case 1 gives the first group a parameter count of -1, and case 2
    // gives it one record of length -5. The 64 zero bytes would parse as another group if loading
    // went on, so a count of 1 shows that loading stopped.
    ImageBuilder b(which == 0 ? -1 : 2);
    if (which > 0) {
      b.I32(1).I32(0).Raw(std::string("\x00", 1));
      if (which == 1) {
        b.I32(-1);
      } else {
        b.I32(0).I32(1).I32(-5);  // no params, one record of length -5
      }
      b.Raw(std::string(64, '\0'));
    }
    TKSDataS c;
    c.LoadFromBytes(b.bytes());
    if (which == 0) {
      EXPECT_EQ(c.GroupCount(), 0);
    } else {
      // Loading stopped inside the first group; the second is not added.
      ASSERT_EQ(c.GroupCount(), 1);
      for (const std::string& rec : c.Groups()[0].Records) EXPECT_TRUE(rec.empty());
    }
  }
}

TEST(KsDataSTest, ClearAllEmptiesEverything) {
  TKSDataS c;
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", kExampleParams, {kExampleRecord}).bytes());
  c.ClearAll();
  EXPECT_EQ(c.GroupCount(), 0);
  EXPECT_EQ(c.ReadText(0, 1, 0), "");
  // A second ClearAll on an already empty container is accepted.
  c.ClearAll();
  // A container is reusable after clearing.
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "g", kExampleParams, {kExampleRecord}).bytes());
  EXPECT_EQ(c.ReadText(0, 1, 0), "abc");
}

TEST(KsDataSTest, CommandTextAsTheLinkReadsIt) {
  // The link reads group 0, parameter 1, record 0.
  const std::string record = std::string("\x01\x00\x00\x00\x07", 5) + "Put_OSM";
  TKSDataS c;
  c.LoadFromBytes(ImageBuilder(1).Group(1, 0, "cmd", {{1, 4}, {24, 1}}, {record}).bytes());
  EXPECT_EQ(c.ReadText(0, 1, 0), "Put_OSM");
}

}  // namespace
}  // namespace korvel
