// TFMultiComponent: the drain of the live data path. The reading thread of the live window queues
// 48-byte display records (time, the averages of components 1..6, values 6..9 of the latest data
// record) and 16-byte speed records (time, speed, power or angle); the refresh timer takes every
// queued block without waiting and calls these operations on the GUI thread.
#include <algorithm>
#include <cmath>

#include "channels/charts/base_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/window/multi_component.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_one_sensor.h"
#include "decoders/decoder_codes.h"
#include "foundation/long_queue.h"
#include "foundation/numbers.h"
#include "qcustomplot.h"

namespace {

// The shown speed as a number: one decimal below 1000, none above (0 below 4).
float ShownSpeedValue(float average) {
  // The threshold is tested before rounding: if ShownSpeed gives 999.97, it is still rounded to
  // one decimal and comes out as 1000.0.
  const float shown = livepath::ShownSpeed(average);
  return RoundToDigits(shown, shown < 1000.0f ? -1 : 0, false);
}

}  // namespace

double TFMultiComponent::ShownTime() const {
  platform::CsLock lock(StatisticsLock);
  return shownTime_;
}

// Records still waiting in the queues and the alarm tracker are left as they are. Only the shown
// time needs the lock here, the same one under which ShownTime reads it.
void TFMultiComponent::ResetDrain() {
  {
    platform::CsLock lock(StatisticsLock);
    shownTime_ = 0;
  }
  shownSpeedTime_ = 0;
  angleWrap_.Reset();
}

// Each record becomes a chart point of its own, while the panels get one average over all records
// of all blocks taken in this call.
bool TFMultiComponent::DrainDisplayQueue() {
  if (Live().DisplayQueue() == nullptr) return false;
  const auto blocks = livepath::TakeDisplayBlocks(*Live().DisplayQueue());
  if (blocks.empty()) return false;
  const bool extraDigit = GlobalSettingsRecord().TochnostRas != 0;
  const bool review = HostSession().ReviewMode != 0;
  const bool battery = Config()->DecoderType == kTypeS66WGWifi;
  // The window may have up to eight components, but the arrays below hold only kComponents
  // entries; speed and angle come through DrainSpeedQueue.
  const int components = std::min(componentCount_, int(kComponents));
  std::array<TRBaseChart*, kComponents> charts{};
  for (int c = 0; c < components; ++c) charts[size_t(c)] = ComponentChart(c);
  // The sums take the unrounded values, so rounding errors do not reach the panels. With one
  // decimal, 1.04, 1.04 and 1.09 are drawn as 1.0, 1.0 and 1.1, whose mean would show 1.0, while
  // the raw mean 1.057 shows 1.1.
  std::array<double, kComponents> sums{};
  size_t count = 0;
  float lastBattery = 0;
  for (const auto& block : blocks) {
    for (const livepath::DisplayRecord& d : block) {
      {
        // The lock covers only this store, so it is not held during the slower chart and navigator
        // work.
        platform::CsLock lock(StatisticsLock);
        shownTime_ = d.time;
      }
      for (int c = 0; c < components; ++c) {
        sums[size_t(c)] += d.values[size_t(c)];
        const float rounded =
            RoundToDigits(d.values[size_t(c)], State().DisplayDecimals()[size_t(c)], extraDigit);
        if (charts[size_t(c)] != nullptr)
          charts[size_t(c)]->AddPointNoScroll(d.time, rounded, 0, review ? 1 : 0);
        if (navigator_ != nullptr) navigator_->AddValue(c, d.time, rounded);
      }
      lastBattery = d.values[9];
      ++count;
    }
  }
  // Blocks without any record would otherwise lead to a division by zero below.
  if (count == 0) return false;
  if (battery) ShowBatteryCharge(QString::fromStdString(livepath::BatteryText(lastBattery)));
  // The block averages into the panels, each with its alarm test.
  const bool estZvuk = GlobalSettingsRecord().EstZvuk != 0;
  for (int c = 0; c < components; ++c) {
    const float rounded = RoundToDigits(static_cast<float>(sums[size_t(c)] / double(count)),
                                        State().DisplayDecimals()[size_t(c)], extraDigit);
    const SensorConfig& s = Config()->Sensors[size_t(c)];
    // The test gets the rounded average, so the alarm agrees with the number the panel shows.
    const bool outside = alarms_.TestComponent(c, rounded, State().Scales()[size_t(c)].NominalRange,
                                               s.AlarmLine != 0, estZvuk, livepath::AlarmPortLines(), sound_);
    frames_[size_t(c)]->ValuePanel()->ShowValue(rounded, outside, false);
  }
  for (int c = 0; c < components; ++c) graphParams_[size_t(c)].EndTime = shownTime_;
  return true;
}

void TFMultiComponent::AddSpeedPoint(double time, float speed) {
  if (TRBaseChart* chart = ComponentChart(kSpeedComponent))
    chart->AddPointNoScroll(time, speed, 0, HostSession().ReviewMode != 0 ? 1 : 0);
  if (navigator_ != nullptr) navigator_->AddValue(kSpeedComponent, time, speed);
}

// With ExtraQuantity 0 the queue is not touched. With six components or fewer its blocks are taken
// and the shown speed time moves on, but nothing is drawn.
bool TFMultiComponent::DrainSpeedQueue() {
  const uint8_t kind = Config()->ExtraQuantity;
  if (Live().SpeedQueue() == nullptr || kind == 0) return false;
  const auto blocks = livepath::TakeSpeedBlocks(*Live().SpeedQueue());
  const bool angle = kind == 2 && componentCount_ > kAngleComponent;
  TRBaseChart* angleChart = angle ? ComponentChart(kAngleComponent) : nullptr;
  const bool review = HostSession().ReviewMode != 0;
  double sum = 0;
  size_t count = 0;
  float lastAngle = 0;
  for (const auto& block : blocks) {
    for (const livepath::SpeedRecord& s : block) {
      // Speed is only summed here and gives a single point per call: 100, 110 and 120 at times
      // 1.0, 1.1 and 1.2 average to 110, placed at 1.2. The angle is drawn record by record, and
      // one record may yield several points.
      sum += s.speed;
      ++count;
      shownSpeedTime_ = s.time;
      if (!angle) continue;
      lastAngle = s.power;
      for (const livepath::AnglePoint& p : angleWrap_.Next(s.time, s.power))
        if (angleChart != nullptr)
          angleChart->AddPointNoScroll(p.time, RoundToDigits(p.value, -1, false), 0, review ? 1 : 0);
    }
  }
  if (count == 0 || componentCount_ <= kSpeedComponent) return count != 0;
  const float average = static_cast<float>(sum / double(count));
  const float shown = ShownSpeedValue(average);
  AddSpeedPoint(shownSpeedTime_, shown);
  const bool outside = alarms_.TestSpeed(shown, Config()->Sensors[kSpeedComponent].UpperLimit,
                                         GlobalSettingsRecord().EstZvuk != 0, sound_);
  TROneSensorValue* speedPanel = frames_[kSpeedComponent]->ValuePanel();
  // Decimals follow the value already rounded, so 999.97 rounded to 1000.0 is shown without a
  // decimal.
  speedPanel->SetDecimals(shown < 1000.0f ? -1 : 0);
  speedPanel->ShowValue(shown, outside, false);
  graphParams_[kSpeedComponent].EndTime = shownSpeedTime_;
  if (angle) {
    TROneSensorValue* anglePanel = frames_[kAngleComponent]->ValuePanel();
    anglePanel->SetDecimals(-1);
    // The panel takes the latest angle rather than an average, which would mislead across a wrap,
    // and no alarm test is made for it.
    anglePanel->ShowValue(lastAngle, false, false);
    graphParams_[kAngleComponent].EndTime = shownSpeedTime_;
  }
  return true;
}

// The range keeps its width and moves only forward. For a strip of 0 to 100 and newest time 97,
// the mark is 95, the shift 2 and the new range 2 to 102; at 90 nothing moves.
void TFMultiComponent::ScrollToNewest() {
  const double newest = std::max(ShownTime(), shownSpeedTime_);
  const QCPRange r = chartForTime_->xAxis->range();
  const double at = r.lower + kScrollAt * r.size();
  if (newest <= at) return;
  const double shift = newest - at;
  SetTimeRange(r.lower + shift, r.upper + shift);
}

void TFMultiComponent::DrainToolPosition() {
  if (Config()->DecoderType != kTypeS66WGWifi) return;
  double time = 0;
  float average = 0;
  {
    // Sum and count are read and cleared under one lock, so a sample added meanwhile is neither
    // lost nor counted twice. GyroValueReflection runs after the lock is released.
    platform::CsLock lock(StatisticsLock);
    if (ComponentSampleCount == 0) return;
    time = ComponentTime;
    average = ComponentSum / float(ComponentSampleCount);
    ComponentSum = 0;
    ComponentSampleCount = 0;
  }
  const float values[1] = {average};
  GyroValueReflection(time, values);
}

// Scrolling comes after both drains because it compares the times they have just stored.
void TFMultiComponent::DrainQueues() {
  DrainDisplayQueue();
  DrainSpeedQueue();
  ScrollToNewest();
  DrainToolPosition();
}
