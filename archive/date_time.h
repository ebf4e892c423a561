// Date-time values as the archive stores them: floating-point days since 30 December 1899 (the
// Windows base), the fraction being the time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace archive {

constexpr double kMsPerDay = 86400000.0;

// Days of year/month/day (1..9999, 1..12, 1..days of the month); false for an impossible date.
bool TryEncodeDate(int year, int month, int day, double& out);
// Fraction of a day of hour/minute/second/millisecond; false when a part is out of range.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, double& out);

struct DateParts {
  int year = 0;
  int month = 0;
  int day = 0;
};
struct TimeParts {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
// Both round the value to whole milliseconds first, as the platform does, so 23:59:59.9996 is
// the next day's midnight. A value that is not finite or lies outside years 1..9999 gives false
// and zero parts.
bool DecodeDate(double dateTime, DateParts& out);
bool DecodeTime(double dateTime, TimeParts& out);

double DateOf(double dateTime);  // the date part (time of day zero)
double TimeOf(double dateTime);  // the time of day alone

// The local date and time now.
double NowDateTime();

// "hh:mm:ss" of the time of day: the long time text written into the index.
std::string TimeToLongTimeText(double dateTime);
// "h:mm" or "h:mm:ss" (one or two digits per part, optional ".zzz") as a time of day; files
// written elsewhere may use any of these forms.
std::optional<double> LongTimeTextToTime(std::string_view text);

}  // namespace archive
