// Quillon's main window offscreen on a temporary registry, HOME and archive: settings, loading,
// the display level, plotting, the cursor, the value table, the extrema dialog, saving the page
// and the text export.
#include "quillon/main_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "archive/ui/archive_service.h"
#include "channels/charts/chart_marks.h"
#include "channels/window_messages.h"
#include "export/ui/form_wait.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/registry.h"
#include "quillon/extrema_dialog.h"
#include "quillon/universal_chart.h"
#include "quillon/value_table.h"
#include "tests/quillon/quillon_support.h"
#include "tests/support/chart_owner_stub.h"
#include "tests/support/eventually.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/opening_stall_scenario.h"

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("quillon_main_form_test", true));

using quillon::TMainForm;
using quillontest::Channel;
using quillontest::Times;

// Backslash-separated, as WriteExperiment takes it. On disk it becomes nested folders: the damage
// tests below reach the same experiment as root_ / "JAN-26" / "D05" / "Experiment.001", so a
// change here must be made there too.
constexpr char kRelative[] = "JAN-26\\D05\\Experiment.001";

// Gives each test a registry file and an archive folder under env_'s temporary root. Message boxes
// are answered with Ok and their texts gathered in boxes_, so a test can count them and nothing
// waits for a user. Loading and plotting are started by the form and finished on its runner, hence
// the helpers that pair each start with a wait.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hive is redirected before the first TRegistry is opened; in the other order ARXDIR would
    // be written to the registry file in use until then.
    platform::RegistryHive::SetCurrentUserPath(env_.registryFile());
    root_ = env_.root() / "Archive";
    std::filesystem::create_directories(root_);
    platform::TRegistry reg;
    reg.OpenKey(quillon::kGlobalKey, true);
    reg.WriteString("ARXDIR", root_.string());
    reg.CloseKey();
    // The handler captures this, so it must be taken out again before the fixture goes; TearDown
    // does that with previous_.
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(r.text.toStdString());
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler(previous_);
    // Emptied for every test, though only some set it: those handlers capture locals of the test
    // body, which are gone by now.
    platform::SetModalDialogHandler({});
    platform::RegistryHive::SetCurrentUserPath({});
  }
  // Delivers what is already posted to this one object, without turning the whole event loop. Used
  // where a click or a dialog posts its effect to the form instead of applying it at once.
  void Drain(QObject* o) { QCoreApplication::sendPostedEvents(o); }
  // The GUI thread turns until the window's loading or graph build on its runner has come back.
  static bool Settle(TMainForm& form) {
    // Events are processed in slices of at most 5 ms, so Busy() is asked again soon after the
    // result arrives. The result itself comes in as an event, so a plain sleep here would wait in
    // vain.
    return testsupport::Eventually([&form] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return !form.Busy();
    });
  }
  // Loads the experiment and waits for it: whether it loaded (false: it stopped with a box).
  static bool Load(TMainForm& form, const ExperimentInfo& info) {
    // LoadExperiment returns while the work is still running, so LoadedOk() is read after Settle;
    // before that it would not yet speak of this experiment.
    form.LoadExperiment(info);
    EXPECT_TRUE(Settle(form)) << "the loading did not come back";
    return form.LoadedOk();
  }
  // The plot button, then the wait for the graph.
  static void Plot(TMainForm& form) {
    form.BGraphReflectionClick();
    EXPECT_TRUE(Settle(form)) << "the graph did not come back";
  }
  // Slot 0 "F" rises 0..9 and falls back; slot 2 "M" follows it; records 0.01 s apart.
  ExperimentInfo Loop(uint8_t type = 10) {
    // 19 records, i = 0..18, at 1.00 to 1.18 s. F is i up to 9 and 18 - i after it, so i = 10
    // gives 8 and i = 18 gives 0. M is 2F on the way out and 2F + 1 on the way back: 18 at the
    // top, 17 at i = 10, 1 at the end. The two branches therefore differ, and M has a single
    // maximum and a single minimum.
    return quillontest::WriteExperiment(
        root_, kRelative, {Channel(type, {{0, "F"}, {2, "M"}}, Times(1.0, 0.01, 19), [](int i, int slot) {
          const float x = float(i <= 9 ? i : 18 - i);
          return slot == 0 ? x : (slot == 2 ? 2 * x + (i > 9 ? 1.0f : 0.0f) : 0.0f);
        })});
  }

  testsupport::TempEnvironment env_;
  std::filesystem::path root_;
  std::vector<std::string> boxes_;
  platform::MessageBoxHandler previous_;
};

// A last component "System" in any letter case, with or without a slash after it, is cut off; any
// other folder gets a closing slash. "/opt/systems" is there because a comparison by prefix would
// wrongly cut it.
TEST(QuillonPaths, DefaultSourcePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/transducer/System", "/opt/transducer/"},
      {"/opt/transducer/SYSTEM/", "/opt/transducer/"},
      {"/opt/transducer/sYsTeM", "/opt/transducer/"},
      {"/opt/transducer/bin", "/opt/transducer/bin/"},
      {"/opt/systems", "/opt/systems/"},
  };
  for (const auto& [folder, expected] : cases)
    EXPECT_EQ(quillon::DefaultSourcePath(folder), expected) << folder;
}

// Seeds the registry, lets a form read it, saves from a maximised window and reads the values
// back. The restored size is checked before the window is maximised, since geometry() would change
// with the state.
TEST_F(MainFormTest, SettingsAreReadAndWrittenMaximisedKeepsThePlacement) {
  {
    // The block ends this TRegistry before the form is made, so the form reads finished settings
    // through a registry object of its own.
    platform::TRegistry reg;
    reg.OpenKey(quillon::kBaseKey, true);
    reg.WriteString("SourcePath", "/opt/q/");
    reg.OpenKey(quillon::kSettingsKey, true);
    reg.WriteInteger("WindowState", 0);
    reg.WriteInteger("Left", 11);
    reg.WriteInteger("Top", 42);  // a placement inside the offscreen test screen (800x600), frame included
    reg.WriteInteger("Width", 700);
    reg.WriteInteger("Height", 480);
    reg.WriteString("ExperimentDateSel", "05.03.2024");
    reg.WriteBool("FilterCheckedSel", true);
  }
  {
    TMainForm form;
    EXPECT_EQ(form.ProgramFolder(), "/opt/q/");
    EXPECT_EQ(form.ArchiveRoot(), root_.string());
    EXPECT_EQ(form.geometry(), QRect(11, 42, 700, 480));
    EXPECT_EQ(DateTimeToDateWithDots(form.RememberedDate()), "05.03.2024");
    EXPECT_TRUE(form.FullListFlag());
    form.setWindowState(Qt::WindowMaximized);
    form.SaveSettings();
  }
  platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(quillon::kSettingsKey));
  int32_t state = 0, left = 0;
  EXPECT_TRUE(reg.ReadInteger("WindowState", state));
  // 0 was seeded, so 2 can come only from SaveSettings; Left still holds the seeded 11.
  EXPECT_EQ(state, 2);
  EXPECT_TRUE(reg.ReadInteger("Left", left));
  EXPECT_EQ(left, 11) << "a maximised window writes WindowState only";
  EXPECT_TRUE(boxes_.empty());
}

// The close's settings while another program holds the registry's lock (a write waits up to 10 s
// for it): the close returns at once and the settings reach the file when the lock frees.
TEST_F(MainFormTest, TheSettingsNeverWaitForAnotherProgramsLock) {
  // Taken before the form is made, so its whole life passes under the foreign lock. Without the
  // check that follows, a lock that was not obtained would let the test pass without testing
  // anything.
  testsupport::ForeignLock lock(env_.registryFile());
  ASSERT_TRUE(lock.Locked());
  {
    TMainForm form;
    form.show();
    form.setWindowState(Qt::WindowMaximized);
    const auto before = std::chrono::steady_clock::now();
    form.close();
    // One second is far below the 10 s a blocked write may take, yet leaves a loaded machine room
    // for an ordinary close.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "the close waited for the lock";
  }
  // The raw file is searched, not the hive in memory, which may already hold the new value while
  // it waits to be written.
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()).find("WindowState"), std::string::npos)
      << "written while another program held the lock";
  lock.Release();
  // Asks for the pending write now that the lock is free, so the check below need not wait for it
  // to happen by itself.
  platform::RegistryHive::CurrentUser().Flush();
  // A second hive on the same file, so that the value is looked up apart from the process-wide
  // hive that wrote it.
  platform::RegistryHive other(env_.registryFile());
  uint32_t state = 0;
  EXPECT_EQ(other.ReadDword(quillon::kSettingsKey, "WindowState", state), platform::RegStatus::Ok);
  EXPECT_EQ(state, 2u);
  EXPECT_TRUE(boxes_.empty());
}

// Removes the base key and checks what the form falls back to: an empty program folder, a zero
// date and, once shown, an archive folder under the documents that it creates itself.
TEST_F(MainFormTest, WithoutKeysTheDefaultsAreTaken) {
  platform::TRegistry reg;
  reg.DeleteKey(quillon::kBaseKey);
  TMainForm form;
  EXPECT_EQ(form.ProgramFolder(), "") << "no base key: no program folder";
  EXPECT_EQ(form.RememberedDate(), 0) << "no Quillon key: the browser opens on the latest date";
  form.show();  // the archive root is checked on the browser's runner, then listed
  // The check of the archive root runs in the background and ends in the box, so boxes_ and
  // ArchiveRoot() mean something only after the browser is idle.
  ASSERT_TRUE(pickersteps::Idle(*form.RArchiveService1));
  ASSERT_EQ(boxes_.size(), 1u);
  // rfind with position 0 tests the beginning of the text alone; what follows the colon is left
  // open. The same idiom is used for the other boxes below.
  EXPECT_EQ(boxes_[0].rfind("Не найден архивный каталог:", 0), 0u);
  const std::filesystem::path fallback = env_.documents() / "Transducer" / "Archive";
  EXPECT_EQ(form.ArchiveRoot(), fallback.string());
  EXPECT_TRUE(std::filesystem::is_directory(fallback));
}

// The sensor combos list the present sensors in slot order, so an entry's index is not its slot.
// The X combo has the time in front, which shifts its sensors by one: for type 19 slot 4 is entry
// 1 of Y but entry 2 of X.
TEST_F(MainFormTest, ComboEntriesMapToTheirSlotsForEveryType) {
  struct Case {
    uint8_t type;
    std::vector<int> slotList;
  };
  const std::vector<Case> cases = {
      {1, {0, 6, 7}}, {13, {0, 1, 3}}, {14, {0, 2, 5}}, {19, {0, 4, 6}}, {23, {1, 6, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    // Each case writes to the same relative path; files left by the previous type must not mix
    // with the new ones.
    std::filesystem::remove_all(root_);
    std::vector<std::pair<int, const char*>> sensors;
    static const char* kNames[] = {"A", "B", "C"};
    for (size_t i = 0; i < c.slotList.size(); ++i) sensors.emplace_back(c.slotList[i], kNames[i]);
    const ExperimentInfo info = quillontest::WriteExperiment(
        root_, kRelative,
        {Channel(c.type, sensors, Times(0, 0.01, 10), [](int i, int slot) { return float(i + slot); })});
    TMainForm form;
    ASSERT_TRUE(Load(form, info));
    ASSERT_EQ(form.CBXVariable->count(), 4);
    EXPECT_EQ(form.CBXVariable->itemText(0), QStringLiteral("Время"));
    for (int e = 0; e < 3; ++e) {
      form.CBYVariable->setCurrentIndex(e);
      EXPECT_EQ(form.YSlotOfEntry(), c.slotList[size_t(e)]) << e;
      form.CBXVariable->setCurrentIndex(e + 1);
      EXPECT_EQ(form.XSlotOfEntry(), c.slotList[size_t(e)]) << e;
    }
  }
}

// One form goes through all the cases, so a level kept from the experiment before would be
// noticed. The last case has 3 records after longer ones; its -1 means that no exact level is
// expected, just one that has records.
TEST_F(MainFormTest, DisplayLevelFollowsTheNewExperiment) {
  struct Case {
    double period;
    int records;
    int level;
  };
  const std::vector<Case> cases = {{1e-6, 400, 7}, {0.0002, 200, 5}, {10, 5, 0}, {0.0002, 3, -1}};
  TMainForm form;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    std::filesystem::remove_all(root_);
    const ExperimentInfo info = quillontest::WriteExperiment(
        root_, kRelative, {Channel(10, {{0, "A"}, {1, "B"}}, Times(0, c.period, c.records), [](int i, int) {
          return float(i);
        })});
    ASSERT_TRUE(Load(form, info));
    ASSERT_NE(form.Reader(), nullptr);
    if (c.level >= 0) {
      EXPECT_EQ(form.DisplayLevelIndex(), c.level);
    } else {
      // A short experiment after a long one: the level is one that holds records.
      EXPECT_LE(form.DisplayLevelIndex(), 5);
    }
    // Holds for every case: a level without records would leave the plot below empty.
    EXPECT_GT(form.Reader()->RecordsPerLevel(form.DisplayLevelIndex()), 0);
    // Entry 0 of X is the time and entry 1 of Y is slot 1, so the same-sensor refusal cannot get
    // in the way of the plot.
    form.CBXVariable->setCurrentIndex(0);
    form.CBYVariable->setCurrentIndex(1);
    Plot(form);
    EXPECT_FALSE(form.Points().empty()) << "every experiment plots";
  }
}

// Each case loads a good experiment first and damages it afterwards. The second load must then
// drop the reader of the first, which a test that began with damaged files could not show.
TEST_F(MainFormTest, DamagedExperimentFilesStopLoading) {
  const std::filesystem::path folder = root_ / "JAN-26" / "D05" / "Experiment.001";
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* box;
  };
  const std::vector<Case> cases = {
      {"GlobalParametrs short",
       [&] { testsupport::WriteFile(folder / "GlobalParametrs", std::string(21, '\0')); },
       "Ошибка завершения операции ReadFile"},
      {"KolKan 9",
       [&] {
         // A complete image with KolKan at 9, so the load is stopped by the value and not by the
         // length. It is reported with the same text as the short file.
         GlobalParametrs g;
         g.KolKan = 9;
         const auto image = SerializeGlobalParametrs(g);
         quillontest::WriteFileBytes(folder / "GlobalParametrs", image.data(), image.size());
       },
       "Ошибка завершения операции ReadFile"},
      {"AdapterParametrs short",
       [&] { testsupport::WriteFile(folder / "Adapter1" / "AdapterParametrs", std::string(100, '\0')); },
       "Не удалось прочитать параметры канала"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing the experiment anew also undoes the damage of the case before, so the cases do not
    // depend on their order.
    const ExperimentInfo info = Loop();  // written while no reader is open
    TMainForm form;
    ASSERT_TRUE(Load(form, info));
    ASSERT_NE(form.Reader(), nullptr);
    c.damage();
    // Only the box of the second load is to be counted.
    boxes_.clear();
    EXPECT_FALSE(Load(form, info));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind(c.box, 0), 0u) << boxes_[0];
    EXPECT_EQ(form.Reader(), nullptr) << "nothing of the previous experiment is used";
    // With no reader the plot button must still come back and leave the point list empty, not
    // showing points of the earlier load.
    Plot(form);
    EXPECT_TRUE(form.Points().empty());
  }
}

// The box begins as it does for a short GlobalParametrs, but here the load succeeds and the reader
// stays. The text alone therefore does not tell whether loading stopped; LoadedOk() does.
TEST_F(MainFormTest, MissingDifferencesAreReportedAndLoadingGoesOn) {
  const ExperimentInfo info = Loop();
  std::filesystem::remove(root_ / "JAN-26" / "D05" / "Experiment.001" / "Adapter1" / "AdapterDifferences");
  TMainForm form;
  EXPECT_TRUE(Load(form, info));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("Ошибка завершения операции ReadFile", 0), 0u);
  EXPECT_NE(form.Reader(), nullptr);
}

// The experiment is loaded and its graph built through the archive's file seam while it holds
// every read for 2 s: the GUI thread keeps turning, and each result comes back whole once the disk
// goes on.
TEST_F(MainFormTest, AStalledDiskNeverHoldsTheLoadingOrTheGraph) {
  const ExperimentInfo info = Loop();
  stalltest::OpeningScenario scenario(std::chrono::milliseconds(2000));
  {
    TMainForm form;  // goes before the scenario's seam
    form.SetArchiveFileIo(&scenario.Io());
    form.show();
    scenario.RunQuillon(form, info);
    EXPECT_NE(form.Reader(), nullptr);
    EXPECT_TRUE(form.GraphComplete());
  }
  // One step for the loading and one for the graph; a missing one would make the loop below pass
  // without looking at it.
  ASSERT_EQ(scenario.Steps().size(), 2u);
  for (const stalltest::OpeningStall& step : scenario.Steps()) {
    EXPECT_TRUE(step.whole) << step.step;
    // A wait on the held disk shows as the GUI thread blocked; its own work and a wait for a core
    // on a loaded machine do not count.
    EXPECT_LT(step.cause.longestBlocked, std::chrono::milliseconds(1000))
        << step.step << ": longest stall " << step.longest.count() << " ms";
  }
  // Guards against a pass for the wrong reason: had the form read past the seam, nothing would
  // have been held and the times would be good anyway.
  EXPECT_GT(scenario.Io().ReadsSeen(), 0u) << "nothing was read through the held seam";
  EXPECT_TRUE(scenario.Boxes().empty());
}

// The window goes while its loading, or its graph's walk, waits at the disk: at once, and nothing
// of the work reaches it afterwards; the reader is closed behind the work.
TEST_F(MainFormTest, TheWindowGoesAtOnceWhileItsFilesAreRead) {
  const ExperimentInfo info = Loop();
  for (const bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "the graph's walk" : "the loading");
    // Declared before the form, and needed even after it: the work handed over at form.reset()
    // still reads through this object. JoinRetired therefore has to come before the end of the
    // loop body.
    recordingio::ControlledIo io;
    auto form = std::make_unique<TMainForm>();
    form->SetArchiveFileIo(&io);
    if (graph) {
      ASSERT_TRUE(Load(*form, info));
      form->CBYVariable->setCurrentIndex(1);
    }
    // Held only after the graph case has loaded; holding earlier would stop that load instead of
    // the graph's walk.
    io.HoldReads();
    // Counted anew because the graph case has already read during its load. One read more than
    // this shows that the work really waits at the disk when the window goes, rather than not
    // having begun.
    const uint64_t seen = io.ReadsSeen();
    if (graph)
      form->BGraphReflectionClick();
    else
      form->LoadExperiment(info);
    ASSERT_TRUE(form->Busy());
    ASSERT_TRUE(testsupport::Eventually([&] { return io.ReadsSeen() > seen; }))
        << "the work reached the disk";
    const auto before = std::chrono::steady_clock::now();
    // Destroys the window with its work still waiting. A destructor that joined the runner would
    // hang here, as the reads are released only further down.
    form.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_GE(platform::TRequestRunner::RetiredCount(), 1u) << "the work was not handed over";
    // The order matters: joining before the release would wait for a read that cannot end.
    io.ReleaseReads();
    platform::TRequestRunner::JoinRetired();
    // Delivers whatever the finished work may have posted. Had it been addressed to the window
    // that is gone, this is where it would show.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(MainFormTest, SameSensorTwiceIsRefused) {
  TMainForm form;
  ASSERT_TRUE(Load(form, Loop()));
  // Entry 1 of X and entry 0 of Y are the same slot 0, because X counts the time as its entry 0.
  form.CBXVariable->setCurrentIndex(1);
  form.CBYVariable->setCurrentIndex(0);
  Plot(form);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Аргумент и функция не должны совпадать");
  EXPECT_TRUE(form.Points().empty());
  EXPECT_TRUE(form.BGraphReflection->isEnabled());
  // The export checks the same choice: it adds a second box instead of starting.
  form.BConversionClick();
  EXPECT_EQ(boxes_.size(), 2u);
}

// Two channels of different type, sensors and sign, so that the lists, the title and the data each
// tell which channel is loaded. The id is set in lower case and expected in capitals in the print
// title, where the channel number counts from 1.
TEST_F(MainFormTest, ChangingTheChannelEntryLoadsThatChannel) {
  auto first = Channel(10, {{0, "F"}, {1, "G"}}, Times(0, 0.01, 10), [](int i, int) { return float(i); });
  auto second = Channel(13, {{0, "Fx"}, {1, "Fy"}, {5, "Mz"}}, Times(0, 0.01, 10),
                        [](int i, int) { return float(-i); });
  second.config.SetTransducerType("Датчик");
  second.config.SetTransducerName("T6");
  second.config.SetIdText("00ab12");
  const ExperimentInfo info = quillontest::WriteExperiment(root_, kRelative, {first, second});
  TMainForm form;
  ASSERT_TRUE(Load(form, info));
  EXPECT_EQ(form.CBChannelNumber->count(), 2);
  EXPECT_EQ(form.ChannelIndex(), 0);
  form.CBChannelNumber->setCurrentIndex(1);
  // Selecting the entry in code is followed by a direct call of the handler, as for the other
  // combos here. The channel is read on the runner, hence the wait after it.
  form.CBChannelNumberChange();
  ASSERT_TRUE(Settle(form));
  EXPECT_EQ(form.ChannelIndex(), 1);
  EXPECT_EQ(form.CBChannelNumber->currentIndex(), 1);
  EXPECT_EQ(form.CBYVariable->count(), 3);
  EXPECT_EQ(form.CBYVariable->itemText(2), QStringLiteral("Mz"));
  EXPECT_EQ(form.PrintTitle(), QStringLiteral("Канал 2,  Датчик T6,  ID=00AB12"));
  form.CBYVariable->setCurrentIndex(2);
  Plot(form);
  ASSERT_FALSE(form.Points().empty());
  // Channel 2 holds -i for i = 0..9, so its minimum is -9; the values of channel 1 would give 0.
  EXPECT_DOUBLE_EQ(form.Extremes().minY, -9) << "the data of channel 2";
}

// Follows one experiment from the plot to the table, the extrema dialog and the cursor. With a
// sensor on X the points are split into runs by direction: F rising to 9 is the forward run, F
// falling back is the homeward one.
TEST_F(MainFormTest, PlotsLoopTableAndExtrema) {
  TMainForm form;
  form.resize(1128, 556);
  ASSERT_TRUE(Load(form, Loop()));
  ASSERT_NE(form.ValueTable(), nullptr) << "the table button is down at start";
  form.CBXVariable->setCurrentIndex(1);  // F
  form.CBYVariable->setCurrentIndex(1);  // M
  form.CBYVariableChange();
  Plot(form);
  ASSERT_TRUE(form.GraphComplete());
  ASSERT_EQ(form.Runs().size(), 2u);
  EXPECT_FALSE(form.Runs()[0].homeward);
  EXPECT_TRUE(form.Runs()[1].homeward);
  EXPECT_EQ(form.RUniversalChart1->ForwardList().size(), 1);
  EXPECT_EQ(form.RUniversalChart1->HomewardList().size(), 1);
  // The time graph stays empty because the runs are drawn as curves: the X values of a loop go
  // back, which a graph sorted by its key could not show.
  EXPECT_TRUE(form.RUniversalChart1->Graph()->data()->isEmpty());
  quillon::TRValueTable* table = form.ValueTable();
  ASSERT_NE(table, nullptr);
  // One row per point: the first point, which heads the point list twice, shows once.
  EXPECT_EQ(table->RowCount(), int(form.Points().size()));
  EXPECT_EQ(table->ColumnTitle(0), QStringLiteral("F"));
  EXPECT_EQ(table->CellText(1, 0), QStringLiteral("0.000"));
  EXPECT_EQ(table->CellText(1, 1), QStringLiteral("0.000"));
  EXPECT_NE(table->CellText(2, 0), table->CellText(1, 0));

  // Extrema dialog: minimum panel clicked, then marking.
  platform::SetModalDialogHandler([&](QDialog& d) {
    auto* dialog = qobject_cast<quillon::TFInformaton3*>(&d);
    EXPECT_NE(dialog, nullptr);
    // Returned before the members are used, since a failed EXPECT does not leave the handler.
    if (dialog == nullptr) return 0;
    EXPECT_EQ(dialog->PMaxMoment->text(), QStringLiteral("M (Maximum)"));
    // Beside the maximum of M stands the F at which it occurs: 9, where M is 2 * 9 = 18.
    EXPECT_EQ(dialog->LTimeOfMaxMoment->text(), QStringLiteral("9.000")) << "one decimal more than the power";
    EXPECT_EQ(dialog->LMaxMoment->text(), QStringLiteral("18.000"));
    EXPECT_EQ(dialog->LMinMoment->text(), QStringLiteral("0.000"));
    dialog->PMaxMomentClick(1);
    dialog->BBMarkingClick();
    // Delivered inside the handler, while the dialog still exists, so that what the two clicks
    // posted reaches the form before the dialog is answered.
    Drain(&form);
    return int(QDialog::Accepted);
  });
  form.TBMaximum->trigger();
  Drain(&form);
  // One mark for the maximum and one for the minimum.
  EXPECT_EQ(form.RUniversalChart1->ValueMarker()->Count(), 2);
  EXPECT_TRUE(form.RUniversalChart1->KursorSeries()->visible());
  // M is 0 at the first record and 1 at the last, both with F = 0, so the minimum is the first
  // point; that is why row 1 is current below.
  EXPECT_DOUBLE_EQ(form.RUniversalChart1->KursorSeries()->start->coords().x(), 0)
      << "the cursor at the minimum";
  EXPECT_EQ(table->CurrentRow(), 1);

  // Nearest rows: between two points (nearer), a tie (earlier), outside (ends), a homeward segment.
  struct Row {
    double x;
    int32_t row;
  };
  // Rows 3 and 4 hold F = 2 and 3. 2.4 is nearer to 2, and 2.5 is equally far from both, so both
  // give row 3. -3 lies below all values and takes row 1; 50 lies above all and takes the last
  // row, although the largest F stands in the middle of the list.
  for (const Row& r : {Row{2.4, 3}, Row{2.5, 3}, Row{-3, 1}, Row{50, int32_t(form.Points().size()) - 1}}) {
    table->SelectNearestRow(r.x);
    EXPECT_EQ(table->CurrentRow(), r.row) << r.x;
  }
}

TEST_F(MainFormTest, APauseIsAGapInTheLineAndTheAxesSayWhichComponent) {
  // Records 0.01 s apart, a pause of 5 s after the tenth.
  std::vector<double> times = Times(1.0, 0.01, 20);
  // The first ten records end at 1.09 s and the eleventh comes at 6.10 s instead of 1.10 s.
  for (size_t i = 10; i < times.size(); ++i) times[i] += 5;
  auto channel = Channel(13, {{0, "Fx"}, {2, "Fz"}}, times,
                         [](int i, int slot) { return float(slot == 0 ? i : 2 * i); });
  // Both sensors get the same quantity and unit, so only the component name can tell the two axis
  // titles apart.
  channel.config.Sensors[0].SetNames("Fx", "Сила");
  channel.config.Sensors[2].SetNames("Fz", "Сила");
  channel.config.Sensors[0].SetUnit("кН");
  channel.config.Sensors[2].SetUnit("кН");
  channel.pauseAfter = 10;
  TMainForm form;
  form.resize(1128, 556);
  ASSERT_TRUE(Load(form, quillontest::WriteExperiment(root_, kRelative, {channel})));
  // QCustomPlot breaks a line where a value is NaN, so counting NaN points counts the gaps. It
  // works on the data of both the graph and the curves.
  auto gaps = [](auto begin, auto end) {
    int n = 0;
    for (auto it = begin; it != end; ++it) n += std::isnan(it->mainValue()) ? 1 : 0;
    return n;
  };
  // X the time: one gap, between the last point before the pause and the first after it.
  form.CBYVariable->setCurrentIndex(1);  // Fz
  form.CBYVariableChange();
  Plot(form);
  ASSERT_TRUE(form.GraphComplete());
  // A reference to the chart's live data, not a copy: it is used up before the next Plot replaces
  // what is shown.
  const QCPGraphDataContainer& graph = *form.RUniversalChart1->Graph()->data();
  EXPECT_EQ(gaps(graph.constBegin(), graph.constEnd()), 1);
  // The gap is a point of its own in the graph and is not part of form.Points(), hence one more.
  EXPECT_EQ(graph.size(), int(form.Points().size()) + 1);
  EXPECT_EQ(form.RUniversalChart1->ValueAxis()->label(), QStringLiteral("Сила Fz (кН)"));
  // X a sensor: the run holds the gap too, and both titles name their component.
  form.CBXVariable->setCurrentIndex(1);  // Fx
  form.CBXVariableChange();
  Plot(form);
  // Summed over all forward runs, so the pause may neither be lost nor drawn twice. Fx rises
  // throughout, so there is no way back to look at.
  int curveGaps = 0;
  for (QCPCurve* run : form.RUniversalChart1->ForwardList())
    curveGaps += gaps(run->data()->constBegin(), run->data()->constEnd());
  EXPECT_EQ(curveGaps, 1);
  EXPECT_EQ(form.RUniversalChart1->ValueAxis()->label(), QStringLiteral("Сила Fz (кН)"));
  EXPECT_EQ(form.RUniversalChart1->TimeAxis()->label(), QStringLiteral("Сила Fx (кН)"));
  // The chart's left margin holds the value axis's title beside the tick labels.
  Drain(&form);
  EXPECT_GE(form.RUniversalChart1->Chart1()->axisRect()->margins().left(),
            form.RUniversalChart1->ValueTitleRoom() + form.RUniversalChart1->GetAxisWidth());
  EXPECT_GT(form.RUniversalChart1->ValueTitleRoom(), 0);
}

// Each column of the value table is at least as wide as its title in the header's font.
TEST_F(MainFormTest, ValueTableTitlesFitTheirColumns) {
  // Long titles in the second column, in both columns and in neither; the short pair shows that
  // the columns hold there as well.
  const struct {
    const char* x;  // nullptr: the time
    const char* y;
  } rows[] = {{nullptr, "Крутящий момент"}, {"Частота вращения", "Крутящий момент"}, {"F", "M"}};
  // The first point stands twice, as in the form's own list. The table gets the address of the
  // vector, which is declared outside the loop and so outlives each table.
  std::vector<quillon::XyPoint> points = {{0, 0}, {0, 0}, {1, 1}};
  for (const auto& row : rows) {
    ChannelConfig config;
    exporttest::Present(config, 0, row.x != nullptr ? row.x : "X", -2);
    exporttest::Present(config, 1, row.y, -2);
    testsupport::ChartOwnerStub owner;
    // The last numbers are the slots: Y is slot 1, X is slot 0 or -1 for the time. In the time
    // case the sensor "X" is still in the config but not asked for.
    quillon::TRValueTable table(&owner, &points, 1, row.x != nullptr ? 0 : -1, config);
    table.resize(200, 500);
    table.show();
    table.SetColumns();
    const QHeaderView* header = table.StringGrid1->horizontalHeader();
    const QFontMetrics fm(header->font());
    // Counted twice below, as the style keeps this margin on both sides of a title.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int column = 0; column < 2; ++column) {
      const QString title = table.ColumnTitle(column);
      EXPECT_GE(header->sectionSize(column), fm.horizontalAdvance(title) + 2 * margin) << title.toStdString();
    }
    EXPECT_GE(table.TotalWidth(), header->sectionSize(0) + header->sectionSize(1));
  }
}

// At the start size on a 1024 x 768 screen the chart gets the room, not the archive panel.
TEST_F(MainFormTest, TheChartGetsMostOfTheWidthAtTheStartSize) {
  TMainForm form;
  form.resize(1014, 556);
  ASSERT_TRUE(Load(form, Loop()));
  form.show();
  form.CBYVariable->setCurrentIndex(1);
  form.CBYVariableChange();
  Plot(form);
  Drain(&form);
  // QCustomPlot lays out its axis rectangle during a replot, so without one the width read next
  // could belong to an earlier size.
  form.RUniversalChart1->Chart1()->replot();
  // The panel widths in the message show which of them took the room when this fails.
  EXPECT_GE(form.RUniversalChart1->Chart1()->axisRect()->width(), 300)
      << form.Panel1->width() << " " << form.Panel1->minimumSizeHint().width() << " "
      << form.RArchiveService1->minimumSizeHint().width() << " " << form.Panel2->minimumSizeHint().width();
  EXPECT_GT(form.RUniversalChart1->width(), form.width() / 3);
}

// X falls from 5 to 3 and rises again, so 3.4 lies on two segments. The first in list order, 4 to
// 3, is taken, and 3 is nearer than 4 (0.4 against 0.6): row 3, not row 4 on the way back.
TEST_F(MainFormTest, NearestRowOnAHomewardSegmentFirstInListOrder) {
  std::vector<quillon::XyPoint> points = {{5, 0}, {5, 0}, {4, 1}, {3, 2}, {4, 3}, {5, 4}};
  ChannelConfig config;
  exporttest::Present(config, 0, "X", -2);
  exporttest::Present(config, 1, "Y", -2);
  testsupport::ChartOwnerStub owner;
  quillon::TRValueTable table(&owner, &points, 1, 0, config);
  table.resize(200, 500);
  table.show();
  // The table stands alone here, so the test takes it through the steps itself: made ready, sized,
  // columns set and then filled, before a row is looked for.
  table.SetReady(true);
  table.FrameResize();
  table.SetColumns();
  table.Fill();
  table.SelectNearestRow(3.4);
  EXPECT_EQ(table.CurrentRow(), 3)
      << "point 3 (x = 3) of the homeward segment 4 .. 3, the list's head shown once";
  // A row clicked with the mouse posts the point's x; a keyboard move posts nothing.
  QCoreApplication::sendPostedEvents(&owner);
  table.StringGrid1Click(1, false);
  table.StringGrid1Click(2, true);
  // Row and list index are the same number because the doubled first point makes up for the title
  // row, so the current row can be used as an index.
  EXPECT_DOUBLE_EQ(table.ClickedX(), points[size_t(table.CurrentRow())].x);
}

TEST_F(MainFormTest, NavigationAndTheClickAfterAZoom) {
  TMainForm form;
  form.resize(1128, 556);
  ASSERT_TRUE(Load(form, Loop()));
  Plot(form);  // X time, Y F
  ASSERT_TRUE(form.GraphComplete());
  const QCPAxis* axis = form.RUniversalChart1->TimeAxis();
  // Null shows the whole record, 1.00 to 1.00 + 18 * 0.01 = 1.18 s. Plus then halves the visible
  // width, 0.18 to 0.09.
  form.Horizontal(quillon::HorizontalStep::Null);
  EXPECT_NEAR(axis->range().lower, 1.0, 1e-9);
  EXPECT_NEAR(axis->range().upper, 1.18, 1e-9);
  form.Horizontal(quillon::HorizontalStep::Plus);
  EXPECT_NEAR(axis->range().size(), 0.09, 1e-9);
  // A chart click moves the cursor, unless it ended a zoom.
  form.RUniversalChart1->Chart1Zoom(QRect(100, 20, 200, 100));
  form.OnChartClick(0, 0);
  Drain(&form);
  EXPECT_FALSE(form.RUniversalChart1->KursorSeries()->visible()) << "the click that ended a zoom is ignored";
  // Ctrl cursor on time X moves the line and the row.
  form.show();
  // coordToPixel uses the last layout, so the shown window is drawn once before a time is turned
  // into a pixel.
  form.RUniversalChart1->Chart1()->replot();
  // Second argument 0 starts the following and 2 ends it, as the timer checks show. FollowCursorAt
  // is called by hand afterwards, so the test does not depend on where the real mouse is.
  form.OnChartCtrlKey(0, 0);
  EXPECT_TRUE(form.MouseActivityTimer->isActive());
  const int x = int(axis->coordToPixel(1.05));
  form.FollowCursorAt(x);
  EXPECT_TRUE(form.RUniversalChart1->KursorSeries()->visible());
  // The pixel is cut to a whole number and the cursor may stand on a neighbouring record; 0.011 is
  // just over the record spacing of 0.01 s.
  EXPECT_NEAR(form.RUniversalChart1->KursorSeries()->start->coords().x(), 1.05, 0.011);
  ASSERT_NE(form.ValueTable(), nullptr);
  EXPECT_GT(form.ValueTable()->CurrentRow(), 1);
  form.OnChartCtrlKey(0, 2);
  EXPECT_FALSE(form.MouseActivityTimer->isActive());
  // On a sensor X nothing follows.
  form.CBXVariable->setCurrentIndex(1);
  form.CBYVariable->setCurrentIndex(1);
  form.CBXVariableChange();
  Plot(form);
  form.OnChartCtrlKey(0, 0);
  form.FollowCursorAt(300);
  // The line stood at 1.05 s before this plot, so this also shows that it is gone after the change
  // to a sensor.
  EXPECT_FALSE(form.RUniversalChart1->KursorSeries()->visible());
  form.OnChartCtrlKey(0, 2);
}

// An extension in the name decides the format in either letter case, whatever the filter says:
// page.BMP stays a bitmap under filter 1. Without an extension the filter decides, 1 for pdf and 2
// for bmp. An unsupported extension gives a box and no file.
TEST_F(MainFormTest, SavingThePage) {
  TMainForm form;
  ASSERT_TRUE(Load(form, Loop()));
  Plot(form);
  const std::filesystem::path out = env_.root() / "out";
  std::filesystem::create_directories(out);
  struct Case {
    std::string name;
    int filter;
    std::string file;  // expected ("" none)
    bool box;
  };
  const std::vector<Case> cases = {
      {"page.BMP", 1, "page.BMP", false}, {"page.pdf", 2, "page.pdf", false},
      {"noext", 1, "noext.pdf", false},   {"noext2", 2, "noext2.bmp", false},
      {"page.wmf", 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    // Stands in for the file dialog; the chosen filter goes back through the index reference. The
    // hook refers to the loop's case, so each case sets a new one, and so does the held save below
    // before its click.
    form.SetSaveDialogHook([&](const QString&, const QString&, const QString&, int& index) {
      index = c.filter;
      return QString::fromStdString((out / c.name).string());
    });
    form.TBSaveGraphClick();
    // Pages are written in the background, so neither the file nor a box can be judged before the
    // count of saves is back at 0.
    ASSERT_TRUE(pickersteps::TurnUntil([&form] { return form.SavingPages() == 0; }));
    if (!c.file.empty()) {
      EXPECT_TRUE(std::filesystem::exists(out / c.file));
      EXPECT_GT(std::filesystem::file_size(out / c.file), 100u);
    }
    EXPECT_EQ(!boxes_.empty(), c.box);
  }
  const std::string bmp = testsupport::ReadFile(out / "page.BMP");
  // The leading bytes show that the contents follow the extension: a bitmap starts with "BM" and a
  // PDF with "%PDF-".
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(testsupport::ReadFile(out / "page.pdf").substr(0, 5), "%PDF-");

  // On a disk that stalls, the page is written off the GUI thread: the click returns while the
  // file waits at the held seam, and it is there once the disk goes on. A disk that refuses the
  // write is told.
  recordingio::ControlledIo io;
  // io is declared after the form and so is destroyed before it; each save started through it is
  // therefore waited for before the test ends.
  form.SetExportFileIo(&io);
  form.SetSaveDialogHook([&](const QString&, const QString&, const QString&, int& index) {
    index = 1;
    return QString::fromStdString((out / "held.pdf").string());
  });
  {
    recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
    hold.Hold(std::chrono::seconds(5));
    boxes_.clear();
    form.TBSaveGraphClick();
    EXPECT_EQ(form.SavingPages(), 1);
    // The 2 s limit is shorter than the 5 s hold, so the wait is seen while the disk is still
    // held.
    EXPECT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }, std::chrono::seconds(2)))
        << "the page was written on the GUI thread";
    EXPECT_FALSE(std::filesystem::exists(out / "held.pdf"));
  }
  ASSERT_TRUE(pickersteps::TurnUntil([&form] { return form.SavingPages() == 0; }));
  EXPECT_GT(std::filesystem::file_size(out / "held.pdf"), 100u);
  io.failWrites = true;
  form.TBSaveGraphClick();
  // Waits for the box as well as the count, so that boxes_[0] exists when it is read.
  ASSERT_TRUE(pickersteps::TurnUntil([&] { return form.SavingPages() == 0 && !boxes_.empty(); }));
  EXPECT_EQ(boxes_[0].rfind("Ошибка при открытии файла с данными", 0), 0u);
}

// Passes everything through except the writes, so the export opens its file normally and fails at
// the first block.
class FailingWrites : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool w) override { return real().Open(path, w); }
  void Close(int fd) override { real().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t o) override { return real().ReadAt(fd, b, n, o); }
  // The writes go to the full device.
  int64_t WriteAt(int, const void* b, size_t n, uint64_t) override {
    // On Linux each write to /dev/full fails with ENOSPC, which gives a real disk-full error
    // without filling a disk.
    const int fd = ::open("/dev/full", O_WRONLY);
    const ssize_t r = ::write(fd, b, n);
    // Saved before close, which may change errno. The caller gets the byte count or the negative
    // error number, -28 for ENOSPC on Linux.
    const int e = errno;
    ::close(fd);
    return r < 0 ? -e : r;
  }
  int64_t Size(int fd) override { return real().Size(fd); }

 private:
  static archive::ArchiveFileIo& real() { return archive::PosixArchiveFileIo(); }
};

// Writes through to the disk until a megabyte is written; then each write waits until Open (the
// export cannot end before the test has acted on its progress, however slow the test's thread).
class HeldWrites : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool w) override { return real().Open(path, w); }
  void Close(int fd) override { real().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t o) override { return real().ReadAt(fd, b, n, o); }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t o) override {
    {
      std::unique_lock lock(mutex_);
      // The total is looked at before a write, so the one that crosses 1,048,576 bytes still goes
      // through and the next one waits. After Open the condition stays true and nothing waits
      // again.
      opened_.wait(lock, [this] { return open_ || written_ < (int64_t(1) << 20); });
    }
    // Written without the lock, so a slow disk does not block the test's thread in Open.
    const int64_t r = real().WriteAt(fd, b, n, o);
    std::lock_guard lock(mutex_);
    // A failed write returns a negative number, which must not lower the total and put off the
    // hold.
    written_ += std::max<int64_t>(r, 0);
    return r;
  }
  int64_t Size(int fd) override { return real().Size(fd); }
  // Has to be called in every course of a test that may reach the limit; otherwise the export's
  // thread stays in its wait and cannot be joined.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  static archive::ArchiveFileIo& real() { return archive::PosixArchiveFileIo(); }
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int64_t written_ = 0;
};

// Adds an export run to the form's fixture: Run starts it and waits until the window is there,
// Finish waits for its end. A test can act on the running export between the two.
class ExportTest : public MainFormTest {
 protected:
  // Slots 0, 6 and 7 present; 12.5 s is the first time.
  ExperimentInfo Write(int records) {
    // The value is i % 100 + slot / 4, so each column has its own fraction: record 1 gives 1.000,
    // 2.500 and 2.750 in slots 0, 6 and 7.
    return quillontest::WriteExperiment(
        root_, kRelative,
        {Channel(1, {{0, "Сила"}, {6, ""}, {7, "Ход"}}, Times(12.5, 0.01, records),
                 [](int i, int slot) { return float(i % 100) + float(slot) * 0.25f; })});
  }
  QString Run(TMainForm& form, const std::string& name, std::vector<std::string>& completion) {
    // The hook refers to name, which lives no longer than this call; another export needs its hook
    // set again.
    form.SetSaveDialogHook([&](const QString&, const QString& proposed, const QString&, int&) {
      proposed_ = proposed.toStdString();
      return QString::fromStdString((env_.root() / name).string());
    });
    // Set before the click because the window is made by the export, and its closing message must
    // go to completion instead of a box. The caller's vector has to outlive the export. Call Run
    // once per test: a second call would store this hook as the previous one, and TearDown would
    // restore it.
    previousHook_ = TExportSession::SetWindowHook([&completion](TFormWait& wait) {
      wait.SetBoxPresenter([&completion](QWidget*, const QString&, const QString& text) {
        completion.push_back(text.toStdString());
      });
    });
    form.BConversionClick();
    // The file is made on the export session's runner; the window opens once it is.
    EXPECT_TRUE(testsupport::Eventually([&form] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return !form.ExportSession().Preparing();
    }));
    return QString::fromStdString((env_.root() / name).string());
  }
  // The window hook refers to the test's own vector, so it is taken out before the base class
  // restores the rest.
  void TearDown() override {
    TExportSession::SetWindowHook(previousHook_);
    MainFormTest::TearDown();
  }
  // The GUI thread turns until the export's completion has been handled and its thread joined on
  // the export session's runner.
  void Finish(TMainForm& form) {
    EXPECT_TRUE(testsupport::Eventually([&form] {
      // Both conditions are needed: the export may have stopped running while its thread is still
      // being joined, and the test's file seam must not go before that.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return !form.ExportRunning() && !form.ExportSession().Ending();
    }));
  }
  std::string proposed_;
  TExportSession::WindowHook previousHook_;
};

TEST_F(ExportTest, GoldenTitleLineAndRows) {
  TMainForm form;
  ASSERT_TRUE(Load(form, Write(3)));
  form.CBYVariable->setCurrentIndex(1);
  std::vector<std::string> completion;
  Run(form, "data.txt", completion);
  Finish(form);
  // The name is built from the combo entries, not the slots: X entry 0 is the time and Y entry 1
  // is slot 6.
  EXPECT_EQ(proposed_, "DataX0Y1.txt");
  const std::string text = testsupport::ReadFile(env_.root() / "data.txt");
  // The titles are in Windows-1251, one byte per Cyrillic letter. Times are 10 wide with 4
  // decimals, values have 3 decimals, and each line has a tab after its last column before the
  // line end. All present sensors are written, not just the chosen pair.
  const std::string expected =
      "Time(sec)\t1.\xD1\xE8\xEB\xE0\t2.Channel7\t3.\xD5\xEE\xE4\t\r\n"
      "   12.5000\t0.000\t1.500\t1.750\t\r\n"
      "   12.5100\t1.000\t2.500\t2.750\t\r\n"
      "   12.5200\t2.000\t3.500\t3.750\t\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(completion, (std::vector<std::string>{"Преобразование успешно завершено"}));
  EXPECT_NE(form.Reader(), nullptr) << "the window keeps its reader";
}

TEST_F(ExportTest, InterruptKeepsWholeRowsAndShowsNothing) {
  TMainForm form;
  HeldWrites held;
  form.SetExportFileIo(&held);
  ASSERT_TRUE(Load(form, Write(300000)));
  std::vector<std::string> completion;
  Run(form, "big.txt", completion);
  ASSERT_NE(form.ExportWindow(), nullptr);
  TFormWait* wait = form.ExportWindow();
  // Interrupt after the second step of the bar (the first comes with row 0, the second with row
  // 20,000); the export waits at its disk meanwhile, past its first megabyte.
  const bool stepped = testsupport::Eventually([&] {
    // Only the window's own events are delivered, enough for its bar to move.
    QCoreApplication::sendPostedEvents(wait);
    // Each step adds 20,000 to the bar, so two make 40,000. A row takes about 34 bytes, so row
    // 20,000 lies near 680,000 bytes, before the hold at 1,048,576; the second step therefore
    // comes without Open.
    return wait->ProgressBar1()->value() >= 40000;
  });
  if (stepped) wait->BBInterrupt()->click();
  // Before the ASSERT on purpose: a failing ASSERT leaves the test at once, and the export's
  // thread would still be waiting in the held write.
  held.Open();
  ASSERT_TRUE(stepped);
  Finish(form);
  EXPECT_TRUE(completion.empty()) << "no message after an interruption";
  // An interrupted export keeps what it has written under the .part name.
  const std::filesystem::path part = env_.root() / "big.txt.part";
  ASSERT_TRUE(std::filesystem::exists(part));
  const std::string text = testsupport::ReadFile(part);
  EXPECT_EQ(text.rfind("Time(sec)\t", 0), 0u);
  // A line end as the last two bytes means the last row was not cut in the middle.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // One line end belongs to the title line.
  const size_t rows = size_t(std::count(text.begin(), text.end(), '\n')) - 1;
  EXPECT_GE(rows, 20000u);
  EXPECT_LT(rows, 300000u);
}

TEST_F(ExportTest, FailingWriteGivesTheFailureText) {
  TMainForm form;
  FailingWrites failing;
  form.SetExportFileIo(&failing);
  ASSERT_TRUE(Load(form, Write(50)));
  std::vector<std::string> completion;
  Run(form, "full.txt", completion);
  Finish(form);
  EXPECT_EQ(completion, (std::vector<std::string>{"Преобразование было прервано"}));
  EXPECT_EQ(form.ExportWindow()->LargestRetCode(), 3);
  // After a failed write nothing may stand under the chosen name, where it could be taken for a
  // finished export.
  EXPECT_FALSE(std::filesystem::exists(env_.root() / "full.txt"));
}

TEST_F(ExportTest, PlottingDuringAnExport) {
  TMainForm form;
  // Enough rows for the export to be still at work while the graph is built. Plot turns the event
  // loop, so the export's progress is handled during it too.
  ASSERT_TRUE(Load(form, Write(200000)));
  std::vector<std::string> completion;
  Run(form, "during.txt", completion);
  form.CBYVariable->setCurrentIndex(2);
  Plot(form);
  EXPECT_TRUE(form.GraphComplete()) << "the graph has a reader of its own";
  EXPECT_FALSE(form.Points().empty());
  Finish(form);
  EXPECT_EQ(completion, (std::vector<std::string>{"Преобразование успешно завершено"}));
  const std::string text = testsupport::ReadFile(env_.root() / "during.txt");
  // 200,000 rows and the title line: the plot neither cut the export short nor took records from
  // it.
  EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), 200001u);
}

}  // namespace
