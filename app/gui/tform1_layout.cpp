// TForm1: its controls and the layout of the two views.
#include <QButtonGroup>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/gui/status_bar.h"
#include "app/gui/tform1.h"
#include "app/gui/top_panel.h"
#include "platform/codepage.h"
#include "video/archive_view/archive_view.h"

namespace korvel {

namespace {
// Makes a checkable, flat view button at x = left and a caption label under it, both children of
// `parent`; only the button is returned. With left = 124 the label spans 106..206 and the button
// 124..188, both centred at x = 156.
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

// Creates the top panel with its two view buttons, the hidden panel2_ that will hold the archive
// view, the status bar and the timer, and connects their signals. The timer is not started here.
void TForm1::BuildControls() {
  panel1_ = new TopPanel(this);
  panel1_->setFrameShape(QFrame::StyledPanel);
  panel1_->setFixedHeight(kPanel1HeightPx);
  speed_button1_ = ViewButton(panel1_, "SpeedButton1", QStringLiteral("Видеоохрана"), "Label1", 24,
                              QStyle::SP_ComputerIcon);
  speed_button2_ = ViewButton(panel1_, "SpeedButton2", QStringLiteral("Архив"), "Label2", 124,
                              QStyle::SP_DirOpenIcon);
  // The exclusive group unchecks one button whenever the other is checked.
  auto* group = new QButtonGroup(panel1_);  // group 1: exactly one is down
  group->setExclusive(true);
  group->addButton(speed_button1_);
  group->addButton(speed_button2_);
  // The first button starts down, matching view_mode_'s initial true.
  speed_button1_->setChecked(true);
  connect(speed_button1_, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(speed_button2_, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
  connect(panel1_, &TopPanel::doubleClicked, this, [this] { Panel1DblClick(); });

  // The archive view's place; the view is put in once the coordinator,
  // which carries the archive entry, exists.
  panel2_ = new QWidget(this);
  panel2_->setObjectName("Panel2");
  panel2_->setVisible(false);
  auto* archive_layout = new QVBoxLayout(panel2_);
  archive_layout->setContentsMargins(0, 0, 0, 0);

  // ReadStatusView is called at every paint, so a repaint is all it takes to show new state.
  status_ = new StatusBar(this, [this] { return ReadStatusView(); });

  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  connect(timer_, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// Uses coordinator_ without a check, so it must be called only after the coordinator exists.
void TForm1::BuildArchiveView() {
  ArchiveView::Settings view_settings;
  view_settings.base_dir = base_dir_;
  view_settings.video_place = settings_.video_place;
  view_settings.dfsm = settings_.dfsm;
  archive_view_ =
      new ArchiveView(&coordinator_->archive(), options_.player_factory, view_settings, panel2_);
  archive_view_->setObjectName("ArchiveView");
  // The timer runs the view's step; after a year reload the link polls at
  // once.
  archive_view_->SetYearReloadedHook([this] { coordinator_->PollWithin(0); });
  // Converts the view's UTF-8 log lines to Windows-1251, the form WriteLog takes.
  archive_view_->SetLog([this](std::string_view utf8) { WriteLog(Utf8ToCp1251(utf8)); });
  panel2_->layout()->addWidget(archive_view_);
}

// Example for a 1024 x 768 window with panel1_ at 81: panel1_ takes y 0..81, the status bar y
// 749..768 and panel2_ y 81 with height 668. std::max stops the height from going negative in a
// very short window.
void TForm1::PlaceRegions() {
  const int w = width();
  const int h = height();
  panel1_->setGeometry(0, 0, w, panel1_->height());
  status_->setGeometry(0, h - StatusBar::kHeightPx, w, StatusBar::kHeightPx);
  panel2_->setGeometry(0, panel1_->height(), w,
                       std::max(0, h - panel1_->height() - StatusBar::kHeightPx));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutTiles();  // FormResize
}

// In archive mode, shows panel2_, hides every tile and stops there. In wall mode, hides panel2_
// and passes the client size and both bar heights to the wall after telling it the shown link
// state.
void TForm1::LayoutTiles() {
  PlaceRegions();
  if (!view_mode_) {
    panel2_->setVisible(true);
    // The tiles are direct children of the form and would otherwise cover panel2_.
    wall_->HideAll();
    return;
  }
  panel2_->setVisible(false);
  WallMetrics metrics;
  metrics.client_width = width();
  metrics.client_height = height();
  metrics.panel1_height = panel1_->height();
  metrics.status_height = status_->height();
  wall_->SetLinkShown(link_up_shown_);
  wall_->Place(metrics);
}

void TForm1::Panel1DblClick() {
  // Toggles between 81 and 5 pixels; any other height returns to 81.
  panel1_->setFixedHeight(panel1_->height() == kPanel1HeightPx ? kPanel1CollapsedPx
                                                               : kPanel1HeightPx);
  LayoutTiles();
}

void TForm1::SpeedButton1Click() {
  view_mode_ = true;
  // Setting the check here keeps the button in line with view_mode_ when this runs without a
  // click.
  speed_button1_->setChecked(true);
  LayoutTiles();
}

void TForm1::SpeedButton2Click() {
  view_mode_ = false;
  speed_button2_->setChecked(true);
  LayoutTiles();
}

}  // namespace korvel
