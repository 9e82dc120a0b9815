// MainWindow: the main window "КПО Таврис 8 - Драйвер видеонаблюдения".
//
// From top to bottom: the top panel (81 pixels, collapsible to 5) with the
// view buttons "Видеоохрана" (the wall) and "Архив"; the video wall (16
// players placed directly in the window's client area) or the archive view
// in its place; and the status bar (19 pixels). It reads its settings, draws the close password,
// owns the wall, the 200 ms timer, the status bar, and the coordinator `datab`, which it starts as
// the last step of its creation and waits for when it is destroyed.
//
// It is the coordinator's and the link's way to the GUI (MainWindowPort),
// and the wall's way to the link for camera event records
// (CameraEventSink).
//
// Threads: the window lives on the GUI thread. RunOnMainThread and
// SetLinkUp may be called from any thread; everything else on the GUI
// thread only.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/core/datab.h"
#include "app/core/main_window_port.h"
#include "app/gui/status_bar.h"
#include "app/gui/window_settings.h"
#include "link/session/link_log.h"
#include "video/player/video_player_factory.h"
#include "video/wall/camera_event.h"
#include "video/wall/video_wall.h"

class QTimer;
class QToolButton;

namespace korvel {

class ArchiveView;
class MainThreadCall;
class StatusBar;
class ClosePasswordDialog;
class TopPanel;

class MainWindow : public QWidget, public MainWindowPort, private CameraEventSink {
  Q_OBJECT

 public:
  struct Options {
    // Working folder with a trailing "/" (korvel.ini, temp/, data.log);
    // empty: the current directory.
    std::string base_dir;
    VideoPlayerFactory player_factory;
    // Start the coordinator (and through it the link) as the last step of
    // creation. Widget tests leave it off.
    bool start_coordinator = true;
    // The coordinator's calibration sleep (it delays the link's start).
    int calibration_ms = 1000;
  };

  static constexpr int kTopPanelHeightPx = 81;
  static constexpr int kTopPanelCollapsedPx = 5;
  static constexpr int kTimerPeriodMs = 200;

  explicit MainWindow(Options options);
  ~MainWindow() override;

  // The close-password dialog (created after the window at start-up); the
  // close handler shows it.
  void SetPasswordDialog(ClosePasswordDialog* dialog);

  // ---- MainWindowPort ----
  void RunOnMainThread(std::function<void()> work) override;
  void OpenCamera(const std::string& name, const std::string& url, int32_t n_obj,
                  const std::string& nameobj) override;
  void CloseTile(int position) override;
  WallTiles ReadWallTiles() const override;
  void RepaintStatus() override;
  void ShowArchiveYear(int year) override;
  void SetLinkUp(bool up) override { link_up_published_.store(up); }

  // ---- layout (the window's own events) ----
  void LayoutTiles();
  void OnTopPanelDoubleClick();
  void OnWallViewClick();
  void OnArchiveViewClick();
  // The 200 ms timer's tick.
  void OnWallTimer();

  // ---- state, for the program and its tests ----
  const std::string& base_dir() const { return base_dir_; }
  const QString& close_password() const { return close_password_; }
  const WindowSettings& settings() const { return settings_; }
  bool view_mode() const { return view_mode_; }
  bool link_up_shown() const { return link_up_shown_; }
  VideoWall& wall() { return *wall_; }
  datab* coordinator() const { return coordinator_.get(); }
  TopPanel* top_panel() const { return top_panel_; }
  QWidget* archive_place() const { return archive_place_; }
  StatusBar* status_bar() const { return status_; }
  // Shows `text` after the close password for kNoticeMs.
  void ShowNotice(const QString& text);
  static constexpr int kNoticeMs = 15000;
  QTimer* timer() const { return timer_; }
  // The archive view in its place (only with a coordinator, which owns the
  // archive entry); nullptr otherwise.
  ArchiveView* archive_view() const { return archive_view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // CameraEventSink (the link, once the coordinator has created it).
  DateTime ServerClockOffset() const override;
  bool SecondYearArchive() const override;
  void PostCameraEvent(std::string_view record) override;
  void AdvancePoll() override;

  void BuildControls();
  void BuildArchiveView();
  void PlaceRegions();
  StatusView ReadStatusView() const;
  void WriteLog(std::string_view cp1251);

  Options options_;
  std::string base_dir_;
  QString close_password_;
  QString notice_;
  QElapsedTimer notice_age_;
  WindowSettings settings_;
  bool view_mode_ = true;
  std::atomic<bool> link_up_published_{false};
  bool link_up_shown_ = false;

  MainThreadCall* main_call_ = nullptr;
  TopPanel* top_panel_ = nullptr;
  QToolButton* wall_view_button_ = nullptr;
  QToolButton* archive_view_button_ = nullptr;
  QWidget* archive_place_ = nullptr;
  ArchiveView* archive_view_ = nullptr;
  StatusBar* status_ = nullptr;
  QTimer* timer_ = nullptr;
  ClosePasswordDialog* password_dialog_ = nullptr;
  VideoWall* wall_ = nullptr;
  std::unique_ptr<LinkLogFile> log_;
  std::unique_ptr<datab> coordinator_;
};

}  // namespace korvel
