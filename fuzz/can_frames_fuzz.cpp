// CAN frames of the indicators as the converter hands them on: each [identifier offset][length]
// [up to 8 bytes] goes to the unit of a single- or six-component manager (data blocks, speed,
// temperature, message entries, answer fragments and foreign identifiers); the stream messages
// they make are handed to the data processing, the answers read off and dropped.
//
// Input: [bit 0: the six-component manager; bit 1: blocks stamped on a 0.2 ms grid][data
// processing settings] then frames [identifier offset + 1, modulo 9][length, modulo 9][bytes].
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "fuzz/stream_sink.h"
#include "links/can_manager.h"
#include "links/link_base.h"
#include "platform/vci_can/vci_can.h"
#include "platform/vci_can/virtual_can_bus.h"

namespace {

constexpr int32_t kCanFuzzBase = 0x100;

struct CanUnit {
  explicit CanUnit(CanManagerKind kind) {
    manager = GetCanManager(kind, 4, 500, 0);
    if (manager == nullptr || manager->AddUnit(this, kCanFuzzBase, 0x0F0, slot) != 0) __builtin_trap();
    manager->CANStreamingOn(slot);
  }
  TCAN_Manager* manager = nullptr;
  int32_t slot = -1;
};

struct CanBus {
  vci::VirtualCanBus bus;
  vci::CanBackendScope scope{bus};
  CanUnit single{CanManagerKind::Single};
  CanUnit six{CanManagerKind::Six};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CanBus* can = new CanBus;  // lives as long as the process: the library keeps its slots
  fuzzsupport::Input in(data, size);
  const uint8_t settings = in.Byte();
  CanUnit& unit = (settings & 1) != 0 ? can->six : can->single;
  unit.manager->SetBlockPeriod(unit.slot, (settings & 2) != 0 ? 0.0002 : 0.0);
  fuzzsupport::StreamSink sink(in.Byte());
  while (!in.Empty()) {
    const uint32_t id = static_cast<uint32_t>(kCanFuzzBase - 1 + in.Byte() % (kCanAnswerOffset + 3));
    const std::span<const uint8_t> frame = in.Take(in.Byte() % 9);
    unit.manager->MessageReceived(unit.slot, id, frame);
  }
  // What the frames made: stream messages to the data processing, answers dropped.
  const auto link = unit.manager->UnitLink(unit.slot);
  if (link == nullptr) __builtin_trap();
  std::array<uint8_t, kMaxLinkMessage> message{};
  int32_t length = 0;
  while (link->WaitAnswer(kStreamData, message.data(), static_cast<int32_t>(message.size()), &length, 0) == 0)
    sink.Take(std::span<const uint8_t>(message.data(), static_cast<size_t>(length)));
  link->ClearAnswers();
  return 0;
}
