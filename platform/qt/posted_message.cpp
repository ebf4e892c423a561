#include "platform/qt/posted_message.h"

#include <QCoreApplication>

namespace platform {

PostedMessage::PostedMessage(uint32_t code, uintptr_t wParam, intptr_t lParam, double time)
    : QEvent(Type()), code_(code), wParam_(wParam), lParam_(lParam), time_(time) {}

QEvent::Type PostedMessage::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

PostedMessage::~PostedMessage() {
  // Qt deletes an event it never delivered (its receiver went) on whatever thread drops it.
  HappensAfter(this);
}

const PostedMessage* PostedMessage::From(const QEvent* e) {
  if (e == nullptr) return nullptr;
  // The receiver reads what the sender wrote: Qt's queue ordered it, out of the thread checker's
  // sight (platform/tsan_annotations.h). Any event may be asked: only a posted message has the
  // hand-off marked.
  HappensAfter(e);
  return e->type() == Type() ? static_cast<const PostedMessage*>(e) : nullptr;
}

QEvent::Type PostedMessage::TypeOf(const QEvent* e) {
  HappensAfter(e);
  return e->type();
}

bool PostMessage(QObject* receiver, uint32_t code, uintptr_t wParam, intptr_t lParam, double time) {
  if (receiver == nullptr) return false;
  auto* const message = new PostedMessage(code, wParam, lParam, time);
  HappensBefore(message);
  // postEvent takes ownership of the event and is safe from any thread.
  QCoreApplication::postEvent(receiver, message);
  return true;
}

}  // namespace platform
