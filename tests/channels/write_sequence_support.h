// What the tests of the dialogs that write to the transducer share: a pauser that records the
// pauses of a write-and-verify sequence instead of waiting for them, running the GUI thread's
// events until a condition holds, and a look for the request that switches measuring off.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "channels/write_verify.h"
#include "tests/support/eventually.h"

namespace channeltest {

// Records every pause. A poll pause (pollMs) ends as soon as ready() holds or after pollLimit;
// the others end at once. Nothing waits for the time a pause names.
class RecordingPauser : public IStepPauser {
 public:
  explicit RecordingPauser(uint32_t pollMs = 200) : pollMs_(pollMs) {}
  void Pause(uint32_t ms, QObject* context, std::function<void()> then) override {
    pauses.push_back(ms);
    if (ms != pollMs_ || !ready) {
      QTimer::singleShot(0, context, std::move(then));
      return;
    }
    const auto until = std::chrono::steady_clock::now() + pollLimit;
    auto* timer = new QTimer(context);
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, context, [this, timer, until, then] {
      if (!ready() && std::chrono::steady_clock::now() < until) return;
      timer->stop();
      timer->deleteLater();
      then();
    });
    timer->start();
  }
  size_t Count(uint32_t ms) const { return static_cast<size_t>(std::count(pauses.begin(), pauses.end(), ms)); }

  std::vector<uint32_t> pauses;
  std::function<bool()> ready;
  std::chrono::milliseconds pollLimit{20000};

 private:
  uint32_t pollMs_;
};

// Runs the GUI thread's events until cond holds.
template <typename Cond>
bool RunUntil(Cond cond, std::chrono::milliseconds limit = testsupport::kGenerousWait) {
  return testsupport::Eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return cond();
      },
      limit);
}

// True when one of the requests writes coil 0 off (the stop of measuring).
inline bool CoilZeroSwitchedOff(const std::vector<std::vector<uint8_t>>& requests) {
  for (const auto& r : requests)
    if (r.size() >= 5 && r[0] == 5 && r[1] == 0 && r[2] == 0 && r[3] == 0 && r[4] == 0) return true;
  return false;
}

}  // namespace channeltest
