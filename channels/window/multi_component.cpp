/*
 * Builds and runs the channel view that stacks one chart frame per measured component above a
 * shared time strip and tool bar. Config()->LegendMS holds the state of each component; changes to
 * it go through the frames' SetState, then LayoutComponents, which turns the states into positions
 * by means of LayoutFrames. The frames must be created first (CreateGraphs, or CreateGraphsInSteps
 * for a gradual opening), after which ArrangeComponents fills graphParams_ from the configuration
 * and sets axes, margins and column widths. Cursor moves and time ranges are passed to the charts,
 * the time strip and, where there is one, the navigator, so that they show the same moment. The
 * states are also kept as a list of schemes that two tool buttons step through.
 */
#include "channels/window/multi_component.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "channels/charts/axis_ticker.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/chart_marks.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/navigator_panel.h"
#include "channels/dialogs/one_sensor_param.h"
#include "channels/panels/value_alarm_sound.h"
#include "channels/printing/base_printing.h"
#include "channels/window/channel_window_parts.h"
#include "channels/window/one_sensor.h"
#include "channels/window/single_component.h"
#include "channels/window/transducer_property.h"
#include "channels/window/value_one_sensor.h"
#include "decoders/decoder_codes.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "qcustomplot.h"

// ---- Layout of the component frames
// ------------------------------------------------------------------------

namespace multilayout {

// Computes positions only and touches no widget. Normal frames share what the minimised ones leave
// over. With a free height of 500, a minimised height of 40 and the states normal, minimised,
// normal, normal, each share is (500 - 40) / 3 = 153; the tops are 0, 153, 193 and 346, and the
// last frame gets the missing pixel, so it is 154 high.
std::array<FrameSlot, kFrames> LayoutFrames(std::span<const uint8_t, kFrames> states, int count,
                                            int freeHeight, int minimisedHeight) {
  std::array<FrameSlot, kFrames> place{};
  // The count is used as an index bound for fixed-size arrays below, so it is forced into their
  // range first.
  count = std::clamp(count, 0, kFrames);
  // Only the first maximised component counts. It takes the whole height, and the others give way
  // to it without having their stored states changed, so they come back when it is no longer
  // maximised.
  int maximised = -1;
  for (int i = 0; i < count; ++i)
    if (states[size_t(i)] == kMaximised) {
      maximised = i;
      break;
    }
  if (maximised >= 0) {
    for (int i = 0; i < count; ++i) {
      FrameSlot& s = place[size_t(i)];
      if (i == maximised) {
        s.visible = true;
        s.height = freeHeight;
      } else {
        s.linkVisible = states[size_t(i)] != kAbsent;  // drawn removed
      }
    }
    return place;
  }
  // From here on no component is maximised, so the heights depend only on how many are minimised
  // and how many are normal.
  int minimised = 0, normal = 0;
  for (int i = 0; i < count; ++i) {
    if (states[size_t(i)] == kMinimised) ++minimised;
    if (states[size_t(i)] == kNormal) ++normal;
  }
  // The division is skipped when no frame is normal, and the share stops at 0 when the minimised
  // frames alone need more than the free height.
  const int share = normal > 0 ? std::max(0, freeHeight - minimised * minimisedHeight) / normal : 0;
  int top = 0, last = -1;
  for (int i = 0; i < count; ++i) {
    FrameSlot& s = place[size_t(i)];
    const uint8_t state = states[size_t(i)];
    // A removed component keeps a link by which the user can bring it back; an absent one gets
    // neither a frame nor a link.
    if (state == kRemoved) s.linkVisible = true;
    if (state != kMinimised && state != kNormal) continue;
    s.visible = true;
    s.top = top;
    s.height = state == kMinimised ? minimisedHeight : share;
    top += s.height;
    last = i;
  }
  // Integer division loses up to normal - 1 pixels, and the last visible frame takes them whatever
  // its state. With only minimised frames the rest of the area stays empty, since those keep their
  // fixed height.
  if (last >= 0 && normal > 0) place[size_t(last)].height += freeHeight - top;
  return place;
}

// Returns whether anything changed, so that the caller can skip storing a scheme and laying out
// again. An absent component refuses a new state unless anyStateChanges is set.
bool ApplyComponentState(std::array<uint8_t, kFrames>& states, int component, uint8_t state,
                         bool anyStateChanges) {
  if (component < 0 || component >= kFrames) return false;
  if (states[size_t(component)] == kAbsent && !anyStateChanges) return false;
  // The copy is taken before a maximised component is turned back to normal. Maximising the
  // component that is already maximised first makes it normal and then maximised again, which
  // compares equal and returns false. Minimising component 2 while component 0 is maximised
  // changes both.
  const std::array<uint8_t, kFrames> before = states;
  for (uint8_t& s : states)
    if (s == kMaximised) s = kNormal;
  states[size_t(component)] = state;
  return states != before;
}

// A value of 0 means "not set" for all four numbers. An explicit axis bound wins, then the limit
// widened by 5 %, then a fixed 1000 or -1000. Limits of 100 and -100 without explicit bounds give
// 105 and -105.
AxisRange AllowableLevels(float maxY, float minY, float upperLimit, float lowerLimit, bool speed) {
  AxisRange r;
  r.top = maxY != 0 ? maxY : upperLimit != 0 ? upperLimit * 1.05f : 1000.0f;
  if (minY != 0)
    r.bottom = minY;
  else if (speed)
    r.bottom = -(r.top / 1.05f * 0.05f);
  else
    r.bottom = lowerLimit != 0 ? lowerLimit * 1.05f : -1000.0f;
  return r;
}

}  // namespace multilayout

namespace {

using namespace multilayout;

// Indexed by button - MinimizeAll, as is kOwnNames below, so both arrays must keep the order of
// the button numbers from MinimizeAll onwards.
constexpr std::array<const char*, 5> kOwnHints{"Свернуть все компоненты", "Показать все компоненты",
                                               "Убрать все компоненты", "Предыдущая схема",
                                               "Следующая схема"};
constexpr std::array<const char*, 5> kOwnNames{"MinimizeAll", "NormalizeAll", "InvisibleAll",
                                               "TBPrevVerticalMap", "TBNextVerticalMap"};
// The groups end after these buttons (a separator follows).
static_assert(TFMultiComponent::TBRight - TFMultiComponent::TBLeft == int(windowparts::TimeStep::RightEdge));
// BuildForm looks each button number up here while it fills the bar, so the order of the entries
// does not matter, only their presence.
constexpr std::array<int, 7> kGroupEnds{TFMultiComponent::TBRight,     TFMultiComponent::TBNullHoris,
                                        TFMultiComponent::TBTop,       TFMultiComponent::TBNullVert,
                                        TFMultiComponent::TBNavigator, TFMultiComponent::TBPrintGraph,
                                        TFMultiComponent::InvisibleAll};
constexpr int kTimePanelHeight = 44;

using windowparts::Q;
using windowparts::UnitCaption;

const auto Fixed = &windowparts::FixedText;
using windowparts::HeadLabel;

// The program's looped alarm sound.
class ProgramAlarmSound : public livepath::IAlarmSound {
 public:
  void Start() override { AlarmSound::Instance().Start(); }
  void Stop() override { AlarmSound::Instance().Stop(); }
};

}  // namespace

// Buttons below MinimizeAll are shared with the single-component view and take their names from
// there; the rest are found in kOwnNames. A button number past the last own one would read beyond
// that array.
const char* TFMultiComponent::ToolButtonName(int button) {
  return button < MinimizeAll ? TFSingleComponent::ToolButtonName(button)
                              : kOwnNames[size_t(button - MinimizeAll)];
}
const char* TFMultiComponent::ToolButtonHint(int button) {
  return button < MinimizeAll ? TFSingleComponent::ToolButtonHint(button)
                              : kOwnHints[size_t(button - MinimizeAll)];
}
// A nonzero tag marks a button that repeats while it is held down: BuildForm connects the press
// and release signals only for these, and ToolButtonPressed ignores the others.
int TFMultiComponent::ToolButtonTag(int button) {
  switch (button) {
    case TBPrevHoris:
      return 11;
    case TBNextHoris:
      return 12;
    case TBPrevVert:
      return 21;
    case TBNextVert:
      return 22;
    default:
      return 0;
  }
}

// ---- Construction
// ---------------------------------------------------------------------------------------------

TFMultiComponent::TFMultiComponent(QObject* hostWindow, IMainHost* host, ChannelConfig* config,
                                   int32_t channel, QWidget* parent)
    : TFComponentChannel(hostWindow, host, config, channel, parent),
      programSound_(std::make_unique<ProgramAlarmSound>()) {
  // sound_ is a plain pointer that does not own its object; programSound_ keeps the object alive
  // as long as this view.
  sound_ = programSound_.get();
  BuildForm();
  // The decoder type decides which property object serves this view; the same type also lets
  // absent components change state in SetComponentState.
  if (config->DecoderType == kTypeS66WGWifi)
    SetTransducerProperty(std::make_unique<TMultiTransducerProperty>(this));
  else
    SetTransducerProperty(std::make_unique<TMultiTransducerPropertyV2>(this));
}

TFMultiComponent::~TFMultiComponent() = default;

// Builds everything except the component frames, which are made later by MakeFrame inside
// framesArea_. From top to bottom the sensor column holds the dock panel, the navigator slot, the
// scrolling frames, the time strip and the tool bar; only the scrolling frames stretch. The grid
// panel stands to the right of this column and starts hidden.
void TFMultiComponent::BuildForm() {
  resize(1051, 742);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  const windowparts::ChannelHead head = windowparts::BuildChannelHead(this);
  LNameDat = head.name;
  LTip = head.type;
  LNom = head.id;
  LKU = head.ku;
  LabelTemperatura = HeadLabel(head.frame, QStringLiteral("T °C"), "LabelTemperatura");
  LTemper = HeadLabel(head.frame, QString(), "LTemper");
  head.layout->addWidget(LabelTemperatura);
  head.layout->addWidget(LTemper);
  head.layout->addStretch(1);
  outer->addWidget(head.frame);
  LabelTemperatura->hide();
  LTemper->hide();

  auto* body = new QWidget(this);
  auto* bl = new QHBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  PanelForGrid = new QWidget(body);
  PanelForGrid->setObjectName(QStringLiteral("PanelForGrid"));
  new QVBoxLayout(PanelForGrid);
  PanelForGrid->layout()->setContentsMargins(0, 0, 0, 0);
  PanelForGrid->hide();
  PanelForSensors = new QWidget(body);
  PanelForSensors->setObjectName(QStringLiteral("PanelForSensors"));
  bl->addWidget(PanelForSensors, 1);
  bl->addWidget(PanelForGrid);
  outer->addWidget(body, 1);

  auto* sl = new QVBoxLayout(PanelForSensors);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(0);
  TopDockPanel = new QWidget(PanelForSensors);
  TopDockPanel->setObjectName(QStringLiteral("TopDockPanel"));
  TopDockPanel->hide();
  sl->addWidget(TopDockPanel);
  navigatorSlot_ = new QWidget(PanelForSensors);
  new QVBoxLayout(navigatorSlot_);
  navigatorSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  navigatorSlot_->hide();
  sl->addWidget(navigatorSlot_);
  // The frames scroll when the window is too low to give every laid-out component a readable
  // row: a component is never squeezed below kReadablePlotHeight.
  framesScroll_ = new QScrollArea(PanelForSensors);
  framesScroll_->setObjectName(QStringLiteral("FramesScroll"));
  framesScroll_->setFrameShape(QFrame::NoFrame);
  framesScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // SizeFramesArea sets the size of the inner widget itself. If the scroll area resized it, the
  // minimum height that makes the frames scroll would be lost.
  framesScroll_->setWidgetResizable(false);
  // Two filters work in a chain: a resize of the viewport makes SizeFramesArea adjust the inner
  // widget, and the resize of the inner widget makes eventFilter lay out the frames.
  framesScroll_->viewport()->installEventFilter(this);
  // Created without a parent because setWidget below hands it over to the scroll area.
  framesArea_ = new QWidget;
  framesArea_->setObjectName(QStringLiteral("FramesArea"));
  framesArea_->installEventFilter(this);
  framesScroll_->setWidget(framesArea_);
  sl->addWidget(framesScroll_, 1);

  // Time strip: "Время", the time field and the event-marker chart.
  TimePanel = new QWidget(PanelForSensors);
  TimePanel->setObjectName(QStringLiteral("TimePanel"));
  TimePanel->setFixedHeight(kTimePanelHeight);
  auto* tl = new QHBoxLayout(TimePanel);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(0);
  auto* timeLabels = new QWidget(TimePanel);
  timeLabels->setObjectName(QStringLiteral("TimeLabels"));
  auto* tll = new QVBoxLayout(timeLabels);
  tll->setContentsMargins(4, 2, 4, 2);
  tll->addWidget(HeadLabel(timeLabels, QStringLiteral("Время")));
  STXValue = HeadLabel(timeLabels, QString(), "STXValue");
  tll->addWidget(STXValue);
  tl->addWidget(timeLabels);
  chartForTime_ = new TRSeenPlot(TimePanel);
  chartForTime_->setObjectName(QStringLiteral("ChartForTime"));
  chartForTime_->setProperty("axisStrip", true);  // a time axis with the event marks, no curve
  chartForTime_->yAxis->setVisible(false);
  chartForTime_->xAxis->setRange(0, 60);
  UseSpacedTicks(chartForTime_->xAxis);
  // Only the bottom margin is automatic. The left one is set by hand in ArrangeComponents and
  // AlignChartMargins, so that the strip's time axis starts at the same pixel as the charts above
  // it.
  chartForTime_->axisRect()->setAutoMargins(QCP::msBottom);
  chartForTime_->axisRect()->setMargins(QMargins(0, 0, 2, 0));
  chartForTime_->installEventFilter(this);
  eventMarker_ = new TRMarkSeries(chartForTime_, chartForTime_->xAxis, chartForTime_->yAxis);
  eventMarker_->SetTitle(QStringLiteral("Маркер события"));
  eventMarker_->SetWholeTextOnClick(true);  // TimeStripMouse: the editor shows a shortened mark whole
  // Its marks lie above its time axis, whose ticks would cross them (MarkLayer).
  tl->addWidget(chartForTime_, 1);
  sl->addWidget(TimePanel);

  // Tool bar with the links of removed components.
  PanelForToolBars = new QWidget(PanelForSensors);
  PanelForToolBars->setObjectName(QStringLiteral("PanelForToolBars"));
  auto* bar = new QHBoxLayout(PanelForToolBars);
  bar->setContentsMargins(0, 0, 0, 0);
  toolBar_ = new QToolBar(PanelForToolBars);
  toolBar_->setObjectName(QStringLiteral("ToolBarForChannel"));
  // Sized beforehand because actions_ is indexed by button number; EnableSchemeButtons relies on
  // that.
  actions_.resize(kToolButtonCount);
  for (int b = 0; b < kToolButtonCount; ++b) {
    auto* a = new QAction(windowparts::ToolButtonCaption(ToolButtonName(b)), toolBar_);
    a->setObjectName(QString::fromLatin1(ToolButtonName(b)));
    a->setToolTip(QString::fromUtf8(ToolButtonHint(b)));
    if (b == TBNavigator) a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, b] { ToolButtonClick(b); });
    toolBar_->addAction(a);
    actions_[size_t(b)] = a;
    // A short press of a repeating button acts once through the triggered signal. When it is held,
    // the timer started on the press adds further clicks until the release stops it.
    if (ToolButtonTag(b) != 0)
      if (auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(a))) {
        connect(button, &QToolButton::pressed, this, [this, b] { ToolButtonPressed(b); });
        connect(button, &QToolButton::released, this, [this] { ToolButtonReleased(); });
      }
    // The separator goes in right after the button whose number ends a group, so it has to be
    // added inside this loop.
    if (std::find(kGroupEnds.begin(), kGroupEnds.end(), b) != kGroupEnds.end()) toolBar_->addSeparator();
  }
  toolBar_->setEnabled(false);  // until service information was accepted
  bar->addWidget(toolBar_);
  PanelForLinks = new QWidget(PanelForToolBars);
  PanelForLinks->setObjectName(QStringLiteral("PanelForLinks"));
  auto* ll = new QHBoxLayout(PanelForLinks);
  ll->setContentsMargins(2, 0, 2, 0);
  // One link label per possible frame, hidden until LayoutComponents shows it. The caption counts
  // from 1, while the Tag property and the index in links_ count from 0.
  for (int i = 0; i < kFrames; ++i) {
    QLabel* link = HeadLabel(PanelForLinks, QString::number(i + 1));
    link->setObjectName(QStringLiteral("SensorLink%1").arg(i + 1));
    link->setProperty("Tag", i);
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
    link->hide();
    ll->addWidget(link);
    links_[size_t(i)] = link;
  }
  bar->addWidget(PanelForLinks);
  bar->addStretch(1);
  sl->addWidget(PanelForToolBars);

  toolBarTimer_ = new QTimer(this);
  toolBarTimer_->setObjectName(QStringLiteral("ToolBarTimer"));
  connect(toolBarTimer_, &QTimer::timeout, this, [this] {
    // The timer starts with the longer first delay, kRepeatFirstMs; from its first tick on it runs
    // at the repeat interval. The next press passes kRepeatFirstMs again.
    toolBarTimer_->setInterval(kRepeatNextMs);
    if (heldButton_ >= 0) ToolButtonClick(heldButton_);
  });
  MakeMouseActivityTimer();
}

// ---- Frames, layout and schemes
// ----------------------------------------------------------------------------------

TRBaseChart* TFMultiComponent::ComponentChart(int component) const {
  // Gives null for a number out of range and for a frame not made yet, so callers can pass in
  // component numbers from signals without checking them first.
  if (component < 0 || component >= kFrames || frames_[size_t(component)] == nullptr) return nullptr;
  return frames_[size_t(component)]->Chart();
}

// Since CreateGraphs fills all of frames_ in one go, the position in the result equals the
// component number. ToolButtonClick and OnChartWheel depend on this. Before the frames exist the
// result is empty and loops over it do nothing.
std::vector<TRBaseChart*> TFMultiComponent::Charts() const {
  std::vector<TRBaseChart*> charts;
  for (int i = 0; i < componentCount_; ++i)
    if (TRBaseChart* c = ComponentChart(i)) charts.push_back(c);
  return charts;
}

int TFMultiComponent::FreeHeight() const {
  // This is the height of the scrolled widget, not of the visible viewport, so it can be larger
  // than what the user sees at once.
  return framesArea_->height();
}

// A frame held back during the opening in steps is hidden for the moment but counts as shown, so
// that size calculations made meanwhile do not miss it.
bool TFMultiComponent::FrameShown(int component) const {
  const TROneSensor* f = frames_[size_t(component)];
  return f != nullptr && (f->isVisibleTo(framesArea_) || heldBack_[size_t(component)]);
}

// Measures how many pixels of a row are not plot area, taken from the first shown frame that is
// not minimised and already has a layout. A plot 162 high with an axis rectangle of 150 gives 12.
int TFMultiComponent::RowChrome() const {
  for (int i = 0; i < kFrames; ++i)
    if (const TROneSensor* f = frames_[size_t(i)]; FrameShown(i) && f->State() != 1) {
      const QCustomPlot* plot = f->Chart()->Chart1();
      if (plot->axisRect()->height() > 0) return plot->height() - plot->axisRect()->height();
    }
  return 12;  // before the first layout: the margins of a chart without time labels
}

// Adds up the least height at which the components stay readable. Two normal components and one
// minimised give two readable rows plus minimisedHeight_; removed and absent ones add nothing. If
// one is maximised, the others are skipped, just as LayoutFrames hides them.
int TFMultiComponent::MinimumFramesHeight() const {
  int need = 0;
  bool maximised = false;
  for (int i = 0; i < componentCount_ && i < kFrames; ++i)
    maximised = maximised || Config()->LegendMS[size_t(i)] == 3;
  for (int i = 0; i < componentCount_ && i < kFrames; ++i) {
    const uint8_t state = Config()->LegendMS[size_t(i)];
    if (maximised && state != 3) continue;  // drawn removed
    if (state == 1)
      need += minimisedHeight_;
    else if (state == 2 || state == 3)
      need += kReadablePlotHeight + RowChrome();
  }
  return need;
}

// The area fills the viewport when there is room and grows beyond it when the frames need more,
// which is what brings up the vertical scroll bar. The width follows the viewport, so there is
// nothing to scroll sideways.
void TFMultiComponent::SizeFramesArea() {
  const QWidget* viewport = framesScroll_->viewport();
  framesArea_->resize(viewport->width(), std::max(viewport->height(), MinimumFramesHeight()));
}

// Only the first kComponents components have a stored number of decimals; for the others the
// caller gets no value and not a zero.
std::optional<int32_t> TFMultiComponent::ComponentDecimals(int component) const {
  if (component < 0 || component >= kComponents) return std::nullopt;
  return State().DisplayDecimals()[size_t(component)];
}

TROneSensor* TFMultiComponent::MakeFrame(int component) {
  const ChannelConfig& c = *Config();
  auto* frame =
      new TROneSensor(this, this, framesArea_, c.LeftValuePanels != 0, c.BigValuePanels != 0, component);
  frame->setProperty("Tag", component);
  frame->Chart()->SetCursorTimeSink(this);
  // The frames share the column's free height, the first ones a pixel more for what is left.
  const int free = FreeHeight();
  // If the free height is 3 more than a multiple of kFrames, the first three frames are one pixel
  // higher, and min(component, extra) moves each top down by the extra pixels used above it. This
  // placing is provisional: LayoutComponents replaces it.
  const int each = free / kFrames, extra = free % kFrames;
  const int top = component * each + std::min(component, extra);
  frame->setGeometry(0, top, framesArea_->width(), each + (component < extra ? 1 : 0));
  // The time strip below the frames carries the time labels for all of them.
  frame->Chart()->Chart1()->xAxis->setTickLabels(false);
  return frame;
}

// May be called repeatedly: once the first frame exists it returns at once. Because the loop fills
// the whole array without a break, a non-null frames_[0] serves throughout this class as the sign
// that the frames exist.
void TFMultiComponent::CreateGraphs() {
  if (frames_[0] != nullptr) return;
  for (int i = 0; i < kFrames; ++i) {
    // A frame an opening in steps has built already is taken as it is.
    TROneSensor* frame = stepFrames_[size_t(i)] != nullptr ? stepFrames_[size_t(i)] : MakeFrame(i);
    // The frame now belongs to frames_; clearing the entry keeps it from being listed in both
    // arrays.
    stepFrames_[size_t(i)] = nullptr;
    frame->show();
    frames_[size_t(i)] = frame;
  }
  // The list of schemes starts afresh with the present states as entry 0, so there is something to
  // go back to after the first change.
  schemes_.clear();
  currentScheme_ = -1;
  StoreScheme();
}

// Spreads the opening over several posted calls so that other events are handled between them.
// opening_ stays set until RevealStep finds no more frames to show.
void TFMultiComponent::CreateGraphsInSteps(std::function<void()> built) {
  opening_ = true;
  BuildFrameStep(0, std::move(built));
}

void TFMultiComponent::BuildFrameStep(int component, std::function<void()> built) {
  // The frames are collected in stepFrames_, and frames_[0] stays null until CreateGraphs takes
  // them over. If CreateGraphs runs between two steps, this condition fails and the chain goes
  // straight on to the final part.
  if (frames_[0] == nullptr && component < kFrames) {
    if (stepFrames_[size_t(component)] == nullptr) stepFrames_[size_t(component)] = MakeFrame(component);
    // The lambda is mutable because it moves the callback on to the next step; a const capture
    // could only be copied.
    platform::PostCall(this, [this, component, built = std::move(built)]() mutable {
      BuildFrameStep(component + 1, std::move(built));
    });
    return;
  }
  // Every frame is there (or CreateGraphs made them meanwhile): the rest of the preparation.
  built();
  // The frames it left shown are drawn for the first time one per step: they are held back and
  // shown in turn (a layout made meanwhile shows them all at once).
  for (int i = 0; i < kFrames; ++i) {
    TROneSensor* frame = frames_[size_t(i)];
    // Only frames that the layout left shown are held back. Those it hid on purpose must stay
    // hidden, since RevealStep shows whatever is marked here.
    heldBack_[size_t(i)] = frame != nullptr && !frame->isHidden();
    if (heldBack_[size_t(i)]) frame->hide();
  }
  platform::PostCall(this, [this] { RevealStep(); });
}

// Shows one frame, posts itself again and returns, so that each first drawing gets a step of its
// own. The call that finds no mark ends the opening; this also covers a LayoutComponents call in
// between, which clears all marks.
void TFMultiComponent::RevealStep() {
  for (int i = 0; i < kFrames; ++i) {
    if (!heldBack_[size_t(i)]) continue;
    heldBack_[size_t(i)] = false;
    frames_[size_t(i)]->show();
    platform::PostCall(this, [this] { RevealStep(); });
    return;
  }
  opening_ = false;
}

// A new scheme goes to the end of the list even when an earlier one is current, and nothing is cut
// off. With three schemes and entry 0 current, a change becomes entry 3, and the previous-scheme
// button then leads to entry 2.
void TFMultiComponent::StoreScheme() {
  schemes_.push_back(Config()->LegendMS);
  currentScheme_ = int(schemes_.size()) - 1;
  EnableSchemeButtons();
}

void TFMultiComponent::EnableSchemeButtons() {
  // The two buttons stay off while the bar itself is disabled, so this has to run again whenever
  // the bar is switched; EnableToolBar does so.
  const bool on = toolBar_->isEnabled();
  actions_[TBPrevVerticalMap]->setEnabled(on && currentScheme_ > 0);
  actions_[TBNextVerticalMap]->setEnabled(on && currentScheme_ + 1 < int(schemes_.size()));
}

// Does not call StoreScheme, so stepping through the list leaves its length unchanged. An index
// outside the list is ignored, which lets the buttons pass currentScheme_ - 1 or + 1 unchecked.
void TFMultiComponent::ApplyScheme(int index) {
  if (index < 0 || index >= int(schemes_.size())) return;
  currentScheme_ = index;
  Config()->LegendMS = schemes_[size_t(index)];
  for (int i = 0; i < kFrames; ++i)
    if (frames_[size_t(i)] != nullptr) frames_[size_t(i)]->SetState(Config()->LegendMS[size_t(i)]);
  LayoutComponents();
  EnableSchemeButtons();
}

// Takes the present width, swaps the plot's share for kReadablePlotWidth and keeps the rest. With
// a window 1051 wide and a plot of 900, the result is 151 plus kReadablePlotWidth, but not less
// than the minimum size hint.
int TFMultiComponent::ReadableWidth() const {
  for (int i = 0; i < kFrames; ++i)
    if (const TROneSensor* f = frames_[size_t(i)]; FrameShown(i) && f->State() != 1)
      return std::max(minimumSizeHint().width(),
                      width() - f->Chart()->Chart1()->axisRect()->width() + kReadablePlotWidth);
  return minimumSizeHint().width();
}

int TFMultiComponent::ReadableHeight() const {
  // What the head, the time strip and the tool bar take, and one readable row: the frames scroll
  // to the others rather than stretch the window past its place.
  const int oneRow = kReadablePlotHeight + RowChrome();
  // When the shown components are all minimised they can need less than one readable row, and the
  // smaller of the two is taken.
  return height() - framesScroll_->height() + std::min(MinimumFramesHeight(), oneRow);
}

// The height at which the frames fit without scrolling, in contrast to ReadableHeight, which makes
// do with one row.
int TFMultiComponent::WholeHeight() const {
  return height() - framesScroll_->height() + MinimumFramesHeight();
}

// Applies the states in LegendMS to the widgets. It covers all kFrames entries, so frames and
// links beyond componentCount_ are hidden as well. Before the frames exist it does nothing.
void TFMultiComponent::LayoutComponents() {
  if (frames_[0] == nullptr) return;
  heldBack_.fill(false);  // every frame laid out is shown now
  SizeFramesArea();       // the states decide how much room the frames need
  const std::array<uint8_t, kFrames>& states = Config()->LegendMS;
  const int free = FreeHeight();
  // eventFilter compares against this height to tell a change of height from one of width.
  // SizeFramesArea above can itself cause a resize event and thereby an inner call of this method;
  // that call finds the size already right, so it goes no deeper.
  laidOutHeight_ = free;
  const auto place =
      LayoutFrames(std::span<const uint8_t, kFrames>(states), componentCount_, free, minimisedHeight_);
  for (int i = 0; i < kFrames; ++i) {
    TROneSensor* frame = frames_[size_t(i)];
    const FrameSlot& s = place[size_t(i)];
    if (s.visible) {
      frame->setGeometry(0, s.top, framesArea_->width(), s.height);
      frame->show();
    } else {
      frame->hide();
    }
    links_[size_t(i)]->setVisible(s.linkVisible);
  }
}

// Recomputes the chart parameters of each component from the configuration and then the shared
// sizes. A nonzero measuring starts the time axis at 0; otherwise the time span already held in
// graphParams_[0] is applied to all components. It runs again after a parameter dialog, so it must
// cope with existing axes and frames.
void TFMultiComponent::ArrangeComponents(int32_t measuring) {
  if (frames_[0] == nullptr) return;
  ChannelConfig& c = *Config();
  const GlobalSettings& g = GlobalSettingsRecord();
  // Six components are the base; an ExtraQuantity of 1 adds a seventh and 2 a seventh and an
  // eighth.
  componentCount_ = c.ExtraQuantity == 1 ? 7 : c.ExtraQuantity == 2 ? 8 : 6;
  double first = graphParams_[0].StartTime;
  double last = graphParams_[0].EndTime;
  if (measuring != 0) {
    first = 0;
    last = 0;
  }
  int widest = 0, margin = 0, full = 0;
  for (int i = 0; i < componentCount_; ++i) {
    GraphParametrs& p = graphParams_[size_t(i)];
    SensorConfig& s = c.Sensors[size_t(i)];
    p.StartTime = first;
    p.EndTime = last;
    p.TimeWindow = g.AxisMax > 0 ? g.AxisMax : 60;
    p.LimitLinesVisible = HostSession().AllowableLewelsVisible;
    p.GraphColor = s.GraphColor;
    p.AutoScale = AutoScaling() ? 1 : 0;
    p.UpperLimit = s.UpperLimit;
    p.LowerLimit = s.LowerLimit;
    if (i < kComponents) {
      // The number of decimals is derived from the limits and stored in the shared state first,
      // from where ComponentDecimals and ShowPointValues read it too.
      State().SetDisplayDecimals(size_t(i), static_cast<int8_t>(GetDecimals(s.UpperLimit, s.LowerLimit)));
      p.Decimals = State().DisplayDecimals()[size_t(i)];
      // Must come after the limits have been written to p, because CalcAllowableLevels reads them
      // from graphParams_ and not from the sensor.
      CalcAllowableLevels(i, false);
      // The smallest span for automatic scaling is a fifth of the upper limit: a limit of 50 gives
      // 10, which keeps small noise from being blown up to full height.
      p.MinAutoSpan = 0.1f * s.UpperLimit * 2;
    } else if (i == kSpeedComponent) {
      // With an upper limit of 100 and no explicit axis bounds, the speed axis runs from -5 to 105
      // and the smallest automatic span is 20; without a limit that span is 100.
      p.LowerLimit = 0;
      p.Decimals = -1;
      CalcAllowableLevels(i, true);
      p.MinAutoSpan = s.UpperLimit != 0 ? 0.1f * s.UpperLimit * 2 : 100.0f;
    } else {
      // The remaining component has a fixed scale of 0 to 360 whatever the configuration says.
      // With 5 % to spare on both sides the axis runs from -18 to 378, and 72 is again a fifth of
      // the full value.
      p.UpperLimit = 360;
      p.LowerLimit = 0;
      p.Decimals = -1;
      p.MaxY = 1.05f * 360;
      p.MinY = -0.05f * 360;
      p.MinAutoSpan = 72;
    }
    p.ValueTitle = UnitCaption(s.QuantityName(), s.Unit());
    p.TimeTitle = QStringLiteral("Время (сек.)");
    s.FrameState = static_cast<int8_t>(c.LegendMS[size_t(i)]);
    TROneSensor* frame = frames_[size_t(i)];
    // The frames report the width their values need; the widest one sets a common column further
    // down, so that all plots begin at the same place.
    widest = std::max(widest, frame->InitOneSensor(measuring != 0, &s, &p, full, minimisedHeight_, margin));
    margins_[size_t(i)] = margin;
    frame->SetState(c.LegendMS[size_t(i)]);
  }
  // Frames beyond the component count still exist, because CreateGraphs makes all of them, and are
  // kept out of sight here.
  for (int i = componentCount_; i < kFrames; ++i) {
    frames_[size_t(i)]->hide();
    links_[size_t(i)]->hide();
  }
  // The first visible component becomes the active one.
  int firstVisible = 0;
  // Removed and absent components are passed over. If nothing is visible, component 0 becomes the
  // active one.
  for (int i = 0; i < componentCount_; ++i) {
    const uint8_t st = c.LegendMS[size_t(i)];
    if (st == kMinimised || st == kNormal || st == kMaximised) {
      firstVisible = i;
      break;
    }
  }
  // The time strip: component 1's time axis; the event marks on an axis of their own (0..1).
  chartForTime_->xAxis->setRange(first, first + graphParams_[0].TimeWindow);
  // The axis is added once and reused, because this method runs again after each accepted
  // parameter dialog and would otherwise pile up axes on the strip.
  if (markerAxis_ == nullptr) {
    markerAxis_ = chartForTime_->axisRect()->addAxis(QCPAxis::atLeft);
    markerAxis_->setRange(0, 1);
    markerAxis_->setBasePen(QPen(Qt::black));
    TRSeenPlot::HideAxis(markerAxis_);
    eventMarker_->SetAxes(chartForTime_->xAxis, markerAxis_);
  }
  chartForTime_->ReplotWhenSeen();
  // The largest left margin of the used components is given to every chart and to the strip, so
  // that equal times lie exactly below one another.
  maxMargin_ = 0;
  for (int i = 0; i < componentCount_; ++i) maxMargin_ = std::max(maxMargin_, margins_[size_t(i)]);
  for (TRBaseChart* chart : Charts()) chart->SetLeftMargin(maxMargin_);
  chartForTime_->axisRect()->setMargins(QMargins(maxMargin_, 0, 2, 0));
  if (navigator_ != nullptr) navigator_->InitNavigator(this, &graphParams_[0]);
  // With -1 MarkActive skips marking the former component as inactive and only marks the new one.
  active_ = -1;
  MarkActive(firstVisible);
  // One pixel is added here and another in SetValueColumnWidth: a widest value of 80 gives a
  // column of 82.
  SetValueColumnWidth(0, widest + 1);
  LayoutComponents();
}

// The explicit bounds come from the sensor configuration, the limits from graphParams_, so the
// caller has to store the limits there first.
void TFMultiComponent::CalcAllowableLevels(int32_t component, bool speed) {
  if (component < 0 || component >= kFrames) return;
  const SensorConfig& s = Config()->Sensors[size_t(component)];
  GraphParametrs& p = graphParams_[size_t(component)];
  const AxisRange r = AllowableLevels(s.MaxY, s.MinY, p.UpperLimit, p.LowerLimit, speed);
  p.MaxY = r.top;
  p.MinY = r.bottom;
}

// The first parameter is ignored. The label column of the time strip gets the same width as the
// value panels, otherwise the strip would not line up with the charts; it is found by the object
// name given in BuildForm.
void TFMultiComponent::SetValueColumnWidth(int32_t, int32_t width) {
  valueColumnWidth_ = width;
  for (TROneSensor* frame : frames_)
    if (frame != nullptr) frame->PanelForDigitalData->setFixedWidth(width + 1);
  if (QWidget* labels = TimePanel->findChild<QWidget*>(QStringLiteral("TimeLabels")))
    labels->setFixedWidth(width + 1);
}

// Keeps at most one component marked: the former one is unmarked before active_ changes. A number
// out of range or a missing frame leaves the present mark as it is.
void TFMultiComponent::MarkActive(int component) {
  if (component < 0 || component >= kFrames || frames_[size_t(component)] == nullptr) return;
  if (active_ >= 0 && frames_[size_t(active_)] != nullptr)
    frames_[size_t(active_)]->ValuePanel()->MarkInactive();
  active_ = component;
  frames_[size_t(component)]->ValuePanel()->MarkActive();
  if (navigator_ != nullptr) navigator_->SelectSeries(component);
}

bool TFMultiComponent::eventFilter(QObject* watched, QEvent* e) {
  if (watched == framesScroll_->viewport() && e->type() == QEvent::Resize) {
    SizeFramesArea();
  } else if (watched == framesArea_ && e->type() == QEvent::Resize) {
    // A change of height lays the frames out again; a change of width only widens them.
    if (framesArea_->height() != laidOutHeight_) {
      LayoutComponents();
    } else {
      // Positions and heights remain valid when only the width differs, so the frames are widened
      // without going through the states again.
      for (TROneSensor* frame : frames_)
        if (frame != nullptr) frame->resize(framesArea_->width(), frame->height());
    }
  } else if (watched == chartForTime_ && e->type() == QEvent::MouseButtonPress) {
    TimeStripMouse(static_cast<QMouseEvent*>(e));
  } else if (e->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    // A click on a link restores the component. The call is posted because the new layout hides
    // the very label whose mouse event is still being handled here.
    for (int i = 0; i < kFrames; ++i)
      if (watched == links_[size_t(i)])
        platform::PostCall(this, [this, i] { SetComponentState(i, kNormal); });
  }
  return TFBaseChannel::eventFilter(watched, e);
}

void TFMultiComponent::TimeStripMouse(QMouseEvent* e) {
  // A negative result means that the click met no mark, and the strip then does nothing.
  const int point = eventMarker_->HitTest(e->position());
  if (point < 0) return;
  if (e->button() == Qt::RightButton) {
    platform::PostCall(this, [this, point] { SelectEventInList(point); });
  } else if (e->button() == Qt::LeftButton) {
    // EditEventMarker starts from editText_ and not from the mark, so the text has to be put there
    // before the call is posted. The posting lets the mouse event finish before the modal editor
    // opens.
    editText_ = eventMarker_->At(point).text;
    platform::PostCall(this, [this, point] { EditEventMarker(point, true); });
  }
}

// ---- Head, values and events
// --------------------------------------------------------------------------------------

int32_t TFMultiComponent::GetDecimals(float a, float b) {
  return livepath::LiveDecimals(a, b);
}

// Adds a break to each chart and to the navigator, so that the curves in both are interrupted at
// the same place.
void TFMultiComponent::BreakGraphs() {
  for (TRBaseChart* chart : Charts()) chart->AddBreak();
  if (navigator_ != nullptr) navigator_->AddBreak();
}

void TFMultiComponent::ClearData() {
  TFBaseChannel::ClearData();
  for (TROneSensor* frame : frames_)
    if (frame != nullptr) frame->Clear();
  if (navigator_ != nullptr) navigator_->Clear();
  eventMarker_->Clear();
  chartForTime_->ReplotWhenSeen();
  alarms_.Clear(sound_);
  // The sound is stopped explicitly as well, so that none goes on for data that has just been
  // cleared.
  if (sound_ != nullptr) sound_->Stop();
}

void TFMultiComponent::AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                                      std::string_view caption) {
  // The length is passed on because a string_view need not end with a zero byte.
  const QString text = QString::fromUtf8(caption.data(), qsizetype(caption.size()));
  for (TRBaseChart* chart : Charts()) chart->AddEventMarker(time, number, style, colour, text);
  // The position of a mark in this series is later used as its number in the event list, by
  // SelectEventInList and EventListSetComment, so marks have to be added in the same order as the
  // list entries.
  eventMarker_->Add(time, -3, text, ToQColor(colour));
  chartForTime_->ReplotWhenSeen();
}

// Fills only as many values as there are both components and corrections; the remaining entries
// keep what the caller had in them. The result is 0 in every case.
int32_t TFMultiComponent::GetCorrections(std::string& idText, std::span<float, kComponents> values) {
  idText = State().IdentifierText();
  for (int i = 0; i < std::min(componentCount_, int(kComponents)); ++i)
    values[size_t(i)] = State().Corrections()[size_t(i)];
  return 0;
}

void TFMultiComponent::ShowBatteryCharge(const QString& text) {
  batteryText_ = text;
}

// ---- Cursor and time axis
// -----------------------------------------------------------------------------------------

void TFMultiComponent::ShowCursorValues(double time) {
  // The time is remembered so that SetBigValuePanels can fill newly made panels with the values at
  // the same cursor position. The loop below needs the frames to exist.
  cursorTime_ = time;
  for (int i = 0; i < componentCount_; ++i) frames_[size_t(i)]->ShowValueAt(time);
}

// Puts the cursor at a time: the values, the scroll position, the time line, the navigator and the
// time field follow in turn. Nothing happens while the cursor is not allowed. centre moves the
// view to the time, line draws the line there.
void TFMultiComponent::SetKursor(double time, bool centre, bool line) {
  if (!CursorAllowed()) return;
  ShowCursorValues(time);
  ScrollToTime(time, 0, centre, line);
  if (navigator_ != nullptr) navigator_->ShowCursor(time);
  STXValue->setText(Fixed("%0.4f", time));
}

void TFMultiComponent::ScrollToTime(double time, double width, bool centre, bool line) {
  if (centre) {
    // A width of 0 keeps the span that is visible now, so the view is moved without being zoomed.
    const double w = width != 0 ? width : chartForTime_->xAxis->range().size();
    const windowparts::TimeSpan span =
        windowparts::CentredTimeSpan(time, w, graphParams_[0].StartTime, graphParams_[0].EndTime);
    SetTimeRange(span.from, span.to);
  }
  if (line) ShowTimeLine(time);
}

// The one place where the visible time of all charts and the strip is set together; scrolling,
// dragging and the horizontal buttons end here. Other methods read the range back from the strip,
// so the two must not drift apart.
void TFMultiComponent::SetTimeRange(double from, double to) {
  const bool autoScale = AutoScaling();
  for (TRBaseChart* chart : Charts()) {
    chart->SetTimeRange(from, to);
    if (autoScale && chart->IsReady()) {
      const int32_t last = chart->FindPointIndex(to);
      // The first argument is a time and the second a point index, hence the search above. If no
      // point is found, the value axis keeps its scale.
      if (last >= 0) chart->AutoScaleY(from, last, false);
    }
  }
  chartForTime_->xAxis->setRange(from, to);
  chartForTime_->ReplotWhenSeen();
  ChartReflection();
}

int32_t TFMultiComponent::ShowCursorTime(double time) {
  // One decimal here, against four in SetKursor and MeasureStep, which write to the same field.
  STXValue->setText(Fixed("%0.1f", time));
  return 0;
}

void TFMultiComponent::EnableToolBar(int32_t on) {
  // The base call comes first because EnableSchemeButtons reads whether the bar is enabled and
  // then sets the two scheme buttons by the position in the list.
  TFComponentChannel::EnableToolBar(on);
  EnableSchemeButtons();
}

// Only the second argument is used.
void TFMultiComponent::SetBigValuePanels(bool, bool big, bool) {
  if (big)
    UseBigValuePanels();
  else
    UseSmallValuePanels();
  // The new panels show the values at the cursor, as the old ones did.
  if (cursorTime_ && CursorAllowed()) ShowCursorValues(*cursorTime_);
}

void TFMultiComponent::UseBigValuePanels() {
  int widest = 0;
  for (TROneSensor* frame : frames_)
    if (frame != nullptr) widest = std::max(widest, frame->UseBigPanel());
  // The panels have been exchanged and the new one does not carry the mark of the active
  // component, so it is set again. The column width and the layout follow because the new panels
  // may need a different width.
  if (active_ >= 0) frames_[size_t(active_)]->ValuePanel()->MarkActive();
  SetValueColumnWidth(0, widest + 1);
  LayoutComponents();
}

void TFMultiComponent::UseSmallValuePanels() {
  int widest = 0;
  for (TROneSensor* frame : frames_)
    if (frame != nullptr) widest = std::max(widest, frame->UseSmallPanel());
  if (active_ >= 0) frames_[size_t(active_)]->ValuePanel()->MarkActive();
  SetValueColumnWidth(0, widest + 1);
  LayoutComponents();
}

// Switching on rescales the charts at once to the part of the curve that is visible, instead of
// waiting for the next change of the time range. Charts that are not ready are only given the
// setting.
void TFMultiComponent::SetReviewMode(bool on) {
  SetAutoScaling(on);
  for (TRBaseChart* chart : Charts()) {
    chart->SetAutoScale(on);
    if (on && chart->IsReady()) {
      const QCPRange r = chart->TimeAxis()->range();
      const int32_t last = chart->FindPointIndex(r.upper);
      if (last >= 0) chart->AutoScaleY(r.lower, last, false);
    }
  }
}

void TFMultiComponent::ShowAllowableLevels(bool on) {
  for (TRBaseChart* chart : Charts()) chart->ShowLimitLines(on);
}

// ---- Calls of the charts and frames
// -----------------------------------------------------------------------------------------------

void TFMultiComponent::AlignChartMargins(int32_t component, int32_t margin) {
  // Called with the left margin a single chart needs, and keeps all charts on the largest one.
  // With margins of 40 and 50, a report of 60 from the first moves all charts and the strip to 60,
  // while a report of 45 leaves the shared 50 and only sets that one chart back to it.
  if (component < 0 || component >= kFrames) return;
  const int32_t old = margins_[component];
  margins_[component] = int32_t(margin);
  int32_t largest = 0;
  for (int i = 0; i < componentCount_; ++i) largest = std::max(largest, margins_[size_t(i)]);
  // A stored margin of 0 means that this chart has not reported before; if others already need
  // more, it is given their margin straight away.
  if (old == 0 && largest > margin)
    if (TRBaseChart* chart = ComponentChart(int(component))) chart->SetLeftMargin(largest);
  if (largest == maxMargin_) {
    // Its own margin moved below the others: it keeps the shared one.
    if (TRBaseChart* chart = ComponentChart(int(component)); chart != nullptr && margin < largest)
      chart->SetLeftMargin(largest);
    return;
  }
  // The shared margin can shrink as well as grow: if the widest chart falls from 50 to 30 and the
  // next needs 40, all of them go to 40.
  maxMargin_ = largest;
  for (TRBaseChart* chart : Charts()) chart->SetLeftMargin(largest);
  chartForTime_->axisRect()->setMargins(QMargins(largest, 0, 2, 0));
  chartForTime_->ReplotWhenSeen();
}

void TFMultiComponent::ChartClicked(int32_t source, int32_t flag) {
  if (TRBaseChart* chart = ComponentChart(int(source))) SetKursor(chart->ClickedTime(), flag != 0, true);
}

TRBaseChart* TFMultiComponent::FollowedChart() const {
  // Before any component has been marked, active_ is -1 and the first chart is followed.
  return ComponentChart(std::max(active_, 0));
}

// Follows the mouse along the points of the active chart and shows the same moment in all the
// others. The point index is valid for the followed chart only, so it is turned into a time, and
// each chart looks up its own point for that time.
void TFMultiComponent::MeasureStep(int x) {
  TRBaseChart* reference = FollowedChart();
  if (reference == nullptr) return;
  const std::optional<int32_t> index = FollowMouse(*reference, x);
  if (!index) return;
  double t = 0, v = 0;
  // GetPoint answers 0 on success; on any other result the cursor stays where it was.
  if (reference->GetPoint(reference->Graph(), *index, t, v) != 0) return;
  for (int i = 0; i < componentCount_; ++i) {
    TRBaseChart* chart = ComponentChart(i);
    const int32_t index = chart->FindPointIndex(t);
    // A chart without a point at that time keeps the value it showed before, but its time line
    // still moves along.
    if (index >= 0) {
      const QPointF point = chart->MeasurePoint(index);
      frames_[size_t(i)]->ValuePanel()->ShowValue(float(point.y()), false, false);
    }
    chart->ShowTimeLine(t);
  }
  if (navigator_ != nullptr) navigator_->ShowCursor(t);
  STXValue->setText(Fixed("%0.4f", t));
  cursorTime_ = t;
  PointFollowed(t);
}

void TFMultiComponent::OnChartRightButton(int32_t x, int32_t y) {
  if (!CursorAllowed()) return;
  // The drag is begun on all charts, not just the one clicked, because a vertical drag moves the
  // value axes of all of them.
  for (TRBaseChart* chart : Charts()) chart->BeginDrag(x, int(y));
}

void TFMultiComponent::OnChartHorizontalDrag(int32_t pixel, int32_t component) {
  TRBaseChart* chart = ComponentChart(int(component));
  if (chart == nullptr) return;
  // The chart converts the pixel into a time, and centring the view there scrolls all charts
  // together. The span stays as it is and no time line is drawn.
  ScrollToTime(chart->DragToPixel(pixel), 0, true, false);
}

void TFMultiComponent::OnChartVerticalDrag(int32_t pixel, int32_t) {
  for (TRBaseChart* chart : Charts()) chart->DragValueAxis(pixel);
}

void TFMultiComponent::OnChartWheel(int32_t delta) {
  const auto charts = Charts();
  // Components from kSpeedComponent on are zoomed with the flag set, the ones before it without.
  for (size_t i = 0; i < charts.size(); ++i) charts[i]->WheelZoom(delta, i >= size_t(kSpeedComponent));
}

// Changes one component and with it, if need be, the one that was maximised. The work is done on a
// copy, so a refused or ineffective change leaves the configuration, the schemes and the layout
// untouched.
void TFMultiComponent::SetComponentState(int32_t component, int32_t state) {
  if (component < 0 || component >= kFrames) return;
  std::array<uint8_t, kFrames> states = Config()->LegendMS;
  if (!ApplyComponentState(states, int(component), uint8_t(state), Config()->DecoderType == kTypeS66WGWifi))
    return;
  // The configuration has to be updated before StoreScheme and LayoutComponents below, since both
  // read the states from there.
  Config()->LegendMS = states;
  for (int i = 0; i < kFrames; ++i) {
    Config()->Sensors[size_t(i)].FrameState = static_cast<int8_t>(states[size_t(i)]);
    if (frames_[size_t(i)] != nullptr) frames_[size_t(i)]->SetState(states[size_t(i)]);
  }
  StoreScheme();
  LayoutComponents();
  MarkActive(int(component));
}

void TFMultiComponent::ActivateComponent(int32_t component) {
  if (int(component) != active_) MarkActive(int(component));
}

void TFMultiComponent::ShowComponentParams(int32_t component) {
  if (component < 0 || component >= kFrames) return;
  TFMSOneSensorParam dialog(this, &Config()->Sensors[component], int(component));
  // The dialog works on the sensor entry of the configuration itself. After it is accepted the
  // configuration is written out, and ArrangeComponents derives levels, decimals and margins anew
  // from the changed values.
  if (platform::RunModal(dialog) != QDialog::Accepted) return;
  WriteDecoderParametrs(*Config(), NKan - 1);
  ArrangeComponents(0);
}

void TFMultiComponent::EditEventMarker(int32_t point, bool /*edit*/) {
  const int index = int(point);
  // The call was posted, so the marks may have been cleared since the click; the index is
  // therefore checked again.
  if (index < 0 || index >= eventMarker_->Count()) return;
  QString text = editText_;
  const QPoint at = QCursor::pos();
  TFPointMarkerEditor editor(this, true, at.y(), at.x(), &text);
  if (platform::RunModal(editor) != QDialog::Accepted) return;
  text = text.trimmed();
  eventMarker_->At(index).text = text;
  editText_ = text;
  chartForTime_->ReplotWhenSeen();
  // Only the part after the first "] " goes to the event list as the comment. In "[12] pump on"
  // the bracket is at 3, so the text from position 5, "pump on", is passed; without that separator
  // the comment is empty. The mark itself keeps the whole text.
  const int cut = text.indexOf(QStringLiteral("] "));
  if (IMainHost* host = Host())
    host->EventListSetComment(index, (cut >= 0 ? text.mid(cut + 2) : QString()).toStdString());
}

void TFMultiComponent::ShowPointValues(int32_t component, int32_t) {
  TRBaseChart* chart = ComponentChart(int(component));
  if (chart == nullptr) return;
  const QPointF p = chart->ClickedPoint();
  // Components without stored decimals get -1, the same value ArrangeComponents puts in their
  // parameters.
  const int32_t decimals =
      component >= 0 && component < kComponents ? State().DisplayDecimals()[component] : -1;
  const QString text = QStringLiteral("X=") + Fixed("%0.4f", p.x()) + QStringLiteral("\r\nY=") +
                       Q(FloatToStrRounded(float(p.y()), decimals, GlobalSettingsRecord().TochnostRas != 0));
  chart->AddPointReadout(p.x(), p.y(), text);
}

// ---- Tool bar
// -----------------------------------------------------------------------------------------------------

void TFMultiComponent::ToolButtonClick(int button) {
  // Shift is read at each call, and the repeat timer comes through here too, so pressing or
  // releasing Shift while a button is held takes effect with the next step.
  ToolButtonClick(button, (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0);
}

void TFMultiComponent::ToolButtonPressed(int button) {
  if (ToolButtonTag(button) == 0) return;
  // The timer callback clicks whatever button is noted here, so it is set before the timer starts.
  heldButton_ = button;
  toolBarTimer_->start(kRepeatFirstMs);
}

void TFMultiComponent::ToolButtonReleased() {
  toolBarTimer_->stop();
  heldButton_ = -1;
}

// Handles a button in stages, and the first that knows it returns: buttons shared with other
// views, then states and schemes, then the time axis, and last the value axes. activeOnly matters
// only for the value axes.
void TFMultiComponent::ToolButtonClick(int button, bool activeOnly) {
  if (SharedToolButtonClick(button)) return;
  switch (button) {
    case TBPrintGraph:
      PrintGraphs();
      return;
    case MinimizeAll:
    case NormalizeAll:
    case InvisibleAll: {
      const uint8_t state = button == MinimizeAll ? kMinimised : button == NormalizeAll ? kNormal : kRemoved;
      std::array<uint8_t, kFrames>& states = Config()->LegendMS;
      const bool wifi = Config()->DecoderType == kTypeS66WGWifi;
      // Absent components are left out unless the decoder type allows them to change, the same
      // rule as in ApplyComponentState. A maximised component is overwritten like the rest, so
      // none stays maximised. Unlike SetComponentState, this stores a scheme even if nothing
      // changed.
      for (int i = 0; i < kFrames; ++i)
        if (states[size_t(i)] != kAbsent || wifi) states[size_t(i)] = state;
      for (int i = 0; i < kFrames; ++i)
        if (frames_[size_t(i)] != nullptr) frames_[size_t(i)]->SetState(states[size_t(i)]);
      StoreScheme();
      LayoutComponents();
      return;
    }
    case TBPrevVerticalMap:
      ApplyScheme(currentScheme_ - 1);
      return;
    case TBNextVerticalMap:
      ApplyScheme(currentScheme_ + 1);
      return;
    default:
      break;
  }
  const QCPRange r = chartForTime_->xAxis->range();
  const double L = r.size();
  const double start = graphParams_[0].StartTime;
  const double end = graphParams_[0].EndTime;
  const double c = r.center();
  switch (button) {
    case TBLeft:
    case TBPrevHoris:
    case TBNextHoris:
    case TBRight: {
      // The view steps no further right than the last time.
      const windowparts::TimeSpan span = windowparts::SteppedTimeSpan(windowparts::TimeStep(button - TBLeft),
                                                                      r.lower, r.upper, start, end, 0);
      SetTimeRange(span.from, span.to);
      return;
    }
    case TBPlusHoris:
      // Halves the span around its centre: 20 to 80 becomes 35 to 65.
      SetTimeRange(c - L / 4, c + L / 4);
      return;
    case TBMinusHoriz:
      // Doubles the span but does not begin before the data. From 20 to 80 the start would be 50 -
      // 60 = -10; with data beginning at 0 the view becomes 0 to 120, so the width is kept and the
      // centre gives way.
      SetTimeRange(std::max(start, c - L), std::max(start, c - L) + 2 * L);
      return;
    case TBNullHoris: {
      // Returns to the configured window around the present centre, with the same bound at the
      // start: a window of 60 around 20 gives 0 to 60.
      const double w = graphParams_[0].TimeWindow;
      SetTimeRange(std::max(start, c - w / 2), std::max(start, c - w / 2) + w);
      return;
    }
    default:
      break;
  }
  // Vertical buttons: every chart, or the active one with Shift.
  std::vector<std::pair<int, TRBaseChart*>> targets;
  // Each target keeps its component number, because the zoom below treats some components
  // differently. Without an active chart the list stays empty and nothing happens.
  if (activeOnly) {
    if (TRBaseChart* chart = ComponentChart(active_)) targets.emplace_back(active_, chart);
  } else {
    const auto charts = Charts();
    for (size_t i = 0; i < charts.size(); ++i) targets.emplace_back(int(i), charts[i]);
  }
  for (const auto& target : targets) {
    const int component = target.first;
    TRBaseChart* chart = target.second;
    // The speed component is anchored in both cases, the angle component only when all charts are
    // zoomed together.
    const bool anchored = activeOnly ? component == kSpeedComponent
                                     : component == kSpeedComponent || component == kAngleComponent;
    switch (button) {
      case TBBottom:
        chart->PageBottom();
        break;
      case TBPrevVert:
        chart->PageDown();
        break;
      case TBNextVert:
        chart->PageUp();
        break;
      case TBTop:
        chart->PageTop();
        break;
      case TBPlusVert:
        chart->ZoomInY(anchored);
        break;
      case TBMinusVert:
        chart->ZoomOutY(anchored);
        break;
      case TBNullVert:
        chart->ResetY();
        break;
      default:
        break;
    }
  }
}

bool TFMultiComponent::SaveGraphFile(const QString& fileName, int filterIndex) {
  TRBaseChart* chart = ComponentChart(active_);
  const QString name = windowparts::ChartFileName(fileName, filterIndex);
  if (chart == nullptr || name.isEmpty()) return false;
  // The snapshot has a narrow right margin.
  QCPAxisRect* rect = chart->Chart1()->axisRect();
  // The margins are put back right after the picture is taken and before the result is checked, so
  // a failed export leaves the chart on screen unchanged too.
  const QMargins kept = rect->margins();
  rect->setMargins(QMargins(kept.left(), kept.top(), 2, kept.bottom()));
  QByteArray bytes = chart->ChartFileBytes(name);
  rect->setMargins(kept);
  chart->RequestReplot();
  if (bytes.isEmpty()) return false;
  WriteChartFile(name, std::move(bytes));
  ChartSavedTo(name);
  return true;
}

void TFMultiComponent::PrintGraphs() {
  // Without a printer nothing is printed.
  if (std::unique_ptr<QPrinter> printer = PrinterForPrintout(this, true)) PrintTo(std::move(printer));
}

// Collects one record per printed component, hands them to a print form and shows it. The result
// is a guarded pointer that turns null when the form is deleted, and it is null from the start if
// there are no frames yet.
QPointer<TFMultiPrinting> TFMultiComponent::PrintTo(std::unique_ptr<QPrinter> printer) {
  if (frames_[0] == nullptr) return nullptr;
  // The form keeps a view of the records until it has printed: they live with the form.
  auto* form = new TFMultiPrinting(this, std::move(printer));
  auto* records = new std::array<TRPrintAxisRecord, TFBasePrinting::kRows>();
  connect(form, &QObject::destroyed, this, [records] { delete records; });
  int width = 0, height = 0;
  const ChannelConfig& c = *Config();
  for (int i = 0; i < componentCount_; ++i) {
    TROneSensor* frame = frames_[size_t(i)];
    // A frame still held back by the opening in steps is printed although it is hidden at the
    // moment; minimised frames are left out. The record of a skipped component stays as created,
    // since records are indexed by component number.
    if (!(frame->isVisibleTo(this) || heldBack_[size_t(i)]) || frame->State() == kMinimised) continue;
    TRBaseChart* chart = frame->Chart();
    TRPrintAxisRecord& r = (*records)[size_t(i)];
    const SensorConfig& s = c.Sensors[size_t(i)];
    r.Height = std::max(chart->height(), 1);
    r.Title = UnitCaption(s.ShortName(), s.Unit());
    r.Picture = chart->ChartPicture(std::max(chart->width(), 1), r.Height);
    // Lets the form ask for the chart in another size instead of stretching the ready picture. The
    // chart is captured as a plain pointer, so the function may be called only while the chart
    // exists.
    r.Render = [chart](int w, int h) { return chart->ChartPicture(w, h); };
    width = std::max(width, chart->width());
    height += r.Height;
  }
  // Components use the rows 0 to 7 at most, so the time strip has row 8 to itself, even when only
  // six components are present.
  TRPrintAxisRecord& time = (*records)[8];
  time.Height = std::max(chartForTime_->height(), 1);
  time.Title = QStringLiteral("Время (сек.)");
  // The strip keeps its own height on the page (its row is as high at the page's scale): its
  // picture is stretched over the row, not laid out again, so its marks keep their places.
  {
    const int w = std::max(chartForTime_->width(), 1);
    QCPPainter painter(&time.Picture);
    // Without caching, QCustomPlot draws its parts directly instead of through pixmaps, so the
    // picture stays sharp when it is scaled on the page.
    painter.setMode(QCPPainter::pmNoCaching);
    chartForTime_->toPainter(&painter, w, time.Height);
    painter.end();
    // Set after the painter has ended, when the recording is complete. The rectangle covers the
    // whole strip and not just the painted part, otherwise empty edges would be dropped and the
    // time axis would be stretched against the charts.
    time.Picture.setBoundingRect(QRect(0, 0, w, time.Height));
  }
  height += time.Height;
  // Converts milliseconds since 1970 into days since 30 December 1899, in which 1 January 1970 is
  // day 25569; noon of that day gives 25569.5.
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0;
  form->PrintChart(std::max(width, 1), std::max(height, 1), PrintTitle(), PrintSubtitle(), now,
                   TFBasePrinting::kRows,
                   std::span<const TRPrintAxisRecord>(records->data(), records->size()));
  form->show();
  return form;
}
