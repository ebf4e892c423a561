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

#include "channels/chart_owner.h"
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

// The owner calls a chart, frame or panel makes (channels/chart_owner.h), by name.
enum class Call {
  Margin,
  Click,
  DblClick,
  Ctrl,
  RightButton,
  HDrag,
  VDrag,
  Wheel,
  ComponentState,
  ComponentActivate,
  ComponentParams,
  HideCursor,
  MarkerEdit,
  EventSelect,
  MarkExtremums,
  PointValues,
  EventText,
  Zoomed
};

struct Message {
  Call call;
  intptr_t first = 0;
  intptr_t second = 0;
  bool operator==(const Message&) const = default;
  friend void PrintTo(const Message& m, std::ostream* os) {
    *os << "{" << int(m.call) << ", " << m.first << ", " << m.second << "}";
  }
};

// The cursor times a chart's or the navigator's double clicks give their window, in order.
struct CursorTimeLog : ICursorTimeSink {
  void SetSynchroCursorTime(double time) override { times.push_back(time); }
  std::vector<double> times;
};

// Stands in for the owner window: keeps every call made to it, in order.
class MessageLog : public QObject, public IChartOwner {
 public:
  std::vector<Message> messages;

  // Delivers the calls queued for this owner so far and returns them (and forgets them).
  std::vector<Message> Take() {
    QCoreApplication::sendPostedEvents(this);
    std::vector<Message> out;
    out.swap(messages);
    return out;
  }

  void AlignChartMargins(int32_t sensor, int32_t margin) override { Add(Call::Margin, sensor, margin); }
  void OnChartClick(int32_t source, int32_t flag) override { Add(Call::Click, source, flag); }
  void OnChartDblClick(int32_t source, int32_t synchronise) override {
    Add(Call::DblClick, source, synchronise);
  }
  void OnChartCtrlKey(int32_t x, int32_t phase) override { Add(Call::Ctrl, x, phase); }
  void OnChartRightButton(int32_t x, int32_t y) override { Add(Call::RightButton, x, y); }
  void OnChartHorizontalDrag(int32_t pixel, int32_t second) override { Add(Call::HDrag, pixel, second); }
  void OnChartVerticalDrag(int32_t pixel, int32_t sensor) override { Add(Call::VDrag, pixel, sensor); }
  void OnChartWheel(int32_t delta) override { Add(Call::Wheel, delta); }
  void SetComponentState(int32_t component, int32_t state) override {
    Add(Call::ComponentState, component, state);
  }
  void ActivateComponent(int32_t component) override { Add(Call::ComponentActivate, component); }
  void ShowComponentParams(int32_t component) override { Add(Call::ComponentParams, component); }
  void HideCursor(int32_t sensor) override { Add(Call::HideCursor, sensor); }
  void EditEventMarker(int32_t point, bool edit) override { Add(Call::MarkerEdit, point, edit ? 1 : 0); }
  void SelectEventInList(int32_t index) override { Add(Call::EventSelect, index); }
  void MarkExtremums() override { Add(Call::MarkExtremums); }
  void ShowPointValues(int32_t sensor, int32_t series) override { Add(Call::PointValues, sensor, series); }
  void UpdateEventText(int32_t point) override { Add(Call::EventText, point); }
  void OnChartZoomed() override { Add(Call::Zoomed); }

 private:
  void Add(Call call, intptr_t first = 0, intptr_t second = 0) { messages.push_back({call, first, second}); }
};

}  // namespace charttest
