/*
 * Turns dates, times and measured values into the text of an export: tab-ended cells appended to a
 * caller's string, and a header line per experiment. Date and time texts all go through
 * FormatDateTime, driven by the patterns and separators in FormatSettings. Value cells try integer
 * arithmetic first, then std::to_chars, and fall back to FloatToStrRounded, so that the common
 * case stays cheap. The functions keep no state between calls.
 */
#include "export/cells.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "archive/date_time.h"

namespace exporting {

namespace {

// Pads with zeros to at least the given width and never cuts: 7 at width 2 gives 07, 123 stays
// 123.
void AppendNumber(std::string& out, int value, int width) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Exact powers of ten for the scaled value cells (10^15 and below are exact doubles).
constexpr int kScaledDecimals = 15;
constexpr std::array<double, kScaledDecimals + 1> kPowersOfTen = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// k x 10^-decimals in fixed notation with the separator, then TAB.
void AppendScaled(std::string& out, int64_t k, int decimals, char separator) {
  char buf[48];
  char* const end = buf + sizeof buf;
  char* p = end;
  *--p = '\t';
  uint64_t u = k < 0 ? static_cast<uint64_t>(-k) : static_cast<uint64_t>(k);
  for (int i = 0; i < decimals; ++i, u /= 10) *--p = static_cast<char>('0' + u % 10);
  if (decimals > 0) *--p = separator;
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (k < 0) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
}

// Length of the run of one letter from i, ignoring case through bit 0x20, so "Dd" counts as 2. The
// caller has already made sure that p[i] is a pattern letter.
size_t RunOf(std::string_view p, size_t i) {
  size_t n = 1;
  while (i + n < p.size() && (p[i + n] | 0x20) == (p[i] | 0x20)) ++n;
  return n;
}

}  // namespace

std::string FormatDateTime(std::string_view p, double dateTime, const FormatSettings& fs) {
  archive::DateParts d;
  archive::TimeParts t;
  archive::DecodeDate(dateTime, d);
  archive::DecodeTime(dateTime, t);
  std::string out;
  bool afterHour = false;
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    const char lc = static_cast<char>(c | 0x20);
    if (c == '"' || c == '\'') {
      const size_t end = p.find(c, i + 1);
      // A quote without a partner takes the rest of the pattern as literal text.
      const size_t stop = end == std::string_view::npos ? p.size() : end;
      out.append(p.substr(i + 1, stop - i - 1));
      i = stop + 1;
      continue;
    }
    if (c == '/') {
      out.push_back(fs.dateSeparator);
      ++i;
      continue;
    }
    if (c == ':') {
      out.push_back(fs.timeSeparator);
      ++i;
      continue;
    }
    if (lc != 'd' && lc != 'm' && lc != 'y' && lc != 'h' && lc != 'n' && lc != 's' && lc != 'z') {
      out.push_back(c);
      ++i;
      continue;
    }
    const size_t n = RunOf(p, i);
    switch (lc) {
      case 'd':
        AppendNumber(out, d.day, n >= 2 ? 2 : 1);
        break;
      case 'm':
        // An m means minutes if the last pattern letter was h. Separators and quoted text skip the
        // update below, so in "hh:mm" the colon keeps the flag, while in "yyyy-mm-dd" m is the
        // month.
        if (afterHour)
          AppendNumber(out, t.minute, n >= 2 ? 2 : 1);
        else
          AppendNumber(out, d.month, n >= 2 ? 2 : 1);
        break;
      case 'y':
        // One or two letters give two digits, three or more give four: 2024 becomes 24 or 2024.
        if (n <= 2)
          AppendNumber(out, d.year % 100, 2);
        else
          AppendNumber(out, d.year, 4);
        break;
      case 'h':
        AppendNumber(out, t.hour, n >= 2 ? 2 : 1);
        break;
      case 'n':
        AppendNumber(out, t.minute, n >= 2 ? 2 : 1);
        break;
      case 's':
        AppendNumber(out, t.second, n >= 2 ? 2 : 1);
        break;
      case 'z':
        AppendNumber(out, t.millisecond, n >= 3 ? 3 : 1);
        break;
      default:
        break;
    }
    if (lc == 'h')
      afterHour = true;
    else if (lc != 'm')
      afterHour = false;
    else
      afterHour = false;
    i += n;
  }
  return out;
}

std::string ShortDateText(double dateTime, const FormatSettings& fs) {
  return FormatDateTime(fs.shortDateFormat, dateTime, fs);
}

std::string LongTimeText(double dateTime, const FormatSettings& fs) {
  return FormatDateTime(fs.longTimeFormat, dateTime, fs);
}

std::string DateTimeText(double dateTime, const FormatSettings& fs) {
  // Tested first because 0 is also a whole number: it must show as a time, not as a date. 45000.0
  // then gives the date alone and 45000.5 both.
  if (std::fabs(dateTime) < 1.0) return LongTimeText(dateTime, fs);
  if (dateTime == std::trunc(dateTime)) return ShortDateText(dateTime, fs);
  return ShortDateText(dateTime, fs) + " " + LongTimeText(dateTime, fs);
}

std::string ExperimentLine(const ExperimentInfo& info, const FormatSettings& fs, bool generalEndTime) {
  // The precise start time wins when it is set; zero means it is absent.
  const double start = info.PreciseTime != 0 ? info.PreciseTime : info.TimeStart;
  archive::TimeParts startParts;
  archive::DecodeTime(start, startParts);
  std::string line = "Date=" + ShortDateText(info.Date, fs);
  line += " Number=" + std::to_string(static_cast<uint32_t>(info.LocalNumber));
  line += " StartTime=" + LongTimeText(start, fs) + "." + std::to_string(startParts.millisecond);
  line += " EndTime=" + (generalEndTime ? DateTimeText(info.TimeStop, fs) : LongTimeText(info.TimeStop, fs));
  line += " ExperimentName=" + archive::GetExperimentName(info);
  line += kCrLf;
  return line;
}

void AppendTimeCell(std::string& out, double seconds, char decimalSeparator) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 4);
  // A number too long for the buffer, such as 1e60 with its four decimals, makes to_chars fail,
  // and the cell shows 0.
  size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
  if (n == 0) {
    buf[0] = '0';
    n = 1;
  }
  if (decimalSeparator != '.')
    for (size_t k = 0; k < n; ++k)
      if (buf[k] == '.') buf[k] = decimalSeparator;
  // Right-aligns to ten characters: 1.5 becomes 1.5000 with four spaces before it. Longer numbers
  // are not cut.
  if (n < 10) out.append(10 - n, ' ');
  out.append(buf, n);
  out.push_back('\t');
}

void AppendValueCell(std::string& out, float value, int32_t roundPower, const FormatSettings& fs) {
  // FloatToStrRounded's text without its printf round trips. The value is first rounded to
  // 10^(roundPower - 1), then cut to seven significant digits, then shown with `decimals`
  // decimals. When the rounded value scaled by 10^decimals lies within 0.4 of an integer k below
  // 10^7 in magnitude, the seven digits reach at least to the last decimal and neither cut can
  // move the text off k: the text is k's digits with the separator put in. Otherwise the same
  // correctly rounded digits come from std::to_chars, and values beyond seven integer digits
  // (exponent notation), NaN and infinities take the general routine.
  const int d = roundPower - 1;
  // A roundPower of -2 gives d = -3 and three decimals, so 1.23456 is rounded to 1.235, scaled to
  // 1235 and written by AppendScaled. For d of 0 or more no decimals are shown.
  const int decimals = d < 0 ? std::min(-d, 18) : 0;
  const float rounded = static_cast<float>(RoundTo(value, d));
  if (decimals <= kScaledDecimals && std::isfinite(rounded)) {
    const double scaled = static_cast<double>(rounded) * kPowersOfTen[static_cast<size_t>(decimals)];
    if (std::fabs(scaled) < 9999998.5) {
      const double k = std::nearbyint(scaled);
      if (std::fabs(scaled - k) <= 0.4) {
        AppendScaled(out, static_cast<int64_t>(k), decimals, fs.decimalSeparator);
        return;
      }
    }
  }
  char buf[64];
  bool fast = std::isfinite(rounded);
  double significant = 0;
  if (fast) {
    // Six decimals in scientific form are seven significant digits. Reading them back gives the
    // cut value: 123456.789 with three decimals is too large for the path above, becomes
    // 1.234568e+05 and ends as 123456.800.
    const auto sci =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(rounded), std::chars_format::scientific, 6);
    const char* e = std::find(buf, sci.ptr, 'e');
    int exponent = 0;
    // from_chars rejects a leading plus sign, so it is stepped over; a minus is left for it to
    // read.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), sci.ptr, exponent);
    std::from_chars(buf, sci.ptr, significant);
    fast = significant == 0 || exponent + 1 <= 7;
  }
  if (!fast) {
    out += FloatToStrRounded(value, roundPower, true, fs);
    out.push_back('\t');
    return;
  }
  const auto fixed = std::to_chars(buf, buf + sizeof buf, significant, std::chars_format::fixed, decimals);
  size_t n = static_cast<size_t>(fixed.ptr - buf);
  const char* text = buf;
  // This must precede the separator change, because the test looks for a point.
  if (buf[0] == '-' && std::string_view(buf, n).find_first_not_of("-0.") == std::string_view::npos) {
    ++text;  // no "-0.000"
    --n;
  }
  // Marks where this cell begins, so that points in cells already in the string are left alone.
  const size_t at = out.size();
  out.append(text, n);
  if (fs.decimalSeparator != '.')
    for (size_t k = at; k < out.size(); ++k)
      if (out[k] == '.') out[k] = fs.decimalSeparator;
  out.push_back('\t');
}

// Replaces byte by byte, so the length stays the same and "a/b" becomes "a_b". The unsigned copy
// matters: bytes of multi-byte UTF-8 characters are 0x80 or more and must not pass for control
// characters. An empty name stays empty.
std::string SanitizedName(std::string_view utf8) {
  std::string out(utf8);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (out == "." || out == "..") out = "_";
  return out;
}

}  // namespace exporting
