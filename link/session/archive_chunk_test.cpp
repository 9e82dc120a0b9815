/*
 * Tests ApplyArchiveChunk against a scratch folder. Each test points the target at three
 * fixture-owned strings and at the folder, applies one chunk, then checks the arrays, the files on
 * disk, the returned ChunkResult and the output flags. Header takes offset and length for pool,
 * record and index in that order. A length of -1 marks a block with no bytes and no side effect.
 */
#include "link/session/archive_chunk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch_folder.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class ArchiveChunkTest : public ::testing::Test {
 protected:
  // The target's name matches the name Header writes, so each chunk is for this archive unless a
  // test changes it.
  void SetUp() override {
    target_.name = "vi8_2026";
    target_.temp_dir = dir_.string() + "/";
    target_.pool = &pool_;
    target_.records = &records_;
    target_.index = &index_;
  }
  fs::path File(const char* ext) const { return dir_ / ("vi8_2026" + std::string(ext)); }
  std::string Read(const char* ext) const { return scratch_.Read("vi8_2026" + std::string(ext)); }

  static ArchiveChunkHeader Header(int32_t po, int32_t pl, int32_t ro, int32_t rl, int32_t io,
                                   int32_t il) {
    ArchiveChunkHeader h;
    h.name = "vi8_2026";
    h.pool_offset = po;
    h.pool_length = pl;
    h.record_offset = ro;
    h.record_length = rl;
    h.index_offset = io;
    h.index_length = il;
    return h;
  }

  ScratchFolder scratch_{"korvel_chunk_"};
  const fs::path dir_ = scratch_.path();
  std::string pool_, records_, index_;
  ArchiveChunkTarget target_;
};

// Offset 100 in a 40-byte array: bytes 40 to 99 become zero and the array grows to 110 bytes. The
// file does not exist yet, so writing at 100 also gives a 110-byte file.
TEST_F(ArchiveChunkTest, BlockPastTheArrayEndLengthensArrayAndFile) {
  records_.assign(40, 'r');
  EXPECT_EQ(ApplyArchiveChunk(Header(0, -1, 100, 10, 0, -1), "0123456789", &target_),
            ChunkResult::kApplied);
  ASSERT_EQ(records_.size(), 110u);
  EXPECT_EQ(records_.substr(40, 60), std::string(60, '\0'));
  EXPECT_EQ(records_.substr(100), "0123456789");
  const std::string file = Read(".fp8");
  ASSERT_EQ(file.size(), 110u);  // written at 100 into a new file
  EXPECT_EQ(file.substr(100), "0123456789");
  EXPECT_FALSE(target_.dirty);  // only the index block marks the view dirty
}

// The blocks take 2, 3 and 4 bytes in turn from PPRRR plus index. The index starts with kind 1, so
// the header length is 1 + 2 = 3, and the next two bytes give the year 2026.
TEST_F(ArchiveChunkTest, BlocksComeInPoolRecordIndexOrder) {
  const std::string index = std::string("\x01\xEA\x07", 3) + "I";
  EXPECT_EQ(ApplyArchiveChunk(Header(0, 2, 0, 3, 0, 4), "PPRRR" + index, &target_),
            ChunkResult::kApplied);
  EXPECT_EQ(pool_, "PP");
  EXPECT_EQ(records_, "RRR");
  EXPECT_EQ(index_, index);
  EXPECT_TRUE(target_.dirty);
  EXPECT_EQ(target_.kind, 1);
  EXPECT_EQ(target_.header_length, 3);
  EXPECT_EQ(target_.year, 2026);
  EXPECT_EQ(Read(".fz8"), index);
}

// Each zero length empties its array and cuts its file to 0 bytes, even though the chunk brings no
// bytes at all.
TEST_F(ArchiveChunkTest, ZeroLengthsEmptyArraysAndTruncateFiles) {
  pool_ = "pool";
  records_ = "records";
  index_ = "\x01\xEA\x07";
  for (const char* ext : {".fm8", ".fp8", ".fz8"}) {
    ASSERT_TRUE(scratch_.Write("vi8_2026" + std::string(ext), "stale"));
  }
  EXPECT_EQ(ApplyArchiveChunk(Header(0, 0, 0, 0, 0, 0), "", &target_), ChunkResult::kApplied);
  EXPECT_TRUE(pool_.empty() && records_.empty() && index_.empty());
  EXPECT_TRUE(target_.dirty);
  // A reload must not bring the stale entries back.
  for (const char* ext : {".fm8", ".fp8", ".fz8"}) EXPECT_EQ(fs::file_size(File(ext)), 0u) << ext;
}

// All three lengths are negative, so no bytes are taken. Only an index length of -2 with rows
// listed sets dirty.
TEST_F(ArchiveChunkTest, IndexRefreshLengthMarksDirtyOnlyWithRows) {
  target_.rows_empty = true;
  ApplyArchiveChunk(Header(0, -1, 0, -1, 0, -2), "", &target_);
  EXPECT_FALSE(target_.dirty);
  target_.rows_empty = false;
  ApplyArchiveChunk(Header(0, -1, 0, -1, 0, -3), "", &target_);
  EXPECT_FALSE(target_.dirty);  // other negative lengths do nothing
  ApplyArchiveChunk(Header(0, -1, 0, -1, 0, -2), "", &target_);
  EXPECT_TRUE(target_.dirty);
}

TEST_F(ArchiveChunkTest, PeriodHeaderIsReadOnlyForKnownKindsThatFit) {
  struct Case {
    std::string index;
    uint8_t kind;
    bool header_read;
    uint8_t header_length;
  };
  // Kind 5 means a 7-byte header, so three bytes set only the kind, while seven bytes also set
  // header length 7 and the year 2024. Kind 1 needs 3 bytes, so two bytes leave header_read false.
  const Case cases[] = {
      {std::string("\x07\x01\x02", 3), 7, false, 0},  // unknown kind: kind only
      {std::string("\x05\xE8\x07", 3), 5, false, 0},  // kind 5 needs 7 bytes
      {std::string("\x05\xE8\x07\x01\x02\x03\x04", 7), 5, true, 7},
      {std::string("\x01\xE8", 2), 1, false, 0},  // year does not fit
  };
  for (const Case& c : cases) {
    index_.clear();
    // Rebuilding the target resets every output between cases while keeping the name, the folder
    // and the array pointers.
    target_ = ArchiveChunkTarget{target_.name, target_.temp_dir, &pool_, &records_, &index_};
    ApplyArchiveChunk(Header(0, -1, 0, -1, 0, static_cast<int32_t>(c.index.size())), c.index,
                      &target_);
    EXPECT_EQ(target_.kind, c.kind);
    EXPECT_EQ(target_.header_read, c.header_read);
    EXPECT_EQ(target_.header_length, c.header_length);
    if (c.header_read) {
      EXPECT_EQ(target_.year, 2024);
    }
  }
}

// Each case fails before anything changes: the pool array keeps its value, no .fm8 file is created
// and dirty stays clear. INT32_MAX + 1 is computed in 64 bits, and lengths 2 + 2 exceed the 3
// bytes given.
TEST_F(ArchiveChunkTest, BadChunksChangeNothing) {
  struct Case {
    const char* what;
    ArchiveChunkHeader header;
    std::string blocks;
    ChunkResult result;
  };
  ArchiveChunkHeader other = Header(0, 1, 0, -1, 0, -1);
  other.name = "vi8_2025";
  const Case cases[] = {
      {"other archive", other, "x", ChunkResult::kOtherArchive},
      {"negative offset", Header(-1, 1, 0, -1, 0, -1), "x", ChunkResult::kRejected},
      {"beyond the ceiling", Header(static_cast<int32_t>(kArchiveChunkCeiling), 1, 0, -1, 0, -1),
       "x", ChunkResult::kRejected},
      {"offset plus length overflow 32 bits", Header(INT32_MAX, 1, 0, -1, 0, -1), "x",
       ChunkResult::kRejected},
      {"lengths past the bytes given", Header(0, 2, 0, 2, 0, -1), "abc", ChunkResult::kRejected},
  };
  for (const Case& c : cases) {
    pool_ = "keep";
    EXPECT_EQ(ApplyArchiveChunk(c.header, c.blocks, &target_), c.result) << c.what;
    EXPECT_EQ(pool_, "keep") << c.what;
    EXPECT_FALSE(fs::exists(File(".fm8"))) << c.what;
    EXPECT_FALSE(target_.dirty) << c.what;
  }
}

// The .fp8 path is a link to another file. The pool block is applied, and the record block fills
// its array but its write fails without touching the link's target. The index block is never
// reached.
TEST_F(ArchiveChunkTest, PlantedLinkIsNotFollowedAndEndsTheChunk) {
  ASSERT_TRUE(scratch_.Write("victim", "secret"));
  fs::create_symlink(scratch_.File("victim"), File(".fp8"));
  EXPECT_EQ(ApplyArchiveChunk(Header(0, 1, 0, 2, 0, 1), "PRRI", &target_),
            ChunkResult::kFileFailed);
  EXPECT_EQ(scratch_.Read("victim"), "secret");
  EXPECT_EQ(pool_, "P");
  EXPECT_EQ(records_, "RR");    // the failing block's array holds the bytes
  EXPECT_TRUE(index_.empty());  // later blocks are not applied
  EXPECT_FALSE(fs::exists(File(".fz8")));
}

// A directory where .fm8 should be cannot be written as a file, so the first block fails.
TEST_F(ArchiveChunkTest, DirectoryInPlaceOfFileFails) {
  fs::create_directory(File(".fm8"));
  EXPECT_EQ(ApplyArchiveChunk(Header(0, 1, 0, -1, 0, -1), "P", &target_), ChunkResult::kFileFailed);
}

}  // namespace
}  // namespace korvel
