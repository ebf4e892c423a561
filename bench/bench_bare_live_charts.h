// A bare drawing of what the measuring program's main window shows of its live one-component
// channels, for the GUI thread's cost to be set against: plain QCustomPlot widgets in one offscreen
// window, each with the chart frame's three graphs (the value, the speed and the power, on a value
// axis and two more left axes over the time axis), its two limit lines, the time line and its value
// labels, fed and redrawn at the live windows' rates, their value axes fitted to the data in view
// on every refresh (the live charts scale their value axes by default). The channels whose windows
// are out of sight keep their charts' data as the program's windows do: `kept` more charts, never
// shown nor drawn, are fed, trimmed and fitted at the same rate. The charts shown take the sizes they
// are given (the program's charts in sight, measured by the bench). Nothing of the program's own
// chart code is used: this is what any program drawing the same content at the same rates would
// cost.
#pragma once

#include <qcustomplot.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QSize>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_qt_app.h"
#include "channels/charts/live_path.h"
#include "channels/recording/channel_config.h"

namespace benchsupport {

// The live windows' rates: a refresh every IntervObnov ms (the settings' default), one display
// point per livepath::kDisplayInterval of data on the value graph, one speed and power point per
// 0.1 s, and the time label every 100 ms.
inline constexpr int kBareRefreshMs = GlobalSettings{}.IntervObnov;
inline constexpr double kBareSpeedInterval = 0.1;
inline constexpr int kBareWatchMs = 100;
inline constexpr double kBareTimeWindow = 60.0;  // s, the live charts' time axis

class BareLiveCharts {
 public:
  // A chart of each of the `shown` sizes, shown at once, and `kept` charts never shown (of the first
  // size); Start begins the feeding and redrawing.
  explicit BareLiveCharts(const std::vector<QSize>& shown, int kept = 0) {
    BenchApplication();
    window_ = std::make_unique<QWidget>();
    auto* grid = new QVBoxLayout(window_.get());
    const int charts = int(shown.size());
    for (int c = 0; c < charts + kept; ++c) {
      Chart chart;
      if (c < charts) {
        auto* frame = new QWidget(window_.get());
        auto* row = new QHBoxLayout(frame);
        chart.plot = new QCustomPlot(frame);
        chart.plot->setFixedSize(shown[size_t(c)]);
        row->addWidget(chart.plot);
        auto* labels = new QVBoxLayout();
        for (QLabel** l : {&chart.value, &chart.speed, &chart.power, &chart.time}) {
          *l = new QLabel(QStringLiteral("0"), frame);
          labels->addWidget(*l);
        }
        row->addLayout(labels);
        grid->addWidget(frame);
      } else {
        kept_.push_back(std::make_unique<QCustomPlot>());
        chart.plot = kept_.back().get();
        if (!shown.empty()) chart.plot->setFixedSize(shown.front());
      }

      QCustomPlot& p = *chart.plot;
      p.setBackground(Qt::white);
      p.legend->setVisible(false);
      QCPAxisRect* rect = p.axisRect();
      QCPAxis* speedAxis = rect->addAxis(QCPAxis::atLeft);
      QCPAxis* powerAxis = rect->addAxis(QCPAxis::atLeft);
      p.yAxis->grid()->setVisible(true);
      p.yAxis->setRange(-150, 150);
      speedAxis->setRange(0, 10000);
      powerAxis->setRange(0, 100);
      p.xAxis->setRange(0, kBareTimeWindow);
      chart.graphs[0] = p.addGraph(p.xAxis, p.yAxis);
      chart.graphs[1] = p.addGraph(p.xAxis, speedAxis);
      chart.graphs[2] = p.addGraph(p.xAxis, powerAxis);
      chart.graphs[0]->setPen(QPen(Qt::blue));
      chart.graphs[1]->setPen(QPen(Qt::darkGreen));
      chart.graphs[2]->setPen(QPen(Qt::red));
      for (double limit : {120.0, -120.0}) {
        auto* line = new QCPItemStraightLine(&p);
        line->point1->setCoords(0, limit);
        line->point2->setCoords(1, limit);
        line->setPen(QPen(Qt::red));
      }
      chart.timeLine = new QCPItemLine(&p);
      chart.timeLine->setPen(QPen(Qt::gray));
      chart.zeroLine = new QCPItemLine(&p);
      chart.zeroLine->start->setCoords(0, 0);
      chart.zeroLine->end->setCoords(kBareTimeWindow, 0);
      charts_.push_back(chart);
    }
    window_->show();
    QObject::connect(&refresh_, &QTimer::timeout, [this] { Refresh(); });
    QObject::connect(&watch_, &QTimer::timeout, [this] { Watch(); });
  }

  void Start() {
    refresh_.start(kBareRefreshMs);
    watch_.start(kBareWatchMs);
  }

  int Charts() const { return int(charts_.size() - kept_.size()); }
  // The charts shown.
  std::vector<const QCustomPlot*> Plots() const {
    std::vector<const QCustomPlot*> plots;
    for (const Chart& c : charts_)
      if (c.time != nullptr) plots.push_back(c.plot);
    return plots;
  }

 private:
  struct Chart {
    QCustomPlot* plot = nullptr;
    QCPGraph* graphs[3] = {};
    QCPItemLine* timeLine = nullptr;
    QCPItemLine* zeroLine = nullptr;
    QLabel* value = nullptr;
    QLabel* speed = nullptr;
    QLabel* power = nullptr;
    QLabel* time = nullptr;
  };

  static double Sample(double t) { return 100 * std::sin(t * 2.1) + 10 * std::sin(t * 37.0); }

  // One refresh: the data of kBareRefreshMs on every chart, the old points dropped, the time axis
  // moved and the value axes fitted to the data in view; on the charts shown, the value labels set
  // and each chart redrawn once.
  void Refresh() {
    const double until = time_ + kBareRefreshMs / 1000.0;
    for (Chart& c : charts_) {
      double sum = 0;
      int n = 0;
      for (double t = time_; t < until; t += livepath::kDisplayInterval, ++n) {
        const double v = Sample(t);
        sum += v;
        c.graphs[0]->addData(t, std::round(v * 100) / 100);
      }
      for (double t = time_; t < until; t += kBareSpeedInterval) {
        c.graphs[1]->addData(t, 8850 + 10 * std::sin(t));
        c.graphs[2]->addData(t, 28 + std::sin(t));
      }
      const double lower = std::max(0.0, until - kBareTimeWindow);
      for (QCPGraph* g : c.graphs) g->data()->removeBefore(lower);
      c.plot->xAxis->setRange(lower, std::max(kBareTimeWindow, until));
      for (QCPGraph* g : c.graphs) g->rescaleValueAxis(false, true);
      if (c.time == nullptr) continue;  // kept, not shown
      const QCPRange values = c.plot->yAxis->range();
      c.timeLine->start->setCoords(until, values.lower);
      c.timeLine->end->setCoords(until, values.upper);
      c.value->setText(QString::number(n > 0 ? sum / n : 0, 'f', 2));
      c.speed->setText(QString::number(8850 + 10 * std::sin(until), 'f', 0));
      c.power->setText(QString::number(28 + std::sin(until), 'f', 1));
      c.plot->replot(QCustomPlot::rpQueuedReplot);
    }
    time_ = until;
  }

  void Watch() {
    char text[32];
    std::snprintf(text, sizeof text, "%0.1f", time_);
    for (Chart& c : charts_)
      if (c.time != nullptr) c.time->setText(QString::fromLatin1(text));
  }

  std::unique_ptr<QWidget> window_;
  std::vector<std::unique_ptr<QCustomPlot>> kept_;  // the charts out of sight
  std::vector<Chart> charts_;
  QTimer refresh_;
  QTimer watch_;
  double time_ = 0;
};

}  // namespace benchsupport
