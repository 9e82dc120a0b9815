// Linked into every test executable of the GStreamer player: once its tests
// have run, the pipelines and sources they stopped are taken down before the
// process ends, as the program does at its exit (a source still running at
// exit leaves its library's state behind, which the leak checker reports).
#include <gtest/gtest.h>

#include "video/gst/gst_video_player.h"

namespace {

class FinishStoppedVideoEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { korvel::FinishStoppedVideo(30000); }
};

[[maybe_unused]] ::testing::Environment* const kFinishStoppedVideo =
    ::testing::AddGlobalTestEnvironment(new FinishStoppedVideoEnvironment);

}  // namespace
