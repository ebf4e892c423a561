#include "review/single_static.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "archive/direct_access.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/navigator_panel.h"
#include "channels/panels/value_table.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/value_complex.h"
#include "foundation/dbg_print.h"
#include "foundation/event_kind.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "qcustomplot.h"
#include "review/navigator_points.h"

namespace review {

namespace {

constexpr const char* kTagReflection = "TFSingleStatic::ChartReflection";
constexpr const char* kTagNavigator = "TFSingleStatic::SvetitNavigator";
constexpr const char* kTagWrite = "TFSingleStatic::WriteArchiveFile";
constexpr const char* kTagPreparation = "TFSingleStatic::CHANNEL_PREPARATION_Processor";
constexpr TColor kMainColour = 0xFF0000;  // blue

bool HasFirstExtra(uint8_t kind) {
  return kind >= 1 && kind <= 3;
}
bool HasSecondExtra(uint8_t kind) {
  return kind == 2 || kind == 3;
}

// The half-height of a value axis: the larger recorded extreme, or half the largest recorded change
// a hundred times over when that is wider; whenUnchanged when no change was recorded.
float HalfRecordedSpan(const SensorConfig& s, float whenUnchanged) {
  const float extreme = std::max(std::fabs(s.RecordedMaximum), std::fabs(s.RecordedMinimum));
  const float change = 100.0f * s.RecordedLargestChange;
  if (change / 2 > extreme) return change / 2;
  if (change == 0) return whenUnchanged;
  return extreme;
}

// What the drawing takes of one record (the record view points into the reader's block, which
// the next step may replace).
struct Sample {
  double time = 0;
  float main = 0;
  float first = 0;   // value 7
  float second = 0;  // value 8
};
Sample TakeSample(const LevelRecordView& r) {
  return Sample{r.Time(), r.Value(0), r.Value(6), r.Value(7)};
}

// The series of a drawn view (DrawnPoint::series).
constexpr int8_t kMainSeries = 0;
constexpr int8_t kFirstExtraSeries = 1;   // value 7
constexpr int8_t kSecondExtraSeries = 2;  // value 8

int32_t ReadSinglePoints(TDirectAccess& reader, const SingleRange& range, DrawnRange& out);

}  // namespace

// ---- Chart parameters -------------------------------------------------------------------------------------

ComplexGraphParametrs StaticChartParams(const ChannelConfig& config, double start, double end,
                                        double axisMax) {
  ComplexGraphParametrs p;
  p.SeriesVisible = config.LegendSS;
  p.StartTime = start;
  p.EndTime = end;
  p.TimeWindow = config.FixingExtremums != 0 ? end : axisMax;

  const SensorConfig& s = config.Sensors[0];
  p.GraphColor = static_cast<int32_t>(kMainColour);
  p.UpperLimit = s.UpperLimit;
  p.LowerLimit = s.LowerLimit;
  const float m = HalfRecordedSpan(s, s.UpperLimit);
  p.MaxY = m + 0.05f * m;
  p.MinY = -(m + 0.05f * m);
  p.MinAutoSpan = 0.2f * s.UpperLimit;

  const uint8_t kind = config.ExtraQuantity;
  if (HasFirstExtra(kind)) {
    p.ExtraQuantity = kind;
    const SensorConfig& s7 = config.Sensors[6];
    p.ExtraLimit = s7.UpperLimit;
    float m1 = std::fabs(s7.RecordedMaximum);
    const float w1 = 100.0f * s7.RecordedLargestChange;
    if (m1 < w1)
      m1 = w1;
    else if (w1 == 0)
      m1 = s7.UpperLimit;
    p.Extra1Max = m1 + 0.1f * m1;
    p.Extra1Min = -0.1f * m1;
    p.Extra1MinAutoSpan = 0.1f * s7.UpperLimit;
    p.AngleAxis = kind == 2 ? 0 : 1;  // the extra-axis flag
  }
  if (HasSecondExtra(kind)) {
    const float m2 = HalfRecordedSpan(config.Sensors[7], 1000.0f);
    p.Extra2Max = 1.05f * m2;
    p.Extra2Min = -1.05f * m2;
    p.Extra2MinAutoSpan = 0.2f * m2;
  }
  p.TimeTitle = QStringLiteral("Время (сек.)");
  return p;
}

// ---- Global extremes --------------------------------------------------------------------------------------

RecordedExtremes ComputeRecordedExtremes(TDirectAccess& reader, int level, double start, double end,
                                         uint8_t kind, int8_t decimals,
                                         const std::function<bool()>& stopped) {
  RecordedExtremes out;
  int32_t number = 0;
  bool gap = false;
  const int32_t at = reader.FindRandomTimeInFile(level, start, number, gap);
  if (at != TDirectAccess::kDone && at != TDirectAccess::kAtStart) {
    out.result = at;
    return out;
  }
  GlobalExtremums& g = out.values;
  bool any = false;
  auto take = [&](size_t i, float v, double t) {
    if (!any || v > g.maxima[i]) g.maxima[i] = v, g.maxTimes[i] = t;
    if (!any || v < g.minima[i]) g.minima[i] = v, g.minTimes[i] = t;
  };
  // At most as many records as level 0 holds, whatever the fragment table says.
  const int64_t limit = std::max<int64_t>(reader.RecordsPerLevel(0), 1);
  bool lastOfRange = false;
  for (int64_t steps = 0; steps <= limit; ++steps) {
    if (stopped && stopped()) {
      out.result = TDirectAccess::kEndOfData;
      return out;
    }
    const LevelRecordView r = reader.CurrentRecord(level);
    if (!r.Valid()) break;
    const double t = r.Time();
    if (t > end) break;
    if (t >= start) {
      take(0, RoundToDigits(r.Value(0), decimals, true), t);
      if (HasFirstExtra(kind)) take(6, r.Value(6), t);
      if (HasSecondExtra(kind)) take(7, r.Value(7), t);
      any = true;
    }
    if (lastOfRange) break;
    BreakInfo info;
    const int32_t n = reader.Next(level, &info);
    if (n == TDirectAccess::kEndOfData) break;
    if (n == TDirectAccess::kReadError) {
      out.result = TDirectAccess::kReadError;
      out.walkFailed = true;
      return out;
    }
    // The last record of a fragment takes part with its own time; a fragment that ends beyond
    // the range ends the search with it.
    if (n == TDirectAccess::kFragmentEnd && info.FragmentEnd > end) lastOfRange = true;
  }
  out.result = any ? 0 : 1;
  return out;
}

WalkedExtremes WalkChannelExtremes(int32_t channel, int32_t kuz, const std::filesystem::path& folder,
                                   archive::ArchiveFileIo* io, int level, double start, double end,
                                   uint8_t kind, int8_t decimals, const std::function<bool()>& stopped) {
  WalkedExtremes out;
  TDirectAccess reader(channel, 0.0, io);
  if (const int32_t rc = reader.Open(true, kuz, folder.string(), 3, nullptr); rc != 0) {
    out.openFailed = true;
    out.openError = rc;
    out.openErrorFile = reader.OpenErrorFile();
    return out;
  }
  out.found = ComputeRecordedExtremes(reader, level, start, end, kind, decimals, stopped);
  reader.Close(0.0);
  return out;
}

// ---- Window
// -----------------------------------------------------------------------------------------------------

TFSingleStatic::TFSingleStatic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                               QWidget* parent)
    : TFSingleComponent(hostWindow, host, config, channel, parent), source_(StaticSourceOf(hostWindow)) {
  SetAutoScaling(source_.autoScale);
  PCurrentLevel = NewLevelPanel(this);
  ToolBarForChannel()->addWidget(PCurrentLevel);

  // The value table's place at the left of the body, with its border.
  QWidget* body = LeftDockPanel->parentWidget();
  auto* bodyLayout = static_cast<QHBoxLayout*>(body->layout());
  PanelForGrid = new QWidget(body);
  PanelForGrid->setObjectName(QStringLiteral("PanelForGrid"));
  auto* gl = new QVBoxLayout(PanelForGrid);
  gl->setContentsMargins(0, 0, 0, 0);
  PanelForGrid->hide();
  GridBorderSplitter = new QFrame(body);
  GridBorderSplitter->setObjectName(QStringLiteral("GridBorderSplitter"));
  GridBorderSplitter->setFrameShape(QFrame::VLine);
  GridBorderSplitter->hide();
  bodyLayout->insertWidget(0, PanelForGrid);
  bodyLayout->insertWidget(1, GridBorderSplitter);

  // The print button prints with the experiment's start rather than the current time.
  QAction* print = Action(TBPrintGraph);
  print->disconnect(this);
  connect(print, &QAction::triggered, this, [this] { PrintGraph(); });
}

double TFSingleStatic::ExperimentStart() const {
  const double time = source_.experiment.TimeStart;
  return std::floor(source_.experiment.Date) + (time - std::floor(time));
}

void TFSingleStatic::PrintGraph() {
  if (chart_ == nullptr) return;
  const std::string name =
      platform::GetCp1251Field(source_.experiment.ExperimentName, sizeof source_.experiment.ExperimentName);
  chart_->Print(PrintTitle(), QString::fromStdString(name), ExperimentStart(), true);
}

TFSingleStatic::~TFSingleStatic() {
  // A preparation or a view still being read goes on, its result to no one (the runners are joined
  // at the end); the view reader is closed on its runner behind it.
  reading_.reset();
  if (viewing_) ReleaseReader(*viewing_, reader_);
  viewing_.reset();
  // The table reads through the GUI thread's reader: it goes first. A window freed without
  // CloseDataFile writes nothing (its MDI frame may be half gone, so its placement is not known).
  FreeValueTable();
  if (guiReader_) guiReader_->Close(0.0);
}

void TFSingleStatic::CHANNEL_PREPARATION_Processor() {
  if (preparing_) return;
  ChannelConfig& c = *Config();
  DbgPrintf(1, kTagPreparation, "Вход NKan=%d", NKan);
  // 1. The transducer's identity from the record.
  ServiceInfoBytes info{};
  std::copy_n(c.DatchikID + ChannelConfig::kServiceInfoCopyOffset, info.size(), info.begin());
  State().SetServiceInfo(info);
  ComponentScale scale = State().Scales()[0];
  scale.NominalRange = static_cast<float>(info[7]) * 100.0f;
  State().SetScale(0, scale);
  State().SetIdentifierText(c.IdText());
  State().SetIdentified(1);
  for (int i = 0; i < kComponents; ++i)
    State().SetDisplayDecimals(size_t(i), static_cast<int8_t>(c.Sensors[size_t(i)].Decimals));
  ShowTransducerInfo();
  for (QWidget* w : {static_cast<QWidget*>(LTemper), static_cast<QWidget*>(LabelTemperatura),
                     static_cast<QWidget*>(BevelTemperature), static_cast<QWidget*>(LPopravka)})
    w->hide();
  if (auto* label = findChild<QLabel*>(QStringLiteral("LabelPopravka"))) label->hide();
  EnableToolBar(1);

  // 2. Placement and channel state.
  RestorePlacement(this, c);

  // 3. The reader, the events, the levels' first records and the navigator's points are read on
  // the window's runner; the preparation goes on when they come back.
  dataFolder_ = source_.experimentFolder.empty() ? std::filesystem::path()
                                                 : ChannelDataFolder(source_.experimentFolder, NKan);
  preparing_ = true;
  if (!reading_) reading_ = std::make_unique<platform::TRequestRunner>(this, "review-read");
  reading_->Run(
      [channel = NKan, kuz = source_.kuz, folder = dataFolder_,
       io = source_.io](const platform::RequestToken&) {
        return ReadChannelPreparation(channel, kuz, folder, archive::kLevelCount, io);
      },
      [this](ChannelPreparation prepared) { PreparationRead(std::move(prepared)); });
}

void TFSingleStatic::PreparationRead(ChannelPreparation prepared) {
  ChannelConfig& c = *Config();
  if (!prepared.reader) {
    preparing_ = false;
    ShowOpenFailure(NKan, prepared.openErrorFile, prepared.openError);
    DbgPrintf(1, kTagPreparation, "Нет архивных данных NKan=%d", NKan);
    return;
  }
  // What the window keeps of the reader's table, taken before the reader goes to the view runner.
  currentLevel_ = -1;
  steps_ = LevelStepsOf(*prepared.reader);
  table_ = std::make_unique<archive::FragmentTable>(prepared.reader->Table());
  recordingStart_ = table_->Header.StartTime;
  recordingEnd_ = table_->Header.EndTime;
  reader_ = ShareReader(std::move(prepared.reader));
  guiReader_ = std::move(prepared.guiReader);
  if (!viewing_) viewing_ = std::make_unique<platform::TRequestRunner>(this, "review-view");
  // 4. Events.
  AssignChannelEvents(prepared, *this);
  // 5. The decoder-off flag: level 0 that cannot be positioned at its first record.
  c.DecoderOff = prepared.levelZeroUnplaced ? 1 : 0;
  // 7. Chart and navigator.
  GlobalSettings& g = GlobalSettingsRecord();
  g.AxisMaxInt = static_cast<int32_t>(g.AxisMax);
  CreateGraphs();
  CreateNavigatorPanel();
  ArrangeComponents(1);
  SvetitNavigator(prepared.navigatorLevel, prepared.navigator);
  // 8. The first view: its range is set here (the window reads nothing until it is prepared) and
  // its records, with the values at the cursor's first place, are read on the view runner.
  auto view = std::make_shared<FirstView>();
  const double start = chartParams_.StartTime;
  const double span = chartParams_.TimeWindow > 0 ? chartParams_.TimeWindow : 1.0;
  ScrollToTime(start + span / 2, span, true, false);
  SelectLevel();
  PCurrentLevel->setText(QStringLiteral("Level ") + QString::number(currentLevel_));
  const QCPRange shown = chart_->TimeAxis()->range();
  view->cursorTime = FirstCursorTime(*table_, start);
  setCursor(Qt::BusyCursor);
  viewing_->Run(
      [view, reader = reader_, range = RangeOf(shown.lower, shown.upper)](const platform::RequestToken&) {
        view->range = ReadSingleRange(*reader, range);
        view->cursorValues = RecordedValuesAt(*reader, view->cursorTime);
        return view;
      },
      [this, shown](const std::shared_ptr<FirstView>& read) {
        preparing_ = false;
        const QCPRange now = chart_->TimeAxis()->range();
        if (now == shown) {
          lastViewResult_ = ShowRange(read->range, shown.lower, shown.upper);
          if (AutoScaling()) chart_->FitToTimeRange(shown.lower, shown.upper);
        } else {
          SetTimeRangeAll(now.lower, now.upper);  // moved meanwhile: the range it shows now
        }
        FirstViewRead(read);
      });
}

void TFSingleStatic::FirstViewRead(const std::shared_ptr<FirstView>& view) {
  ShowBusy();
  ChannelConfig& c = *Config();
  // 9. The value display.
  CreateValuePanel(c.GridPanel != 0, c.BigValuePanels != 0, c.LeftValuePanels != 0);
  // The cursor starts at the recording's start: its time and the values there, before any click.
  ShowRecordedValues(view->cursorTime, view->cursorValues);
  if (ValuePanel() != nullptr) ValuePanel()->ShowTime(QString::number(view->cursorTime, 'f', 4));
  // 10. Event markers.
  AddEventMarkers();
  // 11. Channel 1 becomes current; ready.
  HostSession().CurrentChannel = 0;
  if (IMainHost* host = Host()) host->IndicatorClicked(1);
  State().SetPrepared(1);
  TellPrepared(HostWindow());
  DbgPrintf(1, kTagPreparation, "Выход NKan=%d", NKan);
}

void TFSingleStatic::AddEventMarkers() {
  for (const SobitieRecord& e : ChannelEvents()) {
    const int32_t kind = GetEventKind(static_cast<uint32_t>(e.TSobitia));
    // A stretch without samples is drawn as the state events are, not as a user's mark.
    const bool solid = kind == 1 || kind == 2 || DataStretchOf(e) != DataStretch::None;
    TFSingleComponent::AddEventMarker(e.TimeSob, e.NSobitia - 1, solid ? 0 : 2, EventColour(e),
                                      e.MarkCaption());
  }
}

void TFSingleStatic::ArrangeComponents(int32_t flag) {
  chartParams_ = StaticChartParams(*Config(), recordingStart_, recordingEnd_, GlobalSettingsRecord().AxisMax);
  chartParams_.AutoScale = AutoScaling() ? 1 : 0;
  chartParams_.LimitLinesVisible = HostSession().AllowableLewelsVisible;
  chartParams_.Decimals = State().DisplayDecimals()[0];
  SetAxisTitles();
  if (chart_ != nullptr) chart_->InitComplexChart(this, flag != 0, &chartParams_, 0);
  if (navigator_ != nullptr) {
    navigator_->InitNavigator(this, &chartParams_);
    navigator_->SelectSeries(0);
  }
}

void TFSingleStatic::SvetitNavigator(int level, const NavigatorPoints& read) {
  if (navigator_ == nullptr || !reader_) return;
  if (PositionDraws(kTagNavigator, read.found, level, 0.0)) {
    const int8_t decimals = State().DisplayDecimals()[0];
    for (const NavigatorPoint& p : read.points) {
      navigator_->AddValue(0, p.time, RoundToDigits(p.values[0], decimals, false));
      // The line breaks after the last record of a fragment.
      if (p.endsFragment) navigator_->AddValue(0, p.time + 0.0001, std::nan(""));
    }
    if (read.walkFailed) ShowNextReadError(this, NKan, dataFolder_, level, 0.0);
  }
  navigator_->ExtendTimeAxis(chartParams_.EndTime);
}

// ---- Drawing
// ---------------------------------------------------------------------------------------------------

void TFSingleStatic::SelectLevel() {
  int level = 0;
  if (Config()->FixingExtremums == 0 && chart_ != nullptr)
    level = ChooseLevel(steps_, chart_->TimeAxis()->range().size());
  if (level != currentLevel_ && valueTable_) valueTable_->ChangeLevel(level);
  currentLevel_ = level;
}

int32_t TFSingleStatic::ChartReflection() {
  if (chart_ == nullptr) return 1;
  const QCPRange r = chart_->TimeAxis()->range();
  return ChartReflection(r.lower, r.upper);
}

int32_t TFSingleStatic::ChartReflection(double left, double right) {
  // Before its first view is asked for (the preparation) the window reads nothing.
  if (chart_ == nullptr || !reader_ || !viewing_) return 1;
  SelectLevel();
  PCurrentLevel->setText(QStringLiteral("Level ") + QString::number(currentLevel_));
  if (preparing_) return 0;  // the first view's reading comes back with the range the chart shows then
  const SingleRange range = RangeOf(left, right);
  if (views_.Ask(range))
    ReadLatestView(*viewing_, reader_, views_, range, ReadSingleRange,
                   [this](const SingleRange& read, const DrawnRange& points) { RangeRead(read, points); });
  ShowBusy();
  return 0;
}

void TFSingleStatic::RangeRead(const SingleRange& range, const DrawnRange& read) {
  ShowBusy();
  lastViewResult_ = ShowRange(read, range.left, range.right);
  if (AutoScaling()) chart_->FitToTimeRange(range.left, range.right);
}

void TFSingleStatic::ShowBusy() {
  if (preparing_ || readingExtremes_ || views_.Busy() || cursors_.Busy())
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

SingleRange TFSingleStatic::RangeOf(double left, double right) const {
  return SingleRange{currentLevel_, left, right, Config()->ExtraQuantity, State().DisplayDecimals()[0]};
}

int32_t TFSingleStatic::ShowRange(const DrawnRange& read, double left, double right) {
  chart_->ClearGraph();
  QCPGraph* s1 = chart_->Extra1Series();
  QCPGraph* s2 = chart_->Extra2Series();
  for (const DrawnPoint& p : read.points) {
    switch (p.series) {
      case kMainSeries:
        if (p.lineBreak)
          chart_->AddBreak();
        else
          chart_->AddMainPoint(p.time, p.value);
        break;
      case kFirstExtraSeries:
        if (p.lineBreak)
          chart_->AddExtra1Break();
        else if (s1 != nullptr)
          s1->addData(p.time, p.value);
        break;
      case kSecondExtraSeries:
        if (p.lineBreak)
          chart_->AddExtra2Break();
        else if (s2 != nullptr)
          s2->addData(p.time, p.value);
        break;
      default:
        break;
    }
  }
  lastDrawnTime_ = read.lastTime;
  if (read.readFailed) ShowNextReadError(this, NKan, dataFolder_, currentLevel_, left);
  chart_->DrawLimitLines(left, right);
  chart_->RequestReplot();
  return read.result;
}

DrawnRange ReadSingleRange(TDirectAccess& reader, const SingleRange& range) {
  DrawnRange out;
  int32_t number = 0;
  bool gap = false;
  out.result = reader.FindRandomTimeInFile(range.level, range.left, number, gap);
  if (PositionDraws(kTagReflection, out.result, range.level, range.left))
    out.result = ReadSinglePoints(reader, range, out);
  return out;
}

namespace {

int32_t ReadSinglePoints(TDirectAccess& reader, const SingleRange& range, DrawnRange& out) {
  const int level = range.level;
  const bool first = HasFirstExtra(range.kind);
  const bool second = HasSecondExtra(range.kind);
  auto add = [&out](int8_t series, double t, float v) { out.points.push_back({series, false, t, v}); };
  auto addBreak = [&out](int8_t series) { out.points.push_back({series, true, 0.0, 0.0f}); };
  auto addExtras = [&](double t, const Sample& s) {
    if (first) add(kFirstExtraSeries, t, s.first);
    if (second) add(kSecondExtraSeries, t, s.second);
  };

  bool firstMark = true;
  int32_t pass = 0;
  Sample previous;
  bool havePrevious = false;
  // At most every record of the level once, whatever the files say.
  const int64_t limit = std::max<int64_t>(reader.RecordsPerLevel(level), 1) + 1;
  Sample s = TakeSample(reader.CurrentRecord(level));
  for (int64_t steps = 0; steps <= limit; ++steps) {
    if (s.time > range.right) {
      if (havePrevious) addExtras(previous.time, previous);
      return 0;
    }
    if (s.time >= range.left) {
      const float value = RoundToDigits(s.main, range.decimals, true);
      add(kMainSeries, s.time, value);
      if (s.time <= out.lastTime)
        DbgPrintf(1, kTagReflection, "--------------------- Vrema=%0.6f OldVrema=%0.6f Value=%0.4f Prohod=%d",
                  s.time, out.lastTime, static_cast<double>(value), pass);
      out.lastTime = s.time;
      ++pass;
      // The further quantities are steps: a point where they change by more than 0.1.
      if (firstMark || !havePrevious) {
        addExtras(s.time, s);
        firstMark = false;
      } else {
        if (first && std::fabs(s.first - previous.first) > 0.1f) add(kFirstExtraSeries, s.time, s.first);
        if (second && std::fabs(s.second - previous.second) > 0.1f) add(kSecondExtraSeries, s.time, s.second);
      }
    }
    previous = s;
    havePrevious = true;

    BreakInfo info;
    int32_t n = reader.Next(level, &info);
    // The record that ends a fragment is drawn at the fragment's end, followed by a gap.
    while (n == TDirectAccess::kFragmentEnd) {
      const Sample last = TakeSample(reader.CurrentRecord(level));
      firstMark = true;
      add(kMainSeries, info.FragmentEnd, RoundToDigits(last.main, range.decimals, true));
      addBreak(kMainSeries);
      addExtras(info.FragmentEnd, last);
      if (first) addBreak(kFirstExtraSeries);
      if (second) addBreak(kSecondExtraSeries);
      if (info.FragmentEnd > range.right) return 1;
      havePrevious = false;  // its further quantities are drawn already
      n = reader.Next(level, &info);
    }
    if (n == TDirectAccess::kEndOfData) {
      if (havePrevious) addExtras(previous.time, previous);
      return 1;
    }
    if (n == TDirectAccess::kReadError) {
      out.readFailed = true;
      return 3;
    }
    s = TakeSample(reader.CurrentRecord(level));
  }
  return 0;
}

}  // namespace

void TFSingleStatic::OnChartZoomed() {
  ChartReflection();
}

// ---- Global extremes
// ------------------------------------------------------------------------------------------

void TFSingleStatic::ShowGlobalExtremums() {
  if (!reader_ || chart_ == nullptr || readingExtremes_) return;
  const int level = std::max(currentLevel_, 0);
  const double start = chartParams_.StartTime;
  readingExtremes_ = true;
  setCursor(Qt::BusyCursor);
  if (!reading_) reading_ = std::make_unique<platform::TRequestRunner>(this, "review-read");
  reading_->Run(
      [channel = NKan, kuz = source_.kuz, folder = dataFolder_, io = source_.io, level, start,
       end = chartParams_.EndTime, kind = Config()->ExtraQuantity,
       decimals = State().DisplayDecimals()[0]](const platform::RequestToken& token) {
        return WalkChannelExtremes(channel, kuz, folder, io, level, start, end, kind, decimals,
                                   [&token] { return token.Cancelled(); });
      },
      [this, level, start](WalkedExtremes read) { ExtremesRead(read, level, start); });
}

void TFSingleStatic::ExtremesRead(const WalkedExtremes& read, int level, double start) {
  readingExtremes_ = false;
  ShowBusy();
  if (read.openFailed) {
    ShowOpenFailure(NKan, read.openErrorFile, read.openError);
    return;
  }
  const RecordedExtremes& found = read.found;
  if (found.result == TDirectAccess::kEndOfData) return;
  if (found.walkFailed) {
    ShowNextReadError(this, NKan, dataFolder_, level, start);
    return;
  }
  if (found.result != 0) {
    // The level could not be positioned (3 or 4): the box, no window.
    const std::string text = archive::NavigationErrorText(found.result, level, start);
    platform::ShowMessage(this, QMessageBox::Warning, QStringLiteral("FindRandomTimeInFile"),
                          QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return;
  }
  ShowExtremumWindow(found.values);
}

// ---- Value display
// ----------------------------------------------------------------------------------------------

void TFSingleStatic::FreeValueTable() {
  if (valueTable_) delete valueTable_.data();
  valueTable_ = nullptr;
}

void TFSingleStatic::CreateValuePanel(bool table, bool big, bool left) {
  if (!table) {
    PanelForGrid->hide();
    GridBorderSplitter->hide();
    TFSingleComponent::CreateValuePanel(false, big, left);
    return;
  }
  LeftDockPanel->hide();
  TopDockPanel->hide();
  PanelForGrid->show();
  if (!guiReader_) return;
  const ValueTableChannel channel = ValueTableChannel::From(*Config(), 0, 0);
  auto* t = new TRValueTable(this, channel, guiReader_.get(), Config()->DecoderType,
                             std::max(currentLevel_, 0), PanelForGrid);
  PanelForGrid->layout()->addWidget(t);
  valueTable_ = t;
  t->SetColumnTitles();
  PanelForGrid->setFixedWidth(t->GetTotalWidth());
  GridBorderSplitter->show();
  t->ShowFromRecord(0);
  t->SetReady(true);
  t->FrameResize();
  t->SetButtonWidths(PanelForGrid->width() - 1);
}

void TFSingleStatic::SetBigValuePanels(bool table, bool big, bool left) {
  FreeValueTable();
  TFSingleComponent::SetBigValuePanels(table, big, left);
}

void TFSingleStatic::SetKursor(double time, bool centre, bool line) {
  TFSingleComponent::SetKursor(time, centre, line);
  if (valueTable_) valueTable_->ControlsPositioning(time);
}

void TFSingleStatic::ShowCursorValues(double time) {
  RememberCursorTime(time);
  TRComplexValue* panel = ValuePanel();
  if (!reader_ || !viewing_ || preparing_ || panel == nullptr) {
    TFSingleComponent::ShowCursorValues(time);
    return;
  }
  // Read on the view runner; the display keeps what it showed until the values come back.
  cursors_.Ask(
      *viewing_, reader_, time,
      [this](double at, const std::optional<RecordedValues>& values) { ShowRecordedValues(at, values); },
      [this] { ShowBusy(); });
  ShowBusy();
}

void TFSingleStatic::ShowRecordedValues(double time, const std::optional<RecordedValues>& recorded) {
  cursors_.Shown(time, recorded);
  RememberCursorTime(time);
  TRComplexValue* panel = ValuePanel();
  if (panel == nullptr) {
    TFSingleComponent::ShowCursorValues(time);
    return;
  }
  if (!recorded) {
    panel->ShowValues(0, 0, 0, true);
    return;
  }
  const uint8_t kind = Config()->ExtraQuantity;
  panel->ShowValues(recorded->values[0], HasFirstExtra(kind) ? recorded->values[6] : 0.0f,
                    HasSecondExtra(kind) ? recorded->values[7] : 0.0f, false);
}

TRValueTable* TFSingleStatic::ValueTable() const {
  return valueTable_.data();
}

double TFSingleStatic::GetExternalCursorTime() {
  return valueTable_ ? valueTable_->ClickedTime() : 0.0;
}

int32_t TFSingleStatic::IsInDataGap(double time) const {
  return table_ && TimeInFragment(*table_, time) ? 1 : 0;
}

// ---- Closing
// -------------------------------------------------------------------------------------------------------

void TFSingleStatic::CloseDataFile() {
  if (readingExtremes_) {
    // The walk's extremes would come to a closed window: it stops between two records.
    reading_->Cancel();
    readingExtremes_ = false;
    unsetCursor();
  }
  if (preparing_) {
    // The preparation would hand its readers to a closed window.
    reading_->Cancel();
    preparing_ = false;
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
  FreeValueTable();  // it reads through the GUI thread's reader
  if (guiReader_) {
    guiReader_->Close(0.0);
    guiReader_.reset();
  }
  table_.reset();
  ChannelConfig& c = *Config();
  StorePlacement(this, c);
  if (chart_ != nullptr && chart_->IsReady()) {
    std::array<uint8_t, 3> visible{};
    chart_->GetSeriesVisible(visible);
    c.LegendSS = visible;
  }
  if (!dataFolder_.empty())
    WriteViewBack(HostWindow(), dataFolder_ / experiment_files::kAdapterParametrs, c, kTagWrite,
                  writebackIo_);
}

WritebackResult TFSingleStatic::WriteArchiveFile() {
  return WriteArchiveViewBytes(dataFolder_ / experiment_files::kAdapterParametrs, *Config(), kTagWrite,
                               writebackIo_);
}

}  // namespace review
