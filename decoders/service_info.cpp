/*
 * Translates a transducer's service block between its raw bytes and four typed layouts, and turns
 * the codes in it into names, prefixes, decimals, ranges and dates. Each decode function reads the
 * fields at fixed offsets and its encode partner writes them at the same offsets, so an offset
 * changed in one must change in the other. The structs hold mostly raw codes; separate table
 * lookups interpret them and replace codes out of range with a fallback. Texts are converted from
 * and to Windows-1251 at the boundary. There is no shared mutable state, so the calls need no
 * particular order.
 */
#include "decoders/service_info.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/byte_image.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"

namespace {

using byte_image::GetLe;
using byte_image::PutLe;

// Indexed by prefixIndex. Degree codes lead to entries 0 to 5, and FormatNominalRange can step one
// further, to "T".
constexpr std::array<std::string_view, kUnitPrefixCount> kUnitPrefixes = {"u", "m", "",  "k",
                                                                          "M", "G", "T", "P"};

// The index is the degree code. The prefix and the decimal places shown here must agree with what
// DegreeCodeScale computes for the same code.
constexpr std::array<std::string_view, 16> kDegreeTexts = {
    "0 - XXXX  uN  (10^-6)   ", "1 - XX.XX mN  (10^-5)", "2 - XXX.X mN  (10^-4)", "3 - XXXX  mN  (10^-3)",
    "4 - XX.XX N   (10^-2)",    "5 - XXX.X N   (10^-1)", "6 - XXXX  N   (10^ 0)", "7 - XX.XX kN  (10^+1)",
    "8 - XXX.X kN  (10^+2)",    "9 - XXXX  kN  (10^+3)", "A - XX.XX MN  (10^+4)", "B - XXX.X MN  (10^+5)",
    "C - XXXX  MN  (10^+6)",    "D - XX.XX GN  (10^+7)", "E - XXX.X GN  (10^+8)", "F - XXXX  GN  (10^+9)",
};

// The order is that of the stored codes, not of size: code 9 is 1.2. kMultiplierTexts must keep
// the same order.
constexpr std::array<double, kMultiplierCodeCount> kMultipliers = {1.0, 1.5, 2.0, 2.5, 3.0,
                                                                   4.0, 5.0, 6.0, 8.0, 1.2};

constexpr std::array<std::string_view, kMultiplierCodeCount> kMultiplierTexts = {
    "0 - множитель = 1", "1 - множитель = 1,5", "2 - множитель = 2", "3 - множитель = 2,5",
    "4 - множитель = 3", "5 - множитель = 4",   "6 - множитель = 5", "7 - множитель = 6",
    "8 - множитель = 8", "9 - множитель = 1,2",
};

// The index is the purpose code. A block stores it in four bits, so 8 to 15 can also arrive;
// PurposeByCode answers those with kUnknownPurpose.
constexpr std::array<TransducerPurpose, kPurposeCount> kPurposes = {{
    {"0  (датчик момента)", "Датчик крутящего момента", "Крутящий момент", "Nm "},
    {"1  (датчик силы)", "Датчик силы", "Сила", "N  "},
    {"2  (датчик массы)", "Датчик массы", "Масса", "g  "},
    {"3  (датчик давления)", "Датчик давления", "Давление", "Pa "},
    {"4  (датчик перемещения)", "Датчик перемещения", "", "m  "},
    {"5  (датчик угла)", "Датчик угла", "", "..."},
    {"6  (датчик скорости)", "Датчик скорости", "", "m/c"},
    {"7  (иной датчик)", "Тензоусилитель", "Вх.сигнал", "mV/V"},
}};

constexpr TransducerPurpose kUnknownPurpose = {"", "Неизвестный датчик", "", ""};

constexpr std::array<std::string_view, kMultiComponentTypeCount> kMultiTypeNames = {
    "S61", "S66", "S73", "S61V2", "S66V2", "S73V2", "S66I", "S69V2"};

constexpr std::string_view kUnknownTypeName = "Неизвестный тип";

// Shift of the mantissa per scale code of the first-version teeth byte.
constexpr std::array<int, 4> kTeethShifts = {0, 2, 4, 8};

// Single-component offsets.
constexpr size_t kSingleFillerAt = 14;
constexpr size_t kSingleTextAt = 31;

// V2I offsets.
constexpr size_t kV2ICorrectionsAt = 14;
constexpr size_t kV2ITextAt = 34;

// These checks tie the literal offsets to the field sizes, so that resizing a field without moving
// its neighbours fails to compile. Each correction row takes two 16-bit values, hence 2 * 2 bytes,
// and the V2I text stops one byte short of the end to leave room for the field last.
static_assert(kSingleFillerAt + SingleServiceInfo::kFillerSize == kSingleTextAt);
static_assert(kSingleTextAt + SingleServiceInfo::kAdditionalInfoSize == kServiceInfoSize);
static_assert(kV2ICorrectionsAt + 2 * 2 * TwoComponentServiceInfoV2I::kCorrectionRows == kV2ITextAt);
static_assert(kV2ITextAt + TwoComponentServiceInfoV2I::kAdditionalInfoSize == kServiceInfoSize - 1);
static_assert(32 + MultiServiceInfoV1::kTailSize == kServiceInfoSize);
static_assert(45 + MultiServiceInfoV2::kTailSize == kServiceInfoSize);

// The bytes are taken in the order day, month, year without any check; DecodeCalibrationDate deals
// with impossible values.
CalibrationDateBytes GetDate(ServiceInfoView b, size_t at) {
  return {b[at], b[at + 1], b[at + 2]};
}

void PutDate(ServiceInfoBytes& b, size_t at, const CalibrationDateBytes& d) {
  b[at] = d.day;
  b[at + 1] = d.month;
  b[at + 2] = d.year;
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// month must already be 1 to 12, as it indexes the table. Both callers make sure of that before
// they call.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[static_cast<size_t>(month - 1)];
}

// Cross-correction pair, two bytes: components, then sign / flag / magnitude.
CrossCorrection GetPair(ServiceInfoView b, size_t at, bool secondVersion) {
  // The bytes 0x12 0xC5 show the difference between versions: both give corrected 1, correcting 2
  // and a negative sign, but the first version reads magnitude 0x45 = 69, while the second reads
  // bit 6 as additionModulo and magnitude 5.
  CrossCorrection p;
  p.corrected = static_cast<uint8_t>(b[at] >> 4);
  p.correcting = static_cast<uint8_t>(b[at] & 0x0F);
  const uint8_t v = b[at + 1];
  p.negative = (v & 0x80) != 0;
  if (secondVersion) {
    p.additionModulo = (v & 0x40) != 0;
    p.magnitude = static_cast<uint8_t>(v & 0x3F);
  } else {
    p.magnitude = static_cast<uint8_t>(v & 0x7F);
  }
  return p;
}

// Values too wide for their bits are cut by the masks, so they cannot spill into the sign or the
// other component. A negative pair of magnitude 0 is written as 0x80, which keeps a sign bit that
// was read that way.
void PutPair(ServiceInfoBytes& b, size_t at, const CrossCorrection& p, bool secondVersion) {
  b[at] = static_cast<uint8_t>((p.corrected & 0x0F) << 4 | (p.correcting & 0x0F));
  uint8_t v = p.negative ? 0x80 : 0x00;
  if (secondVersion) {
    if (p.additionModulo) v |= 0x40;
    v |= static_cast<uint8_t>(p.magnitude & 0x3F);
  } else {
    v |= static_cast<uint8_t>(p.magnitude & 0x7F);
  }
  b[at + 1] = v;
}

// The length comes from the destination array and nothing checks it against the block; the
// caller's offset plus N must stay inside.
template <size_t N>
void GetBytes(ServiceInfoView b, size_t at, std::array<uint8_t, N>& out) {
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

template <size_t N>
void PutBytes(ServiceInfoBytes& b, size_t at, const std::array<uint8_t, N>& in) {
  std::copy_n(in.begin(), N, b.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string ReadText(const uint8_t* field, size_t maxChars) {
  return platform::GetCp1251Field(reinterpret_cast<const char*>(field), maxChars);
}

// Writes the text cut to maxChars into the field; returns the number of bytes written.
size_t WriteText(std::string_view utf8, uint8_t* field, size_t maxChars) {
  // Converting before cutting makes maxChars count Windows-1251 bytes, one per character, so the
  // cut cannot split a multi-byte UTF-8 letter.
  const std::string cp = platform::Utf8ToCp1251(utf8);
  const size_t n = std::min(cp.size(), maxChars);
  std::copy_n(cp.begin(), n, field);
  return n;
}

}  // namespace

// ---- Layout facts ------------------------------------------------------------------------------

size_t MeaningfulLength(ServiceInfoLayout layout) {
  // In the two multi-component layouts the rest of the block is only carried along as tail, so it
  // does not count as content.
  switch (layout) {
    case ServiceInfoLayout::MultiV1:
      return 32;
    case ServiceInfoLayout::MultiV2:
      return 45;
    case ServiceInfoLayout::Single:
    case ServiceInfoLayout::TwoComponentV2I:
      break;
  }
  return kServiceInfoSize;
}

// These offsets repeat those in the decode and encode functions and must move with them.
size_t StatusByteOffset(ServiceInfoLayout layout) {
  switch (layout) {
    case ServiceInfoLayout::Single:
      return 3;
    case ServiceInfoLayout::MultiV1:
      return 25;
    case ServiceInfoLayout::MultiV2:
      return 37;
    case ServiceInfoLayout::TwoComponentV2I:
      return 5;
  }
  return 3;
}

double TemperatureFromStatus(uint8_t status) {
  // One count is half a degree above -50: 0 gives -50, 100 gives 0, 140 gives 20 and 255 gives
  // 77.5.
  return status * 0.5 - 50.0;
}

// Blocks that differ only in the status byte, which can carry a changing temperature, or in the
// tail past the meaningful length count as equal.
bool SameServiceInfo(ServiceInfoLayout layout, ServiceInfoView a, ServiceInfoView b) {
  const size_t length = MeaningfulLength(layout);
  const size_t status = StatusByteOffset(layout);
  for (size_t i = 0; i < length; ++i) {
    if (i != status && a[i] != b[i]) return false;
  }
  return true;
}

// ---- Code tables -------------------------------------------------------------------------------

std::string_view UnitPrefix(int prefixIndex) {
  if (prefixIndex < 0 || prefixIndex >= kUnitPrefixCount) return kUnitPrefixes[kPlainUnitPrefix];
  return kUnitPrefixes[static_cast<size_t>(prefixIndex)];
}

DegreeScale DegreeCodeScale(int degree) {
  // Code 0 needs its own case: the formula below would give (0 - 1) / 3 + 1 = 1, the "m" prefix
  // instead of "u".
  if (degree == 0) return {0, 0};
  if (degree < 0 || degree > 15) return {kPlainUnitPrefix, 0};
  static constexpr std::array<int, 3> kDecimalsByRemainder = {0, 2, 1};
  // From code 1 on, every three codes share a prefix and go through 2, 1 and 0 decimals. Code 5
  // gives prefix 4 / 3 + 1 = 2 (none) and remainder 2, so one decimal, matching "XXX.X N".
  return {(degree - 1) / 3 + 1, kDecimalsByRemainder[static_cast<size_t>(degree % 3)]};
}

// Codes 8 to 15 map to shared codes 2 to 9; any other becomes 6, whole numbers without a prefix.
int MultiComponentDegreeToShared(int degree) {
  if (degree >= 8 && degree <= 15) return degree - 6;
  return 6;
}

std::string_view DegreeCodeText(int degree) {
  if (degree < 0 || degree > 15) return {};
  return kDegreeTexts[static_cast<size_t>(degree)];
}

double DecimalsScale(int decimals) {
  switch (decimals) {
    case 1:
      return 0.1;
    case 2:
      return 0.01;
    default:
      return 1.0;
  }
}

// A tenth of the last displayed place: 2 decimals give 0.001, 0 decimals give 0.1.
double DecimalsResolution(int decimals) {
  return DecimalsScale(decimals) * 0.1;
}

// Codes outside the table count as code 0, multiplier 1, so the lookups that go through here
// cannot index past the end.
int NormalizedMultiplierCode(int code) {
  return code >= 0 && code < kMultiplierCodeCount ? code : 0;
}

double MultiplierValue(int code) {
  return kMultipliers[static_cast<size_t>(NormalizedMultiplierCode(code))];
}

std::string_view MultiplierCodeText(int code) {
  return kMultiplierTexts[static_cast<size_t>(NormalizedMultiplierCode(code))];
}

// Full scale is 1000 units of the last place times the multiplier: code 1 (1.5) with 2 decimals
// gives 1.5 * 1000 * 0.01 = 15.
double NominalRange(int multiplierCode, int decimals) {
  return MultiplierValue(multiplierCode) * 1000.0 * DecimalsScale(decimals);
}

double NominalRangeOfDegree(int degree, int multiplierCode) {
  return NominalRange(multiplierCode, DegreeCodeScale(degree).decimals);
}

std::string FormatNominalRange(bool moment, int degree, int multiplierCode) {
  const DegreeScale scale = DegreeCodeScale(degree);
  double value = NominalRange(multiplierCode, scale.decimals);
  int prefix = scale.prefixIndex;
  // Only scales without decimals reach 1000. Degree 6 with multiplier code 1 gives 1500 without a
  // prefix, which becomes 1.5 with "k"; degree 5 with code 8 stays at 800.
  if (value >= 1000.0) {
    value /= 1000.0;
    ++prefix;
  }
  std::string text = FloatToStrAuto(static_cast<float>(value));
  text += UnitPrefix(prefix);
  text += moment ? "Nm" : "N";
  return text;
}

bool IsKnownPurpose(int purpose) {
  return purpose >= 0 && purpose < kPurposeCount;
}

// The reference points into constant tables with static lifetime, so callers may keep it.
const TransducerPurpose& PurposeByCode(int purpose) {
  return IsKnownPurpose(purpose) ? kPurposes[static_cast<size_t>(purpose)] : kUnknownPurpose;
}

bool IsKnownMultiComponentType(int typeIndex) {
  return typeIndex >= 0 && typeIndex < kMultiComponentTypeCount;
}

std::string_view MultiComponentTypeName(int typeIndex) {
  return IsKnownMultiComponentType(typeIndex) ? kMultiTypeNames[static_cast<size_t>(typeIndex)]
                                              : kUnknownTypeName;
}

// Types 1, 4 and 6 are the S66 variants with two components. Every other index, unknown ones
// included, gives 6.
int MultiComponentCount(int typeIndex) {
  return typeIndex == 1 || typeIndex == 4 || typeIndex == 6 ? 2 : 6;
}

// ---- Shared fields -----------------------------------------------------------------------------

CalendarDate DecodeCalibrationDate(const CalibrationDateBytes& bytes) {
  CalendarDate d;
  d.year = 2000 + bytes.year;
  // The month is settled before the day, because the day's limit depends on it. Day 31 of month 13
  // becomes 31 January, while 30 February becomes 1 February. Decoding thus never fails, but a
  // replaced date looks like a real one.
  d.month = bytes.month >= 1 && bytes.month <= 12 ? bytes.month : 1;
  d.day = bytes.day >= 1 && bytes.day <= DaysInMonth(d.year, d.month) ? bytes.day : 1;
  return d;
}

bool EncodeCalibrationDate(const CalendarDate& date, CalibrationDateBytes& out) {
  // The year limit is 2000 plus the largest byte, 255. The month tests must come before
  // DaysInMonth, which would otherwise index outside its table. On false, out is untouched.
  if (date.year < 2000 || date.year > 2255 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > DaysInMonth(date.year, date.month)) {
    return false;
  }
  out.day = static_cast<uint8_t>(date.day);
  out.month = static_cast<uint8_t>(date.month);
  out.year = static_cast<uint8_t>(date.year - 2000);
  return true;
}

// A refused value leaves the pair unchanged. The two component numbers are not touched here, and
// zero is stored as positive.
bool SetCrossCorrectionV1(CrossCorrection& pair, int value) {
  if (value < -kMaxCorrectionV1 || value > kMaxCorrectionV1) return false;
  pair.negative = value < 0;
  pair.additionModulo = false;
  pair.magnitude = static_cast<uint8_t>(std::abs(value));
  return true;
}

bool SetCrossCorrectionV2(CrossCorrection& pair, int value, bool additionModulo) {
  if (value < -kMaxCorrectionV2 || value > kMaxCorrectionV2) return false;
  pair.negative = value < 0;
  pair.additionModulo = additionModulo;
  pair.magnitude = static_cast<uint8_t>(std::abs(value));
  return true;
}

uint32_t DecodeTeethV1(uint8_t code) {
  // The top two bits choose the shift and the low six are the mantissa: 0x45 is 5 << 2 = 20, 0xC5
  // is 5 << 8 = 1280. The largest value is 63 << 8 = 16128.
  return static_cast<uint32_t>(code & 0x3F) << kTeethShifts[static_cast<size_t>(code >> 6)];
}

// Tries all 256 codes and keeps the nearest, so the result may be rounded: 100 is exact as 25 << 2
// (code 0x59), but 66 is stored as 64. Anything above 16128 becomes 0xFF.
uint8_t EncodeTeethV1(uint32_t teeth) {
  uint8_t best = 0;
  uint32_t bestDiff = UINT32_MAX;
  for (uint32_t s = 0; s < kTeethShifts.size(); ++s) {
    for (uint32_t m = 0; m <= 0x3F; ++m) {
      const uint8_t code = static_cast<uint8_t>(s << 6 | m);
      const uint32_t value = DecodeTeethV1(code);
      const uint32_t diff = value > teeth ? value - teeth : teeth - value;
      // The strict comparison keeps the first code found on a tie, thus the smaller scale and,
      // within a scale, the smaller value.
      if (diff < bestDiff) {
        bestDiff = diff;
        best = code;
      }
    }
  }
  return best;
}

// ---- Text fields -------------------------------------------------------------------------------

std::string SingleServiceInfo::AdditionalInfo() const {
  return ReadText(additionalInfo.data(), kAdditionalInfoMaxChars);
}

void SingleServiceInfo::SetAdditionalInfo(std::string_view utf8) {
  const size_t n = WriteText(utf8, additionalInfo.data(), kAdditionalInfoMaxChars);
  // The zero ends the text and spaces fill the rest. Index n must exist, so
  // kAdditionalInfoMaxChars has to be less than the field size.
  additionalInfo[n] = 0;
  std::fill(additionalInfo.begin() + static_cast<std::ptrdiff_t>(n) + 1, additionalInfo.end(), ' ');
}

std::string TwoComponentServiceInfoV2I::AdditionalInfo() const {
  return ReadText(additionalInfo.data(), kAdditionalInfoSize);
}

void TwoComponentServiceInfoV2I::SetAdditionalInfo(std::string_view utf8) {
  const size_t n = WriteText(utf8, additionalInfo.data(), kAdditionalInfoSize);
  // Here the text may fill the whole field and then has no terminator inside it. Clearing last,
  // the byte that follows the text in the block, still puts a zero after it.
  std::fill(additionalInfo.begin() + static_cast<std::ptrdiff_t>(n), additionalInfo.end(), 0);
  last = 0;
}

// ---- Single-component layout -------------------------------------------------------------------

SingleServiceInfo DecodeSingleServiceInfo(ServiceInfoView b) {
  SingleServiceInfo s;
  s.purpose = static_cast<uint8_t>(b[0] >> 4);
  s.type = static_cast<uint8_t>(b[0] & 0x0F);
  s.code = ComponentCode::FromByte(b[1]);
  s.serial = b[2];
  s.status = b[3];
  s.correctionPlus = b[4];
  // Teeth start at an odd offset as a plain 16-bit number, not the packed code that DecodeTeethV1
  // reads.
  s.teeth = GetLe<uint16_t>(b, 5);
  s.maxSpeed100 = b[7];
  s.date = GetDate(b, 8);
  s.correctionMinus = b[11];
  s.correctionRough = b[12];
  s.backupMark = b[13];
  GetBytes(b, kSingleFillerAt, s.filler);
  GetBytes(b, kSingleTextAt, s.additionalInfo);
  return s;
}

ServiceInfoBytes EncodeServiceInfo(const SingleServiceInfo& s) {
  ServiceInfoBytes b{};
  // Purpose goes in the high four bits and type in the low four; larger values lose their upper
  // bits.
  b[0] = static_cast<uint8_t>((s.purpose & 0x0F) << 4 | (s.type & 0x0F));
  b[1] = s.code.ToByte();
  b[2] = s.serial;
  b[3] = s.status;
  b[4] = s.correctionPlus;
  PutLe<uint16_t>(b, 5, s.teeth);
  b[7] = s.maxSpeed100;
  PutDate(b, 8, s.date);
  b[11] = s.correctionMinus;
  b[12] = s.correctionRough;
  b[13] = s.backupMark;
  PutBytes(b, kSingleFillerAt, s.filler);
  PutBytes(b, kSingleTextAt, s.additionalInfo);
  return b;
}

// ---- Multi-component layouts -------------------------------------------------------------------

namespace {

// The pairs fill the space from here to the status byte: up to 25 that is six pairs, up to 37
// twelve.
constexpr size_t kPairsAt = 13;

// The loops take their counts from the arrays of Info, so one body serves both versions;
// secondVersion must match Info, since it decides how the pair's bits are read.
template <typename Info>
void GetCommonMulti(ServiceInfoView b, Info& m, bool secondVersion) {
  for (size_t i = 0; i < m.components.size(); ++i) m.components[i] = ComponentCode::FromByte(b[i]);
  m.serial = b[6];
  GetBytes(b, 7, m.sensitivity);
  for (size_t i = 0; i < m.pairs.size(); ++i) m.pairs[i] = GetPair(b, kPairsAt + 2 * i, secondVersion);
}

template <typename Info>
void PutCommonMulti(ServiceInfoBytes& b, const Info& m, bool secondVersion) {
  for (size_t i = 0; i < m.components.size(); ++i) b[i] = m.components[i].ToByte();
  b[6] = m.serial;
  PutBytes(b, 7, m.sensitivity);
  for (size_t i = 0; i < m.pairs.size(); ++i) PutPair(b, kPairsAt + 2 * i, m.pairs[i], secondVersion);
}

}  // namespace

MultiServiceInfoV1 DecodeMultiServiceInfoV1(ServiceInfoView b) {
  MultiServiceInfoV1 m;
  GetCommonMulti(b, m, false);
  m.status = b[25];
  m.typeIndex = b[26];
  // This stays a packed byte; DecodeTeethV1 turns it into a number of teeth.
  m.teethCode = b[27];
  m.maxSpeed100 = b[28];
  m.date = GetDate(b, 29);
  GetBytes(b, 32, m.tail);
  return m;
}

ServiceInfoBytes EncodeServiceInfo(const MultiServiceInfoV1& m) {
  ServiceInfoBytes b{};
  PutCommonMulti(b, m, false);
  b[25] = m.status;
  b[26] = m.typeIndex;
  b[27] = m.teethCode;
  b[28] = m.maxSpeed100;
  PutDate(b, 29, m.date);
  PutBytes(b, 32, m.tail);
  return b;
}

MultiServiceInfoV2 DecodeMultiServiceInfoV2(ServiceInfoView b) {
  MultiServiceInfoV2 m;
  GetCommonMulti(b, m, true);
  m.status = b[37];
  // The second version stores teeth as a full 16-bit number, which moves the type after it, unlike
  // in the first version.
  m.teeth = GetLe<uint16_t>(b, 38);
  m.typeIndex = b[40];
  m.maxSpeed100 = b[41];
  m.date = GetDate(b, 42);
  GetBytes(b, 45, m.tail);
  return m;
}

ServiceInfoBytes EncodeServiceInfo(const MultiServiceInfoV2& m) {
  ServiceInfoBytes b{};
  PutCommonMulti(b, m, true);
  b[37] = m.status;
  PutLe<uint16_t>(b, 38, m.teeth);
  b[40] = m.typeIndex;
  b[41] = m.maxSpeed100;
  PutDate(b, 42, m.date);
  PutBytes(b, 45, m.tail);
  return b;
}

// ---- Two-component layout ----------------------------------------------------------------------

TwoComponentServiceInfoV2I DecodeTwoComponentServiceInfoV2I(ServiceInfoView b) {
  TwoComponentServiceInfoV2I t;
  t.typeIndex = b[0];
  t.force = ComponentCode::FromByte(b[1]);
  t.moment = ComponentCode::FromByte(b[2]);
  t.serial = b[3];
  t.variant = b[4];
  t.status = b[5];
  t.teeth = GetLe<uint16_t>(b, 6);
  // The maximum speed takes two bytes in this layout, against one in the others.
  t.maxSpeed100 = GetLe<uint16_t>(b, 8);
  t.date = GetDate(b, 10);
  t.unused13 = b[13];
  for (size_t i = 0; i < t.corrections.size(); ++i) {
    // The corrections are signed and lie in one flat run, two to a row.
    t.corrections[i] = GetLe<int16_t>(b, kV2ICorrectionsAt + 2 * i);
  }
  GetBytes(b, kV2ITextAt, t.additionalInfo);
  t.last = b[59];
  return t;
}

ServiceInfoBytes EncodeServiceInfo(const TwoComponentServiceInfoV2I& t) {
  ServiceInfoBytes b{};
  b[0] = t.typeIndex;
  b[1] = t.force.ToByte();
  b[2] = t.moment.ToByte();
  b[3] = t.serial;
  b[4] = t.variant;
  b[5] = t.status;
  PutLe<uint16_t>(b, 6, t.teeth);
  PutLe<uint16_t>(b, 8, t.maxSpeed100);
  PutDate(b, 10, t.date);
  // Carried through unchanged, so that decoding and encoding a block does not clear this byte.
  b[13] = t.unused13;
  for (size_t i = 0; i < t.corrections.size(); ++i) {
    PutLe<int16_t>(b, kV2ICorrectionsAt + 2 * i, t.corrections[i]);
  }
  PutBytes(b, kV2ITextAt, t.additionalInfo);
  b[59] = t.last;
  return b;
}
