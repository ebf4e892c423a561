// The QApplication of the Qt benchmarks: offscreen unless QT_QPA_PLATFORM says otherwise, with
// the program's font substitutes. Made on first use and never destroyed (Qt's own statics go
// first at exit, and a QApplication destroyed after them crashes).
#pragma once

#include <QApplication>

#include "platform/qt/fonts.h"

inline QApplication& BenchApplication() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    platform::InstallFontSubstitutes();
    return a;
  }();
  return *app;
}
