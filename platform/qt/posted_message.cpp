#include "platform/qt/posted_message.h"

#include <QCoreApplication>

namespace platform {

PostedMessage::PostedMessage(uint32_t code, uintptr_t wParam, intptr_t lParam, double time)
    : QEvent(Type()), code_(code), wParam_(wParam), lParam_(lParam), time_(time) {}

QEvent::Type PostedMessage::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

const PostedMessage* PostedMessage::From(const QEvent* e) {
  return e != nullptr && e->type() == Type() ? static_cast<const PostedMessage*>(e) : nullptr;
}

bool PostMessage(QObject* receiver, uint32_t code, uintptr_t wParam, intptr_t lParam, double time) {
  if (receiver == nullptr) return false;
  // postEvent takes ownership of the event and is safe from any thread.
  QCoreApplication::postEvent(receiver, new PostedMessage(code, wParam, lParam, time));
  return true;
}

}  // namespace platform
