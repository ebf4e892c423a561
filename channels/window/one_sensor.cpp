#include "channels/window/one_sensor.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "channels/chart_owner.h"
#include "channels/charts/base_chart.h"
#include "channels/recording/channel_config.h"
#include "channels/window/component_value_source.h"
#include "channels/window/value_one_sensor.h"

TROneSensor::TROneSensor(TChartOwnerRef ownerWindow, const IComponentValueSource* values, QWidget* dockPanel,
                         bool leftPanels, bool bigPanels, int componentIndex)
    : QFrame(dockPanel),
      index_(componentIndex),
      ownerWindow_(ownerWindow),
      values_(values),
      big_(bigPanels),
      left_(leftPanels) {
  setObjectName(QStringLiteral("Sensor%1").arg(componentIndex + 1));
  resize(451, 119);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  PanelForDigitalData = new QWidget(this);
  PanelForDigitalData->setObjectName(QStringLiteral("PanelForDigitalData"));
  PanelForDigitalData->installEventFilter(this);
  PanelForGraph = new QWidget(this);
  PanelForGraph->setObjectName(QStringLiteral("PanelForGraph"));
  layout->addWidget(PanelForDigitalData);
  layout->addWidget(PanelForGraph, 1);
  auto* graphLayout = new QHBoxLayout(PanelForGraph);
  graphLayout->setContentsMargins(0, 0, 0, 0);
  chart_ = new TRBaseChart(PanelForGraph);
  graphLayout->addWidget(chart_);
  MakeValuePanel(big_);
}

TROneSensor::~TROneSensor() = default;

int TROneSensor::MakeValuePanel(bool big) {
  delete value_;
  if (big)
    value_ = new TROSValueBig(PanelForDigitalData, index_, values_);
  else
    value_ = new TROSValueSmall(PanelForDigitalData, index_, values_);
  value_->move(0, 0);  // aligned to the top
  value_->FitHeight(height());
  value_->BNormal->hide();
  headerButtonsWidth_ = value_->IButton->geometry().right() + 1;
  value_->show();
  return value_->GetWidth();
}

int TROneSensor::InitOneSensor(bool showGuideLines, SensorConfig* sensor, GraphParametrs* params,
                               int& fullHeight, int& minimisedHeight, int& margin) {
  sensor_ = sensor;
  state_ = sensor->FrameState;
  margin = chart_->InitBaseChart(ownerWindow_, showGuideLines, params, uint32_t(index_));
  const int width = value_->InitValuePanel(ownerWindow_, sensor, fullHeight, minimisedHeight);
  fullHeight_ = fullHeight;
  minimisedHeight_ = minimisedHeight;
  PanelForDigitalData->setFixedWidth(width + 2);
  return width;
}

void TROneSensor::PlaceBorderButtons() {
  int x = 0;
  for (QToolButton* b : {value_->BMinimize, value_->BNormal, value_->BMaximize, value_->BInvisible}) {
    if (b->isHidden()) continue;
    b->setGeometry(x, 2, 17, 17);
    x += 17;
  }
  value_->ButtonPanel->setGeometry(headerButtonsWidth_ + 2, 0, x, 21);
}

void TROneSensor::SetState(int state) {
  state_ = state;
  for (QToolButton* b : {value_->BMinimize, value_->BNormal, value_->BMaximize, value_->BInvisible})
    b->show();
  const bool panels = state != 1;
  value_->SetRowsShown(panels);
  chart_->setVisible(panels);
  switch (state) {
    case 0:
      value_->BInvisible->hide();
      break;
    case 1:
      resize(width(), minimisedHeight_);
      value_->BMinimize->hide();
      break;
    case 2:
      resize(width(), fullHeight_);
      value_->BNormal->hide();
      break;
    case 3:
      value_->BMaximize->hide();  // the window sets the height
      break;
    default:
      break;
  }
  PlaceBorderButtons();
}

int TROneSensor::UseBigPanel() {
  big_ = true;
  const int width = MakeValuePanel(true);
  if (sensor_ != nullptr) value_->InitValuePanel(ownerWindow_, sensor_, fullHeight_, minimisedHeight_);
  SetState(state_);
  PanelForDigitalData->setFixedWidth(width + 2);
  return width;
}

int TROneSensor::UseSmallPanel() {
  big_ = false;
  const int width = MakeValuePanel(false);
  if (sensor_ != nullptr) value_->InitValuePanel(ownerWindow_, sensor_, fullHeight_, minimisedHeight_);
  SetState(state_);
  PanelForDigitalData->setFixedWidth(width + 2);
  return width;
}

int TROneSensor::SizeValuePanel() {
  const int width = value_->GetWidth();
  PanelForDigitalData->setFixedWidth(width + 2);
  return width;
}

bool TROneSensor::Overload(float value) const {
  return sensor_ != nullptr && (value > sensor_->UpperLimit || value < sensor_->LowerLimit);
}

void TROneSensor::ShowLiveValue(float value) {
  value_->ShowValue(value, Overload(value), false);
}

void TROneSensor::ShowValueAt(double time) {
  if (values_ != nullptr && !values_->DataFlowingAt(time)) {
    value_->ShowValue(0, false, true);
    return;
  }
  const TRBaseChart::ValueSearch r = chart_->ValueAtTime(chart_->Graph(), time);
  const float v = r.code == 0 ? float(r.value) : 0.0f;
  value_->ShowValue(v, Overload(v), false);
}

void TROneSensor::Clear() {
  chart_->ClearChart();
  value_->ClearValue();
}

void TROneSensor::ShowTitle(int width) {
  value_->ShowTitle(width);
}

void TROneSensor::PanelForDigitalDataClick() {
  ownerWindow_.Notify([index = index_](IChartOwner& o) { o.ActivateComponent(index); });
}

void TROneSensor::PanelForDigitalDataDblClick() {
  ownerWindow_.Notify(
      [index = index_, state = state_ == 3 ? 2 : 3](IChartOwner& o) { o.SetComponentState(index, state); });
}

void TROneSensor::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  value_->FitHeight(height());
}

bool TROneSensor::eventFilter(QObject* watched, QEvent* e) {
  // Only mouse events are mouse events: the panel also sees child, paint and layout events.
  const QEvent::Type type = e->type();
  if (watched == PanelForDigitalData &&
      (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    if (type == QEvent::MouseButtonRelease) PanelForDigitalDataClick();
    if (type == QEvent::MouseButtonDblClick) PanelForDigitalDataDblClick();
  }
  return QFrame::eventFilter(watched, e);
}
