// Helpers shared by the chart, frame and print-form tests: one QApplication for the process, a
// receiver that records the window messages posted to it, and a page scrolled out of sight.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QObject>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <ostream>
#include <vector>

#include "platform/qt/fonts.h"
#include "platform/qt/posted_message.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace charttest {

// A scroll area 300 x 200 over a page 1000 high: a widget placed on the page at y 700 or below is
// shown but out of sight until BringIntoSight scrolls to it and lets the area paint.
class OutOfSightPage {
 public:
  OutOfSightPage() {
    area_.resize(300, 200);
    page_ = new QWidget;
    page_->resize(280, 1000);
    area_.setWidget(page_);
  }
  QWidget* Page() const { return page_; }
  void Show() {
    area_.show();
    QCoreApplication::processEvents();
  }
  void BringIntoSight(QWidget* widget) {
    area_.ensureWidgetVisible(widget);
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      area_.viewport()->repaint();
    }
  }
  void ScrollToTop() {
    area_.ensureVisible(0, 0);
    QCoreApplication::processEvents();
  }

 private:
  QScrollArea area_;
  QWidget* page_ = nullptr;
};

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
