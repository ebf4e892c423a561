// Opening an experiment in the review program's main window, offscreen, against a temporary
// registry and archive: the picker is answered by the test, the windows are made by kind, the
// preparation timer ends the opening, and the failures (no folder, no GlobalParametrs) leave no
// window. Experiments recorded by the recorder itself are opened whole into the static windows.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "archive/direct_access.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/panels/indicator.h"
#include "channels/recording/host.h"
#include "channels/window/multi_component.h"
#include "channels/window/one_sensor.h"
#include "channels/window/single_component.h"
#include "channels/window/value_complex.h"
#include "channels/window/value_one_sensor.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"
#include "platform/language_override.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/registry.h"
#include "review/experiment_box.h"
#include "review/main_form.h"
#include "review/multi_static.h"
#include "review/single_static.h"
#include "review/static_common.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/export/export_support.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/archive_picker.h"
#include "tools/opening_stall_scenario.h"
#include "tools/recorded_experiment.h"

namespace {

namespace fs = std::filesystem;

::testing::Environment* const kOpenExperimentQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_open_experiment_test", true));

void WriteBytes(const fs::path& file, std::span<const uint8_t> bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double Date(int y, int m, int d) {
  double out = 0;
  archive::TryEncodeDate(y, m, d, out);
  return out;
}

// A window with nothing to read, ready at its first show: for the hand-made experiments, whose
// channels have records but no recorded samples. It takes its place from its record as the
// static windows do.
template <typename Window>
class ReadyWindow : public Window {
 public:
  using Window::Window;

 protected:
  void CHANNEL_PREPARATION_Processor() override {
    review::RestorePlacement(this, *this->Config());
    this->State().SetPrepared(1);
  }
};

TFBaseChannel* ReadyWindowOfKind(review::ChannelWindowKind kind, QObject* hostWindow, IMainHost* host,
                                 ChannelConfig* config, int32_t channel) {
  if (kind == review::ChannelWindowKind::kMulti)
    return new ReadyWindow<TFMultiComponent>(hostWindow, host, config, channel);
  return new ReadyWindow<TFSingleComponent>(hostWindow, host, config, channel);
}

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The points of a drawn line against the records of the level read back through a reader of its
// own: every record within the shown range is one point of its value (as rounded for display), in
// order, and the recording's pause leaves a break (a NaN point) in the line.
void ExpectDrawnAsRecorded(const fs::path& channelFolder, int level, int component, const QCPGraph* graph,
                           int32_t decimals, const reviewtest::RecordingPlan& plan) {
  ASSERT_GE(level, 0);
  const QCPRange shown = graph->keyAxis()->range();
  TDirectAccess reader(1, 0.0);
  ASSERT_EQ(reader.Open(true, plan.kuz, channelFolder.string(), 3, nullptr), 0);
  std::vector<std::pair<double, float>> records;
  int32_t step = reader.First(level);
  while (step == TDirectAccess::kDone || step == TDirectAccess::kFragmentEnd) {
    const LevelRecordView r = reader.CurrentRecord(level);
    if (r.Time() >= shown.lower && r.Time() <= shown.upper)
      records.emplace_back(r.Time(), r.Value(uint32_t(component)));
    step = reader.Next(level);
  }
  reader.Close(0.0);
  std::vector<QCPGraphData> drawn;
  bool breakInPause = false;
  for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
    if (std::isnan(it->value)) {
      breakInPause = breakInPause || (it->key >= plan.pauseFrom - 0.01 && it->key <= plan.pauseTo);
      continue;
    }
    drawn.push_back(*it);
  }
  EXPECT_TRUE(breakInPause) << channelFolder << " component " << component;
  ASSERT_EQ(drawn.size(), records.size())
      << channelFolder << " component " << component << " level " << level;
  const double tolerance = 0.51 * std::pow(10.0, -std::max(decimals, 0));
  const double period = reader.RecordPeriod(level);
  for (size_t i = 0; i < drawn.size(); ++i) {
    // A fragment's last record is drawn at the fragment's end, within one record of its own time.
    EXPECT_NEAR(drawn[i].key, records[i].first, period + 1e-9) << component << " " << i;
    EXPECT_NEAR(drawn[i].value, records[i].second, tolerance) << component << " " << i;
  }
}

// Both windows of the recorded experiment (channel 1 single, channel 2 six components) drew what
// their channel files hold.
void ExpectWindowsDrawnAsRecorded(const fs::path& experimentFolder, review::TFSingleStatic& single,
                                  review::TFMultiStatic& multi, const reviewtest::RecordingPlan& plan) {
  ASSERT_NE(single.Chart(), nullptr);
  ExpectDrawnAsRecorded(experimentFolder / "Adapter1", single.CurrentLevel(), 0, single.Chart()->Graph(),
                        single.Config()->Sensors[0].Decimals, plan);
  ASSERT_GE(multi.DrawnComponents(), 6);
  for (int p = 0; p < 6; ++p)
    ExpectDrawnAsRecorded(experimentFolder / "Adapter2", multi.CurrentLevel(), p,
                          multi.ComponentChart(p)->Graph(), multi.Config()->Sensors[size_t(p)].Decimals,
                          plan);
}

// The values each window shows at its cursor against the level-0 record there read back through a
// reader of its own (as rounded for display).
void ExpectCursorValuesAsRecorded(const fs::path& experimentFolder, review::TFSingleStatic& single,
                                  review::TFMultiStatic& multi, double time,
                                  const reviewtest::RecordingPlan& plan) {
  auto recordedAt = [&](const char* channel) {
    TDirectAccess reader(1, 0.0);
    EXPECT_EQ(reader.Open(true, plan.kuz, (experimentFolder / channel).string(), 3, nullptr), 0);
    std::optional<review::RecordedValues> values = review::RecordedValuesAt(reader, time);
    reader.Close(0.0);
    return values;
  };
  auto expectShown = [](const QString& text, float recorded, int32_t decimals, const std::string& what) {
    bool number = false;
    const double shown = QString(text).trimmed().replace(',', '.').toDouble(&number);
    ASSERT_TRUE(number) << what << ": " << text.toStdString();
    EXPECT_NEAR(shown, recorded, 0.51 * std::pow(10.0, -std::max(decimals, 0))) << what;
  };
  const std::optional<review::RecordedValues> one = recordedAt("Adapter1");
  ASSERT_TRUE(one.has_value());
  ASSERT_NE(single.ValuePanel(), nullptr);
  expectShown(single.ValuePanel()->LValue->text(), one->values[0], single.Config()->Sensors[0].Decimals,
              "channel 1");
  const std::optional<review::RecordedValues> six = recordedAt("Adapter2");
  ASSERT_TRUE(six.has_value());
  for (int p = 0; p < 6; ++p) {
    ASSERT_NE(multi.Frame(p), nullptr);
    expectShown(multi.Frame(p)->ValuePanel()->STValue->text(), six->values[size_t(p)],
                multi.Config()->Sensors[size_t(p)].Decimals, "channel 2 component " + std::to_string(p + 1));
  }
}

// The real files behind a seam that fails the test for a file opened, read or measured on the GUI
// thread while it is armed (the thread that made it is the GUI thread). Hold holds the reads of
// the other threads until Release.
class GuiThreadReadGuard : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    Check(path);
    const int fd = archive::PosixArchiveFileIo().Open(path, forWriting);
    if (fd >= 0) {
      std::lock_guard lock(mutex_);
      paths_[fd] = path;
    }
    return fd;
  }
  void Close(int fd) override {
    {
      std::lock_guard lock(mutex_);
      paths_.erase(fd);
    }
    archive::PosixArchiveFileIo().Close(fd);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    Check(PathOf(fd));
    if (std::this_thread::get_id() != gui_) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      released_.wait(lock, [this] { return !held_; });
      --waiting_;
    }
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    return archive::PosixArchiveFileIo().WriteAt(fd, buffer, count, offset);
  }
  int64_t Size(int fd) override {
    Check(PathOf(fd));
    return archive::PosixArchiveFileIo().Size(fd);
  }

  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Reads held now.
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  size_t OpenFiles() {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }

  std::atomic<bool> armed{false};
  // Reads made off the GUI thread while armed.
  std::atomic<uint64_t> readsElsewhere{0};

 private:
  std::string PathOf(int fd) {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(fd);
    return it == paths_.end() ? std::to_string(fd) : it->second;
  }
  void Check(const std::string& path) {
    if (!armed.load()) return;
    if (std::this_thread::get_id() == gui_)
      ADD_FAILURE() << "read on the GUI thread: " << path;
    else
      ++readsElsewhere;
  }

  const std::thread::id gui_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int waiting_ = 0;
  std::map<int, std::string> paths_;
};

// The experiment in the folder, read through io.
review::StaticSource SourceThrough(const fs::path& experimentFolder, archive::ArchiveFileIo& io) {
  review::StaticSource source;
  source.experimentFolder = experimentFolder;
  source.io = &io;
  return source;
}

// A window of the kind closed (CloseDataFile) while its preparation is held at the disk: it takes
// nothing of what comes back once the disk goes on (no reader, not prepared), and the reader the
// job opened is closed behind it.
template <typename Window>
void CloseWhileRead(const fs::path& experimentFolder, int32_t channel, GuiThreadReadGuard& io) {
  ChannelConfig config;
  Window window(nullptr, nullptr, &config, channel);
  window.SetSource(SourceThrough(experimentFolder, io));
  io.Hold();
  window.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the window's preparation
  ASSERT_TRUE(window.Preparing());
  ASSERT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }))
      << "the preparation reached the disk";
  window.CloseDataFile();
  EXPECT_FALSE(window.Preparing());
  io.Release();
  EXPECT_TRUE(testsupport::Eventually([&io] { return io.OpenFiles() == 0; }))
      << "the reader was not closed behind the window";
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window.Reader(), nullptr);
  EXPECT_EQ(window.State().Prepared(), 0);
}

// The same for a prepared window whose later range is being read: closed meanwhile, it draws
// nothing of the range and its reader is closed behind it once the disk goes on.
template <typename Window>
void CloseWhileViewRead(const fs::path& experimentFolder, int32_t channel, GuiThreadReadGuard& io) {
  ChannelConfig config;
  Window window(nullptr, nullptr, &config, channel);
  window.SetSource(SourceThrough(experimentFolder, io));
  window.show();
  ASSERT_TRUE(pickersteps::TurnUntil([&window] { return window.State().Prepared() == 1; }));
  auto drawn = [&window] {
    if constexpr (std::is_same_v<Window, review::TFSingleStatic>)
      return window.Chart()->Graph()->data()->size();
    else
      return window.ComponentChart(0)->Graph()->data()->size();
  };
  const int before = drawn();
  ASSERT_GT(before, 0);
  io.Hold();
  if constexpr (std::is_same_v<Window, review::TFSingleStatic>)
    window.SetTimeRangeAll(0.3, 0.9);
  else
    window.SetTimeRange(0.3, 0.9);
  ASSERT_TRUE(window.ReadingView());
  ASSERT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; })) << "the range reached the disk";
  window.CloseDataFile();
  EXPECT_FALSE(window.ReadingView());
  EXPECT_EQ(window.Reader(), nullptr);
  io.Release();
  EXPECT_TRUE(testsupport::Eventually([&io] { return io.OpenFiles() == 0; }))
      << "the reader was not closed behind the window";
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(window.ReadingView());
  EXPECT_EQ(drawn(), before) << "the closed window drew the range";
}

struct HandMadeChannel {
  int32_t channel;
  uint8_t type;
  uint32_t served = 0;
  QRect placement = {};  // the window's saved place (none: never placed)
};

class OpenExperimentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env_.registryFile());
    SetProgramFolderName(archive::kReviewProgramFolderName);
    fs::create_directories(env_.documents() / "Transducer");  // the picker's folder history
    archive_ = env_.root() / "Archive";
    fs::create_directories(archive_);
    auto& hive = platform::RegistryHive::CurrentUser();
    hive.WriteString(platform::kLanguageOverrideKey, ProgramPath(), "RUS");
    hive.WriteString(review::kStoreGlobalKey, "ARXDIR", archive_.string());
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return QMessageBox::Ok;
    });
    platform::SetModalDialogHandler([this](QDialog& d) { return Pick(d); });
  }
  void TearDown() override {
    form_.reset();
    platform::SetMessageBoxHandler(previousBox_);
    platform::SetModalDialogHandler({});
    platform::RegistryHive::SetCurrentUserPath({});
    SetCurrentArchiveFolder({});
  }

  std::string ProgramPath() const { return (env_.root() / "bin" / "Review").string(); }

  review::TMainForm& Make() {
    review::MainFormOptions options;
    options.programPath = ProgramPath();
    form_ = std::make_unique<review::TMainForm>(options);
    if (handMade_) form_->SetWindowCreator(ReadyWindowOfKind);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the window's preparation
    form_->show();  // the channel windows prepare themselves when shown
    boxes_.clear();
    return *form_;
  }

  // The picker: lists pickFolder_ (the archive it started on when empty) and takes the first row;
  // beforeOk_ runs before its OK. It waits for the listing on the posted events alone, as the
  // tests of the opening want no other event to reach the windows meanwhile.
  int Pick(QDialog& d) {
    auto* picker = qobject_cast<TFArchiveFileSelection*>(&d);
    if (picker == nullptr) return QDialog::Rejected;
    const pickersteps::PostedEventsOnly postedOnly;
    picker->show();
    TRArchiveService* service = picker->RArchiveService1;
    if (!pickersteps::Idle(*service)) return QDialog::Rejected;
    if (!pickFolder_.empty()) {
      service->CBArhiveCatalogName->addItem(QString::fromStdString(pickFolder_.string()));
      service->CBArhiveCatalogNameChange(service->CBArhiveCatalogName->count() - 1);
      // every day of that archive
      return pickersteps::PickFirst(*picker, true, {}, beforeOk_);
    }
    return pickersteps::PickFirst(*picker, false, {}, beforeOk_);
  }
  std::function<void()> beforeOk_;

  // A catalog entry with hand-made record files.
  fs::path HandMade(const fs::path& root, int32_t kolKan, std::vector<HandMadeChannel> channels,
                    bool global = true, int32_t number = 1, const std::string& name = "Испытание") {
    ExperimentInfo info;
    const double date = Date(2026, 1, 5);
    info.Date = date;
    info.LocalNumber = number;
    archive::TryEncodeTime(10, 15, 30, 0, info.TimeStart);
    archive::TryEncodeTime(11, 0, 5, 0, info.TimeStop);
    info.TimeStart += date;
    info.TimeStop += date;
    archive::SetRelativePath(info, archive::ExperimentRelativePath(date, number));
    archive::SetExperimentName(info, name);
    fs::create_directories(root);
    TArchiveContents contents(root.string());
    EXPECT_EQ(contents.AddExperiment(info), 0);
    const fs::path folder = archive::ResolveArchivePath(root, archive::ExperimentRelativePath(date, number));
    fs::create_directories(folder);
    if (global) {
      GlobalParametrs g;
      g.AxisMax = 30;
      g.KolKan = kolKan;
      g.KUZ = 4;
      g.AllowableLewelsVisible = 1;
      WriteBytes(folder / "GlobalParametrs", SerializeGlobalParametrs(g));
    }
    for (const HandMadeChannel& c : channels) {
      ChannelConfig config;
      config.DecoderType = c.type;
      config.DecoderOff = 0;
      config.Left = c.placement.left();
      config.Top = c.placement.top();
      config.Width = c.placement.isNull() ? 0 : c.placement.width();
      config.Height = c.placement.isNull() ? 0 : c.placement.height();
      const fs::path adapter = folder / archive::AdapterFolderName(c.channel);
      WriteBytes(adapter / "AdapterParametrs", experiment_files::SerializeAdapterParametrs(config));
      DecoderDifferences d;
      d.AveragingFactor = 25;
      d.DecoderKind = c.served;
      WriteBytes(adapter / "AdapterDifferences", SerializeDecoderDifferences(d));
    }
    return folder;
  }

  bool OpenAndWait(review::TMainForm& form) {
    form.ANewObj->trigger();
    return testsupport::Eventually([&form] {
      QCoreApplication::processEvents();
      return !form.Opening();
    });
  }

  // The main window reading the archive through io, shown, once it has checked its archive.
  std::unique_ptr<review::TMainForm> ShownFormReadingThrough(archive::ArchiveFileIo& io) {
    review::MainFormOptions options;
    options.programPath = ProgramPath();
    auto form = std::make_unique<review::TMainForm>(options);
    form->SetArchiveFileIo(&io);
    QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
    form->show();
    pickersteps::TurnUntil([&] { return form->ArchiveChecked(); });
    return form;
  }

  static reviewtest::RecordingPlan OneSecond() {
    reviewtest::RecordingPlan plan;
    plan.seconds = 1.0;
    return plan;
  }
  // An experiment recorded by the recorder: channel 1 of one component, channel 2 of six.
  reviewtest::RecordedExperiment RecordOfOneAndSixComponents(const reviewtest::RecordingPlan& plan) const {
    const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
    return reviewtest::RecordExperiment(archive_.string(), channels, plan);
  }

  std::vector<int32_t> Slots(const review::TMainForm& form) const {
    std::vector<int32_t> out;
    for (int32_t n = 1; n <= kMaxChannels; ++n)
      if (form.ChannelWindow(n) != nullptr) out.push_back(n);
    return out;
  }

  testsupport::TempEnvironment env_;
  bool handMade_ = true;  // the opened experiments have no samples: windows that read nothing
  fs::path archive_;
  fs::path pickFolder_;
  std::unique_ptr<review::TMainForm> form_;
  std::vector<platform::MessageBoxRequest> boxes_;
  platform::MessageBoxHandler previousBox_;
};

TEST_F(OpenExperimentTest, ChannelsOneAndThreeOfThreeGetWindowsOfTheirKindAndTheWaitEnds) {
  HandMade(archive_, 3, {{1, kTypeRemote, kTypeD38Usb}, {3, kTypeSimulatorD34}}, true, 7,
           "Испытание на стенде");
  review::TMainForm& form = Make();

  form.ANewObj->trigger();
  // The records are read on the window's runner; the windows are made once they come back.
  EXPECT_TRUE(form.Opening());
  ASSERT_TRUE(testsupport::Eventually([&form] {
    QCoreApplication::sendPostedEvents(&form, QEvent::MetaCall);
    return !form.ReadingRecords();
  }));
  // Opening: the windows are in their slots, the client area covered until they are ready.
  EXPECT_TRUE(form.ANewObj->isEnabled());
  EXPECT_EQ(Slots(form), (std::vector<int32_t>{1, 3}));
  EXPECT_NE(qobject_cast<TFMultiComponent*>(form.ChannelWindow(1)), nullptr) << "type 3 serving type 13";
  EXPECT_NE(qobject_cast<TFSingleComponent*>(form.ChannelWindow(3)), nullptr);
  EXPECT_EQ(form.ChannelWindow(1)->Config(), &form.ChannelRecord(1));
  EXPECT_EQ(form.ChannelWindow(1)->State().Differences().DecoderKind, 13u);
  EXPECT_EQ(DecoderParamsTable()[0].AveragingFactor, 25);
  EXPECT_TRUE(form.PCover->isVisibleTo(&form));
  EXPECT_FALSE(form.MView->menuAction()->isEnabled());

  ASSERT_TRUE(testsupport::Eventually([&form] {
    QCoreApplication::processEvents();
    return !form.Opening();
  }));
  EXPECT_GT(form.ReadinessCounter(), 0) << "every window was ready before the tenth tick";
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(form.PCover->isVisibleTo(&form));
  EXPECT_TRUE(form.MView->menuAction()->isEnabled());
  EXPECT_TRUE(form.AConversion->isEnabled());
  EXPECT_EQ(form.CurrentChannel(), 1);
  EXPECT_EQ(form.MdiArea->activeSubWindow(), form.SubWindow(1));
  EXPECT_TRUE(form.Indicator(1)->isVisibleTo(&form));
  EXPECT_FALSE(form.Indicator(2)->isVisibleTo(&form));
  EXPECT_TRUE(form.Indicator(3)->isVisibleTo(&form));

  // The panel and the program-wide values of GlobalParametrs.
  EXPECT_TRUE(form.PReviewPanel->isVisibleTo(&form));
  EXPECT_EQ(form.LNumber->text(), QStringLiteral("7"));
  EXPECT_EQ(form.LName->text(), QStringLiteral("Испытание на стенде"));
  EXPECT_TRUE(form.LName->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(form.LKUZ->text(), QStringLiteral("4"));
  EXPECT_EQ(form.LTimeStart->text().left(5), QStringLiteral("10:15"));
  EXPECT_EQ(form.ChannelCount(), 3);
  EXPECT_EQ(form.AxisMax(), 30.0);
  EXPECT_TRUE(form.MIAllowableLewels->isChecked());
  EXPECT_EQ(form.ExperimentFolder(), archive_ / "JAN-26" / "D05" / "Experiment.007");
  EXPECT_EQ(form.DayFolder(), archive_ / "JAN-26" / "D05");

  // Alt+2: channel 2 has no window.
  form.AKanalExecute(2);
  EXPECT_EQ(form.CurrentChannel(), 1);
}

TEST_F(OpenExperimentTest, TheExperimentOpensBelowTheFolderItWasPickedFrom) {
  HandMade(archive_, 1, {{1, kTypeSimulatorD34}});
  const fs::path other = env_.root() / "Other";
  HandMade(other, 2, {{1, kTypeSimulatorD38}, {2, kTypeSimulatorD34}});
  review::TMainForm& form = Make();
  pickFolder_ = other;
  ASSERT_TRUE(OpenAndWait(form));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form.ExperimentFolder(), other / "JAN-26" / "D05" / "Experiment.001");
  EXPECT_EQ(Slots(form), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(qobject_cast<TFMultiComponent*>(form.ChannelWindow(1)), nullptr);
}

TEST_F(OpenExperimentTest, WithoutGlobalParametrsTheBoxNamesTheFileAndNoWindowRemains) {
  HandMade(archive_, 2, {{1, kTypeSimulatorD34}, {2, kTypeSimulatorD38}});
  const fs::path other = env_.root() / "Other";
  const fs::path broken = HandMade(other, 2, {{1, kTypeSimulatorD34}}, false);
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  ASSERT_EQ(Slots(form), (std::vector<int32_t>{1, 2}));
  QPointer<TFBaseChannel> previous = form.ChannelWindow(1);

  pickFolder_ = other;
  ASSERT_TRUE(OpenAndWait(form));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, QStringLiteral("Подготовка к просмотру"));
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes_[0].text.startsWith(QStringLiteral("Ошибка завершения операции ReadFile в файле ") +
                                        QString::fromStdString((broken / "GlobalParametrs").string()) +
                                        QStringLiteral(". KodOsh=00000002\nТекст=")));
  EXPECT_TRUE(previous.isNull()) << "the previous experiment's windows are freed";
  EXPECT_TRUE(Slots(form).empty());
  EXPECT_TRUE(form.PCover->isVisibleTo(&form));
  EXPECT_FALSE(form.AConversion->isEnabled());
  EXPECT_TRUE(form.ANewObj->isEnabled());
  for (TRIndicator* i : form.RIndicator) EXPECT_FALSE(i->isVisibleTo(&form));
}

TEST_F(OpenExperimentTest, AMissingExperimentFolderIsReportedWithTheMainCaption) {
  const fs::path folder = HandMade(archive_, 1, {{1, kTypeSimulatorD34}});
  fs::remove_all(folder);
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QStringLiteral("Не удалось найти указанный каталог архива"));
  EXPECT_EQ(boxes_[0].title, QStringLiteral("Программа просмотра записей измерений"));
  EXPECT_TRUE(Slots(form).empty());
  EXPECT_TRUE(form.PCover->isVisibleTo(&form));
}

TEST_F(OpenExperimentTest, AWindowThatNeverGetsReadyIsWaitedForTenTicksOnly) {
  HandMade(archive_, 1, {{1, kTypeSimulatorD34}});
  review::TMainForm& form = Make();
  form.SetWindowCreator([](review::ChannelWindowKind, QObject* hostWindow, IMainHost* host,
                           ChannelConfig* config, int32_t channel) {
    return new TFSingleComponent(hostWindow, host, config, channel);  // never sets Prepared
  });
  ASSERT_TRUE(OpenAndWait(form));
  EXPECT_EQ(form.ReadinessCounter(), 0);
  EXPECT_EQ(form.ChannelWindow(1)->State().Prepared(), 0);
  EXPECT_FALSE(form.PCover->isVisibleTo(&form));
}

// A window whose end reads its host's state (the current channel).
class HostReadingWindow : public ReadyWindow<TFSingleComponent> {
 public:
  using ReadyWindow<TFSingleComponent>::ReadyWindow;
  ~HostReadingWindow() override { currentAtEnd = Host()->Session().CurrentChannel; }
  static inline int32_t currentAtEnd = -1;
};

// The channel windows go while their host, the main window, is whole: a window's end that reads
// the host's state finds it. Before, they went with the main window's children after its state
// and its host interface were gone, and such a read was a pure virtual call.
TEST_F(OpenExperimentTest, TheChannelWindowsGoWhileTheirHostIsWhole) {
  HandMade(archive_, 1, {{1, kTypeSimulatorD34}});
  review::TMainForm& form = Make();
  form.SetWindowCreator([](review::ChannelWindowKind, QObject* hostWindow, IMainHost* host,
                           ChannelConfig* config, int32_t channel) -> TFBaseChannel* {
    return new HostReadingWindow(hostWindow, host, config, channel);
  });
  ASSERT_TRUE(OpenAndWait(form));
  ASSERT_NE(qobject_cast<TFSingleComponent*>(form.ChannelWindow(1)), nullptr);
  const int32_t current = form.CurrentChannel();
  HostReadingWindow::currentAtEnd = -1;
  form_.reset();
  EXPECT_EQ(HostReadingWindow::currentAtEnd, current);
}

// No fixed wait stands between the pick and the shown windows: handling the posted events (the
// records read, the windows' preparations and their files read), with no timer ticking meanwhile,
// ends the opening.
TEST_F(OpenExperimentTest, TheOpeningEndsOnceTheWindowsArePreparedWithoutATimerTick) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 1.0;
  reviewtest::RecordExperiment(archive_.string(), channels, plan);
  handMade_ = false;
  review::TMainForm& form = Make();
  ASSERT_TRUE(testsupport::Eventually([&form] {
    QCoreApplication::processEvents();
    return form.isActiveWindow();
  }));
  form.ANewObj->trigger();
  ASSERT_TRUE(form.Opening());
  // The posted events alone: a timer's tick needs the event loop, which never turns here.
  EXPECT_TRUE(testsupport::Eventually([&form] {
    QCoreApplication::sendPostedEvents();
    return !form.Opening();
  }));
  EXPECT_EQ(form.ReadinessCounter(), 10) << "the readiness timer never ticked";
  EXPECT_EQ(form.MdiArea->currentSubWindow(), form.SubWindow(1));
  for (int32_t n : {1, 2}) EXPECT_EQ(form.ChannelWindow(n)->State().Prepared(), 1) << n;
  EXPECT_FALSE(form.PCover->isVisibleTo(&form));
  EXPECT_TRUE(form.AConversion->isEnabled());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(OpenExperimentTest, ARecordedExperimentOfOneAndSixComponentsOpensWithEveryWindowReady) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 1.0;
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(archive_.string(), channels, plan);
  handMade_ = false;
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form.ExperimentFolder(), fs::path(recorded.folder));
  ASSERT_EQ(Slots(form), (std::vector<int32_t>{1, 2}));
  auto* single = qobject_cast<review::TFSingleStatic*>(form.ChannelWindow(1));
  auto* multi = qobject_cast<review::TFMultiStatic*>(form.ChannelWindow(2));
  ASSERT_NE(single, nullptr);
  ASSERT_NE(multi, nullptr);
  for (int32_t n : {1, 2}) EXPECT_EQ(form.ChannelWindow(n)->State().Prepared(), 1) << n;
  EXPECT_EQ(GlobalSettingsRecord().AxisMax, plan.axisMax) << "the first view's width of the experiment";

  // What the windows drew is what the channel files hold, read back on their own, with the pause
  // a break in every line.
  ExpectWindowsDrawnAsRecorded(recorded.folder, *single, *multi, plan);
  EXPECT_GT(form.ReadinessCounter(), 0);
  EXPECT_EQ(form.ChannelCount(), 2);
  EXPECT_EQ(form.ChannelRecord(1).ComponentCount, 1u);
  EXPECT_EQ(form.ChannelRecord(2).ComponentCount, 6u);
  EXPECT_EQ(form.ChannelRecord(2).DecoderType, kTypeSimulatorD38);
  EXPECT_EQ(form.ChannelDifferences(2).DecoderKind, 14u);

  // A cursor set in one window moves to the same time in the other.
  form.Session().SynchroCursorTime = 0.25;
  form.SynchronizeCursors(0);
  ASSERT_NE(multi->Navigator(), nullptr);
  EXPECT_TRUE(multi->Navigator()->CursorVisible());
  EXPECT_DOUBLE_EQ(multi->Navigator()->CursorTime(), 0.25);
  form.Session().SynchroCursorTime = 0.75;
  form.SynchronizeCursors(1);
  ASSERT_NE(single->Navigator(), nullptr);
  EXPECT_DOUBLE_EQ(single->Navigator()->CursorTime(), 0.75);
  EXPECT_DOUBLE_EQ(multi->Navigator()->CursorTime(), 0.25) << "the window the cursor came from stays";

  // The recorded events (start, pause, resume, stop), read as the windows read them.
  const std::vector<SobitieRecord> events =
      review::ReadExperimentEvents(fs::path(recorded.folder) / "Adapter1", [](const std::string&) {});
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1].TSobitia, kEventPause);
}

// A channel that recorded nothing (its level 0 empty, as a decoder that never delivered leaves it)
// is named in one box when the experiment has opened; the channel that has samples is not.
TEST_F(OpenExperimentTest, AChannelWithoutSamplesIsNamedWhenTheExperimentOpens) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD34, 1}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 0.2;
  plan.pauseFrom = plan.pauseTo = 1.0;
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(archive_.string(), channels, plan);
  const fs::path adapter2 = fs::path(recorded.folder) / "Adapter2";
  for (const auto& entry : fs::directory_iterator(adapter2)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Adapter", 0) != 0) fs::remove(entry.path());  // the channel files, not its records
  }
  exporttest::WriteChannel(adapter2, 2, {{{}, 0}}, 0.0, 1, [](int, int) { return 0u; });
  handMade_ = false;
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  ASSERT_EQ(Slots(form), (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes_[0].title, form.windowTitle());
  EXPECT_EQ(boxes_[0].text, QStringLiteral("В эксперименте есть каналы без записанных отсчётов:\nКанал 2, ") +
                                QString::fromUtf8(DecoderTypeName(kTypeSimulatorD34)));
}

// A recording killed as its channels began leaves folders that hold none of their files: each such
// channel is named with the channels without samples (no window is made for it), also when no
// channel of the experiment has a window at all.
TEST_F(OpenExperimentTest, AChannelWithoutFilesIsNamedWhenTheExperimentOpens) {
  struct Case {
    std::vector<int> emptied;  // channels whose folders are emptied
    std::vector<int32_t> windows;
    const char* named;
  };
  const Case cases[] = {
      {{2}, {1}, "Канал 2 (нет файлов канала)"},
      {{1, 2}, {}, "Канал 1 (нет файлов канала)\nКанал 2 (нет файлов канала)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    fs::remove_all(archive_);
    fs::create_directories(archive_);
    boxes_.clear();
    form_.reset();
    const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD34, 1}};
    reviewtest::RecordingPlan plan;
    plan.seconds = 0.2;
    plan.pauseFrom = plan.pauseTo = 1.0;
    const reviewtest::RecordedExperiment recorded =
        reviewtest::RecordExperiment(archive_.string(), channels, plan);
    for (int n : c.emptied) {
      const fs::path folder = fs::path(recorded.folder) / ("Adapter" + std::to_string(n));
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    }
    handMade_ = false;
    review::TMainForm& form = Make();
    ASSERT_TRUE(OpenAndWait(form));
    EXPECT_EQ(Slots(form), c.windows);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes_[0].text, QStringLiteral("В эксперименте есть каналы без записанных отсчётов:\n") +
                                  QString::fromUtf8(c.named));
  }
}

// An experiment listed with no channel at all (a recording that had no channel window recording,
// or one written before the completion removed such experiments): Review says so once the
// experiment is shown, rather than an empty area without a word.
TEST_F(OpenExperimentTest, AnExperimentWithoutChannelsSaysSo) {
  fs::remove_all(archive_);
  fs::create_directories(archive_);
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 0.2;
  plan.pauseFrom = plan.pauseTo = 1.0;
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(archive_.string(), channels, plan);
  fs::remove_all(fs::path(recorded.folder) / "Adapter1");
  handMade_ = false;
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  EXPECT_TRUE(Slots(form).empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes_[0].text, QStringLiteral("В эксперименте нет записанных каналов"));
}

// A disk that stalled longer than the recorder's queue: the samples lost make a gap of the channel
// files, and the recorder writes the pause and resume events that frame it, so Review shows it as
// it shows a pause: listed among the events, and the cursor inside it shows blanks.
TEST_F(OpenExperimentTest, AStretchLostToAStalledDiskIsAGapWithItsEvents) {
  rectest::ControlledIo io;
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}};
  reviewtest::RecordingPlan plan;
  // 5 kHz: the recorder's queue holds 12 s of it, so a stall from 0.5 s to 14 s loses the samples
  // from about 12.5 s until the writer makes room again after 14 s.
  plan.samplePeriod = 0.0002;
  plan.seconds = 20.0;
  plan.pauseFrom = plan.pauseTo = -1;  // no pause of the user's
  plan.io = &io;
  plan.stallFrom = 0.5;
  plan.stallTo = 14.0;
  plan.hold = [&io](bool on) { on ? io.Hold() : io.Release(); };
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(archive_.string(), channels, plan);

  // What the files hold: two fragments, the first ended by the lost stretch.
  TDirectAccess reader(1, 0, 0);
  ASSERT_EQ(reader.Open(true, 1, (fs::path(recorded.folder) / "Adapter1").string(), 0, nullptr), 0);
  ASSERT_GE(reader.Table().Header.FragmentCount, 1u);
  const BreakRecord lost = reader.Table().Fragments[0];
  ASSERT_EQ(lost.BreakKind, 12u);
  const double inside = lost.FragmentEnd + 0.5;

  handMade_ = false;
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  auto* single = qobject_cast<review::TFSingleStatic*>(form.ChannelWindow(1));
  ASSERT_NE(single, nullptr);
  const auto shown = single->ChannelEvents();
  const std::vector<SobitieRecord> events(shown.begin(), shown.end());
  std::vector<int32_t> types;
  for (const SobitieRecord& e : events) types.push_back(e.TSobitia);
  EXPECT_EQ(types, (std::vector<int32_t>{kEventStart, kEventPause, kEventResume, kEventStop}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NEAR(events[1].TimeSob, lost.FragmentEnd, 1e-9) << "the pause at the last sample written";
  EXPECT_GT(events[2].TimeSob, inside) << "the resume at the first sample after the stretch";
  EXPECT_NE(events[2].TextUtf8().find("потеряно"), std::string::npos) << events[2].TextUtf8();

  // The cursor inside the stretch shows blanks, as inside a pause.
  EXPECT_EQ(single->IsInDataGap(inside), 0);
  single->SetKursor(inside, true, true);
  ASSERT_TRUE(pickersteps::TurnUntil([&] { return !single->ReadingCursor() && !single->ReadingView(); }));
  ASSERT_NE(single->ValuePanel(), nullptr);
  ASSERT_NE(single->ValuePanel()->LValue, nullptr);
  EXPECT_TRUE(single->ValuePanel()->LValue->text().trimmed().isEmpty())
      << single->ValuePanel()->LValue->text().toStdString();
}

TEST_F(OpenExperimentTest, OpeningAnotherExperimentWritesBackOnlyTheFirstOnesPlacement) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 0.5;
  plan.pauseFrom = 0.2;
  plan.pauseTo = 0.3;
  const fs::path first = reviewtest::RecordExperiment(archive_.string(), channels, plan).folder;
  const fs::path otherArchive = env_.root() / "Other";
  fs::create_directories(otherArchive);
  reviewtest::RecordExperiment(otherArchive.string(), channels, plan);
  handMade_ = false;
  review::TMainForm& form = Make();
  ASSERT_TRUE(OpenAndWait(form));
  ASSERT_EQ(form.ExperimentFolder(), first);
  ASSERT_EQ(form.ChannelWindow(2)->State().Prepared(), 1);

  std::string before[2];
  for (int n : {1, 2}) before[n - 1] = ReadWhole(first / archive::AdapterFolderName(n) / "AdapterParametrs");
  form.SubWindow(2)->setGeometry(17, 23, 611, 401);

  // The placement the window has when the picker's OK closes it (the picker's wait for its listing
  // lets the window's own posted work run meanwhile).
  QRect placed;
  beforeOk_ = [&] { placed = form.SubWindow(2)->geometry(); };
  pickFolder_ = otherArchive;
  ASSERT_TRUE(OpenAndWait(form));
  beforeOk_ = nullptr;
  EXPECT_TRUE(boxes_.empty());
  EXPECT_NE(form.ExperimentFolder(), first);
  for (int n : {1, 2}) {
    const std::string after = ReadWhole(first / archive::AdapterFolderName(n) / "AdapterParametrs");
    ASSERT_EQ(after.size(), 1843u) << n;
    ASSERT_EQ(before[n - 1].size(), 1843u) << n;
    for (size_t i = 0; i < after.size(); ++i) {
      if (i < review::kViewBytesOffset || i >= review::kViewBytesEnd) {
        ASSERT_EQ(after[i], before[n - 1][i]) << n << " " << i;
      }
    }
  }
  const std::string moved = ReadWhole(first / "Adapter2" / "AdapterParametrs");
  auto at = [&moved](size_t offset) {
    int32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | uint8_t(moved[offset + size_t(b)]);
    return v;
  };
  EXPECT_EQ(at(1666), placed.x());
  EXPECT_EQ(at(1670), placed.y());
  EXPECT_EQ(at(1674), placed.width());
  EXPECT_EQ(at(1678), placed.height());
  EXPECT_EQ(at(1682), 0) << "a normal window";
}

// The picker lists and the picked experiment is read, then a window's level walked for its global
// extremes, then both windows scrolled, then the archive clean-up deletes an experiment, each while the
// archive's file seam holds every read and write for 2 s and the registry's reads and its lock are held as
// long, and the debug log (on, as a user turns it on to send it in) cannot reach its disk either: the GUI
// thread keeps turning (no step stalls it for anything like the hold, and none reads the registry), and
// the opening ends with every window prepared, the extremes window shows, the windows draw their new
// ranges and the experiment is deleted, once the disk goes on.
TEST_F(OpenExperimentTest, AStalledDiskNeverHoldsTheOpeningOrTheExtremes) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 1.0;
  reviewtest::RecordExperiment(archive_.string(), channels, plan);
  stalltest::OpeningScenario::AddExperimentToDelete(archive_.string(), "Удаляемый", Date(2020, 1, 1));
  const uint8_t logFlag = std::exchange(Globals().DebugLogFlag, uint8_t{1});
  stalltest::OpeningScenario scenario(std::chrono::milliseconds(2000));
  {
    review::MainFormOptions options;
    options.programPath = ProgramPath();
    review::TMainForm form(options);  // goes before the scenario's seam
    form.SetArchiveFileIo(&scenario.Io());
    QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
    form.show();
    ASSERT_TRUE(pickersteps::TurnUntil([&] { return form.ArchiveChecked(); }));
    scenario.RunReview(form);
    EXPECT_EQ(Slots(form), (std::vector<int32_t>{1, 2}));
    scenario.RunReviewExtremes<review::TFSingleStatic>(form);
    const uint64_t readsBefore = scenario.Io().ReadsSeen();
    scenario.RunReviewScroll<review::TFSingleStatic, review::TFMultiStatic>(form, 0.9, 0.95);
    EXPECT_GT(scenario.Io().ReadsSeen(), readsBefore) << "the scroll did not read through the held seam";
    scenario.RunReviewCleanUp(form, "Удаляемый");
  }
  ASSERT_EQ(scenario.Steps().size(), 4u);
  for (const stalltest::OpeningStall& step : scenario.Steps()) {
    EXPECT_TRUE(step.whole) << step.step << " did not come back whole";
    EXPECT_FALSE(step.guiRegistryRead) << step.step << ": the registry was read on the GUI thread";
    // A wait on the held disk shows as the GUI thread blocked; its own work and a wait for a core
    // on a loaded machine do not count.
    EXPECT_LT(step.cause.longestBlocked, std::chrono::milliseconds(1000))
        << step.step << ": longest stall " << step.longest.count() << " ms";
  }
  EXPECT_GT(scenario.Io().ReadsSeen(), 0u) << "the opening did not read through the held seam";
  EXPECT_TRUE(scenario.Steps()[0].logHeld) << "the opening logged nothing while the log's disk was held";
  EXPECT_TRUE(scenario.Boxes().empty());
  Globals().DebugLogFlag = logFlag;
}

// From the pick until every window shows its first picture, nothing of the experiment is read on
// the GUI thread: its records, each window's reader, events and navigator, and the first view of
// its charts with the values at the cursor's first place are read on the runners. What the windows
// draw is what the files hold.
TEST_F(OpenExperimentTest, NothingIsReadOnTheGuiThreadUntilTheWindowsShowTheirFirstPicture) {
  const reviewtest::RecordingPlan plan = OneSecond();
  const reviewtest::RecordedExperiment recorded = RecordOfOneAndSixComponents(plan);
  GuiThreadReadGuard io;
  {
    std::unique_ptr<review::TMainForm> form = ShownFormReadingThrough(io);
    ASSERT_TRUE(form->ArchiveChecked());
    boxes_.clear();
    io.armed = true;
    ASSERT_TRUE(OpenAndWait(*form));
    auto* single = qobject_cast<review::TFSingleStatic*>(form->ChannelWindow(1));
    auto* multi = qobject_cast<review::TFMultiStatic*>(form->ChannelWindow(2));
    ASSERT_NE(single, nullptr);
    ASSERT_NE(multi, nullptr);
    for (int32_t n : {1, 2}) EXPECT_EQ(form->ChannelWindow(n)->State().Prepared(), 1) << n;
    io.armed = false;
    EXPECT_GT(io.readsElsewhere.load(), 0u) << "the opening did not read through the seam";
    EXPECT_FALSE(single->Preparing());
    EXPECT_FALSE(multi->Preparing());
    ExpectWindowsDrawnAsRecorded(recorded.folder, *single, *multi, plan);
    form.reset();
    platform::TRequestRunner::JoinRetired();
    QCoreApplication::sendPostedEvents();
  }
  EXPECT_TRUE(boxes_.empty());
}

// Every later view of the charts (a scroll, a zoom, going to a time) and the values at the cursor
// after a click are read on the windows' view runners: nothing of them on the GUI thread, and each
// window draws what the files hold in the range it shows, and shows the values recorded at its
// cursor, once they have come back.
TEST_F(OpenExperimentTest, LaterViewsAreReadOffTheGuiThread) {
  const reviewtest::RecordingPlan plan = OneSecond();
  const reviewtest::RecordedExperiment recorded = RecordOfOneAndSixComponents(plan);
  GuiThreadReadGuard io;
  {
    std::unique_ptr<review::TMainForm> form = ShownFormReadingThrough(io);
    ASSERT_TRUE(form->ArchiveChecked());
    boxes_.clear();
    ASSERT_TRUE(OpenAndWait(*form));
    auto* single = qobject_cast<review::TFSingleStatic*>(form->ChannelWindow(1));
    auto* multi = qobject_cast<review::TFMultiStatic*>(form->ChannelWindow(2));
    ASSERT_NE(single, nullptr);
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(single->State().Prepared(), 1);
    ASSERT_EQ(multi->State().Prepared(), 1);
    // Each range holds the recording's pause, which the drawn lines break in.
    const struct {
      const char* what;
      std::function<void()> move;
    } moves[] = {
        {"a scroll",
         [&] {
           single->SetTimeRangeAll(0.3, 0.9);
           multi->SetTimeRange(0.3, 0.9);
         }},
        {"a zoom",
         [&] {
           single->Chart()->TimeAxis()->setRange(0.35, 0.65);
           single->OnChartZoomed();
           multi->SetTimeRange(0.35, 0.65);
         }},
        {"going to a time",
         [&] {
           single->ScrollToTime(0.5, 0.8, true, false);
           multi->SetTimeRange(0.1, 0.9);
         }},
    };
    for (const auto& m : moves) {
      SCOPED_TRACE(m.what);
      const uint64_t before = io.readsElsewhere.load();
      io.armed = true;
      m.move();
      ASSERT_TRUE(pickersteps::TurnUntil([&] { return !single->ReadingView() && !multi->ReadingView(); }));
      io.armed = false;
      EXPECT_GT(io.readsElsewhere.load(), before) << "the view was not read through the seam";
      ExpectWindowsDrawnAsRecorded(recorded.folder, *single, *multi, plan);
    }
    // A click on the charts: the values at the cursor are read on the view runners too.
    for (const double clicked : {0.85, 0.25}) {
      SCOPED_TRACE(clicked);
      io.armed = true;
      single->SetKursor(clicked, false, true);
      multi->SetKursor(clicked, false, true);
      ASSERT_TRUE(
          pickersteps::TurnUntil([&] { return !single->ReadingCursor() && !multi->ReadingCursor(); }));
      io.armed = false;
      ExpectCursorValuesAsRecorded(recorded.folder, *single, *multi, clicked, plan);
    }
    form.reset();
    platform::TRequestRunner::JoinRetired();
    QCoreApplication::sendPostedEvents();
  }
  EXPECT_TRUE(boxes_.empty());
}

// Windows that go while their file work is held at the disk: the main window during the reading of
// the records, a channel window during its preparation. Each goes at once; nothing of the work
// reaches it afterwards, and the work ends behind it once the disk goes on.
TEST_F(OpenExperimentTest, AWindowGoesAtOnceWhileItsFilesAreRead) {
  const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}};
  reviewtest::RecordingPlan plan;
  plan.seconds = 1.0;
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(archive_.string(), channels, plan);
  recordingio::ControlledIo io;
  {
    // The main window while its records are read (held once the picker has listed).
    beforeOk_ = [&io] { io.HoldReads(); };
    review::MainFormOptions options;
    options.programPath = ProgramPath();
    auto form = std::make_unique<review::TMainForm>(options);
    form->SetArchiveFileIo(&io);
    QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
    form->show();
    ASSERT_TRUE(pickersteps::TurnUntil([&] { return form->ArchiveChecked(); }));
    form->ANewObj->trigger();
    beforeOk_ = nullptr;
    // The picker's listing has read already: wait for a read held at the disk, the opening's.
    ASSERT_TRUE(testsupport::Eventually([&] { return io.Waiting() > 0; })) << "the reading reached the disk";
    EXPECT_TRUE(form->ReadingRecords());
    const auto before = std::chrono::steady_clock::now();
    form.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_GE(platform::TRequestRunner::RetiredCount(), 1u) << "the reading was not handed over";
    io.ReleaseReads();
    platform::TRequestRunner::JoinRetired();
    QCoreApplication::sendPostedEvents();
  }
  {
    // A channel window while its preparation is read.
    io.HoldReads();
    const uint64_t seen = io.ReadsSeen();
    ChannelConfig config;
    auto window = std::make_unique<review::TFSingleStatic>(nullptr, nullptr, &config, 1);
    review::StaticSource source;
    source.experimentFolder = recorded.folder;
    source.io = &io;
    window->SetSource(source);
    window->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the window's preparation
    ASSERT_TRUE(window->Preparing());
    ASSERT_TRUE(testsupport::Eventually([&] { return io.ReadsSeen() > seen; }));
    const auto before = std::chrono::steady_clock::now();
    window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    io.ReleaseReads();
    platform::TRequestRunner::JoinRetired();
    QCoreApplication::sendPostedEvents();
  }
  EXPECT_TRUE(boxes_.empty());
}

// A window closed while its files are read on its runner, of either kind (CloseWhileRead).
TEST_F(OpenExperimentTest, AWindowClosedWhileItsFilesAreReadTakesNothingOfThem) {
  const reviewtest::RecordingPlan plan = OneSecond();
  const reviewtest::RecordedExperiment recorded = RecordOfOneAndSixComponents(plan);
  GuiThreadReadGuard io;
  {
    SCOPED_TRACE("single-component");
    CloseWhileRead<review::TFSingleStatic>(recorded.folder, 1, io);
  }
  {
    SCOPED_TRACE("multi-component");
    CloseWhileRead<review::TFMultiStatic>(recorded.folder, 2, io);
  }
  {
    SCOPED_TRACE("single-component, a later range");
    CloseWhileViewRead<review::TFSingleStatic>(recorded.folder, 1, io);
  }
  {
    SCOPED_TRACE("multi-component, a later range");
    CloseWhileViewRead<review::TFMultiStatic>(recorded.folder, 2, io);
  }
  platform::TRequestRunner::JoinRetired();
  EXPECT_TRUE(boxes_.empty());
}

// Windows placed in a large main window (one tall at the right of its area, one at its bottom
// right, side by side) open in a small one scaled down together: each inside the area, side by
// side still, no window over another's title bar whichever is in front. Fitted one by one, the
// second was pushed left over the first.
TEST_F(OpenExperimentTest, ALayoutFromALargerWindowKeepsEveryTitleInSight) {
  HandMade(archive_, 2,
           {{1, kTypeSimulatorD34, 0, QRect(300, 0, 520, 700)},
            {2, kTypeSimulatorD34, 0, QRect(820, 280, 480, 420)}});
  review::TMainForm& form = Make();
  form.setGeometry(20, 40, 1000, 700);
  QCoreApplication::processEvents();
  ASSERT_TRUE(OpenAndWait(form));
  const QRect area(QPoint(0, 0), form.findChild<QMdiArea*>()->viewport()->size());
  ASSERT_LT(area.width(), 1300);
  QMdiSubWindow* frames[2] = {form.SubWindow(1), form.SubWindow(2)};
  ASSERT_TRUE(frames[0] != nullptr && frames[1] != nullptr);
  for (QMdiSubWindow* f : frames) EXPECT_TRUE(area.contains(f->geometry())) << f->windowTitle().toStdString();
  EXPECT_LE(frames[0]->geometry().right(), frames[1]->geometry().left()) << "side by side";
  for (int a = 0; a < 2; ++a) {
    const QRect other = frames[1 - a]->geometry();
    const int title = frames[a]->widget()->y();
    EXPECT_FALSE(other.intersects(QRect(frames[a]->geometry().topLeft(), QSize(frames[a]->width(), title))))
        << "channel " << 2 - a << " over the title of channel " << a + 1;
  }
}

// A layout saved with windows over one another's charts (the second window left on the first, a
// third over both) opens refitted: no window lies over another's content (it was restored as it
// was saved, since it overlapped already).
TEST_F(OpenExperimentTest, ASavedLayoutOfWindowsOverOneAnotherOpensRefitted) {
  const std::vector<QRect> saved = {QRect(10, 10, 560, 420), QRect(10, 10, 560, 420),
                                    QRect(200, 150, 560, 420)};
  std::vector<HandMadeChannel> channels;
  for (size_t i = 0; i < saved.size(); ++i)
    channels.push_back({int32_t(i + 1), kTypeSimulatorD34, 0, saved[i]});
  HandMade(archive_, int32_t(saved.size()), channels);
  review::TMainForm& form = Make();
  form.setGeometry(20, 40, 1000, 720);
  QCoreApplication::processEvents();
  ASSERT_TRUE(OpenAndWait(form));
  std::vector<QMdiSubWindow*> frames;
  for (int32_t n = 1; n <= int32_t(saved.size()); ++n) frames.push_back(form.SubWindow(n));
  for (QMdiSubWindow* f : frames) ASSERT_NE(f, nullptr);
  const int title = frames[0]->widget()->y();
  ASSERT_GT(title, 0);
  for (size_t a = 0; a < frames.size(); ++a)
    for (size_t b = a + 1; b < frames.size(); ++b) {
      const QRect over = frames[a]->geometry().adjusted(0, title, 0, 0).intersected(frames[b]->geometry());
      EXPECT_FALSE(over.width() > 2 && over.height() > 2)
          << "channel " << b + 1 << " over the content of channel " << a + 1 << ": " << over.width() << "x"
          << over.height();
    }
}

// Two windows saved side by side in a wider main window open in one whose area cannot hold both at
// the size their charts are read at: they take the start arrangement (the area scrolls to them)
// rather than share the width short of it. Shared, each plot was short of the width the windows
// lay a chart out to, by its share of what the two windows' needs exceeded the area by.
TEST_F(OpenExperimentTest, WindowsSavedSideBySideInAWiderAreaKeepTheirPlotsReadable) {
  HandMade(
      archive_, 2,
      {{1, kTypeSimulatorD34, 0, QRect(0, 0, 640, 600)}, {2, kTypeSimulatorD34, 0, QRect(640, 0, 640, 600)}});
  review::TMainForm& form = Make();
  form.setGeometry(20, 40, 640, 700);
  QCoreApplication::processEvents();
  ASSERT_TRUE(OpenAndWait(form));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const QSize area = form.findChild<QMdiArea*>()->viewport()->size();
  for (int32_t n : {1, 2}) {
    QMdiSubWindow* frame = form.SubWindow(n);
    ASSERT_NE(frame, nullptr);
    const auto* w = qobject_cast<const TFBaseChannel*>(frame->widget());
    ASSERT_NE(w, nullptr);
    ASSERT_GT(2 * (w->ReadableWidth() + frame->width() - w->width()), area.width())
        << "the two cannot be read side by side";
    EXPECT_GE(w->width(), w->ReadableWidth()) << "channel " << n;
    for (QCustomPlot* plot : frame->findChildren<QCustomPlot*>()) {
      if (!plot->isVisibleTo(frame) || plot->property("axisStrip").toBool()) continue;
      plot->replot();
      EXPECT_GE(plot->axisRect()->width(), kReadablePlotWidth) << "channel " << n;
    }
  }
}

TEST_F(OpenExperimentTest, ReadArchiveFileShowsTheErrorOfAFileThatCannotBeRead) {
  const fs::path missing = env_.root() / "AdapterEvents";
  uint8_t buffer[16] = {};
  size_t read = 99;
  EXPECT_EQ(review::ReadArchiveFile(nullptr, missing, buffer, sizeof buffer, &read), ENOENT);
  EXPECT_EQ(read, 0u);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].title, QStringLiteral("Подготовка к просмотру"));
  EXPECT_EQ(boxes_[0].text, QString::fromStdString(review::ReadFailureText(missing, ENOENT)));

  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  WriteBytes(missing, bytes);
  EXPECT_EQ(review::ReadArchiveFile(nullptr, missing, buffer, sizeof buffer, &read), 0)
      << "a short file is no error";
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(buffer[4], 5);
  EXPECT_EQ(boxes_.size(), 1u);
}

}  // namespace
