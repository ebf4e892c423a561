/*
 * Converts sensor passports between their 88-, 156- and 212-byte images and a SensorPassport, and
 * looks them up by serial number in one folder. A lookup falls through four sources: the passport
 * files, the catalogue loaded into memory at construction, the digits of the serial number itself,
 * and a default record. A catalogue hit is first written out as a passport file and then read
 * back, so the next lookup ends at the first source. Passports read from files also refresh the
 * quantity, unit and unit mode the object keeps.
 */
#include "decoders/sensor_params.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using byte_image::GetFloat;
using byte_image::GetLe;
using byte_image::PutFloat;
using byte_image::PutLe;

namespace {

constexpr const char* kCatalogueName = "sensors.dat";
constexpr const char* kTorqueDescription = "Датчик крутящего момента";
constexpr const char* kTorqueQuantity = "Крутящий момент";
constexpr const char* kTorqueUnit = "Нм";
constexpr const char* kForceDescription = "Датчик силы";
constexpr const char* kForceQuantity = "Сила";
constexpr const char* kForceUnit = "Н";

// Where the 156-byte form keeps what the 212-byte one keeps from offset 88 on.
constexpr size_t kOld156Shared = 83;
// The fields of this form follow each other without gaps: flags at 83 and 84, description 85 to
// 114, quantity 115 to 138, unit 139 to 148.
constexpr size_t kOld156Flags = 83;
constexpr size_t kOld156Description = 85;
constexpr size_t kOld156DescriptionSize = 30;
constexpr size_t kOld156Quantity = 115;
constexpr size_t kOld156QuantitySize = 24;
constexpr size_t kOld156Unit = 139;
constexpr size_t kOld156UnitSize = 10;

// The length comes from the field's type, so a call gives just the offset. Nothing checks the
// bounds: offset + N must fit in the span.
template <size_t N>
void PutBytes(std::span<uint8_t> out, size_t offset, const std::array<char, N>& field) {
  std::memcpy(out.data() + offset, field.data(), N);
}
template <size_t N>
void PutBytes(std::span<uint8_t> out, size_t offset, const std::array<uint8_t, N>& field) {
  std::memcpy(out.data() + offset, field.data(), N);
}
// Copies N bytes, not N elements, so it is right only for one-byte element types.
template <typename T, size_t N>
void GetBytes(std::span<const uint8_t> in, size_t offset, std::array<T, N>& field) {
  std::memcpy(field.data(), in.data() + offset, N);
}

// The offsets must stay the mirror of SerializeSensorPassport. Values are taken as stored, with no
// range check on numbers or flags.
SensorPassport Decode212(std::span<const uint8_t, kPassportSize> in) {
  SensorPassport p;
  p.SerialNumber = GetLe<int32_t>(in, 0);
  p.NominalRange = GetFloat(in, 4);
  p.FullScaleCode = GetLe<uint32_t>(in, 8);
  GetBytes(in, 12, p.ModelName);
  p.LastTwoDigits = GetLe<uint32_t>(in, 24);
  p.Field28 = GetLe<uint32_t>(in, 28);
  p.Field32 = GetFloat(in, 32);
  p.Scale36 = GetFloat(in, 36);
  p.Scale40 = GetFloat(in, 40);
  GetBytes(in, 44, p.Reserved44);
  p.Field52 = in[52];
  GetBytes(in, 53, p.Reserved53);
  p.Field60 = GetFloat(in, 60);
  p.Field64 = GetLe<uint32_t>(in, 64);
  p.Field68 = GetFloat(in, 68);
  p.Field72 = GetFloat(in, 72);
  p.RangeMultiplier = GetLe<uint32_t>(in, 76);
  p.Field80 = GetFloat(in, 80);
  p.UnitMode = GetLe<uint32_t>(in, 84);
  p.FirstDigitZero = in[88];
  p.ForceTransducer = in[89];
  GetBytes(in, 90, p.Description);
  GetBytes(in, 150, p.Quantity);
  GetBytes(in, 190, p.Unit);
  return p;
}

// Copies an older form's fixed text into a wider field; the rest of the field stays zero, so the
// text is terminated even when it filled its old field.
template <size_t N>
void MoveOldText(std::span<const uint8_t> in, size_t offset, size_t size, std::array<char, N>& field) {
  static_assert(N > 0);
  field.fill(0);
  // The cap at N - 1 keeps the last byte zero even if the old field were as wide as the new one.
  std::memcpy(field.data(), in.data() + offset, std::min(size, N - 1));
}

void SetTorqueTexts(SensorPassport& p) {
  SensorPassport::SetText(p.Description, kTorqueDescription);
  SensorPassport::SetText(p.Quantity, kTorqueQuantity);
  SensorPassport::SetText(p.Unit, kTorqueUnit);
}

bool HasPassportExtension(const fs::path& path) {
  // extension() gives the part from the last dot, so "x.p" matches while "x.p.tmp", the temporary
  // name WritePassport uses, does not.
  const std::string ext = path.extension().string();
  return ext.size() == 2 && ext[0] == '.' && (ext[1] == 'p' || ext[1] == 'P');
}

// Digits d1..d5 of a five-digit serial number, d1 the ten-thousands digit.
struct Digits {
  int d1, d2, d3, d4;
};
// 12345 gives 1, 2, 3, 4; the units digit is dropped. The serial must not be negative, since %
// would then yield negative digits that are later used as table indexes.
Digits DigitsOf(int serial) {
  return {serial / 10000 % 10, serial / 1000 % 10, serial / 100 % 10, serial / 10 % 10};
}

}  // namespace

// ---- Record -----------------------------------------------------------------------------------

std::string PassportFieldText(const char* field, size_t width) {
  return platform::GetCp1251Field(field, width);
}

void SetPassportFieldText(char* field, size_t width, std::string_view utf8) {
  platform::PutCp1251Field(utf8, field, width);
}

// Writes the 212-byte layout whichever form the passport was read from, so saving a record of an
// older form converts it.
PassportImage SerializeSensorPassport(const SensorPassport& p) {
  PassportImage out{};
  PutLe<int32_t>(out, 0, p.SerialNumber);
  PutFloat(out, 4, p.NominalRange);
  PutLe<uint32_t>(out, 8, p.FullScaleCode);
  PutBytes(out, 12, p.ModelName);
  PutLe<uint32_t>(out, 24, p.LastTwoDigits);
  PutLe<uint32_t>(out, 28, p.Field28);
  PutFloat(out, 32, p.Field32);
  PutFloat(out, 36, p.Scale36);
  PutFloat(out, 40, p.Scale40);
  PutBytes(out, 44, p.Reserved44);
  out[52] = p.Field52;
  PutBytes(out, 53, p.Reserved53);
  PutFloat(out, 60, p.Field60);
  PutLe<uint32_t>(out, 64, p.Field64);
  PutFloat(out, 68, p.Field68);
  PutFloat(out, 72, p.Field72);
  PutLe<uint32_t>(out, 76, p.RangeMultiplier);
  PutFloat(out, 80, p.Field80);
  PutLe<uint32_t>(out, 84, p.UnitMode);
  out[88] = p.FirstDigitZero;
  out[89] = p.ForceTransducer;
  PutBytes(out, 90, p.Description);
  PutBytes(out, 150, p.Quantity);
  PutBytes(out, 190, p.Unit);
  return out;
}

// The size alone selects the form; the content is not checked. On any other size the result is
// false and out stays untouched.
bool ParseSensorPassport(std::span<const uint8_t> image, SensorPassport& out) {
  PassportImage full{};
  switch (image.size()) {
    case kPassportSize:
      std::copy(image.begin(), image.end(), full.begin());
      out = Decode212(full);
      return true;
    case kPassportSize88: {
      std::copy(image.begin(), image.end(), full.begin());
      SensorPassport p = Decode212(full);  // bytes 88 on are zero: both flags 0, texts empty
      // The 88-byte form ends before the texts, so its sensors are described as torque sensors
      // with a plain unit; UnitMode 1 goes with a unit without prefix, as in
      // BuildPassportFromSerial.
      SetTorqueTexts(p);
      p.UnitMode = 1;
      out = p;
      return true;
    }
    case kPassportSize156: {
      std::copy_n(image.begin(), kOld156Shared, full.begin());
      SensorPassport p = Decode212(full);
      // The two flags sit at 83 and 84 here, not at 88 and 89, so Decode212 could not pick them
      // up.
      p.FirstDigitZero = image[kOld156Flags];
      p.ForceTransducer = image[kOld156Flags + 1];
      MoveOldText(image, kOld156Description, kOld156DescriptionSize, p.Description);
      MoveOldText(image, kOld156Quantity, kOld156QuantitySize, p.Quantity);
      MoveOldText(image, kOld156Unit, kOld156UnitSize, p.Unit);
      p.UnitMode = 1;
      out = p;
      return true;
    }
    default:
      return false;
  }
}

// Without separators and ".." a name cannot lead to a subfolder or the parent folder. The test for
// ".." covers the whole name, so "a..b.p" is refused too.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

// Model "M", range 1500 and serial 12345 give "M-1500 12345.p". The model is cleaned by the same
// rules IsPlainFileName applies.
std::string PassportFileName(const SensorPassport& p) {
  std::string model = SensorPassport::Text(p.ModelName);
  for (char& c : model) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  // Replacing both dots at once leaves no pair behind: "a...b" becomes "a__.b".
  for (size_t i = 0; i + 1 < model.size(); ++i) {
    if (model[i] == '.' && model[i + 1] == '.') model[i] = model[i + 1] = '_';
  }
  char range[64];
  const double value = p.NominalRange;
  // Ranges below 1 keep one decimal, others are rounded to a whole number. Passports that agree in
  // model, rounded range and serial therefore share one file name.
  std::snprintf(range, sizeof range, value < 1.0 ? "%.1f" : "%.0f", value);
  std::string rangeText = range;
  std::replace(rangeText.begin(), rangeText.end(), '.', UserFormatSettings().decimalSeparator);
  return model + "-" + rangeText + " " + std::to_string(p.SerialNumber) + ".p";
}

// ---- CSensorParams -------------------------------------------------------------------------------

CSensorParams::CSensorParams() : CSensorParams(platform::ProgramFolder()) {}

// A missing or unreadable catalogue is no error here: it just leaves count_ at 0.
CSensorParams::CSensorParams(fs::path folder) : folder_(std::move(folder)) {
  LoadCatalogue(kCatalogueName);
}

// The old slots are cleared first, so a failed load leaves an empty catalogue, not the previous
// one.
uint32_t CSensorParams::LoadCatalogue(const std::string& fileName) {
  slots_.fill(SensorPassport{});
  count_ = 0;
  if (!IsPlainFileName(fileName)) return 0;
  std::ifstream in(platform::FindCaseInsensitive(folder_, fileName), std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const std::streamoff length = in.tellg();
  if (length < 0) return 0;
  const auto size = static_cast<uint64_t>(length);
  size_t recordSize = 0;
  // The file has no header, so the record size is inferred from its length: 2120 bytes is no
  // multiple of 88 and is read as ten records of 212. A length both sizes divide, such as 4664,
  // counts as 88-byte records.
  if (size % kPassportSize88 == 0) {
    recordSize = kPassportSize88;
  } else if (size % kPassportSize == 0) {
    recordSize = kPassportSize;
  } else {
    return 0;
  }
  // Records beyond the number of slots are ignored.
  const size_t records = static_cast<size_t>(std::min<uint64_t>(size / recordSize, kCatalogueSlots));
  in.seekg(0);
  std::vector<uint8_t> bytes(records * recordSize);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const size_t complete = static_cast<size_t>(in.gcount()) / recordSize;  // a file cut meanwhile
  for (size_t i = 0; i < complete; ++i) {
    // The result needs no check, because recordSize is one of the sizes the parser accepts.
    ParseSensorPassport(std::span<const uint8_t>(bytes).subspan(i * recordSize, recordSize), slots_[i]);
  }
  count_ = static_cast<uint32_t>(complete);
  return count_;
}

std::optional<SensorPassport> CSensorParams::LoadPassportFile(const fs::path& path) const {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the largest form tells an oversized file from a complete one.
  std::array<uint8_t, kPassportSize + 1> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that hits the end of the file sets the stream's fail state, yet gcount still gives the
  // bytes received; that count, not the stream state, decides whether the file is valid.
  const auto n = static_cast<size_t>(in.gcount());
  SensorPassport p;
  if (!ParseSensorPassport(std::span<const uint8_t>(bytes.data(), n), p)) return std::nullopt;
  return p;
}

void CSensorParams::TakeTexts(const SensorPassport& p) {
  quantity_ = SensorPassport::Text(p.Quantity);
  unit_ = SensorPassport::Text(p.Unit);
  unitMode_ = static_cast<int32_t>(p.UnitMode);
}

// out and the kept texts change only when the file was found and parsed.
bool CSensorParams::ReadPassport(const std::string& fileName, SensorPassport& out) {
  if (!IsPlainFileName(fileName)) return false;
  std::optional<SensorPassport> p = LoadPassportFile(platform::FindCaseInsensitive(folder_, fileName));
  if (!p) return false;
  out = *p;
  TakeTexts(*p);
  return true;
}

// The image goes to a temporary file that is then renamed over the target, so a failed write
// leaves an existing passport as it was.
bool CSensorParams::WritePassport(const SensorPassport& p) {
  const std::string name = PassportFileName(p);
  if (!IsPlainFileName(name)) return false;
  const fs::path target = folder_ / name;
  fs::path temporary = target;
  temporary += ".tmp";
  const PassportImage image = SerializeSensorPassport(p);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffer, so a full disk may show up only now; the state must be tested
    // after it and before the rename.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

// The serial number stored inside the file decides, not the one in its name, so files are opened
// one by one until one matches.
bool CSensorParams::FindPassportFile(int32_t serial, SensorPassport& out) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (HasPassportExtension(path) && IsPlainFileName(path.filename().string())) files.push_back(path);
  }
  // Directory order is unspecified; sorting makes the same file win each time when several carry
  // the serial.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::optional<SensorPassport> p = LoadPassportFile(path);
    if (p && p->SerialNumber == serial) {
      out = *p;
      TakeTexts(*p);
      return true;
    }
  }
  return false;
}

int32_t CSensorParams::FindPassport(int32_t serial, SensorPassport& out) {
  return FindPassportFile(serial, out) ? serial : -1;
}

// With duplicate serials in the catalogue the first slot wins.
bool CSensorParams::SavePassportFromCatalogue(int32_t serial) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (slots_[i].SerialNumber == serial) return WritePassport(slots_[i]);
  }
  return false;
}

// Example 12345: the digits 1, 2, 3, 4 select model kModelD1_1 and range 2 * 1000 = 2000, with
// Field80Value 2, multiplier 1 and last two digits 45. On failure out is untouched.
bool CSensorParams::DecodeSerialNumber(int32_t serial, SerialDescription& out) {
  if (serial < 0 || serial > 99999) return false;
  const Digits d = DigitsOf(serial);

  const char* model = nullptr;
  switch (d.d1) {
    case 0:
      // The fourth digit separates torque (0 to 4) from force (5 to 9) only when the first is 0;
      // BuildPassportFromSerial repeats this split and must agree with it.
      model = d.d4 <= 4 ? kModelTorqueD1_0 : kModelForceD1_0;
      break;
    case 1:
      model = kModelD1_1;
      break;
    case 2:
      model = kModelD1_2;
      break;
    default:  // "Неизвестный": not decodable
      return false;
  }

  static constexpr std::array<float, 10> kRangeByD2{10, 100, 1000, 10000, 10, 100, 1000, 10000, 0.1f, 1};
  static constexpr std::array<float, 10> kCoefficientByD3{0, 1, 1.5f, 2, 2.5f, 3, 4, 5, 6, 8};
  // A third digit of 0 has coefficient 0 and would give a zero range, so such numbers are refused.
  if (d.d3 == 0) return false;

  SerialDescription s;
  platform::PutCp1251Field(model, s.ModelText.data(), s.ModelText.size());
  s.LastTwoDigits = static_cast<int16_t>(serial % 100);
  s.SerialNumber = static_cast<int16_t>(serial);  // decodable numbers are below 30000
  s.NominalRange = kCoefficientByD3[static_cast<size_t>(d.d3)] * kRangeByD2[static_cast<size_t>(d.d2)];
  s.Field80Value = (d.d4 == 6 || d.d4 == 7) ? 8.0f : (d.d4 == 8 || d.d4 == 9) ? 16.0f : 2.0f;
  // Second digits 4 to 7 repeat the ranges of 0 to 3; the multiplier 20 tells them apart.
  s.RangeMultiplier = static_cast<int16_t>(d.d2 >= 4 && d.d2 <= 7 ? 20 : 1);
  out = s;
  return true;
}

// Starts from the default passport and overwrites what the digits determine, so Field32, Field60,
// Field68 and Field72 keep their default values.
void CSensorParams::BuildPassportFromSerial(SensorPassport& out, const SerialDescription& description) {
  SensorPassport p;
  MakeDefaultPassport(p);
  p.SerialNumber = description.SerialNumber;
  p.LastTwoDigits = static_cast<uint32_t>(description.LastTwoDigits);
  p.NominalRange = description.NominalRange;
  p.RangeMultiplier = static_cast<uint32_t>(description.RangeMultiplier);
  p.Field80 = description.Field80Value;
  p.Field28 = 10000;
  p.Scale36 = p.Scale40 = description.NominalRange / static_cast<float>(kDefaultFullScaleCode);
  p.ModelName.fill(0);
  const std::string model =
      platform::GetCp1251Field(description.ModelText.data(), description.ModelText.size());
  SensorPassport::SetText(p.ModelName, model);

  // The clamp keeps a negative number from producing negative digits.
  const Digits d = DigitsOf(std::max<int>(description.SerialNumber, 0));
  p.FirstDigitZero = d.d1 == 0 ? 1 : 0;
  const bool force = d.d1 == 0 && d.d4 > 4;
  p.ForceTransducer = force ? 1 : 0;
  SensorPassport::SetText(p.Description, force ? kForceDescription : kTorqueDescription);
  SensorPassport::SetText(p.Quantity, force ? kForceQuantity : kTorqueQuantity);
  std::string unit = force ? kForceUnit : kTorqueUnit;
  // The prefix follows the decade of the range, while NominalRange itself is not rescaled. Serial
  // 3150 (digits 0, 3, 1, 5) is a force sensor with range 10000, a "k" before its unit and
  // UnitMode 2.
  if (d.d2 == 3 || d.d2 == 7) {
    unit = "k" + unit;
    p.UnitMode = 2;
  } else if (d.d2 == 8 || d.d2 == 9) {
    unit = "m" + unit;
    p.UnitMode = 0;
  } else {
    p.UnitMode = 1;
  }
  SensorPassport::SetText(p.Unit, unit);
  out = p;
}

void CSensorParams::MakeDefaultPassport(SensorPassport& out) {
  SensorPassport p;
  p.SerialNumber = 0;
  p.NominalRange = 1000.0f;
  p.FullScaleCode = kDefaultFullScaleCode;
  SensorPassport::SetText(p.ModelName, "Unknown");
  p.Field32 = 0.1f;
  // The scale is the nominal range divided by the full-scale code, so it has to change together
  // with NominalRange above.
  p.Scale36 = p.Scale40 = 1000.0f / static_cast<float>(kDefaultFullScaleCode);
  // Given as a bit pattern so that the stored four bytes are exactly these, with no rounding from
  // a decimal literal.
  p.Field60 = std::bit_cast<float>(uint32_t{0x39E6AFCD});  // 0.00044
  p.Field68 = 20.0f;
  p.Field72 = 20.0f;
  p.RangeMultiplier = 1;
  p.Field80 = 2.0f;
  p.UnitMode = 0;
  out = p;
}

// False does not mean out is empty: it then holds the default passport under the requested serial.
// A passport decoded from the digits returns true but is not saved to a file, so it is rebuilt on
// each call.
bool CSensorParams::GetSensorParams(int32_t serial, SensorPassport& out) {
  if (FindPassportFile(serial, out)) return true;
  // The second search is what fills out and refreshes the kept texts, since saving from the
  // catalogue only writes the file.
  if (SavePassportFromCatalogue(serial) && FindPassportFile(serial, out)) return true;
  SerialDescription description;
  if (DecodeSerialNumber(serial, description)) {
    BuildPassportFromSerial(out, description);
    return true;
  }
  MakeDefaultPassport(out);
  out.SerialNumber = serial;
  return false;
}
