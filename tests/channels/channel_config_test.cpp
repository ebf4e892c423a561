// ChannelConfig and SensorConfig: every field at its offset and size, the golden image of the
// defaults, Windows-1251 texts cut at their fields, and images of the archive's lengths.
#include "channels/recording/channel_config.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the low n bytes of v, lowest first: Le(4000, 4) is A0 0F 00 00. n may be at most 8, as a
// shift by 64 bits or more is undefined.
Bytes Le(uint64_t v, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}
// Takes the bits of the float unchanged: 1.0f becomes 00 00 80 3F.
Bytes LeF(float f) {
  return Le(std::bit_cast<uint32_t>(f), 4);
}
Bytes Fill(uint8_t v, size_t n) {
  return Bytes(n, v);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One field of a record: where it lies in the image, how to set it, and the bytes expected
// afterwards. The size is given apart from the bytes so that the two can be checked against each
// other.
template <typename Record>
struct FieldCase {
  const char* name;
  size_t offset;
  size_t size;
  std::function<void(Record&)> set;
  Bytes bytes;
};

// Changing one field changes exactly its bytes, to the expected image.
template <typename Record, typename Serialize>
void ExpectFieldsAtOffsets(const std::vector<FieldCase<Record>>& cases, Serialize serialize, size_t total) {
  // Sums the sizes in the table. Together with the offset checks this exposes a field that was
  // left out, since the sum would fall short of the record.
  size_t covered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.bytes.size(), c.size);
    // Starts from a default record for each field, so one setter cannot hide the effect of
    // another.
    Record r;
    const auto before = serialize(r);
    c.set(r);
    const auto after = serialize(r);
    ASSERT_EQ(after.size(), total);
    bool changed = false;
    for (size_t i = 0; i < total; ++i) {
      if (i >= c.offset && i < c.offset + c.size) {
        EXPECT_EQ(after[i], c.bytes[i - c.offset]) << "byte " << i;
        // At least one byte must differ from the default image. A setter that wrote the default
        // value again would match its bytes and prove nothing.
        changed |= after[i] != before[i];
      } else {
        EXPECT_EQ(after[i], before[i]) << "byte " << i << " outside the field";
      }
    }
    EXPECT_TRUE(changed);
    covered += c.size;
  }
  // Every byte of the record belongs to one field of the table (the decoder slot aside).
  EXPECT_EQ(covered, total == kChannelConfigSize ? total - 4 : total);
}

TEST(ChannelConfigTest, EveryFieldSitsAtItsOffset) {
  using C = ChannelConfig;
  // The rows follow the image from byte 0 to 1844, leaving out only the decoder slot at 371 to
  // 374. Values with differing bytes show the order: 921000 is 0x000E0DA8 and is expected as A8 0D
  // 0E 00. Signed fields take negative values, so -2 in two bytes is FE FF.
  const std::vector<FieldCase<C>> cases = {
      {"DecoderType", 0, 1, [](C& c) { c.DecoderType = 23; }, {23}},
      {"TransducerID", 1, 7, [](C& c) { c.TransducerID = {1, 2, 3, 4, 5, 6, 7}; }, {1, 2, 3, 4, 5, 6, 7}},
      {"DatchikID", 8, 76, [](C& c) { std::memset(c.DatchikID, 'A', sizeof c.DatchikID); }, Fill('A', 76)},
      {"ComPortNumber", 84, 1, [](C& c) { c.ComPortNumber = 5; }, {5}},
      {"MODBUS_DeviceAddress", 85, 1, [](C& c) { c.MODBUS_DeviceAddress = 7; }, {7}},
      {"ComPortParity", 86, 1, [](C& c) { c.ComPortParity = 2; }, {2}},
      {"ComPortStopBits", 87, 1, [](C& c) { c.ComPortStopBits = 2; }, {2}},
      {"ComPortSpeed", 88, 4, [](C& c) { c.ComPortSpeed = 921000; }, {0xA8, 0x0D, 0x0E, 0x00}},
      {"ServerAddress", 92, 128, [](C& c) { std::memset(c.ServerAddress, 'B', sizeof c.ServerAddress); },
       Fill('B', 128)},
      {"SubnetMask", 220, 28, [](C& c) { std::memset(c.SubnetMask, 'C', sizeof c.SubnetMask); },
       Fill('C', 28)},
      {"AdapterName", 248, 90, [](C& c) { std::memset(c.AdapterName, 'D', sizeof c.AdapterName); },
       Fill('D', 90)},
      {"MacAddress", 338, 10, [](C& c) { std::memset(c.MacAddress, 'E', sizeof c.MacAddress); },
       Fill('E', 10)},
      {"ServerBasePortNumber",
       348,
       4,
       [](C& c) { c.ServerBasePortNumber = 0x12345678; },
       {0x78, 0x56, 0x34, 0x12}},
      {"ServerChannelNumber", 352, 1, [](C& c) { c.ServerChannelNumber = 3; }, {3}},
      {"ServerMode", 353, 1, [](C& c) { c.ServerMode = 1; }, {1}},
      {"MessageID", 354, 4, [](C& c) { c.MessageID = 0x01020304; }, {4, 3, 2, 1}},
      {"SpeedMeasurementPeriod",
       358,
       4,
       [](C& c) { c.SpeedMeasurementPeriod = 0x0A0B0C0D; },
       {0x0D, 0x0C, 0x0B, 0x0A}},
      {"VneshnDatchSkor", 362, 1, [](C& c) { c.VneshnDatchSkor = 1; }, {1}},
      {"AcceptanceFilter", 363, 4, [](C& c) { c.AcceptanceFilter = 0xA1A2A3A4; }, {0xA4, 0xA3, 0xA2, 0xA1}},
      {"CANBaudRate", 367, 4, [](C& c) { c.CANBaudRate = 500000; }, {0x20, 0xA1, 0x07, 0x00}},
      {"reserved 375",
       375,
       4,
       [](C& c) {
         c.Reserved375 = {9, 8, 7, 6};
       },
       {9, 8, 7, 6}},
      {"AveragingFactorModbus", 379, 2, [](C& c) { c.AveragingFactorModbus = 0x1234; }, {0x34, 0x12}},
      {"AveragingFactorUsb_D24", 381, 2, [](C& c) { c.AveragingFactorUsb_D24 = 0x0203; }, {3, 2}},
      {"AveragingFactor_Simulator", 383, 2, [](C& c) { c.AveragingFactor_Simulator = 0x0405; }, {5, 4}},
      {"AveragingFactorEthernet", 385, 2, [](C& c) { c.AveragingFactorEthernet = 0x0607; }, {7, 6}},
      {"AveragingFactorCom_D21", 387, 2, [](C& c) { c.AveragingFactorCom_D21 = 0x0809; }, {9, 8}},
      {"AveragingFactorUsb_D38", 389, 2, [](C& c) { c.AveragingFactorUsb_D38 = -2; }, {0xFE, 0xFF}},
      {"reserved 391..394",
       391,
       4,
       [](C& c) {
         c.Reserved391 = {0xF1, 0xF2, 0xF3, 0xF4};
       },
       {0xF1, 0xF2, 0xF3, 0xF4}},
      {"DecoderOff", 395, 1, [](C& c) { c.DecoderOff = 0; }, {0}},
      {"DatchikOff", 396, 1, [](C& c) { c.DatchikOff = 0; }, {0}},
      {"NoNetworkAccess", 397, 1, [](C& c) { c.NoNetworkAccess = 1; }, {1}},
      {"ComponentCount", 398, 4, [](C& c) { c.ComponentCount = 8; }, {8, 0, 0, 0}},
      {"sensors", 402, 1256,
       [](C& c) {
         // Fills eight sensors of 157 bytes, 1256 in all, by parsing an image of one repeated
         // byte. This checks their place as a block; the fields inside have their own test.
         for (SensorConfig& s : c.Sensors) {
           SensorConfigImage image;
           image.fill(0x5A);
           // The assertion returns from the lambda on failure, which works because the lambda
           // returns nothing.
           ASSERT_TRUE(ParseSensorConfig(image, s));
         }
       },
       Fill(0x5A, 1256)},
      {"FilterIndex", 1658, 4, [](C& c) { c.FilterIndex = 3; }, {3, 0, 0, 0}},
      {"SamplePeriod", 1662, 4, [](C& c) { c.SamplePeriod = 0.0004f; }, LeF(0.0004f)},
      {"Left", 1666, 4, [](C& c) { c.Left = -5; }, {0xFB, 0xFF, 0xFF, 0xFF}},
      {"Top", 1670, 4, [](C& c) { c.Top = 100; }, {100, 0, 0, 0}},
      {"Width", 1674, 4, [](C& c) { c.Width = 640; }, {0x80, 0x02, 0, 0}},
      {"Height", 1678, 4, [](C& c) { c.Height = 480; }, {0xE0, 0x01, 0, 0}},
      {"WindowState", 1682, 4, [](C& c) { c.WindowState = 2; }, {2, 0, 0, 0}},
      {"LegendSS",
       1686,
       3,
       [](C& c) {
         c.LegendSS = {0, 1, 3};
       },
       {0, 1, 3}},
      {"LegendMS",
       1689,
       8,
       [](C& c) { c.LegendMS = {0, 1, 2, 3, 255, 1, 0, 3}; },
       {0, 1, 2, 3, 255, 1, 0, 3}},
      {"BigValuePanels", 1697, 1, [](C& c) { c.BigValuePanels = 1; }, {1}},
      {"LeftValuePanels", 1698, 1, [](C& c) { c.LeftValuePanels = 1; }, {1}},
      {"GridPanel", 1699, 1, [](C& c) { c.GridPanel = 1; }, {1}},
      {"ExtraQuantity", 1700, 1, [](C& c) { c.ExtraQuantity = 3; }, {3}},
      {"TransducerType", 1701, 50, [](C& c) { std::memset(c.TransducerType, 'F', 50); }, Fill('F', 50)},
      {"TransducerName", 1751, 50, [](C& c) { std::memset(c.TransducerName, 'G', 50); }, Fill('G', 50)},
      {"PowerPrefixIndex", 1801, 4, [](C& c) { c.PowerPrefixIndex = 4; }, {4, 0, 0, 0}},
      {"Inversion", 1805, 1, [](C& c) { c.Inversion = 1; }, {1}},
      {"D14_Old", 1806, 1, [](C& c) { c.D14_Old = 1; }, {1}},
      {"ToolPositionVisible", 1807, 1, [](C& c) { c.ToolPositionVisible = 1; }, {1}},
      {"reserved 1808", 1808, 1, [](C& c) { c.Reserved1808 = 0x5A; }, {0x5A}},
      {"MultiplierFactors", 1809, 24, [](C& c) { c.MultiplierFactors = {0.5f, 1.5f, 2, 2.5f, 3, 4}; },
       Cat({LeF(0.5f), LeF(1.5f), LeF(2), LeF(2.5f), LeF(3), LeF(4)})},
      {"EthernetProtocolType", 1833, 1, [](C& c) { c.EthernetProtocolType = 1; }, {1}},
      {"VComProtocolType", 1834, 1, [](C& c) { c.VComProtocolType = 1; }, {1}},
      {"MinimumSpeed", 1835, 4, [](C& c) { c.MinimumSpeed = 77; }, {77, 0, 0, 0}},
      {"DecoderTypeDetail", 1839, 2, [](C& c) { c.DecoderTypeDetail = 2; }, {2, 0}},
      {"FixingExtremums", 1841, 1, [](C& c) { c.FixingExtremums = 1; }, {1}},
      {"Fenwey", 1842, 1, [](C& c) { c.Fenwey = 1; }, {1}},
      {"RollerDiameter", 1843, 2, [](C& c) { c.RollerDiameter = -2; }, {0xFE, 0xFF}},
  };
  // The image is copied into a vector so that one helper serves records of both sizes.
  ExpectFieldsAtOffsets<C>(
      cases,
      [](const C& c) {
        const ChannelConfigImage image = SerializeChannelConfig(c);
        return Bytes(image.begin(), image.end());
      },
      kChannelConfigSize);
}

TEST(ChannelConfigTest, EverySensorFieldSitsAtItsOffset) {
  using S = SensorConfig;
  // Offsets are packed without alignment: AlarmLine takes byte 152, and the four bytes of Decimals
  // follow at 153 and end the record at 157. InUse and the third byte are 1 by default, so their
  // rows set 0 to make a change.
  const std::vector<FieldCase<S>> cases = {
      {"InUse", 0, 1, [](S& s) { s.InUse = 0; }, {0}},
      {"reserved 1", 1, 1, [](S& s) { s.Reserved1 = 9; }, {9}},
      {"reserved 2", 2, 1, [](S& s) { s.Reserved2 = 0; }, {0}},
      {"FrameState", 3, 1, [](S& s) { s.FrameState = -1; }, {0xFF}},
      {"GraphColor", 4, 4, [](S& s) { s.GraphColor = 0x00112233; }, {0x33, 0x22, 0x11, 0x00}},
      {"reserved 8",
       8,
       4,
       [](S& s) {
         s.Reserved8 = {1, 2, 3, 4};
       },
       {1, 2, 3, 4}},
      {"SensorName", 12, 80, [](S& s) { std::memset(s.SensorName, 'N', 80); }, Fill('N', 80)},
      {"SensorUnit", 92, 20, [](S& s) { std::memset(s.SensorUnit, 'U', 20); }, Fill('U', 20)},
      {"UpperLimit", 112, 4, [](S& s) { s.UpperLimit = 5000; }, LeF(5000)},
      {"LowerLimit", 116, 4, [](S& s) { s.LowerLimit = -5000; }, LeF(-5000)},
      {"MaxY", 120, 4, [](S& s) { s.MaxY = 99.5f; }, LeF(99.5f)},
      {"MinY", 124, 4, [](S& s) { s.MinY = -0.5f; }, LeF(-0.5f)},
      {"reserved 128",
       128,
       8,
       [](S& s) { s.Reserved128 = {1, 2, 3, 4, 5, 6, 7, 8}; },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"Correction", 136, 4, [](S& s) { s.Correction = 0.25f; }, LeF(0.25f)},
      {"RecordedMaximum", 140, 4, [](S& s) { s.RecordedMaximum = 12.5f; }, LeF(12.5f)},
      {"RecordedMinimum", 144, 4, [](S& s) { s.RecordedMinimum = -12.5f; }, LeF(-12.5f)},
      {"RecordedLargestChange", 148, 4, [](S& s) { s.RecordedLargestChange = 3; }, LeF(3)},
      {"AlarmLine", 152, 1, [](S& s) { s.AlarmLine = 1; }, {1}},
      {"Decimals", 153, 4, [](S& s) { s.Decimals = -1; }, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  ExpectFieldsAtOffsets<S>(
      cases,
      [](const S& s) {
        const SensorConfigImage image = SerializeSensorConfig(s);
        return Bytes(image.begin(), image.end());
      },
      kSensorConfigSize);
}

// The defaults, written byte by byte from the record's table.
TEST(ChannelConfigTest, DefaultsGiveTheGoldenImage) {
  // Starts from zeros, so just the defaults that are not zero are written below; the zeros also
  // end the texts.
  Bytes g(kChannelConfigSize, 0);
  auto put = [&](size_t offset, const Bytes& b) {
    std::copy(b.begin(), b.end(), g.begin() + static_cast<long>(offset));
  };
  auto text = [&](size_t offset, const std::string& s) { put(offset, Bytes(s.begin(), s.end())); };
  g[0] = 10;
  g[84] = 1;
  put(88, Le(115200, 4));
  text(92, "127.0.0.1");
  text(220, "255.255.255.0");
  put(348, Le(4000, 4));
  g[352] = 1;
  put(358, Le(10, 4));
  put(379, Le(100, 2));
  // These five averaging factors start at 1, while the Modbus one at 379 starts at 100.
  for (size_t o : {381, 383, 385, 387, 389}) put(o, Le(1, 2));
  g[391] = 1;
  g[395] = 1;
  g[396] = 1;
  put(398, Le(6, 4));
  // One curve colour per sensor, stored low byte first, so 0x0000C6 is written as C6 00 00 00.
  const uint32_t colours[8] = {0x0000C6, 0x0000C6, 0x0000C6, 0xFF0000,
                               0xFF0000, 0xFF0000, 0xFF00FF, 0xFF00FF};
  for (size_t i = 0; i < 8; ++i) {
    // Sensors start at 402 and are 157 bytes apart: the last begins at 1501 and ends at 1658,
    // where FilterIndex starts.
    const size_t base = 402 + 157 * i;
    g[base + 0] = 1;
    g[base + 2] = 1;
    put(base + 4, Le(colours[i], 4));
    text(base + 12, "Sensor" + std::to_string(i + 1));
    text(base + 92, "mkV/V");
    put(base + 112, LeF(4096.0f));
    put(base + 116, LeF(-4096.0f));
  }
  put(1662, LeF(0.0002f));
  put(1686, {2, 2, 2});
  put(1689, Fill(2, 8));
  // Six multipliers of 1.0, four bytes apart, from 1809 up to EthernetProtocolType at 1833.
  for (size_t i = 0; i < 6; ++i) put(1809 + 4 * i, LeF(1.0f));

  const ChannelConfig defaults;
  const ChannelConfigImage image = SerializeChannelConfig(defaults);
  EXPECT_EQ(Bytes(image.begin(), image.end()), g);
  EXPECT_EQ(defaults.ServerAddressText(), "127.0.0.1");
  EXPECT_EQ(defaults.Sensors[7].ShortName(), "Sensor8");
  // The quantity name is the second half of SensorName, which the default text does not reach.
  EXPECT_EQ(defaults.Sensors[7].QuantityName(), "");
}

TEST(ChannelConfigTest, DecoderSlotIsWrittenAsZeros) {
  ChannelConfig with;
  DecoderParams params;
  // A live object is put in the slot so that a pointer written to the image would show up as bytes
  // that are not zero.
  with.DecoderObject = std::make_unique<TDecoder>(1, 0, &params);
  const ChannelConfig without;
  const ChannelConfigImage image = SerializeChannelConfig(with);
  EXPECT_EQ(image, SerializeChannelConfig(without));
  for (size_t i = 371; i < 375; ++i) EXPECT_EQ(image[i], 0);
  // Reading an image leaves the record's decoder where it is.
  TDecoder* decoder = with.DecoderObject.get();
  // The image holds zeros in the slot, yet parsing must not clear or replace the decoder the
  // record owns.
  ASSERT_TRUE(ParseChannelConfig(image, with));
  EXPECT_EQ(with.DecoderObject.get(), decoder);
}

TEST(ChannelConfigTest, ImagesOfTheArchiveLengthsAreRead) {
  ChannelConfig source;
  source.DecoderType = 13;
  // 321 is 0x0141, so its two bytes differ and a cut between them can be seen.
  source.RollerDiameter = 321;
  source.Sensors[5].RecordedMaximum = 42.5f;
  source.SetTransducerType("S61-5kN");
  const ChannelConfigImage image = SerializeChannelConfig(source);

  struct Case {
    size_t length;
    bool accepted;
    int16_t rollerDiameter;
  };
  // RollerDiameter is the last field, at 1843 and 1844. The adapter length ends before it and
  // reads as 0; 1844 bytes bring only the low byte 0x41, which reads as 65; the full size gives
  // 321. Other lengths, one byte too short or too long included, are refused.
  const Case cases[] = {{0, false, 7},
                        {1842, false, 7},
                        {kAdapterParametrsSize, true, 0},
                        {1844, true, 65},
                        {kChannelConfigSize, true, 321},
                        {1846, false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes bytes(image.begin(), image.end());
    // Cuts the image to the tested length, or pads it with a zero for the one that is too long.
    bytes.resize(c.length, 0);
    ChannelConfig read;
    // The 7 separates two outcomes: a refused image leaves it in place, while an accepted short
    // one overwrites it with 0.
    read.RollerDiameter = 7;
    EXPECT_EQ(ParseChannelConfig(bytes, read), c.accepted);
    EXPECT_EQ(read.RollerDiameter, c.rollerDiameter);
    if (c.accepted) {
      EXPECT_EQ(read.DecoderType, 13);
      EXPECT_EQ(read.Sensors[5].RecordedMaximum, 42.5f);
      EXPECT_EQ(read.TransducerTypeText(), "S61-5kN");
      ChannelConfigImage again = SerializeChannelConfig(read);
      // Compares up to the adapter length alone, because the bytes after it may have been cut off
      // before reading.
      EXPECT_TRUE(std::equal(again.begin(), again.begin() + kAdapterParametrsSize, image.begin()));
    }
  }
}

TEST(ChannelConfigTest, CyrillicTextsAreWindows1251CutAtTheirFields) {
  ChannelConfig c;
  c.SetTransducerName("Датчик силы");
  const ChannelConfigImage image = SerializeChannelConfig(c);
  // Eleven characters at one byte each, the space included, and the terminator.
  const Bytes expected = {0xC4, 0xE0, 0xF2, 0xF7, 0xE8, 0xEA, 0x20, 0xF1, 0xE8, 0xEB, 0xFB, 0x00};
  EXPECT_EQ(Bytes(image.begin() + 1751, image.begin() + 1751 + 12), expected);

  // A text longer than its field keeps its first 49 characters and a terminator; the next field
  // stays untouched.
  std::string longText;
  // Sixty letters are more than the 50-byte field holds. In UTF-8 each takes two bytes, which is
  // why the expected texts below are cut at 49 * 2 and 39 * 2.
  for (int i = 0; i < 60; ++i) longText += "Ж";
  c.SetTransducerType(longText);
  c.SetTransducerName("Многокомпонентный датчик");
  const ChannelConfigImage cut = SerializeChannelConfig(c);
  for (size_t i = 1701; i < 1750; ++i) EXPECT_EQ(cut[i], 0xC6) << i;
  // The last byte of the type field, directly before the name field at 1751.
  EXPECT_EQ(cut[1750], 0);
  EXPECT_EQ(cut[1751], 0xCC);  // "М"
  ChannelConfig read;
  ASSERT_TRUE(ParseChannelConfig(cut, read));
  EXPECT_EQ(read.TransducerTypeText(), longText.substr(0, 49 * 2));
  EXPECT_EQ(read.TransducerNameText(), "Многокомпонентный датчик");

  // The two halves of SensorName and the identifier text in front of the service information.
  SensorConfig& s = c.Sensors[0];
  // SensorName has 80 bytes in two halves of 40, so the short name keeps 39 characters and a
  // terminator, and the long text does not run into the quantity name.
  s.SetNames(longText, "Крутящий момент");
  EXPECT_EQ(s.ShortName(), longText.substr(0, 39 * 2));
  EXPECT_EQ(s.QuantityName(), "Крутящий момент");
  // A writable view into DatchikID: its 76 bytes are 16 for the identifier text and 60 for this
  // copy.
  const std::span<uint8_t> copy = c.ServiceInfoCopy();
  ASSERT_EQ(copy.size(), 60u);
  std::fill(copy.begin(), copy.end(), 0x77);
  // Twenty characters are given and fifteen kept, with the terminator at index 15. The 0x77 at
  // index 16 shows that the copy behind the text was not overwritten.
  c.SetIdText("0123456789ABCDEF0123");
  EXPECT_EQ(c.IdText(), "0123456789ABCDE");
  EXPECT_EQ(c.DatchikID[15], 0);
  EXPECT_EQ(static_cast<uint8_t>(c.DatchikID[16]), 0x77);
}

TEST(ChannelConfigTest, SettingsAndTablesStartFromTheirDefaults) {
  const GlobalSettings g;
  EXPECT_EQ(g.KolKan, 1);
  EXPECT_EQ(g.IntervObnov, 300);
  EXPECT_EQ(g.AxisMaxInt, 60);
  EXPECT_EQ(g.KUZ, 1);
  EXPECT_EQ(g.ModbusComPortNumber, 1);
  EXPECT_EQ(g.ModbusBaudRate, 9600u);
  EXPECT_EQ(g.EstAutoScale, 1);
  EXPECT_EQ(g.ARXDIR[0], 0);
  // Both tables hold eight entries, one per channel. The last is sampled to show that the defaults
  // reach the end of the configuration table.
  EXPECT_EQ(ChannelConfigTable().size(), 8u);
  EXPECT_EQ(ChannelConfigTable()[7].DecoderType, 10);
  EXPECT_EQ(ChannelConfigTable()[7].MultiplierFactors, (std::array<float, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(DecoderParamsTable().size(), 8u);
}

}  // namespace
