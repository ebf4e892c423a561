// StallProbe: how long the GUI thread's event loop went without turning. A 10 ms timer notes the
// time between its ticks; the longest gap less the interval is the longest stall since the last
// Reset. Only meaningful while the event loop runs (a test pumps it, a modal dialog runs its own).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace testsupport {

class StallProbe {
 public:
  static constexpr std::chrono::milliseconds kInterval{10};

  StallProbe() {
    timer_.setInterval(static_cast<int>(kInterval.count()));
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    clock_.start();
    timer_.start();
  }

  // Starts a new step: the longest stall is counted from now.
  void Reset() {
    Tick();
    longest_ = std::chrono::milliseconds{0};
  }
  // The longest stall since Reset, the one still running included.
  std::chrono::milliseconds Longest() const {
    const auto running = std::chrono::milliseconds(clock_.elapsed() - last_) - kInterval;
    return std::max(longest_, running);
  }

 private:
  void Tick() {
    const qint64 now = clock_.elapsed();
    const auto gap = std::chrono::milliseconds(now - last_) - kInterval;
    longest_ = std::max(longest_, gap);
    last_ = now;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::chrono::milliseconds longest_{0};
};

}  // namespace testsupport
