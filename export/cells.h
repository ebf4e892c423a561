// The text cells shared by every text export of the archive programs: the experiment line, the
// time cell and the value cell, and the date and time texts they are made of. All take the format
// settings as an explicit object, so one export uses one format throughout and threads never read
// the program-wide settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_contents.h"
#include "foundation/numbers.h"

namespace exporting {

inline constexpr char kCrLf[] = "\r\n";
inline constexpr char kBlankCell[] = "    \t";  // a cell without a value: four spaces, then TAB

// A date-time value (days since 30.12.1899, fraction the time of day) by a pattern of
// FormatSettings (numbers.h).
std::string FormatDateTime(std::string_view pattern, double dateTime, const FormatSettings& fs);
std::string ShortDateText(double dateTime, const FormatSettings& fs);
std::string LongTimeText(double dateTime, const FormatSettings& fs);
// The general rule: a value below 1 (a time of day) as long time text, a whole number as a short
// date, any other value as date, a space and time.
std::string DateTimeText(double dateTime, const FormatSettings& fs);

// "Date=<date> Number=<n> StartTime=<time>.<ms> EndTime=<time> ExperimentName=<name>" CR LF
// (UTF-8). The start is PreciseTime when not zero, else TimeStart. generalEndTime: the end time by
// DateTimeText (the merged export) instead of the long time of TimeStop's time of day.
std::string ExperimentLine(const ExperimentInfo& info, const FormatSettings& fs, bool generalEndTime = false);

// The time in seconds as "#0.0000" with the decimal separator, padded with spaces in front to ten
// characters (longer texts unpadded), then TAB.
void AppendTimeCell(std::string& out, double seconds, char decimalSeparator);
// The value rounded one power below roundPower, in fixed notation, then TAB.
void AppendValueCell(std::string& out, float value, int32_t roundPower, const FormatSettings& fs);

// A text from a record made fit to stand in a file or folder name: "/" , "\" and control
// characters become "_"; a name that is "." or ".." becomes "_" as well.
std::string SanitizedName(std::string_view utf8);

}  // namespace exporting
