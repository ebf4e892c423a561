// Golden bytes of the current-generation MODBUS units, little-endian (USB and RS-232 links) and with
// the words swapped (big-endian MODBUS links), and the length checks of the answer readers.
#include "decoders/q7/q7_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ret_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the unit into a vector, so that it compares directly with the expected bytes and a
// mismatch is printed byte by byte.
Bytes Of(const q7::Pdu& pdu) {
  return Bytes(pdu.view().begin(), pdu.view().end());
}

// One unit built in both word orders from the same arguments. The expected bytes are written out
// by hand instead of being derived from each other, so a mistake in the swapping cannot cancel
// itself out.
struct GoldenCase {
  std::string name;
  std::function<q7::Pdu(bool swap)> build;
  Bytes little;
  Bytes swapped;
};

TEST(Q7Requests, GoldenFramesInBothWordOrders) {
  ServiceInfoBytes info{};
  // Gives the bytes 1 to 60, all different and none zero, so a lost, shifted or repeated byte in
  // the EEPROM unit shows up.
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i + 1);
  Bytes eeprom = {65};
  eeprom.insert(eeprom.end(), info.begin(), info.end());

  // Swapping exchanges the two bytes inside each 16-bit word; function codes and byte counts are
  // single bytes and stay put. The 32-bit 0xA1B2C3D4 therefore goes out as D4 C3 B2 A1 or C3 D4 A1
  // B2, low word first both times. Builders that take no swap flag must give the same bytes in
  // both columns, and the file record read is one of them.
  const std::vector<GoldenCase> cases = {
      {"read holding",
       [](bool s) { return q7::ReadHoldingRegistersPdu(0x0003, 2, s); },
       {0x03, 0x03, 0x00, 0x02, 0x00},
       {0x03, 0x00, 0x03, 0x00, 0x02}},
      {"read input",
       [](bool s) { return q7::ReadInputRegistersPdu(0x0106, 11, s); },
       {0x04, 0x06, 0x01, 0x0B, 0x00},
       {0x04, 0x01, 0x06, 0x00, 0x0B}},
      {"coil on",
       [](bool s) { return q7::ForceSingleCoilPdu(1, true, s); },
       {0x05, 0x01, 0x00, 0x00, 0xFF},
       {0x05, 0x00, 0x01, 0xFF, 0x00}},
      {"coil off",
       [](bool s) { return q7::ForceSingleCoilPdu(5, false, s); },
       {0x05, 0x05, 0x00, 0x00, 0x00},
       {0x05, 0x00, 0x05, 0x00, 0x00}},
      {"preset single",
       [](bool s) { return q7::PresetSingleRegisterPdu(22, 0x1234, s); },
       {0x06, 0x16, 0x00, 0x34, 0x12},
       {0x06, 0x00, 0x16, 0x12, 0x34}},
      {"preset multiple",
       [](bool s) { return q7::PresetMultipleRegistersPdu(1, 0x0102, 0x0304, s); },
       {0x10, 0x01, 0x00, 0x02, 0x00, 0x04, 0x02, 0x01, 0x04, 0x03},
       {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x01, 0x02, 0x03, 0x04}},
      {"report slave id", [](bool) { return q7::ReportSlaveIdPdu(); }, {0x11}, {0x11}},
      {"read file record",
       [](bool) { return q7::ReadFileRecordPdu(3, 2); },
       {0x14, 0x07, 0x06, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00},
       {0x14, 0x07, 0x06, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {"write file record",
       [](bool s) { return q7::WriteFileRecordPdu(0xA1B2C3D4, 0x00005566, s); },
       {0x15, 0x0D, 0x06, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0xD4, 0xC3, 0xB2, 0xA1, 0x66, 0x55},
       {0x15, 0x0D, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0xC3, 0xD4, 0xA1, 0xB2, 0x55, 0x66}},
      {"restart", [](bool) { return q7::RestartPdu(); }, {101}, {101}},
      {"write eeprom", [&](bool) { return q7::WriteTransducerEepromPdu(info); }, eeprom, eeprom},
  };
  for (const GoldenCase& c : cases) {
    EXPECT_EQ(Of(c.build(false)), c.little) << c.name;
    EXPECT_EQ(Of(c.build(true)), c.swapped) << c.name;
  }
}

TEST(Q7Requests, RegisterMapsOfTheLineage) {
  const q7::RegisterTable h = q7::Q7HoldingRegisters();
  const q7::RegisterTable in = q7::Q7InputRegisters();
  // Pairs of table index and register address, which are not the same thing: holding indexes 1 to
  // 7 lie one above their address, while 22 maps to itself.
  const std::vector<std::pair<int, uint16_t>> holding = {{1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                         {5, 4}, {6, 5}, {7, 6}, {22, 22}};
  // Indexes 4 and 5 share address 2, so an address does not lead back to a single index. Index 11
  // gives 17, the address the start sequence reads the firmware version from.
  const std::vector<std::pair<int, uint16_t>> input = {{1, 0}, {3, 1}, {4, 2},  {5, 2},   {6, 3},   {7, 4},
                                                       {8, 5}, {9, 6}, {10, 7}, {11, 17}, {14, 22}, {15, 24}};
  for (auto [index, address] : holding)
    EXPECT_EQ(h[static_cast<size_t>(index)], address) << "holding " << index;
  for (auto [index, address] : input) EXPECT_EQ(in[static_cast<size_t>(index)], address) << "input " << index;
  // Unmapped entries read 0, but so does index 1, whose address really is 0. A zero in the table
  // therefore does not by itself mean that a register is absent.
  EXPECT_EQ(h[8], 0);
  EXPECT_EQ(in[2], 0);
}

TEST(Q7Requests, RegisterAnswersAreLengthChecked) {
  struct Case {
    std::string name;
    Bytes answer;
    uint16_t count;
    bool swap;
    int32_t rc;
    std::vector<uint16_t> words;
  };
  // An answer is a function code, a byte count and two bytes per word, so two words need 6 bytes.
  // Five bytes fail, and so do six whose count says 2 instead of 4. Bytes beyond the need are
  // accepted. Both 0x03 and 0x04 appear in good answers, since the reader is not told which
  // function was asked.
  const std::vector<Case> cases = {
      {"two words little-endian",
       {0x03, 0x04, 0x34, 0x12, 0x78, 0x56},
       2,
       false,
       RET_CODE_OK,
       {0x1234, 0x5678}},
      {"two words swapped", {0x03, 0x04, 0x12, 0x34, 0x56, 0x78}, 2, true, RET_CODE_OK, {0x1234, 0x5678}},
      {"extra bytes ignored", {0x04, 0x02, 0x01, 0x00, 0xEE}, 1, false, RET_CODE_OK, {0x0001}},
      {"empty", {}, 1, false, RET_CODE_DATA_DISTORSION, {}},
      {"head only", {0x03}, 1, false, RET_CODE_DATA_DISTORSION, {}},
      {"one byte short", {0x03, 0x04, 0x34, 0x12, 0x78}, 2, false, RET_CODE_DATA_DISTORSION, {}},
      {"byte count too small", {0x03, 0x02, 0x34, 0x12, 0x78, 0x56}, 2, false, RET_CODE_DATA_DISTORSION, {}},
  };
  for (const Case& c : cases) {
    // The filler differs from every expected word, so a slot the reader failed to write is
    // noticed.
    std::vector<uint16_t> out(c.count, 0xDEAD);
    EXPECT_EQ(q7::ParseRegistersAnswer(c.answer, c.count, c.swap, out), c.rc) << c.name;
    if (c.rc == RET_CODE_OK) {
      EXPECT_EQ(out, c.words) << c.name;
    }
  }
  // The answer itself is whole here; only the room for one word instead of two can cause the
  // refusal.
  std::vector<uint16_t> tooSmall(1);
  EXPECT_EQ(q7::ParseRegistersAnswer(Bytes{0x03, 0x04, 1, 2, 3, 4}, 2, false, tooSmall),
            RET_CODE_DATA_DISTORSION);
}

// The answer to REPORT_SLAVE_ID is [17][60 bytes]: no checksum on the own Ethernet framing, so a
// peer's 61 bytes are taken only with the right function code and all 60 bytes behind it.
TEST(Q7Requests, ServiceInformationAnswerCorruptInputs) {
  // Each payload byte holds its own position, so a correct copy starts with 1 and ends with 60,
  // and a copy that took the function code along would start with 17.
  Bytes full(61);
  full[0] = 17;
  for (size_t i = 1; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i);
  // Works on a fresh copy each time, so no row of the table inherits the damage done for another.
  auto with = [&full](std::function<void(Bytes&)> change) {
    Bytes b = full;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes answer;
    int32_t rc;
  };
  // The register and file record rows keep the full 61 bytes and a plausible count of 59, leaving
  // the function code as the only thing to reject them by. 0x91 is 0x11 with the exception bit
  // 0x80 set, so it must not pass for 17 either.
  const Case cases[] = {
      {"the answer", full, RET_CODE_OK},
      {"padded to a 63-byte report", with([](Bytes& b) { b.resize(63, 0); }), RET_CODE_OK},
      {"empty", {}, RET_CODE_DATA_DISTORSION},
      {"function code only", {17}, RET_CODE_DATA_DISTORSION},
      {"one byte short", with([](Bytes& b) { b.pop_back(); }), RET_CODE_DATA_DISTORSION},
      {"61 bytes of a register answer", with([](Bytes& b) { b[0] = 3, b[1] = 59; }),
       RET_CODE_DATA_DISTORSION},
      {"61 bytes of a file record answer", with([](Bytes& b) { b[0] = 20, b[1] = 59; }),
       RET_CODE_DATA_DISTORSION},
      {"an exception answer to it, padded", with([](Bytes& b) { b[0] = 0x91, b[1] = 6; }),
       RET_CODE_DATA_DISTORSION},
      {"zeros", Bytes(61, 0), RET_CODE_DATA_DISTORSION},
  };
  for (const Case& c : cases) {
    ServiceInfoBytes info{};
    // A marker that no accepted answer puts into info[0], so the check on rejected rows can tell
    // an untouched buffer from one written before the refusal.
    info.fill(0xEE);
    EXPECT_EQ(q7::ParseServiceInfoAnswer(c.answer, info), c.rc) << c.name;
    if (c.rc == RET_CODE_OK) {
      EXPECT_EQ(info[0], 1) << c.name;
      EXPECT_EQ(info[59], 60) << c.name;
    } else {
      EXPECT_EQ(info[0], 0xEE) << c.name << ": nothing taken";
    }
  }
  EXPECT_EQ(q7::ExceptionCode(Bytes{0x91, 6}), 6);
  // With the code byte cut off the result is 0 rather than a read past the end.
  EXPECT_EQ(q7::ExceptionCode(Bytes{0x91}), 0);
}

}  // namespace
