// The set-up responder through a plain SerialPort: it answers only on its own line (speed, parity
// from the test tap, stop bits from the pty), echoes INIT_DEVICE and takes the new line at a
// reboot or a power cycle.
#include "devicesim/setup_responder.h"

#include <gtest/gtest.h>

#include "foundation/crc.h"
#include "platform/serial.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

using devicesim::SetupResponder;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Framed(Bytes body) {
  const uint16_t crc = CrcModbusValue(body.data(), body.size());
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  return body;
}

class SetupResponderTest : public ::testing::Test {
 protected:
  // Writes a frame on the given line and reads what comes back within 300 ms.
  Bytes Exchange(const Bytes& frame, platform::SerialSettings line) {
    EXPECT_EQ(port.Configure(line), platform::SerialStatus::Ok);
    size_t n = 0;
    EXPECT_EQ(port.Write(frame.data(), frame.size(), n, 1000), platform::SerialStatus::Ok);
    Bytes answer(100);
    size_t got = 0;
    port.Read(answer.data(), answer.size(), got, {300, 30});
    answer.resize(got);
    return answer;
  }

  testsupport::TempEnvironment env;
  platform::SerialPort port;
};

TEST_F(SetupResponderTest, AnswersOnlyOnItsOwnLine) {
  SetupResponder dev({.comNumber = 21, .code = 11, .address = 2, .line = {19200, 1, platform::kStopTwo}});
  ASSERT_TRUE(dev.Start());
  ASSERT_EQ(port.OpenCom(21), platform::SerialStatus::Ok);
  const Bytes test = Framed({0x02, 0x00});
  struct Case {
    platform::SerialSettings line;
    bool answers;
  } cases[] = {
      {{19200, platform::kParityOdd, platform::kStopTwo}, true},
      {{9600, platform::kParityOdd, platform::kStopTwo}, false},
      {{19200, platform::kParityEven, platform::kStopTwo}, false},
      {{19200, platform::kParityOdd, platform::kStopOne}, false},
  };
  for (const auto& c : cases) {
    const Bytes answer = Exchange(test, c.line);
    EXPECT_EQ(answer, c.answers ? Framed({0x80, 0x01}) : Bytes{})
        << c.line.baudRate << " " << int(c.line.parity);
  }
  // Another address: silence.
  EXPECT_TRUE(Exchange(Framed({0x03, 0x00}), {19200, platform::kParityOdd, platform::kStopTwo}).empty());
  const auto heard = dev.HeardRequests();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_TRUE(heard[0].matched);
  EXPECT_EQ(heard[1].line.speed, 9600u);
  EXPECT_EQ(heard[3].line.stopBits, platform::kStopOne);
}

TEST_F(SetupResponderTest, InitDeviceIsEchoedAndTakesEffectAtTheReboot) {
  SetupResponder dev({.comNumber = 22, .code = 9, .address = 1, .line = {115200, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  ASSERT_EQ(port.OpenCom(22), platform::SerialStatus::Ok);
  const platform::SerialSettings line{115200, platform::kParityNone, platform::kStopOne};
  // D31: no address; to 4800, even parity (code 2), two stop bits: P1 = 2 x 2 + 1.
  const Bytes init = {0x64, 0x01, 0x05, 0xC0, 0x12, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00};
  EXPECT_EQ(Exchange(Framed(init), line), Framed(init));
  EXPECT_TRUE(dev.Pending());
  EXPECT_EQ(dev.CurrentLine(), (SetupResponder::Line{115200, 0, platform::kStopOne}));
  const Bytes reboot = Framed({0x65});
  size_t n = 0;
  ASSERT_EQ(port.Write(reboot.data(), reboot.size(), n, 1000), platform::SerialStatus::Ok);
  ASSERT_TRUE(testsupport::Eventually([&] { return dev.RebootsReceived() == 1; }));
  EXPECT_EQ(dev.CurrentLine(), (SetupResponder::Line{4800, platform::kParityEven, platform::kStopTwo}));
  EXPECT_FALSE(dev.Pending());
  EXPECT_EQ(Exchange(Framed({0x00}), {4800, platform::kParityEven, platform::kStopTwo}),
            Framed({0x80, 0x01}));
}

}  // namespace
