// MainWindow: its controls and the layout of the two views.
#include <QButtonGroup>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/gui/main_window.h"
#include "app/gui/status_bar.h"
#include "app/gui/top_panel.h"
#include "platform/codepage.h"
#include "video/archive_view/archive_view.h"

namespace korvel {

namespace {
// Creates a checkable, flat tool button at x = left and a caption label under it. Both are
// children of `parent`, so only the button is returned and the label is owned by the parent. The
// 100-pixel label starts 18 pixels left of the 64-pixel button so that both share a centre: with
// left = 24 the label spans 6..106 and the button 24..88, both centred at x = 56.
QToolButton* ViewButton(QWidget* parent, const char* name, const QString& label_text,
                        const char* label_name, int left, QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setCheckable(true);
  button->setAutoRaise(true);  // flat
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(32, 32));
  button->setToolTip(label_text);
  button->setGeometry(left, 6, 64, 48);
  auto* label = new QLabel(label_text, parent);
  label->setObjectName(label_name);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setGeometry(left - 18, 56, 100, 18);
  return button;
}
}  // namespace

// Builds the top panel, both view buttons, the hidden archive place, the status bar and the 200 ms
// timer, and connects their signals to the window's handlers. The timer is created here but not
// started, and the archive view is not built here.
void MainWindow::BuildControls() {
  top_panel_ = new TopPanel(this);
  top_panel_->setFrameShape(QFrame::StyledPanel);
  top_panel_->setFixedHeight(kTopPanelHeightPx);
  wall_view_button_ = ViewButton(top_panel_, "WallViewButton", QStringLiteral("Видеоохрана"),
                                 "WallViewLabel", 24, QStyle::SP_ComputerIcon);
  archive_view_button_ = ViewButton(top_panel_, "ArchiveViewButton", QStringLiteral("Архив"),
                                    "ArchiveViewLabel", 124, QStyle::SP_DirOpenIcon);
  // In an exclusive group, checking one button unchecks the other, so exactly one view button
  // stays down.
  auto* group = new QButtonGroup(top_panel_);  // group 1: exactly one is down
  group->setExclusive(true);
  group->addButton(wall_view_button_);
  group->addButton(archive_view_button_);
  // The wall button starts down to match view_mode_'s initial true.
  wall_view_button_->setChecked(true);
  connect(wall_view_button_, &QToolButton::clicked, this, [this] { OnWallViewClick(); });
  connect(archive_view_button_, &QToolButton::clicked, this, [this] { OnArchiveViewClick(); });
  connect(top_panel_, &TopPanel::doubleClicked, this, [this] { OnTopPanelDoubleClick(); });

  // The archive view's place; the view is put in once the coordinator,
  // which carries the archive entry, exists.
  archive_place_ = new QWidget(this);
  archive_place_->setObjectName("ArchivePlace");
  archive_place_->setVisible(false);
  auto* archive_layout = new QVBoxLayout(archive_place_);
  archive_layout->setContentsMargins(0, 0, 0, 0);

  // The bar pulls its state through ReadStatusView at every paint, so the window only has to call
  // update() for it to show fresh values.
  status_ = new StatusBar(this, [this] { return ReadStatusView(); });

  timer_ = new QTimer(this);
  timer_->setObjectName("WallTimer");
  connect(timer_, &QTimer::timeout, this, [this] { OnWallTimer(); });
}

// Dereferences coordinator_, so it may run only once the coordinator exists; otherwise
// archive_view_ stays nullptr.
void MainWindow::BuildArchiveView() {
  ArchiveView::Settings view_settings;
  view_settings.base_dir = base_dir_;
  view_settings.video_place = settings_.video_place;
  view_settings.dfsm = settings_.dfsm;
  view_settings.storage_prefix = settings_.storage_path;
  archive_view_ = new ArchiveView(&coordinator_->archive(), options_.player_factory, view_settings,
                                  archive_place_);
  archive_view_->setObjectName("ArchiveView");
  // The timer runs the view's step; after a year reload the link polls at
  // once.
  archive_view_->SetYearReloadedHook([this] { coordinator_->PollWithin(0); });
  // The view logs in UTF-8 and WriteLog takes Windows-1251, so each line is converted on the way.
  archive_view_->SetLog([this](std::string_view utf8) { WriteLog(Utf8ToCp1251(utf8)); });
  archive_view_->SetNotice([this](const QString& text) { ShowNotice(text); });
  // The place's layout has zero margins, so the view fills the whole archive place.
  archive_place_->layout()->addWidget(archive_view_);
}

// Example for an 800 x 600 window with the panel at 81: the panel takes y 0..81, the status bar y
// 581..600 and the archive place y 81 with height 500. With the panel collapsed to 5 the place
// grows to 576. std::max keeps the height at 0 when the window is shorter than panel plus bar.
void MainWindow::PlaceRegions() {
  const int w = width();
  const int h = height();
  top_panel_->setGeometry(0, 0, w, top_panel_->height());
  status_->setGeometry(0, h - StatusBar::kHeightPx, w, StatusBar::kHeightPx);
  archive_place_->setGeometry(0, top_panel_->height(), w,
                              std::max(0, h - top_panel_->height() - StatusBar::kHeightPx));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutTiles();
}

// In archive mode, shows the archive place, hides every tile and returns without placing the wall.
// In wall mode, hides the place and gives the wall the client size and both bar heights. The link
// state is set before Place so the placement uses it.
void MainWindow::LayoutTiles() {
  PlaceRegions();
  if (!view_mode_) {
    archive_place_->setVisible(true);
    // The tiles sit directly in the window's client area and would otherwise cover the archive
    // place.
    wall_->HideAll();
    return;
  }
  archive_place_->setVisible(false);
  WallMetrics metrics;
  metrics.client_width = width();
  metrics.client_height = height();
  metrics.top_panel_height = top_panel_->height();
  metrics.status_height = status_->height();
  wall_->SetLinkShown(link_up_shown_);
  wall_->Place(metrics);
}

void MainWindow::OnTopPanelDoubleClick() {
  // Any height other than 81 goes back to 81, so the toggle always returns to the full panel.
  top_panel_->setFixedHeight(top_panel_->height() == kTopPanelHeightPx ? kTopPanelCollapsedPx
                                                                       : kTopPanelHeightPx);
  LayoutTiles();
}

void MainWindow::OnWallViewClick() {
  view_mode_ = true;
  // Checking the button here keeps it in line with view_mode_ even when this is called without a
  // click.
  wall_view_button_->setChecked(true);
  LayoutTiles();
}

void MainWindow::OnArchiveViewClick() {
  view_mode_ = false;
  archive_view_button_->setChecked(true);
  LayoutTiles();
  // The list takes the keys: arrows choose a recording, Enter plays it.
  if (archive_view_) archive_view_->FocusList();
}

}  // namespace korvel
