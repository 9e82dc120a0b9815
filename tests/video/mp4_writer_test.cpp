// The recording writer on its own: a file that no frame reached.
#include "video/gst/mp4_writer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>

#include "video/gst/gst_support.h"
#include "video/gst/gst_worker.h"

namespace korvel {
namespace {

// A tile closed (or its camera lost) after the stream's format came and
// before its first keyframe: the file was opened with the room reserved for
// its index, and holds no picture. It must not stay in the archive.
TEST(Mp4WriterTest, FileThatNoKeyframeReachedIsRemovedAtTheEnd) {
  gst_init(nullptr, nullptr);
  QTemporaryDir dir;
  const std::string path = dir.filePath("Объект 1-Камера 1-10-00-00.mp4").toStdString();
  GstCaps* caps = gst_caps_from_string(
      "video/x-h264, stream-format=byte-stream, alignment=au, width=320, height=180, "
      "framerate=10/1");
  auto writer = Mp4Writer::Create(path, Mp4Writer::Codec::kH264, caps, {});
  gst_caps_unref(caps);
  ASSERT_TRUE(writer);
  writer->Start();
  ASSERT_TRUE(GstWorker::Instance().WaitIdle(std::chrono::seconds(30)));
  ASSERT_TRUE(std::filesystem::exists(path)) << "the file is opened at the start";

  writer->Finish();
  ASSERT_TRUE(GstWorker::Instance().WaitIdle(std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace korvel
