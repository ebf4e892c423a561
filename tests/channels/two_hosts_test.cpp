// Two main windows side by side in one process: each hands itself to the channel window and the
// indicator it makes, the window hands its chart where the cursor time goes, and what each window
// does (a protocol line, a double click on its chart, a click on its indicator, a change of its
// state) reaches its own host and never the other.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "channels/charts/complex_chart.h"
#include "channels/panels/indicator.h"
#include "channels/window/single_component.h"
#include "platform/registry.h"
#include "qcustomplot.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::DeliverPosted;
using channeltest::HostWindow;
using Strings = std::vector<std::string>;

// One main window's share: its host, the channel window it made and that channel's indicator.
struct HostWithWindow {
  explicit HostWithWindow(int32_t channel) : indicator(&host) {
    window = std::make_unique<TFSingleComponent>(&hostWindow, &host, &config, channel);
    window->resize(800, 400);
    window->CreateGraphs();
    window->CreateNavigatorPanel();
    ComplexGraphParametrs& p = window->ChartParams();
    p.StartTime = 0;
    p.EndTime = 100;
    p.TimeWindow = 10;
    p.MaxY = 10;
    p.MinY = -10;
    window->Chart()->InitComplexChart(window.get(), false, &p, 0);
    window->show();
    indicator.SetChannelNumber(channel);
    host.indicators[channel - 1] = &indicator;
    host.Session().SynchroCursorTime = -1;
  }
  ~HostWithWindow() { window->Close(); }

  // A left double click on the window's chart at that time.
  void DoubleClickChartAt(double time) {
    TRComplexChart* chart = window->Chart();
    chart->SetTimeRange(0, 10);
    chart->Chart1()->replot();
    const QPoint at(int(chart->TimeAxis()->coordToPixel(time)), chart->Chart1()->axisRect()->center().y());
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(at), chart->Chart1()->mapToGlobal(QPointF(at)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart->Chart1(), &e);
  }

  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  ChannelConfig config;
  TRIndicator indicator;
  std::unique_ptr<TFSingleComponent> window;
};

TEST(TwoHosts, EachWindowsEventsReachItsOwnHostOnly) {
  Globals() = ProcessGlobals{};
  GlobalSettingsRecord() = GlobalSettings{};
  testsupport::TempEnvironment env;
  platform::RegistryHive::SetCurrentUserPath(env.registryFile());
  {
    // The same channel in both: nothing tells the two apart but the host each was handed.
    HostWithWindow a(3), b(3);
    DeliverPosted();
    QCoreApplication::processEvents();
    a.host.ClearCalls();
    b.host.ClearCalls();

    const auto events = [](HostWithWindow& s, double clickTime, const char* text) {
      s.window->AddProtocolLine(text, clNavy);
      s.DoubleClickChartAt(clickTime);
      s.indicator.Button->click();
      s.window->DECODER_MESSAGE_Processor(0, 0.0);  // a message that only changes the state
      DeliverPosted();
    };
    const auto expectOwn = [](HostWithWindow& s, double clickTime, const char* text) {
      ASSERT_EQ(s.host.ProtocolLines().size(), 1u);
      EXPECT_EQ(s.host.ProtocolLines()[0].text, text);
      EXPECT_EQ(s.host.ProtocolLines()[0].channel, 3);
      EXPECT_NEAR(s.host.Session().SynchroCursorTime, clickTime, 0.1);
      EXPECT_DOUBLE_EQ(s.host.Session().SynchroCursorTime, s.window->Chart()->ClickedTime());
      EXPECT_EQ(s.host.CallsOf("SynchronizeCursors"), Strings{"SynchronizeCursors 2"});
      EXPECT_EQ(s.host.CallsOf("IndicatorClicked"), Strings{"IndicatorClicked 3"});
      EXPECT_EQ(s.host.CallsOf("ChannelStateChanged"), Strings{"ChannelStateChanged 2"});
    };

    events(a, 4.0, "первое окно");
    expectOwn(a, 4.0, "первое окно");
    EXPECT_EQ(b.host.Calls(), Strings{}) << "the other host heard of the first window";
    EXPECT_EQ(b.host.Session().SynchroCursorTime, -1);

    const Strings firstCalls = a.host.Calls();
    events(b, 6.0, "второе окно");
    expectOwn(b, 6.0, "второе окно");
    EXPECT_EQ(a.host.Calls(), firstCalls) << "the first host heard of the second window";
    EXPECT_NEAR(a.host.Session().SynchroCursorTime, 4.0, 0.1);
  }
  DeliverPosted();
  platform::RegistryHive::SetCurrentUserPath({});
}

}  // namespace
