// The review program's main window, offscreen, against a temporary registry, Documents folder and
// archive: start-up settings and their round trip, the archive fallback, the help file, channel
// selection, the two-row layout and the view commands on stand-in channel windows.
#include "review/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_globals.h"
#include "channels/panels/indicator.h"
#include "channels/recording/config_store.h"
#include "channels/window/base_channel.h"
#include "channels/window_messages.h"
#include "foundation/dbg_print.h"
#include "platform/language_override.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"
#include "platform/registry.h"
#include "review/review_settings.h"
#include "review/static_common.h"
#include "tests/support/eventually.h"
#include "tests/support/item_cells.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/held_hive_reads.h"

namespace {

namespace fs = std::filesystem;

::testing::Environment* const kMainFormQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_main_form_test", true));

void DeliverPosted() {
  QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // typed calls of charts and panels
}

// A channel window that records what the main window asks of it.
class StandIn : public TFBaseChannel, public TNoChannelView {
 public:
  StandIn(review::TMainForm* host, ChannelConfig* config, int32_t channel, std::vector<std::string>* log)
      : TFBaseChannel(host, host, config, channel), log_(log) {
    SetView(this);
  }

  void SetKursor(double time, bool show, bool synchronise) override {
    Add("SetKursor " + std::to_string(time) + " " + std::to_string(show) + " " + std::to_string(synchronise));
  }
  void SetBigValuePanels(bool table, bool big, bool left) override {
    Add("SetBigValuePanels " + std::to_string(table) + std::to_string(big) + std::to_string(left));
  }
  void SetReviewMode(bool on) override { Add("SetReviewMode " + std::to_string(on)); }
  void ShowAllowableLevels(bool show) override { Add("ShowAllowableLevels " + std::to_string(show)); }
  void CloseDataFile() override { Add("CloseDataFile"); }
  // As a chart window: readable only at a good size.
  int ReadableHeight() const override { return 260; }
  int ReadableWidth() const override { return 420; }

  void AddEvent(int32_t number, double time) {
    SobitieRecord r{};
    r.NSobitia = number;
    r.TimeSob = time;
    r.TSobitia = 10;
    Events().Append(r);
  }

 private:
  void Add(const std::string& s) { log_->push_back(std::to_string(NKan) + " " + s); }
  std::vector<std::string>* log_;
};

class ReviewMainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env_.registryFile());
    SetProgramFolderName(archive::kReviewProgramFolderName);
    fs::create_directories(env_.documents());
    archive_ = env_.root() / "Archive";
    fs::create_directories(archive_);
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return QMessageBox::Ok;
    });
    previousHelp_ = review::SetHelpOpener([this](const QString& file) {
      helpOpened_.push_back(file.toStdString());
      return helpResult_;
    });
  }
  void TearDown() override {
    form_.reset();
    platform::SetMessageBoxHandler(previousBox_);
    platform::SetModalDialogHandler({});
    review::SetHelpOpener(previousHelp_);
    platform::RegistryHive::SetCurrentUserPath({});
    SetCurrentArchiveFolder({});
  }

  platform::RegistryHive& Hive() { return platform::RegistryHive::CurrentUser(); }
  std::string ProgramPath() const { return (env_.root() / "bin" / "Review").string(); }

  // The language key and the archive as a configured computer has them.
  void Configure(bool english = false) {
    Hive().WriteString(platform::kLanguageOverrideKey, ProgramPath(), english ? "ENU" : "RUS");
    Hive().WriteString(review::kStoreGlobalKey, "ARXDIR", archive_.string());
  }

  review::TMainForm& Make(std::string programPath = {}) {
    review::MainFormOptions options;
    options.programPath = programPath.empty() ? ProgramPath() : programPath;
    form_ = std::make_unique<review::TMainForm>(options);
    DeliverPosted();  // the preparation
    // The archive folder's check, on the window's runner.
    EXPECT_TRUE(testsupport::Eventually([this] {
      QCoreApplication::processEvents();
      return form_->ArchiveChecked();
    }));
    return *form_;
  }

  StandIn* AddWindow(int32_t channel) {
    ChannelConfig& config = configs_[static_cast<size_t>(channel - 1)];
    auto* w = new StandIn(form_.get(), &config, channel, &log_);
    form_->SetChannelWindow(channel, w);
    return w;
  }

  std::vector<std::string> Log() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> out;
    for (const auto& b : boxes_) out.push_back(b.text);
    return out;
  }

  testsupport::TempEnvironment env_;
  fs::path archive_;
  std::unique_ptr<review::TMainForm> form_;
  std::array<ChannelConfig, kMaxChannels> configs_{};
  std::vector<std::string> log_;
  std::vector<platform::MessageBoxRequest> boxes_;
  platform::MessageBoxHandler previousBox_;
  review::HelpOpener previousHelp_;
  std::vector<std::string> helpOpened_;
  bool helpResult_ = true;
};

// The README's demo store (demo_hive) holds every key a first start reads: no box at all.
TEST_F(ReviewMainFormTest, TheDemoStoreStartsWithoutABox) {
  ASSERT_EQ(SeedDemoConfiguration(Hive(), archive_, 2), DemoSeed::Seeded);
  review::TMainForm& form = Make();
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_EQ(form.ArchiveFolder(), archive_.string());
  EXPECT_EQ(form.HelpFile().toStdString(), (env_.root() / "bin" / "Transducer_ru.chm").string());
}

// The view menu's switches show their check marks (a menu draws a picture in place of the mark),
// and no style sheet reaches the dialogs the channel windows open below the main window.
TEST_F(ReviewMainFormTest, ViewSwitchesShowTheirMarksAndNoStyleSheetReachesTheDialogs) {
  ASSERT_EQ(SeedDemoConfiguration(Hive(), archive_, 2), DemoSeed::Seeded);
  review::TMainForm& form = Make();
  for (QAction* a : {form.AGridPanel, form.ALeftPanel, form.ATopPanel, form.AAutoScale}) {
    EXPECT_TRUE(a->isCheckable()) << a->objectName().toStdString();
    EXPECT_FALSE(a->isIconVisibleInMenu()) << a->objectName().toStdString();
  }
  for (const QWidget* w = form.MdiArea; w != nullptr; w = w->parentWidget())
    EXPECT_TRUE(w->styleSheet().isEmpty()) << w->objectName().toStdString();
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(ReviewMainFormTest, FirstStartWithoutAnySettingsWarnsFallsBackAndStartsWithTheDefaults) {
  review::TMainForm& form = Make();

  // No language key: a warning and no help file. No archive configured: the Documents fallback
  // (checked on the runner: its box comes after the start's).
  const fs::path fallback = env_.documents() / "Transducer" / "Archive";
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, QStringLiteral("Не найден архивный каталог:\n"));
  EXPECT_EQ(boxes_[1].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes_[0].text, QStringLiteral("Невозможно открыть раздел системного реестра"));
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes_[0].title, QStringLiteral("Программа просмотра записей измерений"));
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_EQ(form.ArchiveFolder(), fallback.string());
  EXPECT_EQ(CurrentArchiveFolder(), fallback.string());
  EXPECT_EQ(form.SourcePath(), (env_.root() / "bin").string() + "/");
  EXPECT_FALSE(fs::exists(env_.registryFile())) << "a first start writes nothing";

  EXPECT_FALSE(form.GridChecked());
  EXPECT_TRUE(form.BigChecked());
  EXPECT_TRUE(form.MIBigPanel->isChecked());
  EXPECT_TRUE(form.LeftChecked());
  EXPECT_TRUE(form.ALeftPanel->isChecked()) << "TBLeftPanel down";
  EXPECT_FALSE(form.AAutoScale->isChecked());
  EXPECT_EQ(form.windowState(), Qt::WindowNoState);
  EXPECT_EQ(form.CurrentChannel(), 1);

  // Only opening an experiment and servicing the archive are offered.
  EXPECT_FALSE(form.MView->menuAction()->isEnabled());
  EXPECT_FALSE(form.MWindow->menuAction()->isEnabled());
  EXPECT_TRUE(form.MFile->menuAction()->isEnabled());
  EXPECT_TRUE(form.ANewObj->isEnabled());
  EXPECT_TRUE(form.AArchiveServicing->isEnabled());
  for (QAction* a :
       {form.AConversion, form.AWindowMaximized, form.APlaceInTwoRow, form.AGridPanel, form.AAutoScale})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_TRUE(form.PCover->isVisibleTo(&form));
  EXPECT_FALSE(form.PReviewPanel->isVisibleTo(&form));
  for (TRIndicator* i : form.RIndicator) EXPECT_FALSE(i->isVisibleTo(&form));

  // The event list columns, as wide as their start texts need, and its panel as wide as they.
  ASSERT_EQ(form.EventList->columnCount(), 4);
  EXPECT_EQ(form.EventList->headerItem()->text(2), QStringLiteral("Время"));
  EXPECT_GE(form.EventList->columnWidth(2),
            testsupport::NeededCellWidth(*form.EventList, QStringLiteral("9999.9999")));
  EXPECT_EQ(
      form.EventListPanel->minimumWidth(),
      form.EventList->columnWidth(0) + form.EventList->columnWidth(1) + form.EventList->columnWidth(2) + 3);

  // F1 without a help file.
  boxes_.clear();
  helpResult_ = false;
  form.HelpContents1->trigger();
  ASSERT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("Ошибка при вызове Help")});
}

TEST_F(ReviewMainFormTest, ViewSettingsRoundTripWithThePlacementOnlyInTheNormalState) {
  Configure();
  {
    review::TMainForm& form = Make();
    EXPECT_TRUE(boxes_.empty());
    form.ShowExperiment();
    form.AGridPanel->trigger();
    form.MISmallPanel->trigger();
    form.AAutoScale->trigger();
    form.setGeometry(40, 50, 700, 480);  // the client area, inside the test's screen
    form.close();
  }
  uint32_t v = 99;
  struct Expect {
    const char* name;
    uint32_t value;
  };
  for (const Expect& e :
       {Expect{"WindowState", 0}, Expect{"Left", 40}, Expect{"Top", 50}, Expect{"Width", 700},
        Expect{"Height", 480}, Expect{"NoFilter", 0}, Expect{"GridPanel", 1}, Expect{"BigPanel", 0},
        Expect{"LeftPanel", 1}, Expect{"EstAutoScale", 1}}) {
    ASSERT_EQ(Hive().ReadDword(review::kProsmotrKey, e.name, v), platform::RegStatus::Ok) << e.name;
    EXPECT_EQ(v, e.value) << e.name;
  }
  {
    review::TMainForm& form = Make();
    EXPECT_TRUE(form.GridChecked());
    EXPECT_TRUE(form.AGridPanel->isChecked()) << "TBGridPanel down";
    EXPECT_FALSE(form.ALeftPanel->isChecked());
    EXPECT_FALSE(form.BigChecked());
    EXPECT_TRUE(form.MISmallPanel->isChecked());
    EXPECT_TRUE(form.LeftChecked());
    EXPECT_TRUE(form.MILeftPanel->isChecked());
    EXPECT_TRUE(form.AutoScale());
    EXPECT_TRUE(form.AAutoScale->isChecked());
    EXPECT_EQ(form.geometry(), QRect(40, 50, 700, 480));
    // Maximised: the state is stored, the last normal placement stays as it was.
    form.move(70, 80);
    form.setWindowState(Qt::WindowMaximized);
    form.close();
  }
  ASSERT_EQ(Hive().ReadDword(review::kProsmotrKey, "WindowState", v), platform::RegStatus::Ok);
  EXPECT_EQ(v, 2u);
  ASSERT_EQ(Hive().ReadDword(review::kProsmotrKey, "Left", v), platform::RegStatus::Ok);
  EXPECT_EQ(v, 40u);
  {
    // A maximised state applies no stored placement.
    Hive().WriteDword(review::kProsmotrKey, "Left", 333);
    review::TMainForm& form = Make();
    EXPECT_TRUE(form.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_NE(form.pos().x(), 333);
  }
  {
    // A placement saved on a larger screen, partly below and right of this one: inside it.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    Hive().WriteDword(review::kProsmotrKey, "WindowState", 0);
    Hive().WriteDword(review::kProsmotrKey, "Left", static_cast<uint32_t>(work.right() - 200));
    Hive().WriteDword(review::kProsmotrKey, "Top", static_cast<uint32_t>(-80));
    Hive().WriteDword(review::kProsmotrKey, "Width", static_cast<uint32_t>(work.width() + 600));
    Hive().WriteDword(review::kProsmotrKey, "Height", static_cast<uint32_t>(work.height() + 400));
    review::TMainForm& form = Make();
    EXPECT_TRUE(work.contains(form.geometry().marginsAdded(platform::FrameMarginsOf(&form))))
        << form.geometry().x() << "," << form.geometry().y() << " " << form.width() << "x" << form.height();
  }
}

// The window's settings (the store's values, Vid, the language choice) are read before it is shown:
// with the registry's reads held from the window's making on, its preparation reads none on the GUI
// thread, and the view stored is applied all the same.
TEST_F(ReviewMainFormTest, NoSettingIsReadOnTheGuiThreadOnceTheWindowIsMade) {
  Configure();
  Hive().WriteDword(review::kProsmotrKey, "GridPanel", 1);
  Hive().WriteDword(review::kProsmotrKey, "BigPanel", 0);
  review::MainFormOptions options;
  options.programPath = ProgramPath();
  form_ = std::make_unique<review::TMainForm>(options);
  hivehold::HeldHiveReads reads(Hive(), std::chrono::seconds(2));
  form_->show();
  DeliverPosted();  // the preparation
  EXPECT_TRUE(testsupport::Eventually([this] {
    QCoreApplication::processEvents();
    return form_->ArchiveChecked();
  }));
  EXPECT_FALSE(reads.ReadOn(std::this_thread::get_id())) << "a setting was read on the GUI thread";
  reads.Release();
  EXPECT_TRUE(form_->GridChecked());
  EXPECT_FALSE(form_->BigChecked());
  EXPECT_TRUE(boxes_.empty());
}

// A channel window's placement saved in a larger main window opens inside the MDI area it is
// restored into; one that fits comes back exactly.
TEST_F(ReviewMainFormTest, AChannelPlacementFromALargerWindowFitsTheArea) {
  Configure();
  review::TMainForm& form = Make();
  form.setGeometry(20, 40, 700, 500);
  form.show();
  StandIn* window = AddWindow(1);
  auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
  ASSERT_NE(sub, nullptr);
  QCoreApplication::processEvents();
  const QRect room(QPoint(0, 0), form.findChild<QMdiArea*>()->viewport()->size());
  const struct {
    const char* name;
    QRect saved;
    bool exact;
  } rows[] = {
      {"fits: exactly back", {10, 20, 200, 150}, true},
      {"at the right and below", {room.width() - 100, room.height() - 50, 300, 200}, false},
      {"larger than the area", {50, 60, room.width() + 500, room.height() + 300}, false},
  };
  for (const auto& row : rows) {
    ChannelConfig c{};
    c.Left = row.saved.left();
    c.Top = row.saved.top();
    c.Width = row.saved.width();
    c.Height = row.saved.height();
    review::RestorePlacement(window, c);
    EXPECT_TRUE(room.contains(sub->geometry())) << row.name;
    if (row.exact) {
      EXPECT_EQ(sub->geometry(), row.saved) << row.name;
    }
  }
  // A record never placed (a first recording, made before the measuring program saved a place)
  // opens at least as large as the window is readable, inside the area; it was left at the size
  // the area happened to give (a strip 85 pixels high, its chart of no height).
  sub->setGeometry(30, 40, 300, 85);
  review::RestorePlacement(window, ChannelConfig{});
  EXPECT_TRUE(room.contains(sub->geometry())) << "never placed";
  EXPECT_GE(window->height(), 260) << "never placed";
  EXPECT_GE(window->width(), 420) << "never placed";
  EXPECT_EQ(sub->geometry().topLeft(), QPoint(30, 40)) << "the place the area gave";
}

TEST_F(ReviewMainFormTest, AMissingArchiveFolderIsReportedAndReplacedForThisRunOnly) {
  Configure();
  const fs::path missing = env_.root() / "gone" / "Archive";
  Hive().WriteString(review::kStoreGlobalKey, "ARXDIR", missing.string());
  Hive().WriteDword(review::kStoreGlobalKey, "LiftMachine", 1);
  const std::string before = testsupport::ReadFile(env_.registryFile());

  review::TMainForm& form = Make();

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, QString::fromStdString("Не найден архивный каталог:\n" + missing.string()));
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  const fs::path fallback = env_.documents() / "Transducer" / "Archive";
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(form.ArchiveFolder(), fallback.string());
  EXPECT_EQ(CurrentArchiveFolder(), fallback.string());
  EXPECT_TRUE(form.LiftMachine());
  form_.reset();  // freed without the close command: nothing is saved
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), before) << "the registry is not changed";
}

TEST_F(ReviewMainFormTest, SourcePathAndHelpFileFollowTheProgramFolderAndItsLanguage) {
  Configure(/*english=*/true);
  const fs::path system = env_.root() / "suite" / "SYSTEM";
  const std::string program = (system / "Review").string();
  Hive().WriteString(platform::kLanguageOverrideKey, program, "ENU");

  review::TMainForm& form = Make(program);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(form.SourcePath(), (env_.root() / "suite").string() + "/");
  EXPECT_TRUE(form.EnglishHelp());
  form.HelpContents1->trigger();
  ASSERT_EQ(helpOpened_.size(), 1u);
  EXPECT_EQ(helpOpened_[0], (system / "Transducer_en.chm").string());
  EXPECT_TRUE(boxes_.empty());

  // A stored SourcePath wins; anything but "ENU" is Russian.
  Hive().WriteString(review::kStoreKey, "SourcePath", "/opt/suite/");
  Hive().WriteString(platform::kLanguageOverrideKey, ProgramPath(), "enu");
  review::TMainForm& second = Make();
  EXPECT_EQ(second.SourcePath(), "/opt/suite/");
  EXPECT_FALSE(second.EnglishHelp());
  EXPECT_EQ(second.HelpFile().toStdString(), (env_.root() / "bin" / "Transducer_ru.chm").string());
}

TEST_F(ReviewMainFormTest, AnUnreadableStoreIsReportedAndTheProgramGoesOn) {
  testsupport::WriteFile(env_.registryFile(), "this is no registry file\n");
  review::TMainForm& form = Make();
  const std::vector<QString> texts = BoxTexts();
  // Config\Global, the language key, Transducer_Prosmotr and the archive check (on the runner).
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], QStringLiteral("Невозможно открыть раздел системного реестра:\n"));
  EXPECT_EQ(texts[1], QStringLiteral("Невозможно открыть раздел системного реестра"));
  EXPECT_EQ(texts[2], QStringLiteral("Невозможно открыть раздел системного реестра:\n"));
  EXPECT_TRUE(texts[3].startsWith(QStringLiteral("Не найден архивный каталог:")));
  EXPECT_TRUE(form.BigChecked());
  boxes_.clear();
  form.close();
  // The settings are written on the registry's writer thread; its failure comes back as a box.
  EXPECT_TRUE(testsupport::Eventually([this] {
    QCoreApplication::processEvents();
    return !BoxTexts().empty();
  }));
  EXPECT_EQ(BoxTexts(),
            std::vector<QString>{QStringLiteral("Невозможно открыть раздел системного реестра:\n")});
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), "this is no registry file\n");
}

// Two rows: n / 2 windows on top, the rest below, each row half of H, in channel order.
TEST_F(ReviewMainFormTest, TwoRowLayoutPlacesTheWindowsWithAndWithoutTheEventPanel) {
  Configure();
  struct Case {
    int count;
    bool eventPanel;
  };
  for (const Case c :
       {Case{2, true}, Case{3, true}, Case{5, true}, Case{2, false}, Case{3, false}, Case{5, false}}) {
    SCOPED_TRACE(std::to_string(c.count) + (c.eventPanel ? " with" : " without") + " the event panel");
    review::TMainForm& form = Make();
    // Room for every window at its readable size (420x260 and the frame).
    form.resize(1500, 800);
    form.show();
    std::vector<StandIn*> windows;
    for (int32_t n = 1; n <= c.count; ++n) windows.push_back(AddWindow(n == 1 ? 1 : n + 1));  // slot 2 empty
    form.ShowExperiment();
    if (!c.eventPanel) form.MISGSobitia->trigger();
    EXPECT_EQ(form.EventListPanel->isVisibleTo(&form), c.eventPanel);
    form.SubWindow(3)->showMaximized();
    QApplication::processEvents();

    form.APlaceInTwoRow->trigger();

    const QWidget* central = form.centralWidget();
    int W = central->width() - 4;
    if (c.eventPanel) W -= form.EventListPanel->width() + form.SplitterRight->handleWidth();
    const int H = central->height() - form.SplitterRight->y() - 4;
    ASSERT_GT(W, 300);
    ASSERT_GT(H, 200);
    if (!c.eventPanel) {
      EXPECT_EQ(W, form.MdiArea->width() - 4);
    }
    const int top = c.count / 2;
    const int bottom = c.count - top;
    for (int k = 0; k < c.count; ++k) {
      const auto* sub = qobject_cast<QMdiSubWindow*>(windows[static_cast<size_t>(k)]->parentWidget());
      ASSERT_NE(sub, nullptr);
      EXPECT_FALSE(sub->isMaximized());
      const QRect expected = k < top ? QRect(k * W / top, 0, W / top, H / 2)
                                     : QRect((k - top) * W / bottom, H / 2, W / bottom, H / 2);
      EXPECT_EQ(sub->geometry(), expected) << "window " << k;
    }
    if (c.count == 2) {
      EXPECT_EQ(form.SubWindow(1)->width(), W) << "two windows: both full width";
      EXPECT_EQ(form.SubWindow(3)->width(), W);
    }
    form_.reset();
  }
}

// Eight windows where the area cannot show them readable side by side: every arrangement of the
// window menu keeps each at least its readable size, lays none over another (the cascade aside)
// and none past the area's right edge or under its scroll bar; the area scrolls down to them.
TEST_F(ReviewMainFormTest, EightWindowsInASmallAreaStayReadableAndTheAreaScrolls) {
  Configure();
  review::TMainForm& form = Make();
  form.resize(1000, 700);
  form.show();
  for (int32_t n = 1; n <= 8; ++n) AddWindow(n);
  form.ShowExperiment();
  QApplication::processEvents();
  QApplication::processEvents();
  const QSize readable(420, 260);
  const std::pair<const char*, QAction*> arrangements[] = {{"opened", nullptr},
                                                           {"two rows", form.APlaceInTwoRow},
                                                           {"tiled vertically", form.AWindowTileV},
                                                           {"tiled horizontally", form.AWindowTileH}};
  for (const auto& [name, action] : arrangements) {
    SCOPED_TRACE(name);
    if (action != nullptr) action->trigger();
    QApplication::processEvents();
    std::vector<QRect> places;
    for (int32_t n = 1; n <= 8; ++n) {
      QMdiSubWindow* sub = form.SubWindow(n);
      ASSERT_NE(sub, nullptr);
      EXPECT_GE(sub->widget()->width(), readable.width()) << "window " << n;
      EXPECT_GE(sub->widget()->height(), readable.height()) << "window " << n;
      EXPECT_LE(sub->geometry().right(), form.MdiArea->viewport()->width()) << "window " << n;
      for (const QRect& other : places) EXPECT_FALSE(other.intersects(sub->geometry())) << "window " << n;
      places.push_back(sub->geometry());
    }
    EXPECT_TRUE(form.MdiArea->verticalScrollBar()->isVisible());
    EXPECT_FALSE(form.MdiArea->horizontalScrollBar()->isVisible());
  }
}

TEST_F(ReviewMainFormTest, WindowsThatTouchTheSplitterFollowItAndOthersStay) {
  Configure();
  review::TMainForm& form = Make();
  form.resize(1000, 700);
  form.show();
  AddWindow(1);
  AddWindow(3);
  form.ShowExperiment();
  QApplication::processEvents();
  const int position = form.ClientPanel->width();
  form.SubWindow(1)->setGeometry(0, 0, position - 4, 200);  // ends at the splitter
  form.SubWindow(3)->setGeometry(0, 300, 500, 300);         // clear of it
  const QList<int> sizes = form.SplitterRight->sizes();

  form.SplitterRight->setSizes({sizes[0] - 150, sizes[1] + 150});
  QApplication::processEvents();
  const int moved = form.ClientPanel->width();
  ASSERT_LT(moved, position);
  EXPECT_EQ(form.SubWindow(1)->width(), moved - 4);
  EXPECT_EQ(form.SubWindow(3)->width(), 500);

  form.SplitterRight->setSizes(sizes);
  QApplication::processEvents();
  EXPECT_EQ(form.ClientPanel->width(), position);
  EXPECT_EQ(form.SubWindow(1)->width(), position - 4) << "it follows back";
  EXPECT_EQ(form.SubWindow(3)->width(), 500);
}

// After an hour's recording the event list shows four-digit times and numbers whole (its cells
// were cut at "1204.1…" and "3603.1…"), and its panel is as wide as the three columns.
TEST_F(ReviewMainFormTest, AnHoursEventTimesAreWholeInTheEventList) {
  Configure();
  review::TMainForm& form = Make();
  StandIn* one = AddWindow(1);
  one->AddEvent(1, 0.0);
  one->AddEvent(27, 1204.1234);
  one->AddEvent(1043, 3603.1);
  one->AddEvent(20417, 86399.9999);  // a day's measuring
  form.show();
  form.ShowExperiment();
  QCoreApplication::processEvents();
  QTreeWidget& list = *form.EventList;
  ASSERT_EQ(list.topLevelItemCount(), 4);
  EXPECT_EQ(list.topLevelItem(2)->text(2), QStringLiteral("3603.1000"));
  testsupport::ExpectColumnsWhole(list, 3, form.EventListPanel->minimumWidth());
}

TEST_F(ReviewMainFormTest, AltDigitSelectsAChannelThatHasAWindowAndNothingElse) {
  Configure();
  review::TMainForm& form = Make();
  StandIn* one = AddWindow(1);
  StandIn* three = AddWindow(3);
  one->AddEvent(1, 0.5);
  three->AddEvent(1, 0.25);
  three->AddEvent(2, 1.75);
  form.show();
  form.ShowExperiment();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_EQ(form.CurrentChannel(), 1);
  EXPECT_TRUE(form.Indicator(1)->IsSelected());
  EXPECT_EQ(form.EventList->topLevelItemCount(), 1);
  EXPECT_TRUE(form.Indicator(1)->isVisibleTo(&form));
  EXPECT_FALSE(form.Indicator(2)->isVisibleTo(&form));
  EXPECT_TRUE(form.Indicator(3)->isVisibleTo(&form));

  QTest::keyClick(&form, Qt::Key_5, Qt::AltModifier);
  EXPECT_EQ(form.CurrentChannel(), 1) << "channel 5 has no window";
  EXPECT_EQ(form.EventList->topLevelItemCount(), 1);

  QTest::keyClick(&form, Qt::Key_3, Qt::AltModifier);
  EXPECT_EQ(form.CurrentChannel(), 3);
  EXPECT_TRUE(form.Indicator(3)->IsSelected());
  EXPECT_FALSE(form.Indicator(1)->IsSelected());
  EXPECT_EQ(form.MdiArea->activeSubWindow(), form.SubWindow(3));
  ASSERT_EQ(form.EventList->topLevelItemCount(), 2);
  EXPECT_EQ(form.EventList->topLevelItem(1)->text(0), QStringLiteral("2"));

  // Clicking into another window makes it current at the next blink.
  form.MdiArea->setActiveSubWindow(form.SubWindow(1));
  form.MigalkaTimer();
  EXPECT_EQ(form.CurrentChannel(), 1);
}

TEST_F(ReviewMainFormTest, ViewCommandsReachEveryWindow) {
  Configure();
  review::TMainForm& form = Make();
  StandIn* one = AddWindow(1);
  StandIn* two = AddWindow(2);
  one->AddEvent(1, 0.5);
  one->AddEvent(4, 2.5);
  form.SetChannelCount(1);
  form.ShowExperiment();
  ASSERT_EQ(form.CurrentChannel(), 1);
  Log();

  form.AGridPanel->trigger();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 SetBigValuePanels 111", "2 SetBigValuePanels 111"}));
  EXPECT_EQ(configs_[0].GridPanel, 1);
  EXPECT_EQ(configs_[1].GridPanel, 1);
  form.AGridPanel->trigger();  // its button is down already
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(form.AGridPanel->isChecked());

  form.ATopPanel->trigger();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 SetBigValuePanels 010", "2 SetBigValuePanels 010"}));
  EXPECT_FALSE(form.AGridPanel->isChecked());
  EXPECT_TRUE(form.ATopPanel->isChecked());
  EXPECT_FALSE(form.ALeftPanel->isChecked());
  EXPECT_TRUE(form.MITopPanel->isChecked());
  EXPECT_EQ(configs_[1].GridPanel, 0);
  EXPECT_EQ(configs_[1].LeftValuePanels, 0);

  form.MISmallPanel->trigger();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 SetBigValuePanels 000", "2 SetBigValuePanels 000"}));
  EXPECT_EQ(configs_[0].BigValuePanels, 0);

  form.AAutoScale->trigger();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 SetReviewMode 1", "2 SetReviewMode 1"}));
  EXPECT_TRUE(form.AAutoScale->isChecked());

  form.MIAllowableLewels->trigger();  // channels 1..KolKan only
  EXPECT_EQ(Log(), std::vector<std::string>{"1 ShowAllowableLevels 1"});
  EXPECT_TRUE(form.MIAllowableLewels->isChecked());
  EXPECT_EQ(form.Session().AllowableLewelsVisible, 1);

  // A double click in channel 2's chart: the others follow the shared cursor time.
  form.Session().SynchroCursorTime = 3.25;
  static_cast<IMainHost&>(form).SynchronizeCursors(1);
  DeliverPosted();
  EXPECT_EQ(Log(), std::vector<std::string>{"1 SetKursor 3.250000 1 1"});

  // The event list: a click moves the current window's cursor, a double click every window's.
  form.EventList->setCurrentItem(form.EventList->topLevelItem(1));
  form.EventListClick();
  EXPECT_EQ(Log(), std::vector<std::string>{"1 SetKursor 2.500000 1 0"});
  form.EventListDblClick();
  DeliverPosted();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 SetKursor 2.500000 1 0", "2 SetKursor 2.500000 1 1"}));
  EXPECT_EQ(form.GoToEvent(7), 0) << "no such row";

  form.AWindowMaximized->trigger();
  EXPECT_TRUE(form.SubWindow(1)->isMaximized());

  form.MISGSobitiaClick();
  EXPECT_FALSE(form.EventListPanel->isVisibleTo(&form));
  EXPECT_FALSE(form.MISGSobitia->isChecked());

  form.close();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 CloseDataFile", "2 CloseDataFile"}));
  (void)two;
}

TEST_F(ReviewMainFormTest, TheFileCommandsOpenThePickerAndTheCleanUpDialog) {
  Configure();
  review::TMainForm& form = Make();
  std::vector<std::string> dialogs;
  platform::SetModalDialogHandler([&dialogs](QDialog& d) {
    if (qobject_cast<TFArchiveFileSelection*>(&d) != nullptr) dialogs.push_back("picker");
    if (qobject_cast<TFClearArchive*>(&d) != nullptr) dialogs.push_back("clean-up");
    return int(QDialog::Rejected);
  });
  form.ANewObj->trigger();
  form.AArchiveServicing->trigger();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"picker", "clean-up"}));
  EXPECT_EQ(form.Experiment().LocalNumber, 0) << "Cancel changes nothing";
}

TEST(ReviewSettings, WindowsFollowTheSplitter) {
  struct Case {
    WindowRect window;
    int position, oldPosition;
    std::optional<int> width;
  };
  const Case cases[] = {
      {{0, 0, 500, 100}, 400, 600, 396},           // reaches under the new position: cut back
      {{100, 0, 496, 100}, 800, 600, 696},         // ended at the old position: follows to the right
      {{100, 0, 296, 100}, 300, 400, 196},         // ended at the old position: follows to the left
      {{0, 0, 200, 100}, 400, 600, std::nullopt},  // clear of both
      {{0, 0, 396, 100}, 400, 700, std::nullopt},  // ends exactly at the new edge
  };
  for (const Case& c : cases) EXPECT_EQ(review::FittedWidth(c.window, c.position, c.oldPosition), c.width);
}

TEST(ReviewSettings, SourcePathIsTheProgramFolderOrTheParentOfSystem) {
  EXPECT_EQ(review::DefaultSourcePath("/opt/suite/bin"), "/opt/suite/bin/");
  EXPECT_EQ(review::DefaultSourcePath("/opt/suite/SYSTEM"), "/opt/suite/");
  EXPECT_EQ(review::DefaultSourcePath("/opt/suite/SYSTEM/"), "/opt/suite/");
  EXPECT_EQ(review::DefaultSourcePath("/opt/suite/System"), "/opt/suite/System/") << "compared with case";
}

}  // namespace
