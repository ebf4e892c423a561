// A recording end to end, as a user makes it: the main window offscreen on a temporary archive
// with two simulated channels (a single-component simulator, type 4, and a six-component one,
// type 14), driven by the keys F4 (and a name), Ctrl+F4 twice and Alt+F2; the
// experiment is read back through the archive reader: two fragments per channel (the pause, then
// the end), level-0 records one sample period apart with no hole inside a fragment, as many as
// the recorder took, the channel events and the catalog entry. Then a fragment of the results
// is saved from the window as an experiment of its own.
//
// The two channels are the live windows (TFSingleDynamic and TFMultiDynamic): their preparation
// as the host runs it, the values reaching their charts and value panels, and the saved fragment
// holding, for each, exactly the points its charts show within the fragment.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "archive/direct_access.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/complex_chart.h"
#include "channels/recording/ds_saver.h"
#include "channels/window/base_channel.h"
#include "channels/window/fragment_save.h"
#include "channels/window/multi_dynamic.h"
#include "channels/window/one_sensor.h"
#include "channels/window/single_dynamic.h"
#include "channels/window/value_complex.h"
#include "channels/window/value_one_sensor.h"
#include "platform/cp1251.h"
#include "qcustomplot.h"
#include "tests/support/qt_environment.h"
#include "tests/support/session_probe.h"
#include "tests/transducer/recording_support.h"

namespace {

using namespace rectest;
using namespace transducer;

::testing::Environment* const kRecordingTrialQt = ::testing::AddGlobalTestEnvironment(
    new testsupport::QtEnvironment("transducer_recording_trial_test", true));

class RecordingTrialTest : public RecordingFixture {
 protected:
  // The indexes of the copy's points a saved fragment keeps: none from a break to its recovery.
  static std::vector<size_t> Kept(const fragmentsave::FragmentCopy& copy,
                                  const std::vector<fragmentsave::BreakEntry>& breaks) {
    std::vector<size_t> kept;
    bool broken = false;
    size_t next = 0;
    for (size_t k = 0; k < copy.times.size(); ++k) {
      for (; next < breaks.size() && breaks[next].time <= copy.times[k]; ++next)
        broken = !breaks[next].recovery;
      if (!broken) kept.push_back(k);
    }
    return kept;
  }
  // The channel record and the decoder differences the recorder wrote beside a channel's data.
  static void ReadChannelFiles(const fs::path& channelDir, ChannelConfig& recorded) {
    ASSERT_EQ(experiment_files::ReadAdapterParametrs(channelDir / "AdapterParametrs", recorded),
              experiment_files::ReadResult::kOk);
    DecoderDifferences differences;
    EXPECT_EQ(experiment_files::ReadAdapterDifferences(channelDir / "AdapterDifferences", differences),
              experiment_files::ReadResult::kOk);
  }
  // Samples the recorder of channel n has taken so far (0 while nothing records).
  static uint64_t Handed(const TMainForm& form, int n) {
    const TDSaver* saver = form.Saver();
    const TDSChannel* ch = saver != nullptr ? saver->Channel(n) : nullptr;
    return ch != nullptr ? ch->Stats().handed : 0;
  }
  // Waits until every channel's recorder has taken `more` samples beyond what it had.
  static void RecordSome(const TMainForm& form, uint64_t more) {
    const uint64_t a = Handed(form, 1), b = Handed(form, 2);
    ASSERT_TRUE(EventuallyPumped([&] { return Handed(form, 1) >= a + more && Handed(form, 2) >= b + more; }));
  }
};

TEST_F(RecordingTrialTest, KeysRecordPauseResumeStopAndTheArchiveReadsItBackWhole) {
  Store(2, "", Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 14));
  TMainForm form(Options());
  Start(form);
  ASSERT_TRUE(EventuallyPumped([&] {
    return form.ChannelWindow(1)->ShownStatusColour() == clLime &&
           form.ChannelWindow(2)->ShownStatusColour() == clLime;
  }));
  form.activateWindow();

  // The host made both windows, then each prepared itself on its first show: the decoder opened,
  // the charts and value panels made, the host's indicator its status control, channel 1 current.
  auto* single = dynamic_cast<TFSingleDynamic*>(form.ChannelWindow(1));
  auto* multi = dynamic_cast<TFMultiDynamic*>(form.ChannelWindow(2));
  ASSERT_NE(single, nullptr);
  ASSERT_NE(multi, nullptr);
  ASSERT_TRUE(
      EventuallyPumped([&] { return single->State().Prepared() != 0 && multi->State().Prepared() != 0; }));
  EXPECT_EQ(form.Session().CurrentChannel, 1);
  ASSERT_NE(single->Chart(), nullptr);
  ASSERT_NE(single->ValuePanel(), nullptr);
  for (int c = 0; c < 6; ++c) ASSERT_NE(multi->Frame(c), nullptr) << c;

  // F4 and a name.
  const std::string name = "Опыт №1";
  AnswerName(name);
  QTest::keyClick(&form, Qt::Key_F4);
  ASSERT_EQ(modalShown, 1);
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_EQ(form.Session().RecordingActive, 1);
  ASSERT_TRUE(form.Measuring);
  RecordSome(form, 2000);
  // Live values reach the charts and the value panels of both windows.
  ASSERT_TRUE(EventuallyPumped([&] {
    if (single->Chart()->Graph()->dataCount() <= 10 || single->ValuePanel()->LValue->text().isEmpty())
      return false;
    for (int c = 0; c < 6; ++c) {
      const TROneSensor* f = multi->Frame(c);
      if (f->Chart()->Graph()->dataCount() <= 10 || f->ValuePanel()->STValue->text().isEmpty()) return false;
    }
    return true;
  })) << "the refresh timers fed the charts and the value panels";
  // Ctrl+F4: pause; the simulators go on for a while; Ctrl+F4: resume.
  QTest::keyClick(&form, Qt::Key_F4, Qt::ControlModifier);
  ASSERT_EQ(form.Session().RecordingPaused, 1);
  const double pausedAt1 = testsupport::DecoderOf(*form.ChannelWindow(1))->CurrentTime.load();
  const double pausedAt2 = testsupport::DecoderOf(*form.ChannelWindow(2))->CurrentTime.load();
  ASSERT_TRUE(EventuallyPumped([&] {
    return testsupport::DecoderOf(*form.ChannelWindow(1))->CurrentTime.load() > pausedAt1 + 0.5 &&
           testsupport::DecoderOf(*form.ChannelWindow(2))->CurrentTime.load() > pausedAt2 + 0.5;
  }));
  QTest::keyClick(&form, Qt::Key_F4, Qt::ControlModifier);
  ASSERT_EQ(form.Session().RecordingPaused, 0);
  RecordSome(form, 2000);
  // Alt+F2: measuring stops, and the recording with it.
  QTest::keyClick(&form, Qt::Key_F2, Qt::AltModifier);
  EXPECT_FALSE(form.Measuring);
  EXPECT_EQ(form.Session().RecordingActive, 0);
  ASSERT_EQ(form.Saver(), nullptr);
  ASSERT_TRUE(StopCameBack(form));
  EXPECT_TRUE(boxes.empty()) << boxes.front();

  // The main window's own lines (a channel's start with "Канал-").
  std::vector<std::string> lines;
  for (const std::string& l : Texts(form))
    if (l.rfind("Канал-", 0) != 0) lines.push_back(l);
  EXPECT_EQ(
      From(lines, "Начало измерений"),
      (std::vector<std::string>{"Начало измерений", "Начало записи в файл", "Запись в файл приостановлена",
                                "Запись в файл продолжена", "Конец измерений", "Конец записи в файл"}));

  const fs::path dir = form.LastExperimentDirectory();
  EXPECT_EQ(CatalogValue(archive(), dir, "ExperimentName"), name);
  EXPECT_NE(testsupport::ReadFile(archive() / "Contents.ini").find(platform::Utf8ToCp1251(name)),
            std::string::npos);
  GlobalParametrs g;
  ASSERT_EQ(experiment_files::ReadGlobalParametrs(dir / "GlobalParametrs", g),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(g.KUZ, 1);
  EXPECT_EQ(g.KolKan, 2);

  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const fs::path channelDir = dir / ("Adapter" + std::to_string(n));
    const RecorderStats stats = form.LastRecordingStats()[static_cast<size_t>(n - 1)];
    EXPECT_EQ(stats.lost, 0u);
    EXPECT_EQ(stats.written, stats.handed)
        << "every queued sample is written (dropped and lost ones are not queued)";

    const std::vector<SobitieRecord> events = StoredEvents(dir, n);
    std::vector<int32_t> types;
    for (const SobitieRecord& e : events) types.push_back(e.TSobitia);
    EXPECT_EQ(types, (std::vector<int32_t>{10, 12, 13, 11}));

    ChannelConfig recorded;
    ASSERT_NO_FATAL_FAILURE(ReadChannelFiles(channelDir, recorded));
    TDirectAccess reader(n, 0);
    ASSERT_EQ(reader.Open(true, g.KUZ, channelDir.string(), 8, nullptr), 0);
    ASSERT_EQ(reader.FragmentCount(), 2u);
    EXPECT_EQ(reader.Table().Fragments[0].BreakKind, 12u);
    EXPECT_EQ(reader.Table().Fragments[1].BreakKind, 0u);

    // Every level-0 record, fragment by fragment: one step apart, no hole. Next gives 5 with the
    // record that ends a fragment, and the kind of the break that ended it.
    ASSERT_EQ(reader.First(0), 0);
    std::vector<std::vector<double>> fragments(1);
    std::vector<uint32_t> kinds;
    fragments[0].push_back(reader.CurrentRecord(0).Time());
    for (bool newFragment = false;;) {
      BreakInfo info;
      const int32_t rc = reader.Next(0, &info);
      if (rc == TDirectAccess::kEndOfData) break;
      ASSERT_TRUE(rc == 0 || rc == TDirectAccess::kFragmentEnd) << rc;
      if (newFragment) fragments.emplace_back();
      fragments.back().push_back(reader.CurrentRecord(0).Time());
      newFragment = rc == TDirectAccess::kFragmentEnd;
      if (newFragment) kinds.push_back(info.BreakKind);
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{12, 0}));
    ASSERT_EQ(fragments.size(), 2u);
    ASSERT_GE(fragments[0].size(), 2u);
    const double step = fragments[0][1] - fragments[0][0];
    EXPECT_GT(step, 0.0);
    EXPECT_NEAR(step, recorded.SamplePeriod, 1e-6) << "one sample per record";
    size_t total = 0;
    for (const auto& f : fragments) {
      for (size_t k = 1; k < f.size(); ++k) ASSERT_NEAR(f[k] - f[k - 1], step, step * 1e-3) << "record " << k;
      total += f.size();
    }
    // The pause lies between the fragments (the simulators ran on 0.5 s; what the reading threads
    // had not yet delivered at the pause and at the resume shifts both ends a little).
    EXPECT_GT(fragments[1].front() - fragments[0].back(), 0.2);
    EXPECT_EQ(total, stats.written) << "every sample the recorder took";
    EXPECT_EQ(static_cast<int64_t>(total), reader.RecordsPerLevel(0));
    reader.Close(0, 0);
  }

  // The results still held in the windows, saved as "Saved: …": factor 1, kinds 2, the marks,
  // and of each window the points its charts show from 0.1 s on.
  fragmentsave::FragmentCopy shown[2];
  std::vector<size_t> kept[2];
  modal = [&](QDialog& d) {
    auto* dialog = dynamic_cast<TFSaveMeasurementDialog*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    dialog->EExperimentName->setText(QStringLiteral("Кусок"));
    dialog->EBeginTime->setText(QStringLiteral("0.1"));
    // What the charts show within the fragment the dialog asks for.
    const double end = dialog->EEndTime->text().toDouble();
    shown[0] = fragmentsave::CopySingle(*single, 0.1, end);
    shown[1] = fragmentsave::CopyMulti(*multi, 0.1, end);
    kept[0] = Kept(shown[0], fragmentsave::FragmentBreakList(single->ChannelEvents()));
    kept[1] = Kept(shown[1], fragmentsave::FragmentBreakList(multi->ChannelEvents()));
    dialog->OKBtnClick();
    EXPECT_TRUE(EventuallyPumped([&] { return dialog->Finished(); }));
    dialog->BExit->click();
    return dialog->result();
  };
  form.ASaveMeasurements->trigger();
  ASSERT_EQ(modalShown, 2);
  for (const std::vector<size_t>& k : kept) ASSERT_GT(k.size(), 10u);
  EXPECT_EQ(shown[1].values.size(), 6u);
  const fs::path saved = form.LastExperimentDirectory();
  ASSERT_NE(saved, dir);
  EXPECT_EQ(CatalogValue(archive(), saved, "ExperimentName"), "Saved: Кусок");
  ASSERT_EQ(experiment_files::ReadGlobalParametrs(saved / "GlobalParametrs", g),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(g.KUZ, 1);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::vector<SobitieRecord> events = StoredEvents(saved, n);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().TSobitia, 27);
    EXPECT_EQ(events.back().TSobitia, 28);
    TDirectAccess reader(n, 0);
    ASSERT_EQ(reader.Open(true, 1, (saved / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(reader.ComponentKind(j), 2) << j;
    // Every point shown within the fragment and outside the pause, in order, with the values of
    // the charts.
    const fragmentsave::FragmentCopy& copy = shown[n - 1];
    const std::vector<size_t>& points = kept[n - 1];
    EXPECT_EQ(reader.RecordsPerLevel(0), static_cast<int64_t>(points.size()));
    EXPECT_EQ(reader.FragmentCount(), 2u) << "the pause splits the fragment";
    ASSERT_EQ(reader.First(0), 0);
    size_t i = 0;
    for (int32_t rc = 0; rc == 0 || rc == TDirectAccess::kFragmentEnd; rc = reader.Next(0, nullptr), ++i) {
      ASSERT_LT(i, points.size());
      const LevelRecordView r = reader.CurrentRecord(0);
      for (size_t j = 0; j < copy.values.size(); ++j)
        ASSERT_EQ(r.Value(uint32_t(j)), copy.values[j][points[i]])
            << "point " << points[i] << " component " << j;
    }
    EXPECT_EQ(i, points.size());
    reader.Close(0, 0);

    // The recorder's files of the saved channel read back.
    ChannelConfig recorded;
    ReadChannelFiles(saved / ("Adapter" + std::to_string(n)), recorded);
  }
  EXPECT_TRUE(form.close());
}

}  // namespace
