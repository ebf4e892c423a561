/*
 * Shows a channel's measured value, up to two extra quantities and the time in a panel that is
 * either docked as a column or laid out as a row. New values are drawn at once when the panel can
 * be seen; otherwise only the newest are kept, and an event filter draws them just before a
 * field's next paint. The alarm and the power unit are followed in both cases. The big and small
 * variants create the labels the base class works with, so they must do so before the first
 * layout. Changes of position, captions or extra quantities all end in a new layout.
 */
#include "channels/window/value_complex.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "channels/charts/seen_plot.h"
#include "channels/panels/value_alarm_sound.h"
#include "channels/panels/value_fit.h"
#include "channels/recording/channel_config.h"
#include "channels/window/channel_window_parts.h"
#include "foundation/numbers.h"

namespace {

// Rows of the big panel docked on the left: a name row, a value row as designed and at the
// least, and the time panel.
constexpr int kNameRow = 22;
constexpr int kDesignValueRow = 46;
constexpr int kLeastValueRow = 26;
constexpr int kTimeRow = 46;

const QColor kNavy(0, 0, 128);
const QColor kLime(0, 255, 0);

using windowparts::Q;

// Captions (elided to their width) and plain labels.
void SetText(QLabel* label, const QString& text) {
  // The null check serves the small panel, which makes no separate name labels although the
  // caption code addresses them.
  if (label == nullptr) return;
  if (auto* caption = dynamic_cast<TRCaption*>(label))
    caption->SetCaption(text);
  else
    label->setText(text);
}

// A value field: the number fitted into the field, sign and first digits kept.
void SetValue(QLabel* label, const std::string& text, double value) {
  ShowFittedValue(label, QString::fromStdString(text), value);
}

void ClearValue(QLabel* label) {
  // An empty text with value 0 goes through the same path as a number, so a cleared field is
  // handled by the same fitting code.
  ShowFittedValue(label, QString(), 0);
}

}  // namespace

// ---- Power prefixes --------------------------------------------------------------------------------

ScaledPower ScalePower(float power, int property) {
  // Powers below 10000 in size keep their value and prefix index, even an index outside the prefix
  // table.
  if (std::fabs(power) < 10000) return ScaledPower{power, property};
  // From index 5 upwards a large value is left unscaled, and -1 tells the caller to leave the unit
  // caption as it is.
  if (property >= 5) return ScaledPower{power, -1};
  // By the indices, a start of 0..3 stops at 4 and a start of 4 may go on to 7. At the stop the
  // value can still be 10000 or more.
  const int last = property <= 3 ? 4 : 7;  // "M" from the small prefixes, up to "P" from "k" upwards
  int index = std::max(property, 0);
  // With index 2, 25000 becomes 25 at index 3. 20000000 takes two rounds, through 20000 at index 3
  // to 20 at index 4.
  while (std::fabs(power) >= 10000 && index < last) {
    power /= 1000;
    ++index;
  }
  return ScaledPower{power, index};
}

QString PowerUnitText(int index) {
  static const char* const kPrefixes[] = {"u", "m", "", "k", "M", "G", "T", "P"};
  // An index outside the table gives the plain unit; inside it the prefix is put in front, so 3
  // gives "kW".
  if (index < 0 || index > 7) return QStringLiteral("W");
  return QString::fromLatin1(kPrefixes[index]) + QLatin1Char('W');
}

// ---- TRComplexValue ---------------------------------------------------------------------------------

TRComplexValue::TRComplexValue(QWidget* parent, ChannelConfig* config, TChartOwnerRef ownerWindow)
    : QFrame(parent), config_(config), ownerWindow_(ownerWindow) {
  setAutoFillBackground(true);
}

TRComplexValue::~TRComplexValue() {
  // The sound is one shared instance, so it is stopped only by a panel that started it; closing a
  // silent panel must not cut off another's alarm.
  if (alarmSounding_) AlarmSound::Instance().Stop();
}

void TRComplexValue::SetValueColours(QLabel* label, bool overload) {
  if (label == nullptr) return;
  const QColor back = overload ? QColor(Qt::red) : kNavy;
  const QColor text = overload ? QColor(Qt::white) : kLime;
  // Called on every refresh: a palette that already has the colours is left alone.
  const QPalette& now = label->palette();
  // A colour counts as present only if it was set on this palette itself; one that merely matches
  // by inheritance is still set explicitly below.
  if (now.isBrushSet(QPalette::Current, QPalette::Window) && now.color(QPalette::Window) == back &&
      now.isBrushSet(QPalette::Current, QPalette::WindowText) && now.color(QPalette::WindowText) == text)
    return;
  QPalette p = now;
  p.setColor(QPalette::Window, back);
  p.setColor(QPalette::WindowText, text);
  label->setPalette(p);
}

bool TRComplexValue::HasOverloadColours(const QLabel* label) {
  // The red background is itself the overload state, so this test has to use the same colour as
  // SetValueColours. The label must not be null.
  return label->palette().color(QPalette::Window) == QColor(Qt::red);
}

QLabel* TRComplexValue::MakeValueLabel(QWidget* parent, int pointSize) {
  auto* label = new TRValueLabel(parent);
  QFont f(QStringLiteral("Courier New"), pointSize, QFont::Bold);
  f.setStyleHint(QFont::Monospace);
  label->setFont(f);
  // Without this the label would not paint its palette's Window colour, and the navy or red
  // background would not appear.
  label->setAutoFillBackground(true);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetValueColours(label, false);
  return label;
}

QLabel* TRComplexValue::MakeCaption(QWidget* parent, const QString& text) {
  auto* label = new TRCaption(text, parent);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

bool TRComplexValue::SpeedVisible() const {
  return speedShown_;
}
bool TRComplexValue::PowerVisible() const {
  return powerShown_;
}

void TRComplexValue::ClearValues() {
  // What is waiting is dropped before the fields are emptied; otherwise the next paint would bring
  // the old values back.
  waitingValues_.reset();
  waitingTime_.reset();
  ClearValue(LValue);
  ClearValue(LSpeed);
  ClearValue(LPower);
  ShowFittedText(STTime, QString());
}

void TRComplexValue::SetPosition(bool left) {
  // An unchanged side needs no new layout, so repeated calls cost nothing.
  if (left_ == left) return;
  left_ = left;
  Relayout();
}

// The upper limit serves for both signs and is itself still allowed: with 100, both 100 and -100
// pass, while 100.5 and -100.5 are overloads. The configuration must not be null; the callers
// check it.
bool TRComplexValue::Overload(float value) const {
  const float limit = config_->Sensors[0].UpperLimit;
  return value > limit || value < -limit;
}

void TRComplexValue::WaitForSight() {
  // The filter is installed once and stays; when nothing is waiting, eventFilter only looks at the
  // event type and passes the event on.
  if (watching_) return;
  watching_ = true;
  for (QLabel* l : {LValue, LSpeed, LPower, STTime})
    if (l != nullptr) l->installEventFilter(this);
}

bool TRComplexValue::eventFilter(QObject* watched, QEvent* event) {
  // Before the field paints: what waited is set first, so the field paints it.
  if (event->type() == QEvent::Paint && (waitingValues_ || waitingTime_)) ShowWaiting();
  // The paint event is not consumed, so the field goes on to draw the text just set.
  return QFrame::eventFilter(watched, event);
}

void TRComplexValue::ShowWaiting() {
  if (waitingTime_) {
    // The value is copied and the waiting slot emptied before anything is shown, so a paint caused
    // by the update does not find the same value waiting again.
    const QString text = *waitingTime_;
    waitingTime_.reset();
    ShowFittedText(STTime, text);
  }
  if (waitingValues_) {
    const Values v = *waitingValues_;
    waitingValues_.reset();
    PutValues(v);
  }
}

bool TRComplexValue::KeptOutOfSight() const {
  // Something waits only while no field has painted since the panel was found out of sight: it is
  // not in sight yet, or it came into sight and its paint, which shows the newest, is still to come.
  // A panel covered by another window is not asked again (Qt's visible region, walked through
  // every parent's opaque siblings) on each of its ten times a second.
  if ((waitingValues_ || waitingTime_) && isVisible()) return true;
  return ShownOutOfSight(this);
}

void TRComplexValue::ShowTime(const QString& text) {
  if (KeptOutOfSight()) {
    // Overwrites any time already waiting: only the newest will be drawn.
    waitingTime_ = text;
    WaitForSight();
    return;
  }
  // A waiting time is older than this one and must not be drawn over it at the next paint.
  waitingTime_.reset();
  ShowFittedText(STTime, text);
}

// Switches visibility only and leaves the captions alone; any kind other than 0 and 1 shows both
// extra groups.
void TRComplexValue::SetExtraQuantity(int kind) {
  if (kind == 0) {
    speedShown_ = false;
    powerShown_ = false;
  } else if (kind == 1) {
    speedShown_ = true;
  } else {
    speedShown_ = true;
    powerShown_ = true;
  }
  Relayout();
}

void TRComplexValue::SetExtraQuantityCaptions(ChannelConfig* config) {
  config_ = config;
  // The null pointer is kept as well: PutValues then empties the fields instead of reading limits.
  if (config == nullptr) return;
  const SensorConfig& first = config->Sensors[0];
  SetText(LValueName, Q(first.QuantityName()));
  SetText(LValueUnit, Q(first.Unit()));
  // Kept for the main value's number format, so new limits take effect in the display through this
  // call.
  decimals_ = first.Decimals;
  switch (config->ExtraQuantity) {
    case 0:
      speedShown_ = false;
      powerShown_ = false;
      break;
    case 1:
      SetText(LSpeedName, Q(config->Sensors[6].QuantityName()));
      SetText(LSpeedUnit, Q(config->Sensors[6].Unit()));
      speedShown_ = true;
      break;
    case 2:
      // The speed caption has to match what PutValues draws: with this setting the shown number is
      // multiplied by the roller factor.
      if (config->Fenwey) {
        SetText(LSpeedName, QStringLiteral("Скорость"));
        SetText(LSpeedUnit, QStringLiteral("км/час"));
      } else {
        SetText(LSpeedName, QStringLiteral("Частота вр."));
        SetText(LSpeedUnit, QStringLiteral("rpm"));
      }
      speedShown_ = true;
      powerShown_ = true;
      break;
    // Kind 3 reuses the same fields: the speed field shows the angle and the power field the
    // quantity of sensor slot 7, such as pressure.
    case 3:
      SetText(LSpeedName, QStringLiteral("Угол поворота"));
      SetText(LSpeedUnit, QStringLiteral("degree"));
      SetText(LPowerName, Q(config->Sensors[7].QuantityName()));
      SetText(LPowerUnit, Q(config->Sensors[7].Unit()));
      speedShown_ = true;
      powerShown_ = true;
      break;
    default:
      break;
  }
  alarmSounding_ = false;
  // Comes last because the layout depends on the visibility flags and on how wide the new unit
  // texts are.
  Relayout();
}

void TRComplexValue::ShowValues(float value, float extra1, float extra2, bool gap) {
  const Values v{value, extra1, extra2, gap};
  if (KeptOutOfSight()) {
    // Only the drawing can wait: an overload must sound, and the power unit listener must be told,
    // even while the panel is covered.
    FollowValues(v);
    waitingValues_ = v;
    WaitForSight();
    return;
  }
  waitingValues_.reset();
  PutValues(v);
}

// May run twice for the same values, once on arrival and again when they are drawn. The alarm flag
// and the remembered prefix index make the second run do nothing new.
void TRComplexValue::FollowValues(const Values& v) {
  // A gap carries no measurement, so it neither starts nor stops the alarm and leaves the unit
  // unchanged.
  if (v.gap || config_ == nullptr) return;
  const GlobalSettings& settings = GlobalSettingsRecord();
  if (Overload(v.value)) {
    if (settings.EstZvuk && !alarmSounding_) {
      AlarmSound::Instance().Start();
      alarmSounding_ = true;
    }
  } else if (settings.EstZvuk && alarmSounding_) {
    AlarmSound::Instance().Stop();
    alarmSounding_ = false;
  }
  if (config_->ExtraQuantity == 2) {
    const ScaledPower p = ScalePower(v.extra2, config_->PowerPrefixIndex);
    // An index of -1 means no usable prefix, and an unchanged one needs no work; the caption and
    // the listener therefore change only on a real step, such as from W to kW.
    if (p.index >= 0 && p.index != powerUnitIndex_) {
      SetText(LPowerUnit, PowerUnitText(p.index));
      powerUnitIndex_ = p.index;
      if (powerUnitListener_) powerUnitListener_(p.index);
    }
  }
}

void TRComplexValue::PutValues(const Values& v) {
  // A gap empties the three fields and gives them normal colours, so a red background does not
  // outlast the values that caused it. The time is not touched.
  if (v.gap || config_ == nullptr) {
    for (QLabel* l : {LValue, LSpeed, LPower}) {
      ClearValue(l);
      SetValueColours(l, false);
    }
    return;
  }
  // Runs first, so the power unit caption is already right when the number is put beside it.
  FollowValues(v);
  const GlobalSettings& settings = GlobalSettingsRecord();
  SetValueColours(LValue, Overload(v.value));
  SetValue(LValue, FloatToStrDigits(v.value, decimals_, settings.TochnostRas != 0), v.value);

  const float limit7 = config_->Sensors[6].UpperLimit;
  const float limit8 = config_->Sensors[7].UpperLimit;
  // The digits argument changes from -1 to 0 at 999.5, the point where rounding to a whole number
  // reaches 1000.
  auto extraText = [](float x) { return FloatToStrRounded(x, x < 999.5f ? -1 : 0, false); };
  switch (config_->ExtraQuantity) {
    case 1:
      SetValueColours(LSpeed, v.extra1 > limit7);
      SetValue(LSpeed, extraText(v.extra1), v.extra1);
      break;
    case 2: {
      // With a limit of 3000 a speed of 3100 turns red; with 25500 even 26000 keeps the normal
      // colours. The comparison uses the speed as delivered, before any roller factor.
      SetValueColours(LSpeed, v.extra1 > limit7 && limit7 != 25500);  // 25500: no limit
      if (config_->Fenwey)
        SetValue(LSpeed, FloatToStrRounded(v.extra1 * rollerFactor_, -1, false), v.extra1 * rollerFactor_);
      else
        SetValue(LSpeed, extraText(v.extra1), v.extra1);
      // Called with the same arguments as in FollowValues, so the scaled number matches the prefix
      // shown in the caption.
      const ScaledPower p = ScalePower(v.extra2, config_->PowerPrefixIndex);
      SetValue(LPower, FloatToStrRounded(p.value, -1, false), p.value);
      break;
    }
    case 3:
      SetValueColours(LSpeed, v.extra1 > limit7);
      SetValue(LSpeed, extraText(v.extra1), v.extra1);
      // Only the upper limit is checked here, unlike the main value, which is also checked on the
      // negative side.
      SetValueColours(LPower, v.extra2 > limit8);
      SetValue(LPower, FloatToStrRounded(v.extra2, -1, false), v.extra2);
      break;
    default:
      break;
  }
}

// ---- Big variant ---------------------------------------------------------------------------------------

TRComplexValueBig::TRComplexValueBig(QWidget* parent, ChannelConfig* config, TChartOwnerRef ownerWindow)
    : TRComplexValue(parent, config, ownerWindow) {
  setObjectName(QStringLiteral("RComplexValueBig"));
  // The controls must exist before Relayout uses them. This is done in the derived constructor
  // because a virtual call made while the base is being constructed would not reach this class.
  BindControls();
  Relayout();
}

void TRComplexValueBig::BindControls() {
  // The pointers are taken by reference, so one call fills five members. Each label is a child of
  // its panel and each panel of this widget, so Qt deletes them all with it.
  auto group = [this](QWidget*& namePanel, QLabel*& name, QLabel*& unit, QWidget*& valuePanel, QLabel*& value,
                      const QString& nameText, const QString& unitText) {
    namePanel = new QWidget(this);
    name = MakeCaption(namePanel, nameText);
    unit = MakeCaption(namePanel, unitText);
    valuePanel = new QWidget(this);
    value = MakeValueLabel(valuePanel, 37);
  };
  // The unit stays empty until SetExtraQuantityCaptions supplies the sensor's own.
  group(PanelForValueName, LValueName, LValueUnit, PanelForValue, LValue, QStringLiteral("Изм.величина"),
        QString());
  group(PanelForSpeedName, LSpeedName, LSpeedUnit, PanelForSpeed, LSpeed, QStringLiteral("Частота вр."),
        QStringLiteral("rpm"));
  group(PanelForPowerName, LPowerName, LPowerUnit, PanelForPower, LPower, QStringLiteral("Мощность"),
        QStringLiteral("W"));
  LValue->setObjectName(QStringLiteral("LValue"));
  PanelForTime = new QWidget(this);
  auto* caption = MakeCaption(PanelForTime, QStringLiteral("Время (сек)"));
  // Relayout finds the caption by this object name, so the two strings have to stay equal.
  caption->setObjectName(QStringLiteral("TimeCaption"));
  STTime = new TRValueLabel(PanelForTime);
  STTime->setFrameShape(QFrame::Box);
  // Filled with the panel's colour: a new time repaints the field alone, not the panels below it.
  STTime->setAutoFillBackground(true);
  STTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QSize TRComplexValueBig::sizeHint() const {
  // Docked, the design height is offered so that a parent layout can give it when there is room.
  return left_ ? QSize(180, designHeight_) : QFrame::sizeHint();
}

void TRComplexValueBig::resizeEvent(QResizeEvent* e) {
  TRComplexValue::resizeEvent(e);
  // The height is remembered before the new layout, so a resize event with that same height does
  // not start another one.
  if (left_ && height() != fitHeight_) {
    fitHeight_ = height();
    Relayout();
  }
}

void TRComplexValueBig::Relayout() {
  struct Group {
    QWidget* namePanel;
    QLabel* name;
    QLabel* unit;
    QWidget* valuePanel;
    QLabel* value;
    bool shown;
  };
  const Group groups[] = {{PanelForValueName, LValueName, LValueUnit, PanelForValue, LValue, true},
                          {PanelForSpeedName, LSpeedName, LSpeedUnit, PanelForSpeed, LSpeed, SpeedVisible()},
                          {PanelForPowerName, LPowerName, LPowerUnit, PanelForPower, LPower, PowerVisible()}};
  auto* timeCaption = PanelForTime->findChild<QLabel*>(QStringLiteral("TimeCaption"));
  // Docked on the left the rows share the height the window gives: value rows of 46 pixels as
  // designed, lower (down to kLeastValueRow, the digits fitted to them) in a low window.
  int shown = 0;
  for (const Group& g : groups) shown += g.shown ? 1 : 0;
  int valueRow = kDesignValueRow;
  // With three groups and a height of 220, (220 - 46 - 66) / 3 = 36 pixels per value row. A height
  // of 400 would give 96 and is cut to 46; 150 would give 12 and is raised to 26.
  if (left_ && fitHeight_ > 0 && shown > 0)
    valueRow =
        std::clamp((fitHeight_ - kTimeRow - shown * kNameRow) / shown, kLeastValueRow, kDesignValueRow);
  int x = 0, y = 0;
  for (const Group& g : groups) {
    g.namePanel->setVisible(g.shown);
    g.valuePanel->setVisible(g.shown);
    // A hidden group takes no space, so the groups after it move up or to the left.
    if (!g.shown) continue;
    if (left_) {
      // The unit takes what it needs (30..90 pixels), the name the rest; a name still too long is
      // elided with its whole text as the tool tip.
      const int unitWidth = std::clamp(static_cast<TRCaption*>(g.unit)->NeededWidth(), 30, 90);
      g.namePanel->setGeometry(0, y, 180, kNameRow);
      g.name->setGeometry(0, 0, 180 - unitWidth, kNameRow);
      g.unit->setGeometry(180 - unitWidth, 0, unitWidth, kNameRow);
      y += kNameRow;
      g.valuePanel->setGeometry(0, y, 180, valueRow);
      g.value->setGeometry(0, 0, 171, valueRow);
      y += valueRow;
      // The row height may have changed, so the digits already shown are fitted again instead of
      // waiting for the next value.
      RefitValueField(g.value);
      continue;
    } else {
      // In a row each group takes 100 pixels for name and unit and 180 for the value, so x grows
      // by 280 per shown group.
      g.namePanel->setGeometry(x, 0, 100, 46);
      g.name->setGeometry(0, 0, 100, 22);
      g.unit->setGeometry(0, 22, 100, 22);
      x += 100;
      g.valuePanel->setGeometry(x, 0, 180, 46);
      x += 180;
    }
    g.value->setGeometry(0, 0, 171, 46);
  }
  if (left_) {
    PanelForTime->setGeometry(0, y, 180, kTimeRow);
    timeCaption->setGeometry(0, 0, 180, 20);
    STTime->setGeometry(0, 20, 93, 24);
    // A fixed width; the height is the window's (at least the least rows, at most the design).
    setFixedWidth(180);
    // For three groups the height may run from 3 * 48 + 46 = 190 to 3 * 68 + 46 = 250 pixels; for
    // the main value alone from 94 to 114.
    setMinimumHeight(shown * (kNameRow + kLeastValueRow) + kTimeRow);
    setMaximumHeight(shown * (kNameRow + kDesignValueRow) + kTimeRow);
    designHeight_ = maximumHeight();
    if (fitHeight_ == 0) resize(180, designHeight_);  // not yet given a height: the design's
  } else {
    PanelForTime->setGeometry(x, 0, 93, 46);
    timeCaption->setGeometry(0, 0, 93, 20);
    STTime->setGeometry(0, 20, 93, 24);
    setMinimumHeight(0);
    // One group gives a width of 280 + 93 = 373 pixels, three give 933.
    setFixedSize(x + 93, 46);
  }
  // Done after the geometry is set, since whether a caption is cut depends on its final width.
  for (TRCaption* c : findChildren<TRCaption*>()) c->UpdateToolTip();
}

// ---- Small variant ---------------------------------------------------------------------------------------

TRComplexValueSmall::TRComplexValueSmall(QWidget* parent, ChannelConfig* config, TChartOwnerRef ownerWindow)
    : TRComplexValue(parent, config, ownerWindow) {
  setObjectName(QStringLiteral("RComplexValueSmall"));
  BindControls();
  Relayout();
}

void TRComplexValueSmall::BindControls() {
  auto group = [this](QLabel*& caption, QWidget*& panel, QLabel*& value, const QString& text) {
    caption = MakeCaption(this, text);
    panel = new QWidget(this);
    value = MakeValueLabel(panel, 19);
  };
  group(PValueUnitName, PanelForValue, LValue, QString());
  group(PSpeedUnitName, PanelForSpeed, LSpeed, QStringLiteral("rpm"));
  group(PPowerUnitName, PanelForPower, LPower, QStringLiteral("W"));
  LValue->setObjectName(QStringLiteral("LValue"));
  // The unit captions double as the row captions.
  LValueUnit = PValueUnitName;
  LSpeedUnit = PSpeedUnitName;
  LPowerUnit = PPowerUnitName;
  PanelForTime = new QWidget(this);
  timeCaption_ = MakeCaption(PanelForTime, QStringLiteral("Время (сек)"));
  STTime = new TRValueLabel(PanelForTime);
  STTime->setFrameShape(QFrame::Box);
  // Filled with the panel's colour: a new time repaints the field alone, not the panels below it.
  STTime->setAutoFillBackground(true);
  STTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void TRComplexValueSmall::Relayout() {
  struct Group {
    QLabel* caption;
    QWidget* panel;
    QLabel* value;
    bool shown;
  };
  const Group groups[] = {{PValueUnitName, PanelForValue, LValue, true},
                          {PSpeedUnitName, PanelForSpeed, LSpeed, SpeedVisible()},
                          {PPowerUnitName, PanelForPower, LPower, PowerVisible()}};
  const QSize size = GetSize();
  int x = 0, y = 0;
  for (const Group& g : groups) {
    g.caption->setVisible(g.shown);
    g.panel->setVisible(g.shown);
    if (!g.shown) continue;
    if (left_) {
      g.caption->setGeometry(0, y, size.width(), 18);
      g.panel->setGeometry(0, y + 18, size.width(), 27);
      // A docked row is 18 pixels of caption and 27 of value. Three rows end at 135, and the time
      // block of 45 brings the panel to 180.
      y += 45;
    } else {
      g.caption->setGeometry(x, 0, 50, size.height());
      x += 50;
      g.panel->setGeometry(x, 0, size.width(), size.height());
      x += size.width();
    }
    // The value fills its panel, so it can be sized only after the panel has its geometry in
    // either arrangement.
    g.value->setGeometry(0, 0, g.panel->width(), g.panel->height());
  }
  if (left_) {
    PanelForTime->setGeometry(0, y, size.width(), 45);
    timeCaption_->setGeometry(0, 0, size.width(), 18);
    STTime->setGeometry(0, 18, size.width(), 27);
    setFixedSize(size.width(), y + 45);
  } else {
    // The time caption gets the width its text needs (at least the designed 70 pixels).
    const int captionWidth = std::max(70, static_cast<TRCaption*>(timeCaption_)->NeededWidth());
    PanelForTime->setGeometry(x, 0, size.width() + captionWidth, size.height());
    timeCaption_->setGeometry(0, 0, captionWidth, size.height());
    STTime->setGeometry(captionWidth, 0, size.width(), size.height());
    setFixedSize(x + size.width() + captionWidth, size.height());
  }
  for (TRCaption* c : findChildren<TRCaption*>()) c->UpdateToolTip();
}
