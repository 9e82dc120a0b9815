#include "video/archive/recording_duration_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_folder.h"

namespace korvel {
namespace {

using Status = RecordingDuration::Status;

// Each read gives the number of reads so far as the duration, so a test
// sees which read a stored duration came from.
class CountingCacheTest : public ::testing::Test {
 protected:
  CountingCacheTest()
      : cache_([this](const std::string&) {
          return RecordingDuration{Status::kKnown, ++reads_};
        }) {}

  // Sets the file's modification time to `seconds` since the epoch.
  bool Touch(const std::string& name, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, folder_.File(name).c_str(), times, 0) == 0;
  }

  ScratchFolder folder_{"korvel_duration_cache_"};
  int reads_ = 0;
  RecordingDurationCache cache_;
};

TEST_F(CountingCacheTest, ReadsAFileOnceUntilItsSizeOrTimeChanges) {
  const std::string path = folder_.File("a.mp4");
  ASSERT_TRUE(folder_.Write("a.mp4", "1234"));
  ASSERT_TRUE(Touch("a.mp4", 1'000'000));
  EXPECT_FALSE(cache_.Peek(path).has_value());

  const struct {
    const char* step;
    std::string bytes;  // the new content, or empty to leave it
    time_t mtime;       // set after writing
    int64_t duration;   // the read it comes from
    bool read;
  } steps[] = {
      {"first look", "", 1'000'000, 1, true},     {"unchanged", "", 1'000'000, 1, false},
      {"grown", "12345", 1'000'000, 2, true},     {"same size, newer", "", 1'000'001, 3, true},
      {"same size, older", "", 999'999, 4, true}, {"unchanged again", "", 999'999, 4, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (!s.bytes.empty()) {
      ASSERT_TRUE(folder_.Write("a.mp4", s.bytes));
    }
    ASSERT_TRUE(Touch("a.mp4", s.mtime));
    const RecordingDurationCache::Lookup got = cache_.Get(path);
    EXPECT_EQ(got.duration.duration_100ns, s.duration);
    EXPECT_EQ(got.read, s.read);
    EXPECT_EQ(cache_.Peek(path)->duration_100ns, s.duration);
  }
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(CountingCacheTest, PeekKeepsTheLastReadUntilGetFindsTheFileGone) {
  const std::string path = folder_.File("gone.mp4");
  ASSERT_TRUE(folder_.Write("gone.mp4", "x"));
  cache_.Get(path);
  std::filesystem::remove(path);
  EXPECT_EQ(cache_.Peek(path)->duration_100ns, 1);  // no look at the disk

  const RecordingDurationCache::Lookup got = cache_.Get(path);
  EXPECT_EQ(got.duration.status, Status::kUnreadable);
  EXPECT_FALSE(cache_.Peek(path).has_value());
  EXPECT_EQ(reads_, 1);
}

}  // namespace
}  // namespace korvel
