// MainWindow: creation, destruction, closing, and the ports the coordinator,
// the link and the wall reach the window through.
#include "app/gui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "app/gui/close_password_dialog.h"
#include "app/gui/main_thread_call.h"
#include "app/gui/status_bar.h"
#include "app/gui/top_panel.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "video/archive_view/archive_view.h"

namespace korvel {

MainWindow::MainWindow(Options options) : QWidget(nullptr), options_(std::move(options)) {
  setObjectName("MainWindow");
  setWindowTitle(QStringLiteral("КПО Таврис 8 - Драйвер видеонаблюдения"));
  // A failure caught on the main thread goes into data.log (once it is
  // open) like the link's own.
  main_call_ = new MainThreadCall(
      this, [this](const std::string& what) { WriteLog(ThreadFailureLogText("korvel", what)); });
  BuildControls();

  // The creation handler, in its order.
  view_mode_ = true;
  base_dir_ =
      options_.base_dir.empty() ? CurrentWorkingFolder() : WithTrailingSlash(options_.base_dir);
  close_password_ = QString::fromStdString(DrawClosePassword());
  EnsureTempFolder(base_dir_);
  settings_ = ReadWindowSettings(base_dir_ + "korvel.ini", base_dir_);
  log_ = std::make_unique<LinkLogFile>(base_dir_ + "data.log");

  VideoWall::Settings wall_settings;
  wall_settings.recording = settings_.recording;
  wall_settings.storage_prefix = settings_.storage_path;
  wall_settings.dfsm = settings_.dfsm;
  wall_settings.video_place = settings_.video_place;
  // The cameras' second streams: a rule that cannot be used is named once.
  std::vector<std::string> rule_problems;
  wall_settings.second_streams =
      SecondStreamRules::FromSettings(Settings::Load(base_dir_ + "korvel.ini"), &rule_problems);
  for (const std::string& problem : rule_problems)
    WriteLog(Utf8ToCp1251("Правило второго потока не применяется: " + problem));
  // Layout mode 0, then the 16 players and the 16 caption panels.
  wall_ = new VideoWall(this, options_.player_factory, wall_settings, this);
  wall_->SetLayoutTiles([this] { LayoutTiles(); });
  wall_->SetLog([this](std::string_view line) { WriteLog(line); });
  wall_->SetNotice([this](const QString& text) { ShowNotice(text); });
  wall_->SetCloseRequested([this](const std::string& name, const std::string& url, int32_t n_obj) {
    // Encoded into the coordinator inbound queue; a full queue drops it.
    if (coordinator_) coordinator_->RequestCameraClose(name, url, n_obj);
  });
  status_->raise();
  top_panel_->raise();

  timer_->start(kTimerPeriodMs);

  // Last: the coordinator, which creates the probe and the link.
  if (options_.start_coordinator) {
    datab::Options coordinator_options;
    coordinator_options.base_dir = base_dir_;
    coordinator_options.calibration_ms = options_.calibration_ms;
    coordinator_ = std::make_unique<datab>(*this, std::move(coordinator_options));
    BuildArchiveView();  // over the coordinator's archive entry
    coordinator_->Start();
  }
}

MainWindow::~MainWindow() {
  timer_->stop();
  if (coordinator_) {
    coordinator_->RequestTerminate();
    // The coordinator's last hand-offs (a layout, a log line) run here.
    coordinator_->WaitForEnd([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    coordinator_.reset();
  }
}

void MainWindow::SetPasswordDialog(ClosePasswordDialog* dialog) {
  password_dialog_ = dialog;
  if (password_dialog_) password_dialog_->SetPassword(close_password_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (password_dialog_ == nullptr) {
    event->ignore();  // no way to give the password: the program stays
    return;
  }
  password_dialog_->SetPassword(close_password_);
  const int result = password_dialog_->exec();
  if (result == QDialog::Accepted) {
    event->accept();
    return;
  }
  event->ignore();
  if (result == ClosePasswordDialog::kAbort) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), QStringLiteral("Не правильный пароль."),
                    QMessageBox::Ok, this);
    box.setObjectName("WrongPasswordBox");
    box.exec();
  }
}

// ---- MainWindowPort ----------------------------------------------------

void MainWindow::RunOnMainThread(std::function<void()> work) { main_call_->Run(work); }

void MainWindow::OpenCamera(const std::string& name, const std::string& url, int32_t n_obj,
                            const std::string& nameobj) {
  wall_->OpenCamera(name, url, n_obj, nameobj);
}

void MainWindow::CloseTile(int position) { wall_->CloseTile(position); }

WallTiles MainWindow::ReadWallTiles() const { return wall_->ReadWallTiles(); }

void MainWindow::RepaintStatus() { status_->repaint(); }

void MainWindow::ShowArchiveYear(int year) {
  if (archive_view_) archive_view_->ShowYear(year);
}

// ---- CameraEventSink -----------------------------------------------------

DateTime MainWindow::ServerClockOffset() const {
  return coordinator_ ? coordinator_->ServerClockOffset() : 0.0;
}

bool MainWindow::SecondYearArchive() const {
  if (!coordinator_) return false;
  const std::array<uint8_t, 512> block = coordinator_->ServerSettings();
  return SecondYearArchiveOn(
      std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

void MainWindow::PostCameraEvent(std::string_view record) {
  if (coordinator_) coordinator_->PostCameraEvent(record);
}

void MainWindow::AdvancePoll() {
  if (coordinator_) coordinator_->PollWithin(camera_event::kPollWithinMs);
}

void MainWindow::WriteLog(std::string_view cp1251) {
  if (log_) log_->Append(cp1251);
}

}  // namespace korvel
