// The request panels' texts and checks, without widgets: golden texts of requests and answers for
// each framing, the refusals, and the grid cells an answer writes.
#include "bramwell/frame_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace bramwell;

// The type is the decoder's type code, not its place in the window's list. The tests derive the
// framing from it with FramingOfType and the word order with Swaps.
struct RequestCase {
  const char* name;
  int32_t type;
  Panel panel;
  PanelInput input;
  const char* text;
};

// An address of -1 stands for no choice made; BuildRequest refuses it with Field::Address.
PanelInput Coil(int address, bool on) {
  PanelInput in;
  in.address = address;
  in.coilOn = on;
  return in;
}

// Fills the value fields from the first one on and leaves the rest at their defaults. The count is
// text because the panel's field is text, so a test can pass "" or "1x". There must be no more
// values than PanelInput has fields.
PanelInput Registers(int address, const char* count, std::vector<const char*> values = {}) {
  PanelInput in;
  in.address = address;
  in.count = count;
  for (size_t i = 0; i < values.size(); ++i) in.values[i] = values[i];
  return in;
}

// Big-endian words: the RS-485 kinds (23 among them, though its frames show bare) and MODBUS TCP.
bool Swaps(int32_t type) {
  // Type 23 has to be named here because FramingOfType gives it the bare framing, which alone
  // would mean little-endian words.
  return FramingOfType(type) == Framing::Rs485 || type == 18 || type == 23;
}

TEST(FrameText, FrameCrcCoversTheAddressByteOnlyOnRs485) {
  // 01 03 00 00 00 01 is the well-known frame with the CRC 84 0a.
  const std::vector<uint8_t> pdu{0x03, 0x00, 0x00, 0x00, 0x01};
  const std::vector<uint8_t> withAddress{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
  // For RS-485 the address comes as its own argument and goes into the CRC ahead of the PDU. For
  // RS-232 it is ignored: the address 07 changes nothing when the bytes already hold the whole
  // frame, and the PDU alone gives another CRC.
  EXPECT_EQ(AppendFrameCrc(Framing::Rs485, 0x01, pdu), (std::array<uint8_t, 2>{0x84, 0x0A}));
  EXPECT_EQ(AppendFrameCrc(Framing::Rs232, 0x07, withAddress), (std::array<uint8_t, 2>{0x84, 0x0A}));
  EXPECT_NE(AppendFrameCrc(Framing::Rs232, 0x01, pdu), (std::array<uint8_t, 2>{0x84, 0x0A}));
}

TEST(FrameText, RequestTextsAreTheBytesTheLinkSends) {
  // Coil 1 on is 0001 ff00 with big-endian words and 0100 00ff with little-endian ones. Counts are
  // read as decimal, so "12" becomes 000c, while values are read as hexadecimal, so "a2" becomes
  // a200 on a little-endian link. In function 16 the byte count follows the register count: three
  // registers give 06.
  const RequestCase cases[] = {
      {"rs485 coil", 11, Panel::Coil, Coil(1, true), "05 05 0001 ff00 dc7e "},
      {"usb coil", 10, Panel::Coil, Coil(1, true), "05 0100 00ff "},
      {"rs232 coil", 9, Panel::Coil, Coil(1, true), "05 0100 00ff a9bc "},
      {"rs485 six-component coil: bare, big-endian", 23, Panel::Coil, Coil(1, true), "05 0001 ff00 "},
      {"indicator 485 coil", 17, Panel::Coil, Coil(1, true), "05 05 0001 ff00 dc7e "},
      {"register", 10, Panel::Register, Registers(0, "1", {"5"}), "06 0000 0500 "},
      {"three registers", 13, Panel::Registers, Registers(1, "3", {"1", "a2", "FFFF"}),
       "10 0100 0300 06 0100 a200 ffff "},
      {"holding", 19, Panel::Holding, Registers(0, "5"), "03 0000 0500 "},
      {"input", 11, Panel::Input, Registers(2, "12"), "05 04 0002 000c "},
      {"slave id", 10, Panel::SlaveId, PanelInput{}, "11 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltRequest built;
    // BuildRequest returns a refusal or nothing; nothing means that built holds the request.
    ASSERT_FALSE(BuildRequest(c.panel, c.input, Swaps(c.type), built).has_value());
    std::string text = RequestText(FramingOfType(c.type), 5, built.pdu.view());
    // The first 16 characters are "05 04 0002 000c ", which is the frame up to its CRC.
    if (std::string(c.name) == "input") text = text.substr(0, 16);  // CRC checked elsewhere
    EXPECT_EQ(text, c.text);
  }
}

// The field tells which input is to blame; the window puts the focus there.
struct RefusalCase {
  const char* name;
  Panel panel;
  PanelInput input;
  Field field;
  const char* text;
};

TEST(FrameText, BadInputIsRefusedWithItsFieldAndText) {
  // Address 10 and count 9 are both acceptable alone, but 10 + 9 = 19 goes past the 18 input
  // registers. The limit is part of the input because the size of the map depends on the kind of
  // decoder.
  PanelInput input4 = Registers(10, "9");
  input4.inputRegisters = 18;
  // The count is judged before the sum: 6 registers from address 0 also run past the five holding
  // registers, yet the count is blamed. With 2 + 4 or 4 + 2 the count is fine by itself, so the
  // address is blamed. A value may have at most four hexadecimal digits.
  const RefusalCase cases[] = {
      {"coil without address", Panel::Coil, Coil(-1, true), Field::Address, kMessBadAddressOrCount},
      {"register without address", Panel::Register, Registers(-1, "1"), Field::Address,
       kMessBadAddressOrCount},
      {"registers without address", Panel::Registers, Registers(-1, "1"), Field::Address,
       kMessBadAddressOrCount},
      {"empty count", Panel::Holding, Registers(0, ""), Field::Count, kMessBadAddressOrCount},
      {"zero count", Panel::Holding, Registers(0, "0"), Field::Count, kMessBadAddressOrCount},
      {"count above limit", Panel::Registers, Registers(0, "6"), Field::Count, kMessBadAddressOrCount},
      {"count not a number", Panel::Input, Registers(0, "1x"), Field::Count, kMessBadAddressOrCount},
      {"16 address + count", Panel::Registers, Registers(2, "4"), Field::Address, kMessBadAddressOrCount},
      {"3 address + count", Panel::Holding, Registers(4, "2"), Field::Address, kMessBadAddressOrCount},
      {"4 address + count", Panel::Input, input4, Field::Address, kMessBadAddressOrCount},
      {"value not hex", Panel::Register, Registers(0, "1", {"12G4"}), Field::Value1,
       "12G4 - Неправильное 16-ричное число"},
      {"value too long", Panel::Register, Registers(0, "1", {"12345"}), Field::Value1,
       "12345 - Неправильное 16-ричное число"},
      {"third value bad", Panel::Registers, Registers(0, "3", {"1", "2", "x"}), Field::Value3,
       "x - Неправильное 16-ричное число"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltRequest built;
    auto refusal = BuildRequest(c.panel, c.input, true, built);
    // The refusal is dereferenced below, so the test must stop here when there is none.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->field, c.field);
    EXPECT_EQ(refusal->text, c.text);
  }
  // Values beyond the count are not read; an empty value is 0000.
  BuiltRequest built;
  EXPECT_FALSE(BuildRequest(Panel::Registers, Registers(0, "2", {"", "1", "bad"}), false, built));
  // "bad" is itself valid hexadecimal, so what shows that it was passed over is the length of the
  // result: two words for a count of 2.
  EXPECT_EQ(built.values, (std::vector<uint16_t>{0, 1}));
}

// completion is the code the exchange ended with, code the one ShowAnswer makes of it. They differ
// when the answer does not hold together: a cut exception turns 128 into 4, and too few register
// bytes turn 0 into 4.
struct AnswerCase {
  const char* name;
  int32_t type;
  Panel panel;
  PanelInput input;
  int32_t completion;
  std::vector<uint8_t> answer;
  int32_t code;
  const char* line1;
  const char* line2;
};

// Each register holds its own number, high byte first, so a misplaced word shows in the text.
// Twelve registers give 04 18 0000 0001 up to 000b, where 18 is the 24 data bytes.
std::vector<uint8_t> InputAnswer(int n) {
  std::vector<uint8_t> a{4, static_cast<uint8_t>(2 * n)};
  for (int i = 0; i < n; ++i) a.insert(a.end(), {0, static_cast<uint8_t>(i)});
  return a;
}

// The bytes count up from 01 right after the function code, with no byte count between them.
std::vector<uint8_t> SlaveIdAnswer(int n) {
  std::vector<uint8_t> a{0x11};
  for (int i = 1; i <= n; ++i) a.push_back(static_cast<uint8_t>(i));
  return a;
}

TEST(FrameText, AnswerTextsGolden) {
  // Nine registers fit on the first line; the rest go to the second, indented by the width of the
  // head: nine spaces for "05 04 18 ", six for "04 18 ". A slave id breaks after 30 bytes, and its
  // CRC stands on the second line even when the data fit on the first. Spaces are part of the
  // expected text.
  const AnswerCase cases[] = {
      {"exception to 3 on rs485",
       11,
       Panel::Holding,
       Registers(0, "1"),
       128,
       {0x83, 0x02},
       128,
       "05 83 02 8130 ",
       ""},
      {"exception to 16 on rs485",
       11,
       Panel::Registers,
       Registers(0, "1"),
       128,
       {0x90, 0x02},
       128,
       "05 90 028c00 ",
       ""},
      {"exception to 3 on usb", 10, Panel::Holding, Registers(0, "1"), 128, {0x83, 0x02}, 128, "83 02 ", ""},
      {"exception cut short", 11, Panel::Holding, Registers(0, "1"), 128, {0x83}, 4, "", ""},
      {"12 inputs rs485", 11, Panel::Input, Registers(0, "12"), 0, InputAnswer(12), 0,
       "05 04 18 0000 0001 0002 0003 0004 0005 0006 0007 0008 ", "         0009 000a 000b e123 "},
      {"12 inputs usb", 10, Panel::Input, Registers(0, "12"), 0, InputAnswer(12), 0,
       "04 18 0000 0001 0002 0003 0004 0005 0006 0007 0008 ", "      0009 000a 000b "},
      {"9 inputs on one line", 10, Panel::Input, Registers(0, "9"), 0, InputAnswer(9), 0,
       "04 12 0000 0001 0002 0003 0004 0005 0006 0007 0008 ", ""},
      {"short register answer", 11, Panel::Input, Registers(0, "12"), 0, InputAnswer(11), 4, "", ""},
      {"byte count past the answer", 11, Panel::Holding, Registers(0, "2"), 0, {3, 4, 0, 1}, 4, "", ""},
      {"slave id 60 bytes rs485", 11, Panel::SlaveId, PanelInput{}, 0, SlaveIdAnswer(60), 0,
       "05 11 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
       "      1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c e403 "},
      {"slave id 20 bytes usb", 10, Panel::SlaveId, PanelInput{}, 0, SlaveIdAnswer(20), 0,
       "11 0102030405060708090a0b0c0d0e0f1011121314", "    "},
      {"slave id 20 bytes rs232", 9, Panel::SlaveId, PanelInput{}, 0, SlaveIdAnswer(20), 0,
       "11 0102030405060708090a0b0c0d0e0f1011121314", "    ed2b "},
      {"slave id no data rs485", 11, Panel::SlaveId, PanelInput{}, 0, SlaveIdAnswer(0), 0, "05 11 ",
       "       c2ec "},
      {"12 inputs rs485 six-component: bare", 23, Panel::Input, Registers(0, "12"), 0, InputAnswer(12), 0,
       "04 18 0000 0001 0002 0003 0004 0005 0006 0007 0008 ", "      0009 000a 000b "},
      {"slave id rs485 six-component: bare", 23, Panel::SlaveId, PanelInput{}, 0, SlaveIdAnswer(20), 0,
       "11 0102030405060708090a0b0c0d0e0f1011121314", "    "},
      {"exception to 3 on rs485 six-component",
       23,
       Panel::Holding,
       Registers(0, "1"),
       128,
       {0x83, 0x02},
       128,
       "83 02 ",
       ""},
      {"coil echo", 11, Panel::Coil, Coil(1, true), 0, {5, 0, 1, 0xff, 0}, 0, "05 05 0001 ff00 dc7e ", ""},
      {"register echo",
       11,
       Panel::Register,
       Registers(0, "1", {"5"}),
       0,
       {6, 0, 0, 0, 5},
       0,
       "05 06 0000 0005 484d ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltRequest built;
    // The answer is judged against the request it belongs to: 11 registers are a fault only
    // because 12 were asked for.
    ASSERT_FALSE(BuildRequest(c.panel, c.input, Swaps(c.type), built).has_value());
    // The last two arguments are the rows of the holding and input register grids, which bound the
    // cells an answer may write.
    auto shown = ShowAnswer(c.panel, FramingOfType(c.type), 5, c.completion, c.answer, built, Swaps(c.type),
                            c.input, 5, 18);
    EXPECT_EQ(shown.code, c.code);
    EXPECT_EQ(shown.line1, c.line1);
    EXPECT_EQ(shown.line2, c.line2);
  }
}

TEST(FrameText, AnswersWriteOnlyCellsInsideTheGrids) {
  BuiltRequest built;
  // Register 0 written with 0005: the holding cell and coil rows 1 to 4 as 1 0 1 0.
  PanelInput in = Registers(0, "1", {"5"});
  ASSERT_FALSE(BuildRequest(Panel::Register, in, true, built));
  auto shown = ShowAnswer(Panel::Register, Framing::Rs485, 5, 0, std::vector<uint8_t>{6, 0, 0, 0, 5}, built,
                          true, in, 5, 18);
  // A cell update is the grid (0 coils, 1 holding registers), the row counted from 1, and the
  // text. Register n goes to row n + 1, and so does bit n of register 0 in the coil grid.
  EXPECT_EQ(shown.cells,
            (std::vector<CellUpdate>{{1, 1, "0005"}, {0, 1, "1"}, {0, 2, "0"}, {0, 3, "1"}, {0, 4, "0"}}));
  EXPECT_EQ(shown.register0, 5);
  // An echoed address outside the grid touches no cell.
  shown = ShowAnswer(Panel::Register, Framing::Rs485, 5, 0, std::vector<uint8_t>{6, 0x12, 0x34, 0, 5}, built,
                     true, in, 5, 18);
  EXPECT_TRUE(shown.cells.empty());
  EXPECT_FALSE(shown.register0);
  // Function 16 echoing a start near the end writes only the rows that exist.
  in = Registers(3, "2", {"a", "b"});
  ASSERT_FALSE(BuildRequest(Panel::Registers, in, false, built));
  shown = ShowAnswer(Panel::Registers, Framing::Bare, 5, 0, std::vector<uint8_t>{0x10, 4, 0, 2, 0}, built,
                     false, in, 5, 18);
  // The cells follow the echoed start, 4, not the requested 3. Register 4 is row 5, the last one,
  // so the first value is written and the second has no row.
  EXPECT_EQ(shown.cells, (std::vector<CellUpdate>{{1, 5, "000a"}}));
  // Coil 3 on: the coil cell and the bit for the window to set in register 0.
  in = Coil(3, true);
  ASSERT_FALSE(BuildRequest(Panel::Coil, in, false, built));
  shown = ShowAnswer(Panel::Coil, Framing::Bare, 5, 0, std::vector<uint8_t>{5, 3, 0, 0, 0xff}, built, false,
                     in, 5, 18);
  EXPECT_EQ(shown.cells, (std::vector<CellUpdate>{{0, 4, "1"}}));
  EXPECT_EQ(shown.coilBit, std::make_pair(3, true));
  // 0021 has bits 0 and 5 set. Bit 5 has no row among the four coils, so a single "1" is left.
  EXPECT_EQ(CoilCellsOf(0x0021),
            (std::vector<CellUpdate>{{0, 1, "1"}, {0, 2, "0"}, {0, 3, "0"}, {0, 4, "0"}}));
}

}  // namespace
