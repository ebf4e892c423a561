// Initiator's set-up answers from a serial decoder: the bytes the decoder sends back on a real
// port (a pty mapped to COM7, its slave set up as Initiator sets the line) to the connection test
// or to INIT_DEVICE, read as Initiator reads them (SetupLink: up to 100 bytes, ended by a quiet
// pause) and checked (CRC, the error bit, INIT_DEVICE's echo). Every answer gives one of the
// link's documented results.
//
// Input: [uint8 choice: bit 0 INIT_DEVICE (else the connection test), bits 1-3 the decoder type of
// the list][uint8 address][the rest, up to 300 bytes: what the decoder answers].
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devicesim/mapped_pty.h"
#include "foundation/timeouts.h"
#include "fuzz/fuzz_support.h"
#include "initiator/setup_frames.h"
#include "initiator/setup_link.h"

namespace {

constexpr int kCom = 7;

struct Line {
  int master = -1;
  initiator::SetupLink link;
  bool open = false;
  Line() {
    std::string slave;
    master = devicesim::OpenRawPtyMaster(slave);
    if (master < 0) return;
    devicesim::MapComPort(kCom, slave);
    open = link.OpenPort(kCom, 9600) == initiator::kRcOk;
  }
};

// What the link wrote, taken off the master so that the pty never fills.
void Drain(int master) {
  std::vector<uint8_t> rx;
  devicesim::ReadPending(master, rx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A read ends 2 ms after its last byte; an answer that never comes costs 20 ms.
  CurrentTimeouts().setupQuietMs = 2;
  CurrentTimeouts().setupReadMs = 20;
  static Line line;
  if (!line.open) __builtin_trap();
  fuzzsupport::Input in(data, size);
  const uint8_t choice = in.Byte();
  const uint8_t address = in.Byte();
  const std::span<const uint8_t> answer = in.Take(300);
  const uint8_t code = initiator::DecoderCodeOfIndex((choice >> 1) % initiator::kDecoderTypeCount);

  // The line set up (and both directions emptied) as before every try, then the answer waiting.
  if (line.link.InitComPort({9600, 0, 0}) != initiator::kRcOk) __builtin_trap();
  if (!answer.empty() && ::write(line.master, answer.data(), answer.size()) < 0) __builtin_trap();
  int32_t rc = 0;
  if (choice & 1) {
    initiator::NewParameters p;
    p.address = static_cast<uint8_t>(address + 1);
    rc = line.link.InitDevice(code, address, p);
  } else {
    rc = line.link.TestOfConnection(code, address);
  }
  Drain(line.master);
  using namespace initiator;
  if (rc != kRcOk && rc != kRcIoError && rc != kRcBadAnswer && rc != kRcTimeout && rc != kRcErrorAnswer)
    __builtin_trap();
  return 0;
}
