/*
 * Turns typed text into numbers and measured values into text, with a decimal separator shared
 * through UserFormatSettings. Typed text goes through StrToDoubleAnyPoint to ParseWithSeparator,
 * which rebuilds it with a point for std::from_chars. Values go the other way: the formatters end
 * in FixedText, which puts the separator in last, and the rounding ones pass the value through
 * RoundTo first. HexIdToBytes stands apart and uses neither the separator nor the rounding.
 */
#include "foundation/numbers.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp1251.h"

namespace {

// The setting holds one char, so a separator of several bytes, like a locale that cannot be
// opened, falls back to a point. The character is copied before freelocale because the radix
// string belongs to the locale object.
char LocaleDecimalSeparator() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  const char sep = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
  freelocale(loc);
  return sep;
}

// Accepts [blanks][sign]digits[sep digits][e[sign]digits][blanks] with at least one digit.
bool ParseWithSeparator(std::string_view s, char sep, double& out) {
  size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  // Collects the number in the form std::from_chars reads: a point as separator and no leading
  // plus, which it does not accept. A plus in the exponent is allowed and is kept.
  std::string plain;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') plain.push_back('-');
    ++i;
  }
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    plain.push_back(s[i++]);
    ++digits;
  }
  if (i < n && s[i] == sep) {
    plain.push_back('.');
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      plain.push_back(s[i++]);
      ++digits;
    }
  }
  // Digits on both sides of the separator count together, so "5." and ".5" pass with a point
  // separator and a lone separator fails.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    plain.push_back('e');
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) plain.push_back(s[i++]);
    size_t expDigits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      plain.push_back(s[i++]);
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  double v = 0;
  const auto res = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  // A value out of range for double also ends here, before out is written.
  if (res.ec != std::errc() || res.ptr != plain.data() + plain.size()) return false;
  out = v;
  return true;
}

// Fixed notation with `precision` significant digits and `decimals` decimals, in the manner of
// the class library's FloatToStrF(ffFixed): the value is first cut to its significant digits,
// scientific notation when the whole part has more digits than the precision.
std::string FixedText(double value, int precision, int decimals, char sep) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  char buf[512];
  // Printing with an exponent does the cut to significant digits: 123456.789 at precision 7
  // becomes 1.234568e+05 and is read back as 123456.8.
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
  const double significant = std::strtod(buf, nullptr);
  const char* e = std::strchr(buf, 'e');
  const int exponent = e ? std::atoi(e + 1) : 0;
  std::string text;
  // exponent + 1 is the number of digits before the point. 12345678 at precision 7 has eight, so
  // it becomes "1.234568E+07". The exponent is taken after the cut, so 9999999.9 counts as eight
  // digits too.
  if (significant != 0 && exponent + 1 > precision) {
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, significant);
    text = buf;
  } else {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, significant);
    text = buf;
    // A small negative value may print as zero: -0.04 with one decimal gives "-0.0", and the sign
    // is dropped.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  }
  if (sep != '.')
    for (char& c : text)
      if (c == '.') c = sep;
  return text;
}

// position is the power of ten of the last digit kept. Position -2 gives d = -2 and 2 decimals;
// with the extra digit d = -3 and 3 decimals. From d = 0 up there are no decimals. The caller gets
// d as the digit for RoundTo.
int DecimalsFor(int32_t position, bool extraDigit, int& d) {
  d = position - (extraDigit ? 1 : 0);
  return d < 0 ? -d : 0;
}

}  // namespace

// The locale is read once, on the first call; a later change made through the reference applies to
// every following conversion that uses these settings.
FormatSettings& UserFormatSettings() {
  static FormatSettings settings{LocaleDecimalSeparator()};
  return settings;
}

// With a comma as separator, "1.5" and "1,5" both give 1.5. Only the first point is replaced, so
// "1.2.3" becomes "1,2.3" and is refused.
int32_t StrToDoubleAnyPoint(std::string_view text, double& out) {
  const char sep = UserFormatSettings().decimalSeparator;
  std::string s(text);
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s[dot] = sep;
  double v = 0;
  if (!ParseWithSeparator(s, sep, v)) return -1;
  out = v;
  return 0;
}

double RoundTo(double value, int digit) {
  // The powers in common use from a table made by the same std::pow, so every result is as before.
  static constexpr int kTabled = 30;
  // The power 10^k sits at index k + 30, so 10^-2 is at 28.
  static const auto kPowers = [] {
    std::array<double, 2 * kTabled + 1> p{};
    for (int k = -kTabled; k <= kTabled; ++k) p[static_cast<size_t>(k + kTabled)] = std::pow(10.0, k);
    return p;
  }();
  const double factor = digit >= -kTabled && digit <= kTabled ? kPowers[static_cast<size_t>(digit + kTabled)]
                                                              : std::pow(10.0, digit);
  // nearbyint follows the default rounding mode: ties to even.
  return std::nearbyint(value / factor) * factor;
}

std::string DoubleToStr3(double value) {
  return FixedText(RoundTo(value, -3), 15, 3, UserFormatSettings().decimalSeparator);
}

float RoundToDigits(float value, int8_t position, bool extraDigit) {
  const int d = position - (extraDigit ? 1 : 0);
  return static_cast<float>(RoundTo(value, d));
}

double RoundToDigitsDouble(double value, int8_t position, bool extraDigit) {
  return RoundTo(value, position - (extraDigit ? 1 : 0));
}

// RoundTo is not called here, so a positive position leaves the whole part as it is: 123 at
// position 1 stays "123", where DoubleToStrRounded gives "120".
std::string DoubleToStrDigits(double value, int32_t position, bool extraDigit) {
  int d;
  const int decimals = DecimalsFor(position, extraDigit, d);
  return FixedText(value, 15, decimals, UserFormatSettings().decimalSeparator);
}

std::string FloatToStrDigits(float value, int32_t position, bool extraDigit) {
  int d;
  const int decimals = DecimalsFor(position, extraDigit, d);
  return FixedText(value, 7, decimals, UserFormatSettings().decimalSeparator);
}

// The value is narrowed back to float after rounding in double, and FixedText then keeps 7
// significant digits.
std::string FloatToStrRounded(float value, int32_t position, bool extraDigit) {
  int d;
  const int decimals = DecimalsFor(position, extraDigit, d);
  return FixedText(static_cast<float>(RoundTo(value, d)), 7, decimals, UserFormatSettings().decimalSeparator);
}

std::string FloatToStrRounded(float value, int32_t position, bool extraDigit,
                              const FormatSettings& settings) {
  int d;
  const int decimals = DecimalsFor(position, extraDigit, d);
  return FixedText(static_cast<float>(RoundTo(value, d)), 7, decimals, settings.decimalSeparator);
}

std::string DoubleToStrRounded(double value, int32_t position, bool extraDigit) {
  int d;
  const int decimals = DecimalsFor(position, extraDigit, d);
  return FixedText(RoundTo(value, d), 15, decimals, UserFormatSettings().decimalSeparator);
}

// Drops the decimal when the part after the point is below 0.1 in size: 5.05 gives "5", 5.3 gives
// "5.3" and 5.96 gives "6.0". For NaN and infinities the fraction is NaN, so they take the last
// branch and FixedText spells them out.
std::string FloatToStrAuto(float value) {
  const double whole = std::trunc(static_cast<double>(value));
  const double fraction = static_cast<double>(value) - whole;
  if (!std::isnan(fraction) && std::fabs(fraction) < 0.1)
    return FixedText(RoundTo(value, 0), 7, 0, UserFormatSettings().decimalSeparator);
  return FixedText(static_cast<float>(RoundTo(value, -1)), 7, 1, UserFormatSettings().decimalSeparator);
}

// The text is converted to CP1251 first so that a Cyrillic letter counts as one byte when pairs
// are formed. "1A3" needs (3 + 1) / 2 = 2 bytes and gives 0x1A and 0x03.
int32_t HexIdToBytes(std::string_view text, std::span<uint8_t> out) {
  const std::string bytes = platform::Utf8ToCp1251(text);
  const size_t needed = (bytes.size() + 1) / 2;
  if (needed > out.size()) return -1;
  for (size_t k = 0; k < needed; ++k) {
    // The missing half of an odd last pair is a terminator, so strtol reads the single digit. A
    // pair without digits, such as "zz", stores 0 and is not reported.
    char pair[3] = {bytes[2 * k], 2 * k + 1 < bytes.size() ? bytes[2 * k + 1] : '\0', '\0'};
    out[k] = static_cast<uint8_t>(std::strtol(pair, nullptr, 16) & 0xFF);
  }
  return static_cast<int32_t>(needed);
}
