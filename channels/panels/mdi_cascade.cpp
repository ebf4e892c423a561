/*
 * Stacks MDI frames so that each overlaps the one before it. The list is cleared of nulls and
 * reordered, the frames are made normal, CascadeGeometry turns the viewport size and the first
 * frame's title height into rectangles, and these are applied from back to front.
 */
#include "channels/panels/mdi_cascade.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <algorithm>

namespace {

// The height of a frame's title bar with its border: where the frame's widget begins.
int TitleStep(const QMdiSubWindow* frame) {
  if (const QWidget* w = frame->widget(); w != nullptr && w->y() > 0) return w->y();
  return frame->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, frame) +
         frame->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, frame);
}

}  // namespace

void CascadeFrames(QMdiArea& area, std::vector<QMdiSubWindow*> frames, QMdiSubWindow* top, WindowNeed need) {
  frames.erase(std::remove(frames.begin(), frames.end(), nullptr), frames.end());
  if (frames.empty()) return;
  // Moves top to the end and keeps the others in order: A, B, C, D with top B becomes A, C, D, B.
  if (auto it = std::find(frames.begin(), frames.end(), top); it != frames.end())
    std::rotate(it, it + 1, frames.end());
  for (QMdiSubWindow* f : frames) f->showNormal();
  const QSize size = area.viewport()->size();
  const std::vector<WindowRect> places =
      CascadeGeometry(size.width(), size.height(), int(frames.size()), TitleStep(frames.front()), need);
  for (size_t i = 0; i < frames.size() && i < places.size(); ++i) {
    const WindowRect& r = places[i];
    frames[i]->setGeometry(r.left, r.top, r.width, r.height);
    frames[i]->raise();
  }
  // A top that was not in the list is not activated.
  if (top != nullptr && frames.back() == top) area.setActiveSubWindow(top);
}
