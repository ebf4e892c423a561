/*
 * Builds one component's value panel: a header with the channel number, a parameter button and
 * four state buttons, then a value row with its unit and a title row. The base class creates the
 * controls, shows values and sends clicks to the owner through Notify, while the two variants fix
 * the design heights and decide in LayOutRows which rows fit. Construction already makes and
 * places everything; InitValuePanel then supplies the owner, the sensor's texts and the decimals.
 * The height, the rows' visibility and the wish for a title are kept as fields, so a change to one
 * of them lays the rows out again with the others unchanged.
 */
#include "channels/window/value_one_sensor.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <optional>

#include "channels/charts/chart_params.h"
#include "channels/panels/value_fit.h"
#include "channels/recording/channel_config.h"
#include "channels/window/component_value_source.h"
#include "channels/window/value_complex.h"
#include "foundation/numbers.h"

namespace {

constexpr int kHeaderHeight = 21;
constexpr int kUnitWidth = 34;
// The least height of a value field before the title row gives way.
constexpr int kMinValueHeight = 26;

// Sets the Window and the Button roles together because it colours both labels and the push
// button, which paint from different palette roles.
void SetColours(QWidget* w, const QColor& back, const QColor& text) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, back);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Button, back);
  p.setColor(QPalette::ButtonText, text);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

TROneSensorValue::TROneSensorValue(QWidget* parent, int componentIndex, const IComponentValueSource* values)
    : QFrame(parent), index_(componentIndex), values_(values) {}

TROneSensorValue::~TROneSensorValue() = default;

// Run from a variant's BindControls, since the point size differs between them. It must come
// before any layout, which uses these controls without null checks.
void TROneSensorValue::MakeControls(int valuePointSize) {
  HeaderPanel = new QWidget(this);
  STChannel = new QLabel(QString::number(index_ + 1), HeaderPanel);
  STChannel->setFrameShape(QFrame::Box);
  STChannel->setAlignment(Qt::AlignCenter);
  SetColours(STChannel, Qt::white, Qt::black);
  IButton = new QPushButton(QStringLiteral(">"), HeaderPanel);
  IButton->setFlat(true);
  ButtonPanel = new QWidget(HeaderPanel);
  auto button = [this](QStyle::StandardPixmap icon, int state) {
    auto* b = new QToolButton(ButtonPanel);
    b->setIcon(style()->standardIcon(icon));
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, [this, state] {
      // The index is copied into the request, so the request itself doesn't refer back to this
      // panel.
      Notify([index = index_, state](IChartOwner& o) { o.SetComponentState(index, state); });
    });
    return b;
  };
  // The second argument is the state sent to the owner: 1 minimised, 2 normal, 3 maximised, 0
  // invisible.
  BMinimize = button(QStyle::SP_TitleBarMinButton, 1);
  BNormal = button(QStyle::SP_TitleBarNormalButton, 2);
  BMaximize = button(QStyle::SP_TitleBarMaxButton, 3);
  BInvisible = button(QStyle::SP_TitleBarCloseButton, 0);
  connect(IButton, &QPushButton::clicked, this,
          [this] { Notify([index = index_](IChartOwner& o) { o.ShowComponentParams(index); }); });

  TitlePanel = new QWidget(this);
  LChannelTitle = new TRCaption(QStringLiteral("Канал 1"), TitlePanel);
  LChannelTitle->setFont(QFont(QStringLiteral("Tahoma"), 10, QFont::Bold));

  ValuePanel = new QWidget(this);
  STValue = new QLabel(ValuePanel);
  STValue->setObjectName(QStringLiteral("STValue"));
  QFont f(QStringLiteral("Courier New"), valuePointSize, QFont::Bold);
  f.setStyleHint(QFont::Monospace);
  STValue->setFont(f);
  STValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  STValue->setAutoFillBackground(true);
  TRComplexValue::SetValueColours(STValue, false);
  STNaimEdIzm = new QLabel(ValuePanel);
  STNaimEdIzm->setFrameShape(QFrame::Box);
  STNaimEdIzm->setAlignment(Qt::AlignCenter);

  for (QWidget* w :
       {static_cast<QWidget*>(STChannel), static_cast<QWidget*>(LChannelTitle),
        static_cast<QWidget*>(STValue), static_cast<QWidget*>(IButton), static_cast<QWidget*>(STNaimEdIzm)})
    w->setProperty("tag", index_);
  ActivateOnClick(STChannel);
  ActivateOnClick(LChannelTitle);
  ActivateOnClick(STNaimEdIzm);
}

void TROneSensorValue::LayoutHeader(int width) {
  HeaderPanel->setGeometry(0, 0, width, kHeaderHeight);
  STChannel->setGeometry(0, 0, 21, kHeaderHeight);
  IButton->setGeometry(22, 0, 18, kHeaderHeight);
  // Four buttons of 17 pixels keep to the right edge: in a header 180 wide the strip starts at
  // 112.
  ButtonPanel->setGeometry(width - 4 * 17, 0, 4 * 17, kHeaderHeight);
  int x = 0;
  for (QToolButton* b : {BMinimize, BNormal, BMaximize, BInvisible}) {
    b->setGeometry(x, 2, 17, 17);
    x += 17;
  }
}

void TROneSensorValue::ActivateOnClick(QWidget* w) {
  w->installEventFilter(this);
}

// Reacts to the release of the left button only; other events go on to the base class, so the
// watched controls otherwise behave as usual.
bool TROneSensorValue::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    Notify([index = index_](IChartOwner& o) { o.ActivateComponent(index); });
    return true;  // taken here, so a click on a label is not reported again by its panel
  }
  return QFrame::eventFilter(watched, e);
}

// The sensor must not be null, as it is read at once. Both heights go back through the references
// and the width as the result; the rows are not laid out again here.
int TROneSensorValue::InitValuePanel(TChartOwnerRef ownerWindow, SensorConfig* sensor, int& fullHeight,
                                     int& minimisedHeight) {
  ownerWindow_ = ownerWindow;
  sensor_ = sensor;
  fullHeight = fullHeight_;
  minimisedHeight = minimisedHeight_;
  // The cast holds because MakeControls creates this label as a TRCaption.
  static_cast<TRCaption*>(LChannelTitle)->SetCaption(QString::fromStdString(sensor->ShortName()));
  STNaimEdIzm->setText(QString::fromStdString(sensor->Unit()));
  STChannel->setText(QString::number(index_ + 1));
  SetColours(IButton, ToQColor(sensor->GraphColor), Qt::white);
  decimals_ = sensor->Decimals;
  width_ = GetWidth();
  width2_ = GetWidth2();
  return width_;
}

void TROneSensorValue::ShowValue(float value, bool overload, bool gap) {
  // A gap empties the field and also restores the normal colours, so the red of an earlier
  // overload doesn't stay on an empty field.
  if (gap) {
    ShowFittedValue(STValue, QString(), 0);
    TRComplexValue::SetValueColours(STValue, false);
    return;
  }
  // The window's decimals of this component, where it keeps them.
  int32_t decimals = decimals_;
  // Without a source, or when it returns no number for this component, the sensor's decimals from
  // InitValuePanel apply.
  if (values_ != nullptr)
    if (const std::optional<int32_t> shown = values_->ComponentDecimals(index_)) decimals = *shown;
  ShowFittedValue(
      STValue,
      QString::fromStdString(FloatToStrDigits(value, decimals, GlobalSettingsRecord().TochnostRas != 0)),
      value);
  TRComplexValue::SetValueColours(STValue, overload);
}

void TROneSensorValue::FitHeight(int height) {
  // Stored as given: zero or less stands for the design height, and later layouts make the same
  // choice from this field.
  height_ = height;
  LayOutRows(height > 0 ? height : fullHeight_);
}

void TROneSensorValue::SetRowsShown(bool shown) {
  rowsShown_ = shown;
  LayOutRows(height_ > 0 ? height_ : fullHeight_);
}

// Shared by both variants, which pass in the top and height they worked out. The unit keeps its
// fixed width at the right and the digits get the rest.
void TROneSensorValue::PlaceValueRow(int top, int valueHeight) {
  const int w = GetWidth();
  ValuePanel->setGeometry(0, top, w, valueHeight);
  STValue->setGeometry(0, 0, w - kUnitWidth, valueHeight);
  STNaimEdIzm->setGeometry(w - kUnitWidth, 0, kUnitWidth, valueHeight);
  ValuePanel->setVisible(rowsShown_ && valueHeight > 0);
  // Comes after the new geometry, because the digits have to be fitted to the field's new size.
  RefitValueField(STValue);
}

void TROneSensorValue::MarkActive() {
  SetColours(STChannel, QColor(0, 255, 255), Qt::black);
}

void TROneSensorValue::MarkInactive() {
  SetColours(STChannel, Qt::white, Qt::black);
}

// Empties the text only; the colours stay as they were until the next ShowValue.
void TROneSensorValue::ClearValue() {
  ShowFittedValue(STValue, QString(), 0);
}

// ---- Big: header, title, value -----------------------------------------------------------------------

TROSValueBig::TROSValueBig(QWidget* parent, int componentIndex, const IComponentValueSource* values)
    : TROneSensorValue(parent, componentIndex, values) {
  setObjectName(QStringLiteral("ROSValueBig"));
  // 21 header, 21 title and 41 value. Both heights must be set before BindControls, which lays the
  // rows out with fullHeight_.
  fullHeight_ = 83;
  minimisedHeight_ = 21;
  BindControls();
}

void TROSValueBig::BindControls() {
  MakeControls(35);
  const int w = GetWidth();
  LayoutHeader(w);
  TitlePanel->setGeometry(0, kHeaderHeight, w, 21);
  LChannelTitle->setGeometry(4, 0, w - 8, 21);
  // The bare header area activates the component too; the number label inside it has its own
  // filter.
  ActivateOnClick(HeaderPanel);
  LayOutRows(fullHeight_);
}

void TROSValueBig::LayOutRows(int height) {
  // Header 21, title 21, value 41 as designed; a lower frame drops the title before the value
  // gets less than kMinValueHeight.
  const int w = GetWidth();
  const int room = std::max(height - kHeaderHeight, 0);
  // The title needs 47 pixels below the header. At height 68 it stays and the value gets 26; at 67
  // it goes and the value gets its full 41, leaving 5 pixels unused.
  const bool title = titleWanted_ && room >= 21 + kMinValueHeight;
  const int top = kHeaderHeight + (title ? 21 : 0);
  const int value = std::min(41, std::max(height - top, 0));
  TitlePanel->setVisible(rowsShown_ && title);
  PlaceValueRow(top, value);
  // With the rows hidden the panel shrinks to its header, whatever height was asked for.
  resize(w, rowsShown_ ? top + value : kHeaderHeight);
}

void TROSValueBig::ShowTitle(int width) {
  // Only records the wish; LayOutRows still drops the title when the height is too low.
  titleWanted_ = width > 82;
  LayOutRows(height_ > 0 ? height_ : fullHeight_);
}

int TROSValueBig::GetTitleWidth() const {
  // Taken from the design font rather than the fitted one, so shrinking the digits doesn't change
  // the reported width. A 35-point font gives 245.
  return 7 * ValueFieldDesignFont(STValue).pointSize();
}
int TROSValueBig::GetTitleWidth2() const {
  return 7 * ValueFieldDesignFont(STValue).pointSize();
}

// ---- Small: header, value, title -----------------------------------------------------------------------

TROSValueSmall::TROSValueSmall(QWidget* parent, int componentIndex, const IComponentValueSource* values)
    : TROneSensorValue(parent, componentIndex, values) {
  setObjectName(QStringLiteral("ROSValueSmall"));
  // 21 header, 27 value and 16 title.
  fullHeight_ = 64;
  minimisedHeight_ = 21;
  BindControls();
}

void TROSValueSmall::BindControls() {
  MakeControls(19);
  const int w = GetWidth();
  LayoutHeader(w);
  // Here the digits themselves take the activating click, in place of the header background used
  // by the big variant.
  ActivateOnClick(STValue);
  LayOutRows(fullHeight_);
}

void TROSValueSmall::LayOutRows(int height) {
  // Header 21, value 27, title 16 as designed; a lower frame drops the title first.
  const int w = GetWidth();
  const int room = std::max(height - kHeaderHeight, 0);
  // The limit is 42 pixels below the header: height 63 keeps the title with a value of 26, while
  // 62 drops it and the value returns to 27.
  const bool title = titleWanted_ && room >= 16 + kMinValueHeight;
  const int value = std::min(27, std::max(room - (title ? 16 : 0), 0));
  PlaceValueRow(kHeaderHeight, value);
  // The title hangs from the bottom of the value row, so it has to be placed again whenever that
  // height changes.
  TitlePanel->setGeometry(0, kHeaderHeight + value, w, 16);
  LChannelTitle->setGeometry(4, 0, w - 8, 16);
  TitlePanel->setVisible(rowsShown_ && title);
  resize(w, rowsShown_ ? kHeaderHeight + value + (title ? 16 : 0) : kHeaderHeight);
}

void TROSValueSmall::ShowTitle(int width) {
  titleWanted_ = width >= 64;
  LayOutRows(height_ > 0 ? height_ : fullHeight_);
}
