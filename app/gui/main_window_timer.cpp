// MainWindow: the 200 ms timer and what the status bar shows.
#include "app/gui/main_thread_call.h"
#include "app/gui/main_window.h"
#include "app/gui/status_bar.h"
#include "video/archive_view/archive_view.h"

namespace korvel {

void MainWindow::OnWallTimer() {
  const bool published = link_up_published_.load();
  if (published != link_up_shown_) {
    link_up_shown_ = published;
    LayoutTiles();
  }
  if (!notice_.isEmpty() && notice_age_.elapsed() >= kNoticeMs) {
    notice_.clear();
    status_->update();
  }
  if (archive_view_) {
    // Contained and logged there; the view clears the dirty flag first, so
    // after a failure the next change brings the next rebuild.
    main_call_->Run([this] { archive_view_->TimerStep(); });
  }
}

void MainWindow::ShowNotice(const QString& text) {
  notice_ = text;
  notice_age_.start();
  status_->update();
}

StatusView MainWindow::ReadStatusView() const {
  StatusView view;
  view.password = close_password_;
  if (!notice_.isEmpty() && notice_age_.isValid() && notice_age_.elapsed() < kNoticeMs)
    view.notice = notice_;
  view.link_exists = coordinator_ && coordinator_->LinkCreated();
  view.connected = coordinator_ && coordinator_->LinkConnected();
  view.activity = coordinator_ ? coordinator_->activity_counter() % 16 : 0;
  return view;
}

}  // namespace korvel
