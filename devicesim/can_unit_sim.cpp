/*
 * Plays a CAN device on a virtual bus: request frames are joined and answered by the model, while
 * a separate thread sends the model's stream. Requests run in OnFrame on the caller's thread, and
 * Pump runs from construction until the destructor stops it. The two paths meet in the model and
 * the bus; the partly received request is guarded by the mutex.
 */
#include "devicesim/can_unit_sim.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "devicesim/eth_unit_sim.h"
#include "foundation/byte_image.h"
#include "platform/thread_name.h"

namespace devicesim {

// The thread starts inside the initializer list, so the members Pump uses have to be declared
// before thread_.
CanUnitSim::CanUnitSim(vci::VirtualCanBus& bus, std::shared_ptr<Q7DeviceModel> model, Config config)
    : bus_(bus), model_(std::move(model)), config_(config), thread_([this] { Pump(); }) {}

CanUnitSim::~CanUnitSim() {
  // The flag has to be set before the join, or Pump would not end. Frames still queued are
  // dropped.
  stop_ = true;
  thread_.join();
}

void CanUnitSim::Send(uint32_t id, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  for (;;) {
    const size_t n = std::min<size_t>(8, bytes.size() - at);
    bus_.Inject(id, std::span<const uint8_t>(bytes.data() + at, n));
    at += n;
    // A frame under 8 bytes marks the end: 20 bytes go out as 8, 8 and 4, and 16 bytes as 8, 8 and
    // an empty frame.
    if (n < 8) return;
  }
}

void CanUnitSim::OnFrame(uint32_t id, std::span<const uint8_t> data) {
  if (id != config_.requestId) return;
  std::vector<uint8_t> request;
  {
    std::lock_guard lock(mutex_);
    rx_.insert(rx_.end(), data.begin(), data.end());
    if (data.size() == 8) return;  // more frames follow
    request = std::move(rx_);
    // A moved-from vector has unspecified content, so it is cleared before the next request. The
    // model is then called without the mutex held.
    rx_.clear();
  }
  ++requests_;
  // Answers held back leave now, while this request waits.
  lateAnswers_.RequestArrived();
  lateAnswers_.Answer(model_->HandlePdu(request),
                      [this](const std::vector<uint8_t>& answer) { Send(config_.base + 6, answer); });
}

void CanUnitSim::Pump() {
  platform::SetCurrentThreadName("cansim-unit");
  // The model makes a block of samples at a time; the unit sends each sample's frames in its own
  // sample period, as a real unit does: the samples of a block are spread over the next block's
  // time, one period apart.
  struct Pending {
    int64_t due;
    uint32_t id;
    std::vector<uint8_t> data;
  };
  std::deque<Pending> pending;
  int64_t lastDue = 0;
  auto steadyNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  while (!stop_) {
    const int64_t now = steadyNs();
    const int64_t period = std::max<int64_t>(model_->SamplePeriodNs(), 1);
    auto queue = [&](bool sample, uint32_t id, std::span<const uint8_t> data) {
      // Only a sample advances the schedule; its other frames, and speed or temperature, share the
      // latest due time. With now at 1,000,000 ns, lastDue at 900,000 and a period of 200,000, the
      // next samples fall at 1,100,000 and 1,300,000. Due times never decrease, so looking at the
      // front of the queue is enough.
      if (sample) lastDue = std::max(now, lastDue + period);
      pending.push_back({std::max(now, lastDue), id, std::vector<uint8_t>(data.begin(), data.end())});
    };
    for (const std::vector<uint8_t>& m : model_->ProduceStream()) {
      if (m.size() < 3) continue;
      const std::span<const uint8_t> block(m.data() + 3, m.size() - 3);
      if (m[0] == 100) {
        const size_t head = config_.sixComponents ? 8 : 6;
        const size_t sample = config_.sixComponents ? 24 : 4;
        // Incomplete bytes at the end of a block are not sent.
        for (size_t at = head; at + sample <= block.size(); at += sample) {
          if (config_.sixComponents) {
            for (uint32_t f = 0; f < 3; ++f) {
              std::vector<uint8_t> frame(block.begin() + static_cast<std::ptrdiff_t>(at + 4 * f),
                                         block.begin() + static_cast<std::ptrdiff_t>(at + 4 * f + 4));
              frame.insert(frame.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 12 + 4 * f),
                           block.begin() + static_cast<std::ptrdiff_t>(at + 16 + 4 * f));
              queue(f == 0, config_.base + f, frame);
            }
          } else {
            queue(true, config_.base, block.subspan(at, 4));
          }
        }
      } else if (m[0] == 101) {
        queue(false, config_.base + 3, block.subspan(4, std::min<size_t>(8, block.size() - 4)));
      } else if (m[0] == 102) {
        queue(false, config_.base + 4, block.subspan(4, std::min<size_t>(4, block.size() - 4)));
      }
    }
    while (!pending.empty() && pending.front().due <= steadyNs()) {
      bus_.Inject(pending.front().id, pending.front().data);
      pending.pop_front();
    }
    // Until the next frame is due, at most a millisecond (the model's next block).
    const int64_t wait = pending.empty()
                             ? 1'000'000
                             : std::clamp<int64_t>(pending.front().due - steadyNs(), 50'000, 1'000'000);
    // An overdue frame would give a wait of zero or less; the floor of 50 microseconds keeps the
    // loop from spinning.
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

}  // namespace devicesim
