// Value panels of both window kinds (overload colours, extra quantities, power prefixes, the
// alarm) and the main window's channel indicator.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "channels/panels/indicator.h"
#include "channels/panels/value_alarm_sound.h"
#include "channels/panels/value_fit.h"
#include "channels/recording/channel_config.h"
#include "channels/window/value_complex.h"
#include "channels/window/value_one_sensor.h"
#include "channels/window_messages.h"
#include "chart_test_support.h"
#include "foundation/numbers.h"
#include "tests/support/fake_host.h"

namespace {

using charttest::Call;
using charttest::Message;
using charttest::MessageLog;

[[maybe_unused]] auto* const kValueFramesEnv =
    ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

class ComplexValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserFormatSettings().decimalSeparator = '.';
    GlobalSettingsRecord().EstZvuk = 0;
    GlobalSettingsRecord().TochnostRas = 0;
    config.Sensors[0].UpperLimit = 100;
    config.Sensors[0].Decimals = -1;
    config.Sensors[0].SetNames("M", "Крутящий момент");
    config.Sensors[0].SetUnit("N*m");
    config.Sensors[6].UpperLimit = 3000;
    config.Sensors[6].SetNames("n", "Частота");
    config.Sensors[6].SetUnit("rpm");
    config.Sensors[7].UpperLimit = 50;
    config.Sensors[7].SetNames("p", "Давление");
    config.Sensors[7].SetUnit("bar");
  }
  void TearDown() override { AlarmSound::Instance().Stop(); }
  // The big or the small panel on the fixture's channel, its extra quantities captioned.
  std::unique_ptr<TRComplexValue> CaptionedPanel(bool big) {
    std::unique_ptr<TRComplexValue> panel;
    if (big)
      panel = std::make_unique<TRComplexValueBig>(nullptr, &config);
    else
      panel = std::make_unique<TRComplexValueSmall>(nullptr, &config);
    panel->SetExtraQuantityCaptions(&config);
    return panel;
  }

  ChannelConfig config;
};

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(std::map<QObject*, int>& paints) : paints_(paints) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_[watched];
    return false;
  }

 private:
  std::map<QObject*, int>& paints_;
};

TEST_F(ComplexValueTest, OverloadColoursOfTheMainValue) {
  for (bool big : {true, false}) {
    const std::unique_ptr<TRComplexValue> panel = CaptionedPanel(big);
    struct Case {
      float value;
      bool overload;
      const char* text;
    };
    for (const Case& c :
         {Case{0, false, "0.0"}, Case{100, false, "100.0"}, Case{-100, false, "-100.0"},
          Case{100.01f, true, "100.0"}, Case{-100.5f, true, "-100.5"}, Case{12.34f, false, "12.3"}}) {
      panel->ShowValues(c.value, 0, 0, false);
      EXPECT_EQ(TRComplexValue::HasOverloadColours(panel->LValue), c.overload) << big << " " << c.value;
      // The formatted text (the field shows it as it fits, see EveryValueFieldKeepsSignAndFirstDigit).
      EXPECT_EQ(ValueFieldText(panel->LValue), c.text) << c.value;
    }
    panel->ShowValues(500, 0, 0, true);  // a gap: empty, normal colours
    EXPECT_TRUE(panel->LValue->text().isEmpty());
    EXPECT_FALSE(TRComplexValue::HasOverloadColours(panel->LValue));
  }
}

TEST_F(ComplexValueTest, ExtraQuantitiesTable) {
  struct Case {
    uint8_t kind;
    float upper7;
    float e1, e2;
    bool speedOverload, powerOverload;
    const char* speedText;
    const char* powerText;
  };
  const Case cases[] = {
      {1, 3000, 999.4f, 0, false, false, "999.4", ""},
      {1, 3000, 999.5f, 0, false, false, "1000", ""},
      {1, 3000, 3000.5f, 0, true, false, "3000", ""},  // rounded half to even
      {2, 3000, 3001, 9999.9f, true, false, "3001", "9999.9"},
      {2, 25500, 30000, 0, false, false, "30000", "0.0"},  // 25500: no speed limit
      {3, 3000, 10, 50, false, false, "10.0", "50.0"},     // angle and a second quantity
      {3, 3000, 10, 50.5f, false, true, "10.0", "50.5"},
  };
  for (const Case& c : cases) {
    config.ExtraQuantity = c.kind;
    config.Sensors[6].UpperLimit = c.upper7;
    TRComplexValueBig panel(nullptr, &config);
    panel.SetExtraQuantityCaptions(&config);
    panel.ShowValues(1, c.e1, c.e2, false);
    EXPECT_FALSE(panel.LSpeed->isHidden()) << int(c.kind);
    EXPECT_EQ(TRComplexValue::HasOverloadColours(panel.LSpeed), c.speedOverload)
        << int(c.kind) << " " << c.e1;
    EXPECT_EQ(TRComplexValue::HasOverloadColours(panel.LPower), c.powerOverload)
        << int(c.kind) << " " << c.e2;
    EXPECT_EQ(ValueFieldText(panel.LSpeed), c.speedText) << int(c.kind) << " " << c.e1;
    EXPECT_EQ(ValueFieldText(panel.LPower), c.powerText) << int(c.kind) << " " << c.e2;
  }
  // Captions by kind.
  config.ExtraQuantity = 3;
  TRComplexValueBig angle(nullptr, &config);
  angle.SetExtraQuantityCaptions(&config);
  EXPECT_EQ(angle.LSpeedName->text(), "Угол поворота");
  EXPECT_EQ(angle.LSpeedUnit->text(), "degree");
  EXPECT_EQ(angle.LPowerName->text(), "Давление");
  EXPECT_EQ(angle.LValueName->text(), "Крутящий момент");
  config.ExtraQuantity = 0;
  angle.SetExtraQuantityCaptions(&config);
  EXPECT_TRUE(angle.PanelForSpeed->isHidden());
  EXPECT_TRUE(angle.PanelForPower->isHidden());
}

TEST_F(ComplexValueTest, PowerPrefixes) {
  struct Case {
    float power;
    int property;
    float value;
    int index;
  };
  for (const Case& c : {Case{9999.9f, 2, 9999.9f, 2}, Case{12345, 2, 12.345f, 3}, Case{5e7f, 2, 50, 4},
                        Case{5e7f, 4, 50, 6}, Case{1e20f, 0, 1e8f, 4}, Case{2e4f, 5, 2e4f, -1},
                        Case{-12345, 3, -12.345f, 4}, Case{2e16f, 4, 2e7f, 7}}) {
    const ScaledPower p = ScalePower(c.power, c.property);
    EXPECT_NEAR(p.value, c.value, std::fabs(c.value) * 1e-6) << c.power << " " << c.property;
    EXPECT_EQ(p.index, c.index) << c.power << " " << c.property;
  }
  EXPECT_EQ(PowerUnitText(0), "uW");
  EXPECT_EQ(PowerUnitText(2), "W");
  EXPECT_EQ(PowerUnitText(4), "MW");
  EXPECT_EQ(PowerUnitText(7), "PW");

  config.ExtraQuantity = 2;
  config.PowerPrefixIndex = 2;
  TRComplexValueSmall panel(nullptr, &config);
  panel.SetExtraQuantityCaptions(&config);
  panel.ShowValues(0, 0, 12345, false);
  EXPECT_EQ(panel.LPower->text(), "12.3");
  EXPECT_EQ(panel.PPowerUnitName->text(), "kW");
  panel.PPowerUnitName->setText("marker");
  panel.ShowValues(0, 0, 23456, false);  // the same prefix: the caption is not written again
  EXPECT_EQ(panel.PPowerUnitName->text(), "marker");
  panel.ShowValues(0, 0, 9000, false);
  EXPECT_EQ(panel.PPowerUnitName->text(), "W");
}

TEST_F(ComplexValueTest, AlarmStartsOnceAndStopsOnce) {
  GlobalSettingsRecord().EstZvuk = 1;
  TRComplexValueBig panel(nullptr, &config);
  panel.SetExtraQuantityCaptions(&config);
  panel.ShowValues(150, 0, 0, false);
  EXPECT_TRUE(panel.AlarmSounding());
  EXPECT_TRUE(AlarmSound::Instance().IsPlaying());
  panel.ShowValues(50, 0, 0, false);
  EXPECT_FALSE(panel.AlarmSounding());
  EXPECT_FALSE(AlarmSound::Instance().IsPlaying());

  GlobalSettingsRecord().EstZvuk = 0;  // off: colours only
  panel.ShowValues(150, 0, 0, false);
  EXPECT_TRUE(TRComplexValue::HasOverloadColours(panel.LValue));
  EXPECT_FALSE(AlarmSound::Instance().IsPlaying());

  const QByteArray wav = AlarmSound::WavBytes();
  EXPECT_TRUE(wav.startsWith("RIFF"));
  EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
}

// A panel scrolled out of sight leaves its fields as they are, follows the values with the alarm
// and the power unit at once, and shows the last time and values when it comes into sight; values
// cleared out of sight stay cleared.
TEST_F(ComplexValueTest, APanelOutOfSightShowsTheLatestWhenItComesIntoSight) {
  GlobalSettingsRecord().EstZvuk = 1;
  config.ExtraQuantity = 2;
  config.PowerPrefixIndex = 2;
  charttest::OutOfSightPage page;
  auto* panel = new TRComplexValueBig(page.Page(), &config);
  panel->SetExtraQuantityCaptions(&config);
  panel->move(0, 700);
  page.Show();
  std::vector<int> units;
  panel->SetPowerUnitListener([&](int index) { units.push_back(index); });

  for (int i = 0; i < 3; ++i) {
    panel->ShowTime(QString::number(i) + QStringLiteral(".5"));
    panel->ShowValues(150, float(1000 + i), 12345, false);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(panel->STTime->text().isEmpty()) << "set out of sight";
  EXPECT_TRUE(panel->LValue->text().isEmpty()) << "set out of sight";
  EXPECT_TRUE(panel->AlarmSounding());
  EXPECT_EQ(units, std::vector<int>{3});
  page.BringIntoSight(panel);
  EXPECT_EQ(panel->STTime->text(), "2.5");
  EXPECT_EQ(ValueFieldText(panel->LSpeed), "1002");
  EXPECT_EQ(ValueFieldText(panel->LPower), "12.3");
  EXPECT_TRUE(panel->LValue->text().startsWith(QStringLiteral("150")));
  EXPECT_TRUE(TRComplexValue::HasOverloadColours(panel->LValue));

  // In sight, a value is shown at once.
  panel->ShowValues(20, 5, 0, false);
  EXPECT_TRUE(panel->LValue->text().startsWith(QStringLiteral("20")));
  EXPECT_FALSE(panel->AlarmSounding());

  page.ScrollToTop();
  panel->ShowValues(30, 6, 0, false);
  panel->ClearValues();
  page.BringIntoSight(panel);
  EXPECT_TRUE(panel->LValue->text().isEmpty()) << "cleared out of sight";
  EXPECT_TRUE(panel->STTime->text().isEmpty());
}

// Values and a time that wait for a panel's paint keep waiting until it comes: given again after
// the panel came into sight and before its paint, the paint shows the newest; a panel hidden
// meanwhile is set at once.
TEST_F(ComplexValueTest, WhatWaitsForThePaintIsTheNewest) {
  charttest::OutOfSightPage page;
  auto* panel = new TRComplexValueBig(page.Page(), &config);
  panel->SetExtraQuantityCaptions(&config);
  panel->move(0, 700);
  page.Show();
  panel->ShowTime(QStringLiteral("1.5"));
  panel->ShowValues(150, 0, 0, false);
  QCoreApplication::processEvents();
  ASSERT_TRUE(panel->STTime->text().isEmpty()) << "set out of sight";

  page.BringIntoSight(panel);
  EXPECT_EQ(panel->STTime->text(), "1.5");
  page.ScrollToTop();
  panel->ShowTime(QStringLiteral("2.5"));
  panel->ShowValues(30, 0, 0, false);
  page.BringIntoSight(panel);
  EXPECT_EQ(panel->STTime->text(), "2.5");
  EXPECT_TRUE(panel->LValue->text().startsWith(QStringLiteral("30")));

  page.ScrollToTop();
  panel->ShowTime(QStringLiteral("3.5"));
  panel->hide();
  panel->ShowTime(QStringLiteral("4.5"));
  panel->ShowValues(40, 0, 0, false);
  EXPECT_EQ(panel->STTime->text(), "4.5") << "a panel not shown is set";
  EXPECT_TRUE(panel->LValue->text().startsWith(QStringLiteral("40")));
}

// A panel in sight is set at once in every layout: its fields leave some of the panel itself
// uncovered, so Qt's visible region of the panel (which leaves out what its opaque fields cover)
// is not empty while they are seen.
TEST_F(ComplexValueTest, APanelInSightIsSetAtOnceInEveryLayout) {
  for (const bool big : {true, false})
    for (const int extra : {0, 1, 2, 3})
      for (const bool left : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << (big ? "big" : "small") << " extra " << extra << (left ? " left" : " top"));
        config.ExtraQuantity = extra;
        std::unique_ptr<TRComplexValue> panel = CaptionedPanel(big);
        panel->SetPosition(left);
        panel->show();
        QCoreApplication::processEvents();
        panel->ShowTime(QStringLiteral("1.5"));
        panel->ShowValues(20, 5, 0, false);
        EXPECT_EQ(panel->STTime->text(), "1.5");
        EXPECT_TRUE(panel->LValue->text().startsWith(QStringLiteral("20")));
      }
}

// The time field fills its own background with the panel's colour: a new time repaints the field
// alone, and the panel looks as it did with the field unfilled.
TEST_F(ComplexValueTest, ANewTimeRepaintsTheTimeFieldAlone) {
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "big" : "small");
    std::unique_ptr<TRComplexValue> panel = CaptionedPanel(big);
    panel->show();
    panel->ShowTime(QStringLiteral("1.5"));
    QCoreApplication::processEvents();
    std::map<QObject*, int> paints;
    PaintCounter counter(paints);
    for (QWidget* w :
         {static_cast<QWidget*>(panel.get()), panel->PanelForTime, static_cast<QWidget*>(panel->STTime)})
      w->installEventFilter(&counter);
    panel->ShowTime(QStringLiteral("12.5"));
    for (int i = 0; i < 5 && paints[panel->STTime] == 0; ++i) QCoreApplication::processEvents();
    EXPECT_GE(paints[panel->STTime], 1);
    EXPECT_EQ(paints[panel.get()], 0);
    EXPECT_EQ(paints[panel->PanelForTime], 0);

    const QImage filled = panel->grab().toImage();
    panel->STTime->setAutoFillBackground(false);
    EXPECT_EQ(panel->grab().toImage(), filled);
  }
}

TEST_F(ComplexValueTest, PositionsStackOrLineUp) {
  config.ExtraQuantity = 2;
  TRComplexValueBig big(nullptr, &config);
  big.SetExtraQuantityCaptions(&config);
  EXPECT_EQ(big.GetSize(), QSize(180, 46));
  EXPECT_EQ(big.height(), 3 * (22 + 46) + 46);  // left: rows stacked
  big.SetPosition(false);
  EXPECT_EQ(big.width(), 3 * (100 + 180) + 93);
  EXPECT_EQ(big.height(), 46);
  EXPECT_EQ(big.PanelForPower->x(), 2 * 280 + 100);
  TRComplexValueSmall small(nullptr, &config);
  EXPECT_EQ(small.GetSize(), QSize(94, 27));
}

// A component frame lower than its design keeps the digits whole: the title row gives way first,
// then the value field gets lower and its font smaller, never clipping the digits.
TEST(OneSensorValueTest, LowFramesKeepTheDigitsWhole) {
  for (bool big : {true, false}) {
    for (int height : {83, 64, 62, 50, 44}) {
      SCOPED_TRACE(std::string(big ? "big " : "small ") + std::to_string(height));
      std::unique_ptr<TROneSensorValue> v;
      if (big)
        v = std::make_unique<TROSValueBig>(nullptr, 0);
      else
        v = std::make_unique<TROSValueSmall>(nullptr, 0);
      v->FitHeight(height);
      v->ShowValue(-123.45f, false, false);
      const QLabel* field = v->STValue;
      EXPECT_LE(v->ValuePanel->geometry().bottom() + 1, height);
      EXPECT_LE(QFontMetrics(field->font()).height(), field->contentsRect().height());
      EXPECT_TRUE(field->text().startsWith(QStringLiteral("-12"))) << field->text().toStdString();
      if (height >= v->FullHeight()) {
        EXPECT_FALSE(v->TitlePanel->isHidden()) << "the design's rows at full height";
      }
    }
  }
}

TEST(OneSensorValueTest, ValueColoursAndClicks) {
  GlobalSettingsRecord().TochnostRas = 0;
  UserFormatSettings().decimalSeparator = '.';
  SensorConfig sensor = SensorConfig::Default(2);
  sensor.Decimals = -2;
  for (bool big : {true, false}) {
    MessageLog log;
    std::unique_ptr<TROneSensorValue> v;
    if (big)
      v = std::make_unique<TROSValueBig>(nullptr, 2);
    else
      v = std::make_unique<TROSValueSmall>(nullptr, 2);
    int full = 0, minimised = 0;
    EXPECT_EQ(v->InitValuePanel(&log, &sensor, full, minimised), big ? 182 : 148);
    EXPECT_EQ(full, big ? 83 : 64);
    EXPECT_EQ(minimised, 21);
    EXPECT_EQ(v->STChannel->text(), "3");
    EXPECT_EQ(v->LChannelTitle->text(), "Sensor3");
    EXPECT_EQ(v->STNaimEdIzm->text(), "mkV/V");
    EXPECT_EQ(v->STNaimEdIzm->width(), 34);

    v->ShowValue(1.23456f, false, false);
    EXPECT_EQ(v->STValue->text(), "1.23");
    EXPECT_FALSE(TRComplexValue::HasOverloadColours(v->STValue));
    v->ShowValue(5000, true, false);
    EXPECT_TRUE(TRComplexValue::HasOverloadColours(v->STValue));
    v->ShowValue(5000, true, true);
    EXPECT_TRUE(v->STValue->text().isEmpty());
    EXPECT_FALSE(TRComplexValue::HasOverloadColours(v->STValue));

    v->BMinimize->click();
    v->BNormal->click();
    v->BMaximize->click();
    v->BInvisible->click();
    v->IButton->click();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v->STChannel, &release);
    EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::ComponentState, 2, 1},
                                                {Call::ComponentState, 2, 2},
                                                {Call::ComponentState, 2, 3},
                                                {Call::ComponentState, 2, 0},
                                                {Call::ComponentParams, 2, 0},
                                                {Call::ComponentActivate, 2, 0}}));
    v->MarkActive();
    EXPECT_EQ(v->STChannel->palette().color(QPalette::Window), QColor(0, 255, 255));
    v->MarkInactive();
    EXPECT_EQ(v->STChannel->palette().color(QPalette::Window), QColor(Qt::white));
  }
  TROSValueBig big(nullptr, 0);
  big.ShowTitle(82);
  EXPECT_TRUE(big.TitlePanel->isHidden());
  big.ShowTitle(83);
  EXPECT_FALSE(big.TitlePanel->isHidden());
  TROSValueSmall small(nullptr, 0);
  small.ShowTitle(63);
  EXPECT_TRUE(small.TitlePanel->isHidden());
  small.ShowTitle(64);
  EXPECT_FALSE(small.TitlePanel->isHidden());
}

TEST(IndicatorTest, SelectAndClick) {
  testsupport::FakeMainHost host;
  TRIndicator one(&host), two(&host);
  one.SetChannelNumber(1);
  two.SetChannelNumber(2);
  host.indicators[0] = &one;
  host.indicators[1] = &two;
  EXPECT_EQ(two.Button->text(), "2");
  host.Session().CurrentChannel = 0;
  one.Select();
  EXPECT_TRUE(one.IsSelected());
  host.Session().CurrentChannel = 1;
  two.Select();
  EXPECT_FALSE(one.IsSelected());
  EXPECT_TRUE(two.IsSelected());
  two.Button->click();
  EXPECT_EQ(host.Calls(), (std::vector<std::string>{"IndicatorClicked 2"}));
  host.Session().CurrentChannel = 0;
}

// The state box shows the colour a channel window paints into it, also inside the main window's
// tool bar (whose children would otherwise paint with the bar's button face).
TEST(IndicatorTest, StateColourShowsInsideAToolBar) {
  QMainWindow main;
  QToolBar* bar = main.addToolBar(QStringLiteral("bar"));
  auto* indicator = new TRIndicator(nullptr, bar);
  bar->addWidget(indicator)->setVisible(true);
  main.resize(400, 200);
  main.show();
  QLabel* stk = indicator->StatusControl();
  QPalette p = stk->palette();
  p.setColor(QPalette::Window, Qt::green);  // as the channel window paints its state
  stk->setPalette(p);
  const QImage image = stk->grab().toImage();
  EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() / 2), QColor(Qt::green));
  // The number button sits inside the box, the state colour around it.
  EXPECT_TRUE(indicator->rect().contains(indicator->Button->geometry()));
  EXPECT_GT(indicator->Button->geometry().left(), 0);
}

// ---- Readability: every value keeps its sign and its first digit in every field -----------------

// The first digit of a text, or 0 when it has none.
char FirstDigit(const QString& text) {
  for (QChar c : text)
    if (c.isDigit()) return char(c.unicode());
  return 0;
}

// The value field shows the value whole: the sign and first digit of the full text, no overflow
// marker, and a width that fits the field under the font it was given.
void ExpectReadable(const QLabel* field, float value, const QString& full, const std::string& where) {
  const QString shown = field->text();
  SCOPED_TRACE(where + " value " + std::to_string(value) + " full \"" + full.toStdString() + "\" shown \"" +
               shown.toStdString() + "\"");
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.startsWith(QLatin1Char('-')), full.startsWith(QLatin1Char('-')));
  EXPECT_EQ(FirstDigit(shown), FirstDigit(full));
  if (std::isnan(value)) {
    EXPECT_EQ(shown, full);
  }
  EXPECT_FALSE(shown.contains(QChar(0x2026)));
  EXPECT_TRUE(field->toolTip().isEmpty());
  const int needed = QFontMetrics(field->font()).horizontalAdvance(shown);
  EXPECT_LE(needed, ValueFieldTextWidth(field));
  EXPECT_LE(needed, field->contentsRect().width());
  EXPECT_GE(field->font().pointSize(), kMinFitPointSize);
}

const float kTableValues[] = {-0.001f, -30.28f, -487.35f, -12345.6f, 1e6f, NAN};

TEST_F(ComplexValueTest, EveryValueFieldKeepsSignAndFirstDigit) {
  config.Sensors[0].Decimals = -3;
  config.Sensors[0].UpperLimit = 1e9f;
  config.Sensors[6].UpperLimit = 1e9f;
  config.Sensors[7].UpperLimit = 1e9f;
  config.ExtraQuantity = 3;  // speed (angle) and a second quantity: all three fields in use
  for (bool big : {true, false}) {
    for (bool left : {true, false}) {
      const std::unique_ptr<TRComplexValue> panel = CaptionedPanel(big);
      panel->SetPosition(left);
      const std::string where = std::string(big ? "big" : "small") + (left ? " left" : " top");
      for (float v : kTableValues) {
        panel->ShowValues(v, v, v, false);
        ExpectReadable(panel->LValue, v, QString::fromStdString(FloatToStrDigits(v, -3, false)),
                       where + " value");
        ExpectReadable(panel->LSpeed, v,
                       QString::fromStdString(FloatToStrRounded(v, v < 999.5f ? -1 : 0, false)),
                       where + " speed");
        ExpectReadable(panel->LPower, v, QString::fromStdString(FloatToStrRounded(v, -1, false)),
                       where + " power");
      }
      // A cleared field is back at its design font.
      panel->ClearValues();
      EXPECT_EQ(panel->LValue->font().pointSize(), big ? 37 : 19);
    }
  }
}

TEST(OneSensorValueTest, ValueFieldKeepsSignAndFirstDigit) {
  GlobalSettingsRecord().TochnostRas = 0;
  UserFormatSettings().decimalSeparator = '.';
  SensorConfig sensor = SensorConfig::Default(0);
  for (bool big : {true, false}) {
    std::unique_ptr<TROneSensorValue> panel;
    if (big)
      panel = std::make_unique<TROSValueBig>(nullptr, 0);
    else
      panel = std::make_unique<TROSValueSmall>(nullptr, 0);
    int full = 0, minimised = 0;
    panel->InitValuePanel(nullptr, &sensor, full, minimised);
    for (int32_t decimals : {-3, -1}) {
      panel->SetDecimals(decimals);
      for (float v : kTableValues) {
        panel->ShowValue(v, false, false);
        ExpectReadable(panel->STValue, v, QString::fromStdString(FloatToStrDigits(v, decimals, false)),
                       std::string(big ? "big" : "small") + " decimals " + std::to_string(decimals));
      }
    }
    EXPECT_EQ(panel->GetTitleWidth(), big ? 7 * 35 : 148);  // from the design font, not the fitted one
  }
}

// A field keeps the text it was given and the room it was fitted into: a new room fits it again
// from the design font, and what a field kept goes with its label (a new label in its place starts
// from its own text and font).
// A value field draws its font without kerning (its width is then the sum of its characters').
QFont Unkerned(QFont font) {
  font.setKerning(false);
  return font;
}

TEST(ValueFitTest, AFieldRefitsForANewRoomAndForgetsWithItsLabel) {
  UserFormatSettings().decimalSeparator = '.';
  QFont design(QStringLiteral("Courier New"), 20, QFont::Bold);
  auto label = std::make_unique<QLabel>();
  label->setFont(design);
  label->resize(400, 40);
  ShowFittedValue(label.get(), "-12345.678", -12345.678);
  EXPECT_EQ(label->text(), "-12345.678");
  EXPECT_EQ(label->font(), Unkerned(design));
  label->resize(60, 40);
  RefitValueField(label.get());
  EXPECT_TRUE(label->text().startsWith("-12")) << label->text().toStdString();
  EXPECT_LT(label->font().pointSizeF(), design.pointSizeF());
  EXPECT_EQ(ValueFieldDesignFont(label.get()), design);
  label->resize(400, 40);
  RefitValueField(label.get());
  EXPECT_EQ(label->text(), "-12345.678");
  EXPECT_EQ(label->font(), Unkerned(design));

  for (int i = 0; i < 50; ++i) {  // labels made anew, some at the address of one gone
    label = std::make_unique<QLabel>(QStringLiteral("fresh"));
    EXPECT_EQ(ValueFieldText(label.get()), "fresh");
    EXPECT_EQ(ValueFieldDesignFont(label.get()), label->font());
    ShowFittedText(label.get(), "12:00");
    EXPECT_EQ(ValueFieldText(label.get()), "12:00");
  }
}

// A text fits a field exactly as wide as the text drawn in the field's font, and no narrower one,
// in a font of one width per digit and in one whose characters differ.
TEST(ValueFitTest, ATextFitsToThePixel) {
  UserFormatSettings().decimalSeparator = '.';
  for (const QFont& font :
       {QFont(QStringLiteral("Courier New"), 20, QFont::Bold), QFont(QStringLiteral("DejaVu Sans"), 17),
        QFont(QStringLiteral("DejaVu Serif"), 13, QFont::Normal, true)}) {
    for (const char* text : {"-30.28", "1.111", "-0.0071", "47", "-1e+07", "NAN", "-INF", "123456.7"}) {
      SCOPED_TRACE(font.family().toStdString() + " " + text);
      const QString t = QString::fromLatin1(text);
      const double value = t.toDouble();
      const int width = QFontMetrics(Unkerned(font)).horizontalAdvance(t);
      FittedText f = FitValueText(t, value, font, width);
      EXPECT_EQ(f.text, t);
      EXPECT_EQ(f.font, Unkerned(font));
      f = FitValueText(t, value, font, width - 1);
      EXPECT_TRUE(f.text != t || f.font.pointSizeF() < font.pointSizeF());
    }
  }
}

// A value field draws its text glyph by glyph: pixel for pixel where and as QLabel draws it, in
// every alignment, with and without a frame, at even and odd sizes.
TEST(ValueFitTest, AValueFieldDrawsWhatALabelDraws) {
  for (const QFont& font : {Unkerned(QFont(QStringLiteral("Courier New"), 26, QFont::Bold)),
                            Unkerned(QFont(QStringLiteral("DejaVu Sans"), 17)),
                            Unkerned(QFont(QStringLiteral("DejaVu Serif"), 9, QFont::Normal, true))}) {
    for (const char* text : {"-30.28", "9812", "60.0", "3.9", "-1e+07", "NAN", "", "12 345,6"}) {
      for (const QFrame::Shape frame : {QFrame::NoFrame, QFrame::Box}) {
        for (const Qt::Alignment align :
             {Qt::AlignRight | Qt::AlignVCenter, Qt::AlignCenter | Qt::Alignment(),
              Qt::AlignLeft | Qt::AlignTop, Qt::AlignRight | Qt::AlignBottom}) {
          for (const QSize size : {QSize(171, 47), QSize(90, 20)}) {
            SCOPED_TRACE(font.family().toStdString() + " '" + text + "' frame " + std::to_string(frame) +
                         " align " + std::to_string(int(align)) + " " + std::to_string(size.width()));
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(0, 0, 128));
            palette.setColor(QPalette::WindowText, QColor(0, 255, 0));
            QLabel label;
            TRValueLabel field;
            for (QLabel* l : {&label, static_cast<QLabel*>(&field)}) {
              l->setFont(font);
              l->setFrameShape(frame);
              l->setAlignment(align);
              l->setAutoFillBackground(true);
              l->setPalette(palette);
              l->resize(size);
              l->setText(QString::fromLatin1(text));
            }
            const QImage expected = label.grab().toImage();
            const QImage drawn = field.grab().toImage();
            ASSERT_EQ(drawn.size(), expected.size());
            EXPECT_TRUE(drawn == expected);
          }
        }
      }
    }
  }
}

TEST(ValueFitTest, StepsInOrderAndTheOverflowMarker) {
  UserFormatSettings().decimalSeparator = '.';
  QFont font(QStringLiteral("Courier New"), 20, QFont::Bold);
  const int digit = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
  // Fits: unchanged.
  FittedText f = FitValueText("-30.28", -30.28, font, 7 * digit);
  EXPECT_EQ(f.text, "-30.28");
  EXPECT_EQ(f.font, Unkerned(font));
  // One character too many: a decimal less at the same size.
  f = FitValueText("-30.28", -30.28, font, 5 * digit + 1);
  EXPECT_EQ(f.text, "-30.3");
  EXPECT_EQ(f.font.pointSize(), 20);
  // No decimals left: a smaller font.
  f = FitValueText("-12345.6", -12345.6, font, 5 * digit);
  EXPECT_EQ(f.text, "-12346");
  EXPECT_LT(f.font.pointSize(), 20);
  EXPECT_FALSE(f.overflow);
  // A small value is not rounded to a bare zero: the font shrinks instead.
  f = FitValueText("-0.001", -0.001, font, 5 * digit);
  EXPECT_EQ(f.text, "-0.001");
  EXPECT_LT(f.font.pointSize(), 20);
  // Nothing fits even at the smallest size: leading characters and the marker.
  f = FitValueText("-123456789", -123456789, font,
                   5 * QFontMetrics(QFont(font.family(), kMinFitPointSize)).horizontalAdvance('0'));
  EXPECT_TRUE(f.overflow);
  EXPECT_TRUE(f.text.startsWith(QStringLiteral("-1")));
  EXPECT_TRUE(f.text.endsWith(QChar(0x2026)));
  EXPECT_EQ(f.font.pointSize(), std::max(kMinFitPointSize, 10));
  // Not a number: kept as it is.
  f = FitValueText("NAN", NAN, font, 10 * digit);
  EXPECT_EQ(f.text, "NAN");
}

TEST_F(ComplexValueTest, CaptionsFitOrAreElidedWithTheirToolTip) {
  config.ExtraQuantity = 2;
  TRComplexValueBig big(nullptr, &config);
  big.SetExtraQuantityCaptions(&config);
  // Left: the name gets the room the short unit leaves, and shows whole.
  auto* name = dynamic_cast<TRCaption*>(big.LValueName);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Крутящий момент");
  EXPECT_FALSE(name->IsElided()) << name->width();
  EXPECT_TRUE(name->toolTip().isEmpty());
  EXPECT_LE(name->geometry().right(), big.LValueUnit->geometry().left());
  // Top: 100 pixels over the unit: elided at the end, the whole text as the tool tip.
  big.SetPosition(false);
  if (name->NeededWidth() > name->width()) {
    EXPECT_TRUE(name->IsElided());
    EXPECT_TRUE(name->ShownText().startsWith(QStringLiteral("Крут")));
    EXPECT_TRUE(name->ShownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(name->toolTip(), "Крутящий момент");
  }
  // The small panel on top: the time caption keeps its text clear of the time box and the boxes.
  TRComplexValueSmall small(nullptr, &config);
  small.SetExtraQuantityCaptions(&config);
  small.SetPosition(false);
  auto* caption = small.PanelForTime->findChild<TRCaption*>();
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text(), "Время (сек)");
  EXPECT_FALSE(caption->IsElided());
  EXPECT_LE(caption->geometry().right(), small.STTime->geometry().left());
  EXPECT_GE(small.PanelForTime->x(), small.PanelForPower->geometry().right());
}

// WCAG 2 relative luminance and contrast ratio.
double Luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(IndicatorTest, SelectedButtonIsFlatAndLegibleInEveryState) {
  testsupport::FakeMainHost host;
  TRIndicator one(&host), two(&host);
  host.indicators[0] = &one;
  host.indicators[1] = &two;
  one.SetChannelNumber(1);
  two.SetChannelNumber(2);
  host.Session().CurrentChannel = 1;
  two.Select();  // one: the face colour, two: current
  struct State {
    const char* name;
    bool down, disabled, focus;
  };
  for (TRIndicator* indicator : {&one, &two}) {
    QPushButton* b = indicator->Button;
    const QColor back = b->palette().color(QPalette::Button);
    const QColor text = b->palette().color(QPalette::ButtonText);
    for (const State& s : {State{"normal", false, false, false}, State{"pressed", true, false, false},
                           State{"disabled", false, true, false}, State{"focused", false, false, true}}) {
      SCOPED_TRACE(std::string(indicator == &two ? "selected " : "not selected ") + s.name);
      b->setDown(s.down);
      b->setEnabled(!s.disabled);
      if (s.focus) b->setFocus();
      const QImage image = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
      // The background: the most frequent colour; it is the flat face colour.
      std::map<QRgb, int> counts;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
      QRgb most = 0;
      int mostCount = 0;
      for (const auto& [rgb, n] : counts)
        if (n > mostCount) most = rgb, mostCount = n;
      EXPECT_EQ(QColor(most), back);
      EXPECT_GT(mostCount, image.width() * image.height() / 2);  // flat: no gradient
      // The text: the pixels farthest from the background reach the text colour's contrast.
      double best = 1;
      for (const auto& [rgb, n] : counts) best = std::max(best, Contrast(QColor(rgb), back));
      EXPECT_GE(best, 4.5);
      for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_GE(
            Contrast(b->palette().color(g, QPalette::ButtonText), b->palette().color(g, QPalette::Button)),
            4.5)
            << g;
      EXPECT_GE(Contrast(text, back), 4.5);
      b->setDown(false);
      b->setEnabled(true);
    }
  }
  EXPECT_TRUE(two.IsSelected());
  EXPECT_FALSE(one.IsSelected());
  host.Session().CurrentChannel = 0;
}

TEST(FontsTest, TheFormsFontsResolveToInstalledMetricFamilies) {
  // Courier New is drawn with a monospaced family: every digit, the sign and the point have one width.
  const QFont mono(QStringLiteral("Courier New"), 19, QFont::Bold);
  EXPECT_TRUE(QFontInfo(mono).fixedPitch()) << QFontInfo(mono).family().toStdString();
  const QFontMetrics fm(mono);
  for (QChar c : QStringLiteral("-.123456789"))
    EXPECT_EQ(fm.horizontalAdvance(c), fm.horizontalAdvance(QLatin1Char('0'))) << char(c.unicode());
  const QString tahoma = platform::ResolvedFontFamily(QStringLiteral("Tahoma"));
  const QString courier = platform::ResolvedFontFamily(QStringLiteral("Courier New"));
  EXPECT_TRUE(tahoma == "DejaVu Sans" || tahoma == "Liberation Sans") << tahoma.toStdString();
  EXPECT_TRUE(courier == "Liberation Mono" || courier == "DejaVu Sans Mono") << courier.toStdString();
}

}  // namespace
