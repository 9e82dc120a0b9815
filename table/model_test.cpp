// The data model: properties, selection, structure and the view.
#include <gtest/gtest.h>

#include "table/table_test_util.h"

namespace korvel {
namespace {

using namespace testing;

// A table without fields still reads position 1, and getters on the nullptr of a missing field
// give 0 and "".
TEST(Model, NewTable) {
  TKSBaseC t;
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.RecordIndex(), 1);
  EXPECT_EQ(t.FieldCount(), 0);
  EXPECT_FALSE(t.FlagRefresh());
  EXPECT_EQ(t.FilterOper(), 0);
  EXPECT_EQ(AsInteger(t.FieldByName("n_abs")), 0);
  EXPECT_EQ(AsString(t.FieldByName("n_abs")), "");
  t.RebuildView();  // no fields: nothing
  EXPECT_EQ(t.Count(), 0);
}

TEST(Model, RecordIndexClampsAndIgnoresEmptyView) {
  TKSBaseC t;
  Load(&t, MakeTable("video", 3, {}));
  // Selecting 3 first shows that 0 and -3 really move the selection back to 1.
  for (int v : {0, -3}) {
    t.SetRecordIndex(3);
    t.SetRecordIndex(v);
    EXPECT_EQ(t.RecordIndex(), 1);
    EXPECT_EQ(t.CurrentRecord(), 1);
  }
  t.SetRecordIndex(2);
  t.SetRecordIndex(9);  // beyond the view: selection kept
  EXPECT_EQ(t.RecordIndex(), 2);

  // On an empty view SetRecordIndex is ignored: the current record stays 0 while RecordIndex reads
  // 1.
  TKSBaseC empty;
  Load(&empty, MakeTable("e", 0, {}));
  empty.SetRecordIndex(2);
  EXPECT_EQ(empty.RecordIndex(), 1);
  EXPECT_EQ(empty.CurrentRecord(), 0);
}

TEST(Model, AddFieldKeepsExistingKind) {
  TKSBaseC t;
  EXPECT_EQ(t.AddField(Desc("a", kFieldInt32)), 0);
  EXPECT_EQ(t.AddField(Desc("b", kFieldText, 11)), 1);
  // A repeated name returns index 0 and keeps kind kFieldInt32 and width 4, not 30.
  EXPECT_EQ(t.AddField(Desc("a", kFieldText, 30)), 0);
  EXPECT_EQ(t.FieldKind("a"), kFieldInt32);
  EXPECT_EQ(t.FieldWidth("a"), 4);
  EXPECT_EQ(t.FieldCount(), 2);
}

TEST(Model, ClearStructure) {
  TKSBaseC t;
  Load(&t, MakeTable("video", 3, {}));
  t.ClearStructure();
  EXPECT_EQ(t.FieldCount(), 0);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.FieldByName("n_abs"), nullptr);
  EXPECT_FALSE(t.FieldExists("p_d"));
}

TEST(Model, DeletedBitHides) {
  TKSBaseC t;
  SnapshotTable s = MakeTable("video", 3, {});
  // Bit 0 decides: 3 hides record 1, and 2 (bit 0 clear) and 0 leave records 2 and 3 visible.
  s.fields[1].values = {Num(3), Num(2), Num(0)};
  Load(&t, s);
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.ViewEntry(1), 2);
  EXPECT_EQ(t.ViewEntry(2), 3);
}

TEST(Model, HidesByFieldNamedPdWhenItIsNotSecond) {
  TKSBaseC t;
  SnapshotTable s;
  s.name = "x";
  s.records = 2;
  // The hiding field is found by name: "flags" with 1 hides nothing, "p_d" with 1 hides record 2;
  // MarkDeleted of identity 1 then hides record 1.
  s.fields = {Column(Desc("n_abs", kFieldInt32), {Num(1), Num(2)}),
              Column(Desc("flags", kFieldByte), {Num(1), Num(1)}),
              Column(Desc("p_d", kFieldByte), {Num(0), Num(1)})};
  Load(&t, s);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t.ViewEntry(1), 1);
  EXPECT_TRUE(t.MarkDeleted(1));
  t.RebuildView();
  EXPECT_EQ(t.Count(), 0);
}

TEST(Model, FlagRefreshIgnoredWhileEditing) {
  TKSBaseC t;
  Load(&t, MakeTable("video", 1, {}));
  t.First();
  t.Edit();
  // Edit leaves the table not ready, so the flag is dropped.
  t.SetFlagRefresh(true);
  EXPECT_FALSE(t.FlagRefresh());
  t.Cancel();
  t.SetFlagRefresh(true);
  EXPECT_TRUE(t.FlagRefresh());
}

TEST(Model, RebuildWaitsWhileEditing) {
  TKSBaseC t;
  Load(&t, MakeTable("video", 2, {}));
  ASSERT_EQ(t.Count(), 2);
  t.Insert();
  // MarkDeleted works while inserting, but RebuildView waits until Cancel.
  ASSERT_TRUE(t.MarkDeleted(1));
  t.RebuildView();  // not ready: nothing
  EXPECT_EQ(t.Count(), 2);
  t.Cancel();
  t.RebuildView();
  EXPECT_EQ(t.Count(), 1);
}

}  // namespace
}  // namespace korvel
