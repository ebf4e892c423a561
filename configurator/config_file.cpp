/*
 * Moves the configuration between the in-memory structures and ini text, one key per field.
 * Reading goes through SectionReader, which ties a section name to the ini object and turns each
 * key into a checked field; writing casts the fields back to the same number forms. Both
 * directions must use the same key names and rate tables, or a saved file does not load back as it
 * was. The file functions add loading, saving and logging around the ini ones.
 */
#include "configurator/config_file.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "archive/ini_file.h"
#include "channels/recording/multiplier_factors.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"

namespace configurator {

namespace {

constexpr const char* kReadTag = "ReadConfigFromFile";
const std::string kGlobal = kConfigFileGlobalSection;

// One section of the file being read; every key read sets its field, from the file or from the
// key's default.
class SectionReader {
 public:
  // Keeps a reference to the ini object, which must outlive the reader; the section name is
  // copied.
  SectionReader(const TIniFile& ini, std::string section) : ini_(ini), section_(std::move(section)) {}

  int32_t Integer(const char* key, int32_t def) const { return ini_.ReadInteger(section_, key, def); }

  // A number into a narrower field; one the field cannot hold gives the default.
  template <typename T>
  void Number(const char* key, T& field, int32_t def, int64_t min = std::numeric_limits<T>::min(),
              int64_t max = std::numeric_limits<T>::max()) const {
    // Compared as 64 bits so that one test serves each field width: for a uint8_t field 300 is
    // logged and becomes the default, not 44. The default must itself fit T, since it is cast
    // without a further test.
    const int64_t v = Integer(key, def);
    if (v < min || v > max) {
      Log(key, "значение вне допустимых пределов, взято значение по умолчанию");
      field = static_cast<T>(def);
      return;
    }
    field = static_cast<T>(v);
  }
  // A signed byte stored in an unsigned field (-128..127, or its unsigned form).
  void SignedByte(const char* key, uint8_t& field) const {
    // Both spellings of a byte end as the same bits: -56 and 200 are each stored as 200.
    // WriteChannel writes the signed form, so 200 in a file becomes -56 after a save. A number
    // outside -128..255 gives 0.
    int32_t v = 0;
    Number(key, v, 0, -128, 255);
    field = uint8_t(int8_t(v));
  }
  void Flag(const char* key, uint8_t& field, bool def) const {
    field = Integer(key, def ? 1 : 0) != 0 ? 1 : 0;
  }
  std::string Text(const char* key, std::string_view def) const {
    return ini_.ReadString(section_, key, def);
  }
  void Text(const char* key, std::string_view def, char* field, size_t width) const {
    platform::PutCp1251Field(Text(key, def), field, width);
  }
  // A rate by its table index; an index off the table keeps the rate.
  template <size_t N>
  void Rate(const char* key, const std::array<uint32_t, N>& table, int32_t def, uint32_t& rate) const {
    // A missing key still sets the rate, to the table entry at def; only an index off the table
    // leaves it as it was.
    const int32_t index = Integer(key, def);
    if (index < 0 || size_t(index) >= N) {
      Log(key, "индекс вне таблицы, пропущен");
      return;
    }
    rate = table[size_t(index)];
  }

  void Log(const char* key, const char* what) const {
    DbgPrintf(1, kReadTag, "[%s] %s: %s", section_.c_str(), key, what);
  }

 private:
  const TIniFile& ini_;
  std::string section_;
};

void ReadGlobals(const TIniFile& ini, GlobalSettings& g, int& decodersNumber) {
  const SectionReader r(ini, kGlobal);
  const int32_t kol = r.Integer("KolKan", 1);
  // KolKan 12 becomes 8 and 0 becomes 1. The result also ends the channel loop in
  // ReadConfigFromIni, so the bound keeps that loop inside the table.
  const int bounded = std::clamp<int32_t>(kol, 1, kMaxChannels);
  if (bounded != kol) r.Log("KolKan", "число декодеров вне 1..8, ограничено");
  decodersNumber = bounded;
  g.KolKan = bounded;
  r.Text("ARXDIR", "", g.ARXDIR, sizeof g.ARXDIR);
  g.KUZ = r.Integer("KUZ", 1);
  g.IntervZapisi = r.Integer("IntervZapisi", 10);
  g.IntervObnov = r.Integer("IntervObnov", 300);
  g.AxisMaxInt = r.Integer("AxisMax", 60);
  g.AxisMax = g.AxisMaxInt;
  r.Flag("NeedSynchro", g.NeedSynchro, false);
  r.Flag("EstAutoScale", g.EstAutoScale, false);
  r.Number("ModbusComPortNumber", g.ModbusComPortNumber, 1);
  // Read into a local first, so that an index off the table changes neither the stored index nor
  // the baud rate and the two stay a pair. 300 does not fit the byte and becomes 3 before the
  // table test.
  uint8_t speedIndex = 0;
  r.Number("ModbusComPortSpeedIndex", speedIndex, 3);
  if (speedIndex < kSerialSpeedTable.size()) {
    g.ModbusComPortSpeedIndex = speedIndex;
    g.ModbusBaudRate = kSerialSpeedTable[speedIndex];
  } else {
    r.Log("ModbusComPortSpeedIndex", "индекс вне таблицы, пропущен");
  }
  r.Number("ModbusComPortParity", g.ModbusComPortParity, 0);
  r.Number("ModbusComPortStopBits", g.ModbusComPortStopBits, 0);
  g.MainServerPortNumber = uint32_t(r.Integer("MainServerPortNumber", 3000));
  r.Flag("AutoStartMeasuring", g.AutoStartMeasuring, false);
  r.Flag("EstZvuk", g.EstZvuk, false);
  r.Flag("EstDebug", g.EstDebug, false);
}

void ReadChannel(const TIniFile& ini, int n, ChannelConfig& c) {
  const SectionReader r(ini, FileChannelSection(n));
  r.Number("DecoderType", c.DecoderType, 0);
  c.SetIdText(r.Text("DatchikID", ""));
  // The bytes are derived from the text as the channel stored it, cut to two digits per byte of
  // TransducerID. They are cleared first so that a shorter or empty ID leaves nothing of the
  // previous one.
  std::string digits = c.IdText();
  digits.resize(std::min<size_t>(digits.size(), 2 * ChannelConfig::kTransducerIdSize));
  c.TransducerID.fill(0);
  HexIdToBytes(digits, c.TransducerID);
  r.Number("ComPortNumber", c.ComPortNumber, 1);
  r.Rate("ComPortSpeedIndex", kSerialSpeedTable, 2, c.ComPortSpeed);
  r.Number("ComPortParity", c.ComPortParity, 0);
  r.Number("ComPortStopBits", c.ComPortStopBits, 0);
  r.Number("MODBUS_DeviceAddress", c.MODBUS_DeviceAddress, 1);
  // The averaging factors are 16-bit unsigned in the file, as in the store.
  r.Number("AveragingFactorCom_D21", c.AveragingFactorCom_D21, 24, 0, 65535);
  // The explicit bounds replace those of the field's own signed type, so 40000 passes and is kept
  // as -25536.
  r.Number("AveragingFactorModbus", c.AveragingFactorModbus, 24, 0, 65535);
  r.Number("AveragingFactorUsb_D24", c.AveragingFactorUsb_D24, 1, 0, 65535);
  r.Number("AveragingFactorEthernet", c.AveragingFactorEthernet, 1, 0, 65535);
  r.Number("AveragingFactorUsb_D38", c.AveragingFactorUsb_D38, 1, 0, 65535);
  r.Number("AveragingFactor_Simulator", c.AveragingFactor_Simulator, 1, 0, 65535);
  r.Text("ServerAddress", "127.0.0.1", c.ServerAddress, sizeof c.ServerAddress);
  r.Text("SubnetMask", "255.255.255.0", c.SubnetMask, sizeof c.SubnetMask);
  r.Text("AdapterName", "", c.AdapterName, sizeof c.AdapterName);
  r.Text("MacAddress", "", c.MacAddress, sizeof c.MacAddress);
  c.ServerBasePortNumber = uint32_t(r.Integer("ServerBasePortNumber", 4000));
  r.Number("ServerChannelNumber", c.ServerChannelNumber, 1);
  r.SignedByte("EthernetProtocolType", c.EthernetProtocolType);
  r.SignedByte("VComProtocolType", c.VComProtocolType);
  r.Flag("ServerMode", c.ServerMode, false);
  r.Flag("VneshnDatchSkor", c.VneshnDatchSkor, false);
  r.Flag("Inversion", c.Inversion, false);
  c.SpeedMeasurementPeriod = uint32_t(r.Integer("SpeedMeasurementPeriod", 1000));
  c.MinimumSpeed = decltype(c.MinimumSpeed)(r.Integer("MinimumSpeed", 10));
  c.FilterIndex = uint32_t(r.Integer("FilterIndex", 2));
  r.Flag("Collapsed", c.Collapsed, false);
  MultiplierFactorsFromString(r.Text("MultiplierFactors_SZ", kDefaultMultiplierFactorsText),
                              c.MultiplierFactors);
  r.Rate("CANBaudRateIndex", kCanBitRateTable, 2, c.CANBaudRate);
  c.AcceptanceFilter = uint32_t(r.Integer("AcceptanceFilter", 1024));
  c.MessageID = uint32_t(r.Integer("MessageID", 512));
  // Section names count sensors from 1, the array from 0. A missing GraphColor gives 0 here, not
  // the palette colour that the registry reader uses.
  for (int m = 1; m <= kSensorCount; ++m) {
    const SectionReader s(ini, FileSensorSection(n, m));
    SensorConfig& sensor = c.Sensors[size_t(m - 1)];
    sensor.MaxY = float(s.Integer("MaxY", 0));
    sensor.MinY = float(s.Integer("MinY", 0));
    sensor.GraphColor = s.Integer("GraphColor", 0);
  }
}

// A float axis value as the file's integer: truncated toward zero, bounded to 32 bits.
int32_t AxisInteger(float v) {
  // Worked in double, which holds both 32-bit limits exactly; converting an out-of-range float
  // straight to int32_t is undefined.
  const double t = std::trunc(double(v));
  // The negated >= also catches NaN, for which the comparison is false. -2.7 gives -2, and 3e9
  // stops at 2147483647 in the next test.
  if (!(t >= double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (t > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);
}

// A rate missing from the table is logged by RateIndex and written as the index of the fallback,
// so the file never carries a rate outside its table.
int32_t FileRateIndex(std::span<const uint32_t> table, uint32_t rate, uint32_t fallback) {
  return int32_t(RateIndex(table, rate, fallback));
}

void WriteGlobals(TIniFile& ini, const GlobalSettings& g, int decodersNumber) {
  ini.WriteInteger(kGlobal, "KolKan", decodersNumber);
  ini.WriteString(kGlobal, "ARXDIR", platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR));
  ini.WriteInteger(kGlobal, "KUZ", g.KUZ);
  ini.WriteInteger(kGlobal, "IntervZapisi", g.IntervZapisi);
  ini.WriteInteger(kGlobal, "IntervObnov", g.IntervObnov);
  ini.WriteInteger(kGlobal, "AxisMax", g.AxisMaxInt);
  ini.WriteBool(kGlobal, "NeedSynchro", g.NeedSynchro != 0);
  ini.WriteBool(kGlobal, "EstAutoScale", g.EstAutoScale != 0);
  ini.WriteInteger(kGlobal, "ModbusComPortNumber", g.ModbusComPortNumber);
  ini.WriteInteger(kGlobal, "ModbusComPortSpeedIndex", g.ModbusComPortSpeedIndex);
  ini.WriteInteger(kGlobal, "ModbusComPortParity", g.ModbusComPortParity);
  ini.WriteInteger(kGlobal, "ModbusComPortStopBits", StopBitsIndex(g.ModbusComPortStopBits));
  ini.WriteInteger(kGlobal, "MainServerPortNumber", int32_t(g.MainServerPortNumber));
  ini.WriteBool(kGlobal, "AutoStartMeasuring", g.AutoStartMeasuring != 0);
  ini.WriteBool(kGlobal, "EstZvuk", g.EstZvuk != 0);
  ini.WriteBool(kGlobal, "EstDebug", g.EstDebug != 0);
}

void WriteChannel(TIniFile& ini, int n, const ChannelConfig& c) {
  const std::string s = FileChannelSection(n);
  auto text = [&](const char* key, const char* field, size_t width) {
    ini.WriteString(s, key, platform::GetCp1251Field(field, width));
  };
  ini.WriteInteger(s, "DecoderType", c.DecoderType);
  ini.WriteString(s, "DatchikID", c.IdText());
  ini.WriteInteger(s, "ComPortNumber", c.ComPortNumber);
  ini.WriteInteger(s, "ComPortSpeedIndex", FileRateIndex(kSerialSpeedTable, c.ComPortSpeed, 115200));
  ini.WriteInteger(s, "ComPortParity", c.ComPortParity);
  ini.WriteInteger(s, "ComPortStopBits", c.ComPortStopBits);
  ini.WriteInteger(s, "MODBUS_DeviceAddress", c.MODBUS_DeviceAddress);
  // Without the cast a factor of 40000, held as -25536, would be written negative, and the reader
  // would replace it with the default.
  ini.WriteInteger(s, "AveragingFactorCom_D21", uint16_t(c.AveragingFactorCom_D21));
  ini.WriteInteger(s, "AveragingFactorModbus", uint16_t(c.AveragingFactorModbus));
  ini.WriteInteger(s, "AveragingFactorUsb_D24", uint16_t(c.AveragingFactorUsb_D24));
  ini.WriteInteger(s, "AveragingFactorEthernet", uint16_t(c.AveragingFactorEthernet));
  ini.WriteInteger(s, "AveragingFactorUsb_D38", uint16_t(c.AveragingFactorUsb_D38));
  ini.WriteInteger(s, "AveragingFactor_Simulator", uint16_t(c.AveragingFactor_Simulator));
  text("ServerAddress", c.ServerAddress, sizeof c.ServerAddress);
  text("SubnetMask", c.SubnetMask, sizeof c.SubnetMask);
  text("AdapterName", c.AdapterName, sizeof c.AdapterName);
  text("MacAddress", c.MacAddress, sizeof c.MacAddress);
  // Unsigned 32-bit fields go out as signed numbers with the same bits: 4294967295 is written as
  // -1, and the cast in ReadChannel restores it.
  ini.WriteInteger(s, "ServerBasePortNumber", int32_t(c.ServerBasePortNumber));
  ini.WriteInteger(s, "ServerChannelNumber", c.ServerChannelNumber);
  ini.WriteInteger(s, "EthernetProtocolType", int8_t(c.EthernetProtocolType));
  ini.WriteInteger(s, "VComProtocolType", int8_t(c.VComProtocolType));
  ini.WriteBool(s, "ServerMode", c.ServerMode != 0);
  ini.WriteBool(s, "VneshnDatchSkor", c.VneshnDatchSkor != 0);
  ini.WriteBool(s, "Inversion", c.Inversion != 0);
  ini.WriteInteger(s, "SpeedMeasurementPeriod", int32_t(c.SpeedMeasurementPeriod));
  ini.WriteInteger(s, "MinimumSpeed", int32_t(c.MinimumSpeed));
  ini.WriteInteger(s, "FilterIndex", int32_t(c.FilterIndex));
  ini.WriteBool(s, "Collapsed", c.Collapsed != 0);
  std::string factors;
  MultiplierFactorsToString(factors, c.MultiplierFactors);
  ini.WriteString(s, "MultiplierFactors_SZ", factors);
  ini.WriteInteger(s, "CANBaudRateIndex",
                   FileRateIndex(kCanBitRateTable, c.CANBaudRate, kCanBitRateTable[0]));
  ini.WriteInteger(s, "AcceptanceFilter", int32_t(c.AcceptanceFilter));
  ini.WriteInteger(s, "MessageID", int32_t(c.MessageID));
  for (int m = 1; m <= kSensorCount; ++m) {
    const std::string sensorSection = FileSensorSection(n, m);
    const SensorConfig& sensor = c.Sensors[size_t(m - 1)];
    ini.WriteInteger(sensorSection, "MaxY", AxisInteger(sensor.MaxY));
    ini.WriteInteger(sensorSection, "MinY", AxisInteger(sensor.MinY));
    ini.WriteInteger(sensorSection, "GraphColor", sensor.GraphColor);
  }
}

}  // namespace

std::string FileChannelSection(int n) {
  return std::to_string(n);
}
// Channel 2 and sensor 3 give "2.Sensor3"; both numbers count from 1.
std::string FileSensorSection(int n, int m) {
  return std::to_string(n) + ".Sensor" + std::to_string(m);
}

void WriteConfigToIni(TIniFile& ini, const GlobalSettings& g, const ChannelTable& channels,
                      int decodersNumber) {
  // Bounded here so that a count of 0 is written as 1, which ReadGlobals takes without correcting
  // it.
  WriteGlobals(ini, g, std::clamp(decodersNumber, 1, kMaxChannels));
  for (int n = 1; n <= kMaxChannels; ++n) WriteChannel(ini, n, channels[size_t(n - 1)]);
}

void ReadConfigFromIni(const TIniFile& ini, GlobalSettings& g, ChannelTable& channels, int& decodersNumber) {
  // Must run first: it sets decodersNumber, the end of the loop below. With KolKan 3, channels 1
  // to 3 are read and the entries from index 3 on are untouched.
  ReadGlobals(ini, g, decodersNumber);
  for (int n = 1; n <= decodersNumber; ++n) ReadChannel(ini, n, channels[size_t(n - 1)]);
}

int32_t WriteConfigToFile(const std::filesystem::path& file, const GlobalSettings& g,
                          const ChannelTable& channels, int decodersNumber) {
  TIniFile ini(file);
  // Loading comes before writing so that sections and keys unknown to this code survive the save.
  // After a failed load they may be missing from the ini object, and saving would drop them from
  // the file, so the function stops here.
  if (const int32_t rc = ini.Load(); rc != 0) {
    DbgPrintf(1, "WriteConfigToFile", "Не удалось прочитать файл %s: %d", file.c_str(), rc);
    return rc;
  }
  WriteConfigToIni(ini, g, channels, decodersNumber);
  const int32_t rc = ini.Save();
  if (rc != 0) DbgPrintf(1, "WriteConfigToFile", "Не удалось записать файл %s: %d", file.c_str(), rc);
  return rc;
}

void ReadConfigFromFile(const std::filesystem::path& file, GlobalSettings& g, ChannelTable& channels,
                        int& decodersNumber) {
  TIniFile ini(file);
  // The error is logged and reading goes on with what the ini object holds. If that is nothing,
  // KolKan falls to 1, so the globals and channel 1 take the readers' defaults while channels 2 to
  // 8 keep their contents.
  if (const int32_t rc = ini.Load(); rc != 0)
    DbgPrintf(1, kReadTag, "Не удалось прочитать файл %s: %d", file.c_str(), rc);
  ReadConfigFromIni(ini, g, channels, decodersNumber);
}

}  // namespace configurator
