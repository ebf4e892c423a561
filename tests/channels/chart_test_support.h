// Helpers shared by the chart, frame and print-form tests: one QApplication for the process and a
// receiver that records the window messages posted to it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <ostream>
#include <vector>

#include "platform/qt/fonts.h"
#include "platform/qt/posted_message.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace charttest {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QApplication::instance() == nullptr) {
      // CTest sets the platform; a test started by hand gets the same one.
      if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
      static int argc = 1;
      static char name[] = "channels_test";
      static char* argv[] = {name, nullptr};
      app_ = new QApplication(argc, argv);
      platform::InstallFontSubstitutes();
    }
  }

 private:
  QApplication* app_ = nullptr;
};

struct Message {
  uint32_t code;
  intptr_t wParam;
  intptr_t lParam;
  bool operator==(const Message&) const = default;
  friend void PrintTo(const Message& m, std::ostream* os) {
    *os << "{" << m.code << ", " << m.wParam << ", " << m.lParam << "}";
  }
};

// Stands in for the owner window: keeps every posted message in order.
class MessageLog : public QObject {
 public:
  std::vector<Message> messages;

  // Delivers what was posted to this receiver so far and returns it (and forgets it).
  std::vector<Message> Take() {
    QCoreApplication::sendPostedEvents(this);
    std::vector<Message> out;
    out.swap(messages);
    return out;
  }

 protected:
  bool event(QEvent* e) override {
    if (const platform::PostedMessage* m = platform::PostedMessage::From(e)) {
      messages.push_back(Message{m->code(), intptr_t(m->wParam()), m->lParam()});
      return true;
    }
    return QObject::event(e);
  }
};

}  // namespace charttest
