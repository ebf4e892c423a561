// Byte images and code tables shared by every decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"

namespace {

// A span has no equality operator, so the bytes are copied into a vector that gtest can compare by
// content and print on failure.
std::vector<uint8_t> RecordBytes(std::span<const uint8_t> s) {
  return {s.begin(), s.end()};
}

// The fields get values whose bytes differ, so a swapped, narrowed or reordered field changes the
// image. The size follows from one 8-byte field and seven 4-byte ones: 8 + 7 * 4 = 36 bytes, with
// no padding.
TEST(DecoderDifferences, ByteImageIsPinned) {
  DecoderDifferences d;
  // A negative value shows that the sign fills all eight bytes: -2 becomes FE followed by seven
  // FF.
  d.FixedDeliveryTicks = -2;
  d.DifferencesCode1 = 0x11223344;
  d.SamplesPerBlock = 41;
  // Two significant bytes in a four-byte slot: 0x0102 is written as 02 01 00 00, low byte first.
  d.AveragingFactor = 0x0102;
  d.SpeedMeasurementPeriod = 0xA0B0C0D0;
  d.DifferencesCode2 = 100;
  d.DecoderKind = 26;
  d.BaseSamplePeriod = 0.0004f;  // 0x39D1B717

  const std::vector<uint8_t> golden{
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0  FixedDeliveryTicks
      0x44, 0x33, 0x22, 0x11,                          // 8  DifferencesCode1
      0x29, 0x00, 0x00, 0x00,                          // 12 SamplesPerBlock
      0x02, 0x01, 0x00, 0x00,                          // 16 AveragingFactor
      0xD0, 0xC0, 0xB0, 0xA0,                          // 20 SpeedMeasurementPeriod
      0x64, 0x00, 0x00, 0x00,                          // 24 DifferencesCode2
      0x1A, 0x00, 0x00, 0x00,                          // 28 DecoderKind
      0x17, 0xB7, 0xD1, 0x39,                          // 32 BaseSamplePeriod
  };
  const DecoderDifferencesImage image = SerializeDecoderDifferences(d);
  EXPECT_EQ(RecordBytes(image), golden);

  // Parsing the same image has to restore an equal record, so the writer and the reader can only
  // change together.
  DecoderDifferences back;
  ASSERT_TRUE(ParseDecoderDifferences(image, back));
  EXPECT_EQ(back, d);
}

// The parser must check the size before it writes anything: after a refusal the output still
// equals what it held before the call. The sizes include empty input, one byte either side of 36,
// and two whole images.
TEST(DecoderDifferences, ImagesOfAnotherSizeAreRefused) {
  const DecoderDifferences before = MakeDecoderDifferences(kDifferencesD31, 20, 10);
  for (size_t size : {0u, 1u, 35u, 37u, 72u}) {
    // The filler is non-zero so that a partial copy into the output would show up in the
    // comparison.
    std::vector<uint8_t> image(size, 0xAB);
    DecoderDifferences out = before;
    EXPECT_FALSE(ParseDecoderDifferences(image, out)) << size;
    EXPECT_EQ(out, before) << size;
  }
}

TEST(DecoderDifferences, RowAndChannelValuesMeet) {
  // The clock-setting class row: what Review and the remote client read back.
  const DecoderDifferencesImage image =
      SerializeDecoderDifferences(MakeDecoderDifferences(kDifferencesD27, 100, 25));
  // The arguments 100 and 25 land at offsets 16 and 20; the other values come from the table row.
  // The first field reads low byte first: 0xFA in the second byte is 250 * 256 = 64000.
  const std::vector<uint8_t> golden{0x00, 0xFA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 64000 ticks
                                    0x05, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00,  // 5, 60
                                    0x64, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00,  // 100, 25
                                    0x1E, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // 30, 7
                                    0x17, 0xB7, 0x51, 0x39};                         // 0.0002
  EXPECT_EQ(RecordBytes(image), golden);
}

TEST(DecoderCommands, FixedRequestBodiesArePinned) {
  // START_MEASURING: mode, AveragingFactor, first correction bits, period, external sensor.
  EXPECT_EQ(RecordBytes(EncodeStartMeasuring(1, 0x0203, -1.5f, 0x01020304, 1)),
            (std::vector<uint8_t>{0x01, 0x03, 0x02, 0x00, 0x00, 0xC0, 0xBF, 0x04, 0x03, 0x02, 0x01, 0x01}));
  // Two 16-bit integers and a float make 8 bytes: 100 is 64 00, 10 is 0A 00, and 0.5f, whose bits
  // are 0x3F000000, ends in 3F.
  EXPECT_EQ(RecordBytes(EncodeSetDecoderParam(100, 10, 0.5f)),
            (std::vector<uint8_t>{0x64, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x3F}));
}

TEST(DecoderCommands, NamesForTheLog) {
  EXPECT_STREQ(DecoderCommandName(START_MEASURING), "START_MEASURING");
  EXPECT_STREQ(DecoderCommandName(GET_DECODER_DIFFERENCES), "GET_DECODER_DIFFERENCES");
  EXPECT_STREQ(DecoderCommandName(NON_EXISTENT), "NON_EXISTENT");
  // A code without a name gives a null pointer rather than an empty string, so a caller has to
  // test the result before printing it.
  EXPECT_EQ(DecoderCommandName(0), nullptr);
  EXPECT_EQ(DecoderCommandName(108), nullptr);
}

TEST(DecoderMessages, TableAndLinkStateCodes) {
  ASSERT_NE(FindDecoderMessage(MESSAGE_BUFFER_LOSS), nullptr);
  EXPECT_STREQ(FindDecoderMessage(MESSAGE_BUFFER_LOSS)->windowText, "BufferLoss");
  EXPECT_STREQ(FindDecoderMessage(43)->windowText, "BadIdentificationInfo2");
  // These codes lie below the table, in gaps inside it, or just past 43; a lookup by plain index
  // would wrongly find some of them.
  for (int32_t unknown : {0, 16, 17, 21, 24, 31, 44, -1})
    EXPECT_EQ(FindDecoderMessage(unknown), nullptr) << unknown;
  // Scanning the whole range also proves the negative: no other code below 50 counts as a link
  // change, and none is both up and down.
  for (int32_t code = 0; code < 50; ++code) {
    EXPECT_EQ(IsLinkDownMessage(code), code == 6 || code == 29) << code;
    EXPECT_EQ(IsLinkUpMessage(code), code == 7 || code == 30) << code;
  }
}

TEST(DecoderTypes, ClassChosenByTypeCode) {
  struct Case {
    int32_t code;
    // Selects between two classes for the same code: 24 gives TIndicator485 with 0 and
    // TIndicatorVCOM with 1. The row for 25 uses 3, so a value other than 1 selects the second
    // class too.
    uint8_t vcom;
    const char* className;  // nullptr: no decoder
    DecoderArgs args;
    AveragingSource averaging;
  };
  const Case cases[] = {
      {12, 0, nullptr, DecoderArgs::None, AveragingSource::None},
      {12, 1, nullptr, DecoderArgs::None, AveragingSource::None},
      {27, 0, nullptr, DecoderArgs::None, AveragingSource::None},
      {-1, 0, nullptr, DecoderArgs::None, AveragingSource::None},
      {255, 0, nullptr, DecoderArgs::None, AveragingSource::None},
      {24, 0, "TIndicator485", DecoderArgs::ModbusComVcom, AveragingSource::AveragingFactorModbus},
      {24, 1, "TIndicatorVCOM", DecoderArgs::ComVcom, AveragingSource::AveragingFactorUsb_D24},
      {25, 0, "TIndicator485_6", DecoderArgs::ModbusComVcom, AveragingSource::AveragingFactorModbus},
      {25, 3, "TDecoderD38_VCOM", DecoderArgs::ComVcom, AveragingSource::AveragingFactorUsb_D24},
      {13, 0, "TDecoderD38V2", DecoderArgs::None, AveragingSource::AveragingFactorUsb_D38},
      {2, 0, "TDecoderCOM", DecoderArgs::ComPort, AveragingSource::One},
      {3, 0, "TDecoderREMOTE", DecoderArgs::Remote, AveragingSource::One},
      {19, 0, "TIndicatorS73_CAN", DecoderArgs::Can, AveragingSource::AveragingFactorCom_D21},
  };
  for (const Case& c : cases) {
    const DecoderTypeInfo* info = FindDecoderClass(c.code, c.vcom);
    // Rows without a class end here, because the checks below dereference the entry.
    if (!c.className) {
      EXPECT_EQ(info, nullptr) << c.code;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_STREQ(info->className, c.className) << c.code;
    EXPECT_EQ(info->code, c.code);
    EXPECT_EQ(info->args, c.args) << c.code;
    EXPECT_EQ(info->averaging, c.averaging) << c.code;
  }
  // Names are looked up apart from classes: code 12 has a name although no decoder class exists
  // for it.
  EXPECT_STREQ(DecoderTypeName(12), "D36 (ETHERNET)");
  EXPECT_STREQ(DecoderTypeName(3), "Удаленный");
  EXPECT_EQ(DecoderTypeName(27), nullptr);
}

TEST(DecoderTypes, FactoryFlagsPerType) {
  for (int32_t code = 0; code < kDecoderTypeCount; ++code) {
    const DecoderTypeInfo* info = FindDecoderClass(code, 1);
    // Code 12 has no class to inspect, as the table in the previous test shows.
    if (code == 12) continue;
    ASSERT_NE(info, nullptr) << code;
    EXPECT_EQ(info->code, code);
    // Comparing the flag with the whole condition checks both directions: it is set for the listed
    // codes and clear for the others. Code 26 appears in two of the lists below, so the protocol
    // flags do not exclude each other.
    EXPECT_EQ(info->usbManager,
              code == 0 || code == 6 || code == 10 || code == 13 || code == 15 || code == 20)
        << code;
    EXPECT_EQ(info->ethernetProtocolType, code == 18 || code == 26) << code;
    EXPECT_EQ(info->vcomProtocolType, code == 24 || code == 25 || code == 26) << code;
    EXPECT_EQ(info->modbusAddressOne, code == 8 || code == 9 || code == 16) << code;
  }
}

}  // namespace
