#include "platform/qt/screen_fit.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace platform {

QSize FittedClientSize(const QSize& designed, const QSize& workArea) {
  return designed.boundedTo(
      QSize(workArea.width() - kFrameAllowanceWidth, workArea.height() - kFrameAllowanceHeight));
}

void FitOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect work = screen->availableGeometry();
  window->resize(FittedClientSize(window->size(), work.size()).expandedTo(window->minimumSize()));
  CentreOnScreen(window);
}

void KeepOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr || !window->isVisible()) return;
  const QRect work = screen->availableGeometry();
  const QMargins margins = FrameMarginsOf(window);
  const QRect client = window->geometry();
  QRect frame = client.marginsAdded(margins);
  if (frame.right() > work.right()) frame.moveRight(work.right());
  if (frame.bottom() > work.bottom()) frame.moveBottom(work.bottom());
  if (frame.left() < work.left()) frame.moveLeft(work.left());
  if (frame.top() < work.top()) frame.moveTop(work.top());
  const QRect placed = frame.marginsRemoved(margins);
  if (placed != client) window->setGeometry(placed);
}

namespace {

// start moved the least distance that puts [start, start + length) into [low, high); when it is
// longer than that, it starts at low.
int ClampedStart(int start, int length, int low, int high) {
  if (start + length > high) start = high - length;
  return std::max(start, low);
}

// Two neighbours side by side that together need more than the width from the left one's left edge
// to the right one's right edge share it in proportion to what each needs, so each is short by the
// same share and neither covers the other.
void ShareRow(QRect& left, int leftNeed, QRect& right, int rightNeed) {
  const int span = right.right() + 1 - left.left();
  const int need = std::max(leftNeed, 0) + std::max(rightNeed, 0);
  const int share = need > 0 ? int(std::lround(double(span) * std::max(leftNeed, 0) / need)) : span / 2;
  left.setWidth(std::clamp(share, 1, span - 1));
  right.setLeft(left.right() + 1);
}

}  // namespace

QRect PlacedInWorkArea(const QRect& saved, const QRect& workArea, const QMargins& frame,
                       const QSize& minimum) {
  const QSize room(workArea.width() - frame.left() - frame.right(),
                   workArea.height() - frame.top() - frame.bottom());
  const QSize size = saved.size().boundedTo(room).expandedTo(minimum.expandedTo(QSize(1, 1)));
  const int frameWidth = size.width() + frame.left() + frame.right();
  const int frameHeight = size.height() + frame.top() + frame.bottom();
  const int left =
      ClampedStart(saved.left() - frame.left(), frameWidth, workArea.left(), workArea.right() + 1);
  const int top = ClampedStart(saved.top() - frame.top(), frameHeight, workArea.top(), workArea.bottom() + 1);
  return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

QRect FittedChildRect(const QRect& saved, const QSize& area, const QSize& minimum) {
  return PlacedInWorkArea(saved, QRect(QPoint(0, 0), area), QMargins(), minimum);
}

std::vector<QRect> FittedChildLayout(const std::vector<QRect>& saved, const QSize& area,
                                     const std::vector<QSize>& minimums, int titleHeight) {
  auto minimum = [&minimums](size_t i) { return i < minimums.size() ? minimums[i] : QSize(); };
  std::vector<QRect> out = saved;
  if (saved.empty() || area.isEmpty()) return out;
  const QRect room(QPoint(0, 0), area);
  int right = 0;
  int bottom = 0;
  bool inside = true;
  for (const QRect& r : saved) {
    right = std::max(right, r.left() + r.width());
    bottom = std::max(bottom, r.top() + r.height());
    inside = inside && room.contains(r);
  }
  for (size_t i = 0; i < saved.size(); ++i)
    inside = inside && saved[i].width() >= minimum(i).width() && saved[i].height() >= minimum(i).height();
  if (inside) return out;
  const double sx = right > area.width() ? double(area.width()) / right : 1.0;
  const double sy = bottom > area.height() ? double(area.height()) / bottom : 1.0;
  for (size_t i = 0; i < saved.size(); ++i) {
    const QRect& r = saved[i];
    const int left = int(std::lround(r.left() * sx));
    const int top = int(std::lround(r.top() * sy));
    const QRect scaled(QPoint(left, top), QPoint(int(std::lround((r.left() + r.width()) * sx)) - 1,
                                                 int(std::lround((r.top() + r.height()) * sy)) - 1));
    out[i] = FittedChildRect(scaled, area, minimum(i));
  }
  const int title = std::max(titleHeight, 1);
  // Neighbours side by side (tops less than a title bar apart): a window grown to its minimum over the one at
  // its right is cut short to end beside it where its own minimum allows, else the right one starts beside it
  // where its minimum allows, else moves out from under it where the area has room.
  for (size_t b = 0; b < out.size(); ++b) {
    for (size_t a = 0; a < out.size(); ++a) {
      QRect& left = out[a];
      QRect& right = out[b];
      if (a == b || std::abs(left.top() - right.top()) >= title || left.left() >= right.left() ||
          !left.intersects(right))
        continue;
      if (right.left() - left.left() >= minimum(a).width())
        left.setWidth(right.left() - left.left());
      else if (right.right() - left.right() >= minimum(b).width())
        right.setLeft(left.right() + 1);
      else if (left.right() + 1 + right.width() <= area.width())
        right.moveLeft(left.right() + 1);
      else
        ShareRow(left, minimum(a).width(), right, minimum(b).width());
    }
  }
  // Title bars in sight: an upper window over a lower one's title bar gives way first.
  for (size_t b = 0; b < out.size(); ++b) {
    for (size_t a = 0; a < out.size(); ++a) {
      if (a == b || out[a].top() >= out[b].top()) continue;
      QRect& upper = out[a];
      QRect& lower = out[b];
      if (!upper.intersects(QRect(lower.topLeft(), QSize(lower.width(), title)))) continue;
      const QSize least = minimum(a).expandedTo(QSize(1, 1));
      if (upper.left() < lower.left() && lower.left() - upper.width() >= 0)
        upper.moveLeft(lower.left() - upper.width());
      else if (upper.left() < lower.left() && lower.left() - upper.left() >= least.width())
        upper.setWidth(lower.left() - upper.left());
      else if (lower.top() - upper.top() >= least.height())
        upper.setHeight(lower.top() - upper.top());
      else if (upper.right() + 1 + lower.width() <= area.width())
        lower.moveLeft(upper.right() + 1);
      else if (upper.bottom() + 1 + lower.height() <= area.height())
        lower.moveTop(upper.bottom() + 1);
    }
  }
  return out;
}

namespace {

FrameProbe& FrameProbeInUse() {
  static FrameProbe probe;
  return probe;
}

bool Framed(const QWidget* window) {
  if (FrameProbeInUse()) return window->isVisible() && FrameProbeInUse()(window);
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  return window->isVisible() && frame != client && frame.contains(client);
}

// A window the window manager draws no frame around.
bool Frameless(const QWidget* window) {
  const Qt::WindowType type = window->windowType();
  return window->windowFlags().testFlag(Qt::FramelessWindowHint) || type == Qt::Popup ||
         type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop;
}

// How long a window placed before the window manager framed it is watched for its frame, counted
// from when it is shown, and how long after it is framed for a placement the window manager makes
// after framing it.
constexpr int kFrameWatchMs = 10000;
constexpr int kFrameSettleMs = 3000;
constexpr int kFrameWatchTickMs = 50;
const char* const kFrameWatchName = "platform-frame-watch";

// Places a window placed before it was framed again once the window manager has framed it, and
// while the placement settles whenever the frame lies outside the work area: the corner it was
// given, with the size it is to keep: the one the placement gave it, or the one the
// program gives it after (a resize of its own, not spontaneous). A size the window manager reports
// meanwhile is not taken: the one the window was mapped with can be reported after the program's
// request was sent, which the window manager then applies; placing the window again with that
// stale size would ask for it once more, last, and leave the window at it.
// A window the program did not place itself (a dialog Qt centred on its owner, a window the window
// manager places) is watched only for a frame outside the work area: then moved back to where it
// was shown (Qt's placement), or the least distance inside (the window manager's).
class FrameWatch : public QObject {
 public:
  FrameWatch(QWidget* window, const QPoint& corner, const QRect& work, bool placedHere = true,
             bool cornerKnown = true)
      : QObject(window),
        window_(window),
        corner_(corner),
        work_(work),
        size_(window->size()),
        placedHere_(placedHere),
        cornerKnown_(cornerKnown) {
    setObjectName(QString::fromLatin1(kFrameWatchName));
    timer_ = new QTimer(this);
    timer_->setInterval(kFrameWatchTickMs);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    window->installEventFilter(this);
    if (window->isVisible()) timer_->start();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Resize && !e->spontaneous())
      size_ = static_cast<QResizeEvent*>(e)->size();
    else if (e->type() == QEvent::Show && !timer_->isActive())
      timer_->start();
    return QObject::eventFilter(watched, e);
  }

 private:
  void Tick() {
    if (!Framed(window_)) {
      if (--ticks_ <= 0) End();
      return;
    }
    // Framed: placed once with the real frame; until the placement has settled, placed again
    // whenever the window manager puts the frame outside the work area (a placement of its own it
    // makes with the frame, told after it).
    const QMargins frame = FrameMarginsOf(window_);
    const bool outside = !work_.contains(window_->geometry().marginsAdded(frame));
    // A window placed by Qt or the window manager: where it first stands framed inside the work
    // area is its place.
    if (!placedHere_ && !outside && settleTicks_ == kFrameSettleMs / kFrameWatchTickMs) {
      corner_ = window_->geometry().topLeft();
      cornerKnown_ = true;
    }
    // Moved only: the size was fitted when the window was placed, and the program may have given
    // it another since (its layout depends on it).
    const QRect placed = PlacedInWorkArea(
        QRect(cornerKnown_ ? corner_ : window_->geometry().topLeft(), size_), work_, frame, size_);
    const bool first = placedHere_ && settleTicks_ == kFrameSettleMs / kFrameWatchTickMs;
    if ((first || outside) && placed != window_->geometry() && !window_->isMaximized() &&
        !window_->isMinimized() && !window_->isFullScreen())
      window_->setGeometry(placed);
    if (--settleTicks_ <= 0) End();
  }

  void End() {
    timer_->stop();
    deleteLater();
  }

  QWidget* window_;
  QPoint corner_;
  QRect work_;
  QSize size_;
  QTimer* timer_ = nullptr;
  int ticks_ = kFrameWatchMs / kFrameWatchTickMs;
  int settleTicks_ = kFrameSettleMs / kFrameWatchTickMs;
  bool placedHere_;
  bool cornerKnown_;
};

bool Watched(const QWidget* window) {
  return window->findChild<QObject*>(QString::fromLatin1(kFrameWatchName), Qt::FindDirectChildrenOnly) !=
         nullptr;
}

// Starts a watch for every top-level window shown that has none (InstallPlacementGuard). Qt has
// placed a window moved before it is shown, and every dialog (centred on its owner or the screen;
// Qt clears the moved mark after it).
class PlacementGuard : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Show && !e->spontaneous() && watched->isWidgetType()) {
      auto* window = static_cast<QWidget*>(watched);
      if (window->isWindow() && !Frameless(window) && !Watched(window) &&
          !window->testAttribute(Qt::WA_DontShowOnScreen)) {
        const QScreen* screen =
            window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr)
          new FrameWatch(window, window->geometry().topLeft(), screen->availableGeometry(), false,
                         window->testAttribute(Qt::WA_Moved) || window->inherits("QDialog"));
      }
    }
    return QObject::eventFilter(watched, e);
  }
};

}  // namespace

QMargins FrameMarginsOf(const QWidget* window) {
  if (Frameless(window)) return QMargins();
  if (!Framed(window)) return kAssumedFrame;
  const QRect client = window->geometry();
  const QRect frame = window->frameGeometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

void PlaceOnScreen(QWidget* window, const QRect& client) {
  const QScreen* screen = QGuiApplication::screenAt(client.center());
  if (screen == nullptr) screen = window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    window->setGeometry(client);
    return;
  }
  const QRect work = screen->availableGeometry();
  window->setGeometry(PlacedInWorkArea(client, work, FrameMarginsOf(window), window->minimumSize()));
  // A later placement replaces an earlier one still waiting for the frame.
  delete window->findChild<QObject*>(QString::fromLatin1(kFrameWatchName), Qt::FindDirectChildrenOnly);
  if (Frameless(window) || Framed(window)) return;
  // Not framed yet: the frame was assumed, and the window manager may still place the window while
  // it frames it.
  new FrameWatch(window, client.topLeft(), work);
}

QRect CentredInArea(const QSize& size, const QRect& area, const QMargins& frame) {
  QRect outer(QPoint(0, 0), size.grownBy(frame));
  outer.moveCenter(area.center());
  outer.moveLeft(std::max(outer.left(), area.left()));
  outer.moveTop(std::max(outer.top(), area.top()));
  return QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size);
}

void CentreOnScreen(QWidget* window, const QSize& tallest) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect centred = CentredInArea(tallest.isValid() ? tallest : window->size(),
                                      screen->availableGeometry(), FrameMarginsOf(window));
  PlaceOnScreen(window, QRect(centred.topLeft(), window->size()));
}

void CentreOnWindow(QWidget* window, const QWidget* owner) {
  if (owner == nullptr) return CentreOnScreen(window);
  PlaceOnScreen(window,
                CentredInArea(window->size(), owner->window()->frameGeometry(), FrameMarginsOf(window)));
}

void RestoreOnScreen(QWidget* window, const QRect& saved) {
  PlaceOnScreen(window, saved);
}

void InstallPlacementGuard() {
  static PlacementGuard* guard = nullptr;
  if (guard != nullptr || QCoreApplication::instance() == nullptr) return;
  guard = new PlacementGuard;
  guard->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(guard);
}

FrameProbe SetFrameProbe(FrameProbe probe) {
  FrameProbe previous = std::move(FrameProbeInUse());
  FrameProbeInUse() = std::move(probe);
  return previous;
}

void RestoreInParent(QWidget* child, const QRect& saved) {
  QWidget* parent = child->parentWidget();
  if (const auto* sub = qobject_cast<const QMdiSubWindow*>(child);
      sub != nullptr && sub->mdiArea() != nullptr)
    parent = sub->mdiArea()->viewport();
  if (parent == nullptr || !parent->isVisible()) {  // no area laid out yet to fit into
    child->setGeometry(saved);
    return;
  }
  child->setGeometry(FittedChildRect(saved, parent->size(), child->minimumSize()));
}

}  // namespace platform
