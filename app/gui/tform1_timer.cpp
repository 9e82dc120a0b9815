// TForm1: the 200 ms timer and what the status bar shows.
#include "app/gui/main_thread_call.h"
#include "app/gui/status_bar.h"
#include "app/gui/tform1.h"

namespace korvel {

void TForm1::Timer1Timer() {
  const bool published = link_up_published_.load();
  if (published != link_up_shown_) {
    link_up_shown_ = published;
    LayoutTiles();
  }
  if (coordinator_ && coordinator_->archive().dirty.exchange(false)) {
    // Contained and logged there; the flag is already clear, so the next
    // change brings the next rebuild.
    main_call_->Run([this] { RebuildArchive(); });
  }
}

void TForm1::RebuildArchive() {
  if (year_reload_) {
    year_reload_ = false;
    coordinator_->LoadArchiveYear();
    coordinator_->PollWithin(0);  // poll at once
    ShowArchiveYear(coordinator_->ArchiveYear());
  }
  ArchiveFilter filter;
  if (archive_hooks_.filter) filter = archive_hooks_.filter();
  filter.video_place = settings_.video_place;
  RebuildArchiveRows(filter, &coordinator_->archive());
  if (archive_hooks_.rows_rebuilt) archive_hooks_.rows_rebuilt();
}

StatusView TForm1::ReadStatusView() const {
  StatusView view;
  view.password = close_password_;
  view.link_exists = coordinator_ && coordinator_->LinkCreated();
  view.connected = coordinator_ && coordinator_->LinkConnected();
  view.activity = coordinator_ ? coordinator_->activity_counter() % 16 : 0;
  return view;
}

}  // namespace korvel
