// One QApplication for a whole Qt test program, made on the main thread before the tests run and
// deleted after them. Windows are never shown on a screen, also when the test runs outside CTest
// (offscreen unless QT_QPA_PLATFORM says otherwise). Header-only: test_support itself links no Qt.
//
//   ::testing::Environment* const kQt =
//       ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("fenwey_test", true));
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <string>
#include <utility>

#include "platform/qt/fonts.h"

namespace testsupport {

class QtEnvironment : public ::testing::Environment {
 public:
  // programName: argv[0] of the application; fontSubstitutes: install the suite's font
  // substitutes once the application is there.
  explicit QtEnvironment(std::string programName, bool fontSubstitutes = false)
      : name_(std::move(programName)), fontSubstitutes_(fontSubstitutes) {}

  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
    if (fontSubstitutes_) platform::InstallFontSubstitutes();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::string name_;
  bool fontSubstitutes_;
  int argc_ = 1;
  char* argv_[2] = {name_.data(), nullptr};
  std::unique_ptr<QApplication> app_;
};

}  // namespace testsupport
