// Value panels of both window kinds (overload colours, extra quantities, power prefixes, the
// alarm) and the main window's channel indicator.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "channels/channel_config.h"
#include "channels/indicator.h"
#include "channels/value_alarm_sound.h"
#include "channels/value_complex.h"
#include "channels/value_one_sensor.h"
#include "channels/window_messages.h"
#include "chart_test_support.h"
#include "foundation/numbers.h"
#include "tests/support/fake_host.h"

namespace {

using charttest::Message;
using charttest::MessageLog;

[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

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

  ChannelConfig config;
};

TEST_F(ComplexValueTest, OverloadColoursOfTheMainValue) {
  for (bool big : {true, false}) {
    std::unique_ptr<TRComplexValue> panel;
    if (big)
      panel = std::make_unique<TRComplexValueBig>(nullptr, &config);
    else
      panel = std::make_unique<TRComplexValueSmall>(nullptr, &config);
    panel->SetExtraQuantityCaptions(&config);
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
      EXPECT_EQ(panel->LValue->text(), c.text) << c.value;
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
    EXPECT_EQ(panel.LSpeed->text(), c.speedText) << int(c.kind) << " " << c.e1;
    EXPECT_EQ(panel.LPower->text(), c.powerText) << int(c.kind) << " " << c.e2;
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
    EXPECT_EQ(log.Take(), (std::vector<Message>{{WM_COMPONENT_STATE, 2, 1},
                                                {WM_COMPONENT_STATE, 2, 2},
                                                {WM_COMPONENT_STATE, 2, 3},
                                                {WM_COMPONENT_STATE, 2, 0},
                                                {WM_COMPONENT_PARAMS, 2, 0},
                                                {WM_COMPONENT_ACTIVATE, 2, 0}}));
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
  TRIndicator one, two;
  one.SetChannelNumber(1);
  two.SetChannelNumber(2);
  host.indicators[0] = &one;
  host.indicators[1] = &two;
  EXPECT_EQ(two.Button->text(), "2");
  Globals().CurrentChannel = 0;
  one.Select();
  EXPECT_TRUE(one.IsSelected());
  Globals().CurrentChannel = 1;
  two.Select();
  EXPECT_FALSE(one.IsSelected());
  EXPECT_TRUE(two.IsSelected());
  two.Button->click();
  EXPECT_EQ(host.Calls(), (std::vector<std::string>{"IndicatorClicked 2"}));
  Globals().CurrentChannel = 0;
}

}  // namespace
