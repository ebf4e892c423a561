// Number and text helpers: user-typed numbers with either decimal separator, fixed-decimal
// formatting of measured values, hexadecimal identifiers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The user's number, date and time format: the decimal separator shown in values and taken from
// typed text, and the patterns of the short date and long time texts of the exports. The decimal
// separator is initialised from the user's locale (LC_NUMERIC of the environment); the process
// itself runs with LC_NUMERIC "C". Tests and settings may change it. Code that writes files takes
// a copy of the object once and passes it on, so one export uses one format throughout.
//
// Patterns: d/dd day, m/mm month (minutes right after h/hh), yy/yyyy year, h/hh hour, n/nn
// minutes, s/ss seconds, z/zzz milliseconds, "/" the date separator, ":" the time separator,
// text in quotes as it stands, any other character as it stands.
struct FormatSettings {
  char decimalSeparator = '.';
  char dateSeparator = '.';
  char timeSeparator = ':';
  std::string shortDateFormat = "dd/mm/yyyy";
  std::string longTimeFormat = "hh:nn:ss";
};
FormatSettings& UserFormatSettings();

// 0 and the value, or -1 when the text is no number (out untouched). The first "." becomes the
// user's decimal separator before the conversion.
int32_t StrToDoubleAnyPoint(std::string_view text, double& out);

std::string DoubleToStr3(double value);  // "%1.3f" of the value rounded to three decimals
float RoundToDigits(float value, int8_t position, bool extraDigit);
std::string FloatToStrDigits(float value, int32_t position, bool extraDigit);
std::string FloatToStrRounded(float value, int32_t position, bool extraDigit);
// The same with the decimal separator of the given settings.
std::string FloatToStrRounded(float value, int32_t position, bool extraDigit, const FormatSettings& settings);
std::string DoubleToStrRounded(double value, int32_t position, bool extraDigit);
// The 64-bit forms of RoundToDigits and FloatToStrDigits: 15 significant digits, so a time of
// hours keeps its tenths of a millisecond.
double RoundToDigitsDouble(double value, int8_t position, bool extraDigit);
std::string DoubleToStrDigits(double value, int32_t position, bool extraDigit);
std::string FloatToStrAuto(float value);

// The platform's RoundTo: rounds to 10^digit (digit -2: hundredths); a value exactly midway
// goes to the even neighbour (banker's rounding).
double RoundTo(double value, int digit);

// Hexadecimal digit pairs to bytes (C library rules per pair; an odd last digit alone).
// Returns the number of bytes stored, or -1 when the text has more digits than out can hold
// (nothing is stored then).
int32_t HexIdToBytes(std::string_view text, std::span<uint8_t> out);
