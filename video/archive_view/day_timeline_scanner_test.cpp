/*
 * Drives the scanner through a cache whose reader records every path it is asked for and always
 * answers kKnown with kRead, and a delivery that stores each batch and the last `done`. The tests
 * pump the Qt event loop until Busy() turns false, then check which files were read, in what
 * order, and what was delivered.
 */
#include "video/archive_view/day_timeline_scanner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <set>
#include <string>
#include <vector>

#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"

namespace korvel {
namespace {

constexpr int64_t kRead = 5;  // the duration every read gives

// The scanner over a cache whose reads are recorded, in their order.
class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest()
      : cache_([this](const std::string& path) {
          // The reader runs on the scanner's thread while Reads() runs on the test thread, so both
          // go through reads_mutex_.
          MutexLock lock(reads_mutex_);
          reads_.push_back(path);
          // The created time stays 0, which matches the items' shown_created_s, so only a duration
          // other than kRead makes a file differ.
          return RecordingDuration{RecordingDuration::Status::kKnown, kRead};
        }),
        scanner_(&cache_, [this](DayTimelineScanner::Batch batch, bool done) {
          batches_.push_back(std::move(batch));
          done_ = done;
        }) {
    EnsureQtApp();
  }

  // `count` files named <prefix><n>, each shown with `shown`.
  std::vector<DayTimelineScanner::Item> Files(const std::string& prefix, int count, int64_t shown) {
    std::vector<DayTimelineScanner::Item> items;
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i);
      folder_.Write(name, "");
      items.push_back({folder_.File(name), shown});
    }
    return items;
  }

  std::vector<std::string> Reads() {
    MutexLock lock(reads_mutex_);
    return reads_;
  }

  bool WaitDone() {
    QElapsedTimer clock;
    clock.start();
    // Deliveries arrive as queued calls, so they only run inside processEvents; after 20 s the
    // wait gives up and reports failure.
    while (scanner_.Busy()) {
      if (clock.elapsed() > 20000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done_;
  }

  ScratchFolder folder_{"korvel_scanner_"};
  Mutex reads_mutex_;
  std::vector<std::string> reads_ KORVEL_GUARDED_BY(reads_mutex_);
  RecordingDurationCache cache_;
  std::vector<DayTimelineScanner::Batch> batches_;
  bool done_ = false;
  DayTimelineScanner scanner_;  // last: joined before the rest goes
};

TEST_F(ScannerTest, ANewScanReplacesTheQueueAndOnlyItsResultsArrive) {
  // The second Scan replaces the 300 queued "a" files, so no "a" result may reach the delivery.
  scanner_.Scan(Files("a", 300, 0));
  std::vector<DayTimelineScanner::Item> b = Files("b", 250, 0);
  scanner_.Scan(b);
  ASSERT_TRUE(WaitDone());

  std::set<std::string> delivered;
  for (size_t i = 0; i < batches_.size(); ++i) {
    EXPECT_LE(batches_[i].size(), DayTimelineScanner::kBatchFiles);
    // Only the final batch, the `done` one, may be empty.
    if (i + 1 < batches_.size()) {
      EXPECT_FALSE(batches_[i].empty());
    }
    for (const auto& [file, duration, created] : batches_[i]) {
      EXPECT_EQ(duration, kRead);
      EXPECT_TRUE(delivered.insert(file).second) << file << " twice";
    }
  }
  std::set<std::string> expected;
  for (const auto& item : b) expected.insert(item.file);
  EXPECT_EQ(delivered, expected);
}

TEST_F(ScannerTest, UnknownFilesAreReadFirstAndOnlyChangesArrive) {
  // Shown already as the read will give: nothing to deliver for those.
  std::vector<DayTimelineScanner::Item> items = Files("known", 40, kRead);
  const std::vector<DayTimelineScanner::Item> unknown = Files("unknown", 60, 0);
  // Unknown files sit in the middle of the list; the scanner must still read all 60 of them before
  // any known one.
  items.insert(items.begin() + 20, unknown.begin(), unknown.end());
  scanner_.Scan(items);
  ASSERT_TRUE(WaitDone());

  size_t delivered = 0;
  for (const auto& batch : batches_) delivered += batch.size();
  EXPECT_EQ(delivered, unknown.size());
  const std::vector<std::string> reads = Reads();
  ASSERT_EQ(reads.size(), items.size());
  for (size_t i = 0; i < unknown.size(); ++i) EXPECT_EQ(reads[i], unknown[i].file);

  // Again, all shown as read and unchanged on disk: nothing is read.
  batches_.clear();
  // The second pass is expected to add no reads: the cache answers unchanged files without calling
  // the reader, and the only delivery is the empty `done` batch.
  for (auto& item : items) item.shown_100ns = kRead;
  scanner_.Scan(items);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Reads().size(), items.size());
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_TRUE(batches_[0].empty());
}

}  // namespace
}  // namespace korvel
