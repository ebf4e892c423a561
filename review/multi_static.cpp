#include "review/multi_static.h"

#include <qcustomplot.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "archive/archive_file_io.h"
#include "archive/direct_access.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/panels/value_table.h"
#include "channels/recording/experiment_files.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_one_sensor.h"
#include "foundation/dbg_print.h"
#include "foundation/event_kind.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "review/main_form.h"
#include "review/navigator_points.h"

namespace review {

namespace {

constexpr char kReflectionTag[] = "TFMultiStatic::ChartReflection";
constexpr char kNavigatorTag[] = "TFMultiStatic::SvetitNavigator";
constexpr char kWriteTag[] = "TFMultiStatic::CloseDataFile";
constexpr size_t kServiceInfoKept = 45;
constexpr double kNavigatorNullOffset = 0.0001;

// A record's time and values, copied out of the reader's block (the block is replaced when the
// cursor moves on).
struct Snapshot {
  double time = 0;
  std::array<float, 8> values{};
};

Snapshot Take(const LevelRecordView& record) {
  Snapshot s;
  s.time = record.Time();
  for (uint32_t k = 0; k < s.values.size(); ++k) s.values[k] = record.Value(k);
  return s;
}

// The fragment holding the record number on the level, -1 when none does.
int FragmentOf(const TDirectAccess& reader, int level, int32_t number) {
  const archive::FragmentTable& t = reader.Table();
  for (uint32_t f = 0; f < t.Header.FragmentCount && f < archive::kMaxFragments; ++f)
    if (t.Fragments[f].FirstRecord[level] <= number && number <= t.Fragments[f].LastRecord[level])
      return int(f);
  return -1;
}

// True (with the break information) when the record number is the last of its fragment.
bool EndsFragment(const TDirectAccess& reader, int level, int32_t number, BreakInfo& info) {
  const int f = FragmentOf(reader, level, number);
  if (f < 0) return false;
  const archive::FragmentTable& t = reader.Table();
  const BreakRecord& fr = t.Fragments[size_t(f)];
  if (number != fr.LastRecord[level]) return false;
  info.FragmentEnd = fr.FragmentEnd;
  info.BreakKind = fr.BreakKind;
  info.NextStart =
      uint32_t(f) + 1 < t.Header.FragmentCount ? t.Fragments[size_t(f) + 1].FragmentStart : t.Header.EndTime;
  return true;
}

}  // namespace

// ---- Pure helpers
// ------------------------------------------------------------------------------------------

int ChooseNavigatorLevel(const std::array<int32_t, kStaticLevels>& recordCounts) {
  for (int k = kStaticLevels - 1; k >= 0; --k)
    if (recordCounts[size_t(k)] > 3000) return k;
  return 0;
}

int32_t ThinningStride(double records, double budget) {
  if (!(records > budget) || budget <= 0) return 1;
  const double s = std::ceil(records / budget);
  return s >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(s);
}

std::optional<AllowableBand> AllowableBandFromExtremes(float maximum, float minimum, float largestChange,
                                                       float configuredSpan) {
  float span = maximum - minimum;
  const float middle = minimum + span / 2;
  const float m = 100 * largestChange;
  if (span < m)
    span = m;
  else if (m == 0)
    span = 2 * configuredSpan;
  if (!(span != 0) || !std::isfinite(span) || !std::isfinite(middle)) return std::nullopt;
  return AllowableBand{middle + 0.55f * span, middle - 0.55f * span};
}

// ---- Construction
// ----------------------------------------------------------------------------------------------

TFMultiStatic::TFMultiStatic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                             QWidget* parent)
    : TFMultiComponent(hostWindow, host, config, channel, parent), source_(StaticSourceOf(hostWindow)) {
  SetAutoScaling(source_.autoScale);
  const std::span<uint8_t> block = config->ServiceInfoCopy();
  ServiceInfoBytes info = State().ServiceInfo();
  std::copy_n(block.begin(), std::min(kServiceInfoKept, block.size()), info.begin());
  State().SetServiceInfo(info);
  nominalScale_ = float(block.size() > 41 ? block[41] : 0) * 100.0f;
  State().SetIdentifierText(config->IdText());
  ShowTransducerInfo();
  LabelTemperatura->hide();
  LTemper->hide();
  BuildStaticParts();
  EnableToolBar(1);
}

TFMultiStatic::~TFMultiStatic() {
  // A preparation or a view still being read goes on, its result to no one (the runners are joined
  // at the end); the view reader is closed on its runner behind it.
  reading_.reset();
  if (viewing_) ReleaseReader(*viewing_, reader_);
  viewing_.reset();
  // The table reads through the GUI thread's reader: it goes first.
  delete valueTable_;
  valueTable_ = nullptr;
  if (guiReader_) guiReader_->Close(0.0);
}

void TFMultiStatic::BuildStaticParts() {
  // "Level n" at the right end of the tool bar.
  PCurrentLevel = NewLevelPanel(PanelForToolBars);
  PanelForToolBars->layout()->addWidget(PCurrentLevel);

  DigitalTime = TimePanel->findChild<QWidget*>(QStringLiteral("TimeLabels"));

  // The value table's panel and the component column share a splitter.
  QWidget* body = PanelForSensors->parentWidget();
  if (auto* layout = qobject_cast<QBoxLayout*>(body->layout())) {
    layout->removeWidget(PanelForSensors);
    layout->removeWidget(PanelForGrid);
    GridSplitter = new QSplitter(Qt::Horizontal, body);
    GridSplitter->setObjectName(QStringLiteral("GridBorderSplitter"));
    GridSplitter->setChildrenCollapsible(false);
    GridSplitter->setHandleWidth(3);
    GridSplitter->addWidget(PanelForGrid);
    GridSplitter->addWidget(PanelForSensors);
    GridSplitter->setStretchFactor(0, 0);
    GridSplitter->setStretchFactor(1, 1);
    layout->addWidget(GridSplitter, 1);
    connect(GridSplitter, &QSplitter::splitterMoved, this,
            [this](int pos, int) { GridBorderSplitterMoved(pos); });
  }
  PanelForGrid->hide();
}

int TFMultiStatic::DrawnComponents() const {
  int n = std::min<int>(componentCount_, int(std::min<uint32_t>(Config()->ComponentCount, kFrames)));
  if (recordedComponents_ >= 0) n = std::min<int>(n, recordedComponents_);
  return std::max(n, 0);
}

// ---- Reader
// ---------------------------------------------------------------------------------------------------

void TFMultiStatic::CloseDataFile() {
  if (preparing_) {
    // The preparation would hand its readers to a closed window.
    reading_->Cancel();
  }
  if (viewing_) {
    // A view still being read (the first one too) reaches no one; the reader is closed behind it.
    viewing_->Cancel();
    views_.Reset();
    cursors_.Reset();
    ReleaseReader(*viewing_, reader_);
  }
  preparing_ = false;
  ShowBusy();
  delete valueTable_;
  valueTable_ = nullptr;
  if (guiReader_) {
    guiReader_->Close(0.0);
    guiReader_.reset();
  }
  table_.reset();
  recordedComponents_ = -1;
  // Only a prepared window has a placement and a channel folder of its own to keep them in.
  if (dataFolder_.empty()) return;
  review::StorePlacement(this, *Config());
  WriteViewBack(HostWindow(), dataFolder_ / experiment_files::kAdapterParametrs, *Config(), kWriteTag,
                writebackIo_);
}

int32_t TFMultiStatic::IsInDataGap(double time) const {
  if (!table_) return TFMultiComponent::IsInDataGap(time);
  return TimeInFragment(*table_, time) ? 1 : 0;
}

namespace {

// One step through the level: Next when stride is 1, otherwise a jump of stride records that stops
// at the last record of the fragment (reported as 5, as Next reports it).
int32_t Advance(TDirectAccess& reader, int level, int32_t stride, BreakInfo& info) {
  if (stride <= 1) return reader.Next(level, &info);
  const LevelRecordView current = reader.CurrentRecord(level);
  if (!current.Valid()) return TDirectAccess::kEndOfData;
  const int32_t number = current.Number();
  const int f = FragmentOf(reader, level, number);
  if (f < 0) return reader.Next(level, &info);
  const archive::FragmentTable& t = reader.Table();
  int32_t target = 0;
  if (number >= t.Fragments[size_t(f)].LastRecord[level]) {
    if (uint32_t(f) + 1 >= t.Header.FragmentCount) return TDirectAccess::kEndOfData;
    target = t.Fragments[size_t(f) + 1].FirstRecord[level];
  } else {
    target = int32_t(std::min<int64_t>(int64_t(number) + stride, t.Fragments[size_t(f)].LastRecord[level]));
  }
  const int32_t rc = reader.GoToRecord(level, target);
  if (rc != TDirectAccess::kDone) return rc;
  return EndsFragment(reader, level, target, info) ? TDirectAccess::kFragmentEnd : TDirectAccess::kDone;
}

}  // namespace

// ---- Preparation ------------------------------------------------------------------------------------------

void TFMultiStatic::CHANNEL_PREPARATION_Processor() {
  if (prepared_) return;
  prepared_ = true;
  review::RestorePlacement(this, *Config());
  experimentName_ = QString::fromStdString(
      platform::GetCp1251Field(source_.experiment.ExperimentName, sizeof source_.experiment.ExperimentName));
  if (source_.experimentFolder.empty()) return;  // nothing to replay: the window never reports ready
  dataFolder_ = ChannelDataFolder(source_.experimentFolder, NKan);
  // The reader, the events, the levels' first records and the navigator's points are read on the
  // window's runner; the preparation goes on when they come back.
  preparing_ = true;
  if (!reading_) reading_ = std::make_unique<platform::TRequestRunner>(this, "review-read");
  reading_->Run(
      [channel = NKan, kuz = source_.kuz, folder = dataFolder_,
       io = source_.io](const platform::RequestToken&) {
        return ReadChannelPreparation(channel, kuz, folder, kStaticLevels, io);
      },
      [this](ChannelPreparation prepared) { PreparationRead(std::move(prepared)); });
}

void TFMultiStatic::PreparationRead(ChannelPreparation prepared) {
  if (!prepared.reader) {
    preparing_ = false;
    ShowOpenFailure(NKan, prepared.openErrorFile, prepared.openError);
    dataFolder_.clear();
    return;  // the window stays empty and never reports ready
  }
  // What the window keeps of the reader's table, taken before the reader goes to the view runner.
  currentLevel_ = -1;
  currentStep_ = 0;
  steps_ = LevelStepsOf(*prepared.reader);
  recordedComponents_ = int(prepared.reader->ComponentCount());
  table_ = std::make_unique<archive::FragmentTable>(prepared.reader->Table());
  reader_ = ShareReader(std::move(prepared.reader));
  guiReader_ = std::move(prepared.guiReader);
  if (!viewing_) viewing_ = std::make_unique<platform::TRequestRunner>(this, "review-view");

  AssignChannelEvents(prepared, *this);
  MasSobitieForming();
  recordingStart_ = table_->Header.StartTime;
  recordingEnd_ = table_->Header.EndTime;

  CreateGraphs();
  CreateNavigatorPanel();
  for (GraphParametrs& p : graphParams_) {
    p.StartTime = recordingStart_;
    p.EndTime = recordingEnd_;
  }
  ArrangeComponents(0);
  for (int i = 0; i < componentCount_; ++i) {
    if (TRBaseChart* chart = ComponentChart(i)) {
      QPen pen = chart->Graph()->pen();
      pen.setColor(ToQColor(kColours[size_t(i)]));
      chart->Graph()->setPen(pen);
    }
  }
  for (TRBaseChart* chart : Charts()) chart->SetAutoScale(AutoScaling());

  SvetitNavigator(prepared.navigatorLevel, prepared.navigator);
  // The first view: its range is set here (the window reads nothing until it is prepared) and its
  // records, with the values at the cursor's first place, are read on the view runner.
  auto view = std::make_shared<FirstView>();
  const double span = graphParams_[0].TimeWindow > 0 ? graphParams_[0].TimeWindow : 60.0;
  const double from = recordingStart_;
  const double to = recordingStart_ + span;
  SetTimeRange(from, to);
  ChooseLevel();
  PCurrentLevel->setText(QStringLiteral("Level ") + QString::number(currentLevel_));
  view->cursorTime = FirstCursorTime(*table_, recordingStart_);
  setCursor(Qt::BusyCursor);
  viewing_->Run(
      [view, reader = reader_, range = RangeOf(from, to)](const platform::RequestToken&) {
        view->range = ReadMultiRange(*reader, range);
        view->cursorValues = RecordedValuesAt(*reader, view->cursorTime);
        return view;
      },
      [this, from, to](const std::shared_ptr<FirstView>& read) {
        preparing_ = false;
        const QCPRange now = chartForTime_->xAxis->range();
        if (now == QCPRange(from, to)) {
          lastViewResult_ = ShowRange(read->range, from, to);
          FitAutoScaled(from, to);
        } else {
          SetTimeRange(now.lower, now.upper);  // moved meanwhile: the range it shows now
        }
        FirstViewRead(read);
      });
}

void TFMultiStatic::FirstViewRead(const std::shared_ptr<FirstView>& view) {
  ShowBusy();
  const ChannelConfig& c = *Config();
  CreateValuePanel(c.GridPanel != 0, c.BigValuePanels != 0, c.LeftValuePanels != 0);
  // The cursor starts at the recording's start: its time and the values there, before any click.
  ShowCursorTime(view->cursorTime);
  ShowRecordedValues(view->cursorTime, view->cursorValues);
  DrawEventMarkers();

  HostSession().CurrentChannel = 0;
  if (IMainHost* host = Host()) host->IndicatorClicked(1);
  State().SetPrepared(1);
  TellPrepared(HostWindow());
}

void TFMultiStatic::MasSobitieForming() {
  eventRows_.clear();
  for (const SobitieRecord& r : ChannelEvents())
    eventRows_.push_back(EventRow{r.TSobitia, r.NSobitia, r.ShortTextUtf8(), r.TextUtf8()});
}

void TFMultiStatic::DrawEventMarkers() {
  for (const SobitieRecord& r : ChannelEvents()) {
    const int32_t kind = GetEventKind(uint32_t(r.TSobitia));
    const bool solid = kind == 1 || kind == 2 || DataStretchOf(r) != DataStretch::None;
    AddEventMarker(r.TimeSob, r.NSobitia - 1, solid ? 0 : 2, 0, {});
  }
}

// ---- Drawing
// ------------------------------------------------------------------------------------------------

void TFMultiStatic::ChooseLevel() {
  const QCPRange r = chartForTime_->xAxis->range();
  const int level = review::ChooseLevel(steps_, r.upper - r.lower);
  const bool changed = level != currentLevel_;
  currentLevel_ = level;
  currentStep_ = steps_[size_t(level)];
  if (changed && valueTable_ != nullptr) valueTable_->ChangeLevel(level);
}

int32_t TFMultiStatic::ChartReflection() {
  const QCPRange r = chartForTime_->xAxis->range();
  return ChartReflection(r.lower, r.upper);
}

int32_t TFMultiStatic::ChartReflection(double left, double right) {
  if (!reader_ || !viewing_ || frames_[0] == nullptr) return 0;
  ChooseLevel();
  PCurrentLevel->setText(QStringLiteral("Level ") + QString::number(currentLevel_));
  // Before its first view has come back the window reads nothing: that view's reading comes back
  // with the range the charts show then.
  if (preparing_) return 0;
  const MultiRange range = RangeOf(left, right);
  if (views_.Ask(range))
    ReadLatestView(*viewing_, reader_, views_, range, ReadMultiRange,
                   [this](const MultiRange& read, const DrawnRange& points) { RangeRead(read, points); });
  ShowBusy();
  return 0;
}

void TFMultiStatic::RangeRead(const MultiRange& range, const DrawnRange& read) {
  ShowBusy();
  lastViewResult_ = ShowRange(read, range.left, range.right);
  FitAutoScaled(range.left, range.right);
}

void TFMultiStatic::ShowBusy() {
  if (preparing_ || views_.Busy() || cursors_.Busy())
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

MultiRange TFMultiStatic::RangeOf(double left, double right) const {
  MultiRange range;
  range.level = currentLevel_;
  range.left = left;
  range.right = right;
  range.count = std::min(DrawnComponents(), kFrames);
  for (int p = 0; p < range.count; ++p)
    range.decimals[size_t(p)] = int8_t(std::clamp<int32_t>(Config()->Sensors[size_t(p)].Decimals, -128, 127));
  // Thinned by the records the range can hold: only the recorded part of it counts, so a short
  // recording in a wide range keeps every record.
  const double recorded = std::min(right, recordingEnd_) - std::max(left, recordingStart_);
  range.stride =
      currentStep_ > 0 && recorded > 0 ? ThinningStride(recorded / currentStep_, kChartPointBudget) : 1;
  range.log = LogFlag();
  return range;
}

int32_t TFMultiStatic::ShowRange(const DrawnRange& read, double left, double right) {
  const int count = std::min(DrawnComponents(), kFrames);
  std::array<TRBaseChart*, kFrames> charts{};
  std::array<uint8_t, kFrames> autoScale{};
  for (int p = 0; p < count; ++p) {
    charts[size_t(p)] = ComponentChart(p);
    charts[size_t(p)]->ClearGraph();
    // The value axes are scaled once after the range is filled, not per point.
    autoScale[size_t(p)] = graphParams_[size_t(p)].AutoScale;
    graphParams_[size_t(p)].AutoScale = 0;
  }
  for (const DrawnPoint& point : read.points) {
    if (point.lineBreak) {
      for (int p = 0; p < count; ++p) charts[size_t(p)]->AddBreak();
    } else if (point.series >= 0 && point.series < count) {
      charts[size_t(point.series)]->AddPoint(point.time, point.value, int32_t(kColours[size_t(point.series)]),
                                             1);
    }
  }
  if (read.readFailed) ShowNextReadError(nullptr, NKan, dataFolder_, currentLevel_, left);
  for (int p = 0; p < count; ++p) {
    graphParams_[size_t(p)].AutoScale = autoScale[size_t(p)];
    charts[size_t(p)]->DrawLimitLines(left, right);
    charts[size_t(p)]->RequestReplot();
  }
  return read.result;
}

DrawnRange ReadMultiRange(TDirectAccess& reader, const MultiRange& range) {
  DrawnRange out;
  const int count = std::min<int>(range.count, int(range.decimals.size()));
  const int level = range.level;
  const double left = range.left;
  const double right = range.right;
  bool firstMark = true;
  std::array<float, 8> lastDrawn{};

  auto draw = [&](const Snapshot& s, double time, bool all) {
    for (int p = 0; p < count; ++p) {
      const float v = RoundToDigits(s.values[size_t(p)], range.decimals[size_t(p)], true);
      if (p >= TFMultiStatic::kSpeedComponent && !all && !firstMark &&
          std::fabs(v - lastDrawn[size_t(p)]) <= TFMultiStatic::kStepThreshold)
        continue;
      out.points.push_back({int8_t(p), false, time, v});
      lastDrawn[size_t(p)] = v;
    }
    // A fragment's end keeps the mark: the next fragment's first record draws every quantity.
    if (!all && count > TFMultiStatic::kSpeedComponent) firstMark = false;
  };
  // The further quantities' last step reaches the previous record.
  auto extrasAgain = [&](const std::optional<Snapshot>& prev) {
    if (!prev) return;
    for (int p = TFMultiStatic::kSpeedComponent; p < count; ++p)
      out.points.push_back({int8_t(p), false, prev->time,
                            RoundToDigits(prev->values[size_t(p)], range.decimals[size_t(p)], true)});
  };

  int32_t number = 0;
  bool inGap = false;
  const int32_t found = reader.FindRandomTimeInFile(level, left, number, inGap);
  out.result = found;
  if (found == TDirectAccess::kEndOfData) return out;
  if (found >= TDirectAccess::kReadError) {
    DbgPrintText(range.log, kReflectionTag, archive::NavigationErrorText(found, level, left));
    return out;
  }
  std::optional<Snapshot> prev;
  BreakInfo info;
  // A range that starts on a fragment's last record: that record ends the fragment as well.
  int32_t step = EndsFragment(reader, level, reader.CurrentRecord(level).Number(), info)
                     ? TDirectAccess::kFragmentEnd
                     : -1;
  for (;;) {
    if (step != TDirectAccess::kFragmentEnd) {
      const Snapshot s = Take(reader.CurrentRecord(level));
      if (s.time > right) {
        extrasAgain(prev);
        break;
      }
      if (s.time >= left) {
        draw(s, s.time, false);
        prev = s;
      }
      step = Advance(reader, level, range.stride, info);
    }
    bool beyond = false;
    while (step == TDirectAccess::kFragmentEnd) {
      // The fragment's last record is drawn at the fragment's end, then the line breaks.
      firstMark = true;
      if (info.FragmentEnd >= left) {
        Snapshot e = Take(reader.CurrentRecord(level));
        draw(e, info.FragmentEnd, true);
        out.points.push_back({0, true, 0.0, 0.0f});
      }
      prev.reset();
      if (info.FragmentEnd > right) {
        beyond = true;
        break;
      }
      step = Advance(reader, level, range.stride, info);
    }
    if (beyond) {
      out.result = TDirectAccess::kEndOfData;
      break;
    }
    if (step == TDirectAccess::kEndOfData) {
      extrasAgain(prev);
      out.result = step;
      break;
    }
    if (step == TDirectAccess::kReadError) {
      out.readFailed = true;
      out.result = step;
      break;
    }
  }
  return out;
}

void TFMultiStatic::SetTimeRange(double from, double to) {
  for (TRBaseChart* chart : Charts()) chart->SetTimeRange(from, to);
  chartForTime_->xAxis->setRange(from, to);
  chartForTime_->replot(QCustomPlot::rpQueuedReplot);
  ChartReflection(from, to);  // fitted when drawn
}

void TFMultiStatic::FitAutoScaled(double from, double to) {
  for (int i = 0; i < componentCount_; ++i) {
    TRBaseChart* chart = ComponentChart(i);
    if (chart == nullptr || graphParams_[size_t(i)].AutoScale == 0 || !chart->IsReady()) continue;
    const int32_t last = chart->FindPointIndex(to);
    if (last >= 0) chart->AutoScaleY(from, last, false);
  }
}

void TFMultiStatic::SvetitNavigator(int level, const NavigatorPoints& read) {
  if (navigator_ == nullptr || !reader_) return;
  const double span = graphParams_[0].TimeWindow > 0 ? graphParams_[0].TimeWindow : 60.0;
  navigator_->ChartNavigator()->xAxis->setRange(graphParams_[0].StartTime, graphParams_[0].StartTime + span);
  navigatorLevel_ = level;
  const int count = DrawnComponents();
  std::array<int8_t, kFrames> decimals{};
  // Bounded by the array too: GCC's -O3 does not see that DrawnComponents() never exceeds it.
  for (size_t p = 0; p < decimals.size() && p < size_t(count); ++p)
    decimals[p] = int8_t(std::clamp<int32_t>(Config()->Sensors[p].Decimals, -128, 127));

  // At most kNavigatorPointBudget records a series, whatever the recording's length.
  if (read.found >= TDirectAccess::kReadError)
    DbgPrintText(LogFlag(), kNavigatorTag, archive::NavigationErrorText(read.found, level, 0.0));
  for (const NavigatorPoint& s : read.points) {
    for (int p = 0; p < count; ++p) {
      const float v = RoundToDigits(s.values[size_t(p)], decimals[size_t(p)], false);
      navigator_->AddValue(p, s.time, v);
      if (s.endsFragment) navigator_->AddNull(p, s.time + kNavigatorNullOffset, v);
    }
  }
  if (read.walkFailed) ShowNextReadError(nullptr, NKan, dataFolder_, level, 0.0);
  navigator_->ExtendTimeAxis(recordingEnd_);
}

// ---- Cursor, value panels and table
// -------------------------------------------------------------------------

void TFMultiStatic::SetKursor(double time, bool centre, bool line) {
  TFMultiComponent::SetKursor(time, centre, line);
  if (valueTable_ != nullptr) valueTable_->ControlsPositioning(time);
}

void TFMultiStatic::ShowCursorValues(double time) {
  cursorTime_ = time;
  if (!reader_ || !viewing_ || preparing_) {
    TFMultiComponent::ShowCursorValues(time);
    return;
  }
  // Read on the view runner; the frames keep what they showed until the values come back.
  cursors_.Ask(
      *viewing_, reader_, time,
      [this](double at, const std::optional<RecordedValues>& values) { ShowRecordedValues(at, values); },
      [this] { ShowBusy(); });
  ShowBusy();
}

void TFMultiStatic::ShowRecordedValues(double time, const std::optional<RecordedValues>& recorded) {
  cursors_.Shown(time, recorded);
  cursorTime_ = time;
  for (int i = 0; i < componentCount_ && i < kFrames; ++i) {
    TROneSensor* frame = frames_[size_t(i)];
    if (frame == nullptr) continue;
    if (recorded)
      frame->ShowLiveValue(recorded->values[size_t(i)]);
    else
      frame->ValuePanel()->ShowValue(0, false, true);
  }
}

void TFMultiStatic::OnChartClick(int32_t source, int32_t flag) {
  if (source == kClickFromValueTable) {
    // A row of the value table: the cursor moves there, the table stays where it is.
    if (CursorAllowed()) TFMultiComponent::SetKursor(GetValueTableTime(), true, true);
    return;
  }
  TFMultiComponent::OnChartClick(source, flag);
}

void TFMultiStatic::PointFollowed(double time) {
  if (valueTable_ != nullptr) valueTable_->ControlsPositioning(time);
}

double TFMultiStatic::GetValueTableTime() const {
  return valueTable_ != nullptr ? valueTable_->ClickedTime() : 0.0;
}

void TFMultiStatic::SetValueColumnWidth(int32_t, int32_t width) {
  valueColumnWidth_ = width;
  if (DigitalTime != nullptr) DigitalTime->setFixedWidth(std::max(width, 0));
}

void TFMultiStatic::CalcAllowableLevels(int32_t component, bool speed) {
  if (component < 0 || component >= kFrames) return;
  // The configured value-axis range first; the recorded extremes then set the band.
  TFMultiComponent::CalcAllowableLevels(component, speed);
  GraphParametrs& p = graphParams_[size_t(component)];
  const SensorConfig& s = Config()->Sensors[size_t(component)];
  const std::optional<AllowableBand> band = AllowableBandFromExtremes(
      s.RecordedMaximum, s.RecordedMinimum, s.RecordedLargestChange, p.MaxY - p.MinY);
  if (!band) return;
  p.MaxY = band->upper;
  p.MinY = band->lower;
}

void TFMultiStatic::SizeValuePanels() {
  int width = 0;
  for (int i = 0; i < kFrames; ++i)
    if (frames_[size_t(i)] != nullptr) width = frames_[size_t(i)]->SizeValuePanel();
  SetValueColumnWidth(0, width + 1);
}

void TFMultiStatic::ShowValuePanels(bool on) {
  for (TROneSensor* frame : frames_)
    if (frame != nullptr) frame->PanelForDigitalData->setVisible(on);
  if (DigitalTime != nullptr) DigitalTime->setVisible(on);
}

void TFMultiStatic::CreateValueTable() {
  SizeValuePanels();
  PanelForGrid->show();
  ShowValuePanels(false);
  const ChannelConfig& c = *Config();
  const uint8_t type = c.DecoderType == 3 ? uint8_t(State().Differences().DecoderKind) : c.DecoderType;
  valueTable_ = new TRValueTable(this, ValueTableChannel::From(c, 1, 0), guiReader_.get(), type,
                                 std::max(currentLevel_, 0), PanelForGrid);
  valueTable_->setObjectName(QStringLiteral("ValueTable"));
  valueTable_->SetSharedCursorTime(&HostSession().SynchroCursorTime);
  PanelForGrid->layout()->addWidget(valueTable_);
  valueTable_->SetColumnTitles();
  const int width = valueTable_->GetTotalWidth();
  PanelForGrid->setFixedWidth(width);
  if (GridSplitter != nullptr)
    GridSplitter->setSizes({width, std::max(GridSplitter->width() - width - 1, 1)});
  valueTable_->ShowFromRecord(0);
  valueTable_->SetReady(true);
  valueTable_->show();
  valueTable_->FrameResize();
  valueTable_->SetButtonWidths(width + 1 - 2);
}

void TFMultiStatic::CreateValuePanel(bool table, bool big, bool left) {
  if (!table) {
    delete valueTable_;
    valueTable_ = nullptr;
    PanelForGrid->hide();
    ShowValuePanels(true);
    SizeValuePanels();
    TFMultiComponent::SetBigValuePanels(false, big, left);
    return;
  }
  if (valueTable_ != nullptr) {
    TFMultiComponent::SetBigValuePanels(table, big, left);
    SizeValuePanels();
    return;
  }
  if (!guiReader_) return;
  CreateValueTable();
}

void TFMultiStatic::SetBigValuePanels(bool table, bool big, bool left) {
  if (table) {
    if (valueTable_ == nullptr && guiReader_) CreateValueTable();
    return;
  }
  CreateValuePanel(false, big, left);
}

void TFMultiStatic::GridBorderSplitterMoved(int position) {
  if (valueTable_ != nullptr) valueTable_->SetButtonWidths(position - 2);
}

}  // namespace review
