// Posted window messages: what PostMessage(hwnd, WM_USER + n, wParam, lParam) is on Windows.
//
// A message is one custom QEvent type that carries the code, wParam, lParam and a time of its
// own (the sender's time stamp, for example the decoder's message time), so the receiver never
// reads a value shared with the sending thread. PostMessage may be called from any thread; the
// event is handled on the receiver's thread in the order of posting. Events posted to an object
// that is destroyed before they are handled are dropped by Qt.
#pragma once

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/tsan_annotations.h"

namespace platform {

// Window message codes keep their Windows values: WM_USER + n.
inline constexpr uint32_t kWmUser = 0x0400;

class PostedMessage : public QEvent {
 public:
  PostedMessage(uint32_t code, uintptr_t wParam, intptr_t lParam, double time);
  ~PostedMessage() override;

  // The one event type of every posted message (registered once per process).
  static QEvent::Type Type();
  // The posted message in e, or null when e is some other event.
  static const PostedMessage* From(const QEvent* e);
  // The type of any event e, for code that sees events before their receiver does (an
  // application-wide event filter sees posted messages too): as From, it tells the thread checker
  // of a posted message's hand-off before reading the event.
  static QEvent::Type TypeOf(const QEvent* e);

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

// A call queued from one thread to another through Qt's event queue. Qt's lock is out of the
// thread checker's sight, so the call tells it of the hand-off (platform/tsan_annotations.h): what
// the sender did before queueing is ordered before the call and before its disposal unrun (Qt
// drops the calls of a context that is gone), and the call's run before its disposal, which
// happens on the sender's thread when Qt's last reference to it goes there. The key is the call's
// own place in Qt's slot object: Qt moves the call there after writing the object's header, and
// the receiving side knows that place without reading anything the sender wrote.
template <typename F>
class QueuedCall {
 public:
  explicit QueuedCall(F f) : f_(std::move(f)) {}
  QueuedCall(QueuedCall&& other) : f_(std::move(other.f_)) { HappensBefore(this); }
  QueuedCall(const QueuedCall&) = delete;
  QueuedCall& operator=(const QueuedCall&) = delete;
  QueuedCall& operator=(QueuedCall&&) = delete;
  ~QueuedCall() { HappensAfter(this); }

  void operator()() {
    HappensAfter(this);
    f_();
    HappensBefore(this);
  }

 private:
  F f_;
};

// Queues f (void f()) to run on the thread of context, after what is queued there already;
// from any thread, never blocks. False (nothing queued) when context is null. Qt drops the call
// when context is destroyed before it runs.
template <typename F>
bool PostCall(QObject* context, F&& f) {
  if (context == nullptr) return false;
  return QMetaObject::invokeMethod(context, QueuedCall<std::decay_t<F>>(std::forward<F>(f)),
                                   Qt::QueuedConnection);
}

}  // namespace platform
