/*
 * Runs the window of a channel with one main value and up to two extra quantities: a head line, a
 * value panel, a chart with an optional navigator, and a tool bar. BuildForm lays out the frame
 * with empty places; CreateGraphs and CreateValuePanel fill them later, so methods that use the
 * chart or the panel test for null first. Tool buttons, drags and centring end in SetTimeRangeAll,
 * which moves the time axis and refits the values under auto scaling. Clicks go through SetKursor
 * and mouse tracking through MeasureStep; both read the chart with ShowCursorValues. Index 0 holds
 * the main value, 6 and 7 the extra quantities, in the sensor and extremum arrays alike.
 */
#include "channels/window/single_component.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "channels/charts/chart_tools.h"
#include "channels/charts/complex_chart.h"
#include "channels/charts/live_path.h"
#include "channels/charts/navigator_panel.h"
#include "channels/device/channel_worker.h"
#include "channels/panels/value_alarm_sound.h"
#include "channels/window/channel_window_parts.h"
#include "channels/window/transducer_property.h"
#include "channels/window/value_complex.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "qcustomplot.h"

namespace {

// Shared by both log messages of ApplyRollerDiameter, so a failed device call is logged under the
// same tag as the attempt.
constexpr const char* kWriteTag = "TFSingleComponent::WriteDecoderParametrs";

// The name serves twice: as the action's object name and as the source of its caption. The hint is
// UTF-8 text for the tool tip.
struct ButtonText {
  const char* name;
  const char* hint;
};
// Indexed by the button constants of TFSingleComponent, so the entries must stay in the order of
// those constants. BuildForm uses the loop index both to read this table and as the id handed to
// ToolButtonClick; a swapped pair would show one button and run another.
constexpr std::array<ButtonText, TFSingleComponent::kToolButtonCount> kButtons{{
    {"TBLeft", "Показать левый край"},
    {"TBPrevHoris", "Один шаг влево"},
    {"TBNextHoris", "Один шаг вправо"},
    {"TBRight", "Показать правый край"},
    {"TBPlusHoris", "Увеличить масштаб по горизонтали"},
    {"TBMinusHoriz", "Уменьшить масштаб по горизонтали"},
    {"TBNullHoris", "Исходный масштаб по горизонтали"},
    {"TBBottom", "Показать самый низ (Shift - только для активного)"},
    {"TBPrevVert", "Один шаг вниз (Shift - только для активного)"},
    {"TBNextVert", "Один шаг вверх (Shift - только для активного)"},
    {"TBTop", "Показать самый верх (Shift - только для активного)"},
    {"TBPlusVert", "Увеличить масштаб по вертикали (Shift - только для активного)"},
    {"TBMinusVert", "Уменьшить масштаб по вертикали (Shift - только для активного)"},
    {"TBNullVert", "Исходный масштаб по вертикали (Shift - только для активного)"},
    {"TBNavigator", "Скрыть/Показать навигатор"},
    {"TBSaveGraph", "Сохранение текущей страницы графика в файле"},
    {"TBPrintGraph", "Распечатка текущей страницы графика"},
    {"TBMaximum", ""},
}};
// The groups end after these buttons (a separator follows).
static_assert(TFSingleComponent::TBRight - TFSingleComponent::TBLeft ==
              int(windowparts::TimeStep::RightEdge));
// Holds button ids, not positions of separators: BuildForm adds a separator straight after an
// action whose id is found here.
constexpr std::array<int, 5> kSingleGroupEnds{TFSingleComponent::TBRight, TFSingleComponent::TBNullHoris,
                                              TFSingleComponent::TBTop, TFSingleComponent::TBNullVert,
                                              TFSingleComponent::TBNavigator};

using windowparts::Q;
using windowparts::UnitCaption;

using windowparts::HeadLabel;

// The extra quantities' value texts: one decimal below 1000, none above.
QString ExtraText(float v, bool absolute) {
  // Only the choice of format looks at the magnitude; the printed number keeps its sign. With
  // absolute set, -1500 prints as "-1500"; without it, -1500 counts as below 1000 and prints as
  // "-1500.0".
  const float m = absolute ? std::fabs(v) : v;
  return windowparts::FixedText(m < 1000.0f ? "%0.1f" : "%0.0f", v);
}

}  // namespace

// The index is not range-checked: button must lie in 0 to kToolButtonCount - 1. The same holds for
// ToolButtonHint.
const char* TFSingleComponent::ToolButtonName(int button) {
  return kButtons[size_t(button)].name;
}
const char* TFSingleComponent::ToolButtonHint(int button) {
  return kButtons[size_t(button)].hint;
}

// The product is formed in double, so a large diameter cannot overflow an integer, and is narrowed
// to float only at the end. A diameter of 500 gives 500 * 60 * pi / 1,000,000, about 0.0942.
float TFSingleComponent::RollerFactorOf(int32_t rollerDiameter) {
  return static_cast<float>(rollerDiameter * 60.0 * std::numbers::pi / 1'000'000.0);
}

// ---- Construction -----------------------------------------------------------------------------------

TFSingleComponent::TFSingleComponent(QObject* hostWindow, IMainHost* host, ChannelConfig* config,
                                     int32_t channel, QWidget* parent)
    : TFComponentChannel(hostWindow, host, config, channel, parent) {
  BuildForm();
  SetTransducerProperty(std::make_unique<TSingleTransducerProperty>(this));
  // A channel whose Fenwey is 0 keeps the factor 0. No panel exists yet, so the factor is stored
  // here and CreateValuePanel passes it to each panel it makes.
  rollerFactor_ = config->Fenwey != 0 ? RollerFactorOf(config->RollerDiameter) : 0.0f;
}

// The extremum window deletes itself when closed, which clears the QPointer, so this deletes it
// only if it is still open.
TFSingleComponent::~TFSingleComponent() {
  if (globalExtremumWindow_) delete globalExtremumWindow_.data();
}

// Builds the fixed frame only. The chart, the navigator and the value panel are created later, and
// the layouts made here hold their places; the order in which widgets are added to the sensors'
// layout is what CreateGraphs relies on.
void TFSingleComponent::BuildForm() {
  resize(1051, 542);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Head.
  const windowparts::ChannelHead h = windowparts::BuildChannelHead(this);
  QFrame* head = h.frame;
  QHBoxLayout* hl = h.layout;
  LNameDat = h.name;
  LTip = h.type;
  LNom = h.id;
  LKU = h.ku;
  LTemper = HeadLabel(head, QString(), "LTemper");
  LabelTemperatura = HeadLabel(head, QStringLiteral("T °C"), "LabelTemperatura");
  LPopravka = HeadLabel(head, QString(), "LPopravka");
  BevelTemperature = new QFrame(head);
  BevelTemperature->setObjectName(QStringLiteral("BevelTemperature"));
  BevelTemperature->setFrameShape(QFrame::VLine);
  hl->addWidget(BevelTemperature);
  hl->addWidget(LabelTemperatura);
  hl->addWidget(LTemper);
  hl->addWidget(HeadLabel(head, QStringLiteral("Тара (Поправка)"), "LabelPopravka"));
  hl->addWidget(LPopravka);
  hl->addStretch(1);
  outer->addWidget(head);
  // Hidden widgets take no room in a box layout, yet keep their place in the order, so showing
  // them later puts the temperature between the type data and the correction.
  for (QWidget* w : {static_cast<QWidget*>(LTemper), static_cast<QWidget*>(LabelTemperatura),
                     static_cast<QWidget*>(BevelTemperature)})
    w->hide();

  // Body: the left dock beside the sensors' panel.
  auto* panel2 = new QWidget(this);
  panel2->setObjectName(QStringLiteral("Panel2"));
  auto* bl = new QHBoxLayout(panel2);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  LeftDockPanel = new QWidget(panel2);
  LeftDockPanel->setObjectName(QStringLiteral("LeftDockPanel"));
  new QVBoxLayout(LeftDockPanel);
  LeftDockPanel->layout()->setContentsMargins(0, 0, 0, 0);
  // Both docks start hidden; CreateValuePanel shows the one that receives the panel and hides the
  // other.
  LeftDockPanel->hide();
  PanelForSensors = new QWidget(panel2);
  PanelForSensors->setObjectName(QStringLiteral("PanelForSensors"));
  auto* sl = new QVBoxLayout(PanelForSensors);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(0);
  TopDockPanel = new QWidget(PanelForSensors);
  TopDockPanel->setObjectName(QStringLiteral("TopDockPanel"));
  new QHBoxLayout(TopDockPanel);
  TopDockPanel->layout()->setContentsMargins(0, 0, 0, 0);
  TopDockPanel->hide();
  sl->addWidget(TopDockPanel);
  navigatorSlot_ = new QWidget(PanelForSensors);  // the navigator goes here when created
  new QVBoxLayout(navigatorSlot_);
  navigatorSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  // Hidden, the slot takes no height but still has an index in the layout, and CreateGraphs finds
  // the chart's place from that index.
  navigatorSlot_->hide();
  sl->addWidget(navigatorSlot_);
  sl->addStretch(1);  // replaced by the chart
  bl->addWidget(LeftDockPanel);
  bl->addWidget(PanelForSensors, 1);
  outer->addWidget(panel2, 1);

  // Tool bar.
  auto* panelForToolBars = new QWidget(PanelForSensors);
  panelForToolBars->setObjectName(QStringLiteral("PanelForToolBars"));
  auto* tl = new QHBoxLayout(panelForToolBars);
  tl->setContentsMargins(0, 0, 0, 0);
  toolBar_ = new QToolBar(panelForToolBars);
  toolBar_->setObjectName(QStringLiteral("ToolBarForChannel"));
  QPalette tp = toolBar_->palette();
  tp.setColor(QPalette::Window, ToQColor(clNavy));
  toolBar_->setPalette(tp);
  // Without this a child widget does not fill its background from the palette, and the navy colour
  // set above might not show.
  toolBar_->setAutoFillBackground(true);
  // Sized before the loop because actions_ is indexed by button id, here and in SetReviewMode.
  actions_.resize(kToolButtonCount);
  for (int b = 0; b < kToolButtonCount; ++b) {
    auto* a = new QAction(windowparts::ToolButtonCaption(kButtons[size_t(b)].name), toolBar_);
    a->setObjectName(QString::fromLatin1(kButtons[size_t(b)].name));
    a->setToolTip(QString::fromUtf8(kButtons[size_t(b)].hint));
    a->setEnabled(false);
    if (b == TBNavigator) a->setCheckable(true);
    // The id is captured by value; a reference to the loop variable would dangle once the loop
    // ends.
    connect(a, &QAction::triggered, this, [this, b] { ToolButtonClick(b); });
    toolBar_->addAction(a);
    actions_[size_t(b)] = a;
    if (std::find(kSingleGroupEnds.begin(), kSingleGroupEnds.end(), b) != kSingleGroupEnds.end())
      toolBar_->addSeparator();
  }
  toolBar_->setEnabled(false);  // enabled by the live window
  tl->addWidget(toolBar_);
  sl->addWidget(panelForToolBars);

  MakeMouseActivityTimer();
  toolBarTimer_ = new QTimer(this);  // the step buttons' auto-repeat: not connected
  toolBarTimer_->setInterval(100);
}

// ---- Layout operations ------------------------------------------------------------------------------------

void TFSingleComponent::CreateGraphs() {
  if (chart_ != nullptr) return;
  chart_ = new TRComplexChart(PanelForSensors);
  chart_->SetCursorTimeSink(this);
  chart_->setObjectName(QStringLiteral("ComplexChart"));
  auto* sl = static_cast<QVBoxLayout*>(PanelForSensors->layout());
  // In place of the stretch, between the navigator and the tool bar.
  const int stretchAt = sl->indexOf(navigatorSlot_) + 1;
  // takeAt hands ownership of the layout item to the caller, hence the delete. The layout holds
  // the top dock at 0, the navigator slot at 1, the stretch at 2 and the tool bar at 3, so
  // stretchAt is 2 and the chart lands just above the tool bar. If the stretch stayed, it would
  // share the free height with the chart.
  delete sl->takeAt(stretchAt);
  sl->insertWidget(stretchAt, chart_, 1);
}

// Makes a panel in the left or the top dock and fits the dock to it: a fixed width on the left, a
// fixed height on top. It does not remove an earlier panel; SetBigValuePanels does that before
// calling. The first parameter is ignored.
void TFSingleComponent::CreateValuePanel(bool, bool big, bool left) {
  ChannelConfig* config = Config();
  QWidget* dock = left ? LeftDockPanel : TopDockPanel;
  TRComplexValue* panel = big ? static_cast<TRComplexValue*>(new TRComplexValueBig(dock, config, this))
                              : static_cast<TRComplexValue*>(new TRComplexValueSmall(dock, config, this));
  panel->SetRollerFactor(rollerFactor_);
  panel->SetPowerUnitListener([this](int index) { PowerUnitShown(index); });
  const QSize size = panel->GetSize();
  dock->layout()->addWidget(panel);
  if (left) {
    LeftDockPanel->setFixedWidth(size.width());
    LeftDockPanel->show();
    TopDockPanel->hide();
  } else {
    TopDockPanel->setFixedHeight(size.height());
    TopDockPanel->show();
    LeftDockPanel->hide();
  }
  valuePanel_ = panel;
  // The extra quantity and its captions are passed on only once the channel is identified;
  // SetExtraQuantity sets them on an existing panel.
  if (State().Identified() != 0) {
    panel->SetExtraQuantity(config->ExtraQuantity);
    panel->SetExtraQuantityCaptions(config);
  }
  panel->SetPosition(left);
}

// Keeps the chart's second extra axis in the unit the panel shows; this applies to ExtraQuantity 2
// alone. The scale is 1000 to the power of the shown index minus the channel's: shown 2 with
// channel 1 gives 1000, equal indices give 1, shown 0 with channel 1 gives 0.001.
void TFSingleComponent::PowerUnitShown(int prefixIndex) {
  // The power arrives in the unit of the channel's prefix; the panel scales it by thousands.
  const ChannelConfig& c = *Config();
  if (chart_ == nullptr || c.ExtraQuantity != 2) return;
  const double scale = std::pow(1000.0, prefixIndex - c.PowerPrefixIndex);
  chart_->SetExtra2Unit(scale, Q(c.Sensors[7].QuantityName()) + QStringLiteral(" (") +
                                   PowerUnitText(prefixIndex) + QStringLiteral(")"));
}

// Finds the least height at which the plot and a left panel stay readable. Height minus plot is
// what the surroundings use now, so a window 542 high with a plot of 300 needs 242 plus
// kReadablePlotHeight. The result depends on the current layout, so it is meaningful after the
// window has been laid out.
int TFSingleComponent::ReadableHeight() const {
  int need = minimumSizeHint().height();
  if (chart_ != nullptr) {
    const int plot = chart_->Chart1()->axisRect()->height();
    need = std::max(need, height() - plot + kReadablePlotHeight);
  }
  // A panel on the left shows its rows, its value fields fitted to their height.
  if (valuePanel_ && LeftDockPanel->isVisibleTo(this))
    need = std::max(need, height() - LeftDockPanel->height() + valuePanel_->minimumSizeHint().height());
  return need;
}

// Uses the same subtraction as ReadableHeight: the width outside the chart, such as a left dock,
// plus the chart's own least width.
int TFSingleComponent::ReadableWidth() const {
  if (chart_ == nullptr) return minimumSizeHint().width();
  // The chart's least width counts the main value axis only: the extra axes fold where the
  // window is narrower.
  return std::max(minimumSizeHint().width(), width() - chart_->width() + chart_->LeastWidth());
}

void TFSingleComponent::SetBigValuePanels(bool table, bool big, bool left) {
  // An immediate delete, not a deferred one, takes the old panel out of its dock's layout before
  // the new one goes in, so the two never stand side by side.
  if (valuePanel_) delete valuePanel_.data();
  CreateValuePanel(table, big, left);
  // The new panel shows the values at the cursor, as the old one did.
  if (valuePanel_ && cursorTime_ && CursorAllowed()) {
    ShowCursorValues(*cursorTime_);
    // ShowCursorValues fills in the values but not the time, so the time is set separately.
    valuePanel_->ShowTime(windowparts::FixedText("%0.4f", *cursorTime_));
  }
}

// The rule for ExtraQuantity used throughout this class: 1 to 3 have a first extra quantity
// (sensor 6), 2 and 3 also a second (sensor 7). For 0 or anything above 3 both extra titles stay
// empty.
void TFSingleComponent::AxisTitles(QString& value, QString& extra1, QString& extra2) const {
  const ChannelConfig& c = *Config();
  auto title = [&](int sensor) {
    const SensorConfig& s = c.Sensors[size_t(sensor)];
    return UnitCaption(s.QuantityName(), s.Unit());
  };
  value = title(0);
  extra1.clear();
  extra2.clear();
  if (c.ExtraQuantity >= 1 && c.ExtraQuantity <= 3) extra1 = title(6);
  if (c.ExtraQuantity == 2 || c.ExtraQuantity == 3) extra2 = title(7);
}

void TFSingleComponent::SetAxisTitles() {
  AxisTitles(chartParams_.ValueTitle, chartParams_.Extra1Title, chartParams_.Extra2Title);
}

void TFSingleComponent::SetExtraQuantity() {
  if (!valuePanel_) return;
  valuePanel_->SetExtraQuantity(Config()->ExtraQuantity);
  ShowTransducerInfo();
  valuePanel_->SetExtraQuantityCaptions(Config());
}

void TFSingleComponent::ShowAllowableLevels(bool on) {
  if (chart_ != nullptr) chart_->ShowLimitLines(on);
}

// The auto scaling flag is stored even before a chart exists, since SetTimeRangeAll reads it
// later. Turning the mode on fits the values to the visible times at once; turning it off leaves
// the present view as it is.
void TFSingleComponent::SetReviewMode(bool on) {
  SetAutoScaling(on);
  if (chart_ == nullptr) return;
  chart_->SetAutoScale(on);
  if (on) {
    const QCPRange r = chart_->TimeAxis()->range();
    chart_->FitToTimeRange(r.lower, r.upper);
  }
  for (int b : {TBBottom, TBPrevVert, TBNextVert})
    actions_[size_t(b)]->setEnabled(!on && toolBar_->isEnabled());
}

void TFSingleComponent::ClearData() {
  TFBaseChannel::ClearData();
  if (valuePanel_) valuePanel_->ClearValues();
  if (chart_ != nullptr) chart_->ClearChart();
  if (navigator_ != nullptr) navigator_->Clear();
  AlarmSound::Instance().Stop();
}

// Puts a break into the navigator and into each series the channel's ExtraQuantity provides, so
// that they all break at the same point of the data. The navigator comes before the chart test
// because it has its own series.
void TFSingleComponent::BreakGraphs() {
  if (navigator_ != nullptr) navigator_->AddBreak();
  if (chart_ == nullptr) return;
  chart_->AddBreak();
  const uint8_t kind = Config()->ExtraQuantity;
  if (kind >= 1 && kind <= 3) chart_->AddExtra1Break();
  if (kind == 2 || kind == 3) chart_->AddExtra2Break();
}

void TFSingleComponent::AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                                       std::string_view caption) {
  // The view's length is passed along because a string_view need not end in a zero byte.
  if (chart_ != nullptr)
    chart_->AddEventMarker(time, number, style, colour,
                           QString::fromUtf8(caption.data(), qsizetype(caption.size())));
}

// Writes only the first element, as there is one component; the others keep what the caller put
// there.
int32_t TFSingleComponent::GetCorrections(std::string& idText, std::span<float, kComponents> values) {
  idText = State().IdentifierText();
  values[0] = State().Corrections()[0];
  return 0;
}

int32_t TFSingleComponent::GetDecimals(float a, float b) {
  return livepath::SingleDecimals(a, b);
}

// ---- Cursor and time axis
// ------------------------------------------------------------------------------------

void TFSingleComponent::SetKursor(double time, bool centre, bool line) {
  if (!CursorAllowed()) return;
  // Stored here as well as in ShowCursorValues, which is skipped without a panel; a panel made
  // later can then still show this time. When the cursor is not allowed, the previous time stays.
  cursorTime_ = time;
  if (valuePanel_) ShowCursorValues(time);
  ScrollToTime(time, 0, centre, line);
  if (navigator_ != nullptr) navigator_->ShowCursor(time);
  if (valuePanel_) valuePanel_->ShowTime(windowparts::FixedText("%0.4f", time));
}

// A width of 0 means the current span of the time axis. Centring and drawing the line are
// independent: a drag centres without a line, and a click without centring only draws the line.
void TFSingleComponent::ScrollToTime(double time, double width, bool centre, bool line) {
  if (chart_ != nullptr && centre) {
    const double w = width != 0 ? width : chart_->TimeAxis()->range().size();
    const windowparts::TimeSpan span =
        windowparts::CentredTimeSpan(time, w, chartParams_.StartTime, chartParams_.EndTime);
    SetTimeRangeAll(span.from, span.to);
  }
  if (line) ShowTimeLine(time);
}

// The range is set before the fit, so that the value axis is fitted to the times now on view and
// not to the previous ones.
void TFSingleComponent::SetTimeRangeAll(double t0, double t1) {
  if (chart_ == nullptr) return;
  chart_->SetTimeRange(t0, t1);
  ChartReflection();
  if (AutoScaling()) chart_->FitToTimeRange(t0, t1);
}

void TFSingleComponent::ShowCursorValues(double time) {
  // Comes before the panel test, so the time is remembered even when there is nothing to show it
  // on.
  cursorTime_ = time;
  if (!valuePanel_) return;
  if (IsInDataGap(time) == 0 || chart_ == nullptr) {
    valuePanel_->ShowValues(0, 0, 0, true);
    return;
  }
  // A missing series or a search with a nonzero code reads as 0, so the panel gets a number in
  // either case.
  auto at = [&](const QCPGraph* series) -> float {
    if (series == nullptr) return 0;
    const TRBaseChart::ValueSearch v = chart_->ValueAtTime(series, time);
    return v.code == 0 ? static_cast<float>(v.value) : 0.0f;
  };
  // The extra series are searched only when the channel's ExtraQuantity has them; otherwise their
  // values stay 0.
  const uint8_t kind = Config()->ExtraQuantity;
  const float value = at(chart_->Graph());
  const float extra1 = kind >= 1 && kind <= 3 ? at(chart_->Extra1Series()) : 0.0f;
  const float extra2 = kind == 2 || kind == 3 ? at(chart_->Extra2Series()) : 0.0f;
  valuePanel_->ShowValues(value, extra1, extra2, false);
}

// ---- Tool bar
// --------------------------------------------------------------------------------------------------

void TFSingleComponent::ToolButtonClick(int button) {
  // The buttons common to channel windows are tried first; a true result means the click has been
  // dealt with and must not be handled again below.
  if (SharedToolButtonClick(button)) return;
  if (button == TBPrintGraph) {
    // The print time is a count of days in which 1 January 1970 is day 25569: milliseconds since
    // then are divided by those in a day and shifted. Half a day after that date, 43,200,000 ms,
    // gives 25569.5.
    if (chart_ != nullptr)
      chart_->Print(PrintTitle(), QString(),
                    static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0, true);
    return;
  }
  if (button == TBMaximum) {
    if (chart_ == nullptr) return;
    if (Globals().LiftMachine != 0)
      chart_->ShowAverageLoad();
    else
      ShowGlobalExtremums();
    return;
  }
  if (chart_ == nullptr) return;
  const QCPRange r = chart_->TimeAxis()->range();
  const double L = r.size();
  const double start = chartParams_.StartTime;
  const double end = chartParams_.EndTime;
  const double c = (r.lower + r.upper) / 2;
  switch (button) {
    // The distance from TBLeft is cast to a TimeStep, so these four buttons must keep the order of
    // that enumeration; the static_assert near the button table checks the last of them.
    case TBLeft:
    case TBPrevHoris:
    case TBNextHoris:
    case TBRight: {
      // The view may step half a span past the last time.
      const windowparts::TimeSpan span = windowparts::SteppedTimeSpan(windowparts::TimeStep(button - TBLeft),
                                                                      r.lower, r.upper, start, end, L / 2);
      SetTimeRangeAll(span.from, span.to);
      break;
    }
    case TBPlusHoris:
    case TBMinusHoriz:
    case TBNullHoris: {
      // The new scale, then centred again on the middle of the old view.
      double t0 = 0, t1 = 0, centre = c;
      // A view that begins at 0 is zoomed near its start. From 0 to 80 the new width is 40 and the
      // centre 10; keeping the old middle, 40, would ask for 20 to 60 and push the beginning out
      // of view.
      if (button == TBPlusHoris && r.lower == 0) {
        t1 = r.upper / 2;
        centre = r.upper / 8;
      } else if (button == TBPlusHoris) {
        // Halves the span about its middle: 20 to 60 has its middle at 40 and becomes 30 to 50.
        t0 = c - (c - r.lower) / 2;
        t1 = c + (r.upper - c) / 2;
      } else if (button == TBMinusHoriz) {
        // Doubles the span about its middle: 20 to 60 becomes 0 to 80. The result may reach
        // outside the data; ScrollToTime below then works out the span again with the start and
        // end times.
        t0 = c - 2 * (c - r.lower);
        t1 = c + 2 * (r.upper - c);
      } else {
        // Returns to the configured window width but stays at the present middle instead of
        // jumping to the start.
        t0 = c - chartParams_.TimeWindow / 2;
        t1 = c + chartParams_.TimeWindow / 2;
      }
      // Sets the new width on the axis first, because ScrollToTime is called with width 0 and
      // takes the width from there. Without this line the zoom would be lost and the view only
      // centred again.
      chart_->SetTimeRange(t0, t1);
      ScrollToTime(centre, 0, true, false);
      chart_->TimeScaleChanged(1);
      break;
    }
    default: {
      using Step = void (TRComplexChart::*)();
      // The vertical buttons are looked up as member function pointers, each acting on the chart's
      // value axes; an id that is not in the table does nothing.
      static constexpr std::array<std::pair<int, Step>, 7> kVertical{{
          {TBBottom, &TRComplexChart::PageBottomAll},
          {TBPrevVert, &TRComplexChart::PageDownAll},
          {TBNextVert, &TRComplexChart::PageUpAll},
          {TBTop, &TRComplexChart::PageTopAll},
          {TBPlusVert, &TRComplexChart::ZoomInAll},
          {TBMinusVert, &TRComplexChart::ZoomOutAll},
          {TBNullVert, &TRComplexChart::ResetAll},
      }};
      for (const auto& [b, step] : kVertical)
        if (b == button) (chart_->*step)();
      break;
    }
  }
}

// The image is produced before any file is written, so a chart that yields no bytes leaves the
// disk untouched. False means there was no chart, no usable name or no bytes.
bool TFSingleComponent::SaveGraphFile(const QString& fileName, int filterIndex) {
  const QString name = windowparts::ChartFileName(fileName, filterIndex);
  if (chart_ == nullptr || name.isEmpty()) return false;
  QByteArray bytes = chart_->ChartFileBytes(name);
  if (bytes.isEmpty()) return false;
  WriteChartFile(name, std::move(bytes));
  ChartSavedTo(name);
  return true;
}

// ---- Chart messages
// -----------------------------------------------------------------------------------------------

void TFSingleComponent::ChartClicked(int32_t source, int32_t flag) {
  // A choice in the extremum window always centres, since that time may lie outside the view; for
  // a click on the chart the flag decides. If the extremum window has closed meanwhile, its
  // pointer is null and the time falls back to 0.
  if (source == kClickFromExtrema)
    SetKursor(globalExtremumWindow_ ? globalExtremumWindow_->ChosenTime() : 0.0, true, true);
  else
    SetKursor(chart_ != nullptr ? chart_->ClickedTime() : 0.0, flag != 0, true);
}

// The chart turns the mouse position into a new centre time; width 0 keeps the span, so a drag
// shifts the view without scaling it.
void TFSingleComponent::OnChartHorizontalDrag(int32_t x, int32_t) {
  if (chart_ == nullptr) return;
  const double centre = chart_->DragToPixel(x);
  ScrollToTime(centre, 0, true, false);
}

std::vector<TRBaseChart*> TFSingleComponent::CursorCharts() const {
  if (chart_ == nullptr) return {};
  return {chart_};
}

TRBaseChart* TFSingleComponent::FollowedChart() const {
  return chart_;
}

// Follows the mouse from one measured point to another: the time comes from the point found, not
// from the pixel. Nothing changes when FollowMouse finds no point. Unlike SetKursor, this never
// scrolls the view.
void TFSingleComponent::MeasureStep(int x) {
  if (chart_ == nullptr) return;
  const std::optional<int32_t> index = FollowMouse(*chart_, x);
  if (!index) return;
  const QPointF point = chart_->MeasurePoint(*index);
  const double t = point.x();
  ShowCursorValues(t);
  chart_->ShowTimeLine(t);
  if (navigator_ != nullptr) navigator_->ShowCursor(t);
  if (valuePanel_) valuePanel_->ShowTime(windowparts::FixedText("%0.4f", t));
}

// Adds a text mark at the clicked point. Series 0 uses the channel's decimals, 1 and 2 the formats
// of ExtraText, where series 2 is judged by magnitude; other numbers add nothing.
void TFSingleComponent::ShowPointValues(int32_t /*sensor*/, int32_t series) {
  if (chart_ == nullptr) return;
  const QPointF p = chart_->ClickedPoint();
  const double t = p.x();
  const float v = static_cast<float>(p.y());
  const QString head = QStringLiteral("X=") + windowparts::FixedText("%0.4f", t) + QStringLiteral("\r\nY=");
  if (series == 0) {
    chart_->AddPointReadout(t, v,
                            head + Q(FloatToStrRounded(v, State().DisplayDecimals()[0],
                                                       GlobalSettingsRecord().TochnostRas != 0)));
  } else if (series == 1) {
    chart_->AddExtra1ValueMarker(t, v, clGreen, head + ExtraText(v, false), true);
  } else if (series == 2) {
    chart_->AddExtra2ValueMarker(t, v, clRed, head + ExtraText(v, true), true);
  }
}

// Marks the extremums that ShowExtremumWindow stored last, so that must have run before. Markers
// are found again by their time, which is why the marked times are kept apart from maxTimes_ and
// minTimes_: a newer search may have replaced those since.
void TFSingleComponent::MarkExtremums() {
  if (chart_ == nullptr) return;
  const uint8_t kind = Config()->ExtraQuantity;
  if (extremumsMarked_) {
    chart_->DeleteValueMarker(markedMaxTimes_[0]);
    chart_->DeleteValueMarker(markedMinTimes_[0]);
    // Removal does not ask whether the series is visible, as it may have been hidden after its
    // markers were added.
    if (kind >= 1 && kind <= 3) {
      chart_->DeleteExtra1ValueMarker(markedMaxTimes_[6]);
      chart_->DeleteExtra1ValueMarker(markedMinTimes_[6]);
    }
    if (kind == 2 || kind == 3) {
      chart_->DeleteExtra2ValueMarker(markedMaxTimes_[7]);
      chart_->DeleteExtra2ValueMarker(markedMinTimes_[7]);
    }
  }
  extremumsMarked_ = true;
  // Copied after the old markers are gone and before the new ones are added; any earlier, and the
  // times needed for removal would be lost.
  markedMaxTimes_ = maxTimes_;
  markedMinTimes_ = minTimes_;
  auto mainText = [&](const char* title, double t, float v) {
    return QString::fromLatin1(title) + QStringLiteral("\r\nX=") + windowparts::FixedText("%0.4f", t) +
           QStringLiteral("\r\nY=") + Q(FloatToStrDigits(v, State().DisplayDecimals()[0], false));
  };
  chart_->AddValueMarker(maxTimes_[0], maxima_[0], mainText("Maximum", maxTimes_[0], maxima_[0]));
  chart_->AddValueMarker(minTimes_[0], minima_[0], mainText("Minimum", minTimes_[0], minima_[0]));
  auto extraText = [&](const char* title, double t, float v, bool absolute) {
    return QString::fromLatin1(title) + QStringLiteral("\r\nX=") + windowparts::FixedText("%0.4f", t) +
           QStringLiteral("\r\nY=") + ExtraText(v, absolute);
  };
  // Elements 1 and 2 are the first and second extra series; a hidden series gets no markers.
  const auto& shown = chartParams_.SeriesVisible;
  if (kind >= 1 && kind <= 3 && shown[1] != 0) {
    chart_->AddExtra1ValueMarker(maxTimes_[6], maxima_[6], clGreen,
                                 extraText("Maximum", maxTimes_[6], maxima_[6], false));
    chart_->AddExtra1ValueMarker(minTimes_[6], minima_[6], clGreen,
                                 extraText("Minimum", minTimes_[6], minima_[6], false));
  }
  if ((kind == 2 || kind == 3) && shown[2] != 0) {
    chart_->AddExtra2ValueMarker(maxTimes_[7], maxima_[7], clRed,
                                 extraText("Maximum", maxTimes_[7], maxima_[7], true));
    chart_->AddExtra2ValueMarker(minTimes_[7], minima_[7], clRed,
                                 extraText("Minimum", minTimes_[7], minima_[7], true));
  }
  // Must come before the posted call, which runs only after this method has returned and relies on
  // the stored time. Rounding to four decimals matches the X shown in the marker: 12.34567 becomes
  // 12.3457.
  chart_->SetClickedTime(RoundTo(maxTimes_[0], -4));
  platform::PostCall(this, [this] { OnChartClick(0, 1); });
}

void TFSingleComponent::UpdateEventText(int32_t index) {
  if (chart_ == nullptr) return;
  if (IMainHost* host = Host()) host->EventListSetComment(index, chart_->EditedMarkText().toStdString());
}

// ---- Other operations
// ----------------------------------------------------------------------------------------------

TRComplexValue* TFSingleComponent::ValuePanel() const {
  return valuePanel_.data();
}

TFInformaton2* TFSingleComponent::GlobalExtremumWindow() const {
  return globalExtremumWindow_.data();
}

void TFSingleComponent::ShowGlobalExtremums() {
  if (chart_ == nullptr) return;
  GlobalExtremums g;
  chart_->GetGlobalExtremums(g);
  ShowExtremumWindow(g);
}

void TFSingleComponent::ShowExtremumWindow(const GlobalExtremums& g) {
  ShowExtremumWindow(g, globalExtremumWindow_);
}

// Keeps the results in the members before opening the window, because MarkExtremums reads them
// from there. The slot belongs to the caller and holds one window at a time: an open one is
// deleted first.
void TFSingleComponent::ShowExtremumWindow(const GlobalExtremums& g, QPointer<TFInformaton2>& slot) {
  maxima_ = g.maxima;
  maxTimes_ = g.maxTimes;
  minima_ = g.minima;
  minTimes_ = g.minTimes;
  if (slot) delete slot.data();
  auto* w = new TFInformaton2(this, g, chartParams_, this);
  // Closing destroys the window, and the QPointer in the slot then turns null by itself;
  // ChartClicked and the destructor depend on that.
  w->setAttribute(Qt::WA_DeleteOnClose);
  slot = w;
  w->show();
}

void TFSingleComponent::SaveWindowState() {
  // A chart that is not ready is not asked, so the visibility saved in the configuration survives.
  // The configuration is updated before the base class does its saving.
  if (chart_ != nullptr && chart_->IsReady()) {
    std::array<uint8_t, 3> visible{};
    chart_->GetSeriesVisible(visible);
    Config()->LegendSS = visible;
  }
  TFBaseChannel::SaveWindowState();
}

void TFSingleComponent::WriteDecoderParametrs(const ChannelConfig& config, int32_t channelIndex) {
  std::vector<std::pair<const char*, uint32_t>> extra{
      {"FilterIndex", static_cast<uint32_t>(config.FilterIndex)}};
  // Whether there is a roller is read from the window's own configuration, while the values to
  // save come from the argument. Without a roller, the diameter is neither stored nor sent.
  const bool roller = Config()->Fenwey != 0;
  if (roller) extra.emplace_back("RollerDiameter", static_cast<uint32_t>(config.RollerDiameter));
  SettingsStore().SaveChannelParameters(config, channelIndex, extra);
  // The cast keeps 16 bits, so the diameter must not exceed 32767.
  if (roller) ApplyRollerDiameter(static_cast<int16_t>(config.RollerDiameter));
}

// Brings a new diameter to the factor, the open panel, the parameters and the device. The first
// three change at once and are not taken back if the device refuses; a refusal is only logged.
void TFSingleComponent::ApplyRollerDiameter(int16_t diameter) {
  rollerFactor_ = RollerFactorOf(diameter);
  if (valuePanel_) valuePanel_->SetRollerFactor(rollerFactor_);
  if (Params() != nullptr) Params()->RollerDiameter = diameter;
  // Going through uint16_t stops sign extension: a diameter of -1 is logged as 65535, not as
  // 4294967295.
  DbgPrintf(LogFlag(), kWriteTag, "Установка2 параметра RollerDiameter=%u NKan=%d",
            static_cast<unsigned>(uint16_t(diameter)), NKan);
  // The device call may wait for its link: on the request worker.
  const int32_t channel = NKan;
  // Both lambdas capture copies and not this, so the result can still be logged if the window has
  // been closed while the device was answering.
  Session().Run([diameter](TDecoder& d) { return d.SetRollerDiameterToDecoder(diameter); },
                [channel, flag = LogFlag()](int32_t rc) {
                  if (rc != 0)
                    DbgPrintf(flag, kWriteTag, "Не удалось установить2 параметр RollerDiameter NKan=%d",
                              channel);
                });
}
