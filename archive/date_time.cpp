/*
 * Converts between calendar fields or text and a double that counts days from 30 December 1899
 * with the time of day as its fraction. Encoding checks the ranges of the fields first; decoding
 * goes through SplitMs, which rounds to whole milliseconds before it splits, so that date and time
 * of one value agree. Failure is told by false, by no value or, in DateOf and TimeOf, by 0, which
 * is also a valid result.
 */
#include "archive/date_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace archive {
namespace {

constexpr int64_t kUnixEpochDay = 25569;  // 1 January 1970 counted from 30 December 1899
constexpr int64_t kMsPerDayInt = 86400000;

// Proleptic Gregorian calendar <-> days since 1 January 1970 (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at its end.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 1 April gives (153 * 1 + 2) / 5 = 31. The -3 is added in unsigned
  // arithmetic and wraps to the right month.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months 0 to 9 are March to December, 10 and 11 are January and February; the next line gives
  // those two their calendar year back.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Whole milliseconds of a value: day part (towards zero) and time of day, as the platform's
// time-stamp conversion splits them. False for values outside years 1..9999.
bool SplitMs(double dateTime, int64_t& days, int64_t& msOfDay) {
  // 1 Jan 0001 is -693593, 31 Dec 9999 is 2958465.
  if (!std::isfinite(dateTime) || dateTime < -693594.0 || dateTime > 2958466.0) return false;
  // The range check comes first because llround has no defined result for values that do not fit.
  // For -1.25 the total is -108000000, giving day -1 and 21600000 ms: below zero the fraction
  // still counts forward, so this is 29 December 1899, 06:00.
  const int64_t total = std::llround(dateTime * kMsPerDay);
  days = total / kMsPerDayInt;
  msOfDay = (total < 0 ? -total : total) % kMsPerDayInt;
  return true;
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, double& out) {
  // The month is checked before DaysInMonth uses it as an index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                            kUnixEpochDay);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, double& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999) {
    return false;
  }
  out = ((hour * 60 + minute) * 60 + second) * 1000.0 + millisecond;
  out /= kMsPerDay;
  return true;
}

bool DecodeDate(double dateTime, DateParts& out) {
  out = {};
  int64_t days = 0;
  int64_t ms = 0;
  if (!SplitMs(dateTime, days, ms)) return false;
  DateParts parts;
  CivilFromDays(days - kUnixEpochDay, parts.year, parts.month, parts.day);
  // SplitMs lets through a day beyond each end of the range, which shows here as year 0 or 10000.
  if (parts.year < 1 || parts.year > 9999) return false;
  out = parts;
  return true;
}

bool DecodeTime(double dateTime, TimeParts& out) {
  out = {};
  int64_t days = 0;
  int64_t ms = 0;
  if (!SplitMs(dateTime, days, ms)) return false;
  out.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  out.second = static_cast<int>(ms % 60);
  ms /= 60;
  out.minute = static_cast<int>(ms % 60);
  out.hour = static_cast<int>(ms / 60);
  return true;
}

double DateOf(double dateTime) {
  int64_t days = 0;
  int64_t ms = 0;
  if (!SplitMs(dateTime, days, ms)) return 0;
  return static_cast<double>(days);
}

double TimeOf(double dateTime) {
  int64_t days = 0;
  int64_t ms = 0;
  if (!SplitMs(dateTime, days, ms)) return 0;
  return static_cast<double>(ms) / kMsPerDay;
}

double NowDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  double date = 0;
  double time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second of 60 would be refused by TryEncodeTime and leave the time at 0.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000), time);
  return date + time;
}

std::string TimeToLongTimeText(double dateTime) {
  TimeParts t;
  DecodeTime(dateTime, t);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::optional<double> LongTimeTextToTime(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  size_t pos = 0;
  while (count < 4) {
    size_t digits = 0;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < (count == 3 ? 3u : 2u)) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    // Also refuses a separator at the end, as in "12:".
    if (digits == 0) return std::nullopt;
    if (count == 3) {
      while (digits++ < 3) value *= 10;  // ".5" is 500 ms
    }
    parts[count++] = value;
    if (pos == text.size()) break;
    const char sep = text[pos];
    // The count already includes the field just read: a colon must follow the first and second, a
    // point or comma the third, and nothing the fourth.
    if (count < 3 ? sep != ':' : (count != 3 || (sep != '.' && sep != ','))) return std::nullopt;
    ++pos;
  }
  // Hours alone are not enough; "12:30" is, with the seconds left at 0.
  if (pos != text.size() || count < 2) return std::nullopt;
  double out = 0;
  if (!TryEncodeTime(parts[0], parts[1], parts[2], parts[3], out)) return std::nullopt;
  return out;
}

}  // namespace archive
