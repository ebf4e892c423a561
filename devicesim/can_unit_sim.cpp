#include "devicesim/can_unit_sim.h"

#include <chrono>

#include "devicesim/eth_unit_sim.h"
#include "foundation/byte_image.h"
#include "platform/thread_name.h"

namespace devicesim {

CanUnitSim::CanUnitSim(vci::VirtualCanBus& bus, std::shared_ptr<Q7DeviceModel> model, Config config)
    : bus_(bus), model_(std::move(model)), config_(config), thread_([this] { Pump(); }) {}

CanUnitSim::~CanUnitSim() {
  stop_ = true;
  thread_.join();
}

void CanUnitSim::Send(uint32_t id, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  for (;;) {
    const size_t n = std::min<size_t>(8, bytes.size() - at);
    bus_.Inject(id, std::span<const uint8_t>(bytes.data() + at, n));
    at += n;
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
    rx_.clear();
  }
  ++requests_;
  const std::vector<uint8_t> answer = model_->HandlePdu(request);
  if (!answer.empty()) Send(config_.base + 6, answer);
}

void CanUnitSim::Pump() {
  platform::SetCurrentThreadName("CanUnitSim");
  while (!stop_) {
    for (const std::vector<uint8_t>& m : model_->ProduceStream()) {
      if (m.size() < 3) continue;
      const std::span<const uint8_t> block(m.data() + 3, m.size() - 3);
      if (m[0] == 100) {
        const size_t head = config_.sixComponents ? 8 : 6;
        const size_t sample = config_.sixComponents ? 24 : 4;
        for (size_t at = head; at + sample <= block.size(); at += sample) {
          if (config_.sixComponents) {
            for (uint32_t f = 0; f < 3; ++f) {
              std::vector<uint8_t> frame(block.begin() + static_cast<std::ptrdiff_t>(at + 4 * f),
                                         block.begin() + static_cast<std::ptrdiff_t>(at + 4 * f + 4));
              frame.insert(frame.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 12 + 4 * f),
                           block.begin() + static_cast<std::ptrdiff_t>(at + 16 + 4 * f));
              bus_.Inject(config_.base + f, frame);
            }
          } else {
            bus_.Inject(config_.base, block.subspan(at, 4));
          }
        }
      } else if (m[0] == 101) {
        bus_.Inject(config_.base + 3, block.subspan(4, std::min<size_t>(8, block.size() - 4)));
      } else if (m[0] == 102) {
        bus_.Inject(config_.base + 4, block.subspan(4, std::min<size_t>(4, block.size() - 4)));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace devicesim
