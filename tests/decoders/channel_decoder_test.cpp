// CreateChannelDecoder: the plan of every type code (class, own arguments, averaging factor, port
// settings, USB manager, MODBUS address), the DecoderParams it fills, and what is built.
#include "decoders/channel_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoders/decoder_codes.h"

namespace {

// A channel whose values are all distinct, so each argument shows where it came from.
ChannelDecoderSource Source(int type) {
  ChannelDecoderSource s;
  // Type codes in these tests go up to 200, so the narrowing cast keeps their value.
  s.DecoderType = static_cast<uint8_t>(type);
  s.TransducerID = {0x12, 0x34, 0x56, 0, 0, 0, 0};
  s.DatchikIdText = "123456";
  // The six factors differ by one, so the number in a plan names its source. For example, 102 can
  // only be AveragingFactorUsb_D24 and 105 only AveragingFactorCom_D21.
  s.AveragingFactorModbus = 101;
  s.AveragingFactorUsb_D24 = 102;
  s.AveragingFactor_Simulator = 103;
  s.AveragingFactorEthernet = 104;
  s.AveragingFactorCom_D21 = 105;
  s.AveragingFactorUsb_D38 = 106;
  // It must not be 1, because some plans put address 1 in place of the channel's own and "addr1"
  // has to be distinguishable from "addr5".
  s.ModbusDeviceAddress = 5;
  s.ComPortNumber = 7;
  // Differs from ModbusLine below in speed, parity and stop bits, so "57600/2/2" means the
  // channel's own port and "19200/1/0" the shared MODBUS line.
  s.ChannelPort = ComPortSettings{57600, 8, 2, 2};
  s.ServerChannelNumber = 3;
  s.ServerBasePortNumber = 5000;
  s.ServerAddress = "10.0.0.9";
  // Describe prints the three CAN values in decimal: 0x123 and 0x7FF appear as 291 and 2047 in
  // "can291/2047/500000".
  s.MessageID = 0x123;
  s.AcceptanceFilter = 0x7FF;
  s.CANBaudRate = 500000;
  s.ModbusComPortNumber = 2;
  s.ModbusLine = ComPortSettings{19200, 8, 1, 0};
  // Goes into DecoderParams, while ServerBasePortNumber (5000) goes into the decoder's own
  // arguments. Different values reveal a mix-up.
  s.MainServerPortNumber = 6000;
  s.EthernetProtocolType = 1;
  // With 0, types 24 and 25 are planned as MODBUS indicators. The virtual COM test sets it to 1.
  s.VComProtocolType = 0;
  return s;
}

// One expected plan. When className is nullptr the other columns are not compared.
struct Row {
  int type;
  const char* className;  // nullptr: no decoder
  const char* args;       // which arguments: see Describe
  uint16_t factor;
  bool usb;
};

// The arguments of a plan, as a short text.
std::string Describe(const DecoderConstructionArgs& a) {
  // Only values that differ from the defaults are printed, so an argument filled by mistake
  // appears as extra text and fails the comparison. DataBits is not printed; the plan test checks
  // it separately.
  const ComPortSettings& p = a.PortSettings;
  std::string s;
  if (a.ModbusDeviceAddress != 0) s += "addr" + std::to_string(a.ModbusDeviceAddress) + " ";
  if (a.ComPortNumber != 0) s += "com" + std::to_string(a.ComPortNumber) + " ";
  // The speed is compared with a default-constructed ComPortSettings, so a plan that leaves the
  // port alone prints nothing, while 921000 with zero parity and stop bits still appears.
  if (p.Speed != ComPortSettings{}.Speed || p.Parity != 0 || p.StopBits != 0)
    s += std::to_string(p.Speed) + "/" + std::to_string(p.Parity) + "/" + std::to_string(p.StopBits) + " ";
  if (a.ServerChannelNumber != 0) s += "ch" + std::to_string(a.ServerChannelNumber) + " ";
  if (a.ServerBasePortNumber != 0) s += "port" + std::to_string(a.ServerBasePortNumber) + " ";
  if (!a.ServerAddress.empty()) s += a.ServerAddress + " ";
  if (!a.TransducerText.empty()) s += "id" + a.TransducerText + " ";
  if (a.MessageID != 0 || a.AcceptanceFilter != 0 || a.CANBaudRate != 0)
    s += "can" + std::to_string(a.MessageID) + "/" + std::to_string(a.AcceptanceFilter) + "/" +
         std::to_string(a.CANBaudRate) + " ";
  // Each part ends with a space, so the last one is dropped. The check is needed because pop_back
  // on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(ChannelDecoder, PlanOfEveryTypeCode) {
  const Row rows[] = {
      {0, "TDecoderD14", "", 102, true},
      {1, "TDecoderD15", "addr5 com7 57600/2/2", 101, false},
      {2, "TDecoderCOM", "com7", 1, false},
      {3, "TDecoderREMOTE", "ch3 port5000 10.0.0.9", 1, false},
      {4, "TDecoderSIMULATOR", "", 103, false},
      {5, "TDecoderETHERNET", "port5000 10.0.0.9", 104, false},
      {6, "TDecoderD24", "", 102, true},
      {7, "TDecoderD27", "addr5 com2 19200/1/0", 101, false},
      {8, "TDecoderD21", "addr1 com7 57600/2/2", 105, false},
      {9, "TDecoderD31", "addr1 com7 57600/2/2", 105, false},
      {10, "TDecoderD34", "", 102, true},
      {11, "TDecoderD35", "addr5 com2 19200/1/0", 101, false},
      {12, nullptr, "", 0, false},
      {13, "TDecoderD38V2", "", 106, true},
      {14, "TDecoderSIMULATOR6", "", 103, false},
      {15, "TIndicatorUSB", "", 102, true},
      {16, "TIndicator232", "addr1 com7 57600/2/2", 105, false},
      {17, "TIndicator485", "addr5 com2 19200/1/0", 101, false},
      {18, "TIndicatorETH", "port5000 10.0.0.9", 104, false},
      {19, "TIndicatorS73_CAN", "com7 can291/2047/500000", 105, false},
      {20, "TIndicatorS73_USB", "", 106, true},
      {21, "TTransducerS66WG", "port5000 id123456", 104, false},
      {22, "TIndicatorD31_CAN", "com7 can291/2047/500000", 105, false},
      {23, "TIndicator485_6", "addr5 com2 19200/1/0", 101, false},
      {24, "TIndicator485", "addr5 com7 921000/0/0", 101, false},
      {25, "TIndicator485_6", "addr5 com7 921000/0/0", 101, false},
      {26, "TDecoderD38_ETH", "port5000 10.0.0.9", 104, false},
      {27, nullptr, "", 0, false},
  };
  for (const Row& r : rows) {
    // Names the type code in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(r.type);
    const ChannelDecoderPlan plan = PlanChannelDecoder(Source(r.type));
    if (r.className == nullptr) {
      EXPECT_EQ(plan.info, nullptr);
      continue;
    }
    // The next line dereferences info, so a missing plan has to end the test here.
    ASSERT_NE(plan.info, nullptr);
    EXPECT_STREQ(plan.info->className, r.className);
    EXPECT_EQ(Describe(plan.args), r.args);
    EXPECT_EQ(plan.AveragingFactor, r.factor);
    EXPECT_EQ(plan.usbManager, r.usb);
    // For these three types the channel's address 5 is replaced by 1, which the args column shows
    // as "addr1".
    EXPECT_EQ(plan.modbusAddressSetToOne, r.type == 8 || r.type == 9 || r.type == 16);
    // Holds for plans without a serial port too, so the default settings must also carry 8 data
    // bits.
    EXPECT_EQ(plan.args.PortSettings.DataBits, 8);
  }
}

TEST(ChannelDecoder, VirtualComProtocolChoosesTheVirtualComClasses) {
  struct Case {
    int type;
    const char* className;
    const char* args;
    uint16_t factor;
  };
  // Compared with protocol 0, types 24 and 25 change class, lose the MODBUS address and take
  // factor 102 instead of 101. Type 26 keeps its plan, which shows that the protocol does not
  // affect it.
  const Case cases[] = {
      {24, "TIndicatorVCOM", "com7 921000/0/0", 102},
      {25, "TDecoderD38_VCOM", "com7 921000/0/0", 102},
      {26, "TDecoderD38_ETH", "port5000 10.0.0.9", 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ChannelDecoderSource s = Source(c.type);
    s.VComProtocolType = 1;
    const ChannelDecoderPlan plan = PlanChannelDecoder(s);
    ASSERT_NE(plan.info, nullptr);
    EXPECT_STREQ(plan.info->className, c.className);
    EXPECT_EQ(Describe(plan.args), c.args);
    EXPECT_EQ(plan.AveragingFactor, c.factor);
  }
}

TEST(ChannelDecoder, ParamsFromTheChannel) {
  // The types cover the protocol combinations: 18 passes on only the Ethernet protocol, 24 only
  // the virtual COM one, 26 both, and 4 and 10 neither.
  for (int type : {4, 18, 24, 26, 10}) {
    SCOPED_TRACE(type);
    ChannelDecoderSource s = Source(type);
    s.VComProtocolType = 1;
    s.FilterIndex = 2;
    s.Fenwey = 1;
    s.RollerDiameter = 321;
    s.Popravka = {1, 2, 3, 4, 5, 6};
    s.MultiplierFactors = {2, 2, 2, 2, 2, 3};
    s.SpeedMeasurementPeriod = 40;
    s.MinimumSpeed = 7;
    s.VneshnDatchSkor = 1;
    s.Inversion = 1;
    s.D14_Old = 1;
    s.ServerMode = 1;
    // The two switches get opposite values, so exchanging them would be noticed.
    s.DecoderOff = 0;
    s.DatchikOff = 1;
    DecoderParams p;
    // The plan comes first because FillDecoderParams takes the averaging factor from it.
    const ChannelDecoderPlan plan = PlanChannelDecoder(s);
    FillDecoderParams(s, plan, p);
    EXPECT_EQ(p.DecoderType, type);
    EXPECT_EQ(p.DatchikID, s.TransducerID);
    EXPECT_EQ(p.DecoderOff.load(), 0);
    EXPECT_EQ(p.DatchikOff.load(), 1);
    EXPECT_EQ(p.FilterIndex, 2u);
    EXPECT_EQ(p.Fenwey, 1);
    EXPECT_EQ(p.RollerDiameter, 321);
    EXPECT_EQ(p.Popravka, s.Popravka);
    EXPECT_EQ(p.MultiplierFactors, s.MultiplierFactors);
    EXPECT_EQ(p.SpeedMeasurementPeriod, 40u);
    EXPECT_EQ(p.MinimumSpeed, 7u);
    EXPECT_EQ(p.VneshnDatchSkor, 1);
    EXPECT_EQ(p.Inversion, 1);
    EXPECT_EQ(p.D14_Old, 1);
    EXPECT_EQ(p.ServerMode, 1);
    EXPECT_EQ(p.ServerBasePortNumber, 6000u) << "the general settings' base port of served channels";
    EXPECT_EQ(p.AveragingFactor, plan.AveragingFactor);
    // The channel holds 1 for both protocols, so a 0 here proves that the type code suppressed the
    // value.
    EXPECT_EQ(p.EthernetProtocolType, (type == 18 || type == 26) ? 1 : 0);
    EXPECT_EQ(p.VComProtocolType, (type == 24 || type == 26) ? 1 : 0);
  }
}

TEST(ChannelDecoder, BuildsTheFamiliesPresentAndNamesTheOthers) {
  struct Case {
    int type;
    bool built;
    const char* line;
  };
  // Codes 12 and 27 have no decoder and 200 lies beyond the planned codes. They build nothing, yet
  // missingLine stays empty for them as well.
  const Case cases[] = {
      {4, true, ""},  {14, true, ""},  {5, true, ""},   {3, true, ""},
      {21, true, ""}, {12, false, ""}, {27, false, ""}, {200, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Declared before the result, so it is destroyed after the decoder that was created with it.
    DecoderParams params;
    ChannelDecoderResult r = CreateChannelDecoder(Source(c.type), params, 1, 0);
    EXPECT_EQ(r.decoder != nullptr, c.built);
    EXPECT_EQ(r.missingLine, c.line);
    EXPECT_EQ(r.usbManager, nullptr);
    // The decoder is closed explicitly before the result goes out of scope at the end of the
    // round.
    if (r.decoder) r.decoder->Close();
  }
}

}  // namespace
