// A main window with fake players and no coordinator, in a working folder
// of its own, for the widget tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/main_window.h"
#include "platform/codepage.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "video/player/fake_video_player.h"

namespace korvel {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  void TearDown() override { window_.reset(); }

  void WriteIni(const std::string& text) { EXPECT_TRUE(scratch_.Write("korvel.ini", text)); }

  // Creates the window; `client` is its client size.
  MainWindow& MakeWindow(int width = 1190, int height = 573) {
    MainWindow::Options options;
    options.base_dir = dir_.string() + "/";
    options.player_factory = MakeFakeVideoPlayerFactory(&players_);
    options.start_coordinator = false;
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->resize(width, height);
    window_->show();
    window_->LayoutTiles();
    return *window_;
  }

  // Opens camera i ("cam<i>", object "obj", URL "rtsp://h/<i>").
  void Open(int i) {
    window_->OpenCamera("cam" + std::to_string(i), "rtsp://h/" + std::to_string(i), 100 + i, "obj");
  }

  QRect PlayerAt(int position) const {
    return players_[window_->wall().table().TileAt(position)]->geometry();
  }

  ScratchFolder scratch_{"korvel_window_"};
  const std::filesystem::path dir_ = scratch_.path();  // the window's working folder
  std::vector<FakeVideoPlayer*> players_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace korvel
