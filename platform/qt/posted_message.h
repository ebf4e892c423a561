// Posted window messages: what PostMessage(hwnd, WM_USER + n, wParam, lParam) is on Windows.
//
// A message is one custom QEvent type that carries the code, wParam, lParam and a time of its
// own (the sender's time stamp, for example the decoder's message time), so the receiver never
// reads a value shared with the sending thread. PostMessage may be called from any thread; the
// event is handled on the receiver's thread in the order of posting. Events posted to an object
// that is destroyed before they are handled are dropped by Qt.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>

namespace platform {

// Window message codes keep their Windows values: WM_USER + n.
inline constexpr uint32_t kWmUser = 0x0400;

class PostedMessage : public QEvent {
 public:
  PostedMessage(uint32_t code, uintptr_t wParam, intptr_t lParam, double time);

  // The one event type of every posted message (registered once per process).
  static QEvent::Type Type();
  // The posted message in e, or null when e is some other event.
  static const PostedMessage* From(const QEvent* e);

  uint32_t code() const { return code_; }
  uintptr_t wParam() const { return wParam_; }
  intptr_t lParam() const { return lParam_; }
  double time() const { return time_; }

 private:
  uint32_t code_;
  uintptr_t wParam_;
  intptr_t lParam_;
  double time_;
};

// Queues the message for receiver; false (nothing queued) when receiver is null. Never blocks.
bool PostMessage(QObject* receiver, uint32_t code, uintptr_t wParam = 0, intptr_t lParam = 0,
                 double time = 0.0);

}  // namespace platform
