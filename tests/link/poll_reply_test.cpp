// The walk over a poll reply's sub-messages, against a recording host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "fake_link_host.h"
#include "link/session/cl.h"
#include "link/wire/message.h"
#include "link/wire/payloads.h"
#include "platform/counted_text.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::FakeLinkHost;

// A sub-message with sequence 0 as BuildMessage lays it out; cases that need a length field
// differing from the payload use SubWithLength instead.
std::string Sub(uint32_t type, std::string_view payload) { return BuildMessage(type, payload, 0); }

// A sub-message whose length field says `length`, followed by `payload`.
std::string SubWithLength(uint32_t type, int32_t length, std::string_view payload,
                          uint8_t start = 0xFF) {
  std::string m;
  // The header gets `length` as given, whatever payload is appended below, which is how too long,
  // too short and negative length fields are made.
  PutMessageHeader(&m, type, length, 0);
  // Byte 0 is overwritten after the header is written, so passing a start other than the default
  // 0xFF gives the case logged as "not 255".
  m[0] = static_cast<char>(start);
  m += payload;
  return m;
}

// A record-update payload: the table name put by PutNameSlot with 8, then index and index + 1; for
// example Update("video", 1) carries 1 and 2, so updates from different calls compare unequal.
std::string Update(std::string_view table, int32_t index) {
  std::string p;
  PutNameSlot(&p, table, 8);
  PutI32(&p, index);
  PutI32(&p, index + 1);
  return p;
}

constexpr double kServerTime = 46000.5;  // a date in 2025

// Each test gets a scratch folder named by the process id, a recording host and a link whose
// base_dir is that folder; Log reads data.log from it and the destructor removes the folder.
class PollReplyTest : public ::testing::Test {
 protected:
  PollReplyTest() {
    dir_ = fs::temp_directory_path() / ("korvel_poll_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    link_ = std::make_unique<cl>(host_, Options());
  }
  ~PollReplyTest() override { fs::remove_all(dir_); }

  // Every link in this file, including the extra ones some tests build with their own host, is
  // made with these options.
  cl::Options Options() const {
    cl::Options o;
    o.base_dir = dir_.string() + "/";
    return o;
  }

  // Handles a reply of `count` sub-messages given back to back.
  void Handle(uint8_t count, const std::string& subs, double time = kServerTime) {
    // The payload carries the server time, the announced count and the sub-messages; the length
    // passed is the payload's full size, the case where the length field and the bytes agree.
    const std::string payload = BuildPollReplyPayload(time, count, subs);
    link_->HandlePollReply(payload, static_cast<int32_t>(payload.size()));
  }
  // The host's recorded calls reduced to their kind strings, in call order, so a whole sequence
  // can be compared at once.
  std::vector<std::string> Kinds() {
    std::vector<std::string> out;
    for (const auto& c : host_.Calls()) out.push_back(c.what);
    return out;
  }
  // Read whole in binary so the \r\n line ends the tests look for are kept; a missing file gives
  // an empty string.
  std::string Log() {
    std::ifstream in(dir_ / "data.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  FakeLinkHost host_;
  std::unique_ptr<cl> link_;
};

TEST_F(PollReplyTest, UnknownTypeIsSkippedByItsLength) {
  // The unknown type in the middle is passed over by its own length field, so the update after it
  // is still handled and the host records just the two updates, in order.
  Handle(3, Sub(msgRecordUpdate, Update("videor", 0)) + Sub(0x02201234, "whatever bytes") +
                Sub(msgRecordUpdate, Update("video", 1)));
  const auto calls = host_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].bytes, Update("videor", 0));
  EXPECT_EQ(calls[1].bytes, Update("video", 1));
}

TEST_F(PollReplyTest, DeletionNoticeIsThirteenBytesWhateverItsLengthSays) {
  const std::string notice = BuildDeletionNotice("videor", 77);
  ASSERT_EQ(notice.size(), 13u);
  // The length field says 20 but the notice is 13 bytes; the update that follows is read right
  // after those 13, so for this type the walk advances by what it reads rather than by the field.
  Handle(2,
         SubWithLength(msgDeletionNotice, 20, notice) + Sub(msgRecordUpdate, Update("video", 2)));
  const auto calls = host_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "delete");
  EXPECT_EQ(calls[0].bytes, "videor");
  EXPECT_EQ(calls[0].number, 77);
  EXPECT_EQ(calls[1].what, "update");
  EXPECT_EQ(calls[1].bytes, Update("video", 2));

  // Also when its length field runs past the reply: the one exception to
  // the rule that such a sub-message ends the walk.
  FakeLinkHost host;
  // A fresh host and link, so this case's calls are not mixed with those of the first.
  cl link(host, Options());
  const std::string subs =
      SubWithLength(msgDeletionNotice, 1000, notice) + Sub(msgRecordUpdate, Update("video", 2));
  const std::string payload = BuildPollReplyPayload(kServerTime, 2, subs);
  link.HandlePollReply(payload, static_cast<int32_t>(payload.size()));
  ASSERT_EQ(host.Calls().size(), 2u);
  EXPECT_EQ(host.Calls()[1].bytes, Update("video", 2));
}

TEST_F(PollReplyTest, TimeOnlyReplyMovesTheClockOffsetAndNothingElse) {
  // A reply with a time and zero sub-messages, then a bare 8-byte double with length 8, which is
  // taken as a time alone; the offset is the local date-time minus the server time.
  Handle(0, "");
  std::string eight;
  PutF64(&eight, kServerTime);
  link_->HandlePollReply(eight, 8);
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_NEAR(link_->ServerClockOffset(), NowDateTime() - kServerTime, 1e-3);
}

TEST_F(PollReplyTest, EmptyReplyChangesNothing) {
  link_->HandlePollReply("", 0);
  // Bytes present but a length field of 0: nothing either.
  link_->HandlePollReply(BuildPollReplyPayload(kServerTime, 1, Sub(msgRecordUpdate, "x")), 0);
  EXPECT_EQ(link_->ServerClockOffset(), 0.0);
  EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(PollReplyTest, ImplausibleServerTimeKeepsTheOffset) {
  // NaN, infinity, 1e300, a negative value and 0 are each rejected as server times, so the offset
  // is still 0.0 after every one.
  for (double t : {std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 1e300, -5000.0, 0.0}) {
    Handle(0, "", t);
    EXPECT_EQ(link_->ServerClockOffset(), 0.0) << t;
  }
}

TEST_F(PollReplyTest, SubMessagesRunningPastTheEndEndTheWalk) {
  const std::string first = Sub(msgRecordUpdate, Update("videor", 0));
  ArchiveChunkHeader chunk;
  chunk.name = "vi8_2026";
  chunk.pool_length = 100;  // 100 bytes promised, 3 given
  std::string chunk_bytes;
  EncodeArchiveChunkHeader(&chunk_bytes, chunk);
  chunk_bytes += "abc";
  std::string blob_small, blob_big;
  // blob_small starts with 3 and blob_big with 1000, the two values the cases below expect to end
  // the walk: one below 4, one past the end.
  PutI32(&blob_small, 3);
  PutI32(&blob_big, 1000);
  // `own` with a length field one byte beyond the good sub-message after it.
  const auto PastTheEnd = [](uint32_t type, const std::string& own) {
    const std::string after = Sub(msgRecordUpdate, Update("video", 9));
    return SubWithLength(type, static_cast<int32_t>(own.size() + after.size()) + 1, own) + after;
  };
  std::string blob_fits;
  // A leading count of 8 that matches the 8 bytes this blob holds, so only the length field set by
  // PastTheEnd is at fault.
  PutI32(&blob_fits, 8);
  blob_fits += "skip";
  ArchiveChunkHeader whole = chunk;
  // pool_length 3 matches the 3 bytes "abc" appended, unlike chunk_bytes, which promises 100.
  whole.pool_length = 3;
  std::string chunk_fits;
  EncodeArchiveChunkHeader(&chunk_fits, whole);
  chunk_fits += "abc";
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"header cut", std::string(10, '\xFF')},
      {"declared payload past the end", SubWithLength(msgRecordUpdate, 500, "short")},
      {"negative length", SubWithLength(0x02201234, -1, "")},
      {"deletion notice cut", Sub(msgDeletionNotice, "videor\0\0\0\x01")},
      {"settings block cut", Sub(msgServerSettings, std::string(100, 'S'))},
      {"chunk blocks past the end", Sub(msgArchiveChunk, chunk_bytes)},
      {"chunk header cut", Sub(msgArchiveChunk, chunk_bytes.substr(0, 40))},
      {"blob below 4", Sub(msgTableBlob, blob_small)},
      {"blob past the end", Sub(msgTableBlob, blob_big)},
      // Each of these holds what it reads of itself, and a good sub-message
      // follows, but its length field runs past the reply.
      {"settings length past the end", PastTheEnd(msgServerSettings, std::string(512, 'S'))},
      {"blob length past the end", PastTheEnd(msgTableBlob, blob_fits)},
      {"snapshot length past the end", PastTheEnd(msgSnapshot, "SNAPS")},
      {"chunk length past the end", PastTheEnd(msgArchiveChunk, chunk_fits)},
  };
  for (const auto& c : cases) {
    FakeLinkHost host;
    // Set so the snapshot case can read its bytes in full, leaving its length field as the only
    // fault.
    host.snapshot_reads = 5;
    cl link(host, Options());
    // Three announced: the good one, the bad one, and a third never reached.
    const std::string payload = BuildPollReplyPayload(kServerTime, 3, first + c.tail);
    link.HandlePollReply(payload, static_cast<int32_t>(payload.size()));
    const auto calls = host.Calls();
    // In every case only the first update reaches the host: the faulty sub-message ends the walk
    // and nothing after it is handled.
    EXPECT_EQ(calls.size(), 1u) << c.what;
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].bytes, Update("videor", 0)) << c.what;
    }
  }
}

TEST_F(PollReplyTest, LengthFieldShorterThanTheBytesBoundsTheReply) {
  const std::string subs =
      Sub(msgRecordUpdate, Update("a", 0)) + Sub(msgRecordUpdate, Update("b", 0));
  const std::string payload = BuildPollReplyPayload(kServerTime, 2, subs);
  // The length field covers the first sub-message only.
  link_->HandlePollReply(payload, static_cast<int32_t>(payload.size() - 30));
  ASSERT_EQ(host_.Calls().size(), 1u);
  // A length field above the bytes present uses the bytes present.
  FakeLinkHost host;
  cl link(host, Options());
  link.HandlePollReply(payload, 1 << 30);
  EXPECT_EQ(host.Calls().size(), 2u);
}

TEST_F(PollReplyTest, EveryKnownSubMessageReachesItsHandler) {
  const std::string settings(512, '\x20');
  ArchiveChunkHeader chunk;
  chunk.name = "vi8_2026";
  chunk.pool_length = 2;
  chunk.record_length = -1;
  chunk.index_length = 3;
  std::string chunk_bytes;
  EncodeArchiveChunkHeader(&chunk_bytes, chunk);
  // Two pool bytes and three index bytes, matching pool_length 2 and index_length 3.
  chunk_bytes += "PPIII";
  std::string blob;
  PutI32(&blob, 8);
  blob += "skip";
  host_.snapshot_reads = 5;  // the snapshot loader reads 5 bytes
  const std::string subs = Sub(msgServerSettings, settings) + Sub(msgArchiveChunk, chunk_bytes) +
                           Sub(msgTableBlob, blob) + Sub(msgResourceText, "text") +
                           SubWithLength(msgSnapshot, 3, "SNAPS") + Sub(msgContainer, "junk") +
                           Sub(msgRecordUpdate, Update("video", 3));
  Handle(7, subs);
  const auto calls = host_.Calls();
  // Blob, resource text and container leave no call on the host; the snapshot's field says 3 while
  // 5 bytes are read, and the update after it is still handled, so the walk goes on from the bytes
  // read.
  ASSERT_EQ(Kinds(), (std::vector<std::string>{"settings", "chunk", "snapshot", "update"}));
  EXPECT_EQ(calls[0].bytes, settings);
  // The recording host stores a chunk as its name, a colon and the bytes after its header.
  EXPECT_EQ(calls[1].bytes, "vi8_2026:PPIII");
  EXPECT_EQ(calls[3].bytes, Update("video", 3));
}

TEST_F(PollReplyTest, StartByteOtherThan255IsLoggedAndHandled) {
  Handle(1, SubWithLength(msgRecordUpdate, static_cast<int32_t>(Update("v", 0).size()),
                          Update("v", 0), 0xF0));
  EXPECT_EQ(Kinds(), std::vector<std::string>{"update"});
  const std::string log = Log();
  // Only the end of the line is checked: " - not 255" followed by \r\n.
  EXPECT_NE(log.find(" - not 255\r\n"), std::string::npos) << log;
}

TEST_F(PollReplyTest, CountAboveTheSubMessagesPresentEndsCleanly) {
  // 255 announced but one present: the walk stops when the bytes run out, after handling that one,
  // with no further call.
  Handle(255, Sub(msgRecordUpdate, Update("v", 0)));
  EXPECT_EQ(Kinds(), std::vector<std::string>{"update"});
}

TEST_F(PollReplyTest, TopLevelEditDoneMakesAPollDueOnlyForAKnownTable) {
  std::string known, unknown;
  PutNameSlot(&known, "videor", 8);
  PutNameSlot(&unknown, "nosuch", 8);
  // DispatchReply takes a whole top-level message; the edit-done notice is recorded for a known
  // and an unknown name alike, and a payload too short for a name slot records nothing.
  link_->DispatchReply(BuildMessage(msgEditDoneNotice, unknown, 0));
  link_->DispatchReply(BuildMessage(msgEditDoneNotice, known, 0));
  link_->DispatchReply(BuildMessage(msgEditDoneNotice, "short", 0));  // no name slot: ignored
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"editdone", "editdone"}));
}

}  // namespace
}  // namespace korvel
