/*
 * Carries the configuration of the measuring program between the registry hive and the in-memory
 * records. The records must hold their defaults before reading, because an absent or out-of-range
 * value generally leaves its field as it was. The global key is read before the channel keys: it
 * gives the number of channels and the shared RS-485 line that some decoder types copy. Writes
 * travel the other way as closures holding copies of the values, queued on the hive and reported
 * through an optional callback. The free functions beside the store set the defaults, seed a demo
 * configuration, convert the multiplier factors to and from text, and settle the archive folder.
 */
#include "channels/recording/config_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "archive/archive_file_io.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/language_override.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using platform::RegistryData;
using platform::RegStatus;
using platform::TRegistry;

// Numbering starts at 1 here, while the record tables start at 0: the key ending in
// "\Config\Kanal3" belongs to entry 2 of the channel table.
std::string ChannelKey(int channel) {
  return std::string(kTransducerKey) + "\\Config\\Kanal" + std::to_string(channel);
}

std::string SensorKey(int channel, int sensor) {
  return ChannelKey(channel) + "\\Sensor" + std::to_string(sensor);
}

// Fields that describe one thing twice have to be set in step: AxisMax repeats AxisMaxInt as a
// double, and ModbusBaudRate is the rate belonging to ModbusComPortSpeedIndex. A freshly
// constructed GlobalSettings has AxisMax 0 and speed index 0, so it is not yet the same as the
// defaults given here. InstallRoot and the administrator and calibrator modes in p are left
// untouched.
void SetDefaultGlobals(GlobalSettings& g, ProcessGlobals& p) {
  g.KolKan = 1;
  g.KUZ = 1;
  g.IntervZapisi = 0;
  g.IntervObnov = 300;
  g.AxisMaxInt = 60;
  g.AxisMax = 60.0;
  g.EstAutoScale = 1;
  g.TochnostRas = 0;
  g.NeedSynchro = 0;
  g.AutoStartMeasuring = 0;
  g.EstZvuk = 0;
  g.ModbusComPortNumber = 1;
  g.ModbusComPortSpeedIndex = 2;
  g.ModbusBaudRate = 9600;
  g.ModbusComPortParity = 0;
  g.ModbusComPortStopBits = 0;
  g.EstDebug = 0;
  g.MainServerPortNumber = 0;
  std::fill(std::begin(g.ARXDIR), std::end(g.ARXDIR), '\0');
  p.CalibrationComputer = 0;
  p.LiftMachine = 0;
  p.EstDTR = 0;
  p.ComPortNumber = 1;
  p.DebugLogFlag = 0;
}

void SetDefaultChannelConfig(ChannelConfig& c) {
  // The record's own defaults (DecoderType 10, DecoderOff and DatchikOff 1, the averaging
  // factors 100 and 1, "127.0.0.1", "255.255.255.0", port 4000, COM1 at 115200 baud, 0.0002 s,
  // six components, 10 ms, eight "Sensor<m>" sensors in "mkV/V" with limits +/-4096 and their
  // default colours, everything else zero) taken over through the byte image, which leaves the
  // decoder slot alone.
  static const ChannelConfigImage kDefaults = SerializeChannelConfig(ChannelConfig{});
  // The result needs no check, since the image has the full record length, which the parser
  // accepts. Plain assignment from a temporary would instead move an empty decoder pointer over
  // the one c may own.
  ParseChannelConfig(kDefaults, c);
}

// Gathers one flat record from two places: the channel's own settings, and from the globals the
// shared MODBUS line and the main server port. Both serial lines are always filled in, whatever
// the decoder type. Some fields change name on the way: NoNetworkAccess becomes ChannelFault, and
// each sensor's Correction becomes the Popravka entry of the same index.
ChannelDecoderSource DecoderSourceOf(const ChannelConfig& c, const GlobalSettings& g) {
  ChannelDecoderSource s;
  s.DecoderType = c.DecoderType;
  s.TransducerID = c.TransducerID;
  s.DatchikIdText = c.IdText();
  s.DecoderOff = c.DecoderOff;
  s.DatchikOff = c.DatchikOff;
  s.ChannelFault = c.NoNetworkAccess;
  s.FilterIndex = c.FilterIndex;
  s.Fenwey = c.Fenwey;
  s.RollerDiameter = c.RollerDiameter;
  for (size_t i = 0; i < s.Popravka.size(); ++i) s.Popravka[i] = c.Sensors[i].Correction;
  s.MultiplierFactors = c.MultiplierFactors;
  s.SpeedMeasurementPeriod = c.SpeedMeasurementPeriod;
  s.MinimumSpeed = c.MinimumSpeed;
  s.VneshnDatchSkor = c.VneshnDatchSkor;
  s.Inversion = c.Inversion;
  s.D14_Old = c.D14_Old;
  s.ServerMode = c.ServerMode;
  s.MainServerPortNumber = g.MainServerPortNumber;
  s.AveragingFactorModbus = c.AveragingFactorModbus;
  s.AveragingFactorUsb_D24 = c.AveragingFactorUsb_D24;
  s.AveragingFactor_Simulator = c.AveragingFactor_Simulator;
  s.AveragingFactorEthernet = c.AveragingFactorEthernet;
  s.AveragingFactorCom_D21 = c.AveragingFactorCom_D21;
  s.AveragingFactorUsb_D38 = c.AveragingFactorUsb_D38;
  s.EthernetProtocolType = c.EthernetProtocolType;
  s.VComProtocolType = c.VComProtocolType;
  s.ModbusDeviceAddress = c.MODBUS_DeviceAddress;
  s.ComPortNumber = c.ComPortNumber;
  s.ChannelPort = ComPortSettings{c.ComPortSpeed, 8, c.ComPortParity, c.ComPortStopBits};
  s.ServerChannelNumber = c.ServerChannelNumber;
  s.ServerBasePortNumber = c.ServerBasePortNumber;
  s.ServerAddress = c.ServerAddressText();
  s.MessageID = c.MessageID;
  s.AcceptanceFilter = c.AcceptanceFilter;
  s.CANBaudRate = c.CANBaudRate;
  s.ModbusComPortNumber = g.ModbusComPortNumber;
  s.ModbusLine = ComPortSettings{g.ModbusBaudRate, 8, g.ModbusComPortParity, g.ModbusComPortStopBits};
  return s;
}

// Checks the channel count and the folder before touching the hive, so a failure there leaves the
// stored configuration alone. The test for an existing global key runs inside the update, together
// with the writing. A second run over the same hive therefore reports AlreadyConfigured and does
// not overwrite settings changed since.
DemoSeed SeedDemoConfiguration(platform::RegistryHive& hive, const fs::path& archiveFolder, int channels) {
  if (channels < 1 || channels > kMaxChannels) return DemoSeed::Failed;
  std::error_code ec;
  fs::create_directories(archiveFolder, ec);
  // The error of the creation is ignored on purpose: what counts is whether a folder is there
  // afterwards, and one that already existed is just as good.
  if (!fs::is_directory(archiveFolder, ec)) return DemoSeed::Failed;
  bool seeded = false;
  // Stored as an absolute path, so that its meaning does not depend on the working directory of
  // the program that later reads it.
  const std::string arx = fs::absolute(archiveFolder, ec).lexically_normal().string();
  const RegStatus st = hive.Update([&](RegistryData& data) {
    if (data.FindKey(kGlobalKey) != nullptr) return false;  // the user's own (or an earlier) set-up
    // The values whose defaults differ between this program and the configurator are written out
    // (this program's defaults), so that both show the same configuration of the demo store.
    GlobalSettings g;
    ProcessGlobals p;
    SetDefaultGlobals(g, p);
    const ChannelConfig c;
    RegistryData::Key& global = data.CreateKey(kGlobalKey);
    RegistryData::SetValue(global, "KolKan", uint32_t(channels));
    RegistryData::SetValue(global, "ARXDIR", arx);
    RegistryData::SetValue(global, "AxisMax", uint32_t(g.AxisMaxInt));
    RegistryData::SetValue(global, "MainServerPortNumber", g.MainServerPortNumber);
    for (int n = 1; n <= channels; ++n) {
      RegistryData::Key& channel = data.CreateKey(ChannelKey(n));
      // Decoder types alternate so that a demo with several channels shows both: three channels
      // get types 4, 14 and 4.
      RegistryData::SetValue(channel, "DecoderType", n % 2 != 0 ? uint32_t{4} : uint32_t{14});
      RegistryData::SetValue(channel, "SpeedMeasurementPeriod", c.SpeedMeasurementPeriod);
      RegistryData::SetValue(channel, "MinimumSpeed", c.MinimumSpeed);
      RegistryData::SetValue(channel, "FilterIndex", c.FilterIndex);
      RegistryData::SetValue(channel, "AcceptanceFilter", c.AcceptanceFilter);
      RegistryData::SetValue(channel, "MessageID", c.MessageID);
    }
    // The suite's language choices (none made: every program in Russian). The review program
    // warns at every start when the key is missing, as it should for a real store.
    data.CreateKey(platform::kLanguageOverrideKey);
    seeded = true;
    return true;
  });
  if (st != RegStatus::Ok) return DemoSeed::Failed;
  // An Ok status alone does not tell whether something was written; the flag set at the end of the
  // change does.
  return seeded ? DemoSeed::Seeded : DemoSeed::AlreadyConfigured;
}

// ---- Multiplier factors ----------------------------------------------------------------------

namespace {

// Accepts one number with a comma or a dot as decimal separator and blanks around it. On failure
// out is not written, so the caller must supply the substitute. strtod follows the C numeric
// locale, and the replacement of the comma relies on that locale using a dot.
bool ParseFactor(std::string_view part, float& out) {
  std::string s(part);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  if (s.empty()) return false;
  std::replace(s.begin(), s.end(), ',', '.');
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text has to be consumed: "2,5x" is refused rather than read as 2.5.
  if (end != s.c_str() + s.size()) return false;
  // The range is tested in double before narrowing, so 1e39 is refused instead of overflowing the
  // float. Writing the condition as a negation also refuses NaN, for which both comparisons are
  // false.
  if (!(v >= -std::numeric_limits<float>::max() && v <= std::numeric_limits<float>::max())) return false;
  out = static_cast<float>(v);
  return true;
}

}  // namespace

// Fills the factors from the last one backwards, so a short text is aligned to the end: "2,5;3;"
// gives 1, 1, 1, 1, 2.5, 3. With more than six parts the leading ones are ignored. A part that is
// empty or not a number counts as 1. Returns 1 for an empty text, with all factors set to 1, and 0
// otherwise.
int32_t MultiplierFactorsFromString(std::string_view text, std::span<float, 6> factors) {
  std::fill(factors.begin(), factors.end(), 1.0f);
  if (text.empty()) return 1;
  // Without this the empty piece after the final separator would take index 5 and shift every
  // factor down by one place.
  if (text.back() == ';') text.remove_suffix(1);  // the terminator of the last factor
  int index = 5;
  while (index >= 0) {
    const size_t sep = text.rfind(';');
    const std::string_view part = sep == text.npos ? text : text.substr(sep + 1);
    float v;
    factors[index] = ParseFactor(part, v) ? v : 1.0f;
    --index;
    if (sep == text.npos) break;
    text = text.substr(0, sep);
  }
  return 0;
}

// Writes each factor with a decimal comma and a closing semicolon, the form
// MultiplierFactorsFromString takes apart: 0.5 becomes "0,5;" and 1 becomes "1;". A factor of zero
// is written as one, so zero does not survive being stored and read again. The text is replaced,
// not appended to.
int32_t MultiplierFactorsToString(std::string& text, std::span<const float, 6> factors) {
  text.clear();
  for (float f : factors) {
    if (f == 0.0f) {
      text += "1,000;";
      continue;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(f));
    std::string part(buf);
    std::replace(part.begin(), part.end(), '.', ',');
    text += part;
    text += ';';
  }
  return 0;
}

// ---- The store ---------------------------------------------------------------------------------

namespace {

// Reads a DWORD into a narrower field; a value the field cannot hold keeps the field.
template <typename T>
void ReadNarrow(const TRegistry& reg, std::string_view name, T& field) {
  // The limits are compared in 64 bits, so signed and unsigned field types are handled alike. For
  // a uint8_t field a stored 300 or -1 keeps the old value, where a bare cast would have turned
  // 300 into 44.
  int32_t v;
  if (!reg.ReadInteger(name, v)) return;
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return;
  field = static_cast<T>(v);
}

void ReadU32(const TRegistry& reg, std::string_view name, uint32_t& field) {
  reg.ReadDword(name, field);
}

void ReadI32(const TRegistry& reg, std::string_view name, int32_t& field) {
  reg.ReadInteger(name, field);
}

void ReadFlag(const TRegistry& reg, std::string_view name, uint8_t& field) {
  bool b;
  if (reg.ReadBool(name, b)) field = b ? 1 : 0;
}

// Stop bits: a stored 1 (two stop bits) is held as the system code 2.
void ReadStopBits(const TRegistry& reg, std::string_view name, uint8_t& field) {
  // Starting from the current field lets an absent value pass through the conversion unharmed: the
  // codes 0 and 2 map to themselves, and just a 1 is changed.
  uint8_t v = field;
  ReadNarrow(reg, name, v);
  field = StopBitsCode(v);
}

// A table index: out of range keeps the field.
template <size_t N>
bool ReadIndex(const TRegistry& reg, std::string_view name, const std::array<uint32_t, N>& table,
               uint32_t& value) {
  // The index itself is not handed back, only the table entry it selects. The call order matters:
  // index has no value until ReadDword has succeeded.
  uint32_t index;
  if (!reg.ReadDword(name, index) || index >= N) return false;
  value = table[index];
  return true;
}

// A text into a fixed 8-bit field, cut at its width.
void ReadText(const TRegistry& reg, std::string_view name, char* field, size_t width) {
  std::string s;
  if (reg.ReadString(name, s)) platform::PutCp1251Field(s, field, width);
}

// Folds ASCII letters only, independent of the locale; other bytes, such as those of Cyrillic
// letters in UTF-8, must match exactly.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Adds the separator at most once, so joining a name to the result never doubles it. An empty
// string becomes "/".
std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

}  // namespace

TConfigStore::TConfigStore(IConfigStoreUi& ui, platform::RegistryHive& hive, GlobalSettings& globals,
                           std::array<ChannelConfig, kMaxChannels>& channels, ProcessGlobals& process)
    : ui_(ui), hive_(hive), g_(globals), channels_(channels), p_(process) {}

// Takes the folder above when the program lies in a folder called SYSTEM in any ASCII letter case:
// "/opt/app/System/" first loses its trailing slash, then its last part, and gives "/opt/app/". A
// program elsewhere has its own folder as the root. The stored root ends in a slash.
void TConfigStore::FindInstallRoot(const fs::path& programFolder) {
  fs::path folder = programFolder;
  if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();  // trailing "/"
  if (SameNoCase(folder.filename().string(), "SYSTEM") && folder.has_parent_path())
    folder = folder.parent_path();
  p_.InstallRoot = WithSlash(folder.string());
}

void TConfigStore::FindInstallRoot() {
  // A program folder set on the store takes precedence over the platform's answer.
  FindInstallRoot(programFolder_.empty() ? platform::ProgramFolder() : programFolder_);
}

// Returns false only when the global key exists but cannot be opened; the user is then warned and
// no channel is read. A missing key is an ordinary first start: the records keep their values, the
// channels are still looked up and the result is true. The install root is settled before either
// outcome.
bool TConfigStore::ReadConfigFromRegistry() {
  FindInstallRoot();
  const RegStatus globalStatus = hive_.KeyStatus(kGlobalKey);
  if (globalStatus == RegStatus::CannotOpen) {
    ui_.Warning(kCannotOpenKeyText);
    return false;
  }
  TRegistry reg(hive_);
  if (globalStatus == RegStatus::Ok && reg.OpenKey(kGlobalKey, false)) {
    ReadFlag(reg, "CalibrationComputer", p_.CalibrationComputer);
    int32_t kolKan;
    // KolKan bounds the loop over the channel records below, so a stored 0 becomes 1 and a number
    // too large becomes kMaxChannels.
    if (reg.ReadInteger("KolKan", kolKan)) g_.KolKan = std::clamp(kolKan, 1, kMaxChannels);
    ReadI32(reg, "KUZ", g_.KUZ);
    ReadI32(reg, "IntervZapisi", g_.IntervZapisi);
    ReadText(reg, "ARXDIR", g_.ARXDIR, sizeof g_.ARXDIR);
    ReadI32(reg, "IntervObnov", g_.IntervObnov);
    // AxisMax follows the stored integer in the same step; a missing value leaves the pair as it
    // was.
    if (reg.ReadInteger("AxisMax", g_.AxisMaxInt)) g_.AxisMax = g_.AxisMaxInt;
    ReadFlag(reg, "TochnostRas", g_.TochnostRas);
    ReadFlag(reg, "NeedSynchro", g_.NeedSynchro);
    ReadFlag(reg, "EstAutoScale", g_.EstAutoScale);
    ReadFlag(reg, "EstDebug", g_.EstDebug);
    ReadNarrow(reg, "ModbusComPortNumber", g_.ModbusComPortNumber);
    uint32_t speedIndex;
    // Index and baud rate are replaced together or not at all. The index is what gets written
    // back, so the two must not drift apart.
    if (reg.ReadDword("ModbusComPortSpeedIndex", speedIndex) && speedIndex < kSerialSpeedTable.size()) {
      g_.ModbusComPortSpeedIndex = static_cast<uint8_t>(speedIndex);
      g_.ModbusBaudRate = kSerialSpeedTable[speedIndex];
    }
    ReadNarrow(reg, "ModbusComPortParity", g_.ModbusComPortParity);
    ReadStopBits(reg, "ModbusComPortStopBits", g_.ModbusComPortStopBits);
    ReadFlag(reg, "AutoStartMeasuring", g_.AutoStartMeasuring);
    ReadFlag(reg, "EstZvuk", g_.EstZvuk);
    // The same stored value feeds two records: g_.EstDebug, which is written back with the global
    // settings, and the process-wide flag here.
    ReadFlag(reg, "EstDebug", p_.DebugLogFlag);
    ReadFlag(reg, "LiftMachine", p_.LiftMachine);
    ReadFlag(reg, "EstDTR", p_.EstDTR);
    ReadI32(reg, "ComPortNumber", p_.ComPortNumber);
    ReadU32(reg, "MainServerPortNumber", g_.MainServerPortNumber);
    reg.CloseKey();
  }
  // The modes are switched on here but not cleared, so modes already granted remain on a computer
  // without the flag.
  if (p_.CalibrationComputer) {
    p_.AdministratorMode = 1;
    p_.CalibratorMode = 1;
  }
  for (int n = 1; n <= g_.KolKan; ++n) ReadChannel(n);
  return true;
}

// Expects n from 1 to kMaxChannels and the global settings already loaded. DecoderType has to be
// read before the port settings, because it decides where they come from.
void TConfigStore::ReadChannel(int n) {
  ChannelConfig& c = channels_[n - 1];
  TRegistry reg(hive_);
  if (!reg.OpenKey(ChannelKey(n), false)) return;  // missing or unopenable: defaults, silently

  ReadNarrow(reg, "DecoderType", c.DecoderType);
  std::string id;
  if (reg.ReadString("DatchikID", id)) {
    // The kept text is cut at its field; at most 14 digits (seven identity bytes) are decoded.
    std::fill(c.DatchikID, c.DatchikID + ChannelConfig::kIdTextSize, '\0');
    // Writing is confined to the first 16 bytes: the rest of DatchikID holds the copy of the
    // transducer's service information, which must not be disturbed.
    platform::PutCp1251Field(id, c.DatchikID, ChannelConfig::kIdTextSize);
    std::string digits(c.DatchikID);
    digits.resize(std::min<size_t>(digits.size(), 2 * ChannelConfig::kTransducerIdSize));
    HexIdToBytes(platform::Cp1251ToUtf8(digits), c.TransducerID);
  } else {
    std::fill(c.DatchikID, c.DatchikID + ChannelConfig::kIdTextSize, '\0');
    std::fill(c.TransducerID.begin(), c.TransducerID.begin() + 3, uint8_t{0});
  }
  // Types on the shared line ignore port values stored under their own channel key, so their
  // records cannot disagree about the one line they use. A new decoder type on that line has to be
  // added here, or it will take the channel's port settings.
  switch (c.DecoderType) {
    case 1:
    case 7:
    case 11:
    case 17:  // the RS-485 MODBUS types share the global line
      c.ComPortNumber = g_.ModbusComPortNumber;
      c.ComPortSpeed = g_.ModbusBaudRate;
      c.ComPortParity = g_.ModbusComPortParity;
      c.ComPortStopBits = g_.ModbusComPortStopBits;
      break;
    default:
      ReadNarrow(reg, "ComPortNumber", c.ComPortNumber);
      ReadIndex(reg, "ComPortSpeedIndex", kSerialSpeedTable, c.ComPortSpeed);
      ReadNarrow(reg, "ComPortParity", c.ComPortParity);
      ReadStopBits(reg, "ComPortStopBits", c.ComPortStopBits);
      break;
  }
  ReadNarrow(reg, "MODBUS_DeviceAddress", c.MODBUS_DeviceAddress);
  ReadText(reg, "ServerAddress", c.ServerAddress, sizeof c.ServerAddress);
  ReadText(reg, "SubnetMask", c.SubnetMask, sizeof c.SubnetMask);
  ReadText(reg, "AdapterName", c.AdapterName, sizeof c.AdapterName);
  ReadText(reg, "MacAddress", c.MacAddress, sizeof c.MacAddress);
  ReadNarrow(reg, "EthernetProtocolType", c.EthernetProtocolType);
  ReadNarrow(reg, "VComProtocolType", c.VComProtocolType);
  ReadFlag(reg, "ServerMode", c.ServerMode);
  ReadU32(reg, "ServerBasePortNumber", c.ServerBasePortNumber);
  ReadNarrow(reg, "ServerChannelNumber", c.ServerChannelNumber);
  // Cleared first, so an absent value means off for these three flags, whatever the record held
  // before. The other flags keep their earlier state.
  c.VneshnDatchSkor = 0;
  c.Inversion = 0;
  c.D14_Old = 0;
  ReadFlag(reg, "VneshnDatchSkor", c.VneshnDatchSkor);
  ReadFlag(reg, "Inversion", c.Inversion);
  ReadFlag(reg, "D14_Old", c.D14_Old);
  ReadU32(reg, "SpeedMeasurementPeriod", c.SpeedMeasurementPeriod);
  ReadU32(reg, "MinimumSpeed", c.MinimumSpeed);
  ReadU32(reg, "FilterIndex", c.FilterIndex);
  ReadFlag(reg, "Fenwey", c.Fenwey);
  ReadNarrow(reg, "RollerDiameter", c.RollerDiameter);
  ReadNarrow(reg, "AveragingFactorModbus", c.AveragingFactorModbus);
  ReadNarrow(reg, "AveragingFactorUsb_D24", c.AveragingFactorUsb_D24);
  ReadNarrow(reg, "AveragingFactor_Simulator", c.AveragingFactor_Simulator);
  ReadNarrow(reg, "AveragingFactorEthernet", c.AveragingFactorEthernet);
  ReadNarrow(reg, "AveragingFactorCom_D21", c.AveragingFactorCom_D21);
  ReadNarrow(reg, "AveragingFactorUsb_D38", c.AveragingFactorUsb_D38);
  // Either way the factors are fully replaced: a missing or an empty text gives six ones.
  std::string factors;
  if (reg.ReadString("MultiplierFactors_SZ", factors))
    MultiplierFactorsFromString(factors, std::span<float, 6>(c.MultiplierFactors));
  else
    c.MultiplierFactors.fill(1.0f);
  ReadU32(reg, "AcceptanceFilter", c.AcceptanceFilter);
  ReadU32(reg, "MessageID", c.MessageID);
  ReadIndex(reg, "CANBaudRateIndex", kCanBitRateTable, c.CANBaudRate);
  ReadFlag(reg, "ToolPositionVisible", c.ToolPositionVisible);
  reg.CloseKey();

  for (int m = 1; m <= kSensorCount; ++m) {
    // A missing sensor key leaves the whole sensor as it was, its colour included. If the key
    // exists but has no GraphColor, the colour is reset to the component's default.
    if (!reg.OpenKey(SensorKey(n, m), false)) continue;
    SensorConfig& s = c.Sensors[m - 1];
    int32_t v;
    // The axis bounds are stored as signed whole numbers, so a lower bound such as -50 can be
    // read, but no fraction.
    if (reg.ReadInteger("MaxY", v)) s.MaxY = static_cast<float>(v);
    if (reg.ReadInteger("MinY", v)) s.MinY = static_cast<float>(v);
    uint32_t colour;
    s.GraphColor = reg.ReadDword("GraphColor", colour) ? static_cast<int32_t>(colour)
                                                       : static_cast<int32_t>(kDefaultComponentColors[m - 1]);
    reg.CloseKey();
  }
}

std::string ArchiveQuestion(const std::string& arx) {
  return "Не существует архивный каталог:\r\n" + arx +
         "\r\nМожно создать указанный каталог или отказаться и исправить имя каталога в "
         "настройке программы\r\n"
         "Для создания нажмите \"Ok\", Для отказа - \"Отказ\"";
}

// A path that names a file, or one that cannot be examined because of an error, counts as absent;
// the error code overload keeps such cases from throwing.
bool ArchiveFolderPresent(const std::string& arx) {
  std::error_code ec;
  return !arx.empty() && fs::is_directory(arx, ec);
}

// Returns the folder to use and leaves the settings alone, so storing the result is up to the
// caller. An existing folder wins whatever create says. An empty name cannot be created and leads
// to the fallback: the root "/opt/app" gives "/opt/app/ARCHIVE". The returned folder is not
// guaranteed to exist.
std::string SettleArchiveFolder(archive::ArchiveFileIo& io, const std::string& arx, bool create,
                                const std::string& installRoot) {
  if (ArchiveFolderPresent(arx)) return arx;
  // Not creatable (a path below a file, no permission): the fallback, as on Cancel.
  if (create && !arx.empty() && archive::MakeFoldersThrough(io, arx) == 0) return arx;
  const std::string fallback = WithSlash(installRoot) + "ARCHIVE";
  // A fallback that cannot be made either is kept all the same: the recording then says so.
  (void)archive::MakeFoldersThrough(io, fallback);
  return fallback;
}

namespace {

void PutDword(RegistryData::Key& k, std::string_view name, uint32_t v) {
  RegistryData::SetValue(k, name, v);
}
void PutBool(RegistryData::Key& k, std::string_view name, bool v) {
  RegistryData::SetValue(k, name, uint32_t{v ? 1u : 0u});
}
void PutText(RegistryData::Key& k, std::string_view name, std::string v) {
  RegistryData::SetValue(k, name, std::move(v));
}

// Config\Global, as a change of the hive that holds its values by value.
std::function<bool(RegistryData&)> GlobalSettingsChange(const GlobalSettings& g) {
  // The copy of g is essential, since a queued change may run after the live settings have moved
  // on. AxisMax and ModbusBaudRate are not written, because reading derives them from AxisMaxInt
  // and the speed index; a new baud rate without its index would be lost at the next start.
  return [g](RegistryData& data) {
    RegistryData::Key& k = data.CreateKey(kGlobalKey);
    PutDword(k, "KolKan", static_cast<uint32_t>(g.KolKan));
    PutText(k, "ARXDIR", platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR));
    PutDword(k, "KUZ", static_cast<uint32_t>(g.KUZ));
    PutDword(k, "IntervZapisi", static_cast<uint32_t>(g.IntervZapisi));
    PutDword(k, "IntervObnov", static_cast<uint32_t>(g.IntervObnov));
    PutDword(k, "AxisMax", static_cast<uint32_t>(g.AxisMaxInt));
    PutBool(k, "TochnostRas", g.TochnostRas);
    PutBool(k, "NeedSynchro", g.NeedSynchro);
    PutBool(k, "EstAutoScale", g.EstAutoScale);
    PutDword(k, "ModbusComPortNumber", g.ModbusComPortNumber);
    PutDword(k, "ModbusComPortSpeedIndex", g.ModbusComPortSpeedIndex);
    PutDword(k, "ModbusComPortParity", g.ModbusComPortParity);
    // Turns the system code back into the list index, 2 into 1, the reverse of what ReadStopBits
    // does.
    PutDword(k, "ModbusComPortStopBits", StopBitsIndex(g.ModbusComPortStopBits));
    PutDword(k, "MainServerPortNumber", g.MainServerPortNumber);
    PutBool(k, "AutoStartMeasuring", g.AutoStartMeasuring);
    PutBool(k, "EstDebug", g.EstDebug);
    PutBool(k, "EstZvuk", g.EstZvuk);
    return true;
  };
}

}  // namespace

// Takes its snapshot of the settings at the call, so later changes need another call. The result
// arrives through done, which is true only for an Ok status.
void TConfigStore::WriteGlobalSettingsLater(std::function<void(bool ok)> done) {
  std::function<void(RegStatus)> told;
  // The wrapper is made only for a real callback, since calling an empty std::function throws.
  if (done) told = [done = std::move(done)](RegStatus st) { done(st == RegStatus::Ok); };
  // Coalesced with the check box's writes of the key (RegistryWrites coalesces by the key's name), so
  // that a later click still waiting is never written before this.
  hive_.UpdateLater(std::string(kGlobalKey), GlobalSettingsChange(g_), std::move(told));
}

namespace {

// Vid and EstAutoScale, as a change of the hive that holds its values by value.
std::function<bool(RegistryData&)> ViewSettingsChange(const ViewSettings& v, bool autoScale) {
  return [v, autoScale](RegistryData& data) {
    RegistryData::Key& k = data.CreateKey(kVidKey);
    PutDword(k, "WindowState", static_cast<uint32_t>(v.WindowState));
    // The rectangle is saved just for state 0; in another state its numbers are skipped, so they
    // do not overwrite the rectangle stored for the normal window.
    if (v.WindowState == 0) {
      PutDword(k, "Left", static_cast<uint32_t>(v.Left));
      PutDword(k, "Top", static_cast<uint32_t>(v.Top));
      PutDword(k, "Width", static_cast<uint32_t>(v.Width));
      PutDword(k, "Height", static_cast<uint32_t>(v.Height));
    }
    PutDword(k, "SGSobitiaWidth", static_cast<uint32_t>(v.SGSobitiaWidth));
    PutBool(k, "BigPanel", v.BigPanel);
    PutBool(k, "LeftPanel", v.LeftPanel);
    PutDword(k, "ReviewMode", v.ReviewMode ? 1 : 0);
    PutDword(k, "AllowableLewelsVisible", v.AllowableLewelsVisible ? 1 : 0);
    PutBool(k, "EstProtokol", v.EstProtokol);
    PutBool(k, "EstSGSobitia", v.EstSGSobitia);
    PutDword(k, "WindowArrangement", v.WindowArrangement);
    // This one value belongs to the global key, so saving the view touches two keys in a single
    // change.
    PutBool(data.CreateKey(kGlobalKey), "EstAutoScale", autoScale);
    return true;
  };
}

}  // namespace

void TConfigStore::SaveViewSettingsLater(const ViewSettings& v, std::function<void(bool ok)> done) {
  std::function<void(RegStatus)> told;
  if (done) told = [done = std::move(done)](RegStatus st) { done(st == RegStatus::Ok); };
  hive_.UpdateLater(std::string(kVidKey), ViewSettingsChange(v, g_.EstAutoScale != 0), std::move(told));
}

// Does not fail: if nothing can be read, the view comes back with its initial values and Exists
// false. A missing key is silent, while one that cannot be opened brings a warning.
StoredView TConfigStore::LoadViewSettings() {
  StoredView view;
  const RegStatus st = hive_.KeyStatus(kVidKey);
  if (st == RegStatus::Missing) return view;
  TRegistry reg(hive_);
  if (st != RegStatus::Ok || !reg.OpenKey(kVidKey, false)) {
    // The key may disappear between the status check and the opening; that counts as missing and
    // gives no warning.
    if (st != RegStatus::Ok || reg.status() != RegStatus::Missing) ui_.Warning(kCannotOpenKeyText);
    return view;
  }
  // Set as soon as the key opens, even if some values in it are absent; those keep their initial
  // values.
  view.Exists = true;
  int32_t v;
  if (reg.ReadInteger("WindowState", v)) view.WindowState = v;
  if (reg.ReadInteger("Left", v)) view.Left = v;
  if (reg.ReadInteger("Top", v)) view.Top = v;
  if (reg.ReadInteger("Width", v)) view.Width = v;
  if (reg.ReadInteger("Height", v)) view.Height = v;
  bool b;
  if (reg.ReadBool("BigPanel", b)) view.BigPanel = b;
  if (reg.ReadBool("LeftPanel", b)) view.LeftPanel = b;
  if (reg.ReadBool("ReviewMode", b)) view.ReviewMode = b;
  if (reg.ReadBool("AllowableLewelsVisible", b)) view.AllowableLewelsVisible = b;
  if (reg.ReadBool("EstProtokol", b)) view.EstProtokol = b;
  if (reg.ReadBool("EstSGSobitia", b)) view.EstSGSobitia = b;
  // A negative number would turn into a huge unsigned one, so it is passed over.
  if (reg.ReadInteger("WindowArrangement", v) && v >= 0) view.WindowArrangement = uint32_t(v);
  reg.CloseKey();
  return view;
}

// The setting takes effect in memory at once, while the write is queued. A failed write is
// reported through done but does not take the memory value back. Just this one value is written,
// so other unsaved global settings stay unsaved.
void TConfigStore::CBUvRazradnostClick(bool checked, std::function<void(bool ok)> done) {
  g_.TochnostRas = checked ? 1 : 0;
  std::function<void(RegStatus)> told;
  if (done) told = [done = std::move(done)](RegStatus st) { done(st == RegStatus::Ok); };
  platform::RegistryWrites(kGlobalKey)
      .WriteDword("TochnostRas", checked ? 1 : 0)
      .Queue(hive_, std::move(told));
}
