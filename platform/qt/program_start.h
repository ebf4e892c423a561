// The start and the end of every program of the suite, in one place (each program's main calls
// them, so no program lacks a part of them):
//
//   int main(int argc, char** argv) {
//     QApplication app(argc, argv);
//     platform::StartProgram(UserFormatSettings().decimalSeparator);
//     return platform::RunMainWindow(app, [] { return std::make_unique<TMainForm>(); });
//   }
//
// StartProgram, right after the QApplication is made: the fonts the forms ask for
// (InstallFontSubstitutes), Qt's own texts in Russian and the numbers in the program's format
// (InstallRussianLocale), and Qt's file dialogs as large as a name and a whole date need, their
// columns as wide as what they show (InstallFileDialogFit), and every window shown kept on the
// screen while the window manager frames it (InstallPlacementGuard).
//
// RunMainWindow makes the main window, shows it and runs the event loop; the window goes when the
// loop ends, and then comes the one join of the work handed over as the windows went
// (TRequestRunner::JoinRetired: a device's close, a recording's stop, an export cut off).
#pragma once

#include <QApplication>
#include <utility>

#include "platform/qt/request_runner.h"

namespace platform {

void StartProgram(char decimalSeparator);

// make() returns the main window, not yet shown (a std::unique_ptr of a QWidget class).
template <typename Make>
int RunMainWindow(QApplication& app, Make&& make) {
  int rc = 0;
  {
    auto window = std::forward<Make>(make)();
    window->show();
    rc = app.exec();
  }
  TRequestRunner::JoinRetired();
  return rc;
}

}  // namespace platform
