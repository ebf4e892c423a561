#include "platform/qt/screen_fit.h"

#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

namespace platform {

QSize FittedClientSize(const QSize& designed, const QSize& workArea) {
  return designed.boundedTo(
      QSize(workArea.width() - kFrameAllowanceWidth, workArea.height() - kFrameAllowanceHeight));
}

void FitOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect work = screen->availableGeometry();
  const QSize size = FittedClientSize(window->size(), work.size()).expandedTo(window->minimumSize());
  window->resize(size);
  const int left = work.left() + std::max(0, (work.width() - size.width() - kFrameAllowanceWidth) / 2);
  const int top = work.top() + std::max(0, (work.height() - size.height() - kFrameAllowanceHeight) / 2);
  window->move(left, top);
}

void KeepOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr || !window->isVisible()) return;
  const QRect work = screen->availableGeometry();
  QRect frame = window->frameGeometry();
  if (frame.right() > work.right()) frame.moveRight(work.right());
  if (frame.bottom() > work.bottom()) frame.moveBottom(work.bottom());
  if (frame.left() < work.left()) frame.moveLeft(work.left());
  if (frame.top() < work.top()) frame.moveTop(work.top());
  if (frame.topLeft() != window->frameGeometry().topLeft()) window->move(frame.topLeft());
}

namespace {

// start moved the least distance that puts [start, start + length) into [low, high); when it is
// longer than that, it starts at low.
int ClampedStart(int start, int length, int low, int high) {
  if (start + length > high) start = high - length;
  return std::max(start, low);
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
  // Title bars in sight: an upper window over a lower one's title bar gives way first.
  const int title = std::max(titleHeight, 1);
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
  return window->isVisible() && window->frameGeometry() != window->geometry();
}

// The size a window restored before it was framed is to keep: the one the restore gave it, or the
// one the program gives it after (a resize of its own, not spontaneous). A size the window manager
// reports meanwhile is not taken: the one the window was mapped with can be reported after the
// program's request was sent, which the window manager then applies; placing the window again with
// that stale size would ask for it once more, last, and leave the window at it.
class GivenSize : public QObject {
 public:
  GivenSize(QWidget* window, QObject* owner) : QObject(owner), size_(window->size()) {
    window->installEventFilter(this);
  }
  QSize Size() const { return size_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Resize && !e->spontaneous()) size_ = static_cast<QResizeEvent*>(e)->size();
    return QObject::eventFilter(watched, e);
  }

 private:
  QSize size_;
};

// How long a shown window restored before the window manager framed it is watched for its frame.
constexpr int kFrameWatchMs = 3000;
constexpr int kFrameWatchTickMs = 50;

}  // namespace

QMargins FrameMarginsOf(const QWidget* window) {
  if (!Framed(window)) return kAssumedFrame;
  const QRect client = window->geometry();
  const QRect frame = window->frameGeometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

void RestoreOnScreen(QWidget* window, const QRect& saved) {
  const QScreen* screen = QGuiApplication::screenAt(saved.center());
  if (screen == nullptr) screen = window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    window->setGeometry(saved);
    return;
  }
  const QRect work = screen->availableGeometry();
  window->setGeometry(PlacedInWorkArea(saved, work, FrameMarginsOf(window), window->minimumSize()));
  if (!window->isVisible() || Framed(window)) return;
  // Shown but not framed yet: the frame was assumed, and the window manager may still place the
  // window while it frames it. Once the frame is known the saved corner is placed again with it
  // (the size the program has given the window by then stays, GivenSize): exactly back where it
  // fits, inside the work area where not.
  auto* watch = new QTimer(window);
  watch->setInterval(kFrameWatchTickMs);
  auto* given = new GivenSize(window, watch);
  auto ticks = std::make_shared<int>(kFrameWatchMs / kFrameWatchTickMs);
  QObject::connect(watch, &QTimer::timeout, window, [window, watch, given, ticks, saved, work] {
    if (Framed(window)) {
      const QRect placed = PlacedInWorkArea(QRect(saved.topLeft(), given->Size()), work,
                                            FrameMarginsOf(window), window->minimumSize());
      if (placed != window->geometry() && !window->isMaximized() && !window->isMinimized())
        window->setGeometry(placed);
      watch->deleteLater();
    } else if (--*ticks <= 0) {
      watch->deleteLater();
    }
  });
  watch->start();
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
