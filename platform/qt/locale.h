// The language of the programs' windows. Every text of the suite is Russian; so must be what Qt
// draws itself (the buttons of message boxes, "Отмена", the file and print dialogs, the calendar's
// month names). InstallRussianLocale, called once right after the QApplication is made (every
// program does, and so does the screenshot program):
//   - loads Qt's Russian translation, qtbase_ru from Qt's translations folder;
//   - makes Russian the default QLocale;
//   - shows the columns of Qt's own file dialog in Russian (InstallRussianFileDialogs);
//   - sets LC_NUMERIC to "C", so printf-style formatting never follows the environment;
//   - keeps numbers in the program's own format: the charts format their tick labels through their
//     widget's locale, so every chart (a QCustomPlot) gets NumberLocale(decimalSeparator) when it
//     is polished, before it is first shown. Pass UserFormatSettings().decimalSeparator.
// It returns false when the translation cannot be loaded; the rest is done anyway and Qt's texts
// stay English.
//
// Dates and times shown in windows follow one rule, the Russian short date and a full time of
// day: ShortDateText and LongTimeText. Files and exports keep the formats of their own.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace platform {

bool InstallRussianLocale(char decimalSeparator);

// A locale whose numbers have decimalSeparator ('.' or ',') and no group separator.
QLocale NumberLocale(char decimalSeparator);

// The pattern of a date in windows (also the display format of the date edits): "dd.MM.yyyy".
inline constexpr char kShortDatePattern[] = "dd.MM.yyyy";
// "15.12.2026"; empty for an invalid date.
QString ShortDateText(const QDate& date);
// "09:05:07"; empty for an invalid time.
QString LongTimeText(const QTime& time);

}  // namespace platform
