/*
 * Turns channel and sensor settings into fixed-offset byte images and back. A serializer zeroes an
 * image and walks the record's field list with a writer; a parser checks the image's length first,
 * then walks the same list with a reader. The channel list calls the sensor list for its nested
 * sensors, so a sensor has one layout whether it stands alone or inside a channel. Text lives in
 * the records as fixed-size CP1251 fields, which the accessors convert from and to strings. The
 * settings, channel and decoder tables at the end are single shared objects, built on first use.
 */
#include "channels/recording/channel_config.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_image.h"
#include "platform/cp1251.h"

namespace {

// The byte image is made and read by one list of fields (SensorFields, ChannelFields) walked
// with a writer or a reader, so both directions use the same offsets.
class ImageWriter {
 public:
  explicit ImageWriter(std::span<uint8_t> out) : out_(out) {}
  // T is deduced from the field passed in, so the field's declared type decides how many bytes are
  // written. Changing that type in the record changes the image as well.
  template <typename T>
  void Int(size_t offset, const T& value) {
    byte_image::PutLe<T>(out_, offset, value);
  }
  void Float(size_t offset, const float& value) { byte_image::PutFloat(out_, offset, value); }
  // Copies the bytes as they are, with no length check of its own: the span must reach at least
  // offset + n.
  void Raw(size_t offset, const void* bytes, size_t n) { std::memcpy(out_.data() + offset, bytes, n); }

 private:
  std::span<uint8_t> out_;
};

// Has the same method names and argument order as ImageWriter, which is what lets one template
// accept either. A method added to one is needed in the other as soon as a field list calls it.
class ImageReader {
 public:
  explicit ImageReader(std::span<const uint8_t> in) : in_(in) {}
  template <typename T>
  void Int(size_t offset, T& value) {
    value = byte_image::GetLe<T>(in_, offset);
  }
  void Float(size_t offset, float& value) { value = byte_image::GetFloat(in_, offset); }
  void Raw(size_t offset, void* bytes, size_t n) { std::memcpy(bytes, in_.data() + offset, n); }

 private:
  std::span<const uint8_t> in_;
};

// Sensor is deduced as const when writing and as mutable when reading, so one body serves both.
// base is where the sensor starts: 0 for an image of its own, a position inside the channel image
// otherwise.
template <typename Io, typename Sensor>
void SensorFields(Io& io, Sensor& s, size_t base) {
  io.Int(base + 0, s.InUse);
  io.Int(base + 1, s.Reserved1);
  io.Int(base + 2, s.Reserved2);
  io.Int(base + 3, s.FrameState);
  io.Int(base + 4, s.GraphColor);
  io.Raw(base + 8, s.Reserved8.data(), s.Reserved8.size());
  io.Raw(base + 12, s.SensorName, sizeof s.SensorName);
  io.Raw(base + 92, s.SensorUnit, sizeof s.SensorUnit);
  io.Float(base + 112, s.UpperLimit);
  io.Float(base + 116, s.LowerLimit);
  io.Float(base + 120, s.MaxY);
  io.Float(base + 124, s.MinY);
  io.Raw(base + 128, s.Reserved128.data(), s.Reserved128.size());
  io.Float(base + 136, s.Correction);
  io.Float(base + 140, s.RecordedMaximum);
  io.Float(base + 144, s.RecordedMinimum);
  io.Float(base + 148, s.RecordedLargestChange);
  io.Int(base + 152, s.AlarmLine);
  io.Int(base + 153, s.Decimals);
}

// Offsets are absolute within the channel image and many are unaligned (a two-byte step from 379
// to 381, for example), so fields are copied one by one and the image is never overlaid with a
// struct. A new field must take bytes that no other entry covers, or the later write replaces the
// earlier one.
template <typename Io, typename Channel>
void ChannelFields(Io& io, Channel& c) {
  io.Int(0, c.DecoderType);
  io.Raw(1, c.TransducerID.data(), c.TransducerID.size());
  io.Raw(8, c.DatchikID, sizeof c.DatchikID);
  io.Int(84, c.ComPortNumber);
  io.Int(85, c.MODBUS_DeviceAddress);
  io.Int(86, c.ComPortParity);
  io.Int(87, c.ComPortStopBits);
  io.Int(88, c.ComPortSpeed);
  io.Raw(92, c.ServerAddress, sizeof c.ServerAddress);
  io.Raw(220, c.SubnetMask, sizeof c.SubnetMask);
  io.Raw(248, c.AdapterName, sizeof c.AdapterName);
  io.Raw(338, c.MacAddress, sizeof c.MacAddress);
  io.Int(348, c.ServerBasePortNumber);
  io.Int(352, c.ServerChannelNumber);
  io.Int(353, c.ServerMode);
  io.Int(354, c.MessageID);
  io.Int(358, c.SpeedMeasurementPeriod);
  io.Int(362, c.VneshnDatchSkor);
  io.Int(363, c.AcceptanceFilter);
  io.Int(367, c.CANBaudRate);
  // 371..374: the decoder slot, four zero bytes in every image.
  io.Raw(375, c.Reserved375.data(), c.Reserved375.size());
  io.Int(379, c.AveragingFactorModbus);
  io.Int(381, c.AveragingFactorUsb_D24);
  io.Int(383, c.AveragingFactor_Simulator);
  io.Int(385, c.AveragingFactorEthernet);
  io.Int(387, c.AveragingFactorCom_D21);
  io.Int(389, c.AveragingFactorUsb_D38);
  io.Raw(391, c.Reserved391.data(), c.Reserved391.size());
  io.Int(395, c.DecoderOff);
  io.Int(396, c.DatchikOff);
  io.Int(397, c.NoNetworkAccess);
  io.Int(398, c.ComponentCount);
  // Sensor i starts kSensorConfigSize * i bytes after kSensorsOffset. The whole block has to end
  // by 1658, where the next field begins.
  for (size_t i = 0; i < c.Sensors.size(); ++i)
    SensorFields(io, c.Sensors[i], kSensorsOffset + kSensorConfigSize * i);
  io.Int(1658, c.FilterIndex);
  io.Float(1662, c.SamplePeriod);
  io.Int(1666, c.Left);
  io.Int(1670, c.Top);
  io.Int(1674, c.Width);
  io.Int(1678, c.Height);
  io.Int(1682, c.WindowState);
  io.Raw(1686, c.LegendSS.data(), c.LegendSS.size());
  io.Raw(1689, c.LegendMS.data(), c.LegendMS.size());
  io.Int(1697, c.BigValuePanels);
  io.Int(1698, c.LeftValuePanels);
  io.Int(1699, c.GridPanel);
  io.Int(1700, c.ExtraQuantity);
  io.Raw(1701, c.TransducerType, sizeof c.TransducerType);
  io.Raw(1751, c.TransducerName, sizeof c.TransducerName);
  io.Int(1801, c.PowerPrefixIndex);
  io.Int(1805, c.Inversion);
  io.Int(1806, c.D14_Old);
  io.Int(1807, c.ToolPositionVisible);
  io.Int(1808, c.Reserved1808);
  // Four bytes per factor: factor 0 is at 1809, factor 2 at 1817.
  for (size_t i = 0; i < c.MultiplierFactors.size(); ++i) io.Float(1809 + 4 * i, c.MultiplierFactors[i]);
  io.Int(1833, c.EthernetProtocolType);
  io.Int(1834, c.VComProtocolType);
  io.Int(1835, c.MinimumSpeed);
  io.Int(1839, c.DecoderTypeDetail);
  io.Int(1841, c.FixingExtremums);
  io.Int(1842, c.Fenwey);
  io.Int(1843, c.RollerDiameter);
}

}  // namespace

// ---- SensorConfig ----------------------------------------------------------------------------------

SensorConfig SensorConfig::Default(int index) {
  // The name counts from one, so index 0 gives "Sensor1". An index outside the colour table keeps
  // the colour a new SensorConfig starts with.
  SensorConfig s;
  if (index >= 0 && index < kSensorCount) s.GraphColor = static_cast<int32_t>(kDefaultComponentColors[index]);
  s.SetNames("Sensor" + std::to_string(index + 1), "");
  s.SetUnit("mkV/V");
  return s;
}

// SensorName holds two texts: the short name in the first kNameHalf bytes and the quantity name in
// the next kNameHalf.
std::string SensorConfig::ShortName() const {
  return platform::GetCp1251Field(SensorName, kNameHalf);
}

std::string SensorConfig::QuantityName() const {
  return platform::GetCp1251Field(SensorName + kNameHalf, kNameHalf);
}

std::string SensorConfig::Unit() const {
  return platform::GetCp1251Field(SensorUnit, kUnitSize);
}

// Writes both halves. To change just one name, pass the current value of the other, for example
// QuantityName().
void SensorConfig::SetNames(std::string_view shortName, std::string_view quantityName) {
  platform::PutCp1251Field(shortName, SensorName, kNameHalf);
  platform::PutCp1251Field(quantityName, SensorName + kNameHalf, kNameHalf);
}

void SensorConfig::SetUnit(std::string_view unit) {
  platform::PutCp1251Field(unit, SensorUnit, kUnitSize);
}

void SerializeSensorConfig(const SensorConfig& s, std::span<uint8_t, kSensorConfigSize> out) {
  // The caller's buffer may hold old data, and bytes outside the field list would keep it.
  std::fill(out.begin(), out.end(), 0);
  ImageWriter w(out);
  SensorFields(w, s, 0);
}

SensorConfigImage SerializeSensorConfig(const SensorConfig& s) {
  SensorConfigImage image{};
  SerializeSensorConfig(s, image);
  return image;
}

// Takes exactly one full sensor image; on any other length it returns false and leaves out
// untouched.
bool ParseSensorConfig(std::span<const uint8_t> image, SensorConfig& out) {
  if (image.size() != kSensorConfigSize) return false;
  ImageReader r(image);
  SensorFields(r, out, 0);
  return true;
}

// ---- ChannelConfig ---------------------------------------------------------------------------------

ChannelConfig::ChannelConfig() {
  for (int i = 0; i < kSensorCount; ++i) Sensors[i] = SensorConfig::Default(i);
  SetServerAddress("127.0.0.1");
  SetSubnetMask("255.255.255.0");
}

ChannelConfig::~ChannelConfig() = default;
ChannelConfig::ChannelConfig(ChannelConfig&&) noexcept = default;
ChannelConfig& ChannelConfig::operator=(ChannelConfig&&) noexcept = default;

std::string ChannelConfig::IdText() const {
  return platform::GetCp1251Field(DatchikID, kIdTextSize);
}
void ChannelConfig::SetIdText(std::string_view text) {
  platform::PutCp1251Field(text, DatchikID, kIdTextSize);
}

// A writable view of the tail of DatchikID, not a separate buffer: what is written through it goes
// into the channel image with that field. The view must not outlive this object.
std::span<uint8_t> ChannelConfig::ServiceInfoCopy() {
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(DatchikID) + kServiceInfoCopyOffset,
                            kDatchikIdSize - kServiceInfoCopyOffset);
}

std::string ChannelConfig::ServerAddressText() const {
  return platform::GetCp1251Field(ServerAddress, kServerAddressSize);
}
void ChannelConfig::SetServerAddress(std::string_view text) {
  platform::PutCp1251Field(text, ServerAddress, kServerAddressSize);
}
void ChannelConfig::SetSubnetMask(std::string_view text) {
  platform::PutCp1251Field(text, SubnetMask, kSubnetMaskSize);
}
void ChannelConfig::SetAdapterName(std::string_view text) {
  platform::PutCp1251Field(text, AdapterName, kAdapterNameSize);
}
void ChannelConfig::SetMacAddress(std::string_view text) {
  platform::PutCp1251Field(text, MacAddress, kMacAddressSize);
}
std::string ChannelConfig::TransducerTypeText() const {
  return platform::GetCp1251Field(TransducerType, kTransducerTextSize);
}
void ChannelConfig::SetTransducerType(std::string_view text) {
  platform::PutCp1251Field(text, TransducerType, kTransducerTextSize);
}
std::string ChannelConfig::TransducerNameText() const {
  return platform::GetCp1251Field(TransducerName, kTransducerTextSize);
}
void ChannelConfig::SetTransducerName(std::string_view text) {
  platform::PutCp1251Field(text, TransducerName, kTransducerTextSize);
}

ChannelConfigImage SerializeChannelConfig(const ChannelConfig& c) {
  // The zero start matters for the bytes the field list skips, such as 371..374.
  ChannelConfigImage image{};
  ImageWriter w(image);
  ChannelFields(w, c);
  return image;
}

// Accepts any length from kAdapterParametrsSize to kChannelConfigSize. On failure out is not
// changed.
bool ParseChannelConfig(std::span<const uint8_t> image, ChannelConfig& out) {
  if (image.size() < kAdapterParametrsSize || image.size() > kChannelConfigSize) return false;
  // A shorter image is padded with zeros to full size so the reader can walk every field. Fields
  // past its end therefore become zero in out; they keep neither their earlier values nor the
  // constructor's defaults.
  ChannelConfigImage full{};
  std::copy(image.begin(), image.end(), full.begin());
  ImageReader r(full);
  ChannelFields(r, out);
  return true;
}

// ---- Process-wide records --------------------------------------------------------------------------

GlobalSettings& GlobalSettingsRecord() {
  // A local static is built once, on the first call, even if threads race to it. Later access
  // through the returned reference is not synchronised here.
  static GlobalSettings settings;
  return settings;
}

std::array<ChannelConfig, kMaxChannels>& ChannelConfigTable() {
  static std::array<ChannelConfig, kMaxChannels> table;
  return table;
}

// Has kMaxChannels entries like ChannelConfigTable, so an index valid in one is valid in the
// other.
std::array<DecoderParams, kMaxChannels>& DecoderParamsTable() {
  static std::array<DecoderParams, kMaxChannels> table;
  return table;
}
