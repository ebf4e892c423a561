// The serial MODBUS masters' rules that need no line: the manager's parity mapping and answer
// lengths by function, the classic master's answer lengths, read time-outs and acceptance, and
// CRC goldens of RTU frames.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/crc.h"
#include "links/modbus_manager.h"
#include "links/modbus_master.h"
#include "platform/serial.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ModbusManagerRules, ParityCodesMapToEvenOddNone) {
  EXPECT_EQ(ManagerParity(0), platform::kParityNone);
  EXPECT_EQ(ManagerParity(1), platform::kParityEven);
  EXPECT_EQ(ManagerParity(2), platform::kParityOdd);
  EXPECT_EQ(ManagerParity(3), platform::kParityNone);
  EXPECT_EQ(ManagerParity(200), platform::kParityNone);
  const platform::SerialSettings s = ManagerSerialSettings({9600, 7, 1, 2});
  EXPECT_EQ(s.baudRate, 9600u);
  EXPECT_EQ(s.dataBits, 8);  // always 8, whatever the record says
  EXPECT_EQ(s.parity, platform::kParityEven);
  EXPECT_EQ(s.stopBits, platform::kStopTwo);
}

TEST(ModbusManagerRules, QuietIntervalFromBaudRate) {
  testsupport::ScopedTimeouts timeouts;
  EXPECT_EQ(ManagerQuietIntervalMs(115200), 20);
  EXPECT_EQ(ManagerQuietIntervalMs(9600), 240);
  EXPECT_EQ(ManagerQuietIntervalMs(921000), 2);
  EXPECT_EQ(ManagerQuietIntervalMs(4000000), 1);
  timeouts->modbusQuietMinMs = 50;
  EXPECT_EQ(ManagerQuietIntervalMs(115200), 50);
}

struct LengthCase {
  Bytes held;
  int32_t length;
};

TEST(ModbusManagerRules, AnswerLengthByFunction) {
  const LengthCase cases[] = {
      {{}, 0},
      {{0x01}, 0},
      {{0x01, 0x03}, 0},                 // byte count not yet held
      {{0x01, 0x03, 0x14}, 3 + 20 + 2},  // 10 registers
      {{0x01, 0x04, 0x02}, 7},
      {{0x01, 0x01, 0x01}, 6},
      {{0x01, 0x05}, 8},
      {{0x01, 0x06}, 8},
      {{0x01, 0x0F}, 8},
      {{0x01, 0x10}, 8},
      {{0x01, 0x16}, 10},
      {{0x01, 0x11, 0x3C}, 3 + 60 + 2},  // REPORT_SLAVE_ID with 60 bytes
      {{0x01, 0x14, 0x2B}, 3 + 43 + 2},  // READ FILE RECORD by its length byte
      {{0x01, 0x15, 0x0B}, 3 + 11 + 2},
      {{0x01, 0x17, 0x04}, 9},
      {{0x01, 0x83}, 5},  // exceptions
      {{0x01, 0x91, 0x06}, 5},
      {{0x01, 0x41}, -1},  // 65 and 101: unknown, the quiet interval ends them
      {{0x01, 0x65}, -1},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(ModbusAnswerLength(c.held), c.length)
        << "held " << c.held.size() << " bytes, function " << (c.held.size() > 1 ? c.held[1] : 0);
  }
}

// What a request foretells of its answer (the manager reads no more than that at first).
TEST(ModbusManagerRules, ExpectedAnswerLengthByRequest) {
  const LengthCase cases[] = {
      {{}, 0},
      {{0x01, 0x03, 0x00}, 0},                                 // quantity not yet in the frame
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}, 25},  // 10 registers
      {{0x01, 0x04, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00}, 7},
      {{0x01, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00}, 7},  // 9 coils: 2 bytes
      {{0x01, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}, 6},
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},  // no registers asked
      {{0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0},  // 256 registers: no such answer
      {{0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00}, 8},
      {{0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04}, 8},
      {{0x01, 0x05}, 8},
      {{0x01, 0x11}, 0},  // its answer tells its length itself
      {{0x01, 0x41, 0x00, 0x00, 0x00, 0x01}, 0},
  };
  for (const LengthCase& c : cases)
    EXPECT_EQ(ExpectedAnswerLength(c.held), c.length)
        << "request of " << c.held.size() << " bytes, function " << (c.held.size() > 1 ? c.held[1] : 0);
}

// CRC-16/MODBUS of RTU frames, low byte first on the wire.
TEST(ModbusFrames, CrcGoldens) {
  struct Golden {
    Bytes body;
    uint8_t lo, hi;
  };
  const Golden goldens[] = {
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5, 0xCD},  // read 10 holding registers
      {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x76, 0x87},  // the standard's example
      {{0x01, 0x05, 0x00, 0x00, 0xFF, 0x00}, 0x8C, 0x3A},  // coil 0 on
      {{0x01, 0x11}, 0xC0, 0x2C},                          // REPORT_SLAVE_ID
  };
  for (const Golden& g : goldens) {
    uint8_t crc[2] = {};
    CrcModbus(g.body.data(), static_cast<int16_t>(g.body.size()), crc);
    EXPECT_EQ(crc[0], g.lo);
    EXPECT_EQ(crc[1], g.hi);
  }
}

TEST(ClassicMasterRules, AnswerLengthByLetter) {
  const std::pair<char, int32_t> cases[] = {{'B', 37}, {'C', 13}, {'E', 64}, {'H', 15},  {'g', 65}, {'h', 17},
                                            {'j', 17}, {'i', 21}, {'k', 29}, {'l', 256}, {'A', 6},  {'z', 6}};
  for (const auto& [letter, length] : cases) EXPECT_EQ(ClassicAnswerLength(letter), length) << letter;
}

TEST(ClassicMasterRules, ReadTimeouts) {
  EXPECT_EQ(ClassicReadTimeoutMs(256, 115200), 28);  // 'l'
  EXPECT_EQ(ClassicReadTimeoutMs(6, 115200), 20);    // raised to 20 above 9,600
  EXPECT_EQ(ClassicReadTimeoutMs(6, 9600), 100);     // raised to 100 at 9,600 and below
  EXPECT_EQ(ClassicReadTimeoutMs(256, 9600), 346);
  EXPECT_EQ(ClassicReadTimeoutMs(13, 300), 563);
}

TEST(ClassicMasterRules, ShortAnswersAcceptedByTheirHead) {
  Bytes a(13, 0);
  a[0] = 7;
  a[1] = 'C';
  a[2] = 6;
  EXPECT_TRUE(ClassicAnswerAccepted(a.data(), 13, 13, 7, 'C'));
  EXPECT_TRUE(ClassicAnswerAccepted(a.data(), 11, 13, 7, 'C'));  // byte 2 + 5 == 11
  EXPECT_FALSE(ClassicAnswerAccepted(a.data(), 10, 13, 7, 'C'));
  EXPECT_FALSE(ClassicAnswerAccepted(a.data(), 11, 13, 8, 'C'));  // another address
  a[1] = 'C' | 0x80;                                              // an error answer
  EXPECT_TRUE(ClassicAnswerAccepted(a.data(), 11, 13, 7, 'C'));
  a[1] = 'E';
  a[2] = 1;
  EXPECT_TRUE(ClassicAnswerAccepted(a.data(), 20, 64, 7, 'E'));  // any length with the right head
  a[2] = 5;
  a[1] = 'C';
  EXPECT_FALSE(ClassicAnswerAccepted(a.data(), 11, 13, 7, 'C'));
  EXPECT_FALSE(ClassicAnswerAccepted(a.data(), 2, 13, 7, 'C'));
}

}  // namespace
