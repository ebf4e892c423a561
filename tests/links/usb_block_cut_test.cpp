// Cutting one USB input block into messages, for the packet sizes and data offsets of the three
// links: FSP (packet 64), HSP (packet 512), HID (65-byte reports, the message after the report
// identifier).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/usb_exchange.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream message: code, uint16 length (low byte first), that many bytes.
Bytes Stream(uint8_t code, uint16_t length, uint8_t fill = 0x11) {
  Bytes m = {code, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  m.resize(3u + length, fill);
  return m;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Filled(size_t n, uint8_t first, uint8_t fill = 0x22) {
  Bytes b(n, fill);
  if (n > 0) b[0] = first;
  return b;
}

// Reports of 65 bytes: identifier 0, then the message bytes padded with zeros.
Bytes Reports(std::initializer_list<Bytes> messages) {
  Bytes out;
  for (const Bytes& m : messages) {
    Bytes r(65, 0);
    std::copy(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(m.size(), 64)),
              r.begin() + 1);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

struct Link {
  const char* name;
  int32_t packet;
  int32_t offset;
};
constexpr Link kFsp{"FSP", 64, 0};
constexpr Link kHsp{"HSP", 512, 0};
constexpr Link kHid{"HID", 65, 1};

struct Case {
  const char* what;
  Link link;
  Bytes block;
  std::vector<UsbMessageSpan> messages;
  UsbBlockDrop drop = UsbBlockDrop::None;
  int32_t dropOffset = 0;
};

TEST(UsbBlockCut, Table) {
  const Bytes m13 = Stream(100, 10);  // 13 bytes
  const Bytes m27 = Stream(101, 24);  // 27 bytes
  const Bytes m603 = Stream(100, 600);
  const Bytes head600(m603.begin(), m603.begin() + 40);  // says 603 bytes, 40 came
  const Case cases[] = {
      // A block of whole packets: one message per packet, whatever its bytes say.
      {"HSP 512 bytes", kHsp, Filled(512, 100), {{0, 512}}},
      {"FSP two packets", kFsp, Filled(128, 0x55), {{0, 64}, {64, 64}}},
      {"FSP one packet", kFsp, Filled(64, 100), {{0, 64}}},
      {"HID three reports", kHid, Reports({m13, m27, Bytes{3, 2, 9, 9}}), {{1, 64}, {66, 64}, {131, 64}}},
      // Any other length: the length column.
      {"HSP 13 + 27", kHsp, Cat({m13, m27}), {{0, 13}, {13, 27}}},
      {"FSP 13 + 27", kFsp, Cat({m13, m27}), {{0, 13}, {13, 27}}},
      {"HID 13 + 27 after identifiers", kHid, Cat({Bytes{0}, m13, Bytes{0}, m27}), {{1, 13}, {15, 27}}},
      {"error answer", kHsp, Bytes{0x85, 0xFE}, {{0, 2}}},
      {"answer 3 by its count", kFsp, Bytes{3, 4, 1, 2, 3, 4, 100}, {{0, 6}}, UsbBlockDrop::Short, 6},
      {"EEPROM write answer then data", kHsp, Cat({Bytes{65}, Stream(100, 2)}), {{0, 1}, {1, 5}}},
      {"command 17 takes the rest", kHsp, Filled(30, 17), {{0, 30}}},
      {"command 20 after a message", kFsp, Cat({m13, Filled(9, 20)}), {{0, 13}, {13, 9}}},
      // Refusals: the rest of the block is dropped.
      {"unknown code first", kHsp, Filled(40, 0x55), {}, UsbBlockDrop::UnknownCode, 0},
      {"unknown code after a message",
       kFsp,
       Cat({m13, Filled(10, 0x7A)}),
       {{0, 13}},
       UsbBlockDrop::UnknownCode,
       13},
      {"HID unknown code", kHid, Cat({Bytes{0}, Filled(20, 0x42)}), {}, UsbBlockDrop::UnknownCode, 1},
      {"short: no length yet", kHsp, Bytes{100, 5}, {}, UsbBlockDrop::Short, 0},
      {"short: count byte missing", kFsp, Cat({m13, Bytes{4}}), {{0, 13}}, UsbBlockDrop::Short, 13},
      {"oversized stream message", kHsp, head600, {}, UsbBlockDrop::Oversized, 0},
      {"oversized after a message",
       kHsp,
       Cat({m27, Bytes{102, 8, 0, 1, 2}}),
       {{0, 27}},
       UsbBlockDrop::Oversized,
       27},
      {"HID oversized", kHid, Cat({Bytes{0}, Bytes{100, 60, 0, 1}}), {}, UsbBlockDrop::Oversized, 1},
      {"empty", kHsp, Bytes{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link.name) + ": " + c.what);
    const UsbBlockCut cut = CutUsbBlock(c.block, c.link.packet, c.link.offset);
    EXPECT_EQ(cut.Messages, c.messages);
    EXPECT_EQ(cut.Drop, c.drop);
    if (c.drop != UsbBlockDrop::None) {
      EXPECT_EQ(cut.DropOffset, c.dropOffset);
    }
    for (const UsbMessageSpan& m : cut.Messages) {
      EXPECT_GT(m.Length, 0);
      EXPECT_LE(static_cast<size_t>(m.Offset + m.Length), c.block.size());
    }
  }
}

}  // namespace
