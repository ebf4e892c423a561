/*
 * Keeps the configuration and the window placement in a registry hive, and holds the defaults, the
 * table copy and the rate lookup that go with them. A read takes one snapshot of the hive and lets
 * KeyReader move its values into the caller's structures; many fields keep their contents when a
 * value is absent, so defaults belong in place before the read. A write gathers its values into a
 * separate RegistryData and hands the hive a function that replays them later. ReadChannel and
 * WriteChannel must agree on value names and encodings.
 */
#include "configurator/config_io.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"

namespace configurator {

using platform::RegistryData;
using platform::RegStatus;

// Copies each channel through its serialized image, so a field takes part only if the image
// carries it. Another one must be copied by hand, as Collapsed is, or the copy keeps its initial
// value.
ChannelTable CopyChannelTable(const ChannelTable& channels) {
  ChannelTable copy;
  for (size_t n = 0; n < channels.size(); ++n) {
    ParseChannelConfig(SerializeChannelConfig(channels[n]), copy[n]);
    copy[n].Collapsed = channels[n].Collapsed;  // memory only, not in the image
  }
  return copy;
}

// Some values differ from those the file reader falls back on: AxisMax is 30 here and 60 there.
// KolKan, ARXDIR, EstZvuk and EstDebug are not touched and keep what the structure held.
void SetDefaultGlobals(GlobalSettings& g) {
  g.IntervObnov = 300;
  g.AxisMaxInt = 30;
  g.AxisMax = 30;
  g.KUZ = 1;
  g.IntervZapisi = 0;
  g.ModbusComPortNumber = 1;
  g.ModbusComPortSpeedIndex = 2;
  g.ModbusBaudRate = kSerialSpeedTable[2];
  g.ModbusComPortParity = 0;
  g.ModbusComPortStopBits = 0;
  g.MainServerPortNumber = 3000;
  g.EstAutoScale = 1;
  g.NeedSynchro = 0;
  g.AutoStartMeasuring = 0;
}

// Leaves the subnet mask, multiplier factors, MinimumSpeed and FilterIndex alone. ReadChannel has
// fallbacks for these four, but only for a channel whose key exists.
void SetDefaultChannelConfig(ChannelConfig& c) {
  c.DecoderType = 10;
  c.ComPortNumber = 1;
  c.ComPortSpeed = 115200;
  c.ComPortParity = 0;
  c.ComPortStopBits = 0;
  c.SetServerAddress("127.0.0.1");
  c.ServerBasePortNumber = 4000;
  c.ServerChannelNumber = 1;
  c.ServerMode = 0;
  c.AcceptanceFilter = 1024;
  c.MessageID = 512;
  c.SpeedMeasurementPeriod = 100;
  c.AveragingFactorModbus = 100;
  c.AveragingFactorUsb_D24 = 1;
  c.AveragingFactor_Simulator = 1;
  c.AveragingFactorEthernet = 1;
  c.AveragingFactorCom_D21 = 1;
  c.AveragingFactorUsb_D38 = 1;
  c.Collapsed = 0;
  for (int m = 0; m < kSensorCount; ++m) {
    c.Sensors[size_t(m)].GraphColor = int32_t(kDefaultComponentColors[size_t(m)]);
    c.Sensors[size_t(m)].MaxY = 0;
    c.Sensors[size_t(m)].MinY = 0;
  }
}

namespace {

// Messages about the view settings carry this tag too, because LoadViewSettings reads through the
// same class.
constexpr const char* kTag = "ReadConfigFromRegistry";

// The values of one key of a registry snapshot. A value of another type than asked is logged and
// skipped; a missing value gives nothing.
class KeyReader {
 public:
  // key is null when the snapshot lacks it, and lookups then find nothing. The pointer refers into
  // the snapshot, which must outlive the reader; the path is copied for the log lines.
  KeyReader(const RegistryData::Key* key, std::string_view path) : key_(key), path_(path) {}
  bool Exists() const { return key_ != nullptr; }

  std::optional<uint32_t> Dword(std::string_view name) const {
    const RegistryData::Value* v = Find(name);
    if (v == nullptr) return std::nullopt;
    // get_if gives null when the variant holds another type, so a string under this name is
    // logged, not converted. The caller cannot tell a missing value from one of the wrong type.
    if (const uint32_t* d = std::get_if<uint32_t>(&v->data)) return *d;
    WrongType(name);
    return std::nullopt;
  }
  std::optional<std::string> String(std::string_view name) const {
    const RegistryData::Value* v = Find(name);
    if (v == nullptr) return std::nullopt;
    if (const std::string* s = std::get_if<std::string>(&v->data)) return *s;
    WrongType(name);
    return std::nullopt;
  }

  // A DWORD read as a signed 32-bit number into a narrower field; a value the field cannot hold
  // is logged and keeps the field.
  template <typename T>
  void Number(std::string_view name, T& field, int64_t min = std::numeric_limits<T>::min(),
              int64_t max = std::numeric_limits<T>::max()) const {
    const std::optional<uint32_t> d = Dword(name);
    if (!d) return;
    // Unsigned fields take the DWORD as it stands, signed ones as a signed 32-bit number.
    const int64_t v = std::is_signed_v<T> ? int64_t(int32_t(*d)) : int64_t(*d);
    // The 64-bit v is tested before anything is cut off. The DWORD 0xFFFFFFFF arrives as -1 for an
    // int32_t field and as 4294967295 for a uint32_t field, and both pass.
    if (v < min || v > max) {
      Log(name, "значение вне допустимых пределов, пропущено");
      return;
    }
    field = static_cast<T>(v);
  }
  void Flag(std::string_view name, uint8_t& field) const {
    if (const std::optional<uint32_t> d = Dword(name)) field = *d != 0 ? 1 : 0;
  }
  void Text(std::string_view name, char* field, size_t width) const {
    if (const std::optional<std::string> s = String(name)) platform::PutCp1251Field(*s, field, width);
  }
  // A table index: off the table keeps the rate.
  template <size_t N>
  void Rate(std::string_view name, const std::array<uint32_t, N>& table, uint32_t& rate) const {
    const std::optional<uint32_t> d = Dword(name);
    if (!d) return;
    // The index is unsigned, so one test is enough: a stored -1 is 4294967295 and fails it as
    // well.
    if (*d >= N) {
      Log(name, "индекс вне таблицы, пропущен");
      return;
    }
    rate = table[*d];
  }

  void Log(std::string_view name, const char* what) const {
    // A string_view need not end in a zero byte, so the name is printed by its length.
    DbgPrintf(1, kTag, "%s\\%.*s: %s", path_.c_str(), int(name.size()), name.data(), what);
  }

 private:
  const RegistryData::Value* Find(std::string_view name) const {
    return key_ == nullptr ? nullptr : RegistryData::FindValue(*key_, name);
  }
  void WrongType(std::string_view name) const { Log(name, "значение другого типа, пропущено"); }

  const RegistryData::Key* key_;
  std::string path_;
};

void ReadGlobals(const KeyReader& r, GlobalSettings& g, int& decodersNumber) {
  if (const std::optional<uint32_t> kol = r.Dword("KolKan")) {
    // Taken as signed before bounding: 0xFFFFFFFF means -1 and becomes 1, where as an unsigned
    // number it would become 8. An absent count leaves both decodersNumber and g.KolKan.
    const int64_t v = int32_t(*kol);
    const int bounded = int(std::clamp<int64_t>(v, 1, kMaxChannels));
    if (bounded != v) r.Log("KolKan", "число декодеров вне 1..8, ограничено");
    decodersNumber = bounded;
    g.KolKan = bounded;
  }
  r.Number("KUZ", g.KUZ);
  r.Number("IntervZapisi", g.IntervZapisi);
  r.Text("ARXDIR", g.ARXDIR, sizeof g.ARXDIR);
  r.Number("IntervObnov", g.IntervObnov);
  r.Number("AxisMax", g.AxisMaxInt);
  g.AxisMax = g.AxisMaxInt;
  r.Flag("NeedSynchro", g.NeedSynchro);
  r.Flag("EstAutoScale", g.EstAutoScale);
  r.Number("ModbusComPortNumber", g.ModbusComPortNumber);
  // Index and baud rate are set together or not at all, so they cannot drift apart. The full DWORD
  // is tested before it is cut to a byte, or 256 would pass as 0.
  if (const std::optional<uint32_t> index = r.Dword("ModbusComPortSpeedIndex")) {
    if (*index < kSerialSpeedTable.size()) {
      g.ModbusComPortSpeedIndex = uint8_t(*index);
      g.ModbusBaudRate = kSerialSpeedTable[*index];
    } else {
      r.Log("ModbusComPortSpeedIndex", "индекс вне таблицы, пропущен");
    }
  }
  r.Number("ModbusComPortParity", g.ModbusComPortParity);
  r.Number("ModbusComPortStopBits", g.ModbusComPortStopBits);
  r.Number("MainServerPortNumber", g.MainServerPortNumber);
  r.Flag("AutoStartMeasuring", g.AutoStartMeasuring);
  r.Flag("EstZvuk", g.EstZvuk);
  r.Flag("EstDebug", g.EstDebug);
}

void ReadChannel(const RegistryData& data, int n, ChannelConfig& c) {
  const std::string path = ChannelKey(n);
  const KeyReader r(data.FindKey(path), path);
  // A channel without a key is left whole, so the fallbacks further down do not reach it.
  if (!r.Exists()) return;
  // Must stay ahead of the Text call for SubnetMask, which overwrites it only when a value is
  // stored; placed later it would wipe the stored mask.
  c.SetSubnetMask("255.255.255.0");
  r.Number("DecoderType", c.DecoderType);
  // The text and the bytes made from it are replaced together; without a stored ID both stay.
  // Clearing the bytes first keeps a shorter ID from leaving old ones behind.
  if (const std::optional<std::string> id = r.String("DatchikID")) {
    c.SetIdText(*id);
    std::string digits = c.IdText();
    digits.resize(std::min<size_t>(digits.size(), 2 * ChannelConfig::kTransducerIdSize));
    c.TransducerID.fill(0);
    HexIdToBytes(digits, c.TransducerID);
  }
  r.Number("ComPortNumber", c.ComPortNumber);
  r.Rate("ComPortSpeedIndex", kSerialSpeedTable, c.ComPortSpeed);
  r.Number("ComPortParity", c.ComPortParity);
  r.Number("ComPortStopBits", c.ComPortStopBits);
  r.Number("MODBUS_DeviceAddress", c.MODBUS_DeviceAddress);
  // The averaging factors are 16-bit unsigned in the store.
  r.Number("AveragingFactorCom_D21", c.AveragingFactorCom_D21, 0, 65535);
  r.Number("AveragingFactorModbus", c.AveragingFactorModbus, 0, 65535);
  r.Number("AveragingFactorUsb_D24", c.AveragingFactorUsb_D24, 0, 65535);
  r.Number("AveragingFactorEthernet", c.AveragingFactorEthernet, 0, 65535);
  r.Number("AveragingFactorUsb_D38", c.AveragingFactorUsb_D38, 0, 65535);
  r.Number("AveragingFactor_Simulator", c.AveragingFactor_Simulator, 0, 65535);
  r.Text("ServerAddress", c.ServerAddress, sizeof c.ServerAddress);
  r.Text("SubnetMask", c.SubnetMask, sizeof c.SubnetMask);
  r.Text("AdapterName", c.AdapterName, sizeof c.AdapterName);
  r.Text("MacAddress", c.MacAddress, sizeof c.MacAddress);
  r.Number("ServerBasePortNumber", c.ServerBasePortNumber);
  r.Number("ServerChannelNumber", c.ServerChannelNumber);
  r.Number("EthernetProtocolType", c.EthernetProtocolType, -128, 255);
  r.Number("VComProtocolType", c.VComProtocolType, -128, 255);
  r.Flag("ServerMode", c.ServerMode);
  r.Flag("VneshnDatchSkor", c.VneshnDatchSkor);
  r.Flag("Inversion", c.Inversion);
  r.Number("SpeedMeasurementPeriod", c.SpeedMeasurementPeriod);
  // Without a stored DWORD the earlier value gives way to 10; otherwise Number takes the stored
  // one. FilterIndex does the same with 2.
  if (!r.Dword("MinimumSpeed")) c.MinimumSpeed = 10;
  r.Number("MinimumSpeed", c.MinimumSpeed);
  if (!r.Dword("FilterIndex")) c.FilterIndex = 2;
  r.Number("FilterIndex", c.FilterIndex);
  r.Flag("Collapsed", c.Collapsed);
  // The store's own text form (channels/recording/config_store.h), named by its span parameter: the
  // channel windows' form of the same name (channels/recording/multiplier_factors.h) takes the array itself.
  if (const std::optional<std::string> factors = r.String("MultiplierFactors_SZ"))
    MultiplierFactorsFromString(*factors, std::span<float, 6>(c.MultiplierFactors));
  else
    c.MultiplierFactors.fill(1.0f);
  r.Rate("CANBaudRateIndex", kCanBitRateTable, c.CANBaudRate);
  r.Number("AcceptanceFilter", c.AcceptanceFilter);
  r.Number("MessageID", c.MessageID);
  r.Number("RollerDiameter", c.RollerDiameter);
  r.Flag("ToolPositionVisible", c.ToolPositionVisible);
  r.Flag("Fenwey", c.Fenwey);

  for (int m = 1; m <= kSensorCount; ++m) {
    const std::string sensorPath = SensorKey(n, m);
    const KeyReader s(data.FindKey(sensorPath), sensorPath);
    if (!s.Exists()) continue;
    SensorConfig& sensor = c.Sensors[size_t(m - 1)];
    // The limits are stored as integers that may be negative, so they pass through a signed local:
    // 0xFFFFFFF6 becomes -10 and then -10.0. Testing for the value first keeps an absent limit
    // from setting the field to 0.
    int32_t v = 0;
    if (s.Dword("MaxY")) {
      s.Number("MaxY", v);
      sensor.MaxY = float(v);
    }
    if (s.Dword("MinY")) {
      s.Number("MinY", v);
      sensor.MinY = float(v);
    }
    const std::optional<uint32_t> colour = s.Dword("GraphColor");
    // Unlike the limits, an absent colour does not keep the field but takes the sensor's palette
    // entry.
    sensor.GraphColor = int32_t(colour.value_or(kDefaultComponentColors[size_t(m - 1)]));
  }
}

// A float axis value as the store's integer: truncated toward zero, bounded to 32 bits.
uint32_t AxisValue(float v) {
  // AxisInteger in the file writer rounds the same way, and the two must stay alike for the file
  // and the hive to hold equal limits. -5.9 gives -5, stored as 0xFFFFFFFB.
  const double t = std::trunc(double(v));
  // NaN fails the comparison and lands on the lower bound, 0x80000000. Bounding comes before the
  // cast because converting an out-of-range double to int32_t is undefined.
  if (!(t >= double(std::numeric_limits<int32_t>::min())))
    return uint32_t(std::numeric_limits<int32_t>::min());
  if (t > double(std::numeric_limits<int32_t>::max())) return uint32_t(std::numeric_limits<int32_t>::max());
  return uint32_t(int32_t(t));
}

void Put(RegistryData::Key& k, std::string_view name, uint32_t v) {
  RegistryData::SetValue(k, name, v);
}
void PutText(RegistryData::Key& k, std::string_view name, const char* field, size_t width) {
  RegistryData::SetValue(k, name, platform::GetCp1251Field(field, width));
}
uint32_t Signed8(uint8_t v) {
  return uint32_t(int32_t(int8_t(v)));
}
// Going through uint16_t prevents sign extension: -25536 gives 40000. A direct cast to uint32_t
// would give 4294941760, which ReadChannel takes as negative and skips.
uint32_t Unsigned16(int16_t v) {
  return uint32_t(uint16_t(v));
}

void WriteGlobals(RegistryData& data, const GlobalSettings& g, int decodersNumber) {
  RegistryData::Key& k = data.CreateKey(kGlobalKey);
  Put(k, "KolKan", uint32_t(decodersNumber));
  PutText(k, "ARXDIR", g.ARXDIR, sizeof g.ARXDIR);
  Put(k, "KUZ", uint32_t(g.KUZ));
  Put(k, "IntervZapisi", uint32_t(g.IntervZapisi));
  Put(k, "IntervObnov", uint32_t(g.IntervObnov));
  Put(k, "AxisMax", uint32_t(g.AxisMaxInt));
  Put(k, "NeedSynchro", g.NeedSynchro ? 1 : 0);
  Put(k, "EstAutoScale", g.EstAutoScale ? 1 : 0);
  Put(k, "ModbusComPortNumber", g.ModbusComPortNumber);
  Put(k, "ModbusComPortSpeedIndex", g.ModbusComPortSpeedIndex);
  Put(k, "ModbusComPortParity", g.ModbusComPortParity);
  Put(k, "ModbusComPortStopBits", StopBitsIndex(g.ModbusComPortStopBits));
  Put(k, "MainServerPortNumber", g.MainServerPortNumber);
  Put(k, "AutoStartMeasuring", g.AutoStartMeasuring ? 1 : 0);
  Put(k, "EstDebug", g.EstDebug ? 1 : 0);
  Put(k, "EstZvuk", g.EstZvuk ? 1 : 0);
}

void WriteChannel(RegistryData& data, int n, const ChannelConfig& c) {
  RegistryData::Key& k = data.CreateKey(ChannelKey(n));
  Put(k, "DecoderType", c.DecoderType);
  RegistryData::SetValue(k, "DatchikID", c.IdText());
  Put(k, "ComPortNumber", c.ComPortNumber);
  Put(k, "ComPortSpeedIndex", RateIndex(kSerialSpeedTable, c.ComPortSpeed, 115200));
  Put(k, "ComPortParity", c.ComPortParity);
  Put(k, "ComPortStopBits", c.ComPortStopBits);
  Put(k, "MODBUS_DeviceAddress", c.MODBUS_DeviceAddress);
  Put(k, "AveragingFactorCom_D21", Unsigned16(c.AveragingFactorCom_D21));
  Put(k, "AveragingFactorModbus", Unsigned16(c.AveragingFactorModbus));
  Put(k, "AveragingFactorUsb_D24", Unsigned16(c.AveragingFactorUsb_D24));
  Put(k, "AveragingFactorEthernet", Unsigned16(c.AveragingFactorEthernet));
  Put(k, "AveragingFactorUsb_D38", Unsigned16(c.AveragingFactorUsb_D38));
  Put(k, "AveragingFactor_Simulator", Unsigned16(c.AveragingFactor_Simulator));
  PutText(k, "ServerAddress", c.ServerAddress, sizeof c.ServerAddress);
  PutText(k, "SubnetMask", c.SubnetMask, sizeof c.SubnetMask);
  PutText(k, "AdapterName", c.AdapterName, sizeof c.AdapterName);
  PutText(k, "MacAddress", c.MacAddress, sizeof c.MacAddress);
  Put(k, "ServerBasePortNumber", c.ServerBasePortNumber);
  Put(k, "ServerChannelNumber", c.ServerChannelNumber);
  Put(k, "EthernetProtocolType", Signed8(c.EthernetProtocolType));
  Put(k, "VComProtocolType", Signed8(c.VComProtocolType));
  Put(k, "ServerMode", c.ServerMode ? 1 : 0);
  Put(k, "VneshnDatchSkor", c.VneshnDatchSkor ? 1 : 0);
  Put(k, "Inversion", c.Inversion ? 1 : 0);
  Put(k, "SpeedMeasurementPeriod", c.SpeedMeasurementPeriod);
  Put(k, "MinimumSpeed", c.MinimumSpeed);
  Put(k, "FilterIndex", c.FilterIndex);
  Put(k, "Collapsed", c.Collapsed ? 1 : 0);
  std::string factors;
  MultiplierFactorsToString(factors, std::span<const float, 6>(c.MultiplierFactors));  // as read above
  RegistryData::SetValue(k, "MultiplierFactors_SZ", factors);
  Put(k, "CANBaudRateIndex", RateIndex(kCanBitRateTable, c.CANBaudRate, kCanBitRateTable[0]));
  Put(k, "AcceptanceFilter", c.AcceptanceFilter);
  Put(k, "MessageID", c.MessageID);
  Put(k, "RollerDiameter", uint32_t(int32_t(c.RollerDiameter)));
  Put(k, "ToolPositionVisible", c.ToolPositionVisible ? 1 : 0);
  // The channel's own key was created before these, which gives Replay its parents-first order.
  // The reference k is not used past this point, so it does not matter here whether CreateKey
  // moves existing keys.
  for (int m = 1; m <= kSensorCount; ++m) {
    RegistryData::Key& s = data.CreateKey(SensorKey(n, m));
    const SensorConfig& sensor = c.Sensors[size_t(m - 1)];
    Put(s, "MaxY", AxisValue(sensor.MaxY));
    Put(s, "MinY", AxisValue(sensor.MinY));
    Put(s, "GraphColor", uint32_t(sensor.GraphColor));
  }
}

}  // namespace

// Searches for the rate, then for the fallback, taking the first match. With fallback 115200 an
// unknown 12345 is logged and gives the index of 115200; if that is missing too, the result is 0.
// The file writer uses it through FileRateIndex.
uint32_t RateIndex(std::span<const uint32_t> table, uint32_t rate, uint32_t fallback) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == rate) return uint32_t(i);
  DbgPrintf(1, "WriteConfigToRegistry", "скорость %u вне таблицы, записана %u", rate, fallback);
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == fallback) return uint32_t(i);
  return 0;
}

ReadResult ReadConfigFromRegistry(IConfigStoreUi& ui, platform::RegistryHive& hive, GlobalSettings& g,
                                  ChannelTable& channels, int& decodersNumber) {
  RegistryData data;
  // A missing global key is no error: the globals keep their values and the channels are still
  // read. On the error path g and channels have not been touched, so what the caller put there
  // stands.
  if (hive.KeyStatus(kGlobalKey) == RegStatus::CannotOpen || hive.Snapshot(data) != RegStatus::Ok) {
    ui.Warning(kErrReestr);
    return ReadResult::GlobalUnreadable;
  }
  const KeyReader global(data.FindKey(kGlobalKey), std::string(kGlobalKey));
  if (global.Exists()) ReadGlobals(global, g, decodersNumber);
  // Channels are read up to kMaxChannels whatever the count, unlike in the file reader, so raising
  // the count later finds their settings loaded.
  for (int n = 1; n <= kMaxChannels; ++n) ReadChannel(data, n, channels[size_t(n - 1)]);
  return ReadResult::Read;
}

namespace {

// A change of the hive made of what was written into `written`: its keys created in the order
// they were made there (parents first) and their values set in order, so that the hive gets the
// same keys and bytes as the writes themselves would give it. Captures by value: it may run more
// than once, on the writer thread.
std::function<bool(RegistryData&)> Replay(RegistryData written) {
  // std::function needs a copyable target, and the shared pointer lets copies use one snapshot.
  // Being const, it is the same on each run, so replaying twice sets the same values.
  return [written = std::make_shared<const RegistryData>(std::move(written))](RegistryData& data) {
    for (const RegistryData::Key& from : written->keys()) {
      RegistryData::Key& to = data.CreateKey(from.path);
      for (const RegistryData::Value& v : from.values) RegistryData::SetValue(to, v.name, v.data);
    }
    return true;
  };
}

// The whole configuration as a change: gathered here, once (a rate off its table is logged once).
std::function<bool(RegistryData&)> ConfigChange(const GlobalSettings& g, const ChannelTable& channels,
                                                int decodersNumber) {
  // The values land in this private RegistryData before the function returns. The change holds no
  // reference to g or channels, so later edits to them do not reach it.
  RegistryData written;
  WriteGlobals(written, g, std::clamp(decodersNumber, 1, kMaxChannels));
  for (int n = 1; n <= kMaxChannels; ++n) WriteChannel(written, n, channels[size_t(n - 1)]);
  return Replay(std::move(written));
}

std::function<bool(RegistryData&)> ViewChange(int32_t windowState, int32_t left, int32_t top, int32_t width,
                                              int32_t height) {
  RegistryData written;
  RegistryData::Key& k = written.CreateKey(kConfigVidKey);
  Put(k, "WindowState", uint32_t(windowState));
  // Placement is stored only for state 0. Otherwise the earlier Left, Top, Width and Height stay
  // in the hive, because the change sets only what was gathered, and LoadViewSettings ignores them
  // until the state is 0 again.
  if (windowState == 0) {
    Put(k, "Left", uint32_t(left));
    Put(k, "Top", uint32_t(top));
    Put(k, "Width", uint32_t(width));
    Put(k, "Height", uint32_t(height));
  }
  return Replay(std::move(written));
}

std::function<void(RegStatus)> Told(std::function<void(bool ok)> done) {
  // An empty callback stays empty; wrapped, it would look callable and throw
  // std::bad_function_call when run.
  if (!done) return {};
  return [done = std::move(done)](RegStatus st) { done(st == RegStatus::Ok); };
}

}  // namespace

void WriteConfigToRegistryLater(platform::RegistryHive& hive, const GlobalSettings& g,
                                const ChannelTable& channels, int decodersNumber,
                                std::function<void(bool ok)> done) {
  // The values are gathered on the calling thread while the arguments are built; only the replay
  // is deferred. Success or failure is reported through done, if one is given.
  hive.UpdateLater(std::string(kGlobalKey), ConfigChange(g, channels, decodersNumber), Told(std::move(done)));
}

ConfigView LoadViewSettings(IConfigStoreUi& ui, platform::RegistryHive& hive) {
  ConfigView view;
  const RegStatus st = hive.KeyStatus(kConfigVidKey);
  // Tested first so that an absent key gives the initial view without a warning; other failures
  // warn and return the same view.
  if (st == RegStatus::Missing) return view;
  RegistryData data;
  if (st != RegStatus::Ok || hive.Snapshot(data) != RegStatus::Ok) {
    ui.Warning(std::string(kErrReestr) + std::string(kConfigVidKey));
    return view;
  }
  const KeyReader r(data.FindKey(kConfigVidKey), std::string(kConfigVidKey));
  view.Exists = r.Exists();
  r.Number("WindowState", view.WindowState);
  if (view.WindowState != 0) return view;
  auto read = [&r](std::string_view name, std::optional<int32_t>& out) {
    // The optional is filled only when a DWORD is stored, which lets the caller tell a missing
    // coordinate from a real 0. A negative one survives: -1920 is stored as 0xFFFFF880 and read
    // back as signed.
    int32_t v = 0;
    if (!r.Dword(name)) return;
    r.Number(name, v);
    out = v;
  };
  read("Left", view.Left);
  read("Top", view.Top);
  read("Width", view.Width);
  read("Height", view.Height);
  return view;
}

void SaveViewSettingsLater(platform::RegistryHive& hive, int32_t windowState, int32_t left, int32_t top,
                           int32_t width, int32_t height, std::function<void(bool ok)> done) {
  hive.UpdateLater(std::string(kConfigVidKey), ViewChange(windowState, left, top, width, height),
                   Told(std::move(done)));
}

}  // namespace configurator
