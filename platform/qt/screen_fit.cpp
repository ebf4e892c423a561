#include "platform/qt/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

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

}  // namespace platform
