/*
 * Shows what the station runner reports in a Qt window. A sink on the runner's thread copies each
 * status and posts a closure to the window's thread, which builds the view and updates one tile
 * widget per location, creating a widget the first time its location appears. The tiles sit in a
 * grid inside a scroll area and are laid out again when a new tile arrives or the window is
 * resized; the shared layout also switches them between full and compact sizes. Start runs the
 * runner on a thread, and closing or destroying the window stops it, aborts it and joins it.
 */
#include "ui/qt/station_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "ui/qt/ui_thread.h"

namespace kbt {
namespace {

QColor Colour(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

QString Text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

}  // namespace

// Runs on the runner's threads: hands a copy of each status to the window.
class StationWindow::PostingSink : public StationSink {
 public:
  PostingSink(std::shared_ptr<UiThread> ui, StationWindow* window)
      : ui_(std::move(ui)), window_(window) {}
  void Update(const StationStatus& status, const StationEvent& event) override {
    // QPointer becomes null once the window is deleted, so a closure that runs after that does
    // nothing instead of touching a destroyed window.
    QPointer<StationWindow> window(window_);
    StationEvent copy = event;
    copy.result = nullptr;  // points into the runner's thread
    // The status and the event are captured by value, so the window's thread reads its own copies
    // while the runner goes on changing its state.
    ui_->Post([window, status, copy] {
      if (!window) return;
      window->Show(status);
      if (window->onEvent) window->onEvent(status, copy);
    });
  }

 private:
  std::shared_ptr<UiThread> ui_;
  StationWindow* window_;
};

StationTileWidget::StationTileWidget(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  location_ = new QLabel(this);
  unit_ = new QLabel(this);
  state_ = new QLabel(this);
  state_->setWordWrap(true);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  unplug_ = new QLabel(QStringLiteral("UNPLUG"), this);
  unplug_->setAlignment(Qt::AlignCenter);
  compact_ = true;  // so that the call below sets every size
  SetCompact(false, {});
  layout->addWidget(location_);
  layout->addWidget(unit_);
  layout->addWidget(state_);
  layout->addWidget(bar_);
  layout->addWidget(unplug_);
  layout->addStretch();
}

void StationTileWidget::SetCompact(bool compact, const TileSizes& sizes) {
  // An unchanged mode returns here, so new sizes passed with the same mode are not applied.
  if (compact == compact_) return;
  compact_ = compact;
  setMinimumSize(compact ? QSize(sizes.compactWidth, sizes.compactHeight)
                         : QSize(sizes.width, sizes.height));
  layout()->setContentsMargins(compact ? QMargins(6, 4, 6, 4) : QMargins(9, 9, 9, 9));
  layout()->setSpacing(compact ? 2 : 6);
  QFont big = font();
  // With a 9-point base font, the location is 15 points (full) or 11 (compact), and UNPLUG is 19
  // or 12.
  big.setPointSize(big.pointSize() + (compact ? 2 : 6));
  big.setBold(true);
  location_->setFont(big);
  QFont mark = big;
  mark.setPointSize(big.pointSize() + (compact ? 1 : 4));
  unplug_->setFont(mark);
  unplug_->setStyleSheet(compact
                             ? QStringLiteral("QLabel { border: 2px solid black; }")
                             : QStringLiteral("QLabel { border: 3px solid black; padding: 2px; }"));
  // Only compact tiles cap the bar at 10 pixels; full tiles lift the cap.
  bar_->setMaximumHeight(compact ? 10 : QWIDGETSIZE_MAX);
}

void StationTileWidget::Show(const TileView& tile) {
  QPalette p = palette();
  p.setColor(QPalette::Window, Colour(tile.fill));
  p.setColor(QPalette::WindowText, Colour(tile.ink));
  setPalette(p);
  location_->setText(Text(tile.location));
  unit_->setText(Text(tile.unit));
  state_->setText(Text(tile.state));
  bar_->setVisible(tile.bar);
  bar_->setRange(0, tile.barSteps);
  bar_->setValue(tile.steps);
  unplug_->setVisible(tile.unplug);
}

StationWindow::StationWindow(QString firmware, QString logPath, QWidget* parent)
    : QWidget(parent), ui_(std::make_shared<UiThread>()) {
  // The sink keeps a raw pointer, but its closures check it through a QPointer before they use it.
  sink_ = std::make_unique<PostingSink>(ui_, this);
  setWindowTitle(QStringLiteral("Keyboard Update Station"));
  auto* layout = new QVBoxLayout(this);
  auto* header =
      new QLabel(QStringLiteral("Firmware: %1\nResults log: %2").arg(firmware, logPath), this);
  header->setTextInteractionFlags(Qt::TextSelectableByMouse);
  totals_ = new QLabel(this);
  QFont big = totals_->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  totals_->setFont(big);
  state_ = new QLabel(this);
  // The tiles scroll, the header, totals and state line stay in view.
  auto* tiles = new QWidget;
  auto* tilesLayout = new QVBoxLayout(tiles);
  tilesLayout->setContentsMargins(0, 0, 0, 0);
  database_ = new QLabel(this);
  database_->setWordWrap(true);
  database_->setVisible(false);
  grid_ = new QGridLayout;
  grid_->setSpacing(sizes_.gap);
  tilesLayout->addLayout(grid_);
  tilesLayout->addStretch(1);  // the tiles keep their height; the space is left below
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(tiles);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(header);
  layout->addWidget(totals_);
  layout->addWidget(database_);
  layout->addWidget(scroll_, 1);
  layout->addWidget(state_);
  // An empty status fills the labels before the first report arrives.
  Show({});
}

StationSink* StationWindow::Sink() {
  return sink_.get();
}

StationWindow::~StationWindow() {
  StopRunner();
}

// Call at most once: assigning to a std::thread that can still be joined ends the program.
void StationWindow::Start(StationRunner& runner) {
  runner_ = &runner;
  // The runner is captured by reference, so the caller must keep it alive until StopRunner has
  // joined the thread.
  thread_ = std::thread([&runner] { runner.Run(); });
}

void StationWindow::Show(const StationStatus& status) {
  const StationView view = ViewOf(status);
  for (const TileView& tile : view.tiles) {
    // QMap's operator[] inserts a null pointer for an unseen location, and that null is how a new
    // place is detected; widgets are keyed by their location text.
    StationTileWidget*& widget = tiles_[Text(tile.location)];
    if (!widget) {
      widget = new StationTileWidget(scroll_->widget());
      order_.push_back(widget);
      // Forces the layout below even when the column count stays the same, because the new widget
      // is not in the grid yet.
      columns_ = 0;  // laid out anew below
    }
    widget->Show(tile);
  }
  if (columns_ == 0 && !order_.empty()) LayOutTiles();
  totals_->setText(Text(view.totals));
  state_->setText(Text(view.state));
  if (view.database) {
    database_->setText(Text(view.database->text));
    database_->setStyleSheet(view.database->alert
                                 ? QStringLiteral("QLabel { color: %1; font-weight: bold; }")
                                       .arg(Colour(kAlertInk).name())
                                 : QString());
    database_->setVisible(true);
  }
}

void StationWindow::LayOutTiles() {
  // From the window's own width: the scroll area has not been resized yet
  // when the window's resize event comes. The scroll bar's width is kept
  // free, so that the columns stay when it comes or goes.
  const QMargins margins = layout()->contentsMargins();
  // For example, a 1000-pixel window with 11-pixel margins and a 17-pixel scroll bar gives 961
  // pixels for the tiles.
  const int width = this->width() - margins.left() - margins.right() -
                    scroll_->verticalScrollBar()->sizeHint().width();
  const StationLayout laid = kbt::LayOutTiles(static_cast<int>(order_.size()), width, sizes_);
  // Compactness is applied before the column check, because adding tiles can cross the compact
  // threshold without changing the number of columns.
  for (StationTileWidget* tile : order_) tile->SetCompact(laid.compact, sizes_);
  if (laid.columns == columns_) return;
  // Stretch is cleared on every old column, so that a layout with fewer columns leaves no empty
  // column taking space.
  for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
  // Widgets keep their parent while they are out of the grid, and they go back in the order their
  // locations first came.
  for (StationTileWidget* tile : order_) grid_->removeWidget(tile);
  for (std::size_t n = 0; n < order_.size(); ++n) {
    const int i = static_cast<int>(n);
    grid_->addWidget(order_[n], laid.Row(i), laid.Column(i));
  }
  for (int c = 0; c < laid.columns; ++c) grid_->setColumnStretch(c, 1);
  columns_ = laid.columns;
}

void StationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Without tiles there is nothing to place.
  if (!order_.empty()) LayOutTiles();
}

void StationWindow::StopRunner() {
  // A second call returns here, for example from the destructor after closeEvent has already
  // joined the thread.
  if (!thread_.joinable()) return;
  // Runs in progress are cancelled before their next report and recorded
  // as interrupted: the window does not outlive its runs.
  runner_->RequestStop();
  runner_->RequestAbort();
  thread_.join();
}

void StationWindow::closeEvent(QCloseEvent* event) {
  StopRunner();
  event->accept();
}

}  // namespace kbt
