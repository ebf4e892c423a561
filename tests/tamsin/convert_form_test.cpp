// Tamsin's window offscreen on a temporary archive: per-channel and merged conversion, equal to
// Review's export of the same experiment byte for byte; converting twice; progress without
// channel 1; interrupt; a failing write; the settings; the double click; refused experiments.
#include "tamsin/convert_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/sobitie_record.h"
#include "export/conversions.h"
#include "export/ui/form_wait.h"
#include "foundation/dbg_print.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "tests/export/export_support.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/archive_picker.h"

using namespace exporttest;

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("tamsin_test", true));

// Real files; writes can be held until released or made to fail as on a full device.
class TestIo : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    if (forWriting && refuseCreate) return -EACCES;
    if (forWriting) ++creates;
    return real.Open(path, forWriting);
  }
  void Close(int fd) override { real.Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override { return real.ReadAt(fd, b, n, off); }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    {
      std::unique_lock lock(m);
      ++writes;
      cv.wait(lock, [&] { return !hold; });
    }
    if (full) return -ENOSPC;
    return real.WriteAt(fd, b, n, off);
  }
  int64_t Size(int fd) override { return real.Size(fd); }
  void Release() {
    std::lock_guard lock(m);
    hold = false;
    cv.notify_all();
  }
  int Writes() {
    std::lock_guard lock(m);
    return writes;
  }
  int Creates() const { return creates.load(); }
  archive::ArchiveFileIo& real = archive::PosixArchiveFileIo();
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int writes = 0;
  std::atomic<bool> full{false};
  std::atomic<bool> refuseCreate{false};
  std::atomic<int> creates{0};  // files opened for writing
};

// Review's way: an export reader set of its own, the threads, a progress stand-in.
void ReviewExport(const std::filesystem::path& experiment, const ExperimentInfo& info, bool merge,
                  const std::filesystem::path& out) {
  GlobalParametrs g;
  ASSERT_EQ(experiment_files::ReadGlobalParametrs(experiment / "GlobalParametrs", g),
            experiment_files::ReadResult::kOk);
  exporting::ExportReaders readers;
  for (int s = 0; s < g.KolKan; ++s) {
    const auto folder = experiment / ("Adapter" + std::to_string(s + 1));
    ChannelConfig config;
    if (experiment_files::ReadAdapterParametrs(folder / "AdapterParametrs", config) !=
        experiment_files::ReadResult::kOk)
      continue;
    ASSERT_EQ(readers.Open(s, folder, g.KUZ, config), 0);
  }
  FakeWindow window;
  const exporting::ExportContext ctx{info, UserFormatSettings(), nullptr};
  exporting::ExportJob job(&window);
  if (merge) {
    job.Add(std::make_unique<exporting::TCommonConversionThread>(out / "CommonData.txt", &window, readers,
                                                                 g.KolKan, ctx));
  } else {
    for (int s = 0; s < g.KolKan; ++s)
      if (readers.Has(s)) {
        std::filesystem::create_directories(out / ("Adapter" + std::to_string(s + 1)));
        job.Add(std::make_unique<exporting::TChannelConversionThread>(
            out / ("Adapter" + std::to_string(s + 1)) / "Data.txt", s, &window, readers, ctx));
      }
  }
  std::string message;
  ASSERT_EQ(job.Prepare(message), 0) << message;
  job.Start();
  ASSERT_TRUE(testsupport::Eventually([&] { return job.Finished(); }));
  job.Join();
}

class TamsinWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    SetProgramFolderName(archive::kReviewProgramFolderName);
    std::filesystem::create_directories(env.documents() / "Transducer");
    root = env.root() / "Archive";
    std::filesystem::create_directories(root);
    platform::TRegistry reg;
    reg.OpenKey("Software\\Kadren\\Transducer\\Config\\Global", true);
    reg.WriteString("ARXDIR", root.string());
    reg.OpenKey(tamsin::kConverterKey, true);
    reg.WriteBool("FilterCheckedSel", true);
    reg.CloseKey();
    previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return QMessageBox::Ok;
    });
    // The progress window is shown without a loop of its own, through the export session.
    previousHook = TExportSession::SetWindowHook([this](TFormWait& wait) {
      QObject::connect(wait.ProgressBar1(), &QProgressBar::valueChanged,
                       [this](int v) { barMax = std::max(barMax, v); });
      if (onWait) onWait(wait);
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previousBox);
    TExportSession::SetWindowHook(previousHook);
    platform::RegistryHive::SetCurrentUserPath({});
    SetCurrentArchiveFolder({});
  }

  // An experiment of KolKan slots with the given channels (1-based) recorded: records of
  // `count` per channel, channel n at a period of n x 0.001 s.
  std::filesystem::path Record(const std::vector<int>& channels, int count = 50, int32_t kolKan = 3) {
    const double date = Today();
    info.Date = date;
    info.LocalNumber = 1;
    double t = 0;
    archive::TryEncodeTime(10, 4, 5, 250, t);
    info.TimeStart = date + t;
    archive::TryEncodeTime(10, 30, 0, 0, t);
    info.TimeStop = t;
    info.PreciseTime = info.TimeStart;
    archive::SetRelativePath(info, archive::ExperimentRelativePath(date, 1));
    archive::SetExperimentName(info, "Опыт");
    TArchiveContents contents(root.string());
    EXPECT_EQ(contents.AddExperiment(info), 0);
    const auto folder = root / archive::MonthFolderName(date) / archive::DayFolderName(date) /
                        archive::ExperimentFolderName(1);
    std::filesystem::create_directories(folder / "Adapter2");
    GlobalParametrs g;
    g.AxisMax = 60;
    g.KolKan = kolKan;
    g.KUZ = 1;
    const auto gi = SerializeGlobalParametrs(g);
    testsupport::WriteFile(folder / "GlobalParametrs", std::string(gi.begin(), gi.end()));
    for (int n : channels) {
      const auto dir = folder / ("Adapter" + std::to_string(n));
      WriteChannel(dir, n, {{Times(0.0, 0.001 * n, count)}}, 0.001 * n * count, 2,
                   [n](int i, int j) { return Bits(float(n * 100 + i) + 0.25f * float(j)); });
      ChannelConfig c;
      NoSensors(c);
      c.SetIdText("ID" + std::to_string(n));
      Present(c, 0, "Сила", -2);
      Present(c, 1, "", -1);
      const auto image = experiment_files::SerializeAdapterParametrs(c);
      testsupport::WriteFile(dir / "AdapterParametrs", std::string(image.begin(), image.end()));
    }
    return folder;
  }
  static double Today() {
    const QDate d = QDate::currentDate();
    double v = 0;
    archive::TryEncodeDate(d.year(), d.month(), d.day(), v);
    return v;
  }
  // Review's per-channel and merged export of the listed experiment, in a folder of their own.
  std::filesystem::path ReviewBoth(const std::filesystem::path& folder) {
    const auto review = env.root() / "review";
    ReviewExport(folder, listed, false, review);
    ReviewExport(folder, listed, true, review);
    return review;
  }
  // A click on the conversion button, then the GUI thread's turns until the conversion has ended
  // (its completion box answered) or never started.
  static void Convert(tamsin::TFConvert& form) {
    form.BConversion->click();
    EXPECT_TRUE(Settle(form)) << "the conversion did not end";
  }
  static bool Settle(tamsin::TFConvert& form) {
    return testsupport::Eventually([&form] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return !form.Converting();
    });
  }
  void Select(tamsin::TFConvert& form) {
    ASSERT_TRUE(pickersteps::Idle(*form.RArchiveService1));  // the archive listed on its runner
    QTreeWidget* list = form.RArchiveService1->ListView1;
    ASSERT_GT(list->topLevelItemCount(), 0);
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(form.RArchiveService1->GetExperimentInfo(list->topLevelItem(0), listed));
  }

  testsupport::TempEnvironment env;
  std::filesystem::path root;
  ExperimentInfo info, listed;
  std::vector<QString> boxes;
  int barMax = 0;
  std::function<void(TFormWait&)> onWait;
  platform::MessageBoxHandler previousBox;
  TExportSession::WindowHook previousHook;
};

TEST_F(TamsinWindow, PerChannelAndMergedEqualReviewsExportAndConvertAgain) {
  const auto folder = Record({1, 3});
  tamsin::TFConvert form;
  form.show();
  Select(form);
  const auto review = ReviewBoth(folder);
  for (int round = 0; round < 2; ++round) {
    boxes.clear();
    Convert(form);
    EXPECT_EQ(form.LastResult(), 0);
    EXPECT_EQ(boxes, std::vector<QString>{"Преобразование успешно завершено"});
    for (int n : {1, 3}) {
      const std::string name = "Adapter" + std::to_string(n) + "/Data.txt";
      const std::string mine = testsupport::ReadFile(folder / name);
      EXPECT_FALSE(mine.empty());
      EXPECT_EQ(mine, testsupport::ReadFile(review / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "Adapter2" / "Data.txt"));
  }
  form.CBMerging->setChecked(true);
  Convert(form);
  EXPECT_EQ(form.LastResult(), 0);
  EXPECT_FALSE(testsupport::ReadFile(folder / "CommonData.txt").empty());
  EXPECT_EQ(testsupport::ReadFile(folder / "CommonData.txt"),
            testsupport::ReadFile(review / "CommonData.txt"));
}

// A recorded channel without samples (a D31 whose level 0 stayed empty) is left out and named in
// the completion box, per channel and merged; when no channel has a sample nothing is written and
// the box names them all.
TEST_F(TamsinWindow, ChannelsWithoutSamplesAreNamedAndLeftOut) {
  const auto folder = Record({1, 3});
  auto empty = [&folder](int n) {
    const auto dir = folder / ("Adapter" + std::to_string(n));
    std::filesystem::remove_all(dir);
    WriteChannel(dir, n, {{{}, 0}}, 0.0, 1, [](int, int) { return 0u; });
    ChannelConfig c;
    NoSensors(c);
    c.DecoderType = 9;
    Present(c, 0, "Сила", 0);
    const auto image = experiment_files::SerializeAdapterParametrs(c);
    testsupport::WriteFile(dir / "AdapterParametrs", std::string(image.begin(), image.end()));
  };
  empty(2);
  tamsin::TFConvert form;
  form.show();
  Select(form);
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    boxes.clear();
    form.CBMerging->setChecked(merge);
    Convert(form);
    EXPECT_EQ(form.LastResult(), 0);
    EXPECT_EQ(boxes, std::vector<QString>{"Преобразование завершено\r\nКаналы без записанных отсчётов (не "
                                          "экспортированы):\r\nКанал 2, D31 (RS-232)"});
    EXPECT_FALSE(std::filesystem::exists(folder / "Adapter2" / "Data.txt"));
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "Adapter1" / "Data.txt"));
  // Channels 1 and 3 have their columns, channel 2 none.
  const std::string merged = testsupport::ReadFile(folder / "CommonData.txt");
  const std::string title = platform::Utf8ToCp1251("1.Сила");
  const size_t first = merged.find(title);
  ASSERT_NE(first, std::string::npos);
  const size_t second = merged.find(title, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(merged.find(title, second + 1), std::string::npos);

  std::filesystem::remove(folder / "CommonData.txt");
  empty(1);
  empty(3);
  boxes.clear();
  Convert(form);
  EXPECT_NE(form.LastResult(), 0);
  EXPECT_EQ(boxes, std::vector<QString>{"Нет данных для преобразования\r\nНи в одном выбранном канале нет "
                                        "записанных отсчётов:\r\nКанал 1, D31 (RS-232)\r\nКанал 2, D31 "
                                        "(RS-232)\r\nКанал 3, D31 (RS-232)"});
  EXPECT_FALSE(std::filesystem::exists(folder / "CommonData.txt"));
}

// The experiment as the measuring program records it: the recorder's saver with channels 1 and 3
// (two rates, a pause), its catalog entry, GlobalParametrs and channel records.
TEST_F(TamsinWindow, AnExperimentOfTheRecorderConvertsAsReviewExportsIt) {
  GlobalSettings settings;
  settings.AxisMaxInt = 60;
  settings.KolKan = 3;
  settings.IntervObnov = 300;
  settings.KUZ = 1;
  const GlobalParametrs params = MakeGlobalParametrs(settings, 1, false);
  DecoderDifferences differences;
  differences.AveragingFactor = 1;
  differences.BaseSamplePeriod = 0.0002f;
  differences.SamplesPerBlock = 12;
  differences.DecoderKind = 10;
  ChannelConfig c1, c3;
  for (ChannelConfig* c : {&c1, &c3}) {
    NoSensors(*c);
    Present(*c, 0, "Fx", -2);
    Present(*c, 2, "Момент", -3);
    c->Sensors[0].UpperLimit = c->Sensors[2].UpperLimit = 1e6f;
  }
  c3.SetIdText("D35-0003");
  const uint8_t kinds[8] = {1, 1, 1, 1, 1, 1, 2, 2};
  std::string experimentDir;
  {
    TDSaver saver("Запись датчиков", 0, &params, root.string());
    ASSERT_EQ(saver.PrepareDirectory(), 0);
    TDSChannel* r1 = saver.AddChannel(1, 8, kinds, &c1, &differences);
    TDSChannel* r3 = saver.AddChannel(3, 8, kinds, &c3, &differences);
    ASSERT_TRUE(r1 && r3);
    saver.Start(0);
    auto sample = [](double t, float scale) {
      SampleRecord s;
      s.Time = t;
      for (int j = 0; j < 8; ++j) s.SetValue(j, scale * static_cast<float>(std::sin(7.0 * t + j)));
      return s;
    };
    for (int i = 0; i < 3000; ++i) {
      if (i == 1500)
        for (TDSChannel* r : {r1, r3}) r->Break(kEventPause);
      if (i == 2000)
        for (TDSChannel* r : {r1, r3}) r->Recovery();
      if (i >= 1500 && i < 2000) continue;
      r1->SaveToFile(sample(i * 0.0002, 10.0f));
      if (i % 2 == 0) r3->SaveToFile(sample(i * 0.0002, 1000.0f));
    }
    r1->StopZapis({});
    r3->StopZapis({});
    saver.StopZapis();
    experimentDir = saver.ExperimentDirectory();
    saver.CloseChannels();
  }
  tamsin::TFConvert form;
  form.show();
  Select(form);
  const auto review = ReviewBoth(experimentDir);
  Convert(form);
  EXPECT_EQ(form.LastResult(), 0);
  form.CBMerging->setChecked(true);
  Convert(form);
  EXPECT_EQ(form.LastResult(), 0);
  const std::filesystem::path folder = experimentDir;
  for (const std::string name : {"Adapter1/Data.txt", "Adapter3/Data.txt", "CommonData.txt"}) {
    const std::string mine = testsupport::ReadFile(folder / name);
    EXPECT_GT(mine.size(), 1000u) << name;
    EXPECT_EQ(mine, testsupport::ReadFile(review / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "Adapter2" / "Data.txt"));
}

// The bar counts the rows of every recorded channel's thread: full, at their sum, once all ended.
TEST_F(TamsinWindow, ProgressCountsTheRowsOfEveryRecordedChannel) {
  Record({2, 3}, 50);
  tamsin::TFConvert form;
  form.show();
  Select(form);
  Convert(form);
  EXPECT_EQ(form.LastResult(), 0);
  EXPECT_EQ(barMax, 2 * 50);
}

// When the completion box shows, the progress window under it offers nothing to interrupt.
TEST_F(TamsinWindow, AFinishedConversionOffersNoInterrupt) {
  Record({1, 3});
  TestIo io;
  tamsin::TFConvert form;
  form.SetFileIo(&io);
  form.show();
  Select(form);
  for (const bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "merged" : "per channel");
    TFormWait* shown = nullptr;
    io.hold = true;  // the writes wait until the window is up, so the end comes while it shows
    onWait = [&](TFormWait& wait) {
      shown = &wait;
      EXPECT_TRUE(wait.BBInterrupt()->isVisibleTo(&wait));  // while it runs, it can be interrupted
      QTimer::singleShot(100, &form, [&io] { io.Release(); });
    };
    std::vector<bool> interruptOffered;
    auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      interruptOffered.push_back(shown != nullptr && shown->isVisible() &&
                                 shown->BBInterrupt()->isVisible() && shown->BBInterrupt()->isEnabled());
      return QMessageBox::Ok;
    });
    boxes.clear();
    form.CBMerging->setChecked(merged);
    Convert(form);
    platform::SetMessageBoxHandler(previous);
    EXPECT_EQ(form.LastResult(), 0);
    EXPECT_EQ(boxes, std::vector<QString>{"Преобразование успешно завершено"});
    EXPECT_EQ(interruptOffered, std::vector<bool>{false});
  }
  onWait = nullptr;
}

// The conversion is interrupted while its thread waits at a write, and started again at once,
// before that thread has stopped: the new files are made only once it has been joined, so its
// last write and its removal of its ".part" file never reach them.
TEST_F(TamsinWindow, InterruptShowsNoBoxLeavesNoFileAndTheExperimentConvertsAgain) {
  const auto folder = Record({1}, 120000);  // more rows than one write buffer
  TestIo io;
  io.hold = true;
  tamsin::TFConvert form;
  form.SetFileIo(&io);
  form.show();
  Select(form);
  const auto review = ReviewBoth(folder);
  onWait = [&](TFormWait& wait) {
    ASSERT_TRUE(testsupport::Eventually([&] { return io.Writes() > 0; }));
    wait.BBInterrupt()->click();  // its thread still waits at its write
  };
  Convert(form);
  EXPECT_EQ(form.LastResult(), 2);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "Adapter1" / "Data.txt"));
  onWait = nullptr;
  form.BConversion->click();
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return io.Creates() >= 2 || form.Session().Preparing();
  }));
  io.Release();
  ASSERT_TRUE(Settle(form));
  EXPECT_EQ(form.LastResult(), 0);
  const std::string mine = testsupport::ReadFile(folder / "Adapter1" / "Data.txt");
  EXPECT_FALSE(mine.empty());
  EXPECT_TRUE(mine == testsupport::ReadFile(review / "Adapter1" / "Data.txt"))
      << "the file differs from Review's";
  EXPECT_FALSE(std::filesystem::exists(folder / "Adapter1" / "Data.txt.part"));
}

TEST_F(TamsinWindow, AFailingWriteEndsWithoutTheFinalFile) {
  const auto folder = Record({1, 3});
  TestIo io;
  io.full = true;
  tamsin::TFConvert form;
  form.SetFileIo(&io);
  form.show();
  Select(form);
  testing::internal::CaptureStderr();
  Convert(form);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(form.LastResult(), 3);
  EXPECT_NE(err.find("Ошибка завершения операции WriteFile"), std::string::npos);
  EXPECT_EQ(boxes, std::vector<QString>{"Преобразование было прервано"});
  EXPECT_FALSE(std::filesystem::exists(folder / "Adapter1" / "Data.txt"));
  // An output file that cannot be created: its box, nothing started, nothing left behind.
  io.full = false;
  io.refuseCreate = true;
  boxes.clear();
  for (const char* part : {"Adapter1/Data.txt.part", "Adapter3/Data.txt.part"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / part)) << part;  // what the failed write left
    std::filesystem::remove(folder / part);
  }
  Convert(form);
  EXPECT_EQ(form.LastResult(), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].startsWith("Ошибка при открытии файла с данными\r\nФайл: ")) << boxes[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(folder / "Adapter1" / "Data.txt.part"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Adapter3" / "Data.txt.part"));
  // The readers were released each time: the next conversion reads the experiment again.
  io.refuseCreate = false;
  Convert(form);
  EXPECT_EQ(form.LastResult(), 0);
}

TEST_F(TamsinWindow, RefusedExperimentsShowTheirBoxAndWriteNothing) {
  const auto folder = Record({1});
  tamsin::TFConvert form;
  form.show();
  Select(form);
  // A short GlobalParametrs.
  testsupport::WriteFile(folder / "GlobalParametrs", std::string(21, '\0'));
  Convert(form);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].startsWith("Ошибка завершения операции ReadFile в файле")) << boxes[0].toStdString();
  EXPECT_EQ(form.LastResult(), -1);
  // KolKan beyond 8 is bounded: the channels are still converted.
  GlobalParametrs g;
  g.KolKan = 40;
  const auto gi = SerializeGlobalParametrs(g);
  testsupport::WriteFile(folder / "GlobalParametrs", std::string(gi.begin(), gi.end()));
  Convert(form);
  EXPECT_EQ(form.LastResult(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "Adapter1" / "Data.txt"));
  // The experiment folder gone.
  boxes.clear();
  std::filesystem::remove_all(folder);
  Convert(form);
  EXPECT_EQ(boxes, std::vector<QString>{"Не удалось найти указанный каталог архива"});
}

TEST_F(TamsinWindow, ADoubleClickConvertsAndCloses) {
  const auto folder = Record({1});
  tamsin::TFConvert form;
  form.show();
  Select(form);
  emit form.RArchiveService1->ListDoubleClicked();
  EXPECT_TRUE(Settle(form));
  EXPECT_TRUE(std::filesystem::exists(folder / "Adapter1" / "Data.txt"));
  EXPECT_FALSE(form.isVisible());
}

TEST_F(TamsinWindow, TheListHasThePickersColumnsAndThePanelShowsItsWholeTexts) {
  Record({1});
  tamsin::TFConvert form;
  form.show();
  ASSERT_TRUE(pickersteps::Idle(*form.RArchiveService1));
  QTreeWidget* list = form.RArchiveService1->ListView1;
  QStringList captions;
  for (int c = 0; c < TRArchiveService::kColumnCount; ++c) captions << list->headerItem()->text(c);
  EXPECT_EQ(captions, (QStringList{"Date", "#", "Start Time", "End Time", "Experiment name"}));
  EXPECT_TRUE(list->isColumnHidden(TRArchiveService::kPreciseTimeColumn));
  // The check box and the buttons as wide as their texts, inside the window.
  for (QWidget* w : std::initializer_list<QWidget*>{form.CBMerging, form.BConversion, form.BExit}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_GE(w->width(), w->sizeHint().width());
    EXPECT_LE(w->mapTo(&form, QPoint(w->width(), 0)).x(), form.width());
  }
}

TEST_F(TamsinWindow, AnUnreadableStoreIsReportedAndTheDefaultArchiveTaken) {
  std::filesystem::create_directory(env.root() / "dir.reg");
  platform::RegistryHive hive(env.root() / "dir.reg");
  tamsin::TFConvert form(hive);
  EXPECT_EQ(boxes, std::vector<QString>{"Невозможно открыть раздел системного реестра"});
  form.show();  // the archive root is checked on the browser's runner
  ASSERT_TRUE(pickersteps::Idle(*form.RArchiveService1));
  EXPECT_EQ(form.ArchiveRoot(), (env.documents() / "Transducer" / "Archive").string());
  EXPECT_FALSE(form.CBMerging->isChecked());
}

TEST_F(TamsinWindow, SettingsAndTheDefaultArchive) {
  platform::TRegistry reg;
  reg.DeleteKey("Software\\Kadren\\Transducer\\Config\\Global");
  reg.OpenKey(tamsin::kConverterKey, true);
  reg.WriteBool("Merging", true);
  reg.WriteString("ExperimentDateSel", "05.03.2026");
  reg.WriteBool("FilterCheckedSel", false);
  reg.CloseKey();
  {
    tamsin::TFConvert form;
    EXPECT_TRUE(form.CBMerging->isChecked());
    form.show();  // the archive root is checked on the browser's runner, then listed
    ASSERT_TRUE(pickersteps::Idle(*form.RArchiveService1));
    const auto made = env.documents() / "Transducer" / "Archive";
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_EQ(form.ArchiveRoot(), made.string());
    EXPECT_EQ(DateTimeToDateWithDots(form.RArchiveService1->PickerDate()), "05.03.2026");
    form.CBMerging->setChecked(false);
    form.close();
  }
  bool merging = true;
  std::string date;
  ASSERT_TRUE(reg.OpenKeyReadOnly(tamsin::kConverterKey));
  EXPECT_TRUE(reg.ReadBool("Merging", merging));
  EXPECT_FALSE(merging);
  EXPECT_TRUE(reg.ReadString("ExperimentDateSel", date));
  EXPECT_EQ(date, "05.03.2026");
}

}  // namespace
