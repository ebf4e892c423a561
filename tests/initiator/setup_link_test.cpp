// The set-up frames (golden bytes), the answer checks, and the link against the set-up responder
// on a pty.
#include "initiator/setup_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "devicesim/setup_responder.h"
#include "foundation/line_parity.h"
#include "initiator/setup_procedure.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

using namespace initiator;
using devicesim::SetupResponder;

namespace {

// Each byte but the first brings its own leading space, so the text has no trailing one and empty
// input gives an empty string. The longest piece, a space, two digits and the terminator, fills x
// exactly, so a wider format needs a larger buffer.
std::string Hex(const Bytes& b) {
  std::string out;
  char x[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(x, sizeof x, i ? " %02X" : "%02X", b[i]);
    out += x;
  }
  return out;
}

// Parity and stop bits are given as list indexes, not as line codes: parity index 1 goes out as
// code 2. The default flags value 9 is the same word that ConfigurationFlags(1, 0, 0, 1) yields in
// the frames below.
NewParameters Target(uint8_t address, int parity, int stop, uint32_t speed, uint16_t averaging = 100,
                     uint16_t flags = 9) {
  NewParameters p;
  p.address = address;
  p.parityIndex = parity;
  p.stopBitsIndex = stop;
  p.speed = speed;
  p.averaging = averaging;
  p.flags = flags;
  return p;
}

// The expected text is written out by hand, so a change of field order or width shows up here. In
// the D27 frame 05 is the line byte (parity code 2 doubled, plus stop index 1) and 00 4B 00 00 is
// 19200, low byte first. The D31 frames start with the command and carry no device address,
// although address 1 is passed in.
TEST(SetupFrames, GoldenFramesCrcLowByteFirst) {
  struct Case {
    const char* what;
    Bytes frame;
    const char* hex;
  } cases[] = {
      {"D15 test", WithCrc(TestRequest(kCodeD15, 1)), "01 00 00 20 00"},
      {"D31 test", WithCrc(TestRequest(kCodeD31, 1)), "00 BF 40"},
      {"D31 RUN_SBROS", WithCrc(RunSbrosRequest(kCodeD31, 1)), "65 7F 6B"},
      {"D21 RUN_SBROS", WithCrc(RunSbrosRequest(kCodeD21, 1)), "01 41 00 10 50"},
      {"D27 INIT_DEVICE", WithCrc(InitDeviceRequest(kCodeD27, 1, Target(2, 1, 1, 19200))),
       "01 64 07 02 05 00 4B 00 00 00 CE 97"},
      {"D31 INIT_DEVICE",
       WithCrc(InitDeviceRequest(kCodeD31, 1, Target(1, 0, 0, 115200, 1, ConfigurationFlags(1, 0, 0, 1)))),
       "64 01 00 00 C2 01 00 01 00 09 00 59 A1"},
      {"D35 INIT_DEVICE",
       WithCrc(InitDeviceRequest(kCodeD35, 1, Target(7, 2, 0, 9600, 100, ConfigurationFlags(1, 0, 0, 1)))),
       "01 64 07 02 80 25 00 00 64 00 09 00 BF 88"},
  };
  // The left side is a std::string, so this compares text and not pointers; the name in the
  // message tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(Hex(c.frame), c.hex) << c.what;
  // The other bodies of the table.
  EXPECT_EQ(Hex(TestRequest(kCodeD35, 5)), "05 00");
  // One command has several encodings: 71 00 for D15, 41 00 for D21 and D27, and a bare 65 for D31
  // and D35.
  EXPECT_EQ(Hex(RunSbrosRequest(kCodeD15, 3)), "03 71 00");
  EXPECT_EQ(Hex(RunSbrosRequest(kCodeD27, 3)), "03 41 00");
  EXPECT_EQ(Hex(RunSbrosRequest(kCodeD35, 3)), "03 65");
  // In this layout the third byte equals the number of bytes after it, before the CRC: 06 here, 07
  // for D27. The speed 2400 is 60 09 00, in three bytes where D27 has four and one more zero
  // follows.
  EXPECT_EQ(Hex(InitDeviceRequest(kCodeD21, 2, Target(4, 0, 0, 2400))), "02 64 06 04 00 60 09 00 00");
}

// Indexes 1 and 2 swap on the way to the line: index 1 is code 2 and index 2 is code 1. Passing an
// index where a code is expected would therefore turn even parity into odd without any error.
TEST(SetupFrames, ParityIndexesKeepTheirLineAndShowTheTrueCaption) {
  // index → system code (line parity and P1 code) → caption of the suite's table
  struct Case {
    int index;
    uint8_t code;
    const char* caption;
  } cases[] = {
      {0, 0, "Нет бита четности"}, {1, 2, "Дополнение до четности"}, {2, 1, "Дополнение до нечетности"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParitySystemCode(c.index), c.code);
    EXPECT_EQ(SettingsOf({9600, c.index, 0}).parity, c.code);
    // The line byte is the parity code doubled, with the stop bits index in bit 0. Index 1 with
    // stop index 1 gives 2 * 2 + 1 = 5.
    EXPECT_EQ(LineByte(c.index, 0), c.code * 2);
    EXPECT_EQ(LineByte(c.index, 1), c.code * 2 + 1);
    EXPECT_STREQ(LineParityCaption(c.code), c.caption);
  }
  // A code past the table gives a null pointer, not an empty caption, so a caller has to check
  // before printing it.
  EXPECT_EQ(LineParityCaption(3), nullptr);
  EXPECT_EQ(SettingsOf({9600, 0, 1}).stopBits, platform::kStopTwo);
}

// Length and CRC are judged before the error bit. A frame whose first byte has bit 7 set counts as
// an error answer only if its CRC holds; otherwise it is a bad answer like any other damaged one.
TEST(SetupFrames, AnswerChecks) {
  const Bytes good = WithCrc({0x01, 0x00, 0x00});
  const Bytes error = WithCrc({0x80, 0x01});
  Bytes errorBadCrc = error;
  // Flipping one bit of the last CRC byte leaves the 0x80 in front untouched, so only the checksum
  // can decide this row.
  errorBadCrc.back() ^= 1;
  struct Case {
    Bytes answer;
    int32_t rc;
  } cases[] = {{{}, kRcBadAnswer}, {{0x80}, kRcBadAnswer},  {{0x80, 0x00}, kRcBadAnswer},
               {good, kRcOk},      {error, kRcErrorAnswer}, {errorBadCrc, kRcBadAnswer}};
  for (const auto& c : cases) EXPECT_EQ(CheckAnswer(c.answer), c.rc) << Hex(c.answer);
}

// Gives every test its own registry file, from which COM numbers are resolved, and short waits.
// TearDown runs before the members are destroyed, so the registry path is taken back while env
// still exists.
class SetupLinkPty : public ::testing::Test {
 protected:
  void SetUp() override { platform::RegistryHive::SetCurrentUserPath(env.registryFile()); }
  void TearDown() override { platform::RegistryHive::SetCurrentUserPath({}); }

  testsupport::TempEnvironment env;
  // A silent device costs a test this whole read wait, so 300 ms keeps the timeout rows quick.
  testsupport::ScopedTimeouts timeouts{[](Timeouts& t) {
    t.setupReadMs = 300;
    t.setupPauseMs = 10;
  }};
};

// All rows share one device and one open link. The order matters: each exchange has to work after
// the failure before it, and the last row, without a fault, shows that five faults left nothing
// behind in the link.
TEST_F(SetupLinkPty, AnswersAndFaults) {
  SetupResponder dev({.comNumber = 4, .code = kCodeD15, .address = 1, .line = {9600, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  SetupLink link;
  ASSERT_EQ(link.OpenPort(4, 9600), kRcOk);
  // Opening the port is a separate step from setting its line. The settings must match the
  // responder's, since it does not answer requests sent with another parity.
  ASSERT_EQ(link.InitComPort({9600, 0, 0}), kRcOk);
  Bytes answer;
  // An error answer: 128 from the exchange, found by the test.
  EXPECT_EQ(link.SendRequest(TestRequest(kCodeD15, 1), answer), kRcErrorAnswer);
  // The answer bytes are handed over even when the return code is not kRcOk, so a caller can look
  // at the error frame.
  EXPECT_EQ(Hex(answer), Hex(WithCrc({0x80, 0x01})));
  EXPECT_EQ(link.TestOfConnection(kCodeD15, 1), kRcOk);
  struct Case {
    SetupResponder::Fault fault;
    bool initDevice;
    int32_t rc;
  } cases[] = {
      {SetupResponder::Fault::WrongCrc, false, kRcBadAnswer},  // bit 7 set, CRC wrong: 4
      {SetupResponder::Fault::One, false, kRcBadAnswer},
      {SetupResponder::Fault::Two, false, kRcBadAnswer},
      {SetupResponder::Fault::Silence, false, kRcTimeout},
      {SetupResponder::Fault::EchoOffByOne, true, kRcBadAnswer},
      {SetupResponder::Fault::None, true, kRcOk},
  };
  for (const auto& c : cases) {
    // Replaces the fault of the previous row, so faults do not add up.
    dev.SetFault(c.fault);
    const int32_t rc = c.initDevice ? link.InitDevice(kCodeD15, 1, Target(2, 0, 0, 9600))
                                    : link.SendRequest(TestRequest(kCodeD15, 1), answer);
    EXPECT_EQ(rc, c.rc) << int(c.fault);
  }
  link.ClosePort();
}

// The two sides name parity differently: the responder is given the line code 2, the link the list
// index 1, and both mean even.
TEST_F(SetupLinkPty, TheResponderSeesTwoStopBitsAndTheSpeed) {
  SetupResponder dev(
      {.comNumber = 5, .code = kCodeD27, .address = 3, .line = {14400, 2, platform::kStopTwo}});
  ASSERT_TRUE(dev.Start());
  SetupLink link;
  ASSERT_EQ(link.OpenPort(5, 14400), kRcOk);
  ASSERT_EQ(link.InitComPort({14400, 1, 1}), kRcOk);  // item 1: even parity
  EXPECT_EQ(link.TestOfConnection(kCodeD27, 3), kRcOk);
  const auto heard = dev.HeardRequests();
  // Has to stop the test on failure, because heard[0] is read next.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].line.speed, 14400u);
  EXPECT_EQ(heard[0].line.stopBits, platform::kStopTwo);
  EXPECT_EQ(heard[0].line.parity, platform::kParityEven);
  EXPECT_TRUE(heard[0].matched);
  // The wrong parity is noise to the decoder.
  ASSERT_EQ(link.InitComPort({14400, 2, 1}), kRcOk);
  // A request the device cannot decode gets no answer at all, so the result is a timeout and not a
  // bad answer.
  EXPECT_EQ(link.TestOfConnection(kCodeD27, 3), kRcTimeout);
  link.ClosePort();
}

// Stop is called from another thread while RunWrite is blocked in a read. The test shows that it
// ends the read, makes the procedure report Cancelled and leaves the port closed.
TEST_F(SetupLinkPty, StopEndsTheReadAndThePause) {
  SetupResponder dev(
      {.comNumber = 6, .code = kCodeD31, .address = 1, .line = {115200, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  dev.SetFault(SetupResponder::Fault::Silence);
  // Laid over the 300 ms of the fixture. With the short wait the read could time out by itself,
  // and the end of the procedure would not prove that Stop caused it.
  testsupport::ScopedTimeouts longer([](Timeouts& t) { t.setupReadMs = 60000; });
  SetupLink link;
  WriteJob job;
  job.comNumber = 6;
  job.code = kCodeD31;
  job.presentSpeedIndex = 7;
  // Only the flag is polled across threads; result is a plain object and is read after join, when
  // the worker can no longer write it.
  std::atomic<bool> done{false};
  WriteResult result;
  std::thread worker([&] {
    result = RunWrite(link, job);
    done = true;
  });
  // Once the device has heard a request the procedure is under way, so Stop meets a running
  // exchange and not one that has yet to begin.
  ASSERT_TRUE(testsupport::Eventually([&] { return !dev.HeardRequests().empty(); }));
  link.Stop();
  ASSERT_TRUE(testsupport::Eventually([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result.outcome, WriteOutcome::Cancelled);
  EXPECT_EQ(result.lastCode, kRcAborted);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.Pause(10000));  // stopped: returns at once
}

// A write only stores the new parameters in the device, which keeps its old line and address until
// a reboot. The reboot must therefore be sent at 9600 to address 1, not at the 38400 and address 5
// just written.
TEST_F(SetupLinkPty, RebootReopensWithThePresentLineAndAppliesThePendingParameters) {
  SetupResponder dev({.comNumber = 7, .code = kCodeD35, .address = 1, .line = {9600, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  SetupLink link;
  WriteJob job;
  job.comNumber = 7;
  job.code = kCodeD35;
  job.presentSpeedIndex = 2;
  job.target = Target(5, 2, 0, 38400);
  const WriteResult r = RunWrite(link, job);
  ASSERT_EQ(r.outcome, WriteOutcome::Success);
  // RunWrite closes the port on success too, so RunReboot has to open it again itself.
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(dev.Pending());
  EXPECT_EQ(RunReboot(link, 7, kCodeD35, 1, {9600, 0, 0}), kRcOk);
  // The responder counts on its own side, so the count is waited for instead of read once. The
  // line and address are checked only after that.
  ASSERT_TRUE(testsupport::Eventually([&] { return dev.RebootsReceived() == 1; }));
  // Parity index 2 of the target comes out as odd, the swap of the index table seen from the
  // device's end.
  EXPECT_EQ(dev.CurrentLine(), (SetupResponder::Line{38400, platform::kParityOdd, platform::kStopOne}));
  EXPECT_EQ(dev.Address(), 5);
}

// The names stand for the numbers the boxes and the log lines show; they never change one.
static_assert(kRcOk == 0 && kRcAborted == 1 && kRcNoPort == 1 && kRcIoError == 3 && kRcBadAnswer == 4 &&
              kRcTimeout == 8 && kRcErrorAnswer == 128 && kRcBadSettings == -1);

TEST_F(SetupLinkPty, APortThatCannotBeOpenedEndsEveryProcedureWithNoPort) {
  // COM12 is in no port list of this registry.
  SetupLink link;
  EXPECT_EQ(link.OpenPort(12, 9600), kRcNoPort);
  WriteJob job;
  job.comNumber = 12;
  const WriteResult r = RunWrite(link, job);
  // kRcNoPort and kRcAborted are both 1, so the code alone cannot tell a missing port from a
  // cancelled run; the outcome can.
  EXPECT_EQ(r.outcome, WriteOutcome::OpenFailed);
  EXPECT_EQ(r.lastCode, kRcNoPort);
  EXPECT_EQ(RunReboot(link, 12, kCodeD15, 1, {9600, 0, 0}), kRcNoPort);
  EXPECT_FALSE(link.IsOpen());
}

// The device answers at 57600 but spoils the echo of the write. Such a failure ends the search at
// once: the count stays at two tries and no further speed is attempted.
TEST_F(SetupLinkPty, AFailedInitDeviceEndsTheSearchWithThePortClosed) {
  SetupResponder dev(
      {.comNumber = 8, .code = kCodeD15, .address = 1, .line = {57600, 0, platform::kStopOne}});
  ASSERT_TRUE(dev.Start());
  dev.SetFault(SetupResponder::Fault::EchoOffByOne);
  SetupLink link;
  WriteJob job;
  job.comNumber = 8;
  job.autoSpeed = true;
  // Starts outside the index range, so a callback that is never called cannot pass for a found
  // speed.
  int found = -1;
  const WriteResult r = RunWrite(link, job, [&](int index) { found = index; });
  EXPECT_EQ(r.outcome, WriteOutcome::Failed);
  EXPECT_EQ(r.tries, 2);
  EXPECT_EQ(found, 6);
  // The code is that of the failed write, not the timeout of a speed that got no answer.
  EXPECT_EQ(r.lastCode, kRcBadAnswer);
  EXPECT_FALSE(link.IsOpen());
}

}  // namespace
