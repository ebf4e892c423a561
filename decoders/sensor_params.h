// Sensor passports of the classic COM decoder's transducers: the 212-byte passport record (and
// its older 88- and 156-byte forms), the passport files "*.p", the catalogue "sensors.dat", the
// passport decoded from a serial number, and CSensorParams, which finds a transducer's passport.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

inline constexpr size_t kPassportSize = 212;
inline constexpr size_t kPassportSize88 = 88;
inline constexpr size_t kPassportSize156 = 156;
using PassportImage = std::array<uint8_t, kPassportSize>;

// The passport record. Texts are kept as their Windows-1251 bytes (zero-terminated when shorter
// than the field) so that a passport read and written again keeps every byte; Text/SetText
// convert at the boundary. Fields whose meaning is not interpreted here are named by offset.
struct SensorPassport {
  static constexpr size_t kModelNameSize = 12;
  static constexpr size_t kDescriptionSize = 60;
  static constexpr size_t kQuantitySize = 40;
  static constexpr size_t kUnitSize = 22;

  int32_t SerialNumber = 0;                          //   0  the search key
  float NominalRange = 0;                            //   4
  uint32_t FullScaleCode = 0;                        //   8
  std::array<char, kModelNameSize> ModelName{};      // 12
  uint32_t LastTwoDigits = 0;                        //  24  decoded passports
  uint32_t Field28 = 0;                              //  28  10000 in decoded passports
  float Field32 = 0;                                 //  32
  float Scale36 = 0;                                 //  36  nominal range / full-scale code
  float Scale40 = 0;                                 //  40  nominal range / full-scale code
  std::array<uint8_t, 8> Reserved44{};               // 44  not set by the program
  uint8_t Field52 = 0;                               //  52
  std::array<uint8_t, 7> Reserved53{};               // 53  not set by the program
  float Field60 = 0;                                 //  60
  uint32_t Field64 = 0;                              //  64
  float Field68 = 0;                                 //  68
  float Field72 = 0;                                 //  72
  uint32_t RangeMultiplier = 0;                      //  76
  float Field80 = 0;                                 //  80
  uint32_t UnitMode = 0;                             //  84  0 milli prefix, 1 plain unit, 2 kilo prefix
  uint8_t FirstDigitZero = 0;                        //  88
  uint8_t ForceTransducer = 0;                       //  89
  std::array<char, kDescriptionSize> Description{};  // 90
  std::array<char, kQuantitySize> Quantity{};        // 150
  std::array<char, kUnitSize> Unit{};                // 190

  template <size_t N>
  static std::string Text(const std::array<char, N>& field);
  template <size_t N>
  static void SetText(std::array<char, N>& field, std::string_view utf8);

  bool operator==(const SensorPassport&) const = default;
};

// The 212-byte image, field by field, little-endian.
PassportImage SerializeSensorPassport(const SensorPassport& p);
// Reads a passport of 212, 156 or 88 bytes, upgrading the older forms: an 88-byte one gets the
// torque texts ("Датчик крутящего момента", "Крутящий момент", "Нм"), flags 0 and unit mode 1; a
// 156-byte one has its flags and texts moved to their places and unit mode 1. Any other size is
// refused (false, out untouched).
bool ParseSensorPassport(std::span<const uint8_t> image, SensorPassport& out);

// The description decoded from a five-digit serial number (in memory only).
struct SerialDescription {
  std::array<char, 10> ModelText{};  // Windows-1251, zero-terminated
  int16_t LastTwoDigits = 0;
  int16_t SerialNumber = 0;
  float NominalRange = 0;  // coefficient x range
  float Field80Value = 0;  // 2, 8 or 16 by the fourth digit
  int16_t RangeMultiplier = 1;
};

// Model texts of the decodable first digits (0 with the fourth digit 0..4 / 5..9, 1, 2).
inline constexpr const char* kModelTorqueD1_0 = "T20";
inline constexpr const char* kModelForceD1_0 = "F20";
inline constexpr const char* kModelD1_1 = "T21";
inline constexpr const char* kModelD1_2 = "T22";

inline constexpr uint32_t kDefaultFullScaleCode = 3837;
inline constexpr int kCatalogueSlots = 100;

// True when name is a plain file name that stays inside its folder: not empty, no path
// separator ('/' or '\'), no "..", no control character.
bool IsPlainFileName(std::string_view name);

// The file name WritePassport uses: model name, "-", the nominal range (one decimal below 1, else
// none; the user's decimal separator), " ", the serial number, ".p". Characters of the model name
// that could leave the folder (separators, control characters, "..") become "_".
std::string PassportFileName(const SensorPassport& p);

class CSensorParams {
 public:
  // Passports and the catalogue live in one folder: the program's folder unless given.
  CSensorParams();
  explicit CSensorParams(std::filesystem::path folder);

  // Clears the slots and loads the named catalogue from the folder (found without regard to case).
  // A length divisible by 88 gives 88-byte records (each read like an 88-byte passport), else one
  // divisible by 212 gives 212-byte records, else nothing is loaded. At most 100 records.
  // Returns the number of records loaded; 0 when the file is missing or its length fits neither.
  uint32_t LoadCatalogue(const std::string& fileName);

  // Reads the named passport file from the folder. False when the name is not a plain file name,
  // the file cannot be opened, or its size is not 88, 156 or 212 bytes; out and the current texts
  // are then untouched. On success sets the current quantity, unit and unit mode.
  bool ReadPassport(const std::string& fileName, SensorPassport& out);
  // Writes the 212 bytes to PassportFileName(p) in the folder; false when that fails.
  bool WritePassport(const SensorPassport& p);
  // Searches every "*.p" file of the folder (any case of the extension, in name order) for the
  // serial number; on a match copies the passport out, sets the current texts and returns serial,
  // else returns -1. Files of a wrong size are skipped.
  int32_t FindPassport(int32_t serial, SensorPassport& out);
  // Writes the first loaded catalogue record with this serial number as a passport file.
  bool SavePassportFromCatalogue(int32_t serial);

  static bool DecodeSerialNumber(int32_t serial, SerialDescription& out);
  static void BuildPassportFromSerial(SensorPassport& out, const SerialDescription& description);
  static void MakeDefaultPassport(SensorPassport& out);

  // Passport file, else catalogue (written as a passport file and read back), else decoded from
  // the serial number: true. Otherwise the default passport with the serial number and false.
  bool GetSensorParams(int32_t serial, SensorPassport& out);

  const std::filesystem::path& Folder() const { return folder_; }
  const std::string& CurrentQuantity() const { return quantity_; }
  const std::string& CurrentUnit() const { return unit_; }
  int32_t CurrentUnitMode() const { return unitMode_; }
  uint32_t CatalogueCount() const { return count_; }
  const SensorPassport& CatalogueRecord(size_t index) const { return slots_.at(index); }

 private:
  std::optional<SensorPassport> LoadPassportFile(const std::filesystem::path& path) const;
  bool FindPassportFile(int32_t serial, SensorPassport& out);
  void TakeTexts(const SensorPassport& p);

  std::filesystem::path folder_;
  std::string quantity_;
  std::string unit_;
  int32_t unitMode_ = 0;
  std::array<SensorPassport, kCatalogueSlots> slots_{};
  uint32_t count_ = 0;
};

// ---- Template bodies -----------------------------------------------------------------------------

std::string PassportFieldText(const char* field, size_t width);
void SetPassportFieldText(char* field, size_t width, std::string_view utf8);

template <size_t N>
std::string SensorPassport::Text(const std::array<char, N>& field) {
  return PassportFieldText(field.data(), N);
}

template <size_t N>
void SensorPassport::SetText(std::array<char, N>& field, std::string_view utf8) {
  SetPassportFieldText(field.data(), N, utf8);
}
